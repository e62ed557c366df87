// The default material and its source: which property sets which define, the standard pool
// entries the switches declare, pass inputs, the uniform block after a draw's apply steps, the
// program registration across changes, a lit cube drawn with the material on the GL context, and
// the program and block bindings a repeated draw keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "context/Vexaris.Context.h"
#include "gfx/ShaderManager.h"
#include "gl/GLTestSupport.h"
#include "materials/MaterialsTestSupport.h"
#include "materials/Vexaris.Material.BumpMap.h"
#include "materials/Vexaris.Material.Default.h"
#include "materials/Vexaris.Material.PBR.h"
#include "materials/Vexaris.Material.Phong.h"
#include "materials/Vexaris.Material.VertexColor.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

// Checks a default material source from its setters down to the pixels it draws. A test makes a
// source with NewSource, changes it, and reads the outcome as defines in the two shader builders,
// entries in the bitmap pool, bytes of the uniform block or state of the driver. In the tests on
// DefaultMaterialApply a changed switch reaches the program on the next Apply. The block is read
// by fixed byte offsets through At, so a change in its layout has to be carried into those
// numbers. TFakePass marks its matrices, which shows in the block which pass supplied them.
std::unique_ptr<TVexarisDefaultMaterialSource> NewSource() {
  return std::make_unique<TVexarisDefaultMaterialSource>(nullptr);
}

// The values are dropped, so the table test compares which names are defined and not what they are
// defined as.
std::set<std::string> DefinesOf(const TVexarisNodeBuilder* ABuilder) {
  std::set<std::string> S;
  for (const auto& [Name, Value] : ABuilder->Defines()) S.insert(Name);
  return S;
}

// The names come in pool order, so comparing them with a vector also checks the order of the
// entries.
std::vector<std::string> PoolNames(TVexarisDefaultMaterialSource& ASource) {
  std::vector<std::string> Names;
  for (int I = 0; I < ASource.Bitmaps()->Count(); ++I) Names.push_back(ASource.Bitmaps()->Entries(I)->Name());
  return Names;
}

// ---- switch -> define table ---------------------------------------------------------------------

