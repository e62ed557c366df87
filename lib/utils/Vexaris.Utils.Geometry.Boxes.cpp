// Axis-aligned and oriented boxes.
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

// A ray direction component this close to zero is nudged by the same amount, so the slab divisions
// do not divide by zero.
constexpr float SlabEpsilon = 1e-7f;
constexpr float MaxSingle = 3.4028235e38f;

TPoint3D Unit(int AAxis, float ASign) {
  TPoint3D P;
  P[AAxis] = ASign;
  return P;
}

}  // namespace

// ---- TAABB ----

TAABB TAABB::Create(float X, float Y, float Z) {
  // The arguments are full edge lengths around the origin: Create(2, 4, 6) spans (-1, -2, -3) to
  // (1, 2, 3).
  const TPoint3D Half = TPoint3D::Create(X, Y, Z) / 2;
  return FromMinMax(-Half, Half);
}

// The offset moves both corners and leaves the size alone: on one axis, origin 1, size 2 and
// offset 3 give 4 to 6.
TAABB TAABB::CreateFromOrigin(const TPoint3D& AOrigin, const TPoint3D& ASize, const TPoint3D& AOffset) {
  return FromMinMax(AOrigin + AOffset, AOrigin + ASize + AOffset);
}

// The corners are stored unsorted, so the caller must pass AMin no greater than AMax on each axis;
// the containment and overlap tests depend on it.
TAABB TAABB::FromMinMax(const TPoint3D& AMin, const TPoint3D& AMax) {
  TAABB B;
  B.Min = AMin;
  B.Max = AMax;
  return B;
}

TAABB TAABB::FromBoundingBox(const TBoundingBox& ABox) {
  // Top becomes the smaller Y and Bottom the larger, so the source box is expected to have Y
  // growing downwards.
  return FromMinMax(TPoint3D::Create(ABox.Left, ABox.Top, ABox.Near), TPoint3D::Create(ABox.Right, ABox.Bottom, ABox.Far));
}

// Shared faces count as inside, so a box contains itself.
bool TAABB::Contains(const TAABB& Other) const {
  return Other.Min.X >= Min.X && Other.Min.Y >= Min.Y && Other.Min.Z >= Min.Z && Max.X >= Other.Max.X &&
         Max.Y >= Other.Max.Y && Max.Z >= Other.Max.Z;
}

bool TAABB::Contains(const TPoint3D& P) const {
  return Min.X <= P.X && P.X <= Max.X && Min.Y <= P.Y && P.Y <= Max.Y && Min.Z <= P.Z && P.Z <= Max.Z;
}

float TAABB::SurfaceArea() const {
  const TPoint3D D = Max - Min;
  // Worked in double to limit rounding: edges 1, 2 and 3 give 2 * (2 + 3 + 6) = 22.
  return float(2.0 * (double(D.X) * D.Y + double(D.X) * D.Z + double(D.Y) * D.Z));
}

namespace {

// The slab test with the axes and sides that bound it, for the hit normal.
struct TSlabHit {
  // Stays negative when the ray misses; both Raycast overloads pass this value on.
  float T = -1;
  int Axis = 0;
  float Sign = 0;  // outward normal along Axis
};

// Cuts the ray with the three pairs of faces and keeps the latest entry and the earliest exit. For
// X from -1 to 1 and a ray from x = -5 along +X, entry is at 4 and exit at 6, and the hit normal
// is -X. T counts in lengths of Dir.
TSlabHit SlabTest(const TAABB& B, const TRaycastData& ARay) {
  TPoint3D D = ARay.Dir;
  for (int I = 0; I < 3; ++I)
    if (IsNearZero(D[I], SlabEpsilon)) D[I] = float(double(D[I]) + SlabEpsilon);
  double TMin = -std::numeric_limits<double>::infinity(), TMax = std::numeric_limits<double>::infinity();
  int InAxis = 0, OutAxis = 0;
  float InSign = 0, OutSign = 0;
  for (int I = 0; I < 3; ++I) {
    const float T1 = float((double(B.Min[I]) - ARay.Start[I]) / D[I]);
    const float T2 = float((double(B.Max[I]) - ARay.Start[I]) / D[I]);
    const double Near = std::min(T1, T2), Far = std::max(T1, T2);
    if (Near > TMin) {
      TMin = Near;
      InAxis = I;
      InSign = T1 < T2 ? -1.0f : 1.0f;  // entering through the Min face points to -axis
    }
    if (Far < TMax) {
      TMax = Far;
      OutAxis = I;
      OutSign = T2 > T1 ? 1.0f : -1.0f;
    }
  }
  TSlabHit Hit;
  // An exit behind the start means the box is behind the ray; an exit before the entry means the
  // three ranges share no stretch.
  if (TMax < 0 || TMax < TMin) return Hit;
  // The ray starts inside, so the exit face is reported with its outward normal. From the centre
  // of a box reaching 1 along +X, T is 1 and the normal +X.
  if (TMin < 0) {
    Hit.T = float(TMax);
    Hit.Axis = OutAxis;
    Hit.Sign = OutSign;
  } else {
    Hit.T = float(TMin);
    Hit.Axis = InAxis;
    Hit.Sign = InSign;
  }
  return Hit;
}

}  // namespace

