// The side passes in a form text: read with the form, linked to the viewport they name, run by
// it, and their settings kept.
#include <gtest/gtest.h>

#include <algorithm>

#include "context/Vexaris.Context.h"
#include "passes/Vexaris.Controller.Passes.Environment.h"
#include "passes/Vexaris.Controller.Passes.Reflection.h"
#include "passes/Vexaris.Controller.Passes.Refraction.h"
#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"
#include "passes/Vexaris.Controller.Passes.VSMStoreDepth.h"
#include "passes/scene/SceneFixture.h"
#include "ui/FormStreaming.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

using PassForm = SidePassScene;

const char* const FormText = R"(object Host: TForm
  ClientWidth = 64
  ClientHeight = 64
  object Viewport1: TVexarisViewport
    UseFixedFrameRate = False
    Camera = Camera1
    UsingDesignCamera = False
    object Camera1: TCamera
      Position.Z = -5
    end
    object Light1: TLight
      Position.Z = -3
    end
    object Box: TVexarisCube
    end
  end
  object Shadow1: TVexarisRenderPassSMStoreDepth
    Viewport = Viewport1
    Light = Light1
    DepthMethod = dmMVPPosZ
  end
  object Moments1: TVexarisRenderPassVSMStoreDepth
    Id = 'moments'
    Viewport = Viewport1
    Light = Light1
  end
  object Mirror1: TVexarisRenderPassReflection
    Viewport = Viewport1
    Camera = Camera1
    MirrorSize = 4
    MirrorPosition.Z = 2
    MirrorNormal.Y = 0
    MirrorNormal.Z = -1
  end
  object Water1: TVexarisRenderPassRefraction
    Viewport = Viewport1
    ClippingEnabled = False
    SurfaceCutOff = 0.5
  end
  object Env1: TVexarisRenderPassEnvironment
    Viewport = Viewport1
    IsDynamic = False
    CenterOffsetTop = 1.5
  end
end
)";

TEST_F(PassForm, PassesReadFromAFormTextJoinTheViewportAndRun) {
  RegisterSceneClasses();
  TForm Form(FApp.get());
  LoadComponentFromText(&Form, FormText);
  auto* V = dynamic_cast<TVexarisViewport*>(Form.FindComponent("Viewport1"));
  auto* Light = dynamic_cast<TLight*>(Form.FindComponent("Light1"));
  auto* Shadow = dynamic_cast<TVexarisRenderPassSMStoreDepth*>(Form.FindComponent("Shadow1"));
  auto* Moments = dynamic_cast<TVexarisRenderPassVSMStoreDepth*>(Form.FindComponent("Moments1"));
  auto* Mirror = dynamic_cast<TVexarisRenderPassReflection*>(Form.FindComponent("Mirror1"));
  auto* Water = dynamic_cast<TVexarisRenderPassRefraction*>(Form.FindComponent("Water1"));
  auto* Env = dynamic_cast<TVexarisRenderPassEnvironment*>(Form.FindComponent("Env1"));
  ASSERT_TRUE(V && Light && Shadow && Moments && Mirror && Water && Env);
  EXPECT_EQ(Shadow->Light(), Light);
  EXPECT_EQ(Shadow->DepthMethod(), TDepthMethod::dmMVPPosZ);
  EXPECT_EQ(Moments->Light(), Light);
  EXPECT_EQ(Shadow->Id(), "Shadow1");
  EXPECT_EQ(Moments->Id(), "moments");
  EXPECT_EQ(Mirror->MirrorSize(), 4.0f);
  EXPECT_EQ(Mirror->MirrorPosition().Point(), TPoint3D::Create(0, 0, 2));
  EXPECT_EQ(Mirror->MirrorNormal().Point(), TPoint3D::Create(0, 0, -1));
  EXPECT_FALSE(Water->ClippingEnabled());
  EXPECT_EQ(Water->SurfaceCutOff(), 0.5f);
  EXPECT_FALSE(Env->IsDynamic());
  EXPECT_EQ(Env->CenterOffset(4), 1.5f);
  for (TVexarisRenderPassController* P : std::initializer_list<TVexarisRenderPassController*>{Shadow, Moments, Mirror, Water, Env})
    EXPECT_EQ(P->Viewport(), static_cast<IRenderPassViewport*>(V)) << P->Id();

  // One frame runs every pass: each has been asked to render once (the static map six times).
  int Runs = 0;
  for (TVexarisRenderPassController* P : std::initializer_list<TVexarisRenderPassController*>{Shadow, Moments, Mirror, Water, Env})
    P->SetOnBeginRender([&](TObject*, TContext3D*, int, TRenderPass*) { ++Runs; });
  Form.PaintForm();
  EXPECT_EQ(Runs, 4 + 6);
  auto* C = dynamic_cast<TVexarisContext*>(V->ViewportContext());
  ASSERT_NE(C, nullptr);
  for (const char* Id : {"Shadow1", "moments", "Mirror1", "Water1", "Env1"}) EXPECT_TRUE(C->RenderPasses()->ContainsKey(Id)) << Id;

  // Freeing the light leaves the passes without one.
  delete Light;
  EXPECT_EQ(Shadow->Light(), nullptr);
  EXPECT_EQ(Moments->Light(), nullptr);
  Form.PaintForm();
}

}  // namespace
}  // namespace VexarisTest
