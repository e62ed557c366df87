// Effects on controls in a form with a viewport: a control with an enabled effect paints through
// the filter the effect names, the viewport's frame included.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "gl/GLTestSupport.h"
#include "passes/Vexaris.Filter.Custom.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Filter.h"
#include "ui/Forms.h"

namespace Vexaris {
namespace {

// Two halves of one colour each.
class TEffectPatch : public TControl {
public:
  TEffectPatch(TComponent* AOwner, TAlphaColor ALeft, TAlphaColor ARight) : TControl(AOwner), FLeft(ALeft), FRight(ARight) {}
  void Paint() override {
    TCanvas* C = Canvas();
    C->SetFillColor(FLeft);
    C->FillRect(TRectF(0, 0, Width() / 2, Height()), AbsoluteOpacity());
    C->SetFillColor(FRight);
    C->FillRect(TRectF(Width() / 2, 0, Width(), Height()), AbsoluteOpacity());
  }

private:
  TAlphaColor FLeft, FRight;
};

int EffectDiff(TAlphaColor A, TAlphaColor B) {
  int D = 0;
  for (int S : {0, 8, 16, 24}) D = std::max(D, std::abs(int((A >> S) & 0xFF) - int((B >> S) & 0xFF)));
  return D;
}

// Paints AForm and reads one pixel of its picture.
TAlphaColor PaintAndRead(TForm* AForm, int AX, int AY) {
  AForm->PaintForm();
  TBitmap& B = const_cast<TBitmap&>(AForm->Bitmap());
  TBitmapData D;
  B.Map(TMapAccess::Read, D);
  const TAlphaColor C = D.GetPixel(AX, AY);
  B.Unmap(D);
  return C;
}

class ViewportEffectsTest : public VexarisTest::GLTest {
protected:
  void SetUp() override {
    GLTest::SetUp();
    FApp = std::make_unique<TApplication>();
    FApp->SetHeadless(true);
    FForm = new TForm(FApp.get());
    FForm->SetClientSize(40, 30);
    FView = new TVexarisViewport(FForm);
    FView->SetUseFixedFrameRate(false);
    FView->SetAlign(TAlignLayout::None);  // sized by the tests, not by the form
    FView->SetSize(40, 30);
    FView->SetColor(Scene);
  }
  void TearDown() override {
    FApp.reset();
    GLTest::TearDown();
  }
  TAlphaColor At(int AX, int AY) { return PaintAndRead(FForm, AX, AY); }

