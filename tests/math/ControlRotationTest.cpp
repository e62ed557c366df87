/*
 * Sets rotation angles on a 3D control and compares its local matrix, cell by cell, with the one
 * converted from the same angles.
 */
#include <gtest/gtest.h>

#include "gfx/Controls3D.h"
#include "utils/Vexaris.Utils.Math.h"

namespace Vexaris {
namespace {

// A 3D control and the Euler conversion must agree on what RotationAngle means.
TEST(ControlRotation, ControlMatrixEqualsEulerAnglesToMatrixForOrderZero) {
  // Single axes come first, then mixed and negative turns, angles beyond a full turn such as 400
  // and 725, and 89.9, just short of a right angle.
  const TPoint3D Angles[] = {{0, 0, 0}, {90, 0, 0}, {0, 90, 0}, {0, 0, 90}, {30, 45, 60},
                             {-20, 170, 5}, {400, -30, 725}, {89.9f, 12, -179}};
  for (const TPoint3D& A : Angles) {
    TControl3D Control(nullptr);
    Control.RotationAngle().SetPoint(A);
    const TMatrix3D R = MatrixToMatrix3D(EulerAnglesToMatrix(A, 0));
    const TMatrix3D& L = Control.LocalMatrix();
    for (int Row = 0; Row < 3; ++Row)
      for (int Col = 0; Col < 3; ++Col)
        EXPECT_NEAR(L(Row, Col), R(Row, Col), 2e-5) << A.X << "," << A.Y << "," << A.Z << " at " << Row << Col;
  }
}

}  // namespace
}  // namespace Vexaris
