// The triangle hierarchy (BVH): an octree of boxes over a mesh's triangles.
#include "utils/Vexaris.Utils.Geometry.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "utils/Vexaris.Utils.GeometryInternal.h"
#include "utils/Vexaris.Utils.Math.h"
#include "utils/Vexaris.Utils.Vectors.h"

namespace Vexaris {

using GeometryDetail::PointOnRay;

namespace {

// Octant signs (x, y, z) of the eight children.
constexpr int ChildSigns[8][3] = {{-1, 1, -1}, {1, 1, -1}, {-1, 1, 1}, {1, 1, 1},
                                  {-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}};

// Splits a node into eight octants and hands its triangles down, recursing until the depth budget
// runs out. The budget drops before the test, so the starting value 4 splits the root, its
// children and its grandchildren, giving at most 8 * 8 * 8 = 512 leaves.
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
      // The corner lies on either side of the centre, so min and max are sorted per axis: with
      // centre 0, half size 2 and sign -1 the range becomes -2 to 0.
      ANode.Children[K].Bounds = TAABB::FromMinMax(Point3DMin(Corner, C), Point3DMax(Corner, C));
    }
  }
  if (!ANode.Children.empty() && ANode.NumTriangles > 0) {
    for (TBVHNode& Child : ANode.Children) {
      Child.Geometry = ANode.Geometry;
      // Sized for the worst case, where the child takes the parent's whole list, and cut to the
      // real count after the loop.
      Child.Triangles.resize(std::size_t(ANode.NumTriangles));
      int Taken = 0;
      for (int I = 0; I < ANode.NumTriangles; ++I) {
        const int Index = ANode.Triangles[std::size_t(I)];
        // A triangle that straddles octants is listed in each child box it touches, so the same
        // index can occur in several leaves.
        if (AGeometry.Triangles[std::size_t(Index)].IntersectsWith(Child.Bounds)) {
          Child.Triangles[std::size_t(Taken++)] = Index;
        }
      }
      Child.Triangles.resize(std::size_t(Taken));
      Child.NumTriangles = Taken;
    }
    // A split node gives up its own list. TBVHNode::Raycast relies on this, since it looks at no
    // triangles of a node that has children.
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

// Nodes keep a raw pointer back to their geometry, so the whole tree must be pointed anew whenever
// the geometry object changes address.
void RebindNode(TBVHNode& ANode, TBVHGeometry* AGeometry) {
  ANode.Geometry = AGeometry;
  for (TBVHNode& Child : ANode.Children) RebindNode(Child, AGeometry);
}

// The squared distance orders points just as the distance does and saves the square root.
double DistanceSq(const TPoint3D& A, const TPoint3D& B) {
  const TPoint3D D = A - B;
  return D.DotProduct(D);
}

// Takes ACandidate into ARes when it lies nearer the ray start than ABest; true when it did.
bool KeepNearest(const TRaycastResult& ACandidate, const TRaycastData& ARay, double& ABest, TRaycastResult& ARes) {
  const double D = DistanceSq(ACandidate.Point, ARay.Start);
  // Written as a negated less-than so that a NaN distance is refused as well. On a tie the earlier
  // hit stays.
  if (!(D < ABest)) return false;
  ARes = ACandidate;
  ABest = D;
  return true;
}

}  // namespace

bool TBVHNode::IntersectsWith(const TAABB& A) const {
  // Boxes are apart when a gap exists on at least one axis. The comparisons are strict, so boxes
  // that merely touch count as intersecting.
  return !(A.Max.X < Bounds.Min.X || A.Min.X > Bounds.Max.X || A.Max.Y < Bounds.Min.Y || A.Min.Y > Bounds.Max.Y ||
           A.Max.Z < Bounds.Min.Z || A.Min.Z > Bounds.Max.Z);
}

