// Render passes connected to a default material source: what the material reads from them (kind,
// enabled state, output texture, texture matrix, input pass) and what a draw makes of it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "materials/Vexaris.Material.Default.h"
#include "passes/PassesTestSupport.h"
#include "passes/Vexaris.Controller.Passes.CustomBlur.h"
#include "passes/Vexaris.Controller.Passes.Deferred.Composite.h"
#include "passes/Vexaris.Controller.Passes.FXAA.h"
#include "passes/Vexaris.Controller.Passes.VSMBlur.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using PassInputTest = GLTest;

// Stands in for the light passes (depth, reflection) that are not part of this library: a
// controller of the given kind whose texture matrix carries a mark in m11 and the bias in m12.
class TStandInPass : public TVexarisRenderPassController {
public:
  TStandInPass(TComponent* AOwner, const std::string& AId, TVexarisMaterialPassKind AKind, float AMark)
      : TVexarisRenderPassController(AOwner, AId), FKind(AKind), FMark(AMark) {}
  TVexarisMaterialPassKind MaterialPassKind() const override { return FKind; }
  TMatrix3D GetTextureMatrix(TContext3D*, bool AUseBias) override {
    TMatrix3D M = TMatrix3D::Identity();
    M.m11 = FMark;
    M.m12 = AUseBias ? 1.0f : 0.0f;
    return M;
  }

protected:
  TVexarisRenderPassMaterialSource* CreateMaterialSource() override { return nullptr; }

private:
  TVexarisMaterialPassKind FKind;
  float FMark;
};

IVexarisMaterialPass* AsMaterialPass(TComponent* AComponent) { return dynamic_cast<IVexarisMaterialPass*>(AComponent); }

TEST_F(PassInputTest, EveryPassAnswersAsAMaterialInput) {
  TFakeViewport V(32, 16);
  struct TCase {
    const char* Name;
    std::function<TVexarisRenderPassController*()> Make;
    TVexarisMaterialPassKind Kind;
    bool HasOutput;  // the composite draws into the viewport's renderer, not a texture of its own
  };
  const TCase Cases[] = {
      {"blur", [&] { return TVexarisRenderPassController::New<TVexarisRenderPassBlur>(&V, "blur"); },
       TVexarisMaterialPassKind::Other, true},
      {"vsm blur", [&] { return TVexarisRenderPassController::New<TVexarisRenderPassVSMBlur>(&V, "vsm"); },
       TVexarisMaterialPassKind::VarianceShadowMapBlur, true},
      {"fxaa", [&] { return TVexarisRenderPassController::New<TVexarisRenderPassFXAA>(&V, "fxaa"); },
       TVexarisMaterialPassKind::Other, true},
      {"composite",
       [&] { return TVexarisRenderPassController::New<TVexarisRenderPassDeferredComposite>(&V, "composite"); },
       TVexarisMaterialPassKind::Other, false},
  };
  for (const TCase& Case : Cases) {
    TVexarisRenderPassController* P = Case.Make();
    IVexarisMaterialPass* I = AsMaterialPass(P);
    ASSERT_NE(I, nullptr) << Case.Name;
    EXPECT_EQ(I->MaterialPassKind(), Case.Kind) << Case.Name;
    EXPECT_EQ(P->GetOutputTexture() != nullptr, Case.HasOutput) << Case.Name;
    EXPECT_EQ(I->MaterialPassOutputTexture(), P->GetOutputTexture()) << Case.Name;
    P->SetEnabled(false);
    EXPECT_FALSE(I->MaterialPassEnabled()) << Case.Name;
    P->SetEnabled(true);
    EXPECT_TRUE(I->MaterialPassEnabled()) << Case.Name;
    delete P;
  }
}

TEST_F(PassInputTest, InputPassIsReachedThroughTheInterface) {
  TFakeViewport V(32, 16);
  auto* Depth = TVexarisRenderPassController::New<TStandInPass>(&V, "depth", TVexarisMaterialPassKind::VarianceShadowMap, 6.0f);
  auto* Blur = TVexarisRenderPassController::New<TVexarisRenderPassVSMBlur>(&V, "vsm");
  EXPECT_EQ(AsMaterialPass(Blur)->MaterialPassInput(), nullptr);
  Blur->SetVSMStoreDepth(Depth);
  EXPECT_EQ(AsMaterialPass(Blur)->MaterialPassInput(), AsMaterialPass(Depth));
  delete Depth;
  EXPECT_EQ(AsMaterialPass(Blur)->MaterialPassInput(), nullptr) << "a freed input pass is let go";
}

// A draw of a default material with real pass controllers connected: a VSM blur passes on its
// depth pass's biased matrix and its own output; another kind in a shadow slot is skipped; a
// reflection blur is read only while it is enabled.
TEST_F(PassInputTest, DefaultMaterialDrawReadsConnectedPasses) {
  TFakeViewport V(8, 8);
  TTextureContext C(8, 8);
  auto S = std::make_unique<TVexarisDefaultMaterialSource>(nullptr);
  S->SetShadows(true);
  S->SetReflections(true);
  S->SetReflectionPower(0.5f);
  TVexarisDefaultMaterial* M = S->DefaultMaterial();

  auto* Depth = TVexarisRenderPassController::New<TStandInPass>(&V, "depth", TVexarisMaterialPassKind::VarianceShadowMap, 6.0f);
  auto* VsmBlur = TVexarisRenderPassController::New<TVexarisRenderPassVSMBlur>(&V, "vsm");
  VsmBlur->SetVSMStoreDepth(Depth);
  auto* Plain = TVexarisRenderPassController::New<TVexarisRenderPassBlur>(&V, "plain");
  auto* Mirror = TVexarisRenderPassController::New<TStandInPass>(&V, "mirror", TVexarisMaterialPassKind::Reflection, 7.0f);
  auto* MirrorBlur = TVexarisRenderPassController::New<TVexarisRenderPassBlur>(&V, "mirrorblur");
  MirrorBlur->SetInputPass(Mirror);
  S->SetShadowMapPass(2, VsmBlur);
  S->SetShadowMapPass(1, Plain);
  S->SetReflectionPass(MirrorBlur);

  auto Draw = [&] {
    ASSERT_TRUE(C->BeginScene());
    M->Apply(C.Context);
    C->UnsetInstances();
    C->EndScene();
  };
  MirrorBlur->SetEnabled(false);
  Draw();
  const TVexarisShaderData& D = M->ShaderData();
  EXPECT_FLOAT_EQ(D.PassData.ShadowMapMatrix[2].m11, 6) << "the blur's depth pass gives the matrix";
  EXPECT_FLOAT_EQ(D.PassData.ShadowMapMatrix[2].m12, 1) << "with bias";
  EXPECT_FLOAT_EQ(D.PassData.ShadowMapMatrix[1].m11, 0) << "a plain blur is no shadow map";
  EXPECT_FLOAT_EQ(D.PassData.ReflectTextureMatrix.m11, 0) << "a disabled pass is not read";
  MirrorBlur->SetEnabled(true);
  Draw();
  EXPECT_FLOAT_EQ(D.PassData.ReflectTextureMatrix.m11, 7) << "through the enabled blur to its reflection pass";
  EXPECT_FLOAT_EQ(D.PassData.ReflectTextureMatrix.m12, 1);
  S.reset();
}

}  // namespace
}  // namespace VexarisTest
