#pragma once
// A mesh that builds its own geometry: a unit cube from -0.5 to 0.5 on every axis, each face a
// grid of quads with its own normal and colour. The geometry lives in the cube's own mesh
// definition (static, drawn from its GPU buffers); the size comes from Width, Height and Depth.
#include "scene/Vexaris.Mesh.h"

namespace Vexaris {

class TVexarisCube : public TVexarisMesh {
public:
  explicit TVexarisCube(TComponent* AOwner);

  int SubdivisionsWidth() const { return FSubdivisionsWidth; }
  int SubdivisionsHeight() const { return FSubdivisionsHeight; }
  int SubdivisionsDepth() const { return FSubdivisionsDepth; }
  // Values below 1 are stored as 1; a change rebuilds the geometry. Subdivisions giving more
  // than 2^20 quads raise EArgumentOutOfRangeException and keep the old value, as does a failed
  // rebuild.
  void SetSubdivisionsWidth(int AValue);
  void SetSubdivisionsHeight(int AValue);
  void SetSubdivisionsDepth(int AValue);

  virtual void RebuildMesh(bool AIsStatic);
  // Hands the mesh data's geometry to the definition and empties the CPU buffers.
  void MoveMeshDataToDefinition();
  // The geometry a read of this cube from form text adds to the unit cube it starts as.
  // Its own definition and the geometry of its six faces, as it is made (a read pays for them).
  static constexpr std::uint64_t ConstructionBytes = std::uint64_t(12) << 10;
  std::uint64_t FormReadCharge() const override;

protected:
  void SizeChanged3D() override;

private:
  void SetSubdivision(int& AField, int AValue);

  int FSubdivisionsWidth = 1;
  int FSubdivisionsHeight = 1;
  int FSubdivisionsDepth = 1;
};

}  // namespace Vexaris
