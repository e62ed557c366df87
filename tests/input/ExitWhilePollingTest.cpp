#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "input/Vexaris.Controller.Input.Units.h"
#include "input/Vexaris.Controller.Input.h"
#include "os/LowLevelHooks.h"
#include "rtl/Threads.h"
#include "support/TestSupport.h"

namespace Vexaris {
namespace {

// Registered before anything of the input system exists, so it runs after static destruction
// has started tearing that down: it holds the process there while the handlers keep polling.
void LingerAtExit() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

// exit() runs no stack destructors: the controller lives on, as an application's would.
TVexarisInputController* GController = nullptr;

// exit() from anywhere (a library's fatal-error handler, a signal handler, the application) while
// a controller's handler threads still poll must leave them nothing freed to touch.
void RunControllerThenExit(TVexarisInputDeviceTypes ADevices, bool AWithKeys) {
  std::atexit(LingerAtExit);
  InitializeInputUnits();
  auto controller = std::make_unique<TVexarisInputController>(nullptr);
  controller->SetSupported(ADevices);
  controller->SetEnabled(true);
  const bool keyboard = ADevices.Contains(TVexarisInputDeviceType::Keyboard);
  const bool mouse = ADevices.Contains(TVexarisInputDeviceType::Mouse);
  if (!Testing::PumpUntil([&] {
        return LowLevelHookCount(WH_KEYBOARD_LL) == (keyboard ? 1 : 0) &&
               LowLevelHookCount(WH_MOUSE_LL) == (mouse ? 1 : 0);
      })) {
    std::_Exit(3);
  }
  if (AWithKeys) {
    // Events queued for the hooks when exit starts: the poller has work in hand.
    for (int i = 0; i < 50; ++i) {
      InjectKeyEvent('A', true);
      InjectKeyEvent('A', false);
      InjectMouseEvent(WM_MOUSEMOVE, TPoint{i, i});
    }
  }
  GController = controller.release();
  std::exit(0);
}

TEST(ExitWhilePolling, ExitsCleanly) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing made before the test
  struct TCase {
    const char* Name;
    TVexarisInputDeviceTypes Devices;
    bool WithKeys;
  };
  const TCase cases[] = {
      {"keyboard, idle", {TVexarisInputDeviceType::Keyboard}, false},
      {"keyboard, events queued", {TVexarisInputDeviceType::Keyboard}, true},
      {"keyboard and mouse, events queued",
       {TVexarisInputDeviceType::Keyboard, TVexarisInputDeviceType::Mouse},
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EXIT(RunControllerThenExit(c.Devices, c.WithKeys), ::testing::ExitedWithCode(0), "");
  }
  GTEST_FLAG_SET(death_test_style, style);
}

// A worker an application leaves running may still hand calls to the main thread while exit()
// tears the statics down: the main-thread queue must outlive it.
void QueueFromAWorkerThenExit() {
  std::atexit(LingerAtExit);
  std::thread([] {
    for (;;) {
      TThread::Queue(nullptr, [] {});
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }).detach();
  std::exit(0);
}

TEST(ExitWhilePolling, WorkerQueuesWhileExitRuns) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(QueueFromAWorkerThenExit(), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace Vexaris
