#pragma once
// Scalar helpers, view-matrix decomposition, matrix parts and the Euler-angle conversions.
// Angles are degrees at the Euler interface and radians everywhere else.
#include <cstdint>

#include "gfx/Types3D.h"
#include "rtl/Matrix.h"

namespace Vexaris {

// When AEpsilon is 0: AValue is exactly 0; otherwise abs(AValue) < AEpsilon (strict).
bool IsNearZero(float AValue, float AEpsilon);
bool IsNearZero(float AValue);
bool PointIsZero(const TPoint3D& APoint, float AEpsilon);

int ClampInt(int AValue, int AMin, int AMax);
float ClampFloat(float AValue, float AMin, float AMax);
// Min(Max(AValue, AMin), AMax): when AMin > AMax the result is AMax.
int EnsureRangeInt(int AValue, int AMin, int AMax);
float EnsureRangeFloat(float AValue, float AMin, float AMax);

// Every element within 0.0001 of zero.
bool MatrixIsZero(const TMatrix3D& AMatrix);
void BuildOrthonormalBasis(const TPoint3D& ADirection, const TPoint3D& AUpHint, TPoint3D& ARight, TPoint3D& AUp);
void DecomposeViewMatrix(const TMatrix3D& AViewMatrix, TPoint3D& APosition, TPoint3D& ADirection, TPoint3D& AUp,
                         TPoint3D& ARight);
// The negated third column, not normalised.
TPoint3D GetViewDirection(const TMatrix3D& AViewMatrix);

// Into [AMin, AMax): 370 wraps to 10 and -10 to 350 for 0..360.
float WrapValue(float AValue, float AMin, float AMax);
// Degrees into [-180, 180]; 180 and -180 stay as they are.
float WrapAngle(float AAngle);
// The smallest power of ABase (at least 2) not below AValue; 1 for values up to 1. Results
// beyond the Integer range saturate at its maximum.
int NextPowerOf(int AValue, int ABase);

TMatrix3D MatrixToMatrix3D(const TMatrix& AMatrix);
TPoint3D GetMatrixTranslation(const TMatrix3D& AMatrix);
// Lengths of the first three rows taken as four-element vectors.
TPoint3D GetMatrixScale(const TMatrix3D& AMatrix);
TQuaternion3D GetMatrixRotation(const TMatrix3D& AMatrix);
TQuaternion3D MatrixToQuaternion3D(const TMatrix& AMatrix);

// Rotation orders 0..5: XYZ, YXZ, ZXY, ZYX, YZX, XZY. Order "ABC" is the rotation
// R_A * R_B * R_C in column-vector terms: C is applied first, then B, then A; for the
// platform's row-vector matrices that is M_C * M_B * M_A. Order 0 therefore matches a
// quaternion built as qX * qY * qZ (Hamilton products, current on the left).
// Only the low byte of the order counts; other values raise Exception
// "unknown or spheric rotation is not supported".
TPoint3D MatrixToEulerAngles(const TMatrix& AMatrix, int AOrder);
TMatrix EulerAnglesToMatrix(const TPoint3D& AAngles, int AOrder);
TPoint3D QuaternionToEulerAngles(const TQuaternion3D& AQuaternion, int AOrder);
TQuaternion3D EulerAnglesToQuaternion(const TPoint3D& AAngles, int AOrder);

struct TSize3D {
  int Width = 0, Height = 0, Depth = 0;

  static constexpr TSize3D Create(int AX, int AY, int AZ) {
    TSize3D S;
    S.Width = AX; S.Height = AY; S.Depth = AZ;
    return S;
  }
  static constexpr TSize3D Create(int AVal) { return Create(AVal, AVal, AVal); }

  // Aliases of Width, Height, Depth.
  int& X() { return Width; }
  int& Y() { return Height; }
  int& Z() { return Depth; }
  int X() const { return Width; }
  int Y() const { return Height; }
  int Z() const { return Depth; }
  int& Data(int AIndex) { return AIndex == 0 ? Width : (AIndex == 1 ? Height : Depth); }
  int Data(int AIndex) const { return AIndex == 0 ? Width : (AIndex == 1 ? Height : Depth); }

  TPoint3D ToPoint3D() const { return TPoint3D::Create(float(Width), float(Height), float(Depth)); }
  // W is 0, not 1.
  TVector3D ToVector3D() const { return TVector3D::Create(float(Width), float(Height), float(Depth), 0); }

  friend constexpr bool operator==(const TSize3D&, const TSize3D&) = default;
};

}  // namespace Vexaris
