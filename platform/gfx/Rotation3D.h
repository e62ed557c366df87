#pragma once
// The one Euler-angle convention of the 3D layer. Angles are degrees; orders 0..5 are XYZ, YXZ,
// ZXY, ZYX, YZX, XZY, outermost first. Order "ABC" is R_A * R_B * R_C on column vectors (C is
// applied first); in the platform's row-vector matrices that is M_C * M_B * M_A. A 3D control's
// RotationAngle uses order 0.
#include "gfx/Types3D.h"

namespace Vexaris {

// AOrder must be 0..5 (callers check it).
TMatrix3D EulerRotationMatrix(const TPoint3D& ADegrees, int AOrder);

}  // namespace Vexaris
