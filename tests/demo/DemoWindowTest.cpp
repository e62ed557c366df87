// The demo's form in a real X11 window under Xvfb: a real key press (made through the XTest
// extension, as the server takes a keyboard's) turns the cube and names the hot key in the lower label, and the window shows the form's picture.
// Skipped where no X display is given (see tests/CMakeLists.txt), failed where one is given but
// cannot be opened.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "Unit1.h"
#include "context/Vexaris.Context.h"
#include "context/opengl/Vexaris.Context.Linux.h"
#include "input/Vexaris.Controller.Input.Units.h"
#include "os/LowLevelHooks.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Forms.h"

// Last: Xlib's macros would clash with our names.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/XSession.h"

namespace Vexaris {
namespace {

class DemoWindow : public testing::Test {
protected:
  void SetUp() override {
    if (!Testing::RealWindowRun())
      GTEST_SKIP() << "needs an X display and SDL_VIDEODRIVER=x11 (run under xvfb-run)";
    FDisplay = Testing::SessionDisplay();
    ASSERT_NE(FDisplay, nullptr) << "cannot open the X display " << std::getenv("DISPLAY");
    if (!Testing::FakeInputAvailable(FDisplay)) GTEST_SKIP() << "needs the XTest extension";
    RegisterContextOpenGLLinux();
    InitializeInputUnits();
    FApp = std::make_unique<TApplication>();
    FApp->CreateForm(FForm);
    FForm->Show();
    ASSERT_TRUE(FForm->HasWindow());
    SDL_SysWMinfo Info;
    SDL_VERSION(&Info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(SDL_GetWindowFromID(FForm->WindowID()), &Info)) << SDL_GetError();
    FWindow = Info.info.x11.window;
    PumpFor(std::chrono::milliseconds(300));
  }
  void TearDown() override {
    FApp.reset();
    if (FDisplay) {
      ReleaseAllInput();
      FinalizeInputUnits();
      FinalizeContextUnit();
      UnregisterContextOpenGLLinux();
      // The display stays open for the next test.
    }
  }
  void PumpFor(std::chrono::milliseconds ATime) {
    const auto End = std::chrono::steady_clock::now() + ATime;
    while (std::chrono::steady_clock::now() < End) {
      XSync(FDisplay, False);
      FApp->HandleMessage(5);
    }
  }
  bool PumpUntil(const std::function<bool()>& ADone, std::chrono::milliseconds ALimit = std::chrono::seconds(5)) {
    const auto End = std::chrono::steady_clock::now() + ALimit;
    while (!ADone()) {
      if (std::chrono::steady_clock::now() > End) return false;
      XSync(FDisplay, False);
      FApp->HandleMessage(5);
    }
    return true;
  }
  // A pixel of the real window as 0xRRGGBB.
  unsigned long WindowPixel(int AX, int AY) {
    XImage* Image = XGetImage(FDisplay, FWindow, AX, AY, 1, 1, AllPlanes, ZPixmap);
    if (!Image) return 0xFFFFFFFF;
    const unsigned long P = XGetPixel(Image, 0, 0) & 0xFFFFFF;
    XDestroyImage(Image);
    return P;
  }
  // Pixels of the window in [AX0, AX1) x [AY0, AY1) whose green is above half (label text).
  int LitPixels(int AX0, int AX1, int AY0, int AY1) {
    int Lit = 0;
    for (int X = AX0; X < AX1; ++X)
      for (int Y = AY0; Y < AY1; ++Y) Lit += ((WindowPixel(X, Y) >> 8) & 0xFF) > 128;
    return Lit;
  }
  // Taps each key of AKeys for ATapMs, AGapMs apart, while the main thread keeps pumping, as the
  // program's loop does while a person holds a key: the press and the release arrive as separate
  // events at their real times. The taps go through a connection of their own, opened and closed
  // here, so each connection is used by one thread.
  void TapWhilePumping(const std::string& AKeys, int AGapMs, int ATapMs = 100) {
    Display* Keyboard = XOpenDisplay(nullptr);
    ASSERT_NE(Keyboard, nullptr);
    std::atomic<bool> Done{false};
    std::thread Typist([&] {
      Testing::FakeTaps(Keyboard, AKeys, ATapMs, AGapMs);
      Done = true;
    });
    const bool Finished = PumpUntil([&] { return Done.load(); });
    Typist.join();
    XCloseDisplay(Keyboard);
    ASSERT_TRUE(Finished) << AKeys;
  }

