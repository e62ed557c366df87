/*
 * Builds and combines the rotations, views and projections of the 3D layer, and does the
 * arithmetic of quaternions and axis-aligned boxes. The look-at functions differ only in how they
 * choose the view's z axis; SideAxis and ViewFromAxes do the rest. Determinant and inverse share
 * the same cofactors, and a quaternion from yaw, pitch and roll is read off the matrix of those
 * angles, so both forms agree. No state is kept between calls.
 */
#include "gfx/Types3D.h"

#include <algorithm>
#include <cmath>

namespace Vexaris {

// Takes the point's fourth component as 1 and ignores the matrix's fourth column. For a
// projection, use the TVector3D product and divide by W afterwards.
TPoint3D operator*(const TPoint3D& P, const TMatrix3D& M) {
  return TPoint3D::Create(float(double(P.X) * M.m11 + double(P.Y) * M.m21 + double(P.Z) * M.m31 + M.m41),
                          float(double(P.X) * M.m12 + double(P.Y) * M.m22 + double(P.Z) * M.m32 + M.m42),
                          float(double(P.X) * M.m13 + double(P.Y) * M.m23 + double(P.Z) * M.m33 + M.m43));
}

// W weighs the fourth row: with 1 the vector is translated, with 0 it is only turned and scaled,
// as a direction should be.
TVector3D operator*(const TVector3D& V, const TMatrix3D& M) {
  TVector3D R;
  for (int C = 0; C < 4; ++C) {
    R[C] = float(double(V.X) * M(0, C) + double(V.Y) * M(1, C) + double(V.Z) * M(2, C) + double(V.W) * M(3, C));
  }
  return R;
}

TMatrix3D TMatrix3D::Create(std::span<const float, 16> AValues) {
  TMatrix3D M;
  // Value 6, for example, lands in row 1, column 2 (counted from 0), which is m23.
  for (int I = 0; I < 16; ++I) M(I / 4, I % 4) = AValues[std::size_t(I)];
  return M;
}

// A quarter turn takes +Y to +Z: (0, 1, 0) picks out the second row, (0, C, S) = (0, 0, 1).
TMatrix3D TMatrix3D::CreateRotationX(double AAngle) {
  const float S = float(std::sin(AAngle)), C = float(std::cos(AAngle));
  return Create(1, 0, 0, 0, 0, C, S, 0, 0, -S, C, 0, 0, 0, 0, 1);
}

// A quarter turn takes +Z to +X, so the minus sign sits in the first row here, unlike in the X and
// Z rotations.
TMatrix3D TMatrix3D::CreateRotationY(double AAngle) {
  const float S = float(std::sin(AAngle)), C = float(std::cos(AAngle));
  return Create(C, 0, -S, 0, 0, 1, 0, 0, S, 0, C, 0, 0, 0, 0, 1);
}

// A quarter turn takes +X to +Y.
TMatrix3D TMatrix3D::CreateRotationZ(double AAngle) {
  const float S = float(std::sin(AAngle)), C = float(std::cos(AAngle));
  return Create(C, S, 0, 0, -S, C, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

// The axis-angle (Rodrigues) formula, transposed for row vectors. With the axis (0, 0, 1) the rows
// become (C, S, 0), (-S, C, 0), (0, 0, 1), the same as CreateRotationZ.
TMatrix3D TMatrix3D::CreateRotation(const TPoint3D& AAxis, double AAngle) {
  const TPoint3D A = AAxis.Normalize();
  const double X = A.X, Y = A.Y, Z = A.Z;
  const double S = std::sin(AAngle), C = std::cos(AAngle), T = 1.0 - C;
  return Create(float(X * X * T + C), float(X * Y * T + Z * S), float(Z * X * T - Y * S), 0,
                float(X * Y * T - Z * S), float(Y * Y * T + C), float(Y * Z * T + X * S), 0,
                float(Z * X * T + Y * S), float(Y * Z * T - X * S), float(Z * Z * T + C), 0, 0, 0, 0, 1);
}

// The written-out product CreateRotationY(ARoll) * CreateRotationX(APitch) *
// CreateRotationZ(-AYaw): roll acts first, yaw last. Yaw therefore turns the opposite way to
// CreateRotationZ.
TMatrix3D TMatrix3D::CreateRotationYawPitchRoll(double AYaw, double APitch, double ARoll) {
  const double SY = std::sin(AYaw), CY = std::cos(AYaw);
  const double SP = std::sin(APitch), CP = std::cos(APitch);
  const double SR = std::sin(ARoll), CR = std::cos(ARoll);
  return Create(float(CR * CY + SP * SR * SY), float(CY * SP * SR - CR * SY), float(-CP * SR), 0,
                float(CP * SY), float(CP * CY), float(SP), 0,
                float(CY * SR - CR * SP * SY), float(-CR * CY * SP - SR * SY), float(CP * CR), 0, 0, 0, 0, 1);
}

namespace {

// A view matrix from its camera axes: the rows hold the axes as columns, the fourth row
// moves the eye to the origin.
TMatrix3D ViewFromAxes(const TPoint3D& AEye, const TPoint3D& AX, const TPoint3D& AY, const TPoint3D& AZ) {
  // The negated dot products cancel the eye's own coordinates along each axis, so AEye maps to (0,
  // 0, 0).
  return TMatrix3D::Create(AX.X, AY.X, AZ.X, 0, AX.Y, AY.Y, AZ.Y, 0, AX.Z, AY.Z, AZ.Z, 0,
                           float(-AX.DotProduct(AEye)), float(-AY.DotProduct(AEye)), float(-AZ.DotProduct(AEye)), 1);
}

// The view's x axis: across the up vector and the view's z axis. A view along its up vector
// (a camera straight above or below its target), or an up vector of no length, has no such
// axis: the world axis least along the view stands in as the up vector.
TPoint3D SideAxis(const TPoint3D& ACeiling, const TPoint3D& AZAxis) {
  // AZAxis has unit length, so this product's length is that of ACeiling times the sine of the
  // angle between them. Scaling the limit by ACeiling's length makes the test depend on the angle
  // alone, and the strict comparison also sends a zero ACeiling to the fallback.
  const TPoint3D X = ACeiling.CrossProduct(AZAxis);
  if (X.Length() > 1e-6 * ACeiling.Length()) return X.Normalize();
  TPoint3D Best;
  // Above any possible value (unit vectors give at most 1), so the first candidate is always
  // taken. On a tie the earlier one stays: for a z axis of (0, 0, 1) the candidates give 1, 0 and
  // 0, and (0, -1, 0) wins.
  double Along = 2;
  for (const TPoint3D& Up : {TPoint3D::Create(0, 0, 1), TPoint3D::Create(0, -1, 0), TPoint3D::Create(1, 0, 0)})
    if (const double D = std::fabs(Up.DotProduct(AZAxis)); D < Along) {
      Along = D;
      Best = Up;
    }
  return Best.CrossProduct(AZAxis).Normalize();
}

}  // namespace

TMatrix3D TMatrix3D::CreateLookAtRH(const TPoint3D& ASource, const TPoint3D& ATarget, const TPoint3D& ACeiling) {
  // A right-handed view looks along its negative z axis, so z points from the target back to the
  // camera.
  const TPoint3D ZAxis = (ASource - ATarget).Normalize();
  const TPoint3D XAxis = SideAxis(ACeiling, ZAxis);
  // Both factors have unit length and are perpendicular, so the product needs no normalising.
  const TPoint3D YAxis = ZAxis.CrossProduct(XAxis);
  return ViewFromAxes(ASource, XAxis, YAxis, ZAxis);
}

TMatrix3D TMatrix3D::CreateLookAtLH(const TPoint3D& ASource, const TPoint3D& ATarget, const TPoint3D& ACeiling) {
  // A left-handed view looks along its positive z axis, hence the opposite difference to
  // CreateLookAtRH.
  const TPoint3D ZAxis = (ATarget - ASource).Normalize();
  const TPoint3D XAxis = SideAxis(ACeiling, ZAxis);
  const TPoint3D YAxis = ZAxis.CrossProduct(XAxis);
  return ViewFromAxes(ASource, XAxis, YAxis, ZAxis);
}

TMatrix3D TMatrix3D::CreateLookAtDirRH(const TPoint3D& ASource, const TPoint3D& ADirection, const TPoint3D& ACeiling) {
  // ADirection is the way the camera looks, not a point; its length does not matter.
  const TPoint3D ZAxis = (-ADirection).Normalize();
  const TPoint3D XAxis = SideAxis(ACeiling, ZAxis);
  const TPoint3D YAxis = ZAxis.CrossProduct(XAxis);
  return ViewFromAxes(ASource, XAxis, YAxis, ZAxis);
}

TMatrix3D TMatrix3D::CreatePerspectiveFovRH(double AFOV, double AAspect, double AZNear, double AZFar,
                                            bool AHorizontalFOV) {
  // At a field of view of 90 degrees the scale is 1 / tan(45 degrees) = 1. With an aspect (width
  // over height) of 2, a vertical angle gives scales of 0.5 and 1, a horizontal one 1 and 2.
  const double Scale = 1.0 / std::tan(AFOV * 0.5);
  double XScale, YScale;
  if (AHorizontalFOV) {
    XScale = Scale;
    YScale = Scale * AAspect;
  } else {
    YScale = Scale;
    XScale = Scale / AAspect;
  }
  // Starts from all zeros, not the identity: m44 must stay 0 so that W comes out as -z alone.
  TMatrix3D M;
  M.m11 = float(XScale);
  M.m22 = float(YScale);
  // With near 1 and far 3, m33 = -2 and m43 = -3. A point at z = -1 gets z 2 - 3 = -1 and W 1, so
  // -1 after the division; one at z = -3 gets 6 - 3 = 3 and W 3, so +1.
  M.m33 = float((AZFar + AZNear) / (AZNear - AZFar));
  M.m34 = -1;
  M.m43 = float(2.0 * AZFar * AZNear / (AZNear - AZFar));
  return M;
}

TMatrix3D TMatrix3D::CreateOrthoRH(double AWidth, double AHeight, double AZNear, double AZFar) {
  // The top is the positive half, so y points up.
  return CreateOrthoOffCenterRH(-AWidth / 2, AHeight / 2, AWidth / 2, -AHeight / 2, AZNear, AZFar);
}

TMatrix3D TMatrix3D::CreateOrthoOffCenterRH(double ALeft, double ATop, double ARight, double ABottom, double AZNear,
                                            double AZFar) {
  TMatrix3D M = Identity();
  // Scale and offset together map each range to -1..1. For left 0 and right 10, m11 = 0.2 and m41
  // = -1, so x = 0 gives -1 and x = 10 gives 1. W stays 1, so no perspective arises.
  M.m11 = float(2.0 / (ARight - ALeft));
  M.m22 = float(2.0 / (ATop - ABottom));
  M.m33 = float(2.0 / (AZNear - AZFar));
  M.m41 = float((ALeft + ARight) / (ALeft - ARight));
  M.m42 = float((ATop + ABottom) / (ABottom - ATop));
  M.m43 = float((AZNear + AZFar) / (AZNear - AZFar));
  return M;
}

namespace {

// Determinant of a 3x3 matrix given row by row, expanded along its first row.
double Det3(double A, double B, double C, double D, double E, double F, double G, double H, double I) {
  return A * (E * I - F * H) - B * (D * I - F * G) + C * (D * H - E * G);
}

// Cofactor of element (R, C) of a 4x4 matrix.
double Cofactor(const TMatrix3D& M, int R, int C) {
  // Gathers the nine elements outside row R and column C in row order, as Det3 expects them. The
  // sign then alternates like a chessboard, positive at (0, 0).
  double S[9];
  int K = 0;
  for (int I = 0; I < 4; ++I) {
    if (I == R) continue;
    for (int J = 0; J < 4; ++J) {
      if (J == C) continue;
      S[K++] = M(I, J);
    }
  }
  const double D = Det3(S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7], S[8]);
  return ((R + C) % 2 == 0) ? D : -D;
}

}  // namespace

double TMatrix3D::Determinant() const {
  double D = 0;
  for (int C = 0; C < 4; ++C) D += double((*this)(0, C)) * Cofactor(*this, 0, C);
  return D;
}

bool TMatrix3D::TryInverse(TMatrix3D& AResult) const {
  double Cof[4][4];
  double D = 0;
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C) Cof[R][C] = Cofactor(*this, R, C);
  // The expansion along the first row, as in Determinant, from cofactors already at hand.
  for (int C = 0; C < 4; ++C) D += double((*this)(0, C)) * Cof[0][C];
  // Written as a negated comparison so that a NaN determinant is refused too. The limit is
  // absolute: a uniform scaling by 1e-11 has determinant 1e-33 and counts as singular.
  if (!(std::fabs(D) >= 1e-30)) return false;
  // The inverse is the transposed cofactor matrix over the determinant, hence the swapped indices.
  // Only Cof and D are read from here on, so AResult may be this very matrix.
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C) AResult(R, C) = float(Cof[C][R] / D);
  return true;
}

