#include "gfx/Rotation3D.h"

#include "rtl/MathUtils.h"

namespace Vexaris {
namespace {

// Axis indices (0 = X, 1 = Y, 2 = Z) of each order, outermost first.
constexpr int OrderAxes[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};

TMatrix3D AxisRotation(int AAxis, double AAngle) {
  switch (AAxis) {
    case 0: return TMatrix3D::CreateRotationX(AAngle);
    case 1: return TMatrix3D::CreateRotationY(AAngle);
    default: return TMatrix3D::CreateRotationZ(AAngle);
  }
}

}  // namespace

TMatrix3D EulerRotationMatrix(const TPoint3D& ADegrees, int AOrder) {
  const int* Axes = OrderAxes[AOrder];
  const auto Rad = [&](int AAxis) { return DegToRad(ADegrees[AAxis]); };
  // Innermost (applied first) on the left of the row-vector product.
  return AxisRotation(Axes[2], Rad(Axes[2])) * AxisRotation(Axes[1], Rad(Axes[1])) *
         AxisRotation(Axes[0], Rad(Axes[0]));
}

}  // namespace Vexaris
