// Sizes and details changed after the first frame, viewport resizes and sample-count changes
// with side passes on: the next frame renders at the new size or detail, and the GL objects the
// viewport holds stay the same however often it is done.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "context/Vexaris.Context.h"
#include "passes/Vexaris.Controller.Passes.CustomBlur.h"
#include "passes/Vexaris.Controller.Passes.Environment.h"
#include "passes/Vexaris.Controller.Passes.Reflection.h"
#include "passes/Vexaris.Controller.Passes.Refraction.h"
#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"
#include "passes/Vexaris.Controller.Passes.VSMBlur.h"
#include "passes/Vexaris.Controller.Passes.VSMStoreDepth.h"
#include "passes/Vexaris.Controller.Passes.Voxelize.h"
#include "passes/scene/SceneFixture.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

// The width of a pass's output texture, 0 without one.
int OutputWidth(TVexarisRenderPassController* APass) {
  TTexture* T = APass->GetOutputTexture();
  return T ? T->Width() : 0;
}

class PassRebuildScene;

// A size or detail changed step by step after the first frame.
struct TRebuildCase {
  const char* Name;
  // Makes the pass to watch (nullptr: the viewport's own renderer is changed).
  TVexarisRenderPassController* (*Make)(PassRebuildScene& S);
  // Changes the size or detail to step AStep.
  void (*Change)(PassRebuildScene& S, TVexarisRenderPassController* P, int AStep);
  // What the next frame shows after step AStep.
  void (*Check)(PassRebuildScene& S, TVexarisRenderPassController* P, int AStep);
};

class PassRebuildScene : public SidePassScene, public testing::WithParamInterface<TRebuildCase> {
public:
  static constexpr int MapSizes[3] = {64, 32, 128};
  TVexarisViewport* Viewport() const { return FViewport; }
  TLight* Light() const { return FLight; }
  void PaintOnce() { Paint(); }
};

template <class T>
TVexarisRenderPassController* MakeLightPass(PassRebuildScene& S) {
  auto* P = TVexarisRenderPassController::New<T>(S.Viewport(), "map");
  P->SetLight(S.Light());
  P->SetMapSize(TPoint(16, 16));
  P->SetViewport(S.Viewport());
  return P;
}

template <class T>
void SetMapSize(PassRebuildScene&, TVexarisRenderPassController* P, int I) {
  static_cast<T*>(P)->SetMapSize(TPoint(PassRebuildScene::MapSizes[I], PassRebuildScene::MapSizes[I]));
}

void OutputHasMapSize(PassRebuildScene&, TVexarisRenderPassController* P, int I) {
  EXPECT_EQ(OutputWidth(P), PassRebuildScene::MapSizes[I]);
}

const TRebuildCase RebuildCases[] = {
    {"ShadowMapSize", MakeLightPass<TVexarisRenderPassSMStoreDepth>, SetMapSize<TVexarisRenderPassSMStoreDepth>,
     OutputHasMapSize},
    {"VarianceMapSize",
     [](PassRebuildScene& S) {
       TVexarisRenderPassController* P = MakeLightPass<TVexarisRenderPassVSMStoreDepth>(S);
       auto* B = TVexarisRenderPassController::New<TVexarisRenderPassVSMBlur>(S.Viewport(), "blur");
       B->SetVSMStoreDepth(P);
       B->SetViewportSize(TPoint(16, 16));
       B->SetViewport(S.Viewport());
       return P;
     },
     SetMapSize<TVexarisRenderPassVSMStoreDepth>, OutputHasMapSize},
    {"VoxelSize",
     // The voxelize pass of the viewport's global illumination.
     [](PassRebuildScene& S) -> TVexarisRenderPassController* {
       S.Viewport()->SetGlobalIllumDetail(1);
       return dynamic_cast<TCompositeRenderer*>(S.Viewport()->MainPassRenderer())->VoxelizeCtrl();
     },
     [](PassRebuildScene&, TVexarisRenderPassController* P, int I) {
       static_cast<TVexarisRenderPassVoxelize*>(P)->SetVoxelSize(PassRebuildScene::MapSizes[I]);
     },
     [](PassRebuildScene&, TVexarisRenderPassController* P, int I) {
       auto* V = static_cast<TVexarisRenderPassVoxelize*>(P);
       ASSERT_NE(V->GetTexture3D(), nullptr);
       EXPECT_EQ(V->GetTexture3D()->Width(), PassRebuildScene::MapSizes[I]);
       EXPECT_TRUE(V->VoxelsValid());
     }},
    {"EnvironmentMapSize",
     [](PassRebuildScene& S) -> TVexarisRenderPassController* {
       auto* P = TVexarisRenderPassController::New<TVexarisRenderPassEnvironment>(S.Viewport(), "env");
       P->SetViewport(S.Viewport());
       return P;
     },
     [](PassRebuildScene&, TVexarisRenderPassController* P, int I) {
       static_cast<TVexarisRenderPassEnvironment*>(P)->SetMapSize(PassRebuildScene::MapSizes[I]);
     },
     OutputHasMapSize},
    {"ReflectionViewportSize",
     [](PassRebuildScene& S) -> TVexarisRenderPassController* {
       auto* P = TVexarisRenderPassController::New<TVexarisRenderPassReflection>(S.Viewport(), "mirror");
       P->SetOverwriteViewportSize(true);
       P->SetViewport(S.Viewport());
       return P;
     },
     [](PassRebuildScene&, TVexarisRenderPassController* P, int I) {
       P->SetViewportSize(TPoint(PassRebuildScene::MapSizes[I], PassRebuildScene::MapSizes[I] / 2));
     },
     OutputHasMapSize},
    {"GlobalIllumDetailOffAndOn",
     [](PassRebuildScene& S) -> TVexarisRenderPassController* {
       S.Viewport()->SetGlobalIllumDetail(1);
       return nullptr;
     },
     [](PassRebuildScene& S, TVexarisRenderPassController*, int I) {
       S.Viewport()->SetGlobalIllumDetail(0);
       S.PaintOnce();
       S.Viewport()->SetGlobalIllumDetail(1 + I % 2);
     },
     [](PassRebuildScene& S, TVexarisRenderPassController*, int I) {
       auto* R = dynamic_cast<TCompositeRenderer*>(S.Viewport()->MainPassRenderer());
       ASSERT_NE(R, nullptr);
       auto* V = dynamic_cast<TVexarisRenderPassVoxelize*>(R->VoxelizeCtrl());
       ASSERT_NE(V, nullptr);
       EXPECT_EQ(V->VoxelSize(), 32 << (I % 2));
       EXPECT_TRUE(V->VoxelsValid());
     }},
};

