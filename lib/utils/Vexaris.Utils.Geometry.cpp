#include "utils/Vexaris.Utils.Geometry.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "utils/Vexaris.Utils.Math.h"
#include "utils/Vexaris.Utils.Vectors.h"

namespace Vexaris {

namespace {

constexpr float SlabEpsilon = 1e-7f;
constexpr float MaxSingle = 3.4028235e38f;

TPoint3D Unit(int AAxis, float ASign) {
  TPoint3D P;
  P[AAxis] = ASign;
  return P;
}

// Start + Dir * T, per component in double.
TPoint3D PointOnRay(const TRaycastData& ARay, float T) {
  return TPoint3D::Create(float(ARay.Start.X + double(ARay.Dir.X) * T), float(ARay.Start.Y + double(ARay.Dir.Y) * T),
                          float(ARay.Start.Z + double(ARay.Dir.Z) * T));
}

struct TInterval {
  double Min, Max;
};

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

template <typename TFirst, typename TSecond>
bool OverlapOnAxis(const TFirst& AFirst, const TSecond& ASecond, const TPoint3D& AAxis) {
  const TInterval A = GetInterval(AFirst, AAxis);
  const TInterval B = GetInterval(ASecond, AAxis);
  return B.Min <= A.Max && A.Min <= B.Max;
}

TPoint3D ProjectVector(const TPoint3D& V, const TPoint3D& D) { return D * (V.DotProduct(D) / D.DotProduct(D)); }

// The 13-axis separating-axis test of a box with the axes U against a triangle.
template <typename TBox>
bool BoxTriangleOverlap(const TBox& ABox, const TTriangle& T, const TPoint3D (&U)[3]) {
  const TPoint3D F[3] = {T.B - T.A, T.C - T.B, T.A - T.C};
  TPoint3D Axes[13];
  int N = 0;
  for (const TPoint3D& Ui : U) Axes[N++] = Ui;
  for (const TPoint3D& Ui : U)
    for (const TPoint3D& Fj : F) Axes[N++] = Ui.CrossProduct(Fj);
  Axes[N++] = F[0].CrossProduct(F[1]);
  for (const TPoint3D& Axis : Axes)
    if (!OverlapOnAxis(ABox, T, Axis)) return false;
  return true;
}

}  // namespace

bool NearlyEqual(float A, float B) {
  const double DA = A, DB = B;
  return std::fabs(DA - DB) <= std::max(1.0, std::max(std::fabs(DA), std::fabs(DB))) * 1e-8;
}

// ---- TRaycastData ----

void TRaycastData::_Set(const TPoint3D& StartPoint, const TPoint3D& Direction, float EndPointTime) {
  Start = StartPoint;
  Dir = Direction;
  T = EndPointTime;
}

TPoint3D TRaycastData::GetImpactPoint() const { return PointOnRay(*this, Toi); }

// ---- TLine ----

TLine::TLine(int) {}

TLine::TLine(const TPoint3D& A, const TPoint3D& B) : Start(A), Stop(B) {}

TLine::TLine(const TEdge& AEdge) : Start(AEdge.Start), Stop(AEdge.Stop) {}

bool TLine::Contains(const TPoint3D& p) const { return Point3DLengthSq(ClosestPoint(p) - p) < 1e-8f; }

TPoint3D TLine::ClosestPoint(const TPoint3D& p) const {
  const TPoint3D AB = Stop - Start;
  const double Len2 = AB.DotProduct(AB);
  if (Len2 == 0.0) return Start;  // a point: no direction to project on
  double T = (p - Start).DotProduct(AB) / Len2;
  T = std::min(std::max(T, 0.0), 1.0);
  return Start + AB * T;
}

bool TLine::SphereLinetest(const TPoint3D& APos, float ARadius) const {
  return double(ARadius) * ARadius >= Point3DLengthSq(APos - ClosestPoint(APos));
}

bool TLine::AABBLinetest(const TAABB& AABB) const {
  TRaycastData Ray;
  Ray.Start = Start;
  Ray.Dir = Point3DNormalize(Stop - Start);
  const float T = AABB.Raycast(Ray);
  return T >= 0 && LengthSq() >= T * T;
}

bool TLine::OBBLinetest(const TOBB& OBB) const { return OBBLinetest(OBB, nullptr); }

bool TLine::OBBLinetest(const TOBB& OBB, PRaycastResult AResult) const {
  TRaycastData Ray;
  Ray.Start = Start;
  Ray.Dir = Point3DNormalize(Stop - Start);
  const float T = OBB.Raycast(Ray, AResult);
  return T >= 0 && LengthSq() >= T * T;
}

bool TLine::TriangleLinetest(PTriangle triangle) const {
  if (triangle == nullptr) return false;
  TRaycastData Ray;
  Ray.Start = Start;
  Ray.Dir = Point3DNormalize(Stop - Start);
  const float T = triangle->Raycast(Ray);
  return T >= 0 && LengthSq() >= T * T;
}

float TLine::Length() const { return Start.Distance(Stop); }

float TLine::LengthSq() const { return Point3DLengthSq(Stop - Start); }

TPoint3D TLine::GetDirection(bool AInverse) const {
  return AInverse ? Point3DNormalize(Start - Stop) : Point3DNormalize(Stop - Start);
}

// ---- TAABB ----

TAABB TAABB::Create(float X, float Y, float Z) {
  const TPoint3D Half = TPoint3D::Create(X, Y, Z) / 2;
  return FromMinMax(-Half, Half);
}

TAABB TAABB::CreateFromOrigin(const TPoint3D& AOrigin, const TPoint3D& ASize, const TPoint3D& AOffset) {
  return FromMinMax(AOrigin + AOffset, AOrigin + ASize + AOffset);
}

TAABB TAABB::FromMinMax(const TPoint3D& AMin, const TPoint3D& AMax) {
  TAABB B;
  B.Min = AMin;
  B.Max = AMax;
  return B;
}

TAABB TAABB::FromBoundingBox(const TBoundingBox& ABox) {
  return FromMinMax(TPoint3D::Create(ABox.Left, ABox.Top, ABox.Near), TPoint3D::Create(ABox.Right, ABox.Bottom, ABox.Far));
}

bool TAABB::Contains(const TAABB& Other) const {
  return Other.Min.X >= Min.X && Other.Min.Y >= Min.Y && Other.Min.Z >= Min.Z && Max.X >= Other.Max.X &&
         Max.Y >= Other.Max.Y && Max.Z >= Other.Max.Z;
}

bool TAABB::Contains(const TPoint3D& P) const {
  return Min.X <= P.X && P.X <= Max.X && Min.Y <= P.Y && P.Y <= Max.Y && Min.Z <= P.Z && P.Z <= Max.Z;
}

float TAABB::SurfaceArea() const {
  const TPoint3D D = Max - Min;
  return float(2.0 * (double(D.X) * D.Y + double(D.X) * D.Z + double(D.Y) * D.Z));
}

namespace {

// The slab test with the axes and sides that bound it, for the hit normal.
struct TSlabHit {
  float T = -1;
  int Axis = 0;
  float Sign = 0;  // outward normal along Axis
};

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
  if (TMax < 0 || TMax < TMin) return Hit;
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

TAABB TAABB::Combine(const TAABB& B) const { return FromMinMax(Point3DMin(Min, B.Min), Point3DMax(Max, B.Max)); }

TPoint3D TAABB::GetPosition() const { return Min + GetExtent(); }

TPoint3D TAABB::GetSize() const { return Point3DAbs(Max - Min); }

TPoint3D TAABB::GetExtent() const { return GetSize() / 2; }

void TAABB::GetCorners(TCornerArray& APoints) const {
  for (int K = 0; K < 8; ++K) {
    APoints[std::size_t(K)] =
        TPoint3D::Create((K & 1) ? Max.X : Min.X, (K & 2) ? Max.Y : Min.Y, (K & 4) ? Max.Z : Min.Z);
  }
}

void TAABB::GetPlanes(std::vector<TVector3D>& APlanes) const {
  static constexpr int Triples[6][3] = {{3, 1, 0}, {7, 5, 4}, {1, 0, 4}, {3, 2, 6}, {3, 1, 5}, {2, 0, 4}};
  TCornerArray C;
  GetCorners(C);
  APlanes.resize(6);
  for (std::size_t I = 0; I < 6; ++I) {
    APlanes[I] = TPlane::Create(C[std::size_t(Triples[I][0])], C[std::size_t(Triples[I][1])],
                                C[std::size_t(Triples[I][2])]).ToVector3D();
  }
}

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

TAABB TAABB::Inflate(float AFactor) const {
  const TPoint3D F = TPoint3D::Create(AFactor, AFactor, AFactor);
  return FromMinMax(Min - F, Max + F);
}

void TAABB::GetClosestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const {
  TCornerArray C;
  GetCorners(C);
  APt = GetPosition();
  ADistance = APt.Distance(APos);
  for (const TPoint3D& P : C) {
    const float D = P.Distance(APos);
    if (D < ADistance) {
      APt = P;
      ADistance = D;
    }
  }
}

void TAABB::GetFarestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const {
  TCornerArray C;
  GetCorners(C);
  APt = GetPosition();
  ADistance = APt.Distance(APos);
  for (const TPoint3D& P : C) {
    const float D = P.Distance(APos);
    if (D > ADistance) {
      APt = P;
      ADistance = D;
    }
  }
}

TPoint3D TAABB::GetVertexP(const TPoint3D& N) const {
  return TPoint3D::Create(N.X >= 0 ? Max.X : Min.X, N.Y >= 0 ? Max.Y : Min.Y, N.Z >= 0 ? Max.Z : Min.Z);
}

TPoint3D TAABB::GetVertexN(const TPoint3D& N) const {
  return TPoint3D::Create(N.X >= 0 ? Min.X : Max.X, N.Y >= 0 ? Min.Y : Max.Y, N.Z >= 0 ? Min.Z : Max.Z);
}

// ---- TOBB ----

TOBB TOBB::Create(float AWidth, float AHeight, float ADepth) {
  return Create(TPoint3D::Create(AWidth, AHeight, ADepth) / 2, TPoint3D(), TMat3::Identity());
}

TOBB TOBB::Create(const TPoint3D& ASize, const TPoint3D& APosition) {
  return Create(ASize, APosition, TMat3::Identity());
}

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
    const double P = D.DotProduct(GetAxis(I));
    if (P > Size[I] || P < -Size[I]) return false;
  }
  return true;
}

