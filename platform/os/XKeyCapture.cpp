#include "os/XKeyCapture.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <thread>

#include "os/LowLevelHooks.h"
#include "os/VirtualKeys.h"
#include "rtl/Clock.h"
#include "rtl/Log.h"

// Last: Xlib's macros would clash with our names.
#include <SDL2/SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace Vexaris {
namespace {

// The virtual key of a key by the symbol its unshifted level gives: letters and digits follow
// the layout, as in the SDL path.
std::uint8_t VirtualKeyOfKeysym(KeySym ASym) {
  if (ASym >= XK_a && ASym <= XK_z) return static_cast<std::uint8_t>('A' + (ASym - XK_a));
  if (ASym >= XK_A && ASym <= XK_Z) return static_cast<std::uint8_t>('A' + (ASym - XK_A));
  if (ASym >= XK_0 && ASym <= XK_9) return static_cast<std::uint8_t>('0' + (ASym - XK_0));
  if (ASym >= XK_F1 && ASym <= XK_F24) return static_cast<std::uint8_t>(VK_F1 + (ASym - XK_F1));
  if (ASym >= XK_KP_0 && ASym <= XK_KP_9) return static_cast<std::uint8_t>(VK_NUMPAD0 + (ASym - XK_KP_0));
  switch (ASym) {
    case XK_BackSpace: return VK_BACK;
    case XK_Tab: case XK_ISO_Left_Tab: return VK_TAB;
    case XK_Return: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Shift_L: return VK_LSHIFT;
    case XK_Shift_R: return VK_RSHIFT;
    case XK_Control_L: return VK_LCONTROL;
    case XK_Control_R: return VK_RCONTROL;
    case XK_Alt_L: case XK_Meta_L: return VK_LMENU;
    case XK_Alt_R: case XK_Meta_R: case XK_ISO_Level3_Shift: return VK_RMENU;
    case XK_Super_L: return VK_LWIN;
    case XK_Super_R: return VK_RWIN;
    case XK_Menu: return VK_APPS;
    case XK_Pause: return VK_PAUSE;
    case XK_Caps_Lock: return VK_CAPITAL;
    case XK_Num_Lock: return VK_NUMLOCK;
    case XK_Scroll_Lock: return VK_SCROLL;
    case XK_Print: return VK_SNAPSHOT;
    case XK_Insert: return VK_INSERT;
    case XK_Delete: return VK_DELETE;
    case XK_Home: return VK_HOME;
    case XK_End: return VK_END;
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_Left: return VK_LEFT;
    case XK_Up: return VK_UP;
    case XK_Right: return VK_RIGHT;
    case XK_Down: return VK_DOWN;
    case XK_KP_Insert: return VK_NUMPAD0;
    case XK_KP_End: return VK_NUMPAD0 + 1;
    case XK_KP_Down: return VK_NUMPAD0 + 2;
    case XK_KP_Next: return VK_NUMPAD0 + 3;
    case XK_KP_Left: return VK_NUMPAD0 + 4;
    case XK_KP_Begin: return VK_NUMPAD0 + 5;
    case XK_KP_Right: return VK_NUMPAD0 + 6;
    case XK_KP_Home: return VK_NUMPAD0 + 7;
    case XK_KP_Up: return VK_NUMPAD0 + 8;
    case XK_KP_Prior: return VK_NUMPAD0 + 9;
    case XK_KP_Multiply: return VK_MULTIPLY;
    case XK_KP_Add: return VK_ADD;
    case XK_KP_Subtract: return VK_SUBTRACT;
    case XK_KP_Decimal: case XK_KP_Delete: return VK_DECIMAL;
    case XK_KP_Divide: return VK_DIVIDE;
    case XK_KP_Enter: return VK_RETURN;
    case XK_semicolon: return VK_OEM_1;
    case XK_equal: return VK_OEM_PLUS;
    case XK_comma: return VK_OEM_COMMA;
    case XK_minus: return VK_OEM_MINUS;
    case XK_period: return VK_OEM_PERIOD;
    case XK_slash: return VK_OEM_2;
    case XK_grave: return VK_OEM_3;
    case XK_bracketleft: return VK_OEM_4;
    case XK_backslash: return VK_OEM_5;
    case XK_bracketright: return VK_OEM_6;
    case XK_apostrophe: return VK_OEM_7;
    case XK_less: return VK_OEM_102;
    default: return 0;
  }
}

struct TCapture {
  std::mutex Lock;  // guards Windows, Connection, KeyOfKeycode and Thread
  std::set<::Window> Windows;
  Display* Connection = nullptr;  // our own; while the thread runs only the thread uses it
  std::array<std::uint8_t, 256> KeyOfKeycode{};
  std::thread Thread;
  std::atomic<bool> Stop{false};
  std::array<std::atomic<bool>, 256> Reports{};
};

// Never destroyed: a capture thread may still run while the process exits.
TCapture& Capture() {
  static TCapture& capture = *new TCapture;
  return capture;
}

// Reads the key and focus events the server sends to our windows on the capture's own
// connection. Only events are read: no request names a window, so a window destroyed meanwhile
// cannot raise an X error here.
void Run(TCapture& ACapture, Display* ADisplay) {
  std::array<bool, 256> down{};
  TServerTimeConverter times;
  auto release = [&](std::uint8_t AKey, std::optional<std::uint64_t> ATime = std::nullopt) {
    if (!down[AKey]) return;
    down[AKey] = false;
    // A focus loss seen in the window's events may have released the key already.
    if (GetKeyState(AKey) < 0) InjectKeyEvent(AKey, false, false, ATime);
  };
  auto releaseAll = [&] {
    for (int key = 1; key < 255; ++key) release(static_cast<std::uint8_t>(key));
  };
  const int socket = ConnectionNumber(ADisplay);
  while (!ACapture.Stop.load()) {
    while (XPending(ADisplay) > 0) {
      XEvent event;
      XNextEvent(ADisplay, &event);
      if (event.type == FocusOut) {
        releaseAll();  // the keyboard's releases go elsewhere now
        continue;
      }
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      const std::uint8_t key = ACapture.KeyOfKeycode[event.xkey.keycode & 0xFF];
      if (key == 0) continue;
      // The server's time: this thread may read the event late when the machine is busy.
      const std::uint64_t time = times.ToTickCount(static_cast<std::uint32_t>(event.xkey.time), Clock::TickCount64());
      if (event.type == KeyPress) {
        down[key] = true;  // a held key repeats its press, as in the window's events
        InjectKeyEvent(key, true, false, time);
      } else {
        release(key, time);
      }
    }
    pollfd wait{socket, POLLIN, 0};
    poll(&wait, 1, 20);  // wakes for the next event, or to see Stop
  }
  releaseAll();  // nothing stays held once nobody reports its release
}

::Window XWindowOf(SDL_Window* AWindow) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!AWindow || !SDL_GetWindowWMInfo(AWindow, &info) || info.subsystem != SDL_SYSWM_X11) return None;
  return info.info.x11.window;
}

