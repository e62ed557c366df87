#pragma once
// The X display of a real-window test run (under xvfb-run, see tests/CMakeLists.txt). One
// connection serves the whole process and stays open: the server resets when its last client
// leaves, and a connection opened while it does fails. Include it after the X11 headers' users
// have included theirs (Xlib's macros clash with our names).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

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

// Real input, made inside the process through the XTest extension: the server takes it as it takes
// a person's keyboard. No program is started for it: a child forked beside the sanitizer's threads
// can hang before it reaches exec.
inline bool FakeInputAvailable(Display* ADisplay) {
  int Event = 0, Error = 0, Major = 0, Minor = 0;
  return XTestQueryExtension(ADisplay, &Event, &Error, &Major, &Minor) != 0;
}

// Waits up to five seconds for ADone, asking the server each time.
template <class F>
bool WaitForServer(Display* ADisplay, F&& ADone) {
  const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    XSync(ADisplay, False);
    if (ADone()) return true;
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Gives AWindow the keyboard focus; true once the server says it has it.
inline bool FocusWindow(Display* ADisplay, Window AWindow) {
  XSetInputFocus(ADisplay, AWindow, RevertToParent, CurrentTime);
  return WaitForServer(ADisplay, [&] {
    Window Focus = 0;
    int Revert = 0;
    XGetInputFocus(ADisplay, &Focus, &Revert);
    return Focus == AWindow;
  });
}

// Resizes AWindow from outside, as a window manager does; true once the server has done it.
inline bool ResizeWindow(Display* ADisplay, Window AWindow, unsigned AWidth, unsigned AHeight) {
  XResizeWindow(ADisplay, AWindow, AWidth, AHeight);
  return WaitForServer(ADisplay, [&] {
    XWindowAttributes A;
    return XGetWindowAttributes(ADisplay, AWindow, &A) != 0 && unsigned(A.width) == AWidth &&
           unsigned(A.height) == AHeight;
  });
}

// Presses (or lets go of) the key that types ACharacter; sent at once.
inline void FakeKey(Display* ADisplay, char ACharacter, bool ADown) {
  const KeyCode Code = XKeysymToKeycode(ADisplay, XStringToKeysym(std::string(1, ACharacter).c_str()));
  XTestFakeKeyEvent(ADisplay, Code, ADown ? True : False, CurrentTime);
  XFlush(ADisplay);
}

// Taps each key of AKeys for AHoldMs, AGapMs apart, at their real times.
inline void FakeTaps(Display* ADisplay, const std::string& AKeys, int AHoldMs, int AGapMs) {
  for (std::size_t I = 0; I < AKeys.size(); ++I) {
    if (I > 0) std::this_thread::sleep_for(std::chrono::milliseconds(AGapMs));
    FakeKey(ADisplay, AKeys[I], true);
    std::this_thread::sleep_for(std::chrono::milliseconds(AHoldMs));
    FakeKey(ADisplay, AKeys[I], false);
  }
  XSync(ADisplay, False);
}

}  // namespace Vexaris::Testing