void TOBB::GetCorners(std::vector<TPoint3D>& AVertices) const {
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
    P = std::min(std::max(P, -double(Size[I])), double(Size[I]));
    Result += GetAxis(I) * P;
  }
  return Result;
}

float TOBB::Raycast(const TRaycastData& ARay) const { return Raycast(ARay, nullptr); }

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
      InSign = T[2 * I] < T[2 * I + 1] ? 1.0f : -1.0f;
    }
    if (Far < TMax) {
      TMax = Far;
      OutAxis = I;
      OutSign = T[2 * I] > T[2 * I + 1] ? 1.0f : -1.0f;
    }
  }
  if (TMax < 0 || TMax < TMin) return -1;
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
  for (int I = 0; I < 3; ++I) R += double(AOBB.Size[I]) * std::fabs(Normal.DotProduct(AOBB.GetAxis(I)));
  return std::fabs(Normal.DotProduct(AOBB.Position) - Distance) <= R;
}

bool TPlane::IntersectsWith(const TAABB& AAABB) const {
  const TPoint3D Extent = AAABB.GetExtent();
  double R = 0;
  for (int I = 0; I < 3; ++I) R += double(Extent[I]) * std::fabs(Normal[I]);
  return std::fabs(Normal.DotProduct(AAABB.GetPosition()) - Distance) <= R;
}

