#pragma once
// Stands in for the platform's 3x3 matrix. Row-vector convention like the 4x4 matrix:
// a point is a row multiplied from the left, the 2D translation sits in the third row and
// A * B applies A first.
#include <cmath>

namespace Vexaris {

struct TMatrix {
  float m11 = 0, m12 = 0, m13 = 0;
  float m21 = 0, m22 = 0, m23 = 0;
  float m31 = 0, m32 = 0, m33 = 0;

  static constexpr TMatrix Create(float A11, float A12, float A13, float A21, float A22, float A23,
                                  float A31, float A32, float A33) {
    TMatrix M;
    M.m11 = A11; M.m12 = A12; M.m13 = A13;
    M.m21 = A21; M.m22 = A22; M.m23 = A23;
    M.m31 = A31; M.m32 = A32; M.m33 = A33;
    return M;
  }
  static constexpr TMatrix Identity() { return Create(1, 0, 0, 0, 1, 0, 0, 0, 1); }
  static TMatrix CreateRotation(double AAngle) {
    const float S = float(std::sin(AAngle)), C = float(std::cos(AAngle));
    return Create(C, S, 0, -S, C, 0, 0, 0, 1);
  }
  static constexpr TMatrix CreateScaling(float AX, float AY) { return Create(AX, 0, 0, 0, AY, 0, 0, 0, 1); }
  static constexpr TMatrix CreateTranslation(float AX, float AY) { return Create(1, 0, 0, 0, 1, 0, AX, AY, 1); }

  // Element at row ARow, column ACol, both 0..2 (unchecked, like a plain array).
  float& operator()(int ARow, int ACol) { return this->*Elements[ARow][ACol]; }
  float operator()(int ARow, int ACol) const { return this->*Elements[ARow][ACol]; }

  double Determinant() const {
    return double(m11) * (double(m22) * m33 - double(m23) * m32) -
           double(m12) * (double(m21) * m33 - double(m23) * m31) +
           double(m13) * (double(m21) * m32 - double(m22) * m31);
  }
  // The inverse; a singular matrix yields the identity, so no infinities spread.
  TMatrix Inverse() const {
    const double D = Determinant();
    if (std::fabs(D) < 1e-30) return Identity();
    const double K = 1.0 / D;
    return Create(float((double(m22) * m33 - double(m23) * m32) * K), float((double(m13) * m32 - double(m12) * m33) * K),
                  float((double(m12) * m23 - double(m13) * m22) * K), float((double(m23) * m31 - double(m21) * m33) * K),
                  float((double(m11) * m33 - double(m13) * m31) * K), float((double(m13) * m21 - double(m11) * m23) * K),
                  float((double(m21) * m32 - double(m22) * m31) * K), float((double(m12) * m31 - double(m11) * m32) * K),
                  float((double(m11) * m22 - double(m12) * m21) * K));
  }
  TMatrix Transpose() const { return Create(m11, m21, m31, m12, m22, m32, m13, m23, m33); }

  friend TMatrix operator*(const TMatrix& A, const TMatrix& B) {
    TMatrix R;
    for (int I = 0; I < 3; ++I)
      for (int J = 0; J < 3; ++J)
        R(I, J) = float(double(A(I, 0)) * B(0, J) + double(A(I, 1)) * B(1, J) + double(A(I, 2)) * B(2, J));
    return R;
  }
  friend constexpr bool operator==(const TMatrix&, const TMatrix&) = default;

private:
  static constexpr float TMatrix::*Elements[3][3] = {
      {&TMatrix::m11, &TMatrix::m12, &TMatrix::m13},
      {&TMatrix::m21, &TMatrix::m22, &TMatrix::m23},
      {&TMatrix::m31, &TMatrix::m32, &TMatrix::m33}};
};
static_assert(sizeof(TMatrix) == 36);

}  // namespace Vexaris
