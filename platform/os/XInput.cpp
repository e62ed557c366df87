/*
 * Offers the XInput gamepad calls on top of SDL's game controllers. One shared system object holds
 * the pad slots, the load count and a queue of button changes, all guarded by a single lock.
 * XInputLoadLibrary must succeed first, since pads are opened only while the library is loaded;
 * the last XInputFreeLibrary closes them again. There is no background polling: a call that needs
 * a pad first runs Refresh, which opens and closes controllers, reads their state and turns button
 * changes into keystrokes, and the call then answers from that stored state.
 */
#include "os/XInput.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "rtl/Threads.h"

namespace Vexaris {
namespace {

// SDL's buttons in the order of the original's button bits.
struct TButtonMap {
  // One row links an SDL button to its bit in the button mask and to the key code that
  // XInputGetKeystroke reports for it.
  SDL_GameControllerButton Button;
  std::uint16_t Mask;
  std::uint16_t PadKey;
};
constexpr TButtonMap GButtons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP, VK_PAD_DPAD_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN, VK_PAD_DPAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT, VK_PAD_DPAD_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT, VK_PAD_DPAD_RIGHT},
    {SDL_CONTROLLER_BUTTON_START, XINPUT_GAMEPAD_START, VK_PAD_START},
    {SDL_CONTROLLER_BUTTON_BACK, XINPUT_GAMEPAD_BACK, VK_PAD_BACK},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB, VK_PAD_LTHUMB_PRESS},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XINPUT_GAMEPAD_RIGHT_THUMB, VK_PAD_RTHUMB_PRESS},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER, VK_PAD_LSHOULDER},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER, VK_PAD_RSHOULDER},
    {SDL_CONTROLLER_BUTTON_A, XINPUT_GAMEPAD_A, VK_PAD_A},
    {SDL_CONTROLLER_BUTTON_B, XINPUT_GAMEPAD_B, VK_PAD_B},
    {SDL_CONTROLLER_BUTTON_X, XINPUT_GAMEPAD_X, VK_PAD_X},
    {SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y, VK_PAD_Y},
};

// The limit is for all pads together: the 65th unread keystroke pushes out the oldest, whichever
// pad that came from.
constexpr std::size_t MaxKeystrokes = 64;  // older ones are dropped when nobody reads them

// One user slot. It owns its controller handle, and a null Controller marks the slot as free, so
// close it through ClosePad, which keeps the two in step.
struct TPad {
  SDL_GameController* Controller = nullptr;
  // SDL's instance ID, which stays with a connected device while its device index may shift as
  // others come and go.
  SDL_JoystickID Id = -1;
  // The state as of the last refresh; the next reading is compared with it to find changes.
  TXInputGamepad Reported;
  // Goes up by one for each refresh that found a difference, however many buttons or axes moved,
  // so an equal number tells the caller nothing changed.
  std::uint32_t Packet = 0;
};

// Everything below the lock is read and written only while it is held.
struct TXInputSystem {
  std::mutex Lock;
  // Successful loads not yet freed; the pads and the SDL subsystem are given up when it returns to
  // 0.
  int Loads = 0;
  bool SubsystemStarted = false;
  bool Enabled = true;
  TPad Pads[XUSER_MAX_COUNT];
  std::deque<TXInputKeystroke> Keystrokes;
  bool SimulateMissing = false;
  std::string SimulateMissingEntry;
};

// Built on first use and alive until the program ends. Its address also serves as the library
// handle.
TXInputSystem& System() {
  static TXInputSystem system;
  return system;
}

// Scales 0..32767 to 0..255, rounded to the nearest step by adding half the divisor: 64 gives 0,
// 65 gives 1, 16384 gives 128 and 32767 gives 255. Negative readings count as released.
std::uint8_t TriggerOf(Sint16 AValue) {
  const int v = std::clamp<int>(AValue, 0, 32767);
  return static_cast<std::uint8_t>((v * 255 + 16383) / 32767);
}

// SDL's Y axes point down; the original's point up. The centre stays 0.
std::int16_t UpAxis(Sint16 AValue) { return static_cast<std::int16_t>(std::min(32767, -static_cast<int>(AValue))); }

