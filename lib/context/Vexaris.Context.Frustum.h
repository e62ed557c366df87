#pragma once
// The camera's view volume as a value: parameters, eight corners and six inward-facing planes
// (normal in xyz, distance in w; inside when normal . P + w > 0), with containment tests.
#include <array>
#include <memory>

#include "gfx/MeshData.h"
#include "gfx/Types3D.h"

namespace Vexaris {

using TVexarisFrustumType = std::array<TVector3D, 6>;  // top, bottom, left, right, near, far
// far top left, far top right, far bottom left, far bottom right, then the same four near.
using TFrustumCorners = std::array<TPoint3D, 8>;

struct TVexarisFrustum {
  float FFOV = 0;  // vertical, degrees
  float FRatio = 0;
  float FNearD = 0, FFarD = 0;
  TPoint3D FPos, FDir, FUp, FRight;
  float FNearH = 0, FNearW = 0;
  float FFarH = 0, FFarW = 0;
  TFrustumCorners FCorners{};
  TVexarisFrustumType FPlanes{};

  static TVexarisFrustum Create(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix, const TPoint3D& ACamPos);
  static TVexarisFrustum Create(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                const TPoint3D& ARight);
  static TVexarisFrustum Create(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                                const TPoint3D& AUp, const TPoint3D& ARight);

  // Divides the plane by the length of its normal; a zero normal leaves it unchanged.
  static void NormalizePlane(TVexarisFrustumType& AFrustum, int ASide);
  void Normalize(int ASide) { NormalizePlane(FPlanes, ASide); }

  void Calculate(float AFOV, float AAspectRatio, float ANearDist, float AFarDist, const TPoint3D& ACameraPos,
                 const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight);
  void Calculate(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix);
  // An orthographic AProjMatrix (no perspective divide) gives the box it maps onto -1 .. 1.
  void Calculate(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                 const TPoint3D& AUp, const TPoint3D& ARight);

  // Strictly inside all six planes; a point on a plane is outside.
  bool IsPointInFrustum(const TPoint3D& APoint) const;
  // APlane is (0, 0, 0, 0) on success, otherwise the first plane that fails.
  bool IsPointInFrustum(const TPoint3D& APoint, TVector3D& APlane) const;
  // False when all eight corners lie outside one of the planes.
  bool IsAABBInFrustum(const TBoundingBox& ABox) const;
  bool IsSphereInFrustum(const TPoint3D& ACenter, float ARadius) const;
  // ASize is half the edge.
  bool IsCubeInFrustum(const TPoint3D& ACenter, float ASize) const;
  TBoundingBox ToBoundingBox() const;
  // A line-list wire frame: 8 positions and 48 16-bit indices. Missing buffers are created,
  // buffers that are too short are lengthened.
  void ToGeometry(std::unique_ptr<TVertexBuffer>& AVertexBuffer, std::unique_ptr<TIndexBuffer>& AIndexBuffer) const;

private:
  // The six planes through the eight corners, each facing inwards.
  void PlanesFromCorners();
  // The box of an orthographic projection, its sides along the given axes.
  void CalculateOrthographic(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                             const TPoint3D& AUp, const TPoint3D& ARight);
};

}  // namespace Vexaris
