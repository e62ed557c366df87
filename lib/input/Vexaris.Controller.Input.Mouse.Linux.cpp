/*
 * Turns low-level mouse hook callbacks into controller dispatches and buffered input messages. A
 * poll first brings the hook in line with FEnabled, then applies a pending cursor position and
 * finally runs the hook procedures. MouseHookProc takes a snapshot of the event there and passes
 * it through AfterPressesSeen to HandleEvent. Cursor requests travel through one mutex-guarded
 * slot that the mouse handlers share, so the first handler to poll takes the request.
 */
#include "Vexaris.Controller.Input.Mouse.Linux.h"

#include <mutex>
#include <vector>

#include "Vexaris.Controller.Input.Consts.h"

namespace Vexaris {
namespace {

// Registering and unregistering both go through here, so they hand over the same class under the
// same name.
TVexarisInputHandlerClass MouseHandlerClass() {
  return HandlerClassOf<TVexarisLinuxMouseHandler>("TVexarisLinuxMouseHandler");
}

// The pending cursor position, shared by all mouse handlers.
struct TPendingCursor {
  // Guards Position and Pending together: SetCursorPos writes them on its caller's thread,
  // PumpMessages reads them on a handler thread.
  std::mutex Lock;
  TPoint Position;
  bool Pending = false;
};

// The local static is built on first use, so the slot does not depend on the order in which
// globals are initialised.
TPendingCursor& PendingCursor() {
  static TPendingCursor pending;
  return pending;
}

bool IsFirstExtraButton(const MSLLHOOKSTRUCT& AEvent) { return (AEvent.MouseData >> 16) == XBUTTON1; }


// The codes a button release turns into Deactivated messages.
std::vector<std::int64_t> CodesReleasedBy(std::uint32_t AMessage) {
  switch (AMessage) {
    // The second press of a double click is stored under its own code, but its release arrives as
    // a plain button-up. Hence the up message lists both codes, and HandleEvent picks those that
    // are in the buffer.
    case WM_LBUTTONUP: return {INPUT_MOUSE_LBUTTON, INPUT_MOUSE_LBUTTON_DBLCLICK};
    case WM_RBUTTONUP: return {INPUT_MOUSE_RBUTTON, INPUT_MOUSE_RBUTTON_DBLCLICK};
    case WM_MBUTTONUP: return {INPUT_MOUSE_MBUTTON, INPUT_MOUSE_MBUTTON_DBLCLICK};
    case WM_XBUTTONUP:
      return {INPUT_MOUSE_X1BUTTON, INPUT_MOUSE_X1BUTTON_DBLCLICK, INPUT_MOUSE_X2BUTTON, INPUT_MOUSE_X2BUTTON_DBLCLICK};
    default: return {};
  }
}

}  // namespace

TVexarisMouseStates GetMouseButtonStates() {
  TVexarisMouseStates states;
  // GetKeyState reports a key that is down in the high bit of a signed 16-bit result, so the sign
  // test finds it and ignores the toggle bit.
  if (GetKeyState(VK_LBUTTON) < 0) states.Include(TVexarisMouseState::LButtonDown);
  if (GetKeyState(VK_RBUTTON) < 0) states.Include(TVexarisMouseState::RButtonDown);
  if (GetKeyState(VK_MBUTTON) < 0) states.Include(TVexarisMouseState::MButtonDown);
  if (GetKeyState(VK_XBUTTON1) < 0) states.Include(TVexarisMouseState::X1ButtonDown);
  if (GetKeyState(VK_XBUTTON2) < 0) states.Include(TVexarisMouseState::X2ButtonDown);
  return states;
}

TVexarisLinuxMouseHandler::TVexarisLinuxMouseHandler(TVexarisInputController* ACtrl)
    : TVexarisCustomMouseHandler(ACtrl) {}

// The thread calls this class's virtual methods and uses FMouseHook, so it has to end before this
// part of the object is destroyed.
TVexarisLinuxMouseHandler::~TVexarisLinuxMouseHandler() { TerminateAndWait(); }

// A new request overwrites one not yet applied: (10,10) followed by (50,20) before the next poll
// moves the cursor straight to (50,20).
void TVexarisLinuxMouseHandler::SetCursorPos(TPoint APoint) {
  auto& pending = PendingCursor();
  std::lock_guard guard(pending.Lock);
  pending.Position = APoint;
  pending.Pending = true;
}

void TVexarisLinuxMouseHandler::InitializeDevice() {
  FMouseHook = std::make_unique<TLowLevelMouseHook>();
  // The callback captures this, so the hook must not outlive the handler; FinalizeDevice destroys
  // it.
  FMouseHook->SetOnPreExecute([this](THook* AHook, TMessage& AHookMsg) { MouseHookProc(AHook, AHookMsg); });
  // A hook nobody services would hold back every event from the hooks installed before it.
  FMouseHook->SetActive(FEnabled && FController);
}

void TVexarisLinuxMouseHandler::FinalizeDevice() { FMouseHook.reset(); }

void TVexarisLinuxMouseHandler::PollDevice() {
  // Switched only here, on the thread the hook is called back on.
  if (FMouseHook && FEnabled != FMouseHook->Active()) FMouseHook->SetActive(FEnabled);
  // Repeated on each poll while disabled. PumpMessages still follows, because a pending cursor
  // move is applied even then.
  if (!FEnabled) ForgetButtons();
  PumpMessages();
}

void TVexarisLinuxMouseHandler::ForgetButtons() {
  // Switched off, the hook sees no release: a button stored as pressed would match its hot keys
  // on every later check. The last position stays readable.
  DropHeldReleases();
  // Only Activated messages are removed; a Deactivated one found in this code range stays in the
  // buffer.
  for (std::int64_t code = INPUT_MOUSE_LBUTTON; code <= INPUT_MOUSE_WHEEL; ++code) {
    TVexarisInputMessage message;
    if (FBuffer->Get(code, message) && message.Mode == TVexarisInputMode::Activated) FBuffer->Remove(code);
  }
}

void TVexarisLinuxMouseHandler::PumpMessages() {
  {
    auto& pending = PendingCursor();
    std::lock_guard guard(pending.Lock);
    if (pending.Pending) {
      pending.Pending = false;
      // The qualifier is essential: the plain name would find the member SetCursorPos, which locks
      // the same non-recursive mutex again and only stores a new request.
      Vexaris::SetCursorPos(pending.Position);
      // The stored messages carry positions from before the jump. Pressed buttons go with them, so
      // a later release finds no code of theirs in the buffer.
      FBuffer->Clear();
    }
  }
  if (!FEnabled || Terminated()) return;
  ProcessHookMessages();
}

void TVexarisLinuxMouseHandler::MouseHookProc(THook* /*Hook*/, TMessage& HookMsg) {
  if (FEnabled && !Terminated()) {
    // Every event keeps its place behind a release that waits for detection to see its press.
    const TMouseEvent event{HookMsg.Msg, FMouseHook->HookStruct(), GetMouseButtonStates()};
    // The event is captured by value because its handling may be put off until after this callback
    // has returned, when the hook may already hold another event.
    AfterPressesSeen(CodesReleasedBy(event.Msg), [this, event](const std::vector<std::int64_t>&) { HandleEvent(event); });
  }
  HookMsg.Result = 0;  // never swallowed
}

void TVexarisLinuxMouseHandler::HandleEvent(const TMouseEvent& AEvent) {
  if (!FController) return;
  const MSLLHOOKSTRUCT& hook = AEvent.HookStruct;
  const TPointF pos(hook.Pt);
  const int flags = static_cast<int>(hook.flags);
  auto message = [&](std::int64_t ACode, TVexarisInputMode AMode) {
    TVexarisInputMessage result = TVexarisInputMessage::Create(TVexarisInputDeviceType::Mouse, AMode);
    // The time is that of the event itself, so a delay before handling does not shift it.
    result.Time = hook.time;
    result.Code = ACode;
    result.Flags = hook.flags;
    result.Data = TValue::From(hook.Pt);
    return result;
  };
  // The message is stored before the notification, so that detection finds it in the buffer when
  // it wakes.
  auto press = [&](TVexarisMouseState AState, std::int64_t ACode) {
    FController->DispatchMouseMessage(AState, AEvent.States, pos, flags);
    StorePress(message(ACode, TVexarisInputMode::Activated));
    NotifyController(TVexarisInputMode::Activated);
  };
  auto release = [&](TVexarisMouseState AState) {
    std::vector<TVexarisInputMessage> releases;
    for (const std::int64_t code : CodesReleasedBy(AEvent.Msg)) {
      // Only codes with a stored message are deactivated: after a plain left click that is
      // INPUT_MOUSE_LBUTTON alone, not the double-click code.
      if (FBuffer->Contains(code)) releases.push_back(message(code, TVexarisInputMode::Deactivated));
    }
    FBuffer->Remove(INPUT_MOUSE_WHEEL);
    // When StoreReleases returns false, the release is neither notified nor dispatched here.
    if (!StoreReleases(hook.time, releases)) return;
    NotifyController(TVexarisInputMode::Deactivated);
    FController->DispatchMouseMessage(AState, AEvent.States, pos, flags);
  };
  const bool x1 = IsFirstExtraButton(hook);
  switch (AEvent.Msg) {
    case WM_MOUSEMOVE: {
      FController->DispatchMouseMessage(TVexarisMouseState::MouseMove, AEvent.States, pos, flags);
      TVexarisInputMessage move = message(INPUT_MOUSE_MOVE, TVexarisInputMode::Activated);
      move.Persistent = true;
      // The old position is removed before the new one is added, so moves do not pile up in the
      // buffer.
      FBuffer->Remove(INPUT_MOUSE_MOVE);
      FBuffer->Add(move);
      FBuffer->Remove(INPUT_MOUSE_WHEEL);
      NotifyController(TVexarisInputMode::Activated);
      break;
    }
    case WM_LBUTTONDOWN: press(TVexarisMouseState::LButtonDown, INPUT_MOUSE_LBUTTON); break;
    case WM_LBUTTONUP: release(TVexarisMouseState::LButtonUp); break;
    case WM_LBUTTONDBLCLK: press(TVexarisMouseState::LButtonDblClick, INPUT_MOUSE_LBUTTON_DBLCLICK); break;
    case WM_RBUTTONDOWN: press(TVexarisMouseState::RButtonDown, INPUT_MOUSE_RBUTTON); break;
    case WM_RBUTTONUP: release(TVexarisMouseState::RButtonUp); break;
    case WM_RBUTTONDBLCLK: press(TVexarisMouseState::RButtonDblClick, INPUT_MOUSE_RBUTTON_DBLCLICK); break;
    case WM_MBUTTONDOWN: press(TVexarisMouseState::MButtonDown, INPUT_MOUSE_MBUTTON); break;
    case WM_MBUTTONUP: release(TVexarisMouseState::MButtonUp); break;
    case WM_MBUTTONDBLCLK: press(TVexarisMouseState::MButtonDblClick, INPUT_MOUSE_MBUTTON_DBLCLICK); break;
    case WM_MOUSEWHEEL: {
      // The high word is a signed distance: 0xFF88 is 65416 as an unsigned word but -120 after the
      // cast, a notch backwards.
      const int delta = static_cast<std::int16_t>(hook.MouseData >> 16);
      FController->DispatchMouseMessage(TVexarisMouseState::MouseWheel, AEvent.States, pos, delta);
      TVexarisInputMessage wheel = message(INPUT_MOUSE_WHEEL, TVexarisInputMode::Activated);
      // Replaces the cursor position that the message lambda put into Data; readers of a wheel
      // message find a 32-bit integer there.
      wheel.Data = TValue::From(std::int32_t(delta));
      // A notch is one event, not a held button: once detection has read it, it is gone, so a
      // later check (a key held meanwhile) does not fire its hot keys again.
      StorePress(wheel);
      NotifyController(TVexarisInputMode::Activated);
      AfterPressesSeen({INPUT_MOUSE_WHEEL},
                       [this](const std::vector<std::int64_t>&) { FBuffer->Remove(INPUT_MOUSE_WHEEL); });
      break;
    }
    case WM_XBUTTONDOWN:
      press(x1 ? TVexarisMouseState::X1ButtonDown : TVexarisMouseState::X2ButtonDown,
            x1 ? INPUT_MOUSE_X1BUTTON : INPUT_MOUSE_X2BUTTON);
      break;
    case WM_XBUTTONUP: release(x1 ? TVexarisMouseState::X1ButtonUp : TVexarisMouseState::X2ButtonUp); break;
    case WM_XBUTTONDBLCLK:
      press(x1 ? TVexarisMouseState::X1ButtonDblClick : TVexarisMouseState::X2ButtonDblClick,
            x1 ? INPUT_MOUSE_X1BUTTON_DBLCLICK : INPUT_MOUSE_X2BUTTON_DBLCLICK);
      break;
    default: FBuffer->Remove(INPUT_MOUSE_WHEEL); break;
  }
}

void InitializeVexarisControllerInputMouseLinux() {
  TVexarisInputController::RegisterHandlerClass(MouseHandlerClass());
}

void FinalizeVexarisControllerInputMouseLinux() {
  TVexarisInputController::UnregisterHandlerClass(MouseHandlerClass());
}

}  // namespace Vexaris