TXInputGamepad ReadPad(SDL_GameController* AController) {
  TXInputGamepad pad;
  for (const auto& b : GButtons) {
    if (SDL_GameControllerGetButton(AController, b.Button)) pad.Buttons |= b.Mask;
  }
  pad.LeftTrigger = TriggerOf(SDL_GameControllerGetAxis(AController, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
  pad.RightTrigger = TriggerOf(SDL_GameControllerGetAxis(AController, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
  pad.ThumbLX = SDL_GameControllerGetAxis(AController, SDL_CONTROLLER_AXIS_LEFTX);
  // Up and down swap: 32767 becomes -32767, while -32768 would become 32768, one more than 16 bits
  // hold, and is capped at 32767.
  pad.ThumbLY = UpAxis(SDL_GameControllerGetAxis(AController, SDL_CONTROLLER_AXIS_LEFTY));
  pad.ThumbRX = SDL_GameControllerGetAxis(AController, SDL_CONTROLLER_AXIS_RIGHTX);
  pad.ThumbRY = UpAxis(SDL_GameControllerGetAxis(AController, SDL_CONTROLLER_AXIS_RIGHTY));
  return pad;
}

// Resetting the whole slot clears the handle, so it cannot be closed twice, and restarts the
// packet number at 0. No key-up keystrokes are queued for buttons held at that moment.
void ClosePad(TPad& APad) {
  if (APad.Controller) SDL_GameControllerClose(APad.Controller);
  APad = TPad();
}

// Compares two button masks and queues one keystroke per differing bit, in the order of GButtons.
// If D-pad up is let go as A is pressed, the key-up of D-pad up comes before the key-down of A.
// Sticks and triggers produce no keystrokes.
void AddKeystrokes(TXInputSystem& ASystem, std::uint32_t AUserIndex, std::uint16_t AOld, std::uint16_t ANew) {
  for (const auto& b : GButtons) {
    if ((AOld & b.Mask) == (ANew & b.Mask)) continue;
    TXInputKeystroke key;
    key.VirtualKey = b.PadKey;
    key.Flags = (ANew & b.Mask) ? XINPUT_KEYSTROKE_KEYDOWN : XINPUT_KEYSTROKE_KEYUP;
    key.UserIndex = static_cast<std::uint8_t>(AUserIndex);
    ASystem.Keystrokes.push_back(key);
    if (ASystem.Keystrokes.size() > MaxKeystrokes) ASystem.Keystrokes.pop_front();
  }
}

// Caller holds the lock: brings the pads up to date with SDL.
void Refresh(TXInputSystem& ASystem) {
  // Without a load there is nothing to poll, and SDL's controller functions must not be used
  // before the subsystem is up.
  if (ASystem.Loads == 0 || !ASystem.SubsystemStarted) return;
  SDL_GameControllerUpdate();
  // Detached pads go first, so that their slots are free for the devices opened below.
  for (auto& pad : ASystem.Pads) {
    if (pad.Controller && !SDL_GameControllerGetAttached(pad.Controller)) ClosePad(pad);
  }
  const int count = SDL_NumJoysticks();
  for (int device = 0; device < count; ++device) {
    if (!SDL_IsGameController(device)) continue;
    // Compared by instance ID, not by index, so a device already open is not opened again in a
    // second slot.
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device);
    const bool known = std::any_of(std::begin(ASystem.Pads), std::end(ASystem.Pads),
                                   [&](const TPad& p) { return p.Controller && p.Id == id; });
    if (known) continue;
    auto free = std::find_if(std::begin(ASystem.Pads), std::end(ASystem.Pads),
                             [](const TPad& p) { return p.Controller == nullptr; });
    // Further controllers stay closed until a slot becomes free; pads keep their slot as long as
    // they are attached.
    if (free == std::end(ASystem.Pads)) break;
    // If opening fails the slot stays free, and the next refresh tries the device again.
    if (SDL_GameController* controller = SDL_GameControllerOpen(device)) {
      free->Controller = controller;
      free->Id = id;
    }
  }
  for (std::uint32_t i = 0; i < XUSER_MAX_COUNT; ++i) {
    TPad& pad = ASystem.Pads[i];
    if (!pad.Controller) continue;
    // While disabled, a pad reads as a default state, so buttons held at the switch are reported
    // as released, and as pressed again once enabled if still held.
    const TXInputGamepad now = ASystem.Enabled ? ReadPad(pad.Controller) : TXInputGamepad();
    if (now == pad.Reported) continue;
    // Needs the old buttons, so it has to run before Reported is overwritten.
    AddKeystrokes(ASystem, i, pad.Reported.Buttons, now.Buttons);
    pad.Reported = now;
    ++pad.Packet;
  }
}

// Caller holds the lock. The open pad of that index after a refresh, or nullptr.
TPad* PadOf(TXInputSystem& ASystem, std::uint32_t AUserIndex) {
  // An index out of range gives nullptr like an empty slot, so callers report both as a device
  // that is not connected.
  if (AUserIndex >= XUSER_MAX_COUNT) return nullptr;
  Refresh(ASystem);
  TPad& pad = ASystem.Pads[AUserIndex];
  return pad.Controller ? &pad : nullptr;
}

// The result of SDL is ignored, so a pad without motors also reports success. The caller makes
// sure the controller is open; two zero speeds stop the motors.
std::uint32_t Rumble(TPad& APad, std::uint16_t ALeft, std::uint16_t ARight) {
  // The original keeps the motors running until told otherwise; SDL caps the duration itself.
  SDL_GameControllerRumble(APad.Controller, ALeft, ARight, 0xFFFFFFFFu);
  return ERROR_SUCCESS;
}

// SDL's start-up and shut-down belong to the main thread.
bool RunOnMainThread(const std::function<void()>& AProc) {
  // On the main thread the call runs directly. From a worker it is handed over, and
  // XInputLoadLibrary depends on it being finished on return, because its lambda writes to a local
  // variable.
  if (TThread::IsMainThread()) {
    AProc();
    return true;
  }
  return TThread::Synchronize(&System(), AProc);
}

}  // namespace

// Every successful call polls the pads through PadOf. On an error the caller's structure is left
// as it was.
std::uint32_t XInputGetState(std::uint32_t AUserIndex, TXInputState* AState) {
  if (!AState) return ERROR_BAD_ARGUMENTS;
  auto& system = System();
  std::lock_guard guard(system.Lock);
  TPad* pad = PadOf(system, AUserIndex);
  if (!pad) return ERROR_DEVICE_NOT_CONNECTED;
  AState->PacketNumber = pad->Packet;
  AState->Gamepad = pad->Reported;
  return ERROR_SUCCESS;
}

std::uint32_t XInputSetState(std::uint32_t AUserIndex, TXInputVibration* AVibration) {
  if (!AVibration) return ERROR_BAD_ARGUMENTS;
  auto& system = System();
  std::lock_guard guard(system.Lock);
  TPad* pad = PadOf(system, AUserIndex);
  if (!pad) return ERROR_DEVICE_NOT_CONNECTED;
  // The requested speeds are not stored while disabled, so the caller must set them again after
  // enabling.
  if (!system.Enabled) return Rumble(*pad, 0, 0);
  return Rumble(*pad, AVibration->LeftMotorSpeed, AVibration->RightMotorSpeed);
}

std::uint32_t XInputGetCapabilities(std::uint32_t AUserIndex, std::uint32_t /*AFlags*/,
                                    TXInputCapabilities* ACapabilities) {
  if (!ACapabilities) return ERROR_BAD_ARGUMENTS;
  auto& system = System();
  std::lock_guard guard(system.Lock);
  TPad* pad = PadOf(system, AUserIndex);
  if (!pad) return ERROR_DEVICE_NOT_CONNECTED;
  TXInputCapabilities caps;
  caps._Type = XINPUT_DEVTYPE_GAMEPAD;
  caps.SubType = XINPUT_DEVSUBTYPE_GAMEPAD;
  for (const auto& b : GButtons) {
    // Reports which buttons the pad has, not which are pressed.
    if (SDL_GameControllerHasButton(pad->Controller, b.Button)) caps.GamePad.Buttons |= b.Mask;
  }
  auto has = [&](SDL_GameControllerAxis AAxis) { return SDL_GameControllerHasAxis(pad->Controller, AAxis) != 0; };
  caps.GamePad.LeftTrigger = has(SDL_CONTROLLER_AXIS_TRIGGERLEFT) ? 0xFF : 0;
  caps.GamePad.RightTrigger = has(SDL_CONTROLLER_AXIS_TRIGGERRIGHT) ? 0xFF : 0;
  caps.GamePad.ThumbLX = has(SDL_CONTROLLER_AXIS_LEFTX) ? -1 : 0;  // all bits: full resolution
  caps.GamePad.ThumbLY = has(SDL_CONTROLLER_AXIS_LEFTY) ? -1 : 0;
  caps.GamePad.ThumbRX = has(SDL_CONTROLLER_AXIS_RIGHTX) ? -1 : 0;
  caps.GamePad.ThumbRY = has(SDL_CONTROLLER_AXIS_RIGHTY) ? -1 : 0;
  if (SDL_GameControllerHasRumble(pad->Controller)) {
    caps.Flags |= XINPUT_CAPS_FFB_SUPPORTED;
    caps.Vibration.LeftMotorSpeed = 0xFFFF;
    caps.Vibration.RightMotorSpeed = 0xFFFF;
  }
  // A battery level from empty to full is taken as a sign of a wireless pad; wired and unknown
  // power leave the flag out.
  const SDL_JoystickPowerLevel power = SDL_JoystickCurrentPowerLevel(SDL_GameControllerGetJoystick(pad->Controller));
  if (power >= SDL_JOYSTICK_POWER_EMPTY && power <= SDL_JOYSTICK_POWER_FULL) caps.Flags |= XINPUT_CAPS_WIRELESS;
  *ACapabilities = caps;
  return ERROR_SUCCESS;
}

// The setting is kept even when no library is loaded, but the last XInputFreeLibrary puts it back
// to enabled.
void XInputEnable(bool AEnable) {
  auto& system = System();
  std::lock_guard guard(system.Lock);
  system.Enabled = AEnable;
  if (!AEnable) {
    for (auto& pad : system.Pads) {
      if (pad.Controller) Rumble(pad, 0, 0);
    }
  }
  // Polls at once, so the releases or presses caused by the switch enter the keystroke queue now
  // and not at the next read.
  Refresh(system);
}

std::uint32_t XInputGetBatteryInformation(std::uint32_t AUserIndex, std::uint8_t ADevType,
                                          TXInputBatteryInformation* ABatteryInformation) {
  if (!ABatteryInformation) return ERROR_BAD_ARGUMENTS;
  auto& system = System();
  std::lock_guard guard(system.Lock);
  TPad* pad = PadOf(system, AUserIndex);
  if (!pad) return ERROR_DEVICE_NOT_CONNECTED;
  TXInputBatteryInformation info;
  if (ADevType != BATTERY_DEVTYPE_GAMEPAD) {
    info.BatteryType = BATTERY_TYPE_DISCONNECTED;  // no headset on these pads
  } else {
    switch (SDL_JoystickCurrentPowerLevel(SDL_GameControllerGetJoystick(pad->Controller))) {
      case SDL_JOYSTICK_POWER_EMPTY: info = {BATTERY_TYPE_NIMH, BATTERY_LEVEL_EMPTY}; break;
      case SDL_JOYSTICK_POWER_LOW: info = {BATTERY_TYPE_NIMH, BATTERY_LEVEL_LOW}; break;
      case SDL_JOYSTICK_POWER_MEDIUM: info = {BATTERY_TYPE_NIMH, BATTERY_LEVEL_MEDIUM}; break;
      case SDL_JOYSTICK_POWER_FULL: info = {BATTERY_TYPE_NIMH, BATTERY_LEVEL_FULL}; break;
      case SDL_JOYSTICK_POWER_WIRED:
      case SDL_JOYSTICK_POWER_MAX: info = {BATTERY_TYPE_WIRED, BATTERY_LEVEL_FULL}; break;
      // An unknown power source still reports a full level, so the type has to be looked at before
      // the level.
      default: info = {BATTERY_TYPE_UNKNOWN, BATTERY_LEVEL_FULL}; break;
    }
  }
  *ABatteryInformation = info;
  return ERROR_SUCCESS;
}

std::uint32_t XInputGetKeystroke(std::uint32_t AUserIndex, std::uint32_t /*AReserved*/, TXInputKeystroke* AKeystroke) {
  if (!AKeystroke) return ERROR_BAD_ARGUMENTS;
  auto& system = System();
  std::lock_guard guard(system.Lock);
  // XUSER_INDEX_ANY is no slot number and PadOf would reject it, which is why that case refreshes
  // separately on the next line.
  if (AUserIndex != XUSER_INDEX_ANY && !PadOf(system, AUserIndex)) return ERROR_DEVICE_NOT_CONNECTED;
  if (AUserIndex == XUSER_INDEX_ANY) Refresh(system);
  // Takes the oldest match. Reading for one pad leaves the keystrokes of the others in their
  // order.
  auto it = std::find_if(system.Keystrokes.begin(), system.Keystrokes.end(), [&](const TXInputKeystroke& k) {
    return AUserIndex == XUSER_INDEX_ANY || k.UserIndex == AUserIndex;
  });
  if (it == system.Keystrokes.end()) return ERROR_EMPTY;
  *AKeystroke = *it;
  system.Keystrokes.erase(it);
  return ERROR_SUCCESS;
}

// Each handle returned must be given back with one XInputFreeLibrary. A failed load returns
// nullptr and does not count.
TXInputLibrary XInputLoadLibrary() {
  auto& system = System();
  {
    std::lock_guard guard(system.Lock);
    if (system.SimulateMissing) return nullptr;
    if (system.SubsystemStarted) {
      ++system.Loads;
      return &system;
    }
  }
  // The lock is not held here, as a worker has to wait for the main thread, which may itself be
  // inside a call that needs the lock.
  bool started = false;
  RunOnMainThread([&] {
    // Pads are read whether or not one of the application's windows has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    started = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    if (started) {
      // The pads are read by polling; queued joystick events would pile up unread.
      SDL_JoystickEventState(SDL_IGNORE);
      SDL_GameControllerEventState(SDL_IGNORE);
    }
  });
  if (!started) return nullptr;
  std::lock_guard guard(system.Lock);
  if (system.SubsystemStarted) {
    // Another load started it meanwhile; keep one reference to SDL.
    RunOnMainThread([] { SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER); });
  }
  system.SubsystemStarted = true;
  ++system.Loads;
  return &system;
}

