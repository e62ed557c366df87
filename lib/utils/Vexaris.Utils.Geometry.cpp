// Shared geometry: float comparison, rays, lines and bounding boxes.
#include "utils/Vexaris.Utils.Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "utils/Vexaris.Utils.GeometryInternal.h"
#include "utils/Vexaris.Utils.Math.h"
#include "utils/Vexaris.Utils.Vectors.h"

namespace Vexaris {

using GeometryDetail::PointOnRay;

bool NearlyEqual(float A, float B) {
  // Doubles keep the subtraction free of float rounding. Below magnitude 1 the margin is a flat
  // 1e-8, so 0 and 5e-9 match; NaN never does.
  const double DA = A, DB = B;
  return std::fabs(DA - DB) <= std::max(1.0, std::max(std::fabs(DA), std::fabs(DB))) * 1e-8;
}

// ---- TRaycastData ----

void TRaycastData::_Set(const TPoint3D& StartPoint, const TPoint3D& Direction, float EndPointTime) {
  Start = StartPoint;
  Dir = Direction;
  T = EndPointTime;
}

// Reads Toi, not T. The ray tests take the ray as const, so the caller must store the hit time in
// Toi first.
TPoint3D TRaycastData::GetImpactPoint() const { return PointOnRay(*this, Toi); }

// ---- TLine ----

TLine::TLine(int) {}

TLine::TLine(const TPoint3D& A, const TPoint3D& B) : Start(A), Stop(B) {}

TLine::TLine(const TEdge& AEdge) : Start(AEdge.Start), Stop(AEdge.Stop) {}

// The limit applies to the squared distance, so points within about 1e-4 of the segment count.
bool TLine::Contains(const TPoint3D& p) const { return Point3DLengthSq(ClosestPoint(p) - p) < 1e-8f; }

TPoint3D TLine::ClosestPoint(const TPoint3D& p) const {
  const TPoint3D AB = Stop - Start;
  const double Len2 = AB.DotProduct(AB);
  if (Len2 == 0.0) return Start;  // a point: no direction to project on
  // T is the fraction along the segment, clamped to its ends: for (0,0,0) to (10,0,0) and p =
  // (13,4,0), 130 / 100 = 1.3 becomes 1 and Stop is returned.
  double T = (p - Start).DotProduct(AB) / Len2;
  T = std::min(std::max(T, 0.0), 1.0);
  return Start + AB * T;
}

bool TLine::SphereLinetest(const TPoint3D& APos, float ARadius) const {
  return double(ARadius) * ARadius >= Point3DLengthSq(APos - ClosestPoint(APos));
}

bool TLine::AABBLinetest(const TAABB& AABB) const {
  TRaycastData Ray;
  Ray.Start = Start;
  Ray.Dir = Point3DNormalize(Stop - Start);
  const float T = AABB.Raycast(Ray);
  // Dir has unit length, so T compares directly with the segment's length. Without T >= 0 a miss,
  // -1, would square to 1 and pass for longer segments.
  return T >= 0 && LengthSq() >= T * T;
}

bool TLine::OBBLinetest(const TOBB& OBB) const { return OBBLinetest(OBB, nullptr); }

bool TLine::OBBLinetest(const TOBB& OBB, PRaycastResult AResult) const {
  TRaycastData Ray;
  Ray.Start = Start;
  Ray.Dir = Point3DNormalize(Stop - Start);
  // AResult is handed on before the length check, so it may describe a hit beyond Stop; read it
  // only when this returns true.
  const float T = OBB.Raycast(Ray, AResult);
  return T >= 0 && LengthSq() >= T * T;
}

bool TLine::TriangleLinetest(PTriangle triangle) const {
  if (triangle == nullptr) return false;
  TRaycastData Ray;
  Ray.Start = Start;
  Ray.Dir = Point3DNormalize(Stop - Start);
  const float T = triangle->Raycast(Ray);
  return T >= 0 && LengthSq() >= T * T;
}

float TLine::Length() const { return Start.Distance(Stop); }

float TLine::LengthSq() const { return Point3DLengthSq(Stop - Start); }

TPoint3D TLine::GetDirection(bool AInverse) const {
  return AInverse ? Point3DNormalize(Start - Stop) : Point3DNormalize(Stop - Start);
}

// ---- bounding boxes ----

void GetBoundingBoxCorners(const TBoundingBox& ABox, std::vector<TPoint3D>& APoints) {
  APoints = {TPoint3D::Create(ABox.Left, ABox.Bottom, ABox.Near), TPoint3D::Create(ABox.Right, ABox.Bottom, ABox.Near),
             TPoint3D::Create(ABox.Right, ABox.Top, ABox.Near),   TPoint3D::Create(ABox.Left, ABox.Top, ABox.Near),
             TPoint3D::Create(ABox.Left, ABox.Bottom, ABox.Far),  TPoint3D::Create(ABox.Right, ABox.Bottom, ABox.Far),
             TPoint3D::Create(ABox.Right, ABox.Top, ABox.Far),    TPoint3D::Create(ABox.Left, ABox.Top, ABox.Far)};
}

TBoundingBox TransformBoundingBox(const TBoundingBox& ABox, const TMatrix3D& AMatrix) {
  std::vector<TPoint3D> Corners;
  GetBoundingBoxCorners(ABox, Corners);
  // A rotation can push any corner to the extreme, so all eight are transformed; a 2 by 2 square
  // turned 45 degrees needs a box about 2.83 wide.
  for (TPoint3D& P : Corners) P = P * AMatrix;
  return TBoundingBox::Create(Corners);
}

}  // namespace Vexaris
