// Whole model documents: writing and reading them pair by pair against a stored file, loading from
// files and streams, where file look-ups of a loaded model may go, and baking its animations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <algorithm>
#include <cctype>
#include <set>

#include <unistd.h>

#include "definitions/DefinitionsTestSupport.h"
#include "definitions/TextureAssetFakes.h"
#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Clock.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "rtl/Url.h"
#include "rtl/WorkCount.h"

namespace Vexaris {
namespace {

using Testing::ParseObject;

std::string ReadText(const std::filesystem::path& APath) {
  std::ifstream file(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteText(const std::filesystem::path& APath, const std::string& AText) {
  std::ofstream(APath, std::ios::binary) << AText;
}

// One line per value, "path = value", pairs and elements in document order: a difference names
// the pair it is in.
void Flatten(const TJSONValue* AValue, const std::string& APath, std::vector<std::string>& AOut) {
  if (const auto* object = dynamic_cast<const TJSONObject*>(AValue)) {
    if (object->begin() == object->end()) AOut.push_back(APath + " = {}");
    for (const TJSONPair& pair : *object) Flatten(pair.JsonValue(), APath + "/" + pair.JsonString(), AOut);
  } else if (const auto* array = dynamic_cast<const TJSONArray*>(AValue)) {
    if (array->begin() == array->end()) AOut.push_back(APath + " = []");
    int index = 0;
    for (const auto& element : *array) Flatten(element.get(), APath + "[" + std::to_string(index++) + "]", AOut);
  } else {
    AOut.push_back(APath + " = " + AValue->ToJSON());
  }
}

std::vector<std::string> Pairs(const TJSONValue& AValue) {
  std::vector<std::string> lines;
  Flatten(&AValue, "", lines);
  return lines;
}

std::vector<std::string> Pairs(const std::string& AText) { return Pairs(*ParseObject(AText)); }

const char* const BehaviourId = "{0C4D7A52-3B1E-4F60-9A2B-5E8D1C7F3A90}";

// A chair with every collection of a model document filled: nodes of several classes (a segment
// that refers to a node written after it), mesh data with a material, a behaviour, two materials,
// a light held by a node, a camera, an armature, a skin controller, an animation with a key-frame
// track, and metadata.
std::unique_ptr<TModelDef> BuildChair() {
  auto model = std::make_unique<TModelDef>();
  model->Id = "Chair";
  model->Filename = "/models/chair one.kmd";
  model->Properties().Add("Scale", TValue(2.0));
  TMaterialBehaviourDef* spin = model->AddNewMaterialBehaviour();
  spin->Id = BehaviourId;
  spin->PrefabClass = "TSpin";
  spin->Properties().Add("Speed", TValue(3));
  auto* wood = new TMaterialDef(model.get(), "Wood");
  wood->AddMaterialBehaviourRef("Spin", spin);
  new TMaterialDef(model.get(), "Metal");

  auto* seat = new TMeshDef(model.get());
  seat->Id = "Seat";
  model->AddChild(seat);
  seat->CreateVertexSource(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal});
  std::vector<TVertexData> vertices(3);
  vertices[0].Position = TPoint3D::Create(0, 0, 0);
  vertices[1].Position = TPoint3D::Create(1, 0, 0);
  vertices[2].Position = TPoint3D::Create(0, 0.5f, 1);
  for (TVertexData& vertex : vertices) vertex.Normal = TPoint3D::Create(0, 1, 0);
  seat->AddVertices(vertices, 0, 3);
  seat->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
  seat->SetMaterialReference(wood);
  auto* back = new TGroupDef(seat);
  back->Id = "Back";
  back->Author = "Ann";
  seat->AddChild(back);
  auto* mirror = new TSegmentDef(model.get());
  mirror->Id = "Mirror";
  mirror->ReferenceId = "Leg";
  model->AddChild(mirror);
  auto* leg = new TMeshDef(model.get());
  leg->Id = "Leg";
  leg->Transform = TMatrix3D::CreateTranslation(TPoint3D::Create(0, -1, 0));
  model->AddChild(leg);

  auto* sun = new TLightDef(model.get());
  sun->Id = "Sun";
  sun->SetOwner(seat);
  sun->Intensity = 50;
  auto* eye = new TCameraDef(model.get());
  eye->Id = "Eye";
  eye->Target = "Seat";
  auto* rig = new TArmatureDef(model.get());
  rig->Id = "Rig";
  model->AddArmature(rig);
  auto* skin = new TControllerDef(seat);
  skin->Id = "Skin";
  model->AddController(skin);

  TAnimationDef* rock = model->AddEmptyAnimation("Rock");
  auto* stage = new TAnimationStageDef(rock);
  stage->Id = "SeatStage";
  stage->SetReference(seat);
  auto* track = new TPoint3DInterpolatorDef(stage);
  track->Id = "SeatPosition";
  track->Path = "Position.Point";
  track->AddKey(0, TPoint3D::Create(0, 0, 0), TInterpolationType::Linear);
  track->AddKey(1, TPoint3D::Create(0, 0.25f, 0), TInterpolationType::Quadratic);
  stage->AddInterpolator(track);
  rock->AddStage(stage);

  model->MetaData()->SetTitle("Chair");
  model->MetaData()->SetAuthor("Ann");
  model->MetaData()->SetPolygons(1);
  return model;
}

class ModelDocumentTest : public ::testing::Test {
protected:
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() /
             ("vexaris-modeldoc-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  static std::filesystem::path GoldenPath() {
    return std::filesystem::path(VEXARIS_TEST_DATA) / "definitions" / "chair-model.json";
  }

  std::filesystem::path Folder;
};

TEST_F(ModelDocumentTest, WrittenDocumentMatchesTheStoredFile) {
  const std::unique_ptr<TModelDef> chair = BuildChair();
  const auto written = Folder / "chair.kmd";
  chair->SaveToFile(written.string());
  if (std::getenv("VEXARIS_UPDATE_GOLDEN")) WriteText(GoldenPath(), ReadText(written));
  ASSERT_TRUE(std::filesystem::exists(GoldenPath())) << GoldenPath();
  const std::string golden = ReadText(GoldenPath());
  EXPECT_EQ(Pairs(ReadText(written)), Pairs(golden));
  EXPECT_EQ(ReadText(written), golden);

  TStringStream stream(std::string{});
  chair->SaveToStream(&stream);
  EXPECT_EQ(stream.DataString(), golden);
}

TEST_F(ModelDocumentTest, StoredFileReadsBackPairByPair) {
  const std::string golden = ReadText(GoldenPath());
  ASSERT_FALSE(golden.empty()) << GoldenPath();
  TStringStream stream(golden);
  TModelDef model;
  model.LoadFromStream(&stream, std::string());

  // Written again, the document is the stored file itself: the metadata keeps its own "Type" and
  // "Id" as tags, but does not write them a second time.
  EXPECT_EQ(Pairs(*model.ToJSON()), Pairs(golden));
  TStringStream rewritten(std::string{});
  model.SaveToStream(&rewritten);
  EXPECT_EQ(rewritten.DataString(), golden);

  // References are resolved, the one to a node written later too.
  auto* seat = dynamic_cast<TMeshDef*>(model.FindChildById("Seat", true));
  ASSERT_NE(seat, nullptr);
  EXPECT_EQ(dynamic_cast<TSegmentDef*>(model.FindChildById("Mirror", true))->Reference.Get(),
            model.FindChildById("Leg", true));
  ASSERT_NE(seat->Material(), nullptr);
  EXPECT_EQ(seat->Material()->Reference.Get(), model.GetMaterial("Wood"));
  EXPECT_EQ(model.FindLightById("Sun")->GetOwnerRef(), seat);
  EXPECT_EQ(model.GetLight(0), model.FindLightById("Sun"));
  EXPECT_EQ(model.GetLight(-1), nullptr);
  EXPECT_EQ(model.GetLight(1), nullptr);
  EXPECT_EQ(model.GetCamera(0)->Id, "Eye");
  EXPECT_EQ(model.Controllers()->front()->Target.Get(), seat);
  EXPECT_EQ(model.FindAnimationById("Rock")->Stages().front()->Reference(), seat);
  EXPECT_NE(model.FindDefById("Rig"), nullptr);
  EXPECT_NE(model.GetMaterial("Wood")->GetMaterialBehaviourRef(BehaviourId), nullptr);
  EXPECT_EQ(model.GetMaterial("Wood")->GetMaterialBehaviourRef(BehaviourId)->Reference.Get(),
            model.FindBehaviourById(BehaviourId));
  EXPECT_TRUE(model.UnresolvedReferences().empty());
  EXPECT_EQ(model.Filename, "");
  EXPECT_EQ(model.StoredFilename(), "/models/chair one.kmd");
}

TEST_F(ModelDocumentTest, LoadedModelNamesTheFileItCameFrom) {
  const auto path = Folder / "my chair.kmd";
  std::filesystem::copy_file(GoldenPath(), path);
  TModelDef model;
  model.LoadFromFile(path.string());
  EXPECT_EQ(model.Filename, path.string());
  const auto written = model.ToJSON();
  const std::string pair = written->GetValue("Filename")->Value();
  EXPECT_EQ(pair.find('/'), std::string::npos) << pair;
  EXPECT_EQ(URLDecode(pair), path.string());
  model.SaveToFile(path.string());
  TModelDef again;
  again.LoadFromFile(path.string());
  EXPECT_EQ(again.Filename, path.string());
  EXPECT_EQ(again.StoredFilename(), path.string());
}

// A document read from a file or stream can name any "Filename"; texture look-ups stay in the
// folder of the file the model was really loaded from, and without one they stay relative.
class ModelDocumentPathTest : public ModelDocumentTest {
protected:
  void SetUp() override {
    ModelDocumentTest::SetUp();
    SetTextureAssetFactory([] { return std::make_unique<Fakes::TFakeTexture>(); });
  }
  void TearDown() override {
    SetTextureAssetFactory(nullptr);
    ModelDocumentTest::TearDown();
  }
  static std::string Document(const std::string& AStoredFilename) {
    return R"({"Id": "Crafted", "Filename": ")" + AStoredFilename +
           R"(", "Materials": [{"Id": "Skin", "Textures": [{"Id": "T", "Asset": {"Type": "TVexarisTextureAsset",
           "Id": "{5B0E8C1D-2A3F-4B6C-8D9E-0F1A2B3C4D5E}", "Filename": "passwd", "OriginalFilename": "passwd"}}]}]})";
  }
  static std::string RecordedName(const TModelDef& AModel) {
    const TTextureDef* texture = AModel.GetMaterial("Skin")->GetTexture(TColorChannelDef::Diffuse);
    if (!texture) return "no texture";
    const auto* asset = dynamic_cast<const Fakes::TFakeTexture*>(texture->AssetRef());
    return asset ? asset->RecordedName : "no asset";
  }
};

