#pragma once
// A small collision library of value records: rays and hits, segments, axis-aligned and
// oriented boxes, planes, triangles, and a triangle hierarchy for nearest-hit ray casts and
// box queries. Operations never raise: a miss is a negative distance or false.
//
// Plane conventions differ per operation: the constructors from a normal and a point or
// from three points store Distance = -(Normal . P), so Normal . X + Distance = 0 on the plane
// (SignedDistance reads it so); ClosestPoint, Contains, IntersectsWith, Raycast and the
// triangle's ToPlane read Normal . X = Distance.
#include <array>
#include <memory>
#include <vector>

#include "gfx/MeshData.h"
#include "gfx/Types3D.h"
#include "utils/Vexaris.Utils.Matrices.h"

namespace Vexaris {

// abs(A - B) <= Max(1, Max(abs A, abs B)) * 1E-8.
bool NearlyEqual(float A, float B);

struct TRaycastData {
  TPoint3D Start;
  TPoint3D Dir;     // not normalised by the tests
  float T = 0;      // time limit; no test reads it
  float Toi = 0;    // time of impact for GetImpactPoint
  TPoint3D Normal;

  void _Set(const TPoint3D& StartPoint, const TPoint3D& Direction, float EndPointTime);
  TPoint3D GetImpactPoint() const;
};

struct TRaycastResult {
  float T = 0;  // distance along the ray in units of Dir
  TPoint3D Normal;
  bool Hit = false;
  TPoint3D Point;
};
using PRaycastResult = TRaycastResult*;

struct TEdge {
  TPoint3D Start, Stop;
};

using TCornerArray = std::array<TPoint3D, 8>;

struct TAABB;
struct TOBB;
struct TTriangle;
using PTriangle = const TTriangle*;

struct TLine {
  TPoint3D Start, Stop;

  TLine() = default;
  explicit TLine(int ADummy);
  TLine(const TPoint3D& A, const TPoint3D& B);
  explicit TLine(const TEdge& AEdge);

  bool Contains(const TPoint3D& p) const;
  // A zero-length segment yields its start.
  TPoint3D ClosestPoint(const TPoint3D& p) const;
  bool SphereLinetest(const TPoint3D& APos, float ARadius) const;
  bool AABBLinetest(const TAABB& AABB) const;
  bool OBBLinetest(const TOBB& OBB) const;
  bool OBBLinetest(const TOBB& OBB, PRaycastResult AResult) const;
  bool TriangleLinetest(PTriangle triangle) const;
  float Length() const;
  float LengthSq() const;
  TPoint3D GetDirection(bool AInverse) const;
};

struct TAABB {
  TPoint3D Min, Max;

  // A box of that size centred on the origin.
  static TAABB Create(float X, float Y, float Z);
  static TAABB CreateFromOrigin(const TPoint3D& AOrigin, const TPoint3D& ASize, const TPoint3D& AOffset);
  static TAABB FromMinMax(const TPoint3D& AMin, const TPoint3D& AMax);
  static TAABB FromBoundingBox(const TBoundingBox& ABox);

  bool Contains(const TAABB& Other) const;
  bool Contains(const TPoint3D& Point) const;
  float SurfaceArea() const;
  // Slab test: distance to the entry, or to the exit when the start lies inside; -1 for a miss.
  float Raycast(const TRaycastData& ARay) const;
  // On a hit the normal is the outward normal of the face hit (of the exit face from inside).
  bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
  TAABB Combine(const TAABB& B) const;
  TPoint3D GetPosition() const;
  TPoint3D GetSize() const;
  TPoint3D GetExtent() const;
  void GetCorners(TCornerArray& APoints) const;
  // Six planes (normal, distance) from corner triples.
  void GetPlanes(std::vector<TVector3D>& APlanes) const;
  // Rotated by ARot, moved by APos, then re-bounded.
  void Transform(const TPoint3D& APos, const TMat3& ARot);
  // The box around the eight corners multiplied by AMat as points.
  void Transform(const TMatrix3D& AMat);
  TAABB Inflate(float AFactor) const;
  void GetClosestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const;
  void GetFarestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const;
  TPoint3D GetVertexP(const TPoint3D& ANormal) const;
  TPoint3D GetVertexN(const TPoint3D& ANormal) const;
};

struct TOBB {
  TPoint3D Position;  // centre
  TPoint3D Size;      // half extents along the three axes
  TMat3 Orientation;  // ex, ey, ez are the box axes

