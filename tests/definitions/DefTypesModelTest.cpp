/*
 * Exercises the model as the root of a document: its collections and lookups, the JSON it writes,
 * and how a read puts everything back together. A read builds the parts first and ties references
 * to their targets by Id afterwards, so the order of the sections in the text does not decide what
 * can be found. The round trip compares complete formatted texts, while the other tests pin down
 * exact error messages, the state left after a failure and the log line for references without a
 * target.
 */
#include "definitions/Vexaris.DefTypes.h"

#include <gtest/gtest.h>

#include "definitions/DefinitionsTestSupport.h"

#include "rtl/Format.h"
#include "rtl/Log.h"

namespace Vexaris {
namespace {

using Testing::ParseObject;

// Gives the message of the failure as text, so that cases which fail and cases which succeed fit
// in one table. Each call uses a new model, since a read appends to what a model already holds.
std::string ReadError(const std::string& ADocument) {
  TModelDef model;
  try {
    model.FromJSON(ParseObject(ADocument).get());
  } catch (const Exception& E) {
    return E.Message();
  }
  return "no error";
}

TEST(DefTypesModelTest, NewModel) {
  TModelDef model;
  // Searching backwards from position 0 can match at the very start and nowhere else, so this is a
  // prefix test.
  EXPECT_EQ(model.Id.Text().rfind("Model_", 0), 0u);
  // "Model_" has 6 characters, so something must follow it.
  EXPECT_GT(model.Id.size(), 6u);
  EXPECT_TRUE(model.Filename.empty());
  ASSERT_NE(model.MetaData(), nullptr);
  // The list of lights does not exist until a light is added. Callers must expect null here, while
  // GetLight copes with the missing list itself.
  EXPECT_EQ(model.Lights(), nullptr);
  EXPECT_EQ(model.GetLight(0), nullptr);
  EXPECT_EQ(model.GetModel(), nullptr);
  const auto json = model.ToJSON();
  std::vector<std::string> names;
  for (const TJSONPair& pair : *json) names.push_back(pair.JsonString());
  // Order counts as well as presence. "Behaviours" and "Materials" are written even when empty,
  // but "Lights" and "Cameras" are missing because this model has none.
  EXPECT_EQ(names, (std::vector<std::string>{"Type", "Id", "Owner", "Properties", "Transform", "IsStatic",
                                             "VertexFormat", "VertexCount", "VerticesDataType", "Vertices",
                                             "IndexFormat", "IndexCount", "IndicesDataType", "Indices",
                                             "VertexIndexMap", "FaceOrientation", "Material", "Instances", "Filename",
                                             "Behaviours", "Materials", "MetaData"}));
  EXPECT_EQ(json->GetValue("Type")->Value(), "Vexaris.DefTypes.TModelDef");
  TModelDef other;
  EXPECT_NE(other.Id, model.Id);
  TObject package;
  TModelDef packaged(nullptr, &package);
  EXPECT_EQ(packaged.Package, &package);
}

TEST(DefTypesModelTest, FilenameIsURLEncoded) {
  TModelDef model;
  model.Filename = "C:\\m\\a b.kmd";
  const auto json = model.ToJSON();
  // The colon becomes %3A, the backslash %5C and the blank a plus sign.
  EXPECT_EQ(json->GetValue("Filename")->Value(), "C%3A%5Cm%5Ca+b.kmd");
  // The tilde is the one ASCII character in this set that gets encoded; the last letter is encoded
  // by its two UTF-8 bytes, C3 and A4.
  model.Filename = "@!$'()*-._~\xC3\xA4";
  EXPECT_EQ(model.ToJSON()->GetValue("Filename")->Value(), "@!$'()*-._%7E%C3%A4");
  // The pair reads back as the stored name and goes out again, but it is not the file the model
  // was loaded from, so nothing is looked up by it.
  TModelDef back;
  back.FromJSON(json.get());
  EXPECT_EQ(back.StoredFilename(), "C:\\m\\a b.kmd");
  EXPECT_EQ(back.Filename, "");
  EXPECT_EQ(back.ToJSON()->GetValue("Filename")->Value(), "C%3A%5Cm%5Ca+b.kmd");
  // A percent sign must be followed by two hex digits; "zz" is refused rather than passed through.
  EXPECT_THROW(back.FromJSON(ParseObject(R"({"Filename": "a%zz"})").get()), EConvertError);
}

TEST(DefTypesModelTest, CollectionsAndLookups) {
  TModelDef model;
  model.Id = "Model";
  auto* node = new TTransformDef(&model);
  node->Id = "Node";
  model.AddChild(node);
  // No add call follows for the light and the camera: the constructor enters them in the model, as
  // the lookups below confirm.
  auto* light = new TLightDef(&model);
  light->Id = "Sun";
  auto* camera = new TCameraDef(&model);
  camera->Id = "Eye";
  auto* armature = new TArmatureDef(&model);
  armature->Id = "Rig";
  model.AddArmature(armature);
  // Humanoids and armatures share one list, and adding the same armature again does not create a
  // second entry.
  model.AddHumanoid(armature);
  EXPECT_EQ(model.Armatures()->size(), 1u);
  EXPECT_EQ(model.Humanoids(), model.Armatures());
  auto* controller = new TControllerDef(node);
  controller->Id = "Skin1";
  model.AddController(controller);
  auto* second = new TControllerDef(nullptr);
  model.AddController(second);
  // The index is the position in the model's list, counted from 0.
  EXPECT_EQ(second->Index, 1);
  TAnimationDef* walk = model.AddEmptyAnimation("Walk");
  EXPECT_EQ(walk->Model.Get(), &model);
  auto* wood = new TMaterialDef();
  model.AddMaterial("Wood", wood);
  EXPECT_THROW(model.AddMaterial("Wood", new TMaterialDef()), EListError);

  struct TCase {
    const char* Id;
    const TCustomDef* Expected;
  };
  // Children and controllers are matched without regard to case, and "#node" shows that a leading
  // # is skipped. Lights are matched exactly, so "sun" finds nothing. Materials are not searched
  // at all, hence null for "Wood".
  const TCase cases[] = {{"Model", &model}, {"#node", node}, {"Sun", light}, {"Eye", camera}, {"Walk", walk},
                         {"skin1", controller}, {"Rig", armature}, {"Wood", nullptr}, {"sun", nullptr}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Id);
    EXPECT_EQ(model.FindDefById(c.Id), c.Expected);
  }
  EXPECT_EQ(model.GetMaterial("Wood"), wood);
  EXPECT_EQ(model.FindMaterialById("wood"), nullptr);
  // An empty Id is an ordinary miss.
  EXPECT_EQ(model.FindArmatureById(""), nullptr);
  EXPECT_EQ(model.FindControllerById("#SKIN1", false), controller);
  EXPECT_EQ(model.FindControllerByTransform(node, false), controller);
  try {
    // The last argument chooses between an exception and null for a miss.
    model.FindControllerById("None", true);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "controller with id \"None\" not found");
  }
  try {
    // The light has no controller in a model that does have controllers; this case has a message
    // of its own, different from the one for a model without controllers.
    model.FindControllerByTransform(light, true);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "controller for mesh \"Sun\" not found");
  }
  TModelDef empty;
  try {
    // The light belongs to the other model; here it merely supplies the Id for the message.
    empty.FindControllerByTransform(light, true);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "controller for transform \"Sun\" not found");
  }

  TMaterialBehaviourDef* b1 = model.AddNewMaterialBehaviour();
  TMaterialBehaviourDef* b2 = model.AddNewMaterialBehaviour();
  EXPECT_EQ(model.FindBehaviourById(b2->Id), b2);
  // Indexes count from 0, so the second behaviour is 1, and a miss gives -1.
  EXPECT_EQ(model.IndexOfBehaviourById(b2->Id), 1);
  EXPECT_EQ(model.IndexOfBehaviourById("x"), -1);
  // The model frees the behaviour it removes, so b1 must not be used from here on.
  model.RemoveBehaviourById(b1->Id);
  EXPECT_EQ(model.Behaviours().size(), 1u);
  model.ClearBehaviours();
  EXPECT_TRUE(model.Behaviours().empty());

  model.SetCurrentAnimation(walk);
  EXPECT_EQ(model.CurrentAnimation(), walk);

  const std::int64_t base = model.GetSize();
  model.Filename = "abcd";
  // A string counts 2 bytes a character: 4 characters add 8.
  EXPECT_EQ(model.GetSize(), base + 8);
}

