#pragma once
// Shared set-up of the input tests: the input units are initialised once, every test starts
// and ends with no key or button held, and a controller can be brought up with chosen devices.
#include <gtest/gtest.h>

#include <memory>

#include "input/Vexaris.Controller.Input.Units.h"
#include "input/Vexaris.Controller.Input.h"
#include "os/LowLevelHooks.h"
#include "support/TestSupport.h"

namespace Vexaris::Testing {

class InputTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeInputUnits();
    ReleaseAllInput();
  }
  void TearDown() override {
    FController.reset();
    PumpPending();
    ReleaseAllInput();
  }

  // A controller with handlers for ADevices, enabled and with its hooks installed.
  TVexarisInputController& MakeController(TVexarisInputDeviceTypes ADevices) {
    FController = std::make_unique<TVexarisInputController>(nullptr);
    FController->SetSupported(ADevices);
    FController->SetEnabled(true);
    const int keyboardHooks = ADevices.Contains(TVexarisInputDeviceType::Keyboard) ? 1 : 0;
    const int mouseHooks = ADevices.Contains(TVexarisInputDeviceType::Mouse) ? 1 : 0;
    EXPECT_TRUE(PumpUntil([&] {
      return LowLevelHookCount(WH_KEYBOARD_LL) == keyboardHooks && LowLevelHookCount(WH_MOUSE_LL) == mouseHooks;
    }));
    return *FController;
  }

  void Tap(std::uint8_t AKey) {
    InjectKeyEvent(AKey, true);
    InjectKeyEvent(AKey, false);
  }

  std::unique_ptr<TVexarisInputController> FController;
};

}  // namespace Vexaris::Testing