TMatrix3D TMatrix3D::Inverse() const {
  TMatrix3D Result;
  // A caller that must tell a singular matrix from a true identity needs TryInverse.
  return TryInverse(Result) ? Result : Identity();
}

TMatrix3D TMatrix3D::Transpose() const {
  TMatrix3D Result;
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C) Result(R, C) = (*this)(C, R);
  return Result;
}

// Undoes the fourth row that ViewFromAxes writes. The inverse of an orthonormal 3x3 part is its
// transpose, so multiplying the negated translation by the transpose gives the eye without a full
// inverse.
TPoint3D TMatrix3D::EyePosition() const {
  return TPoint3D::Create(float(-(double(m11) * m41 + double(m12) * m42 + double(m13) * m43)),
                          float(-(double(m21) * m41 + double(m22) * m42 + double(m23) * m43)),
                          float(-(double(m31) * m41 + double(m32) * m42 + double(m33) * m43)));
}

TMatrix3D operator*(const TMatrix3D& A, const TMatrix3D& B) {
  TMatrix3D R;
  for (int I = 0; I < 4; ++I)
    for (int J = 0; J < 4; ++J)
      R(I, J) = float(double(A(I, 0)) * B(0, J) + double(A(I, 1)) * B(1, J) + double(A(I, 2)) * B(2, J) +
                      double(A(I, 3)) * B(3, J));
  return R;
}

