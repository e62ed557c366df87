#pragma once
// The input codes under which messages are stored and hot keys are defined. Keyboard codes are
// virtual-key codes (1..254); mouse and gamepad codes live in ranges of their own, so a hot key
// may mix device kinds without ambiguity.
#include <cstdint>

namespace Vexaris {

constexpr std::int64_t INPUT_MOUSE_MOVE = 0x100001;
constexpr std::int64_t INPUT_MOUSE_LBUTTON = 0x100002;
constexpr std::int64_t INPUT_MOUSE_LBUTTON_DBLCLICK = 0x100003;
constexpr std::int64_t INPUT_MOUSE_RBUTTON = 0x100004;
constexpr std::int64_t INPUT_MOUSE_RBUTTON_DBLCLICK = 0x100005;
constexpr std::int64_t INPUT_MOUSE_MBUTTON = 0x100006;
constexpr std::int64_t INPUT_MOUSE_MBUTTON_DBLCLICK = 0x100007;
constexpr std::int64_t INPUT_MOUSE_X1BUTTON = 0x100008;
constexpr std::int64_t INPUT_MOUSE_X1BUTTON_DBLCLICK = 0x100009;
constexpr std::int64_t INPUT_MOUSE_X2BUTTON = 0x10000A;
constexpr std::int64_t INPUT_MOUSE_X2BUTTON_DBLCLICK = 0x10000B;
constexpr std::int64_t INPUT_MOUSE_WHEEL = 0x10000C;

constexpr std::int64_t INPUT_GAMEPAD_CONNECT = 0x200001;
constexpr std::int64_t INPUT_GAMEPAD_DISCONNECT = 0x200002;
constexpr std::int64_t INPUT_GAMEPAD_DPAD_UP = 0x200003;
constexpr std::int64_t INPUT_GAMEPAD_DPAD_DOWN = 0x200004;
constexpr std::int64_t INPUT_GAMEPAD_DPAD_LEFT = 0x200005;
constexpr std::int64_t INPUT_GAMEPAD_DPAD_RIGHT = 0x200006;
constexpr std::int64_t INPUT_GAMEPAD_START = 0x200007;
constexpr std::int64_t INPUT_GAMEPAD_MODE = 0x200008;
constexpr std::int64_t INPUT_GAMEPAD_BACK = 0x200009;
constexpr std::int64_t INPUT_GAMEPAD_LEFT_THUMBSTICK_BUTTON = 0x20000A;
constexpr std::int64_t INPUT_GAMEPAD_RIGHT_THUMBSTICK_BUTTON = 0x20000B;
constexpr std::int64_t INPUT_GAMEPAD_LEFT_SHOULDER = 0x20000C;
constexpr std::int64_t INPUT_GAMEPAD_RIGHT_SHOULDER = 0x20000D;
constexpr std::int64_t INPUT_GAMEPAD_BUTTON_A = 0x20000E;
constexpr std::int64_t INPUT_GAMEPAD_BUTTON_B = 0x20000F;
// There is no 0x200010: X follows B with a gap of one.
constexpr std::int64_t INPUT_GAMEPAD_BUTTON_X = 0x200011;
constexpr std::int64_t INPUT_GAMEPAD_BUTTON_Y = 0x200012;
constexpr std::int64_t INPUT_GAMEPAD_LEFT_TRIGGER = 0x200020;
constexpr std::int64_t INPUT_GAMEPAD_RIGHT_TRIGGER = 0x200021;
constexpr std::int64_t INPUT_GAMEPAD_LEFT_THUMBSTICK = 0x200030;
constexpr std::int64_t INPUT_GAMEPAD_RIGHT_THUMBSTICK = 0x200031;

}  // namespace Vexaris
