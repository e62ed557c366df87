#pragma once
// The vocabulary of the input controller: device kinds, input modes, mouse states, gamepad
// buttons, the raw codes of one device kind and the input message every handler produces.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/EnumSet.h"
#include "rtl/Value.h"

namespace Vexaris {

enum class TVexarisInputDeviceType : std::uint8_t { Keyboard, Mouse, GamePad };
using TVexarisInputDeviceTypes = TEnumSet<TVexarisInputDeviceType, 3>;
constexpr int VexarisInputDeviceTypeCount = 3;
VEXARIS_ENUM_NAMES(TVexarisInputDeviceType, "Keyboard", "Mouse", "GamePad");

enum class TVexarisInputMode : std::uint8_t {
  Activated,   // pressed, switched on, moved
  Deactivated  // released
};

enum class TVexarisMouseState : std::uint8_t {
  LButtonDown, LButtonUp, RButtonDown, RButtonUp, MButtonDown, MButtonUp, X1ButtonDown, X1ButtonUp,
  X2ButtonDown, X2ButtonUp, LButtonDblClick, RButtonDblClick, MButtonDblClick, X1ButtonDblClick,
  X2ButtonDblClick, MouseMove, MouseWheel
};
using TVexarisMouseStates = TEnumSet<TVexarisMouseState, 17>;

enum class TVexarisGamePadButton : std::uint8_t {
  None, DPadUp, DPadDown, DPadLeft, DPadRight, StartButton, ModeButton, BackButton, LeftThumbStick,
  RightThumbStick, LeftShoulder, RightShoulder, ButtonA, ButtonB, ButtonX, ButtonY
};
using TVexarisGamePadButtons = TEnumSet<TVexarisGamePadButton, 16>;
using TVexarisGamePadButtonArray = std::vector<TVexarisGamePadButton>;

// The codes of one device kind: up to four, slots at and beyond Count are 0.
struct TVexarisHotKeyInputRaw {
  std::uint8_t Count = 0;
  std::array<std::int64_t, 4> Codes{};

  // Ascending, signed.
  void Sort();
  // True when every code of AInput is among this record's codes; an empty AInput is contained
  // in everything, and an empty record contains only empty inputs.
  bool Contains(const TVexarisHotKeyInputRaw& AInput) const;
  // "(count:[c0;c1;c2;c3])"
  std::string ToString() const;

  friend bool operator==(const TVexarisHotKeyInputRaw&, const TVexarisHotKeyInputRaw&) = default;
  friend auto operator<=>(const TVexarisHotKeyInputRaw&, const TVexarisHotKeyInputRaw&) = default;
};

// One input event as a device handler stores it.
struct TVexarisInputMessage {
  TVexarisInputDeviceType Device = TVexarisInputDeviceType::Keyboard;
  TVexarisInputMode Mode = TVexarisInputMode::Activated;
  bool Persistent = false;  // a lasting state (the mouse position), never matched as a hot key
  std::uint64_t Time = 0;   // milliseconds
  std::int64_t Code = 0;
  std::uint64_t Flags = 0;
  std::int64_t WParam = 0;
  std::int64_t LParam = 0;
  std::int64_t Result = 0;
  // Empty, or the cursor position (TPoint), the wheel delta (Integer) or a stick position (TPointF).
  TValue Data;

  // Every field zero, Data empty, then Device and Mode.
  static TVexarisInputMessage Create(TVexarisInputDeviceType ADevice, TVexarisInputMode AMode);
};

// The input code of a gamepad button; -1 for None.
std::int64_t GamePadButtonToCode(TVexarisGamePadButton AButton);

// Codes whose messages describe a lasting gamepad state rather than a press (connection,
// triggers, sticks). They take part in matching only where no press needs the slot.
bool IsLastingInputCode(std::int64_t ACode);

}  // namespace Vexaris
