/*
 * Starts and stops the input units as one unit, with a single mutex over both directions so that a
 * second thread waits for a running pass to finish.
 */
#include "Vexaris.Controller.Input.Units.h"

#include <mutex>

#include "Vexaris.Controller.Input.GamePad.Linux.h"
#include "Vexaris.Controller.Input.Keyboard.Linux.h"
#include "Vexaris.Controller.Input.Mouse.Linux.h"

namespace Vexaris {
namespace {

std::mutex GLock;
bool GInitialized = false;

}  // namespace

void InitializeInputUnits() {
  std::lock_guard guard(GLock);
  if (GInitialized) return;
  InitializeVexarisControllerInput();
  InitializeVexarisControllerInputKeyboardLinux();
  InitializeVexarisControllerInputMouseLinux();
  InitializeVexarisControllerInputGamePadLinux();
  // Set last: if a unit throws, the flag stays false and the next call runs them all again.
  GInitialized = true;
}

void FinalizeInputUnits() {
  std::lock_guard guard(GLock);
  if (!GInitialized) return;
  FinalizeVexarisControllerInputGamePadLinux();
  FinalizeVexarisControllerInputMouseLinux();
  FinalizeVexarisControllerInputKeyboardLinux();
  FinalizeVexarisControllerInput();
  GInitialized = false;
}

}  // namespace Vexaris
