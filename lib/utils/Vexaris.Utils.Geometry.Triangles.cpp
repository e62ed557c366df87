// Planes and triangles, with the separating-axis tests against boxes and triangles.
#include "utils/Vexaris.Utils.Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "utils/Vexaris.Utils.GeometryInternal.h"
#include "utils/Vexaris.Utils.Math.h"
#include "utils/Vexaris.Utils.Vectors.h"

namespace Vexaris {

using GeometryDetail::PointOnRay;

namespace {

struct TInterval {
  double Min, Max;
};

// Needs at least one point, as the first one seeds both ends. The axis need not have unit length,
// because both shapes in a comparison are scaled alike.
TInterval IntervalOf(const TPoint3D* APoints, int ACount, const TPoint3D& AAxis) {
  TInterval R{AAxis.DotProduct(APoints[0]), AAxis.DotProduct(APoints[0])};
  for (int I = 1; I < ACount; ++I) {
    const double V = AAxis.DotProduct(APoints[I]);
    R.Min = std::min(R.Min, V);
    R.Max = std::max(R.Max, V);
  }
  return R;
}

TInterval GetInterval(const TTriangle& T, const TPoint3D& AAxis) {
  const TPoint3D P[3] = {T.A, T.B, T.C};
  return IntervalOf(P, 3, AAxis);
}

TInterval GetInterval(const TAABB& B, const TPoint3D& AAxis) {
  TCornerArray P;
  B.GetCorners(P);
  return IntervalOf(P.data(), 8, AAxis);
}

TInterval GetInterval(const TOBB& B, const TPoint3D& AAxis) {
  std::vector<TPoint3D> P;
  B.GetCorners(P);
  return IntervalOf(P.data(), 8, AAxis);
}

// The GetInterval overloads let this one test serve triangles and both kinds of box. Touching
// ranges overlap. A zero axis projects everything to 0, so a vanished cross product can never
// separate two shapes.
template <typename TFirst, typename TSecond>
bool OverlapOnAxis(const TFirst& AFirst, const TSecond& ASecond, const TPoint3D& AAxis) {
  const TInterval A = GetInterval(AFirst, AAxis);
  const TInterval B = GetInterval(ASecond, AAxis);
  return B.Min <= A.Max && A.Min <= B.Max;
}

// The part of V along D, which must not be zero: (2, 3, 0) on (4, 0, 0) has the factor 8 / 16 and
// gives (2, 0, 0).
TPoint3D ProjectVector(const TPoint3D& V, const TPoint3D& D) { return D * (V.DotProduct(D) / D.DotProduct(D)); }

// The 13-axis separating-axis test of a box with the axes U against a triangle.
template <typename TBox>
bool BoxTriangleOverlap(const TBox& ABox, const TTriangle& T, const TPoint3D (&U)[3]) {
  const TPoint3D F[3] = {T.B - T.A, T.C - T.B, T.A - T.C};
  // Three box axes, nine products of a box axis with a triangle edge, and the triangle's normal.
  TPoint3D Axes[13];
  int N = 0;
  for (const TPoint3D& Ui : U) Axes[N++] = Ui;
  for (const TPoint3D& Ui : U)
    for (const TPoint3D& Fj : F) Axes[N++] = Ui.CrossProduct(Fj);
  Axes[N++] = F[0].CrossProduct(F[1]);
  // One separating axis proves the shapes apart and ends the test; they overlap only if all
  // thirteen fail to separate them.
  for (const TPoint3D& Axis : Axes)
    if (!OverlapOnAxis(ABox, T, Axis)) return false;
  return true;
}

}  // namespace

// ---- TPlane ----

TPlane TPlane::CreateEmpty(int) { return TPlane(); }

TPlane TPlane::Create(const TPoint3D& ANormal, float ADistance) {
  TPlane P;
  P.Normal = ANormal;
  P.Distance = ADistance;
  return P;
}

TPlane TPlane::Create(const TPoint3D& ANormal, const TPoint3D& APoint) {
  const TPoint3D N = ANormal.Normalize();
  return Create(N, -float(APoint.DotProduct(N)));
}

TPlane TPlane::Create(const TPoint3D& P1, const TPoint3D& P2, const TPoint3D& P3) {
  const TPoint3D N = (P2 - P1).CrossProduct(P3 - P1).Normalize();
  return Create(N, -float(P1.DotProduct(N)));
}

TPlane TPlane::Create(const TVector3D& AVector) {
  return Create(TPoint3D::Create(AVector.X, AVector.Y, AVector.Z), AVector.W);
}

bool TPlane::Contains(const TPoint3D& p) const { return std::fabs(Normal.DotProduct(p) - Distance) < 1e-8; }

TPoint3D TPlane::ClosestPoint(const TPoint3D& p) const { return p - Normal * (Normal.DotProduct(p) - Distance); }

bool TPlane::IntersectsWith(const TOBB& AOBB) const {
  double R = 0;
  // R is how far the box reaches from its centre along the normal. Half sizes of 1 and the normal
  // (0.6, 0.8, 0) give 1.4, and the plane cuts the box when the centre is no farther away than
  // that.
  for (int I = 0; I < 3; ++I) R += double(AOBB.Size[I]) * std::fabs(Normal.DotProduct(AOBB.GetAxis(I)));
  return std::fabs(Normal.DotProduct(AOBB.Position) - Distance) <= R;
}

bool TPlane::IntersectsWith(const TAABB& AAABB) const {
  const TPoint3D Extent = AAABB.GetExtent();
  double R = 0;
  // The box axes are the coordinate axes here, so the projections are simply the normal's
  // components.
  for (int I = 0; I < 3; ++I) R += double(Extent[I]) * std::fabs(Normal[I]);
  return std::fabs(Normal.DotProduct(AAABB.GetPosition()) - Distance) <= R;
}

bool TPlane::IntersectsWith(const TPlane& APlane) const {
  const TPoint3D Cross = Normal.CrossProduct(APlane.Normal);
  // The squared cross product is zero for parallel normals; planes that are not parallel always
  // meet.
  if (Cross.DotProduct(Cross) >= 1e-8) return true;
  // Parallel: they meet only when they are the same plane.
  const double L1 = std::sqrt(Normal.DotProduct(Normal)), L2 = std::sqrt(APlane.Normal.DotProduct(APlane.Normal));
  // A zero normal describes no plane and would divide by zero below.
  if (L1 == 0 || L2 == 0) return false;
  // One plane can be written with either normal: (0, 0, 1) with 2 and (0, 0, -1) with -2 are the
  // same, and the sign makes them compare equal.
  const double Sign = Normal.DotProduct(APlane.Normal) < 0 ? -1.0 : 1.0;
  return std::fabs(Distance / L1 - Sign * APlane.Distance / L2) <= 1e-6 * std::max(1.0, std::fabs(Distance / L1));
}

float TPlane::SignedDistance(const TPoint3D& APoint) const { return float(Normal.DotProduct(APoint) + Distance); }

float TPlane::Raycast(const TRaycastData& ray) const {
  const double ND = ray.Dir.DotProduct(Normal);
  const double PN = ray.Start.DotProduct(Normal);
  // The plane is one-sided: rays parallel to it or running along its normal miss. Normal (0, 0,
  // 1), distance 0 and a ray from z = 5 straight down give T = (0 - 5) / -1 = 5.
  if (ND >= 0) return -1;
  const float T = float((Distance - PN) / ND);
  return T >= 0 ? T : -1;
}

// AResult may be null. It is reset first, so a miss leaves no old hit in it.
bool TPlane::Raycast(const TRaycastData& ray, PRaycastResult AResult) const {
  if (AResult) *AResult = TRaycastResult();
  const float T = Raycast(ray);
  if (T < 0) return false;
  if (AResult) {
    AResult->T = T;
    AResult->Hit = true;
    AResult->Point = PointOnRay(ray, T);
    AResult->Normal = Normal.Normalize();
  }
  return true;
}

TVector3D TPlane::ToVector3D() const { return TVector3D::Create(Normal, Distance); }

// ---- TTriangle ----

TTriangle::TTriangle(int) {}

TTriangle::TTriangle(const TPoint3D& APoint1, const TPoint3D& APoint2, const TPoint3D& APoint3)
    : A(APoint1), B(APoint2), C(APoint3) {}

bool TTriangle::IsDegenerate() const {
  // Relative to the triangle's own scale: a small triangle still has an area, a long sliver whose
  // area is lost in float rounding has none.
  const TPoint3D AB = B - A, BC = C - B, CA = A - C;
  const TPoint3D N = AB.CrossProduct(C - A);
  const double Longest = std::max({AB.DotProduct(AB), BC.DotProduct(BC), CA.DotProduct(CA)});
  // Both sides grow with the fourth power of the edge length, so the verdict does not depend on
  // scale. Equal points give 0 <= 0 and count as degenerate.
  return N.DotProduct(N) <= 1e-12 * Longest * Longest;
}

bool TTriangle::Contains(const TPoint3D& p) const {
  const TPoint3D a = A - p, b = B - p, c = C - p;
  // Normals of the three triangles that p forms with the edges; they agree in direction when p is
  // inside. Height above the plane is not checked, so callers should project p first, as
  // ClosestPoint does.
  const TPoint3D u = b.CrossProduct(c), v = c.CrossProduct(a), w = a.CrossProduct(b);
  if (u.DotProduct(v) < 0) return false;
  if (u.DotProduct(w) < 0) return false;
  // On the line through an edge u vanishes and the two tests above pass; v and w still tell.
  return v.DotProduct(w) >= 0;
}

TPlane TTriangle::ToPlane() const {
  const TPoint3D N = (B - A).CrossProduct(C - A).Normalize();
  // The distance is N * A with a plus sign, the form TPlane::ClosestPoint and TPlane::Raycast
  // subtract from.
  return TPlane::Create(N, float(N.DotProduct(A)));
}

TAABB TTriangle::ToAABB() const { return TAABB::FromMinMax(Point3DMin(Point3DMin(A, B), C), Point3DMax(Point3DMax(A, B), C)); }

// Edges are 0 = AB, 1 = BC and 2 = CA; AInverse swaps the ends. Another index returns the line
// built from 0, with no swap.
TLine TTriangle::GetLine(int AIndex, bool AInverse) const {
  TLine L(0);
  switch (AIndex) {
    case 0: L = TLine(A, B); break;
    case 1: L = TLine(B, C); break;
    case 2: L = TLine(C, A); break;
    default: return L;
  }
  if (AInverse) std::swap(L.Start, L.Stop);
  return L;
}

namespace {

// The nearest of the three edges' closest points; the first wins a tie.
TPoint3D ClosestOnEdges(const TTriangle& T, const TPoint3D& p) {
  TPoint3D Best;
  double BestD = std::numeric_limits<double>::infinity();
  for (int I = 0; I < 3; ++I) {
    const TPoint3D Q = T.GetLine(I, false).ClosestPoint(p);
    const TPoint3D D = Q - p;
    const double Dist = D.DotProduct(D);
    if (Dist < BestD) {
      BestD = Dist;
      Best = Q;
    }
  }
  return Best;
}

}  // namespace

TPoint3D TTriangle::ClosestPoint(const TPoint3D& p) const {
  // A triangle without area has no plane; its closest point lies on an edge.
  if (IsDegenerate()) return ClosestOnEdges(*this, p);
  // The foot of the perpendicular is the nearest point if it falls inside the triangle; otherwise
  // the nearest point is on an edge.
  const TPoint3D Q = ToPlane().ClosestPoint(p);
  if (Contains(Q)) return Q;
  return ClosestOnEdges(*this, p);
}

TPoint3D TTriangle::ClosestPoint2(const TPoint3D& pSource) const {
  if (IsDegenerate()) return ClosestOnEdges(*this, pSource);
  const TPoint3D E0 = B - A, E1 = C - A, W = A - pSource;
  const float a = float(E0.DotProduct(E0)), b = float(E0.DotProduct(E1)), c = float(E1.DotProduct(E1));
  const float d = float(E0.DotProduct(W)), e = float(E1.DotProduct(W));
  const float Det = float(double(a) * c - double(b) * b);
  // Still multiplied by Det, which saves a division until the interior case; signs and the
  // comparison of s + t with Det hold as long as Det is positive.
  float s = float(double(b) * e - double(c) * d);
  float t = float(double(b) * d - double(a) * e);
  // The squared length of edge BC, the divisor whenever the nearest point is sought on that edge.
  const float k = a - 2 * b + c;
  auto Clamp01 = [](double X) { return ClampFloat(float(X), 0, 1); };
  if (s + t < Det) {
    if (s < 0) {
      // Beyond corner A: a negative d means that moving from A towards B comes closer, so AB is
      // searched, otherwise AC.
      if (t < 0 && d < 0) {
        s = Clamp01(-d / a);
        t = 0;
      } else {
        s = 0;
        t = Clamp01(-e / c);
      }
    } else if (t < 0) {
      s = Clamp01(-d / a);
      t = 0;
    } else {
      s = float(double(s) / Det);
      t = float(double(t) / Det);
    }
  } else {
    if (s < 0) {
      // Beyond corner C: BC is searched if moving from C towards B comes closer, otherwise AC.
      if (c + e > b + d) {
        s = Clamp01((double(c) + e - b - d) / k);
        t = 1 - s;
      } else {
        s = 0;
        t = Clamp01(-e / c);
      }
    } else if (t < 0) {
      // Beyond edge BC towards AB: the mirror of the case above with s and t swapped.
      if (a + d > b + e) {
        t = Clamp01((double(a) + d - b - e) / k);
        s = 1 - t;
      } else {
        t = 0;
        s = Clamp01(-d / a);
      }
    } else {
      // Beyond BC, where s + t = 1. In the example triangle the source (1, 1, 0) gives s = (1 - 1
      // - 0 + 1) / 2 = 0.5 and the point (0.5, 0.5, 0).
      s = Clamp01((double(c) + e - b - d) / k);
      t = 1 - s;
    }
  }
  return A + E0 * s + E1 * t;
}

void TTriangle::Transform(const TPoint3D& APos, const TMat3& ARot) {
  // Points are row vectors multiplied from the left, so the rotation applies before the
  // translation.
  Transform(ARot.ToMatrix3D() * TMatrix3D::CreateTranslation(APos));
}

void TTriangle::Transform(const TMatrix3D& AMat) {
  A = A * AMat;
  B = B * AMat;
  C = C * AMat;
}

bool TTriangle::IntersectsWith(const TAABB& AABB) const {
  const TPoint3D U[3] = {TPoint3D::Create(1, 0, 0), TPoint3D::Create(0, 1, 0), TPoint3D::Create(0, 0, 1)};
  return BoxTriangleOverlap(AABB, *this, U);
}

bool TTriangle::IntersectsWith(const TOBB& OBB) const {
  const TPoint3D U[3] = {OBB.Orientation.ex, OBB.Orientation.ey, OBB.Orientation.ez};
  return BoxTriangleOverlap(OBB, *this, U);
}

bool TTriangle::IntersectsWith(const TTriangle& ATriangle) const {
  const TPoint3D F[3] = {B - A, C - B, A - C};
  const TPoint3D G[3] = {ATriangle.B - ATriangle.A, ATriangle.C - ATriangle.B, ATriangle.A - ATriangle.C};
  // The two normals and the nine products of one edge from each triangle.
  TPoint3D Axes[11];
  int N = 0;
  Axes[N++] = F[0].CrossProduct(F[1]);
  Axes[N++] = G[0].CrossProduct(G[1]);
  for (const TPoint3D& Gi : G)
    for (const TPoint3D& Fj : F) Axes[N++] = Gi.CrossProduct(Fj);
  for (const TPoint3D& Axis : Axes)
    if (!OverlapOnAxis(*this, ATriangle, Axis)) return false;
  return true;
}

// Same eleven axes as IntersectsWith, but parallel edges get a substitute axis from SatCrossEdge
// in place of a vanished product, which gives coplanar triangles axes within their plane.
bool TTriangle::IntersectsWithRobust(const TTriangle& ATriangle) const {
  const TTriangle& O = ATriangle;
  TPoint3D Axes[11];
  int N = 0;
  // Two neighbouring edges of one triangle give its normal.
  Axes[N++] = SatCrossEdge(A, B, B, C);
  Axes[N++] = SatCrossEdge(O.A, O.B, O.B, O.C);
  const TPoint3D OE[3][2] = {{O.A, O.B}, {O.B, O.C}, {O.C, O.A}};
  const TPoint3D TE[3][2] = {{A, B}, {B, C}, {C, A}};
  for (const auto& P : OE)
    for (const auto& R : TE) Axes[N++] = SatCrossEdge(P[0], P[1], R[0], R[1]);
  for (const TPoint3D& Axis : Axes) {
    // A gap on an axis of almost no length is rounding noise and must not count as separation.
    if (!OverlapOnAxis(*this, O, Axis) && !NearlyEqual(Point3DLengthSq(Axis), 0)) return false;
  }
  return true;
}

TPoint3D TTriangle::SatCrossEdge(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C, const TPoint3D& D) {
  const TPoint3D AB = A - B, CD = C - D;
  TPoint3D R = AB.CrossProduct(CD);
  if (!NearlyEqual(Point3DLengthSq(R), 0)) return R;
  // The edges are parallel. This is the normal of the plane holding both, and its product with AB
  // lies in that plane at right angles to AB. Edges from (0, 0, 0) to (1, 0, 0) and (0, 2, 0) to
  // (1, 2, 0) give (0, -2, 0). Edges on one line give zero.
  const TPoint3D Axis = AB.CrossProduct(C - A);
  R = AB.CrossProduct(Axis);
  if (!NearlyEqual(Point3DLengthSq(R), 0)) return R;
  return TPoint3D();
}

TPoint3D TTriangle::Barycentric(const TPoint3D& p) const {
  // Weights of -1 lie outside the accepted range, so both ray tests treat a degenerate triangle as
  // a miss.
  if (IsDegenerate()) return TPoint3D::Create(-1, -1, -1);
  const TPoint3D ap = p - A, bp = p - B, cp = p - C;
  const TPoint3D ab = B - A, ac = C - A, bc = C - B, cb = B - C, ca = A - C;
  // Removing the part along BC leaves a vector at right angles to BC, so x falls from 1 at A to 0
  // on BC; y and z do the same for B and C. For A = (0, 0, 0), B = (1, 0, 0), C = (0, 1, 0) and p
  // = (0.25, 0.25, 0) the weights are 0.5, 0.25 and 0.25.
  TPoint3D v = ab - ProjectVector(ab, cb);
  const float x = float(1.0 - v.DotProduct(ap) / v.DotProduct(ab));
  v = bc - ProjectVector(bc, ac);
  const float y = float(1.0 - v.DotProduct(bp) / v.DotProduct(bc));
  v = ca - ProjectVector(ca, ab);
  const float z = float(1.0 - v.DotProduct(cp) / v.DotProduct(ca));
  return TPoint3D::Create(x, y, z);
}

TPoint3D TTriangle::Center() const {
  // Summed in double, so large coordinates neither overflow nor lose digits before the division.
  return TPoint3D::Create(float((double(A.X) + B.X + C.X) / 3), float((double(A.Y) + B.Y + C.Y) / 3),
                          float((double(A.Z) + B.Z + C.Z) / 3));
}

namespace {
// A point on an edge two triangles share lies in both, but its coordinates, worked out in single
// precision, come out a hair outside one or the other; a ray along a shared edge would then miss
// both. The margin, far below any pixel, closes that seam.
constexpr float EdgeMargin = 1e-5f;
// A weight of -0.000005 still passes, while NaN fails both comparisons.
bool InUnit(float V) { return V >= -EdgeMargin && V <= 1 + EdgeMargin; }
}  // namespace

float TTriangle::Raycast(const TRaycastData& ARay) const {
  // The plane test turns away rays from behind, so the triangle can be hit from its front side
  // only.
  const float T = ToPlane().Raycast(ARay);
  if (T < 0) return T;
  const TPoint3D W = Barycentric(PointOnRay(ARay, T));
  return (InUnit(W.X) && InUnit(W.Y) && InUnit(W.Z)) ? T : -1;
}

bool TTriangle::Raycast(const TRaycastData& ARay, PRaycastResult AResult) const {
  if (AResult) *AResult = TRaycastResult();
  const TPlane Plane = ToPlane();
  TRaycastResult PlaneHit;
  if (!Plane.Raycast(ARay, &PlaneHit)) return false;
  // The barycentric test and the reported hit share this one point, so they cannot disagree.
  const TPoint3D P = PointOnRay(ARay, PlaneHit.T);
  const TPoint3D W = Barycentric(P);
  if (!(InUnit(W.X) && InUnit(W.Y) && InUnit(W.Z))) return false;
  if (AResult) {
    AResult->T = PlaneHit.T;
    AResult->Hit = true;
    AResult->Point = P;
    AResult->Normal = Plane.Normal;
  }
  return true;
}

namespace {

// The callers compare the hit's T with the line's length, which is meaningful only if the
// direction has unit length.
TRaycastData RayAlong(const TLine& ALine, bool AInverse) {
  TRaycastData Ray;
  Ray.Start = AInverse ? ALine.Stop : ALine.Start;
  Ray.Dir = ALine.GetDirection(AInverse);
  return Ray;
}

}  // namespace

bool TTriangle::Raycast(const TOBB& OBB, std::vector<TRaycastResult>& AResult) const {
  // Three triangle edges and twelve box edges, with at most one hit kept for each, so fifteen
  // slots suffice.
  AResult.assign(15, TRaycastResult());
  std::size_t Count = 0;
  for (int I = 0; I < 3; ++I) {
    const TLine Line = GetLine(I, false);
    for (bool Inverse : {false, true}) {
      TRaycastResult Res;
      const float T = OBB.Raycast(RayAlong(Line, Inverse), &Res);
      if (T > 0 && Res.Hit && Res.T <= Line.Length()) {
        AResult[Count++] = Res;
        break;
      }
    }
  }
  const TPlane Plane = ToPlane();
  for (const TEdge& Edge : OBB.GetEdges()) {
    const TLine Line(Edge);
    // The plane accepts only rays against its normal, so an edge running the other way is found on
    // the reversed pass.
    for (bool Inverse : {false, true}) {
      TRaycastResult Res;
      if (Plane.Raycast(RayAlong(Line, Inverse), &Res) && Res.Hit && Res.T < Line.Length()) {
        AResult[Count++] = Res;
        break;
      }
    }
  }
  AResult.resize(Count);
  return Count > 0;
}

// Sends the edges of ATriangle through this triangle, not the reverse, so swapping the two can
// change the result. At most three hits come back.
bool TTriangle::Raycast(const TTriangle& ATriangle, std::vector<TRaycastResult>& AResult) const {
  AResult.assign(15, TRaycastResult());
  std::size_t Count = 0;
  for (int I = 0; I < 3; ++I) {
    const TLine Line = ATriangle.GetLine(I, false);
    // A triangle is hit from its front only, so each edge is tried both ways and the first hit
    // ends the attempt.
    for (bool Inverse : {false, true}) {
      TRaycastResult Res;
      if (Raycast(RayAlong(Line, Inverse), &Res) && Res.Hit && Res.T <= Line.Length()) {
        AResult[Count++] = Res;
        break;
      }
    }
  }
  // Cuts off the unused slots, so the list holds real hits only and is empty when the result is
  // false.
  AResult.resize(Count);
  return Count > 0;
}

}  // namespace Vexaris