  Display* FDisplay = nullptr;
  ::Window FWindow = 0;
  std::unique_ptr<TApplication> FApp;
  TForm1* FForm = nullptr;
};

TEST_F(DemoWindow, RealKeyTurnsTheCubeAndNamesTheHotKey) {
  // The window shows the form: black background, the lit cube's face in the middle.
  ASSERT_TRUE(PumpUntil([&] { return WindowPixel(320, 240) != 0; }));
  EXPECT_EQ(WindowPixel(600, 200), 0x000000u);
  const unsigned long Face = WindowPixel(320, 240);
  EXPECT_GT((Face >> 8) & 0xFF, 150u);
  EXPECT_EQ(Face >> 16, Face & 0xFF) << "white light on a white surface stays grey";

  ASSERT_TRUE(Testing::FocusWindow(FDisplay, FWindow));
  Testing::FakeTaps(FDisplay, "a", 50, 0);
  ASSERT_TRUE(PumpUntil([&] { return FForm->Label2->Text() == "KEY_A"; })) << "the hot key did not fire";
  EXPECT_NEAR(FForm->VexarisCube1->RotationAngle().Y(), -1.0f, 1e-4);
  // The label's text reaches the window: the line that showed "..." now has more lit pixels.
  PumpFor(std::chrono::milliseconds(200));
  EXPECT_GT(LitPixels(8, 80, 430, 447), 40);
}

// Resizing the window from outside re-lays the form (the viewport fills it, the labels stay at
// its bottom) and renders at the new size.
TEST_F(DemoWindow, ResizingTheWindowReLaysTheFormAndRendersAtTheNewSize) {
  ASSERT_TRUE(PumpUntil([&] { return WindowPixel(320, 240) != 0; }));
  ASSERT_TRUE(Testing::ResizeWindow(FDisplay, FWindow, 800, 560));
  ASSERT_TRUE(PumpUntil([&] { return FForm->ClientWidth() == 800 && FForm->ClientHeight() == 560; }))
      << "the form kept " << FForm->ClientWidth() << "x" << FForm->ClientHeight();
  EXPECT_EQ(FForm->VexarisViewport1->Width(), 800.0f);
  EXPECT_EQ(FForm->VexarisViewport1->Height(), 560.0f);
  ASSERT_TRUE(PumpUntil([&] { return FForm->VexarisViewport1->MainPassRenderer()->Size() == TPoint(800, 560); }));
  // The cube is drawn in the middle of the larger window, the old middle's right is background.
  ASSERT_TRUE(PumpUntil([&] { return ((WindowPixel(400, 280) >> 8) & 0xFF) > 150; }));
  EXPECT_EQ(WindowPixel(760, 280), 0x000000u);
  // The lower labels moved down with the form's bottom: the first label's text is lit there.
  EXPECT_GT(LitPixels(8, 200, 535, 552), 40);
}

// A person's taps: three 100 ms taps of A turn the cube three degrees, not once per poll while
// held.
TEST_F(DemoWindow, TapsAtAPersonsPaceTurnOnceEach) {
  ASSERT_TRUE(PumpUntil([&] { return WindowPixel(320, 240) != 0; }));
  ASSERT_TRUE(Testing::FocusWindow(FDisplay, FWindow));
  TapWhilePumping("aaa", 600);
  PumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(FForm->TriggerCount(), 3u);
  EXPECT_NEAR(FForm->VexarisCube1->RotationAngle().Y(), -3.0f, 1e-4);
  EXPECT_EQ(FForm->SequenceCount(), 0u);
}

// A, D, W, S tapped rolled (each pressed as the previous one is let go, 60 ms each) fall within the
// sequence's 500 ms and play the scale animation to 2. The keys reach the controller when they
// happen, not when the main thread next takes its events: slow frames (the sanitised build on a
// busy machine) neither merge nor delay them, which the full-size window's frames show. A typist
// thread woken late on a loaded machine may spread the taps past the window itself; such an
// attempt shows nothing either way, so the taps are made again, up to three times, each after the
// window of the last has passed.
TEST_F(DemoWindow, RolledTapsPlayTheSequence) {
  ASSERT_TRUE(PumpUntil([&] { return WindowPixel(320, 240) != 0; }));
  ASSERT_TRUE(Testing::FocusWindow(FDisplay, FWindow));
  unsigned Attempts = 0;
  std::string Typing;
  while (Attempts < 3 && FForm->SequenceCount() == 0) {
    if (Attempts > 0) PumpFor(std::chrono::milliseconds(700));
    ++Attempts;
    const auto Start = std::chrono::steady_clock::now();
    TapWhilePumping("adws", 0, 60);
    const auto Took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
    Typing += (Typing.empty() ? "" : ", ") + std::to_string(Took.count()) + " ms";
    PumpUntil([&] { return FForm->SequenceCount() > 0; }, std::chrono::seconds(2));
  }
  ASSERT_EQ(FForm->SequenceCount(), 1u) << "the sequence did not fire in " << Attempts
                                        << " attempts; typing took " << Typing
                                        << "; hot keys fired: " << FForm->TriggerCount();
  EXPECT_EQ(FForm->TriggerCount(), 4u * Attempts);
  // A and D, W and S undo each other's turns.
  EXPECT_NEAR(FForm->VexarisCube1->RotationAngle().Y(), 0.0f, 1e-4);
  EXPECT_NEAR(FForm->VexarisCube1->RotationAngle().X(), 0.0f, 1e-4);
  EXPECT_TRUE(PumpUntil([&] { return std::abs(FForm->VexarisCube1->Scale().X() - 2.0f) < 1e-3f; }))
      << "the cube was not scaled to 2";
}

}  // namespace
}  // namespace Vexaris
