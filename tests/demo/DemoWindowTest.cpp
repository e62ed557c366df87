// The demo's form in a real X11 window under Xvfb: a real key press sent by xdotool turns the
// cube and names the hot key in the lower label, and the window shows the form's picture.
// Skipped where no X display is given (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <SDL.h>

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
#include "ui/Forms.h"

// Last: Xlib's macros would clash with our names.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Vexaris {
namespace {

class DemoWindow : public testing::Test {
protected:
  void SetUp() override {
    const char* Driver = std::getenv("SDL_VIDEODRIVER");
    if (!std::getenv("DISPLAY") || !Driver || std::string(Driver) != "x11")
      GTEST_SKIP() << "needs an X display and SDL_VIDEODRIVER=x11 (run under xvfb-run)";
    if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "needs xdotool";
    FDisplay = XOpenDisplay(nullptr);
    if (!FDisplay) GTEST_SKIP() << "cannot open the X display";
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
      XCloseDisplay(FDisplay);
    }
  }
  void PumpFor(std::chrono::milliseconds ATime) {
    const auto End = std::chrono::steady_clock::now() + ATime;
    while (std::chrono::steady_clock::now() < End) {
      XSync(FDisplay, False);
      FApp->HandleMessage(5);
    }
  }
  bool PumpUntil(const std::function<bool()>& ADone) {
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(5);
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
  void XdoTool(const std::string& AArgs) {
    const std::string Command = "xdotool " + AArgs + " > /dev/null 2>&1";
    ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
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

  const std::string Id = std::to_string(FWindow);
  XdoTool("windowfocus --sync " + Id);
  XdoTool("key --delay 50 a");
  ASSERT_TRUE(PumpUntil([&] { return FForm->Label2->Text() == "KEY_A"; })) << "the hot key did not fire";
  EXPECT_NEAR(FForm->VexarisCube1->RotationAngle().Y(), -1.0f, 1e-4);
  // The label's text reaches the window: the line that showed "..." now has more lit pixels.
  PumpFor(std::chrono::milliseconds(200));
  int Lit = 0;
  for (int X = 8; X < 80; ++X)
    for (int Y = 430; Y < 447; ++Y) Lit += ((WindowPixel(X, Y) >> 8) & 0xFF) > 128;
  EXPECT_GT(Lit, 40);
}

}  // namespace
}  // namespace Vexaris
