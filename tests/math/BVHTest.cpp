/*
 * Checks triangle geometry read from vertex and index buffers, and the bounding box tree built
 * over it. Small hand-made meshes pin down corner order, index handling and node layout. For
 * random meshes the same query runs on two copies of the geometry, one with the tree and one
 * without, and the answers must agree. The tree is built by a separate call after the geometry
 * exists, and its nodes point back at that geometry.
 */
#include <limits>

#include "MathTestSupport.h"
#include "utils/Vexaris.Utils.Geometry.h"

namespace Vexaris {
namespace {

using Testing::PointNear;

// The helpers below fill in positions and indices only; they leave the normals unset.
struct TMesh {
  TVertexBuffer Vertices{TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}};
  TIndexBuffer Indices{0, TIndexFormat::UInt32};
};

TMesh MakeMesh(std::initializer_list<TPoint3D> APoints, std::initializer_list<int> AIndices) {
  TMesh M;
  M.Vertices.SetLength(int(APoints.size()));
  int I = 0;
  for (const TPoint3D& P : APoints) M.Vertices.SetVertices(I++, P);
  M.Indices.SetLength(int(AIndices.size()));
  I = 0;
  for (int Index : AIndices) M.Indices.SetIndices(I++, Index);
  return M;
}

// Small random triangles scattered through a cube.
TMesh RandomMesh(Testing::TRandom& R, int ATriangles) {
  TMesh M;
  M.Vertices.SetLength(3 * ATriangles);
  M.Indices.SetLength(3 * ATriangles);
  for (int T = 0; T < ATriangles; ++T) {
    // Corners lie within 1.5 of this centre on each axis, so a triangle spans at most 3 units per
    // axis in a cube 20 wide.
    const TPoint3D C = R.Point(-10, 10);
    for (int K = 0; K < 3; ++K) {
      M.Vertices.SetVertices(3 * T + K, C + R.Point(-1.5f, 1.5f));
      // Triangles share no vertices, so each index equals its own position.
      M.Indices.SetIndices(3 * T + K, 3 * T + K);
    }
  }
  return M;
}

TRaycastData Ray(const TPoint3D& AStart, const TPoint3D& ADir) {
  TRaycastData R;
  R._Set(AStart, ADir, 0);
  return R;
}

const TPoint3D P0 = TPoint3D::Create(0, 0, 0), P1 = TPoint3D::Create(1, 0, 0), P2 = TPoint3D::Create(0, 1, 0);

TEST(BVH, GeometryFromBuffers) {
  const TMesh One = MakeMesh({P0, P1, P2}, {0, 1, 2});
  const TBVHGeometry G = TBVHGeometry::Create(&One.Vertices, &One.Indices, TMatrix3D::Identity());
  ASSERT_EQ(G.NumTriangles, 1);
  EXPECT_EQ(G.Triangles[0].A, P2);  // corners in reverse index order
  EXPECT_EQ(G.Triangles[0].B, P1);
  EXPECT_EQ(G.Triangles[0].C, P0);

  struct TCase {
    std::initializer_list<int> Indices;
    int Triangles;
  };
  // Indices that do not complete a triple are dropped, so five give one triangle. The mesh has
  // vertices 0 to 2: a triple naming 7 or 3 is skipped, while the valid triple after it is kept.
  const TCase Cases[] = {{{0, 1, 2, 0, 1}, 1}, {{0, 1}, 0}, {{}, 0}, {{0, 1, 7, 2, 1, 0}, 1}, {{0, 1, 3}, 0}};
  for (const TCase& C : Cases) {
    const TMesh M = MakeMesh({P0, P1, P2}, C.Indices);
    EXPECT_EQ(TBVHGeometry(&M.Vertices, &M.Indices, TMatrix3D::Identity()).NumTriangles, C.Triangles);
  }
  // A missing buffer gives an empty geometry.
  EXPECT_EQ(TBVHGeometry(nullptr, &One.Indices, TMatrix3D::Identity()).NumTriangles, 0);
  EXPECT_EQ(TBVHGeometry(&One.Vertices, nullptr, TMatrix3D::Identity()).NumTriangles, 0);

  const TBVHGeometry Moved =
      TBVHGeometry::Create(&One.Vertices, &One.Indices, TMatrix3D::CreateTranslation(TPoint3D::Create(0, 0, 5)));
  EXPECT_EQ(Moved.Triangles[0].C, TPoint3D::Create(0, 0, 5));
  const auto Data = Moved.ToMeshData();
  EXPECT_EQ(Data->VertexBuffer().Length(), 3);
  // The mesh data lists corners in A, B, C order, so vertex 2 is the moved C.
  EXPECT_EQ(Data->VertexBuffer().Vertices(2), TPoint3D::Create(0, 0, 5));
  EXPECT_EQ(Data->IndexBuffer().Indices(2), 2);
}

// The root hands its triangle down and keeps none itself; the nodes at the third level are the
// leaves that hold it.
TEST(BVH, SingleTriangleSplitsThreeLevelsDeep) {
  const TMesh One = MakeMesh({P0, P1, P2}, {0, 1, 2});
  TBVHGeometry G(&One.Vertices, &One.Indices, TMatrix3D::Identity());
  BuildBVHAccelerator(&G);
  ASSERT_TRUE(G.Accelerator);
  const TBVHNode& Root = *G.Accelerator;
  EXPECT_EQ(Root.Children.size(), 8u);
  EXPECT_EQ(Root.NumTriangles, 0);
  int Depth3 = 0;
  for (const TBVHNode& A : Root.Children) {
    for (const TBVHNode& B : A.Children) {
      for (const TBVHNode& C : B.Children) {
        EXPECT_TRUE(C.Children.empty());
        // Only a sum above zero is required, so the test does not fix how many leaves list the
        // triangle.
        Depth3 += C.NumTriangles;
        EXPECT_EQ(C.Geometry, &G);
      }
    }
  }
  EXPECT_GT(Depth3, 0);
  // Moving the geometry keeps its nodes pointing at it.
  TBVHGeometry Other = std::move(G);
  EXPECT_EQ(Other.Accelerator->Children[0].Geometry, &Other);
  // Freeing also clears the pointer passed in, which is why the call can be repeated below.
  FreeBVHAccelerator(Other.Accelerator);
  EXPECT_FALSE(Other.Accelerator);
  FreeBVHAccelerator(Other.Accelerator);  // nothing to free
}

TEST(BVH, RaycastWithoutAcceleratorFallsBackToAllTriangles) {
  const TMesh One = MakeMesh({P0, P1, P2}, {0, 1, 2});
  const TBVHGeometry G(&One.Vertices, &One.Indices, TMatrix3D::Identity());
  TRaycastResult Res;
  // The triangle (P2, P1, P0) faces -Z.
  EXPECT_TRUE(G.Raycast(Ray(TPoint3D::Create(0.2f, 0.2f, -5), TPoint3D::Create(0, 0, 1)), Res));
  // From z = -5 to the triangle at z = 0 with a unit direction.
  EXPECT_FLOAT_EQ(Res.T, 5);
  EXPECT_EQ(Res.Normal, TPoint3D::Create(0, 0, -1));
  // From the other side the ray meets the back of the triangle, which does not count as a hit. Res
  // still holds the first hit here, so the check below also shows that a miss resets it.
  EXPECT_FALSE(G.Raycast(Ray(TPoint3D::Create(0.2f, 0.2f, 5), TPoint3D::Create(0, 0, -1)), Res));
  EXPECT_FALSE(Res.Hit);
}

TEST(BVH, MissInsideTheRootBoxLeavesTheBoxHit) {
  // The fourth vertex gives the root box depth: it spans 0 to 1 on all three axes.
  const TMesh One = MakeMesh({P0, P1, P2, TPoint3D::Create(0, 0, 1)}, {0, 1, 2, 3, 1, 0});
  TBVHGeometry G(&One.Vertices, &One.Indices, TMatrix3D::Identity());
  BuildBVHAccelerator(&G);
  TRaycastResult Res;
  // Through the root box's corner region where no triangle lies.
  EXPECT_FALSE(G.Raycast(Ray(TPoint3D::Create(0.9f, 0.9f, -5), TPoint3D::Create(0, 0, 1)), Res));
  EXPECT_FALSE(Res.Hit);
  // T keeps the distance to the box front, from z = -5 to 0. Callers must therefore look at Hit
  // and not at the sign of T.
  EXPECT_FLOAT_EQ(Res.T, 5);
}

TEST(BVH, NearestHitAgreesWithBruteForce) {
  Testing::TRandom R(41);
  for (int Round = 0; Round < 5; ++Round) {
    const TMesh M = RandomMesh(R, 400);
    TBVHGeometry Fast(&M.Vertices, &M.Indices, TMatrix3D::Identity());
    BuildBVHAccelerator(&Fast);
    const TBVHGeometry Brute(&M.Vertices, &M.Indices, TMatrix3D::Identity());
    int Hits = 0;
    for (int I = 0; I < 400; ++I) {
      const TPoint3D Start = R.Point(-15, 15);
      // Rays start in a cube of half width 15 and aim at a point in the inner one of half width 8,
      // so that enough of them cross the mesh.
      const TRaycastData Rd = Ray(Start, R.Point(-8, 8) - Start);
      TRaycastResult A, B;
      const bool HitA = Fast.Raycast(Rd, A), HitB = Brute.Raycast(Rd, B);
      ASSERT_EQ(HitA, HitB) << Round << "/" << I;
      if (!HitA) continue;
      ++Hits;
      EXPECT_FLOAT_EQ(A.T, B.T);
      EXPECT_EQ(A.Point, B.Point);
      // T alone could match by chance; the normal ties both results to the same triangle plane.
      EXPECT_EQ(A.Normal, B.Normal);
    }
    // Two searches that miss everything would agree as well, so a minimum of real hits is
    // required.
    EXPECT_GT(Hits, 50);
  }
}

TEST(BVH, BoxQueryAgreesWithBruteForce) {
  Testing::TRandom R(42);
  const TMesh M = RandomMesh(R, 300);
  TBVHGeometry Fast(&M.Vertices, &M.Indices, TMatrix3D::Identity());
  BuildBVHAccelerator(&Fast);
  const TBVHGeometry Brute(&M.Vertices, &M.Indices, TMatrix3D::Identity());
  int Found = 0;
  for (int I = 0; I < 500; ++I) {
    // C is the centre and H the half extents, which are positive, so the box minimum stays below
    // its maximum.
    const TPoint3D C = R.Point(-12, 12), H = R.Point(0.1f, 1.5f);
    const TAABB Box = TAABB::FromMinMax(C - H, C + H);
    const TBVHNode* Node = nullptr;
    const bool Expected = Brute.IntersectsWith(Box, Node);
    // Without a tree there is no node to report, even when a triangle touches the box.
    EXPECT_EQ(Node, nullptr);
    const bool Got = Fast.IntersectsWith(Box, Node);
    ASSERT_EQ(Got, Expected) << I;
    if (!Got) continue;
    ++Found;
    // The node reported holds a triangle that touches the box.
    ASSERT_NE(Node, nullptr);
    bool Holds = false;
    // Nodes store indices into the Triangles array of the geometry, not the triangles themselves.
    for (int T : Node->Triangles) Holds = Holds || Fast.Triangles[std::size_t(T)].IntersectsWith(Box);
    EXPECT_TRUE(Holds);
  }
  EXPECT_GT(Found, 50);
}

TEST(BVH, NodeBoundsQueryFindsDeepestNodeOnFirstPath) {
  const TMesh One = MakeMesh({P0, P1, P2}, {0, 1, 2});
  TBVHGeometry G(&One.Vertices, &One.Indices, TMatrix3D::Identity());
  BuildBVHAccelerator(&G);
  const TBVHNode* Node = nullptr;
  // Asked directly, a node compares boxes only. The query box starts at x + y = 1.8, beyond the
  // triangle edge x + y = 1, and still counts.
  EXPECT_TRUE(G.Accelerator->IntersectsWith(TAABB::FromMinMax(TPoint3D::Create(0.9f, 0.9f, -1), TPoint3D::Create(1, 1, 1)), Node));
  ASSERT_NE(Node, nullptr);
  EXPECT_TRUE(Node->Children.empty());
  EXPECT_GE(Node->Bounds.Max.X, 0.9f);
  EXPECT_FALSE(G.Accelerator->IntersectsWith(TAABB::FromMinMax(TPoint3D::Create(5, 5, 5), TPoint3D::Create(6, 6, 6)), Node));
  // Node held the leaf of the first query; a miss sets it back to null.
  EXPECT_EQ(Node, nullptr);
}

}  // namespace
}  // namespace Vexaris