bool TPlane::IntersectsWith(const TPlane& APlane) const {
  const TPoint3D Cross = Normal.CrossProduct(APlane.Normal);
  if (Cross.DotProduct(Cross) >= 1e-8) return true;
  // Parallel: they meet only when they are the same plane.
  const double L1 = std::sqrt(Normal.DotProduct(Normal)), L2 = std::sqrt(APlane.Normal.DotProduct(APlane.Normal));
  if (L1 == 0 || L2 == 0) return false;
  const double Sign = Normal.DotProduct(APlane.Normal) < 0 ? -1.0 : 1.0;
  return std::fabs(Distance / L1 - Sign * APlane.Distance / L2) <= 1e-6 * std::max(1.0, std::fabs(Distance / L1));
}

float TPlane::SignedDistance(const TPoint3D& APoint) const { return float(Normal.DotProduct(APoint) + Distance); }

float TPlane::Raycast(const TRaycastData& ray) const {
  const double ND = ray.Dir.DotProduct(Normal);
  const double PN = ray.Start.DotProduct(Normal);
  if (ND >= 0) return -1;
  const float T = float((Distance - PN) / ND);
  return T >= 0 ? T : -1;
}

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
  const TPoint3D N = (B - A).CrossProduct(C - A);
  return NearlyEqual(float(N.DotProduct(N)), 0);
}

