/*
 * Checks matrix, vector, quaternion, box, tolerance and colour maths against GLM or against values
 * worked out by hand. The types here multiply a row vector from the left, P * M, while GLM uses
 * column vectors, so products swap their operands on the GLM side. The tests share no state, and
 * those that need random input create their own generator. Tolerances follow the arithmetic: 0
 * where floats are only moved, wider where errors build up, as in an inverse.
 */
#include <glm/gtc/matrix_transform.hpp>

#include "MathTestSupport.h"
#include "gfx/Types3D.h"
#include "rtl/Colors.h"
#include "rtl/MathUtils.h"
#include "rtl/Matrix.h"

namespace Vexaris {
namespace {

using Testing::MatrixNear;
using Testing::PointNear;
using Testing::ToGlm;

// Entries lie between -2 and 2 with no structure imposed, so the result can be close to singular;
// a caller that inverts it has to look at the determinant first.
TMatrix3D RandomMatrix(Testing::TRandom& ARandom) {
  TMatrix3D M;
  for (int I = 0; I < 4; ++I)
    for (int J = 0; J < 4; ++J) M(I, J) = ARandom.Float(-2, 2);
  return M;
}

TEST(Types3D, ProductAppliesLeftOperandFirst) {
  const TMatrix3D Scale = TMatrix3D::CreateScaling(TPoint3D::Create(2, 2, 2));
  const TMatrix3D Move = TMatrix3D::CreateTranslation(TPoint3D::Create(1, 0, 0));
  const TPoint3D P = TPoint3D::Create(1, 1, 1);
  // Scaling first gives (2, 2, 2), then the move gives (3, 2, 2). In the other order the point
  // moves to (2, 1, 1) and is then doubled to (4, 2, 2), so swapped operands cannot pass both
  // lines.
  EXPECT_EQ(P * (Scale * Move), TPoint3D::Create(3, 2, 2));
  EXPECT_EQ(P * (Move * Scale), TPoint3D::Create(4, 2, 2));
}

TEST(Types3D, ProductInverseAndTransposeAgreeWithGlm) {
  Testing::TRandom Random;
  for (int I = 0; I < 50; ++I) {
    const TMatrix3D A = RandomMatrix(Random), B = RandomMatrix(Random);
    // Row-vector A * B is column-vector B * A.
    EXPECT_TRUE(MatrixNear(A * B, ToGlm(B) * ToGlm(A), 1e-5));
    // Transposing only moves elements and does no arithmetic, hence the tolerance of 0.
    EXPECT_TRUE(MatrixNear(A.Transpose(), glm::transpose(ToGlm(A)), 0));
    // Rounding errors in an inverse grow as the determinant shrinks, so nearly singular samples
    // are left out; otherwise the fixed tolerances below would fail on correct results.
    if (std::fabs(glm::determinant(ToGlm(A))) > 0.1) {
      EXPECT_NEAR(A.Determinant(), glm::determinant(ToGlm(A)), 1e-4);
      EXPECT_TRUE(MatrixNear(A.Inverse(), glm::inverse(ToGlm(A)), 1e-3));
    }
  }
}

TEST(Types3D, SingularInverseIsIdentity) {
  // The zero y scale makes the determinant 0, so no inverse exists and Inverse falls back to the
  // identity.
  TMatrix3D M = TMatrix3D::CreateScaling(TPoint3D::Create(1, 0, 1));
  EXPECT_EQ(M.Inverse(), TMatrix3D::Identity());
}

// A matrix without inverse says so instead of passing the identity off as its inverse.
TEST(Types3D, TryInverseReportsASingularMatrix) {
  const TMatrix3D Untouched = TMatrix3D::CreateTranslation(TPoint3D::Create(7, 7, 7));
  // NaN compares false with everything, so a singularity check written only as "determinant is
  // small" would let the last case through.
  for (const TPoint3D& Scale : {TPoint3D::Create(1, 0, 1), TPoint3D::Create(0, 0, 0), TPoint3D::Create(NAN, 1, 1)}) {
    // Starting from a recognisable translation rather than the identity shows whether a failed
    // call wrote to its output, even if it wrote the identity.
    TMatrix3D R = Untouched;
    EXPECT_FALSE(TMatrix3D::CreateScaling(Scale).TryInverse(R));
    EXPECT_EQ(R, Untouched);
  }
  const TMatrix3D A = TMatrix3D::CreateScaling(TPoint3D::Create(2, 4, 8)) *
                      TMatrix3D::CreateTranslation(TPoint3D::Create(1, 2, 3));
  TMatrix3D R;
  ASSERT_TRUE(A.TryInverse(R));
  EXPECT_TRUE(MatrixNear(R * A, TMatrix3D::Identity(), 1e-6));
}

TEST(Types3D, RotationsTurnCounterClockwise) {
  const double Quarter = Pi / 2;
  // The expected turns follow the right-handed cycle: about X, Y goes to Z; about Y, Z goes to X;
  // about Z, X goes to Y.
  const TPoint3D X = TPoint3D::Create(1, 0, 0), Y = TPoint3D::Create(0, 1, 0), Z = TPoint3D::Create(0, 0, 1);
  EXPECT_TRUE(PointNear(Y * TMatrix3D::CreateRotationX(Quarter), Z, 1e-6));
  EXPECT_TRUE(PointNear(Z * TMatrix3D::CreateRotationY(Quarter), X, 1e-6));
  EXPECT_TRUE(PointNear(X * TMatrix3D::CreateRotationZ(Quarter), Y, 1e-6));
  // The axis has length 3, so this holds only if CreateRotation normalises its axis; without that
  // the matrix would also scale.
  EXPECT_TRUE(MatrixNear(TMatrix3D::CreateRotation(TPoint3D::Create(0, 0, 3), 0.7), TMatrix3D::CreateRotationZ(0.7), 1e-6));
  EXPECT_TRUE(MatrixNear(TMatrix3D::CreateRotation(TPoint3D::Create(1, 2, 3), 0.7),
                         glm::rotate(glm::dmat4(1), 0.7, glm::normalize(glm::dvec3(1, 2, 3))), 1e-6));
}

TEST(Types3D, YawPitchRollIsRollThenPitchThenNegatedYaw) {
  Testing::TRandom Random;
  for (int I = 0; I < 20; ++I) {
    const double Yaw = Random.Float(-3, 3), Pitch = Random.Float(-3, 3), Roll = Random.Float(-3, 3);
    // With row vectors the leftmost factor acts first: roll about Y, then pitch about X, then yaw
    // about Z with its sign reversed. The parameter order is yaw, pitch, roll, the reverse of the
    // order of application.
    EXPECT_TRUE(MatrixNear(TMatrix3D::CreateRotationYawPitchRoll(Yaw, Pitch, Roll),
                           TMatrix3D::CreateRotationY(Roll) * TMatrix3D::CreateRotationX(Pitch) *
                               TMatrix3D::CreateRotationZ(-Yaw),
                           1e-6));
  }
}

TEST(Types3D, ViewAndProjectionFactoriesAgreeWithGlm) {
  const TPoint3D Eye = TPoint3D::Create(3, 4, 5), Target = TPoint3D::Create(-1, 0.5f, 2), Up = TPoint3D::Create(0, 1, 0);
  const TMatrix3D View = TMatrix3D::CreateLookAtRH(Eye, Target, Up);
  EXPECT_TRUE(MatrixNear(View, glm::lookAtRH(ToGlm(Eye), ToGlm(Target), ToGlm(Up)), 1e-5));
  // The eye can be recovered from the view matrix alone, by undoing its rotation and translation.
  EXPECT_TRUE(PointNear(View.EyePosition(), Eye, 1e-5));
  EXPECT_TRUE(MatrixNear(TMatrix3D::CreateLookAtDirRH(Eye, Target - Eye, Up), View, 1e-5));
  EXPECT_TRUE(MatrixNear(TMatrix3D::CreateLookAtLH(Eye, Target, Up), glm::lookAtLH(ToGlm(Eye), ToGlm(Target), ToGlm(Up)), 1e-5));

  EXPECT_TRUE(MatrixNear(TMatrix3D::CreatePerspectiveFovRH(0.8, 1.5, 0.5, 100),
                         glm::perspectiveRH_NO(0.8, 1.5, 0.5, 100.0), 1e-5));
  // With the last argument true, 0.8 is the horizontal angle. GLM expects the vertical one:
  // tan(0.4) / 1.5 is about 0.282, which gives a vertical angle of about 0.55.
  EXPECT_TRUE(MatrixNear(TMatrix3D::CreatePerspectiveFovRH(0.8, 1.5, 0.5, 100, true),
                         glm::perspectiveRH_NO(2 * std::atan(std::tan(0.4) / 1.5), 1.5, 0.5, 100.0), 1e-5));
  // The arguments run left, top, right, bottom, whereas GLM takes left, right, bottom, top.
  EXPECT_TRUE(MatrixNear(TMatrix3D::CreateOrthoOffCenterRH(-2, 3, 4, -1, 0.5, 50),
                         glm::orthoRH_NO(-2.0, 4.0, -1.0, 3.0, 0.5, 50.0), 1e-6));
  EXPECT_TRUE(MatrixNear(TMatrix3D::CreateOrthoRH(4, 2, 1, 10), glm::orthoRH_NO(-2.0, 2.0, -1.0, 1.0, 1.0, 10.0), 1e-6));
}

// A view along its up vector (a camera straight above or below its target) or with no up vector
// at all is still a rigid view: axes of unit length at right angles, the eye at the origin and
// the target straight ahead.
TEST(Types3D, LookAtAlongTheUpVectorStaysARigidView) {
  struct TCase {
    const char* Name;
    TPoint3D Eye, Target, Up;
  };
  // In these cases the cross product of view direction and up vector is zero, so it yields no side
  // axis and another has to be chosen. In the slanted case, for example, the direction (2, 4, 6)
  // is twice the up vector.
  const TCase Cases[] = {
      {"straight down, y up", TPoint3D::Create(0, 5, 0), TPoint3D::Create(0, 0, 0), TPoint3D::Create(0, 1, 0)},
      {"straight up, y up", TPoint3D::Create(1, -3, 2), TPoint3D::Create(1, 4, 2), TPoint3D::Create(0, 1, 0)},
      {"straight down, y down", TPoint3D::Create(0, -5, 0), TPoint3D::Create(0, 0, 0), TPoint3D::Create(0, -1, 0)},
      {"along z, z up", TPoint3D::Create(0, 0, 7), TPoint3D::Create(0, 0, -1), TPoint3D::Create(0, 0, 1)},
      {"along x, x up", TPoint3D::Create(-2, 0, 0), TPoint3D::Create(3, 0, 0), TPoint3D::Create(1, 0, 0)},
      {"slanted, up along it", TPoint3D::Create(1, 2, 3), TPoint3D::Create(3, 6, 9), TPoint3D::Create(1, 2, 3)},
      {"no up vector", TPoint3D::Create(0, 0, 4), TPoint3D::Create(1, 1, 1), TPoint3D::Create(0, 0, 0)},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A right-handed view looks down its negative z axis and a left-handed one down its positive z
    // axis. For the first case the distance is 5, so the target belongs at z = -5 or z = 5.
    const double Distance = (C.Target - C.Eye).Length();
    struct {
      const char* Kind;
      TMatrix3D View;
      float AheadZ;  // where the target lies on the view's z axis
    } const Views[] = {{"RH", TMatrix3D::CreateLookAtRH(C.Eye, C.Target, C.Up), float(-Distance)},
                       {"DirRH", TMatrix3D::CreateLookAtDirRH(C.Eye, C.Target - C.Eye, C.Up), float(-Distance)},
                       {"LH", TMatrix3D::CreateLookAtLH(C.Eye, C.Target, C.Up), float(Distance)}};
    for (const auto& V : Views) {
      SCOPED_TRACE(V.Kind);
      for (int I = 0; I < 3; ++I)
        for (int J = 0; J < 3; ++J) {
          double Dot = 0;
          // With row vectors the view's axes stand in the columns of the upper 3x3 part, so the
          // row index K is summed over.
          for (int K = 0; K < 3; ++K) Dot += double(V.View(K, I)) * V.View(K, J);
          EXPECT_NEAR(Dot, I == J ? 1.0 : 0.0, 1e-5) << "axes " << I << ", " << J;
        }
      // Perpendicular unit axes also allow a determinant of -1, so the check above would miss a
      // mirrored view.
      EXPECT_NEAR(V.View.Determinant(), 1.0, 1e-5) << "a rotation, not a mirror";
      EXPECT_TRUE(PointNear(C.Eye * V.View, TPoint3D::Zero(), 1e-5));
      EXPECT_TRUE(PointNear(C.Target * V.View, TPoint3D::Create(0, 0, V.AheadZ), 1e-4));
    }
  }
}

TEST(Types3D, VectorToPointDividesByWUnlessNearZero) {
  struct TCase {
    float W;
    TPoint3D Expected;
  };
  // Below a magnitude of 0.0001, W counts as zero and x, y, z pass through undivided. The limit
  // ignores the sign: -0.00009 is treated like 0.00009, while -2 divides and flips the signs.
  const TCase Cases[] = {
      {2.0f, TPoint3D::Create(1, 2, 3)},       {1.0f, TPoint3D::Create(2, 4, 6)},
      {0.00009f, TPoint3D::Create(2, 4, 6)},   {-0.00009f, TPoint3D::Create(2, 4, 6)},
      {0.0f, TPoint3D::Create(2, 4, 6)},       {-2.0f, TPoint3D::Create(-1, -2, -3)},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(TPoint3D(TVector3D::Create(2, 4, 6, C.W)), C.Expected) << "W = " << C.W;
  }
  // At 0.0001 itself the division does happen, 2 / 0.0001 = 20000; the tolerance of 1 absorbs
  // float rounding at this size.
  EXPECT_TRUE(PointNear(TPoint3D(TVector3D::Create(2, 4, 6, 0.0001f)), TPoint3D::Create(20000, 40000, 60000), 1));
}

TEST(Types3D, QuaternionMatrixAgreesWithGlmAndRoundTrips) {
  Testing::TRandom Random;
  for (int I = 0; I < 50; ++I) {
    const TPoint3D Axis = Random.UnitVector();
    const double Angle = Random.Float(-3.1f, 3.1f);
    const TQuaternion3D Q = TQuaternion3D::Create(Axis, Angle);
    const glm::dquat G = glm::angleAxis(Angle, Testing::ToGlm(Axis));
    EXPECT_TRUE(MatrixNear(TMatrix3D(Q), glm::mat4_cast(G), 1e-6));
    EXPECT_TRUE(MatrixNear(TMatrix3D(Q), TMatrix3D::CreateRotation(Axis, Angle), 1e-6));
    const TQuaternion3D Back = TQuaternion3D::Create(TMatrix3D(Q));
    // A quaternion and its negative give the same matrix, so the sign cannot be recovered from
    // one; the comparison is therefore by rotation and not by component.
    EXPECT_TRUE(Testing::SameRotation(TVector3D::Create(Back.ImagPart, Back.RealPart), G, 1e-5));
  }
}

TEST(Types3D, QuaternionProductIsHamiltonProduct) {
  // Neither axis has unit length, while GLM is given normalised ones, so Create has to normalise
  // too.
  const TQuaternion3D A = TQuaternion3D::Create(TPoint3D::Create(1, 2, 0), 0.9);
  const TQuaternion3D B = TQuaternion3D::Create(TPoint3D::Create(0, -1, 3), -1.3);
  const glm::dquat GA = glm::angleAxis(0.9, glm::normalize(glm::dvec3(1, 2, 0)));
  const glm::dquat GB = glm::angleAxis(-1.3, glm::normalize(glm::dvec3(0, -1, 3)));
  const TQuaternion3D P = A * B;
  EXPECT_TRUE(Testing::SameRotation(TVector3D::Create(P.ImagPart, P.RealPart), GA * GB, 1e-6));
  // B acts first: in row-vector matrices that is B's matrix on the left.
  EXPECT_TRUE(MatrixNear(TMatrix3D(A * B), TMatrix3D(B) * TMatrix3D(A), 1e-6));
  EXPECT_EQ(TQuaternion3D::Create(TPoint3D(), 0.0f).Normalize(), TQuaternion3D::Identity());
}

TEST(Types3D, BoundingBoxOfPointsAndFitInto) {
  const TPoint3D Points[] = {TPoint3D::Create(1, -2, 3), TPoint3D::Create(-4, 5, 0), TPoint3D::Create(2, 0, -1)};
  // The corners are the smallest and largest value of each coordinate, which here come from
  // different points.
  EXPECT_EQ(TBoundingBox::Create(Points), TBoundingBox::Create(-4, -2, -1, 2, 5, 3));
  EXPECT_EQ(TBoundingBox::Create(std::span<const TPoint3D>()), TBoundingBox());

  float Ratio = 0;
  const TBoundingBox Fitted =
      TBoundingBox::Create(0, 0, 0, 4, 2, 1).FitInto(TBoundingBox::Create(-1, -1, -1, 1, 1, 1), Ratio);
  // The sides 4, 2, 1 against 2, 2, 2 give quotients 2, 1 and 0.5. The largest wins, so Ratio is a
  // divisor: the box shrinks to 2 x 1 x 0.5 and is centred in the target.
  EXPECT_FLOAT_EQ(Ratio, 2);
  EXPECT_EQ(Fitted, TBoundingBox::Create(-1, -0.5f, -0.25f, 1, 0.5f, 0.25f));
}

TEST(PlatformMath, SameValueUsesRelativeDefaultTolerance) {
  // Near zero an absolute floor of about 0.0001 applies, because a purely relative tolerance would
  // shrink to almost nothing. At 100000 the relative part allows about 10, so a difference of 9
  // passes.
  EXPECT_TRUE(SameValue(0.00009f, 0.0f));
  EXPECT_FALSE(SameValue(0.00011f, 0.0f));
  EXPECT_TRUE(SameValue(100000.0f, 100009.0f));
  EXPECT_FALSE(SameValue(1.0f, 1.1f, 0.05f));
}

TEST(PlatformMath, ColorConversions) {
  const TAlphaColorRec Rec(0x80FF4000u);
  EXPECT_EQ(Rec.A, 0x80);
  EXPECT_EQ(Rec.R, 0xFF);
  EXPECT_EQ(Rec.G, 0x40);
  EXPECT_EQ(Rec.B, 0x00);
  EXPECT_EQ(TAlphaColor(Rec), 0x80FF4000u);
  const TAlphaColorF F = TAlphaColorF::Create(TAlphaColors::Red);
  EXPECT_EQ(F, TAlphaColorF::Create(1, 0, 0, 1));
  // Components are clamped to 0..1 before conversion, so 2 becomes FF and -1 becomes 00; 0.5 * 255
  // = 127.5 rounds up to 80 hex.
  EXPECT_EQ(TAlphaColorF::Create(2, -1, 0.5f, 1).ToAlphaColor(), 0xFFFF0080u);
}

TEST(PlatformMath, Matrix2DInverse) {
  const TMatrix M = TMatrix::CreateRotation(0.5) * TMatrix::CreateTranslation(3, -2);
  const TMatrix I = M * M.Inverse();
  for (int R = 0; R < 3; ++R)
    for (int C = 0; C < 3; ++C) EXPECT_NEAR(I(R, C), R == C ? 1 : 0, 1e-6);
  // A zero x scale cannot be undone, so the 2D inverse falls back to the identity like the 3D one.
  EXPECT_EQ(TMatrix::CreateScaling(0, 1).Inverse(), TMatrix::Identity());
}

}  // namespace
}  // namespace Vexaris
