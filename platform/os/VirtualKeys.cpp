/*
 * Translates between the scan codes SDL reports, virtual-key codes, key names and typed
 * characters, mostly from two constant tables that describe a US keyboard. The key look-ups scan
 * GKeys from the top, by scan code or by virtual key, so row order settles which key answers when
 * a virtual key occurs twice. Characters take a separate path: ToUnicode checks its arguments,
 * then CharacterOf works out one character from the key and the key state passed in. Nothing is
 * kept between calls, so the functions need no lock and no order of calls.
 */
#include "os/VirtualKeys.h"

#include <SDL2/SDL_scancode.h>


namespace Vexaris {
namespace {

// Scan codes are unique across the rows, virtual keys are not: VK_RETURN stands for both Enter and
// Num Enter.
struct TKeyEntry {
  int Scancode;
  std::uint8_t VirtualKey;
  // Set per physical key, but a look-up by virtual key sees only the first row's value.
  bool Extended;
  const char* Name;
};

// One row per physical key; the virtual-key codes follow the US layout.
constexpr TKeyEntry GKeys[] = {
    {SDL_SCANCODE_A, 'A', false, "A"}, {SDL_SCANCODE_B, 'B', false, "B"},
    {SDL_SCANCODE_C, 'C', false, "C"}, {SDL_SCANCODE_D, 'D', false, "D"},
    {SDL_SCANCODE_E, 'E', false, "E"}, {SDL_SCANCODE_F, 'F', false, "F"},
    {SDL_SCANCODE_G, 'G', false, "G"}, {SDL_SCANCODE_H, 'H', false, "H"},
    {SDL_SCANCODE_I, 'I', false, "I"}, {SDL_SCANCODE_J, 'J', false, "J"},
    {SDL_SCANCODE_K, 'K', false, "K"}, {SDL_SCANCODE_L, 'L', false, "L"},
    {SDL_SCANCODE_M, 'M', false, "M"}, {SDL_SCANCODE_N, 'N', false, "N"},
    {SDL_SCANCODE_O, 'O', false, "O"}, {SDL_SCANCODE_P, 'P', false, "P"},
    {SDL_SCANCODE_Q, 'Q', false, "Q"}, {SDL_SCANCODE_R, 'R', false, "R"},
    {SDL_SCANCODE_S, 'S', false, "S"}, {SDL_SCANCODE_T, 'T', false, "T"},
    {SDL_SCANCODE_U, 'U', false, "U"}, {SDL_SCANCODE_V, 'V', false, "V"},
    {SDL_SCANCODE_W, 'W', false, "W"}, {SDL_SCANCODE_X, 'X', false, "X"},
    {SDL_SCANCODE_Y, 'Y', false, "Y"}, {SDL_SCANCODE_Z, 'Z', false, "Z"},
    {SDL_SCANCODE_1, '1', false, "1"}, {SDL_SCANCODE_2, '2', false, "2"},
    {SDL_SCANCODE_3, '3', false, "3"}, {SDL_SCANCODE_4, '4', false, "4"},
    {SDL_SCANCODE_5, '5', false, "5"}, {SDL_SCANCODE_6, '6', false, "6"},
    {SDL_SCANCODE_7, '7', false, "7"}, {SDL_SCANCODE_8, '8', false, "8"},
    {SDL_SCANCODE_9, '9', false, "9"}, {SDL_SCANCODE_0, '0', false, "0"},
    {SDL_SCANCODE_RETURN, VK_RETURN, false, "Enter"},
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE, false, "Esc"},
    {SDL_SCANCODE_BACKSPACE, VK_BACK, false, "Backspace"},
    {SDL_SCANCODE_TAB, VK_TAB, false, "Tab"},
    {SDL_SCANCODE_SPACE, VK_SPACE, false, "Space"},
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS, false, "-"},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS, false, "="},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, false, "["},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6, false, "]"},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5, false, "\\"},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1, false, ";"},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7, false, "'"},
    {SDL_SCANCODE_GRAVE, VK_OEM_3, false, "`"},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA, false, ","},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, false, "."},
    {SDL_SCANCODE_SLASH, VK_OEM_2, false, "/"},
    {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102, false, "\\"},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, false, "Caps Lock"},
    {SDL_SCANCODE_F1, VK_F1 + 0, false, "F1"}, {SDL_SCANCODE_F2, VK_F1 + 1, false, "F2"},
    {SDL_SCANCODE_F3, VK_F1 + 2, false, "F3"}, {SDL_SCANCODE_F4, VK_F1 + 3, false, "F4"},
    {SDL_SCANCODE_F5, VK_F1 + 4, false, "F5"}, {SDL_SCANCODE_F6, VK_F1 + 5, false, "F6"},
    {SDL_SCANCODE_F7, VK_F1 + 6, false, "F7"}, {SDL_SCANCODE_F8, VK_F1 + 7, false, "F8"},
    {SDL_SCANCODE_F9, VK_F1 + 8, false, "F9"}, {SDL_SCANCODE_F10, VK_F1 + 9, false, "F10"},
    {SDL_SCANCODE_F11, VK_F1 + 10, false, "F11"}, {SDL_SCANCODE_F12, VK_F1 + 11, false, "F12"},
    {SDL_SCANCODE_F13, VK_F1 + 12, false, "F13"}, {SDL_SCANCODE_F14, VK_F1 + 13, false, "F14"},
    {SDL_SCANCODE_F15, VK_F1 + 14, false, "F15"}, {SDL_SCANCODE_F16, VK_F1 + 15, false, "F16"},
    {SDL_SCANCODE_F17, VK_F1 + 16, false, "F17"}, {SDL_SCANCODE_F18, VK_F1 + 17, false, "F18"},
    {SDL_SCANCODE_F19, VK_F1 + 18, false, "F19"}, {SDL_SCANCODE_F20, VK_F1 + 19, false, "F20"},
    {SDL_SCANCODE_F21, VK_F1 + 20, false, "F21"}, {SDL_SCANCODE_F22, VK_F1 + 21, false, "F22"},
    {SDL_SCANCODE_F23, VK_F1 + 22, false, "F23"}, {SDL_SCANCODE_F24, VK_F1 + 23, false, "F24"},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, true, "Prnt Scrn"},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL, false, "Scroll Lock"},
    {SDL_SCANCODE_PAUSE, VK_PAUSE, false, "Pause"},
    {SDL_SCANCODE_INSERT, VK_INSERT, true, "Insert"},
    {SDL_SCANCODE_HOME, VK_HOME, true, "Home"},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR, true, "Page Up"},
    {SDL_SCANCODE_DELETE, VK_DELETE, true, "Delete"},
    {SDL_SCANCODE_END, VK_END, true, "End"},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT, true, "Page Down"},
    {SDL_SCANCODE_RIGHT, VK_RIGHT, true, "Right"},
    {SDL_SCANCODE_LEFT, VK_LEFT, true, "Left"},
    {SDL_SCANCODE_DOWN, VK_DOWN, true, "Down"},
    {SDL_SCANCODE_UP, VK_UP, true, "Up"},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, true, "Num Lock"},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, true, "Num /"},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, false, "Num *"},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, false, "Num -"},
    {SDL_SCANCODE_KP_PLUS, VK_ADD, false, "Num +"},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN, true, "Num Enter"},
    {SDL_SCANCODE_KP_1, VK_NUMPAD0 + 1, false, "Num 1"},
    {SDL_SCANCODE_KP_2, VK_NUMPAD0 + 2, false, "Num 2"},
    {SDL_SCANCODE_KP_3, VK_NUMPAD0 + 3, false, "Num 3"},
    {SDL_SCANCODE_KP_4, VK_NUMPAD0 + 4, false, "Num 4"},
    {SDL_SCANCODE_KP_5, VK_NUMPAD0 + 5, false, "Num 5"},
    {SDL_SCANCODE_KP_6, VK_NUMPAD0 + 6, false, "Num 6"},
    {SDL_SCANCODE_KP_7, VK_NUMPAD0 + 7, false, "Num 7"},
    {SDL_SCANCODE_KP_8, VK_NUMPAD0 + 8, false, "Num 8"},
    {SDL_SCANCODE_KP_9, VK_NUMPAD0 + 9, false, "Num 9"},
    {SDL_SCANCODE_KP_0, VK_NUMPAD0, false, "Num 0"},
    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, false, "Num Del"},
    {SDL_SCANCODE_APPLICATION, VK_APPS, true, "Application"},
    {SDL_SCANCODE_MUTE, VK_VOLUME_MUTE, true, "Mute"},
    {SDL_SCANCODE_VOLUMEUP, VK_VOLUME_UP, true, "Volume Up"},
    {SDL_SCANCODE_VOLUMEDOWN, VK_VOLUME_DOWN, true, "Volume Down"},
    {SDL_SCANCODE_LCTRL, VK_LCONTROL, false, "Ctrl"},
    {SDL_SCANCODE_LSHIFT, VK_LSHIFT, false, "Shift"},
    {SDL_SCANCODE_LALT, VK_LMENU, false, "Alt"},
    {SDL_SCANCODE_LGUI, VK_LWIN, true, "Left Super"},
    {SDL_SCANCODE_RCTRL, VK_RCONTROL, true, "Right Ctrl"},
    {SDL_SCANCODE_RSHIFT, VK_RSHIFT, false, "Right Shift"},
    {SDL_SCANCODE_RALT, VK_RMENU, true, "Right Alt"},
    {SDL_SCANCODE_RGUI, VK_RWIN, true, "Right Super"},
};