  // A box of that full size on the origin, axis-aligned.
  static TOBB Create(float AWidth, float AHeight, float ADepth);
  // Half extents ASize at APosition, axis-aligned.
  static TOBB Create(const TPoint3D& ASize, const TPoint3D& APosition);
  static TOBB Create(const TPoint3D& ASize, const TPoint3D& APosition, const TMat3& AOrientation);

  TPoint3D& GetAxis(int AIndex);
  const TPoint3D& GetAxis(int AIndex) const;
  bool Contains(const TPoint3D& APoint) const;
  void GetCorners(std::vector<TPoint3D>& AVertices) const;
  std::vector<TEdge> GetEdges() const;
  TAABB GetAABB() const;
  std::unique_ptr<TMeshData> ToMeshData() const;
  TPoint3D ClosestPoint(const TPoint3D& APoint) const;
  float Raycast(const TRaycastData& ARay) const;
  // On a hit the normal is the outward normal of the face hit (of the exit face from inside).
  float Raycast(const TRaycastData& ARay, PRaycastResult AResult) const;
};

struct TPlane {
  TPoint3D Normal;
  float Distance = 0;

  static TPlane CreateEmpty(int ADummy);
  static TPlane Create(const TPoint3D& ANormal, float ADistance);
  // Normal normalised; Distance = -(Normal . APoint).
  static TPlane Create(const TPoint3D& ANormal, const TPoint3D& APoint);
  static TPlane Create(const TPoint3D& P1, const TPoint3D& P2, const TPoint3D& P3);
  // The inverse of ToVector3D: normal (X, Y, Z), distance W.
  static TPlane Create(const TVector3D& AVector);

  // abs(Normal . p - Distance) < 1E-8.
  bool Contains(const TPoint3D& p) const;
  TPoint3D ClosestPoint(const TPoint3D& p) const;
  bool IntersectsWith(const TOBB& AOBB) const;
  bool IntersectsWith(const TAABB& AAABB) const;
  // Planes meet unless they are parallel and apart.
  bool IntersectsWith(const TPlane& APlane) const;
  float SignedDistance(const TPoint3D& APoint) const;
  // Front-facing hits only (the ray must run against the normal); -1 for a miss.
  float Raycast(const TRaycastData& ray) const;
  bool Raycast(const TRaycastData& ray, PRaycastResult AResult) const;
  TVector3D ToVector3D() const;
};

// Edges: 0 = (A, B), 1 = (B, C), 2 = (C, A).
struct TTriangle {
  TPoint3D A, B, C;

  TTriangle() = default;
  explicit TTriangle(int ADummy);
  TTriangle(const TPoint3D& APoint1, const TPoint3D& APoint2, const TPoint3D& APoint3);

  // Array views of the corners.
  TPoint3D& Points(int AIndex) { return AIndex == 0 ? A : (AIndex == 1 ? B : C); }
  const TPoint3D& Points(int AIndex) const { return AIndex == 0 ? A : (AIndex == 1 ? B : C); }

