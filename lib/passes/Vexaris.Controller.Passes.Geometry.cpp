#include "passes/Vexaris.Controller.Passes.Geometry.h"

#include <cmath>

namespace Vexaris {

bool RayCastPlaneIntersect(const TPoint3D& AOrigin, const TPoint3D& ADirection, const TPoint3D& APlanePoint,
                           const TPoint3D& APlaneNormal, TPoint3D& AIntersection) {
  const double Denom = APlaneNormal.DotProduct(ADirection);
  // Parallel (or no direction at all): no single point, and no division by zero.
  if (std::fabs(Denom) < 1e-9) return false;
  const double T = APlaneNormal.DotProduct(APlanePoint - AOrigin) / Denom;
  if (!(T > 0) || !std::isfinite(T)) return false;
  AIntersection = AOrigin + ADirection * T;
  return true;
}

TMatrix3D LightViewFromAxis(const TPoint3D& AEye, const TPoint3D& AZAxis) {
  TPoint3D Z = AZAxis.Normalize();
  if (Z.IsZero()) Z = TPoint3D::Create(0, -1, 0);
  TPoint3D Up = TPoint3D::Create(0, -1, 0);
  TPoint3D X = Up.CrossProduct(Z);
  // The up vector along the axis gives no x axis: another up keeps the view well defined.
  if (X.Length() < 1e-6f) {
    Up = TPoint3D::Create(0, 0, 1);
    X = Up.CrossProduct(Z);
  }
  X = X.Normalize();
  const TPoint3D Y = Z.CrossProduct(X);
  return TMatrix3D::Create(X.X, Y.X, Z.X, 0, X.Y, Y.Y, Z.Y, 0, X.Z, Y.Z, Z.Z, 0, float(-X.DotProduct(AEye)),
                           float(-Y.DotProduct(AEye)), float(-Z.DotProduct(AEye)), 1);
}

}  // namespace Vexaris
