// Material sources loaded from and stored into material definitions, and the material factory
// that picks a source class by the definition's kind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "definitions/TextureAssetFakes.h"
#include "materials/Vexaris.Material.BumpMap.h"
#include "materials/Vexaris.Material.Lambert.h"
#include "materials/Vexaris.Material.Layered.h"
#include "materials/Vexaris.Material.NormalMap.h"
#include "materials/Vexaris.Material.PBR.h"
#include "materials/Vexaris.Material.Phong.h"
#include "materials/Vexaris.Material.VertexColor.h"
#include "materials/Vexaris.Material.h"

using namespace Vexaris;
using Vexaris::Fakes::TFakeTexture;

namespace VexarisTest {
namespace {

// Definitions built with &Model are never deleted by these tests. They stay reachable through
// Model, which the factory test uses to find one by its id.
class MaterialDefinitions : public ::testing::Test {
protected:
  // Storing a source with its texture switched on needs this factory;
  // AFailedStoreLeavesTheDefinitionAsItWas clears it and expects the store to throw.
  void SetUp() override {
    SetTextureAssetFactory([] { return std::make_unique<TFakeTexture>(); });
  }
  // The factory is set through a free function and outlives the fixture object, so it is cleared
  // here to keep the fake out of tests that run later.
  void TearDown() override { SetTextureAssetFactory(nullptr); }

  // A texture of AChannel whose asset holds an image of AWidth x 1 pixels, owned by the model.
  TTextureDef* AddImage(TMaterialDef* ADef, TColorChannelDef AChannel, int AWidth) {
    // Static, so the count runs on across tests and calls: image1.png, image2.png and so on, with
    // no name used twice in the process.
    static int Number = 0;
    auto Asset = std::make_unique<TFakeTexture>();
    // A name of its own: the model keeps one asset per file name.
    Asset->ImportFromCachedBitmap("image" + std::to_string(++Number) + ".png", TVexarisTextureBitmap::Create(AWidth, 1).release());
    Asset->SetIsStandalone(true);
    // release() gives up ownership here, so the definition has to take the asset over; the final
    // true goes with that handover.
    return ADef->AddTexture(AChannel, Asset.release(), true);
  }

