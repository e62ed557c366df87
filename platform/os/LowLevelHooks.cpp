/*
 * Keeps an in-process chain of keyboard and mouse hooks in the style of the Windows low-level hook
 * API. Injected input updates one shared key state and cursor, then waits in the queue of the
 * newest hook of its type. The thread that installed the hook runs its procedure from
 * ProcessHookMessages, so a thread that stops calling it leaves its events queued. CallNextHook
 * queues the event for the next older hook. One mutex guards the chain, the queues, the key state
 * and the cursor, and procedures run without it so they can call back in here.
 */
#include "os/LowLevelHooks.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rtl/Clock.h"
#include "rtl/Log.h"
#include "rtl/Threads.h"

namespace Vexaris {
namespace {

// Only the structure that matches Type is filled. The key state travels with the event because the
// procedure may run much later, when the live state has moved on.
struct THookEvent {
  int Type = 0;
  std::uint32_t Msg = 0;
  KBDLLHOOKSTRUCT Keyboard;
  MSLLHOOKSTRUCT Mouse;
  TKeyboardStateArray KeyState{};  // right after the event
};

// Proc runs only on Thread; other threads just add to Pending under the source's lock.
struct THookEntry {
  HHOOK Handle = 0;
  int Type = 0;
  std::thread::id Thread;
  THookProc Proc;
  std::deque<THookEvent> Pending;
};

struct THookSource {
  std::mutex Lock;
  std::vector<std::unique_ptr<THookEntry>> Chain;  // newest first
  // Starts at 1 because handle 0 means failure in SetLowLevelHook and "nothing pending" in
  // ProcessHookMessages.
  HHOOK NextHandle = 1;
  TKeyboardStateArray KeyState{};
  TPoint Cursor;
};

// Never destroyed: after exit() starts, handler threads may still poll it until the process
// ends, so static destruction must not free it under them. Still reachable, so no leak.
THookSource& Source() {
  static THookSource& source = *new THookSource;
  return source;
}

// The event whose hook procedure runs on this thread.
thread_local const THookEvent* GCurrentEvent = nullptr;

// Caller holds the lock. The first hook of AType after position AFrom in the chain.
THookEntry* NextOfType(THookSource& ASource, int AType, std::size_t AFrom) {
  for (std::size_t i = AFrom; i < ASource.Chain.size(); ++i) {
    if (ASource.Chain[i]->Type == AType) return ASource.Chain[i].get();
  }
  return nullptr;
}

// Caller holds the lock. Returns Chain.size() for an unknown handle, so check for that before
// indexing.
std::size_t IndexOf(const THookSource& ASource, HHOOK AHook) {
  for (std::size_t i = 0; i < ASource.Chain.size(); ++i) {
    if (ASource.Chain[i]->Handle == AHook) return i;
  }
  return ASource.Chain.size();
}

// Caller holds the lock: hands the event to the newest hook of its type.
void Post(THookSource& ASource, THookEvent&& AEvent) {
  // With no hook of the type the event is dropped; the key state was already updated by the
  // caller.
  if (THookEntry* first = NextOfType(ASource, AEvent.Type, 0)) first->Pending.push_back(std::move(AEvent));
}

// The generic modifier codes follow their left and right keys.
void UpdateGenericModifiers(TKeyboardStateArray& AState) {
  auto merge = [&](std::uint8_t AGeneric, std::uint8_t ALeft, std::uint8_t ARight) {
    // Releasing one Shift while the other is held leaves VK_SHIFT down. The generic code keeps its
    // own toggle bit.
    const bool down = ((AState[ALeft] | AState[ARight]) & 0x80) != 0;
    AState[AGeneric] = static_cast<std::uint8_t>((AState[AGeneric] & 0x01) | (down ? 0x80 : 0));
  };
  merge(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
  merge(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
  merge(VK_MENU, VK_LMENU, VK_RMENU);
}

// Bit 0x80 means down, bit 0x01 is the toggle. From 0x00 a press gives 0x81, a repeated press
// leaves 0x81, the release gives 0x01 and the next press 0x80.
void SetKeyDown(TKeyboardStateArray& AState, std::uint8_t AKey, bool ADown) {
  const bool wasDown = (AState[AKey] & 0x80) != 0;
  if (ADown) {
    AState[AKey] |= 0x80;
    if (!wasDown) AState[AKey] ^= 0x01;  // every new press flips the toggle bit
  } else {
    AState[AKey] &= static_cast<std::uint8_t>(~0x80);
  }
  UpdateGenericModifiers(AState);
}

bool IsKeyDown(const TKeyboardStateArray& AState, std::uint8_t AKey) { return (AState[AKey] & 0x80) != 0; }

std::uint8_t CanonicalKey(std::uint8_t AVirtualKey) {
  switch (AVirtualKey) {  // low-level hooks report the left or right key, never the generic one
    case VK_SHIFT: return VK_LSHIFT;
    case VK_CONTROL: return VK_LCONTROL;
    case VK_MENU: return VK_LMENU;
    default: return AVirtualKey;
  }
}

// The button a mouse message presses (ADown) or releases; 0 for none.
std::uint8_t ButtonOf(std::uint32_t AMessage, std::uint32_t AMouseData, bool& ADown) {
  // The high word of the mouse data names the X button; any value other than XBUTTON1 counts as
  // the second one.
  const bool x1 = (AMouseData >> 16) == XBUTTON1;
  switch (AMessage) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: ADown = true; return VK_LBUTTON;
    case WM_LBUTTONUP: ADown = false; return VK_LBUTTON;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: ADown = true; return VK_RBUTTON;
    case WM_RBUTTONUP: ADown = false; return VK_RBUTTON;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: ADown = true; return VK_MBUTTON;
    case WM_MBUTTONUP: ADown = false; return VK_MBUTTON;
    case WM_XBUTTONDOWN: case WM_XBUTTONDBLCLK: ADown = true; return x1 ? VK_XBUTTON1 : VK_XBUTTON2;
    case WM_XBUTTONUP: ADown = false; return x1 ? VK_XBUTTON1 : VK_XBUTTON2;
    default: return 0;
  }
}

// A given time counts only when it lies in the past, so no event is stamped later than now. At
// tick 5000, 4200 stays 4200 while 6000 becomes 5000.
std::uint64_t EventTime(std::optional<std::uint64_t> ATime) {
  const std::uint64_t now = Clock::TickCount64();
  return ATime && *ATime < now ? *ATime : now;
}

}  // namespace

HHOOK SetLowLevelHook(int AHookType, THookProc AProc) {
  if ((AHookType != WH_KEYBOARD_LL && AHookType != WH_MOUSE_LL) || !AProc) return 0;
  auto& source = Source();
  std::lock_guard guard(source.Lock);
  auto entry = std::make_unique<THookEntry>();
  entry->Handle = source.NextHandle++;
  entry->Type = AHookType;
  entry->Thread = std::this_thread::get_id();
  entry->Proc = std::move(AProc);
  const HHOOK handle = entry->Handle;
  // The front of the chain is the newest hook, which Post serves first.
  source.Chain.insert(source.Chain.begin(), std::move(entry));
  return handle;
}

// Does not run the next procedure: it queues a copy, perhaps for another thread, so the result is
// 0 whatever that hook later decides. ALParam must point to the structure that belongs to the type
// of AHook.
std::intptr_t CallNextHook(HHOOK AHook, int ACode, std::uintptr_t AWParam, std::intptr_t ALParam) {
  if (ACode != HC_ACTION || ALParam == 0) return 0;
  auto& source = Source();
  std::lock_guard guard(source.Lock);
  const std::size_t index = IndexOf(source, AHook);
  if (index == source.Chain.size()) return 0;
  THookEntry* next = NextOfType(source, source.Chain[index]->Type, index + 1);
  if (!next) return 0;
  THookEvent event;
  event.Type = next->Type;
  event.Msg = static_cast<std::uint32_t>(AWParam);
  if (event.Type == WH_KEYBOARD_LL) {
    event.Keyboard = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(ALParam);
  } else {
    event.Mouse = *reinterpret_cast<const MSLLHOOKSTRUCT*>(ALParam);
  }
  // Inside a procedure the snapshot is handed on, so older hooks also see the keys as they were at
  // the event.
  event.KeyState = GCurrentEvent ? GCurrentEvent->KeyState : source.KeyState;
  next->Pending.push_back(std::move(event));
  return 0;
}

bool RemoveLowLevelHook(HHOOK AHook) {
  auto& source = Source();
  std::lock_guard guard(source.Lock);
  const std::size_t index = IndexOf(source, AHook);
  if (index == source.Chain.size()) return false;
  // Keeps the entry alive past the erase, since its unseen events are still to be handed on.
  std::unique_ptr<THookEntry> entry = std::move(source.Chain[index]);
  // After the erase the next older hook sits at this same index, so the search below starts at
  // index, not index + 1.
  source.Chain.erase(source.Chain.begin() + static_cast<std::ptrdiff_t>(index));
  // Events the removed hook had not seen yet still reach the rest of the chain.
  if (THookEntry* next = NextOfType(source, entry->Type, index)) {
    for (auto& event : entry->Pending) next->Pending.push_back(std::move(event));
  }
  return true;
}

// Runs until the calling thread has nothing pending, including events queued meanwhile. If two
// hooks of this thread both get one key press because the first forwards it, the result is 2. The
// chain is searched afresh each round because a procedure may add or remove hooks.
int ProcessHookMessages() {
  auto& source = Source();
  const auto self = std::this_thread::get_id();
  int count = 0;
  for (;;) {
    HHOOK handle = 0;
    THookProc proc;
    THookEvent event;
    {
      std::lock_guard guard(source.Lock);
      for (auto& entry : source.Chain) {
        if (entry->Thread == self && !entry->Pending.empty()) {
          handle = entry->Handle;
          // A copy, so the hook can be removed while its procedure runs. The lock must be released
          // before the call: CallNextHook takes it again and std::mutex is not recursive.
          proc = entry->Proc;
          event = std::move(entry->Pending.front());
          entry->Pending.pop_front();
          break;
        }
      }
    }
    if (!handle) return count;
    ++count;
    const std::intptr_t param = event.Type == WH_KEYBOARD_LL ? reinterpret_cast<std::intptr_t>(&event.Keyboard)
                                                             : reinterpret_cast<std::intptr_t>(&event.Mouse);
    // From here GetKeyState and GetKeyboardState on this thread answer from the event's snapshot
    // instead of the live state.
    GCurrentEvent = &event;
    try {
      proc(HC_ACTION, event.Msg, param);
    } catch (const std::exception& e) {
      Log::d(std::string("low level hook procedure failed: ") + e.what());
      // A failing procedure must not swallow the event for older hooks. GCurrentEvent is still
      // set, so the snapshot goes along.
      CallNextHook(handle, HC_ACTION, event.Msg, param);
    }
    GCurrentEvent = nullptr;
  }
}

// Looks only at hooks installed by the calling thread.
bool HookMessagesPending() {
  auto& source = Source();
  const auto self = std::this_thread::get_id();
  std::lock_guard guard(source.Lock);
  return std::any_of(source.Chain.begin(), source.Chain.end(),
                     [&](const auto& entry) { return entry->Thread == self && !entry->Pending.empty(); });
}

int LowLevelHookCount(int AHookType) {
  auto& source = Source();
  std::lock_guard guard(source.Lock);
  return static_cast<int>(std::count_if(source.Chain.begin(), source.Chain.end(),
                                        [&](const auto& entry) { return entry->Type == AHookType; }));
}

std::int16_t GetKeyState(int AVirtualKey) {
  if (AVirtualKey < 0 || AVirtualKey > 255) return 0;
  std::uint8_t state;
  if (GCurrentEvent) {
    state = GCurrentEvent->KeyState[static_cast<std::size_t>(AVirtualKey)];
  } else {
    auto& source = Source();
    std::lock_guard guard(source.Lock);
    state = source.KeyState[static_cast<std::size_t>(AVirtualKey)];
  }
  // The down bit becomes the sign bit, so a held key tests as negative: state 0x81 gives 0x8001,
  // which is -32767, and 0x01 gives 1.
  return static_cast<std::int16_t>(((state & 0x80) ? 0x8000 : 0) | (state & 0x01));
}

TKeyboardStateArray GetKeyboardState() {
  if (GCurrentEvent) return GCurrentEvent->KeyState;
  auto& source = Source();
  std::lock_guard guard(source.Lock);
  return source.KeyState;
}

// The live position even inside a hook procedure, unlike the key state; the event's own position
// is in its Pt.
TPoint GetCursorPos() {
  auto& source = Source();
  std::lock_guard guard(source.Lock);
  return source.Cursor;
}

void SetCursorPos(TPoint APoint) {
  {
    auto& source = Source();
    std::lock_guard guard(source.Lock);
    // Recorded at once, so GetCursorPos answers the new point before SDL has moved the pointer. No
    // hook event is posted here.
    source.Cursor = APoint;
  }
  // SDL's video functions belong to the main thread.
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    // Video is checked again inside the queued call because it may have shut down by then.
    TThread::Queue(nullptr, [APoint] {
      if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_WarpMouseGlobal(APoint.X, APoint.Y);
    });
  }
}

void InjectKeyEvent(std::uint8_t AVirtualKey, bool ADown, bool AInjected, std::optional<std::uint64_t> ATime) {
  if (AVirtualKey == 0 || AVirtualKey == 0xFF) return;
  const std::uint8_t key = CanonicalKey(AVirtualKey);
  auto& source = Source();
  // Held from the state change through Post, so events are queued in the order in which they
  // changed the state.
  std::lock_guard guard(source.Lock);
  SetKeyDown(source.KeyState, key, ADown);
  // Read after the update: pressing Alt itself is sent as WM_SYSKEYDOWN, and releasing the last
  // held Alt as WM_KEYUP.
  const bool alt = IsKeyDown(source.KeyState, VK_MENU);
  THookEvent event;
  event.Type = WH_KEYBOARD_LL;
  event.Msg = ADown ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
  event.Keyboard.vkCode = key;
  event.Keyboard.ScanCode = static_cast<std::uint32_t>(ScancodeFromVirtualKey(key));
  event.Keyboard.flags = (IsExtendedVirtualKey(key) ? LLKHF_EXTENDED : 0) | (AInjected ? LLKHF_INJECTED : 0) |
                         (alt ? LLKHF_ALTDOWN : 0) | (ADown ? 0 : LLKHF_UP);
  event.Keyboard.time = EventTime(ATime);
  event.KeyState = source.KeyState;
  Post(source, std::move(event));
}

void InjectMouseEvent(std::uint32_t AMessage, TPoint APos, std::uint32_t AMouseData, bool AInjected,
                      std::optional<std::uint64_t> ATime) {
  if (AMessage < WM_MOUSEMOVE || AMessage > WM_MOUSEHWHEEL) return;
  auto& source = Source();
  std::lock_guard guard(source.Lock);
  source.Cursor = APos;
  bool down = false;
  // Buttons share the key array, so GetKeyState works for them too. Moves and wheel messages yield
  // 0 and change only the cursor.
  if (const std::uint8_t button = ButtonOf(AMessage, AMouseData, down)) SetKeyDown(source.KeyState, button, down);
  THookEvent event;
  event.Type = WH_MOUSE_LL;
  event.Msg = AMessage;
  event.Mouse.Pt = APos;
  event.Mouse.MouseData = AMouseData;
  event.Mouse.flags = AInjected ? LLMHF_INJECTED : 0;
  event.Mouse.time = EventTime(ATime);
  event.KeyState = source.KeyState;
  Post(source, std::move(event));
}

// Works from a copy of the state, because the inject functions take the lock themselves and would
// deadlock if it were held here. The releases pass through the hooks like ordinary input, without
// the injected flag.
void ReleaseAllInput() {
  TKeyboardStateArray state;
  TPoint cursor;
  {
    auto& source = Source();
    std::lock_guard guard(source.Lock);
    state = source.KeyState;
    cursor = source.Cursor;
  }
  struct TButton {
    std::uint8_t Key;
    std::uint32_t Message;
    std::uint32_t Data;
  };
  constexpr TButton buttons[] = {{VK_LBUTTON, WM_LBUTTONUP, 0},
                                 {VK_RBUTTON, WM_RBUTTONUP, 0},
                                 {VK_MBUTTON, WM_MBUTTONUP, 0},
                                 {VK_XBUTTON1, WM_XBUTTONUP, std::uint32_t(XBUTTON1) << 16},
                                 {VK_XBUTTON2, WM_XBUTTONUP, std::uint32_t(XBUTTON2) << 16}};
  for (const auto& button : buttons) {
    if (IsKeyDown(state, button.Key)) InjectMouseEvent(button.Message, cursor, button.Data, false);
  }
  // The mouse buttons released above have codes below 7, and InjectKeyEvent ignores 255.
  for (int key = 7; key < 255; ++key) {
    // The generic codes clear by themselves once both sides are up; injecting VK_SHIFT would send
    // a second release of the left Shift.
    if (key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU) continue;
    if (IsKeyDown(state, static_cast<std::uint8_t>(key))) InjectKeyEvent(static_cast<std::uint8_t>(key), false, false);
  }
}

}  // namespace Vexaris