// The result points into the constant table, so it stays valid for the whole run. Scan code 0 has
// no row and gives nullptr.
const TKeyEntry* FindByScancode(int AScancode) {
  for (const auto& entry : GKeys) {
    if (entry.Scancode == AScancode) return &entry;
  }
  return nullptr;
}

// The first match wins: VK_RETURN finds the main Enter row, never Num Enter. Moving the keypad row
// above it would change the scan code and the extended flag reported for Enter.
const TKeyEntry* FindByVirtualKey(std::uint8_t AVirtualKey) {
  for (const auto& entry : GKeys) {
    if (entry.VirtualKey == AVirtualKey) return &entry;
  }
  return nullptr;
}

// An 8-bit key cannot index past the 256 entries, so neither this nor Toggled needs a range check.
bool Down(const TKeyboardStateArray& AState, std::uint8_t AKey) { return (AState[AKey] & 0x80) != 0; }
// Independent of the down bit: 0x01 is a lock that is on with its key released, 0x81 the same lock
// with the key held.
bool Toggled(const TKeyboardStateArray& AState, std::uint8_t AKey) { return (AState[AKey] & 0x01) != 0; }

// Unshifted and shifted characters of the punctuation keys on a US layout.
struct TPunctuation {
  std::uint8_t VirtualKey;
  char Plain;
  char Shifted;
};
// The digits of the main row are here because Shift changes them; keypad digits are not, as
// CharacterOf computes those.
constexpr TPunctuation GPunctuation[] = {
    {VK_OEM_1, ';', ':'},      {VK_OEM_PLUS, '=', '+'},   {VK_OEM_COMMA, ',', '<'},
    {VK_OEM_MINUS, '-', '_'},  {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},
    {VK_OEM_3, '`', '~'},      {VK_OEM_4, '[', '{'},      {VK_OEM_5, '\\', '|'},
    {VK_OEM_6, ']', '}'},      {VK_OEM_7, '\'', '"'},     {VK_OEM_102, '\\', '|'},
    {'1', '1', '!'},           {'2', '2', '@'},           {'3', '3', '#'},
    {'4', '4', '$'},           {'5', '5', '%'},           {'6', '6', '^'},
    {'7', '7', '&'},           {'8', '8', '*'},           {'9', '9', '('},
    {'0', '0', ')'},
};

