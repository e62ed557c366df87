/*
 * Intersects a ray with a plane for placing a camera, and builds a light's view matrix from an eye
 * and a z axis, with no shared state.
 */
#include "passes/Vexaris.Controller.Passes.Geometry.h"

#include <cmath>

namespace Vexaris {

bool RayCastPlaneIntersect(const TPoint3D& AOrigin, const TPoint3D& ADirection, const TPoint3D& APlanePoint,
                           const TPoint3D& APlaneNormal, TPoint3D& AIntersection) {
  const double Denom = APlaneNormal.DotProduct(ADirection);
  // Parallel (or no direction at all): no single point, and no division by zero.
  if (std::fabs(Denom) < 1e-9) return false;
  const double T = APlaneNormal.DotProduct(APlanePoint - AOrigin) / Denom;
  // The negated test also rejects NaN; AIntersection keeps its old value on every false return.
  if (!(T > 0) || !std::isfinite(T)) return false;
  AIntersection = AOrigin + ADirection * T;
  return true;
}

TMatrix3D LightViewFromAxis(const TPoint3D& AEye, const TPoint3D& AZAxis) {
  const TPoint3D Z = AZAxis.IsZero() ? TPoint3D::Create(0, -1, 0) : AZAxis;
  return TMatrix3D::CreateLookAtDirRH(AEye, -Z, TPoint3D::Create(0, -1, 0));
}

}  // namespace Vexaris