TEST(DefaultMaterialSwitches, EachPropertySetsItsDefinesInTheRightBuilders) {
  // Each row runs on a source of its own, so the rows do not depend on their order. A name that a
  // row does not list is not checked: a define set by accident goes unnoticed unless it stands in
  // Absent.
  struct TCase {
    const char* Name;
    std::function<void(TVexarisDefaultMaterialSource&)> Set;
    std::vector<std::string> Both;      // defined in both builders afterwards
    std::vector<std::string> Fragment;  // defined in the fragment builder only
    std::vector<std::string> Absent;    // defined in neither
  } Cases[] = {
      {"lighting", [](auto& S) { S.SetUseLighting(true); }, {"LIGHTING"}, {}, {}},
      {"specular", [](auto& S) { S.SetUseSpecular(true); }, {"USE_SPECULAR"}, {}, {}},
      {"texturing", [](auto& S) { S.SetUseTexturing(true); }, {"USE_TEXTURE"}, {}, {"USE_TEXTURE0"}},
      {"texture0 brings texturing", [](auto& S) { S.SetUseTexture0(true); }, {"USE_TEXTURE"}, {"USE_TEXTURE0"}, {}},
      {"texturing off drops texture0",
       [](auto& S) {
         // Turning the general switch off must clear the narrower one too, or the fragment builder
         // would keep USE_TEXTURE0 without the USE_TEXTURE it goes with.
         S.SetUseTexture0(true);
         S.SetUseTexturing(false);
       },
       {},
       {},
       {"USE_TEXTURE", "USE_TEXTURE0"}},
      {"displacement", [](auto& S) { S.SetUseDisplacementMapping(true); }, {"DISPLACEMENT", "USE_TEXTURE"}, {}, {}},
      {"normal map", [](auto& S) { S.SetUseNormalMapping(true); }, {"NORMALMAP", "BUMP", "USE_TEXTURE"}, {}, {}},
      {"specular map", [](auto& S) { S.SetUseSpecularMapping(true); }, {"SPECULARMAP", "USE_TEXTURE"}, {}, {}},
      {"emissive map", [](auto& S) { S.SetUseEmissiveTexture(true); }, {"EMISSIVEMAP", "USE_TEXTURE"}, {}, {}},
      {"depth map", [](auto& S) { S.SetUseDepthMap(true); }, {"DEPTH", "USE_TEXTURE"}, {}, {}},
      // The parallax program samples its depth map, so texturing comes with it as with the maps.
      {"parallax", [](auto& S) { S.SetUseParallaxOcclusion(true); }, {"POM", "USE_TEXTURE"}, {}, {}},
      {"texturing stays on while a switch samples",
       [](auto& S) {
         // Shadows sample their maps, so USE_TEXTURE must outlive SetUseTexturing(false) here,
         // while USE_TEXTURE0 still goes. In the row "texturing off drops texture0" nothing else
         // samples, and both go.
         S.SetUseTexture0(true);
         S.SetShadows(true);
         S.SetUseTexturing(false);
       },
       {"USE_TEXTURE", "SHADOW"},
       {},
       {"USE_TEXTURE0"}},
      {"pbr albedo", [](auto& S) { S.SetUsePBRAlbedoTexture(true); }, {}, {"PBR_TEX_ALBEDO"}, {}},
      {"pbr metallic", [](auto& S) { S.SetUsePBRMetallicTexture(true); }, {}, {"PBR_TEX_METALLIC"}, {}},
      {"pbr roughness", [](auto& S) { S.SetUsePBRRoughnessTexture(true); }, {}, {"PBR_TEX_ROUGHNESS"}, {}},
      {"pbr ao", [](auto& S) { S.SetUsePBRAOTexture(true); }, {}, {"PBR_TEX_AO"}, {}},
      {"pbr emissive", [](auto& S) { S.SetUsePBREmissiveTexture(true); }, {}, {"PBR_TEX_EMISSIVE"}, {}},
      {"pbr specular keeps its odd name", [](auto& S) { S.SetUsePBRSpecularTexture(true); }, {}, {"SpecularMapTexture"}, {}},
      {"vertex colour", [](auto& S) { S.SetUseVertexColor(true); }, {"USE_VERTEXCOLOR"}, {}, {}},
      {"colour clipping", [](auto& S) { S.SetUseColorClipping(true); }, {}, {"USE_COLORCLIP"}, {}},
      {"alpha cut-off", [](auto& S) { S.SetUseAlphaCutoff(true); }, {}, {"USE_ALPHACUTOFF"}, {}},
      {"tone mapping replaces the curve",
       [](auto& S) {
         // Two curves are set in turn, because a single call could not show whether the define of
         // the old curve is removed.
         S.SetTonemapping(tmReinhard);
         S.SetTonemapping(tmFilmic);
       },
       {},
       {"TONEMAP_FILMIC"},
       {"TONEMAP_REINHARD"}},
      {"tone mapping none", [](auto& S) { S.SetTonemapping(tmNone); }, {}, {}, {"TONEMAP_EXPOSURE"}},
      {"shadows", [](auto& S) { S.SetShadows(true); }, {"SHADOW", "SHADOWMAPPING", "USE_TEXTURE"}, {}, {"VARIANCESHADOWMAPPING"}},
      {"variance shadows",
       [](auto& S) {
         // SetShadows alone gives SHADOWMAPPING, as the row above expects, so the change of method
         // has to swap that define and leave SHADOW in place.
         S.SetShadows(true);
         S.SetShadowMethod(TVexarisShadowMethod::VarianceShadowMapping);
       },
       {"SHADOW", "VARIANCESHADOWMAPPING"},
       {},
       {"SHADOWMAPPING"}},
      {"shadows off",
       [](auto& S) {
         S.SetShadows(true);
         S.SetShadows(false);
       },
       {},
       {},
       {"SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING"}},
      {"reflections", [](auto& S) { S.SetReflections(true); }, {"REFLECTION", "USE_TEXTURE"}, {}, {}},
      {"environment drops reflection and refraction",
       [](auto& S) {
         // The switch turned on last wins: environment clears both of the others here, and the
         // next row checks the opposite direction.
         S.SetReflections(true);
         S.SetRefractions(true);
         S.SetEnvironment(true);
       },
       {"ENVIRONMENT"},
       {},
       {"REFLECTION", "REFRACTION"}},
      {"refraction drops environment",
       [](auto& S) {
         S.SetEnvironment(true);
         S.SetRefractions(true);
       },
       {"REFRACTION"},
       {},
       {"ENVIRONMENT"}},
      {"shading model phong", [](auto& S) { S.SetShadingModel(smPhong); }, {"PHONG", "CLIPPINGPLANE"}, {}, {"BLINNPHONG", "PBR"}},
      {"shading model pbr", [](auto& S) { S.SetShadingModel(smPBR); }, {"PBR"}, {}, {"PHONG", "BLINNPHONG"}},
      {"shading model lambert", [](auto& S) { S.SetShadingModel(smLambert); }, {}, {}, {"PHONG", "BLINNPHONG", "PBR"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto S = NewSource();
    C.Set(*S);
    // The builders are read after the sources have been ensured, so the defines compared are those
    // that go with the shader text.
    S->DefaultMaterial()->EnsureShaderSources();
    const auto VS = DefinesOf(S->DefaultMaterial()->VertexShaderNode());
    const auto FS = DefinesOf(S->DefaultMaterial()->FragmentShaderNode());
    for (const auto& D : C.Both) {
      EXPECT_TRUE(VS.count(D)) << D << " missing in the vertex builder";
      EXPECT_TRUE(FS.count(D)) << D << " missing in the fragment builder";
    }
    for (const auto& D : C.Fragment) {
      // A fragment-only name that also turns up in the vertex builder fails the row;
      // USE_ALPHACUTOFF in both builders, for example, is an error.
      EXPECT_FALSE(VS.count(D)) << D << " must stay out of the vertex builder";
      EXPECT_TRUE(FS.count(D)) << D << " missing in the fragment builder";
    }
    for (const auto& D : C.Absent) {
      EXPECT_FALSE(VS.count(D)) << D;
      EXPECT_FALSE(FS.count(D)) << D;
    }
  }
}

TEST(DefaultMaterialSwitches, ReadingSwitchesFollowsTheDefines) {
  auto S = NewSource();
  EXPECT_EQ(S->ShadingModel(), smBlinnPhong);
  S->DefaultMaterial()->EnsureShaderSources();
  EXPECT_TRUE(S->DefaultMaterial()->VertexShaderNode()->Defined("BLINNPHONG"));
  EXPECT_TRUE(S->DefaultMaterial()->FragmentShaderNode()->Defined("CLIPPINGPLANE"));
  // Texture0 needs texturing in both builders as well as its own define.
  S->SetUseTexture0(true);
  EXPECT_TRUE(S->UseTexture0());
  // Removing the define by hand from one builder must turn both getters off, which shows that they
  // answer from the two builders. USE_TEXTURE0 is still defined in the fragment builder at this
  // point, so UseTexture0 has to test more than its own define.
  S->DefaultMaterial()->VertexShaderNode()->RemoveDefine("USE_TEXTURE");
  EXPECT_FALSE(S->UseTexture0());
  EXPECT_FALSE(S->UseTexturing());
  // Environment after reflections: reflections read off.
  S->SetReflections(true);
  S->SetEnvironment(true);
  EXPECT_FALSE(S->Reflections());
  EXPECT_TRUE(S->Environment());
  S->SetUseAlphaCutoff(true);
  // The switch writes to the block as well as to the defines: element 0 of _AlphaCutoff is 1 while
  // the cut-off is on and 0 after it is turned off.
  EXPECT_EQ(S->DefaultMaterial()->ShaderData().Material._AlphaCutoff[0], 1.0f);
  S->SetUseAlphaCutoff(false);
  EXPECT_EQ(S->DefaultMaterial()->ShaderData().Material._AlphaCutoff[0], 0.0f);
}

TEST(DefaultMaterialSwitches, ValueSettersClamp) {
  auto S = NewSource();
  // In is what the setter gets and Out what the getter must then return: shininess 250 gives 100
  // and -4 gives 0, parallax levels 1 gives 4 and 999 gives 256. The rows share one source, which
  // the lambdas capture by reference.
  struct TCase {
    const char* Name;
    std::function<void(float)> Set;
    std::function<float()> Get;
    float In, Out;
  } Cases[] = {
      {"shininess high", [&](float V) { S->SetShininess(V); }, [&] { return S->Shininess(); }, 250, 100},
      {"shininess low", [&](float V) { S->SetShininess(V); }, [&] { return S->Shininess(); }, -4, 0},
      {"brightness", [&](float V) { S->SetBrightness(V); }, [&] { return S->Brightness(); }, 11, 10},
      {"shading intensity", [&](float V) { S->SetShadingIntensity(V); }, [&] { return S->ShadingIntensity(); }, -1, 0},
      {"normal intensity", [&](float V) { S->SetNormalIntensity(V); }, [&] { return S->NormalIntensity(); }, 12, 10},
      {"metallic", [&](float V) { S->SetMetallicBias(V); }, [&] { return S->MetallicBias(); }, 2, 1},
      {"parallax levels", [&](float V) { S->SetParallaxLevels(int(V)); }, [&] { return float(S->ParallaxLevels()); }, 1, 4},
      {"parallax levels high", [&](float V) { S->SetParallaxLevels(int(V)); }, [&] { return float(S->ParallaxLevels()); }, 999, 256},
      {"exposure", [&](float V) { S->SetTonemappingExposure(V); }, [&] { return S->TonemappingExposure(); }, 20, 10},
      {"alpha cut-off unclamped", [&](float V) { S->SetAlphaCutoff(V); }, [&] { return S->AlphaCutoff(); }, 7, 7},
  };
  for (const TCase& C : Cases) {
    C.Set(C.In);
    EXPECT_EQ(C.Get(), C.Out) << C.Name;
  }
  // The initial values a new source starts with.
  auto N = NewSource();
  // The initial values are read from a second source because the loop above has changed the first
  // one.
  EXPECT_EQ(N->Shininess(), 32);
  EXPECT_EQ(N->Color(), 0xFFFFFFFFu);
  EXPECT_EQ(N->Emissive(), 0xFF000000u);
  EXPECT_FLOAT_EQ(N->AmbientF().R, 0.5f);
  EXPECT_FLOAT_EQ(N->SpecularF().G, 0.75f);
  EXPECT_EQ(N->ParallaxLevels(), 16);
  EXPECT_FLOAT_EQ(N->MetallicBias(), 0.25f);
  EXPECT_FLOAT_EQ(N->RoughnessBias(), 0.75f);
  EXPECT_FLOAT_EQ(N->Displacement().W, 1.0f);
  EXPECT_FALSE(N->UseLighting());
}

// ---- standard pool entries ------------------------------------------------------------------------

TEST(DefaultMaterialSource, SwitchesDeclareAndRemoveTheStandardEntries) {
  auto S = NewSource();
  EXPECT_TRUE(PoolNames(*S).empty());
  S->SetShadows(true);
  std::vector<std::string> Shadow;
  // The expected names run from ShadowMapTexture0 to ShadowMapTexture7. As whole vectors are
  // compared, the pool must hold them in this order and nothing besides.
  for (int I = 0; I < 8; ++I) Shadow.push_back("ShadowMapTexture" + std::to_string(I));
  EXPECT_EQ(PoolNames(*S), Shadow);
  EXPECT_TRUE(S->UseTexturing());
  for (int I = 0; I < 8; ++I) {
    EXPECT_TRUE(S->Bitmaps()->Entries(I)->IsDynamic());
    EXPECT_EQ(S->Bitmaps()->Entries(I)->Format(), TPixelFormatEx::RGBA);
  }
  // Turning shadows off must withdraw the entries and not just the defines; entries left behind
  // would use up places in a pool that holds 24.
  S->SetShadows(false);
  EXPECT_TRUE(PoolNames(*S).empty());

  S->SetReflections(true);
  EXPECT_EQ(PoolNames(*S), std::vector<std::string>{"ReflectionTexture"});
  S->SetEnvironment(true);
  // ReflectionTexture is gone although reflections were not turned off by hand: the entries follow
  // the same exclusion as the defines.
  EXPECT_EQ(PoolNames(*S), std::vector<std::string>{"EnvironmentTexture"});
  EXPECT_EQ(S->FindBitmapEntryByName("EnvironmentTexture")->TextureKind(), TVexarisTextureKind::CubeMap);

  // Re-declaring with another kind replaces the entry.
  S->AddBitmap("EnvironmentTexture", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, dtUnsignedByte, true, false, true,
               TContextShaderKind::PixelShader, TVexarisTextureKind::Texture2D);
  EXPECT_EQ(PoolNames(*S), std::vector<std::string>{"EnvironmentTexture"});
  EXPECT_EQ(S->FindBitmapEntryByName("EnvironmentTexture")->TextureKind(), TVexarisTextureKind::Texture2D);

  // The material's texture pool and sampler declarations follow the bitmap pool.
  S->SetUseTexture0(true);
  EXPECT_NE(S->DefaultMaterial()->FindTexturePoolEntryByName("Texture0"), nullptr);
  // The generated uniform carries the name of the pool entry with an underscore in front, so
  // Texture0 is declared as _Texture0.
  const std::string FS = S->DefaultMaterial()->FragmentShaderSource().CodeText();
  EXPECT_NE(FS.find("uniform sampler2D _Texture0;"), std::string::npos);
}

TEST(DefaultMaterialSource, AddBitmapErrorsAndTheFullPool) {
  auto S = NewSource();
  auto Add = [&](const std::string& AName) {
    return S->AddBitmap(AName, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, dtUnsignedByte, false, true, false,
                        TContextShaderKind::PixelShader, TVexarisTextureKind::Texture2D);
  };
  try {
    Add("");
    FAIL() << "an empty name must raise";
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "failed to add bitmap to pool - no entry name supplied!");
  }
  int Added = 0;
  try {
    // The increment runs after Add has returned, so Added counts the successes: User0 to User23 go
    // in, the next call throws and leaves Added at 24. The bound of 100 ends the loop if nothing
    // throws.
    for (; Added < 100; ++Added) Add("User" + std::to_string(Added));
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "failed to add bitmap to pool - maximum number of textures in pool reached = 24");
  }
  EXPECT_EQ(Added, 24);
  // On a full pool an existing entry can still be declared again.
  EXPECT_NO_THROW(Add("User3"));
  // The unchanged count shows that declaring User3 again replaced an entry and did not add one.
  EXPECT_EQ(S->Bitmaps()->Count(), 24);
}

TEST(DefaultMaterialSource, EverySourceDeclarationFitsThePool) {
  // All standard entries at once: three maps, depth, reflection, refraction and eight shadow maps.
  auto S = NewSource();
  S->SetUseTexture0(true);
  S->SetUseNormalMapping(true);
  S->SetUseDisplacementMapping(true);
  S->SetShadows(true);
  S->SetReflections(true);
  EXPECT_NO_THROW(S->SetRefractions(true));
  // A plain TComponent is accepted as the depth pass; it need not implement the pass interface.
  // Owner is declared after S and is destroyed first, so SetDepthPass(nullptr) at the end of the
  // test drops the reference beforehand.
  TComponent Owner(nullptr);
  S->SetDepthPass(&Owner);
  EXPECT_NO_THROW(S->UpdateDefaultBitmaps());
  EXPECT_EQ(S->Bitmaps()->Count(), 14);
  S->SetDepthPass(nullptr);
}