// Returns 0 when the key types nothing, which ToUnicode turns into an empty result. The order of
// the tests matters: letters come first because they are the only keys that still give a character
// while Ctrl is down.
char16_t CharacterOf(std::uint8_t AKey, const TKeyboardStateArray& AState) {
  // The state may carry the generic code, a left or right code, or both, so each of them counts as
  // the modifier.
  const bool shift = Down(AState, VK_SHIFT) || Down(AState, VK_LSHIFT) || Down(AState, VK_RSHIFT);
  const bool ctrl = Down(AState, VK_CONTROL) || Down(AState, VK_LCONTROL) || Down(AState, VK_RCONTROL);
  if (AKey >= 'A' && AKey <= 'Z') {
    // Tested before the case is chosen, so Shift and Caps Lock make no difference: Ctrl+C gives 67
    // - 65 + 1 = 3.
    if (ctrl) return static_cast<char16_t>(AKey - 'A' + 1);  // control characters, as typed
    // The inequality acts as an exclusive or: Shift or Caps Lock alone gives a capital, both
    // together give a small letter again.
    const bool upper = shift != Toggled(AState, VK_CAPITAL);
    return static_cast<char16_t>(upper ? AKey : AKey - 'A' + 'a');
  }
  // Covers everything below, so Ctrl with a digit, Enter, Tab or Space yields no character.
  if (ctrl) return 0;
  // Caps Lock is not consulted here; only Shift selects the second character, so '1' gives '!'
  // with Shift and stays '1' under Caps Lock.
  for (const auto& p : GPunctuation) {
    if (p.VirtualKey == AKey) return static_cast<char16_t>(shift ? p.Shifted : p.Plain);
  }
  // Neither Num Lock nor Shift plays a part: code 0x67 gives '0' + 7 = '7' in any lock state.
  if (AKey >= VK_NUMPAD0 && AKey <= VK_NUMPAD0 + 9) return static_cast<char16_t>('0' + AKey - VK_NUMPAD0);
  switch (AKey) {
    case VK_SPACE: return u' ';
    case VK_RETURN: return u'\r';
    case VK_TAB: return u'\t';
    case VK_BACK: return u'\b';
    case VK_ESCAPE: return 0x1B;
    case VK_MULTIPLY: return u'*';
    case VK_ADD: return u'+';
    case VK_SUBTRACT: return u'-';
    case VK_DECIMAL: return u'.';
    case VK_DIVIDE: return u'/';
    // Arrows, function keys, modifiers and the like end here.
    default: return 0;
  }
}

}  // namespace