  TModelDef Model;
};

// Each value goes through both paths, a direct load and the factory, so the two can't drift apart.
// Up to 1 the value is kept (0.5 stays 0.5), above 1 it is rounded up (12.3 gives 13, 1.5 gives
// 2), and the result is held within 0 to 100 (250 gives 100, -4 gives 0).
TEST_F(MaterialDefinitions, SpecPowMapsToShininessTheSameWayEverywhere) {
  struct TCase {
    float SpecPow, Shininess;
  } Cases[] = {{0.5f, 0.5f}, {12.3f, 13}, {250, 100}, {-4, 0}, {1.0f, 1}, {1.5f, 2}};
  for (const TCase& C : Cases) {
    TMaterialDef D;
    D.SpecPow = C.SpecPow;
    TVexarisDefaultMaterialSource S(nullptr);
    S.LoadFromDefinition(&D);
    EXPECT_FLOAT_EQ(S.Shininess(), C.Shininess) << "load " << C.SpecPow;
    D.Kind = mkPhong;
    // With no owner passed, the unique_ptr frees the source. It is declared after D, so it goes
    // before the definition it was made from.
    std::unique_ptr<TMaterialSource> F(TVexarisMaterial::CreateMaterial(nullptr, &D));
    EXPECT_FLOAT_EQ(static_cast<TVexarisDefaultMaterialSource*>(F.get())->Shininess(), C.Shininess) << "factory";
  }
}

// Sets values on one source, stores them, loads them into a second, fresh source and compares.
// Whatever L shows must therefore have travelled through the definition.
TEST_F(MaterialDefinitions, RoundTripKeepsValuesSwitchesImagesAndExtensions) {
  TVexarisDefaultMaterialSource S(nullptr);
  S.SetShadingModel(smPhong);
  S.SetUseLighting(true);
  S.SetUseSpecular(true);
  S.SetUseTexture0(true);
  S.SetUseNormalMapping(true);
  // Four different components, so a mixed-up channel shows: blue must come back as 0.3.
  S.SetDiffuseF(TAlphaColorF::Create(0.1f, 0.2f, 0.3f, 0.4f));
  S.SetShininess(42);
  S.SetBrightness(2.5f);
  S.SetShadingIntensity(3);
  S.SetTonemapping(tmFilmic);
  S.SetMetallicBias(0.6f);
  S.SetDisplacement(TVector3D::Create(1, 2, 3, 4));
  S.SetShadows(true);
  S.SetShadowMethod(TVexarisShadowMethod::VarianceShadowMapping);
  S.SetVertexShader({"// vertex user code"});
  // The width of 5 is the image's mark: the loaded source is recognised as having this picture by
  // its width alone.
  auto Image = TVexarisTextureBitmap::Create(5, 1);
  S.SetTexture(Image.get());
  S.SetTextureTiling(0, TPointF(2, 3));

  auto* D = new TMaterialDef(&Model, "m1");
  S.StoreToDefinition(D);
  EXPECT_EQ(D->TypeName, "Vexaris.Material.Default.TVexarisDefaultMaterialSource");
  ASSERT_NE(D->GetExtension("Shading"), nullptr);
  ASSERT_NE(D->GetExtension("Displacement"), nullptr);
  TValue V;
  // The key must be present and hold false: a store without a displacement map still writes the
  // entry instead of leaving it out.
  ASSERT_TRUE(D->GetExtension("Displacement")->Properties().TryGetValue("DisplacementMap", V));
  EXPECT_FALSE(V.AsBoolean()) << "no displacement map";
  // A shadow-map entry has no channel of its own.
  bool UserShadow = false;
  // The shadow-map entry is filed under UserSpecific, so the whole list is searched for at least
  // one such texture.
  for (const auto& T : *D->Textures()) UserShadow |= T->Channel == TColorChannelDef::UserSpecific;
  EXPECT_TRUE(UserShadow);

  TVexarisDefaultMaterialSource L(nullptr);
  L.LoadFromDefinition(D);
  // A loaded source keeps a pointer to its definition, so the definition has to stay alive for as
  // long as that pointer is used.
  EXPECT_EQ(L.TagObject(), D);
  EXPECT_EQ(L.ShadingModel(), smPhong);
  EXPECT_TRUE(L.UseLighting());
  EXPECT_TRUE(L.UseSpecular());
  EXPECT_TRUE(L.UseTexture0());
  EXPECT_TRUE(L.UseNormalMapping());
  EXPECT_FLOAT_EQ(L.DiffuseF().B, 0.3f);
  EXPECT_FLOAT_EQ(L.Shininess(), 42);
  EXPECT_FLOAT_EQ(L.Brightness(), 2.5f);
  EXPECT_FLOAT_EQ(L.ShadingIntensity(), 3);
  EXPECT_EQ(L.Tonemapping(), tmFilmic);
  EXPECT_FLOAT_EQ(L.MetallicBias(), 0.6f);
  EXPECT_FLOAT_EQ(L.Displacement().Z, 3);
  EXPECT_TRUE(L.Shadows());
  EXPECT_EQ(L.ShadowMethod(), TVexarisShadowMethod::VarianceShadowMapping);
  EXPECT_EQ(L.VertexShader(), std::vector<std::string>{"// vertex user code"});
  ASSERT_NE(L.Texture(), nullptr);
  EXPECT_EQ(L.Texture()->Width(), 5) << "the image came back";
  EXPECT_EQ(L.FindBitmapEntryByName("Texture0")->Tiling().Y, 3);

  // Storing twice keeps one texture list and updates the shader entry in place.
  const std::size_t Textures = D->Textures()->size();
  const std::size_t Shaders = D->Shaders()->size();
  // Only the shader text changes between the two stores. Equal counts with new text show that the
  // entry was replaced, not appended or skipped.
  S.SetVertexShader({"// changed"});
  S.StoreToDefinition(D);
  EXPECT_EQ(D->Textures()->size(), Textures);
  EXPECT_EQ(D->Shaders()->size(), Shaders);
  EXPECT_EQ(D->GetShader(TContextShaderKindEx::VertexShader)->SourceCode(), std::vector<std::string>{"// changed"});
}

TEST_F(MaterialDefinitions, ChannelsSwitchPropertiesAndMapsOverride) {
  struct TCase {
    const char* Name;
    bool MapsSaysOff;
    bool Expected;
  } Cases[] = {{"normal channel switches normal mapping on", false, true},
               {"the Maps extension overrides it", true, false}};
  for (const TCase& C : Cases) {
    auto* D = new TMaterialDef(&Model, std::string("n") + (C.MapsSaysOff ? "1" : "0"));
    AddImage(D, TColorChannelDef::Normal, 2);
    // The Normal image alone would switch normal mapping on; the explicit false in Maps has to win
    // over it.
    if (C.MapsSaysOff) D->AddExtension("Maps")->Properties().AddOrSetValue("UseNormalMapping", TValue::From(false));
    TVexarisDefaultMaterialSource S(nullptr);
    S.LoadFromDefinition(D);
    EXPECT_EQ(S.UseNormalMapping(), C.Expected) << C.Name;
  }
  // PBR: the diffuse channel switches the albedo map, texture0 follows the definition.
  auto* P = new TMaterialDef(&Model, "pbr");
  // Under PBR shading a diffuse image turns on the albedo switch, while UseTexture0 keeps the
  // false set here and is not raised by the image.
  P->ShadingModel = smPBR;
  P->UseTexture0 = false;
  AddImage(P, TColorChannelDef::Diffuse, 2);
  TVexarisDefaultMaterialSource S(nullptr);
  S.LoadFromDefinition(P);
  EXPECT_TRUE(S.UsePBRAlbedoTexture());
  EXPECT_FALSE(S.UseTexture0());
  // Two user textures get names of their own.
  auto* U = new TMaterialDef(&Model, "user");
  AddImage(U, TColorChannelDef::UserSpecific, 2);
  AddImage(U, TColorChannelDef::UserSpecific, 3);
  TVexarisDefaultMaterialSource US(nullptr);
  US.LoadFromDefinition(U);
  // User textures are numbered from Texture2 in the order they were added. The widths 2 and 3
  // match those numbers, so swapped images would be caught.
  ASSERT_NE(US.FindBitmapEntryByName("Texture2"), nullptr);
  ASSERT_NE(US.FindBitmapEntryByName("Texture3"), nullptr);
  EXPECT_EQ(US.FindBitmapByName("Texture2")->Width(), 2);
  EXPECT_EQ(US.FindBitmapByName("Texture3")->Width(), 3);
}

TEST_F(MaterialDefinitions, AFailedStoreLeavesTheDefinitionAsItWas) {
  TVexarisDefaultMaterialSource S(nullptr);
  S.SetUseTexture0(true);
  S.SetBrightness(4);
  auto* D = new TMaterialDef(&Model, "f");
  D->Brightness = 1;
  // Takes away the factory that SetUp installed, so the store fails when it needs a texture asset.
  // Brightness must stay 1 rather than become the source's 4, and the type name must stay empty:
  // nothing may be written before the step that can throw.
  SetTextureAssetFactory(nullptr);
  EXPECT_THROW(S.StoreToDefinition(D), Exception);
  EXPECT_FLOAT_EQ(D->Brightness, 1);
  EXPECT_TRUE(D->TypeName.empty());
}

TEST_F(MaterialDefinitions, PBRAndPOMExtensions) {
  TVexarisPBRMaterialSource S(nullptr);
  S.SetParallaxLevels(40);
  // The switch is on but no emissive image is set. The stored EmissiveTexture entry reports the
  // image and is false, while the switch itself still comes back true after loading.
  S.SetUsePBREmissiveTexture(true);
  auto* D = new TMaterialDef(&Model, "p");
  S.StoreToDefinition(D);
  EXPECT_EQ(D->TypeName, "Vexaris.Material.PBR.TVexarisPBRMaterialSource");
  TValue V;
  ASSERT_TRUE(D->GetExtension("PBR")->Properties().TryGetValue("EmissiveTexture", V));
  EXPECT_FALSE(V.AsBoolean()) << "an empty emissive map";
  ASSERT_TRUE(D->GetExtension("ParallaxOcclusionMapping")->Properties().TryGetValue("ParallaxLevels", V));
  EXPECT_EQ(V.AsInteger(), 40);
  TVexarisPBRMaterialSource L(nullptr);
  L.LoadFromDefinition(D);
  EXPECT_EQ(L.ParallaxLevels(), 40);
  EXPECT_TRUE(L.UsePBREmissiveTexture());
}

// ---- factory ------------------------------------------------------------------------------------

TEST_F(MaterialDefinitions, FactoryPicksTheSourceByKind) {
  // Diffuse says whether the definition gets an image; the last three fields are what the factory
  // must produce. mkColor and mkDefault both give a Lambert source and differ here only by the
  // image and its switches.
  struct TCase {
    TMaterialDefKind Kind;
    bool Diffuse;
    std::string Class;
    bool Texturing, Texture0;
  } Cases[] = {
      {mkColor, false, "Vexaris.Material.Lambert.TVexarisLambertMaterialSource", false, false},
      {mkPhong, true, "Vexaris.Material.Phong.TVexarisPhongMaterialSource", true, true},
      {mkNormalMap, false, "Vexaris.Material.NormalMap.TVexarisNormalMapMaterialSource", true, false},
      // The bump map's programs sample its normal and specular maps, so texturing stays on even
      // though the definition has no diffuse texture (its programs would not compile without).
      {mkBumpMap, false, "Vexaris.Material.BumpMap.TVexarisBumpMapMaterialSource", true, false},
      {mkVertexColor, false, "Vexaris.Material.VertexColor.TVexarisVertexColorMaterialSource", false, false},
      {mkCustom, true, "Vexaris.Material.Default.TVexarisDefaultMaterialSource", true, true},
      {mkDefault, true, "Vexaris.Material.Lambert.TVexarisLambertMaterialSource", true, true},
  };
  int N = 0;
  for (const TCase& C : Cases) {
    auto* D = new TMaterialDef(&Model, "k" + std::to_string(N++));
    D->Kind = C.Kind;
    if (C.Diffuse) AddImage(D, TColorChannelDef::Diffuse, 4);
    std::unique_ptr<TMaterialSource> M(TVexarisMaterial::CreateMaterial(nullptr, D));
    // The cast accepts any class derived from the default source, so the exact class is checked by
    // its qualified name below.
    auto* S = dynamic_cast<TVexarisDefaultMaterialSource*>(M.get());
    ASSERT_NE(S, nullptr) << C.Class;
    EXPECT_EQ(S->QualifiedClassName(), C.Class);
    EXPECT_EQ(S->TagObject(), D);
    EXPECT_EQ(S->UseTexturing(), C.Texturing) << C.Class;
    EXPECT_EQ(S->UseTexture0(), C.Texture0) << C.Class;
    if (C.Diffuse) {
      EXPECT_EQ(S->Texture()->Width(), 4) << C.Class;
    }
  }
  // PBR with an emissive map: the emissive colour is white whatever the definition says.
  auto* P = new TMaterialDef(&Model, "pbr");
  P->Kind = mkPBR;
  // A dark red, which would give 0x33 in red (0.2 x 255 = 51) and zero in green and blue if it
  // were passed through.
  P->Emissive = TAlphaColorF::Create(0.2f, 0, 0, 1);
  AddImage(P, TColorChannelDef::Emissive, 2);
  std::unique_ptr<TMaterialSource> PS(TVexarisMaterial::CreateMaterial(nullptr, P));
  auto* PBR = static_cast<TVexarisPBRMaterialSource*>(PS.get());
  EXPECT_EQ(PBR->Emissive(), 0xFFFFFFFFu);
  EXPECT_TRUE(PBR->UsePBREmissiveTexture());
  EXPECT_EQ(PBR->EmissiveTexture()->Width(), 2);
}

TEST_F(MaterialDefinitions, FactoryReusesSourcesAndBuildsLayers) {
  // Owns the sources made below, which is why none is deleted here. As a local it is destroyed
  // before the fixture's Model, so the sources go before their definitions.
  TComponent Owner(nullptr);
  auto* D = new TMaterialDef(&Model, "shared");
  TMaterialRefDef Ref;
  Ref.Id = "shared";
  Ref.Reference = D;
  TMaterialSource* First = TVexarisMaterial::CreateMaterial(&Owner, &Model, &Ref);
  ASSERT_NE(First, nullptr);
  // The same owner and the same resolved reference must give the same pointer, not a second source
  // for one definition.
  EXPECT_EQ(TVexarisMaterial::CreateMaterial(&Owner, &Model, &Ref), First) << "found again by its definition";
  TMaterialRefDef Unresolved;
  Unresolved.Id = "nothing";
  EXPECT_EQ(TVexarisMaterial::CreateMaterial(&Owner, &Model, &Unresolved), nullptr);
  // Now the id names a definition in the model, but Reference is still unset. The definition is
  // found by its id, yet the call makes a new source instead of returning First.
  Unresolved.Id = "shared";
  TMaterialSource* ById = TVexarisMaterial::CreateMaterial(&Owner, &Model, &Unresolved);
  EXPECT_NE(ById, nullptr);
  EXPECT_NE(ById, First);

  auto* Layered = new TMaterialDef(&Model, "layered");
  Layered->Kind = mkLayered;
  // Three kinds with three different classes, so the checks on items 0, 1 and 2 also prove that
  // layers keep the order in which they were added.
  for (TMaterialDefKind K : {mkPhong, mkVertexColor, mkColor}) {
    auto* Sub = new TMaterialDef();
    Sub->Kind = K;
    Layered->AddLayeredMaterial(Sub);
  }
  auto* L = dynamic_cast<TVexarisLayeredMaterialSource*>(TVexarisMaterial::CreateMaterial(&Owner, Layered));
  ASSERT_NE(L, nullptr);
  // Has to stop the test on a wrong count, because items 0 to 2 are read straight after.
  ASSERT_EQ(L->Materials()->Count(), 3);
  EXPECT_NE(dynamic_cast<TVexarisPhongMaterialSource*>(L->Materials()->Items(0)->Material()), nullptr);
  EXPECT_NE(dynamic_cast<TVexarisVertexColorMaterialSource*>(L->Materials()->Items(1)->Material()), nullptr);
  EXPECT_NE(dynamic_cast<TVexarisLambertMaterialSource*>(L->Materials()->Items(2)->Material()), nullptr);
  auto* Empty = new TMaterialDef(&Model, "empty-layered");
  Empty->Kind = mkLayered;
  // A layered definition without layers still gives a layered source, with a count of zero, rather
  // than null.
  auto* E = dynamic_cast<TVexarisLayeredMaterialSource*>(TVexarisMaterial::CreateMaterial(&Owner, Empty));
  ASSERT_NE(E, nullptr);
  EXPECT_EQ(E->Materials()->Count(), 0);
}

}  // namespace
}  // namespace VexarisTest