TEST(DefaultMaterialSource, MissingMapsRaiseAtRunTimeAndGiveNilInTheDesigner) {
  auto S = NewSource();
  // Message is the exact text of the exception. The same getters are called again further down
  // with designing on, where they must return null instead of raising.
  struct TCase {
    const char* Message;
    std::function<TVexarisTextureBitmap*()> Get;
  } Cases[] = {
      {"Texture0 not activated in material", [&] { return S->Texture(); }},
      {"NormalMapTexture not activated in material", [&] { return S->NormalMap(); }},
      {"DisplacementMapTexture not activated in material", [&] { return S->DisplacementMap(); }},
  };
  for (const TCase& C : Cases) {
    try {
      C.Get();
      ADD_FAILURE() << C.Message;
    } catch (const Exception& E) {
      EXPECT_STREQ(E.what(), C.Message);
    }
  }
  try {
    S->GetTextureTiling(0);
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "TVexarisDefaultMaterialSource.GetTextureTiling - invalid texture index");
  }
  // From here the lookups that raised above must answer quietly: the getters give null and the
  // tiling a zero, even for index 5.
  S->SetDesigning(true);
  for (const TCase& C : Cases) EXPECT_EQ(C.Get(), nullptr);
  EXPECT_EQ(S->GetTextureTiling(5).X, 0);
  // In the designer the texture setter declares the entry it needs.
  S->SetDesigning(false);
  S->DefaultMaterial()->SetUseTexture0(true);
  S->SetDesigning(true);
  auto B = TVexarisTextureBitmap::Create(2, 2);
  S->SetTexture(B.get());
  ASSERT_NE(S->Texture(), nullptr);
  EXPECT_EQ(S->Texture()->Width(), 2);
}

// ---- pass inputs ----------------------------------------------------------------------------------

class TFakePass : public TComponent, public IVexarisMaterialPass {
public:
  // AMark goes into m11, the first float of the matrix, so a test that reads the block can tell
  // which pass a matrix came from.
  TFakePass(TVexarisMaterialPassKind AKind, float AMark) : TComponent(nullptr), Kind(AKind) {
    Matrix.m11 = AMark;
    Matrix.m44 = 1;
  }
  TVexarisMaterialPassKind MaterialPassKind() const override { return Kind; }
  bool MaterialPassEnabled() const override { return Enabled; }
  TTexture* MaterialPassOutputTexture() override { return Output; }
  TMatrix3D MaterialPassTextureMatrix(TContext3D*, bool AUseBias) override {
    TMatrix3D M = Matrix;
    // The bias argument is recorded in m12, the second float, which lets a test check from the
    // block that the matrix was requested with bias.
    M.m12 = AUseBias ? 1.0f : 0.0f;
    return M;
  }
  // A blur pass points through this to the depth pass whose result it blurs. The pointer is not
  // owned, and it is null unless a test sets it.
  IVexarisMaterialPass* MaterialPassInput() const override { return Input; }

  TVexarisMaterialPassKind Kind;
  bool Enabled = true;
  // Null suffices for the tests that look at matrices; the test that counts texture bindings sets
  // a real texture here.
  TTexture* Output = nullptr;
  TMatrix3D Matrix;
  IVexarisMaterialPass* Input = nullptr;
};

TEST(DefaultMaterialSource, FreedPassControllersLeaveTheirInputs) {
  auto S = NewSource();
  auto Shadow = std::make_unique<TFakePass>(TVexarisMaterialPassKind::ShadowMap, 1);
  auto Depth = std::make_unique<TFakePass>(TVexarisMaterialPassKind::CustomDepth, 1);
  S->SetShadowMapPass(3, Shadow.get());
  S->SetDepthPass(Depth.get());
  EXPECT_EQ(S->GetShadowMapPass(3), Shadow.get());
  // The same input can be found by index and by the name of its pool entry, so both ways must lead
  // to the pass.
  EXPECT_EQ(S->Inputs().at("ShadowMapTexture3"), Shadow.get());
  EXPECT_TRUE(S->DefaultMaterial()->DepthMapping());
  EXPECT_EQ(S->GetShadowMapPass(5), nullptr);
  // Freeing a controller has to clear the pointer the source holds; otherwise the getters below
  // would hand out pointers to destroyed objects.
  Shadow.reset();
  Depth.reset();
  EXPECT_EQ(S->GetShadowMapPass(3), nullptr);
  EXPECT_EQ(S->DepthPass(), nullptr);
}

// A behaviour that adds nothing.
class TQuietBehaviour : public TVexarisMaterialBehaviour {
public:
  explicit TQuietBehaviour(TComponent* AOwner) : TVexarisMaterialBehaviour(AOwner) {}
  // Returns false and leaves the output arguments alone, since there is no uniform buffer to
  // register.
  bool DoOnRegisterUniformBuffer(std::string&, std::unique_ptr<std::uint8_t[]>&, int&) override { return false; }
  void DoOnCreateShader(TVexarisNodeBuilder*, TContextShaderKind) override {}
  void DoOnUpdateShader(TVexarisNodeBuilder*, TContextShaderKind) override {}
  void DoOnRemoveShader(TVexarisNodeBuilder*, TContextShaderKind) override {}
  void Apply(TMaterial*, TContext3D*, TVexarisMaterialBehaviourItem*) override {}
};

// Sources of the kinds this library makes, among siblings under one owner: what each refers to
// (pass inputs, behaviours attached, set on an item or copied into another source's item) is
// dropped when it is freed, whether it shares the source's owner or lives elsewhere.
TEST(DefaultMaterialSource, EveryKindDropsWhatItRefersToWhenThatIsFreed) {
  using TMake = std::function<TVexarisDefaultMaterialSource*(TComponent*)>;
  // The factories return the base type, as the steps below use just the members of
  // TVexarisDefaultMaterialSource. A new kind of source is covered by adding a row.
  const std::vector<std::pair<const char*, TMake>> Kinds = {
      {"default", [](TComponent* O) { return new TVexarisDefaultMaterialSource(O); }},
      {"Phong", [](TComponent* O) { return new TVexarisPhongMaterialSource(O); }},
      {"bump map", [](TComponent* O) { return new TVexarisBumpMapMaterialSource(O); }},
      {"PBR", [](TComponent* O) { return new TVexarisPBRMaterialSource(O); }},
      {"vertex colour", [](TComponent* O) { return new TVexarisVertexColorMaterialSource(O); }},
  };
  for (const auto& [Kind, Make] : Kinds) {
    SCOPED_TRACE(Kind);
    TComponent Owner(nullptr);
    TComponent Elsewhere(nullptr);
    TVexarisDefaultMaterialSource* S = Make(&Owner);
    TVexarisDefaultMaterialSource* Other = Make(&Owner);
    // The objects to be freed cover both situations: Depth, Attached and Copied share the owner of
    // S, while Shadow and Set belong to Elsewhere, so news of their end cannot come through the
    // owner of S.
    auto* Depth = new TComponent(&Owner);
    auto* Shadow = new TComponent(&Elsewhere);
    auto* Attached = new TQuietBehaviour(&Owner);
    auto* Set = new TQuietBehaviour(&Elsewhere);
    auto* Copied = new TQuietBehaviour(&Owner);
    S->SetDepthPass(Depth);
    S->SetShadowMapPass(2, Shadow);
    S->AttachMaterialBehaviour(Attached);
    S->Behaviours()->Add()->SetBehaviour(Set);
    S->Behaviours()->Add()->SetBehaviour(Copied);
    // S holds Attached at item 0, Set at 1 and Copied at 2. Assign makes Other refer to Copied
    // without a SetBehaviour call of its own, and Other must still drop it when Copied is freed.
    Other->Behaviours()->Add()->Assign(S->Behaviours()->Items(2));
    ASSERT_EQ(S->Behaviours()->Count(), 3);
    ASSERT_EQ(S->Behaviours()->Items(0)->Behaviour(), Attached);
    ASSERT_EQ(Other->Behaviours()->Items(0)->Behaviour(), Copied);
    // Siblings come and go: the owner decides again who hears it.
    delete new TComponent(&Owner);
    delete Depth;
    delete Shadow;
    delete Attached;
    delete Set;
    delete Copied;
    EXPECT_EQ(S->DepthPass(), nullptr);
    EXPECT_EQ(S->GetShadowMapPass(2), nullptr);
    for (int I = 0; I < 3; ++I) EXPECT_EQ(S->Behaviours()->Items(I)->Behaviour(), nullptr) << I;
    EXPECT_EQ(Other->Behaviours()->Items(0)->Behaviour(), nullptr);
  }
}

// ---- apply steps on the GL context ----------------------------------------------------------------

template <class T>
T At(const TVexarisShaderData& AData, std::size_t AOffset) {
  // AOffset counts bytes from the start of the block, and the caller must keep AOffset + sizeof(T)
  // inside it. Copying the bytes avoids the alignment and aliasing rules that a cast pointer would
  // have to meet.
  T V;
  std::memcpy(&V, reinterpret_cast<const std::uint8_t*>(&AData) + AOffset, sizeof(T));
  return V;
}

// The vector is the direction in which the light travels; the lit cube test negates it to get the
// direction to the light. White light at intensity 1 with black ambient keeps light colour out of
// the expected values. A disabled light differs in Enabled alone.
TVexarisShaderLight DirectionalLight(float AX, float AY, float AZ, bool AEnabled = true) {
  TVexarisShaderLight L;
  L.LightType = 0;
  L.Direction = TVector3D::Create(AX, AY, AZ, 0);
  L.Diffuse = TAlphaColorF::Create(1, 1, 1, 1);
  L.Specular = TAlphaColorF::Create(1, 1, 1, 1);
  L.Ambient = TAlphaColorF::Create(0, 0, 0, 1);
  L.Intensity = 1;
  L.ConstantAttenuation = 1;
  L.Enabled = AEnabled ? 1 : 0;
  return L;
}