TEST_P(PassRebuildScene, TheNextFrameRendersAtTheNewSizeOrDetail) {
  const TRebuildCase& C = GetParam();
  MakeViewport(TPoint3D::Create(0, -3, -5));
  FLight->RotationAngle().SetX(-60);
  AddCube(TPoint3D::Zero(), TPoint3D::Create(1, 1, 1), 0xFFFF0000, true);
  TVexarisRenderPassController* P = C.Make(*this);
  int Runs = 0;
  if (P)
    P->SetOnBeginRender([&Runs](TObject*, TContext3D*, int ACount, TRenderPass*) {
      if (ACount == 0) ++Runs;
    });
  Paint();
  for (int I = 0; I < 3; ++I) {
    C.Change(*this, P, I);
    const int Before = Runs;
    Paint();
    if (P) {
      EXPECT_EQ(Runs, Before + 1) << "step " << I;
    }
    C.Check(*this, P, I);
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, PassRebuildScene, testing::ValuesIn(RebuildCases),
                         [](const testing::TestParamInfo<TRebuildCase>& AInfo) { return AInfo.param.Name; });

// Every side pass on: reflection, refraction, environment, shadow and variance maps with its
// blur, and the viewport's own global illumination, emissive blur and FXAA.
class SidePassesOn : public SidePassScene {
protected:
  void Build() {
    MakeViewport(TPoint3D::Create(0, -3, -5));
    FViewport->SetGlobalIllumDetail(1);
    FViewport->SetEmissiveBlur(2);
    FViewport->SetFXAA(1);
    FLight->RotationAngle().SetX(-60);
    AddCube(TPoint3D::Zero(), TPoint3D::Create(1, 1, 1), 0xFFFF0000, true);
    auto* Mirror = TVexarisRenderPassController::New<TVexarisRenderPassReflection>(FViewport, "mirror");
    Mirror->SetViewport(FViewport);
    auto* Water = TVexarisRenderPassController::New<TVexarisRenderPassRefraction>(FViewport, "water");
    Water->SetViewport(FViewport);
    auto* Env = TVexarisRenderPassController::New<TVexarisRenderPassEnvironment>(FViewport, "env");
    Env->SetMapSize(16);
    Env->SetViewport(FViewport);
    auto* SM = TVexarisRenderPassController::New<TVexarisRenderPassSMStoreDepth>(FViewport, "sm");
    SM->SetLight(FLight);
    SM->SetMapSize(TPoint(32, 32));
    SM->SetViewport(FViewport);
    auto* VSM = TVexarisRenderPassController::New<TVexarisRenderPassVSMStoreDepth>(FViewport, "vsm");
    VSM->SetLight(FLight);
    VSM->SetMapSize(TPoint(32, 32));
    VSM->SetViewport(FViewport);
    auto* Blur = TVexarisRenderPassController::New<TVexarisRenderPassVSMBlur>(FViewport, "vsmblur");
    Blur->SetVSMStoreDepth(VSM);
    Blur->SetViewportSize(TPoint(32, 32));
    Blur->SetViewport(FViewport);
    Passes = {Mirror, Water, Env, SM, VSM, Blur};
  }
  std::vector<TVexarisRenderPassController*> Passes;
};

TEST_F(SidePassesOn, GLObjectsStaySteadyOverTwoHundredResizes) {
  Build();
  int Step = 0;
  auto Resize = [&] {
    ++Step;
    const TPoint Want(24 + Step % 4 * 8, 20 + Step % 3 * 6);
    FViewport->SetSize(float(Want.X), float(Want.Y));
    ASSERT_EQ(TPoint(int(FViewport->Width()), int(FViewport->Height())), Want) << "step " << Step;
    Paint();
  };
  // One cycle of sizes first: objects made once on the way are not leaks.
  for (int I = 0; I < 12; ++I) Resize();
  const TGLObjectCounts Before = CountGLObjects();
  for (int I = 0; I < 200; ++I) Resize();
  EXPECT_EQ(CountGLObjects(), Before);
  // Every pass still renders, at the viewport's new size where it follows it.
  const TPoint Final(int(FViewport->Width()), int(FViewport->Height()));
  Paint();
  EXPECT_EQ(OutputWidth(Passes[0]), Final.X);
  EXPECT_EQ(OutputWidth(Passes[1]), Final.X);
  EXPECT_EQ(OutputWidth(Passes[2]), 16);
  for (std::size_t I = 3; I < Passes.size(); ++I) EXPECT_EQ(OutputWidth(Passes[I]), 32) << Passes[I]->Id();
}

// Sizes set on passes are their own: a real resize of the viewport and a sample-count change
// keep them, while a pass that follows the viewport takes its new size.
TEST_F(SidePassesOn, SizesSetOnPassesSurviveResizesAndMultisampleChanges) {
  Build();
  TVexarisRenderPassController *Mirror = Passes[0], *Water = Passes[1];
  auto* Env = static_cast<TVexarisRenderPassEnvironment*>(Passes[2]);
  Mirror->SetOverwriteViewportSize(true);
  Mirror->SetViewportSize(TPoint(32, 16));
  auto* Voxels = TVexarisRenderPassController::New<TVexarisRenderPassVoxelize>(FViewport, "voxels");
  Voxels->SetVoxelSize(64);
  Voxels->SetViewport(FViewport);

  auto SizeOf = [](TTexture* T) { return T ? TPoint(T->Width(), T->Height()) : TPoint(0, 0); };
  // The shadow map, the variance map and its blur are 32 x 32.
  const std::pair<TVexarisRenderPassController*, TPoint> Own[] = {
      {Mirror, {32, 16}}, {Env, {16, 16}}, {Passes[3], {32, 32}}, {Passes[4], {32, 32}}, {Passes[5], {32, 32}}};
  auto Expect = [&](const char* AWhen, const TPoint& AViewport) {
    SCOPED_TRACE(AWhen);
    Paint();
    for (const auto& [Pass, Want] : Own) {
      EXPECT_EQ(Pass->ViewportSize(), Want) << Pass->Id();
      EXPECT_EQ(SizeOf(Pass->GetOutputTexture()), Want) << Pass->Id();
    }
    // The environment's cube faces are drawn at the map's size.
    ASSERT_NE(Env->Renderer(), nullptr);
    ASSERT_NE(Env->Renderer()->SharedContext(), nullptr);
    EXPECT_EQ(TPoint(Env->Renderer()->SharedContext()->Width(), Env->Renderer()->SharedContext()->Height()),
              TPoint(16, 16));
    EXPECT_EQ(Voxels->VoxelSize(), 64);
    ASSERT_NE(Voxels->GetTexture3D(), nullptr);
    EXPECT_EQ(Voxels->GetTexture3D()->Width(), 64);
    EXPECT_EQ(SizeOf(Water->GetOutputTexture()), AViewport) << "the refraction follows the viewport";
  };
  Expect("as set up", TPoint(Size, Size));

  FViewport->SetSize(40, 56);
  ASSERT_EQ(TPoint(int(FViewport->Width()), int(FViewport->Height())), TPoint(40, 56));
  Expect("after a resize", TPoint(40, 56));

  FViewport->SetMultisample(TMultisample::TwoSamples);
  ASSERT_EQ(FViewport->Multisample(), TMultisample::TwoSamples);
  Expect("after a sample-count change", TPoint(40, 56));
}

TEST_F(SidePassesOn, GLObjectsStaySteadyOverFortyMultisampleChanges) {
  Build();
  // Counted at the same setting each time: a multisampled frame has buffers of its own.
  const TMultisample Settings[] = {TMultisample::TwoSamples, TMultisample::None, TMultisample::FourSamples,
                                   TMultisample::None};
  int Step = 0;
  auto Change = [&] {
    FViewport->SetMultisample(Settings[Step++ % 4]);
    Paint();
  };
  for (int I = 0; I < 4; ++I) Change();
  const TGLObjectCounts Before = CountGLObjects();
  for (int I = 0; I < 40; ++I) Change();
  EXPECT_EQ(CountGLObjects(), Before);
}

}  // namespace
}  // namespace VexarisTest
