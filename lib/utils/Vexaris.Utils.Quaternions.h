#pragma once
// The quaternion record used by rotation tracks: matrix to quaternion and spherical
// interpolation. Its layout equals TVector3D and TQuaternion3D, so conversions are copies.
#include "gfx/Types3D.h"

namespace Vexaris {

struct TQuat {
  float x = 0, y = 0, z = 0;  // vector part
  float w = 0;                // real part

  static constexpr TQuat Create(float AX, float AY, float AZ, float AW) {
    TQuat Q;
    Q.x = AX; Q.y = AY; Q.z = AZ; Q.w = AW;
    return Q;
  }
  TPoint3D Vector() const { return TPoint3D::Create(x, y, z); }

  float Length() const;
  // Below a length of 1E-30 the identity.
  TQuat Normalize() const;
  TVector3D ToVector3D() const { return TVector3D::Create(x, y, z, w); }
  TQuaternion3D ToQuaternion3D() const { return TQuaternion3D::Create(Vector(), w); }

  friend constexpr bool operator==(const TQuat&, const TQuat&) = default;
};
static_assert(sizeof(TQuat) == sizeof(TVector3D));

TQuat QuaternionFromVector3D(const TVector3D& AVector);
// Reads the elements the way a column-vector matrix is read, so for a platform (row-vector)
// rotation matrix it yields the inverse rotation; rotation tracks rely on this.
TQuat QuaternionFromMatrix(const TMatrix3D& AMatrix);
constexpr TQuat QuaternionIdentity() { return TQuat::Create(0, 0, 0, 1); }
// Spherical interpolation from A (T = 0) to B (T = 1) along the shorter arc; not normalised.
TVector3D QuaternionSlerp(float T, const TVector3D& A, const TVector3D& B);

}  // namespace Vexaris
