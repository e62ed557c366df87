/*
 * Stateless helpers for tolerance tests, clamping and wrapping, view-matrix decomposition, and
 * conversions between matrices, quaternions and Euler angles. Matrices act on row vectors, with
 * translation in the fourth row. Euler angles are in degrees and come with an order code that is
 * checked before it indexes the axis table. The conversions between quaternions and Euler angles
 * go through EulerAnglesToMatrix and MatrixToEulerAngles, so a change of convention there reaches
 * them too.
 */
#include "utils/Vexaris.Utils.Math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "gfx/Rotation3D.h"
#include "rtl/Exceptions.h"
#include "rtl/MathUtils.h"
#include "utils/Vexaris.Utils.Vectors.h"

namespace Vexaris {

bool IsNearZero(float AValue, float AEpsilon) {
  // The comparison below is strict, so an epsilon of 0 would reject even 0 itself; this case asks
  // for an exact zero instead.
  if (AEpsilon == 0.0f) return AValue == 0.0f;
  return AEpsilon > std::fabs(AValue);
}

bool IsNearZero(float AValue) { return IsNearZero(AValue, 0.0f); }

bool PointIsZero(const TPoint3D& APoint, float AEpsilon) {
  return IsNearZero(APoint.X, AEpsilon) && IsNearZero(APoint.Y, AEpsilon) && IsNearZero(APoint.Z, AEpsilon);
}

int ClampInt(int AValue, int AMin, int AMax) {
  if (AValue < AMin) return AMin;
  if (AValue > AMax) return AMax;
  return AValue;
}

float ClampFloat(float AValue, float AMin, float AMax) {
  if (AValue < AMin) return AMin;
  if (AValue > AMax) return AMax;
  return AValue;
}

int EnsureRangeInt(int AValue, int AMin, int AMax) { return std::min(std::max(AValue, AMin), AMax); }

float EnsureRangeFloat(float AValue, float AMin, float AMax) { return std::min(std::max(AValue, AMin), AMax); }

bool MatrixIsZero(const TMatrix3D& AMatrix) {
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C)
      if (!SameValue(AMatrix(R, C), 0.0f)) return false;
  return true;
}

void BuildOrthonormalBasis(const TPoint3D& ADirection, const TPoint3D& AUpHint, TPoint3D& ARight, TPoint3D& AUp) {
  constexpr float BasisEpsilon = 1e-7f;
  const TPoint3D D = ADirection.Normalize();
  ARight = D.CrossProduct(AUpHint).Normalize();
  // D parallel to the hint gives a zero cross product, so the X axis steps in: D = (0,1,0) with
  // hint (0,-1,0) yields right (0,0,-1) and up (1,0,0).
  if (PointIsZero(ARight, BasisEpsilon)) ARight = D.CrossProduct(TPoint3D::Create(1, 0, 0)).Normalize();
  AUp = ARight.CrossProduct(D).Normalize();
  if (PointIsZero(AUp, BasisEpsilon)) AUp = ARight.CrossProduct(TPoint3D::Create(0, 0, -1)).Normalize();
}

void DecomposeViewMatrix(const TMatrix3D& AViewMatrix, TPoint3D& APosition, TPoint3D& ADirection, TPoint3D& AUp,
                         TPoint3D& ARight) {
  APosition = AViewMatrix.EyePosition();
  ADirection = -TPoint3D::Create(AViewMatrix.m13, AViewMatrix.m23, AViewMatrix.m33).Normalize();
  // Right and up are rebuilt from a fixed hint rather than read from the matrix, so camera roll is
  // not carried over.
  BuildOrthonormalBasis(ADirection, TPoint3D::Create(0, -1, 0), ARight, AUp);
}

TPoint3D GetViewDirection(const TMatrix3D& AViewMatrix) {
  return -TPoint3D::Create(AViewMatrix.m13, AViewMatrix.m23, AViewMatrix.m33);
}

