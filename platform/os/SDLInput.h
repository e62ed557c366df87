#pragma once
// Feeds keyboard and mouse events of the application's SDL windows into the low-level hook
// source (LowLevelHooks.h), translated to virtual-key codes, window messages and screen
// coordinates. The application loop calls it for every event it takes from SDL.
union SDL_Event;

namespace Vexaris {

// Returns true when the event was a keyboard, mouse or focus event that the hooks saw.
// Losing the keyboard focus releases every held key and button: the hooks only see the
// application's own windows, so a release elsewhere would never reach them.
bool TranslateSDLInputEvent(const SDL_Event& AEvent);

}  // namespace Vexaris
