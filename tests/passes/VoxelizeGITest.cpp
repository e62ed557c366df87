/*
 * Tests voxel-based global illumination from the size arithmetic up to a composed frame. The first
 * tests check the static size functions on plain numbers; the fixture tests then build passes on a
 * fake viewport and read back what their setters stored. The later ones go through a forward
 * renderer, whose Apply makes the voxelize, global illumination and blur passes and links them,
 * and whose own setters pass detail, strengths and softness on to them. Composite then needs all
 * three passes once the detail is above 0, and the last test removes them one by one to check the
 * errors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "context/Vexaris.Context.h"
#include "passes/PassesTestSupport.h"
#include "passes/Vexaris.Controller.Passes.Deferred.Composite.h"
#include "passes/Vexaris.Controller.Passes.FXAA.h"
#include "passes/Vexaris.Controller.Passes.GlobalIllumBlur.h"
#include "passes/Vexaris.Controller.Passes.GlobalIllumination.h"
#include "passes/Vexaris.Controller.Passes.Voxelize.h"
#include "passes/Vexaris.Renderer.h"
#include "rtl/Exceptions.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using VoxelizeGITest = GLTest;

// The size of the fake viewport in pixels, not of the voxel volume, which is set by detail or
// SetVoxelSize.
constexpr int VoxelW = 8, VoxelH = 4;

// The volume is eight slabs deep, so a 3D texture limit caps the size at Max3D / 8, and a limit of
// 0 means no cap beyond 512. For example 512 under 1024 gives 1024 / 8 = 128, and 100 gives 96,
// the next multiple of 32 below it. The minimum of 32 wins over the limit: 192 under 100 still
// gives 32, although 8 * 32 = 256 exceeds 100.
TEST(VoxelSize, IsRoundedDownToMultiplesOf32WithinTheLimits) {
  struct {
    int Value, Max3D, Stored;
  } const Cases[] = {
      {100, 0, 96},   {1000, 0, 512},  {512, 0, 512},   {64, 0, 64},     {33, 0, 32},
      {31, 0, 32},    {0, 0, 32},      {-5, 0, 32},     {-100, 0, 32},   {-2147483647 - 1, 0, 32},
      {512, 2048, 256}, {256, 2048, 256}, {512, 1024, 128}, {100, 4096, 96}, {512, 256, 32},
      {192, 100, 32},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(TVexarisRenderPassVoxelize::ClampVoxelSize(C.Value, C.Max3D), C.Stored)
        << C.Value << " under " << C.Max3D;
}

// The detail is passed by reference and comes back lowered when its size does not fit. Detail 7
// under 2048 tries 512 (4096 deep), then 384 (3072 deep), and stops at 256, which is exactly 2048
// deep, so detail 5 is returned. Values outside 0 to 7 give 64 and are left as they are. Under 200
// not even 32 fits, so detail 3 falls to 0 and the size is 32 instead of the usual 64 of detail 0.
TEST(VoxelSize, FromDetailLowersTheDetailUntilTheSlabsFit) {
  struct {
    int Detail, Max3D, Size, DetailAfter;
  } const Cases[] = {
      {7, 2048, 256, 5}, {7, 0, 512, 7},   {7, 4096, 512, 7}, {0, 2048, 64, 0},  {0, 0, 64, 0},
      {1, 0, 32, 1},     {2, 0, 64, 2},    {3, 0, 128, 3},    {4, 0, 192, 4},    {5, 0, 256, 5},
      {6, 0, 384, 6},    {9, 0, 64, 9},    {-1, 2048, 64, -1}, {6, 2048, 256, 5}, {3, 200, 32, 0},
  };
  for (const auto& C : Cases) {
    int Detail = C.Detail;
    EXPECT_EQ(TVexarisRenderPassVoxelize::GetVoxelSizeFromDetail(C.Max3D, Detail), C.Size)
        << C.Detail << " under " << C.Max3D;
    EXPECT_EQ(Detail, C.DetailAfter) << C.Detail << " under " << C.Max3D;
  }
  int Detail = 7;
  // The cast selects the overload that takes a context; a null context behaves like a limit of 0,
  // so nothing is lowered.
  EXPECT_EQ(TVexarisRenderPassVoxelize::GetVoxelSizeFromDetail(static_cast<TContext3D*>(nullptr), Detail), 512);
  EXPECT_EQ(Detail, 7);
}

TEST_F(VoxelizeGITest, VoxelSizeRebuildsTheVoxelTextureWithinTheContextLimit) {
  const int Max3D = TVexarisContext::MaxTexture3DSize();
  // The smallest volume is 32 wide and 8 * 32 = 256 deep, so under a lower limit the depth check
  // below could not hold.
  ASSERT_GE(Max3D, 256);
  TFakeViewport V(VoxelW, VoxelH);
  auto* P = TVexarisRenderPassController::New<TVexarisRenderPassVoxelize>(&V, "vox");
  EXPECT_EQ(P->VoxelSize(), 128);
  EXPECT_EQ(P->Iterations(), 8);
  EXPECT_EQ(P->_Type(), TRenderPassType::Pre);
  EXPECT_FALSE(P->IsInternalRenderPass());
  EXPECT_TRUE(P->IsPrimitivesKindSupported(TPrimitivesKind::Triangles));
  EXPECT_FALSE(P->IsPrimitivesKindSupported(TPrimitivesKind::Lines));
  EXPECT_FALSE(P->IsPrimitivesKindSupported(TPrimitivesKind::Points));
  struct {
    // The last expected value depends on the machine: integer division rounds Max3D / 8 down to a
    // multiple of 32, so a limit of 2048 gives 256, and from 4096 upwards the cap of 512 applies.
    int Value, Stored;
  } const Cases[] = {{100, 96}, {-7, 32}, {10, 32}, {64, 64}, {100000, std::min(512, Max3D / 8 / 32 * 32)}};
  for (const auto& C : Cases) {
    P->SetVoxelSize(C.Value);
    EXPECT_EQ(P->VoxelSize(), C.Stored) << C.Value;
    ASSERT_NE(P->Voxels(), nullptr) << C.Value;
    EXPECT_EQ(P->Voxels()->Kind(), TVexarisTextureKind::ImageTexture3D);
    EXPECT_EQ(P->Voxels()->Width(), C.Stored) << C.Value;
    EXPECT_EQ(P->Voxels()->Height(), C.Stored) << C.Value;
    // One texture holds all eight slabs along its depth, so a size of 96 makes it 768 deep; this
    // is the dimension that meets the context limit first.
    EXPECT_EQ(P->Voxels()->Depth(), 8 * C.Stored) << C.Value;
    EXPECT_LE(P->Voxels()->Depth(), Max3D) << C.Value;
    EXPECT_EQ(P->Voxels()->WrapR(), TVexarisTextureWrap::ClampToBorder);
    ASSERT_NE(P->Renderer(), nullptr);
    EXPECT_EQ(P->Renderer()->RenderTargets(), TRenderTargets{TRenderTarget::Color_0});
    ASSERT_NE(P->GetTexture3D(), nullptr) << C.Value;
    EXPECT_EQ(P->GetOutputTexture(), P->GetTexture3D());
  }
}

TEST_F(VoxelizeGITest, FocalLengthIsClamped) {
  TFakeViewport V(VoxelW, VoxelH);
  auto* P = TVexarisRenderPassController::New<TVexarisRenderPassVoxelize>(&V, "vox");
  EXPECT_FLOAT_EQ(P->FocalLength(), 10.0f);
  EXPECT_FLOAT_EQ(P->Material()->SceneScale(), 64.0f);
  // The accepted range is 1 to 50, and values outside it move to the nearer end instead of being
  // refused.
  const std::pair<float, float> Cases[] = {{100, 50}, {0.5f, 1}, {20, 20}, {-3, 1}};
  for (const auto& [Set, Stored] : Cases) {
    P->SetFocalLength(Set);
    EXPECT_FLOAT_EQ(P->FocalLength(), Stored) << Set;
  }
}

TEST_F(VoxelizeGITest, VoxelGeometryKeepsOnlyAVoxelizePassAndForgetsAFreedOne) {
  TFakeViewport V(VoxelW, VoxelH);
  auto* GI = TVexarisRenderPassController::New<TVexarisRenderPassGlobalIllum>(&V, "gi");
  auto* Vox = TVexarisRenderPassController::New<TVexarisRenderPassVoxelize>(&V, "vox");
  auto* Other = TVexarisRenderPassController::New<TVexarisRenderPassFXAA>(&V, "fxaa");
  EXPECT_TRUE(GI->IsInternalRenderPass());
  EXPECT_EQ(GI->_Type(), TRenderPassType::Post);
  EXPECT_FLOAT_EQ(GI->ShadowStrength(), 0.4f);
  EXPECT_FLOAT_EQ(GI->ReflectionStrength(), 0.0f);
  GI->SetShadowStrength(12);
  EXPECT_FLOAT_EQ(GI->ShadowStrength(), 12.0f);  // stored as given
  // Vox is set again between the rejected values, so each expected null shows that a stored pass
  // was cleared and not just that the field was still empty.
  const std::pair<TVexarisRenderPassController*, TVexarisRenderPassVoxelize*> Cases[] = {
      {Vox, Vox}, {Other, nullptr}, {Vox, Vox}, {nullptr, nullptr}, {Vox, Vox}};
  for (const auto& [Set, Kept] : Cases) {
    GI->SetVoxelGeometry(Set);
    EXPECT_EQ(GI->VoxelGeometry(), Kept);
  }
  // Vox is deleted while GI still refers to it; GI has to drop the reference itself, or it would
  // keep a dangling pointer.
  delete Vox;
  EXPECT_EQ(GI->VoxelGeometry(), nullptr);
}

// A fake viewport with a renderer that has been applied, so its passes exist as soon as the rig is
// built. V is declared before R because members are destroyed in reverse order: the renderer goes
// first, while the viewport it was given is still alive.
struct TGIRig {
  explicit TGIRig(TRendererFlags AFlags = {}) : V(VoxelW, VoxelH) {
    R = TRenderer::New<TForwardRenderer>("r", &V, AFlags);
    R->Apply();
    V.Current = R.get();
  }
  TFakeViewport V;
  std::unique_ptr<TForwardRenderer> R;
};

TEST_F(VoxelizeGITest, TheCompositeRendererMakesTheThreeGlobalIllumPasses) {
  TGIRig Rig;
  auto& R = *Rig.R;
  auto* Vox = dynamic_cast<TVexarisRenderPassEmbeddedVoxelize*>(R.VoxelizeCtrl());
  auto* GI = dynamic_cast<TVexarisRenderPassEmbeddedGlobalIllum*>(R.GlobalIllumCtrl());
  auto* Blur = dynamic_cast<TVexarisRenderPassGlobalIllumBlur*>(R.GlobalIllumBlurCtrl());
  ASSERT_NE(Vox, nullptr);
  ASSERT_NE(GI, nullptr);
  ASSERT_NE(Blur, nullptr);
  // The renderer's address in decimal is part of each pass id, so two live renderers with the same
  // name still get different ids.
  const std::string Address = std::to_string(reinterpret_cast<std::uintptr_t>(&R));
  EXPECT_EQ(Vox->Id(), "r_Voxelize_" + Address);
  EXPECT_EQ(GI->Id(), "r_GlobalIllum_" + Address);
  EXPECT_EQ(Blur->Id(), "r_GlobalIllumBlur_" + Address);
  for (TVexarisRenderPassController* P : {R.VoxelizeCtrl(), R.GlobalIllumCtrl(), R.GlobalIllumBlurCtrl()}) {
    EXPECT_TRUE(P->IsInternalRenderPass()) << P->Id();
    EXPECT_FALSE(P->Enabled()) << P->Id();  // detail 0
    EXPECT_EQ(P->Owner(), &Rig.V) << P->Id();
    EXPECT_EQ(P->Viewport(), &Rig.V) << P->Id();
  }
  EXPECT_EQ(Vox->VoxelSize(), 64);
  EXPECT_EQ(GI->VoxelGeometry(), Vox);
  EXPECT_EQ(Blur->GlobalIllumPass(), GI);
  EXPECT_FLOAT_EQ(Blur->BlurAmount(), 1.0f);

  // Detail 3 stands for a size of 128, which is 1024 deep, so this step needs a context limit of
  // at least 1024.
  R.SetGlobalIllumDetail(3);
  EXPECT_EQ(Vox->VoxelSize(), 128);
  for (TVexarisRenderPassController* P : {R.VoxelizeCtrl(), R.GlobalIllumCtrl(), R.GlobalIllumBlurCtrl()})
    EXPECT_TRUE(P->Enabled()) << P->Id();
  R.SetGlobalIllumDetail(7);
  // The renderer reports the detail that was asked for, even where the limit forces a smaller
  // volume; under 2048 the voxel size would be 256 while the detail still reads 7.
  EXPECT_EQ(R.GlobalIllumDetail(), 7);
  EXPECT_LE(8 * Vox->VoxelSize(), TVexarisContext::MaxTexture3DSize());
  // The renderer limits the value to 10 before handing it on, whereas the pass's own setter stores
  // 12 unchanged. Reflection strength is likewise kept from going below 0, and softness from going
  // above 5.
  R.SetShadowStrength(12);
  EXPECT_FLOAT_EQ(GI->ShadowStrength(), 10.0f);
  R.SetReflectionStrength(-1);
  EXPECT_FLOAT_EQ(GI->ReflectionStrength(), 0.0f);
  R.SetReflectionStrength(2.5f);
  EXPECT_FLOAT_EQ(GI->ReflectionStrength(), 2.5f);
  R.SetGlobalIllumSoftness(7.5f);
  EXPECT_FLOAT_EQ(Blur->BlurAmount(), 5.0f);
  R.SetGlobalIllumDetail(0);
  for (TVexarisRenderPassController* P : {R.VoxelizeCtrl(), R.GlobalIllumCtrl(), R.GlobalIllumBlurCtrl()})
    EXPECT_FALSE(P->Enabled()) << P->Id();
}

// Before Apply there are no passes to receive the values, so the renderer has to remember them and
// hand them over when it creates the passes. Detail 1 must arrive both as the size 32 and as the
// enabled state.
TEST_F(VoxelizeGITest, SettingsMadeBeforeTheResourcesReachTheNewPasses) {
  TFakeViewport V(VoxelW, VoxelH);
  auto R = TRenderer::New<TForwardRenderer>("r", &V, TRendererFlags{});
  R->SetGlobalIllumDetail(1);
  R->SetShadowStrength(3);
  R->SetReflectionStrength(0.5f);
  R->SetGlobalIllumSoftness(2);
  R->Apply();
  auto* Vox = dynamic_cast<TVexarisRenderPassVoxelize*>(R->VoxelizeCtrl());
  auto* GI = dynamic_cast<TVexarisRenderPassGlobalIllum*>(R->GlobalIllumCtrl());
  auto* Blur = dynamic_cast<TVexarisRenderPassGlobalIllumBlur*>(R->GlobalIllumBlurCtrl());
  ASSERT_TRUE(Vox && GI && Blur);
  EXPECT_EQ(Vox->VoxelSize(), 32);
  EXPECT_TRUE(Vox->Enabled());
  EXPECT_TRUE(GI->Enabled());
  EXPECT_TRUE(Blur->Enabled());
  EXPECT_FLOAT_EQ(GI->ShadowStrength(), 3.0f);
  EXPECT_FLOAT_EQ(GI->ReflectionStrength(), 0.5f);
  EXPECT_FLOAT_EQ(Blur->BlurAmount(), 2.0f);
}

TEST_F(VoxelizeGITest, AResizeReplacesThePassesAndTheViewportForgetsTheOldOnes) {
  TGIRig Rig;
  // These pointers may refer to freed passes after the resize, so they are only compared by
  // address below and never dereferenced.
  TVexarisRenderPassController* Old[] = {Rig.R->VoxelizeCtrl(), Rig.R->GlobalIllumCtrl(),
                                         Rig.R->GlobalIllumBlurCtrl()};
  Rig.R->Resize(TPoint(VoxelW * 2, VoxelH * 2), 1.0f);
  ASSERT_NE(Rig.R->VoxelizeCtrl(), nullptr);
  ASSERT_NE(Rig.R->GlobalIllumCtrl(), nullptr);
  ASSERT_NE(Rig.R->GlobalIllumBlurCtrl(), nullptr);
  for (TVexarisRenderPassController* P : Old) {
    EXPECT_EQ(std::count(Rig.V.Passes.begin(), Rig.V.Passes.end(), P), 0);
    for (int I = 0; I < Rig.V.ComponentCount(); ++I) EXPECT_NE(Rig.V.Components(I), P);
  }
  auto* GI = dynamic_cast<TVexarisRenderPassGlobalIllum*>(Rig.R->GlobalIllumCtrl());
  // The new passes must be linked to each other again; a link to the old voxelize pass would point
  // at a pass that has been replaced.
  EXPECT_EQ(GI->VoxelGeometry(), Rig.R->VoxelizeCtrl());
}

TEST_F(VoxelizeGITest, ADetailAboveZeroComposesWithTheGlobalIllumPassesWired) {
  struct {
    int Detail;
    float Softness;
  } const Cases[] = {{0, 1}, {1, 1}, {1, 0}};
  for (const auto& C : Cases) {
    // Each case gets a fresh rig, since the frame count of 1 checked below holds only for a
    // renderer that has composed once.
    TGIRig Rig;
    Rig.R->SetFXAA(0);
    Rig.R->SetGlobalIllumDetail(C.Detail);
    Rig.R->SetGlobalIllumSoftness(C.Softness);
    TRenderContext RC = EmptyRenderContext();
    ASSERT_NO_THROW(Rig.R->Composite(&RC)) << C.Detail;
    auto* GI = dynamic_cast<TVexarisRenderPassGlobalIllum*>(Rig.R->GlobalIllumCtrl());
    auto* Blur = dynamic_cast<TVexarisRenderPassGlobalIllumBlur*>(Rig.R->GlobalIllumBlurCtrl());
    ASSERT_TRUE(GI && Blur);
    const bool On = C.Detail > 0;
    // Position and normals are handed over during Composite and only when the detail is above 0,
    // while the links between the three passes exist from their creation and so hold at detail 0
    // too.
    EXPECT_EQ(GI->Position(), On ? Rig.R->PositionTexture() : nullptr) << C.Detail;
    EXPECT_EQ(GI->Normals(), On ? Rig.R->NormalsTexture() : nullptr) << C.Detail;
    EXPECT_EQ(GI->VoxelGeometry(), Rig.R->VoxelizeCtrl()) << C.Detail;
    EXPECT_EQ(Blur->GlobalIllumPass(), GI) << C.Detail;
    // The composite reads the blurred result when there is softness, else the pass's own.
    auto* P = dynamic_cast<TVexarisRenderPassDeferredComposite*>(Rig.R->DeferredCompositeCtrl());
    // Blur and GI point to unrelated derived types, so one of them is cast to the base class to
    // give the conditional a common type.
    TVexarisRenderPassController* Expected = !On ? nullptr : C.Softness > 0 ? static_cast<TVexarisRenderPassController*>(Blur) : GI;
    EXPECT_EQ(P->GlobalIllumPass(), Expected) << C.Detail;
    EXPECT_EQ(P->FrameCount(), 1u) << C.Detail;
    // A second frame reuses the instances.
    ASSERT_NO_THROW(Rig.R->Composite(&RC)) << C.Detail;
  }
}

// Leaves out the chosen global-illumination controllers after making them all.
class TPartialGIRenderer : public TForwardRenderer {
public:
  using TForwardRenderer::TForwardRenderer;
  bool DropVoxelize = false, DropGlobalIllum = false, DropBlur = false;

protected:
  void CreateGlobalIllumCtrls() override {
    // The base class must run first: it creates and links all the passes, and only then is there
    // something to free. The flags are read here, during Apply, so setting them later has no
    // effect.
    TForwardRenderer::CreateGlobalIllumCtrls();
    if (DropVoxelize) FreeCtrl(FVoxelizeCtrl, FVoxelizePass, false);
    if (DropGlobalIllum) FreeCtrl(FGlobalIllumCtrl, FGlobalIllumPass, false);
    if (DropBlur) FreeCtrl(FGlobalIllumBlurCtrl, FGlobalIllumBlurPass, false);
  }
};

TEST_F(VoxelizeGITest, MissingGlobalIllumPassesAreReported) {
  // The last case drops all three passes and expects the voxelize message, which fixes the order
  // of the checks: voxelize is reported before the others.
  struct {
    const char* Expected;
    bool Voxelize, GlobalIllum, Blur;
  } const Cases[] = {
      {"renderer do not contain global illumination voxelize render-pass", true, false, false},
      {"renderer do not contain global illumination render-pass", false, true, false},
      {"renderer do not contain global illumination blurring render-pass", false, false, true},
      {"renderer do not contain global illumination voxelize render-pass", true, true, true},
  };
  for (const auto& C : Cases) {
    TFakeViewport V(VoxelW, VoxelH);
    std::unique_ptr<TPartialGIRenderer> R(new TPartialGIRenderer("r", &V, TRendererFlags{}, nullptr));
    R->AfterConstruction();
    R->DropVoxelize = C.Voxelize;
    R->DropGlobalIllum = C.GlobalIllum;
    R->DropBlur = C.Blur;
    R->Apply();
    // Set after the passes were dropped and outside the try block, so the setter itself has to
    // cope with missing passes; the error is expected only from Composite. A detail above 0 is
    // what makes Composite need them.
    R->SetGlobalIllumDetail(2);
    TRenderContext RC = EmptyRenderContext();
    try {
      R->Composite(&RC);
      ADD_FAILURE() << "no error for " << C.Expected;
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), C.Expected);
    }
  }
}

}  // namespace
}  // namespace VexarisTest
