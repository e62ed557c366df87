#pragma once
// Stands in for the platform's 3D math records: points, four-component vectors, 4x4 matrices,
// quaternions and axis-aligned bounding boxes.
//
// Row-vector convention throughout: a point is a row multiplied from the left (P * M), the
// translation sits in the fourth row, and A * B applies A first. Values are stored as float;
// sums and products are formed in double and rounded when stored.
//
// Projections follow OpenGL's clip space (z from -1 at the near plane to +1 at the far plane),
// since the render context draws through OpenGL.
#include <cmath>
#include <cstddef>
#include <span>

#include "rtl/Matrix.h"

namespace Vexaris {

struct TMatrix3D;

struct TPoint3D {
  float X = 0, Y = 0, Z = 0;

  static constexpr TPoint3D Create(float AX, float AY, float AZ) {
    TPoint3D P;
    P.X = AX; P.Y = AY; P.Z = AZ;
    return P;
  }
  static constexpr TPoint3D Zero() { return TPoint3D{}; }

  float& operator[](int AIndex) { return AIndex == 0 ? X : (AIndex == 1 ? Y : Z); }
  float operator[](int AIndex) const { return AIndex == 0 ? X : (AIndex == 1 ? Y : Z); }

  double DotProduct(const TPoint3D& B) const { return double(X) * B.X + double(Y) * B.Y + double(Z) * B.Z; }
  TPoint3D CrossProduct(const TPoint3D& B) const {
    return Create(float(double(Y) * B.Z - double(Z) * B.Y), float(double(Z) * B.X - double(X) * B.Z),
                  float(double(X) * B.Y - double(Y) * B.X));
  }
  float Length() const { return float(std::sqrt(DotProduct(*this))); }
  // A zero-length point stays as it is.
  TPoint3D Normalize() const {
    const double L = std::sqrt(DotProduct(*this));
    if (L == 0.0) return *this;
    return Create(float(X / L), float(Y / L), float(Z / L));
  }
  float Distance(const TPoint3D& B) const {
    const double DX = double(X) - B.X, DY = double(Y) - B.Y, DZ = double(Z) - B.Z;
    return float(std::sqrt(DX * DX + DY * DY + DZ * DZ));
  }
  TPoint3D MidPoint(const TPoint3D& B) const {
    return Create(float((double(X) + B.X) * 0.5), float((double(Y) + B.Y) * 0.5), float((double(Z) + B.Z) * 0.5));
  }
  bool IsZero() const { return X == 0 && Y == 0 && Z == 0; }

  friend constexpr TPoint3D operator+(const TPoint3D& A, const TPoint3D& B) {
    return Create(float(double(A.X) + B.X), float(double(A.Y) + B.Y), float(double(A.Z) + B.Z));
  }
  friend constexpr TPoint3D operator-(const TPoint3D& A, const TPoint3D& B) {
    return Create(float(double(A.X) - B.X), float(double(A.Y) - B.Y), float(double(A.Z) - B.Z));
  }
  friend constexpr TPoint3D operator-(const TPoint3D& A) { return Create(-A.X, -A.Y, -A.Z); }
  // Component-wise product.
  friend constexpr TPoint3D operator*(const TPoint3D& A, const TPoint3D& B) {
    return Create(float(double(A.X) * B.X), float(double(A.Y) * B.Y), float(double(A.Z) * B.Z));
  }
  friend constexpr TPoint3D operator*(const TPoint3D& A, double F) {
    return Create(float(A.X * F), float(A.Y * F), float(A.Z * F));
  }
  friend constexpr TPoint3D operator*(double F, const TPoint3D& A) { return A * F; }
  friend constexpr TPoint3D operator/(const TPoint3D& A, double F) {
    return Create(float(A.X / F), float(A.Y / F), float(A.Z / F));
  }
  TPoint3D& operator+=(const TPoint3D& B) { return *this = *this + B; }
  TPoint3D& operator-=(const TPoint3D& B) { return *this = *this - B; }
  TPoint3D& operator*=(double F) { return *this = *this * F; }
  friend constexpr bool operator==(const TPoint3D&, const TPoint3D&) = default;

