/*
 * Checks the triangle's containment, closest-point, ray and overlap methods against slower
 * reference versions. The references work in double and use other constructions, such as clipping
 * or edge crossings, so that an error is unlikely to be shared. Random cases are drawn with fixed
 * seeds, and some loops also count hits or overlaps so that a run of nothing but misses cannot
 * pass. Inputs that random draws hardly reach, such as degenerate, coplanar or edge-sharing
 * triangles, have tests of their own.
 */
#include <limits>
#include <vector>

#include "MathTestSupport.h"
#include "rtl/MathUtils.h"
#include "utils/Vexaris.Utils.Geometry.h"
#include "utils/Vexaris.Utils.Vectors.h"

namespace Vexaris {
namespace {

using Testing::PointNear;
using Testing::ToGlm;
using glm::dvec3;

TRaycastData TriangleRay(const TPoint3D& AStart, const TPoint3D& ADir) {
  TRaycastData R;
  R._Set(AStart, ADir, 0);
  return R;
}

TTriangle RandomTriangle(Testing::TRandom& R, float ARange = 5) {
  return TTriangle(R.Point(-ARange, ARange), R.Point(-ARange, ARange), R.Point(-ARange, ARange));
}

// Projects P onto the line and clamps the parameter to the segment. For A = (0, 0, 0), B = (4, 0,
// 0) and P = (5, 1, 0) it is 20 / 16 = 1.25, clamped to 1, so the result is B.
dvec3 ClosestOnSegment(const dvec3& A, const dvec3& B, const dvec3& P) {
  const dvec3 AB = B - A;
  const double L = glm::dot(AB, AB);
  // Coinciding ends would make the division 0 / 0.
  if (L == 0) return A;
  return A + AB * glm::clamp(glm::dot(P - A, AB) / L, 0.0, 1.0);
}

// Closest point in double: the plane projection when it falls inside, else the nearest edge point.
dvec3 ReferenceClosest(const TTriangle& T, const dvec3& P) {
  const dvec3 A = ToGlm(T.A), B = ToGlm(T.B), C = ToGlm(T.C);
  const dvec3 N = glm::cross(B - A, C - A);
  // Without an area there is no usable normal, so a degenerate triangle is handled by its edges
  // alone.
  if (glm::dot(N, N) > 1e-12) {
    const dvec3 Q = P - N * (glm::dot(P - A, N) / glm::dot(N, N));
    // Each value tells on which side of one edge Q lies, measured along N. Because N comes from
    // the same corners, the inside is positive for either winding.
    const double U = glm::dot(glm::cross(C - B, Q - B), N), V = glm::dot(glm::cross(A - C, Q - C), N),
                 W = glm::dot(glm::cross(B - A, Q - A), N);
    if (U >= 0 && V >= 0 && W >= 0) return Q;
  }
  // The projection fell outside, so the closest point lies on the boundary, and the nearest of the
  // three edge points is the answer.
  dvec3 Best = ClosestOnSegment(A, B, P);
  for (const dvec3& Q : {ClosestOnSegment(B, C, P), ClosestOnSegment(C, A, P)})
    if (glm::distance(Q, P) < glm::distance(Best, P)) Best = Q;
  return Best;
}

// Two-sided segment/triangle crossing in double; T in [0, 1] along P0..P1.
bool SegmentCrosses(const dvec3& P0, const dvec3& P1, const dvec3& A, const dvec3& B, const dvec3& C, double* AT = nullptr) {
  // Solves P0 + T * D = A + U * E1 + V * E2. For the triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) and
  // a segment from (0.25, 0.25, 1) to (0.25, 0.25, -1), Det is 2, U and V are 0.25 and T is 0.5.
  const dvec3 D = P1 - P0, E1 = B - A, E2 = C - A;
  const dvec3 H = glm::cross(D, E2);
  const double Det = glm::dot(E1, H);
  // A segment parallel to the plane, even one lying in it, counts as no crossing, and AT stays
  // untouched. Coplanar triangles therefore need a separate test.
  if (std::fabs(Det) < 1e-12) return false;
  const dvec3 S = P0 - A;
  const double U = glm::dot(S, H) / Det;
  const dvec3 Q = glm::cross(S, E1);
  const double V = glm::dot(D, Q) / Det;
  const double T = glm::dot(E2, Q) / Det;
  // Written before the bounds are checked, so a caller also gets the plane crossing of a near
  // miss.
  if (AT) *AT = T;
  return U >= 0 && V >= 0 && U + V <= 1 && T >= 0 && T <= 1;
}

// Sutherland-Hodgman clipping of the triangle by the box: a non-empty rest means overlap.
bool ReferenceTriangleBox(const TTriangle& T, const dvec3& AMin, const dvec3& AMax) {
  // The polygon starts as the triangle and is cut by the two bounding planes of each axis in turn.
  // Each pass works on what the previous one left.
  std::vector<dvec3> Poly = {ToGlm(T.A), ToGlm(T.B), ToGlm(T.C)};
  for (int Axis = 0; Axis < 3; ++Axis) {
    for (int Side = 0; Side < 2; ++Side) {
      // Points on a face count as inside, so mere contact is an overlap.
      auto Inside = [&](const dvec3& P) { return Side == 0 ? P[Axis] >= AMin[Axis] : P[Axis] <= AMax[Axis]; };
      const double Bound = Side == 0 ? AMin[Axis] : AMax[Axis];
      std::vector<dvec3> Out;
      for (std::size_t I = 0; I < Poly.size(); ++I) {
        const dvec3& P = Poly[I];
        const dvec3& Q = Poly[(I + 1) % Poly.size()];
        if (Inside(P)) Out.push_back(P);
        // P and Q lie on different sides of the bound, so their coordinates differ and the divisor
        // is not zero. From 0 to 4 with the bound at 1 the fraction is 0.25.
        if (Inside(P) != Inside(Q)) Out.push_back(P + (Q - P) * ((Bound - P[Axis]) / (Q[Axis] - P[Axis])));
      }
      Poly = std::move(Out);
      if (Poly.empty()) return false;
    }
  }
  return true;
}

TEST(Triangle, ContainsAndBasics) {
  const TTriangle T(TPoint3D::Create(0, 0, 0), TPoint3D::Create(3, 0, 0), TPoint3D::Create(0, 3, 0));
  struct TCase {
    TPoint3D P;
    bool Expected;
  };
  // The triangle covers x >= 0, y >= 0 and x + y <= 3, edges included. The point (2, 2) has the
  // sum 4 and is outside; (4, -1) has the sum 3 but a negative y.
  const TCase Cases[] = {{T.A, true},
                         {TPoint3D::Create(1.5f, 0, 0), true},
                         {TPoint3D::Create(1.5f, -0.01f, 0), false},
                         {TPoint3D::Create(1, 1, 0), true},
                         {TPoint3D::Create(1, 1, 0.01f), true},  // off the plane, inside the prism
                         {TPoint3D::Create(2, 2, 0), false},
                         {TPoint3D::Create(4, -1, 0), false},  // on the line through B and C, outside
                         {TPoint3D::Create(-1, 0, 0), false}};
  for (const TCase& C : Cases) EXPECT_EQ(T.Contains(C.P), C.Expected) << C.P.X << ", " << C.P.Y << ", " << C.P.Z;
  EXPECT_EQ(T.Center(), TPoint3D::Create(1, 1, 0));
  EXPECT_EQ(T.ToPlane().Normal, TPoint3D::Create(0, 0, 1));
  EXPECT_EQ(T.ToAABB().Max, TPoint3D::Create(3, 3, 0));
  // An index past the last edge does not throw.
  EXPECT_EQ(T.GetLine(3, false).Stop, TPoint3D());
  // Edge 1 runs from B to C and the flag reverses it, so it starts at C. Edge 2 closes the loop
  // from C to A.
  EXPECT_EQ(T.GetLine(1, true).Start, T.C);
  EXPECT_EQ(T.GetLine(2, false).Stop, T.A);
  // The weights come in the order A, B, C.
  EXPECT_EQ(T.Barycentric(T.A), TPoint3D::Create(1, 0, 0));
  EXPECT_TRUE(PointNear(T.Barycentric(T.Center()), TPoint3D::Create(1.0f / 3, 1.0f / 3, 1.0f / 3), 1e-6));
  TTriangle Moved = T;
  TMat3 Quarter;
  Quarter._Set(TPoint3D::Create(0, 0, 1), float(Pi / 2));
  Moved.Transform(TPoint3D::Create(10, 0, 0), Quarter);  // rotation first, then translation
  // The quarter turn takes B from (3, 0, 0) to (0, 3, 0), and the shift then adds 10 to x.
  // Shifting first would end at (0, 13, 0).
  EXPECT_TRUE(PointNear(Moved.B, TPoint3D::Create(10, 3, 0), 1e-5));
}

TEST(Triangle, ClosestPointsAgreeWithReference) {
  Testing::TRandom R(31);
  for (int I = 0; I < 3000; ++I) {
    const TTriangle T = RandomTriangle(R);
    const TPoint3D P = R.Point(-8, 8);
    const dvec3 Expected = ReferenceClosest(T, ToGlm(P));
    // Float rounding grows with the coordinates, so the tolerance follows the distance from the
    // origin, with a floor of 1e-4 near it.
    const double Tolerance = 1e-4 * std::max(1.0, glm::length(Expected));
    EXPECT_TRUE(PointNear(T.ClosestPoint(P), TPoint3D::Create(float(Expected.x), float(Expected.y), float(Expected.z)),
                          Tolerance)) << I;
    EXPECT_TRUE(PointNear(T.ClosestPoint2(P), TPoint3D::Create(float(Expected.x), float(Expected.y), float(Expected.z)),
                          Tolerance)) << I;
  }
}

TEST(Triangle, ClosestPointTieGoesToTheNearerEdge) {
  const TTriangle T(TPoint3D::Create(0, 0, 0), TPoint3D::Create(1, 0, 0), TPoint3D::Create(0, 1, 0));
  // Edges 0 and 1 are equally near (both at B), edge 2 is farther.
  EXPECT_EQ(T.ClosestPoint(TPoint3D::Create(2, -1, 0)), T.B);
  EXPECT_EQ(T.ClosestPoint2(TPoint3D::Create(2, -1, 0)), T.B);
}

TEST(Triangle, DegenerateTrianglesStayFinite) {
  // The three ways to lose the area: distinct corners on a line, all corners in one point, and two
  // corners in one point.
  const TTriangle Degenerates[] = {
      TTriangle(TPoint3D::Create(0, 0, 0), TPoint3D::Create(1, 1, 1), TPoint3D::Create(3, 3, 3)),
      TTriangle(TPoint3D::Create(2, 2, 2), TPoint3D::Create(2, 2, 2), TPoint3D::Create(2, 2, 2)),
      TTriangle(TPoint3D::Create(0, 0, 0), TPoint3D::Create(0, 0, 0), TPoint3D::Create(0, 4, 0))};
  Testing::TRandom R(32);
  for (const TTriangle& T : Degenerates) {
    EXPECT_TRUE(T.IsDegenerate());
    for (int I = 0; I < 50; ++I) {
      const TPoint3D P = R.Point(-5, 5);
      const dvec3 E = ReferenceClosest(T, ToGlm(P));
      const TPoint3D Expected = TPoint3D::Create(float(E.x), float(E.y), float(E.z));
      EXPECT_TRUE(PointNear(T.ClosestPoint(P), Expected, 1e-4));
      EXPECT_TRUE(PointNear(T.ClosestPoint2(P), Expected, 1e-4));
    }
    // Minus one in each component marks a triangle that has no barycentric coordinates.
    EXPECT_EQ(T.Barycentric(T.A), TPoint3D::Create(-1, -1, -1));
    // The ray passes through (1, 1, 1), a point of the first triangle, yet a shape without area is
    // never hit.
    EXPECT_EQ(T.Raycast(TriangleRay(TPoint3D::Create(1, 1, 9), TPoint3D::Create(0, 0, -1))), -1);
  }
}

// Degeneracy is a matter of shape, not of size: a small triangle still has an area.
TEST(Triangle, DegeneracyIsRelativeToTheTrianglesScale) {
  struct TCase {
    float Scale;
    bool Sliver;  // third corner on (or within float rounding of) the line of the first two
    bool Degenerate;
  };
  // At scale 1e-4 the cross product of two edges is only 1e-8 long, so a fixed threshold could
  // take this sound triangle for a degenerate one. At scale 1000 a sliver's cross product is far
  // larger than that and must still be recognized.
  const TCase Cases[] = {{1, false, false},    {0.01f, false, false}, {1e-4f, false, false},
                         {1e3f, false, false}, {1, true, true},       {0.01f, true, true},
                         {1e3f, true, true}};
  for (const TCase& C : Cases) {
    const float S = C.Scale;
    const TTriangle T(TPoint3D::Create(0, 0, 0), TPoint3D::Create(S, 0, 0),
                      C.Sliver ? TPoint3D::Create(2 * S, S * 1e-7f, 0) : TPoint3D::Create(0, S, 0));
    EXPECT_EQ(T.IsDegenerate(), C.Degenerate) << S;
    if (C.Degenerate) continue;
    const TPoint3D Inside = TPoint3D::Create(S / 4, S / 4, 0);
    // The start is one unit above the plane and the direction has length 1, so the returned time
    // is exactly 1 at any scale.
    EXPECT_EQ(T.Raycast(TriangleRay(Inside + TPoint3D::Create(0, 0, 1), TPoint3D::Create(0, 0, -1))), 1) << S;
    // A quarter of the way along both edges from A leaves A the weight 1 - 0.25 - 0.25 = 0.5.
    EXPECT_TRUE(PointNear(T.Barycentric(Inside), TPoint3D::Create(0.5f, 0.25f, 0.25f), 1e-4)) << S;
    EXPECT_TRUE(PointNear(T.ClosestPoint(Inside + TPoint3D::Create(0, 0, S)), Inside, S * 1e-5)) << S;
  }
}

TEST(Triangle, RaycastAgreesWithFrontFacingReference) {
  Testing::TRandom R(33);
  int Hits = 0;
  for (int I = 0; I < 3000; ++I) {
    const TTriangle T = RandomTriangle(R);
    const TPoint3D Start = R.Point(-8, 8);
    // Aiming near the centre makes enough rays hit; entirely random directions would mostly miss.
    const TRaycastData Rd = TriangleRay(Start, T.Center() + R.Point(-2, 2) - Start);
    const dvec3 N = glm::cross(ToGlm(T.B - T.A), ToGlm(T.C - T.A));
    double Time = -1;
    // Raycast reports a hit only when the ray runs against the normal, while SegmentCrosses
    // accepts both sides, so facing is tested here first.
    const bool FrontFacing = glm::dot(ToGlm(Rd.Dir), N) < 0;
    // The segment is 100 direction lengths long, so Time * 100 is the ray's own parameter. For a
    // back-facing ray the call is skipped and Time stays -1.
    const bool Expected = FrontFacing && SegmentCrosses(ToGlm(Start), ToGlm(Start + Rd.Dir * 100.0), ToGlm(T.A),
                                                        ToGlm(T.B), ToGlm(T.C), &Time);
    TRaycastResult Res;
    const bool Hit = T.Raycast(Rd, &Res);
    // Skip rays that graze an edge, where rounding decides.
    const dvec3 P = ToGlm(Start) + ToGlm(Rd.Dir) * (Time * 100);
    // The crossing point is measured against the edges even if it lies outside the triangle, which
    // drops near misses as well as near hits.
    const double EdgeDistance = std::min({glm::distance(P, ClosestOnSegment(ToGlm(T.A), ToGlm(T.B), P)),
                                          glm::distance(P, ClosestOnSegment(ToGlm(T.B), ToGlm(T.C), P)),
                                          glm::distance(P, ClosestOnSegment(ToGlm(T.C), ToGlm(T.A), P))});
    if (EdgeDistance < 1e-3) continue;
    ASSERT_EQ(Hit, Expected) << I;
    // The overload without a result returns the time, and a negative value means a miss.
    EXPECT_EQ(T.Raycast(Rd) >= 0, Expected);
    if (!Hit) continue;
    ++Hits;
    EXPECT_NEAR(Res.T, Time * 100, 1e-3 * std::max(1.0, Time * 100));
    // Tolerance 0: the reported normal must equal the plane's normal exactly.
    EXPECT_TRUE(PointNear(Res.Normal, T.ToPlane().Normal, 0));
  }
  EXPECT_GT(Hits, 500);
}

// Two triangles of a quad share its diagonal: a ray through a point of the diagonal, from the
// side they face, hits one of them (a click on a face's diagonal finds the face), wherever the
// quad stands and however large it is.
TEST(Triangle, ARayThroughAnEdgeTwoTrianglesShareHitsOne) {
  Testing::TRandom R(35);
  int Missed = 0;
  for (int I = 0; I < 3000; ++I) {
    const float Size = R.Float(0.01f, 50);
    const TPoint3D U = R.UnitVector();
    // The cross product is perpendicular to U, so after normalizing U and V span a square.
    const TPoint3D V = U.CrossProduct(R.UnitVector()).Normalize();
    const TPoint3D Corner = R.Point(-30, 30);
    const TPoint3D A = Corner, B = Corner + U * Size, C = Corner + (U + V) * Size, D = Corner + V * Size;
    // Both triangles contain the diagonal from A to C and are wound the same way: each normal
    // points along U x V. One facing test therefore serves both.
    const TTriangle First(A, B, C), Second(A, C, D);
    const TPoint3D Normal = First.ToPlane().Normal;
    // Keeps away from the ends of the diagonal, where other edges of the quad meet.
    const TPoint3D OnEdge = A + (C - A) * R.Float(0.02f, 0.98f);
    // The offsets are multiplied by Size, so the viewing angles are spread alike for small and
    // large quads.
    const TPoint3D Start = OnEdge + (Normal * R.Float(0.2f, 5) + R.Point(-2, 2)) * Size;
    // The sideways part of the offset can push the start behind the plane; such draws are skipped.
    if ((OnEdge - Start).DotProduct(Normal) >= 0) continue;  // from the side they face only
    const TRaycastData Ray = TriangleRay(Start, OnEdge - Start);
    // Both overloads are tried, as each has to find the shared edge by itself.
    if (!First.Raycast(Ray, nullptr) && !Second.Raycast(Ray, nullptr)) ++Missed;
    if (First.Raycast(Ray) < 0 && Second.Raycast(Ray) < 0) ++Missed;
  }
  EXPECT_EQ(Missed, 0);
}

TEST(Triangle, BoxOverlapAgreesWithClipping) {
  Testing::TRandom R(34);
  int Overlaps = 0;
  for (int I = 0; I < 3000; ++I) {
    const TTriangle T = RandomTriangle(R, 4);
    const TPoint3D A = R.Point(-3, 3), B = R.Point(-3, 3);
    // The two random points are sorted per component, since a box needs Min <= Max on each axis.
    const TAABB Box = TAABB::FromMinMax(Point3DMin(A, B), Point3DMax(A, B));
    const bool Expected = ReferenceTriangleBox(T, ToGlm(Box.Min), ToGlm(Box.Max));
    EXPECT_EQ(T.IntersectsWith(Box), Expected) << I;
    Overlaps += Expected;

    // The same in an oriented box's own frame.
    TMat3 Orientation;
    Orientation._Set(R.UnitVector(), R.Float(-3, 3));
    // Size is used as half extents: the reference below clips from -Size to Size.
    const TOBB OBB = TOBB::Create(R.Point(0.2f, 2), R.Point(-2, 2), Orientation);
    // Holds the corners relative to the box centre, projected on the box's axes. In that frame the
    // oriented box is axis-aligned and the same reference applies.
    TTriangle Local;
    for (int K = 0; K < 3; ++K)
      for (int Axis = 0; Axis < 3; ++Axis)
        Local.Points(K)[Axis] = float((T.Points(K) - OBB.Position).DotProduct(OBB.GetAxis(Axis)));
    EXPECT_EQ(T.IntersectsWith(OBB), ReferenceTriangleBox(Local, -ToGlm(OBB.Size), ToGlm(OBB.Size))) << I;
  }
  EXPECT_GT(Overlaps, 300);
}

TEST(Triangle, TriangleOverlapAgreesWithEdgeCrossings) {
  Testing::TRandom R(35);
  int Overlaps = 0;
  for (int I = 0; I < 3000; ++I) {
    // Two triangles in different planes overlap exactly when an edge of one crosses the other.
    // Both directions are needed, as one triangle can poke through the other's interior while the
    // other's edges meet nothing.
    const TTriangle T = RandomTriangle(R, 3), O = RandomTriangle(R, 3);
    bool Expected = false;
    for (int E = 0; E < 3; ++E) {
      const TLine L1 = T.GetLine(E, false), L2 = O.GetLine(E, false);
      Expected = Expected || SegmentCrosses(ToGlm(L1.Start), ToGlm(L1.Stop), ToGlm(O.A), ToGlm(O.B), ToGlm(O.C)) ||
                 SegmentCrosses(ToGlm(L2.Start), ToGlm(L2.Stop), ToGlm(T.A), ToGlm(T.B), ToGlm(T.C));
    }
    EXPECT_EQ(T.IntersectsWith(O), Expected) << I;
    EXPECT_EQ(T.IntersectsWithRobust(O), Expected) << I;
    Overlaps += Expected;
  }
  EXPECT_GT(Overlaps, 300);
}

TEST(Triangle, CoplanarAndIdenticalTrianglesOverlap) {
  // The shifted triangle shares points such as (1.1, 0.3) with this one. In the distant one x + y
  // is at least 10, whereas here it is at most 2.
  const TTriangle T(TPoint3D::Create(0, 0, 0), TPoint3D::Create(2, 0, 0), TPoint3D::Create(0, 2, 0));
  const TTriangle Shifted(TPoint3D::Create(1, 0.2f, 0), TPoint3D::Create(3, 0.2f, 0), TPoint3D::Create(1, 2.2f, 0));
  const TTriangle Apart(TPoint3D::Create(5, 5, 0), TPoint3D::Create(7, 5, 0), TPoint3D::Create(5, 7, 0));
  EXPECT_TRUE(T.IntersectsWithRobust(Shifted));
  EXPECT_TRUE(T.IntersectsWithRobust(T));
  EXPECT_FALSE(T.IntersectsWithRobust(Apart));
  // Parallel edges: the axis in their common plane, across them.
  EXPECT_EQ(TTriangle::SatCrossEdge(T.A, T.B, T.C, T.C + (T.B - T.A)), TPoint3D::Create(0, -8, 0));
  // An edge of zero length has no direction, so the result is a zero vector and not an axis. In
  // the parallel case above, (2, 0, 0) x (0, 2, 0) = (0, 0, 4), and (2, 0, 0) x (0, 0, 4) = (0,
  // -8, 0).
  EXPECT_EQ(TTriangle::SatCrossEdge(T.A, T.A, T.B, T.C), TPoint3D());
}

TEST(Triangle, EdgeHitsAgainstBoxesAndTriangles) {
  const TOBB Box = TOBB::Create(2, 2, 2);
  // A large triangle cutting the box in the plane z = 0: only box edges cross it.
  const TTriangle Big(TPoint3D::Create(-10, -10, 0), TPoint3D::Create(10, -10, 0), TPoint3D::Create(0, 10, 0));
  std::vector<TRaycastResult> Hits;
  EXPECT_TRUE(Big.Raycast(Box, Hits));
  ASSERT_FALSE(Hits.empty());
  // One hit for each of the 12 box edges and 3 triangle edges is the upper limit.
  EXPECT_LE(Hits.size(), 15u);
  for (const TRaycastResult& H : Hits) EXPECT_NEAR(H.Point.Z, 0, 1e-5);
  // A triangle piercing the box through one face: its edges hit the box.
  const TTriangle Spike(TPoint3D::Create(0, 0, 0), TPoint3D::Create(0.2f, 0, 5), TPoint3D::Create(-0.2f, 0, 5));
  EXPECT_TRUE(Spike.Raycast(Box, Hits));
  const TTriangle Far(TPoint3D::Create(20, 20, 20), TPoint3D::Create(21, 20, 20), TPoint3D::Create(20, 21, 20));
  EXPECT_FALSE(Far.Raycast(Box, Hits));
  // The list still held the previous hits when it was passed in, so a miss has to empty it and not
  // just leave it alone.
  EXPECT_TRUE(Hits.empty());

  // Stands upright in the plane x = 0 and reaches from z = -1 to z = 2, so it cuts through Big
  // along a line at z = 0.
  const TTriangle Cross(TPoint3D::Create(0, -1, -1), TPoint3D::Create(0, 1, -1), TPoint3D::Create(0, 0, 2));
  EXPECT_TRUE(Big.Raycast(Cross, Hits));
  for (const TRaycastResult& H : Hits) {
    EXPECT_NEAR(H.Point.Z, 0, 1e-5);
    EXPECT_TRUE(Big.Contains(H.Point));
  }
  EXPECT_FALSE(Big.Raycast(Far, Hits));
}

}  // namespace
}  // namespace Vexaris
