#pragma once
// A self-contained wrapper of the gamepad API for up to four pads: it loads the library at run
// time, discovers pads, polls their state, turns state changes into events and offers queries
// with dead-zone handling. It is not thread-safe: one thread creates, refreshes and frees it,
// and its events fire synchronously on that thread.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "os/XInput.h"
#include "rtl/Object.h"

namespace Vexaris {

enum class TXInputTrigger : std::uint8_t { xitLeft, xitRight };
enum class TXInputThumb : std::uint8_t { xithumbLeft, xithumbRight };
enum class TXInputDirection : std::uint8_t {
  xidNone, xidRight, xidUpRight, xidUp, xidUpLeft, xidLeft, xidDownLeft, xidDown, xidDownRight
};

using TXInputControllerConnected = std::array<bool, XUSER_MAX_COUNT>;
using TXInputControllerState = std::array<TXInputState, XUSER_MAX_COUNT>;
using TXInputControllerDeadzone = std::array<std::uint16_t, XUSER_MAX_COUNT>;
using TXInputControllerThreshold = std::array<std::uint8_t, XUSER_MAX_COUNT>;
using TXInputControllerCapabilities = std::array<TXInputCapabilities, XUSER_MAX_COUNT>;
using TXInputControllerBatteryState = std::array<std::uint8_t, XUSER_MAX_COUNT>;

// Entry points of the library.
using TXInputGetState = std::uint32_t (*)(std::uint32_t AUserIndex, TXInputState* AState);
using TXInputSetState = std::uint32_t (*)(std::uint32_t AUserIndex, TXInputVibration* AVibration);
using TXInputGetCapabilities = std::uint32_t (*)(std::uint32_t AUserIndex, std::uint32_t AFlags,
                                                 TXInputCapabilities* ACapabilities);
using TXInputEnable = void (*)(bool AEnable);
using TXInputGetBatteryInformation = std::uint32_t (*)(std::uint32_t AUserIndex, std::uint8_t ADevType,
                                                       TXInputBatteryInformation* ABatteryInformation);
using TXInputGetKeystroke = std::uint32_t (*)(std::uint32_t AUserIndex, std::uint32_t AReserved,
                                              TXInputKeystroke* AKeystroke);

using TXInputConnectEvent = std::function<void(TObject* ASender, std::uint32_t AUserIndex)>;
using TXInputStateChangeEvent =
    std::function<void(TObject* ASender, std::uint32_t AUserIndex, const TXInputState& ANewState)>;
using TXInputBatteryWarningEvent =
    std::function<void(TObject* ASender, std::uint32_t AUserIndex, std::uint8_t ANewState)>;
using TXInputButtonEvent = std::function<void(TObject* ASender, std::uint32_t AUserIndex, std::uint16_t AButton)>;
using TXInputTriggerEvent = std::function<void(TObject* ASender, std::uint32_t AUserIndex, TXInputTrigger ATrigger,
                                               std::uint8_t AValue)>;
using TXInputThumbStickEvent = std::function<void(TObject* ASender, std::uint32_t AUserIndex,
                                                  TXInputThumb AThumbStick, double X, double Y)>;

// The position a thumb stick of raw axis values AX, AY (up positive) reports: each axis over
// 32768. With dead zones an axis inside ADeadZone reads 0, unless the other axis is outside it.
void ThumbPosition(std::int32_t AX, std::int32_t AY, std::int32_t ADeadZone, bool AUseDeadZones, double& X,
                   double& Y);

class TXInputManager : public TObject {
public:
  // The dead zones and trigger threshold a manager starts with (ResetDefaults).
  static constexpr std::uint16_t DefaultLeftThumbDeadzone = 7849;
  static constexpr std::uint16_t DefaultRightThumbDeadzone = 8689;
  static constexpr std::uint8_t DefaultTriggerThreshold = 30;

  TXInputManager();
  ~TXInputManager() override;
  TXInputManager(const TXInputManager&) = delete;
  TXInputManager& operator=(const TXInputManager&) = delete;

  // Loads the library, scans and polls once; false when it is missing, an entry point is
  // missing (logged) or the manager is initialised already.
  bool Initialize();
  void Uninitialize();
  bool Initialized() const { return FInitialized; }

  std::uint32_t LowLevelGetState(std::uint32_t AUserIndex, TXInputState* AState) const;
  std::uint32_t LowLevelSetState(std::uint32_t AUserIndex, TXInputVibration* AVibration) const;
  std::uint32_t LowLevelGetCapabilities(std::uint32_t AUserIndex, std::uint32_t AFlags,
                                        TXInputCapabilities* ACapabilities) const;
  void LowLevelEnable(bool AEnable) const;
  std::uint32_t LowLevelGetBatteryInformation(std::uint32_t AUserIndex, std::uint8_t ADevType,
                                              TXInputBatteryInformation* ABatteryInformation) const;
  std::uint32_t LowLevelGetKeystroke(std::uint32_t AUserIndex, std::uint32_t AReserved,
                                     TXInputKeystroke* AKeystroke) const;

  // Polls the pads, scans for new ones every hundredth call and fires the events. Failures are
  // logged, a failure that repeats on every call only once.
  void Refresh();
  void ResetDefaults();
  // True when AResult says the pad is gone: the buttons it held are released first (OnButtonsUp),
  // then OnDisconnect fires.
  bool CheckDeviceResult(std::uint32_t AIndex, std::uint32_t AResult);