TEST_F(ModelDocumentPathTest, TheLoadedPathDecidesWhereFilesAreLookedUp) {
  struct TCase {
    const char* Stored;   // the document's "Filename" pair
    const char* Decoded;  // what it names
  };
  const TCase cases[] = {
      {"%2Fetc%2Fshadow.kmd", "/etc/shadow.kmd"},
      {"..%2F..%2F..%2Fetc%2Fx.kmd", "../../../etc/x.kmd"},
      {"C%3A%5CWindows%5Cx.kmd", "C:\\Windows\\x.kmd"},
      {"", ""},
  };
  const std::string folder = Folder.string();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stored);
    const auto path = Folder / "crafted.kmd";
    WriteText(path, Document(c.Stored));

    TModelDef fromFile;
    fromFile.LoadFromFile(path.string());
    EXPECT_EQ(fromFile.Filename, path.string());
    EXPECT_EQ(fromFile.StoredFilename(), c.Decoded);
    EXPECT_EQ(RecordedName(fromFile), folder + "/passwd");
    EXPECT_EQ(URLDecode(fromFile.ToJSON()->GetValue("Filename")->Value()), path.string());

    TStringStream stream(Document(c.Stored));
    TModelDef fromStream;
    fromStream.LoadFromStream(&stream, std::string());
    EXPECT_EQ(fromStream.Filename, "");
    EXPECT_EQ(RecordedName(fromStream), "passwd");
    // Without a file of its own the model writes back the pair it read.
    EXPECT_EQ(fromStream.ToJSON()->GetValue("Filename")->Value(), c.Stored);

    // A loader that names the file first is not overridden by the document either.
    TModelDef named;
    named.Filename = folder + "/named.kmd";
    named.FromJSON(ParseObject(Document(c.Stored)).get());
    EXPECT_EQ(named.Filename, folder + "/named.kmd");
    EXPECT_EQ(RecordedName(named), folder + "/passwd");
  }
}