using DefaultMaterialApply = GLMaterialTest;

// One scene in which AMaterial is applied; the program it left current.
TShaderProgram* DrawOnce(TTextureContext& AContext, TVexarisDefaultMaterial* AMaterial) {
  // Runs the apply steps in a scene without drawing geometry, which is enough to choose the
  // program and fill its block. The pointer returned is not owned by the caller and lasts as long
  // as the program is kept.
  EXPECT_TRUE(AContext->BeginScene());
  AMaterial->Apply(AContext.Context);
  AContext->UnsetInstances();
  AContext->EndScene();
  return TVexarisContext::GetCurrentProgram();
}

// What the current program's "ShaderData" block holds, read back from the driver.
std::vector<std::uint8_t> CurrentGPUShaderData() {
  TShaderProgram* P = TVexarisContext::GetCurrentProgram();
  const TUniformBufferStruct* E = P ? P->GetUniformBufferByName("ShaderData") : nullptr;
  // The vector starts zero-filled, and without a program or a block of that name it is returned
  // like that, so a comparison with a filled CPU copy fails instead of reading through null.
  std::vector<std::uint8_t> Bytes(sizeof(TVexarisShaderData));
  if (!E) return Bytes;
  // This changes the general uniform buffer binding and clears it afterwards. The indexed binding
  // through which a program reads its block stays as it was.
  gl.glBindBuffer(GL_UNIFORM_BUFFER, E->Buffer->Handle());
  gl.glGetBufferSubData(GL_UNIFORM_BUFFER, 0, GLsizeiptr(Bytes.size()), Bytes.data());
  gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
  return Bytes;
}

TEST_F(DefaultMaterialApply, TheBlockHoldsTheContextStateAfterADraw) {
  TTextureContext C(32, 16);
  auto S = NewSource();
  S->SetUseLighting(true);
  TVexarisDefaultMaterial* M = S->DefaultMaterial();
  // 40 lights, every fifth disabled: the first 32 enabled ones are packed.
  for (int I = 0; I < 40; ++I) C->AddLight(DirectionalLight(0, 0, -1, I % 5 != 4));
  // Fog is off but has mode 2, and both distances lie outside the accepted range, so one draw
  // shows the stored mode and both clamps.
  C->SetFog(TVexarisFogSettings::Create(false, 2, 0.5f, -3, 5000));
  C->ActivateClipPlane(0, TPlaneF::Create(0, 1, 0, 2));
  const TMatrix3D View = TMatrix3D::CreateLookAtRH(TPoint3D::Create(3, 4, 5), TPoint3D::Create(0, 0, 0),
                                                   TPoint3D::Create(0, 1, 0));
  C->SetCameraMatrix(View);
  const TMatrix3D Model = TMatrix3D::CreateTranslation(TPoint3D::Create(1, 2, 3));
  C->SetMatrix(Model);
  ASSERT_TRUE(C->BeginScene());
  M->Apply(C.Context);
  C->UnsetInstances();
  C->EndScene();
  // D refers to the live block and is no copy, so the checks after the second Apply read the new
  // values through it.
  const TVexarisShaderData& D = M->ShaderData();

  EXPECT_EQ(At<std::int32_t>(D, 5504), 32) << "lights count";
  for (int I = 0; I < 32; ++I) EXPECT_EQ(At<std::int32_t>(D, 896 + 144 * I + 140), 1) << "light " << I;
  EXPECT_EQ(At<std::int32_t>(D, 5520), 2) << "fog off keeps the mode without flag 1";
  EXPECT_FLOAT_EQ(At<float>(D, 5528), 0.1f) << "fog start clamped";
  EXPECT_FLOAT_EQ(At<float>(D, 5532), 1000.0f) << "fog end clamped";
  EXPECT_EQ(At<std::int32_t>(D, 5508), 1) << "options: clipping plane";
  EXPECT_FLOAT_EQ(At<float>(D, 5664 + 4), 1.0f);
  EXPECT_FLOAT_EQ(At<float>(D, 5664 + 12), 2.0f);
  EXPECT_FLOAT_EQ(At<float>(D, 5648), 32.0f) << "view size";
  EXPECT_FLOAT_EQ(At<float>(D, 5652), 16.0f);
  EXPECT_FLOAT_EQ(At<float>(D, 5656), C->NearPlane());
  EXPECT_FLOAT_EQ(At<float>(D, 5660), C->FarPlane());
  // The eye is where the camera was put; it must not depend on how the view matrix is stored.
  EXPECT_NEAR(At<float>(D, 208), 3, 1e-4);
  EXPECT_NEAR(At<float>(D, 212), 4, 1e-4);
  EXPECT_NEAR(At<float>(D, 216), 5, 1e-4);
  EXPECT_FLOAT_EQ(At<float>(D, 220), 1);
  // The view direction points from the eye to the target.
  const float Len = std::sqrt(9.0f + 16 + 25);
  EXPECT_NEAR(At<float>(D, 224), -3 / Len, 1e-4);
  EXPECT_NEAR(At<float>(D, 228), -4 / Len, 1e-4);
  EXPECT_NEAR(At<float>(D, 232), -5 / Len, 1e-4);
  // View matrix at 64 unchanged; the model-view-projection at 0 is model * view * projection.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const std::uint8_t*>(&D) + 64, &View, 64), 0);
  // The products are compared bit for bit, so this one must be grouped as the material groups it:
  // floating-point multiplication can give other last bits in another grouping.
  const TMatrix3D MVP = Model * View * C->CurrentProjectionMatrix();
  EXPECT_EQ(std::memcmp(reinterpret_cast<const std::uint8_t*>(&D), &MVP, 64), 0);
  EXPECT_FLOAT_EQ(At<float>(D, 352), 1.0f) << "opacity in _Features.x";
  EXPECT_FLOAT_EQ(At<float>(D, 6332), 1.0f) << "normal intensity";
  S->SetInverseNormalMapping(true);
  ASSERT_TRUE(C->BeginScene());
  // The plane accounted for the options value 1 above. It is switched off first so that the 2
  // expected below stands for translucent rendering alone.
  C->DeactivateClipPlane(0);
  C->SetTranslucentRendering(true);
  M->Apply(C.Context);
  C->UnsetInstances();
  C->SetTranslucentRendering(false);
  C->EndScene();
  // Inverse normal mapping is passed on as the sign of the intensity: the same value 1 is stored
  // as -1.
  EXPECT_FLOAT_EQ(At<float>(D, 6332), -1.0f) << "inverted normal intensity";
  EXPECT_EQ(At<std::int32_t>(D, 5508), 2) << "options: translucent only";
  EXPECT_FLOAT_EQ(At<float>(D, 5664 + 12), 0.0f) << "inactive plane is zero";
  C->ClearLights();
}

TEST_F(DefaultMaterialApply, PassInputsFeedShadowMapsReflectionAndTime) {
  TTextureContext C(8, 8);
  auto S = NewSource();
  S->SetShadows(true);
  S->SetReflections(true);
  TVexarisDefaultMaterial* M = S->DefaultMaterial();
  // Each pass carries a different mark, so the first float of a slot names its source. The 99 of
  // the blur must not appear: slot 2 has to show 6, the mark of the depth pass behind it.
  TFakePass Map3(TVexarisMaterialPassKind::ShadowMap, 3);
  TFakePass Map8(TVexarisMaterialPassKind::ShadowMap, 8);
  TFakePass Other(TVexarisMaterialPassKind::Other, 5);
  TFakePass VsmDepth(TVexarisMaterialPassKind::VarianceShadowMap, 6);
  TFakePass VsmBlur(TVexarisMaterialPassKind::VarianceShadowMapBlur, 99);
  VsmBlur.Input = &VsmDepth;
  TFakePass Reflection(TVexarisMaterialPassKind::Reflection, 7);
  S->SetShadowMapPass(3, &Map3);
  S->SetShadowMapPass(8, &Map8);
  S->SetShadowMapPass(1, &Other);
  S->SetShadowMapPass(2, &VsmBlur);
  S->SetReflectionPass(&Reflection);
  const double Created = M->StartTime();

  auto Draw = [&] { DrawOnce(C, M); };
  Draw();
  const TVexarisShaderData& D = M->ShaderData();
  // Slot N starts at 5680 + 64 * N. A slot 8 would start at 6192, which is where the reflection
  // matrix lies, so the zero expected there also shows that the pass at index 8 was not written
  // past the eight slots.
  auto MapM11 = [&](int N) { return At<float>(D, 5680 + 64 * N); };
  EXPECT_FLOAT_EQ(MapM11(3), 3) << "element 3 from the pass at index 3";
  EXPECT_FLOAT_EQ(At<float>(D, 5680 + 64 * 3 + 4), 1) << "with bias";
  EXPECT_FLOAT_EQ(MapM11(2), 6) << "a blur takes its depth pass's matrix";
  EXPECT_FLOAT_EQ(MapM11(1), 0) << "another kind of pass is skipped";
  for (int N = 0; N < 8; ++N) {
    if (N != 2 && N != 3) {
      EXPECT_FLOAT_EQ(MapM11(N), 0) << N;
    }
  }
  EXPECT_FLOAT_EQ(At<float>(D, 6192), 0) << "reflection power 0 leaves the matrix";
  S->SetReflectionPower(0.5f);
  // With a power of 0 the reflection matrix was left alone; now that the power is above 0, the
  // draw has to take it from the pass, whose mark is 7.
  Draw();
  EXPECT_FLOAT_EQ(At<float>(D, 6192), 7);
  EXPECT_FLOAT_EQ(At<float>(D, 6192 + 4), 1) << "reflection matrix with bias";
  // Time stays at its creation values while measuring is off.
  EXPECT_EQ(M->StartTime(), Created);
  EXPECT_EQ(M->DeltaTime(), 0);
}