  // The point transformed with translation (no perspective division).
  friend TPoint3D operator*(const TPoint3D& P, const TMatrix3D& M);
};
static_assert(sizeof(TPoint3D) == 12);

struct TVector3D {
  float X = 0, Y = 0, Z = 0, W = 0;

  static constexpr TVector3D Create(float AX, float AY, float AZ, float AW = 1.0f) {
    TVector3D V;
    V.X = AX; V.Y = AY; V.Z = AZ; V.W = AW;
    return V;
  }
  static constexpr TVector3D Create(const TPoint3D& P, float AW = 1.0f) { return Create(P.X, P.Y, P.Z, AW); }

  // X, Y, Z divided by W, unless W lies within 0.0001 of zero: then they are copied.
  TPoint3D ToPoint3D() const {
    if (std::fabs(W) < 1e-4f) return TPoint3D::Create(X, Y, Z);
    return TPoint3D::Create(float(double(X) / W), float(double(Y) / W), float(double(Z) / W));
  }
  explicit operator TPoint3D() const { return ToPoint3D(); }

  float& operator[](int AIndex) { return AIndex == 0 ? X : (AIndex == 1 ? Y : (AIndex == 2 ? Z : W)); }
  float operator[](int AIndex) const { return AIndex == 0 ? X : (AIndex == 1 ? Y : (AIndex == 2 ? Z : W)); }

  friend constexpr TVector3D operator+(const TVector3D& A, const TVector3D& B) {
    return Create(float(double(A.X) + B.X), float(double(A.Y) + B.Y), float(double(A.Z) + B.Z), float(double(A.W) + B.W));
  }
  friend constexpr TVector3D operator-(const TVector3D& A, const TVector3D& B) {
    return Create(float(double(A.X) - B.X), float(double(A.Y) - B.Y), float(double(A.Z) - B.Z), float(double(A.W) - B.W));
  }
  friend constexpr TVector3D operator*(const TVector3D& A, double F) {
    return Create(float(A.X * F), float(A.Y * F), float(A.Z * F), float(A.W * F));
  }
  friend constexpr bool operator==(const TVector3D&, const TVector3D&) = default;

  // The full four-component product V * M.
  friend TVector3D operator*(const TVector3D& V, const TMatrix3D& M);
};
static_assert(sizeof(TVector3D) == 16);

struct TMatrix3D {
  float m11 = 0, m12 = 0, m13 = 0, m14 = 0;
  float m21 = 0, m22 = 0, m23 = 0, m24 = 0;
  float m31 = 0, m32 = 0, m33 = 0, m34 = 0;
  float m41 = 0, m42 = 0, m43 = 0, m44 = 0;

  static constexpr TMatrix3D Create(float A11, float A12, float A13, float A14, float A21, float A22, float A23,
                                    float A24, float A31, float A32, float A33, float A34, float A41, float A42,
                                    float A43, float A44) {
    TMatrix3D M;
    M.m11 = A11; M.m12 = A12; M.m13 = A13; M.m14 = A14;
    M.m21 = A21; M.m22 = A22; M.m23 = A23; M.m24 = A24;
    M.m31 = A31; M.m32 = A32; M.m33 = A33; M.m34 = A34;
    M.m41 = A41; M.m42 = A42; M.m43 = A43; M.m44 = A44;
    return M;
  }
  // The 16 values row by row.
  static TMatrix3D Create(std::span<const float, 16> AValues);
  static constexpr TMatrix3D Identity() { return Create(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1); }

