#pragma once
// Stands in for the original platform's low-level keyboard and mouse hooks, its key state and
// its cursor.
//
// Events enter from the application's own windows (SDLInput.h) or from the injection functions
// below (tests, scripted input). A hook procedure runs on the thread that installed the hook,
// inside that thread's ProcessHookMessages, which takes the place of the message pump in which
// the original platform calls low-level hooks. Hooks form a chain, newest first; a procedure
// passes the event on with CallNextHook and swallows it by not doing so.
#include <cstdint>
#include <functional>
#include <optional>

#include "os/VirtualKeys.h"
#include "rtl/Types.h"

namespace Vexaris {

constexpr int WH_KEYBOARD_LL = 13;
constexpr int WH_MOUSE_LL = 14;
constexpr int HC_ACTION = 0;

// Keyboard event flags.
constexpr std::uint32_t LLKHF_EXTENDED = 0x01;
constexpr std::uint32_t LLKHF_INJECTED = 0x10;
constexpr std::uint32_t LLKHF_ALTDOWN = 0x20;
constexpr std::uint32_t LLKHF_UP = 0x80;
// Mouse event flags.
constexpr std::uint32_t LLMHF_INJECTED = 0x01;

// The keyboard event a low-level keyboard hook receives (its lParam points to it).
struct KBDLLHOOKSTRUCT {
  std::uint32_t vkCode = 0;
  std::uint32_t ScanCode = 0;
  std::uint32_t flags = 0;
  std::uint64_t time = 0;  // milliseconds on the 64-bit tick count
  std::uintptr_t dwExtraInfo = 0;
};

// The mouse event a low-level mouse hook receives (its lParam points to it).
struct MSLLHOOKSTRUCT {
  TPoint Pt;  // screen coordinates
  std::uint32_t MouseData = 0;  // high word: wheel delta or extra-button number
  std::uint32_t flags = 0;
  std::uint64_t time = 0;
  std::uintptr_t dwExtraInfo = 0;
};

// A window message as a record (the platform's message record).
struct TMessage {
  std::uint32_t Msg = 0;
  std::uintptr_t WParam = 0;
  std::intptr_t LParam = 0;
  std::intptr_t Result = 0;
};

using HHOOK = std::uintptr_t;  // 0: none
// A hook procedure: ACode is HC_ACTION, AWParam the window message of the event, ALParam the
// address of the event structure (valid during the call only).
using THookProc = std::function<std::intptr_t(int ACode, std::uintptr_t AWParam, std::intptr_t ALParam)>;

// Installs a hook of AHookType (WH_KEYBOARD_LL or WH_MOUSE_LL) for the calling thread; 0 for any
// other type or an empty procedure.
HHOOK SetLowLevelHook(int AHookType, THookProc AProc);
// Passes the event on to the next hook of the chain (asynchronously, on that hook's thread).
std::intptr_t CallNextHook(HHOOK AHook, int ACode, std::uintptr_t AWParam, std::intptr_t ALParam);
// Removes the hook; its pending events go to the next hook of the chain. False for an unknown hook.
bool RemoveLowLevelHook(HHOOK AHook);
// Runs the hook procedures of the calling thread's hooks for every event that reached them;
// returns how many ran. An exception of a procedure is logged and the event passed on.
int ProcessHookMessages();
// Whether an event waits for one of the calling thread's hooks.
bool HookMessagesPending();
// How many hooks of the type are installed (scripted input waits for its receivers with it).
int LowLevelHookCount(int AHookType);

// Key state. While a hook procedure runs, the state is the one right after its event; elsewhere
// it is the current one. Negative result: the key is down; bit 0: toggled.
std::int16_t GetKeyState(int AVirtualKey);
TKeyboardStateArray GetKeyboardState();

TPoint GetCursorPos();
// Moves the cursor; with an SDL video subsystem running the pointer is warped too.
void SetCursorPos(TPoint APoint);

// Injection: the events enter exactly as events from the application's windows do.
// ATime is when the event happened (Clock::TickCount64), which is what the event's hook
// structure carries; none means now. A source that reads its events late passes their own time,
// so that a late read does not stretch a person's timing; a time after now counts as now.
// A key event; AVirtualKey 1..254. The scan code and the extended flag follow the key tables.
void InjectKeyEvent(std::uint8_t AVirtualKey, bool ADown, bool AInjected = true,
                    std::optional<std::uint64_t> ATime = std::nullopt);
// A mouse event: AMessage one of WM_MOUSEMOVE .. WM_XBUTTONDBLCLK, APos in screen coordinates,
// AMouseData as the hook structure holds it (extra-button number or wheel delta in the high word).
void InjectMouseEvent(std::uint32_t AMessage, TPoint APos, std::uint32_t AMouseData = 0, bool AInjected = true,
                      std::optional<std::uint64_t> ATime = std::nullopt);
// Releases every key and button that is down, as when the application's windows lose the focus.
void ReleaseAllInput();

}  // namespace Vexaris
