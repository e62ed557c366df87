/*
 * Supplies random input that a seed makes repeatable, and compares results within a tolerance. The
 * comparisons return gtest assertion results, so a failure prints both values. Two TMatrix3D are
 * compared by converting the second with ToGlm and passing it to the glm overload, which leaves
 * one loop to maintain.
 */
#pragma once
// Shared helpers of the math tests: a seeded random source and GLM as an independent oracle.
#define GLM_FORCE_RADIANS
#define GLM_ENABLE_EXPERIMENTAL
#include <gtest/gtest.h>

#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <random>

#include "gfx/Types3D.h"

namespace Vexaris::Testing {

class TRandom {
public:
  explicit TRandom(unsigned ASeed = 12345) : FEngine(ASeed) {}
  float Float(float AMin, float AMax) { return std::uniform_real_distribution<float>(AMin, AMax)(FEngine); }
  int Int(int AMin, int AMax) { return std::uniform_int_distribution<int>(AMin, AMax)(FEngine); }
  TPoint3D Point(float AMin, float AMax) {
    return TPoint3D::Create(Float(AMin, AMax), Float(AMin, AMax), Float(AMin, AMax));
  }
  // Draws from a cube and keeps only points inside the unit ball, so the cube's corners do not
  // attract directions: (1, 1, 1) has length 1.73 and is drawn again. Lengths up to 0.1 are
  // refused too, which keeps the division well away from zero. A point (0.3, 0, 0.4) gives (0.6,
  // 0, 0.8).
  TPoint3D UnitVector() {
    for (;;) {
      const TPoint3D P = Point(-1, 1);
      const float L = P.Length();
      if (L > 0.1f && L <= 1.0f) return P / L;
    }
  }

private:
  // Every draw advances this state, so an extra draw in a test changes all the values after it.
  std::mt19937 FEngine;
};

// A row-vector matrix M and the column-vector glm matrix of the same transform share their
// element layout: glm's [i][j] is M(i, j).
inline glm::dmat4 ToGlm(const TMatrix3D& M) {
  glm::dmat4 G;
  for (int I = 0; I < 4; ++I)
    for (int J = 0; J < 4; ++J) G[I][J] = M(I, J);
  return G;
}

inline ::testing::AssertionResult MatrixNear(const TMatrix3D& A, const glm::dmat4& G, double ATolerance) {
  // The condition is a negated "within tolerance", so a NaN element fails instead of slipping
  // through. The first element out of tolerance ends the search.
  for (int I = 0; I < 4; ++I)
    for (int J = 0; J < 4; ++J)
      if (!(std::fabs(A(I, J) - G[I][J]) <= ATolerance))
        return ::testing::AssertionFailure() << "element (" << I << ", " << J << "): " << A(I, J) << " vs " << G[I][J];
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult MatrixNear(const TMatrix3D& A, const TMatrix3D& B, double ATolerance) {
  return MatrixNear(A, ToGlm(B), ATolerance);
}

// The tolerance applies to each component and is inclusive, so 0 demands equal components.
inline ::testing::AssertionResult PointNear(const TPoint3D& A, const TPoint3D& B, double ATolerance) {
  if (std::fabs(A.X - B.X) <= ATolerance && std::fabs(A.Y - B.Y) <= ATolerance && std::fabs(A.Z - B.Z) <= ATolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << A.X << ", " << A.Y << ", " << A.Z << ") vs (" << B.X << ", " << B.Y
                                       << ", " << B.Z << ")";
}

// Equal as rotations: q and -q stand for the same one.
inline ::testing::AssertionResult SameRotation(const TVector3D& A, const glm::dquat& Q, double ATolerance) {
  // The four differences are summed. For (0, 0, 0, 1) against (0, 0, 0, -1) Plus is 2 but Minus is
  // 0, so the pair is accepted.
  const double Plus = std::fabs(A.X - Q.x) + std::fabs(A.Y - Q.y) + std::fabs(A.Z - Q.z) + std::fabs(A.W - Q.w);
  const double Minus = std::fabs(A.X + Q.x) + std::fabs(A.Y + Q.y) + std::fabs(A.Z + Q.z) + std::fabs(A.W + Q.w);
  if (std::min(Plus, Minus) <= ATolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << A.X << ", " << A.Y << ", " << A.Z << ", " << A.W << ") vs (" << Q.x
                                       << ", " << Q.y << ", " << Q.z << ", " << Q.w << ")";
}

inline glm::dvec3 ToGlm(const TPoint3D& P) { return glm::dvec3(P.X, P.Y, P.Z); }

}  // namespace Vexaris::Testing
