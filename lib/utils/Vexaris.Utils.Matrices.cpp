/*
 * Builds, combines and inverts 3x3 matrices held as three row vectors. Both products rest on the
 * matrix-by-point operator, which sums the rows weighted by the point's components in double and
 * rounds to float at the end. The matrix product maps each row of its right operand through the
 * left one.
 */
#include "utils/Vexaris.Utils.Matrices.h"

#include <cmath>

#include "rtl/Exceptions.h"

namespace Vexaris {

TMat3::TMat3(int) : ex(), ey(), ez() {}

TMat3::TMat3(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
  _Set(a, b, c, d, e, f, g, h, i);
}

TMat3::TMat3(const TPoint3D& _x, const TPoint3D& _y, const TPoint3D& _z) : ex(_x), ey(_y), ez(_z) {}

TMat3::TMat3(const TMatrix& M)
    : ex(TPoint3D::Create(M.m11, M.m12, M.m13)), ey(TPoint3D::Create(M.m21, M.m22, M.m23)),
      ez(TPoint3D::Create(M.m31, M.m32, M.m33)) {}

void TMat3::_Set(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
  ex = TPoint3D::Create(a, b, c);
  ey = TPoint3D::Create(d, e, f);
  ez = TPoint3D::Create(g, h, i);
}

// Rodrigues' formula laid out for row vectors: axis (0, 0, 1) with a quarter turn gives ex = (0,
// 1, 0) and ey = (-1, 0, 0), so X turns towards Y. With an axis that is not of unit length the
// result is in general no pure rotation.
void TMat3::_Set(const TPoint3D& axis, float angle) {
  const float S = std::sin(angle), C = std::cos(angle);
  const double T = 1.0 - double(C);
  const double X = axis.X, Y = axis.Y, Z = axis.Z;
  ex = TPoint3D::Create(float(X * X * T + C), float(X * Y * T + Z * S), float(Z * X * T - Y * S));
  ey = TPoint3D::Create(float(X * Y * T - Z * S), float(Y * Y * T + C), float(Y * Z * T + X * S));
  ez = TPoint3D::Create(float(Z * X * T + Y * S), float(Y * Z * T - X * S), float(Z * Z * T + C));
}

void TMat3::SetRows(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z) {
  ex = x;
  ey = y;
  ez = z;
}

TMat3 TMat3::Inverse() const {
  // The cross products of the rows are the columns of the inverse before scaling. For the diagonal
  // 2, 4, 5 they hold 20, 10 and 8 on the diagonal, Det is 40, and the result has 0.5, 0.25 and
  // 0.2.
  const TPoint3D C0 = ey.CrossProduct(ez), C1 = ez.CrossProduct(ex), C2 = ex.CrossProduct(ey);
  const double Det = ez.DotProduct(C2);
  // A singular matrix has no inverse; the identity keeps callers away from infinities.
  if (!(std::fabs(Det) >= 1e-30)) return Identity();
  // The test above is negated so that a NaN determinant also ends in the identity, and its limit
  // keeps this factor within about 1e30, which a float can hold.
  const float K = float(1.0 / Det);
  return TMat3(TPoint3D::Create(C0.X, C1.X, C2.X) * K, TPoint3D::Create(C0.Y, C1.Y, C2.Y) * K,
               TPoint3D::Create(C0.Z, C1.Z, C2.Z) * K);
}

TMatrix TMat3::ToMatrix() const {
  return TMatrix::Create(ex.X, ex.Y, ex.Z, ey.X, ey.Y, ey.Z, ez.X, ez.Y, ez.Z);
}

TMatrix3D TMat3::ToMatrix3D() const {
  return TMatrix3D::Create(ex.X, ex.Y, ex.Z, 0, ey.X, ey.Y, ey.Z, 0, ez.X, ez.Y, ez.Z, 0, 0, 0, 0, 1);
}

// Shares the lookup and range check of the const overload; the cast only takes off the const added
// here, so the caller may write through the reference.
TPoint3D& TMat3::GetRow(int AIndex) {
  return const_cast<TPoint3D&>(static_cast<const TMat3&>(*this).GetRow(AIndex));
}

const TPoint3D& TMat3::GetRow(int AIndex) const {
  switch (AIndex) {
    case 0: return ex;
    case 1: return ey;
    case 2: return ez;
    default: throw EArgumentOutOfRangeException("TMat3.GetRow - index out of range");
  }
}

TPoint3D operator*(const TMat3& M, const TPoint3D& V) {
  return TPoint3D::Create(float(double(V.X) * M.ex.X + double(V.Y) * M.ey.X + double(V.Z) * M.ez.X),
                          float(double(V.X) * M.ex.Y + double(V.Y) * M.ey.Y + double(V.Z) * M.ez.Y),
                          float(double(V.X) * M.ex.Z + double(V.Y) * M.ey.Z + double(V.Z) * M.ez.Z));
}

// Each row of B goes through A, so (A * B) * V equals A * (B * V): B acts first. Swapping the
// operands changes the result.
TMat3 operator*(const TMat3& A, const TMat3& B) { return TMat3(A * B.ex, A * B.ey, A * B.ez); }

TMat3 operator*(const TMat3& M, float F) { return TMat3(M.ex * F, M.ey * F, M.ez * F); }

TMat3 operator+(const TMat3& A, const TMat3& B) { return TMat3(A.ex + B.ex, A.ey + B.ey, A.ez + B.ez); }

TMat3 operator-(const TMat3& A, const TMat3& B) { return TMat3(A.ex - B.ex, A.ey - B.ey, A.ez - B.ez); }

}  // namespace Vexaris