// A function of the vertex stage that reads the block's model-view-projection matrix.
class TReadsMVPNode : public TVexarisNodeEntity {
public:
  using TVexarisNodeEntity::TVexarisNodeEntity;
  // Which column is returned does not matter to the test; what counts is that the vertex text now
  // uses the matrix.
  void Print(std::string& AOut) const override { AOut += "vec4 ReadsMVP() { return _ModelViewProjectionMatrix[3]; }\r\n"; }
};

class TReadsMVPBehaviour : public TVexarisMaterialBehaviour {
public:
  TReadsMVPBehaviour() : TVexarisMaterialBehaviour(nullptr) {}
  bool DoOnRegisterUniformBuffer(std::string&, std::unique_ptr<std::uint8_t[]>&, int&) override { return false; }
  void DoOnCreateShader(TVexarisNodeBuilder* ABuilder, TContextShaderKind AKind) override {
    // The function goes into the vertex stage alone, and just when the builder has a globals
    // section to hold it.
    if (AKind != TContextShaderKind::VertexShader || !ABuilder->Globals()) return;
    // The reference id ties the new node to this behaviour object.
    ABuilder->Globals()->Functions()->AddNew<TReadsMVPNode>()->SetReferenceIDByObject(this);
  }
  void DoOnUpdateShader(TVexarisNodeBuilder*, TContextShaderKind) override {}
  void DoOnRemoveShader(TVexarisNodeBuilder*, TContextShaderKind) override {}
  void Apply(TMaterial*, TContext3D*, TVexarisMaterialBehaviourItem*) override {}
};

TEST_F(DefaultMaterialApply, AStageThatReadsTheModelViewProjectionMatrixGetsItOnEveryDraw) {
  TTextureContext C(8, 8);
  // Declared before S, so it outlives the source it is attached to.
  TReadsMVPBehaviour Reader;
  auto S = NewSource();
  S->AttachMaterialBehaviour(&Reader);
  TVexarisDefaultMaterial* M = S->DefaultMaterial();
  TShaderProgram* P = DrawOnce(C, M);
  ASSERT_NE(P, nullptr);
  const TContextShaderCode& Code = M->VertexShaderSource().Code;
  ASSERT_NE(std::string(Code.begin(), Code.end()).find("return _ModelViewProjectionMatrix[3];"), std::string::npos)
      << "the vertex stage drawn with reads the matrix";
  for (const float X : {1.0f, -2.0f, 5.0f}) {
    const std::int64_t Before = P->UniformUploadBytes();
    C->SetMatrix(TMatrix3D::CreateTranslation(TPoint3D::Create(X, 0, 0)));
    ASSERT_EQ(DrawOnce(C, M), P);
    EXPECT_GT(P->UniformUploadBytes(), Before) << X;
    // Moving the object must upload something, but no more than one matrix of 64 bytes, so
    // resending the whole block would fail.
    EXPECT_LE(P->UniformUploadBytes() - Before, std::int64_t(sizeof(TMatrix3D))) << X;
    const std::vector<std::uint8_t> G = CurrentGPUShaderData();
    // The whole block is compared, matrix included, because this vertex stage reads it. SameAsCPU
    // in the next test leaves the first 64 bytes out.
    EXPECT_EQ(std::memcmp(G.data(), &std::as_const(*M).ShaderData(), G.size()), 0) << X;
  }
}

TEST_F(DefaultMaterialApply, ARepeatedDrawUploadsNothingAndTheGPUBlockFollowsEveryChange) {
  TTextureContext C(8, 8);
  auto S = NewSource();
  S->SetUseLighting(true);
  S->SetShadows(true);
  S->SetReflections(true);
  TVexarisDefaultMaterial* M = S->DefaultMaterial();
  C->AddLight(DirectionalLight(0, 0, -1));
  // Light 5 has a map from the start: which lights have one is part of the program.
  TFakePass FirstMap(TVexarisMaterialPassKind::ShadowMap, 2);
  S->SetShadowMapPass(5, &FirstMap);
  auto Draw = [&] { DrawOnce(C, M); };
  const auto GPUBlock = CurrentGPUShaderData;
  // Every byte after the model-view-projection matrix, which no stage of these programs reads.
  constexpr std::size_t Unread = sizeof(TMatrix3D);
  auto SameAsCPU = [&] {
    const std::vector<std::uint8_t> G = GPUBlock();
    // Read through the const view: the writable one tells the material it may have changed.
    const auto* CPU = reinterpret_cast<const std::uint8_t*>(&std::as_const(*M).ShaderData());
    return std::memcmp(G.data() + Unread, CPU + Unread, G.size() - Unread) == 0;
  };
  Draw();
  // The upload counters belong to this one program, so the rest of the test makes sense just as
  // long as it stays current; the loop below asserts that for each case.
  TShaderProgram* P = TVexarisContext::GetCurrentProgram();
  ASSERT_NE(P, nullptr);
  EXPECT_TRUE(SameAsCPU());
  const std::int64_t Count = P->UniformUploadCount(), Bytes = P->UniformUploadBytes();
  Draw();
  EXPECT_EQ(P->UniformUploadCount(), Count) << "the second of two identical draws uploads nothing";
  EXPECT_EQ(P->UniformUploadBytes(), Bytes);

  // Another object: the CPU copy takes its product, and nothing goes up, since no stage reads it
  // (a new block per object makes a driver copy its fragment state per draw).
  C->SetMatrix(TMatrix3D::CreateTranslation(TPoint3D::Create(1, 2, 3)));
  Draw();
  EXPECT_EQ(P->UniformUploadCount(), Count) << "a new model matrix alone uploads nothing";
  const TMatrix3D MVP = C->CurrentMatrix() * C->CurrentCameraMatrix() * C->GetCurrentProjectionMatrix();
  // The CPU copy has to follow the model matrix even though these 64 bytes were not sent to the
  // GPU.
  EXPECT_EQ(std::memcmp(&std::as_const(*M).ShaderData().ModelViewProjectionMatrix, &MVP, sizeof MVP), 0);
  EXPECT_TRUE(SameAsCPU());

  // Each change between draws reaches the GPU block, and only the span it touched goes up.
  TFakePass Map(TVexarisMaterialPassKind::ShadowMap, 4);
  TFakePass Reflection(TVexarisMaterialPassKind::Reflection, 7);
  struct TCase {
    const char* What;
    std::function<void()> Change;
    // An upper limit for the upload that follows the change. The tight ones match the value
    // changed: 4 bytes for a float, 16 for four floats, 64 for a matrix, 144 for a light. A setter
    // that touches more of the block than its own value would exceed its limit.
    std::int64_t MaxBytes;
  };
  const TCase Cases[] = {
      // Everything else the matrix step reads, each through its own setter.
      {"camera matrix", [&] { C->SetCameraMatrix(TMatrix3D::CreateTranslation(TPoint3D::Create(0, 0, -4))); }, 6352},
      {"angle of view", [&] { C->SetCameraAngleOfView(30); }, 6352},
      {"render-to matrix", [&] { C->SetRenderToMatrix(TMatrix3D::CreateScaling(TPoint3D::Create(2, 2, 1))); }, 6352},
      {"centre offset", [&] { C->SetCenterOffset(TPointF::Create(0.25f, 0)); }, 6352},
      {"projection matrix", [&] { C->SetProjectionMatrix(TMatrix3D::CreateScaling(TPoint3D::Create(3, 3, 1))); }, 6352},
      {"near plane", [&] { C->SetNearPlane(0.5f); }, 6352},
      {"scene boundary", [&] { C->SetSceneBoundary(TBoundingBox::Create(-1, -2, -3, 1, 2, 3)); }, 6352},
      {"frustum", [&] {
         C->SetFrustum(TVexarisFrustum::Create(45, 1, 1, 50, TPoint3D::Create(0, 0, 5), TPoint3D::Create(0, 0, -1),
                                               TPoint3D::Create(0, 1, 0), TPoint3D::Create(1, 0, 0)));
       }, 6352},
      {"clipping plane changed in place", [&] {
         C->ActivateClipPlane(0, TPlaneF::Create(0, 1, 0, 2));
         // The plane is applied once and then edited through the pointer, with no setter of the
         // context involved, so the next draw has to notice the new value by itself. What this
         // inner Apply uploads is not counted, since Before is taken after Change.
         M->Apply(C.Context);
         C->UnsetInstances();
         C->GetClippingPlane(0)->Plane = TPlaneF::Create(1, 0, 0, 1);
       }, 6352},
      {"light colour", [&] { C->ClearLights(); C->AddLight(DirectionalLight(0, -1, 0)); }, 144},
      {"shadow-map input replaced after drawing", [&] { S->SetShadowMapPass(5, &Map); }, 64},
      {"reflection input and power", [&] { S->SetReflectionPass(&Reflection); S->SetReflectionPower(0.5f); }, 6352},
      // Each kind of value a user sets between two draws, also straight into the block.
      {"diffuse colour", [&] { S->SetDiffuseF(TAlphaColorF::Create(0.1f, 0.2f, 0.3f, 1)); }, 16},
      {"shininess", [&] { S->SetShininess(7); }, 4},
      {"alpha cutoff", [&] { S->SetAlphaCutoff(0.25f); }, 4},
      {"displacement", [&] { S->SetDisplacement(TVector3D::Create(1, 2, 3, 0)); }, 16},
      {"tone-mapping exposure", [&] { S->SetTonemappingExposure(2); }, 4},
      {"normal intensity", [&] { S->SetNormalIntensity(3); }, 4},
      {"metallic bias", [&] { S->SetMetallicBias(0.5f); }, 4},
      {"fog", [&] {
         TVexarisFogSettings F = C->Fog();
         F.Enabled = true;
         F.Density = 0.5f;
         C->SetFog(F);
       }, 8},
      {"written into the block", [&] { M->ShaderData().Brightness = 3; }, 4},
  };
  // The cases build on one another: each starts from the state its predecessors left, so a row
  // inserted in the middle changes what the later ones start with.
  for (const TCase& K : Cases) {
    K.Change();
    const std::int64_t Before = P->UniformUploadBytes();
    Draw();
    ASSERT_EQ(TVexarisContext::GetCurrentProgram(), P) << K.What;
    EXPECT_TRUE(SameAsCPU()) << K.What;
    EXPECT_GT(P->UniformUploadBytes(), Before) << K.What;
    EXPECT_LE(P->UniformUploadBytes() - Before, K.MaxBytes) << K.What;
  }
  const TVexarisShaderData& D = M->ShaderData();
  // The 4 is the mark of Map; the pass it replaced at index 5 would have left a 2.
  EXPECT_FLOAT_EQ(At<float>(D, 5680 + 64 * 5), 4) << "the shadow input replaced after the first draws is read";
  EXPECT_FLOAT_EQ(At<float>(D, 6192), 7) << "so is the reflection pass";
  C->ClearLights();
}