float TAABB::Raycast(const TRaycastData& ARay) const { return SlabTest(*this, ARay).T; }

bool TAABB::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const {
  const TSlabHit Hit = SlabTest(*this, ARay);
  // T is written on a miss too, as -1, together with a cleared normal and point.
  ARes.T = Hit.T;
  if (Hit.T < 0) {
    ARes.Normal = TPoint3D();
    ARes.Point = TPoint3D();
    ARes.Hit = false;
    return false;
  }
  ARes.Normal = Unit(Hit.Axis, Hit.Sign);
  ARes.Hit = true;
  ARes.Point = PointOnRay(ARay, Hit.T);
  return true;
}

// The result spans both boxes and therefore also any gap between them.
TAABB TAABB::Combine(const TAABB& B) const { return FromMinMax(Point3DMin(Min, B.Min), Point3DMax(Max, B.Max)); }

// Minimum plus half the size is the centre only while Min does not exceed Max, because GetSize
// takes absolute values.
TPoint3D TAABB::GetPosition() const { return Min + GetExtent(); }

TPoint3D TAABB::GetSize() const { return Point3DAbs(Max - Min); }

TPoint3D TAABB::GetExtent() const { return GetSize() / 2; }

void TAABB::GetCorners(TCornerArray& APoints) const {
  // The bits of K pick the side: bit 0 for X, bit 1 for Y, bit 2 for Z, a set bit meaning Max.
  // Corner 5 is (Max.X, Min.Y, Max.Z). GetPlanes indexes corners by this order, so the two must
  // change together.
  for (int K = 0; K < 8; ++K) {
    APoints[std::size_t(K)] =
        TPoint3D::Create((K & 1) ? Max.X : Min.X, (K & 2) ? Max.Y : Min.Y, (K & 4) ? Max.Z : Min.Z);
  }
}

void TAABB::GetPlanes(std::vector<TVector3D>& APlanes) const {
  // Three corners of one face per row, in the order Min Z, Max Z, Min Y, Max Y, Max X, Min X.
  static constexpr int Triples[6][3] = {{3, 1, 0}, {7, 5, 4}, {1, 0, 4}, {3, 2, 6}, {3, 1, 5}, {2, 0, 4}};
  TCornerArray C;
  GetCorners(C);
  APlanes.resize(6);
  for (std::size_t I = 0; I < 6; ++I) {
    APlanes[I] = TPlane::Create(C[std::size_t(Triples[I][0])], C[std::size_t(Triples[I][1])],
                                C[std::size_t(Triples[I][2])]).ToVector3D();
  }
}

// Moves the eight corners, rotation first, and takes the axis-aligned box around them. The box can
// grow: a 2 by 2 square turned 45 degrees about Z becomes about 2.83 wide, and repeated calls add
// up.
void TAABB::Transform(const TPoint3D& APos, const TMat3& ARot) {
  TCornerArray C;
  GetCorners(C);
  for (TPoint3D& P : C) P = P * ARot + APos;
  const TBoundingBox B = TBoundingBox::Create(C);
  *this = FromBoundingBox(B);
}

void TAABB::Transform(const TMatrix3D& AMat) {
  TCornerArray C;
  GetCorners(C);
  for (TPoint3D& P : C) P = P * AMat;
  *this = FromBoundingBox(TBoundingBox::Create(C));
}

// Moves each face by AFactor, so an edge grows by twice that: 0 to 2 inflated by 0.5 is -0.5 to
// 2.5. A negative factor beyond half an edge would put Min above Max.
TAABB TAABB::Inflate(float AFactor) const {
  const TPoint3D F = TPoint3D::Create(AFactor, AFactor, AFactor);
  return FromMinMax(Min - F, Max + F);
}

