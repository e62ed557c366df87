#pragma once
// The normal-map material: lit, textured, normal and displacement mapped.
#include "materials/Vexaris.Material.Default.h"

namespace Vexaris {

class TVexarisNormalMapMaterial : public TVexarisDefaultMaterial {
public:
  explicit TVexarisNormalMapMaterial(TVexarisDefaultMaterialSource* ASource) : TVexarisDefaultMaterial(ASource) {}
  void AfterConstruction() override;

protected:
  // The builders are made with the mapping defines pinned.
  void CreateVertexShaderNode() override;
  void CreateFragmentShaderNode() override;
  virtual void PinDefines(TVexarisNodeBuilder* ABuilder);
};

class TVexarisNormalMapMaterialSource : public TVexarisDefaultMaterialSource {
public:
  using TVexarisDefaultMaterialSource::TVexarisDefaultMaterialSource;
  std::string QualifiedClassName() const override { return "Vexaris.Material.NormalMap.TVexarisNormalMapMaterialSource"; }
  // The components of Displacement: 0 x, 1 y, 2 z, 3 (and above) w.
  float GetDisplacementPart(int AIndex);
  void SetDisplacementPart(int AIndex, float AValue);
  float DisplacementX() { return GetDisplacementPart(0); }
  void SetDisplacementX(float AValue) { SetDisplacementPart(0, AValue); }
  float DisplacementY() { return GetDisplacementPart(1); }
  void SetDisplacementY(float AValue) { SetDisplacementPart(1, AValue); }
  float DisplacementZ() { return GetDisplacementPart(2); }
  void SetDisplacementZ(float AValue) { SetDisplacementPart(2, AValue); }
  float DisplacementDir() { return GetDisplacementPart(3); }
  void SetDisplacementDir(float AValue) { SetDisplacementPart(3, AValue); }

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return TVexarisDefaultMaterial::New<TVexarisNormalMapMaterial>(this); }
};

// One component of a vector by index (0 x, 1 y, 2 z, 3 and above w).
float VexarisVectorPart(const TVector3D& AVector, int AIndex);
void VexarisSetVectorPart(TVector3D& AVector, int AIndex, float AValue);

}  // namespace Vexaris