TEST(DefTypesModelTest, DocumentRoundTrip) {
  TModelDef model;
  model.Id = "Chair";
  model.Filename = "/models/chair one.kmd";
  model.Properties().Add("Scale", TValue(2.0));
  auto* seat = new TMeshDef(&model);
  seat->Id = "Seat";
  model.AddChild(seat);
  auto* back = new TGroupDef(seat);
  back->Id = "Back";
  back->Version = "2";
  seat->AddChild(back);
  auto* light = new TLightDef(&model);
  light->Id = "Sun";
  // Moves the owner from the model to the seat, while the camera keeps the model. The read must
  // therefore restore two different kinds of owner.
  light->SetOwner(seat);
  auto* camera = new TCameraDef(&model);
  camera->Id = "Eye";
  camera->Target = "Seat";
  TMaterialBehaviourDef* behaviour = model.AddNewMaterialBehaviour();
  behaviour->PrefabClass = "TSpin";
  new TMaterialDef(&model, "Wood");  // registers itself with the model
  auto* rig = new TArmatureDef(&model);
  rig->Id = "Rig";
  model.AddArmature(rig);
  auto* skin = new TControllerDef(seat);
  skin->Id = "Skin";
  model.AddController(skin);
  model.AddEmptyAnimation("Walk");
  model.MetaData()->SetTitle("Chair");
  model.MetaData()->SetPolygons(12);

  const auto written = model.ToJSON();
  TModelDef read;
  read.FromJSON(ParseObject(written->Format()).get());
  const auto rewritten = read.ToJSON();
  // Comparing the whole text covers fields that have no check of their own, and the order of the
  // pairs too.
  EXPECT_EQ(rewritten->Format(), written->Format());
  EXPECT_EQ(read.MetaData()->Title(), "Chair");
  EXPECT_EQ(read.MetaData()->Polygons(), 12);
  // The expected pointers come from the model just read, so a reference that still led into the
  // first model would fail.
  EXPECT_EQ(read.FindLightById("Sun")->GetOwnerRef(), read.FindChildById("Seat", true));
  EXPECT_EQ(read.FindCameraById("Eye")->GetOwnerRef(), &read);
  EXPECT_EQ(read.Controllers()->front()->Target.Get(), read.FindChildById("Seat", true));
  EXPECT_EQ(read.Behaviours().front()->Id, behaviour->Id);
  EXPECT_NE(read.GetMaterial("Wood"), nullptr);
  EXPECT_TRUE(read.UnresolvedReferences().empty());

  // A second read appends to what the model holds.
  read.FromJSON(ParseObject(R"({"Lights": [{"Id": "Extra"}]})").get());
  EXPECT_EQ(read.Lights()->size(), 2u);
}

