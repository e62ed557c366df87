// The side passes in a form text: read with the form, linked to the viewport they name, run by
// it, and their settings kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

// The point-valued streamed values: the mirror's and the surface's are read (never written), the
// environment's position both ways; a form written and read again keeps every point.
TEST_F(PassForm, PointValuesAreReadFromAFormTextAndSurviveARoundTrip) {
  RegisterSceneClasses();
  const std::string Text = R"(object Host: TForm
  object Mirror1: TVexarisRenderPassReflection
    MirrorPositionPoint = '(1.5,-2,3)'
    MirrorNormalVector = '(0,0,-3)'
  end
  object Water1: TVexarisRenderPassRefraction
    SurfacePositionPoint = '(0,2.25,0)'
    SurfaceNormalVector = '(0,4,3)'
  end
  object Env1: TVexarisRenderPassEnvironment
    PositionPoint = '(0.5,1,-7)'
  end
end
)";
  auto Check = [](TComponent& AForm, const std::string& AWhich) {
    auto* Mirror = dynamic_cast<TVexarisRenderPassReflection*>(AForm.FindComponent("Mirror1"));
    auto* Water = dynamic_cast<TVexarisRenderPassRefraction*>(AForm.FindComponent("Water1"));
    auto* Env = dynamic_cast<TVexarisRenderPassEnvironment*>(AForm.FindComponent("Env1"));
    ASSERT_TRUE(Mirror && Water && Env) << AWhich;
    EXPECT_EQ(Mirror->MirrorPosition().Point(), TPoint3D::Create(1.5f, -2, 3)) << AWhich;
    EXPECT_EQ(Mirror->MirrorNormal().Point(), TPoint3D::Create(0, 0, -1)) << AWhich;
    EXPECT_EQ(Water->SurfacePosition().Point(), TPoint3D::Create(0, 2.25f, 0)) << AWhich;
    const TPoint3D N = Water->SurfaceNormal().Point();
    EXPECT_NEAR(N.Y, 0.8f, 1e-6f) << AWhich;
    EXPECT_NEAR(N.Z, 0.6f, 1e-6f) << AWhich;
    EXPECT_EQ(Env->Position(), TPoint3D::Create(0.5f, 1, -7)) << AWhich;
  };
  TForm Form(FApp.get());
  LoadComponentFromText(&Form, Text);
  Check(Form, "read");
  const std::string Written = WriteComponentText(&Form);
  // Only the environment writes its point; the mirror and the surface keep theirs in their
  // published coordinates.
  EXPECT_NE(Written.find("PositionPoint = '(0.5,1,-7)'"), std::string::npos) << Written;
  for (const char* Name : {"MirrorPositionPoint", "MirrorNormalVector", "SurfacePositionPoint", "SurfaceNormalVector"})
    EXPECT_EQ(Written.find(Name), std::string::npos) << Name;
  TForm Again(FApp.get());
  LoadComponentFromText(&Again, Written);
  Check(Again, "written and read again");

  // A point that is no point, and a zero normal, are refused with the property's name; the value
  // read before stays.
  struct {
    const char* Line;
    const char* Message;
  } const Bad[] = {
      {"MirrorPositionPoint = '(1,x,3)'", "Error reading Mirror1.MirrorPositionPoint: 'x' is not a valid floating point value"},
      {"MirrorPositionPoint = '(1,2)'", "Error reading Mirror1.MirrorPositionPoint: '' is not a valid floating point value"},
      {"MirrorNormalVector = '(0,0,0)'", "Error reading Mirror1.MirrorNormalVector: TVexarisRenderPassReflection: the mirror normal must not be zero"},
  };
  for (const auto& B : Bad) {
    TForm Broken(FApp.get());
    const std::string BadText = std::string("object Host: TForm\n  object Mirror1: TVexarisRenderPassReflection\n    ") +
                                B.Line + "\n  end\nend\n";
    try {
      LoadComponentFromText(&Broken, BadText);
      ADD_FAILURE() << B.Line << " was read";
    } catch (const Exception& E) {
      EXPECT_EQ(std::string(E.Message()), B.Message) << B.Line;
    }
  }
}

}  // namespace
}  // namespace VexarisTest
