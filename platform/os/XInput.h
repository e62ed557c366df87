#pragma once
// Stands in for the gamepad API of the original platform: its records, its six functions and the
// run-time loading of its library, implemented over SDL2's game controller API.
//
// Up to four pads take the user indexes 0..3 in the order SDL finds them; a pad keeps its index
// until it is unplugged. Sticks, triggers and buttons are scaled to the original ranges (sticks
// -32768..32767 with Y pointing up, triggers 0..255), the packet number grows whenever a pad's
// state changes, rumble goes to SDL's rumble and the battery level to SDL's power level.
#include <cstdint>
#include <string>

namespace Vexaris {

constexpr std::uint32_t ERROR_SUCCESS = 0;
constexpr std::uint32_t ERROR_BAD_ARGUMENTS = 160;
constexpr std::uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr std::uint32_t ERROR_EMPTY = 4306;

constexpr std::uint32_t XUSER_MAX_COUNT = 4;
constexpr std::uint32_t XUSER_INDEX_ANY = 0xFF;
constexpr std::uint32_t XINPUT_FLAG_GAMEPAD = 1;

constexpr std::uint8_t XINPUT_DEVTYPE_GAMEPAD = 1;
constexpr std::uint8_t XINPUT_DEVSUBTYPE_GAMEPAD = 1;
constexpr std::uint16_t XINPUT_CAPS_FFB_SUPPORTED = 0x0001;
constexpr std::uint16_t XINPUT_CAPS_WIRELESS = 0x0002;

constexpr std::uint16_t XINPUT_GAMEPAD_DPAD_UP = 0x0001;
constexpr std::uint16_t XINPUT_GAMEPAD_DPAD_DOWN = 0x0002;
constexpr std::uint16_t XINPUT_GAMEPAD_DPAD_LEFT = 0x0004;
constexpr std::uint16_t XINPUT_GAMEPAD_DPAD_RIGHT = 0x0008;
constexpr std::uint16_t XINPUT_GAMEPAD_START = 0x0010;
constexpr std::uint16_t XINPUT_GAMEPAD_BACK = 0x0020;
constexpr std::uint16_t XINPUT_GAMEPAD_LEFT_THUMB = 0x0040;
constexpr std::uint16_t XINPUT_GAMEPAD_RIGHT_THUMB = 0x0080;
constexpr std::uint16_t XINPUT_GAMEPAD_LEFT_SHOULDER = 0x0100;
constexpr std::uint16_t XINPUT_GAMEPAD_RIGHT_SHOULDER = 0x0200;
constexpr std::uint16_t XINPUT_GAMEPAD_A = 0x1000;
constexpr std::uint16_t XINPUT_GAMEPAD_B = 0x2000;
constexpr std::uint16_t XINPUT_GAMEPAD_X = 0x4000;
constexpr std::uint16_t XINPUT_GAMEPAD_Y = 0x8000;

constexpr std::uint8_t BATTERY_DEVTYPE_GAMEPAD = 0;
constexpr std::uint8_t BATTERY_DEVTYPE_HEADSET = 1;
constexpr std::uint8_t BATTERY_TYPE_DISCONNECTED = 0;
constexpr std::uint8_t BATTERY_TYPE_WIRED = 1;
constexpr std::uint8_t BATTERY_TYPE_ALKALINE = 2;
constexpr std::uint8_t BATTERY_TYPE_NIMH = 3;
constexpr std::uint8_t BATTERY_TYPE_UNKNOWN = 0xFF;
constexpr std::uint8_t BATTERY_LEVEL_EMPTY = 0;
constexpr std::uint8_t BATTERY_LEVEL_LOW = 1;
constexpr std::uint8_t BATTERY_LEVEL_MEDIUM = 2;
constexpr std::uint8_t BATTERY_LEVEL_FULL = 3;

constexpr std::uint16_t XINPUT_KEYSTROKE_KEYDOWN = 0x0001;
constexpr std::uint16_t XINPUT_KEYSTROKE_KEYUP = 0x0002;
constexpr std::uint16_t VK_PAD_A = 0x5800;
constexpr std::uint16_t VK_PAD_B = 0x5801;
constexpr std::uint16_t VK_PAD_X = 0x5802;
constexpr std::uint16_t VK_PAD_Y = 0x5803;
constexpr std::uint16_t VK_PAD_RSHOULDER = 0x5804;
constexpr std::uint16_t VK_PAD_LSHOULDER = 0x5805;
constexpr std::uint16_t VK_PAD_DPAD_UP = 0x5810;
constexpr std::uint16_t VK_PAD_DPAD_DOWN = 0x5811;
constexpr std::uint16_t VK_PAD_DPAD_LEFT = 0x5812;
constexpr std::uint16_t VK_PAD_DPAD_RIGHT = 0x5813;
constexpr std::uint16_t VK_PAD_START = 0x5814;
constexpr std::uint16_t VK_PAD_BACK = 0x5815;
constexpr std::uint16_t VK_PAD_LTHUMB_PRESS = 0x5816;
constexpr std::uint16_t VK_PAD_RTHUMB_PRESS = 0x5817;

// The records, laid out as the original's.
struct TXInputGamepad {
  std::uint16_t Buttons = 0;
  std::uint8_t LeftTrigger = 0;
  std::uint8_t RightTrigger = 0;
  std::int16_t ThumbLX = 0;
  std::int16_t ThumbLY = 0;
  std::int16_t ThumbRX = 0;
  std::int16_t ThumbRY = 0;
  friend bool operator==(const TXInputGamepad&, const TXInputGamepad&) = default;
};

struct TXInputState {
  std::uint32_t PacketNumber = 0;
  TXInputGamepad Gamepad;
};

struct TXInputVibration {
  std::uint16_t LeftMotorSpeed = 0;
  std::uint16_t RightMotorSpeed = 0;
};

struct TXInputCapabilities {
  std::uint8_t _Type = 0;
  std::uint8_t SubType = 0;
  std::uint16_t Flags = 0;
  TXInputGamepad GamePad;
  TXInputVibration Vibration;
};

struct TXInputBatteryInformation {
  std::uint8_t BatteryType = 0;
  std::uint8_t BatteryLevel = 0;
};

struct TXInputKeystroke {
  std::uint16_t VirtualKey = 0;
  char16_t Unicode = 0;
  std::uint16_t Flags = 0;
  std::uint8_t UserIndex = 0;
  std::uint8_t HidCode = 0;
};

using PXInputState = TXInputState*;
using PXInputVibration = TXInputVibration*;
using PXInputCapabilities = TXInputCapabilities*;
using PXInputBatteryInformation = TXInputBatteryInformation*;
using PXInputKeystroke = TXInputKeystroke*;

// The six functions. Without a loaded library every pad reports ERROR_DEVICE_NOT_CONNECTED.
std::uint32_t XInputGetState(std::uint32_t AUserIndex, TXInputState* AState);
std::uint32_t XInputSetState(std::uint32_t AUserIndex, TXInputVibration* AVibration);
std::uint32_t XInputGetCapabilities(std::uint32_t AUserIndex, std::uint32_t AFlags,
                                    TXInputCapabilities* ACapabilities);
// Disabled: every pad reports a neutral state and the motors stop.
void XInputEnable(bool AEnable);
std::uint32_t XInputGetBatteryInformation(std::uint32_t AUserIndex, std::uint8_t ADevType,
                                          TXInputBatteryInformation* ABatteryInformation);
// Button presses and releases in the order they were seen; ERROR_EMPTY when none is waiting.
std::uint32_t XInputGetKeystroke(std::uint32_t AUserIndex, std::uint32_t AReserved, TXInputKeystroke* AKeystroke);

// Run-time loading. The library is this implementation; loading it starts SDL's game controller
// subsystem and fails (nullptr) when that cannot start. Each load needs one free.
using TXInputLibrary = void*;
TXInputLibrary XInputLoadLibrary();
// The entry point of that name ("XInputGetState" …), nullptr when there is none.
void* XInputGetProcAddress(TXInputLibrary ALibrary, const std::string& AName);
void XInputFreeLibrary(TXInputLibrary ALibrary);

// For tests: make the next loads fail as when SDL cannot start, or hide one entry point.
void XInputSimulateFailure(bool ALibraryMissing, const std::string& AMissingEntryPoint = std::string());

}  // namespace Vexaris
