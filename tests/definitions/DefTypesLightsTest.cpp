/*
 * Checks how lights and cameras join a model, which JSON keys they write and in what order, and
 * how their owners are found again after reading. Constructing one with a model as owner enters it
 * in that model's list, so such objects come from new and are left to the model, while ownerless
 * ones live on the stack. An owner is written as an Id. Turning that Id back into a pointer waits
 * until a model has read its whole document, so a camera read on its own keeps only the name.
 */
#include "definitions/Vexaris.DefTypes.h"

#include <gtest/gtest.h>

#include "definitions/DefinitionsTestSupport.h"

namespace Vexaris {
namespace {

using Testing::ParseObject;

// Gathers the values of a repeated key in document order, which a lookup by name can't show. JSON
// null becomes "null", so it stays distinct from empty text.
std::vector<std::string> ValuesNamed(const TJSONObject& AObject, const std::string& AName) {
  std::vector<std::string> values;
  for (const TJSONPair& pair : AObject)
    if (pair.JsonString() == AName) values.push_back(pair.JsonValue()->Null() ? "null" : pair.JsonValue()->Value());
  return values;
}

TEST(DefTypesLightsTest, NewLightsJoinTheirModelAndWriteTheirOwnerTwice) {
  TModelDef model;
  model.Id = "M";
  auto* light = new TLightDef(&model);
  ASSERT_NE(model.Lights(), nullptr);
  EXPECT_EQ(model.GetLight(0), light);
  // An index past either end gives null, not an exception.
  EXPECT_EQ(model.GetLight(1), nullptr);
  EXPECT_EQ(model.GetLight(-1), nullptr);
  EXPECT_EQ(ValuesNamed(*light->ToJSON(), "Owner"), (std::vector<std::string>{"M", "M"}));
  // A light under a node of the model joins the model too.
  auto* node = new TTransformDef(&model);
  // A transform node is added by an explicit call, whereas the lights here need none.
  model.AddChild(node);
  auto* nested = new TLightDef(node);
  EXPECT_EQ(model.GetLight(1), nested);

  TLightDef loose(nullptr);
  // The two Owner entries differ without an owner: the first is JSON null, the second an empty
  // string.
  EXPECT_EQ(ValuesNamed(*loose.ToJSON(), "Owner"), (std::vector<std::string>{"null", ""}));
  const auto json = loose.ToJSON();
  EXPECT_EQ(json->GetValue("LightType")->Value(), "Point");
  EXPECT_EQ(json->GetValue("Direction")->Value(), "0.0000000 1.0000000 0.0000000");
  EXPECT_EQ(json->GetValue("Ambient")->Value(), "0.0000 0.0000 0.0000 1.0000");
  // The digits are those of the single-precision value nearest to 0.0034, written out to 15
  // significant places.
  EXPECT_EQ(json->GetValue("ScatteringExposure")->Value(), "0.00340000004507601");
  const char* tail[] = {"Owner", "LightType", "Direction", "Diffuse", "Ambient", "Specular", "Intensity",
                        "ConstantAttenuation", "LinearAttenuation", "QuadraticAttenuation", "ScatteringIntensity",
                        "ScatteringExposure", "ScatteringDecay", "ScatteringDensity", "SpotCutOff", "SpotExponent"};
  // Five entries come before the light's own sixteen, so the second "Owner" sits at index 5.
  ASSERT_EQ(json->Count(), 5u + 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(json->Pairs(5 + i)->JsonString(), tail[i]);
}

TEST(DefTypesLightsTest, LightReader) {
  struct TCase {
    const char* Type;
    TLightType Expected;
  };
  // Names match by exact case, and an unknown name or a number gives Point. "directional"
  // therefore reads as Point, not Directional.
  const TCase cases[] = {{R"("Directional")", TLightType::Directional}, {R"("directional")", TLightType::Point},
                         {R"("Spot")", TLightType::Spot}, {R"(3)", TLightType::Point}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Type);
    TLightDef light(nullptr);
    // Preset to Spot so that a result of Point proves the reader replaced the value instead of
    // leaving it.
    light.LightType = TLightType::Spot;
    // The row's text is raw JSON with its own quotes, which lets the last case pass a bare number:
    // {"LightType": 3}.
    light.FromJSON(nullptr, ParseObject(std::string(R"({"LightType": )") + c.Type + "}").get());
    EXPECT_EQ(light.LightType, c.Expected);
  }
  TLightDef light(nullptr);
  light.Intensity = 7;
  light.FromJSON(nullptr, ParseObject(R"({"Diffuse": "1 0 0", "SpotCutOff": 45})").get());
  EXPECT_EQ(light.Diffuse, TAlphaColorF::Create(1, 0, 0, 0));  // a missing alpha reads 0
  EXPECT_EQ(light.SpotCutOff, 45);
  EXPECT_EQ(light.Intensity, 7);  // absent: kept

  TLightDef full(nullptr);
  full.LightType = TLightType::Directional;
  full.Direction = TPoint3D::Create(0.25f, -1, 0.5f);
  full.Specular = TAlphaColorF::Create(0.5f, 0.25f, 0.125f, 0.5f);
  full.QuadraticAttenuation = 0.125f;
  full.ScatteringDensity = 0.3f;
  TLightDef back(nullptr);
  const std::string text = full.ToJSON()->ToJSON();
  back.FromJSON(nullptr, ParseObject(text).get());
  // Comparing the second writing with the first covers the whole field set at once; 0.3f below
  // shows that the written digits restore the same float.
  EXPECT_EQ(back.ToJSON()->ToJSON(), text);
  EXPECT_EQ(back.ScatteringDensity, 0.3f);
}

TEST(DefTypesLightsTest, LightOwnerNodeSurvivesADocument) {
  TModelDef model;
  model.Id = "M";
  auto* lamp = new TTransformDef(&model);
  lamp->Id = "LampNode";
  model.AddChild(lamp);
  auto* light = new TLightDef(&model);
  light->Id = "Sun";
  // Changing the owner leaves the light in the model's list; only the reference moves to the node.
  light->SetOwner(lamp);  // scene code hangs the light on the node that holds it
  new TLightDef(&model);   // and one that stays with the model

  TModelDef back;
  back.FromJSON(ParseObject(model.ToJSON()->ToJSON()).get());
  ASSERT_NE(back.GetLight(1), nullptr);
  // The pointers must lead into the new model: the owner is matched by Id to the node that was
  // read, not to the original one.
  EXPECT_EQ(back.FindLightById("Sun")->GetOwnerRef(), back.FindChildById("LampNode", true));
  EXPECT_EQ(back.GetLight(1)->GetOwnerRef(), &back);
  EXPECT_TRUE(back.UnresolvedReferences().empty());
}

TEST(DefTypesLightsTest, CameraTypeAndOwner) {
  TModelDef model;
  model.Id = "M";
  auto* camera = new TCameraDef(&model);
  camera->Id = "Cam";
  camera->Type = TCameraType::OrthographicCamera;
  camera->Target = "Cube";
  camera->FOV = 60;
  EXPECT_EQ(model.GetCamera(0), camera);
  const auto json = camera->ToJSON();
  // "Type" appears twice with different meanings, first the class name and then the kind of
  // camera.
  EXPECT_EQ(ValuesNamed(*json, "Type"), (std::vector<std::string>{"Vexaris.DefTypes.TCameraDef", "Orthographic"}));
  EXPECT_EQ(ValuesNamed(*json, "Owner"), (std::vector<std::string>{"M", "M"}));
  const char* tail[] = {"Owner", "Type", "Target", "FOV", "AspectRatio", "NearPlane", "FarPlane"};
  ASSERT_EQ(json->Count(), 12u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(json->Pairs(5 + i)->JsonString(), tail[i]);

  TCameraDef back(nullptr);
  back.FromJSON(nullptr, json.get());
  // With both "Type" entries present, the later one decides the kind.
  EXPECT_EQ(back.Type, TCameraType::OrthographicCamera);
  EXPECT_EQ(back.Target, "Cube");
  EXPECT_EQ(back.FOV, 60);
  EXPECT_EQ(back.OwnerId(), "M");
  EXPECT_EQ(back.GetOwnerRef(), nullptr);  // found again only after a document
  // Here the only "Type" is the class name, which is no camera kind, so the camera drops from
  // orthographic to perspective.
  back.FromJSON(nullptr, ParseObject(R"({"Type": "Vexaris.DefTypes.TCameraDef"})").get());
  EXPECT_EQ(back.Type, TCameraType::PerspectiveCamera);
}

TEST(DefTypesLightsTest, CameraOwnersResolveAfterTheDocument) {
  // Armatures are read after the cameras: "Rig" exists only once the whole document is read.
  const auto doc = ParseObject(R"({"Id": "M", "Cameras": [
      {"Id": "C1", "Owner": "Rig"}, {"Id": "C2", "Owner": null}, {"Id": "C3", "Owner": "Nobody"},
      {"Id": "C4", "Owner": "M"}, {"Id": "C5", "Owner": "#late"}],
      "Children": [{"Id": "A", "Children": [{"Id": "Late"}]}], "Armatures": [{"Id": "Rig"}]})");
  TModelDef model;
  model.FromJSON(doc.get());
  ASSERT_NE(model.Cameras(), nullptr);
  ASSERT_EQ(model.Cameras()->size(), 5u);
  EXPECT_EQ(model.FindCameraById("C1")->GetOwnerRef(), model.FindArmatureById("Rig"));
  // The owner "#late" finds the nested child "Late": the leading # is dropped and case is ignored.
  EXPECT_EQ(model.FindCameraById("C5")->GetOwnerRef(), model.FindChildById("Late", true));
  EXPECT_EQ(model.FindCameraById("C2")->GetOwnerRef(), nullptr);
  EXPECT_EQ(model.FindCameraById("C3")->GetOwnerRef(), nullptr);
  // An owner that can't be found leaves a null pointer but keeps its name for the report below.
  // The null owner of C2 is no failure and isn't reported.
  EXPECT_EQ(model.FindCameraById("C3")->OwnerId(), "Nobody");
  EXPECT_EQ(model.FindCameraById("C4")->GetOwnerRef(), &model);
  EXPECT_EQ(model.UnresolvedReferences(), (std::vector<std::string>{"TCameraDef \"C3\" refers to \"Nobody\""}));
}

TEST(DefTypesLightsTest, ComponentNames) {
  TLightDef light(nullptr);
  // Without an Id the name is a class prefix plus a generated rest; rfind with position 0 tests
  // for the prefix only.
  EXPECT_EQ(light.GetQualifiedComponentName().rfind("Light_", 0), 0u);
  EXPECT_GT(light.GetQualifiedComponentName().size(), 6u);
  light.Id = "3D Light";
  light.IncCopyCount();
  // A leading digit gets an underscore in front and the space becomes one, so "3D Light" gives
  // "_3D_Light". The raised copy count doesn't show in a name made from an Id.
  EXPECT_EQ(light.GetQualifiedComponentName(), "_3D_Light");
  TCameraDef camera(nullptr);
  EXPECT_EQ(camera.GetQualifiedComponentName().rfind("Camera_", 0), 0u);
}

}  // namespace
}  // namespace Vexaris
