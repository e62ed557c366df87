/*
 * Checks mesh definitions: filling and appending buffers, bounding boxes, baking transforms,
 * normals, ray casts, buffer borrowing and the operations that walk a tree of meshes. The simpler
 * tests build a few vertices, call one operation and compare buffers or boxes with values worked
 * out by hand. For the tree walks, TTracedMesh notes calls of its overrides in a shared static
 * log, and the functions in Recursive produce the log and results that a plain recursive walk
 * would give. That log and its call counter outlive a test, so whoever uses them clears or resets
 * them first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Threads.h"
#include "support/TestSupport.h"
#include "utils/Vexaris.Utils.Geometry.h"

namespace Vexaris {
namespace {

// Sets no texture coordinates or colours, so a buffer made from such a vertex alone has no
// TexCoord0. Tests that need them add them to the returned value.
TVertexData Vertex(float X, float Y, float Z) {
  TVertexData v;
  v.Position = TPoint3D::Create(X, Y, Z);
  v.Normal = TPoint3D::Create(0, 0, 1);
  return v;
}

void ExpectMeshPoint(const TPoint3D& A, const TPoint3D& B, float ATolerance = 1e-5f) {
  EXPECT_NEAR(A.X, B.X, ATolerance);
  EXPECT_NEAR(A.Y, B.Y, ATolerance);
  EXPECT_NEAR(A.Z, B.Z, ATolerance);
}

std::vector<int> IndicesOf(const TIndexBuffer& ABuffer) {
  std::vector<int> result;
  for (int i = 0; i < ABuffer.Length(); ++i) result.push_back(ABuffer.Indices(i));
  return result;
}

// Eight corners of the cube [-0.5, 0.5]^3 shifted by AOffset, twelve triangles.
void FillCube(TMeshDef& AMesh, const TPoint3D& AOffset = TPoint3D::Zero()) {
  std::vector<TVertexData> vertices;
  // The bits of i choose the side on each axis: bit 0 for X, bit 1 for Y, bit 2 for Z. So i = 5
  // gives (0.5, -0.5, 0.5) before the offset. The triangle list below relies on this numbering.
  for (int i = 0; i < 8; ++i)
    vertices.push_back(Vertex(float(i & 1) - 0.5f + AOffset.X, float((i >> 1) & 1) - 0.5f + AOffset.Y,
                              float((i >> 2) & 1) - 0.5f + AOffset.Z));
  AMesh.AddVertices(vertices, 0, 8);
  const std::vector<TTriangleIndex> triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                                 {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  AMesh.AddIndices(triangles, 0, 12, 0);
  // The box is not refreshed by adding vertices alone, so callers that read it depend on this
  // call.
  AMesh.BoundingBoxChanged();
}

TEST(MeshDefTest, NewDefinitionHasTheDefaultFormatsAndNoBuffers) {
  TMeshDef mesh(nullptr);
  EXPECT_EQ(mesh.VertexFormat(), (TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                                                 TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent}));
  EXPECT_EQ(mesh.IndexFormat(), TIndexFormat::UInt32);
  EXPECT_EQ(mesh.VertexSource(), nullptr);
  EXPECT_EQ(mesh.IndexSource(), nullptr);
  EXPECT_EQ(mesh.VertexIndexMap()->Count(), 0u);
  EXPECT_EQ(mesh.GetBoundingBox(), TBoundingBox{});
}

// The first vertex decides the format of the new buffer: two texture coordinates and one colour
// give TexCoord0, TexCoord1 and ColorF0.
TEST(MeshDefTest, AddVerticesSetsTheFormatFromTheFirstVertex) {
  TMeshDef mesh(nullptr);
  TVertexData v = Vertex(1, 2, 3);
  v.TexCoords = {TPointF(0.1f, 0.2f), TPointF(0.3f, 0.4f)};
  v.Colors = {TAlphaColorF::Create(0.25f, 1.5f, -0.5f, 1)};
  mesh.AddVertices(std::vector<TVertexData>{v}, 0, 1);
  EXPECT_EQ(mesh.VertexFormat(),
            (TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0, TVertexFormat::TexCoord0,
                            TVertexFormat::TexCoord1, TVertexFormat::BiNormal, TVertexFormat::Tangent}));
  const TVertexBuffer& buffer = *mesh.VertexSource();
  EXPECT_EQ(buffer.Vertices(0), TPoint3D::Create(1, 2, 3));
  EXPECT_EQ(buffer.TexCoord(1, 0).Y, 0.4f);
  // Channels are rounded to 8 bits; out-of-range values clamp instead of wrapping.
  const TAlphaColorF color = buffer.ColorF(0, 0);
  // 0.25 * 255 is 63.75, which rounds to 64. The green 1.5 clamps to 255 and the blue -0.5 to 0,
  // so they read back as 1 and 0.
  EXPECT_FLOAT_EQ(color.R, 64.0f / 255.0f);
  EXPECT_FLOAT_EQ(color.G, 1.0f);
  EXPECT_FLOAT_EQ(color.B, 0.0f);

  // Five sets of coordinates are more than the formats checked here can name. The surplus must not
  // turn into a bit of another member such as ColorF1.
  v.TexCoords.resize(5);
  mesh.AddVertices(std::vector<TVertexData>{v}, 0, 1);
  EXPECT_FALSE(mesh.VertexFormat().Contains(TVertexFormat::ColorF1));
  EXPECT_TRUE(mesh.VertexFormat().Contains(TVertexFormat::TexCoord3));

  // Adding an empty list replaces the buffer with none, so VertexSource is null afterwards and not
  // a buffer of length 0.
  mesh.AddVertices(std::vector<TVertexData>{}, 0, 0);
  EXPECT_EQ(mesh.VertexSource(), nullptr);
  // Offset 1 plus count 1 reaches past the single vertex, which raises an exception instead of
  // taking fewer.
  EXPECT_THROW(mesh.AddVertices(std::vector<TVertexData>{v}, 1, 1), EArgumentOutOfRangeException);
}

TEST(MeshDefTest, AppendVerticesConvertsToTheBufferFormat) {
  TMeshDef mesh(nullptr);
  mesh.AddVertices(std::vector<TVertexData>{Vertex(0, 0, 0)}, 0, 1);
  TVertexData rich = Vertex(1, 1, 1);
  rich.TexCoords = {TPointF(1, 2), TPointF(3, 4), TPointF(5, 6)};
  rich.Colors = {TAlphaColorF::Create(1, 0, 0, 1), TAlphaColorF::Create(0, 1, 0, 1)};
  // Bytes per vertex of the existing format, as the buffer holds one vertex here. After two richer
  // vertices are appended the size must be exactly three times this, which shows that their extra
  // coordinates and colours were dropped.
  const std::size_t size = mesh.VertexSource()->Size();
  mesh.AppendVertices(std::vector<TVertexData>{rich, rich}, 0, 2);
  EXPECT_EQ(mesh.VertexSource()->Length(), 3);
  EXPECT_EQ(mesh.VertexSource()->Size(), 3 * size);
  EXPECT_EQ(mesh.VertexSource()->Vertices(2), TPoint3D::Create(1, 1, 1));
  EXPECT_FALSE(mesh.VertexSource()->Format().Contains(TVertexFormat::TexCoord0));
}

TEST(MeshDefTest, IndicesAreTakenWithOffsets) {
  TMeshDef mesh(nullptr);
  const std::vector<TTriangleIndex> triangles = {{0, 1, 2}, {2, 1, 3}};
  // The arguments are start, count and the value subtracted from each index. Starting at the
  // second triangle, {2, 1, 3} minus 1 gives {1, 0, 2}.
  mesh.AddIndices(triangles, 1, 1, 1);
  EXPECT_EQ(IndicesOf(*mesh.IndexSource()), (std::vector<int>{1, 0, 2}));
  mesh.AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
  // The subtraction applies to the appended part alone: 7 and 8 minus 5 become 2 and 3, while the
  // 0, 1, 2 already there stay.
  mesh.AppendIndices(std::vector<std::uint32_t>{7, 8}, 0, 2, 5);
  EXPECT_EQ(IndicesOf(*mesh.IndexSource()), (std::vector<int>{0, 1, 2, 2, 3}));
  mesh.AppendIndices(triangles, 0, 1, 0);
  EXPECT_EQ(mesh.IndexSource()->Length(), 8);
  // Start 1 plus count 2 exceeds the two triangles. The range is checked before the buffer grows,
  // so the length stays 8.
  EXPECT_THROW(mesh.AppendIndices(triangles, 1, 2, 0), EArgumentOutOfRangeException);
  EXPECT_EQ(mesh.IndexSource()->Length(), 8);
}

TEST(MeshDefTest, IndexMapsOfSubMeshesSharingPositionsMerge) {
  TMeshDef mesh(nullptr);
  TVertexIndexMap first, second;
  first.AddIndex(0, 0);
  first.AddIndex(1, 1);
  second.AddIndex(1, 0);
  second.AddIndex(2, 1);
  mesh.AddVertexIndexMap(&first, 0);
  // The offset 2 shifts the vertex numbers, not the keys. Key 1 had vertex 1 and gains 0 + 2 = 2,
  // and key 2 is new with 1 + 2 = 3.
  mesh.AppendVertexIndexMap(&second, 2);
  EXPECT_EQ(*mesh.VertexIndexMap()->Find(1), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(*mesh.VertexIndexMap()->Find(2), (std::vector<std::uint32_t>{3}));
  // Adding, unlike appending, starts over: key 0 came from the first map and is gone.
  mesh.AddVertexIndexMap(&second, 0);
  EXPECT_FALSE(mesh.VertexIndexMap()->ContainsKey(0));
}

TEST(MeshDefTest, BoundingBoxFollowsTheTransformWhenMarked) {
  TMeshDef mesh(nullptr);
  FillCube(mesh);
  // Changing the transform leaves the stored box alone, so Left still reads -0.5. Only after
  // BoundingBoxChanged does it follow the move by 1 and give 0.5 to 1.5.
  mesh.ApplyTransformation(TMatrix3D::CreateTranslation(TPoint3D::Create(1, 0, 0)));
  EXPECT_FLOAT_EQ(mesh.GetBoundingBox().Left, -0.5f);
  mesh.BoundingBoxChanged();
  EXPECT_FLOAT_EQ(mesh.GetBoundingBox().Left, 0.5f);
  EXPECT_FLOAT_EQ(mesh.GetBoundingBox().Right, 1.5f);
}

TEST(MeshDefTest, CombinedBoxKeepsFlatParentsAndSkipsEmptyOnes) {
  TMeshDef plane(nullptr);
  // The polygon has no height, yet its box must count. The cube spans 1.5 to 2.5 in Y, so the
  // combined box runs from 0 to 2.5 there and keeps the plane's -3 to 3 in X and Z.
  plane.AddPolygon(T3DPolygon{TPoint3D::Create(-3, 0, -3), TPoint3D::Create(3, 0, -3), TPoint3D::Create(3, 0, 3),
                              TPoint3D::Create(-3, 0, 3)});
  plane.BoundingBoxChanged();
  auto* cube = new TMeshDef(&plane);
  FillCube(*cube, TPoint3D::Create(0, 2, 0));
  plane.AddMesh(cube);
  EXPECT_EQ(plane.GetCombinedBoundingBox(), TBoundingBox::Create(-3, 0, -3, 3, 2.5f, 3));
  // A parent without vertices adds nothing of its own, so the result is exactly the child's box.
  TMeshDef empty(nullptr);
  auto* child = new TMeshDef(&empty);
  FillCube(*child);
  empty.AddMesh(child);
  EXPECT_EQ(empty.GetCombinedBoundingBox(), TBoundingBox::Create(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f));
}

TEST(MeshDefTest, BakingUsesTheInverseTransposeForNormalsAndRefreshesDerivedData) {
  TMeshDef mesh(nullptr);
  // A slanted face: its normal (1, 1, 0)/sqrt2 must become (1, 2, 0)/sqrt5 under scale (2, 1, 1).
  TVertexData a = Vertex(1, 0, 0), b = Vertex(0, 1, 0), c = Vertex(0, 1, 1);
  for (TVertexData* v : {&a, &b, &c}) v->Normal = TPoint3D::Create(1, 1, 0).Normalize();
  mesh.AddVertices(std::vector<TVertexData>{a, b, c}, 0, 3);
  mesh.AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
  // Face normals and the hierarchy are built before the bake on purpose: the checks below then
  // show that both are renewed from the scaled vertices and are not left over from the old shape.
  mesh.CalcFaceNormals(false, false);
  mesh.AcquireBVH();
  mesh.ApplyTransformationMatrixToVertices(TMatrix3D::CreateScaling(TPoint3D::Create(2, 1, 1)), true);
  ExpectMeshPoint(mesh.VertexSource()->Normals(0), TPoint3D::Create(1, 2, 0).Normalize());
  ExpectMeshPoint(mesh.VertexSource()->Vertices(0), TPoint3D::Create(2, 0, 0));
  // The scaling now sits in the vertices, so the transform has to be the identity, or it would be
  // applied twice when drawn.
  EXPECT_EQ(mesh.Transform, TMatrix3D::Identity());
  EXPECT_FLOAT_EQ(mesh.GetBoundingBox().Right, 2.0f);
  const TPoint3D faceNormal = mesh.FaceNormals()[0];
  // The sign of a face normal depends on the winding of the triangle, so just its direction is
  // compared.
  EXPECT_NEAR(std::fabs(faceNormal.DotProduct(TPoint3D::Create(1, 2, 0).Normalize())), 1.0, 1e-5);
  TPoint3D hit, normal;
  // The expected hit (1, 0.5, 0.5) is the midpoint of the edge from (2, 0, 0) to (0, 1, 1), so
  // this cast also relies on edges counting as part of the triangle.
  ASSERT_TRUE(mesh.RayCastIntersect(TPoint3D::Create(0, 0, 0.5f), TPoint3D::Create(1, 0.5f, 0), TMatrix3D::Identity(),
                                    TMatrix3D::Identity(), hit, normal));
  // The new face x/2 + y = 1 at z 0.5 along (2, 1, 0)/|…|: t with x = 2t', y = t' -> t' = 0.5.
  ExpectMeshPoint(hit, TPoint3D::Create(1, 0.5f, 0.5f), 1e-4f);

  TMeshDef only(nullptr);
  FillCube(only);
  // With false the vertices stay untouched and the translation is stored in the transform, where
  // m41 holds the X offset.
  only.ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation(TPoint3D::Create(1, 0, 0)), false);
  EXPECT_EQ(only.VertexSource()->Vertices(0), TPoint3D::Create(-0.5f, -0.5f, -0.5f));
  EXPECT_FLOAT_EQ(only.Transform.m41, 1.0f);
}

TEST(MeshDefTest, MoveVerticesToPivotCentresTheTree) {
  TMeshDef mesh(nullptr);
  FillCube(mesh, TPoint3D::Create(3, 0, 0));
  // The cube spans 2.5 to 3.5 in X. Moving its centre at 3 to the origin leaves -0.5 to 0.5.
  mesh.MoveVerticesToPivot();
  mesh.BoundingBoxChanged();
  EXPECT_FLOAT_EQ(mesh.GetBoundingBox().Left, -0.5f);
  EXPECT_FLOAT_EQ(mesh.GetBoundingBox().Right, 0.5f);
}

TEST(MeshDefTest, ApplyToMeshDefExchangesAxesOfTheTargetOnly) {
  struct TCase {
    TCopyVertexOptions Options;
    TPoint3D Expected;
  } cases[] = {
      {TCopyVertexOptions{TCopyVertexOption::ExchangeYZ}, TPoint3D::Create(1, 3, 2)},
      {TCopyVertexOptions{TCopyVertexOption::ExchangeYZ, TCopyVertexOption::ExchangeXZ}, TPoint3D::Create(2, 3, 1)},
      {TCopyVertexOptions{}, TPoint3D::Create(1, 2, 3)},
  };
  for (const TCase& c : cases) {
    TMeshDef source(nullptr), target(nullptr);
    source.AddVertices(std::vector<TVertexData>{Vertex(1, 2, 3)}, 0, 1);
    source.AddIndices(std::vector<std::uint32_t>{0, 0, 0}, 0, 3, 0);
    // A leftover entry in the target. The source's map is empty, so the target's must be empty
    // after the copy too, or it would refer to vertices that no longer exist.
    target.VertexIndexMap()->AddIndex(1, 1);
    source.ApplyToMeshDef(&target, c.Options);
    EXPECT_EQ(target.VertexSource()->Vertices(0), c.Expected);
    EXPECT_EQ(source.VertexSource()->Vertices(0), TPoint3D::Create(1, 2, 3));
    EXPECT_EQ(target.VertexIndexMap()->Count(), 0u);
    EXPECT_EQ(target.IndexSource()->Length(), 3);
  }
}

TEST(MeshDefTest, RayCastFindsTheNearestTriangleLikeBruteForce) {
  // A fixed seed makes the triangles and rays the same on every run, so a failing ray number can
  // be reproduced.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-1, 1);
  TMeshDef mesh(nullptr);
  std::vector<TVertexData> vertices;
  for (int i = 0; i < 60; ++i) vertices.push_back(Vertex(coordinate(random), coordinate(random), coordinate(random)));
  mesh.AddVertices(vertices, 0, int(vertices.size()));
  std::vector<std::uint32_t> indices;
  for (std::uint32_t i = 0; i < 60; ++i) indices.push_back(i);
  mesh.AddIndices(indices, 0, int(indices.size()), 0);
  mesh.BoundingBoxChanged();
  // The same triangles with a hierarchy built through AcquireBVH. Both meshes receive the same
  // rays and must agree with the brute-force result.
  TMeshDef bvhMesh(nullptr);
  bvhMesh.AddVertices(vertices, 0, int(vertices.size()));
  bvhMesh.AddIndices(indices, 0, int(indices.size()), 0);
  bvhMesh.AcquireBVH();
  ASSERT_NE(bvhMesh.BVH(), nullptr);
  const TMatrix3D place = TMatrix3D::CreateTranslation(TPoint3D::Create(5, 0, 0));
  int hits = 0;
  for (int r = 0; r < 200; ++r) {
    // Rays start around X = 5 because the meshes are placed there. They begin at Z = -3, in front
    // of vertices that lie between -1 and 1, and run mainly along +Z.
    const TPoint3D origin = TPoint3D::Create(5 + coordinate(random) * 0.5f, coordinate(random) * 0.5f, -3);
    const TPoint3D direction = TPoint3D::Create(coordinate(random) * 0.2f, coordinate(random) * 0.2f, 1);
    // Brute force over the triangles in mesh space.
    float best = 1e30f;
    // Sixty vertices in index order make 20 triangles, triangle t using vertices 3t to 3t + 2.
    for (int t = 0; t < 20; ++t) {
      const TTriangle triangle(vertices[std::size_t(3 * t + 2)].Position, vertices[std::size_t(3 * t + 1)].Position,
                               vertices[std::size_t(3 * t)].Position);
      TRaycastData ray;
      // The mesh is only translated, so the ray is taken into mesh space by subtracting (5, 0, 0)
      // from its origin. The direction and the distance along it stay the same, so best can be
      // used in world space further down.
      ray._Set(origin - TPoint3D::Create(5, 0, 0), direction.Normalize(), 1000);
      TRaycastResult result;
      if (triangle.Raycast(ray, &result) && result.T >= 0 && result.T < best) best = result.T;
    }
    TPoint3D hit, normal;
    const bool found = mesh.RayCastIntersect(origin, direction, place, TMatrix3D::Identity(), hit, normal);
    TPoint3D bvhHit, bvhNormal;
    const bool bvhFound = bvhMesh.RayCastIntersect(origin, direction, place, TMatrix3D::Identity(), bvhHit, bvhNormal);
    ASSERT_EQ(found, best < 1e30f) << r;
    ASSERT_EQ(bvhFound, found) << r;
    if (!found) continue;
    ++hits;
    const TPoint3D expected = origin + direction.Normalize() * best;
    ExpectMeshPoint(hit, expected, 1e-4f);
    ExpectMeshPoint(bvhHit, expected, 1e-4f);
    EXPECT_NEAR(std::sqrt(normal.DotProduct(normal)), 1.0, 1e-5);
  }
  // Without enough hits the loop would prove little, since misses skip the comparison of points
  // and normals.
  EXPECT_GT(hits, 20);

  TMeshDef empty(nullptr);
  // Starts with values other than zero to show that a miss resets both outputs and does not leave
  // the caller's old values in them.
  TPoint3D hit = TPoint3D::Create(9, 9, 9), normal = hit;
  EXPECT_FALSE(empty.RayCastIntersect(TPoint3D::Zero(), TPoint3D::Create(0, 0, 1), TMatrix3D::Identity(),
                                      TMatrix3D::Identity(), hit, normal));
  EXPECT_EQ(hit, TPoint3D::Zero());
  EXPECT_EQ(normal, TPoint3D::Zero());
}

TEST(MeshDefTest, RayCastSkipsTrianglesPastTheVertices) {
  TMeshDef mesh(nullptr);
  mesh.AddVertices(std::vector<TVertexData>{Vertex(-1, -1, 0), Vertex(1, -1, 0), Vertex(0, 1, 0)}, 0, 3);
  // The first triangle refers to vertex 7 of a buffer of three and has to be left out without
  // reading past the end. The second one is valid and must still be hit.
  mesh.AddIndices(std::vector<std::uint32_t>{0, 1, 7, 0, 1, 2}, 0, 6, 0);
  mesh.BoundingBoxChanged();
  TPoint3D hit, normal;
  EXPECT_TRUE(mesh.RayCastIntersect(TPoint3D::Create(0, 0, -2), TPoint3D::Create(0, 0, 1), TMatrix3D::Identity(),
                                    TMatrix3D::Identity(), hit, normal));
  ExpectMeshPoint(hit, TPoint3D::Zero());
}

TEST(MeshDefTest, SubMeshesFindAndStaticFlagReachTheTree) {
  TMeshDef root(nullptr);
  auto* child = new TMeshDef(&root);
  child->Id = "Child";
  root.AddMesh(child);
  auto* light = new TTransformDef(&root);
  light->Id = "Node";
  root.AddChild(light);
  // The search ignores case: "child" finds the mesh with the Id "Child". A node with a matching Id
  // that is no mesh gives null here, and an exception when the second argument is true.
  EXPECT_EQ(root.FindMeshById("child", false), child);
  EXPECT_EQ(root.FindMeshById("Node", false), nullptr);
  try {
    root.FindMeshById("Node", true);
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "transform with id \"Node\" found, but not a mesh node");
  }
  EXPECT_EQ(root.FindMeshById("none", false), nullptr);
  // Empty buffers make no GPU copy anywhere.
  root.SetIsStatic(true);
  EXPECT_FALSE(root.IsStatic());
  EXPECT_FALSE(child->IsStatic());
}

TEST(MeshDefTest, SizeCountsBuffersAndChildrenIn64Bits) {
  TMeshDef root(nullptr);
  const std::int64_t empty = root.GetSize();
  FillCube(root);
  const std::int64_t filled = root.GetSize();
  // Compared with "at least", because the estimate may grow by more than the raw bytes of the two
  // buffers.
  EXPECT_GE(filled - empty, std::int64_t(root.VertexSource()->Size() + root.IndexSource()->Size()));
  auto* child = new TMeshDef(&root);
  FillCube(*child);
  root.AddMesh(child);
  EXPECT_GT(root.GetSize(), filled + child->GetSize() - 1);
}

TEST(MeshDefTest, UnlinkingEndsTheBorrowSoLaterBuffersAreOwned) {
  TMeshDef owner(nullptr);
  FillCube(owner);
  {
    TMeshDef borrower(nullptr);
    // The borrower uses the owner's buffers themselves, not copies, and counts as static while
    // linked.
    borrower.LinkMeshBuffer(nullptr, owner.VertexSource(), owner.IndexSource());
    EXPECT_EQ(borrower.VertexSource(), owner.VertexSource());
    EXPECT_TRUE(borrower.IsStatic());
    borrower.UnlinkMeshBuffer();
    EXPECT_FALSE(borrower.BuffersLinked());
    EXPECT_EQ(borrower.VertexSource(), nullptr);
    // Made after the borrow, so owned and freed with the borrower (LeakSanitizer checks).
    FillCube(borrower);
  }
  {
    TMeshDef borrower(nullptr);
    // Destroyed while still linked. The owner's buffers must survive that, which the length of 8
    // below confirms.
    borrower.LinkMeshBuffer(nullptr, owner.VertexSource(), owner.IndexSource());
  }
  EXPECT_EQ(owner.VertexSource()->Length(), 8);
}

TEST(MeshDefTest, DestroyingCancelsAQueuedUpload) {
  auto mesh = std::make_unique<TMeshDef>(nullptr);
  FillCube(*mesh);
  // From another thread the upload is queued to the main thread.
  std::thread worker([&] { mesh->SetIsStatic(true); });
  worker.join();
  EXPECT_TRUE(mesh->IsStatic());
  EXPECT_EQ(mesh->BufferObject(), nullptr);
  // The mesh goes before the queue is run. If the queued call were not cancelled, PumpPending
  // would run it on freed memory.
  mesh.reset();
  Testing::PumpPending();
  SUCCEED();
}

TEST(MeshDefTest, VertexGroupsShareTheOwnersVerticesAndCastAgainstTheirOwnBounds) {
  TMeshDef mesh(nullptr);
  // Two separate triangles, one near X = 0 and one near X = 10. The group added below indexes just
  // the second, so a cast at each place tells whether its own indices and bounds are used.
  mesh.AddVertices(std::vector<TVertexData>{Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0), Vertex(10, 0, 0),
                                            Vertex(11, 0, 0), Vertex(10, 1, 0)},
                   0, 6);
  mesh.BoundingBoxChanged();
  auto* group = new TVertexGroupDef(&mesh);
  mesh.AddMesh(group);
  EXPECT_TRUE(mesh.RenderByVertexGroups());
  // The owner has no index buffer to follow, so the group falls back to 32-bit indices. The last
  // case of this test gives the owner a 16-bit buffer and the group takes that format.
  EXPECT_EQ(group->IndexFormat(), TIndexFormat::UInt32);
  group->AddIndices(std::vector<std::uint32_t>{3, 4, 5}, 0, 3, 0);
  EXPECT_EQ(group->VertexSource(), mesh.VertexSource());
  // The group's stored box is still empty here, yet the cast below must hit. So the cast cannot
  // rely on that box to reject rays.
  EXPECT_EQ(group->GetBoundingBox(), TBoundingBox{});
  TPoint3D hit, normal;
  EXPECT_TRUE(group->RayCastIntersect(TPoint3D::Create(10.2f, 0.2f, -1), TPoint3D::Create(0, 0, 1),
                                      TMatrix3D::Identity(), TMatrix3D::Identity(), hit, normal));
  ExpectMeshPoint(hit, TPoint3D::Create(10.2f, 0.2f, 0));
  // This ray would cross the owner's first triangle, which the group does not index, and so it has
  // to miss.
  EXPECT_FALSE(group->RayCastIntersect(TPoint3D::Create(0.2f, 0.2f, -1), TPoint3D::Create(0, 0, 1),
                                       TMatrix3D::Identity(), TMatrix3D::Identity(), hit, normal));
  TMeshData data;
  const std::size_t before = data.VertexBuffer().Size();
  // A group adds its indices and no vertices. They keep counting from the start of the owner's
  // buffer, hence 3, 4, 5.
  group->ApplyToMeshData(&data);
  EXPECT_EQ(IndicesOf(data.IndexBuffer()), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(data.VertexBuffer().Size(), before);
  mesh.RemoveMesh(group);
  EXPECT_FALSE(mesh.RenderByVertexGroups());

  TMeshDef small(nullptr);
  small.CreateIndexSource(TIndexFormat::UInt16);
  TVertexGroupDef under(&small);
  EXPECT_EQ(under.IndexFormat(), TIndexFormat::UInt16);
}

TEST(MeshDefTest, ApplyToMeshDataFillsMissingNormalsAndTangents) {
  TMeshDef mesh(nullptr);
  TVertexData a = Vertex(0, 0, 0), b = Vertex(1, 0, 0), c = Vertex(0, 1, 0);
  // Zero normals count as missing and are worked out from the triangle. Texture coordinates equal
  // to X and Y make U grow along +X, so the tangent must be (1, 0, 0).
  for (TVertexData* v : {&a, &b, &c}) {
    v->Normal = TPoint3D::Zero();
    v->TexCoords = {TPointF(v->Position.X, v->Position.Y)};
  }
  mesh.AddVertices(std::vector<TVertexData>{a, b, c}, 0, 3);
  mesh.AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
  TMeshData data;
  mesh.ApplyToMeshData(&data);
  EXPECT_EQ(data.VertexBuffer().Length(), 3);
  EXPECT_EQ(IndicesOf(data.IndexBuffer()), (std::vector<int>{0, 1, 2}));
  EXPECT_NEAR(std::fabs(data.VertexBuffer().Normals(0).Z), 1.0f, 1e-6);
  ExpectMeshPoint(data.VertexBuffer().Tangents(0), TPoint3D::Create(1, 0, 0));
}


// ---- overrides along the tree --------------------------------------------------------------------

std::string MatrixText(const TMatrix3D& M) {
  std::string text;
  char number[32];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // The hexadecimal form shows the exact value, so two texts agree only when the matrices are
      // the same to the last bit. With the leading space and sign the longest number is about 25
      // characters, which fits the 32.
      std::snprintf(number, sizeof(number), " %a", double(M(r, c)));
      text += number;
    }
  return text;
}

// A program's own mesh class: every override of the operations that reach the meshes below notes
// its call (after the inherited part for those working children first, before it otherwise).
class TTracedMesh : public TMeshDef {
public:
  using TMeshDef::TMeshDef;
  using TMeshDef::CalcTangentBinormals;
  // Held in a function so that all instances share one log, created at its first use. It is not
  // locked, and the tests walk their trees from a single thread.
  static std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
  }
  // Without recording only the calls are counted (for trees too large for a log).
  static inline bool Recording = true;
  // Counts calls whether or not they are recorded, across all instances. A test that checks it
  // sets it to 0 first.
  static inline std::size_t Calls = 0;
  // Extra bytes and box depth this class adds, so that results show whose override ran.
  static constexpr std::int64_t ExtraSize = 1000;
  // Makes this one mesh refuse a bake, to stop a walk partway through the tree.
  bool FailBake = false;

  // Noted before the inherited call, so a parent's entry precedes those of its children. The same
  // holds for GetSize, whereas the other overrides note after the inherited part.
  void SetIsStatic(bool AValue) override {
    Note("static", AValue);
    TMeshDef::SetIsStatic(AValue);
  }
  std::int64_t GetSize() const override {
    Note("size", true);
    return TMeshDef::GetSize() + ExtraSize;
  }
  TBoundingBox GetCombinedBoundingBox() override {
    TBoundingBox box = TMeshDef::GetCombinedBoundingBox();
    // Changes the result as well as the log: a parent merges the enlarged box, so a child whose
    // override was skipped would show up in the final box.
    box.Far += 1;
    Note("box", true);
    return box;
  }
  void AcquireBVH() override {
    TMeshDef::AcquireBVH();
    // The flag tells whether a hierarchy exists afterwards. A mesh without vertices gets none and
    // logs 0.
    Note("acquire", BVH() != nullptr);
  }
  void ReleaseBVH() override {
    TMeshDef::ReleaseBVH();
    Note("release", BVH() == nullptr);
  }
  void ApplyTransformationMatrixToVertices(const TMatrix3D& ATransform, bool AModfiyVertices) override {
    // Thrown before the inherited part, so neither this mesh nor anything below it is changed by
    // the refused call.
    if (FailBake) throw Exception("bake refused");
    TMeshDef::ApplyTransformationMatrixToVertices(ATransform, AModfiyVertices);
    // The matrix text is built only while recording, since formatting 16 numbers for each of 50000
    // meshes would be wasted.
    Note(Recording ? "bake" + MatrixText(ATransform) : std::string(), AModfiyVertices);
  }
  void CalcFaceNormals(bool PropagateFaceNormalsToVertices, bool ASubMeshes) override {
    TMeshDef::CalcFaceNormals(PropagateFaceNormalsToVertices, ASubMeshes);
    Note(PropagateFaceNormalsToVertices ? "faces to vertices" : "faces", ASubMeshes);
  }
  void CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, float WeldEpsilon, bool ASubMeshes) override {
    TMeshDef::CalcSmoothNormals(Method, WeldEpsilon, ASubMeshes);
    Note(Recording ? "smooth " + std::to_string(int(Method)) + " " + std::to_string(WeldEpsilon) : std::string(),
         ASubMeshes);
  }
  void CalcTangentBinormals(bool ASubMeshes) override {
    TMeshDef::CalcTangentBinormals(ASubMeshes);
    Note("tangents", ASubMeshes);
  }

private:
  // An entry reads like "m3 faces 1": the Id, the operation and the flag. The reference functions
  // build the same form, so the two must change together.
  void Note(const std::string& AWhat, bool AFlag) const {
    ++Calls;
    if (Recording) Log().push_back(Id + " " + AWhat + (AFlag ? " 1" : " 0"));
  }
};

// What the operations did when each called itself on the mesh children (the reference the walks
// must match), for the small trees of the tests.
namespace Recursive {

using TLog = std::vector<std::string>;

bool Traced(const TTransformDef* ANode) { return dynamic_cast<const TTracedMesh*>(ANode) != nullptr; }

// Plain TMeshDef objects log nothing in the real walk, so the reference leaves them out too but
// still passes through them to their children.
void Note(const TMeshDef* AMesh, const std::string& AWhat, bool AFlag, TLog& ALog) {
  if (Traced(AMesh)) ALog.push_back(AMesh->Id + " " + AWhat + (AFlag ? " 1" : " 0"));
}

// Takes direct children that are meshes. A plain node is skipped along with whatever hangs below
// it, which is how the walks are expected to behave.
std::vector<TMeshDef*> MeshChildren(const TMeshDef* AMesh) {
  std::vector<TMeshDef*> result;
  if (const auto* children = AMesh->Children())
    for (const auto& child : *children)
      if (auto* mesh = dynamic_cast<TMeshDef*>(child.get())) result.push_back(mesh);
  return result;
}

// The children are visited in list order and the mesh itself last. This is the order expected from
// the operations that note after their inherited part.
void ChildrenFirst(TMeshDef* AMesh, const std::function<void(TMeshDef*)>& AOwn) {
  for (TMeshDef* child : MeshChildren(AMesh)) ChildrenFirst(child, AOwn);
  AOwn(AMesh);
}

void Static(TMeshDef* AMesh, bool AValue, TLog& ALog) {
  Note(AMesh, "static", AValue, ALog);
  for (TMeshDef* child : MeshChildren(AMesh)) Static(child, AValue, ALog);
}

std::int64_t Size(const TMeshDef* AMesh, TLog& ALog) {
  Note(AMesh, "size", true, ALog);
  // The qualified call bypasses the overrides and gives just the mesh's own part. The extra 1000
  // bytes are then added by hand for traced meshes, as their override would do.
  std::int64_t size = AMesh->TCustomMeshDef::GetSize() + (Traced(AMesh) ? TTracedMesh::ExtraSize : 0);
  if (const auto* children = AMesh->Children())
    for (const auto& child : *children) {
      const auto* mesh = dynamic_cast<const TMeshDef*>(child.get());
      // Each child costs one list entry in addition to its own size. Plain nodes count here too,
      // although the other walks pass them by.
      size += std::int64_t(sizeof(TDefList<TTransformDef>)) + (mesh ? Size(mesh, ALog) : child->GetSize());
    }
  return size;
}

bool IsEmpty(const TBoundingBox& B) {
  // A box counts as empty when it is inverted on any axis or tiny on all three. A flat plane of 6
  // by 0 by 6 is therefore not empty and keeps its place in the combined box.
  if (B.Right < B.Left || B.Bottom < B.Top || B.Far < B.Near) return true;
  return B.Right - B.Left <= 1e-4f && B.Bottom - B.Top <= 1e-4f && B.Far - B.Near <= 1e-4f;
}

TBoundingBox Box(TMeshDef* AMesh, TLog& ALog) {
  std::vector<TBoundingBox> below;
  for (TMeshDef* child : MeshChildren(AMesh)) below.push_back(Box(child, ALog));
  TBoundingBox box = AMesh->GetBoundingBox();
  for (const TBoundingBox& child : below) {
    // An empty box is replaced, not merged, because its zeros would otherwise pull the origin into
    // the result.
    if (IsEmpty(box)) box = child;
    else if (!IsEmpty(child))
      box = TBoundingBox::Create(std::min(box.Left, child.Left), std::min(box.Top, child.Top),
                                 std::min(box.Near, child.Near), std::max(box.Right, child.Right),
                                 std::max(box.Bottom, child.Bottom), std::max(box.Far, child.Far));
  }
  // Added after the merge, so it accumulates going up: a traced child ending at 2 hands on 3, and
  // a traced parent whose box ends there returns 4.
  if (Traced(AMesh)) box.Far += 1;
  Note(AMesh, "box", true, ALog);
  return box;
}

void Faces(TMeshDef* AMesh, bool APropagate, TLog& ALog) {
  ChildrenFirst(AMesh, [&](TMeshDef* M) { Note(M, APropagate ? "faces to vertices" : "faces", true, ALog); });
}

void Smooth(TMeshDef* AMesh, TMeshDefCalculateNormalMethod AMethod, float AWeld, TLog& ALog) {
  ChildrenFirst(AMesh, [&](TMeshDef* M) {
    // A mesh with both buffers refreshes the face normals of its whole tree first.
    if (M->VertexSource() && M->IndexSource()) Faces(M, false, ALog);
    Note(M, "smooth " + std::to_string(int(AMethod)) + " " + std::to_string(AWeld), true, ALog);
  });
}

// Each mesh bakes its transform (all zeros counting as the identity) times its parent's matrix.
void Bake(TMeshDef* AMesh, const TMatrix3D& ATransform, TLog& ALog,
          std::vector<std::pair<TMeshDef*, std::vector<TPoint3D>>>& APositions) {
  const TMatrix3D own = AMesh->Transform == TMatrix3D{} ? TMatrix3D::Identity() : AMesh->Transform;
  // Points are row vectors, p * m, so the mesh's own transform stands on the left and is applied
  // before that of its parent.
  const TMatrix3D m = own * ATransform;
  for (TMeshDef* child : MeshChildren(AMesh)) Bake(child, m, ALog, APositions);
  std::vector<TPoint3D> positions;
  // Works out the expected points from the vertices as they are now, so this function has to run
  // before the real bake changes them.
  for (const TPoint3D& p : AMesh->GetVertexPositions()) positions.push_back(p * m);
  APositions.emplace_back(AMesh, positions);
  // A mesh that already has face normals renews its own during a bake, without its sub-meshes.
  // That entry comes before the bake's, because the override notes after the inherited part.
  if (!AMesh->FaceNormals().empty()) Note(AMesh, "faces", false, ALog);
  // Logs the matrix the mesh was called with, not the product with its own transform, since that
  // is what the override receives.
  Note(AMesh, "bake" + MatrixText(ATransform), true, ALog);
}

}  // namespace Recursive

// A random tree of program meshes, plain meshes and plain nodes (which the walks do not pass),
// some meshes with a triangle, transforms of all zeros, the identity or a scaled translation.
std::unique_ptr<TMeshDef> RandomTree(std::mt19937& ARandom, std::vector<TMeshDef*>& AMeshes) {
  std::uniform_int_distribution<int> percent(0, 99), coordinate(-4, 4);
  const auto newMesh = [&](TTransformDef* AOwner) -> TMeshDef* {
    TMeshDef* mesh = percent(ARandom) < 70 ? new TTracedMesh(AOwner) : new TMeshDef(AOwner);
    // The number of meshes made so far gives unique names, so a log entry points to one mesh of
    // the tree.
    mesh->Id = "m" + std::to_string(AMeshes.size());
    if (percent(ARandom) < 60) {
      std::vector<TVertexData> vertices;
      for (int v = 0; v < 3; ++v) {
        TVertexData vertex = Vertex(float(coordinate(ARandom)), float(coordinate(ARandom)), float(coordinate(ARandom)));
        // The three vertices get (0, 0), (1, 0) and (0, 1), so the tangents have a proper texture
        // direction to work from.
        vertex.TexCoords = {TPointF(float(v & 1), float(v >> 1))};
        vertices.push_back(vertex);
      }
      mesh->AddVertices(vertices, 0, 3);
      mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    }
    // One draw splits the cases: 25 of 100 get all zeros, the next 35 a scaled translation, and
    // the remaining 40 keep the transform they were created with.
    const int kind = percent(ARandom);
    if (kind < 25) mesh->Transform = TMatrix3D{};
    else if (kind < 60)
      mesh->Transform = TMatrix3D::CreateScaling(TPoint3D::Create(2, 1, 0.5f)) *
                        TMatrix3D::CreateTranslation(TPoint3D::Create(float(coordinate(ARandom)), 0, 1));
    AMeshes.push_back(mesh);
    return mesh;
  };
  std::unique_ptr<TMeshDef> root(newMesh(nullptr));
  std::vector<TTransformDef*> nodes{root.get()};
  const int count = std::uniform_int_distribution<int>(0, 24)(ARandom);
  for (int i = 0; i < count; ++i) {
    // The parent is drawn from all nodes so far, plain ones included, so some meshes end up below
    // a plain node where the walks must not reach them.
    TTransformDef* parent = nodes[std::uniform_int_distribution<std::size_t>(0, nodes.size() - 1)(ARandom)];
    TTransformDef* node = percent(ARandom) < 15 ? new TTransformDef(parent) : newMesh(parent);
    parent->AddChild(node);
    nodes.push_back(node);
  }
  return root;
}

// Every override of a program's mesh class runs for every mesh a walk reaches, the mesh the walk
// starts at included, once, in the order and with the arguments (sub-meshes included) of a walk
// that called itself, with the same results.
TEST(MeshDefTest, WalksRunEveryMeshsOwnOverrides) {
  std::mt19937 random(58);
  auto& log = TTracedMesh::Log();
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::vector<TMeshDef*> meshes;
    const std::unique_ptr<TMeshDef> root = RandomTree(random, meshes);
    // From the root, or from a mesh inside (whose walk must stay in its own subtree).
    TMeshDef* start = random() % 3 ? root.get() : meshes[random() % meshes.size()];
    Recursive::TLog expected;

    log.clear();
    Recursive::Static(start, false, expected);
    start->SetIsStatic(false);
    EXPECT_EQ(log, expected);

    log.clear();
    expected.clear();
    // The reference runs first and its entries go to expected. The log is then compared in full,
    // so a missing call, a second call or a different order all fail.
    const std::int64_t size = Recursive::Size(start, expected);
    EXPECT_EQ(start->GetSize(), size);
    EXPECT_EQ(log, expected);

    log.clear();
    expected.clear();
    const TBoundingBox box = Recursive::Box(start, expected);
    EXPECT_EQ(start->GetCombinedBoundingBox(), box);
    EXPECT_EQ(log, expected);

    log.clear();
    expected.clear();
    // This step also prepares the bake further down: it leaves face normals on meshes with a
    // triangle, and the bake then has to renew them.
    Recursive::Faces(start, true, expected);
    start->CalcFaceNormals(true, true);
    EXPECT_EQ(log, expected);

    // Covers the three methods numbered 0 to 2. The weld distance 0.25 becomes part of the log
    // text, which proves that it is handed down unchanged.
    const auto method = TMeshDefCalculateNormalMethod(random() % 3);
    log.clear();
    expected.clear();
    Recursive::Smooth(start, method, 0.25f, expected);
    start->CalcSmoothNormals(method, 0.25f, true);
    EXPECT_EQ(log, expected);

    log.clear();
    expected.clear();
    Recursive::ChildrenFirst(start, [&](TMeshDef* M) { Recursive::Note(M, "tangents", true, expected); });
    start->CalcTangentBinormals(true);
    EXPECT_EQ(log, expected);

    log.clear();
    expected.clear();
    Recursive::ChildrenFirst(
        start, [&](TMeshDef* M) { Recursive::Note(M, "acquire", M->VertexSource() != nullptr, expected); });
    start->AcquireBVH();
    EXPECT_EQ(log, expected);

    log.clear();
    expected.clear();
    Recursive::ChildrenFirst(start, [&](TMeshDef* M) { Recursive::Note(M, "release", true, expected); });
    start->ReleaseBVH();
    EXPECT_EQ(log, expected);
    // Looks at all meshes, also those outside the walked subtree, which never received a hierarchy
    // in this round.
    for (const TMeshDef* mesh : meshes) EXPECT_EQ(mesh->BVH(), nullptr);

    log.clear();
    expected.clear();
    const TMatrix3D bake = TMatrix3D::CreateTranslation(TPoint3D::Create(0, 3, -1));
    std::vector<std::pair<TMeshDef*, std::vector<TPoint3D>>> positions;
    // Has to come before the bake: it reads vertices, transforms and face normals that the bake
    // changes. Baking is the last step of the round for the same reason.
    Recursive::Bake(start, bake, expected, positions);
    start->ApplyTransformationMatrixToVertices(bake, true);
    EXPECT_EQ(log, expected);
    for (const auto& [mesh, baked] : positions) {
      // Compared exactly, which works because the reference multiplies the same matrices in the
      // same order.
      EXPECT_EQ(mesh->GetVertexPositions(), baked) << mesh->Id;
      EXPECT_EQ(mesh->Transform, TMatrix3D::Identity()) << mesh->Id;
    }
  }
  log.clear();
}

// A model placed under a mesh counts with its own estimate (its collections), not a mesh's.
TEST(MeshDefTest, ModelUnderAMeshCountsItsOwnSize) {
  TMeshDef root(nullptr);
  const std::int64_t alone = root.GetSize();
  auto* model = new TModelDef(&root);
  // The material gives the model something a plain mesh does not have, so its estimate must exceed
  // that of its mesh part and its one child.
  model->AddMaterial("Metal", new TMaterialDef());
  auto* inner = new TMeshDef(model);
  FillCube(*inner);
  model->AddMesh(inner);
  root.AddMesh(model);
  const std::int64_t list = sizeof(TDefList<TTransformDef>);
  const std::int64_t modelSize = model->GetSize();
  EXPECT_GT(modelSize, model->TCustomMeshDef::GetSize() + list + inner->GetSize());
  // The root adds one list entry and the model's full estimate to what it had alone. Counting the
  // model as a mere mesh would leave its collections out.
  EXPECT_EQ(root.GetSize(), alone + list + modelSize);
}

// A bake refused by a mesh's override leaves the meshes it did not reach as they were: their
// transforms of all zeros too.
TEST(MeshDefTest, FailingBakeChangesOnlyWhatItReached) {
  const auto addMesh = [](TMeshDef* AParent, const std::string& AId) {
    auto* mesh = new TTracedMesh(AParent);
    mesh->Id = AId;
    FillCube(*mesh);
    // All zeros count as the identity when baking. Leaving them in place here lets the test see
    // whether the walk rewrote a transform it never got to bake.
    mesh->Transform = TMatrix3D{};
    AParent->AddMesh(mesh);
    return mesh;
  };
  TTracedMesh root(nullptr);
  root.Id = "root";
  FillCube(root);
  // The tree is root with "a" and "later", and "a" with "first" and "refusing". As children go
  // first, "first" is baked, "refusing" then throws, and "a", "later" and the root are not
  // changed.
  TTracedMesh* a = addMesh(&root, "a");
  TTracedMesh* first = addMesh(a, "first");
  TTracedMesh* refusing = addMesh(a, "refusing");
  TTracedMesh* later = addMesh(&root, "later");
  refusing->FailBake = true;
  const std::vector<TPoint3D> cube = root.GetVertexPositions();
  const TMatrix3D move = TMatrix3D::CreateTranslation(TPoint3D::Create(0, 0, 10));
  EXPECT_THROW(root.ApplyTransformationMatrixToVertices(move, true), Exception);
  // Reached before the refusal: baked.
  EXPECT_EQ(first->Transform, TMatrix3D::Identity());
  // The corner (-0.5, -0.5, -0.5) moves by 10 along Z and ends at Z = 9.5.
  EXPECT_EQ(first->GetVertexPositions()[0], cube[0] * move);
  for (const TMeshDef* mesh : {static_cast<TMeshDef*>(later), static_cast<TMeshDef*>(refusing)}) {
    EXPECT_EQ(mesh->Transform, TMatrix3D{}) << mesh->Id;
    EXPECT_EQ(mesh->GetVertexPositions(), cube) << mesh->Id;
  }
  EXPECT_EQ(a->GetVertexPositions(), cube);
  EXPECT_EQ(root.GetVertexPositions(), cube);
  TTracedMesh::Log().clear();
}

// A group draws its owner's vertices, so its hierarchy must follow them when the owner bakes.
TEST(MeshDefTest, VertexGroupCastsAgainstTheBakedVertices) {
  TMeshDef mesh(nullptr);
  mesh.AddVertices(std::vector<TVertexData>{Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)}, 0, 3);
  mesh.AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
  auto* group = new TVertexGroupDef(&mesh);
  group->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
  mesh.AddMesh(group);
  // Reaches the group as well, so mesh and group both have a hierarchy built around Z = 0 before
  // the bake moves the vertices to Z = 10.
  mesh.AcquireBVH();
  ASSERT_NE(group->BVH(), nullptr);
  mesh.ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation(TPoint3D::Create(0, 0, 10)), true);
  for (TMeshDef* caster : {&mesh, static_cast<TMeshDef*>(group)}) {
    SCOPED_TRACE(caster == &mesh ? "mesh" : "group");
    ASSERT_NE(caster->BVH(), nullptr);
    TPoint3D hit, normal;
    // Starts at Z = -20, so it passes the old place at 0 before the new one at 10. A hierarchy
    // that was not rebuilt would miss or report the wrong point.
    ASSERT_TRUE(caster->RayCastIntersect(TPoint3D::Create(0.2f, 0.2f, -20), TPoint3D::Create(0, 0, 1),
                                         TMatrix3D::Identity(), TMatrix3D::Identity(), hit, normal));
    ExpectMeshPoint(hit, TPoint3D::Create(0.2f, 0.2f, 10));
  }
}

// The operations that take sub-meshes along walk a chain built in code far deeper than any
// document without stack per level, with the results of a walk that recursed; through the
// overrides of a program's mesh class too.
TEST(MeshDefTest, SubMeshOperationsWalkDeepChainsWithoutRecursion) {
  // Deep enough that a walk using a stack frame or more per level would be likely to exhaust a
  // usual thread stack.
  constexpr int nodes = 50000;
  const std::vector<std::pair<std::string, std::function<TMeshDef*(TMeshDef*)>>> classes = {
      {"mesh", [](TMeshDef* AOwner) -> TMeshDef* { return new TMeshDef(AOwner); }},
      {"program's mesh", [](TMeshDef* AOwner) -> TMeshDef* { return new TTracedMesh(AOwner); }}};
  for (const auto& [name, create] : classes) {
    SCOPED_TRACE(name);
    // A log of several hundred thousand strings would only cost memory, so here the calls are
    // merely counted.
    TTracedMesh::Recording = false;
    TTracedMesh::Calls = 0;
    std::unique_ptr<TMeshDef> root(create(nullptr));
    TMeshDef* deepest = root.get();
    for (int i = 0; i < nodes; ++i) {
      TMeshDef* mesh = create(deepest);
      // Each mesh becomes the single child of the previous one, giving a chain of 50001 meshes
      // including the root.
      deepest->AddChild(mesh);
      deepest = mesh;
    }
    // Only the deepest mesh gets a triangle, so a result that shows it proves that the walk came
    // all the way down and, for the box, back up.
    std::vector<TVertexData> vertices(3);
    vertices[1].Position = TPoint3D::Create(1, 0, 0);
    vertices[2].Position = TPoint3D::Create(0, 1, 0);
    deepest->AddVertices(vertices, 0, 3);
    deepest->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    deepest->BoundingBoxChanged();

    root->CalcFaceNormals(false, true);
    ASSERT_EQ(deepest->FaceNormals().size(), 1u);
    root->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmDefault, 0, true);
    root->CalcTangentBinormals(true);
    const TBoundingBox box = root->GetCombinedBoundingBox();
    EXPECT_EQ(box.Right, 1.0f);
    EXPECT_EQ(box.Bottom, 1.0f);
    EXPECT_GT(root->GetSize(), std::int64_t(nodes) * std::int64_t(sizeof(TMeshDef)));
    root->AcquireBVH();
    EXPECT_NE(deepest->BVH(), nullptr);
    root->ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation(TPoint3D::Create(0, 0, 5)), true);
    EXPECT_EQ(deepest->VertexSource()->Vertices(1).Z, 5.0f);
    // The hierarchy acquired before the bake has to exist afterwards too, renewed for the moved
    // vertices.
    EXPECT_NE(deepest->BVH(), nullptr);
    root->ReleaseBVH();
    EXPECT_EQ(deepest->BVH(), nullptr);
    root->SetIsStatic(false);
    // Freeing the chain is part of the test, since destructors that called one another level by
    // level would run out of stack as well.
    root.reset();
    // Each override once per mesh and operation, the smooth normals' face normals of the deepest
    // mesh and its refreshes after the bake included.
    if (name != "mesh") {
      // Nine operations on 50001 meshes plus the 3 extra calls on the deepest one make 450012. The
      // plain class has no counting overrides, so there is nothing to check for it.
      EXPECT_EQ(TTracedMesh::Calls, std::size_t(nodes + 1) * 9 + 3);
    }
    // Recording is shared by the whole program, so it is switched on again for any test that reads
    // the log later.
    TTracedMesh::Recording = true;
  }
}

}  // namespace
}  // namespace Vexaris
