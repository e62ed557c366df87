#pragma once
// The mouse handler on Linux. On its thread it installs a low-level mouse hook and handles every
// mouse event inside the hook procedure: it dispatches the mouse event to the controller, stores
// mouse messages in its buffer and wakes the detection thread. Its poll keeps the hook switched
// with Enabled, applies a pending cursor move and runs the hook procedures.
#include <cstdint>
#include <memory>

#include "Linux.Hooks.h"
#include "Vexaris.Controller.Input.Mouse.h"

namespace Vexaris {

class TVexarisLinuxMouseHandler : public TVexarisCustomMouseHandler {
public:
  explicit TVexarisLinuxMouseHandler(TVexarisInputController* ACtrl);
  ~TVexarisLinuxMouseHandler() override;

  // Stores the position for the next poll of a mouse handler and returns at once.
  void SetCursorPos(TPoint APoint) override;

protected:
  void InitializeDevice() override;
  void FinalizeDevice() override;
  void PollDevice() override;

private:
  struct TMouseEvent {
    std::uint32_t Msg = 0;
    MSLLHOOKSTRUCT HookStruct;
    TVexarisMouseStates States;  // the buttons at the time of the event
  };

  void PumpMessages();
  void MouseHookProc(THook* Hook, TMessage& HookMsg);
  void HandleEvent(const TMouseEvent& AEvent);
  void ForgetButtons();

  // Handler thread only.
  std::unique_ptr<TLowLevelMouseHook> FMouseHook;
};

// The buttons that are down now, read from the key state.
TVexarisMouseStates GetMouseButtonStates();

void InitializeVexarisControllerInputMouseLinux();
void FinalizeVexarisControllerInputMouseLinux();

}  // namespace Vexaris
