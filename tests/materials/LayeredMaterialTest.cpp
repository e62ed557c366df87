// The layered material: its layers as the render context reads them, layers whose material goes
// away, per-material program names, and the two fixed programs on GL.
#include <gtest/gtest.h>

#include <memory>

#include "materials/MaterialsTestSupport.h"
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
  ASSERT_EQ(Vars.size(), 1u);
  EXPECT_EQ(Vars[0].Name, "MVPMatrix");
  EXPECT_EQ(Vars[0].Kind, TContextShaderVariableKind::Matrix);
  EXPECT_EQ(Vars[0].Size, 4);
}

using LayeredMaterialGL = GLMaterialTest;

TEST_F(LayeredMaterialGL, ProgramsCompileAndLink) {
  const std::string V = TVexarisLayeredMaterial::VertexProgramText();
  const std::string F = TVexarisLayeredMaterial::FragmentProgramText();
  EXPECT_EQ(V.rfind("#version 430\r\n", 0), 0u);
  EXPECT_EQ(CompileAndLink(V, F), "");
}

TEST(LayeredMaterial, ApplyOnAnotherContextKindIsRefused) {
  TVexarisLayeredMaterialSource A(nullptr);
  EXPECT_THROW(A.Material()->Apply(nullptr), EInvalidCast);
}

}  // namespace
}  // namespace VexarisTest