bool TTriangle::Contains(const TPoint3D& p) const {
  const TPoint3D a = A - p, b = B - p, c = C - p;
  const TPoint3D u = b.CrossProduct(c), v = c.CrossProduct(a), w = a.CrossProduct(b);
  if (u.DotProduct(v) < 0) return false;
  if (u.DotProduct(w) < 0) return false;
  // On the line through an edge u vanishes and the two tests above pass; v and w still tell.
  return v.DotProduct(w) >= 0;
}

TPlane TTriangle::ToPlane() const {
  const TPoint3D N = (B - A).CrossProduct(C - A).Normalize();
  return TPlane::Create(N, float(N.DotProduct(A)));
}

TAABB TTriangle::ToAABB() const { return TAABB::FromMinMax(Point3DMin(Point3DMin(A, B), C), Point3DMax(Point3DMax(A, B), C)); }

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
  float s = float(double(b) * e - double(c) * d);
  float t = float(double(b) * d - double(a) * e);
  const float k = a - 2 * b + c;
  auto Clamp01 = [](double X) { return ClampFloat(float(X), 0, 1); };
  if (s + t < Det) {
    if (s < 0) {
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
      s = Clamp01((double(c) + e - b - d) / k);
      t = 1 - s;
    }
  }
  return A + E0 * s + E1 * t;
}

