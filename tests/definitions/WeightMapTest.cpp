/*
 * Tests how a skin ties mesh vertices to joints: building the per-vertex joint list, applying and
 * normalizing weights, checking attachments, and painting the weights into bitmaps and JPEG files.
 * TWeightFixture builds the model, and the tests then write Indices and Weights straight into its
 * joint references A and B, where entry i of one array belongs to entry i of the other. An index
 * names a mesh vertex directly, unless MapIndices has added a map from source positions to
 * vertices. The controller's Target selects the mesh, so several tests swap it to reach the
 * failure paths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Log.h"
#include "support/TestSupport.h"
#include "ui/Bitmap.h"

namespace Vexaris {
namespace {

// A mesh of AVertices vertices bound by a skin to the joints A and B of one armature.
struct TWeightFixture {
  TModelDef Model;
  // Plain pointers to the objects built in the constructor; the fixture itself deletes none of
  // them.
  TMeshDef* Body = nullptr;
  TArmatureDef* Rig = nullptr;
  TControllerDef* Controller = nullptr;
  TSkinDef* Skin = nullptr;
  TJointRefDef* A = nullptr;
  TJointRefDef* B = nullptr;

  // Builds from the outside in: the mesh, the armature with A and B under one root, then the
  // controller with its skin, whose skeleton starts at that root. LinkJoint returns the references
  // that the tests fill with weights.
  explicit TWeightFixture(int AVertices) {
    Body = new TMeshDef(&Model);
    Body->Id = "Body";
    Model.AddChild(Body);
    Body->CreateVertexSource(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::TexCoord0});
    Body->VertexSource()->SetLength(AVertices);
    // X equals the vertex number, so a position read back tells which vertex it came from.
    for (int i = 0; i < AVertices; ++i) Body->VertexSource()->SetVertices(i, TPoint3D::Create(float(i), 1, 2));
    Body->CreateIndexSource(TIndexFormat::UInt32);
    Body->IndexSource()->SetLength(3);
    Rig = new TArmatureDef(&Model);
    Model.AddArmature(Rig);
    auto* root = new TJointDef(Rig);
    root->Id = "Root";
    Rig->SetRoot(root);
    for (const char* id : {"A", "B"}) {
      auto joint = std::make_unique<TJointDef>(Rig);
      joint->Id = id;
      root->AddJoint(std::move(joint));
    }
    Controller = new TControllerDef(Body);
    Controller->Id = "Ctrl";
    Model.AddController(Controller);
    Skin = new TSkinDef(Controller);
    Skin->Id = "Skin";
    Controller->SetSkin(Skin);
    Skin->AddSkeleton(new TJointRefDef(root, Controller, true));
    A = Skin->LinkJoint(Rig->FindJointById("A"));
    B = Skin->LinkJoint(Rig->FindJointById("B"));
  }
  void SetTexCoord(int AIndex, float U, float V) { Body->VertexSource()->SetTexCoord0(AIndex, TPointF(U, V)); }
  // Makes one source position stand for several mesh vertices: MapIndices(7, {0, 1, 9}) lets a
  // weight given for 7 reach vertices 0 and 1.
  void MapIndices(std::uint32_t ASource, std::vector<std::uint32_t> AVertices) {
    TVertexIndexMap map;
    for (std::uint32_t v : AVertices) map.AddIndex(ASource, v);
    Body->AddVertexIndexMap(&map, 0);
  }
};

// Returns a fixed text when nothing is thrown, so a comparison with the expected message fails
// readably. Exceptions of types other than Exception pass through.
std::string MessageOf(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no failure";
}

TEST(WeightMapTest, VertexJointsStartFromUntransformedPositions) {
  TWeightFixture f(3);
  auto list = f.Skin->GenerateVertexJoints(TMatrix3D::CreateTranslation(TPoint3D::Create(1, 0, 0)));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Controller(), f.Controller);
  ASSERT_EQ(list->Count(), 3);
  // The translation by 1 in X is not applied here: vertex 2 stays at (2, 1, 2) instead of moving
  // to (3, 1, 2).
  EXPECT_EQ(list->GetItem(2).Position, TPoint3D::Create(2, 1, 2));
  EXPECT_EQ(list->GetItem(2).JointsCount, 0);

  TTransformDef notAMesh(nullptr);
  // A target that is not a mesh gives a null list, but a mesh passed as the second argument is
  // used in its place. With no target and no such argument the call throws.
  f.Controller->Target = &notAMesh;
  EXPECT_EQ(f.Skin->GenerateVertexJoints(TMatrix3D::Identity()), nullptr);
  EXPECT_NE(f.Skin->GenerateVertexJoints(TMatrix3D::Identity(), f.Body), nullptr);
  f.Controller->Target = nullptr;
  EXPECT_EQ(MessageOf([&] { f.Skin->GenerateVertexJoints(TMatrix3D::Identity()); }),
            "missing target definition in skin `Skin`");
  TMeshDef bare(nullptr);
  bare.CreateVertexSource(TVertexFormats{TVertexFormat::Vertex});
  EXPECT_EQ(f.Skin->GenerateVertexJoints(TMatrix3D::Identity(), &bare), nullptr) << "no index source";
}

TEST(WeightMapTest, RelationAddsJointsToTheirVertices) {
  {
    TWeightFixture f(3);
    f.A->Indices = {0, 2};
    f.A->Weights = {0.25f, 1};
    f.B->Indices = {2, 1};
    f.B->Weights = {0.5f};  // one weight: the second index has none and is not applied
    auto list = f.Skin->GenerateVertexJoints(TMatrix3D::Identity());
    f.Skin->ApplyVertexJointsRelation(list.get());
    EXPECT_EQ(list->GetItem(0).JointsCount, 1);
    EXPECT_EQ(list->GetItem(0).WeightsArray[0], 0.25f);
    EXPECT_EQ(list->GetItem(1).JointsCount, 0);
    // Vertex 2 is named by both joints, and the entries follow the order in which they were
    // linked: A with weight 1 first, then B with 0.5.
    ASSERT_EQ(list->GetItem(2).JointsCount, 2);
    EXPECT_EQ(list->GetItem(2).JointsArray[0], f.Rig->FindJointById("A"));
    EXPECT_EQ(list->GetItem(2).WeightsArray[1], 0.5f);

    // Index 3 is one past the last vertex. The message gives the place of the bad entry within
    // Indices, here 1, and then the vertex count, not the bad index itself.
    f.A->Indices = {0, 3};
    EXPECT_EQ(MessageOf([&] { f.Skin->ApplyVertexJointsRelation(list.get()); }),
              "TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (1 / 3");
    f.A->Indices = {-1};
    f.A->Weights = {1};
    EXPECT_EQ(MessageOf([&] { f.Skin->ApplyVertexJointsRelation(list.get()); }),
              "TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (0 / 3");
  }
  {
    // Through the index map: source position 7 became vertices 0 and 1 (and one outside).
    TWeightFixture f(3);
    f.MapIndices(7, {0, 1, 9});
    // With a map, entries that lead nowhere are skipped instead of raising an error: source 8 has
    // no vertices, -2 is negative, and mapped vertex 9 lies outside the list of three.
    f.A->Indices = {7, 8, -2};
    f.A->Weights = {0.5f, 1, 1};
    auto list = f.Skin->GenerateVertexJoints(TMatrix3D::Identity());
    f.Skin->ApplyVertexJointsRelation(list.get());
    EXPECT_EQ(list->GetItem(0).JointsCount, 1);
    EXPECT_EQ(list->GetItem(1).WeightsArray[0], 0.5f);
    EXPECT_EQ(list->GetItem(2).JointsCount, 0);
  }
  {
    TWeightFixture f(3);
    f.A->Indices = {0};
    f.A->Weights = {1};
    auto list = f.Skin->GenerateVertexJoints(TMatrix3D::Identity());
    // The list was made while the target was still set; losing it afterwards is logged and leaves
    // the list unchanged.
    f.Controller->Target = nullptr;
    TLogCapture log;
    f.Skin->ApplyVertexJointsRelation(list.get());
    EXPECT_TRUE(log.Contains("TSkinDef.ApplyVertexJointsRelation - target not set for reference-joint A"));
    EXPECT_EQ(list->GetItem(0).JointsCount, 0);
    f.Skin->ApplyVertexJointsRelation(nullptr);
  }
}

TEST(WeightMapTest, NormalizingScalesEachVertexToOne) {
  TWeightFixture f(2);
  f.A->Indices = {0, 1};
  f.A->Weights = {0.2f, 1};
  f.B->Indices = {0};
  f.B->Weights = {0.6f};
  f.Skin->NormalizeJointVertexWeights(0.001f);
  // Vertex 0 has 0.2 + 0.6 = 0.8, so its weights become 0.2 / 0.8 = 0.25 and 0.6 / 0.8 = 0.75.
  // Vertex 1 already sums to 1 and keeps its value.
  EXPECT_FLOAT_EQ(f.A->Weights[0], 0.25f);
  EXPECT_FLOAT_EQ(f.B->Weights[0], 0.75f);
  EXPECT_EQ(f.A->Weights[1], 1.0f);

  struct TCase {
    const char* Name;
    std::vector<std::int32_t> Indices;
    std::vector<float> Weights;
  };
  // In each case the weights of vertex 1 sum to 0, which no factor can scale to 1, while vertex 0
  // is fine. The error must therefore name vertex 1.
  for (const TCase& c : {TCase{"no weight on vertex 1", {0}, {1}}, TCase{"sum 0", {0, 1}, {1, 0}},
                         TCase{"negative cancels", {0, 1, 1}, {1, 0.5f, -0.5f}}}) {
    SCOPED_TRACE(c.Name);
    f.A->Indices = c.Indices;
    f.A->Weights = c.Weights;
    f.B->Indices.clear();
    f.B->Weights.clear();
    EXPECT_EQ(MessageOf([&] { f.Skin->NormalizeJointVertexWeights(0.001f); }),
              "TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex 1");
  }

  // More weights on one vertex than a vertex can carry.
  TWeightFixture many(1);
  many.A->Indices.assign(17, 0);
  // The sum is 0.17 and could be scaled, so the failure comes from the number of weights alone.
  many.A->Weights.assign(17, 0.01f);
  EXPECT_EQ(MessageOf([&] { many.Skin->NormalizeJointVertexWeights(0.001f); }),
            "TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex 0");
}

TEST(WeightMapTest, CheckReportsTheFirstBadVertex) {
  struct TCase {
    const char* Name;
    std::vector<std::int32_t> Indices;
    std::vector<float> Weights;
    int Expected;
    const char* Logged;
  };
  for (const TCase& c : {
           TCase{"all attached", {0, 1, 2}, {1, 1, 1}, 0, nullptr},
           // The last vertex is fine, the first is not: the result still says so.
           TCase{"first bad", {0, 1, 2}, {0.5f, 1, 1}, 2, "vertex #0 - invalid weight = 0.50 (error = 2)"},
           TCase{"missing vertex", {0, 2}, {1, 1}, 2, "vertex #1 - invalid weight = 0.00 (error = 2)"},
       }) {
    SCOPED_TRACE(c.Name);
    TWeightFixture f(3);
    f.A->Indices = c.Indices;
    f.A->Weights = c.Weights;
    TLogCapture log;
    EXPECT_EQ(f.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.001f), c.Expected);
    if (c.Logged) EXPECT_TRUE(log.Contains(c.Logged)) << testing::PrintToString(log.Lines());
    else EXPECT_TRUE(log.Lines().empty());
  }
  {
    // Vertex 2 comes from no source position: not attached.
    TWeightFixture f(3);
    f.MapIndices(5, {0, 1});
    f.A->Indices = {5};
    f.A->Weights = {1};
    TLogCapture log;
    EXPECT_EQ(f.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.001f), 1);
    EXPECT_TRUE(log.Contains("vertex #2 - not attached to any joint (error = 1)"));
  }
  TWeightFixture f(3);
  f.Controller->Target = nullptr;
  // A missing target returns 0, the same as a passed check, and a target that is not a mesh
  // returns 4. With the mesh back in place, a skin without a skeleton returns 5, and one with a
  // skeleton but no linked joints 6.
  EXPECT_EQ(f.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.001f), 0);
  TLightDef light(nullptr, TAsChildNode{});
  f.Controller->Target = &light;
  EXPECT_EQ(f.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.001f), 4);
  TSkinDef unlinked(f.Controller);
  f.Controller->Target = f.Body;
  EXPECT_EQ(unlinked.CheckMeshVerticesToBeAttachedCorrectly(0.001f), 5);
  unlinked.AddSkeleton(new TJointRefDef(f.Rig->Root(), f.Controller, true));
  EXPECT_EQ(unlinked.CheckMeshVerticesToBeAttachedCorrectly(0.001f), 6);
}

TEST(WeightMapTest, DrawingSaturatesTheRedChannel) {
  TWeightFixture f(4);
  f.SetTexCoord(0, 0.25f, 0.25f);
  f.SetTexCoord(1, 2.5f / 16, 3.5f / 16);  // halves round to even: pixel (2, 4)
  f.SetTexCoord(2, 1, -1);                // kept inside: pixel (15, 0)
  f.SetTexCoord(3, 0.25f, 0.25f);
  // Vertices 0 and 3 share pixel (4, 4), since 0.25 x 16 = 4, so their reds add up: Floor(0.5 x
  // 255) = 127 twice gives 254, or 0xFE. Index 9 has no vertex and is skipped.
  f.A->Indices = {0, 3, 1, 1, 1, 2, 2, 9};
  f.A->Weights = {0.5f, 0.5f, 1, 1, 1, 0.1f, -1, 1};
  TBitmap bitmap(16, 16);
  // Filled with green first, so the black pixel checked at (0, 0) shows that drawing clears the
  // bitmap itself.
  bitmap.Clear(0xFF00FF00);
  f.Skin->DrawJointWeights(f.A, &bitmap);
  TBitmapData data;
  ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
  EXPECT_EQ(data.GetPixel(4, 4), 0xFFFE0000u);   // 127 + 127
  EXPECT_EQ(data.GetPixel(2, 4), 0xFFFF0000u);   // 255 three times stays 255
  EXPECT_EQ(data.GetPixel(15, 0), 0xFF190000u);  // Floor(0.1 x 255); a negative weight adds nothing
  EXPECT_EQ(data.GetPixel(0, 0), 0xFF000000u);
  bitmap.Unmap(data);

  f.Skin->DrawJointWeights(nullptr, &bitmap);
  f.Skin->DrawJointWeights(f.A, nullptr);
}

// JPEG is lossy: a red region reads back nearly red away from its edges.
TEST(WeightMapTest, WeightMapsAreWrittenAsJpegInsideTheFolder) {
  TWeightFixture f(256);
  // One vertex per pixel of a 16 x 16 map; joint A moves the left half fully.
  f.A->Indices.clear();
  f.A->Weights.clear();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int v = y * 16 + x;
      // Dividing by the map size makes vertex v land exactly on pixel (x, y): v = 35 is x = 3, y =
      // 2.
      f.SetTexCoord(v, float(x) / 16, float(y) / 16);
      if (x < 8) {
        f.A->Indices.push_back(v);
        f.A->Weights.push_back(1);
      }
    }
  // Only the last part of an id may become the file name: "../../escape" has to end up as
  // escape.jpg inside the folder.
  f.A->Id = "../../escape";
  f.B->Id = "/tmp/absolute";
  Testing::TTempDir dir;
  const std::string folder = dir.File("maps");
  std::filesystem::create_directory(folder);
  f.Skin->SaveJointWeightMaps(folder, 16);

  std::vector<std::string> names;
  // Searches the whole temporary directory, so a file written beside maps shows up as an extra
  // name, and one written outside the directory is missed from the expected list.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
    if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(dir.Path()).generic_string());
  std::sort(names.begin(), names.end());
  // B has no weights at all, yet its map is written too.
  EXPECT_EQ(names, (std::vector<std::string>{"maps/absolute.jpg", "maps/escape.jpg"}));

  TBitmap read;
  read.LoadFromFile(folder + "/escape.jpg");
  ASSERT_EQ(read.Width(), 16);
  TBitmapData data;
  ASSERT_TRUE(read.Map(TMapAccess::Read, data));
  for (int y : {2, 8, 13}) {
    for (int x : {1, 4, 11, 14}) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const TAlphaColorRec pixel(data.GetPixel(x, y));
      if (x < 8) EXPECT_GE(pixel.R, 230);
      else EXPECT_LE(pixel.R, 25);
      EXPECT_LE(pixel.G, 25);
    }
  }
  read.Unmap(data);

  struct TCase {
    int Requested;
    int Written;
  };
  // Sizes 32 and 512 are kept, as 16 was above, while 0 and 64 give a map of 256. Each round
  // overwrites the same files, so the size read back belongs to the latest call.
  for (const TCase& c : {TCase{64, 256}, TCase{512, 512}, TCase{0, 256}, TCase{32, 32}}) {
    SCOPED_TRACE(c.Requested);
    f.Skin->SaveJointWeightMaps(folder, c.Requested);
    TBitmap map;
    map.LoadFromFile(folder + "/absolute.jpg");
    EXPECT_EQ(map.Width(), c.Written);
    EXPECT_EQ(map.Height(), c.Written);
  }
}

}  // namespace
}  // namespace Vexaris