TEST_F(DefaultMaterialApply, ChangesBetweenDrawsRegisterOnceAndReplacedStagesGo) {
  TTextureContext C(8, 8);
  auto S = NewSource();
  TVexarisDefaultMaterial* M = S->DefaultMaterial();
  auto Draw = [&] { DrawOnce(C, M); };
  Draw();
  ASSERT_NE(M->VertexShader(), nullptr);
  const std::string Name = M->VertexShader()->Name();
  // The prefix has 8 characters, the digits 16 and the extension 4, which makes 28. The digits
  // themselves are not compared, just the length and the prefix.
  EXPECT_EQ(Name.size(), std::string("default-0123456789ABCDEF.fvs").size());
  EXPECT_EQ(Name.rfind("default-", 0), 0u);
  EXPECT_EQ(TShaderManager::FindShader(Name), M->VertexShader());
  // The counts are taken after the first draw, so the checks below measure what the later changes
  // add.
  const long long Registered = M->RegistrationCount();
  const long long Generated = M->GenerationCount();
  const int Programs = TVexarisContext::ProgramCount();
  // Three changes come before a single draw and end with lighting on. The work has to wait for the
  // draw, so registration and generation each rise by one and not by three.
  S->SetUseLighting(true);
  S->SetUseLighting(false);
  S->SetUseLighting(true);
  EXPECT_TRUE(M->UpdateShaderProgramPending());
  Draw();
  EXPECT_EQ(M->RegistrationCount(), Registered + 1);
  EXPECT_EQ(M->GenerationCount(), Generated + 1);
  EXPECT_EQ(TVexarisContext::ProgramCount(), Programs + 1) << "the replaced program is kept for a switch back";
  // The count covers programs that were replaced and not the one in use, hence 1 after the first
  // replacement.
  EXPECT_EQ(M->KeptProgramCount(), 1u);
  EXPECT_NE(TVexarisContext::GetCurrentProgram(), nullptr);
  // A change that leaves the texts as they were keeps the programs.
  M->MaterialChanged();
  Draw();
  EXPECT_EQ(M->RegistrationCount(), Registered + 1);
  // Another material never shares the names.
  auto Other = NewSource();
  ASSERT_TRUE(C->BeginScene());
  Other->DefaultMaterial()->Apply(C.Context);
  C->UnsetInstances();
  C->EndScene();
  EXPECT_NE(Other->DefaultMaterial()->VertexShader()->Name(), M->VertexShader()->Name());
  // Taken while both materials are alive. Other gives back two stages, and S gives back two more
  // although it has drawn two states: the stages of its replaced program are no longer registered,
  // even though that program is kept.
  const int Shaders = TShaderManager::ShaderCount();
  Other.reset();
  EXPECT_EQ(TShaderManager::ShaderCount(), Shaders - 2) << "a freed material unregisters its stages";
  EXPECT_EQ(TVexarisContext::ProgramCount(), Programs + 1);
  S.reset();
  EXPECT_EQ(TShaderManager::ShaderCount(), Shaders - 4);
  // Programs was read when S had built one program. S then built a second, and both go with it,
  // which leaves one less than that first count.
  EXPECT_EQ(TVexarisContext::ProgramCount(), Programs - 1) << "its recent programs go with it";
}

// A switch toggled between states with a draw after each change compiles each state once: a
// state drawn before takes its program back, however many other states came in between.
TEST_F(DefaultMaterialApply, EveryStateDrawnBeforeTakesItsProgramBack) {
  TTextureContext C(8, 8);
  auto S = NewSource();
  TVexarisDefaultMaterial* M = S->DefaultMaterial();
  auto Draw = [&] { return DrawOnce(C, M); };
  // Both totals are read before the first draw, so the differences checked below are what this
  // material adds.
  const int Programs = TVexarisContext::ProgramCount();
  const long long Stages = TShaderManager::RegistrationCount();
  TShaderProgram* Off = Draw();
  S->SetUseLighting(true);
  TShaderProgram* On = Draw();
  ASSERT_NE(Off, On);
  for (int I = 0; I < 40; ++I) {
    S->SetUseLighting(I % 2 != 0);
    EXPECT_EQ(Draw(), I % 2 ? On : Off) << I;
  }
  EXPECT_EQ(M->RegistrationCount(), 2);
  EXPECT_EQ(TShaderManager::RegistrationCount(), Stages + 4) << "two stages per state, made once";
  EXPECT_EQ(TVexarisContext::ProgramCount(), Programs + 2);
  // Six curves in turn, eight rounds: six programs, each built in the first round.
  const TVexarisTonemapping Curves[] = {tmNone, tmExposure, tmReinhard, tmFilmic, tmHill, tmNarkowicz};
  std::map<TVexarisTonemapping, TShaderProgram*> Built;
  for (int Round = 0; Round < 8; ++Round)
    for (const TVexarisTonemapping Curve : Curves) {
      S->SetTonemapping(Curve);
      TShaderProgram* P = Draw();
      // The first round records the program of each curve; the seven later rounds must get the
      // same pointers back.
      if (Round == 0) Built[Curve] = P;
      EXPECT_EQ(P, Built[Curve]) << "round " << Round << ", curve " << int(Curve);
    }
  EXPECT_EQ(M->RegistrationCount(), 2 + 5) << "tmNone with lighting on was drawn before";
  EXPECT_EQ(TShaderManager::RegistrationCount(), Stages + 2 * (2 + 5));
  // Seven programs exist by now, and the one in use does not count as kept, which gives 6.
  EXPECT_EQ(M->KeptProgramCount(), std::size_t(2 + 5 - 1));
  EXPECT_EQ(TVexarisContext::ProgramCount(), Programs + 2 + 5);
  S.reset();
  EXPECT_EQ(TVexarisContext::ProgramCount(), Programs) << "the kept programs go with the material";
}

// The indices n of the maps the fragment program evaluates a shadow with.
std::vector<int> ShadowEvaluations(const std::string& AText) {
  std::vector<int> Found;
  const std::string Call = "return ShadowCalculation(_ShadowMapTexture";
  // One character after the name is enough to read the index, since the maps are numbered 0 to 7.
  // The result keeps the order of the text and any repeats, so a map evaluated twice would fail
  // the comparison.
  for (auto At = AText.find(Call); At != std::string::npos; At = AText.find(Call, At + 1))
    Found.push_back(AText[At + Call.size()] - '0');
  return Found;
}

TEST_F(DefaultMaterialApply, OnlyLightsWithABoundShadowMapEvaluateOneAndEachSetIsBuiltOnce) {
  TTextureContext C(8, 8);
  auto S = NewSource();
  S->SetUseLighting(true);
  S->SetShadows(true);
  TVexarisDefaultMaterial* M = S->DefaultMaterial();
  auto Draw = [&] { return DrawOnce(C, M); };
  TFakePass Map0(TVexarisMaterialPassKind::ShadowMap, 1);
  // Held by a unique_ptr so that the last step can free it while it is still bound.
  auto Map3 = std::make_unique<TFakePass>(TVexarisMaterialPassKind::VarianceShadowMap, 2);
  // A component without the pass interface: binding it must not make light 5 evaluate a map.
  TComponent NoPass(nullptr);
  struct TStep {
    const char* What;
    std::function<void()> Change;
    // The indices expected after this step, given all the steps before it. The steps are
    // cumulative and cannot be reordered without working out these lists again.
    std::vector<int> Maps;
  };
  const TStep Steps[] = {
      {"nothing bound", [] {}, {}},
      {"one map", [&] { S->SetShadowMapPass(0, &Map0); }, {0}},
      {"a second light's map", [&] { S->SetShadowMapPass(3, Map3.get()); }, {0, 3}},
      {"a component that is no pass", [&] { S->SetShadowMapPass(5, &NoPass); }, {0, 3}},
      {"beyond the eighth", [&] { S->SetShadowMapPass(8, &Map0); }, {0, 3}},
      {"the first unbound", [&] { S->SetShadowMapPass(0, nullptr); }, {3}},
      {"the first bound again", [&] { S->SetShadowMapPass(0, &Map0); }, {0, 3}},
      {"variance method", [&] { S->SetShadowMethod(TVexarisShadowMethod::VarianceShadowMapping); }, {0, 3}},
      {"the second map freed", [&] { Map3.reset(); }, {0}},
  };
  std::map<std::string, TShaderProgram*> Programs;
  bool ReadFirst = false;  // the text read before the draw, or the draw first
  for (const TStep& K : Steps) {
    K.Change();
    // The flag flips before use, so the first, third and later odd steps read the text ahead of
    // the draw and the even ones draw first. Both orders must lead to the same text.
    ReadFirst = !ReadFirst;
    if (ReadFirst) {
      EXPECT_EQ(ShadowEvaluations(M->FragmentShaderSource().CodeText()), K.Maps) << K.What;
    }
    const long long Registered = M->RegistrationCount();
    TShaderProgram* P = Draw();
    ASSERT_NE(P, nullptr) << K.What;
    ASSERT_NE(M->PixelShader(), nullptr);
    // This text comes from the shader drawn with, so the check covers the program in use and not
    // just what the material would generate now.
    const std::string Text = M->PixelShader()->GetSourceByArch(TContextShaderArch::GLSL).CodeText();
    EXPECT_EQ(ShadowEvaluations(Text), K.Maps) << K.What << ": the drawn program";
    EXPECT_TRUE(M->FragmentShaderSource().CodeText() == Text) << K.What << ": the text read is the text drawn";
    // The whole fragment text serves as the key. A step that leaves it unchanged, as binding
    // NoPass should, must register nothing and give the earlier program back. The variance step
    // expects the same indices as the step before, but its calls are written differently, so it
    // counts as a new set.
    const bool Seen = Programs.count(Text) != 0;
    EXPECT_EQ(M->RegistrationCount(), Registered + (Seen ? 0 : 1)) << K.What << ": built once per set";
    if (Seen) {
      EXPECT_EQ(P, Programs[Text]) << K.What << ": the program of the same set comes back";
    }
    Programs[Text] = P;
    EXPECT_EQ(Draw(), P) << K.What << ": a second draw keeps the program";
  }
  const std::string Text = M->FragmentShaderSource().CodeText();
  EXPECT_NE(Text.find("ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], p_ModelMatrix);"),
            std::string::npos)
      << "the variance call has no light direction";
}

