#pragma once
// Stands in for the original platform's virtual-key codes, window-message numbers and the key
// name and character look-ups. Virtual-key codes are the framework's keyboard input codes
// (A = 65 ...); scan codes are the keyboard's USB usage numbers as SDL reports them.
#include <array>
#include <cstdint>
#include <string>

namespace Vexaris {

// Virtual-key codes (the original platform's numbering).
constexpr std::uint8_t VK_LBUTTON = 0x01;
constexpr std::uint8_t VK_RBUTTON = 0x02;
constexpr std::uint8_t VK_CANCEL = 0x03;
constexpr std::uint8_t VK_MBUTTON = 0x04;
constexpr std::uint8_t VK_XBUTTON1 = 0x05;
constexpr std::uint8_t VK_XBUTTON2 = 0x06;
constexpr std::uint8_t VK_BACK = 0x08;
constexpr std::uint8_t VK_TAB = 0x09;
constexpr std::uint8_t VK_CLEAR = 0x0C;
constexpr std::uint8_t VK_RETURN = 0x0D;
constexpr std::uint8_t VK_SHIFT = 0x10;
constexpr std::uint8_t VK_CONTROL = 0x11;
constexpr std::uint8_t VK_MENU = 0x12;
constexpr std::uint8_t VK_PAUSE = 0x13;
constexpr std::uint8_t VK_CAPITAL = 0x14;
constexpr std::uint8_t VK_ESCAPE = 0x1B;
constexpr std::uint8_t VK_SPACE = 0x20;
constexpr std::uint8_t VK_PRIOR = 0x21;
constexpr std::uint8_t VK_NEXT = 0x22;
constexpr std::uint8_t VK_END = 0x23;
constexpr std::uint8_t VK_HOME = 0x24;
constexpr std::uint8_t VK_LEFT = 0x25;
constexpr std::uint8_t VK_UP = 0x26;
constexpr std::uint8_t VK_RIGHT = 0x27;
constexpr std::uint8_t VK_DOWN = 0x28;
constexpr std::uint8_t VK_SELECT = 0x29;
constexpr std::uint8_t VK_EXECUTE = 0x2B;
constexpr std::uint8_t VK_SNAPSHOT = 0x2C;
constexpr std::uint8_t VK_INSERT = 0x2D;
constexpr std::uint8_t VK_DELETE = 0x2E;
constexpr std::uint8_t VK_HELP = 0x2F;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A.
constexpr std::uint8_t VK_LWIN = 0x5B;
constexpr std::uint8_t VK_RWIN = 0x5C;
constexpr std::uint8_t VK_APPS = 0x5D;
constexpr std::uint8_t VK_NUMPAD0 = 0x60;  // up to VK_NUMPAD9 = 0x69
constexpr std::uint8_t VK_MULTIPLY = 0x6A;
constexpr std::uint8_t VK_ADD = 0x6B;
constexpr std::uint8_t VK_SEPARATOR = 0x6C;
constexpr std::uint8_t VK_SUBTRACT = 0x6D;
constexpr std::uint8_t VK_DECIMAL = 0x6E;
constexpr std::uint8_t VK_DIVIDE = 0x6F;
constexpr std::uint8_t VK_F1 = 0x70;  // up to VK_F24 = 0x87
constexpr std::uint8_t VK_NUMLOCK = 0x90;
constexpr std::uint8_t VK_SCROLL = 0x91;
constexpr std::uint8_t VK_LSHIFT = 0xA0;
constexpr std::uint8_t VK_RSHIFT = 0xA1;
constexpr std::uint8_t VK_LCONTROL = 0xA2;
constexpr std::uint8_t VK_RCONTROL = 0xA3;
constexpr std::uint8_t VK_LMENU = 0xA4;
constexpr std::uint8_t VK_RMENU = 0xA5;
constexpr std::uint8_t VK_VOLUME_MUTE = 0xAD;
constexpr std::uint8_t VK_VOLUME_DOWN = 0xAE;
constexpr std::uint8_t VK_VOLUME_UP = 0xAF;
constexpr std::uint8_t VK_OEM_1 = 0xBA;       // ;:
constexpr std::uint8_t VK_OEM_PLUS = 0xBB;    // =+
constexpr std::uint8_t VK_OEM_COMMA = 0xBC;   // ,<
constexpr std::uint8_t VK_OEM_MINUS = 0xBD;   // -_
constexpr std::uint8_t VK_OEM_PERIOD = 0xBE;  // .>
constexpr std::uint8_t VK_OEM_2 = 0xBF;       // /?
constexpr std::uint8_t VK_OEM_3 = 0xC0;       // `~
constexpr std::uint8_t VK_OEM_4 = 0xDB;       // [{
constexpr std::uint8_t VK_OEM_5 = 0xDC;       // \|
constexpr std::uint8_t VK_OEM_6 = 0xDD;       // ]}
constexpr std::uint8_t VK_OEM_7 = 0xDE;       // '"
constexpr std::uint8_t VK_OEM_102 = 0xE2;     // the extra key beside left Shift

// Window messages that low-level hooks report.
constexpr std::uint32_t WM_KEYDOWN = 0x0100;
constexpr std::uint32_t WM_KEYUP = 0x0101;
constexpr std::uint32_t WM_CHAR = 0x0102;
constexpr std::uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr std::uint32_t WM_SYSKEYUP = 0x0105;
constexpr std::uint32_t WM_UNICHAR = 0x0109;
constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
constexpr std::uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr std::uint32_t WM_MBUTTONUP = 0x0208;
constexpr std::uint32_t WM_MBUTTONDBLCLK = 0x0209;
constexpr std::uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr std::uint32_t WM_XBUTTONDOWN = 0x020B;
constexpr std::uint32_t WM_XBUTTONUP = 0x020C;
constexpr std::uint32_t WM_XBUTTONDBLCLK = 0x020D;
constexpr std::uint32_t WM_MOUSEHWHEEL = 0x020E;

// The high word of a mouse event's data names the extra button; wheel steps are 120.
constexpr std::uint16_t XBUTTON1 = 0x0001;
constexpr std::uint16_t XBUTTON2 = 0x0002;
constexpr int WHEEL_DELTA = 120;

// The 256-entry key state: bit 0x80 = down, bit 0x01 = toggled (Caps Lock and the like).
using TKeyboardStateArray = std::array<std::uint8_t, 256>;

// Key tables.
std::uint8_t VirtualKeyFromScancode(int AScancode);  // 0 when unknown
int ScancodeFromVirtualKey(std::uint8_t AVirtualKey);  // 0 when the key has no scan code
bool IsExtendedVirtualKey(std::uint8_t AVirtualKey);   // keys of the extended block (arrows …)
// The name of the key with the scan code packed into bits 16..24 of AKeyParam (the form the
// original platform takes); empty when unknown.
std::string GetKeyNameText(std::int32_t AKeyParam);
// The characters the key produces with the given key state on a US layout: writes at most
// ABufferSize UTF-16 units and returns their number, 0 when the key produces none.
int ToUnicode(std::uint32_t AVirtualKey, std::uint32_t AScanCode, const TKeyboardStateArray& AKeyState,
              char16_t* ABuffer, int ABufferSize);

}  // namespace Vexaris