// 0 can mean "unknown" because no row has virtual key 0; TranslateSDLInputEvent relies on it to
// ignore such keys.
std::uint8_t VirtualKeyFromScancode(int AScancode) {
  const TKeyEntry* entry = FindByScancode(AScancode);
  return entry ? entry->VirtualKey : 0;
}

// Not a full inverse of VirtualKeyFromScancode: the scan code of Num Enter becomes VK_RETURN,
// which comes back as the scan code of the main Enter key.
int ScancodeFromVirtualKey(std::uint8_t AVirtualKey) {
  switch (AVirtualKey) {  // the generic modifier codes stand for their left keys
    // GKeys has rows for the left and right modifiers only, so without this step VK_SHIFT,
    // VK_CONTROL and VK_MENU would give 0.
    case VK_SHIFT: AVirtualKey = VK_LSHIFT; break;
    case VK_CONTROL: AVirtualKey = VK_LCONTROL; break;
    case VK_MENU: AVirtualKey = VK_LMENU; break;
    default: break;
  }
  const TKeyEntry* entry = FindByVirtualKey(AVirtualKey);
  return entry ? entry->Scancode : 0;
}

// Generic modifier codes are not mapped to a side here; having no row, they count as not extended.
// VK_RETURN is not extended either, as the main Enter row is found first.
bool IsExtendedVirtualKey(std::uint8_t AVirtualKey) {
  const TKeyEntry* entry = FindByVirtualKey(AVirtualKey);
  return entry && entry->Extended;
}

std::string GetKeyNameText(std::int32_t AKeyParam) {
  // Nine bits are taken, enough for SDL's scan codes up to 511. For Enter, scan code 40, the
  // parameter is 40 << 16 = 0x280000, and the shift and mask give 40 back.
  const int scancode = (static_cast<std::uint32_t>(AKeyParam) >> 16) & 0x1FF;
  const TKeyEntry* entry = FindByScancode(scancode);
  return entry ? entry->Name : std::string();
}

int ToUnicode(std::uint32_t AVirtualKey, std::uint32_t /*AScanCode*/, const TKeyboardStateArray& AKeyState,
              char16_t* ABuffer, int ABufferSize) {
  // The range test must precede the narrowing below, or 0x141 would be cut to 0x41 and type an
  // "a".
  if (AVirtualKey > 0xFF || !ABuffer || ABufferSize < 1) return 0;
  const char16_t ch = CharacterOf(static_cast<std::uint8_t>(AVirtualKey), AKeyState);
  if (ch == 0) return 0;
  // Exactly one unit is written and no terminator follows, so the caller must go by the returned
  // length. When the result is 0 the buffer is left untouched.
  ABuffer[0] = ch;
  return 1;
}

}  // namespace Vexaris