bool TBVHNode::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const {
  // The box test writes its own hit into ARes. Below, just the Hit flag is cleared, so after a
  // false result T, Point and Normal may still describe the box; read them only when the result is
  // true.
  if (!Bounds.Raycast(ARay, ARes)) return false;
  ARes.Hit = false;
  double Best = std::numeric_limits<double>::infinity();
  bool Result = false;
  if (Children.empty()) {
    if (Geometry == nullptr) return false;
    for (int I = 0; I < NumTriangles; ++I) {
      TRaycastResult Scratch;
      // The test goes into Scratch first, because writing straight to ARes would let a farther
      // triangle replace a nearer one.
      if (Geometry->Triangles[std::size_t(Triangles[std::size_t(I)])].Raycast(ARay, &Scratch) &&
          KeepNearest(Scratch, ARay, Best, ARes))
        Result = ARes.Hit;
    }
    return Result;
  }
  // Children are not sorted along the ray, so all eight are tried and the distance decides. A
  // triangle listed in two children gives the same point twice, and the strict comparison drops
  // the second.
  for (const TBVHNode& Child : Children) {
    TRaycastResult Scratch;
    if (Child.Raycast(ARay, Scratch) && KeepNearest(Scratch, ARay, Best, ARes)) Result = true;
  }
  return Result;
}

// Descends by boxes alone, taking the first overlapping child at each level, and returns the
// deepest node reached. No triangle is tested, so true means the boxes overlap and not that the
// mesh is touched.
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
  // Missing buffers, fewer than three indices or a format without a Vertex element leave the
  // geometry empty, which BuildBVHAccelerator then ignores.
  if (AVertexSource == nullptr || AIndexSource == nullptr || AIndexSource->Length() <= 2) return;
  if (AVertexSource->GetOffset(TVertexFormat::Vertex) < 0) return;
  // The division drops an incomplete last triangle: 8 indices give 2.
  const int Count = AIndexSource->Length() / 3;
  const int VertexCount = AVertexSource->Length();
  Triangles.reserve(std::size_t(Count));
  for (int I = 0; I < Count; ++I) {
    const int I0 = AIndexSource->Indices(3 * I), I1 = AIndexSource->Indices(3 * I + 1),
              I2 = AIndexSource->Indices(3 * I + 2);
    // Indices come from files: one outside the buffer drops its triangle.
    if (std::min({I0, I1, I2}) < 0 || std::max({I0, I1, I2}) >= VertexCount) continue;
    // The corners are stored in reverse index order, which turns the triangle's normal round.
    // TPlane::Raycast accepts only rays that run against the normal, so this order decides which
    // side can be hit.
    Triangles.emplace_back(AVertexSource->Vertices(I2) * ALocal, AVertexSource->Vertices(I1) * ALocal,
                           AVertexSource->Vertices(I0) * ALocal);
  }
  // Counted after the loop because triangles may have been dropped. Node lists hold positions in
  // this vector, not in the index buffer.
  NumTriangles = int(Triangles.size());
}

TBVHGeometry::TBVHGeometry(TBVHGeometry&& ASource) noexcept
    : Accelerator(std::move(ASource.Accelerator)), NumTriangles(ASource.NumTriangles),
      Triangles(std::move(ASource.Triangles)) {
  // The moved nodes stay where they were on the heap but still point at ASource, hence the rebind.
  // The count is a plain int that a move leaves unchanged, so it is zeroed by hand.
  ASource.NumTriangles = 0;
  RebindNodes();
}

TBVHGeometry& TBVHGeometry::operator=(TBVHGeometry&& ASource) noexcept {
  // Without this test a self-move would set the object's own count to zero.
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
  // 21845 triangles need 65535 indices, which still fit 16 bits; one more triangle gives 65538 and
  // switches to 32 bits. Vertices are not shared, so vertex and index counts are equal.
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
  // Without a tree there is no node to report, so ANode stays null even when the result is true.
  if (!Accelerator) {
    for (const TTriangle& T : Triangles)
      if (T.IntersectsWith(A)) return true;
    return false;
  }
  // Walks the tree breadth first, queueing just the children whose boxes overlap A. Unlike the
  // node's own overload, it returns true only when a triangle itself meets the box.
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
  // An existing tree is kept, so it has to be freed first if the triangles have changed.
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
  // The geometry takes ownership before the split, which leaves Root null; from here on the node
  // is reached through Accelerator.
  AGeometry->Accelerator = std::move(Root);
  SplitBVHNode(*AGeometry->Accelerator, *AGeometry, 4);
}

// Resetting the geometry's own pointer here makes its queries fall back to scanning all triangles.
void FreeBVHAccelerator(std::unique_ptr<TBVHNode>& ARoot) {
  if (!ARoot) return;
  ReleaseNode(*ARoot);
  ARoot.reset();
}

}  // namespace Vexaris
