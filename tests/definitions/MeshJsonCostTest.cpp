// The JSON form of a large mesh costs a few allocations per array, not one or more per number,
// and its tree holds little more than its numbers; what is read back equals what was written.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "support/HeapCount.h"

namespace Vexaris {
namespace {

// A strip of AQuads quads: 2 * (AQuads + 1) vertices with position, normal and texture
// coordinates, 6 * AQuads indices.
[[maybe_unused]] void FillStrip(TMeshDef& AMesh, int AQuads) {
  std::vector<TVertexData> vertices;
  for (int i = 0; i <= AQuads; ++i)
    for (int side = 0; side < 2; ++side) {
      TVertexData v;
      v.Position = TPoint3D::Create(float(i) * 0.1f, std::sin(float(i) * 0.37f), float(side));
      v.Normal = TPoint3D::Create(0, 1, -0.0f);
      v.TexCoords = {TPointF(float(i) / float(AQuads), float(side))};
      vertices.push_back(v);
    }
  std::vector<std::uint32_t> indices;
  for (std::uint32_t i = 0; i < std::uint32_t(AQuads); ++i)
    for (std::uint32_t k : {0u, 1u, 2u, 1u, 3u, 2u}) indices.push_back(2 * i + k);
  AMesh.AddVertices(vertices, 0, int(vertices.size()));
  AMesh.AddIndices(indices, 0, int(indices.size()), 0);
}

TEST(MeshJsonCost, AllocationsDoNotGrowWithTheNumbers) {
#ifndef VEXARIS_TEST_HEAP_HOOKS
  GTEST_SKIP() << "heap use is measured through the address sanitizer's hooks";
#else
  struct TRun {
    Testing::THeapUse Build, Parse, Read;
    std::size_t Numbers = 0;
    std::int64_t Buffers = 0;  // bytes of the vertex and index buffers read
  };
  auto run = [](int AQuads) {
    TMeshDef mesh(nullptr);
    FillStrip(mesh, AQuads);
    TRun r;
    std::unique_ptr<TJSONObject> tree;
    r.Build = Testing::HeapUseOf([&] { tree = mesh.ToJSON(); });
    const std::string text = tree->ToJSON();
    std::unique_ptr<TJSONValue> parsed;
    r.Parse = Testing::HeapUseOf([&] { parsed = TJSONValue::ParseJSONValue(text); });
    EXPECT_EQ(parsed->ToJSON(), text);
    TMeshDef back(nullptr);
    r.Read = Testing::HeapUseOf([&] { back.FromJSON(nullptr, static_cast<const TJSONObject*>(parsed.get())); });
    // Every value read back as written.
    EXPECT_EQ(back.ToJSON()->ToJSON(), text);
    const TVertexBuffer& v = *back.VertexSource();
    r.Buffers = std::int64_t(v.Size()) + std::int64_t(back.IndexSource()->Size());
    EXPECT_EQ(v.Length(), 2 * (AQuads + 1));
    EXPECT_EQ(v.Vertices(5).Y, mesh.VertexSource()->Vertices(5).Y);
    EXPECT_TRUE(std::signbit(v.Normals(3).Z));
    EXPECT_EQ(back.IndexSource()->Indices(6 * AQuads - 1), mesh.IndexSource()->Indices(6 * AQuads - 1));
    // The numbers of every attribute the format holds, and the indices.
    const auto* object = static_cast<const TJSONObject*>(parsed.get());
    for (const TJSONPair& pair : *object->Get<TJSONObject>("Vertices"))
      r.Numbers += static_cast<const TJSONArray*>(pair.JsonValue())->Count();
    r.Numbers += object->Get<TJSONArray>("Indices")->Count();
    EXPECT_GE(r.Numbers, std::size_t(v.Length()) * 8 + std::size_t(6 * AQuads));
    return r;
  };
  const TRun small = run(1000);
  const TRun large = run(4000);
  // Four times the numbers: a few more blocks, not thousands more allocations.
  EXPECT_LT(large.Build.Blocks - small.Build.Blocks, 100);
  EXPECT_LT(large.Parse.Blocks - small.Parse.Blocks, 100);
  EXPECT_LT(large.Read.Blocks - small.Read.Blocks, 100);
  // Both trees hold at most 8 bytes a number (the written one keeps them packed as the parsed
  // one does); reading the mesh from it holds nothing but the mesh's buffers (no number objects
  // are made).
  for (const TRun* r : {&small, &large}) {
    EXPECT_LE(r->Build.Held, std::int64_t(8 * r->Numbers + 4096));
    EXPECT_LE(r->Parse.Held, std::int64_t(8 * r->Numbers + 4096));
    EXPECT_LE(r->Read.Held, r->Buffers + 4096);
  }
#endif
}

TEST(MeshJsonCost, ReadingTheIndexMapCostsTheMapsOwnAllocationsOnly) {
#ifndef VEXARIS_TEST_HEAP_HOOKS
  GTEST_SKIP() << "heap use is measured through the address sanitizer's hooks";
#else
  // Each entry of the map costs its list and its place in the hash index; the map is sized
  // once from the entries in the text, and the indices are gathered in one reused list.
  const auto read = [](int AQuads) {
    TMeshDef mesh(nullptr);
    FillStrip(mesh, AQuads);
    for (std::uint32_t v = 0; v < std::uint32_t(mesh.VertexSource()->Length()); ++v) mesh.VertexIndexMap()->AddIndex(v, v);
    const auto parsed = TJSONValue::ParseJSONValue(mesh.ToJSON()->ToJSON());
    TMeshDef back(nullptr);
    const Testing::THeapUse use =
        Testing::HeapUseOf([&] { back.FromJSON(nullptr, static_cast<const TJSONObject*>(parsed.get())); });
    EXPECT_EQ(back.VertexIndexMap()->Items(), mesh.VertexIndexMap()->Items());
    return use;
  };
  // 2002 and 8002 entries.
  const Testing::THeapUse small = read(1000), large = read(4000);
  EXPECT_LE(large.Blocks - small.Blocks, 2 * 6000 + 16);
#endif
}

TEST(MeshJsonCost, TheTextIsWrittenOnceAtItsSize) {
#ifndef VEXARIS_TEST_HEAP_HOOKS
  GTEST_SKIP() << "heap use is measured through the address sanitizer's hooks";
#else
  // A large mesh with a vertex-index map of one entry per vertex: its text is written into one
  // allocation of exactly its size, not grown and copied as it is written.
  for (const int quads : {1000, 4000}) {
    SCOPED_TRACE(quads);
    TMeshDef mesh(nullptr);
    FillStrip(mesh, quads);
    for (std::uint32_t v = 0; v < std::uint32_t(mesh.VertexSource()->Length()); ++v)
      mesh.VertexIndexMap()->AddIndex(v * 3 + 1, v);
    const std::unique_ptr<TJSONObject> tree = mesh.ToJSON();
    std::string text;
    const Testing::THeapUse write = Testing::HeapUseOf([&] { text = tree->ToJSON(); });
    EXPECT_EQ(write.Held, std::int64_t(text.size()) + 1);
    EXPECT_LE(write.Peak, std::int64_t(text.size()) + 1 + 1024);
    EXPECT_NE(text.find("\"VertexIndexMap\":{\"1\":[0],\"4\":[1],"), std::string::npos);
  }
#endif
}

}  // namespace
}  // namespace Vexaris