// ---- the lit cube ---------------------------------------------------------------------------------

struct TCubeVertex {
  // Nine floats without gaps, 36 bytes. The vertex declarations in the tests expect the position
  // at 0, the normal at 12 and the tangent at 24, so the members cannot be reordered without
  // changing those.
  float X, Y, Z, NX, NY, NZ, TX, TY, TZ;
};

// Appends a cube that spans -1 to 1 on each axis. Corners are not shared between faces, because
// each face needs its own normal and tangent; that makes 24 vertices and 36 indices.
void BuildCube(std::vector<TCubeVertex>& AVertices, std::vector<std::uint16_t>& AIndices) {
  const float N[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const auto& F : N) {
    const TPoint3D Normal = TPoint3D::Create(F[0], F[1], F[2]);
    // U is an axis lying in the face, Y for the two X faces and X for the rest. It also becomes
    // the tangent.
    const TPoint3D U = std::fabs(F[0]) > 0 ? TPoint3D::Create(0, 1, 0) : TPoint3D::Create(1, 0, 0);
    // As V is Normal x U, U x V points back along the normal, so the four corners run
    // counter-clockwise when seen from outside.
    const TPoint3D V = Normal.CrossProduct(U);
    // Taken before the four corners are added, so it is the index of the first one. For the third
    // face it is 8, and the two triangles become 8, 9, 10 and 8, 10, 11.
    const auto Base = static_cast<std::uint16_t>(AVertices.size());
    for (const auto& [A, B] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
      const TPoint3D P = Normal + U * float(A) + V * float(B);
      AVertices.push_back({P.X, P.Y, P.Z, F[0], F[1], F[2], U.X, U.Y, U.Z});
    }
    for (std::uint16_t I : {0, 1, 2, 0, 2, 3}) AIndices.push_back(static_cast<std::uint16_t>(Base + I));
  }
}