namespace {

// The centre or the corner that ABetter prefers by distance to APos; the centre wins ties.
template <class TBetter>
void PickByDistance(const TAABB& ABox, const TPoint3D& APos, TPoint3D& APt, float& ADistance, TBetter ABetter) {
  TCornerArray C;
  ABox.GetCorners(C);
  APt = ABox.GetPosition();
  ADistance = APt.Distance(APos);
  for (const TPoint3D& P : C) {
    const float D = P.Distance(APos);
    if (ABetter(D, ADistance)) {
      APt = P;
      ADistance = D;
    }
  }
}

}  // namespace

// The choice is among nine points, with faces and edges left out. For a box from -1 to 1 and the
// point (3, 0, 0), a corner at about 2.45 beats the centre at 3, though the face is 2 away.
void TAABB::GetClosestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const {
  PickByDistance(*this, APos, APt, ADistance, [](float D, float Best) { return D < Best; });
}

// The farthest point of a box is one of its corners, so testing the corners is enough here.
void TAABB::GetFarestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const {
  PickByDistance(*this, APos, APt, ADistance, [](float D, float Best) { return D > Best; });
}

// The corner lying farthest along N; a zero component picks Max. N = (1, -1, 0) gives (Max.X,
// Min.Y, Max.Z).
TPoint3D TAABB::GetVertexP(const TPoint3D& N) const {
  return TPoint3D::Create(N.X >= 0 ? Max.X : Min.X, N.Y >= 0 ? Max.Y : Min.Y, N.Z >= 0 ? Max.Z : Min.Z);
}

// The corner opposite to the one GetVertexP picks, lying least far along N.
TPoint3D TAABB::GetVertexN(const TPoint3D& N) const {
  return TPoint3D::Create(N.X >= 0 ? Min.X : Max.X, N.Y >= 0 ? Min.Y : Max.Y, N.Z >= 0 ? Min.Z : Max.Z);
}

// ---- TOBB ----

TOBB TOBB::Create(float AWidth, float AHeight, float ADepth) {
  // Width, height and depth are full lengths and are halved here, while the overloads taking ASize
  // store it as half lengths.
  return Create(TPoint3D::Create(AWidth, AHeight, ADepth) / 2, TPoint3D(), TMat3::Identity());
}

TOBB TOBB::Create(const TPoint3D& ASize, const TPoint3D& APosition) {
  return Create(ASize, APosition, TMat3::Identity());
}

// The rows of AOrientation should be perpendicular unit vectors, because Contains and ClosestPoint
// compare projections on them directly with the half sizes.
TOBB TOBB::Create(const TPoint3D& ASize, const TPoint3D& APosition, const TMat3& AOrientation) {
  TOBB B;
  B.Size = ASize;
  B.Position = APosition;
  B.Orientation = AOrientation;
  return B;
}

TPoint3D& TOBB::GetAxis(int AIndex) { return Orientation.GetRow(AIndex); }

const TPoint3D& TOBB::GetAxis(int AIndex) const { return Orientation.GetRow(AIndex); }

bool TOBB::Contains(const TPoint3D& APoint) const {
  const TPoint3D D = APoint - Position;
  for (int I = 0; I < 3; ++I) {
    // The projection is the point's offset along one box axis, valid from minus to plus the half
    // size, faces included.
    const double P = D.DotProduct(GetAxis(I));
    if (P > Size[I] || P < -Size[I]) return false;
  }
  return true;
}