TEST_F(ModelDocumentTest, FileAndStreamFailures) {
  const auto path = Folder / "model.kmd";
  TModelDef model;
  model.Filename = "kept.kmd";
  EXPECT_THROW(model.LoadFromFile((Folder / "missing.kmd").string()), EFOpenError);
  WriteText(path, R"({"Id": "A", )");
  EXPECT_THROW(model.LoadFromFile(path.string()), EJSONParseException);
  WriteText(path, R"([{"Id": "A"}])");
  EXPECT_THROW(model.LoadFromFile(path.string()), EInvalidCast);
  EXPECT_EQ(model.Filename, "kept.kmd");  // nothing was read
  EXPECT_THROW(model.LoadFromStream(nullptr, "x.kmd"), Exception);
  EXPECT_THROW(model.SaveToStream(nullptr), Exception);

  // A failed save keeps the old file and leaves nothing beside it.
  WriteText(path, "old");
  EXPECT_THROW(model.SaveToFile((Folder / "no-such-folder" / "model.kmd").string()), EFCreateError);
  model.SaveToFile(path.string());
  EXPECT_EQ(ParseObject(ReadText(path))->GetValue("Filename")->Value(), "kept.kmd");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder), std::filesystem::directory_iterator()), 1);
}

// N segments side by side, each naming a node by Id: its next sibling (written later), its
// previous one, or a "#" reference; beside them a group whose child has the Id a top-level node
// repeats, where the first node of a depth-first walk must win. Reading the document walks each
// node a bounded number of times, however many references it holds.
TEST(ModelDocumentScaleTest, ReferencesResolveWithWorkLinearInTheirNumber) {
  struct TCase {
    const char* Name;
    int Step;  // which sibling a segment names
    const char* Prefix;
  };
  const TCase cases[] = {{"later nodes", +1, ""}, {"earlier nodes", -1, ""}, {"hash names", +1, "#"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::uint64_t work[2] = {};
    const int sizes[2] = {1000, 4000};
    for (int s = 0; s < 2; ++s) {
      const int n = sizes[s];
      TModelDef source;
      auto* group = new TGroupDef(&source);
      group->Id = "Group";
      source.AddChild(group);
      auto* nested = new TTransformDef(group);
      nested->Id = "Twin";
      group->AddChild(nested);
      for (int i = 0; i < n; ++i) {
        auto* segment = new TSegmentDef(&source);
        segment->Id = "Seg" + std::to_string(i);
        const int target = (i + c.Step + n) % n;
        segment->ReferenceId = c.Prefix + std::string(i % 2 ? "SEG" : "seg") + std::to_string(target);
        if (i == 0) segment->ReferenceId = "twin";
        source.AddChild(segment);
      }
      auto* twin = new TTransformDef(&source);
      twin->Id = "Twin";
      source.AddChild(twin);
      const std::unique_ptr<TJSONObject> document = source.ToJSON();

      TModelDef model;
      WorkCount::Reset();
      model.FromJSON(document.get());
      work[s] = WorkCount::Get(WorkCount::TWork::NodesVisited) + WorkCount::Get(WorkCount::TWork::Comparisons);
      EXPECT_TRUE(model.UnresolvedReferences().empty());
      const auto& children = *model.Children();
      ASSERT_EQ(children.size(), std::size_t(n) + 2);
      EXPECT_EQ(dynamic_cast<TSegmentDef&>(*children[1]).Reference.Get(), (*children[0]->Children())[0].get());
      for (int i = 1; i < n; ++i) {
        const auto& segment = dynamic_cast<TSegmentDef&>(*children[std::size_t(i) + 1]);
        const int target = (i + c.Step + n) % n;
        ASSERT_EQ(segment.Reference.Get(), children[std::size_t(target) + 1].get()) << segment.Id;
      }
    }
    // Four times the references: about four times the work (sixteen for a walk per reference).
    EXPECT_LE(double(work[1]) / double(work[0]), 5.0) << work[0] << " -> " << work[1];
  }
}

TEST(ModelDocumentIdsTest, EveryModelGetsAnIdOfItsOwn) {
  // Built in the same storage again and again: a number taken from the address would repeat.
  alignas(TModelDef) unsigned char storage[sizeof(TModelDef)];
  std::set<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    auto* model = new (storage) TModelDef();
    const std::string number = model->Id.Text().substr(std::min<std::size_t>(6, model->Id.size()));
    EXPECT_EQ(model->Id.Text().rfind("Model_", 0), 0u) << model->Id;
    EXPECT_TRUE(!number.empty() && std::all_of(number.begin(), number.end(), ::isdigit)) << model->Id;
    ids.insert(model->Id);
    model->~TModelDef();
  }
  EXPECT_EQ(ids.size(), 4u);
}

