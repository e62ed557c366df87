#pragma once
// A 3x3 matrix given by the images of the three axes; the orientation of oriented boxes and
// of triangle transforms. v * M = v.x*ex + v.y*ey + v.z*ez, so ex, ey, ez are the rows of the
// platform's row-vector TMatrix.
#include "gfx/Types3D.h"
#include "rtl/Matrix.h"

namespace Vexaris {

struct TMat3 {
  TPoint3D ex, ey, ez;

  TMat3() = default;
  // All nine elements zero (not the identity).
  explicit TMat3(int ADummy);
  TMat3(float a, float b, float c, float d, float e, float f, float g, float h, float i);
  TMat3(const TPoint3D& _x, const TPoint3D& _y, const TPoint3D& _z);
  TMat3(const TMatrix& AMatrix);  // implicit: plain copy of the nine values

  static TMat3 Create(int ADummy) { return TMat3(ADummy); }
  static TMat3 Create(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
    return TMat3(a, b, c, d, e, f, g, h, i);
  }
  static TMat3 Create(const TPoint3D& _x, const TPoint3D& _y, const TPoint3D& _z) { return TMat3(_x, _y, _z); }
  static TMat3 Create(const TMatrix& AMatrix) { return TMat3(AMatrix); }
  static TMat3 Identity() { return TMat3(1, 0, 0, 0, 1, 0, 0, 0, 1); }

  void _Set(float a, float b, float c, float d, float e, float f, float g, float h, float i);
  // Rotation by radians about the axis, which is used as given (not normalised).
  void _Set(const TPoint3D& axis, float angle);
  void SetRows(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z);
  TPoint3D Column0() const { return TPoint3D::Create(ex.X, ey.X, ez.X); }
  TPoint3D Column1() const { return TPoint3D::Create(ex.Y, ey.Y, ez.Y); }
  TPoint3D Column2() const { return TPoint3D::Create(ex.Z, ey.Z, ez.Z); }
  // A singular matrix (determinant within 1E-30 of zero) yields the identity.
  TMat3 Inverse() const;
  TMatrix ToMatrix() const;
  TMatrix3D ToMatrix3D() const;
  operator TMatrix() const { return ToMatrix(); }

  // 0 -> ex, 1 -> ey, 2 -> ez; any other index raises EArgumentOutOfRangeException.
  TPoint3D& GetRow(int AIndex);
  const TPoint3D& GetRow(int AIndex) const;

  friend TPoint3D operator*(const TMat3& M, const TPoint3D& V);
  friend TPoint3D operator*(const TPoint3D& V, const TMat3& M) { return M * V; }
  friend TMat3 operator*(const TMat3& A, const TMat3& B);
  friend TMat3 operator*(const TMat3& M, float F);
  friend TMat3 operator+(const TMat3& A, const TMat3& B);
  friend TMat3 operator-(const TMat3& A, const TMat3& B);
  friend bool operator==(const TMat3&, const TMat3&) = default;
};

}  // namespace Vexaris