TQuaternion3D TQuaternion3D::Create(const TPoint3D& AAxis, double AAngle) {
  const TPoint3D A = AAxis.Normalize();
  // A quaternion holds half the angle, since the conversion to a matrix doubles it. A quarter turn
  // about z has Z = W = 0.7071, which gives m12 = 2 * W * Z = 1.
  const double S = std::sin(AAngle * 0.5);
  return Create(A * S, float(std::cos(AAngle * 0.5)));
}

TQuaternion3D TQuaternion3D::Create(const TMatrix3D& M) {
  // For a rotation the trace is 4w² - 1. Each branch first finds a component that is not small and
  // divides by four times it, so no division comes near zero. A half turn about z has the diagonal
  // (-1, -1, 1) and trace -1; it reaches the last branch, where S = 4, Z = 1 and the rest are 0.
  const double Trace = double(M.m11) + M.m22 + M.m33;
  double X, Y, Z, W;
  if (Trace > 0) {
    const double S = std::sqrt(Trace + 1.0) * 2.0;  // 4w
    W = 0.25 * S;
    // Differences of mirrored elements hold products with w (m23 - m32 = 4wx); sums, used in the
    // branches below, hold products of two imaginary parts (m12 + m21 = 4xy).
    X = (double(M.m23) - M.m32) / S;
    Y = (double(M.m31) - M.m13) / S;
    Z = (double(M.m12) - M.m21) / S;
  } else if (M.m11 > M.m22 && M.m11 > M.m33) {
    const double S = std::sqrt(1.0 + M.m11 - M.m22 - M.m33) * 2.0;  // 4x
    X = 0.25 * S;
    W = (double(M.m23) - M.m32) / S;
    Y = (double(M.m12) + M.m21) / S;
    Z = (double(M.m31) + M.m13) / S;
  } else if (M.m22 > M.m33) {
    const double S = std::sqrt(1.0 + M.m22 - M.m11 - M.m33) * 2.0;  // 4y
    Y = 0.25 * S;
    W = (double(M.m31) - M.m13) / S;
    X = (double(M.m12) + M.m21) / S;
    Z = (double(M.m23) + M.m32) / S;
  } else {
    const double S = std::sqrt(1.0 + M.m33 - M.m11 - M.m22) * 2.0;  // 4z
    Z = 0.25 * S;
    W = (double(M.m12) - M.m21) / S;
    X = (double(M.m31) + M.m13) / S;
    Y = (double(M.m23) + M.m32) / S;
  }
  // Normalising takes out the rounding errors of a matrix that is not quite orthonormal.
  return Create(TPoint3D::Create(float(X), float(Y), float(Z)), float(W)).Normalize();
}

