#pragma once
// Key capture on an X display, apart from the application's event pump.
//
// The application loop takes SDL's events on the main thread, so a key that arrives while a
// frame is drawn would reach the low-level hooks only after the frame, and a slow frame would
// stretch or merge a person's taps. While one of the application's windows on an X display
// exists, a capture thread with a connection of its own receives the key and focus events of
// those windows and enters every press and release into the hook source (LowLevelHooks.h) when
// it arrives. The keys it captures are then skipped in the SDL events (SDLInput.h); without an
// X display (headless, other video drivers) the SDL events stay the only source.
#include <cstdint>

struct SDL_Window;

namespace Vexaris {

// Adds the SDL window to the windows whose keys are captured; starts the capture thread for the
// first one. Does nothing when the window is not an X11 window or the display cannot be opened.
void StartXKeyCapture(SDL_Window* AWindow);
// Removes the window (call before it is destroyed); the last one stops and joins the thread,
// after releasing the keys it had reported down.
void StopXKeyCapture(SDL_Window* AWindow);
// Whether the capture thread reports this virtual key: its SDL events are then not entered a
// second time.
bool XKeyCaptureReports(std::uint8_t AVirtualKey);

// Turns the X server's event times (milliseconds in 32 bits, from the server's own origin) into
// our tick count. An event is never read before it happens, so the smallest difference seen
// between our clock and the server's times is the offset. A time this offset would put more
// than 10 s back (our clock was replaced, the server's count restarted) takes the offset anew.
class TServerTimeConverter {
public:
  std::uint64_t ToTickCount(std::uint32_t AServerTime, std::uint64_t ANow);

private:
  bool FStarted = false;
  std::int64_t FLast = 0;    // the latest server time, unwrapped
  std::int64_t FOffset = 0;  // our time minus the server's
};

}  // namespace Vexaris
