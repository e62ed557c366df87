// The eight material variants: their presets and pinned defines, the pool entries their sources
// declare, the map properties, and every variant's programs compiled and linked on GL.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gl/GLTestSupport.h"
#include "materials/MaterialsTestSupport.h"
#include "materials/Vexaris.Material.Blinn.h"
#include "materials/Vexaris.Material.BumpMap.h"
#include "materials/Vexaris.Material.Lambert.h"
#include "materials/Vexaris.Material.NormalMap.h"
#include "materials/Vexaris.Material.PBR.h"
#include "materials/Vexaris.Material.Phong.h"
#include "materials/Vexaris.Material.VertexColor.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

// Pairs a label for failure messages with a factory. Each test builds its own source through Make,
// so switches set on one source cannot leak into the next check.
struct TVariant {
  const char* Name;
  std::function<std::unique_ptr<TVexarisDefaultMaterialSource>()> Make;
};

// Wraps the construction of T in a lambda that hands back a pointer to the base class, so that
// sources of different types fit in one vector. T must derive from TVexarisDefaultMaterialSource
// and accept a null constructor argument.
template <class T>
TVariant Variant(const char* AName) {
  return {AName, [] { return std::unique_ptr<TVexarisDefaultMaterialSource>(new T(nullptr)); }};
}

// Built on the first call and shared after that. The order matters: PresetsOfEachVariant picks
// entries by position, so 3 means phong and 8 means pbr. A new entry goes at the end, or the
// numbers in that table have to shift too.
const std::vector<TVariant>& Variants() {
  static const std::vector<TVariant> V = {
      {"default", [] { return std::make_unique<TVexarisDefaultMaterialSource>(nullptr); }},
      Variant<TVexarisVertexColorMaterialSource>("vertex colour"),
      Variant<TVexarisLambertMaterialSource>("lambert"),
      Variant<TVexarisPhongMaterialSource>("phong"),
      Variant<TVexarisBlinnMaterialSource>("blinn"),
      Variant<TVexarisNormalMapMaterialSource>("normal map"),
      Variant<TVexarisBumpMapMaterialSource>("bump map"),
      Variant<TVexarisPOMMaterialSource>("pom"),
      Variant<TVexarisPBRMaterialSource>("pbr"),
  };
  return V;
}

// Lists the entry names in pool order, which lets callers check positions, such as the first entry
// or the last six, as well as presence.
std::vector<std::string> VariantPoolNames(TVexarisDefaultMaterialSource& ASource) {
  std::vector<std::string> Names;
  for (int I = 0; I < ASource.Bitmaps()->Count(); ++I) Names.push_back(ASource.Bitmaps()->Entries(I)->Name());
  return Names;
}

TEST(MaterialVariants, PresetsOfEachVariant) {
  struct TCase {
    // Position in Variants(), counted from 0 for the default material.
    int Variant;
    int ShadingModel;
    float Shininess;
    bool Lighting, Specular, Texturing, Texture0;
  } Cases[] = {
      {1, 2, 32, true, true, false, false},   // vertex colour
      {2, 0, 32, true, false, true, true},    // lambert
      {3, 1, 50, true, true, true, true},     // phong
      {4, 2, 50, true, true, true, true},     // blinn
      {5, 2, 32, true, true, true, true},     // normal map
      {7, 2, 32, true, true, true, true},     // pom
      {8, 3, 32, true, true, true, true},     // pbr
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Variants()[C.Variant].Name);
    // S stays alive for the whole loop body because M is a raw pointer obtained from it.
    auto S = Variants()[C.Variant].Make();
    TVexarisDefaultMaterial* M = S->DefaultMaterial();
    EXPECT_EQ(M->ShaderData().ShadingModel, C.ShadingModel);
    // 32 and 50 are exact in float, so plain equality is enough.
    EXPECT_EQ(M->Shininess(), C.Shininess);
    EXPECT_EQ(S->UseLighting(), C.Lighting);
    EXPECT_EQ(S->UseSpecular(), C.Specular);
    EXPECT_EQ(S->UseTexturing(), C.Texturing);
    EXPECT_EQ(S->UseTexture0(), C.Texture0);
  }
  // The PBR extras.
  TVexarisPBRMaterialSource P(nullptr);
  const auto& D = P.DefaultMaterial()->ShaderData();
  EXPECT_FLOAT_EQ(D.Material._Ambient.X, 0.03f);
  EXPECT_FLOAT_EQ(D.Material._Ambient.W, 1.0f);
  EXPECT_FLOAT_EQ(D.Material._Displacement.X, 0.05f);
  EXPECT_FLOAT_EQ(D.Material._Displacement.W, 0.5f);
  EXPECT_FLOAT_EQ(P.NormalIntensity(), 0.1f);
  // PBR_TEX_AO is expected in the fragment stage alone, whereas PBR reaches the vertex stage as
  // well. Together the checks show that defines are kept per shader node.
  EXPECT_TRUE(P.DefaultMaterial()->FragmentShaderNode()->Defined("PBR_TEX_AO"));
  EXPECT_FALSE(P.DefaultMaterial()->VertexShaderNode()->Defined("PBR_TEX_AO"));
  EXPECT_TRUE(P.DefaultMaterial()->VertexShaderNode()->Defined("PBR"));
}