void TTriangle::Transform(const TPoint3D& APos, const TMat3& ARot) {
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

bool TTriangle::IntersectsWithRobust(const TTriangle& ATriangle) const {
  const TTriangle& O = ATriangle;
  TPoint3D Axes[11];
  int N = 0;
  Axes[N++] = SatCrossEdge(A, B, B, C);
  Axes[N++] = SatCrossEdge(O.A, O.B, O.B, O.C);
  const TPoint3D OE[3][2] = {{O.A, O.B}, {O.B, O.C}, {O.C, O.A}};
  const TPoint3D TE[3][2] = {{A, B}, {B, C}, {C, A}};
  for (const auto& P : OE)
    for (const auto& R : TE) Axes[N++] = SatCrossEdge(P[0], P[1], R[0], R[1]);
  for (const TPoint3D& Axis : Axes) {
    if (!OverlapOnAxis(*this, O, Axis) && !NearlyEqual(Point3DLengthSq(Axis), 0)) return false;
  }
  return true;
}

TPoint3D TTriangle::SatCrossEdge(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C, const TPoint3D& D) {
  const TPoint3D AB = A - B, CD = C - D;
  TPoint3D R = AB.CrossProduct(CD);
  if (!NearlyEqual(Point3DLengthSq(R), 0)) return R;
  const TPoint3D Axis = AB.CrossProduct(C - A);
  R = AB.CrossProduct(Axis);
  if (!NearlyEqual(Point3DLengthSq(R), 0)) return R;
  return TPoint3D();
}

TPoint3D TTriangle::Barycentric(const TPoint3D& p) const {
  if (IsDegenerate()) return TPoint3D::Create(-1, -1, -1);
  const TPoint3D ap = p - A, bp = p - B, cp = p - C;
  const TPoint3D ab = B - A, ac = C - A, bc = C - B, cb = B - C, ca = A - C;
  TPoint3D v = ab - ProjectVector(ab, cb);
  const float x = float(1.0 - v.DotProduct(ap) / v.DotProduct(ab));
  v = bc - ProjectVector(bc, ac);
  const float y = float(1.0 - v.DotProduct(bp) / v.DotProduct(bc));
  v = ca - ProjectVector(ca, ab);
  const float z = float(1.0 - v.DotProduct(cp) / v.DotProduct(ca));
  return TPoint3D::Create(x, y, z);
}

TPoint3D TTriangle::Center() const {
  return TPoint3D::Create(float((double(A.X) + B.X + C.X) / 3), float((double(A.Y) + B.Y + C.Y) / 3),
                          float((double(A.Z) + B.Z + C.Z) / 3));
}

namespace {
bool InUnit(float V) { return V >= 0 && V <= 1; }
}  // namespace

float TTriangle::Raycast(const TRaycastData& ARay) const {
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

TRaycastData RayAlong(const TLine& ALine, bool AInverse) {
  TRaycastData Ray;
  Ray.Start = AInverse ? ALine.Stop : ALine.Start;
  Ray.Dir = ALine.GetDirection(AInverse);
  return Ray;
}

}  // namespace

bool TTriangle::Raycast(const TOBB& OBB, std::vector<TRaycastResult>& AResult) const {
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

bool TTriangle::Raycast(const TTriangle& ATriangle, std::vector<TRaycastResult>& AResult) const {
  AResult.assign(15, TRaycastResult());
  std::size_t Count = 0;
  for (int I = 0; I < 3; ++I) {
    const TLine Line = ATriangle.GetLine(I, false);
    for (bool Inverse : {false, true}) {
      TRaycastResult Res;
      if (Raycast(RayAlong(Line, Inverse), &Res) && Res.Hit && Res.T <= Line.Length()) {
        AResult[Count++] = Res;
        break;
      }
    }
  }
  AResult.resize(Count);
  return Count > 0;
}

// ---- bounding boxes ----

void GetBoundingBoxCorners(const TBoundingBox& ABox, std::vector<TPoint3D>& APoints) {
  APoints = {TPoint3D::Create(ABox.Left, ABox.Bottom, ABox.Near), TPoint3D::Create(ABox.Right, ABox.Bottom, ABox.Near),
             TPoint3D::Create(ABox.Right, ABox.Top, ABox.Near),   TPoint3D::Create(ABox.Left, ABox.Top, ABox.Near),
             TPoint3D::Create(ABox.Left, ABox.Bottom, ABox.Far),  TPoint3D::Create(ABox.Right, ABox.Bottom, ABox.Far),
             TPoint3D::Create(ABox.Right, ABox.Top, ABox.Far),    TPoint3D::Create(ABox.Left, ABox.Top, ABox.Far)};
}

TBoundingBox TransformBoundingBox(const TBoundingBox& ABox, const TMatrix3D& AMatrix) {
  std::vector<TPoint3D> Corners;
  GetBoundingBoxCorners(ABox, Corners);
  for (TPoint3D& P : Corners) P = P * AMatrix;
  return TBoundingBox::Create(Corners);
}

// ---- triangle hierarchy ----

namespace {

// Octant signs (x, y, z) of the eight children.
constexpr int ChildSigns[8][3] = {{-1, 1, -1}, {1, 1, -1}, {-1, 1, 1}, {1, 1, 1},
                                  {-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}};

void SplitBVHNode(TBVHNode& ANode, TBVHGeometry& AGeometry, int ADepth) {
  --ADepth;
  if (ADepth <= 0) return;
  if (ANode.Children.empty() && ANode.NumTriangles > 0) {
    ANode.Children.resize(8);
    const TPoint3D C = ANode.Bounds.GetPosition();
    const TPoint3D H = ANode.Bounds.GetSize() * 0.5;
    for (std::size_t K = 0; K < 8; ++K) {
      const TPoint3D Corner = C + TPoint3D::Create(float(ChildSigns[K][0] * H.X), float(ChildSigns[K][1] * H.Y),
                                                   float(ChildSigns[K][2] * H.Z));
      ANode.Children[K].Bounds = TAABB::FromMinMax(Point3DMin(Corner, C), Point3DMax(Corner, C));
    }
  }
  if (!ANode.Children.empty() && ANode.NumTriangles > 0) {
    for (TBVHNode& Child : ANode.Children) {
      Child.Geometry = ANode.Geometry;
      Child.Triangles.resize(std::size_t(ANode.NumTriangles));
      int Taken = 0;
      for (int I = 0; I < ANode.NumTriangles; ++I) {
        const int Index = ANode.Triangles[std::size_t(I)];
        if (AGeometry.Triangles[std::size_t(Index)].IntersectsWith(Child.Bounds)) {
          Child.Triangles[std::size_t(Taken++)] = Index;
        }
      }
      Child.Triangles.resize(std::size_t(Taken));
      Child.NumTriangles = Taken;
    }
    ANode.Triangles.clear();
    ANode.NumTriangles = 0;
    for (TBVHNode& Child : ANode.Children) SplitBVHNode(Child, AGeometry, ADepth);
  }
}

void ReleaseNode(TBVHNode& ANode) {
  for (TBVHNode& Child : ANode.Children) ReleaseNode(Child);
  ANode.Children.clear();
  ANode.Triangles.clear();
  ANode.NumTriangles = 0;
}

void RebindNode(TBVHNode& ANode, TBVHGeometry* AGeometry) {
  ANode.Geometry = AGeometry;
  for (TBVHNode& Child : ANode.Children) RebindNode(Child, AGeometry);
}

double DistanceSq(const TPoint3D& A, const TPoint3D& B) {
  const TPoint3D D = A - B;
  return D.DotProduct(D);
}

// Takes ACandidate into ARes when it lies nearer the ray start than ABest; true when it did.
bool KeepNearest(const TRaycastResult& ACandidate, const TRaycastData& ARay, double& ABest, TRaycastResult& ARes) {
  const double D = DistanceSq(ACandidate.Point, ARay.Start);
  if (!(D < ABest)) return false;
  ARes = ACandidate;
  ABest = D;
  return true;
}

}  // namespace

bool TBVHNode::IntersectsWith(const TAABB& A) const {
  return !(A.Max.X < Bounds.Min.X || A.Min.X > Bounds.Max.X || A.Max.Y < Bounds.Min.Y || A.Min.Y > Bounds.Max.Y ||
           A.Max.Z < Bounds.Min.Z || A.Min.Z > Bounds.Max.Z);
}

bool TBVHNode::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const {
  if (!Bounds.Raycast(ARay, ARes)) return false;
  ARes.Hit = false;
  double Best = std::numeric_limits<double>::infinity();
  bool Result = false;
  if (Children.empty()) {
    if (Geometry == nullptr) return false;
    for (int I = 0; I < NumTriangles; ++I) {
      TRaycastResult Scratch;
      if (Geometry->Triangles[std::size_t(Triangles[std::size_t(I)])].Raycast(ARay, &Scratch) &&
          KeepNearest(Scratch, ARay, Best, ARes))
        Result = ARes.Hit;
    }
    return Result;
  }
  for (const TBVHNode& Child : Children) {
    TRaycastResult Scratch;
    if (Child.Raycast(ARay, Scratch) && KeepNearest(Scratch, ARay, Best, ARes)) Result = true;
  }
  return Result;
}

bool TBVHNode::IntersectsWith(const TAABB& A, const TBVHNode*& ANode) const {
  ANode = nullptr;
  if (!IntersectsWith(A)) return false;
  ANode = this;
  for (const TBVHNode& Child : Children) {
    const TBVHNode* Found = nullptr;
    if (Child.IntersectsWith(A, Found)) {
      ANode = Found;
      break;
    }
  }
  return true;
}

TBVHGeometry::TBVHGeometry(int) {}

TBVHGeometry::TBVHGeometry(const TVertexBuffer* AVertexSource, const TIndexBuffer* AIndexSource,
                           const TMatrix3D& ALocal) {
  if (AVertexSource == nullptr || AIndexSource == nullptr || AIndexSource->Length() <= 2) return;
  if (AVertexSource->GetOffset(TVertexFormat::Vertex) < 0) return;
  const int Count = AIndexSource->Length() / 3;
  const int VertexCount = AVertexSource->Length();
  Triangles.reserve(std::size_t(Count));
  for (int I = 0; I < Count; ++I) {
    const int I0 = AIndexSource->Indices(3 * I), I1 = AIndexSource->Indices(3 * I + 1),
              I2 = AIndexSource->Indices(3 * I + 2);
    // Indices come from files: one outside the buffer drops its triangle.
    if (std::min({I0, I1, I2}) < 0 || std::max({I0, I1, I2}) >= VertexCount) continue;
    Triangles.emplace_back(AVertexSource->Vertices(I2) * ALocal, AVertexSource->Vertices(I1) * ALocal,
                           AVertexSource->Vertices(I0) * ALocal);
  }
  NumTriangles = int(Triangles.size());
}

TBVHGeometry::TBVHGeometry(TBVHGeometry&& ASource) noexcept
    : Accelerator(std::move(ASource.Accelerator)), NumTriangles(ASource.NumTriangles),
      Triangles(std::move(ASource.Triangles)) {
  ASource.NumTriangles = 0;
  RebindNodes();
}

TBVHGeometry& TBVHGeometry::operator=(TBVHGeometry&& ASource) noexcept {
  if (this != &ASource) {
    Accelerator = std::move(ASource.Accelerator);
    NumTriangles = ASource.NumTriangles;
    Triangles = std::move(ASource.Triangles);
    ASource.NumTriangles = 0;
    RebindNodes();
  }
  return *this;
}

void TBVHGeometry::RebindNodes() {
  if (Accelerator) RebindNode(*Accelerator, this);
}

std::unique_ptr<TMeshData> TBVHGeometry::ToMeshData() const {
  auto Data = std::make_unique<TMeshData>();
  const int Count = 3 * NumTriangles;
  Data->VertexBuffer().SetLength(Count);
  Data->IndexBuffer() = TIndexBuffer(Count, Count > 0xFFFF ? TIndexFormat::UInt32 : TIndexFormat::UInt16);
  for (int I = 0; I < NumTriangles; ++I) {
    const TTriangle& T = Triangles[std::size_t(I)];
    for (int K = 0; K < 3; ++K) {
      Data->VertexBuffer().SetVertices(3 * I + K, T.Points(K));
      Data->IndexBuffer().SetIndices(3 * I + K, 3 * I + K);
    }
  }
  return Data;
}

bool TBVHGeometry::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const {
  if (Accelerator) return Accelerator->Raycast(ARay, ARes);
  // No accelerator: every triangle, nearest hit first found.
  ARes = TRaycastResult();
  double Best = std::numeric_limits<double>::infinity();
  bool Result = false;
  for (const TTriangle& T : Triangles) {
    TRaycastResult Scratch;
    if (T.Raycast(ARay, &Scratch) && KeepNearest(Scratch, ARay, Best, ARes)) Result = true;
  }
  return Result;
}

bool TBVHGeometry::IntersectsWith(const TAABB& A) const {
  const TBVHNode* Node = nullptr;
  return IntersectsWith(A, Node);
}

bool TBVHGeometry::IntersectsWith(const TAABB& A, const TBVHNode*& ANode) const {
  ANode = nullptr;
  if (!Accelerator) {
    for (const TTriangle& T : Triangles)
      if (T.IntersectsWith(A)) return true;
    return false;
  }
  std::deque<const TBVHNode*> Queue{Accelerator.get()};
  while (!Queue.empty()) {
    const TBVHNode* Node = Queue.front();
    Queue.pop_front();
    for (int I = 0; I < Node->NumTriangles; ++I) {
      if (Triangles[std::size_t(Node->Triangles[std::size_t(I)])].IntersectsWith(A)) {
        ANode = Node;
        return true;
      }
    }
    for (int K = int(Node->Children.size()) - 1; K >= 0; --K) {
      if (Node->Children[std::size_t(K)].IntersectsWith(A)) Queue.push_back(&Node->Children[std::size_t(K)]);
    }
  }
  return false;
}

void BuildBVHAccelerator(PBVHGeometry AGeometry) {
  if (AGeometry == nullptr || AGeometry->Accelerator || AGeometry->Triangles.empty()) return;
  TPoint3D Min = AGeometry->Triangles[0].A, Max = Min;
  for (const TTriangle& T : AGeometry->Triangles) {
    for (int K = 0; K < 3; ++K) {
      Min = Point3DMin(Min, T.Points(K));
      Max = Point3DMax(Max, T.Points(K));
    }
  }
  auto Root = std::make_unique<TBVHNode>(AGeometry);
  Root->Bounds = TAABB::FromMinMax(Min, Max);
  Root->NumTriangles = AGeometry->NumTriangles;
  Root->Triangles.resize(std::size_t(Root->NumTriangles));
  for (int I = 0; I < Root->NumTriangles; ++I) Root->Triangles[std::size_t(I)] = I;
  AGeometry->Accelerator = std::move(Root);
  SplitBVHNode(*AGeometry->Accelerator, *AGeometry, 4);
}

void FreeBVHAccelerator(std::unique_ptr<TBVHNode>& ARoot) {
  if (!ARoot) return;
  ReleaseNode(*ARoot);
  ARoot.reset();
}

}  // namespace Vexaris
