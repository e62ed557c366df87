// The layered material: its layers as the render context reads them, layers whose material goes
// away, per-material program names, and the two fixed programs on GL.
#include <gtest/gtest.h>

#include <memory>

#include "gfx/ShaderManager.h"
#include "gl/GLTestSupport.h"
#include "materials/MaterialsTestSupport.h"
#include "materials/Vexaris.Material.Default.h"
#include "materials/Vexaris.Material.Layered.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

TEST(LayeredMaterial, LayersInCollectionOrderAndFreedLayersForgotten) {
  TComponent Owner(nullptr);
  auto* Source = new TVexarisLayeredMaterialSource(&Owner);
  auto* L1 = new TVexarisLayeredMaterialSource(&Owner);
  auto* L2 = new TVexarisLayeredMaterialSource(&Owner);
  auto* Material = dynamic_cast<TVexarisLayeredMaterial*>(Source->Material());
  ASSERT_NE(Material, nullptr);
  EXPECT_EQ(Material->GetMaterialsCount(), 0);
  EXPECT_EQ(Material->GetMaterialItem(nullptr, 0), nullptr);

  TVexarisLayeredMaterialItem* First = Source->AddLayer("first", L1);
  Source->AddLayer("second", L2);
  EXPECT_EQ(First->DisplayName(), "first");
  EXPECT_EQ(Material->GetMaterialsCount(), 2);
  EXPECT_EQ(Material->GetMaterialItem(nullptr, 0), L1);
  EXPECT_EQ(Material->GetMaterialItem(nullptr, 1), L2);
  EXPECT_EQ(Material->GetMaterialItem(nullptr, 2), nullptr) << "an index equal to the count";

  // A material set on an item directly is watched as well.
  auto* L3 = new TVexarisLayeredMaterialSource(&Owner);
  static_cast<TVexarisLayeredMaterialItem*>(Source->Materials()->Add())->SetMaterial(L3);
  delete L1;
  delete L3;
  EXPECT_EQ(Material->GetMaterialsCount(), 3);
  EXPECT_EQ(Material->GetMaterialItem(nullptr, 0), nullptr);
  EXPECT_EQ(Material->GetMaterialItem(nullptr, 1), L2);
  EXPECT_EQ(Material->GetMaterialItem(nullptr, 2), nullptr);

  TVexarisLayeredMaterialItem Copy(nullptr);
  Copy.Assign(Source->Materials()->Items(1));
  EXPECT_EQ(Copy.DisplayName(), "second");
  EXPECT_EQ(Copy.Material(), L2);

  // A layer copied into another source is watched by that source, wherever its material lives.
  TComponent Elsewhere(nullptr);
  auto* L4 = new TVexarisLayeredMaterialSource(&Elsewhere);
  Source->AddLayer("fourth", L4);
  auto* Other = new TVexarisLayeredMaterialSource(&Owner);
  auto* Copied = static_cast<TVexarisLayeredMaterialItem*>(Other->Materials()->Add());
  Copied->Assign(Source->Materials()->Items(3));
  ASSERT_EQ(Copied->Material(), L4);
  delete L4;
  EXPECT_EQ(Copied->Material(), nullptr);
  EXPECT_EQ(Material->GetMaterialItem(nullptr, 3), nullptr);
}

TEST(LayeredMaterial, EveryMaterialHasProgramsOfItsOwnName) {
  TVexarisLayeredMaterialSource A(nullptr), B(nullptr);
  auto* MA = static_cast<TVexarisLayeredMaterial*>(A.Material());
  auto* MB = static_cast<TVexarisLayeredMaterial*>(B.Material());
  EXPECT_NE(MA->VertexShader()->Name(), MB->VertexShader()->Name());
  EXPECT_EQ(MA->VertexShader()->Name().rfind("Layered-", 0), 0u);
  EXPECT_EQ(MA->VertexShader()->Name().substr(MA->VertexShader()->Name().size() - 4), ".fvs");
  EXPECT_EQ(MA->PixelShader()->Name().substr(MA->PixelShader()->Name().size() - 4), ".fps");
  const auto Vars = MA->VertexShader()->GetSourceByArch(TContextShaderArch::GLSL).Variables;
  ASSERT_EQ(Vars.size(), 2u);
  EXPECT_EQ(Vars[0].Name, "MVPMatrix");
  EXPECT_EQ(Vars[0].Kind, TContextShaderVariableKind::Matrix);
  EXPECT_EQ(Vars[0].Size, 4);
  EXPECT_EQ(Vars[1].Name, "ModelMatrix");
}

using LayeredMaterialGL = GLMaterialTest;

