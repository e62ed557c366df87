#pragma once
// The keyboard handler on Linux. On its thread it installs a low-level keyboard hook, keeps the
// last event of every key in a key cache and on each poll turns the cache into keyboard messages
// (codes = virtual-key codes) and key events. A held key produces an Activated message, a key-down
// event and a wake-up of the detection thread on every poll, which makes hot keys repeat.
#include <cstdint>
#include <map>
#include <memory>

#include "Linux.Hooks.h"
#include "Vexaris.Controller.Input.Keyboard.h"

namespace Vexaris {

struct TCachedKey {
  bool IsKeyDown = false;  // the last event was a press
  TMessage HookMessage;
  KBDLLHOOKSTRUCT HookStruct;
  bool PressPending = false;  // a press not yet reported (it may have been released already)
  std::uint64_t PressTime = 0;  // when the key went down
  bool PressRead = false;       // detection has read this press: the key's later messages say it is still held
};

class TVexarisLinuxKeyboardHandler : public TVexarisCustomKeyboardHandler {
public:
  explicit TVexarisLinuxKeyboardHandler(TVexarisInputController* ACtrl);
  ~TVexarisLinuxKeyboardHandler() override;

protected:
  void InitializeDevice() override;
  void FinalizeDevice() override;
  void PollDevice() override;

private:
  void PumpMessages();
  void KeyboardHookProc(THook* Hook, TMessage& HookMsg);
  void ProcessKeyCache();
  void ForgetKeys();
  TVexarisInputMessage MessageOf(const TCachedKey& AEntry, std::uint32_t AKey, TVexarisInputMode AMode) const;

  // Both live on the handler thread only.
  std::unique_ptr<TLowLevelKeyboardHook> FKeyboardHook;
  std::map<std::uint32_t, TCachedKey> FKeyCache;
};

void InitializeVexarisControllerInputKeyboardLinux();
void FinalizeVexarisControllerInputKeyboardLinux();

}  // namespace Vexaris