TEST(DefTypesModelTest, DocumentReaderErrors) {
  struct TCase {
    const char* Document;
    const char* Message;
  };
  // A behaviour needs the second, short "Type" pair; the qualified name alone is unsupported. The
  // last case accepts "Mesh" in place of "Target" and finds a child that stands after the
  // controller in the text. The property error says "definition" because that child has no "Type".
  const TCase cases[] = {
      {R"({"Behaviours": [{"Type": "Vexaris.DefTypes.TMaterialBehaviourDef"}]})",
       "reading model data failed - unsupported behaviour class \"Vexaris.DefTypes.TMaterialBehaviourDef\" found"},
      {R"({"Controllers": [{"Id": "C"}]})", "failed to load controller C - mesh id not set"},
      {R"({"Controllers": [{"Id": "C", "Target": "Nowhere"}]})", "failed to load controller C - mesh Nowhere not found"},
      {R"({"Materials": [{"Id": "A"}, {"Id": "A"}]})", "Duplicates not allowed"},
      {R"({"Children": [{"Id": "P", "Properties": [{"Name": "X", "Value": {"RecordType": "TNope", "Value": 1}}]}]})",
       "Unsupported RecordType \"TNope\" found in JSONToRttiValue of TCustomDef in property \"X\" of definition \"P\""},
      {R"({"Behaviours": [{"Type": "Vexaris.DefTypes.TMaterialBehaviourDef", "Type": "TMaterialBehaviourDef"}],
          "Controllers": [{"Id": "C", "Mesh": "M"}], "Children": [{"Id": "M"}]})", "no error"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Document);
    EXPECT_EQ(ReadError(c.Document), c.Message);
  }
  const char* wrongKinds[] = {R"({"Lights": {}})", R"({"Cameras": [1]})", R"({"MetaData": []})",
                              R"({"Behaviours": "x"})"};
  for (const char* document : wrongKinds) {
    SCOPED_TRACE(document);
    TModelDef model;
    // A section of the wrong JSON kind throws a cast error and is not quietly skipped.
    EXPECT_THROW(model.FromJSON(ParseObject(document).get()), EInvalidCast);
  }
  // What was read before a failure stays; a later read works normally.
  TModelDef model;
  // The light is read before the controller fails for want of a mesh id, so exactly one light
  // remains.
  EXPECT_ANY_THROW(model.FromJSON(ParseObject(R"({"Lights": [{"Id": "L"}], "Controllers": [{"Id": "C"}]})").get()));
  EXPECT_EQ(model.Lights()->size(), 1u);
  // A read that threw must have closed its list of pending references. If it had not, this call
  // would be accepted and the entry would wait for a resolve that does not come.
  EXPECT_FALSE(model.RegisterLateResolve(&model, nullptr));  // no read runs
  model.FromJSON(ParseObject(R"({"Cameras": [{"Id": "K"}]})").get());
  EXPECT_EQ(model.Cameras()->size(), 1u);
}