// Caller holds the lock.
void StopThread(TCapture& ACapture) {
  if (!ACapture.Thread.joinable()) return;
  ACapture.Stop = true;
  ACapture.Thread.join();
  ACapture.Stop = false;
}

}  // namespace

// Both run on the main thread, where windows are made and destroyed.
void StartXKeyCapture(SDL_Window* AWindow) {
  const ::Window window = XWindowOf(AWindow);
  if (window == None) return;
  auto& capture = Capture();
  std::lock_guard guard(capture.Lock);
  if (!capture.Connection) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      Log::d("<WARNING> key capture: cannot open the X display; keys come through the window's events");
      return;
    }
    // A held key repeats as presses without releases, so it never looks like a row of taps.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    capture.KeyOfKeycode = {};
    for (int keycode = minKeycode; keycode <= maxKeycode && keycode < 256; ++keycode)
      capture.KeyOfKeycode[std::size_t(keycode)] = VirtualKeyOfKeysym(XkbKeycodeToKeysym(display, KeyCode(keycode), 0, 0));
    capture.Connection = display;
  }
  // The selection is made here, while the window surely exists; events that arrive while the
  // thread is stopped wait in the connection.
  StopThread(capture);
  XSelectInput(capture.Connection, window, KeyPressMask | KeyReleaseMask | FocusChangeMask);
  XSync(capture.Connection, False);
  capture.Windows.insert(window);
  // From here no key comes through both paths.
  for (const std::uint8_t key : capture.KeyOfKeycode) {
    if (key) capture.Reports[key] = true;
  }
  Display* display = capture.Connection;
  capture.Thread = std::thread([&capture, display] { Run(capture, display); });
}

void StopXKeyCapture(SDL_Window* AWindow) {
  const ::Window window = XWindowOf(AWindow);
  if (window == None) return;
  auto& capture = Capture();
  std::lock_guard guard(capture.Lock);
  if (!capture.Windows.erase(window) || !capture.Windows.empty()) return;
  StopThread(capture);  // its releases are in
  XCloseDisplay(capture.Connection);
  capture.Connection = nullptr;
  // From here the window's events are the source again.
  for (auto& report : capture.Reports) report = false;
}

bool XKeyCaptureReports(std::uint8_t AVirtualKey) { return Capture().Reports[AVirtualKey].load(); }

std::uint64_t TServerTimeConverter::ToTickCount(std::uint32_t AServerTime, std::uint64_t ANow) {
  constexpr std::int64_t MaxAgeMs = 10000;
  const auto now = static_cast<std::int64_t>(ANow);
  if (FStarted) {
    FLast += static_cast<std::int32_t>(AServerTime - static_cast<std::uint32_t>(FLast));  // across the wrap
  } else {
    FLast = AServerTime;
    FOffset = now - FLast;
    FStarted = true;
  }
  const std::int64_t offset = now - FLast;
  if (offset < FOffset || offset - FOffset > MaxAgeMs) FOffset = offset;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, FLast + FOffset));
}

}  // namespace Vexaris
