/*
 * Checks the 3x3 matrix type, whose ex, ey and ez are its rows, through conversions, products,
 * rotations and inverses. Small integer matrices allow exact comparison, and random rotations are
 * compared with the platform's TMatrix3D.
 */
#include <glm/gtc/matrix_transform.hpp>

#include "MathTestSupport.h"
#include "rtl/Exceptions.h"
#include "utils/Vexaris.Utils.Matrices.h"

namespace Vexaris {
namespace {

using Testing::PointNear;

TEST(Mat3, ConstructionAndConversions) {
  EXPECT_EQ(TMat3(0).ex, TPoint3D());
  const TMat3 M(1, 2, 3, 4, 5, 6, 7, 8, 9);
  EXPECT_EQ(M.ey, TPoint3D::Create(4, 5, 6));
  EXPECT_EQ(M.Column0(), TPoint3D::Create(1, 4, 7));
  EXPECT_EQ(M.Column2(), TPoint3D::Create(3, 6, 9));
  const TMatrix AsMatrix = M;
  EXPECT_EQ(AsMatrix.m21, 4);
  EXPECT_EQ(TMat3(AsMatrix), M);
  const TMatrix3D M4 = M.ToMatrix3D();
  EXPECT_EQ(M4.m32, 8);
  // Widening takes the fourth row and column from the identity.
  EXPECT_EQ(M4.m44, 1);
  EXPECT_EQ(M4.m41, 0);
}

TEST(Mat3, ProductWithPointIgnoresOperandOrder) {
  const TMat3 M(1, 2, 3, 4, 5, 6, 7, 8, 10);
  const TPoint3D V = TPoint3D::Create(1, -1, 2);
  EXPECT_EQ(M * V, V * M);
  // By hand: (1, 2, 3) - (4, 5, 6) + 2 * (7, 8, 10) = (11, 13, 17).
  EXPECT_EQ(M * V, TPoint3D::Create(11, 13, 17));  // v.x*ex + v.y*ey + v.z*ez
  EXPECT_EQ(M * TMat3::Identity(), M);
}

TEST(Mat3, AxisAngleMatchesPlatformRotationAndInverts) {
  Testing::TRandom Random(3);
  for (int I = 0; I < 50; ++I) {
    const TPoint3D Axis = Random.UnitVector();
    const float Angle = Random.Float(-3, 3);
    TMat3 R;
    R._Set(Axis, Angle);
    const TMatrix3D P = TMatrix3D::CreateRotation(Axis, Angle);
    EXPECT_TRUE(Testing::MatrixNear(R.ToMatrix3D(), P, 1e-5));
    TMat3 Back;
    Back._Set(Axis, -Angle);
    // The inverse of a rotation is the rotation by the opposite angle about the same axis, which
    // gives a reference that does not depend on Inverse.
    const TMat3 Inv = R.Inverse();
    for (int Row = 0; Row < 3; ++Row) EXPECT_TRUE(PointNear(Inv.GetRow(Row), Back.GetRow(Row), 1e-5));
  }
}

TEST(Mat3, InverseOfGeneralAndSingularMatrices) {
  // The determinant is 2 * 12 + 1 * 1 = 25, so a true inverse exists.
  const TMat3 M(2, 0, 1, 1, 3, 0, 0, 1, 4);
  const TMat3 I = M * M.Inverse();
  for (int Row = 0; Row < 3; ++Row) EXPECT_TRUE(PointNear(I.GetRow(Row), TMat3::Identity().GetRow(Row), 1e-6));
  // The second row is twice the first, so the determinant is 0. Inverse then returns the identity
  // and does not throw, so callers cannot tell this from a real identity by the result alone.
  EXPECT_EQ(TMat3(1, 2, 3, 2, 4, 6, 0, 0, 1).Inverse(), TMat3::Identity());
  EXPECT_EQ(TMat3(0).Inverse(), TMat3::Identity());
}

TEST(Mat3, GetRowChecksItsIndex) {
  TMat3 M(1, 2, 3, 4, 5, 6, 7, 8, 9);
  // GetRow hands out a reference into the matrix, so the assignment changes ey.
  M.GetRow(1) = TPoint3D::Create(0, 0, 0);
  EXPECT_EQ(M.ey, TPoint3D());
  for (int Bad : {-1, 3, 100}) EXPECT_THROW(M.GetRow(Bad), EArgumentOutOfRangeException) << Bad;
}

}  // namespace
}  // namespace Vexaris
