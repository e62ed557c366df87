/*
 * Checks how a material definition is written to JSON, read back, searched and owned, both alone
 * and inside a model. A typical test sets fields or parses a small JSON text, runs FromJSON or
 * ToJSON, then compares fields, the written text or the message of the raised exception. Materials
 * built with a model and an Id are found through that model, while those built without one belong
 * to the test itself. The last test installs a process-wide texture factory, so its model has to
 * be destroyed before the factory is taken away and the live fakes are counted.
 */
#include <gtest/gtest.h>

#include "TextureAssetFakes.h"
#include "definitions/Vexaris.DefTypes.h"

namespace Vexaris {
namespace {

using Fakes::ParseJSONObject;
using Fakes::TFakeTexture;

// Both messages are compared character for character, so a change of wording or quoting in the
// library shows up as a failure here.
const char* const NotLayeredAdd =
    "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at first to "
    "\"TMaterialDefKind.Layered\"";
const char* const NotLayeredGet =
    "cannot get submaterial of none layered material - set \"<TMaterialDef>.Kind\" at first to "
    "\"TMaterialDefKind.Layered\"";

// Runs the action and turns its outcome into text, so that a test can compare the message with a
// plain EXPECT_EQ. An action that raises nothing yields "no failure", which matches none of the
// expected messages. Exceptions not derived from Exception pass through and fail the test.
std::string ErrorOf(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no failure";
}

// Compares exactly, without a tolerance. It holds for parsed colours because the expected literals
// have to become the very same floats as the texts read.
bool SameColor(const TAlphaColorF& A, const TAlphaColorF& B) {
  return A.R == B.R && A.G == B.G && A.B == B.B && A.A == B.A;
}

TEST(MaterialDefTest, EveryFieldRoundTrips) {
  TModelDef model;
  auto* material = new TMaterialDef(&model, "Glass1");
  material->TypeName = "Glass";
  // The custom kind is needed for a full round trip: for mkPhong, as a later test shows,
  // ShadingModel and UseLighting are not written, and their values here would be lost.
  material->Kind = mkCustom;
  material->ShadingModel = smPBR;
  material->UseTexturing = false;
  material->UseLighting = false;
  material->UseVertexColor = true;
  material->UseSpecular = true;
  material->Diffuse = TAlphaColorF::Create(0.1f, 0.2f, 0.3f, 0.4f);
  material->Emissive = TAlphaColorF::Create(1, 0.5f, 0, 1);
  material->SpecPow = 12.5f;
  material->Brightness = 0.25f;
  material->ReflectionColor = TAlphaColorF::Create(0.5f, 0.5f, 1, 1);
  material->ReflectionPower = 0.75f;
  material->UseReflection = true;
  material->RefractionPower = 1.5f;
  material->UseRefraction = true;
  material->Metallic = 0.125f;
  material->Roughness = 0.625f;
  material->AO = 0.5f;
  material->Clipping = TAlphaColorF::Create(0, 1, 0, 0);
  material->UseClipping = true;
  material->UseAlphaCutoff = true;
  material->AlphaCutoff = 0.5f;
  material->ParallaxOcclusionMapping = true;
  material->ParallaxLevels = 32;
  material->NormalIntensity = 2;
  material->Tonemapping = tmUncharted2;
  material->TonemappingExposure = 1.25f;
  material->UseOpacity = true;
  material->Opacity = 0.5f;
  material->DoubleSided = true;
  // A null asset is enough here, since what gets compared is the texture's own data, such as its
  // channel and its tiling of 2 by 3.
  TTextureDef* texture = material->AddTexture(TColorChannelDef::Roughness, nullptr, false);
  texture->Tiling = TPointF(2, 3);
  material->AddShader("VS", TContextShaderKindEx::TessCtrlShader, "line 1\nline 2", TShaderLanguage::HLSL);
  TBehaviourDef* behaviour = model.AddNewMaterialBehaviour();
  material->AddMaterialBehaviourRef("Wobble", behaviour);
  material->AddExtension("Ext")->Properties().Add("Level", TValue(3));
  const auto json = material->ToJSON();
  EXPECT_EQ(json->Pairs(0)->JsonValue()->Value(), "Vexaris.DefTypes.TMaterialDef");
  // The class name comes first in the object and the material's TypeName is read from the last
  // "Type". Looking up the first one would give the class name instead of "Glass".
  EXPECT_EQ(json->GetLastValue("Type")->Value(), "Glass");
  EXPECT_EQ(json->GetValue("Model")->Value(), model.Id);
  EXPECT_EQ(json->GetValue("Materials"), nullptr);

  // The second model gets a behaviour of its own with the same Id before the material is read. The
  // reference is then expected to resolve to that object and not to the first model's behaviour.
  TModelDef other;
  auto* sameBehaviour = new TBehaviourDef();
  sameBehaviour->Id = behaviour->Id;
  other.AddBehaviour(sameBehaviour);
  auto* copy = new TMaterialDef(&other, "");
  copy->FromJSON(&other, json.get());
  EXPECT_EQ(other.GetMaterial("Glass1"), copy);
  // Everything but the model's own Id is written alike.
  auto copied = copy->ToJSON();
  EXPECT_EQ(copied->GetValue("Model")->Value(), other.Id);
  auto expected = json->ToJSON();
  const std::string copiedText = copied->ToJSON();
  // Replaces one occurrence, so the comparison holds only if the model's Id stands once in the
  // text. If it were absent, find would give npos and replace would throw.
  expected.replace(expected.find(model.Id), model.Id.size(), other.Id);
  EXPECT_EQ(copiedText, expected);
  EXPECT_EQ(copy->GetMaterialBehaviourRef(behaviour->Id)->DisplayName, "Wobble");
  EXPECT_EQ(copy->GetMaterialBehaviourRefByDisplayName("Wobble")->Reference.Get(), other.Behaviours().back().get());
  // The source was added as one string with a line break and comes back as a list of two lines.
  EXPECT_EQ(copy->GetShader(TContextShaderKindEx::TessCtrlShader)->SourceCode().size(), 2u);
  EXPECT_EQ(copy->GetTexture(TColorChannelDef::Roughness)->Material(), copy);
}

// A new material and one read from JSON start from different values: ParallaxLevels is 0 after
// construction but 16 after reading an object that lacks the member.
TEST(MaterialDefTest, DefaultsAndTheirText) {
  TMaterialDef material;
  EXPECT_EQ(material.ParallaxLevels, 0);
  const auto json = material.ToJSON();
  EXPECT_EQ(json->GetValue("Diffuse")->Value(), "0.7500 0.7500 0.7500 1.0000");
  EXPECT_EQ(json->GetValue("Model")->Value(), "");
  EXPECT_EQ(json->GetValue("ShadingModel"), nullptr);
  EXPECT_EQ(json->GetValue("Textures"), nullptr);
  EXPECT_EQ(json->GetLastValue("Type")->Value(), "");

  TMaterialDef read;
  read.FromJSON(nullptr, ParseJSONObject(R"({"Type":"Vexaris.DefTypes.TMaterialDef"})").get());
  // With a single "Type" in the object the class name is also the last one, so it ends up in
  // TypeName.
  EXPECT_EQ(read.TypeName, "Vexaris.DefTypes.TMaterialDef");
  EXPECT_EQ(read.ParallaxLevels, 16);
  EXPECT_EQ(read.Opacity, 1);
  EXPECT_TRUE(SameColor(read.Diffuse, TAlphaColorF::Create(0.75f, 0.75f, 0.75f, 1)));
}

TEST(MaterialDefTest, SwitchesAreReadOnlyForCustomMaterials) {
  struct Case {
    const char* Json;
    TVexarisShadingModel Shading;
    bool UseTexturing;
    bool UseLighting;
  };
  // Kind 3 ignores all three members and keeps Lambert with both switches on. Kind 9 takes them,
  // and there a missing switch reads as false: the second row gives no UseLighting and gets false.
  // In the third row ShadingModel 9 is out of range, so Lambert stays.
  const Case cases[] = {
      {R"({"Kind":3,"ShadingModel":2,"UseLighting":false,"UseTexturing":false})", smLambert, true, true},
      {R"({"Kind":9,"ShadingModel":2,"UseTexturing":true})", smBlinnPhong, true, false},
      {R"({"Kind":9,"ShadingModel":9})", smLambert, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Json);
    TMaterialDef material;
    material.FromJSON(nullptr, ParseJSONObject(c.Json).get());
    EXPECT_EQ(material.ShadingModel, c.Shading);
    EXPECT_EQ(material.UseTexturing, c.UseTexturing);
    EXPECT_EQ(material.UseLighting, c.UseLighting);
  }
  // The writing side follows the same rule. UseLighting is false on this Phong material but is
  // left out of the JSON, so the copy read back has it true again.
  TMaterialDef phong;
  phong.Kind = mkPhong;
  phong.UseLighting = false;
  const auto json = phong.ToJSON();
  EXPECT_EQ(json->GetValue("ShadingModel"), nullptr);
  EXPECT_EQ(json->GetValue("UseLighting"), nullptr);
  TMaterialDef read;
  read.FromJSON(nullptr, json.get());
  EXPECT_EQ(read.Kind, mkPhong);
  EXPECT_TRUE(read.UseLighting);
}

TEST(MaterialDefTest, ClippingDecidesUseClippingWithoutItsMember) {
  struct Case {
    const char* Json;
    bool UseClipping;
  };
  // Without the UseClipping member the fourth component decides: 0.5 switches clipping on and 0
  // leaves it off. When the member is present it wins, even over a plane that would say otherwise.
  const Case cases[] = {
      {R"({"Clipping":"0 1 0 0.5"})", true},
      {R"({"Clipping":"0 1 0 0"})", false},
      {R"({"Clipping":"0 1 0 0.5","UseClipping":false})", false},
      {R"({"UseClipping":true})", true},
      {"{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Json);
    TMaterialDef material;
    material.FromJSON(nullptr, ParseJSONObject(c.Json).get());
    EXPECT_EQ(material.UseClipping, c.UseClipping);
  }
}

// A colour text gives only the components it names; a missing alpha reads 0, not opaque.
TEST(MaterialDefTest, ColourTextsWithoutAlphaReadAlphaZero) {
  TMaterialDef material;
  material.FromJSON(nullptr, ParseJSONObject(
      R"({"Diffuse":"1 0 0","Ambient":"","Specular":"0.5,0.5,0.5,0.5","Emissive":"1","Clipping":"0 1 0"})").get());
  EXPECT_TRUE(SameColor(material.Diffuse, TAlphaColorF::Create(1, 0, 0, 0)));
  EXPECT_TRUE(SameColor(material.Ambient, TAlphaColorF::Create(0.35f, 0.35f, 0.35f, 1)));
  EXPECT_TRUE(SameColor(material.Specular, TAlphaColorF::Create(0.5f, 0.5f, 0.5f, 0.5f)));
  EXPECT_TRUE(SameColor(material.Emissive, TAlphaColorF::Create(1, 0, 0, 0)));
  // Three plane coefficients leave the fourth 0, so the plane does not switch clipping on.
  EXPECT_TRUE(SameColor(material.Clipping, TAlphaColorF::Create(0, 1, 0, 0)));
  EXPECT_FALSE(material.UseClipping);
}

// An ordinal that is present but out of range, such as 11 or -3, leaves the field as it was. A
// missing member resets the field to its default, so the second read turns mkPBR into mkDefault.
TEST(MaterialDefTest, OrdinalsOutsideTheirEnumerationKeepTheField) {
  TMaterialDef material;
  material.Kind = mkPBR;
  material.Tonemapping = tmFilmic;
  material.FromJSON(nullptr, ParseJSONObject(R"({"Kind":11,"Tonemapping":-3})").get());
  EXPECT_EQ(material.Kind, mkPBR);
  EXPECT_EQ(material.Tonemapping, tmFilmic);
  material.FromJSON(nullptr, ParseJSONObject("{}").get());
  EXPECT_EQ(material.Kind, mkDefault);
  EXPECT_EQ(material.Tonemapping, tmNone);
}

TEST(MaterialDefTest, ListsSearchAndRemove) {
  TMaterialDef material;
  material.AddShader("A", TContextShaderKindEx::VertexShader, "", TShaderLanguage::GLSL);
  TShaderDef* pixel = material.AddShader("B", TContextShaderKindEx::PixelShader, "", TShaderLanguage::GLSL);
  material.AddShader("A", TContextShaderKindEx::PixelShader, "", TShaderLanguage::GLSL);
  // Two pixel shaders exist by now, "B" and the second "A". The search by kind returns the one
  // added first.
  EXPECT_EQ(material.GetShader(TContextShaderKindEx::PixelShader), pixel);
  // Removal by name takes all matches: both shaders named "A" go, the vertex one and the pixel
  // one, and "B" alone remains.
  material.RemoveShader("A");
  EXPECT_EQ(material.Shaders()->size(), 1u);
  material.RemoveShaders(TContextShaderKindEx::PixelShader);
  EXPECT_EQ(material.GetShader("B"), nullptr);

  TExtensionDef* first = material.AddExtension("E");
  TExtensionDef* last = material.AddExtension("E");
  // Among extensions of the same name the last one added is found, unlike shaders and textures,
  // where the first one is. Removing "E" afterwards drops both.
  EXPECT_EQ(material.GetExtension("E"), last);
  EXPECT_NE(first, last);
  material.RemoveExtension("E");
  EXPECT_EQ(material.GetExtension("E"), nullptr);

  TBehaviourDef one;
  TBehaviourDef two;
  // An empty display name or a null behaviour adds nothing and returns null instead of raising an
  // exception.
  EXPECT_EQ(material.AddMaterialBehaviourRef("", &one), nullptr);
  EXPECT_EQ(material.AddMaterialBehaviourRef("X", nullptr), nullptr);
  material.AddMaterialBehaviourRef("Same", &one);
  TBehaviourRefDef* later = material.AddMaterialBehaviourRef("Same", &two);
  EXPECT_EQ(material.GetMaterialBehaviourRefByDisplayName("Same"), later);
  EXPECT_EQ(material.GetMaterialBehaviourRef(one.Id)->Reference.Get(), &one);
  // Both references are named "Same", so removal goes by the behaviour they point to and leaves
  // the one to the other behaviour.
  material.RemoveMaterialBehaviourRef(&two);
  EXPECT_EQ(material.GetMaterialBehaviourRef(&two), nullptr);
  EXPECT_EQ(material.BehaviourRefs()->size(), 1u);

  EXPECT_FALSE(material.TextureChannelExists(TColorChannelDef::AO));
  TTextureDef* ao = material.AddTexture(TColorChannelDef::AO, nullptr, false);
  material.AddTexture(TColorChannelDef::AO, nullptr, false);
  EXPECT_EQ(material.GetTexture(TColorChannelDef::AO), ao);
  EXPECT_GT(material.GetSize(), TMaterialDef().GetSize());
  material.ClearTextures();
  EXPECT_FALSE(material.TextureChannelExists(TColorChannelDef::AO));
}

// ---- Registration and sub-materials -------------------------------------------------------------

TEST(MaterialDefTest, RegistrationInTheModel) {
  TModelDef model;
  // The constructor registers the material under its Id, so the raw pointer is not deleted here:
  // the model holds it from now on.
  auto* created = new TMaterialDef(&model, "Mat1");
  EXPECT_EQ(model.GetMaterial("Mat1"), created);
  // Reading the Id it already has does not register it a second time.
  created->FromJSON(&model, ParseJSONObject(R"({"Id":"Mat1","Kind":2})").get());
  EXPECT_EQ(created->Kind, mkLambert);
  EXPECT_EQ(model.Materials().size(), 1u);

  // The constructor throws before the new material replaces anything, and the first "Mat1" must
  // still be the one found.
  EXPECT_EQ(ErrorOf([&] { new TMaterialDef(&model, "Mat1"); }), "Duplicates not allowed");
  EXPECT_EQ(model.GetMaterial("Mat1"), created);
  // An empty Id registers nothing, so the test owns this material. Its read fails on taking the
  // used Id, and the model keeps its single entry.
  auto reader = std::make_unique<TMaterialDef>(&model, "");
  EXPECT_EQ(ErrorOf([&] { reader->FromJSON(&model, ParseJSONObject(R"({"Id":"Mat1"})").get()); }),
            "Duplicates not allowed");
  EXPECT_EQ(model.Materials().size(), 1u);

  TModelDef document;
  EXPECT_EQ(ErrorOf([&] {
              document.FromJSON(ParseJSONObject(R"({"Materials":[{"Id":"A"},{"Id":"A"}]})").get());
            }),
            "Duplicates not allowed");
}

TEST(MaterialDefTest, LayeredMaterialsNeedTheLayeredKind) {
  TModelDef model;
  auto* plain = new TMaterialDef(&model, "Plain");
  const auto layersJson = ParseJSONObject(R"({"Kind":3,"Materials":[{"Id":"Sub"}]})");
  EXPECT_EQ(ErrorOf([&] { plain->FromJSON(&model, layersJson.get()); }), NotLayeredAdd);
  // The sub-material read before the failure belongs to nobody else and is freed.
  EXPECT_EQ(model.GetMaterial("Sub"), nullptr);
  EXPECT_EQ(model.Materials().size(), 1u);
  EXPECT_EQ(ErrorOf([&] { plain->GetLayeredMaterial("Sub"); }), NotLayeredGet);
  EXPECT_EQ(ErrorOf([&] { plain->GetLayeredMaterialByIndex(0); }), NotLayeredGet);
  TMaterialDef loose;
  // The material lies on the stack, so a refused call must not have taken ownership of it.
  EXPECT_EQ(ErrorOf([&] { plain->AddLayeredMaterial(&loose); }), NotLayeredAdd);
  // Without an Id nothing registers and nothing leaks.
  TMaterialDef alone;
  EXPECT_EQ(ErrorOf([&] { alone.FromJSON(nullptr, ParseJSONObject(R"({"Materials":[{}]})").get()); }),
            NotLayeredAdd);
}

TEST(MaterialDefTest, SubMaterialsHaveOneOwnerAndStayReachableById) {
  auto model = std::make_unique<TModelDef>();
  // "Layers" holds three sub-materials: "Top", one without an Id, and "Deep", which is layered
  // itself and holds "Leaf". This covers both nesting and an entry that can be reached by index
  // alone.
  const auto document = ParseJSONObject(
      R"({"Materials":[{"Id":"Layers","Kind":7,"Materials":[{"Id":"Top","Kind":1},{"Kind":2},)"
      R"({"Id":"Deep","Kind":7,"Materials":[{"Id":"Leaf"}]}]}]})");
  model->FromJSON(document.get());
  TMaterialDef* layers = model->GetMaterial("Layers");
  ASSERT_NE(layers, nullptr);
  ASSERT_EQ(layers->Materials().size(), 3u);
  EXPECT_EQ(layers->GetLayeredMaterial("Top"), model->GetMaterial("Top"));
  EXPECT_EQ(layers->GetLayeredMaterialByIndex(1)->Kind, mkLambert);
  // There are three layers, so 3 is the first index past the end. Indices out of range on either
  // side give null and no exception, provided the material is layered.
  EXPECT_EQ(layers->GetLayeredMaterialByIndex(3), nullptr);
  EXPECT_EQ(layers->GetLayeredMaterialByIndex(-1), nullptr);
  EXPECT_EQ(model->GetMaterial("Deep")->GetLayeredMaterial("Leaf"), model->GetMaterial("Leaf"));
  // Read sub-materials belong to their layered material alone; the model finds them by Id.
  EXPECT_EQ(model->Materials().size(), 1u);

  // The document written reads back into the same shape.
  const auto written = model->ToJSON();
  TModelDef again;
  again.FromJSON(ParseJSONObject(written->ToJSON()).get());
  ASSERT_NE(again.GetMaterial("Layers"), nullptr);
  EXPECT_EQ(again.GetMaterial("Layers")->Materials().size(), 3u);
  ASSERT_NE(again.GetMaterial("Leaf"), nullptr);
  // The two texts may differ in the model's Id alone. A single replacement is made, so that Id has
  // to occur once in the text of the whole layered material.
  EXPECT_EQ(again.GetMaterial("Layers")->ToJSON()->ToJSON(), layers->ToJSON()->ToJSON().replace(
      layers->ToJSON()->ToJSON().find(model->Id), model->Id.size(), again.Id));

  // A sub-material the model holds is only referred to: clearing the layers leaves it, and the
  // model frees it once.
  auto* held = new TMaterialDef(model.get(), "Held");
  layers->AddLayeredMaterial(held);
  EXPECT_EQ(layers->GetLayeredMaterial("Held"), held);
  layers->ClearLayeredMaterials();
  EXPECT_EQ(model->GetMaterial("Held"), held);
  // Clearing freed the layers read from the document, and the model's search by Id must no longer
  // find them, or it would hand out a dangling pointer.
  EXPECT_EQ(model->GetMaterial("Top"), nullptr);
  model.reset();
}

TEST(MaterialDefTest, TexturesOfADocumentReachTheModelsAssets) {
  // The factory applies to the whole process. The inner block destroys the model first, so that
  // its assets are gone before the factory is reset and the live fakes are counted.
  SetTextureAssetFactory([] { return std::make_unique<TFakeTexture>(); });
  {
    TModelDef model;
    model.Filename = "/models/chair.kmd";  // named by whoever loads it, not by the document
    model.FromJSON(ParseJSONObject(
                       R"({"Filename":"%2Fother%2Fchair.kmd","Materials":[{"Id":"Wood","Textures":[{"Channel":1,"Asset":{"Type":"TVexarisTextureAsset",)"
                       R"("Id":"{00000000-0000-0000-0000-000000000001}","OriginalFilename":"wood.png"}}]}]})")
                       .get());
    TTextureDef* texture = model.GetMaterial("Wood")->GetTexture(TColorChannelDef::Ambient);
    ASSERT_NE(texture, nullptr);
    auto* asset = dynamic_cast<TFakeTexture*>(texture->AssetRef());
    ASSERT_NE(asset, nullptr);
    // The folder comes from the Filename set by the caller and the name from OriginalFilename:
    // "/models/" and "wood.png". The "/other/" folder in the document must have no influence.
    EXPECT_EQ(asset->RecordedName, "/models/wood.png");
    ASSERT_NE(model.TextureAssets(), nullptr);
    EXPECT_EQ(model.TextureAssets()->size(), 1u);
  }
  SetTextureAssetFactory(nullptr);
  EXPECT_EQ(TFakeTexture::Alive, 0);
}

}  // namespace
}  // namespace Vexaris