  bool IsButtonPressed(std::uint8_t AIndex, std::uint16_t AButton) const;
  std::uint8_t GetTriggerValue(std::uint8_t AIndex, TXInputTrigger AWhichTrigger) const;
  bool IsTriggerPressed(std::uint8_t AIndex, TXInputTrigger AWhichTrigger) const;
  void LeftThumb(std::uint8_t AIndex, double& X, double& Y, bool AUseDeadZones) const;
  void RightThumb(std::uint8_t AIndex, double& X, double& Y, bool AUseDeadZones) const;
  void ThumbFromState(std::uint8_t AIndex, TXInputThumb AWhichThumb, const TXInputState& AState, double& X,
                      double& Y, bool AUseDeadZones) const;
  TXInputDirection LeftJoystick(std::uint8_t AIndex) const;
  TXInputDirection RightJoystick(std::uint8_t AIndex) const;
  // The direction of a stick position: none at the centre, else the 45° sector around the
  // angle (atan2), each sector closed at its lower bound and open at its upper.
  static TXInputDirection DirectionOf(double X, double Y);
  void Vibrate(std::uint8_t AIndex, std::uint16_t ALowSpeed, std::uint16_t AHighSpeed);

  std::uint64_t LatestCheck() const { return FLatestCheck; }
  bool FireEventsBeforeStoringState() const { return FFireEventsBeforeStoringState; }
  void SetFireEventsBeforeStoringState(bool AValue) { FFireEventsBeforeStoringState = AValue; }

  bool GetConnected(std::uint8_t AIndex) const;
  TXInputCapabilities GetCapabilities(std::uint8_t AIndex) const;
  TXInputState GetState(std::uint8_t AIndex) const;
  bool GetBattery(std::uint8_t AIndex) const;
  std::uint8_t GetBatteryState(std::uint8_t AIndex) const;
  std::uint16_t GetGamepadLeftThumbDeadzone(std::uint8_t AIndex) const;
  void SetGamepadLeftThumbDeadzone(std::uint8_t AIndex, std::uint16_t AValue);
  std::uint16_t GetGamepadRightThumbDeadzone(std::uint8_t AIndex) const;
  void SetGamepadRightThumbDeadzone(std::uint8_t AIndex, std::uint16_t AValue);
  std::uint8_t GetGamepadTriggerThreshold(std::uint8_t AIndex) const;
  void SetGamepadTriggerThreshold(std::uint8_t AIndex, std::uint8_t AValue);

  void SetOnConnect(TXInputConnectEvent AValue) { FOnConnect = std::move(AValue); }
  void SetOnDisconnect(TXInputConnectEvent AValue) { FOnDisconnect = std::move(AValue); }
  void SetOnBatteryWarning(TXInputBatteryWarningEvent AValue) { FOnBatteryWarning = std::move(AValue); }
  void SetOnStateChange(TXInputStateChangeEvent AValue) { FOnStateChange = std::move(AValue); }
  void SetOnButtonsDown(TXInputButtonEvent AValue) { FOnButtonsDown = std::move(AValue); }
  void SetOnButtonsUp(TXInputButtonEvent AValue) { FOnButtonsUp = std::move(AValue); }
  void SetOnButtonsPressed(TXInputButtonEvent AValue) { FOnButtonsPressed = std::move(AValue); }
  void SetOnTrigger(TXInputTriggerEvent AValue) { FOnTrigger = std::move(AValue); }
  void SetOnThumbStick(TXInputThumbStickEvent AValue) { FOnThumbStick = std::move(AValue); }

private:
  void CheckInitialized(const char* AOperation) const;
  void CheckIndex(std::uint32_t AIndex, const char* AOperation) const;
  void ScanDevices();
  void PollStates();
  void DoCheckTriggerPressed(std::uint8_t AIndex, TXInputTrigger ATrigger);
  void DoCheckThumbSticks(std::uint8_t AIndex);

  TXInputLibrary FXInputHandle = nullptr;
  bool FInitialized = false;
  int FDeviceScanCount = 100;
  bool FFireEventsBeforeStoringState = false;
  std::uint64_t FLatestCheck = 0;
  TXInputGetState FXIGetState = nullptr;
  TXInputSetState FXISetState = nullptr;
  TXInputEnable FXIEnable = nullptr;
  TXInputGetCapabilities FXIGetCapabilities = nullptr;
  TXInputGetBatteryInformation FXIGetBatteryInformation = nullptr;
  TXInputGetKeystroke FXIGetKeystroke = nullptr;
  TXInputControllerDeadzone FLeftThumbDeadzone{};
  TXInputControllerDeadzone FRightThumbDeadzone{};
  TXInputControllerThreshold FTriggerThreshold{};
  TXInputControllerConnected FConnected{};
  TXInputControllerCapabilities FCapabilities{};
  TXInputControllerState FState{};
  TXInputControllerConnected FBattery{};
  TXInputControllerBatteryState FBatteryState{};
  std::string FLastRefreshError;  // the failure last logged by Refresh

  TXInputConnectEvent FOnConnect;
  TXInputConnectEvent FOnDisconnect;
  TXInputBatteryWarningEvent FOnBatteryWarning;
  TXInputStateChangeEvent FOnStateChange;
  TXInputButtonEvent FOnButtonsDown;
  TXInputButtonEvent FOnButtonsUp;
  TXInputButtonEvent FOnButtonsPressed;
  TXInputTriggerEvent FOnTrigger;
  TXInputThumbStickEvent FOnThumbStick;
};

// The process-wide manager: nullptr unless an application stores one; finalisation frees it.
extern TXInputManager* XInputManager;
void FinalizeVexarisControllerInputXInput();

}  // namespace Vexaris
