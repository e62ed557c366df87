// The side passes in a form text: read with the form, linked to the viewport they name, run by
// it, and their settings kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "context/Vexaris.Context.h"
#include "passes/Vexaris.Controller.Passes.Environment.h"
#include "passes/Vexaris.Controller.Passes.GlobalIllumination.h"
#include "passes/Vexaris.Controller.Passes.Reflection.h"
#include "passes/Vexaris.Controller.Passes.Refraction.h"
#include "passes/Vexaris.Controller.Passes.SMStoreDepth.h"
#include "passes/Vexaris.Controller.Passes.VSMStoreDepth.h"
#include "passes/Vexaris.Controller.Passes.Voxelize.h"
#include "passes/scene/SceneFixture.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Reflection.h"
#include "scene/PropertyCompare.h"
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

// A normal edited through its coordinates follows the vector setters' rule: a form may pass
// through zero while it sets one coordinate after another, but a normal read as zero is refused
// with the property's name, and so is a user's change that leaves it zero (the last normal stays).
TEST_F(PassForm, ZeroNormalsFromCoordinatesAreRefusedWithThePropertysName) {
  RegisterSceneClasses();
  struct {
    const char* Object;
    const char* Lines;
    const char* Message;  // empty: read, with the normal below
    TPoint3D Normal;
  } const Cases[] = {
      {"Mirror1: TVexarisRenderPassReflection", "MirrorNormal.Y = 0",
       "Error reading Mirror1.MirrorNormal: TVexarisRenderPassReflection: the mirror normal must not be zero", {}},
      {"Mirror1: TVexarisRenderPassReflection", "MirrorNormal.Y = 0\n    MirrorNormal.Z = -1", "", {0, 0, -1}},
      {"Water1: TVexarisRenderPassRefraction", "SurfaceNormal.Y = 0",
       "Error reading Water1.SurfaceNormal: TVexarisRenderPassRefraction: the surface normal must not be zero", {}},
      {"Water1: TVexarisRenderPassRefraction", "SurfaceNormal.Y = 0\n    SurfaceNormal.X = 2", "", {2, 0, 0}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Lines);
    TForm Form(FApp.get());
    const std::string Text = std::string("object Host: TForm\n  object ") + C.Object + "\n    " + C.Lines + "\n  end\nend\n";
    if (*C.Message) {
      try {
        LoadComponentFromText(&Form, Text);
        ADD_FAILURE() << "a zero normal was read";
      } catch (const Exception& E) {
        EXPECT_EQ(std::string(E.Message()), C.Message);
      }
      continue;
    }
    LoadComponentFromText(&Form, Text);
    TComponent* Pass = Form.Components(0);
    const TPoint3D N = dynamic_cast<TVexarisRenderPassReflection*>(Pass)
                           ? dynamic_cast<TVexarisRenderPassReflection*>(Pass)->MirrorNormal().Point()
                           : dynamic_cast<TVexarisRenderPassRefraction*>(Pass)->SurfaceNormal().Point();
    EXPECT_EQ(N, C.Normal);
  }

  // A user's coordinate change that leaves the normal zero is refused; the normal stays.
  std::unique_ptr<TVexarisRenderPassReflection> Mirror(TVexarisRenderPassController::New<TVexarisRenderPassReflection>(nullptr, "m"));
  ASSERT_EQ(Mirror->MirrorNormal().Point(), TPoint3D::Create(0, -1, 0));
  EXPECT_THROW(Mirror->MirrorNormalObject().SetY(0), Exception);
  EXPECT_EQ(Mirror->MirrorNormal().Point(), TPoint3D::Create(0, -1, 0));
  Mirror->MirrorNormalObject().SetZ(1);
  Mirror->MirrorNormalObject().SetY(0);
  EXPECT_EQ(Mirror->MirrorNormal().Point(), TPoint3D::Create(0, 0, 1));
  std::unique_ptr<TVexarisRenderPassRefraction> Water(TVexarisRenderPassController::New<TVexarisRenderPassRefraction>(nullptr, "w"));
  EXPECT_THROW(Water->SurfaceNormalObject().SetY(0), Exception);
  EXPECT_EQ(Water->SurfaceNormal().Point(), TPoint3D::Create(0, 1, 0));
}

