/*
 * Checks the value types that carry input codes and messages, and the enabled flag of a plain
 * controller, by calling them directly. The code lists come from Raw, which leaves unused slots at
 * zero, and both sorting and printing are checked with those slots in view. Each test builds its
 * own values, so none depends on another.
 */
#include <gtest/gtest.h>

#include "input/Vexaris.Controller.Input.Consts.h"
#include "input/Vexaris.Controller.Input.Types.h"
#include "utils/Vexaris.Controller.h"

namespace Vexaris {
namespace {

// Codes has four slots and the index is not checked here, so ACodes may hold four entries at most.
TVexarisHotKeyInputRaw Raw(std::initializer_list<std::int64_t> ACodes) {
  TVexarisHotKeyInputRaw raw;
  for (const std::int64_t code : ACodes) raw.Codes[raw.Count++] = code;
  return raw;
}

TEST(InputTypes, SortIsAscendingAndSigned) {
  TVexarisHotKeyInputRaw raw = Raw({87, -5, 65, 65});
  raw.Sort();
  EXPECT_EQ(raw, Raw({-5, 65, 65, 87}));
  // Only the first Count slots take part: if the two unused zeros were sorted too, the result
  // would be 0, 0, 65, 83.
  TVexarisHotKeyInputRaw partial = Raw({83, 65});
  partial.Sort();
  EXPECT_EQ(partial.Codes, (std::array<std::int64_t, 4>{65, 83, 0, 0}));
}

TEST(InputTypes, ContainsTable) {
  struct TCase {
    TVexarisHotKeyInputRaw Current;
    TVexarisHotKeyInputRaw Input;
    bool Expected;
  };
  const TCase cases[] = {
      {Raw({65, 68}), Raw({68}), true},
      {Raw({65, 68}), Raw({68, 83}), false},
      {Raw({}), Raw({}), true},   // an empty input is in everything
      {Raw({65}), Raw({}), true},
      {Raw({}), Raw({65}), false},
      {Raw({65}), Raw({65, 65}), true},  // duplicates are not counted
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Current.Contains(c.Input), c.Expected) << c.Current.ToString() << " ∋ " << c.Input.ToString();
  }
}

TEST(InputTypes, ToStringText) {
  EXPECT_EQ(Raw({}).ToString(), "(0:[0;0;0;0])");
  // 2097166 is 0x20000E, the code of ButtonA, printed in decimal; the unused slots are printed as
  // well.
  EXPECT_EQ(Raw({65, 2097166}).ToString(), "(2:[65;2097166;0;0])");
}

TEST(InputTypes, GamePadButtonCodes) {
  const std::pair<TVexarisGamePadButton, std::int64_t> cases[] = {
      {TVexarisGamePadButton::None, -1},
      {TVexarisGamePadButton::DPadUp, INPUT_GAMEPAD_DPAD_UP},
      {TVexarisGamePadButton::ModeButton, INPUT_GAMEPAD_MODE},
      {TVexarisGamePadButton::ButtonA, 0x20000E},
      {TVexarisGamePadButton::ButtonB, 0x20000F},
      {TVexarisGamePadButton::ButtonX, 0x200011},  // no 0x200010
      {TVexarisGamePadButton::ButtonY, 0x200012},
  };
  for (const auto& [button, code] : cases) EXPECT_EQ(GamePadButtonToCode(button), code);
}

TEST(InputTypes, MessageCreateClearsEverything) {
  // The fields start out filled, so a value that Create failed to reset would show up after the
  // assignment.
  TVexarisInputMessage message;
  message.Code = 7;
  message.Persistent = true;
  message.Data = TValue::From(TPoint(1, 2));
  message = TVexarisInputMessage::Create(TVexarisInputDeviceType::Mouse, TVexarisInputMode::Deactivated);
  EXPECT_TRUE(message.Data.IsEmpty());
  EXPECT_EQ(message.Code, 0);
  EXPECT_FALSE(message.Persistent);
  EXPECT_EQ(message.Device, TVexarisInputDeviceType::Mouse);
  EXPECT_EQ(message.Mode, TVexarisInputMode::Deactivated);
}

TEST(InputTypes, ControllerStartsEnabled) {
  TVexarisController controller(nullptr);
  EXPECT_TRUE(controller.Enabled());
  controller.SetEnabled(false);
  EXPECT_FALSE(controller.GetEnabled());
}

}  // namespace
}  // namespace Vexaris