  static constexpr TAlphaColor Scene = 0xFF2040C0, Fill = 0xFFFFFFFF;
  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
  TVexarisViewport* FView = nullptr;
};

// The viewport's frame through a perspective effect: the top edge narrowed to 10 .. 30 leaves the
// form showing at the top corners, also after the viewport changed size.
TEST_F(ViewportEffectsTest, TheViewportsFramePaintsThroughItsEffectsFilter) {
  auto* Effect = new TFilterEffect(FForm, "perspectivetransform");
  Effect->SetParent(FView);
  ASSERT_NE(Effect->Filter(), nullptr);
  auto Corners = [&](float W, float H) {
    Effect->Filter()->SetFilterValuesAsPoint("TopLeft", TPointF(W / 4, 0));
    Effect->Filter()->SetFilterValuesAsPoint("TopRight", TPointF(W * 3 / 4, 0));
    Effect->Filter()->SetFilterValuesAsPoint("BottomRight", TPointF(W, H));
    Effect->Filter()->SetFilterValuesAsPoint("BottomLeft", TPointF(0, H));
  };
  Corners(40, 30);
  EXPECT_LE(EffectDiff(At(2, 0), Fill), 2);
  EXPECT_LE(EffectDiff(At(37, 0), Fill), 2);
  EXPECT_LE(EffectDiff(At(20, 0), Scene), 8);
  EXPECT_LE(EffectDiff(At(1, 29), Scene), 8);
  EXPECT_LE(EffectDiff(At(20, 15), Scene), 8);
  ASSERT_NE(FView->EffectBitmap(), nullptr);

  // A new size drops the effect picture; the next paint makes it at the new size.
  FForm->SetClientSize(80, 60);
  FView->SetSize(80, 60);
  ASSERT_EQ(FView->MainPassRenderer()->Size(), TPoint(80, 60));
  EXPECT_EQ(FView->EffectBitmap(), nullptr);
  Corners(80, 60);
  EXPECT_LE(EffectDiff(At(5, 0), Fill), 2);
  EXPECT_LE(EffectDiff(At(75, 0), Fill), 2);
  EXPECT_LE(EffectDiff(At(40, 1), Scene), 8);
  EXPECT_LE(EffectDiff(At(2, 58), Scene), 8);
  EXPECT_EQ(FView->EffectBitmap()->Width(), 80);

  // Disabled, the frame is painted as it is.
  Effect->SetEnabled(false);
  EXPECT_LE(EffectDiff(At(5, 0), Scene), 8);
}

// A control with a child, turned half round by an affine effect: both the control and its child
// are in the turned picture, and the child is not painted again unturned.
TEST_F(ViewportEffectsTest, AControlAndItsChildrenPaintThroughItsEffect) {
  const TAlphaColor Red = 0xFFFF0000, Green = 0xFF00FF00, Black = 0xFF000000;
  auto* Patch = new TEffectPatch(FForm, Red, Green);
  Patch->SetParent(FForm);
  Patch->SetBounds(10, 10, 20, 10);
  auto* Child = new TEffectPatch(FForm, Black, Black);
  Child->SetParent(Patch);
  Child->SetBounds(0, 0, 4, 4);
  auto* Effect = new TFilterEffect(FForm, "AffineTransform");
  Effect->SetParent(Patch);
  Effect->Filter()->SetFilterValuesAsFloat("Rotation", 180);
  struct {
    int X, Y;
    TAlphaColor Want;
  } const Cases[] = {{12, 12, Green}, {17, 18, Green}, {22, 11, Red}, {27, 13, Red},
                     {28, 18, Black}, {11, 11, Green}, {29, 19, Black}, {25, 19, Red}};
  for (const auto& C : Cases)
    EXPECT_LE(EffectDiff(At(C.X, C.Y), C.Want), 8) << C.X << "," << C.Y << " " << std::hex << At(C.X, C.Y);
  // Taken off the control, the effect no longer turns it.
  Effect->SetParent(nullptr);
  EXPECT_LE(EffectDiff(At(11, 11), Black), 8);
  EXPECT_LE(EffectDiff(At(28, 18), Green), 8);
  delete Effect;
}

// Resizing the viewport resizes the shared filter context: a result made before it is gone, not
// a freed target read back.
TEST_F(ViewportEffectsTest, AFilterResultMadeBeforeAViewportResizeIsEmptyAfterIt) {
  FForm->PaintForm();
  auto In = std::make_unique<TBitmap>(16, 16);
  TVexarisGaussianBlurFilter Blur;
  Blur.SetInput(In.get());
  Blur.Apply();
  ASSERT_FALSE(Blur.OutputBitmap()->IsEmpty());
  FView->SetSize(24, 20);
  ASSERT_EQ(FView->MainPassRenderer()->Size(), TPoint(24, 20));
  EXPECT_EQ(Blur.OutputTexture(), nullptr);
  EXPECT_TRUE(Blur.OutputBitmap()->IsEmpty());
}

// In a process of its own (no viewport made before): a patch whose effect turns it half round,
// the effect made and set before any viewport exists, painted with a viewport made afterwards
// or on a form without one. Exits with 0 when the patch is painted turned.
[[noreturn]] void EffectBeforeAnyViewportThenExit(bool AViewportAfter) {
  const TAlphaColor Red = 0xFFFF0000, Green = 0xFF00FF00;
  int Result = 0;
  {
    auto App = std::make_unique<TApplication>();
    App->SetHeadless(true);
    auto* Form = new TForm(App.get());
    Form->SetClientSize(40, 30);
    Form->SetFill(0xFF000000);
    auto* Patch = new TEffectPatch(Form, Red, Green);
    Patch->SetParent(Form);
    Patch->SetBounds(10, 10, 20, 10);
    auto* Effect = new TFilterEffect(Form, "AffineTransform");
    Effect->SetParent(Patch);
    if (!Effect->Filter()) {
      std::fprintf(stderr, "the effect has no filter\n");
      std::exit(1);
    }
    Effect->Filter()->SetFilterValuesAsFloat("Rotation", 180);
    if (AViewportAfter) {
      auto* View = new TVexarisViewport(Form);
      View->SetUseFixedFrameRate(false);
      View->SetAlign(TAlignLayout::None);
      View->SetBounds(30, 20, 10, 10);  // beside the patch
    }
    // Turned half round: the left half shows the right half's colour.
    const TAlphaColor Left = PaintAndRead(Form, 12, 15), Right = PaintAndRead(Form, 27, 15);
    if (EffectDiff(Left, Green) > 8 || EffectDiff(Right, Red) > 8) {
      std::fprintf(stderr, "the patch is painted unturned: %08x %08x\n", unsigned(Left), unsigned(Right));
      Result = 2;
    }
  }
  std::exit(Result);
}

// The stock filters are there from start-up: an effect made before the first viewport, or on a
// form that never gets one, finds its filter.
TEST(ViewportEffectsStartUp, AnEffectMadeBeforeAnyViewportGetsItsFilter) {
  const std::string Style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no viewport made before
  for (const bool ViewportAfter : {true, false}) {
    SCOPED_TRACE(ViewportAfter ? "a viewport made after the effect" : "a form without a viewport");
    EXPECT_EXIT(EffectBeforeAnyViewportThenExit(ViewportAfter), ::testing::ExitedWithCode(0), "");
  }
  GTEST_FLAG_SET(death_test_style, Style);
}

}  // namespace
}  // namespace Vexaris