void TOBB::GetCorners(std::vector<TPoint3D>& AVertices) const {
  // GetEdges refers to the corners by their place in this table, so reordering it would connect
  // the wrong ones.
  static constexpr int Signs[8][3] = {{1, 1, 1},   {-1, 1, 1},  {1, -1, 1},  {1, 1, -1},
                                      {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
  AVertices.resize(8);
  for (std::size_t K = 0; K < 8; ++K) {
    TPoint3D P = Position;
    for (int I = 0; I < 3; ++I) P += GetAxis(I) * (double(Signs[K][I]) * Size[I]);
    AVertices[K] = P;
  }
}

std::vector<TEdge> TOBB::GetEdges() const {
  // The two corners of a pair differ in one sign. The first four pairs run round the -Z face, the
  // next four round the +Z face, and the last four join the two.
  static constexpr int Pairs[12][2] = {{4, 5}, {5, 3}, {3, 6}, {6, 4}, {7, 2}, {2, 0},
                                       {0, 1}, {1, 7}, {2, 5}, {7, 4}, {0, 3}, {1, 6}};
  std::vector<TPoint3D> C;
  GetCorners(C);
  std::vector<TEdge> Edges(12);
  for (std::size_t I = 0; I < 12; ++I) Edges[I] = TEdge{C[std::size_t(Pairs[I][0])], C[std::size_t(Pairs[I][1])]};
  return Edges;
}

TAABB TOBB::GetAABB() const {
  std::vector<TPoint3D> C;
  GetCorners(C);
  // Starts inside out, so the first corner replaces both bounds.
  TAABB B = TAABB::FromMinMax(TPoint3D::Create(MaxSingle, MaxSingle, MaxSingle),
                              TPoint3D::Create(-MaxSingle, -MaxSingle, -MaxSingle));
  for (const TPoint3D& P : C) {
    B.Min = Point3DMin(B.Min, P);
    B.Max = Point3DMax(B.Max, P);
  }
  return B;
}

std::unique_ptr<TMeshData> TOBB::ToMeshData() const {
  std::vector<TPoint3D> C;
  GetCorners(C);
  auto Data = std::make_unique<TMeshData>();
  Data->VertexBuffer().SetLength(8);
  Data->IndexBuffer().SetLength(8);
  // One index per corner, in the order of GetCorners; no faces are built.
  for (int I = 0; I < 8; ++I) {
    Data->VertexBuffer().SetVertices(I, C[std::size_t(I)]);
    Data->IndexBuffer().SetIndices(I, I);
  }
  return Data;
}

TPoint3D TOBB::ClosestPoint(const TPoint3D& APoint) const {
  TPoint3D Result = Position;
  const TPoint3D Dir = APoint - Position;
  for (int I = 0; I < 3; ++I) {
    double P = Dir.DotProduct(GetAxis(I));
    // Clamping per axis keeps the result in the box: an offset of 3 with half size 1 becomes 1,
    // and a point inside comes back unchanged apart from rounding.
    P = std::min(std::max(P, -double(Size[I])), double(Size[I]));
    Result += GetAxis(I) * P;
  }
  return Result;
}

float TOBB::Raycast(const TRaycastData& ARay) const { return Raycast(ARay, nullptr); }

// The slab test in the box's own axes: F is the ray's speed along an axis and E the centre's
// offset from the ray start. AResult may be null; on a miss it is left reset.
float TOBB::Raycast(const TRaycastData& ARay, PRaycastResult AResult) const {
  if (AResult) *AResult = TRaycastResult();
  const TPoint3D P = Position - ARay.Start;
  float F[3], E[3], T[6];
  for (int I = 0; I < 3; ++I) {
    F[I] = float(GetAxis(I).DotProduct(ARay.Dir));
    E[I] = float(GetAxis(I).DotProduct(P));
  }
  for (int I = 0; I < 3; ++I) {
    if (NearlyEqual(F[I], 0)) {
      // Parallel to this slab: outside it means no hit at all.
      if (-E[I] - Size[I] > 0 || -E[I] + Size[I] < 0) return -1;
      // The start already lies between these two faces, so a tiny speed pushes their crossings far
      // out and the other axes decide: E = 0 and Size = 1 give 100000 and -100000.
      F[I] = 1e-5f;
    }
    T[2 * I] = float((double(E[I]) + Size[I]) / F[I]);      // the +axis face
    T[2 * I + 1] = float((double(E[I]) - Size[I]) / F[I]);  // the -axis face
  }
  double TMin = -std::numeric_limits<double>::infinity(), TMax = std::numeric_limits<double>::infinity();
  int InAxis = 0, OutAxis = 0;
  float InSign = 0, OutSign = 0;
  for (int I = 0; I < 3; ++I) {
    const float Near = std::min(T[2 * I], T[2 * I + 1]), Far = std::max(T[2 * I], T[2 * I + 1]);
    if (Near > TMin) {
      TMin = Near;
      InAxis = I;
      // Meeting the +axis face first means entering through it, so the normal points along +axis.
      InSign = T[2 * I] < T[2 * I + 1] ? 1.0f : -1.0f;
    }
    if (Far < TMax) {
      TMax = Far;
      OutAxis = I;
      OutSign = T[2 * I] > T[2 * I + 1] ? 1.0f : -1.0f;
    }
  }
  if (TMax < 0 || TMax < TMin) return -1;
  // A start inside the box reports the exit face, as the TAABB test does.
  const bool Inside = TMin < 0;
  const float Result = float(Inside ? TMax : TMin);
  if (AResult) {
    AResult->T = Result;
    AResult->Hit = true;
    AResult->Point = PointOnRay(ARay, Result);
    const int Axis = Inside ? OutAxis : InAxis;
    AResult->Normal = Point3DNormalize(GetAxis(Axis)) * double(Inside ? OutSign : InSign);
  }
  return Result;
}

}  // namespace Vexaris
