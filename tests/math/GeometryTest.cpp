/*
 * Checks ray casts, containment, closest points, transforms and intersection tests for aligned
 * boxes, oriented boxes, planes and line segments. Hand-worked cases fix the conventions, such as
 * -1 for a miss and hit distances counted in multiples of the ray direction. Random cases for
 * boxes and segments are compared with a slab test in double precision. Oriented boxes go through
 * that same reference after the ray or segment is projected onto the box axes.
 */
#include <limits>

#include "MathTestSupport.h"
#include "rtl/MathUtils.h"
#include "utils/Vexaris.Utils.Geometry.h"
#include "utils/Vexaris.Utils.Vectors.h"

namespace Vexaris {
namespace {

using Testing::PointNear;

// The direction keeps its length, so a direction of length 2 halves the T of a hit.
TRaycastData GeometryRay(const TPoint3D& AStart, const TPoint3D& ADir) {
  TRaycastData R;
  R._Set(AStart, ADir, 0);
  return R;
}

// Reference slab test in double on [AMin, AMax]: entry distance, exit distance from inside, -1.
double ReferenceSlab(const glm::dvec3& AMin, const glm::dvec3& AMax, const glm::dvec3& S, const glm::dvec3& D) {
  // The interval starts unbounded, so the first axis sets both ends and the others can only narrow
  // it.
  double T0 = -std::numeric_limits<double>::infinity(), T1 = std::numeric_limits<double>::infinity();
  for (int I = 0; I < 3; ++I) {
    const double A = (AMin[I] - S[I]) / D[I], B = (AMax[I] - S[I]) / D[I];
    // The ray is inside the box once it has entered the last slab and until it leaves the first.
    // For a slab from -1 to 1, a start of -5 and a direction of 1, A is 4 and B is 6.
    T0 = std::max(T0, std::min(A, B));
    T1 = std::min(T1, std::max(A, B));
  }
  // A negative T1 puts the box behind the start; T1 below T0 means the slabs are never all
  // occupied at once.
  if (T1 < 0 || T1 < T0) return -1;
  return T0 < 0 ? T1 : T0;
}

// Rays aimed near ATarget, so that about half of them hit.
TRaycastData AimedRay(Testing::TRandom& R, const TPoint3D& ATarget) {
  const TPoint3D Start = R.Point(-10, 10);
  TPoint3D Dir = ATarget + R.Point(-3, 3) - Start;
  // ReferenceSlab divides by each component, so values near zero are raised to 0.01.
  for (int I = 0; I < 3; ++I)
    if (std::fabs(Dir[I]) < 0.01f) Dir[I] = 0.01f;
  // Varying the length shows that T is measured in units of the direction and not in world
  // distance.
  return GeometryRay(Start, Dir * double(R.Float(0.2f, 2)));
}

TEST(AABB, ConstructionAndQueries) {
  const TAABB B = TAABB::Create(2, 4, 6);
  EXPECT_EQ(B.Min, TPoint3D::Create(-1, -2, -3));
  EXPECT_EQ(B.Max, TPoint3D::Create(1, 2, 3));
  EXPECT_EQ(B.GetPosition(), TPoint3D());
  EXPECT_EQ(B.GetSize(), TPoint3D::Create(2, 4, 6));
  // The three face areas are 2 * 4, 2 * 6 and 4 * 6, each present twice.
  EXPECT_FLOAT_EQ(B.SurfaceArea(), 2 * (8 + 12 + 24));
  // Points on the surface count as inside, and a box contains one of its own size.
  EXPECT_TRUE(B.Contains(TPoint3D::Create(1, 2, 3)));
  EXPECT_FALSE(B.Contains(TPoint3D::Create(1, 2, 3.01f)));
  EXPECT_TRUE(B.Contains(TAABB::Create(2, 4, 6)));
  EXPECT_FALSE(B.Contains(TAABB::Create(2, 4, 6.1f)));
  // The arguments are origin, size and offset: the minimum is 1 - 1 = 0 on Z and the maximum adds
  // the size, giving 2.
  const TAABB Moved = TAABB::CreateFromOrigin(TPoint3D::Create(1, 1, 1), TPoint3D::Create(2, 2, 2), TPoint3D::Create(0, 0, -1));
  EXPECT_EQ(Moved.Min, TPoint3D::Create(1, 1, 0));
  EXPECT_EQ(Moved.Max, TPoint3D::Create(3, 3, 2));
  TCornerArray C;
  // The corners checked fit an index whose bits 0, 1 and 2 select the maximum on X, Y and Z: 6 is
  // binary 110, so minimum X, maximum Y and maximum Z.
  B.GetCorners(C);
  EXPECT_EQ(C[0], B.Min);
  EXPECT_EQ(C[3], TPoint3D::Create(1, 2, -3));
  EXPECT_EQ(C[6], TPoint3D::Create(-1, 2, 3));
  EXPECT_EQ(C[7], B.Max);
  // Takes the maximum where the direction is positive or zero and the minimum where it is
  // negative; GetVertexN takes the opposite corner.
  EXPECT_EQ(B.GetVertexP(TPoint3D::Create(1, -1, 0)), TPoint3D::Create(1, -2, 3));
  EXPECT_EQ(B.GetVertexN(TPoint3D::Create(1, -1, 0)), TPoint3D::Create(-1, 2, -3));
  TPoint3D Pt;
  float Distance;
  // Equally far from the centre and from a corner: the centre stays.
  TAABB::Create(2, 2, 2).GetClosestPointAndDistance(TPoint3D::Create(0.5f, 0.5f, 0.5f), Pt, Distance);
  EXPECT_EQ(Pt, TPoint3D());
  TAABB::Create(2, 2, 2).GetFarestPointAndDistance(TPoint3D::Create(0.9f, 0.9f, 0.9f), Pt, Distance);
  EXPECT_EQ(Pt, TPoint3D::Create(-1, -1, -1));
}

TEST(AABB, RaycastCases) {
  const TAABB B = TAABB::Create(2, 2, 2);
  struct TCase {
    TPoint3D Start, Dir;
    // Expected distance in units of Dir, or -1 for a miss. In the second case the ray travels 4
    // units from y = 5 to 1 with a direction of length 2, giving 2.
    float T;
    TPoint3D Normal;
  };
  const TCase Cases[] = {
      {TPoint3D::Create(-5, 0, 0), TPoint3D::Create(1, 0, 0), 4, TPoint3D::Create(-1, 0, 0)},   // enters -X face
      {TPoint3D::Create(0, 5, 0), TPoint3D::Create(0, -2, 0), 2, TPoint3D::Create(0, 1, 0)},    // units of Dir
      {TPoint3D::Create(0, 0, 0), TPoint3D::Create(0, 0, 1), 1, TPoint3D::Create(0, 0, 1)},     // inside: the exit
      {TPoint3D::Create(0.5f, 0, 0), TPoint3D::Create(-1, 0, 0), 1.5f, TPoint3D::Create(-1, 0, 0)},
      {TPoint3D::Create(-5, 0, 0), TPoint3D::Create(-1, 0, 0), -1, TPoint3D()},                 // pointing away
      {TPoint3D::Create(-5, 3, 0), TPoint3D::Create(1, 0, 0), -1, TPoint3D()},                  // passes beside
  };
  for (const TCase& C : Cases) {
    TRaycastData R = GeometryRay(C.Start, C.Dir);
    R.Normal = TPoint3D::Create(7, 7, 7);  // must not leak into the result
    EXPECT_FLOAT_EQ(B.Raycast(R), C.T);
    TRaycastResult Res;
    EXPECT_EQ(B.Raycast(R, Res), C.T >= 0);
    EXPECT_FLOAT_EQ(Res.T, C.T);
    EXPECT_EQ(Res.Hit, C.T >= 0);
    // On a miss the normal is the zero vector.
    EXPECT_EQ(Res.Normal, C.Normal);
    if (C.T >= 0) {
      EXPECT_TRUE(PointNear(Res.Point, C.Start + C.Dir * C.T, 1e-6));
    }
  }
  // A zero direction component still gets a finite slab.
  EXPECT_FLOAT_EQ(B.Raycast(GeometryRay(TPoint3D::Create(-3, 0.5f, 0), TPoint3D::Create(1, 0, 0))), 2);
  EXPECT_FLOAT_EQ(B.Raycast(GeometryRay(TPoint3D::Create(-3, 1.5f, 0), TPoint3D::Create(1, 0, 0))), -1);
}

TEST(AABB, RaycastAgreesWithReferenceSlab) {
  Testing::TRandom R(21);
  int Hits = 0;
  for (int I = 0; I < 2000; ++I) {
    const TPoint3D A = R.Point(-5, 5), B = R.Point(-5, 5);
    // The two random points are in no order, so they are sorted per axis into minimum and maximum.
    const TAABB Box = TAABB::FromMinMax(Point3DMin(A, B), Point3DMax(A, B));
    const TRaycastData Rd = AimedRay(R, Box.GetPosition());
    const double Expected = ReferenceSlab(Testing::ToGlm(Box.Min), Testing::ToGlm(Box.Max), Testing::ToGlm(Rd.Start),
                                          Testing::ToGlm(Rd.Dir));
    TRaycastResult Res;
    const bool Hit = Box.Raycast(Rd, Res);
    ASSERT_EQ(Hit, Expected >= 0) << I;
    if (!Hit) continue;
    ++Hits;
    // The tolerance grows with the distance, as float rounding does.
    EXPECT_NEAR(Res.T, Expected, 1e-4 * std::max(1.0, Expected));
    // The normal is a unit axis whose face holds the hit point.
    const int Axis = Res.Normal.X != 0 ? 0 : (Res.Normal.Y != 0 ? 1 : 2);
    EXPECT_EQ(std::fabs(Res.Normal[Axis]), 1.0f);
    EXPECT_NEAR(Res.Point[Axis], Res.Normal[Axis] > 0 ? Box.Max[Axis] : Box.Min[Axis], 1e-3);
  }
  // Keeps the test from passing on misses alone.
  EXPECT_GT(Hits, 500);
}

TEST(AABB, TransformRebounds) {
  const TAABB B = TAABB::FromMinMax(TPoint3D::Create(0, 0, 0), TPoint3D::Create(2, 1, 1));
  TAABB ByMatrix = B;
  // The rotation applies first. It takes (x, y) to (-y, x), so x runs from -1 to 0 and y from 0 to
  // 2; the shift then moves x to 9 to 10.
  ByMatrix.Transform(TMatrix3D::CreateRotationZ(Pi / 2) * TMatrix3D::CreateTranslation(TPoint3D::Create(10, 0, 0)));
  EXPECT_TRUE(PointNear(ByMatrix.Min, TPoint3D::Create(9, 0, 0), 1e-5));
  EXPECT_TRUE(PointNear(ByMatrix.Max, TPoint3D::Create(10, 2, 1), 1e-5));
  TAABB ByRotation = B;
  TMat3 Rot;
  Rot._Set(TPoint3D::Create(0, 0, 1), float(Pi / 2));
  ByRotation.Transform(TPoint3D::Create(10, 0, 0), Rot);
  EXPECT_TRUE(PointNear(ByRotation.Min, ByMatrix.Min, 1e-5));
  EXPECT_TRUE(PointNear(ByRotation.Max, ByMatrix.Max, 1e-5));

  const TBoundingBox Box = TBoundingBox::Create(0, 0, 0, 2, 1, 1);
  const TBoundingBox T = TransformBoundingBox(Box, TMatrix3D::CreateRotationZ(Pi / 2));
  EXPECT_NEAR(T.Left, -1, 1e-6);
  EXPECT_NEAR(T.Right, 0, 1e-6);
  // Bottom is the larger Y value: the length of 2 along X now lies along Y.
  EXPECT_NEAR(T.Bottom, 2, 1e-6);
  std::vector<TPoint3D> Corners;
  GetBoundingBoxCorners(Box, Corners);
  ASSERT_EQ(Corners.size(), 8u);
  EXPECT_EQ(Corners[0], TPoint3D::Create(0, 1, 0));
  EXPECT_EQ(Corners[2], TPoint3D::Create(2, 0, 0));
  EXPECT_EQ(Corners[7], TPoint3D::Create(0, 0, 1));
}

TOBB RandomOBB(Testing::TRandom& R) {
  TMat3 Orientation;
  Orientation._Set(R.UnitVector(), R.Float(-3, 3));
  // The first argument holds half extents, kept at 0.2 or more so that no box is flat.
  return TOBB::Create(R.Point(0.2f, 3), R.Point(-4, 4), Orientation);
}

TEST(OBB, ConstructorsAndCorners) {
  // Three numbers are full sizes and are halved into Size, whereas the point overload below takes
  // half extents as they are: 1 around x = 5 reaches to 6.
  const TOBB Sized = TOBB::Create(2, 4, 6);
  EXPECT_EQ(Sized.Size, TPoint3D::Create(1, 2, 3));
  EXPECT_EQ(Sized.Orientation, TMat3::Identity());
  const TOBB Placed = TOBB::Create(TPoint3D::Create(1, 1, 1), TPoint3D::Create(5, 0, 0));
  EXPECT_TRUE(Placed.Contains(TPoint3D::Create(5.9f, 0.9f, -0.9f)));
  EXPECT_FALSE(Placed.Contains(TPoint3D::Create(6.1f, 0, 0)));
  std::vector<TPoint3D> C;
  Sized.GetCorners(C);
  EXPECT_EQ(C[0], TPoint3D::Create(1, 2, 3));
  EXPECT_EQ(C[4], TPoint3D::Create(-1, -2, -3));
  EXPECT_EQ(C[7], TPoint3D::Create(-1, -2, 3));
  const std::vector<TEdge> Edges = Sized.GetEdges();
  ASSERT_EQ(Edges.size(), 12u);
  // No edge may join a corner to itself.
  for (const TEdge& E : Edges) EXPECT_GT(Point3DLengthSq(E.Stop - E.Start), 0);
  const TAABB Box = Sized.GetAABB();
  EXPECT_EQ(Box.Min, TPoint3D::Create(-1, -2, -3));
  const auto Mesh = Sized.ToMeshData();
  EXPECT_EQ(Mesh->VertexBuffer().Length(), 8);
  EXPECT_EQ(Mesh->IndexBuffer().Indices(7), 7);
  // Each coordinate is clamped to the box by itself: 5 becomes 1, 0 stays and -9 becomes -3.
  EXPECT_EQ(Sized.ClosestPoint(TPoint3D::Create(5, 0, -9)), TPoint3D::Create(1, 0, -3));
}

TEST(OBB, RaycastAgreesWithReferenceInBoxSpace) {
  Testing::TRandom R(22);
  int Hits = 0;
  for (int I = 0; I < 2000; ++I) {
    const TOBB Box = RandomOBB(R);
    const TRaycastData Rd = AimedRay(R, Box.Position);
    // The ray in box coordinates, where the box is [-Size, Size].
    glm::dvec3 S, D;
    for (int K = 0; K < 3; ++K) {
      // Projecting on the box axes turns the ray without stretching it, so T means the same in
      // both spaces and can be compared directly.
      S[K] = (Rd.Start - Box.Position).DotProduct(Box.GetAxis(K));
      D[K] = Rd.Dir.DotProduct(Box.GetAxis(K));
    }
    const double Expected = ReferenceSlab(-Testing::ToGlm(Box.Size), Testing::ToGlm(Box.Size), S, D);
    TRaycastResult Res;
    const float T = Box.Raycast(Rd, &Res);
    ASSERT_EQ(T >= 0, Expected >= 0) << I;
    if (T < 0) continue;
    ++Hits;
    EXPECT_NEAR(T, Expected, 1e-3 * std::max(1.0, Expected));
    // The normal is the outward normal of the face holding the hit point.
    int Axis = 0;
    // Finds the box axis that lies closest to the normal, in either direction.
    for (int K = 1; K < 3; ++K)
      if (std::fabs(Res.Normal.DotProduct(Box.GetAxis(K))) > std::fabs(Res.Normal.DotProduct(Box.GetAxis(Axis)))) Axis = K;
    const double Along = Res.Normal.DotProduct(Box.GetAxis(Axis));
    EXPECT_NEAR(std::fabs(Along), 1, 1e-5);
    // Along is about 1 or -1, so the product is the signed position of the face that was hit.
    EXPECT_NEAR((Res.Point - Box.Position).DotProduct(Box.GetAxis(Axis)), Along * Box.Size[Axis], 2e-3);
  }
  EXPECT_GT(Hits, 500);
}

TEST(OBB, ParallelRayOutsideItsSlabMisses) {
  const TOBB Box = TOBB::Create(2, 2, 2);
  TRaycastResult Res;
  // The direction has no Y part, so the ray never leaves y = 3, outside the half extent of 1. At y
  // = 0.5 below, it reaches the face at x = -1 after 4 units.
  EXPECT_EQ(Box.Raycast(GeometryRay(TPoint3D::Create(-5, 3, 0), TPoint3D::Create(1, 0, 0)), &Res), -1);
  EXPECT_FALSE(Res.Hit);
  EXPECT_FLOAT_EQ(Box.Raycast(GeometryRay(TPoint3D::Create(-5, 0.5f, 0), TPoint3D::Create(1, 0, 0)), &Res), 4);
  EXPECT_EQ(Res.Normal, TPoint3D::Create(-1, 0, 0));
}

TEST(Plane, ConstructorsAndConventions) {
  // The normal is the cross product of the edges from the first point to the second and third,
  // here X cross Y, so the order of the points decides the facing.
  const TPlane FromPoints = TPlane::Create(TPoint3D::Create(0, 0, 2), TPoint3D::Create(1, 0, 2), TPoint3D::Create(0, 1, 2));
  EXPECT_EQ(FromPoints.Normal, TPoint3D::Create(0, 0, 1));
  EXPECT_EQ(FromPoints.Distance, -2);  // Normal . X + Distance = 0 on the plane
  EXPECT_FLOAT_EQ(FromPoints.SignedDistance(TPoint3D::Create(5, 5, 3)), 1);
  // Normal and point: the normal is scaled to unit length. The four-component overload further
  // down leaves a length of 2 as it is.
  const TPlane FromNormal = TPlane::Create(TPoint3D::Create(0, 0, 5), TPoint3D::Create(1, 1, 2));
  EXPECT_EQ(FromNormal.Normal, TPoint3D::Create(0, 0, 1));
  EXPECT_EQ(FromNormal.Distance, -2);
  // The number is the offset along the normal, opposite in sign to the stored Distance: 3 here
  // means a Distance of -3.
  const TPlane P = TPlane::Create(TPoint3D::Create(0, 1, 0), 3.0f);  // y = 3 for the tests below
  EXPECT_EQ(TPlane::Create(P.ToVector3D()).Normal, P.Normal);
  EXPECT_EQ(TPlane::Create(TVector3D::Create(0, 2, 0, 4)).Normal, TPoint3D::Create(0, 2, 0));
  EXPECT_TRUE(P.Contains(TPoint3D::Create(9, 3, -9)));
  EXPECT_FALSE(P.Contains(TPoint3D::Create(0, 2, 0)));
  EXPECT_FALSE(P.Contains(TPoint3D::Create(0, 4, 0)));
  EXPECT_EQ(P.ClosestPoint(TPoint3D::Create(1, 7, 2)), TPoint3D::Create(1, 3, 2));
}

TEST(Plane, Raycasts) {
  const TPlane P = TPlane::Create(TPoint3D::Create(0, 1, 0), 3.0f);
  EXPECT_FLOAT_EQ(P.Raycast(GeometryRay(TPoint3D::Create(0, 5, 0), TPoint3D::Create(0, -1, 0))), 2);
  // Along the normal: no hit even though the plane is crossed.
  EXPECT_EQ(P.Raycast(GeometryRay(TPoint3D::Create(0, 0, 0), TPoint3D::Create(0, 1, 0))), -1);
  // The ray runs against the normal as required, but the plane lies behind its start.
  EXPECT_EQ(P.Raycast(GeometryRay(TPoint3D::Create(0, 0, 0), TPoint3D::Create(0, -1, 0))), -1);
  TRaycastResult Res;
  EXPECT_TRUE(P.Raycast(GeometryRay(TPoint3D::Create(1, 5, 0), TPoint3D::Create(1, -1, 0)), &Res));
  // T is 2, as y falls from 5 to 3, and x moves by 2 as well.
  EXPECT_EQ(Res.Point, TPoint3D::Create(3, 3, 0));
  EXPECT_EQ(Res.Normal, TPoint3D::Create(0, 1, 0));
}

TEST(Plane, IntersectionTests) {
  const TPlane P = TPlane::Create(TPoint3D::Create(0, 1, 0), 3.0f);
  struct TCase {
    float CenterY, HalfHeight;
    bool Expected;
  };
  // The box reaches the plane through its half extent, not its full size.
  const TCase Boxes[] = {{4, 1, true}, {4.5f, 1, false}, {2, 1, true}, {1.5f, 1, false}, {3, 0, true}};
  for (const TCase& C : Boxes) {
    const TAABB Box = TAABB::FromMinMax(TPoint3D::Create(-1, C.CenterY - C.HalfHeight, -1),
                                        TPoint3D::Create(1, C.CenterY + C.HalfHeight, 1));
    EXPECT_EQ(P.IntersectsWith(Box), C.Expected) << C.CenterY;
    EXPECT_EQ(P.IntersectsWith(TOBB::Create(TPoint3D::Create(1, C.HalfHeight, 1), TPoint3D::Create(0, C.CenterY, 0))),
              C.Expected);
  }
  // Planes that are not parallel always meet. Parallel ones must coincide, whatever the length or
  // sign of their normals: 2y = 6 and -y = -3 both mean y = 3, but -y = 3 means y = -3.
  EXPECT_TRUE(P.IntersectsWith(TPlane::Create(TPoint3D::Create(1, 0, 0), 0.0f)));
  EXPECT_FALSE(P.IntersectsWith(TPlane::Create(TPoint3D::Create(0, 1, 0), 4.0f)));
  EXPECT_TRUE(P.IntersectsWith(TPlane::Create(TPoint3D::Create(0, 2, 0), 6.0f)));
  EXPECT_TRUE(P.IntersectsWith(TPlane::Create(TPoint3D::Create(0, -1, 0), -3.0f)));
  EXPECT_FALSE(P.IntersectsWith(TPlane::Create(TPoint3D::Create(0, -1, 0), 3.0f)));
}

TEST(Line, ClosestPointAndTests) {
  const TLine L(TPoint3D::Create(0, 0, 0), TPoint3D::Create(4, 0, 0));
  EXPECT_EQ(L.ClosestPoint(TPoint3D::Create(1, 5, 0)), TPoint3D::Create(1, 0, 0));
  // Beyond either end the result is clamped to that end point.
  EXPECT_EQ(L.ClosestPoint(TPoint3D::Create(-3, 1, 0)), TPoint3D::Create(0, 0, 0));
  EXPECT_EQ(L.ClosestPoint(TPoint3D::Create(9, 1, 0)), TPoint3D::Create(4, 0, 0));
  EXPECT_TRUE(L.Contains(TPoint3D::Create(2, 0, 0)));
  EXPECT_FALSE(L.Contains(TPoint3D::Create(2, 0.001f, 0)));
  // A zero-length segment is its start point.
  const TLine Dot(TPoint3D::Create(1, 2, 3), TPoint3D::Create(1, 2, 3));
  EXPECT_EQ(Dot.ClosestPoint(TPoint3D::Create(5, 5, 5)), TPoint3D::Create(1, 2, 3));
  EXPECT_TRUE(Dot.Contains(TPoint3D::Create(1, 2, 3)));
  // A sphere that just touches the segment counts as a hit.
  EXPECT_TRUE(L.SphereLinetest(TPoint3D::Create(2, 1, 0), 1));
  EXPECT_FALSE(L.SphereLinetest(TPoint3D::Create(2, 1.01f, 0), 1));
  // Passing true gives the direction from Stop to Start.
  EXPECT_EQ(L.GetDirection(true), TPoint3D::Create(-1, 0, 0));
  EXPECT_FLOAT_EQ(L.Length(), 4);
  EXPECT_EQ(TLine(0).Start, TPoint3D());
}

TEST(Line, SegmentTestsAgreeWithClipping) {
  // A segment "hits" a box when its first surface crossing lies on it.
  Testing::TRandom R(23);
  for (int I = 0; I < 2000; ++I) {
    const TOBB Box = RandomOBB(R);
    const TLine L(R.Point(-8, 8), R.Point(-8, 8));
    glm::dvec3 S, E;
    for (int K = 0; K < 3; ++K) {
      // Both ends are moved into box coordinates, where the box is aligned and centred on the
      // origin.
      S[K] = (L.Start - Box.Position).DotProduct(Box.GetAxis(K));
      E[K] = (L.Stop - Box.Position).DotProduct(Box.GetAxis(K));
    }
    const double Length = glm::length(E - S);
    const double T = ReferenceSlab(-Testing::ToGlm(Box.Size), Testing::ToGlm(Box.Size), S, (E - S) / Length);
    // The direction was normalised, so T is a length. A segment lying wholly inside has its exit
    // beyond Length and counts as a miss.
    const bool Expected = T >= 0 && T <= Length;
    // So close to the end, float and double rounding may fall on different sides.
    if (std::fabs(T - Length) < 1e-3) continue;  // grazing the end point
    EXPECT_EQ(L.OBBLinetest(Box), Expected) << I;
    // The same box with its orientation ignored, to test the aligned version with the same
    // segment.
    const TAABB Aligned = TAABB::FromMinMax(Box.Position - Box.Size, Box.Position + Box.Size);
    const double TA = ReferenceSlab(Testing::ToGlm(Aligned.Min), Testing::ToGlm(Aligned.Max), Testing::ToGlm(L.Start),
                                    glm::normalize(Testing::ToGlm(L.Stop - L.Start)));
    if (std::fabs(TA - Length) < 1e-3) continue;
    EXPECT_EQ(L.AABBLinetest(Aligned), TA >= 0 && TA <= Length) << I;
  }
}

TEST(Geometry, NearlyEqual) {
  // Near zero the tolerance is absolute and lies between 1e-8 and 2e-8.
  EXPECT_TRUE(NearlyEqual(0, 1e-8f));
  EXPECT_FALSE(NearlyEqual(0, 2e-8f));
  // Neighbouring floats at 1e10 are 1024 apart, so adding 50 rounds back to the same value.
  EXPECT_TRUE(NearlyEqual(1e10f, 1e10f + 50));
  EXPECT_FALSE(NearlyEqual(1, 1.001f));
}

}  // namespace
}  // namespace Vexaris