TEST_F(DefaultMaterialApply, LitCubeMatchesLambertAndBlinnPerFace) {
  constexpr int W = 160, H = 120;
  constexpr TAlphaColor Background = 0xFF000000;
  TTextureContext C(W, H);
  auto S = NewSource();
  S->SetUseLighting(true);
  S->SetUseSpecular(true);
  const float Diffuse[3] = {1.0f, 0.8f, 0.6f};
  const float Spec = 0.5f, Shininess = 8;
  S->SetDiffuseF(TAlphaColorF::Create(Diffuse[0], Diffuse[1], Diffuse[2], 1));
  // Black ambient and emissive add nothing, so the expected colour consists of the Lambert and
  // Blinn terms alone.
  S->SetAmbientF(TAlphaColorF::Create(0, 0, 0, 1));
  S->SetEmissiveF(TAlphaColorF::Create(0, 0, 0, 1));
  S->SetSpecularF(TAlphaColorF::Create(Spec, Spec, Spec, 1));
  S->SetShininess(Shininess);

  const TPoint3D LightDir = TPoint3D::Create(-0.3f, -0.5f, -1.0f).Normalize();
  C->AddLight(DirectionalLight(LightDir.X, LightDir.Y, LightDir.Z));
  const TPoint3D Eye = TPoint3D::Create(0, 0, 6);
  C->SetCameraMatrix(TMatrix3D::CreateLookAtRH(Eye, TPoint3D::Create(0, 0, 0), TPoint3D::Create(0, 1, 0)));
  const double Angle = std::numbers::pi / 7;
  const TMatrix3D Model = TMatrix3D::CreateRotationY(Angle) * TMatrix3D::CreateRotationX(Angle);
  C->SetMatrix(Model);

  std::vector<TCubeVertex> Vertices;
  std::vector<std::uint16_t> Indices;
  BuildCube(Vertices, Indices);
  const TVertexDeclaration Declaration{{TVertexFormat::Vertex, 0}, {TVertexFormat::Normal, 12}, {TVertexFormat::Tangent, 24}};
  ASSERT_TRUE(C->BeginScene());
  C->Clear(TClearTargets{TClearTarget::Color, TClearTarget::Depth}, Background, 1.0f, 0);
  // With depth testing and writing on, a far face that comes later in the index list cannot cover
  // a near one.
  C->SetContextState(TContextState::csZTestOn);
  C->SetContextState(TContextState::csZWriteOn);
  C->DrawPrimitives(TPrimitivesKind::Triangles, Vertices.data(), Indices.data(), Declaration, sizeof(TCubeVertex),
                    int(Vertices.size()), 2, int(Indices.size()), S->DefaultMaterial(), 1.0f);
  C->EndScene();
  const auto Image = C.ReadBack();
  C->ClearLights();

  EXPECT_EQ(C.PixelAt(Image, 1, 1), Background);
  const TMatrix3D VP = C->CurrentCameraMatrix() * C->CurrentProjectionMatrix();
  const float N[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  int Visible = 0;
  for (const auto& F : N) {
    // The face centre and normal in world space, the Lambert and Blinn terms computed here.
    const TPoint3D Centre = TPoint3D::Create(F[0], F[1], F[2]) * Model;
    const TPoint3D Normal = Centre.Normalize();
    const TPoint3D ToEye = (Eye - Centre).Normalize();
    // Faces turned away or seen nearly edge-on are skipped, because the pixel at their projected
    // centre could belong to another face or lie close to an edge. Three must remain.
    if (Normal.DotProduct(ToEye) < 0.2) continue;
    ++Visible;
    const TPoint3D ToLight = TPoint3D::Create(-LightDir.X, -LightDir.Y, -LightDir.Z);
    const double Lambert = std::max(0.0, Normal.DotProduct(ToLight));
    const TPoint3D Half = (ToEye + ToLight).Normalize();
    // A face turned away from the light gets no highlight, even where the half vector alone would
    // give one.
    const double Blinn = Lambert > 0 ? std::pow(std::max(0.0, Half.DotProduct(Normal)), Shininess) : 0.0;
    TVector3D Clip = TVector3D::Create(Centre.X, Centre.Y, Centre.Z, 1) * VP;
    const int X = int((Clip.X / Clip.W + 1) * 0.5f * W);
    // The sign of Y is turned because pixel rows count from the top: a projected y of 1 is row 0
    // and a y of 0 is row 60. In X, 0 falls on column 80.
    const int Y = int((1 - Clip.Y / Clip.W) * 0.5f * H);
    const std::uint32_t Pixel = C.PixelAt(Image, X, Y);
    // From the highest byte down a pixel holds alpha, red, green and blue, so the shifts give the
    // channels in the order of Diffuse.
    const int Channel[3] = {int((Pixel >> 16) & 0xFF), int((Pixel >> 8) & 0xFF), int(Pixel & 0xFF)};
    for (int K = 0; K < 3; ++K) {
      // (light diffuse x Lambert + specular x Blinn) x base colour, which is the diffuse colour:
      // the diffuse colour counts once.
      const double Expected = std::min(1.0, (Lambert + Spec * Blinn) * Diffuse[K]);
      EXPECT_NEAR(Channel[K], Expected * 255, 3) << "face " << F[0] << F[1] << F[2] << " channel " << K;
    }
  }
  EXPECT_EQ(Visible, 3);
}

// ---- bindings a repeated draw keeps -------------------------------------------------------------

TEST_F(DefaultMaterialApply, ARepeatedDrawSendsNoProgramOrBlockBindingAgain) {
  TTextureContext C(8, 8);
  auto S = NewSource();
  S->SetUseLighting(true);
  C->AddLight(DirectionalLight(0, 0, -1));
  TVexarisDefaultMaterial* M = S->DefaultMaterial();
  TGLHookScope Hooks;
  TGLHooks::SetCounting(true);
  ASSERT_TRUE(C->BeginScene());
  auto Draws = [&](int ACount) {
    for (int I = 0; I < ACount; ++I) {
      M->Apply(C.Context);
      C->UnsetInstances();
    }
  };
  // One apply before counting starts takes care of whatever is bound just once.
  Draws(1);
  const TGLFunc Entries[] = {TGLFunc::glUseProgram, TGLFunc::glIsProgram, TGLFunc::glGetError,
                             TGLFunc::glBindBufferBase};
  std::map<TGLFunc, std::uint64_t> Few, Many;
  TGLHooks::ResetCalls();
  // The counts for two applies are compared with those for eight. A fixed cost may appear in both,
  // but one call per draw would make them differ by 6.
  Draws(2);
  for (TGLFunc F : Entries) Few[F] = TGLHooks::Calls(F);
  TGLHooks::ResetCalls();
  Draws(8);
  for (TGLFunc F : Entries) Many[F] = TGLHooks::Calls(F);
  C->EndScene();
  C->ClearLights();
  for (TGLFunc F : Entries) EXPECT_EQ(Many[F], Few[F]) << GLFuncName(F) << " grows with the repeated draws";
}

TEST_F(DefaultMaterialApply, ARepeatedDrawWithAShadowMapInputSendsNoTextureProgramOrArrayChangeAgain) {
  TTextureContext C(8, 8);
  auto S = NewSource();
  S->SetUseLighting(true);
  S->SetShadows(true);
  C->AddLight(DirectionalLight(0, 0, -1));
  TTexture Map;
  Map.SetSize(4, 4);
  Map.SetPixelFormat(TPixelFormat::RGBA);
  Map.SetStyle(TTextureStyles{});
  Map.Initialize();
  // A handle of 0 would make each unit without a texture look as if it held the map, and
  // UnitsWithTheMap would count those.
  ASSERT_NE(Map.Handle(), 0u);
  TFakePass Pass(TVexarisMaterialPassKind::ShadowMap, 1);
  Pass.Output = &Map;
  S->SetShadowMapPass(0, &Pass);
  std::vector<TCubeVertex> Vertices;
  std::vector<std::uint16_t> Indices;
  BuildCube(Vertices, Indices);
  const TVertexDeclaration Declaration{{TVertexFormat::Vertex, 0}, {TVertexFormat::Normal, 12}, {TVertexFormat::Tangent, 24}};
  // The units holding the map, as the driver has them.
  auto UnitsWithTheMap = [&] {
    // The units are asked one by one in the driver. This adds to the call counts, which Draw
    // resets before it draws.
    int Units = 0;
    for (GLuint U = 0; U < 16; ++U) {
      gl.glActiveTexture(GL_TEXTURE0 + U);
      if (GLuint(GetInteger(GL_TEXTURE_BINDING_2D)) == GLuint(Map.Handle())) ++Units;
    }
    return Units;
  };
  TGLHookScope Hooks;
  CountProgramSwitches();
  TGLHooks::SetCounting(true);
  const TGLFunc Entries[] = {TGLFunc::glActiveTexture, TGLFunc::glBindTexture, TGLFunc::glBindBufferBase,
                             TGLFunc::glEnableVertexAttribArray, TGLFunc::glDisableVertexAttribArray};
  auto Draw = [&] {
    // ProgramSwitches returns a reference, so the assignment clears the counter itself.
    ProgramSwitches() = 0;
    TGLHooks::ResetCalls();
    C->DrawPrimitives(TPrimitivesKind::Triangles, Vertices.data(), Indices.data(), Declaration, sizeof(TCubeVertex),
                      int(Vertices.size()), 2, int(Indices.size()), S->DefaultMaterial(), 1.0f);
  };
  ASSERT_TRUE(C->BeginScene());
  Draw();
  EXPECT_EQ(ProgramSwitches(), 1);
  EXPECT_GE(TGLHooks::Calls(TGLFunc::glBindTexture), 1u) << "the first draw binds the map";
  // The map has to sit on exactly one unit. The same check after the repeated draws shows that the
  // calls were left out because the map was still bound, and not because it had been dropped.
  ASSERT_EQ(UnitsWithTheMap(), 1);
  for (int I = 2; I <= 4; ++I) {
    Draw();
    EXPECT_EQ(ProgramSwitches(), 0) << "draw " << I;
    for (TGLFunc F : Entries) EXPECT_EQ(TGLHooks::Calls(F), 0u) << GLFuncName(F) << ", draw " << I;
  }
  EXPECT_EQ(UnitsWithTheMap(), 1);
  C->EndScene();
  C->ClearLights();
}

TEST_F(DefaultMaterialApply, WhateverBindsBetweenTwoDrawsLeavesTheSecondOnItsOwnProgramAndBlock) {
  constexpr int W = 32, H = 32;
  TTextureContext C(W, H);
  C->AddLight(DirectionalLight(0, 0, -1));
  C->SetCameraMatrix(TMatrix3D::CreateLookAtRH(TPoint3D::Create(0, 0, 6), TPoint3D::Create(0, 0, 0),
                                               TPoint3D::Create(0, 1, 0)));
  // Two lit materials that differ only in colour: the cube's front face shows which block was read.
  auto NewColoured = [](float AR, float AG, float AB) {
    // Ambient and emissive are black, so the front face shows the diffuse colour from the block
    // and nothing that both materials have in common.
    auto S = NewSource();
    S->SetUseLighting(true);
    S->SetDiffuseF(TAlphaColorF::Create(AR, AG, AB, 1));
    S->SetAmbientF(TAlphaColorF::Create(0, 0, 0, 1));
    S->SetEmissiveF(TAlphaColorF::Create(0, 0, 0, 1));
    return S;
  };
  auto SA = NewColoured(1, 0, 0), SB = NewColoured(0, 1, 0);
  TVexarisDefaultMaterial* A = SA->DefaultMaterial();
  TVexarisDefaultMaterial* B = SB->DefaultMaterial();
  std::vector<TCubeVertex> Vertices;
  std::vector<std::uint16_t> Indices;
  BuildCube(Vertices, Indices);
  const TVertexDeclaration Declaration{{TVertexFormat::Vertex, 0}, {TVertexFormat::Normal, 12}, {TVertexFormat::Tangent, 24}};
  auto DrawCube = [&](TVexarisDefaultMaterial* AMaterial) {
    // Clearing before each cube makes the pixel read afterwards the result of this draw alone.
    C->Clear(TClearTargets{TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
    C->SetContextState(TContextState::csZTestOn);
    C->SetContextState(TContextState::csZWriteOn);
    C->DrawPrimitives(TPrimitivesKind::Triangles, Vertices.data(), Indices.data(), Declaration, sizeof(TCubeVertex),
                      int(Vertices.size()), 2, int(Indices.size()), AMaterial, 1.0f);
  };
  // The camera looks along the Z axis and the light travels the same way, so the middle of the
  // image falls on the front face, fully lit.
  auto Centre = [&] { return C.PixelAt(C.ReadBack(), W / 2, H / 2); };
  auto Applied = [&](TVexarisDefaultMaterial* AMaterial) {
    AMaterial->Apply(C.Context);
    C->UnsetInstances();
    return TVexarisContext::GetCurrentProgram();
  };
  // What the driver has current: the program and the buffer at block point 0.
  auto CurrentProgram = [] {
    GLint P = 0;
    gl.glGetIntegerv(GL_CURRENT_PROGRAM, &P);
    return GLuint(P);
  };
  auto BufferAtPointZero = [] {
    GLint B = 0;
    // This asks for the indexed binding, from which shaders read the block, and not for the
    // general one that glBindBuffer sets.
    gl.glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &B);
    return GLuint(B);
  };
  auto BlockOf = [](TShaderProgram* AProgram) {
    const TUniformBufferStruct* E = AProgram ? AProgram->GetUniformBufferByName("ShaderData") : nullptr;
    // A missing program or block gives 0, which cannot equal the name of a real buffer.
    return E && E->Buffer ? GLuint(E->Buffer->Handle()) : GLuint(0);
  };

  ASSERT_TRUE(C->BeginScene());
  DrawCube(B);
  C->EndScene();
  const std::uint32_t Green = Centre();
  ASSERT_TRUE(C->BeginScene());
  DrawCube(A);
  // B is applied after the cube of A has been drawn. That yields its program without touching the
  // pixels, so the image read next still shows A.
  TShaderProgram* PB = Applied(B);
  C->EndScene();
  const std::uint32_t Red = Centre();
  // If both colours looked alike, a cube drawn with the wrong block would go unnoticed.
  ASSERT_NE(Red, Green);
  ASSERT_NE(PB, nullptr);

  GLuint Hand = 0;
  gl.glGenBuffers(1, &Hand);
  gl.glBindBuffer(GL_UNIFORM_BUFFER, Hand);
  // The buffer holds the block of B, so a cube of A drawn while it is still bound would come out
  // green.
  gl.glBufferData(GL_UNIFORM_BUFFER, sizeof(TVexarisShaderData), &std::as_const(*B).ShaderData(), GL_DYNAMIC_DRAW);
  gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
  struct TCase {
    const char* What;
    // Runs twice in each case: once before an Apply whose program and buffer are then checked in
    // the driver, and once before a full draw that is checked by its pixel.
    std::function<void()> Between;
  };
  const TCase Cases[] = {
      {"another material applied", [&] { Applied(B); }},
      {"another program used and its blocks pushed", [&] { PB->Use(); PB->PushUniformBuffers(); }},
      {"no program made current", [&] { ShaderProgramClass->ActivateDefault(); }},
      {"a hand-written loop binds its own program and block",
       [&] {
         gl.glUseProgram(GLuint(PB->Prog()));
         gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, Hand);
       }},
      // Its program and block buffer are deleted; the new ones may get the same GL names.
      {"the material's program freed", [&] { C->RemoveProgram(TVexarisContext::GetCurrentProgram()); }},
  };
  for (const TCase& K : Cases) {
    ASSERT_TRUE(C->BeginScene());
    // A is applied right before each call of Between, so the row that removes the current program
    // removes that of A and leaves PB intact.
    Applied(A);
    K.Between();
    TShaderProgram* PA = Applied(A);
    ASSERT_NE(PA, nullptr) << K.What;
    EXPECT_EQ(CurrentProgram(), GLuint(PA->Prog())) << K.What;
    EXPECT_EQ(BufferAtPointZero(), BlockOf(PA)) << K.What;
    K.Between();
    DrawCube(A);
    C->EndScene();
    EXPECT_EQ(Centre(), Red) << K.What;
  }
  // Deleted after the loop, because one of the rows binds it on each run.
  gl.glDeleteBuffers(1, &Hand);
  C->ClearLights();
}

}  // namespace
}  // namespace VexarisTest