float WrapValue(float AValue, float AMin, float AMax) {
  const float Range = AMax - AMin;
  const float D = AValue - AMin;
  // Unlike trunc, floor also lifts values below AMin: -30 in 0..360 gives -30 + 360 = 330. AMax
  // comes back as AMin, and an empty range gives NaN.
  return float(double(D) - std::floor(double(D) / double(Range)) * double(Range) + double(AMin));
}

float WrapAngle(float AAngle) {
  constexpr float OneOver360 = 0.0027777778f;
  const double K = std::trunc(double(AAngle) * double(OneOver360));
  // With whole turns removed, a single correction is enough: 700 becomes 340, then -20. Exactly
  // 180 and -180 stay as they are.
  const float A = float(double(AAngle) - K * 360.0);
  if (A > 180.0f) return A - 360.0f;
  if (A < -180.0f) return A + 360.0f;
  return A;
}

// Finds the smallest power not below AValue: with base 2, 17 gives 32, 16 stays 16, and 0 or less
// gives 1. Bases below 2 count as 2, or the loop might not end.
int NextPowerOf(int AValue, int ABase) {
  // Integer steps: the floating-point logarithm is off by one near exact powers and has no
  // value for 0 or negative numbers.
  const std::int64_t Base = std::max(ABase, 2);
  std::int64_t Power = 1;
  while (Power < AValue) {
    Power *= Base;
    if (Power > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  }
  return int(Power);
}

TMatrix3D MatrixToMatrix3D(const TMatrix& M) {
  return TMatrix3D::Create(M.m11, M.m12, M.m13, 0, M.m21, M.m22, M.m23, 0, M.m31, M.m32, M.m33, 0, 0, 0, 0, 1);
}

TPoint3D GetMatrixTranslation(const TMatrix3D& M) { return TPoint3D::Create(M.m41, M.m42, M.m43); }

TPoint3D GetMatrixScale(const TMatrix3D& M) {
  auto RowLength = [&M](int R) {
    double S = 0;
    for (int C = 0; C < 4; ++C) S += double(M(R, C)) * M(R, C);
    return float(std::sqrt(S));
  };
  return TPoint3D::Create(RowLength(0), RowLength(1), RowLength(2));
}

TQuaternion3D GetMatrixRotation(const TMatrix3D& AMatrix) {
  const TMatrix3D S = TMatrix3D::CreateScaling(GetMatrixScale(AMatrix));
  // Each matrix row is a rotation row times its scale, so the inverse scale goes on the left,
  // where it divides rows; on the right it would divide columns. The scales must be non-zero.
  return TQuaternion3D::Create(S.Inverse() * AMatrix);
}

TQuaternion3D MatrixToQuaternion3D(const TMatrix& AMatrix) {
  return TQuaternion3D::Create(MatrixToMatrix3D(AMatrix));
}

namespace {

constexpr const char* SUnknownRotation = "unknown or spheric rotation is not supported";

// Axis indices (0 = X, 1 = Y, 2 = Z) of each order, outermost first.
constexpr int OrderAxes[6][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};

int CheckedOrder(int AOrder) {
  // Only the low byte counts, so 256 is taken as 0, while -1 becomes 255 and throws.
  const int Order = AOrder & 0xFF;
  if (Order > 5) throw Exception(SUnknownRotation);
  return Order;
}

using TMat3d = double[3][3];

// Column-vector rotation about a coordinate axis.
void ColumnRotation(int AAxis, double AAngle, TMat3d& R) {
  const double S = std::sin(AAngle), C = std::cos(AAngle);
  const int P = (AAxis + 1) % 3, Q = (AAxis + 2) % 3;
  for (int I = 0; I < 3; ++I)
    for (int J = 0; J < 3; ++J) R[I][J] = (I == J) ? 1.0 : 0.0;
  R[P][P] = C;
  R[Q][Q] = C;
  R[Q][P] = S;
  R[P][Q] = -S;
}

}  // namespace

// The convention itself lives with the 3D controls, so a control's matrix and this one agree.
TMatrix EulerAnglesToMatrix(const TPoint3D& AAngles, int AOrder) {
  const int Order = CheckedOrder(AOrder);
  TPoint3D Wrapped;
  for (int I = 0; I < 3; ++I) Wrapped[I] = WrapValue(AAngles[I], 0, 360);
  return EulerRotationMatrix(Wrapped, Order).ToMatrix();
}

TPoint3D MatrixToEulerAngles(const TMatrix& AMatrix, int AOrder) {
  const int Order = CheckedOrder(AOrder);
  const int I = OrderAxes[Order][0], J = OrderAxes[Order][1], K = OrderAxes[Order][2];
  // Work on the column-vector form R = M^T.
  TMat3d R;
  for (int A = 0; A < 3; ++A)
    for (int B = 0; B < 3; ++B) R[A][B] = AMatrix(B, A);
  // +1 for the cyclic orders XYZ, YZX, ZXY.
  const double Parity = ((J - I + 3) % 3 == 1) ? 1.0 : -1.0;
  const double SinMiddle = Parity * R[I][K];

  double Outer, Middle, Inner;
  if (std::fabs(-1.0 - SinMiddle) < 1e-40 || std::fabs(1.0 - SinMiddle) < 1e-40) {
    // Gimbal lock: only the sum of the outer and inner angle is defined; the inner one is 0.
    Middle = SinMiddle > 0 ? Pi / 2 : -Pi / 2;
    Inner = 0;
    TMat3d RJ, N;
    // With Inner at 0, R is the outer rotation times the middle one. Undoing the middle on the
    // right leaves a pure turn about I, whose sine and cosine sit at N[Q][P] and N[P][P].
    ColumnRotation(J, -Middle, RJ);
    for (int A = 0; A < 3; ++A)
      for (int B = 0; B < 3; ++B) N[A][B] = R[A][0] * RJ[0][B] + R[A][1] * RJ[1][B] + R[A][2] * RJ[2][B];
    const int P = (I + 1) % 3, Q = (I + 2) % 3;
    Outer = std::atan2(N[Q][P], N[P][P]);
  } else {
    // Two solutions; the one with the smaller squared length wins, the second on a tie.
    double Cand[2][3];
    const double M1 = std::asin(SinMiddle);
    // Both angles share a sine but have opposite cosines, and dividing by CosM puts atan2 in the
    // matching quadrant. For XYZ angles (0, 120, 0) the candidates are (180, 60, 180) and (0, 120,
    // 0), up to sign, and the second is shorter.
    const double Middles[2] = {M1, Pi - M1};
    for (int C = 0; C < 2; ++C) {
      const double CosM = std::cos(Middles[C]);
      Cand[C][0] = float(std::atan2(-Parity * R[J][K] / CosM, R[K][K] / CosM));
      Cand[C][1] = float(Middles[C]);
      Cand[C][2] = float(std::atan2(-Parity * R[I][J] / CosM, R[I][I] / CosM));
    }
    auto LengthSq = [](const double* V) { return V[0] * V[0] + V[1] * V[1] + V[2] * V[2]; };
    const double* Best = LengthSq(Cand[1]) > LengthSq(Cand[0]) ? Cand[0] : Cand[1];
    Outer = Best[0];
    Middle = Best[1];
    Inner = Best[2];
  }
  double Angles[3];
  Angles[I] = Outer;
  Angles[J] = Middle;
  Angles[K] = Inner;
  // The second middle angle can reach 270 degrees, hence the wrapping: a middle of -100 is found
  // as 260 and comes back as -100.
  return TPoint3D::Create(WrapAngle(float(RadToDeg(Angles[0]))), WrapAngle(float(RadToDeg(Angles[1]))),
                          WrapAngle(float(RadToDeg(Angles[2]))));
}

TPoint3D QuaternionToEulerAngles(const TQuaternion3D& AQuaternion, int AOrder) {
  return MatrixToEulerAngles(TMatrix3D(AQuaternion).ToMatrix(), AOrder);
}

TQuaternion3D EulerAnglesToQuaternion(const TPoint3D& AAngles, int AOrder) {
  return MatrixToQuaternion3D(EulerAnglesToMatrix(AAngles, AOrder));
}

}  // namespace Vexaris
