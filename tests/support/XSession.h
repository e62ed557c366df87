#pragma once
// The X display of a real-window test run (under xvfb-run, see tests/CMakeLists.txt). One
// connection serves the whole process and stays open: the server resets when its last client
// leaves, and a connection opened while it does fails. Include it after the X11 headers' users
// have included theirs (Xlib's macros clash with our names).
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

namespace Vexaris::Testing {

// Whether this run was started to drive real windows: a display is given and SDL draws to it.
inline bool RealWindowRun() {
  const char* Driver = std::getenv("SDL_VIDEODRIVER");
  return std::getenv("DISPLAY") && Driver && std::string(Driver) == "x11";
}

// The session's connection, opened at the first call; nullptr when the display cannot be opened.
inline Display* SessionDisplay() {
  static Display* const Connection = XOpenDisplay(nullptr);
  return Connection;
}

}  // namespace Vexaris::Testing
