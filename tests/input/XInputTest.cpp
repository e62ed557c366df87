/*
 * Checks gamepad input at two levels, with a virtual SDL pad as the device. The XInputLayer tests
 * call the XInput functions directly, with the library loaded by the fixture, and compare state,
 * rumble, battery and keystrokes with what was set on the pad. The XInputManager tests cover the
 * class above them: dead zones and directions, its error texts, its behaviour when the library or
 * an entry point is missing, and the events it raises. A manager sees changes on the pad only when
 * Refresh is called, so those tests decide exactly when events can occur.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "InputTestSupport.h"
#include "VirtualPad.h"
#include "input/Vexaris.Controller.Input.XInput.h"
#include "os/XInput.h"
#include "rtl/Log.h"

namespace Vexaris {
namespace {

using Testing::PumpUntil;
using Testing::TVirtualPad;

// The gamepad layer over a real (virtual) SDL pad, with the library loaded on the main thread.
class XInputLayer : public ::testing::Test {
protected:
  // The pad is attached before the library is loaded, and the tests then address it as controller
  // 0.
  void SetUp() override {
    FPad = std::make_unique<TVirtualPad>();
    FLibrary = XInputLoadLibrary();
    ASSERT_NE(FLibrary, nullptr);
    XInputEnable(true);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the library is let go while the pad it reads from still exists.
    XInputFreeLibrary(FLibrary);
    Testing::PumpPending();
    FPad.reset();
  }
  TXInputState State() {
    TXInputState state;
    // An EXPECT, because the ASSERT macros return without a value and can't be used in a function
    // that returns one.
    EXPECT_EQ(XInputGetState(0, &state), ERROR_SUCCESS);
    return state;
  }

  std::unique_ptr<TVirtualPad> FPad;
  TXInputLibrary FLibrary = nullptr;
};

TEST_F(XInputLayer, StateIsScaledToTheOriginalRanges) {
  const TXInputState rest = State();
  // The pad rests its triggers at the bottom of the SDL axis; that has to read as 0 here, not as
  // half pulled.
  EXPECT_EQ(rest.Gamepad, TXInputGamepad());
  struct TCase {
    const char* What;
    std::function<void()> Set;
    std::function<bool(const TXInputGamepad&)> Check;
  };
  // SDL counts the vertical axis downwards, XInput upwards, so Y is negated: 32767 becomes -32767,
  // and -32768 becomes 32767 because +32768 doesn't fit in 16 bits. X keeps its sign and can reach
  // -32768. Triggers shrink from the full axis range to 0..255.
  const TCase cases[] = {
      {"A", [&] { FPad->SetButton(SDL_CONTROLLER_BUTTON_A, true); },
       [](const TXInputGamepad& P) { return P.Buttons == XINPUT_GAMEPAD_A; }},
      {"A and Y", [&] { FPad->SetButton(SDL_CONTROLLER_BUTTON_Y, true); },
       [](const TXInputGamepad& P) { return P.Buttons == (XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_Y); }},
      {"dpad up", [&] { FPad->SetButton(SDL_CONTROLLER_BUTTON_DPAD_UP, true); },
       [](const TXInputGamepad& P) { return (P.Buttons & XINPUT_GAMEPAD_DPAD_UP) != 0; }},
      {"stick pushed down", [&] { FPad->SetAxis(SDL_CONTROLLER_AXIS_LEFTY, 32767); },
       [](const TXInputGamepad& P) { return P.ThumbLY == -32767; }},
      {"stick pushed up", [&] { FPad->SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -32768); },
       [](const TXInputGamepad& P) { return P.ThumbLY == 32767; }},
      {"stick left", [&] { FPad->SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, -32768); },
       [](const TXInputGamepad& P) { return P.ThumbRX == -32768; }},
      {"trigger pulled", [&] { FPad->SetAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767); },
       [](const TXInputGamepad& P) { return P.RightTrigger == 255 && P.LeftTrigger == 0; }},
  };
  std::uint32_t packet = rest.PacketNumber;
  for (const TCase& c : cases) {
    // The cases build on one another, as nothing is released in between: A is still down when Y is
    // pressed, and the dpad case tests a single bit because both buttons are still held.
    c.Set();
    const TXInputState state = State();
    EXPECT_TRUE(c.Check(state.Gamepad)) << c.What;
    EXPECT_GT(state.PacketNumber, packet) << c.What;
    packet = state.PacketNumber;
    // The packet number tells callers whether anything changed, so merely reading the state must
    // not raise it.
    EXPECT_EQ(State().PacketNumber, packet) << c.What << ": unchanged state, same packet";
  }
}

TEST_F(XInputLayer, RumbleCapabilitiesBatteryAndKeystrokes) {
  TXInputVibration vibration{1000, 2000};
  EXPECT_EQ(XInputSetState(0, &vibration), ERROR_SUCCESS);
  EXPECT_EQ(FPad->LowRumble, 1000);
  EXPECT_EQ(FPad->HighRumble, 2000);
  XInputEnable(false);  // stops the motors and neutralises the state
  EXPECT_EQ(FPad->LowRumble, 0);
  // Pressed while input is disabled: the state reads neutral, yet the press isn't lost and shows
  // as soon as input is enabled again.
  FPad->SetButton(SDL_CONTROLLER_BUTTON_B, true);
  EXPECT_EQ(State().Gamepad.Buttons, 0);
  XInputEnable(true);
  EXPECT_EQ(State().Gamepad.Buttons, XINPUT_GAMEPAD_B);

  TXInputCapabilities caps;
  EXPECT_EQ(XInputGetCapabilities(0, XINPUT_FLAG_GAMEPAD, &caps), ERROR_SUCCESS);
  EXPECT_EQ(caps._Type, XINPUT_DEVTYPE_GAMEPAD);
  EXPECT_NE(caps.GamePad.Buttons & XINPUT_GAMEPAD_A, 0);
  // A free slot and an index far out of range give the same error, so callers can't tell the two
  // apart by it.
  EXPECT_EQ(XInputGetCapabilities(1, XINPUT_FLAG_GAMEPAD, &caps), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(XInputGetCapabilities(7, XINPUT_FLAG_GAMEPAD, &caps), ERROR_DEVICE_NOT_CONNECTED);

  TXInputBatteryInformation battery;
  // Success only says that the pad answered; the missing headset shows in the battery type.
  EXPECT_EQ(XInputGetBatteryInformation(0, BATTERY_DEVTYPE_HEADSET, &battery), ERROR_SUCCESS);
  EXPECT_EQ(battery.BatteryType, BATTERY_TYPE_DISCONNECTED);
  EXPECT_EQ(XInputGetBatteryInformation(0, BATTERY_DEVTYPE_GAMEPAD, &battery), ERROR_SUCCESS);
  EXPECT_NE(battery.BatteryType, BATTERY_TYPE_DISCONNECTED);

  TXInputKeystroke key;
  // Drains the keystrokes left by the earlier press of B, so that the next one read can only be
  // its release.
  while (XInputGetKeystroke(XUSER_INDEX_ANY, 0, &key) == ERROR_SUCCESS) {
  }
  FPad->SetButton(SDL_CONTROLLER_BUTTON_B, false);
  ASSERT_EQ(XInputGetKeystroke(0, 0, &key), ERROR_SUCCESS);
  EXPECT_EQ(key.VirtualKey, VK_PAD_B);
  EXPECT_EQ(key.Flags, XINPUT_KEYSTROKE_KEYUP);
  // One release gives exactly one keystroke; the queue is empty again after it.
  EXPECT_EQ(XInputGetKeystroke(0, 0, &key), ERROR_EMPTY);
}

TEST(XInputManager, ThumbDeadZonesAndDirections) {
  // Not initialized on purpose: ThumbFromState works on the state passed to it and needs no pad.
  TXInputManager manager;
  // Raw values are divided by 32768, so 7000 gives 0.2136 and 32767 gives 0.99997, just short of
  // 1. In (7000, 100) both axes lie inside the dead zone and both become 0, while 9000 beside the
  // same 7000 lets both through.
  struct TThumb {
    std::int16_t X, Y;
    double ExpectedX, ExpectedY;
  };
  // With dead zone 7849 one axis outside lifts the dead zone for both.
  for (const TThumb& c : {TThumb{7000, 9000, 0.2136, 0.2747}, TThumb{7000, 100, 0, 0},
                          TThumb{-32768, 0, -1.0, 0}, TThumb{32767, 32767, 0.99997, 0.99997}}) {
    TXInputState state;
    state.Gamepad.ThumbLX = c.X;
    state.Gamepad.ThumbLY = c.Y;
    // Starting values no result can equal, so an expected 0 has to be written by the call.
    double x = 5, y = 5;
    manager.ThumbFromState(0, TXInputThumb::xithumbLeft, state, x, y, true);
    EXPECT_NEAR(x, c.ExpectedX, 1e-4) << c.X << "," << c.Y;
    EXPECT_NEAR(y, c.ExpectedY, 1e-4) << c.X << "," << c.Y;
  }
  struct TDirection {
    double X, Y;
    TXInputDirection Expected;
  };
  // Each direction covers 45 degrees around its axis or diagonal, so right ends at 22.5 degrees,
  // where Y/X is about 0.4142. The last two cases lie just either side of that bound. (1, -0.01)
  // checks that an angle slightly below zero still counts as right.
  const double step = std::tan(std::numbers::pi / 8);  // a sector bound belongs to the sector above it
  for (const TDirection& c : {TDirection{0.7, 0.7, TXInputDirection::xidUpRight}, TDirection{-1, 0, TXInputDirection::xidLeft},
                              TDirection{0, 1, TXInputDirection::xidUp}, TDirection{0, -1, TXInputDirection::xidDown},
                              TDirection{1, 0, TXInputDirection::xidRight}, TDirection{0, 0, TXInputDirection::xidNone},
                              TDirection{1, -0.01, TXInputDirection::xidRight},
                              TDirection{-0.7, -0.7, TXInputDirection::xidDownLeft},
                              TDirection{1, step * 1.0001, TXInputDirection::xidUpRight},
                              TDirection{1, step * 0.9999, TXInputDirection::xidRight}}) {
    EXPECT_EQ(TXInputManager::DirectionOf(c.X, c.Y), c.Expected) << c.X << "," << c.Y;
  }
}

TEST(XInputManager, ErrorsNameTheOperation) {
  TXInputManager manager;
  try {
    manager.GetConnected(0);
    // Reached only if the call above didn't throw.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "XInput manager not initialized in TXInputManager.GetConnected");
  }
  TVirtualPad pad;
  ASSERT_TRUE(manager.Initialize());
  // A second Initialize on a running manager returns false; it doesn't mean that the manager
  // stopped working.
  EXPECT_FALSE(manager.Initialize());
  try {
    // Indexes run from 0 to 3, so 4 is the first one out of bounds, and the text must carry the
    // value.
    manager.GetConnected(4);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "XInput Manager: controller index out of bounds in TXInputManager.GetConnected (4)");
  }
  EXPECT_TRUE(manager.GetConnected(0));
  // The pad is declared after the manager and so destroyed before it; shutting down here makes the
  // manager let go while the pad still exists.
  manager.Uninitialize();
  Testing::PumpPending();
}

TEST(XInputManager, MissingLibraryIsLoggedOnce) {
  TLogCapture log;
  XInputSimulateFailure(true);
  TXInputManager manager;
  EXPECT_FALSE(manager.Initialize());
  for (int i = 0; i < 3; ++i) manager.Refresh();
  // The switch is not tied to this manager, so it is set back before the checks, or later tests
  // would fail to load the library too.
  XInputSimulateFailure(false);
  // Counts the lines rather than asking whether one exists, since a repeat on each Refresh is what
  // must not happen.
  int lines = 0;
  for (const std::string& line : log.Lines()) {
    if (line == "TXInputManager.Refresh: XInput manager not initialized in TXInputManager.Refresh") ++lines;
  }
  EXPECT_EQ(lines, 1);
}

TEST(XInputManager, MissingEntryPointIsNamed) {
  TLogCapture log;
  // Here the library itself loads and only the named function is missing, so the log has to say
  // which one.
  XInputSimulateFailure(false, "XInputSetState");
  TXInputManager manager;
  EXPECT_FALSE(manager.Initialize());
  XInputSimulateFailure(false);
  EXPECT_TRUE(log.Contains("failed to initialize XInput gamepad controller: \"XInputSetState\" procedure not found"));
  Testing::PumpPending();
}

TEST(XInputManager, EventsFollowThePad) {
  TVirtualPad pad;
  TXInputManager manager;
  std::vector<std::string> events;
  manager.SetOnConnect([&](TObject*, std::uint32_t AIndex) { events.push_back("connect " + std::to_string(AIndex)); });
  manager.SetOnButtonsDown([&](TObject*, std::uint32_t, std::uint16_t AMask) { events.push_back("down " + std::to_string(AMask)); });
  manager.SetOnButtonsUp([&](TObject*, std::uint32_t, std::uint16_t AMask) { events.push_back("up " + std::to_string(AMask)); });
  manager.SetOnButtonsPressed([&](TObject*, std::uint32_t, std::uint16_t AMask) { events.push_back("pressed " + std::to_string(AMask)); });
  ASSERT_TRUE(manager.Initialize());
  // The connection is reported from within Initialize, before any Refresh.
  EXPECT_EQ(events, (std::vector<std::string>{"connect 0"}));
  events.clear();
  pad.SetButton(SDL_CONTROLLER_BUTTON_A, true);
  manager.Refresh();
  pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 20000);  // a new packet while A is held reports A again
  manager.Refresh();
  manager.Refresh();  // nothing changed: no events
  pad.SetButton(SDL_CONTROLLER_BUTTON_A, false);
  manager.Refresh();
  // 4096 is XINPUT_GAMEPAD_A (0x1000). Letting go raises two events, first "up" and then
  // "pressed", which stands for a finished press.
  EXPECT_EQ(events, (std::vector<std::string>{"down 4096", "down 4096", "up 4096", "pressed 4096"}));
  // The stick was left at 20000, well outside the dead zone, and still counts after the button is
  // released.
  EXPECT_EQ(manager.LeftJoystick(0), TXInputDirection::xidRight);
  manager.Vibrate(0, 300, 400);
  EXPECT_EQ(pad.LowRumble, 300);
  manager.Uninitialize();
  Testing::PumpPending();
}

}  // namespace
}  // namespace Vexaris