TEST(ModelDocumentIdsTest, DuplicateMaterialIdsAreReported) {
  struct TCase {
    const char* Document;
    std::size_t MaterialsKept;
  };
  const TCase cases[] = {
      {R"({"Materials": [{"Id": "A"}, {"Id": "B"}, {"Id": "A", "Kind": 1}]})", 2},
      {R"({"Materials": [{}, {}]})", 1},  // two without an Id share the empty one
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Document);
    TModelDef model;
    EXPECT_THROW(model.FromJSON(ParseObject(c.Document).get()), EListError);
    EXPECT_EQ(model.Materials().size(), c.MaterialsKept);
  }
  // A second document naming a material the model already holds fails the same way.
  TModelDef model;
  model.FromJSON(ParseObject(R"({"Materials": [{"Id": "A"}]})").get());
  TMaterialDef* first = model.GetMaterial("A");
  EXPECT_THROW(model.FromJSON(ParseObject(R"({"Materials": [{"Id": "A"}]})").get()), EListError);
  EXPECT_EQ(model.GetMaterial("A"), first);
}

TEST(ModelDocumentIdsTest, JointsAreFoundThroughTheArmatures) {
  TModelDef model;
  model.FromJSON(ParseObject(R"({"Id": "Doll", "Children": [{"Id": "Body"}], "Armatures": [
      {"Id": "Rig", "Root": {"Type": "Vexaris.DefTypes.TJointDef", "Id": "Hip",
        "Joints": [{"Type": "Vexaris.DefTypes.TJointDef", "Id": "Knee", "Parent": "Hip"}]}},
      {"Id": "Tail", "Root": {"Type": "Vexaris.DefTypes.TJointDef", "Id": "Base"}}]})").get());
  struct TCase {
    const char* Id;
    const char* Armature;  // whose joint it is; nil for none
  };
  const TCase cases[] = {{"Hip", "Rig"}, {"Knee", "Rig"}, {"Base", "Tail"}, {"Body", nullptr}, {"Toe", nullptr}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Id);
    TJointDef* joint = model.FindJointById(c.Id);
    EXPECT_EQ(joint != nullptr, c.Armature != nullptr);
    if (!joint) continue;
    EXPECT_EQ(joint->Id, c.Id);
    EXPECT_EQ(model.FindDefById(c.Id), joint);
    EXPECT_EQ(model.FindArmatureById(c.Armature)->FindJointById(c.Id), joint);
  }
  TArmatureDef* rig = model.FindArmatureById("Rig");
  EXPECT_EQ(model.GetArmatureBySkeleton(model.FindJointById("Knee")), rig);
  EXPECT_EQ(model.GetHumanoidBySkeleton(model.FindJointById("Base")), model.FindArmatureById("Tail"));
  EXPECT_EQ(model.GetArmatureBySkeleton(nullptr), nullptr);
  TJointDef stray(static_cast<TArmatureDef*>(nullptr));
  EXPECT_EQ(model.GetArmatureBySkeleton(&stray), nullptr);
  TJointDef childNode(&model, TAsChildNode{});  // held by a plain node, not by an armature
  EXPECT_EQ(model.GetArmatureBySkeleton(&childNode), nullptr);
  // A node of the tree comes before a joint of the same name.
  EXPECT_EQ(model.FindDefById("Body"), model.FindChildById("Body", true));
  TModelDef bare;
  EXPECT_EQ(bare.FindJointById("Hip"), nullptr);
}