  // Inside the prism over the triangle, borders included; the distance to the plane is not
  // checked. A point on the line through an edge but beyond the triangle is outside.
  bool Contains(const TPoint3D& p) const;
  TPlane ToPlane() const;
  TAABB ToAABB() const;
  // Any index but 0..2 yields a zero segment.
  TLine GetLine(int AIndex, bool AInverse) const;
  TPoint3D ClosestPoint(const TPoint3D& p) const;
  TPoint3D ClosestPoint2(const TPoint3D& pSource) const;
  void Transform(const TPoint3D& APos, const TMat3& ARot);
  void Transform(const TMatrix3D& AMat);
  bool IntersectsWith(const TAABB& AABB) const;
  bool IntersectsWith(const TOBB& OBB) const;
  bool IntersectsWith(const TTriangle& ATriangle) const;
  bool IntersectsWithRobust(const TTriangle& ATriangle) const;
  static TPoint3D SatCrossEdge(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C, const TPoint3D& D);
  // Weights of A, B, C; (-1, -1, -1) for a triangle without area.
  TPoint3D Barycentric(const TPoint3D& p) const;
  TPoint3D Center() const;
  float Raycast(const TRaycastData& ARay) const;
  bool Raycast(const TRaycastData& ARay, PRaycastResult AResult) const;
  bool Raycast(const TOBB& OBB, std::vector<TRaycastResult>& AResult) const;
  bool Raycast(const TTriangle& ATriangle, std::vector<TRaycastResult>& AResult) const;
  // True when the three corners span no area.
  bool IsDegenerate() const;
};

void GetBoundingBoxCorners(const TBoundingBox& ABox, std::vector<TPoint3D>& APoints);
TBoundingBox TransformBoundingBox(const TBoundingBox& ABox, const TMatrix3D& AMatrix);

// Triangle hierarchy. The root is the geometry's Accelerator; children live in their parent.
struct TBVHGeometry;

struct TBVHNode {
  TBVHGeometry* Geometry = nullptr;
  TAABB Bounds;
  std::vector<TBVHNode> Children;  // empty for a leaf, otherwise 8
  int NumTriangles = 0;
  std::vector<int> Triangles;      // indices into Geometry->Triangles

  TBVHNode() = default;
  explicit TBVHNode(TBVHGeometry* AGeometry) : Geometry(AGeometry) {}

  // Bounds and A overlap, touching included.
  bool IntersectsWith(const TAABB& A) const;
  // Nearest triangle hit by distance from the ray start; the first found wins a tie.
  bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
  // The deepest node on the first path whose bounds overlap A (bounds only).
  bool IntersectsWith(const TAABB& A, const TBVHNode*& ANode) const;
};
using PBVHNode = TBVHNode*;

struct TBVHGeometry {
  std::unique_ptr<TBVHNode> Accelerator;
  int NumTriangles = 0;
  std::vector<TTriangle> Triangles;

  TBVHGeometry() = default;
  explicit TBVHGeometry(int ADummy);
  static TBVHGeometry Create(int ADummy) { return TBVHGeometry(ADummy); }
  static TBVHGeometry Create(const TVertexBuffer* AVertexSource, const TIndexBuffer* AIndexSource,
                             const TMatrix3D& ALocal) {
    return TBVHGeometry(AVertexSource, AIndexSource, ALocal);
  }
  // Triangle i is (P[i3+2], P[i3+1], P[i3]) of the positions multiplied by ALocal. Trailing
  // indices that fill no triangle are ignored; a triangle with an index outside the vertex
  // buffer is left out.
  TBVHGeometry(const TVertexBuffer* AVertexSource, const TIndexBuffer* AIndexSource, const TMatrix3D& ALocal);
  TBVHGeometry(TBVHGeometry&& ASource) noexcept;
  TBVHGeometry& operator=(TBVHGeometry&& ASource) noexcept;
  TBVHGeometry(const TBVHGeometry&) = delete;
  TBVHGeometry& operator=(const TBVHGeometry&) = delete;

  std::unique_ptr<TMeshData> ToMeshData() const;
  // With an accelerator through the tree, without one by testing every triangle.
  bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
  bool IntersectsWith(const TAABB& A) const;
  // ANode is the node holding the first intersecting triangle in breadth-first order (null
  // without an accelerator).
  bool IntersectsWith(const TAABB& A, const TBVHNode*& ANode) const;

private:
  void RebindNodes();
};
using PBVHGeometry = TBVHGeometry*;

void BuildBVHAccelerator(PBVHGeometry AGeometry);
void FreeBVHAccelerator(std::unique_ptr<TBVHNode>& ARoot);

}  // namespace Vexaris