TQuaternion3D TQuaternion3D::Create(double AYaw, double APitch, double ARoll) {
  return Create(TMatrix3D::CreateRotationYawPitchRoll(AYaw, APitch, ARoll));
}

float TQuaternion3D::Length() const {
  return float(std::sqrt(ImagPart.DotProduct(ImagPart) + double(RealPart) * RealPart));
}

TQuaternion3D TQuaternion3D::Normalize() const {
  const double L = std::sqrt(ImagPart.DotProduct(ImagPart) + double(RealPart) * RealPart);
  if (L == 0.0) return Identity();
  return Create(ImagPart / L, float(RealPart / L));
}

TQuaternion3D::operator TMatrix3D() const {
  // The formulas below hold for unit length only; a zero quaternion becomes the identity here.
  const TQuaternion3D Q = Normalize();
  const double X = Q.ImagPart.X, Y = Q.ImagPart.Y, Z = Q.ImagPart.Z, W = Q.RealPart;
  const double XX = X * X, YY = Y * Y, ZZ = Z * Z;
  const double XY = X * Y, XZ = X * Z, YZ = Y * Z, WX = W * X, WY = W * Y, WZ = W * Z;
  return TMatrix3D::Create(float(1 - 2 * (YY + ZZ)), float(2 * (XY + WZ)), float(2 * (XZ - WY)), 0,
                           float(2 * (XY - WZ)), float(1 - 2 * (XX + ZZ)), float(2 * (YZ + WX)), 0,
                           float(2 * (XZ + WY)), float(2 * (YZ - WX)), float(1 - 2 * (XX + YY)), 0, 0, 0, 0, 1);
}