// ---- Baking animations ---------------------------------------------------------------------------

// Records what the model asks of its baker; each bake moves the clock on and, like the real
// baker, leaves the animation's cache started.
class TFakeBaker : public TObject, public IAnimationCaching {
public:
  TFakeBaker(TAnimationCachingFlags AFlags, TManualClock* AClock) : FFlags(AFlags), FClock(AClock) { ++Alive; }
  ~TFakeBaker() override { --Alive; }
  TAnimationCachingFlags Flags() const override { return FFlags; }
  void Execute(TAnimationDef* AAnimDef) override {
    Baked.push_back(AAnimDef->Id);
    if (AAnimDef->Id == FailOn) throw Exception("bake failed");
    FClock->AdvanceNs(617250000);
    auto* mesh = new TMeshDef(AAnimDef->Model.Get());
    AAnimDef->Model->AddChild(mesh);
    AAnimDef->InitializeCaching(mesh);
  }

  static inline std::vector<std::string> Baked;
  static inline std::string FailOn;
  static inline int Alive = 0;
  static inline int Made = 0;

private:
  TAnimationCachingFlags FFlags;
  TManualClock* FClock;
};

class CacheAnimationsTest : public ::testing::Test {
protected:
  void SetUp() override {
    TFakeBaker::Baked.clear();
    TFakeBaker::FailOn.clear();
    TFakeBaker::Made = 0;
    SetAnimationCachingFactory([this](TModelDef* ADef, TAnimationCachingFlags AFlags, TComponent* AModel) {
      EXPECT_EQ(ADef, &Model);
      EXPECT_EQ(AModel, &Component);
      ++TFakeBaker::Made;
      return std::make_unique<TFakeBaker>(AFlags, &Time);
    });
    for (const char* id : {"Walk", "Run", "7"}) Model.AddEmptyAnimation(id);
  }
  void TearDown() override { SetAnimationCachingFactory(nullptr); }

