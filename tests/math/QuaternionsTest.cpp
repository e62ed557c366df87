/*
 * Checks conversion from a matrix, normalization and spherical interpolation of quaternions, with
 * glm as the reference. A quaternion and its negative are the same rotation, so most comparisons
 * accept either sign. The SlerpEnds test compares components instead, because there the sign of
 * the result is the point.
 */
#include "MathTestSupport.h"
#include "rtl/MathUtils.h"
#include "utils/Vexaris.Utils.Quaternions.h"

namespace Vexaris {
namespace {

// Narrows to float and puts the real part last, the layout QuaternionSlerp is given here.
TVector3D ToVector(const glm::dquat& Q) { return TVector3D::Create(float(Q.x), float(Q.y), float(Q.z), float(Q.w)); }

TEST(Quaternions, FromMatrixBranches) {
  EXPECT_EQ(QuaternionFromMatrix(TMatrix3D::Identity()), TQuat::Create(0, 0, 0, 1));
  // Trace -1: the m11 branch.
  const TQuat HalfTurnX = QuaternionFromMatrix(TMatrix3D::CreateRotationX(Pi));
  // The absolute value is taken because a half turn may come back as x = 1 or x = -1.
  EXPECT_NEAR(std::fabs(HalfTurnX.x), 1, 1e-6);
  EXPECT_NEAR(HalfTurnX.w, 0, 1e-6);
  // The diagonal is now (-1, 1, -1), so m22 is the largest element; for the Z turn below it is
  // m33. Together the four matrices reach each way of choosing the dominant component.
  const TQuat HalfTurnY = QuaternionFromMatrix(TMatrix3D::CreateRotationY(Pi));
  EXPECT_NEAR(std::fabs(HalfTurnY.y), 1, 1e-6);
  const TQuat HalfTurnZ = QuaternionFromMatrix(TMatrix3D::CreateRotationZ(Pi));
  EXPECT_NEAR(std::fabs(HalfTurnZ.z), 1, 1e-6);
}

TEST(Quaternions, FromMatrixReadsThePlatformMatrixAsColumnVectorForm) {
  // The platform's rotation matrix of q comes back as the conjugate of q, in every branch.
  Testing::TRandom Random(7);
  for (int I = 0; I < 200; ++I) {
    const TPoint3D Axis = Random.UnitVector();
    // The trace is 1 + 2 cos(angle), negative beyond about 2.09 radians, so roughly a third of the
    // draws have a negative trace and the rest a positive one.
    const double Angle = Random.Float(-3.14f, 3.14f);
    const glm::dquat Q = glm::angleAxis(Angle, Testing::ToGlm(Axis));
    const TQuat Result = QuaternionFromMatrix(TMatrix3D(TQuaternion3D::Create(Axis, Angle)));
    // Reading a row-vector matrix as a column-vector one transposes it, and the transpose of a
    // rotation is its inverse, hence the conjugate.
    EXPECT_TRUE(Testing::SameRotation(Result.ToVector3D(), glm::conjugate(Q), 1e-5)) << "angle " << Angle;
    EXPECT_NEAR(Result.Length(), 1, 1e-6);
  }
}

TEST(Quaternions, NormalizeOfTinyQuaternionIsIdentity) {
  struct TCase {
    TQuat Input, Expected;
  };
  // The square of 1e-31 underflows to 0 in float, so the second input is as good as zero and must
  // not be divided by its length. The last one has length 5, which gives 0.6 and 0.8.
  const TCase Cases[] = {
      {TQuat::Create(0, 0, 0, 0), QuaternionIdentity()},
      {TQuat::Create(1e-31f, 0, 0, 0), QuaternionIdentity()},
      {TQuat::Create(0, 0, 0, 2), TQuat::Create(0, 0, 0, 1)},
      {TQuat::Create(0, 3, 0, 4), TQuat::Create(0, 0.6f, 0, 0.8f)},
  };
  for (const TCase& C : Cases) {
    const TQuat R = C.Input.Normalize();
    EXPECT_NEAR(R.x, C.Expected.x, 1e-7);
    EXPECT_NEAR(R.y, C.Expected.y, 1e-7);
    EXPECT_NEAR(R.z, C.Expected.z, 1e-7);
    EXPECT_NEAR(R.w, C.Expected.w, 1e-7);
  }
}

TEST(Quaternions, SlerpAgreesWithGlmOnUnitQuaternions) {
  Testing::TRandom Random(11);
  for (int I = 0; I < 200; ++I) {
    const glm::dquat A = glm::angleAxis(double(Random.Float(-3, 3)), Testing::ToGlm(Random.UnitVector()));
    const glm::dquat B = glm::angleAxis(double(Random.Float(-3, 3)), Testing::ToGlm(Random.UnitVector()));
    const float T = Random.Float(0, 1);
    // Random pairs can lie more than a quarter turn apart on the quaternion sphere. Both sides
    // then take the shorter arc but may differ in sign, which SameRotation allows.
    EXPECT_TRUE(Testing::SameRotation(QuaternionSlerp(T, ToVector(A), ToVector(B)), glm::slerp(A, B, double(T)), 1e-4));
  }
}

TEST(Quaternions, SlerpEnds) {
  const TVector3D A = TVector3D::Create(0, 0, 0, 1);
  const TVector3D B = ToVector(glm::angleAxis(2.5, glm::dvec3(0, 0, 1)));
  // A and B have the dot product cos(1.25), about 0.315, so they already lie on the shorter arc.
  // Negating B makes it -0.315 and forces the flip. The flip applies to the start, so T = 1
  // returns the end exactly as passed in.
  const TVector3D Negated = B * -1.0;
  struct TCase {
    float T;
    TVector3D From, To, Expected;
  };
  const TCase Cases[] = {
      {0, A, B, A}, {1, A, B, B},
      {0, A, Negated, A * -1.0},  // the shorter arc flips A
      {1, A, Negated, Negated},
  };
  for (const TCase& C : Cases) {
    const TVector3D R = QuaternionSlerp(C.T, C.From, C.To);
    EXPECT_NEAR(R.X, C.Expected.X, 1e-6);
    EXPECT_NEAR(R.Y, C.Expected.Y, 1e-6);
    EXPECT_NEAR(R.Z, C.Expected.Z, 1e-6);
    EXPECT_NEAR(R.W, C.Expected.W, 1e-6);
  }
}

TEST(Quaternions, SlerpBetweenOppositeSignsStaysAUnitRotation) {
  // q and -q are the same rotation: the linear fallback must keep the sign, or it cancels to 0.
  const TVector3D Q = ToVector(glm::angleAxis(0.8, glm::normalize(glm::dvec3(1, 2, 3))));
  // The dot product is -1. Without the flip the midpoint would be 0.5 * Q - 0.5 * Q, a zero
  // quaternion that is no rotation.
  const TVector3D R = QuaternionSlerp(0.5f, Q, Q * -1.0);
  const double Length = std::sqrt(double(R.X) * R.X + double(R.Y) * R.Y + double(R.Z) * R.Z + double(R.W) * R.W);
  EXPECT_NEAR(Length, 1, 1e-6);
}

}  // namespace
}  // namespace Vexaris
