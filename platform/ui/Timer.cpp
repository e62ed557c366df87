#include "ui/Timer.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "rtl/Clock.h"
#include "rtl/Threads.h"

namespace Vexaris {
namespace {

// A running timer. The serial tells a timer apart from a later one at the same address and
// from its own earlier schedule.
struct TTimerEntry {
  TTimer* Timer;
  std::uint64_t Serial;
  std::uint64_t Due;
  std::uint32_t Interval;
};

struct TTimerList {
  std::mutex Lock;
  std::vector<TTimerEntry> Entries;
  std::uint64_t NextSerial = 1;
};

TTimerList& Timers() {
  static TTimerList Instance;
  return Instance;
}

void Unschedule(TTimer* ATimer) {
  TTimerList& L = Timers();
  std::lock_guard LGuard(L.Lock);
  std::erase_if(L.Entries, [&](const TTimerEntry& E) { return E.Timer == ATimer; });
}

}  // namespace

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

TTimer::~TTimer() { Unschedule(this); }

void TTimer::SetInterval(std::uint32_t AValue) {
  if (AValue == FInterval) return;
  FInterval = AValue;
  UpdateTimer();
}

void TTimer::SetEnabled(bool AValue) {
  if (AValue == FEnabled) return;
  FEnabled = AValue;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent AValue) {
  FOnTimer = std::move(AValue);
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  Unschedule(this);
  if (!FEnabled || FInterval == 0 || !FOnTimer || ComponentState().Contains(csDesigning)) return;
  TTimerList& L = Timers();
  std::lock_guard LGuard(L.Lock);
  L.Entries.push_back({this, L.NextSerial++, Clock::TickCount64() + FInterval, FInterval});
}

void TTimer::DoOnTimer() {
  // A copy: the handler may replace OnTimer or free this timer while it runs.
  const TNotifyEvent LHandler = FOnTimer;
  if (LHandler) LHandler(this);
}

void TTimer::ProcessTimers() {
  if (!TThread::IsMainThread()) return;
  TTimerList& L = Timers();
  const std::uint64_t LNow = Clock::TickCount64();
  std::vector<TTimerEntry> LDue;
  {
    std::lock_guard LGuard(L.Lock);
    for (TTimerEntry& E : L.Entries) {
      if (E.Due > LNow) continue;
      LDue.push_back(E);
      // Keep the cadence when on time; after a missed period start afresh instead of bursting.
      E.Due += E.Interval;
      if (E.Due <= LNow) E.Due = LNow + E.Interval;
    }
  }
  std::stable_sort(LDue.begin(), LDue.end(), [](const TTimerEntry& A, const TTimerEntry& B) { return A.Due < B.Due; });
  for (const TTimerEntry& E : LDue) {
    {
      // An earlier handler may have freed, stopped or restarted this timer.
      std::lock_guard LGuard(L.Lock);
      const bool LStillRunning = std::any_of(L.Entries.begin(), L.Entries.end(), [&](const TTimerEntry& X) {
        return X.Timer == E.Timer && X.Serial == E.Serial;
      });
      if (!LStillRunning) continue;
    }
    E.Timer->DoOnTimer();
  }
}

std::int64_t TTimer::MillisecondsToNextTimer() {
  TTimerList& L = Timers();
  std::lock_guard LGuard(L.Lock);
  if (L.Entries.empty()) return -1;
  const std::uint64_t LNow = Clock::TickCount64();
  std::uint64_t LNext = L.Entries.front().Due;
  for (const TTimerEntry& E : L.Entries) LNext = std::min(LNext, E.Due);
  return LNext <= LNow ? 0 : std::int64_t(LNext - LNow);
}

}  // namespace Vexaris