void* XInputGetProcAddress(TXInputLibrary ALibrary, const std::string& AName) {
  auto& system = System();
  // Only the handle from XInputLoadLibrary is accepted; nullptr from a failed load ends here too.
  if (ALibrary != &system) return nullptr;
  {
    std::lock_guard guard(system.Lock);
    if (!system.SimulateMissingEntry.empty() && system.SimulateMissingEntry == AName) return nullptr;
  }
  // The pointers lose their type, so the caller must cast each one back to the exact signature of
  // the function it asked for.
  if (AName == "XInputGetState") return reinterpret_cast<void*>(&XInputGetState);
  if (AName == "XInputSetState") return reinterpret_cast<void*>(&XInputSetState);
  if (AName == "XInputGetCapabilities") return reinterpret_cast<void*>(&XInputGetCapabilities);
  if (AName == "XInputEnable") return reinterpret_cast<void*>(&XInputEnable);
  if (AName == "XInputGetBatteryInformation") return reinterpret_cast<void*>(&XInputGetBatteryInformation);
  if (AName == "XInputGetKeystroke") return reinterpret_cast<void*>(&XInputGetKeystroke);
  return nullptr;
}

void XInputFreeLibrary(TXInputLibrary ALibrary) {
  auto& system = System();
  {
    std::lock_guard guard(system.Lock);
    // A wrong handle or one free too many is ignored, so the count cannot drop below 0.
    if (ALibrary != &system || system.Loads == 0) return;
    // With two loads outstanding, the first free only lowers the count to 1 and the pads stay
    // open.
    if (--system.Loads > 0) return;
    // The controllers are closed before the subsystem is shut down. SDL counts its subsystem
    // starts, so a new load that gets in ahead of the queued shut-down keeps its own reference.
    for (auto& pad : system.Pads) ClosePad(pad);
    system.Keystrokes.clear();
    system.Enabled = true;
    system.SubsystemStarted = false;
  }
  // The free may run on a worker that is being stopped: hand the shut-down over without waiting.
  TThread::Queue(nullptr, [] { SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER); });
}

// Affects later loads and look-ups only; a library already loaded and pointers already handed out
// keep working.
void XInputSimulateFailure(bool ALibraryMissing, const std::string& AMissingEntryPoint) {
  auto& system = System();
  std::lock_guard guard(system.Lock);
  system.SimulateMissing = ALibraryMissing;
  system.SimulateMissingEntry = AMissingEntryPoint;
}

}  // namespace Vexaris
