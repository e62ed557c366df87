#pragma once
// Small geometry shared by the passes that place a camera from a plane: a ray against a plane,
// and the view matrices the light passes build (row-vector layout, axes in the first three
// columns, eye in the fourth row).
#include "gfx/Types3D.h"

namespace Vexaris {

// The point where the ray from AOrigin along ADirection meets the plane through APlanePoint with
// normal APlaneNormal. False when the ray runs parallel to the plane (or has no direction), or
// when the ray parameter is not above 0.
bool RayCastPlaneIntersect(const TPoint3D& AOrigin, const TPoint3D& ADirection, const TPoint3D& APlanePoint,
                           const TPoint3D& APlaneNormal, TPoint3D& AIntersection);

// A view from AEye whose z axis is normalize(AZAxis), with the up vector (0, -1, 0). When the z
// axis runs along the up vector (a light straight up or down) the up vector (0, 0, 1) is taken;
// a zero z axis looks along (0, -1, 0).
TMatrix3D LightViewFromAxis(const TPoint3D& AEye, const TPoint3D& AZAxis);
// Looking along ADirection from AEye.
inline TMatrix3D LightLookAlong(const TPoint3D& AEye, const TPoint3D& ADirection) {
  return LightViewFromAxis(AEye, ADirection);
}
// Looking from AEye at ATarget.
inline TMatrix3D LightLookAt(const TPoint3D& AEye, const TPoint3D& ATarget) {
  return LightViewFromAxis(AEye, AEye - ATarget);
}

}  // namespace Vexaris