TEST(DefTypesModelTest, ArmaturesComeFromArmaturesOrElseHumanoids) {
  TModelDef humanoids;
  // Files that have just "Humanoids" fill the armature list; when both sections exist, "Humanoids"
  // is ignored.
  humanoids.FromJSON(ParseObject(R"({"Humanoids": [{"Id": "H"}]})").get());
  ASSERT_NE(humanoids.Armatures(), nullptr);
  EXPECT_NE(humanoids.FindArmatureById("H"), nullptr);
  TModelDef both;
  both.FromJSON(ParseObject(R"({"Armatures": [{"Id": "A"}], "Humanoids": [{"Id": "H"}]})").get());
  EXPECT_EQ(both.Armatures()->size(), 1u);
  EXPECT_EQ(both.FindHumanoidById("H"), nullptr);
  EXPECT_EQ(ParseObject(both.ToJSON()->ToJSON())->GetValue("Humanoids"), nullptr);
}

// The references a read could not resolve are listed with the Id each looked for, and logged in
// one line that counts them and names the Ids missing, each with the first that looked for it:
// many lights without Ids of their own looking for one absent owner give that owner's Id once.
TEST(DefTypesModelTest, UnresolvedReferencesAreReportedByTheIdsMissing) {
  // Must exist before the first read, because it can only see lines logged while it is alive.
  TLogCapture log;
  TModelDef model;
  model.FromJSON(ParseObject(R"({"Id": "M", "Cameras": [{"Id": "Cam", "Owner": "Ghost"}],
      "Children": [{"Type": "Vexaris.DefTypes.TSegmentDef", "Id": "S", "Reference": "Missing"}]})").get());
  // The segment comes first although the cameras stand first in the text: the list follows the
  // order in which the reader works.
  EXPECT_EQ(model.UnresolvedReferences(),
            (std::vector<std::string>{"TSegmentDef \"S\" refers to \"Missing\"", "TCameraDef \"Cam\" refers to \"Ghost\""}));
  EXPECT_TRUE(log.Contains("unresolved references in model \"M\": 2 to 2 missing Ids: \"Missing\" (TSegmentDef \"S\"), "
                           "\"Ghost\" (TCameraDef \"Cam\")"));
  model.FromJSON(ParseObject(R"({"Id": "M"})").get());
  // The list describes the latest read, so a read without open references empties it.
  EXPECT_TRUE(model.UnresolvedReferences().empty());

  const auto lights = [](const std::vector<std::pair<std::string, std::string>>& AIdAndOwner) {
    std::string list;
    for (const auto& [id, owner] : AIdAndOwner) list += (list.empty() ? "" : ",") + Format(R"({"Id": "%s", "Owner": "%s"})", {id, owner});
    return ParseObject(R"({"Id": "N", "Lights": [)" + list + "]}");
  };
  // Six lights look for "Z" and one for "Y". The log names the first light and counts the other
  // five, while the list keeps all seven entries.
  model.FromJSON(lights({{"", "Z"}, {"", "Y"}, {"", "Z"}, {"", "Z"}, {"", "Z"}, {"", "Z"}, {"", "Z"}}).get());
  EXPECT_EQ(model.UnresolvedReferences().size(), 7u);
  EXPECT_TRUE(log.Contains("unresolved references in model \"N\": 7 to 2 missing Ids: \"Z\" (TLightDef \"\" and 5 more), "
                           "\"Y\" (TLightDef \"\")"));
  // Many Ids missing: the first few are named.
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 7; ++i) many.emplace_back(Format("L%d", {i}), Format("Z%d", {i}));
  // The model now holds the lights of both documents, but the count stays at 7 because references
  // of an earlier read are not reported again.
  model.FromJSON(lights(many).get());
  EXPECT_TRUE(log.Contains("unresolved references in model \"N\": 7 to 7 missing Ids, the first 5: \"Z0\" (TLightDef \"L0\"), "
                           "\"Z1\" (TLightDef \"L1\"), \"Z2\" (TLightDef \"L2\"), \"Z3\" (TLightDef \"L3\"), "
                           "\"Z4\" (TLightDef \"L4\")"));
  // Seven Ids are missing and five are named, so Z5 is the first to be left out.
  EXPECT_FALSE(log.Contains("\"Z5\""));
}

}  // namespace
}  // namespace Vexaris
