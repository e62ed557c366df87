#pragma once
// The gamepad handler on Linux. On its thread it creates a gamepad manager and lets it refresh on
// every poll; the manager's events become gamepad messages (codes 0x200001..0x200031), wake-ups
// of the detection thread and controller events.
#include <cstdint>
#include <memory>
#include <vector>

#include "Vexaris.Controller.Input.GamePad.h"
#include "Vexaris.Controller.Input.XInput.h"

namespace Vexaris {

class TVexarisLinuxGamePadHandler : public TVexarisCustomGamePadHandler {
public:
  explicit TVexarisLinuxGamePadHandler(TVexarisInputController* ACtrl);
  ~TVexarisLinuxGamePadHandler() override;

  // The manager of the handler thread (nullptr outside InitializeDevice .. FinalizeDevice).
  TXInputManager* Manager() const { return FManager.get(); }

protected:
  void InitializeDevice() override;
  void FinalizeDevice() override;
  void PollDevice() override;

private:
  void CreateManager();
  void FreeManager();
  bool CanReact() const { return FBuffer && FController && FManager; }
  TVexarisInputMessage NewMessage(std::int64_t ACode, TVexarisInputMode AMode) const;

  void DoConnect(TObject* ASender, std::uint32_t AUserIndex);
  void DoDisconnect(TObject* ASender, std::uint32_t AUserIndex);
  void DoBatteryWarning(TObject* ASender, std::uint32_t AUserIndex, std::uint8_t ANewState);
  void DoButtonsDown(TObject* ASender, std::uint32_t AUserIndex, std::uint16_t AButton);
  void DoButtonsUp(TObject* ASender, std::uint32_t AUserIndex, std::uint16_t AButton);
  // Stores the releases of the buttons and reports the last of them.
  void ReleaseButtons(const std::vector<std::int64_t>& ACodes);
  void DoTrigger(TObject* ASender, std::uint32_t AUserIndex, TXInputTrigger ATrigger, std::uint8_t AValue);
  void DoThumbStick(TObject* ASender, std::uint32_t AUserIndex, TXInputThumb AThumbStick, double X, double Y);

  // Handler thread only.
  std::unique_ptr<TXInputManager> FManager;
};

// The button of one button bit; None for any other value, ModeButton for no bit at all.
TVexarisGamePadButton ButtonFromXInputMask(std::uint16_t AMask);
// The buttons of every handled bit set in AMask, in bit order.
TVexarisGamePadButtonArray ButtonsFromXInputMask(std::uint16_t AMask);

void InitializeVexarisControllerInputGamePadLinux();
void FinalizeVexarisControllerInputGamePadLinux();

}  // namespace Vexaris
