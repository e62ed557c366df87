#include "os/SDLInput.h"

#include <SDL2/SDL.h>

#include <algorithm>

#include "os/LowLevelHooks.h"
#include "os/XKeyCapture.h"
#include "rtl/Clock.h"

namespace Vexaris {
namespace {

std::uint8_t VirtualKeyOf(const SDL_Keysym& AKey) {
  // Letters and digits follow the active layout, as virtual-key codes do; the rest go by position.
  if (AKey.sym >= SDLK_a && AKey.sym <= SDLK_z) return static_cast<std::uint8_t>('A' + (AKey.sym - SDLK_a));
  if (AKey.sym >= SDLK_0 && AKey.sym <= SDLK_9) return static_cast<std::uint8_t>('0' + (AKey.sym - SDLK_0));
  return VirtualKeyFromScancode(AKey.scancode);
}

TPoint ScreenPoint(std::uint32_t AWindowID, std::int32_t AX, std::int32_t AY) {
  int left = 0;
  int top = 0;
  if (SDL_Window* window = SDL_GetWindowFromID(AWindowID)) SDL_GetWindowPosition(window, &left, &top);
  return TPoint(left + AX, top + AY);
}

std::uint32_t ButtonMessage(std::uint8_t AButton, bool ADown, bool ADouble, std::uint32_t& AData) {
  AData = 0;
  switch (AButton) {
    case SDL_BUTTON_LEFT: return ADown ? (ADouble ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
    case SDL_BUTTON_RIGHT: return ADown ? (ADouble ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP;
    case SDL_BUTTON_MIDDLE: return ADown ? (ADouble ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN) : WM_MBUTTONUP;
    case SDL_BUTTON_X1:
    case SDL_BUTTON_X2:
      AData = std::uint32_t(AButton == SDL_BUTTON_X1 ? XBUTTON1 : XBUTTON2) << 16;
      return ADown ? (ADouble ? WM_XBUTTONDBLCLK : WM_XBUTTONDOWN) : WM_XBUTTONUP;
    default: return 0;
  }
}

// When the event happened, on our clock: SDL stamps its events with its own millisecond count,
// and a slow frame may leave them in its queue for a while. A stamp of 0 (an event made by hand)
// or one too old to be real means now.
std::uint64_t EventTime(const SDL_Event& AEvent) {
  constexpr std::uint32_t MaxAgeMs = 10000;
  const std::uint32_t stamp = AEvent.common.timestamp;
  const std::uint32_t age = SDL_GetTicks() - stamp;  // wraps as the stamps do
  const std::uint64_t now = Clock::TickCount64();
  if (stamp == 0 || age > MaxAgeMs || age > now) return now;
  return now - age;
}

}  // namespace

bool TranslateSDLInputEvent(const SDL_Event& AEvent) {
  switch (AEvent.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const std::uint8_t key = VirtualKeyOf(AEvent.key.keysym);
      if (key == 0) return false;
      // On an X display the capture thread has entered this key already, when it happened.
      if (!XKeyCaptureReports(key)) InjectKeyEvent(key, AEvent.type == SDL_KEYDOWN, false, EventTime(AEvent));
      return true;
    }
    case SDL_MOUSEMOTION:
      if (AEvent.motion.which == SDL_TOUCH_MOUSEID) return false;
      InjectMouseEvent(WM_MOUSEMOVE, ScreenPoint(AEvent.motion.windowID, AEvent.motion.x, AEvent.motion.y), 0,
                       false, EventTime(AEvent));
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (AEvent.button.which == SDL_TOUCH_MOUSEID) return false;
      const bool down = AEvent.type == SDL_MOUSEBUTTONDOWN;
      std::uint32_t data = 0;
      const std::uint32_t message = ButtonMessage(AEvent.button.button, down, down && AEvent.button.clicks == 2, data);
      if (message == 0) return false;
      InjectMouseEvent(message, ScreenPoint(AEvent.button.windowID, AEvent.button.x, AEvent.button.y), data, false,
                       EventTime(AEvent));
      return true;
    }
    case SDL_MOUSEWHEEL: {
      if (AEvent.wheel.which == SDL_TOUCH_MOUSEID || AEvent.wheel.y == 0) return false;
      int steps = AEvent.wheel.y;
      if (AEvent.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
      const int wheel = std::clamp(steps * WHEEL_DELTA, -32768, 32767);  // the delta is a signed 16-bit word
      const auto delta = static_cast<std::uint16_t>(static_cast<std::int16_t>(wheel));
      InjectMouseEvent(WM_MOUSEWHEEL, GetCursorPos(), std::uint32_t(delta) << 16, false, EventTime(AEvent));
      return true;
    }
    case SDL_WINDOWEVENT:
      if (AEvent.window.event != SDL_WINDOWEVENT_FOCUS_LOST) return false;
      ReleaseAllInput();
      return true;
    default:
      return false;
  }
}

}  // namespace Vexaris
