// The form in a real X11 window, driven by real X events. Runs under xvfb-run (see
// tests/CMakeLists.txt); skipped where no X display is given, failed where one is given but
// cannot be opened.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/LowLevelHooks.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

// Last: Xlib's macros (None, Bool ...) would clash with our names.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "support/XSession.h"

namespace Vexaris {
namespace {

class RealWindowTest : public testing::Test {
protected:
  void SetUp() override {
    if (!Testing::RealWindowRun())
      GTEST_SKIP() << "needs an X display and SDL_VIDEODRIVER=x11 (run under xvfb-run)";
    FDisplay = Testing::SessionDisplay();
    ASSERT_NE(FDisplay, nullptr) << "cannot open the X display " << std::getenv("DISPLAY");
    FApp = std::make_unique<TApplication>();
    FForm = new TForm(FApp.get());
    FForm->SetClientSize(200, 100);
    FForm->SetFill(0xFF204060);
    FBox = new TCheckBox(FForm);
    FBox->SetParent(FForm);
    FBox->SetBounds(8, 8, 100, 19);
    FForm->Show();
    ASSERT_TRUE(FForm->HasWindow());
    SDL_SysWMinfo Info;
    SDL_VERSION(&Info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(SDL_GetWindowFromID(FForm->WindowID()), &Info)) << SDL_GetError();
    FWindow = Info.info.x11.window;
    Pump();
  }
  // The display stays open for the next test.
  void TearDown() override { FApp.reset(); }
  void Pump() {
    for (int I = 0; I < 20; ++I) {
      XSync(FDisplay, False);
      FApp->HandleMessage(10);
    }
  }
  void Send(XEvent& AEvent, long AMask) {
    AEvent.xany.display = FDisplay;
    AEvent.xany.window = FWindow;
    ASSERT_NE(XSendEvent(FDisplay, FWindow, True, AMask, &AEvent), 0);
  }
  void Mouse(int AType, int AX, int AY) {
    XEvent E{};
    E.type = AType;
    auto Fill = [&](auto& AField) {
      AField.root = DefaultRootWindow(FDisplay);
      AField.x = AX;
      AField.y = AY;
      AField.same_screen = True;
    };
    long Mask = PointerMotionMask;
    if (AType == MotionNotify) Fill(E.xmotion);
    else {
      Fill(E.xbutton);
      E.xbutton.button = Button1;
      if (AType == ButtonRelease) E.xbutton.state = Button1Mask;
      Mask = AType == ButtonPress ? ButtonPressMask : ButtonReleaseMask;
    }
    Send(E, Mask);
  }
  void Key(int AType, KeySym ASym) {
    XEvent E{};
    E.type = AType;
    E.xkey.root = DefaultRootWindow(FDisplay);
    E.xkey.keycode = XKeysymToKeycode(FDisplay, ASym);
    E.xkey.same_screen = True;
    Send(E, AType == KeyPress ? KeyPressMask : KeyReleaseMask);
  }

  Display* FDisplay = nullptr;
  Window FWindow = 0;
  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
  TCheckBox* FBox = nullptr;
};

TEST_F(RealWindowTest, ShowsTheFormAndTakesXMouseAndKeyEvents) {
  XWindowAttributes A;
  ASSERT_NE(XGetWindowAttributes(FDisplay, FWindow, &A), 0);
  EXPECT_EQ(A.width, 200);
  EXPECT_EQ(A.height, 100);
  // The window shows the painted form.
  XImage* Image = XGetImage(FDisplay, FWindow, 150, 80, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(Image, nullptr);
  EXPECT_EQ(XGetPixel(Image, 0, 0) & 0xFFFFFF, 0x204060u);
  XDestroyImage(Image);

  Mouse(MotionNotify, 20, 15);
  Mouse(ButtonPress, 20, 15);
  Mouse(ButtonRelease, 20, 15);
  Pump();
  EXPECT_TRUE(FBox->IsChecked());

  Key(KeyPress, XK_a);
  Pump();
  EXPECT_NE(GetKeyState('A') & 0x8000, 0);
  Key(KeyRelease, XK_a);
  Pump();
  EXPECT_EQ(GetKeyState('A') & 0x8000, 0);
}

// Keys of our focused windows reach the hooks when they happen: the loop takes no events here,
// as when a frame is being drawn.
TEST_F(RealWindowTest, KeysReachTheHooksWhileTheLoopIsBusy) {
  if (!Testing::FakeInputAvailable(FDisplay)) GTEST_SKIP() << "needs the XTest extension";
  auto KeyDownWithinASecond = [](int AKey, bool ADown) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < End) {
      if (((GetKeyState(AKey) & 0x8000) != 0) == ADown) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
  ASSERT_TRUE(Testing::FocusWindow(FDisplay, FWindow));
  Testing::FakeKey(FDisplay, 'a', true);
  EXPECT_TRUE(KeyDownWithinASecond('A', true)) << "the press waited for the loop";
  Testing::FakeKey(FDisplay, 'a', false);
  EXPECT_TRUE(KeyDownWithinASecond('A', false)) << "the release waited for the loop";
  // A tap that is over before the loop runs again still reaches a hook as press and release.
  std::vector<std::uint32_t> Seen;
  const HHOOK Hook = SetLowLevelHook(WH_KEYBOARD_LL, [&](int, std::uintptr_t AMessage, std::intptr_t) {
    Seen.push_back(static_cast<std::uint32_t>(AMessage));
    return 0;
  });
  Testing::FakeTaps(FDisplay, "b", 50, 0);
  Pump();
  ProcessHookMessages();
  RemoveLowLevelHook(Hook);
  EXPECT_EQ(Seen, (std::vector<std::uint32_t>{WM_KEYDOWN, WM_KEYUP})) << "once each, not again from the window's events";
  // Without the focus the keyboard's keys are not ours.
  ASSERT_TRUE(Testing::FocusWindow(FDisplay, DefaultRootWindow(FDisplay)));
  Testing::FakeKey(FDisplay, 'd', true);
  EXPECT_FALSE(KeyDownWithinASecond('D', true));
  Testing::FakeKey(FDisplay, 'd', false);
}

}  // namespace
}  // namespace Vexaris
