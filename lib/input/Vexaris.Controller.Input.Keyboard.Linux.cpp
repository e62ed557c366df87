#include "Vexaris.Controller.Input.Keyboard.Linux.h"

#include <vector>

#include "rtl/Clock.h"

namespace Vexaris {
namespace {

TVexarisInputHandlerClass KeyboardHandlerClass() {
  return HandlerClassOf<TVexarisLinuxKeyboardHandler>("TVexarisLinuxKeyboardHandler");
}

}  // namespace

TVexarisLinuxKeyboardHandler::TVexarisLinuxKeyboardHandler(TVexarisInputController* ACtrl)
    : TVexarisCustomKeyboardHandler(ACtrl) {}

TVexarisLinuxKeyboardHandler::~TVexarisLinuxKeyboardHandler() { TerminateAndWait(); }

void TVexarisLinuxKeyboardHandler::InitializeDevice() {
  FKeyboardHook = std::make_unique<TLowLevelKeyboardHook>();
  FKeyboardHook->SetOnPreExecute([this](THook* AHook, TMessage& AHookMsg) { KeyboardHookProc(AHook, AHookMsg); });
  // A hook nobody services would hold back every event from the hooks installed before it.
  FKeyboardHook->SetActive(FEnabled && FController);
}

void TVexarisLinuxKeyboardHandler::FinalizeDevice() { FKeyboardHook.reset(); }

void TVexarisLinuxKeyboardHandler::PollDevice() {
  // The hook is switched only here, on its own thread: it is called back on the thread that
  // switched it on.
  if (FKeyboardHook && FEnabled != FKeyboardHook->Active()) FKeyboardHook->SetActive(FEnabled);
  PumpMessages();
  if (FEnabled) {
    ProcessKeyCache();
  } else {
    ForgetKeys();
  }
}

void TVexarisLinuxKeyboardHandler::ForgetKeys() {
  // Switched off, the hook sees no release: a key kept as held would repeat for ever once the
  // handler is switched on again. Neither the cache nor the buffer may claim a key held.
  std::vector<std::int64_t> codes = DropHeldReleases();
  for (const auto& [key, entry] : FKeyCache) codes.push_back(key);
  FKeyCache.clear();
  for (const std::int64_t code : codes) FBuffer->Remove(code);
}

void TVexarisLinuxKeyboardHandler::PumpMessages() {
  if (FEnabled && !Terminated()) ProcessHookMessages();
}

void TVexarisLinuxKeyboardHandler::KeyboardHookProc(THook* /*Hook*/, TMessage& HookMsg) {
  HookMsg.Result = 0;  // never swallowed
  if (!FEnabled || Terminated()) return;
  const KBDLLHOOKSTRUCT& event = FKeyboardHook->HookStruct();
  TCachedKey& entry = FKeyCache[event.vkCode];
  const bool down = HookMsg.Msg == WM_KEYDOWN || HookMsg.Msg == WM_SYSKEYDOWN;
  // A press is remembered even when its release follows before the next poll.
  if (down && !entry.IsKeyDown) {
    entry.PressPending = true;
    entry.PressTime = event.time;
    entry.PressRead = false;
  }
  entry.IsKeyDown = down;
  entry.HookMessage = HookMsg;
  entry.HookStruct = event;
}

TVexarisInputMessage TVexarisLinuxKeyboardHandler::MessageOf(const TCachedKey& AEntry, std::uint32_t AKey,
                                                              TVexarisInputMode AMode) const {
  TVexarisInputMessage message = TVexarisInputMessage::Create(Kind(), AMode);
  message.Time = AEntry.HookStruct.time;
  message.Code = AKey;
  // The hook's parameters point into the event, which is gone after the hook call: not kept.
  message.WParam = 0;
  message.LParam = 0;
  message.Flags = AEntry.HookStruct.vkCode;
  return message;
}

void TVexarisLinuxKeyboardHandler::ProcessKeyCache() {
  if (!FController) return;
  // Releases first: of a key let go as the next is pressed (a rolled tap) the controller must
  // not see both held, or the held one, still locked, hides the new one from the sequences.
  std::vector<std::uint32_t> keys;
  keys.reserve(FKeyCache.size());
  for (const auto& [key, entry] : FKeyCache) {
    if (!entry.IsKeyDown && !entry.PressPending) keys.push_back(key);
  }
  for (const auto& [key, entry] : FKeyCache) {
    if (entry.IsKeyDown || entry.PressPending) keys.push_back(key);
  }
  for (const std::uint32_t key : keys) {
    auto it = FKeyCache.find(key);
    TCachedKey& entry = it->second;
    if (entry.IsKeyDown || entry.PressPending) {
      CancelRelease(key);
      FController->DispatchKeyMessage(TVexarisInputMode::Activated, static_cast<int>(key));
      // Until detection has read the press, the message carries the time of the press, however
      // late detection runs; after that a held key is held now, and each poll says so.
      if (!entry.PressPending && !entry.PressRead && PressSeen(key)) entry.PressRead = true;
      TVexarisInputMessage message = MessageOf(entry, key, TVexarisInputMode::Activated);
      message.Time = entry.PressRead ? Clock::TickCount64() : entry.PressTime;
      StorePress(message);
      NotifyController(TVexarisInputMode::Activated);
      entry.PressPending = false;
      continue;
    }
    const TVexarisInputMessage message = MessageOf(entry, key, TVexarisInputMode::Deactivated);
    FKeyCache.erase(it);
    AfterPressesSeen({key}, [this, key, message](const std::vector<std::int64_t>&) {
      if (!StoreReleases(message.Time, {message})) return;
      NotifyController(TVexarisInputMode::Deactivated);
      FController->DispatchKeyMessage(TVexarisInputMode::Deactivated, static_cast<int>(key));
    });
  }
}

void InitializeVexarisControllerInputKeyboardLinux() {
  TVexarisInputController::RegisterHandlerClass(KeyboardHandlerClass());
}

void FinalizeVexarisControllerInputKeyboardLinux() {
  TVexarisInputController::UnregisterHandlerClass(KeyboardHandlerClass());
}

}  // namespace Vexaris
