/*
 * Orders, compares and prints the codes of one device kind, creates input messages and maps
 * gamepad buttons to codes. Sort touches only the first Count slots, so the unused zeros stay last
 * and two records with the same codes compare equal once both are sorted.
 */
#include "Vexaris.Controller.Input.Types.h"

#include <utility>

#include "Vexaris.Controller.Input.Consts.h"
#include "rtl/Format.h"

namespace Vexaris {

void TVexarisHotKeyInputRaw::Sort() {
  // Selection sort: the first smallest code of the rest goes to each position in turn.
  for (int i = 0; i < Count; ++i) {
    int smallest = i;
    for (int j = i + 1; j < Count; ++j) {
      if (Codes[j] < Codes[smallest]) smallest = j;
    }
    if (smallest != i) std::swap(Codes[i], Codes[smallest]);
  }
}

bool TVexarisHotKeyInputRaw::Contains(const TVexarisHotKeyInputRaw& AInput) const {
  if (AInput.Count == 0) return true;
  if (Count == 0) return false;
  // The limit of 4 keeps the index inside the array whatever Count says. Matches are not used up:
  // {5,5} is contained in {5}.
  for (int i = 0; i < AInput.Count && i < 4; ++i) {
    bool found = false;
    for (int j = 0; j < Count && j < 4; ++j) {
      if (Codes[j] == AInput.Codes[i]) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

std::string TVexarisHotKeyInputRaw::ToString() const {
  return Format("(%d:[%d;%d;%d;%d])", {int(Count), Codes[0], Codes[1], Codes[2], Codes[3]});
}

TVexarisInputMessage TVexarisInputMessage::Create(TVexarisInputDeviceType ADevice, TVexarisInputMode AMode) {
  TVexarisInputMessage message;
  message.Device = ADevice;
  message.Mode = AMode;
  return message;
}

std::int64_t GamePadButtonToCode(TVexarisGamePadButton AButton) {
  switch (AButton) {
    case TVexarisGamePadButton::None: return -1;
    case TVexarisGamePadButton::ButtonX: return INPUT_GAMEPAD_BUTTON_X;
    case TVexarisGamePadButton::ButtonY: return INPUT_GAMEPAD_BUTTON_Y;
    // DPadUp has the value 1 and gets offset 0, ButtonA has 12 and gets 11. Enum and constants
    // must therefore keep the same order; X and Y have their own cases above.
    default: return INPUT_GAMEPAD_DPAD_UP + (static_cast<int>(AButton) - 1);
  }
}

bool IsLastingInputCode(std::int64_t ACode) {
  return ACode == INPUT_GAMEPAD_CONNECT || ACode == INPUT_GAMEPAD_LEFT_TRIGGER ||
         ACode == INPUT_GAMEPAD_RIGHT_TRIGGER || ACode == INPUT_GAMEPAD_LEFT_THUMBSTICK ||
         ACode == INPUT_GAMEPAD_RIGHT_THUMBSTICK;
}

}  // namespace Vexaris
