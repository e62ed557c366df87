#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace Vexaris {
namespace {

TAlphaColor ControlPixel(const TBitmap& ABitmap, int AX, int AY) {
  TAlphaColor C;
  std::memcpy(&C, ABitmap.Bits() + AY * ABitmap.BytesPerLine() + AX * 4, 4);
  return C;
}

// Fills its rectangle with one colour.
class TControlSwatch : public TControl {
public:
  TControlSwatch(TComponent* AOwner, TAlphaColor AColor) : TControl(AOwner), FColor(AColor) {}
  void Paint() override {
    Canvas()->SetFillColor(FColor);
    Canvas()->FillRect(LocalRect(), AbsoluteOpacity());
    ++Paints;
    Scenes = Canvas()->BeginSceneCount();
  }
  int Paints = 0;
  int Scenes = -1;

private:
  TAlphaColor FColor;
};

// Records whether it still finds its form while it is destroyed.
class TControlProbe : public TControl {
public:
  using TControl::TControl;
  ~TControlProbe() override { SawRoot.push_back(Root() != nullptr); }
  static inline std::vector<bool> SawRoot;
};

// A headless application with one 640 x 480 form, like the demo's.
class ControlsTest : public testing::Test {
protected:
  void SetUp() override {
    FApp = std::make_unique<TApplication>();
    FApp->SetHeadless(true);
    FApp->CreateForm(FForm);
    FForm->SetClientSize(640, 480);
    FForm->SetFill(0xFF000000);
    FForm->Show();
  }
  template <class T, class... A>
  T* Make(TFmxObject* AParent, A... AArgs) {
    T* C = new T(FForm, AArgs...);
    C->SetParent(AParent);
    return C;
  }
  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
};

TEST_F(ControlsTest, AlignStacksBottomsAndGivesClientTheRest) {
  // The demo's layout: a client viewport holding a MostBottom and a Bottom label, in the
  // opposite child order to their stacking.
  auto* View = Make<TControl>(FForm);
  View->SetAlign(TAlignLayout::Client);
  auto* Upper = Make<TLabel>(View);
  auto* Lower = Make<TLabel>(View);
  auto* Filler = Make<TControl>(View);
  for (TLabel* L : {Upper, Lower}) {
    L->Margins().SetRect(TRectF(8, 0, 8, 8));
    L->SetHeight(17);
  }
  Upper->SetAlign(TAlignLayout::Bottom);
  Lower->SetAlign(TAlignLayout::MostBottom);
  Filler->Margins().SetRect(TRectF(1, 2, 3, 4));
  Filler->SetAlign(TAlignLayout::Client);

  struct TCase {
    const char* Name;
    const TControl* Control;
    TRectF Expected;
  } Cases[] = {
      {"view", View, TRectF(0, 0, 640, 480)},
      {"most bottom", Lower, TRectF(8, 455, 632, 472)},
      {"bottom", Upper, TRectF(8, 430, 632, 447)},
      {"client", Filler, TRectF(1, 2, 637, 426)},
  };
  for (const TCase& C : Cases) EXPECT_EQ(C.Control->AbsoluteRect(), C.Expected) << C.Name;

  // The form's size reaches down the tree; a hidden aligned control takes no room.
  FForm->SetClientSize(320, 240);
  EXPECT_EQ(Lower->AbsoluteRect(), TRectF(8, 215, 312, 232));
  Lower->SetVisible(false);
  EXPECT_EQ(Upper->AbsoluteRect(), TRectF(8, 215, 312, 232));
  // Margins changes relayout at once; widths never go negative.
  Upper->Margins().SetLeft(400);
  EXPECT_EQ(Upper->Width(), 0);
}

TEST_F(ControlsTest, UpdateBracketDefersLayoutAndPaint) {
  auto* View = Make<TControl>(FForm);
  View->SetSize(100, 100);
  auto* Bar = Make<TControl>(View);
  Bar->SetHeight(10);
  FApp->ProcessMessages();
  ASSERT_FALSE(FForm->NeedsPaint());

  View->BeginUpdate();
  EXPECT_TRUE(Bar->IsUpdating());
  Bar->SetAlign(TAlignLayout::Bottom);
  View->SetSize(200, 50);
  EXPECT_EQ(Bar->Position().Y, 0);
  EXPECT_FALSE(FForm->NeedsPaint());
  View->EndUpdate();
  EXPECT_FALSE(Bar->IsUpdating());
  EXPECT_EQ(Bar->AbsoluteRect(), TRectF(0, 40, 200, 50));
  EXPECT_TRUE(FForm->NeedsPaint());
}

TEST_F(ControlsTest, PaintDrawsVisibleControlsInTreeOrderAtTheirPlace) {
  auto* Back = Make<TControlSwatch>(FForm, 0xFFFF0000);
  Back->SetBounds(10, 10, 100, 100);
  auto* Inner = Make<TControlSwatch>(Back, 0xFF00FF00);
  Inner->SetBounds(20, 30, 10, 10);
  auto* Hidden = Make<TControlSwatch>(FForm, 0xFFFFFFFF);
  Hidden->SetBounds(0, 0, 640, 480);
  Hidden->SetVisible(false);
  auto* Faint = Make<TControlSwatch>(Back, 0xFF0000FF);
  Faint->SetBounds(60, 60, 10, 10);
  Back->SetOpacity(0.5f);
  FApp->ProcessMessages();

  const TBitmap& B = FForm->Bitmap();
  EXPECT_EQ(ControlPixel(B, 5, 5), 0xFF000000u);      // the form's fill
  EXPECT_EQ(ControlPixel(B, 15, 15), 0xFF800000u);    // half red
  EXPECT_EQ(ControlPixel(B, 35, 45), 0xFF408000u);    // green at half over half red, at (10+20, 10+30)
  EXPECT_EQ(ControlPixel(B, 75, 75), 0xFF400080u);    // blue likewise
  EXPECT_EQ(Hidden->Paints, 0);
  EXPECT_EQ(Inner->Paints, 1);
  // Nothing changed: no paint.
  FApp->ProcessMessages();
  EXPECT_EQ(Inner->Paints, 1);
  Inner->Repaint();
  FApp->ProcessMessages();
  EXPECT_EQ(Inner->Paints, 2);
}

TEST_F(ControlsTest, PaintToDrawsTheSubtreeOnAnotherCanvas) {
  auto* Back = Make<TControlSwatch>(FForm, 0xFFFF0000);
  Back->SetBounds(100, 100, 20, 20);
  auto* Inner = Make<TControlSwatch>(Back, 0xFF00FF00);
  Inner->SetBounds(10, 10, 5, 5);
  FApp->ProcessMessages();
  // During the form's paint the control's canvas is the form's, with a scene open.
  EXPECT_EQ(ControlPixel(FForm->Bitmap(), 111, 111), 0xFF00FF00u);
  EXPECT_EQ(Inner->Scenes, 1);

  TBitmap Other(40, 40);
  TCanvas OtherCanvas(Other);
  OtherCanvas.Clear(0xFF000000);
  Back->PaintTo(OtherCanvas, TPointF(5, 5));
  EXPECT_EQ(ControlPixel(Other, 6, 6), 0xFFFF0000u);
  EXPECT_EQ(ControlPixel(Other, 16, 16), 0xFF00FF00u);
  EXPECT_EQ(ControlPixel(Other, 30, 30), 0xFF000000u);
  EXPECT_EQ(Inner->Scenes, 0);
  // The form's picture is untouched and the control paints on the form again afterwards.
  EXPECT_EQ(ControlPixel(FForm->Bitmap(), 6, 6), 0xFF000000u);
  EXPECT_EQ(Back->Canvas(), &FForm->Canvas());
}

TEST_F(ControlsTest, LabelShowsItsTextInTheResultingColour) {
  auto* L = Make<TLabel>(FForm);
  L->SetBounds(8, 8, 200, 17);
  L->SetText("KEY_A");
  TTextSettings S = L->TextSettings();
  S.FontColor = 0xFFFFFFFF;
  L->SetTextSettings(S);
  auto InkIn = [&](TAlphaColor AColor) {
    int N = 0;
    for (int Y = 8; Y < 25; ++Y)
      for (int X = 8; X < 208; ++X) N += ControlPixel(FForm->Bitmap(), X, Y) == AColor;
    return N;
  };
  // The style's colour (black on black) until FontColor leaves the styled settings.
  FApp->ProcessMessages();
  EXPECT_EQ(InkIn(0xFFFFFFFF), 0);
  L->SetStyledSettings({TStyledSetting::Family, TStyledSetting::Size, TStyledSetting::Style});
  FApp->ProcessMessages();
  EXPECT_GT(InkIn(0xFFFFFFFF), 10);
}

TEST_F(ControlsTest, CheckBoxTogglesOnAClickOnIt) {
  auto* Box = Make<TCheckBox>(FForm);
  Box->SetBounds(8, 8, 100, 19);
  Box->SetIsChecked(true);
  int Changes = 0;
  Box->SetOnChange([&](TObject* S) {
    EXPECT_EQ(S, Box);
    ++Changes;
  });
  struct TCase {
    const char* Name;
    TPointF Down, Up;
    bool Enabled;
    bool Checked;
  } Cases[] = {
      {"click", {20, 15}, {20, 15}, true, false},
      {"click again", {90, 20}, {90, 20}, true, true},
      {"released outside", {20, 15}, {200, 200}, true, true},
      {"pressed outside", {200, 200}, {20, 15}, true, true},
      {"disabled", {20, 15}, {20, 15}, false, true},
  };
  int Expected = 0;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Box->SetEnabled(C.Enabled);
    const bool Before = Box->IsChecked();
    FForm->MouseDown(TMouseButton::mbLeft, C.Down.X, C.Down.Y);
    FForm->MouseUp(TMouseButton::mbLeft, C.Up.X, C.Up.Y);
    EXPECT_EQ(Box->IsChecked(), C.Checked);
    Expected += Before != C.Checked;
    EXPECT_EQ(Changes, Expected);
  }
  // A label on top takes no mouse input: the box under it still gets the click.
  Box->SetEnabled(true);
  auto* Over = Make<TLabel>(FForm);
  Over->SetBounds(0, 0, 300, 40);
  FForm->MouseDown(TMouseButton::mbLeft, 20, 15);
  FForm->MouseUp(TMouseButton::mbLeft, 20, 15);
  EXPECT_FALSE(Box->IsChecked());
  // The right button does not click.
  FForm->MouseDown(TMouseButton::mbRight, 20, 15);
  FForm->MouseUp(TMouseButton::mbRight, 20, 15);
  EXPECT_FALSE(Box->IsChecked());
}

