// The GL objects a viewport holds stay bounded while it is resized and drawn again and again: the
// pass materials made for each size take their programs (and the buffers registered on them)
// with them when they go.
#include <gtest/gtest.h>

#include <memory>

#include "gl/GLTestSupport.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Forms.h"

namespace Vexaris {
namespace {

class ViewportResources : public VexarisTest::GLTest {};

TEST_F(ViewportResources, ResizingKeepsTheGLObjectsBounded) {
  auto App = std::make_unique<TApplication>();
  App->SetHeadless(true);
  auto* Form = new TForm(App.get());
  Form->SetClientSize(96, 72);
  auto* V = new TVexarisViewport(Form);
  V->SetUseFixedFrameRate(false);
  V->SetAlign(TAlignLayout::None);  // sized by the test, not by the form
  V->SetFXAA(1);
  V->SetEmissiveBlur(1);
  auto* Camera = new TCamera(Form);
  Camera->Position().SetZ(-5);
  Camera->SetParent(V);
  auto* Light = new TLight(Form);
  Light->SetParent(Camera);
  V->SetCamera(Camera);
  V->SetUsingDesignCamera(false);
  auto* Cube = new TVexarisCube(Form);
  Cube->SetParent(V);

  auto Frame = [&](int AStep) {
    const TPoint Want(40 + AStep % 7 * 8, 30 + AStep % 5 * 6);
    V->SetSize(float(Want.X), float(Want.Y));
    ASSERT_EQ(V->MainPassRenderer()->Size(), Want) << "step " << AStep;
    Form->PaintForm();
  };
  for (int I = 0; I < 4; ++I) Frame(I);
  const VexarisTest::TGLObjectCounts Before = VexarisTest::CountGLObjects();
  ASSERT_GT(Before.Programs, 0) << "the frame draws with programs";
  for (int I = 4; I < 64; ++I) Frame(I);
  const VexarisTest::TGLObjectCounts After = VexarisTest::CountGLObjects();
  // A few objects may be made once on the way; a leak per resize would be sixty or more.
  EXPECT_LE(After.Programs, Before.Programs + 4) << Before.Programs << " -> " << After.Programs;
  EXPECT_LE(After.Shaders, Before.Shaders + 8) << Before.Shaders << " -> " << After.Shaders;
  EXPECT_LE(After.Buffers, Before.Buffers + 4) << Before.Buffers << " -> " << After.Buffers;
  App.reset();
}

}  // namespace
}  // namespace Vexaris
