/*
 * Checks the scalar, matrix and Euler-angle helpers against values worked out by hand and against
 * glm. Tables of cases cover the scalar functions, with bounds, zero and overflow included. The
 * Euler tests send random angles through EulerAnglesToMatrix and compare the result with GlmEuler,
 * then read the angles back with MatrixToEulerAngles and rebuild the matrix. Rebuilding matters
 * because different angle triples can describe one rotation, so matrices and not angles are
 * compared wherever the triple is not unique. An order number from 0 to 5 selects the axis
 * sequence and has to mean the same in GlmEuler and in the tested functions.
 */
#include <cmath>

#include <glm/gtx/euler_angles.hpp>

#include "MathTestSupport.h"
#include "rtl/Exceptions.h"
#include "rtl/MathUtils.h"
#include "utils/Vexaris.Utils.Math.h"

namespace Vexaris {
namespace {

using Testing::PointNear;

// The tolerance is exclusive: 1e-7 with tolerance 1e-7 is not near zero. An exact zero still
// passes with tolerance 0, which a bare "less than" would reject.
TEST(UtilsMath, ZeroTestsAndClamps) {
  EXPECT_FALSE(IsNearZero(0.5f, 0));
  EXPECT_TRUE(IsNearZero(0.0f, 0));
  EXPECT_TRUE(IsNearZero(1e-8f, 1e-7f));
  EXPECT_FALSE(IsNearZero(1e-7f, 1e-7f));
  EXPECT_TRUE(PointIsZero(TPoint3D::Create(1e-8f, -1e-8f, 0), 1e-7f));
  EXPECT_FALSE(PointIsZero(TPoint3D::Create(0, 0, 1e-6f), 1e-7f));
  // Inverted ranges tell the two clamps apart.
  EXPECT_EQ(ClampFloat(5, 10, 0), 10);
  // With Min 10 and Max 0 the lower bound wins in ClampFloat and the upper bound wins in
  // EnsureRangeFloat, so swapping one function for the other changes results as soon as a range is
  // inverted.
  EXPECT_EQ(EnsureRangeFloat(5, 10, 0), 0);
  EXPECT_EQ(ClampInt(5, 10, 0), 10);
  EXPECT_EQ(EnsureRangeInt(5, 10, 0), 0);
  EXPECT_EQ(ClampInt(-3, 0, 9), 0);
  EXPECT_EQ(EnsureRangeInt(12, 0, 9), 9);
}

TEST(UtilsMath, WrapValueAndAngle) {
  struct TCase {
    float Value, Min, Max, Expected;
  };
  // The range is half open: 360 wraps to 0, while 0 stays. In the last case the span is 2 and 5
  // lies 6 above Min, a whole number of spans, so the result is Min itself, -1.
  const TCase WrapCases[] = {{370, 0, 360, 10}, {-10, 0, 360, 350}, {360, 0, 360, 0}, {0, 0, 360, 0}, {725, 0, 360, 5},
                             {5, -1, 1, -1}};
  for (const TCase& C : WrapCases) EXPECT_NEAR(WrapValue(C.Value, C.Min, C.Max), C.Expected, 1e-4) << C.Value;
  // Unlike WrapValue, both ends are kept: 180 stays 180 and -180 stays -180. The sign of the input
  // decides between them, as 540 - 360 = 180 and -540 + 360 = -180 show.
  const std::pair<float, float> AngleCases[] = {{540, 180}, {-190, 170}, {180, 180}, {-180, -180},
                                                {190, -170}, {-540, -180}, {720, 0}, {45, 45}};
  for (const auto& [In, Expected] : AngleCases) EXPECT_NEAR(WrapAngle(In), Expected, 1e-4) << In;
}

TEST(UtilsMath, NextPowerOf) {
  struct TCase {
    int Value, Base, Expected;
  };
  // The result is the smallest power that is not below the value, so exact powers return
  // themselves. Zero and negative values give 1, and base 1 is handled like base 2, since its
  // powers would never reach 3. The power after 2^30 does not fit an int, so the last case
  // saturates at 2147483647.
  const TCase Cases[] = {{1000, 2, 1024}, {1024, 2, 1024}, {1025, 2, 2048}, {8, 2, 8},   {1, 2, 1},
                         {5, 3, 9},       {9, 3, 9},       {0, 2, 1},       {-7, 2, 1}, {65537, 2, 131072},
                         {3, 1, 4},       {1 << 30, 2, 1 << 30}, {(1 << 30) + 1, 2, 2147483647}};
  for (const TCase& C : Cases) EXPECT_EQ(NextPowerOf(C.Value, C.Base), C.Expected) << C.Value << " base " << C.Base;
}

TEST(UtilsMath, MatrixIsZeroUsesTheDefaultTolerance) {
  TMatrix3D M;
  EXPECT_TRUE(MatrixIsZero(M));
  // A fresh matrix is all zeros, so this single element decides the outcome. The two values tried
  // place the default tolerance between 0.00009 and 0.0002.
  M.m34 = 0.00009f;
  EXPECT_TRUE(MatrixIsZero(M));
  M.m34 = 0.0002f;
  EXPECT_FALSE(MatrixIsZero(M));
}

TEST(UtilsMath, OrthonormalBasis) {
  TPoint3D Right, Up;
  // The direction has length 2 and must be normalized first. Then right = (0, 0, -1) x (0, 1, 0) =
  // (1, 0, 0), and up = right x direction = (0, 1, 0).
  BuildOrthonormalBasis(TPoint3D::Create(0, 0, -2), TPoint3D::Create(0, 1, 0), Right, Up);
  EXPECT_TRUE(PointNear(Right, TPoint3D::Create(1, 0, 0), 1e-6));
  EXPECT_TRUE(PointNear(Up, TPoint3D::Create(0, 1, 0), 1e-6));
  // Parallel to the hint: the right vector comes from the direction crossed with +X.
  BuildOrthonormalBasis(TPoint3D::Create(0, 3, 0), TPoint3D::Create(0, 1, 0), Right, Up);
  EXPECT_TRUE(PointNear(Right, TPoint3D::Create(0, 0, -1), 1e-6));
  EXPECT_TRUE(PointNear(Up, TPoint3D::Create(1, 0, 0), 1e-6));
}

TEST(UtilsMath, DecomposeViewMatrix) {
  const TPoint3D Eye = TPoint3D::Create(2, 3, 4), Target = TPoint3D::Create(-1, 0, 1);
  const TMatrix3D View = TMatrix3D::CreateLookAtRH(Eye, Target, TPoint3D::Create(0, 1, 0));
  TPoint3D Position, Direction, Up, Right;
  DecomposeViewMatrix(View, Position, Direction, Up, Right);
  EXPECT_TRUE(PointNear(Position, Eye, 1e-5));
  EXPECT_TRUE(PointNear(Direction, (Target - Eye).Normalize(), 1e-6));
  // GetViewDirection is not assumed to return a unit vector, hence the Normalize before comparing.
  EXPECT_TRUE(PointNear(GetViewDirection(View).Normalize(), Direction, 1e-6));
  // Worked by hand: d = -(1, 1, 1)/sqrt 3 and the hint (0, -1, 0) give right = d x hint and
  // up = right x d, so up points below the horizon.
  const float R2 = 1 / std::sqrt(2.0f), R6 = 1 / std::sqrt(6.0f);
  EXPECT_TRUE(PointNear(Right, TPoint3D::Create(-R2, 0, R2), 1e-6));
  EXPECT_TRUE(PointNear(Up, TPoint3D::Create(R6, -2 * R6, R6), 1e-6));
  EXPECT_TRUE(PointNear(Right, Direction.CrossProduct(Up), 1e-6));
}

TEST(UtilsMath, MatrixParts) {
  const TQuaternion3D Q = TQuaternion3D::Create(TPoint3D::Create(1, 1, 0), 0.6);
  // Row vectors apply the leftmost factor first: scale, rotate, then translate. In this order each
  // of the first three rows is a unit row times its factor, so the scale can be read as row
  // lengths 2, 3 and 4. With scale and rotation swapped the row lengths would mix the factors.
  const TMatrix3D M = TMatrix3D::CreateScaling(TPoint3D::Create(2, 3, 4)) * TMatrix3D(Q) *
                      TMatrix3D::CreateTranslation(TPoint3D::Create(5, 6, 7));
  EXPECT_EQ(GetMatrixTranslation(M), TPoint3D::Create(5, 6, 7));
  EXPECT_TRUE(PointNear(GetMatrixScale(M), TPoint3D::Create(2, 3, 4), 1e-5));
  const TQuaternion3D R = GetMatrixRotation(M);
  // glm's quaternion constructor takes the real part first, while the TVector3D form carries it
  // last.
  EXPECT_TRUE(Testing::SameRotation(TVector3D::Create(R.ImagPart, R.RealPart),
                                    glm::dquat(Q.RealPart, Q.ImagPart.X, Q.ImagPart.Y, Q.ImagPart.Z), 1e-5));
  // The fourth row and column are filled from the identity, so the widened matrix stays an affine
  // transform without translation.
  const TMatrix3D Widened = MatrixToMatrix3D(TMatrix::Create(1, 2, 3, 4, 5, 6, 7, 8, 9));
  EXPECT_EQ(Widened, TMatrix3D::Create(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1));
}

TEST(UtilsMath, Size3D) {
  TSize3D S = TSize3D::Create(4);
  EXPECT_EQ(S.ToVector3D(), TVector3D::Create(4, 4, 4, 0));
  // Y() returns a writable reference to the same storage as Height and Data(1), so one write shows
  // through all three.
  S.Y() = 7;
  EXPECT_EQ(S.Height, 7);
  EXPECT_EQ(S.Data(1), 7);
  EXPECT_EQ(TSize3D::Create(1, 2, 3).ToPoint3D(), TPoint3D::Create(1, 2, 3));
}

// ---- Euler angles ----

glm::dmat4 GlmEuler(int AOrder, const TPoint3D& AAngles) {
  // AAngles holds each angle in the component of its own axis, whatever the order. glm wants the
  // angles in the sequence of the function name, so the arguments are rearranged per case and not
  // the components.
  const double X = DegToRad(AAngles.X), Y = DegToRad(AAngles.Y), Z = DegToRad(AAngles.Z);
  switch (AOrder) {
    case 0: return glm::eulerAngleXYZ(X, Y, Z);
    case 1: return glm::eulerAngleYXZ(Y, X, Z);
    case 2: return glm::eulerAngleZXY(Z, X, Y);
    case 3: return glm::eulerAngleZYX(Z, Y, X);
    case 4: return glm::eulerAngleYZX(Y, Z, X);
    // Order 5 ends up here, and so would an invalid order; the callers pass 0 to 5 only.
    default: return glm::eulerAngleXZY(X, Z, Y);
  }
}

TEST(Euler, AnglesToMatrixFollowsTheOrderName) {
  // Order "ABC" is R_A * R_B * R_C on column vectors; its row-vector matrix has glm's layout.
  Testing::TRandom Random(5);
  for (int Order = 0; Order < 6; ++Order) {
    for (int I = 0; I < 20; ++I) {
      // The range goes past a full turn on both sides, so angles that were never wrapped are
      // covered too.
      const TPoint3D Angles = Random.Point(-400, 400);
      EXPECT_TRUE(Testing::MatrixNear(MatrixToMatrix3D(EulerAnglesToMatrix(Angles, Order)),
                                      GlmEuler(Order, Angles), 2e-5))
          << "order " << Order;
    }
  }
}

// Each rotation has two angle triples. For (10, 20, 30) with the second angle in the middle, the
// other is (-170, 160, -150). Within 60 degrees the original is the shorter one and can be
// compared directly; for larger angles only the rebuilt matrix can.
TEST(Euler, MatrixToAnglesInvertsAnglesToMatrixForAllOrders) {
  Testing::TRandom Random(6);
  for (int Order = 0; Order < 6; ++Order) {
    for (int I = 0; I < 200; ++I) {
      // Small angles: the first of the two solutions is the shorter one and comes back as is.
      const TPoint3D Angles = Random.Point(-60, 60);
      const TPoint3D Back = MatrixToEulerAngles(EulerAnglesToMatrix(Angles, Order), Order);
      EXPECT_TRUE(PointNear(Back, Angles, 2e-3)) << "order " << Order;
      // Any angles: the solution found may be the other one, but it is the same rotation.
      const TPoint3D Any = Random.Point(-180, 180);
      const TMatrix M = EulerAnglesToMatrix(Any, Order);
      const TPoint3D Found = MatrixToEulerAngles(M, Order);
      for (int K = 0; K < 3; ++K) EXPECT_LE(std::fabs(Found[K]), 180.0f);
      EXPECT_TRUE(Testing::MatrixNear(MatrixToMatrix3D(EulerAnglesToMatrix(Found, Order)), MatrixToMatrix3D(M), 1e-4))
          << "order " << Order;
    }
  }
}

TEST(Euler, AxisAnglesLandInTheirOwnComponent) {
  // A quaternion about one axis reads back as that axis' angle, as scene objects expect.
  const std::pair<TPoint3D, TPoint3D> Cases[] = {
      {TPoint3D::Create(1, 0, 0), TPoint3D::Create(30, 0, 0)},
      {TPoint3D::Create(0, 1, 0), TPoint3D::Create(0, 90, 0)},
      {TPoint3D::Create(0, 0, 1), TPoint3D::Create(0, 0, -45)},
  };
  for (const auto& [Axis, Expected] : Cases) {
    // Two of the three components are zero, so the sum is the one angle that is set.
    const float Angle = Expected.X + Expected.Y + Expected.Z;
    const TQuaternion3D Q = TQuaternion3D::Create(Axis, DegToRad(Angle));
    // The tolerance is wide because 90 degrees about Y is the middle angle of order 0 at its
    // limit. The sine is flat there: an error of 6e-8 in it already shifts the angle by about 0.02
    // degrees.
    EXPECT_TRUE(PointNear(QuaternionToEulerAngles(Q, 0), Expected, 0.05)) << Angle;
  }
  // Order 0 composes like a quaternion built X, then Y, then Z (current on the left).
  const TPoint3D Angles = TPoint3D::Create(20, 35, -50);
  const glm::dquat Composed = glm::angleAxis(DegToRad(20), glm::dvec3(1, 0, 0)) *
                              glm::angleAxis(DegToRad(35), glm::dvec3(0, 1, 0)) *
                              glm::angleAxis(DegToRad(-50), glm::dvec3(0, 0, 1));
  const TQuaternion3D Q = EulerAnglesToQuaternion(Angles, 0);
  EXPECT_TRUE(Testing::SameRotation(TVector3D::Create(Q.ImagPart, Q.RealPart), Composed, 1e-5));
  const TQuaternion3D FromGlm = TQuaternion3D::Create(
      TPoint3D::Create(float(Composed.x), float(Composed.y), float(Composed.z)), float(Composed.w));
  EXPECT_TRUE(PointNear(QuaternionToEulerAngles(FromGlm, 0), Angles, 1e-3));
}

TEST(Euler, EdgeCases) {
  EXPECT_EQ(MatrixToEulerAngles(TMatrix::Identity(), 0), TPoint3D());
  // 370 and 10 differ by a full turn, and so do -10 and 350, so both triples give one matrix.
  EXPECT_TRUE(Testing::MatrixNear(MatrixToMatrix3D(EulerAnglesToMatrix(TPoint3D::Create(370, -10, 0), 0)),
                                  MatrixToMatrix3D(EulerAnglesToMatrix(TPoint3D::Create(10, 350, 0), 0)), 1e-6));
  // Only the low byte of the order counts.
  EXPECT_EQ(EulerAnglesToMatrix(TPoint3D::Create(10, 20, 30), 256 + 3), EulerAnglesToMatrix(TPoint3D::Create(10, 20, 30), 3));
  // The low byte of -1 is 255, so all three values name an order beyond 5.
  for (int Bad : {6, 255, -1}) {
    EXPECT_THROW(
        {
          try {
            EulerAnglesToMatrix(TPoint3D(), Bad);
          } catch (const Exception& E) {
            EXPECT_STREQ(E.what(), "unknown or spheric rotation is not supported");
            // Rethrown so that the enclosing EXPECT_THROW still sees the exception after its
            // message has been checked.
            throw;
          }
        },
        Exception);
    EXPECT_THROW(MatrixToEulerAngles(TMatrix::Identity(), Bad), Exception);
  }
}

TEST(Euler, GimbalLockKeepsTheRotation) {
  // With the middle angle at exactly +-90 degrees only the outer/inner sum is defined; the
  // angles found must still rebuild the same matrix.
  for (int Order = 0; Order < 6; ++Order) {
    for (float MiddleAngle : {90.0f, -90.0f}) {
      // Maps an order to the component of its middle axis: order 0 is X, Y, Z, so its middle is
      // component 1, and order 4 is Y, Z, X, so it is component 2. A change in the order numbering
      // must be repeated here.
      const int Middle[6] = {1, 0, 0, 1, 2, 2};
      TPoint3D Angles = TPoint3D::Create(25, 40, -60);
      Angles[Middle[Order]] = MiddleAngle;
      TMatrix M = EulerAnglesToMatrix(Angles, Order);
      // Snap the sine element to exactly +-1 so the gimbal branch runs.
      for (int R = 0; R < 3; ++R)
        for (int C = 0; C < 3; ++C)
          if (std::fabs(std::fabs(M(R, C)) - 1) < 1e-6f) M(R, C) = M(R, C) > 0 ? 1.0f : -1.0f;
      const TPoint3D Back = MatrixToEulerAngles(M, Order);
      // Only the middle angle is compared directly. The outer two may come back split differently,
      // with the same effect on the matrix.
      EXPECT_NEAR(Back[Middle[Order]], MiddleAngle, 1e-4) << "order " << Order;
      EXPECT_TRUE(Testing::MatrixNear(MatrixToMatrix3D(EulerAnglesToMatrix(Back, Order)), MatrixToMatrix3D(M), 1e-5))
          << "order " << Order;
    }
  }
}

}  // namespace
}  // namespace Vexaris
