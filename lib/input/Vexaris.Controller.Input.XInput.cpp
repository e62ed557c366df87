/*
 * Keeps a cached picture of the pads and answers the checked queries from it, so their answers are
 * as old as the last poll. Initialize binds the library's entry points, then scans and polls once.
 * After that the caller drives everything through Refresh, which rescans when its countdown runs
 * out, polls the states and reports triggers and sticks. A pad is dropped when a poll, a battery
 * reading or a vibration call finds it gone, but it comes back only at a scan.
 */
#include "Vexaris.Controller.Input.XInput.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "rtl/Clock.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Log.h"

namespace Vexaris {
namespace {

constexpr int DeviceScanInterval = 100;

// The 14 button bits handled, in this order.
constexpr std::uint16_t ButtonMasks[] = {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040,
                                         0x0080, 0x0100, 0x0200, 0x1000, 0x2000, 0x4000, 0x8000};

template <class T>
T EntryPoint(TXInputLibrary ALibrary, const char* AName) {
  void* address = XInputGetProcAddress(ALibrary, AName);
  if (!address) throw Exception(std::string("\"") + AName + "\" procedure not found");
  return reinterpret_cast<T>(address);
}

bool IsBatteryWarning(std::uint8_t ALevel) { return ALevel == BATTERY_LEVEL_EMPTY || ALevel == BATTERY_LEVEL_LOW; }

}  // namespace

TXInputManager* XInputManager = nullptr;

TXInputManager::TXInputManager() { ResetDefaults(); }

TXInputManager::~TXInputManager() {
  Uninitialize();
  if (FXInputHandle) XInputFreeLibrary(FXInputHandle);
}

void TXInputManager::CheckInitialized(const char* AOperation) const {
  if (!FInitialized) throw Exception(Format("XInput manager not initialized in %s.%s", {ClassName(), AOperation}));
}

// Initialisation is tested first, so an uninitialised manager reports that even when the index is
// bad too. The index is unsigned: a -1 passed as a byte arrives as 255 and fails the upper bound.
void TXInputManager::CheckIndex(std::uint32_t AIndex, const char* AOperation) const {
  CheckInitialized(AOperation);
  if (AIndex > 3) {
    throw Exception(Format("XInput Manager: controller index out of bounds in %s.%s (%d)",
                           {ClassName(), AOperation, static_cast<int>(AIndex)}));
  }
}

// FInitialized is set last, and a standard exception on the way unloads the library and gives
// false. The first scan and poll fire their events inside this call, so handlers have to be set
// beforehand to hear of pads already plugged in.
bool TXInputManager::Initialize() {
  if (FInitialized) return false;
  FXInputHandle = XInputLoadLibrary();
  if (!FXInputHandle) return false;
  try {
    FXIGetState = EntryPoint<TXInputGetState>(FXInputHandle, "XInputGetState");
    FXISetState = EntryPoint<TXInputSetState>(FXInputHandle, "XInputSetState");
    FXIGetCapabilities = EntryPoint<TXInputGetCapabilities>(FXInputHandle, "XInputGetCapabilities");
    FXIGetBatteryInformation = EntryPoint<TXInputGetBatteryInformation>(FXInputHandle, "XInputGetBatteryInformation");
    FXIGetKeystroke = EntryPoint<TXInputGetKeystroke>(FXInputHandle, "XInputGetKeystroke");
    FXIEnable = EntryPoint<TXInputEnable>(FXInputHandle, "XInputEnable");
    FXIEnable(true);
    // Clears what an earlier session left, so that each pad counts as new in the scan. Dead zones
    // and thresholds set in that session are lost as well.
    ResetDefaults();
    ScanDevices();
    PollStates();
    FInitialized = true;
    return true;
  } catch (const std::exception& e) {
    Log::d(Format("failed to initialize XInput gamepad controller: %s", {std::string(e.what())}));
    XInputFreeLibrary(FXInputHandle);
    FXInputHandle = nullptr;
    return false;
  }
}

// The cached pad data stays, but the checked queries refuse to read it and the next Initialize
// resets it. A second call does nothing, which the destructor relies on after an explicit call.
void TXInputManager::Uninitialize() {
  if (!FInitialized) return;
  FXIEnable(false);
  XInputFreeLibrary(FXInputHandle);
  FXInputHandle = nullptr;
  FInitialized = false;
}

// The LowLevel methods check neither the index nor FInitialized, and their function pointers are
// null until Initialize has bound them. They return the library's result as it is: the cached
// state does not change and no event fires.
std::uint32_t TXInputManager::LowLevelGetState(std::uint32_t AUserIndex, TXInputState* AState) const {
  return FXIGetState(AUserIndex, AState);
}

std::uint32_t TXInputManager::LowLevelSetState(std::uint32_t AUserIndex, TXInputVibration* AVibration) const {
  return FXISetState(AUserIndex, AVibration);
}

std::uint32_t TXInputManager::LowLevelGetCapabilities(std::uint32_t AUserIndex, std::uint32_t AFlags,
                                                      TXInputCapabilities* ACapabilities) const {
  return FXIGetCapabilities(AUserIndex, AFlags, ACapabilities);
}

void TXInputManager::LowLevelEnable(bool AEnable) const { FXIEnable(AEnable); }

std::uint32_t TXInputManager::LowLevelGetBatteryInformation(std::uint32_t AUserIndex, std::uint8_t ADevType,
                                                            TXInputBatteryInformation* ABatteryInformation) const {
  return FXIGetBatteryInformation(AUserIndex, ADevType, ABatteryInformation);
}

std::uint32_t TXInputManager::LowLevelGetKeystroke(std::uint32_t AUserIndex, std::uint32_t AReserved,
                                                   TXInputKeystroke* AKeystroke) const {
  return FXIGetKeystroke(AUserIndex, AReserved, AKeystroke);
}

// Button events need a changed packet number, but a trigger above its threshold and both sticks of
// a connected pad are reported on each call. A standard exception, also one from an event handler,
// ends the pass, so the remaining pads wait for the next call.
void TXInputManager::Refresh() {
  try {
    CheckInitialized("Refresh");
    // ScanDevices puts the counter back to 100, so it reaches 0 on the hundredth call afterwards.
    if (--FDeviceScanCount < 1) ScanDevices();
    PollStates();
    for (std::uint8_t pad = 0; pad < XUSER_MAX_COUNT; ++pad) {
      if (!FConnected[pad]) continue;
      DoCheckTriggerPressed(pad, TXInputTrigger::xitLeft);
      DoCheckTriggerPressed(pad, TXInputTrigger::xitRight);
      DoCheckThumbSticks(pad);
    }
    FLastRefreshError.clear();
  } catch (const std::exception& e) {
    // A missing library fails every poll; once in the log is enough.
    const std::string message = std::string("TXInputManager.Refresh: ") + e.what();
    if (message != FLastRefreshError) Log::d(message);
    FLastRefreshError = message;
  }
}

// Pads are marked absent without OnDisconnect, and the next scan announces those still plugged in
// through OnConnect again. Capabilities and battery data are left as they were.
void TXInputManager::ResetDefaults() {
  for (std::size_t pad = 0; pad < XUSER_MAX_COUNT; ++pad) {
    FConnected[pad] = false;
    FLeftThumbDeadzone[pad] = DefaultLeftThumbDeadzone;
    FRightThumbDeadzone[pad] = DefaultRightThumbDeadzone;
    FTriggerThreshold[pad] = DefaultTriggerThreshold;
    FState[pad] = TXInputState();
  }
}

// Other failures give false and leave the pad as it is, so callers still have to test for success
// themselves.
bool TXInputManager::CheckDeviceResult(std::uint32_t AIndex, std::uint32_t AResult) {
  if (AResult != ERROR_DEVICE_NOT_CONNECTED) return false;
  if (AIndex < XUSER_MAX_COUNT) {
    FConnected[AIndex] = false;
    // A pad that goes holds nothing any more: what it held is released (not clicked) before it
    // is reported gone, and its stored state no longer claims a button, trigger or stick.
    std::uint16_t held = 0;
    for (const std::uint16_t mask : ButtonMasks) held |= FState[AIndex].Gamepad.Buttons & mask;
    // The held bits are collected before this line wipes them, and the wipe comes before the event
    // so that a handler's query already sees them released.
    FState[AIndex] = TXInputState();
    if (held != 0 && FOnButtonsUp) FOnButtonsUp(this, AIndex, held);
  }
  if (FOnDisconnect) FOnDisconnect(this, AIndex);
  return true;
}

// Probes the empty slots for new pads and reads the battery of connected pads that run on one. The
// removal of a pad without a battery shows up in PollStates instead.
void TXInputManager::ScanDevices() {
  FDeviceScanCount = DeviceScanInterval;
  for (std::uint32_t pad = 0; pad < XUSER_MAX_COUNT; ++pad) {
    // The pad's own battery; the headset's is of no interest here.
    TXInputBatteryInformation info;
    if (!FConnected[pad]) {
      TXInputCapabilities caps;
      if (FXIGetCapabilities(pad, XINPUT_FLAG_GAMEPAD, &caps) != ERROR_SUCCESS) continue;
      FCapabilities[pad] = caps;
      // FConnected is set only after the event, so during OnConnect the manager still treats the
      // pad as absent.
      if (FOnConnect) FOnConnect(this, pad);
      FConnected[pad] = true;
      // With 0 stored, the next poll sees a change and takes over the pad's first state, unless
      // the pad itself reports packet number 0.
      FState[pad].PacketNumber = 0;
      if (FXIGetBatteryInformation(pad, BATTERY_DEVTYPE_GAMEPAD, &info) == ERROR_SUCCESS) {
        FBattery[pad] = info.BatteryType == BATTERY_TYPE_ALKALINE || info.BatteryType == BATTERY_TYPE_NIMH;
        FBatteryState[pad] = info.BatteryLevel;
        if (IsBatteryWarning(info.BatteryLevel) && FOnBatteryWarning) FOnBatteryWarning(this, pad, info.BatteryLevel);
      } else {
        FBattery[pad] = false;
      }
    } else if (FBattery[pad]) {
      const std::uint32_t result = FXIGetBatteryInformation(pad, BATTERY_DEVTYPE_GAMEPAD, &info);
      if (CheckDeviceResult(pad, result) || result != ERROR_SUCCESS) continue;
      // Only a drop warns: going from low to empty does, staying low from scan to scan does not. A
      // higher reading is stored without a warning, so a later drop warns anew.
      if (IsBatteryWarning(info.BatteryLevel) && info.BatteryLevel < FBatteryState[pad] && FOnBatteryWarning) {
        FOnBatteryWarning(this, pad, info.BatteryLevel);
      }
      FBatteryState[pad] = info.BatteryLevel;
    }
  }
}

void TXInputManager::PollStates() {
  FLatestCheck = Clock::TickCount64();
  for (std::uint32_t pad = 0; pad < XUSER_MAX_COUNT; ++pad) {
    if (!FConnected[pad]) continue;
    TXInputState state;
    const std::uint32_t result = FXIGetState(pad, &state);
    if (CheckDeviceResult(pad, result) || result != ERROR_SUCCESS) continue;
    if (state.PacketNumber == FState[pad].PacketNumber) continue;
    std::uint16_t up = 0;
    std::uint16_t down = 0;
    // If 0x1001 is stored and 0x2001 arrives, up becomes 0x1000 and down becomes 0x2001, which
    // includes the held 0x0001.
    for (const std::uint16_t mask : ButtonMasks) {
      if ((FState[pad].Gamepad.Buttons & mask) && !(state.Gamepad.Buttons & mask)) up |= mask;
      if (state.Gamepad.Buttons & mask) down |= mask;  // held buttons too, not only new presses
    }
    // This choice decides what a handler sees when it queries the manager: the new state if stored
    // here, the previous one if stored after the events. In the second case a handler that throws
    // prevents the storing, and the next poll reports the same change again.
    if (!FFireEventsBeforeStoringState) FState[pad] = state;
    if (FOnStateChange) FOnStateChange(this, pad, state);
    if (down != 0 && FOnButtonsDown) FOnButtonsDown(this, pad, down);
    if (up != 0) {
      if (FOnButtonsUp) FOnButtonsUp(this, pad, up);
      if (FOnButtonsPressed) FOnButtonsPressed(this, pad, up);
    }
    if (FFireEventsBeforeStoringState) FState[pad] = state;
  }
}

// AButton may combine bits, and all of them must be down: with only 0x0001 held, asking for 0x0003
// gives false.
bool TXInputManager::IsButtonPressed(std::uint8_t AIndex, std::uint16_t AButton) const {
  CheckIndex(AIndex, "IsButtonPressed");
  return FConnected[AIndex] && (FState[AIndex].Gamepad.Buttons & AButton) == AButton;
}

std::uint8_t TXInputManager::GetTriggerValue(std::uint8_t AIndex, TXInputTrigger AWhichTrigger) const {
  CheckIndex(AIndex, "GetTriggerValue");
  if (!FConnected[AIndex]) return 0;
  const TXInputGamepad& pad = FState[AIndex].Gamepad;
  return AWhichTrigger == TXInputTrigger::xitLeft ? pad.LeftTrigger : pad.RightTrigger;
}

// The comparison is strict: with the default threshold of 30, a value of 30 is not pressed and 31
// is.
bool TXInputManager::IsTriggerPressed(std::uint8_t AIndex, TXInputTrigger AWhichTrigger) const {
  CheckIndex(AIndex, "IsTriggerPressed");
  return FConnected[AIndex] && GetTriggerValue(AIndex, AWhichTrigger) > FTriggerThreshold[AIndex];
}

// The outputs are zeroed before the connection test, so an absent pad reads as a centred stick.
void TXInputManager::LeftThumb(std::uint8_t AIndex, double& X, double& Y, bool AUseDeadZones) const {
  CheckIndex(AIndex, "LeftThumb");
  X = 0;
  Y = 0;
  if (FConnected[AIndex]) ThumbFromState(AIndex, TXInputThumb::xithumbLeft, FState[AIndex], X, Y, AUseDeadZones);
}

void TXInputManager::RightThumb(std::uint8_t AIndex, double& X, double& Y, bool AUseDeadZones) const {
  CheckIndex(AIndex, "RightThumb");
  X = 0;
  Y = 0;
  if (FConnected[AIndex]) ThumbFromState(AIndex, TXInputThumb::xithumbRight, FState[AIndex], X, Y, AUseDeadZones);
}

// Takes the state as a parameter, so it also works on one that is not stored. An index beyond the
// pads does not throw but gets a dead zone of 0, which ThumbPosition treats as having none.
void TXInputManager::ThumbFromState(std::uint8_t AIndex, TXInputThumb AWhichThumb, const TXInputState& AState,
                                    double& X, double& Y, bool AUseDeadZones) const {
  const bool left = AWhichThumb == TXInputThumb::xithumbLeft;
  const std::int32_t x = left ? AState.Gamepad.ThumbLX : AState.Gamepad.ThumbRX;
  const std::int32_t y = left ? AState.Gamepad.ThumbLY : AState.Gamepad.ThumbRY;
  const std::int32_t deadzone = AIndex < XUSER_MAX_COUNT ? (left ? FLeftThumbDeadzone[AIndex] : FRightThumbDeadzone[AIndex]) : 0;
  ThumbPosition(x, y, deadzone, AUseDeadZones, X, Y);
}

// With a dead zone of 7849, (5000, 3000) gives (0, 0), while (16384, 3000) gives (0.5, about
// 0.092): the small axis is kept so that the angle stays true. The result runs from -1 for -32768
// to just under 1 for 32767.
void ThumbPosition(std::int32_t AX, std::int32_t AY, std::int32_t ADeadZone, bool AUseDeadZones, double& X,
                   double& Y) {
  // One axis outside the dead zone lifts it for both.
  if (std::abs(AX) >= ADeadZone || std::abs(AY) >= ADeadZone) AUseDeadZones = false;
  X = AUseDeadZones && std::abs(AX) < ADeadZone ? 0.0 : AX / 32768.0;
  Y = AUseDeadZones && std::abs(AY) < ADeadZone ? 0.0 : AY / 32768.0;
}

TXInputDirection TXInputManager::DirectionOf(double X, double Y) {
  if (X == 0 && Y == 0) return TXInputDirection::xidNone;
  constexpr double pi = std::numbers::pi;
  double angle = std::atan2(Y, X);
  if (angle < 0) angle += 2 * pi;
  if (angle < pi / 8 || angle >= 15 * pi / 8) return TXInputDirection::xidRight;
  constexpr TXInputDirection sectors[] = {TXInputDirection::xidUpRight, TXInputDirection::xidUp,
                                          TXInputDirection::xidUpLeft,  TXInputDirection::xidLeft,
                                          TXInputDirection::xidDownLeft, TXInputDirection::xidDown,
                                          TXInputDirection::xidDownRight};
  // The right sector spans angle zero and was handled above; the other seven are counted from
  // pi/8. Straight up is pi/2, which gives (pi/2 - pi/8) / (pi/4) = 1.5, so entry 1, xidUp. The
  // min keeps a rounding error near 15 pi / 8 inside the table.
  const int sector = std::min(6, static_cast<int>(std::floor((angle - pi / 8) / (pi / 4))));
  return sectors[sector];
}

TXInputDirection TXInputManager::LeftJoystick(std::uint8_t AIndex) const {
  CheckIndex(AIndex, "LeftJoystick");
  if (!FConnected[AIndex]) return TXInputDirection::xidNone;
  double x = 0;
  double y = 0;
  LeftThumb(AIndex, x, y, true);
  return DirectionOf(x, y);
}

TXInputDirection TXInputManager::RightJoystick(std::uint8_t AIndex) const {
  CheckIndex(AIndex, "RightJoystick");
  if (!FConnected[AIndex]) return TXInputDirection::xidNone;
  double x = 0;
  double y = 0;
  RightThumb(AIndex, x, y, true);
  return DirectionOf(x, y);
}

// A pad found gone here is dropped at once, with its release and disconnect events; other failures
// are ignored.
void TXInputManager::Vibrate(std::uint8_t AIndex, std::uint16_t ALowSpeed, std::uint16_t AHighSpeed) {
  CheckIndex(AIndex, "Vibrate");
  if (!FConnected[AIndex]) return;
  TXInputVibration vibration{ALowSpeed, AHighSpeed};
  CheckDeviceResult(AIndex, FXISetState(AIndex, &vibration));
}

// The connection is tested again because a handler called for the other trigger may have dropped
// the pad, for example through Vibrate.
void TXInputManager::DoCheckTriggerPressed(std::uint8_t AIndex, TXInputTrigger ATrigger) {
  CheckIndex(AIndex, "DoCheckTriggerPressed");
  if (!FConnected[AIndex]) return;
  const std::uint8_t value = GetTriggerValue(AIndex, ATrigger);
  if (value > FTriggerThreshold[AIndex] && FOnTrigger) FOnTrigger(this, AIndex, ATrigger, value);
}

void TXInputManager::DoCheckThumbSticks(std::uint8_t AIndex) {
  CheckIndex(AIndex, "DoCheckThumbSticks");
  double x = 0;
  double y = 0;
  LeftThumb(AIndex, x, y, true);
  if (FOnThumbStick) FOnThumbStick(this, AIndex, TXInputThumb::xithumbLeft, x, y);
  RightThumb(AIndex, x, y, true);
  if (FOnThumbStick) FOnThumbStick(this, AIndex, TXInputThumb::xithumbRight, x, y);
}

bool TXInputManager::GetConnected(std::uint8_t AIndex) const {
  CheckIndex(AIndex, "GetConnected");
  return FConnected[AIndex];
}

// This getter and those for state and battery do not test FConnected: for a pad that has gone they
// give its last capabilities and battery level and a cleared state.
TXInputCapabilities TXInputManager::GetCapabilities(std::uint8_t AIndex) const {
  CheckIndex(AIndex, "GetCapabilities");
  return FCapabilities[AIndex];
}

TXInputState TXInputManager::GetState(std::uint8_t AIndex) const {
  CheckIndex(AIndex, "GetState");
  return FState[AIndex];
}

bool TXInputManager::GetBattery(std::uint8_t AIndex) const {
  CheckIndex(AIndex, "GetBattery");
  return FBattery[AIndex];
}

std::uint8_t TXInputManager::GetBatteryState(std::uint8_t AIndex) const {
  CheckIndex(AIndex, "GetBatteryState");
  return FBatteryState[AIndex];
}

std::uint16_t TXInputManager::GetGamepadLeftThumbDeadzone(std::uint8_t AIndex) const {
  CheckIndex(AIndex, "GetGamepadLeftThumbDeadzone");
  return FLeftThumbDeadzone[AIndex];
}

void TXInputManager::SetGamepadLeftThumbDeadzone(std::uint8_t AIndex, std::uint16_t AValue) {
  CheckIndex(AIndex, "SetGamepadLeftThumbDeadzone");
  FLeftThumbDeadzone[AIndex] = AValue;
}

std::uint16_t TXInputManager::GetGamepadRightThumbDeadzone(std::uint8_t AIndex) const {
  CheckIndex(AIndex, "GetGamepadRightThumbDeadzone");
  return FRightThumbDeadzone[AIndex];
}

void TXInputManager::SetGamepadRightThumbDeadzone(std::uint8_t AIndex, std::uint16_t AValue) {
  CheckIndex(AIndex, "SetGamepadRightThumbDeadzone");
  FRightThumbDeadzone[AIndex] = AValue;
}

std::uint8_t TXInputManager::GetGamepadTriggerThreshold(std::uint8_t AIndex) const {
  CheckIndex(AIndex, "GetGamepadTriggerThreshold");
  return FTriggerThreshold[AIndex];
}

void TXInputManager::SetGamepadTriggerThreshold(std::uint8_t AIndex, std::uint8_t AValue) {
  CheckIndex(AIndex, "SetGamepadTriggerThreshold");
  FTriggerThreshold[AIndex] = AValue;
}

// Takes ownership of whatever was stored in XInputManager, which therefore has to come from new.
// With the pointer cleared, a second call does nothing.
void FinalizeVexarisControllerInputXInput() {
  if (!XInputManager) return;
  try {
    XInputManager->Uninitialize();
  } catch (...) {  // finalisation goes on regardless
  }
  delete XInputManager;
  XInputManager = nullptr;
}

}  // namespace Vexaris
