#pragma once
// The demo without a window: the form is made and painted off screen for a number of frames on a
// simulated clock (16 ms a frame), scripted input arrives at given frames, and the last frame
// of the whole form (viewport, labels, check boxes) is saved as PNG.
#include <cstdint>
#include <string>
#include <vector>

namespace Vexaris {

// One scripted input: at frame Frame, Kind is "key" (a letter key pressed and released),
// "pad" (a gamepad button A, B, X or Y pressed and released), "stick" (the left stick moved to
// X,Y in -1..1, up positive), "click" (a check box, by its text, clicked with the mouse).
struct THeadlessEvent {
  int Frame = 0;
  std::string Kind;
  std::string Arg;
  float X = 0, Y = 0;
  // The item as written in the script.
  std::string Text;
};

// The most frames a run renders (and the frame limit of a script item).
constexpr int MaxFrames = 100000;

struct THeadlessOptions {
  // 0: as many as the script needs (at least one).
  int Frames = 0;
  std::string Output = "quorvin.png";
  std::vector<THeadlessEvent> Events;
  // Attach a virtual gamepad (also done when the script uses one).
  bool GamePad = false;
};

// Reads "FRAME:KIND:ARG" items separated by commas or blanks ("10:key:A 40:stick:0.5;-0.25
// 12:click:Keyboard"); raises Exception "bad script item: <item>" for anything else (a stick
// position outside -1..1 included). The run refuses a click on no check box of the form the
// same way, and fails on an event that cannot fire.
std::vector<THeadlessEvent> ParseScript(const std::string& AScript);

// The frames to render: AOptions.Frames when given, else enough to reach the script's last event.
// ADropped receives the items that fall beyond the frames given.
int FramesToRender(const THeadlessOptions& AOptions, std::vector<std::string>& ADropped);

// Runs the demo headless; returns the process exit code.
int RunHeadless(const THeadlessOptions& AOptions);

}  // namespace Vexaris
