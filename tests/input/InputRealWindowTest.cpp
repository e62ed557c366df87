// The input controller fed by real X key events in a real window. Runs under xvfb-run (see
// tests/CMakeLists.txt); skipped where no X display is given.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "InputTestSupport.h"
#include "ui/Forms.h"

// Last: Xlib's macros (None, Bool ...) would clash with our names.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "support/XSession.h"

namespace Vexaris {
namespace {

using Kind = TVexarisInputDeviceType;
using Mode = TVexarisInputMode;
using Testing::PumpUntil;

class InputRealWindow : public Testing::InputTest {
protected:
  void SetUp() override {
    if (!Testing::RealWindowRun()) GTEST_SKIP() << "needs an X display and SDL_VIDEODRIVER=x11 (run under xvfb-run)";
    FDisplay = Testing::SessionDisplay();
    ASSERT_NE(FDisplay, nullptr) << "cannot open the X display";
    if (!Testing::FakeInputAvailable(FDisplay)) GTEST_SKIP() << "needs the XTest extension";
    InputTest::SetUp();
    FApp = std::make_unique<TApplication>();
    FForm = new TForm(FApp.get());
    FForm->SetClientSize(200, 100);
    FForm->Show();
    ASSERT_TRUE(FForm->HasWindow());
    SDL_SysWMinfo Info;
    SDL_VERSION(&Info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(SDL_GetWindowFromID(FForm->WindowID()), &Info)) << SDL_GetError();
    ASSERT_TRUE(Testing::FocusWindow(FDisplay, Info.info.x11.window));
  }
  void TearDown() override {
    InputTest::TearDown();
    FApp.reset();
  }
  // Waits until the hook source holds the key as ADown (the capture thread entered the event).
  static bool KeyStateBecomes(int AKey, bool ADown) {
    return PumpUntil([&] { return ((GetKeyState(AKey) & 0x8000) != 0) == ADown; });
  }
  TVexarisHotKeyItem* HotKey(const std::string& AName, std::int64_t AKey, bool AOnRelease) {
    TVexarisHotKeyItem* item = FController->AddHotKey(AName);
    item->AddInput(Kind::Keyboard, AKey);
    item->SetTriggerOnActivate(!AOnRelease);
    item->SetTriggerOnDeactivate(AOnRelease);
    item->SetOnTriggered([this](TVexarisHotKeyItem* AItem, const TVexarisHotKeyRaw&, Mode) { FFired.push_back(AItem->Name()); });
    return item;
  }
  int FiredCount(const std::string& AName) const { return int(std::count(FFired.begin(), FFired.end(), AName)); }

  Display* FDisplay = nullptr;
  std::unique_ptr<TApplication> FApp;
  TForm* FForm = nullptr;
  std::vector<std::string> FFired;
};

// A key held into a pause of the controller and let go in it fires no release once the
// controller is enabled again, however late its handler reads the release.
TEST_F(InputRealWindow, ReleaseWhileDisabledFiresNothingLater) {
  TVexarisInputController& controller = MakeController({Kind::Keyboard});
  HotKey("KEY_A", 'A', false);
  HotKey("KEY_B", 'B', false);
  HotKey("A_UP", 'A', true);

  Testing::FakeKey(FDisplay, 'a', true);
  ASSERT_TRUE(PumpUntil([&] { return FiredCount("KEY_A") >= 1; }));
  controller.SetEnabled(false);
  Testing::FakeKey(FDisplay, 'a', false);
  ASSERT_TRUE(KeyStateBecomes('A', false));
  // The release is stamped no later than now; the enabling comes a millisecond after it at least.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  controller.SetEnabled(true);
  Testing::FakeKey(FDisplay, 'b', true);
  ASSERT_TRUE(PumpUntil([&] { return FiredCount("KEY_B") >= 1; }));
  Testing::FakeKey(FDisplay, 'b', false);
  ASSERT_TRUE(KeyStateBecomes('B', false));
  EXPECT_EQ(FiredCount("A_UP"), 0);

  // A release after the enabling still fires.
  Testing::FakeKey(FDisplay, 'a', true);
  ASSERT_TRUE(KeyStateBecomes('A', true));
  Testing::FakeKey(FDisplay, 'a', false);
  ASSERT_TRUE(PumpUntil([&] { return FiredCount("A_UP") == 1; }));
}

}  // namespace
}  // namespace Vexaris
