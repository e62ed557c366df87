/*
 * Converts rotation matrices to unit quaternions and blends between two quaternions. Sums run in
 * double and are narrowed to float for the result, and the matrix conversion ends in Normalize,
 * which removes the drift of a slightly inexact matrix.
 */
#include "utils/Vexaris.Utils.Quaternions.h"

#include <algorithm>
#include <cmath>

namespace Vexaris {

namespace {
constexpr float TinyEpsilon = 1e-40f;  // denormal on purpose
constexpr float SmallEpsilon = 1e-30f;
constexpr double SlerpThreshold = 0.001;
}  // namespace

float TQuat::Length() const {
  return float(std::sqrt(double(x) * x + double(y) * y + double(z) * z + double(w) * w));
}

TQuat TQuat::Normalize() const {
  const float L = Length();
  // Written as a negated comparison so that a NaN length gives the identity too.
  if (!(L > SmallEpsilon)) return QuaternionIdentity();
  const double K = 1.0 / double(L);
  return Create(float(x * K), float(y * K), float(z * K), float(w * K));
}

TQuat QuaternionFromVector3D(const TVector3D& AVector) { return TQuat::Create(AVector.X, AVector.Y, AVector.Z, AVector.W); }

TQuat QuaternionFromMatrix(const TMatrix3D& M) {
  // For a rotation the trace is 4 * W * W - 1, so a positive trace means W is large enough to
  // divide by. With m12 = 1, m21 = -1, m33 = 1 and the rest 0, T is 1, and Z comes out as -0.7071
  // and W as 0.7071.
  const double T = double(M.m11) + M.m22 + M.m33;
  double X, Y, Z, W;
  if (T > TinyEpsilon) {
    const double S = 0.5 / std::sqrt(T + 1.0);
    X = (double(M.m32) - M.m23) * S;
    Y = (double(M.m13) - M.m31) * S;
    Z = (double(M.m21) - M.m12) * S;
    W = 0.25 / S;
  } else if (M.m11 > M.m22 && M.m11 > M.m33) {
    // With no positive trace, the largest diagonal element picks the largest vector component,
    // which keeps the root, and so the divisor H, well away from zero. A half turn about X,
    // diagonal 1, -1, -1, gives H = 4, X = 1 and zeros elsewhere.
    const double H = 2.0 * std::sqrt(1.0 + M.m11 - M.m22 - M.m33);
    X = H / 4;
    Y = (double(M.m12) + M.m21) / H;
    Z = (double(M.m13) + M.m31) / H;
    W = (double(M.m32) - M.m23) / H;
  } else if (M.m22 > M.m33) {
    const double H = 2.0 * std::sqrt(1.0 + M.m22 - M.m11 - M.m33);
    X = (double(M.m12) + M.m21) / H;
    Y = H / 4;
    Z = (double(M.m23) + M.m32) / H;
    W = (double(M.m13) - M.m31) / H;
  } else {
    const double H = 2.0 * std::sqrt(1.0 + M.m33 - M.m11 - M.m22);
    X = (double(M.m13) + M.m31) / H;
    Y = (double(M.m23) + M.m32) / H;
    Z = H / 4;
    W = (double(M.m21) - M.m12) / H;
  }
  return TQuat::Create(float(X), float(Y), float(Z), float(W)).Normalize();
}

TVector3D QuaternionSlerp(float T, const TVector3D& A, const TVector3D& B) {
  // The cosine is the four-component dot product: quaternions are not points, and the
  // sign flip that picks the shorter arc applies to the linear fallback as well.
  double C = double(A.X) * B.X + double(A.Y) * B.Y + double(A.Z) * B.Z + double(A.W) * B.W;
  // A quaternion and its negation are the same rotation. A is the one negated, so for a negative
  // dot product T = 0 returns -A, not A itself.
  double Sign = 1.0;
  if (C < 0) {
    Sign = -1.0;
    C = -C;
  }
  // Rounding can lift the cosine just above 1, where acos would return NaN.
  const float Angle = float(std::acos(std::min(C, 1.0)));
  const float S = float(std::sin(Angle));
  double WeightA, WeightB;
  if (S > SlerpThreshold) {
    WeightA = Sign * std::sin((1.0 - T) * Angle) / S;
    WeightB = std::sin(double(T) * Angle) / S;
  } else {
    // The cosine is not negative here, so a tiny sine means nearly equal inputs, never opposite
    // ones; plain linear weights avoid dividing by almost zero.
    WeightA = Sign * (1.0 - T);
    WeightB = T;
  }
  return TVector3D::Create(float(A.X * WeightA + B.X * WeightB), float(A.Y * WeightA + B.Y * WeightB),
                           float(A.Z * WeightA + B.Z * WeightB), float(A.W * WeightA + B.W * WeightB));
}

}  // namespace Vexaris