// Every published property of every pass class, the controller's own included, set away from what
// a new pass holds, written with the form and read back: the pass read equals the pass written.
TEST_F(PassForm, EveryPublishedPropertyOfEveryPassClassRoundTrips) {
  RegisterSceneClasses();
  const char* const Scene = R"(object Host: TForm
  object Viewport1: TVexarisViewport
    UseFixedFrameRate = False
    object Camera1: TCamera
    end
    object Light1: TLight
    end
    object Box: TVexarisCube
    end
  end
end
)";
  using P = TVexarisRenderPassController;
  struct TCase {
    const char* Class;
    std::function<void(P*, TForm&)> Set;
    bool EnabledAfterLinking = false;
    // An environment map or a voxel volume always renders at its own size (OverwriteViewportSize).
    bool RendersAtItsOwnSize = false;
  };
  const auto Find = [](TForm& AForm, const char* AName) { return AForm.FindComponent(AName); };
  const TCase Cases[] = {
      {"TVexarisRenderPassReflection",
       [&](P* A, TForm& F) {
         auto* R = dynamic_cast<TVexarisRenderPassReflection*>(A);
         R->SetCamera(dynamic_cast<TCamera*>(Find(F, "Camera1")));
         R->SetTarget(dynamic_cast<TControl3D*>(Find(F, "Box")));
         R->SetMirrorPositionPoint(TPoint3D::Create(1, 2, 3));
         R->SetMirrorNormalVector(TPoint3D::Create(0, 0, -1));
         R->SetMirrorSize(4);
       }},
      {"TVexarisRenderPassRefraction",
       [&](P* A, TForm&) {
         auto* R = dynamic_cast<TVexarisRenderPassRefraction*>(A);
         R->SetSurfacePositionPoint(TPoint3D::Create(0, 2.5f, 0));
         R->SetSurfaceNormalVector(TPoint3D::Create(1, 0, 0));
         R->SetSurfaceCutOff(0.5f);
         R->SetClippingEnabled(false);
       }},
      {"TVexarisRenderPassEnvironment",
       [&](P* A, TForm& F) {
         auto* E = dynamic_cast<TVexarisRenderPassEnvironment*>(A);
         E->SetIsDynamic(false);
         E->SetTarget(dynamic_cast<TControl3D*>(Find(F, "Box")));
         E->SetUseEmbeddedLight(false);
         for (int I = 0; I < 6; ++I) E->SetCenterOffset(I, float(I + 1) / 4);
       },
       true, true},
      {"TVexarisRenderPassCustomDepth",
       [&](P* A, TForm&) { dynamic_cast<TVexarisRenderPassCustomDepth*>(A)->SetDepthMethod(TDepthMethod::dmMVPPosZ); }},
      {"TVexarisRenderPassSMStoreDepth",
       [&](P* A, TForm& F) {
         auto* S = dynamic_cast<TVexarisRenderPassSMStoreDepth*>(A);
         S->SetLight(dynamic_cast<TLight*>(Find(F, "Light1")));
         S->SetDepthMethod(TDepthMethod::dmModelViewPosZ);
         S->SetShadowDistance(25);
       }},
      {"TVexarisRenderPassVSMStoreDepth",
       [&](P* A, TForm& F) {
         auto* S = dynamic_cast<TVexarisRenderPassVSMStoreDepth*>(A);
         S->SetLight(dynamic_cast<TLight*>(Find(F, "Light1")));
         S->SetDepthMethod(TDepthMethod::dmMVPPosZ);
         S->SetShadowDistance(0);
       }},
      {"TVexarisRenderPassVoxelize",
       [&](P* A, TForm&) {
         auto* X = dynamic_cast<TVexarisRenderPassVoxelize*>(A);
         X->SetVoxelSize(64);
         X->SetFocalLength(20);
       },
       false, true},
      {"TVexarisRenderPassGlobalIllum",
       [&](P* A, TForm& F) {
         auto* G = dynamic_cast<TVexarisRenderPassGlobalIllum*>(A);
         auto* Voxels = TClassRegistry::FindClass("TVexarisRenderPassVoxelize").CreateComponent(&F);
         Voxels->SetName("Voxels1");
         G->SetVoxelGeometry(dynamic_cast<P*>(Voxels));
         G->SetShadowStrength(0.75f);
         G->SetReflectionStrength(0.25f);
       }},
  };
  // A property value as text, to tell a changed value from a new pass's.
  const auto Show = [](const Vexaris::TRttiClass::TProperty* AProperty, const TObject* AObject) -> std::string {
    if (AProperty->Kind == TPropertyKind::Reference) return ComponentName(AProperty->Getter(AObject).AsObject());
    if (AProperty->Kind != TPropertyKind::Value || !AProperty->Getter) return "";
    const TValue V = AProperty->Getter(AObject);
    return V.Kind() == tkFloat ? std::to_string(V.AsExtended()) : V.ToString();
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Class);
    TForm Form(FApp.get());
    LoadComponentFromText(&Form, Scene);
    auto* V = dynamic_cast<TVexarisViewport*>(Form.FindComponent("Viewport1"));
    ASSERT_NE(V, nullptr);
    std::unique_ptr<TComponent> Fresh(TClassRegistry::FindClass(C.Class).CreateComponent(nullptr));
    auto* Pass = dynamic_cast<P*>(TClassRegistry::FindClass(C.Class).CreateComponent(&Form));
    ASSERT_TRUE(Pass && Fresh);
    Pass->SetName("Pass1");
    Pass->SetId("custom");
    Pass->SetViewport(V);
    // Each value away from what the class sets up for itself.
    const auto* New = dynamic_cast<P*>(Fresh.get());
    Pass->SetEnabled(false);
    Pass->Set_Type(New->_Type() == TRenderPassType::Post ? TRenderPassType::Intermediate : TRenderPassType::Post);
    Pass->SetMethod(New->Method() == TRenderPassMethod::RectToFBO ? TRenderPassMethod::RenderListToFBO
                                                                  : TRenderPassMethod::RectToFBO);
    Pass->SetRenderProc(New->RenderProc() == TRenderPassRenderingProc::ListRendering
                            ? TRenderPassRenderingProc::DefaultRendering
                            : TRenderPassRenderingProc::ListRendering);
    Pass->SetIterations(New->Iterations() + 2);
    // Square and a power of two: an environment map keeps only such sizes.
    Pass->SetViewportWidth(256);
    Pass->SetViewportHeight(256);
    if (!C.RendersAtItsOwnSize) Pass->SetOverwriteViewportSize(!New->OverwriteViewportSize());
    Pass->SetScaleViewportSize(!New->ScaleViewportSize());
    Pass->SetViewportScale(New->ViewportScale() + 0.5f);
    Pass->SetOverwriteColor(!New->OverwriteColor());
    Pass->SetBackgroundColor(0xFF102030);
    auto* Allowed = dynamic_cast<TVexarisManagedControl*>(Pass->AllowedControls()->Add());
    Allowed->SetControl(Form.FindComponent("Box"));
    Allowed->SetDisplayName("the box");
    dynamic_cast<TVexarisManagedControl*>(Pass->IgnoredControls()->Add())->SetControl(Form.FindComponent("Light1"));
    C.Set(Pass, Form);

    // Each value property and reference differs from a new pass's, so the round trip tests it.
    for (const auto* Property : TReflection::AllProperties(Pass)) {
      if (!Property->Published || (Property->Kind != TPropertyKind::Value && Property->Kind != TPropertyKind::Reference))
        continue;
      if (C.RendersAtItsOwnSize && Property->Name == "OverwriteViewportSize") continue;
      EXPECT_NE(Show(Property, Pass), Show(Property, Fresh.get())) << Property->Name << " is left as a new pass has it";
    }

    const std::string Text = WriteComponentText(&Form);
    SCOPED_TRACE(Text);
    TForm Back(FApp.get());
    LoadComponentFromText(&Back, Text);
    auto* Read = dynamic_cast<P*>(Back.FindComponent("Pass1"));
    ASSERT_NE(Read, nullptr);
    // A static environment map is enabled again when it is linked, to draw its faces once.
    if (!C.EnabledAfterLinking) EXPECT_FALSE(Read->Enabled());
    else Read->SetEnabled(false);
    ExpectSameProperties(Pass, Read, C.Class);
  }
}

