#pragma once
// Component-wise helpers over TPoint3D used by the geometry code and the mesh definitions.
#include "gfx/Types3D.h"

namespace Vexaris {

float Point3DDot(const TPoint3D& A, const TPoint3D& B);
TPoint3D Point3DCross(const TPoint3D& A, const TPoint3D& B);
float Point3DLength(const TPoint3D& A);
float Point3DLengthSq(const TPoint3D& A);
// A zero-length point stays as it is.
TPoint3D Point3DNormalize(const TPoint3D& A);
// Unit vector from AFrom towards ATo (zero when they coincide).
TPoint3D Point3DDirection(const TPoint3D& AFrom, const TPoint3D& ATo);
TPoint3D Point3DAbs(const TPoint3D& A);
TPoint3D Point3DMin(const TPoint3D& A, const TPoint3D& B);
TPoint3D Point3DMax(const TPoint3D& A, const TPoint3D& B);

}  // namespace Vexaris
