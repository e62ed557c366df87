/*
 * Checks how TVertexCache turns corners, given as indices into source arrays, into distinct
 * vertices and index triangles. The sources are filled first; AddTriangle and AddPolygon then
 * build each corner's vertex, reuse an equal one if it exists and append to the vertex and index
 * lists passed in. The index map records which vertices came from a source position. Winding,
 * tolerance and grid counts are checked on small meshes whose results can be worked out by hand.
 */
#include <gtest/gtest.h>

#include "definitions/Vexaris.DefTypes.h"

namespace Vexaris {
namespace {

// An index of -1 means that the corner names no such source. The texture list is filled only for
// an index of 0 or more.
TVertexID Corner(int APosition, int ANormal = -1, int ATexture = -1) {
  TVertexID id;
  id.Position = APosition;
  id.Normal = ANormal;
  if (ATexture >= 0) {
    id.Textures.Count = 1;
    id.Textures.Indices[0] = ATexture;
  }
  return id;
}

// Four positions of a unit square.
void FillSquare(TVertexCache& ACache) {
  ACache.AddPositionSource(TPoint3D::Create(0, 0, 0));
  ACache.AddPositionSource(TPoint3D::Create(1, 0, 0));
  ACache.AddPositionSource(TPoint3D::Create(1, 1, 0));
  ACache.AddPositionSource(TPoint3D::Create(0, 1, 0));
}

// Translates a triangle back to the corner numbers of FillSquare, so that tests can check winding
// without depending on the order in which vertices were created. It works only for those four
// points.
std::vector<int> PositionsOf(const TVertexCache& ACache, const std::vector<TVertexData>& AVertices,
                             const TTriangleIndex& ATriangle) {
  std::vector<int> result;
  for (std::uint32_t index : ATriangle) {
    const TPoint3D p = AVertices[index].Position;
    // (0, 0) gives 0, (1, 0) gives 1, the other point with X of 1 gives 2, and what remains, (0,
    // 1), gives 3.
    result.push_back(int(p.X) + 2 * int(p.Y) == 0 ? 0 : (p.X == 1 && p.Y == 0 ? 1 : (p.X == 1 ? 2 : 3)));
  }
  (void)ACache;
  return result;
}

TEST(VertexCacheTest, TrianglesReuseEqualVerticesInBothWindings) {
  TVertexCache cache(16);
  FillSquare(cache);
  const TTriangleID triangle = {Corner(0), Corner(1), Corner(2)};
  // The result is the first argument advanced by the three indices written, 10 + 3 = 13, ready to
  // be passed to the next call.
  EXPECT_EQ(cache.AddTriangle(10, triangle, cache.Vertices(), cache.Indices(), TVertexOrder::CW), 13);
  cache.AddTriangle(13, triangle, cache.Vertices(), cache.Indices(), TVertexOrder::CW);
  ASSERT_EQ(cache.Vertices().size(), 3u);
  ASSERT_EQ(cache.Indices().size(), 2u);
  EXPECT_EQ(cache.Indices()[0], cache.Indices()[1]);
  // CW keeps the given cycle but starts at the second corner, 1, 2, 0. CCW below reverses it to 0,
  // 2, 1.
  EXPECT_EQ(PositionsOf(cache, cache.Vertices(), cache.Indices()[0]), (std::vector<int>{1, 2, 0}));
  cache.AddTriangle(16, triangle, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
  EXPECT_EQ(PositionsOf(cache, cache.Vertices(), cache.Indices()[2]), (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(cache.Vertices().size(), 3u);
}

// The fan is built around corner 0, from corners 0, 1, 2 and then 0, 2, 3, each wound like a
// single triangle.
TEST(VertexCacheTest, QuadsBecomeFansInTheGivenWinding) {
  struct TCase {
    TVertexOrder Order;
    std::vector<int> First, Second;
  } cases[] = {{TVertexOrder::CW, {1, 2, 0}, {2, 3, 0}}, {TVertexOrder::CCW, {0, 2, 1}, {0, 3, 2}}};
  for (const TCase& c : cases) {
    TVertexCache cache;
    FillSquare(cache);
    const TPolygonID quad = {Corner(0), Corner(1), Corner(2), Corner(3)};
    // Two triangles add six indices, so 4 becomes 10.
    EXPECT_EQ(cache.AddPolygon(4, quad, cache.Vertices(), cache.Indices(), c.Order), 10);
    ASSERT_EQ(cache.Indices().size(), 2u);
    EXPECT_EQ(PositionsOf(cache, cache.Vertices(), cache.Indices()[0]), c.First);
    EXPECT_EQ(PositionsOf(cache, cache.Vertices(), cache.Indices()[1]), c.Second);
    // Two corners make no triangle, so the offset comes back unchanged.
    EXPECT_EQ(cache.AddPolygon(4, TPolygonID{Corner(0), Corner(1)}, cache.Vertices(), cache.Indices(), c.Order), 4);
  }
}

TEST(VertexCacheTest, GeneratedGridDeduplicatesToKnownCounts) {
  // An N x N grid of quads whose corners are described per quad, as OBJ-like files do: every
  // inner corner is named by up to four quads, but only (N+1)^2 distinct vertices exist.
  constexpr int N = 20;
  TVertexCache cache;
  for (int y = 0; y <= N; ++y)
    for (int x = 0; x <= N; ++x) {
      cache.AddPositionSource(TPoint3D::Create(float(x), float(y), 0));
      cache.AddTextureSource(0, TPointF(float(x) / N, float(y) / N), false);
    }
  cache.AddNormalSource(TPoint3D::Create(0, 0, 1));
  // Rows are N + 1 points wide, matching the order in which the sources were added: at(1, 1) is
  // 22.
  const auto at = [](int x, int y) { return y * (N + 1) + x; };
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const TPolygonID quad = {Corner(at(x, y), 0, at(x, y)), Corner(at(x + 1, y), 0, at(x + 1, y)),
                               Corner(at(x + 1, y + 1), 0, at(x + 1, y + 1)), Corner(at(x, y + 1), 0, at(x, y + 1))};
      cache.AddPolygon(0, quad, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
    }
  // The 400 quads name 1600 corners, which must shrink to 21 x 21 = 441 vertices, with 800
  // triangles.
  EXPECT_EQ(cache.Vertices().size(), std::size_t((N + 1) * (N + 1)));
  EXPECT_EQ(cache.Indices().size(), std::size_t(2 * N * N));
  EXPECT_EQ(cache.IndexMap().Count(), std::size_t((N + 1) * (N + 1)));
  // Normal and texture coordinate agree wherever a position recurs, so no position is split into
  // several vertices.
  for (const auto& [position, list] : cache.IndexMap()) EXPECT_EQ(list.size(), 1u) << position;

  // The same positions with two normals make two vertices, both recorded under the position.
  TVertexCache split;
  split.AddPositionSource(TPoint3D::Create(0, 0, 0));
  split.AddNormalSource(TPoint3D::Create(0, 0, 1));
  split.AddNormalSource(TPoint3D::Create(0, 1, 0));
  // All three corners share position 0, and the first and last also share the normal, which leaves
  // two vertices.
  split.AddTriangle(0, TTriangleID{Corner(0, 0), Corner(0, 1), Corner(0, 0)}, split.Vertices(), split.Indices(),
                    TVertexOrder::CW);
  EXPECT_EQ(split.Vertices().size(), 2u);
  EXPECT_EQ(split.IndexMap().Find(0)->size(), 2u);
}

TEST(VertexCacheTest, CornersEqualWithinToleranceShareTheFirstVertex) {
  // Two triangles from two copies of the same three points, the second copy changed by the case;
  // when its vertices equal the first ones, it reuses their indices and the index map records
  // the second copy's positions against them.
  struct TCase {
    // The offsets bracket the tolerance from both sides: positions merge at 1e-5 and split at
    // 3e-4, texture coordinates merge at 1e-7 and split at 3e-6.
    const char* Name;
    float Offset;         // added to every coordinate of the second copy's positions
    float TexOffset;      // added to its texture coordinates
    float ColorOffset;    // added to its colours' red
    bool NegativeZero;    // its zero coordinates as -0
    bool Shared;
  } cases[] = {
      {"same bits", 0, 0, 0, false, true},
      {"position inside the tolerance cell", 1e-5f, 0, 0, false, true},
      {"negative zero", 0, 0, 0, true, true},
      {"texture coordinate inside its cell", 0, 1e-7f, 0, false, true},
      {"colour inside its cell", 0, 0, 2e-6f, false, true},
      {"position a step away", 3e-4f, 0, 0, false, false},
      {"texture coordinate a step away", 0, 3e-6f, 0, false, false},
  };
  for (const TCase& c : cases) {
    TVertexCache cache(8);
    // The points contain zeros so that the negative zero case has something to change.
    const TPoint3D points[3] = {TPoint3D::Create(1, 0, 2.5f), TPoint3D::Create(0, 3, 0), TPoint3D::Create(7, 0, 1)};
    for (int copy = 0; copy < 2; ++copy)
      for (int k = 0; k < 3; ++k) {
        TPoint3D p = points[k];
        float* coords[3] = {&p.X, &p.Y, &p.Z};
        for (float* f : coords) {
          // -0 compares equal to 0 but has different bits, so hashing or comparing raw bytes would
          // wrongly split these vertices.
          if (copy == 1 && c.NegativeZero && *f == 0) *f = -0.0f;
          else if (copy == 1) *f += c.Offset;
        }
        cache.AddPositionSource(p);
        cache.AddTextureSource(0, TPointF(0.25f * float(k) + (copy ? c.TexOffset : 0), 0.5f), false);
        cache.AddColorSource(0, TAlphaColorF::Create(0.5f + (copy ? c.ColorOffset : 0), 0, 0, 1));
      }
    // Position, texture and colour use the same number, so the second copy refers only to its own
    // sources, 3 to 5.
    const auto id = [](int APosition) {
      TVertexID v = Corner(APosition, -1, APosition);
      v.Colors.Count = 1;
      v.Colors.Indices[0] = APosition;
      return v;
    };
    cache.AddTriangle(0, TTriangleID{id(0), id(1), id(2)}, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
    cache.AddTriangle(3, TTriangleID{id(3), id(4), id(5)}, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
    ASSERT_EQ(cache.Indices().size(), 2u) << c.Name;
    EXPECT_EQ(cache.Vertices().size(), c.Shared ? 3u : 6u) << c.Name;
    EXPECT_EQ(cache.Indices()[0] == cache.Indices()[1], c.Shared) << c.Name;
    // The first copy's values stay.
    EXPECT_EQ(cache.Vertices()[cache.Indices()[1][0]].Position.X, c.Shared ? 1.0f : 1.0f + c.Offset) << c.Name;
    // Built in the order A, C, B.
    const std::uint32_t first[3] = {0, 2, 1};
    // Position 4 is B of the second copy. When shared it maps to vertex 2, the first copy's B;
    // otherwise it maps to vertex 5.
    for (std::uint32_t position = 0; position < 3; ++position)
      EXPECT_EQ(*cache.IndexMap().Find(position + 3),
                std::vector<std::uint32_t>{c.Shared ? first[position] : first[position] + 3})
          << c.Name << " " << position;
  }
}

TEST(VertexCacheTest, GetVertexFillsGapsAndFlagsWhatIsMissing) {
  TVertexCache cache;
  FillSquare(cache);
  cache.AddColorSource(0, TAlphaColorF::Create(1, 0, 0, 1));
  // The second colour index, 5, has no source. It must still produce an entry, with alpha 1, so
  // that the vertex keeps both colour sets.
  TVertexID id = Corner(2);
  id.Colors.Count = 2;
  id.Colors.Indices[0] = 0;
  id.Colors.Indices[1] = 5;
  id.SmoothGroup = 4;
  const TVertexData v = cache.GetVertex(id);
  EXPECT_EQ(v.Position, TPoint3D::Create(1, 1, 0));
  // The corner names no normal and no texture coordinate, so the vertex is flagged to have them
  // calculated later.
  EXPECT_TRUE(v.Flags.Contains(TVertexDataFlag::CalcNormals));
  EXPECT_TRUE(v.Flags.Contains(TVertexDataFlag::CalcTangents));
  EXPECT_TRUE(v.Flags.Contains(TVertexDataFlag::CalcTexCoords));
  ASSERT_EQ(v.Colors.size(), 2u);
  EXPECT_EQ(v.Colors[1].A, 1.0f);
  EXPECT_EQ(v.SmoothGroup, 4);
  // With four positions, 4 is the first index past the end and -1 is what a corner without a
  // position holds. Neither can be filled in, so both throw.
  for (int bad : {4, -1}) {
    try {
      cache.GetVertex(Corner(bad));
      ADD_FAILURE();
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), "invalid index for vertex position coordinate: " + std::to_string(bad) + " < 4");
    }
  }
}

TEST(VertexCacheTest, SourcesPointsAndClearing) {
  TVertexCache cache;
  // The last argument flips the second coordinate: 0.75 becomes 1 - 0.75 = 0.25. The result is the
  // index of the new entry.
  EXPECT_EQ(cache.AddTextureSource(0, std::vector<float>{0.25f, 0.75f}, true), 0);
  EXPECT_EQ((*cache.GetTextureSourceArray(0))[0], TPointF(0.25f, 0.25f));
  EXPECT_EQ(cache.GetTextureSourceArray(32), nullptr);
  EXPECT_EQ(cache.GetColorSourceArray(4), nullptr);
  // Two floats cannot form a position, which is an error, whereas an empty tangent list just adds
  // nothing and gives -1.
  EXPECT_THROW(cache.AddPositionSource(std::vector<float>{1, 2}), EArgumentOutOfRangeException);
  EXPECT_EQ(cache.AddTangentSource(std::vector<TVector3D>{}), -1);
  // A stride of 3 takes two floats and skips the third, so the nines are dropped and (1, 2) and
  // (3, 4) remain.
  cache.SetTextureSource(1, std::vector<float>{1, 2, 9, 3, 4, 9}, false, 3);
  EXPECT_EQ(cache.GetTextureSourceArray(1)->size(), 2u);
  EXPECT_EQ((*cache.GetTextureSourceArray(1))[1], TPointF(3, 4));

  cache.SetPositionSource(std::vector<float>{0, 0, 0, 1, 0, 0, 2, 0, 0});
  cache.SetNormalSource(std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1});
  cache.SetTextureSource(0, std::vector<float>{0, 0, 1, 0, 2, 0}, false, 2);
  cache.SetColorSource(0, std::vector<float>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  // The result is 2, the last index written, unlike AddTriangle, which returns the next free
  // offset.
  EXPECT_EQ(cache.AddPoints(0, cache.Vertices(), cache.PointIndices()), 2);
  EXPECT_EQ(cache.PointIndices(), (std::vector<std::uint32_t>{0, 1, 2}));
  cache.NormalsAvailable = true;
  // Clears vertices, sources and the availability flag, but leaves the point indices in place.
  cache.ClearAll();
  EXPECT_EQ(cache.PointIndices().size(), 3u);
  EXPECT_TRUE(cache.Vertices().empty());
  EXPECT_TRUE(cache.PositionSource().empty());
  EXPECT_FALSE(cache.NormalsAvailable);
  cache.AddPositionSource(TPoint3D::Zero());
  // Unlike ClearAll, this keeps the sources.
  cache.ClearVirtualData();
  EXPECT_EQ(cache.PositionSource().size(), 1u);
}

}  // namespace
}  // namespace Vexaris