TEST_F(LayeredMaterialGL, ProgramsCompileAndLink) {
  const std::string V = TVexarisLayeredMaterial::VertexProgramText();
  const std::string F = TVexarisLayeredMaterial::FragmentProgramText();
  EXPECT_EQ(V.rfind("#version 430\r\n", 0), 0u);
  EXPECT_EQ(CompileAndLink(V, F), "");
}

// A quad filling the view of a camera at z = 6, drawn with a layered source; the colour at the
// centre is returned (BGRA packed as ARGB).
std::uint32_t DrawLayered(TVexarisLayeredMaterialSource& ASource) {
  TTextureContext C(16, 16);
  C->SetCameraMatrix(TMatrix3D::CreateLookAtRH(TPoint3D::Create(0, 0, 6), TPoint3D::Create(0, 0, 0),
                                               TPoint3D::Create(0, 1, 0)));
  const float Quad[] = {-20, -20, 0, 20, -20, 0, 20, 20, 0, -20, 20, 0};
  const std::uint16_t Indices[] = {0, 1, 2, 0, 2, 3};
  const TVertexDeclaration Declaration{{TVertexFormat::Vertex, 0}};
  EXPECT_TRUE(C->BeginScene());
  C->Clear(TClearTargets{TClearTarget::Color, TClearTarget::Depth}, 0xFF3060FF, 1.0f, 0);
  C->DrawPrimitives(TPrimitivesKind::Triangles, Quad, Indices, Declaration, 12, 4, 2, 6, ASource.Material(), 1.0f);
  C->EndScene();
  const auto Image = C.ReadBack();
  return C.PixelAt(Image, 8, 8);
}

// An unlit default material whose colour is its diffuse colour squared (the base colour is the
// diffuse colour too).
std::unique_ptr<TVexarisDefaultMaterialSource> Unlit(float AR, float AG) {
  auto S = std::make_unique<TVexarisDefaultMaterialSource>(nullptr);
  S->SetAmbientF(TAlphaColorF::Create(0, 0, 0, 1));
  S->SetSpecularF(TAlphaColorF::Create(0, 0, 0, 1));
  S->SetEmissiveF(TAlphaColorF::Create(0, 0, 0, 1));
  S->SetDiffuseF(TAlphaColorF::Create(AR, AG, 0, 1));
  return S;
}

TEST_F(LayeredMaterialGL, BaseAloneWritesTransparentBlackAndLayersBlendInOrder) {
  TVexarisLayeredMaterialSource Alone(nullptr);
  EXPECT_EQ(DrawLayered(Alone), 0x00000000u) << "the base program writes transparent black";

  auto Red = Unlit(0.5f, 0);
  auto Green = Unlit(0, 0.5f);
  TVexarisLayeredMaterialSource Two(nullptr);
  Two.AddLayer("red", Red.get());
  Two.AddLayer("green", Green.get());
  // Unlit, each layer shows its colour: layer one writes (0.5, 0, 0); layer two adds (0, 0.5, 0)
  // over one minus its colour.
  const std::uint32_t P = DrawLayered(Two);
  EXPECT_NEAR(int((P >> 16) & 0xFF), 128, 2);
  EXPECT_NEAR(int((P >> 8) & 0xFF), 128, 2);
  EXPECT_EQ(P & 0xFF, 0u);
  // A layer whose source is freed is skipped; the others still draw.
  Red.reset();
  const std::uint32_t Q = DrawLayered(Two);
  EXPECT_EQ((Q >> 16) & 0xFF, 0u);
  EXPECT_NEAR(int((Q >> 8) & 0xFF), 128, 2);
}

TEST_F(LayeredMaterialGL, AFreedMaterialUnregistersItsPrograms) {
  const int Shaders = TShaderManager::ShaderCount();
  {
    TVexarisLayeredMaterialSource A(nullptr);
    A.Material();
    EXPECT_EQ(TShaderManager::ShaderCount(), Shaders + 2);
    EXPECT_EQ(TShaderManager::FindShader(static_cast<TVexarisLayeredMaterial*>(A.Material())->VertexShader()->Name()),
              static_cast<TVexarisLayeredMaterial*>(A.Material())->VertexShader());
  }
  EXPECT_EQ(TShaderManager::ShaderCount(), Shaders);
}

TEST(LayeredMaterial, ApplyOnAnotherContextKindIsRefused) {
  TVexarisLayeredMaterialSource A(nullptr);
  EXPECT_THROW(A.Material()->Apply(nullptr), EInvalidCast);
}

}  // namespace
}  // namespace VexarisTest