// A reflection pass given no camera takes the viewport's current one, its design camera, when it
// draws. That camera is the viewport's own part, made again by the viewport a read makes: the pass
// writes no reference to it (which no reader could resolve), draws again after the read and takes
// the new viewport's design camera; a camera of the form's own is written and found.
TEST_F(PassForm, AReflectionPassOnTheDesignCameraWritesWhatReadsBack) {
  RegisterSceneClasses();
  const char* const Scene = R"(object Host: TForm
  ClientWidth = 64
  ClientHeight = 64
  object Viewport1: TVexarisViewport
    UseFixedFrameRate = False
    object Camera1: TCamera
      Position.Z = -5
    end
    object Box: TVexarisCube
    end
  end
  object Mirror1: TVexarisRenderPassReflection
    Viewport = Viewport1
  end
  object Mirror2: TVexarisRenderPassReflection
    Viewport = Viewport1
    Camera = Camera1
  end
end
)";
  TForm Form(FApp.get());
  LoadComponentFromText(&Form, Scene);
  Form.PaintForm();
  auto* V = dynamic_cast<TVexarisViewport*>(Form.FindComponent("Viewport1"));
  auto* Mirror = dynamic_cast<TVexarisRenderPassReflection*>(Form.FindComponent("Mirror1"));
  ASSERT_TRUE(V && Mirror);
  ASSERT_EQ(Mirror->Camera(), V->GetDesignCamera());

  const std::string Text = WriteComponentText(&Form);
  SCOPED_TRACE(Text);
  EXPECT_EQ(Text.find("DesignCamera"), std::string::npos);
  EXPECT_NE(Text.find("Camera = Camera1"), std::string::npos);
  TForm Back(FApp.get());
  // Every reference of the text is found: a reference the reader cannot resolve would stay nil.
  LoadComponentFromText(&Back, Text);
  auto* V2 = dynamic_cast<TVexarisViewport*>(Back.FindComponent("Viewport1"));
  auto* Mirror2 = dynamic_cast<TVexarisRenderPassReflection*>(Back.FindComponent("Mirror1"));
  auto* Other2 = dynamic_cast<TVexarisRenderPassReflection*>(Back.FindComponent("Mirror2"));
  ASSERT_TRUE(V2 && Mirror2 && Other2);
  EXPECT_EQ(Other2->Camera(), Back.FindComponent("Camera1"));
  Back.PaintForm();
  EXPECT_EQ(Mirror2->Camera(), V2->GetDesignCamera());
  // The same text again, but for the root's name (the first form keeps it).
  const std::string Again = WriteComponentText(&Back);
  EXPECT_EQ(Again.substr(Again.find('\n')), Text.substr(Text.find('\n')));
}

}  // namespace
}  // namespace VexarisTest
