/*
 * Turns the callbacks of a gamepad manager into buffered input messages and controller dispatches.
 * The base class's thread loop creates the manager, refreshes it on each poll and frees it at the
 * end. Button masks are split into single buttons and mapped to codes; presses and releases go
 * through the base class's press bookkeeping, so a release can wait until detection has seen its
 * press. Trigger, stick and connection events skip that bookkeeping and are buffered at once. Two
 * functions at the end register and unregister the handler class with the controller.
 */
#include "Vexaris.Controller.Input.GamePad.Linux.h"

#include "Vexaris.Controller.Input.Consts.h"
#include "rtl/Clock.h"
#include "rtl/Log.h"

namespace Vexaris {
namespace {

TVexarisInputHandlerClass GamePadHandlerClass() {
  return HandlerClassOf<TVexarisLinuxGamePadHandler>("TVexarisLinuxGamePadHandler");
}

struct TMaskButton {
  std::uint16_t Mask;
  TVexarisGamePadButton Button;
};
// Each entry holds one bit, in ascending order. Bits 0x0400 and 0x0800 have no entry, so they are
// ignored. The order matters: callers report the last button found, which is the one with the
// highest bit.
constexpr TMaskButton GMaskButtons[] = {
    {0x0001, TVexarisGamePadButton::DPadUp},         {0x0002, TVexarisGamePadButton::DPadDown},
    {0x0004, TVexarisGamePadButton::DPadLeft},       {0x0008, TVexarisGamePadButton::DPadRight},
    {0x0010, TVexarisGamePadButton::StartButton},    {0x0020, TVexarisGamePadButton::BackButton},
    {0x0040, TVexarisGamePadButton::LeftThumbStick}, {0x0080, TVexarisGamePadButton::RightThumbStick},
    {0x0100, TVexarisGamePadButton::LeftShoulder},   {0x0200, TVexarisGamePadButton::RightShoulder},
    {0x1000, TVexarisGamePadButton::ButtonA},        {0x2000, TVexarisGamePadButton::ButtonB},
    {0x4000, TVexarisGamePadButton::ButtonX},        {0x8000, TVexarisGamePadButton::ButtonY},
};

}  // namespace

// Compares the whole value, not single bits: 0x1000 gives ButtonA, but 0x3000 gives None.
TVexarisGamePadButton ButtonFromXInputMask(std::uint16_t AMask) {
  if (AMask == 0) return TVexarisGamePadButton::ModeButton;
  for (const auto& entry : GMaskButtons) {
    if (entry.Mask == AMask) return entry.Button;
  }
  return TVexarisGamePadButton::None;
}

// Tests each bit on its own: 0x3001 gives DPadUp, ButtonA, ButtonB, and 0x0400 gives an empty
// array.
TVexarisGamePadButtonArray ButtonsFromXInputMask(std::uint16_t AMask) {
  TVexarisGamePadButtonArray buttons;
  for (const auto& entry : GMaskButtons) {
    if ((AMask & entry.Mask) == entry.Mask) buttons.push_back(entry.Button);
  }
  return buttons;
}

TVexarisLinuxGamePadHandler::TVexarisLinuxGamePadHandler(TVexarisInputController* ACtrl)
    : TVexarisCustomGamePadHandler(ACtrl) {}

// The thread must end here, while FManager and the overrides still exist; the base destructor runs
// after both are gone.
TVexarisLinuxGamePadHandler::~TVexarisLinuxGamePadHandler() { TerminateAndWait(); }

// SDL needs no per-thread set-up, so there is nothing to initialise before the manager.
void TVexarisLinuxGamePadHandler::InitializeDevice() { CreateManager(); }

void TVexarisLinuxGamePadHandler::FinalizeDevice() { FreeManager(); }

void TVexarisLinuxGamePadHandler::PollDevice() {
  // The base loop also polls when paused and after a failed InitializeDevice, so both the enabled
  // flag and the manager are checked.
  if (FEnabled && !Terminated() && FManager) FManager->Refresh();
}

void TVexarisLinuxGamePadHandler::CreateManager() {
  FManager = std::make_unique<TXInputManager>();
  using namespace std::placeholders;
  // The callbacks are set before Initialize, so an event raised during it already finds its
  // handler. They hold a bare this, which is valid because the handler owns the manager.
  FManager->SetOnConnect(std::bind(&TVexarisLinuxGamePadHandler::DoConnect, this, _1, _2));
  FManager->SetOnDisconnect(std::bind(&TVexarisLinuxGamePadHandler::DoDisconnect, this, _1, _2));
  FManager->SetOnBatteryWarning(std::bind(&TVexarisLinuxGamePadHandler::DoBatteryWarning, this, _1, _2, _3));
  FManager->SetOnStateChange([](TObject*, std::uint32_t, const TXInputState&) {});
  FManager->SetOnButtonsDown(std::bind(&TVexarisLinuxGamePadHandler::DoButtonsDown, this, _1, _2, _3));
  FManager->SetOnButtonsUp(std::bind(&TVexarisLinuxGamePadHandler::DoButtonsUp, this, _1, _2, _3));
  FManager->SetOnTrigger(std::bind(&TVexarisLinuxGamePadHandler::DoTrigger, this, _1, _2, _3, _4));
  FManager->SetOnThumbStick(std::bind(&TVexarisLinuxGamePadHandler::DoThumbStick, this, _1, _2, _3, _4, _5));
  FManager->Initialize();
}

void TVexarisLinuxGamePadHandler::FreeManager() {
  if (!FManager) return;
  FManager->Uninitialize();
  // reset() empties the pointer before it destroys the manager, so a callback raised during
  // destruction would fail CanReact and do nothing.
  FManager.reset();
}

TVexarisInputMessage TVexarisLinuxGamePadHandler::NewMessage(std::int64_t ACode, TVexarisInputMode AMode) const {
  TVexarisInputMessage message = TVexarisInputMessage::Create(TVexarisInputDeviceType::GamePad, AMode);
  message.Time = Clock::TickCount64();
  message.Code = ACode;
  return message;
}

void TVexarisLinuxGamePadHandler::DoConnect(TObject*, std::uint32_t AUserIndex) {
  if (!CanReact()) return;
  FBuffer->Add(NewMessage(INPUT_GAMEPAD_CONNECT, TVexarisInputMode::Activated));
  Changed(TVexarisInputMode::Activated);
  FController->DispatchGamePadMessage(INPUT_GAMEPAD_CONNECT, {}, TVexarisInputMode::Activated, TPointF(), AUserIndex);
}

void TVexarisLinuxGamePadHandler::DoDisconnect(TObject*, std::uint32_t AUserIndex) {
  if (!CanReact()) return;
  TVexarisInputMessage message = NewMessage(INPUT_GAMEPAD_DISCONNECT, TVexarisInputMode::Deactivated);
  // The buffered message carries the pad index in Flags. It is stored before Changed, so a
  // detection pass woken by that call can find it.
  message.Flags = AUserIndex;
  FBuffer->Add(message);
  Changed(TVexarisInputMode::Deactivated);
  FController->DispatchGamePadMessage(INPUT_GAMEPAD_DISCONNECT, {}, TVexarisInputMode::Deactivated, TPointF(),
                                      AUserIndex);
}

void TVexarisLinuxGamePadHandler::DoBatteryWarning(TObject*, std::uint32_t, std::uint8_t) {
  Log::d("gamepad controller battery warning");
}

// One event may carry several bits. Every handled button gets its own stored press, but one
// Changed and one dispatch cover them all: 0x3000 stores ButtonA and ButtonB and dispatches
// ButtonB.
void TVexarisLinuxGamePadHandler::DoButtonsDown(TObject*, std::uint32_t, std::uint16_t AButton) {
  if (!CanReact()) return;
  const TVexarisGamePadButtonArray buttons = ButtonsFromXInputMask(AButton);
  // Unhandled bits alone must not wake detection, and back() below needs a non-empty array.
  if (buttons.empty()) return;
  for (const TVexarisGamePadButton button : buttons) {
    const std::int64_t code = GamePadButtonToCode(button);
    CancelRelease(code);  // pressed again before its release was stored: it simply stays pressed
    StorePress(NewMessage(code, TVexarisInputMode::Activated));
  }
  Changed(TVexarisInputMode::Activated);
  FController->DispatchGamePadMessage(GamePadButtonToCode(buttons.back()), {}, TVexarisInputMode::Activated,
                                      TPointF(), FManager->LatestCheck());
}

void TVexarisLinuxGamePadHandler::DoButtonsUp(TObject*, std::uint32_t, std::uint16_t AButton) {
  if (!CanReact()) return;
  std::vector<std::int64_t> codes;
  for (const TVexarisGamePadButton button : ButtonsFromXInputMask(AButton)) codes.push_back(GamePadButtonToCode(button));
  if (codes.empty()) return;
  // The action uses the codes handed to it, not the original list: while the release is held,
  // CancelRelease may have taken out buttons that were pressed again.
  AfterPressesSeen(std::move(codes), [this](const std::vector<std::int64_t>& ACodes) { ReleaseButtons(ACodes); });
}

// May run on a later poll than the event that caused it, so CanReact is tested again. The messages
// carry the time of this call, not the time the buttons went up.
void TVexarisLinuxGamePadHandler::ReleaseButtons(const std::vector<std::int64_t>& ACodes) {
  if (!CanReact() || ACodes.empty()) return;
  std::vector<TVexarisInputMessage> releases;
  for (const std::int64_t code : ACodes) releases.push_back(NewMessage(code, TVexarisInputMode::Deactivated));
  // The first message's time stands for the whole group. On false nothing was added as a release,
  // so neither detection nor the controller is told.
  if (!StoreReleases(releases.front().Time, releases)) return;
  Changed(TVexarisInputMode::Deactivated);
  FController->DispatchGamePadMessage(ACodes.back(), {}, TVexarisInputMode::Deactivated, TPointF(),
                                      FManager->LatestCheck());
}

// The mode is Activated for every value, 0 included. A value of 128 is buffered as WParam 128 and
// dispatched as the point (128, 128).
void TVexarisLinuxGamePadHandler::DoTrigger(TObject*, std::uint32_t, TXInputTrigger ATrigger, std::uint8_t AValue) {
  if (!CanReact()) return;
  const std::int64_t code =
      ATrigger == TXInputTrigger::xitLeft ? INPUT_GAMEPAD_LEFT_TRIGGER : INPUT_GAMEPAD_RIGHT_TRIGGER;
  TVexarisInputMessage message = NewMessage(code, TVexarisInputMode::Activated);
  message.WParam = AValue;
  FBuffer->Add(message);
  Changed(TVexarisInputMode::Activated);
  FController->DispatchGamePadMessage(code, {}, TVexarisInputMode::Activated, TPointF(AValue, AValue), message.Time);
}

void TVexarisLinuxGamePadHandler::DoThumbStick(TObject*, std::uint32_t, TXInputThumb AThumbStick, double X,
                                               double Y) {
  if (!CanReact()) return;
  const std::int64_t code =
      AThumbStick == TXInputThumb::xithumbLeft ? INPUT_GAMEPAD_LEFT_THUMBSTICK : INPUT_GAMEPAD_RIGHT_THUMBSTICK;
  const TPointF position(static_cast<float>(X), static_cast<float>(Y));
  TVexarisInputMessage message = NewMessage(code, TVexarisInputMode::Activated);
  // The position travels in Data, narrowed from double to float; the dispatch below gets the same
  // point.
  message.Data = TValue::From(position);
  FBuffer->Add(message);
  Changed(TVexarisInputMode::Activated);
  FController->DispatchGamePadMessage(code, {}, TVexarisInputMode::Activated, position, message.Time);
}

void InitializeVexarisControllerInputGamePadLinux() {
  TVexarisInputController::RegisterHandlerClass(GamePadHandlerClass());
}

void FinalizeVexarisControllerInputGamePadLinux() {
  TVexarisInputController::UnregisterHandlerClass(GamePadHandlerClass());
  // Runs after the class is unregistered, so the XInput side is finalised once the controller no
  // longer lists this handler.
  FinalizeVexarisControllerInputXInput();
}

}  // namespace Vexaris