  static constexpr TMatrix3D CreateScaling(const TPoint3D& AScale) {
    return Create(AScale.X, 0, 0, 0, 0, AScale.Y, 0, 0, 0, 0, AScale.Z, 0, 0, 0, 0, 1);
  }
  static constexpr TMatrix3D CreateTranslation(const TPoint3D& ATranslation) {
    return Create(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, ATranslation.X, ATranslation.Y, ATranslation.Z, 1);
  }
  // Counter-clockwise (right-handed) rotations by radians about the coordinate axes.
  static TMatrix3D CreateRotationX(double AAngle);
  static TMatrix3D CreateRotationY(double AAngle);
  static TMatrix3D CreateRotationZ(double AAngle);
  // Rotation by radians about an axis (normalised here).
  static TMatrix3D CreateRotation(const TPoint3D& AAxis, double AAngle);
  // Radians; the rows of the 3x3 part are
  //   (cR*cY + sP*sR*sY, cY*sP*sR - cR*sY, -cP*sR)
  //   (cP*sY,            cP*cY,            sP)
  //   (cY*sR - cR*sP*sY, -cR*cY*sP - sR*sY, cP*cR)
  static TMatrix3D CreateRotationYawPitchRoll(double AYaw, double APitch, double ARoll);

  // View matrices: the camera at ASource looks at ATarget (or along ADirection), ACeiling up.
  // Looking along ACeiling (straight down or up), or with a zero ACeiling, the world axis least
  // along the view ((0, 0, 1) first, then (0, -1, 0), then (1, 0, 0)) is taken as up.
  static TMatrix3D CreateLookAtRH(const TPoint3D& ASource, const TPoint3D& ATarget, const TPoint3D& ACeiling);
  static TMatrix3D CreateLookAtLH(const TPoint3D& ASource, const TPoint3D& ATarget, const TPoint3D& ACeiling);
  static TMatrix3D CreateLookAtDirRH(const TPoint3D& ASource, const TPoint3D& ADirection, const TPoint3D& ACeiling);
  // Right-handed perspective; AFOV in radians, vertical unless AHorizontalFOV.
  //   m11 = xscale, m22 = yscale, m33 = (f + n) / (n - f), m34 = -1, m43 = 2fn / (n - f).
  static TMatrix3D CreatePerspectiveFovRH(double AFOV, double AAspect, double AZNear, double AZFar,
                                          bool AHorizontalFOV = false);
  // Right-handed orthographic projections.
  static TMatrix3D CreateOrthoRH(double AWidth, double AHeight, double AZNear, double AZFar);
  static TMatrix3D CreateOrthoOffCenterRH(double ALeft, double ATop, double ARight, double ABottom, double AZNear,
                                          double AZFar);

  // Element at row ARow, column ACol, both 0..3 (unchecked, like a plain array).
  float& operator()(int ARow, int ACol) { return this->*Elements[ARow][ACol]; }
  float operator()(int ARow, int ACol) const { return this->*Elements[ARow][ACol]; }
  TVector3D Row(int ARow) const {
    const TMatrix3D& M = *this;
    return TVector3D::Create(M(ARow, 0), M(ARow, 1), M(ARow, 2), M(ARow, 3));
  }
  void SetRow(int ARow, const TVector3D& AValue) {
    for (int C = 0; C < 4; ++C) (*this)(ARow, C) = AValue[C];
  }

  double Determinant() const;
  // The inverse; a singular matrix (determinant within 1E-30 of zero) yields the identity.
  TMatrix3D Inverse() const;
  // The inverse in AResult; false, and AResult untouched, for a singular matrix (as Inverse
  // judges it), which has none.
  bool TryInverse(TMatrix3D& AResult) const;
  TMatrix3D Transpose() const;
  // The camera position of a view matrix whose 3x3 part is orthonormal.
  TPoint3D EyePosition() const;
  // The upper-left 3x3.
  TMatrix ToMatrix() const { return TMatrix::Create(m11, m12, m13, m21, m22, m23, m31, m32, m33); }

  friend TMatrix3D operator*(const TMatrix3D& A, const TMatrix3D& B);
  friend constexpr bool operator==(const TMatrix3D&, const TMatrix3D&) = default;

private:
  static constexpr float TMatrix3D::*Elements[4][4] = {
      {&TMatrix3D::m11, &TMatrix3D::m12, &TMatrix3D::m13, &TMatrix3D::m14},
      {&TMatrix3D::m21, &TMatrix3D::m22, &TMatrix3D::m23, &TMatrix3D::m24},
      {&TMatrix3D::m31, &TMatrix3D::m32, &TMatrix3D::m33, &TMatrix3D::m34},
      {&TMatrix3D::m41, &TMatrix3D::m42, &TMatrix3D::m43, &TMatrix3D::m44}};
};
static_assert(sizeof(TMatrix3D) == 64);

// A rotation as a quaternion: imaginary part first, then the real part.
struct TQuaternion3D {
  TPoint3D ImagPart;
  float RealPart = 0;