TQuaternion3D operator*(const TQuaternion3D& Q1, const TQuaternion3D& Q2) {
  const TPoint3D& A = Q1.ImagPart;
  const TPoint3D& B = Q2.ImagPart;
  const double AW = Q1.RealPart, BW = Q2.RealPart;
  // The one term that changes sign when the factors are swapped, which is why their order matters.
  const TPoint3D C = A.CrossProduct(B);
  return TQuaternion3D::Create(
      TPoint3D::Create(float(AW * B.X + BW * A.X + C.X), float(AW * B.Y + BW * A.Y + C.Y),
                       float(AW * B.Z + BW * A.Z + C.Z)),
      float(AW * BW - A.DotProduct(B)));
}

TBoundingBox TBoundingBox::Create(const TPoint3D& AP1, const TPoint3D& AP2) {
  return Create(std::min(AP1.X, AP2.X), std::min(AP1.Y, AP2.Y), std::min(AP1.Z, AP2.Z), std::max(AP1.X, AP2.X),
                std::max(AP1.Y, AP2.Y), std::max(AP1.Z, AP2.Z));
}

TBoundingBox TBoundingBox::Create(std::span<const TPoint3D> APoints) {
  if (APoints.empty()) return TBoundingBox{};
  // Starts from the first point; starting from the all-zero box would always include the origin.
  TBoundingBox B = Create(APoints[0], APoints[0]);
  for (const TPoint3D& P : APoints.subspan(1)) {
    B.Left = std::min(B.Left, P.X);
    B.Top = std::min(B.Top, P.Y);
    B.Near = std::min(B.Near, P.Z);
    B.Right = std::max(B.Right, P.X);
    B.Bottom = std::max(B.Bottom, P.Y);
    B.Far = std::max(B.Far, P.Z);
  }
  return B;
}

TPoint3D TBoundingBox::CenterPoint() const {
  return TPoint3D::Create(float((double(Left) + Right) * 0.5), float((double(Top) + Bottom) * 0.5),
                          float((double(Near) + Far) * 0.5));
}

TBoundingBox TBoundingBox::Union(const TBoundingBox& B) const {
  // An empty box is not skipped: joining the all-zero box stretches the result to the origin.
  return Create(std::min(Left, B.Left), std::min(Top, B.Top), std::min(Near, B.Near), std::max(Right, B.Right),
                std::max(Bottom, B.Bottom), std::max(Far, B.Far));
}

TBoundingBox TBoundingBox::Offset(const TPoint3D& ADelta) const {
  return Create(Left + ADelta.X, Top + ADelta.Y, Near + ADelta.Z, Right + ADelta.X, Bottom + ADelta.Y,
                Far + ADelta.Z);
}

TBoundingBox TBoundingBox::FitInto(const TBoundingBox& ADesignatedArea, float& ARatio) const {
  double Ratio = 0;
  const double Own[3] = {Width(), Height(), Depth()};
  const double Target[3] = {ADesignatedArea.Width(), ADesignatedArea.Height(), ADesignatedArea.Depth()};
  for (int I = 0; I < 3; ++I) {
    // An axis on which the area has no size sets no limit, so a flat area constrains only the
    // other two. A 4 x 2 x 1 box in a 2 x 2 x 2 area has ratios 2, 1 and 0.5; the largest, 2,
    // gives 2 x 1 x 0.5.
    if (Target[I] > 0) Ratio = std::max(Ratio, Own[I] / Target[I]);
  }
  if (!(Ratio > 0)) Ratio = 1;  // nothing to scale: keep the size
  ARatio = float(Ratio);
  const TPoint3D Half = TPoint3D::Create(float(Own[0] / Ratio * 0.5), float(Own[1] / Ratio * 0.5),
                                         float(Own[2] / Ratio * 0.5));
  const TPoint3D C = ADesignatedArea.CenterPoint();
  return Create(C - Half, C + Half);
}

}  // namespace Vexaris
