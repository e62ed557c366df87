/*
 * Free functions over TPoint3D that leave their arguments alone and return new values; the
 * products, length and normalisation are passed on to the point's own methods.
 */
#include "utils/Vexaris.Utils.Vectors.h"

#include <algorithm>
#include <cmath>

namespace Vexaris {

float Point3DDot(const TPoint3D& A, const TPoint3D& B) { return float(A.DotProduct(B)); }

TPoint3D Point3DCross(const TPoint3D& A, const TPoint3D& B) { return A.CrossProduct(B); }

float Point3DLength(const TPoint3D& A) { return A.Length(); }

// The dot product with itself needs no square root, which suits comparing distances.
float Point3DLengthSq(const TPoint3D& A) { return float(A.DotProduct(A)); }

TPoint3D Point3DNormalize(const TPoint3D& A) { return A.Normalize(); }

TPoint3D Point3DDirection(const TPoint3D& AFrom, const TPoint3D& ATo) { return Point3DNormalize(ATo - AFrom); }

TPoint3D Point3DAbs(const TPoint3D& A) { return TPoint3D::Create(std::fabs(A.X), std::fabs(A.Y), std::fabs(A.Z)); }

// Works per component, so the result may be neither input: (1, 5, 0) and (2, 3, 0) give (1, 3, 0).
TPoint3D Point3DMin(const TPoint3D& A, const TPoint3D& B) {
  return TPoint3D::Create(std::min(A.X, B.X), std::min(A.Y, B.Y), std::min(A.Z, B.Z));
}

TPoint3D Point3DMax(const TPoint3D& A, const TPoint3D& B) {
  return TPoint3D::Create(std::max(A.X, B.X), std::max(A.Y, B.Y), std::max(A.Z, B.Z));
}

}  // namespace Vexaris
