/*
 * Checks how mesh definitions are written to JSON and read back. Most tests fill a mesh in memory,
 * turn it into text through ToJSON, load that text into a fresh mesh with FromJSON and compare the
 * two, usually byte by byte through ExpectSameBuffers. Others feed hand-written documents to
 * FromJSON to pin down defaults, older layouts and error messages. Two tests share the stored file
 * mixed-mesh.json: one compares freshly written text with it and can also regenerate it, the other
 * loads it, so a change to the sample data in the first affects the values expected in the second.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <typeinfo>

#include "definitions/DefinitionsTestSupport.h"
#include "definitions/Vexaris.DefTypes.h"
#include "support/TestSupport.h"

namespace Vexaris {
namespace {

using Testing::ParseObject;

// Two vertices with every attribute the default format has, float colours included.
void FillSample(TMeshDef& AMesh) {
  std::vector<TVertexData> vertices(2);
  // Values such as 1.1, 3e-7 and 0.3333333 have no exact binary form, so the written text needs
  // enough digits to give back the same float. The negative zero below equals plain zero under ==;
  // only a comparison of bytes notices a lost sign.
  vertices[0].Position = TPoint3D::Create(1.1f, -2.25f, 3e-7f);
  vertices[1].Position = TPoint3D::Create(-0.0f, 1e6f, 0.3333333f);
  for (TVertexData& v : vertices) {
    v.Normal = TPoint3D::Create(0, 0.6f, 0.8f);
    v.Binormal = TPoint3D::Create(0.1f, 0.2f, 0.3f);
    v.Tangent = TPoint3D::Create(0.7f, 0.8f, 0.9f);
    v.TexCoords = {TPointF(0.123456f, 0.654321f)};
    v.Colors = {TAlphaColorF::Create(0.2f, 0.4f, 0.6f, 0.8f)};
  }
  AMesh.AddVertices(vertices, 0, 2);
  // 70000 does not fit in 16 bits (the limit is 65535), so an index buffer narrowed on the way
  // would show.
  AMesh.AddIndices(std::vector<std::uint32_t>{0, 1, 1, 70000}, 0, 4, 0);
  // One original vertex may map to several current ones: after these three calls 1 leads to 0 and
  // 1, and 0 leads to 1. Key 1 is added before key 0, so the entries do not arrive in sorted
  // order.
  AMesh.VertexIndexMap()->AddIndex(1, 0);
  AMesh.VertexIndexMap()->AddIndex(1, 1);
  AMesh.VertexIndexMap()->AddIndex(0, 1);
  AMesh.SetFaceOrientation(TFaceOrientation::TwoFace);
}

// Compares raw bytes, which is stricter than comparing floats: 0 and -0 differ, and NaNs with the
// same bits match. A must have both buffers, as only those of B are checked for null. A failed
// ASSERT leaves just this helper, so the calling test carries on after it.
void ExpectSameBuffers(const TCustomMeshDef& A, const TCustomMeshDef& B) {
  ASSERT_NE(B.VertexSource(), nullptr);
  ASSERT_NE(B.IndexSource(), nullptr);
  EXPECT_EQ(A.VertexSource()->Format(), B.VertexSource()->Format());
  // The sizes must agree before memcmp runs, since it reads A's length from both buffers.
  ASSERT_EQ(A.VertexSource()->Size(), B.VertexSource()->Size());
  EXPECT_EQ(0, std::memcmp(A.VertexSource()->Buffer(), B.VertexSource()->Buffer(), A.VertexSource()->Size()));
  ASSERT_EQ(A.IndexSource()->Size(), B.IndexSource()->Size());
  EXPECT_EQ(0, std::memcmp(A.IndexSource()->Buffer(), B.IndexSource()->Buffer(), A.IndexSource()->Size()));
}

// Sends a mesh through a whole model document, so that the material reference and the instances
// are covered along with the buffers.
TEST(MeshJsonTest, RoundTripKeepsEveryVertexIndexAndMapExactly) {
  TModelDef model;
  model.AddMaterial("M1", new TMaterialDef());
  model.GetMaterial("M1")->Id = "M1";
  auto* mesh = new TMeshDef(&model);
  mesh->Id = "Mesh";
  FillSample(*mesh);
  mesh->SetMaterialReference(model.GetMaterial("M1"));
  mesh->Instances().push_back(std::make_unique<TMeshInstanceDef>(mesh));
  mesh->Instances()[0]->Position = TPoint3D::Create(1, 2, 3);
  model.AddMesh(mesh);
  // The first ToJSON builds the tree of values, the second renders that tree as text. The
  // temporary tree is gone after this line; only the text remains.
  const std::string text = model.ToJSON()->ToJSON();

  TModelDef read;
  // The parsed tree lives until FromJSON returns, so the checks below see only what the model took
  // over from it.
  read.FromJSON(ParseObject(text).get());
  auto* copy = read.FindMeshById("Mesh", true);
  ExpectSameBuffers(*mesh, *copy);
  EXPECT_EQ(copy->VertexIndexMap()->Items(), mesh->VertexIndexMap()->Items());
  EXPECT_EQ(copy->FaceOrientation(), TFaceOrientation::TwoFace);
  ASSERT_NE(copy->Material(), nullptr);
  // The reference has to point at the material of the model that was read, not at the one in the
  // source model, which is still alive here.
  EXPECT_EQ(copy->Material()->Reference.Get(), read.GetMaterial("M1"));
  ASSERT_EQ(copy->Instances().size(), 1u);
  EXPECT_EQ(copy->Instances()[0]->Position, TPoint3D::Create(1, 2, 3));
  EXPECT_FALSE(copy->IsStatic());
  // Writing the copy again also covers pairs that none of the checks above looks at.
  EXPECT_EQ(copy->ToJSON()->ToJSON(), mesh->ToJSON()->ToJSON());
}

// Buffers may be stored as text that lists their bytes in decimal instead of as arrays of values.
// The first half converts a written mesh to that form, the second reads short hand-made index
// lists into a vertex group.
TEST(MeshJsonTest, ByteEncodingsReadRawLittleEndianBuffers) {
  TMeshDef mesh(nullptr);
  FillSample(mesh);
  auto json = mesh.ToJSON();
  // Rewrite the buffers as byte text, as other tools may store them.
  auto bytes = std::make_unique<TJSONObject>();
  // Copies the tree pair by pair and changes the buffers on the way. The vertices get an explicit
  // "Binary" type, while "IndicesDataType" matches the last condition and is left out, so the
  // indices also show that byte text is what a missing type means. Other values are cloned because
  // the originals still belong to the first tree.
  for (std::size_t i = 0; i < json->Count(); ++i) {
    const TJSONPair* pair = json->Pairs(i);
    if (pair->JsonString() == "Vertices")
      bytes->AddPair("Vertices", ByteArrayToString(mesh.VertexSource()->Buffer(), std::int32_t(mesh.VertexSource()->Size())));
    else if (pair->JsonString() == "Indices")
      bytes->AddPair("Indices", ByteArrayToString(mesh.IndexSource()->Buffer(), std::int32_t(mesh.IndexSource()->Size())));
    else if (pair->JsonString() == "VerticesDataType")
      bytes->AddPair("VerticesDataType", "Binary");
    else if (pair->JsonString() != "IndicesDataType")
      bytes->AddPair(pair->JsonString(), pair->JsonValue()->Clone());
  }
  TMeshDef read(nullptr);
  read.FromJSON(nullptr, bytes.get());
  ExpectSameBuffers(mesh, read);

  TMeshDef group(nullptr);
  group.CreateIndexSource(TIndexFormat::UInt32);
  auto* vertexGroup = new TVertexGroupDef(&group);
  group.AddMesh(vertexGroup);
  // Twelve bytes for three indices make four bytes per index, lowest byte first: "2 0 0 0" is 2.
  // Index format 1 is the 32-bit one.
  vertexGroup->FromJSON(nullptr, ParseObject(R"({"IndexFormat":1,"IndexCount":3,"Indices":"0 0 0 0 1 0 0 0 2 0 0 0 "})").get());
  ASSERT_EQ(vertexGroup->IndexSource()->Length(), 3);
  EXPECT_EQ(vertexGroup->IndexSource()->Indices(2), 2);
  // This second read into the same group has no "IndexFormat", and the result is 16-bit: a missing
  // pair counts as format 0 and does not keep the 32-bit format of the read before.
  vertexGroup->FromJSON(nullptr, ParseObject(R"({"IndexCount":3,"IndicesDataType":"Values","Indices":[2,1,0]})").get());
  EXPECT_EQ(vertexGroup->IndexFormat(), TIndexFormat::UInt16);
  EXPECT_EQ(vertexGroup->IndexSource()->Indices(0), 2);
}

// Every kind of value the writer meets: floats around the notation borders, the sign of zero,
// values without a JSON form, packed colours at both ends, float colours (not written), large
// indices, a map, names that need escapes and text above 127.
TEST(MeshJsonTest, WrittenTextMatchesTheStoredFile) {
  const float inf = std::numeric_limits<float>::infinity();
  // The order of this table matters beyond this test: StoredFileWithNullsLoadsIntoAMesh expects
  // certain entries at certain vertices. Adding, removing or moving an entry changes the stored
  // file and those expectations. It includes the largest finite floats, the smallest normal one
  // and, with 1e-45, the smallest above zero.
  const float floats[] = {0.0f,       -0.0f,        1.0f,        -1.5f,     0.1f,         1.0f / 3.0f, 123456.789f,
                          1e-3f,      9.9999e-4f,   1e-4f,       -2.5e-5f,  1e-30f,       1e-45f,      1.17549435e-38f,
                          3.4028235e38f, -3.4028235e38f, 1e15f,  1e16f,     999999.9f,    16777216.0f, 0.5f,
                          std::nanf(""), inf,       -inf,         662.81116f, 0.999999f,   -7e-8f,      65504.0f,
                          -123.456f};
  // Must stay equal to the number of entries in the colours table below, which is indexed both
  // forwards and backwards by vertex.
  constexpr int count = 7;
  // The sets have gaps on purpose: texture coordinates 0 and 3, packed colours 0 and 2. A writer
  // that numbered its arrays by position instead of by set would name them wrongly.
  TVertexBuffer buffer(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal,
                                      TVertexFormat::Tangent, TVertexFormat::TexCoord0, TVertexFormat::TexCoord3,
                                      TVertexFormat::Color0, TVertexFormat::Color2, TVertexFormat::ColorF0},
                       count);
  // Fourteen floats a vertex, taken in order from the table (29 entries: no two vertices alike).
  std::size_t next = 0;
  float v[14];
  const TAlphaColor colours[] = {0x00000000u, 0xFFFFFFFFu, 0xFFFF0000u, 0x80000000u, 0x7FFFFFFFu, 0x01020304u, 0x00FF00FFu};
  for (int i = 0; i < count; ++i) {
    // The index wraps around the 29 entries. Vertex i starts at 14 * i modulo 29, which gives 0,
    // 14, 28, 13, 27, 12 and 26 for the seven vertices.
    for (float& f : v) f = floats[next++ % std::size(floats)];
    buffer.SetVertices(i, TPoint3D::Create(v[0], v[1], v[2]));
    // Normals and tangents reuse the three position values in a different order, so fourteen
    // floats fill twenty components and a mix-up between these attributes still shows in the text.
    buffer.SetNormals(i, TPoint3D::Create(v[2], v[0], v[1]));
    buffer.SetBiNormals(i, TPoint3D::Create(v[3], v[4], v[5]));
    buffer.SetTangents(i, TPoint3D::Create(v[1], v[2], v[0]));
    buffer.SetTexCoord(0, i, TPointF(v[6], v[7]));
    buffer.SetTexCoord(3, i, TPointF(v[8], v[9]));
    buffer.SetColor(0, i, colours[i]);
    // Runs through the table from its end, so the two colour sets differ at all vertices but the
    // middle one, where both get entry 3.
    buffer.SetColor(2, i, colours[count - 1 - i]);
    buffer.SetColorF(0, i, TAlphaColorF::Create(v[10], v[11], v[12], v[13]));
  }
  TModelDef model;
  model.AddMaterial("M\"1\"", new TMaterialDef());
  // The Id holds quotes and a backslash, which JSON must escape, and a letter above 127.
  model.GetMaterial("M\"1\"")->Id = "M\"1\"\\\u00e9";
  auto* mesh = new TMeshDef(&model);
  model.AddMesh(mesh);
  mesh->Id = "Mesh\t\x01\u00fc\U0001F600";
  mesh->SetVertices(&buffer);
  mesh->SetIndices(nullptr);
  // 2147483647 is the largest index that is still positive as a signed 32-bit number. The bit
  // pattern of 0xFFFFFFFF would be read as -1, which MalformedContentRaises expects to be refused.
  mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2, 6, 5, 4, 70000, 2147483647u, 0}, 0, 9, 0);
  // Original 3 gets two targets, in separate calls. 1000000 lies far beyond the seven vertices,
  // and 4000000000 exceeds the signed 32-bit range, so it has to be written unsigned.
  for (const auto& [original, current] : {std::pair{3u, 0u}, {3u, 6u}, {0u, 1u}, {1000000u, 2u}, {2u, 4000000000u}})
    mesh->VertexIndexMap()->AddIndex(original, current);
  // Renamed after it was added: found under the Id it has now.
  ASSERT_EQ(model.GetMaterial("M\"1\""), nullptr);
  mesh->SetMaterialReference(model.GetMaterial("M\"1\"\\\u00e9"));
  mesh->SetFaceOrientation(TFaceOrientation::BackFace);
  mesh->Instances().push_back(std::make_unique<TMeshInstanceDef>(mesh));
  mesh->Instances()[0]->Position = TPoint3D::Create(0.1f, -2, 1e-8f);

  const std::unique_ptr<TJSONObject> tree = mesh->ToJSON();
  const std::string text = tree->ToJSON();
  const std::filesystem::path golden = std::filesystem::path(VEXARIS_TEST_DATA) / "definitions" / "mixed-mesh.json";
  // With this variable set, the file is replaced by the current text before the comparison, which
  // then holds by construction. Look through the changed file before keeping it, and run again
  // without the variable for a real comparison.
  if (std::getenv("VEXARIS_UPDATE_GOLDEN")) Testing::WriteFileBytes(golden.string(), text);
  ASSERT_TRUE(std::filesystem::exists(golden)) << golden;
  const std::string stored = Testing::ReadFileBytes(golden.string());
  // Compares the text as a whole, so the order of pairs and the notation of numbers count as well
  // as the values.
  EXPECT_EQ(text, stored);
  // The other written forms of the same tree match those of the stored text read back.
  const auto parsed = ParseObject(stored);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(tree->Format(4), parsed->Format(4));
  EXPECT_EQ(tree->ToJSON({TJSONOutputOption::EncodeAbove127}), parsed->ToJSON({TJSONOutputOption::EncodeAbove127}));
  EXPECT_EQ(tree->Clone()->ToJSON(), stored);
}

// The stored text, nulls included, loads into a mesh that writes that text again: the nulls read
// as NaN, and map entries beyond the vertex count (source positions, targets checked where they
// are used) come back as they were.
TEST(MeshJsonTest, StoredFileWithNullsLoadsIntoAMesh) {
  const std::string stored =
      Testing::ReadFileBytes((std::filesystem::path(VEXARIS_TEST_DATA) / "definitions" / "mixed-mesh.json").string());
  TModelDef model;
  model.Id = "Model_3";
  model.AddMaterial("M\"1\"", new TMaterialDef());
  model.GetMaterial("M\"1\"")->Id = "M\"1\"\\\u00e9";
  auto* mesh = new TMeshDef(&model);
  model.AddMesh(mesh);
  mesh->FromJSON(&model, ParseObject(stored).get());
  ASSERT_NE(mesh->VertexSource(), nullptr);
  ASSERT_EQ(mesh->VertexSource()->Length(), 7);
  // Vertex 1 starts at entry 14 of the float table in WrittenTextMatchesTheStoredFile. Its first
  // texture coordinate takes entries 20 and 21, which are 0.5 and NaN.
  EXPECT_TRUE(std::isnan(mesh->VertexSource()->TexCoord(0, 1).Y));
  EXPECT_EQ(mesh->VertexSource()->TexCoord(0, 1).X, 0.5f);
  // Entry 22 of the table, positive infinity, written as null and therefore NaN here.
  EXPECT_TRUE(std::isnan(mesh->VertexSource()->TexCoord(3, 1).X));
  // Vertex 3 starts at 42 - 29 = 13, and red is its value number 10, so it comes from entry 23:
  // negative infinity.
  EXPECT_TRUE(std::isnan(mesh->VertexSource()->ColorF(0, 3).R));
  EXPECT_EQ(mesh->VertexIndexMap()->Find(2)->at(0), 4000000000u);
  // Written again, the text is the stored one but for one packed colour, which the buffer gives
  // from vertex 5's float colour: its red and green were infinities there and are NaN now.
  std::string expected = stored;
  // 4294902015 is 0xFFFF00FF: positive infinity was packed as a full red byte, negative infinity
  // as a zero green one. NaN packs as zero, so red is lost as well and the new number is
  // 0xFF0000FF, or 4278190335.
  const std::size_t colour = expected.find("4294902015");
  ASSERT_NE(colour, std::string::npos);
  expected.replace(colour, 10, "4278190335");
  EXPECT_EQ(mesh->ToJSON()->ToJSON(), expected);
}

// NaN and infinities have no JSON form: written as null, each reads back as NaN in every float
// attribute, and nothing else of the vertex changes.
TEST(MeshJsonTest, NonFiniteValuesReadBackAsNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct TCase {
    const char* Attribute;
    // Writes the given value into one attribute of vertex 1. It is applied to two buffers, once
    // with the value under test and once with NaN, so both changes hit the same place.
    std::function<void(TVertexBuffer&, float)> Set;
  } cases[] = {
      {"Positions", [](TVertexBuffer& B, float F) { B.SetVertices(1, TPoint3D::Create(1, F, 3)); }},
      {"Normals", [](TVertexBuffer& B, float F) { B.SetNormals(1, TPoint3D::Create(F, 0, 1)); }},
      {"Binormals", [](TVertexBuffer& B, float F) { B.SetBiNormals(1, TPoint3D::Create(0, 1, F)); }},
      {"Tangents", [](TVertexBuffer& B, float F) { B.SetTangents(1, TPoint3D::Create(F, F, F)); }},
      {"TexCoord1", [](TVertexBuffer& B, float F) { B.SetTexCoord(1, 1, TPointF(0.5f, F)); }},
      {"ColorF0", [](TVertexBuffer& B, float F) { B.SetColorF(0, 1, TAlphaColorF::Create(F, 0.5f, 0.25f, 1)); }},
  };
  const TVertexFormats format{TVertexFormat::Vertex,    TVertexFormat::Normal,    TVertexFormat::BiNormal,
                              TVertexFormat::Tangent,   TVertexFormat::TexCoord0, TVertexFormat::TexCoord1,
                              TVertexFormat::ColorF0};
  // Six attributes with three values each, eighteen round trips. The trace names the pair that
  // failed.
  for (const TCase& c : cases) {
    for (const float value : {nan, inf, -inf}) {
      SCOPED_TRACE(std::string(c.Attribute) + " " + std::to_string(value));
      TVertexBuffer buffer(format, 2);
      for (int i = 0; i < 2; ++i) {
        buffer.SetVertices(i, TPoint3D::Create(float(i), 2, 3));
        buffer.SetTexCoord(0, i, TPointF(0.25f, float(i)));
      }
      TVertexBuffer expected(format, 2);
      // Copying the bytes makes the two buffers equal even in the attributes that the loop above
      // does not set, so the one changed value is the only possible difference.
      std::memcpy(expected.Buffer(), buffer.Buffer(), std::size_t(buffer.Size()));
      c.Set(buffer, value);
      c.Set(expected, nan);
      TMeshDef mesh(nullptr);
      mesh.SetVertices(&buffer);
      mesh.AddIndices(std::vector<std::uint32_t>{0, 1, 1}, 0, 3, 0);
      TMeshDef read(nullptr);
      read.FromJSON(nullptr, ParseObject(mesh.ToJSON()->ToJSON()).get());
      ASSERT_NE(read.VertexSource(), nullptr);
      ASSERT_EQ(read.VertexSource()->Size(), expected.Size());
      // NaN is unequal to itself, so the buffers are compared as bytes. This also requires the
      // reader to produce the same bit pattern as the quiet NaN in the expected buffer.
      EXPECT_EQ(0, std::memcmp(read.VertexSource()->Buffer(), expected.Buffer(), std::size_t(expected.Size())));
    }
  }
}

// A buffer set from elsewhere keeps its own attributes (a second UV set, packed colours): the
// format written names what is written, so the mesh reads back equal. Text of earlier writers,
// which named the definition's format beside such arrays, reads into a format with room for them.
TEST(MeshJsonTest, TheFormatWrittenNamesTheArraysWritten) {
  TVertexBuffer buffer(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                      TVertexFormat::TexCoord1, TVertexFormat::Color0},
                       3);
  for (int i = 0; i < 3; ++i) {
    buffer.SetVertices(i, TPoint3D::Create(float(i), 1, 2));
    buffer.SetNormals(i, TPoint3D::Create(0, 0, 1));
    buffer.SetTexCoord(0, i, TPointF(0.1f * float(i), 0.5f));
    buffer.SetTexCoord(1, i, TPointF(0.75f, 0.2f * float(i)));
    // Only the lowest byte changes from vertex to vertex (0x30, 0x31, 0x32), which leaves no room
    // for rounding in the colour.
    buffer.SetColor(0, i, TAlphaColor(0xFF102030u + std::uint32_t(i)));
  }
  TMeshDef mesh(nullptr);
  // Guards the point of the test: if the default format came to include TexCoord1, the round trip
  // would no longer show that the format follows the buffer.
  ASSERT_FALSE(mesh.VertexFormat().Contains(TVertexFormat::TexCoord1));
  mesh.SetVertices(&buffer);
  mesh.AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
  TMeshDef read(nullptr);
  read.FromJSON(nullptr, ParseObject(mesh.ToJSON()->ToJSON()).get());
  ExpectSameBuffers(mesh, read);
  EXPECT_EQ(read.VertexFormat(), buffer.Format());

  TMeshDef earlier(nullptr);
  // The named format lacks room for three of the arrays beside it: TexCoord1, Color0 and Color1.
  // The colour numbers are 0xFF0000FF and 0xFF00FF00 in decimal.
  earlier.FromJSON(nullptr, ParseObject(R"({"VertexFormat":"Vertex,ColorF0","VertexCount":1,"VerticesDataType":"Values",)"
                                        R"("Vertices":{"Positions":[1,2,3],"TexCoord1":[0.5,0.25],"Color0":[4278190335],)"
                                        R"("Color1":[4278255360]}})")
                                .get());
  ASSERT_NE(earlier.VertexSource(), nullptr);
  // TexCoord1 and Color1 are added to the format, but Color0 is not: ColorF0 already holds the
  // colour of that set.
  EXPECT_EQ(earlier.VertexFormat(), (TVertexFormats{TVertexFormat::Vertex, TVertexFormat::ColorF0, TVertexFormat::TexCoord1,
                                                   TVertexFormat::Color1}));
  EXPECT_EQ(earlier.VertexSource()->TexCoord(1, 0).Y, 0.25f);
  // There is no packed Color0 in this format, so the value comes back from the float colour. Its
  // bytes are all 0 or 255, which become 0 and 1 as floats and return unchanged.
  EXPECT_EQ(std::uint32_t(earlier.VertexSource()->Color(0, 0)), 0xFF0000FFu);
  EXPECT_EQ(std::uint32_t(earlier.VertexSource()->Color(1, 0)), 0xFF00FF00u);
}

TEST(MeshJsonTest, EmptyMeshWritesEmptyContainers) {
  TMeshDef mesh(nullptr);
  const std::string text = mesh.ToJSON()->ToJSON();
  // Searches for a part of the text, as the pairs written before "IsStatic" are not the subject
  // here. Without a vertex buffer "Vertices" is an empty object.
  EXPECT_NE(text.find(R"("IsStatic":false,"VertexFormat":"Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent",)"
                      R"("VertexCount":0,"VerticesDataType":"Values","Vertices":{},"IndexFormat":1,"IndexCount":0,)"
                      R"("IndicesDataType":"Values","Indices":[],"VertexIndexMap":{},"FaceOrientation":0,)"
                      R"("Material":null,"Instances":[]})"),
            std::string::npos)
      << text;
  TMeshDef positions(nullptr);
  positions.SetVertices(nullptr);
  // A vertex buffer that exists but has no vertices is written differently from a missing one: the
  // arrays are listed, empty, including those for attributes that its format does not have.
  positions.CreateVertexSource(TVertexFormats{TVertexFormat::Vertex});
  const std::string vertices = positions.ToJSON()->ToJSON();
  EXPECT_NE(vertices.find(R"("Vertices":{"Positions":[],"Normals":[],"Binormals":[],"Tangents":[],"TexCoord0":[],)"
                          R"("TexCoord1":[],"TexCoord2":[],"TexCoord3":[],"Color0":[],"Color1":[],"Color2":[],"Color3":[]})"),
            std::string::npos)
      << vertices;
}

// Counts and contents must agree, and sizes are judged by the data supplied: "0 0 128 63 " gives
// four bytes, while two vertices with three floats each need twenty-four. Most messages are
// compared in full, so rewording one in the reader means changing it here too.
TEST(MeshJsonTest, MalformedContentRaises) {
  // Leaves the object open after a comma. A case that uses it has to supply at least one more pair
  // and the closing brace. The fragment below also ends in a comma.
  const std::string head = R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values",)";
  const std::string vertices = R"("Vertices":{"Positions":[1,2,3]},)";
  // One refused document and the message it must give. In the case with the long "Tangents" text,
  // the opening quote and 38 letters take 39 bytes, and the next character takes two in UTF-8. A
  // cut at 40 bytes would split it, so the shown text stops before it.
  struct TCase {
    std::string Text;
    std::string Message;  // empty: any framework exception
  } cases[] = {
      {head + R"("Vertices":[1,2,3]})", "invalid json data type for \"Vertices\""},
      {head + vertices + R"("IndexCount":1,"IndicesDataType":"Values","Indices":"0"})",
       "invalid json data type for \"Indices\""},
      {head + vertices + R"("IndexCount":1,"IndicesDataType":"Values","Indices":[0],"VertexIndexMap":{"x":[1]}})",
       "unexpected value in VertexIndexMap - ordinal values expected, but \"x\" found"},
      {head + vertices + R"("IndexCount":1,"IndicesDataType":"Values","Indices":[0],"VertexIndexMap":{"-1":[1]}})",
       "unexpected value in VertexIndexMap - ordinal values expected, but \"-1\" found"},
      {head + vertices + R"("IndexCount":1,"IndicesDataType":"Values","Indices":[0],"VertexIndexMap":{"0":[-4]}})",
       "unexpected value in VertexIndexMap - ordinal values expected, but \"-4\" found"},
      // Indices and map entries that can only fail later are refused where they are read.
      {head + vertices + R"("IndexCount":2,"IndicesDataType":"Values","Indices":[0,-1]})",
       "invalid value -1 in \"Indices\" at index 1"},
      {head + vertices + R"("IndexFormat":0,"IndexCount":1,"IndicesDataType":"Values","Indices":[65536]})",
       "invalid value 65536 in \"Indices\" at index 0"},
      {head + vertices + R"("IndexFormat":1,"IndexCount":1,"IndicesDataType":"Binary","Indices":"255 255 255 255 "})",
       "invalid value -1 in \"Indices\" at index 0"},
      // A number the reader refuses is named by its key and index.
      {head + vertices + R"("IndexCount":2,"IndicesDataType":"Values","Indices":[0,null]})",
       "invalid value null in \"Indices\" at index 1"},
      {head + vertices + R"("IndexCount":1,"IndicesDataType":"Values","Indices":[0],"VertexIndexMap":{"0":[0,null]}})",
       "invalid value null in \"VertexIndexMap\" entry \"0\" at index 1"},
      {head + R"("Vertices":{"Positions":[1,2,3],"Color0":[null]}})", "invalid value null in \"Color0\" at index 0"},
      {head + R"("Vertices":{"Normals":[1,2,true]}})", "invalid value true in \"Normals\" at index 2"},
      // Long text is shown by its start, never cut inside a character.
      {head + R"("Vertices":{"Tangents":[1,2,")" + std::string(38, 'x') + "\u00fc" + std::string(100, 'y') + R"("]}})",
       "invalid value \"" + std::string(38, 'x') + "... in \"Tangents\" at index 2"},
      {R"({"VertexFormat":"Vertex","VertexCount":2000000000,"VerticesDataType":"Values","Vertices":{"Positions":[1,2,3]}})",
       "invalid json data size for \"Vertices\""},
      {R"({"VertexFormat":"Vertex","VertexCount":2,"Vertices":"0 0 128 63 "})", "invalid json data size for \"Vertices\""},
      {head + vertices + R"("IndexCount":1000000000,"Indices":"0 0 "})", "invalid json data size for \"Indices\""},
      {head + vertices + R"("IndexFormat":5,"IndexCount":1})", "invalid value for \"IndexFormat\""},
      {R"({"FaceOrientation":3})", "invalid value for \"FaceOrientation\""},
      {head + R"("Vertices":{"Positions":[1,2,3,4,5,6]}})", ""},
      {head + R"("Vertices":{"Positions":[1,2]}})", ""},
      {head + R"("Vertices":{"Positions":[1,"2",3]}})", "invalid value \"2\" in \"Positions\" at index 1"},
      {head + R"("Vertices":{"Positions":7}})", ""},
  };
  for (const TCase& c : cases) {
    // A new mesh for each case, so nothing that a failed read left behind can influence the next
    // one.
    TMeshDef mesh(nullptr);
    try {
      mesh.FromJSON(nullptr, ParseObject(c.Text).get());
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no exception for " << c.Text;
    } catch (const Exception& E) {
      if (!c.Message.empty()) {
        EXPECT_EQ(E.Message(), c.Message) << c.Text;
      }
    }
  }
}

// Packed colours are written unsigned: every alpha from 0x80 on gives a number past the signed
// range, which must read back as the same colour; signed numbers from other writers read too.
TEST(MeshJsonTest, PackedColoursOfEveryAlphaRoundTrip) {
  // 0xFFFF0000, for example, is written as 4294901760, which a signed 32-bit reader could not
  // hold. 0x7FFFFFFF and 0x80000000 lie on either side of that border.
  for (const std::uint32_t colour : {0xFFFF0000u, 0x80000000u, 0x7FFFFFFFu, 0x00000001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(colour);
    TMeshDef mesh(nullptr);
    mesh.CreateVertexSource(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Color0});
    mesh.VertexSource()->SetLength(1);
    mesh.VertexSource()->SetColor(0, 0, TAlphaColor(colour));
    TMeshDef read(nullptr);
    read.FromJSON(nullptr, ParseObject(mesh.ToJSON()->ToJSON()).get());
    ASSERT_NE(read.VertexSource(), nullptr);
    EXPECT_EQ(std::uint32_t(read.VertexSource()->Color(0, 0)), colour);
  }
  const std::string head = R"({"VertexFormat":"Vertex,Color0","VertexCount":1,"VerticesDataType":"Values",)";
  TMeshDef mesh(nullptr);
  // -65536 is the signed reading of the same 32 bits: 4294967296 - 65536 = 4294901760, or
  // 0xFFFF0000.
  mesh.FromJSON(nullptr, ParseObject(head + R"("Vertices":{"Color0":[-65536]}})").get());
  EXPECT_EQ(std::uint32_t(mesh.VertexSource()->Color(0, 0)), 0xFFFF0000u);
  // The first numbers outside what 32 bits can hold in either reading: 2 to the power of 32, and
  // one less than the lowest signed value.
  for (const char* bad : {"4294967296", "-2147483649"}) {
    TMeshDef refused(nullptr);
    EXPECT_THROW(refused.FromJSON(nullptr, ParseObject(head + R"("Vertices":{"Color0":[)" + bad + "]}}").get()),
                 EConvertError)
        << bad;
  }
}

// With a vertex count of zero the index data is skipped altogether, even though "IndexCount" is 3:
// no buffer is made, the map stays empty, and the format given as 0 is not taken over, so the
// 32-bit default remains.
TEST(MeshJsonTest, CountsGateWhatIsRead) {
  TMeshDef mesh(nullptr);
  mesh.FromJSON(nullptr, ParseObject(R"({"VertexCount":0,"IndexFormat":0,"IndexCount":3,"IndicesDataType":"Values",)"
                                     R"("Indices":[1,2,3],"VertexIndexMap":{"1":[1]},"Material":null})")
                             .get());
  EXPECT_EQ(mesh.IndexSource(), nullptr);
  EXPECT_EQ(mesh.IndexFormat(), TIndexFormat::UInt32);
  EXPECT_EQ(mesh.VertexIndexMap()->Count(), 0u);
  EXPECT_EQ(mesh.Material(), nullptr);
  // The document has no "VertexFormat", which leaves the format empty instead of keeping the
  // default that EmptyMeshWritesEmptyContainers shows.
  EXPECT_TRUE(mesh.VertexFormat().Empty());
}

// The "Type" pair selects the class to create. A name that is not known still yields an element, a
// plain mesh, so the list keeps its length and order.
TEST(MeshJsonTest, SubMeshesTakeTheirClassFromTheType) {
  TMeshDef mesh(nullptr);
  mesh.FromJSON(nullptr, ParseObject(R"({"Meshes":[{"Type":"Vexaris.DefTypes.TLightDef","Id":"L"},)"
                                     R"({"Type":"Vexaris.DefTypes.Unknown","Id":"U"},)"
                                     R"({"Type":"Vexaris.DefTypes.TVertexGroupDef","Id":"G"}]})")
                             .get());
  ASSERT_NE(mesh.Meshes(), nullptr);
  ASSERT_EQ(mesh.Meshes()->size(), 3u);
  EXPECT_NE(dynamic_cast<TLightDef*>((*mesh.Meshes())[0].get()), nullptr);
  const TTransformDef& unknown = *(*mesh.Meshes())[1];
  // Compares the exact class, since a dynamic_cast to TMeshDef would also accept a class derived
  // from it.
  EXPECT_EQ(typeid(unknown), typeid(TMeshDef));
  EXPECT_NE(dynamic_cast<TVertexGroupDef*>((*mesh.Meshes())[2].get()), nullptr);
  EXPECT_TRUE(mesh.RenderByVertexGroups());
}

TEST(MeshJsonTest, MaterialReferencesResolveAfterTheDocument) {
  // The mesh comes before the material list is complete: "M2" is read after the meshes.
  TModelDef model;
  // "Children" stands before "Materials", so M1 does not exist yet when mesh A is read. The name
  // has to be kept and looked up once the materials are there.
  model.FromJSON(ParseObject(R"({"Children":[{"Type":"Vexaris.DefTypes.TMeshDef","Id":"A","Material":"M1"}],)"
                             R"("Materials":[{"Id":"M1"}]})")
                     .get());
  auto* mesh = model.FindMeshById("A", true);
  ASSERT_NE(mesh->Material(), nullptr);
  EXPECT_EQ(mesh->Material()->Id, "M1");
  // Material() is an object of its own that carries the Id; its Reference is what must lead to the
  // model's material.
  EXPECT_EQ(mesh->Material()->Reference.Get(), model.GetMaterial("M1"));
}

}  // namespace
}  // namespace Vexaris