TEST_F(ControlsTest, HandlersMayFreeTheControlTheyRunFor) {
  auto* Box = Make<TCheckBox>(FForm);
  Box->SetBounds(8, 8, 100, 19);
  bool Fired = false;
  Box->SetOnChange([&](TObject* S) {
    Fired = true;
    delete S;
  });
  FForm->MouseDown(TMouseButton::mbLeft, 20, 15);
  FForm->MouseUp(TMouseButton::mbLeft, 20, 15);
  EXPECT_TRUE(Fired);
  EXPECT_EQ(FForm->ChildrenCount(), 0);

  // OnClick frees the box before it would toggle.
  auto* Other = Make<TCheckBox>(FForm);
  Other->SetBounds(8, 8, 100, 19);
  Other->SetOnClick([](TObject* S) { delete S; });
  FForm->MouseDown(TMouseButton::mbLeft, 20, 15);
  FForm->MouseUp(TMouseButton::mbLeft, 20, 15);
  EXPECT_EQ(FForm->ChildrenCount(), 0);

  // A control freed between press and release is forgotten.
  auto* Pressed = Make<TCheckBox>(FForm);
  Pressed->SetBounds(8, 8, 100, 19);
  FForm->MouseDown(TMouseButton::mbLeft, 20, 15);
  delete Pressed;
  FForm->MouseMove(25, 15);
  FForm->MouseUp(TMouseButton::mbLeft, 20, 15);
  FApp->ProcessMessages();
}

}  // namespace
}  // namespace Vexaris

namespace Vexaris {
namespace {

TEST_F(ControlsTest, ControlsAreFreedWhileTheirFormIsWhole) {
  TControlProbe::SawRoot.clear();
  auto* Outer = Make<TControlProbe>(FForm);
  Make<TControlProbe>(Outer);
  FApp.reset();
  EXPECT_EQ(TControlProbe::SawRoot, std::vector<bool>({true, true}));
}

}  // namespace
}  // namespace Vexaris
