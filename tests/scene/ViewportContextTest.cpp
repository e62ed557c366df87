// What the viewport hands to contexts: the framework lights' full description every frame, the
// main context's render state to another renderer's context, and the filter context's size.
#include <gtest/gtest.h>

#include "context/Vexaris.Context.h"
#include "gl/GLTestSupport.h"
#include "scene/Vexaris.Light.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Filter.h"
#include "ui/Forms.h"

namespace Vexaris {
namespace {

using ViewportContextTest = VexarisTest::GLTest;

TEST_F(ViewportContextTest, FrameAppliesTheFrameworkLightsExtendedDescription) {
  TApplication App;
  App.SetHeadless(true);
  auto* Form = new TForm(&App);
  Form->SetClientSize(32, 24);
  auto* V = new TVexarisViewport(Form);
  V->SetUseFixedFrameRate(false);
  V->SetSize(32, 24);
  auto* Lamp = new TVexarisLight(Form);
  Lamp->SetParent(V);
  Lamp->SetIntensity(4);
  Lamp->SetAmbient(TAlphaColorF::Create(0.25f, 0.5f, 0.75f, 1));
  auto* Plain = new TLight(Form);
  Plain->SetParent(V);
  Form->PaintForm();
  auto* C = dynamic_cast<TVexarisContext*>(V->MainPassRenderer()->SharedContext());
  ASSERT_NE(C, nullptr);
  ASSERT_EQ(C->ShaderLights().size(), 2u);
  EXPECT_FLOAT_EQ(C->ShaderLights()[0].Intensity, 4);
  EXPECT_FLOAT_EQ(C->ShaderLights()[0].Ambient.G, 0.5f);
  // The filter manager's context was sized to the frame and holds no targets yet.
  EXPECT_EQ(TFilterManager::FilterContext().Width(), V->MainPassRenderer()->CompositeTexture()->Width());
  EXPECT_EQ(TFilterManager::FilterContext().Height(), V->MainPassRenderer()->CompositeTexture()->Height());
}

TEST_F(ViewportContextTest, StateFromContextTakesStatesCameraAndLights) {
  VexarisTest::TTextureContext A(8, 8), B(8, 8);
  A->SetContextState(TContextState::csZTestOff);
  A->SetContextState(TContextState::csFrontFace);
  TMatrix3D Camera = TMatrix3D::Identity();
  Camera.m41 = 3;
  A->SetCameraMatrix(Camera);
  A->SetCameraAngleOfView(30);
  A->Lights().push_back(TLightDescription{});
  B->SetContextState(TContextState::csZTestOn);
  B->SetStateFromContext(A.Context);
  EXPECT_TRUE(B->GetCurrentState(TContextState::csZTestOff));
  EXPECT_TRUE(B->GetCurrentState(TContextState::csFrontFace));
  EXPECT_EQ(B->CurrentCameraMatrix().m41, 3);
  EXPECT_EQ(B->CurrentAngleOfView(), 30);
  EXPECT_EQ(B->Lights().size(), 1u);
  B->SetStateFromContext(nullptr);  // nothing to take
  EXPECT_EQ(B->Lights().size(), 1u);
}

}  // namespace
}  // namespace Vexaris