  TManualClock Time;
  TComponent Component{nullptr};
  TModelDef Model;
  const TAnimationCachingFlags Flags{TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed};
};

TEST_F(CacheAnimationsTest, SelectedUncachedAnimationsAreBakedByOneBaker) {
  struct TCase {
    std::vector<TValue> Selected;
    std::vector<std::string> Baked;
    const char* Logged;
  };
  const TCase cases[] = {
      // Entries that are not text are ignored (7 is no "7"); ids match exactly.
      {{TValue(std::string("Run")), TValue(7), TValue(std::string("walk"))},
       {"Run"},
       "Caching 1 animations: elapsed time 617.25 ms"},
      // Everything still uncached: Run already has its cache.
      {{}, {"Walk", "7"}, "Caching 2 animations: elapsed time 1,234.50 ms"},
      {{}, {}, "Caching 0 animations: elapsed time 0.00 ms"},
  };
  for (const TCase& c : cases) {
    TLogCapture log;
    TFakeBaker::Baked.clear();
    Model.CacheAnimations(c.Selected, Flags, &Component);
    EXPECT_EQ(TFakeBaker::Baked, c.Baked);
    EXPECT_TRUE(log.Contains(c.Logged)) << c.Logged;
  }
  EXPECT_EQ(TFakeBaker::Made, 3);
  EXPECT_EQ(TFakeBaker::Alive, 0);
  for (const auto& animation : *Model.Animations()) {
    EXPECT_EQ(animation->CachingFlags(), Flags);
    EXPECT_EQ(animation->BufferingState(), TAnimationBufferingState::Started);
  }
}

