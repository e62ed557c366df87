/*
 * Builds blur and FXAA passes on a fake viewport and checks the sizes, filters, limits and frame
 * counts they keep. The viewport owns the passes and components created with it, so its destructor
 * frees them and the raw pointers need no delete. It also records the passes and update requests
 * it receives, which the tests read back directly.
 */
#include <gtest/gtest.h>

#include "context/Vexaris.Context.h"
#include "passes/PassesTestSupport.h"
#include "passes/Vexaris.Controller.Passes.CustomBlur.h"
#include "passes/Vexaris.Controller.Passes.FXAA.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using RenderPassControllerTest = GLTest;

TEST_F(RenderPassControllerTest, RendererFollowsTheViewport) {
  TFakeViewport V(40, 20);
  auto* P = TVexarisRenderPassController::New<TVexarisRenderPassBlur>(&V, "blur");
  ASSERT_NE(P->Renderer(), nullptr);
  EXPECT_EQ(P->ViewportSize(), TPoint(40, 20));
  EXPECT_EQ(P->Renderer()->Size(), TPoint(40, 20));
  EXPECT_EQ(P->RendererFlags(), TRendererFlags::All());
  // Without an owner the pass belongs to this unique_ptr. It is declared after V, so it is
  // destroyed while the viewport it joined still exists.
  std::unique_ptr<TVexarisRenderPassBlur> Free(
      TVexarisRenderPassController::New<TVexarisRenderPassBlur>(nullptr, "free"));
  EXPECT_EQ(Free->Renderer(), nullptr) << "no viewport, no renderer";
  Free->SetViewport(&V);
  EXPECT_NE(Free->Renderer(), nullptr);
  EXPECT_EQ(V.Passes.back(), Free.get());
}

TEST_F(RenderPassControllerTest, ComputeRenderingSizeAppliesOverwriteAndScales) {
  TFakeViewport V(40, 20);
  auto* P = TVexarisRenderPassController::New<TVexarisRenderPassBlur>(&V, "blur");
  P->Renderer()->SharedContext()->SetScale(2.0f);
  EXPECT_EQ(P->ComputeRenderingSize(nullptr, 10, 5), TPoint(20, 10));
  // One missing dimension drops both: the height 5 is ignored too, and the context's 40 x 20 is
  // doubled to 80 x 40.
  EXPECT_EQ(P->ComputeRenderingSize(nullptr, 0, 5), TPoint(80, 40)) << "a missing size takes the context's";
  P->SetOverwriteViewportSize(true);
  P->SetViewportSizeAndScaleWithoutResize(nullptr, TPoint(200, 100), 0.5f);
  P->SetScaleViewportSize(true);
  // The overwritten 200 x 100 replaces the 10 x 5 passed in, and comes out unchanged, which fits
  // scales of 2 and 0.5 cancelling out.
  EXPECT_EQ(P->ComputeRenderingSize(nullptr, 10, 5), TPoint(200, 100));
}

TEST_F(RenderPassControllerTest, ControlFilter) {
  TFakeViewport V;
  auto* P = TVexarisRenderPassController::New<TVexarisRenderPassBlur>(&V, "blur");
  auto* A = new TComponent(&V);
  auto* B = new TComponent(&V);
  auto* Child = new TComponent(A);
  EXPECT_TRUE(P->IsControlIgnored(nullptr));
  EXPECT_FALSE(P->IsControlIgnored(A));
  P->IgnoreControl(A);
  EXPECT_TRUE(P->IsControlIgnored(A));
  EXPECT_TRUE(P->IsControlIgnored(Child)) << "owned components are listed with their owner";
  EXPECT_FALSE(P->IsControlIgnored(B));
  P->AllowControl(B);
  EXPECT_FALSE(P->IsControlIgnored(B));
  auto* C = new TComponent(&V);
  EXPECT_TRUE(P->IsControlIgnored(C)) << "a non-empty allowed list excludes everything else";
  delete A;
  // Deleting A frees Child with it. Both entries stay in the list, hence the count of 2, but the
  // entry's pointer is cleared instead of dangling.
  EXPECT_EQ(P->IgnoredControls()->Count(), 2);
  EXPECT_EQ(P->IgnoredControls()->ItemAs<TVexarisManagedControl>(0)->Control(), nullptr);
}

TEST_F(RenderPassControllerTest, BlurSettingsClampAndIterations) {
  TFakeViewport V;
  auto* P = TVexarisRenderPassController::New<TVexarisRenderPassBlur>(&V, "blur");
  P->SetBlurAmount(20);
  EXPECT_EQ(P->BlurAmount(), 15.0f);
  P->SetBlurAmount(-1);
  EXPECT_EQ(P->BlurAmount(), 0.0f);
  P->SetBlurType(TPassBlurType::FastBlur);
  EXPECT_EQ(P->Iterations(), 2);
  P->SetBlurType(TPassBlurType::RadialBlur);
  EXPECT_EQ(P->Iterations(), 1);
  // The blur type decides the count: a fast blur reports 2, and a radial blur stays at 1 whatever
  // number is set.
  P->SetIterations(5);
  EXPECT_EQ(P->Iterations(), 1);
}

TEST_F(RenderPassControllerTest, SkippedExecutionOnlyCounts) {
  TFakeViewport V(8, 8);
  auto* P = TVexarisRenderPassController::New<TVexarisRenderPassFXAA>(&V, "fxaa");
  auto Input = MakeRGBA8(8, 8);
  P->SetCompositeInputTexture(Input.get());
  auto Pass = P->CreateRenderPassInstance(nullptr);
  ASSERT_NE(Pass, nullptr);
  auto* C = P->Renderer()->VexarisContext();
  TRenderContext RC = EmptyRenderContext();
  int Begins = 0;
  P->SetOnBeginRender([&](TObject*, TContext3D*, int, TRenderPass*) { ++Begins; });
  // A skip lasts for one execution. The first call counts the frame, raises no begin event and
  // resets the flag; the second renders, so frames go 1, 2 and begins 0, 1.
  P->SkipRendering();
  C->ExecuteRenderPass(Pass.get(), &RC);
  EXPECT_EQ(P->FrameCount(), 1u);
  EXPECT_EQ(Begins, 0);
  EXPECT_FALSE(P->RenderingSkipped());
  C->ExecuteRenderPass(Pass.get(), &RC);
  EXPECT_EQ(P->FrameCount(), 2u);
  EXPECT_EQ(Begins, 1);
}

TEST_F(RenderPassControllerTest, ChangingTheIdAsksForAPassUpdate) {
  TFakeViewport V;
  auto* P = TVexarisRenderPassController::New<TVexarisRenderPassBlur>(&V, "blur");
  const int Before = V.PassUpdates;
  P->SetId("other");
  EXPECT_EQ(P->Id(), "other");
  EXPECT_EQ(V.PassUpdates, Before + 1);
}

}  // namespace
}  // namespace VexarisTest