  static constexpr TQuaternion3D Create(const TPoint3D& AImagPart, float ARealPart) {
    TQuaternion3D Q;
    Q.ImagPart = AImagPart;
    Q.RealPart = ARealPart;
    return Q;
  }
  static constexpr TQuaternion3D Identity() { return Create(TPoint3D::Zero(), 1.0f); }
  // Rotation by radians about an axis (normalised here).
  static TQuaternion3D Create(const TPoint3D& AAxis, double AAngle);
  // The rotation of a matrix's 3x3 part (orthonormal expected); the inverse of the conversion
  // to TMatrix3D.
  static TQuaternion3D Create(const TMatrix3D& AMatrix);
  // Yaw, pitch, roll as in TMatrix3D::CreateRotationYawPitchRoll.
  static TQuaternion3D Create(double AYaw, double APitch, double ARoll);

  float Length() const;
  // A zero quaternion yields the identity.
  TQuaternion3D Normalize() const;
  TQuaternion3D Conjugate() const { return Create(-ImagPart, RealPart); }

  // The rotation matrix of the normalised quaternion, in row-vector form (P * M rotates P).
  operator TMatrix3D() const;

  // The Hamilton product Q1 Q2: Q2 acts first, so TMatrix3D(Q1 * Q2) = TMatrix3D(Q2) * TMatrix3D(Q1)
  // in the row-vector convention.
  friend TQuaternion3D operator*(const TQuaternion3D& Q1, const TQuaternion3D& Q2);
  friend constexpr bool operator==(const TQuaternion3D&, const TQuaternion3D&) = default;
};
static_assert(sizeof(TQuaternion3D) == 16);

// Axis-aligned box: Left, Top, Near are the minimum x, y, z; Right, Bottom, Far the maximum.
struct TBoundingBox {
  float Left = 0, Top = 0, Near = 0, Right = 0, Bottom = 0, Far = 0;

  static constexpr TBoundingBox Create(float ALeft, float ATop, float ANear, float ARight, float ABottom, float AFar) {
    TBoundingBox B;
    B.Left = ALeft; B.Top = ATop; B.Near = ANear; B.Right = ARight; B.Bottom = ABottom; B.Far = AFar;
    return B;
  }
  // The box spanned by two corners (in any order).
  static TBoundingBox Create(const TPoint3D& AP1, const TPoint3D& AP2);
  // The smallest box around the points; an empty list gives the all-zero box.
  static TBoundingBox Create(std::span<const TPoint3D> APoints);

  float Width() const { return Right - Left; }
  float Height() const { return Bottom - Top; }
  float Depth() const { return Far - Near; }
  TPoint3D TopLeftNear() const { return TPoint3D::Create(Left, Top, Near); }
  TPoint3D BottomRightFar() const { return TPoint3D::Create(Right, Bottom, Far); }
  TPoint3D CenterPoint() const;
  bool IsEmpty() const { return Right <= Left || Bottom <= Top || Far <= Near; }
  bool Contains(const TPoint3D& APoint) const {
    return APoint.X >= Left && APoint.X <= Right && APoint.Y >= Top && APoint.Y <= Bottom && APoint.Z >= Near &&
           APoint.Z <= Far;
  }
  TBoundingBox Union(const TBoundingBox& B) const;
  TBoundingBox Offset(const TPoint3D& ADelta) const;
  // This box scaled by 1/ARatio, keeping its proportions, so that it fits into ADesignatedArea,
  // and centred there. ARatio is the largest of the per-axis size ratios (this / designated).
  TBoundingBox FitInto(const TBoundingBox& ADesignatedArea, float& ARatio) const;

  friend constexpr bool operator==(const TBoundingBox&, const TBoundingBox&) = default;
};

}  // namespace Vexaris