TEST_F(CacheAnimationsTest, FailuresAndModelsWithoutAnimations) {
  TFakeBaker::FailOn = "Run";
  {
    TLogCapture log;
    EXPECT_THROW(Model.CacheAnimations({}, Flags, &Component), Exception);
    EXPECT_EQ(TFakeBaker::Baked, (std::vector<std::string>{"Walk", "Run"}));
    EXPECT_EQ(TFakeBaker::Alive, 0);
    EXPECT_FALSE(log.Contains("Caching"));
  }
  // Without animations no baker is made and nothing is logged.
  TModelDef empty;
  TLogCapture log;
  empty.CacheAnimations({}, Flags, &Component);
  EXPECT_TRUE(log.Lines().empty());
  SetAnimationCachingFactory(nullptr);
  empty.CacheAnimations({}, Flags, &Component);
  try {
    Model.CacheAnimations({}, Flags, nullptr);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "no animation caching class registered");
  }
}

// ---- Normals over the model ----------------------------------------------------------------------

TMeshDef* AddTriangle(TTransformDef* AOwner, TMeshDef* AMesh) {
  AMesh->CreateVertexSource(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal});
  std::vector<TVertexData> vertices(3);
  vertices[1].Position = TPoint3D::Create(1, 0, 0);
  vertices[2].Position = TPoint3D::Create(0, 1, 0);
  AMesh->AddVertices(vertices, 0, 3);
  AMesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
  if (AOwner) AOwner->AddChild(AMesh);
  return AMesh;
}

TEST(ModelNormalsTest, DirectMeshChildrenAndTheirSubMeshesOnly) {
  TModelDef model;
  AddTriangle(nullptr, &model);
  TMeshDef* child = AddTriangle(&model, new TMeshDef(&model));
  TMeshDef* sub = AddTriangle(child, new TMeshDef(child));
  auto* group = new TGroupDef(&model);
  model.AddChild(group);
  TMeshDef* belowGroup = AddTriangle(group, new TMeshDef(group));

  const auto normalOf = [](const TMeshDef* AMesh) { return AMesh->VertexSource()->Normals(0); };
  const TPoint3D none = TPoint3D::Create(0, 0, 0);
  model.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmDefault, 0.001f);
  EXPECT_NE(normalOf(child), none);
  EXPECT_NE(normalOf(sub), none);
  EXPECT_EQ(normalOf(&model), none);
  EXPECT_EQ(normalOf(belowGroup), none);

  model.CalcFaceNormals(true);
  EXPECT_EQ(child->FaceNormals().size(), 1u);
  EXPECT_EQ(sub->FaceNormals().size(), 1u);
  EXPECT_TRUE(model.FaceNormals().empty());
  EXPECT_TRUE(belowGroup->FaceNormals().empty());
}

}  // namespace
}  // namespace Vexaris