TEST(MaterialVariants, VertexColourTextsKeepTheirPinnedDefines) {
  TVexarisVertexColorMaterialSource S(nullptr);
  TVexarisDefaultMaterial* M = S.DefaultMaterial();
  // The defines are read after the sources have been generated, since generation can still adjust
  // the switches, as the texturing check at the end shows.
  M->EnsureShaderSources();
  EXPECT_TRUE(M->FragmentShaderNode()->Defined("USE_VERTEXCOLOR"));
  EXPECT_TRUE(M->FragmentShaderNode()->Defined("LIGHTING"));
  EXPECT_FALSE(M->VertexShaderNode()->Defined("USE_TEXTURE"));
  // Texturing comes back for one generation, then the adjustment removes it again.
  S.SetUseTexturing(true);
  EXPECT_TRUE(S.UseTexturing());
  M->EnsureShaderSources();
  EXPECT_FALSE(S.UseTexturing());
}

TEST(MaterialVariants, MappedSourcesDeclareTheirEntries) {
  TVexarisPBRMaterialSource P(nullptr);
  const auto Names = VariantPoolNames(P);
  const std::vector<std::string> Tail = {"POMTexture", "MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture",
                                         "EmissiveTexture", "SpecularMapTexture"};
  // Fatal on purpose: with fewer than six names, Names.end() - Tail.size() would point before the
  // beginning of the vector.
  ASSERT_GE(Names.size(), Tail.size());
  EXPECT_EQ(std::vector<std::string>(Names.end() - Tail.size(), Names.end()), Tail);
  EXPECT_EQ(Names.front(), "Texture0");
  TVexarisBumpMapMaterialSource B(nullptr);
  EXPECT_EQ(VariantPoolNames(B).front(), "SpecularMapTexture");
  // A PBR source with shadows still fits the pool.
  EXPECT_NO_THROW(P.SetShadows(true));
  // Shadow entries are numbered from 0, so number 7 is the eighth; finding it shows that the row
  // was added to its end.
  EXPECT_NE(P.FindBitmapEntryByName("ShadowMapTexture7"), nullptr);
}

TEST(MaterialVariants, MapPropertiesAndDisplacementParts) {
  TVexarisPBRMaterialSource P(nullptr);
  // With its entry gone the getter has nothing to return, and outside design mode it must throw
  // instead of answering null.
  P.RemoveBitmap("MetalnessTexture");
  try {
    P.MetalnessTexture();
    // Reached only when the getter did not throw; without it a missing exception would let the
    // test pass.
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "TVexarisPBRMaterialSource.MetalnessTexture not activated in material");
  }
  // The entry is still missing and only the mode differs, yet the same getter now answers null.
  P.SetDesigning(true);
  EXPECT_EQ(P.MetalnessTexture(), nullptr);
  // The sides differ, so a width read back as 2 would reveal swapped dimensions.
  auto Image = TVexarisTextureBitmap::Create(3, 2);
  P.SetRoughnessTexture(Image.get());
  EXPECT_EQ(P.RoughnessTexture()->Width(), 3);

  TVexarisNormalMapMaterialSource N(nullptr);
  // Taken by value, so it keeps the state from before the setter and can show that only Y changes.
  const TVector3D Before = N.Displacement();
  N.SetDisplacementY(2.0f);
  EXPECT_EQ(N.Displacement().X, Before.X);
  EXPECT_EQ(N.Displacement().Y, 2.0f);
  EXPECT_EQ(N.Displacement().Z, Before.Z);
  EXPECT_EQ(N.Displacement().W, Before.W);
  // Part 7 lies beyond the four components X, Y, Z and W, and the value written there is expected
  // back from DisplacementDir.
  N.SetDisplacementPart(7, 0.25f);
  EXPECT_EQ(N.DisplacementDir(), 0.25f);

  TVexarisPOMMaterialSource O(nullptr);
  EXPECT_TRUE(O.ParallaxDiscardEdges());
  O.SetParallaxDiscardEdges(false);
  EXPECT_FALSE(O.ParallaxDiscardEdges());
  EXPECT_FALSE(O.DefaultMaterial()->VertexShaderNode()->Defined("POM_DISCARD"));
}

using MaterialVariantsGL = GLMaterialTest;

TEST_F(MaterialVariantsGL, EveryVariantCompilesAndLinks) {
  for (const TVariant& V : Variants()) {
    auto S = V.Make();
    TVexarisDefaultMaterial* M = S->DefaultMaterial();
    // CompileAndLink returns the logs, or an empty string on success, so comparing with "" puts
    // the log into the failure message. No output pointer is passed, so it also deletes the linked
    // program itself.
    EXPECT_EQ(CompileAndLink(M->VertexShaderSource().CodeText(), M->FragmentShaderSource().CodeText()), "") << V.Name;
  }
  // With shadows and reflections on as well.
  for (const TVariant& V : Variants()) {
    auto S = V.Make();
    // Both switches are set before the sources are fetched, so that the texts compiled below
    // reflect them.
    S->SetShadows(true);
    S->SetReflections(true);
    TVexarisDefaultMaterial* M = S->DefaultMaterial();
    EXPECT_EQ(CompileAndLink(M->VertexShaderSource().CodeText(), M->FragmentShaderSource().CodeText()), "")
        << V.Name << " with shadows";
  }
}

}  // namespace
}  // namespace VexarisTest
