#pragma once
// Stands in for the UI framework's timer component: OnTimer fires on the main thread every
// Interval milliseconds while Enabled. The application loop (and tests) call ProcessTimers,
// which fires the due timers against Clock::TickCount64 (so an injected TManualClock drives it).
// A timer that frees or disables itself inside its own OnTimer is safe.
#include <cstdint>

#include "rtl/Components.h"

namespace Vexaris {

class TTimer : public TComponent {
public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  std::uint32_t Interval() const { return FInterval; }
  // Restarts the period; 0 stops firing.
  void SetInterval(std::uint32_t AValue);
  bool Enabled() const { return FEnabled; }
  // Enabling starts a fresh period.
  void SetEnabled(bool AValue);
  const TNotifyEvent& OnTimer() const { return FOnTimer; }
  void SetOnTimer(TNotifyEvent AValue);

  // Fires every due timer once (main thread only; elsewhere it does nothing). A timer keeps its
  // cadence; one that missed a whole period fires once and counts its next period from now.
  static void ProcessTimers();
  // Milliseconds until the next timer is due (0 when one is due now), or -1 when none runs.
  static std::int64_t MillisecondsToNextTimer();

protected:
  // Calls OnTimer.
  virtual void DoOnTimer();

private:
  void UpdateTimer();

  std::uint32_t FInterval = 1000;
  bool FEnabled = true;
  TNotifyEvent FOnTimer;
};

}  // namespace Vexaris
