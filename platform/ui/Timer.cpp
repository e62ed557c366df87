#include "ui/Timer.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "rtl/Clock.h"
#include "rtl/Threads.h"
#include "rtl/WorkCount.h"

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

// Running timers in the order they were scheduled (by serial), and each timer's serial, so that
// starting, stopping or freeing one costs the same among a hundred thousand (a camera controller
// runs one each) as among a few.
struct TTimerList {
  std::mutex Lock;
  std::map<std::uint64_t, TTimerEntry> Entries;
  std::unordered_map<const TTimer*, std::uint64_t> SerialOf;
  std::uint64_t NextSerial = 1;
};

TTimerList& Timers() {
  static TTimerList Instance;
  return Instance;
}

// With L.Lock held.
void Unschedule(TTimerList& L, const TTimer* ATimer) {
  WorkCount::Add(WorkCount::TWork::Comparisons);
  const auto It = L.SerialOf.find(ATimer);
  if (It == L.SerialOf.end()) return;
  L.Entries.erase(It->second);
  L.SerialOf.erase(It);
}

}  // namespace

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

TTimer::~TTimer() {
  TTimerList& L = Timers();
  std::lock_guard LGuard(L.Lock);
  Unschedule(L, this);
}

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
  TTimerList& L = Timers();
  std::lock_guard LGuard(L.Lock);
  Unschedule(L, this);
  if (!FEnabled || FInterval == 0 || !FOnTimer || ComponentState().Contains(csDesigning)) return;
  const std::uint64_t LSerial = L.NextSerial++;
  L.Entries.emplace(LSerial, TTimerEntry{this, LSerial, Clock::TickCount64() + FInterval, FInterval});
  L.SerialOf[this] = LSerial;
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
    for (auto& [LSerial, E] : L.Entries) {
      WorkCount::Add(WorkCount::TWork::NodesVisited);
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
      WorkCount::Add(WorkCount::TWork::Comparisons);
      const auto It = L.Entries.find(E.Serial);
      if (It == L.Entries.end() || It->second.Timer != E.Timer) continue;
    }
    E.Timer->DoOnTimer();
  }
}

std::int64_t TTimer::MillisecondsToNextTimer() {
  TTimerList& L = Timers();
  std::lock_guard LGuard(L.Lock);
  if (L.Entries.empty()) return -1;
  const std::uint64_t LNow = Clock::TickCount64();
  std::uint64_t LNext = L.Entries.begin()->second.Due;
  for (const auto& [LSerial, E] : L.Entries) LNext = std::min(LNext, E.Due);
  return LNext <= LNow ? 0 : std::int64_t(LNext - LNow);
}

}  // namespace Vexaris
