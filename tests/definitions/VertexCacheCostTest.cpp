// What de-duplicating a mesh costs in heap: a few blocks and a bounded number of bytes per
// vertex, the same at any size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "definitions/Vexaris.DefTypes.h"
#include "support/HeapCount.h"

namespace Vexaris {
namespace {

#ifdef VEXARIS_TEST_HEAP_HOOKS
struct TDedupeCost {
  double BlocksPerVertex = 0;
  double PeakPerVertex = 0;
  std::size_t Vertices = 0;
};

// An AQuads x AQuads grid with one normal and one texture set, its corners named per triangle
// as importers do, de-duplicated by a cache sized for its positions.
TDedupeCost CostOfGrid(int AQuads) {
  const int side = AQuads + 1;
  const auto at = [side](int x, int y) {
    TVertexID v;
    v.Position = y * side + x;
    v.Normal = 0;
    v.Textures.Count = 1;
    v.Textures.Indices[0] = v.Position;
    return v;
  };
  std::vector<TTriangleID> triangles;
  for (int y = 0; y < AQuads; ++y)
    for (int x = 0; x < AQuads; ++x) {
      triangles.push_back({at(x, y), at(x + 1, y), at(x, y + 1)});
      triangles.push_back({at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
    }
  TDedupeCost result;
  const Testing::THeapUse use = Testing::HeapUseOf([&] {
    TVertexCache cache(std::uint32_t(side * side));
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        cache.AddPositionSource(TPoint3D::Create(float(x), std::sin(float(x + y) * 0.1f), float(y)));
        cache.AddTextureSource(0, TPointF(float(x) / float(AQuads), float(y) / float(AQuads)), false);
      }
    cache.AddNormalSource(TPoint3D::Create(0, 1, 0));
    for (const TTriangleID& t : triangles) cache.AddTriangle(0, t, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
    result.Vertices = cache.Vertices().size();
    EXPECT_EQ(cache.IndexMap().Count(), result.Vertices);
  });
  result.BlocksPerVertex = double(use.Blocks) / double(result.Vertices);
  result.PeakPerVertex = double(use.Peak) / double(result.Vertices);
  return result;
}
#endif

TEST(VertexCacheCost, HeapPerVertexIsBoundedAndTheSameAtAnySize) {
#ifndef VEXARIS_TEST_HEAP_HOOKS
  GTEST_SKIP() << "heap use is measured through the address sanitizer's hooks";
#else
  const TDedupeCost small = CostOfGrid(40), large = CostOfGrid(160);
  ASSERT_EQ(small.Vertices, 41u * 41u);
  ASSERT_EQ(large.Vertices, 161u * 161u);
  for (const TDedupeCost* c : {&small, &large}) {
    SCOPED_TRACE(c->Vertices);
    // The vertex's own texture list, its index map entry's list and the entry's key node; the
    // rest is a few growing arrays.
    EXPECT_LE(c->BlocksPerVertex, 3.2);
    // The vertex (112 B) with its list, two triangles, the index map, the sources and the
    // lookup table; source sets the mesh does not use must cost nothing.
    EXPECT_LE(c->PeakPerVertex, 300.0);
  }
  EXPECT_LE(large.BlocksPerVertex, small.BlocksPerVertex * 1.05);
  EXPECT_LE(large.PeakPerVertex, small.PeakPerVertex * 1.1);
  std::printf("blocks per vertex %.2f / %.2f, peak bytes per vertex %.1f / %.1f\n", small.BlocksPerVertex,
              large.BlocksPerVertex, small.PeakPerVertex, large.PeakPerVertex);
#endif
}

}  // namespace
}  // namespace Vexaris
