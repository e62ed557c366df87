#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "os/LowLevelHooks.h"
#include "os/VirtualKeys.h"
#include "rtl/Clock.h"
#include "rtl/Threads.h"
#include "rtl/WorkCount.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"
#include "ui/Timer.h"

namespace Vexaris {
namespace {

TAlphaColor FormPixel(const TBitmap& ABitmap, int AX, int AY) {
  TAlphaColor C;
  std::memcpy(&C, ABitmap.Bits() + AY * ABitmap.BytesPerLine() + AX * 4, 4);
  return C;
}

class TTestForm : public TForm {
public:
  explicit TTestForm(TComponent* AOwner) : TForm(AOwner) {
    SetClientSize(320, 200);
    SetFill(0xFF102030);
    Box = new TCheckBox(this);
    Box->SetParent(this);
    Box->SetBounds(8, 8, 100, 19);
  }
  TCheckBox* Box;
};

// A form whose OnCreate reads the global reference, as the demo's handlers do.
class TForm1 : public TTestForm {
public:
  explicit TForm1(TComponent* AOwner);
  bool SeenReference = false;
};
TForm1* Form1 = nullptr;
TForm1::TForm1(TComponent* AOwner) : TTestForm(AOwner) {
  SetOnCreate([this](TObject*) { SeenReference = Form1 == this; });
}

TEST(ApplicationTest, CreateFormSetsTheReferenceBeforeOnCreateAndTheMainForm) {
  TApplication App;
  EXPECT_EQ(Application, &App);
  EXPECT_THROW(TApplication(), EInvalidOperation);
  App.SetHeadless(true);
  App.CreateForm(Form1);
  EXPECT_TRUE(Form1->SeenReference);
  EXPECT_EQ(App.MainForm(), Form1);
  EXPECT_EQ(Form1->Owner(), &App);
  TTestForm* Second = nullptr;
  App.CreateForm(Second);
  EXPECT_EQ(App.MainForm(), Form1);
  delete Form1;
  Form1 = nullptr;
  EXPECT_EQ(App.MainForm(), nullptr);
}

TEST(ApplicationTest, ProcessMessagesRunsQueuedCallsTimersAndPaints) {
  TManualClock Clock;
  TApplication App;
  App.SetHeadless(true);
  TTestForm* F = nullptr;
  App.CreateForm(F);
  F->Show();
  EXPECT_FALSE(F->HasWindow());
  int Queued = 0, Ticks = 0;
  TThread::Queue(nullptr, [&] { ++Queued; });
  TTimer Timer(&App);
  Timer.SetInterval(100);
  Timer.SetOnTimer([&](TObject*) { ++Ticks; });
  ASSERT_TRUE(F->NeedsPaint());
  App.ProcessMessages();
  EXPECT_EQ(Queued, 1);
  EXPECT_EQ(Ticks, 0);
  EXPECT_FALSE(F->NeedsPaint());
  EXPECT_EQ(FormPixel(F->Bitmap(), 300, 190), 0xFF102030u);
  EXPECT_EQ(F->Bitmap().Width(), 320);
  Clock.AdvanceMs(100);
  App.ProcessMessages();
  EXPECT_EQ(Ticks, 1);
  // A hidden form is not painted.
  F->Hide();
  F->SetFill(0xFFFFFFFF);
  App.ProcessMessages();
  EXPECT_EQ(FormPixel(F->Bitmap(), 300, 190), 0xFF102030u);
}

// Fills its rectangle with one colour.
class TFormSwatch : public TControl {
public:
  using TControl::TControl;
  void Paint() override {
    Canvas()->SetFillColor(0xFFC04080);
    Canvas()->FillRect(LocalRect(), AbsoluteOpacity());
  }
};

// The form's picture is made on first use: whatever the form went through before, the picture
// then has the client size, its canvas clips to all of it, and paints fill it; it follows later
// resizes too.
TEST(FormPictureTest, PictureMadeOnFirstUseHasTheClientSizeAndTakesPaints) {
  struct TCase {
    const char* Name;
    int Width, Height;  // 0: the size a new form has
    bool CanvasFirst;   // a control asks for the canvas before any paint
  };
  for (const TCase& C : {TCase{"new form", 0, 0, false}, TCase{"resized before its first paint", 200, 150, false},
                         TCase{"canvas asked for before its first paint", 200, 150, true}}) {
    SCOPED_TRACE(C.Name);
    TForm F(nullptr);
    if (C.Width > 0) F.SetClientSize(C.Width, C.Height);
    const int W = F.ClientWidth(), H = F.ClientHeight();
    auto* Swatch = new TFormSwatch(&F);
    Swatch->SetParent(&F);
    Swatch->SetBounds(W - 30, H - 20, 30, 20);
    if (C.CanvasFirst) {
      ASSERT_NE(Swatch->Canvas(), nullptr);
      EXPECT_EQ(Swatch->Canvas()->ClipRect(), TRect(0, 0, W, H));
    }
    F.SetFill(0xFF102030);
    F.PaintForm();
    ASSERT_EQ(F.Bitmap().Width(), W);
    ASSERT_EQ(F.Bitmap().Height(), H);
    EXPECT_EQ(FormPixel(F.Bitmap(), 0, 0), 0xFF102030u);
    EXPECT_EQ(FormPixel(F.Bitmap(), W - 31, H - 21), 0xFF102030u);
    EXPECT_EQ(FormPixel(F.Bitmap(), W - 1, H - 1), 0xFFC04080u);
    // Resized once painted: the picture follows and the next paint fills all of it.
    F.SetClientSize(W + 40, H + 30);
    Swatch->SetBounds(W + 10, H + 10, 30, 20);
    F.PaintForm();
    ASSERT_EQ(F.Bitmap().Width(), W + 40);
    ASSERT_EQ(F.Bitmap().Height(), H + 30);
    EXPECT_EQ(FormPixel(F.Bitmap(), W - 1, H - 1), 0xFF102030u);
    EXPECT_EQ(FormPixel(F.Bitmap(), W + 39, H + 29), 0xFFC04080u);
  }
}

TEST(ApplicationTest, RunEndsWithTerminateOrTheMainFormClosing) {
  TManualClock Clock;
  for (bool CloseForm : {false, true}) {
    TApplication App;
    App.SetHeadless(true);
    TTestForm* F = nullptr;
    App.CreateForm(F);
    TTimer Timer(&App);
    Timer.SetInterval(1);
    int Ticks = 0;
    Timer.SetOnTimer([&](TObject*) {
      if (++Ticks == 3) {
        if (CloseForm) F->Close();
        else App.Terminate();
      }
      Clock.AdvanceMs(1);
    });
    Clock.AdvanceMs(1);
    App.Run();
    EXPECT_EQ(Ticks, 3);
    EXPECT_TRUE(App.Terminated());
    EXPECT_EQ(F->Visible(), !CloseForm);
    // Run showed the main form and painted it.
    EXPECT_EQ(FormPixel(F->Bitmap(), 300, 190), 0xFF102030u);
  }
}

// The dummy video driver gives real SDL windows without a display.
class WindowTest : public testing::Test {
protected:
  void SetUp() override {
    // Unless a run asks for a real display driver.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    FApp = std::make_unique<TApplication>();
    if (!FApp->VideoAvailable()) GTEST_SKIP() << "no SDL video driver";
    FApp->CreateForm(FForm);
    FForm->Show();
    ASSERT_TRUE(FForm->HasWindow());
  }
  void Push(SDL_Event AEvent) { ASSERT_EQ(SDL_PushEvent(&AEvent), 1) << SDL_GetError(); }
  void PushButton(Uint32 AType, int AX, int AY) {
    SDL_Event E{};
    E.type = AType;
    E.button.windowID = FForm->WindowID();
    E.button.button = SDL_BUTTON_LEFT;
    E.button.state = AType == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    E.button.clicks = 1;
    E.button.x = AX;
    E.button.y = AY;
    Push(E);
  }
  std::unique_ptr<TApplication> FApp;
  TTestForm* FForm = nullptr;
};

TEST_F(WindowTest, WindowHasTheClientSizeAndShowsThePaintedForm) {
  SDL_Window* W = SDL_GetWindowFromID(FForm->WindowID());
  ASSERT_NE(W, nullptr);
  int Width = 0, Height = 0;
  SDL_GetWindowSize(W, &Width, &Height);
  EXPECT_EQ(Width, 320);
  EXPECT_EQ(Height, 200);
  FApp->ProcessMessages();
  SDL_Surface* S = SDL_GetWindowSurface(W);
  ASSERT_NE(S, nullptr);
  Uint8 R, G, B;
  SDL_LockSurface(S);
  Uint32 Raw = 0;
  std::memcpy(&Raw, static_cast<Uint8*>(S->pixels) + 190 * S->pitch + 300 * S->format->BytesPerPixel,
              S->format->BytesPerPixel);
  SDL_UnlockSurface(S);
  SDL_GetRGB(Raw, S->format, &R, &G, &B);
  EXPECT_EQ((int(R) << 16) | (int(G) << 8) | B, 0x102030);
  FForm->SetClientSize(400, 300);
  SDL_GetWindowSize(W, &Width, &Height);
  EXPECT_EQ(Width, 400);
  EXPECT_EQ(Height, 300);
}

TEST_F(WindowTest, WindowEventsReachControlsHooksAndTheLoop) {
  PushButton(SDL_MOUSEBUTTONDOWN, 20, 15);
  PushButton(SDL_MOUSEBUTTONUP, 20, 15);
  FApp->ProcessMessages();
  EXPECT_TRUE(FForm->Box->IsChecked());

  // Keys go to the low-level hook source.
  SDL_Event Key{};
  Key.type = SDL_KEYDOWN;
  Key.key.windowID = FForm->WindowID();
  Key.key.state = SDL_PRESSED;
  Key.key.keysym.scancode = SDL_SCANCODE_A;
  Key.key.keysym.sym = SDLK_a;
  Push(Key);
  FApp->ProcessMessages();
  EXPECT_NE(GetKeyState('A') & 0x8000, 0);
  Key.type = SDL_KEYUP;
  Key.key.state = SDL_RELEASED;
  Push(Key);
  FApp->ProcessMessages();
  EXPECT_EQ(GetKeyState('A') & 0x8000, 0);

  // Closing the main form's window ends the loop.
  SDL_Event Close{};
  Close.type = SDL_WINDOWEVENT;
  Close.window.windowID = FForm->WindowID();
  Close.window.event = SDL_WINDOWEVENT_CLOSE;
  Push(Close);
  FApp->Run();
  EXPECT_TRUE(FApp->Terminated());
  EXPECT_FALSE(FForm->HasWindow());
}

// Forms freed by their owner (last first, as a read form of many is freed) or in the order they
// were made each leave the list of live forms at a cost that does not grow with their number.
TEST(ApplicationTest, FreeingManyFormsCostsWorkLinearInTheirNumber) {
  const int Sizes[2] = {1000, 4000};
  std::uint64_t Work[2] = {};
  for (int S = 0; S < 2; ++S) {
    SCOPED_TRACE(Sizes[S]);
    auto LOwner = std::make_unique<TComponent>(nullptr);
    for (int I = 0; I < Sizes[S]; ++I) new TForm(LOwner.get());
    ASSERT_EQ(LOwner->ComponentCount(), Sizes[S]);
    WorkCount::Reset();
    LOwner.reset();
    std::vector<TForm*> LLoose;
    for (int I = 0; I < Sizes[S]; ++I) LLoose.push_back(new TForm(nullptr));
    for (TForm* F : LLoose) delete F;
    Work[S] = WorkCount::Get(WorkCount::TWork::NodesVisited) + WorkCount::Get(WorkCount::TWork::Comparisons);
  }
  EXPECT_GT(Work[0], 0u);
  // Four times the forms: about four times the work (sixteen with a walk of the list per form).
  EXPECT_LE(double(Work[1]) / double(Work[0]), 5.0) << Work[0] << " -> " << Work[1];
}

// Taking a form out of the live forms and asking whether one lives cost the same however many
// forms there are: freeing N forms in either order, and a pass of the loop's painting over N
// forms, cost work linear in N. Work is what the list does: comparisons, entries walked and bytes
// moved.
TEST(ApplicationTest, FreeingFormsInEitherOrderAndPaintingThemCostWorkLinearInTheirNumber) {
  TApplication App;
  App.SetHeadless(true);
  const auto Work = [] {
    return WorkCount::Get(WorkCount::TWork::NodesVisited) + WorkCount::Get(WorkCount::TWork::Comparisons) +
           WorkCount::Get(WorkCount::TWork::BytesMoved);
  };
  struct TCase {
    const char* Name;
    std::function<void(std::vector<TForm*>&)> Run;
  };
  const TCase Cases[] = {
      {"freed first to last",
       [](std::vector<TForm*>& AForms) {
         for (TForm* F : AForms) delete F;
         AForms.clear();
       }},
      {"freed last to first",
       [](std::vector<TForm*>& AForms) {
         for (auto It = AForms.rbegin(); It != AForms.rend(); ++It) delete *It;
         AForms.clear();
       }},
      {"one pass of the message loop", [&](std::vector<TForm*>&) { App.ProcessMessages(); }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const int Sizes[2] = {2000, 8000};
    std::uint64_t Counted[2] = {};
    for (int S = 0; S < 2; ++S) {
      std::vector<TForm*> LForms;
      for (int I = 0; I < Sizes[S]; ++I) LForms.push_back(new TForm(nullptr));
      WorkCount::Reset();
      Case.Run(LForms);
      Counted[S] = Work();
      for (TForm* F : LForms) delete F;
    }
    EXPECT_GT(Counted[0], 0u);
    // Four times the forms: about four times the work (a walk of the list per form: sixteen).
    EXPECT_LE(double(Counted[1]) / double(Counted[0]), 5.0) << Counted[0] << " -> " << Counted[1];
  }
}

}  // namespace
}  // namespace Vexaris
