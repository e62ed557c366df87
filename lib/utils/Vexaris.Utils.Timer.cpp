#include "utils/Vexaris.Utils.Timer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "rtl/Log.h"

namespace Vexaris {

namespace {
constexpr std::uint64_t NsPerMs = 1000000;
// The longest real-time sleep before the clock is read again, so an injected clock is followed.
constexpr std::uint64_t MaxSliceMs = 20;
}  // namespace

TVexarisTimer::TVexarisTimer() : TThread(true), FCadencer(TStopwatch::Create()) {}

TVexarisTimer::~TVexarisTimer() {
  TerminateAndWait();
  RemoveQueuedEvents(this);
}

TVexarisTimerMode TVexarisTimer::Mode() const {
  std::lock_guard Guard(FLock);
  return FMode;
}

void TVexarisTimer::SetMode(TVexarisTimerMode AValue) {
  std::lock_guard Guard(FLock);
  FMode = AValue;
}

int TVexarisTimer::Interval() const {
  std::lock_guard Guard(FLock);
  return FInterval;
}

void TVexarisTimer::SetInterval(int AValue) {
  {
    std::lock_guard Guard(FLock);
    FInterval = AValue;
  }
  Wake();
}

TOnTimerEvent TVexarisTimer::OnTimer() const {
  std::lock_guard Guard(FLock);
  return FOnTimer;
}

void TVexarisTimer::SetOnTimer(TOnTimerEvent AValue) {
  std::lock_guard Guard(FLock);
  FOnTimer = std::move(AValue);
}

bool TVexarisTimer::Active() const {
  std::lock_guard Guard(FLock);
  return Started() && FActive;
}

void TVexarisTimer::SetActive(bool AValue) {
  bool StartThread = false;
  {
    std::lock_guard Guard(FLock);
    FActive = AValue;
    if (AValue && !Started()) {
      // The first interval and rate sample count from activation, not from whenever the
      // thread gets to run.
      StartThread = true;
      FFrameCount = 0;
      FCadencer.Start();
      FLastSample = Clock::NowNanoseconds();
    }
  }
  if (StartThread) Start();
  Wake();
}

float TVexarisTimer::FPS() const {
  std::lock_guard Guard(FLock);
  return FLastFPS;
}

void TVexarisTimer::TerminatedSet() { Wake(); }

void TVexarisTimer::Wake() {
  { std::lock_guard Guard(FLock); }
  FWake.notify_all();
}

bool TVexarisTimer::WaitWhileInactive() {
  std::unique_lock Guard(FLock);
  FWake.wait(Guard, [this] { return FActive || Terminated(); });
  return !Terminated();
}

void TVexarisTimer::WaitUntil(std::uint64_t ADeadlineNs) {
  const std::uint64_t Now = Clock::NowNanoseconds();
  if (ADeadlineNs <= Now) return;
  const std::uint64_t WaitNs = std::min(ADeadlineNs - Now, MaxSliceMs * NsPerMs);
  std::unique_lock Guard(FLock);
  FWake.wait_for(Guard, std::chrono::nanoseconds(WaitNs), [this] { return Terminated() || !FActive; });
}

void TVexarisTimer::Fire(const TOnTimerEvent& AHandler, TVexarisTimerMode AMode) {
  try {
    if (AMode == TVexarisTimerMode::Synchronized) {
      Synchronize(this, [this, AHandler] { AHandler(this); });
      return;
    }
    // At most one call waits in the main thread's queue: a slow handler never piles up calls.
    {
      std::lock_guard Guard(FLock);
      if (FQueuedPending) return;
      FQueuedPending = true;
    }
    Queue(this, [this, AHandler] {
      {
        std::lock_guard Guard(FLock);
        FQueuedPending = false;
      }
      AHandler(this);
    });
  } catch (const std::exception& E) {
    Log::d(std::string("TVexarisTimer: handler failed: ") + E.what());
  }
}

void TVexarisTimer::Execute() {
  while (WaitWhileInactive()) {
    TOnTimerEvent Handler;
    TVexarisTimerMode Mode;
    std::int64_t Interval;
    bool Due;
    std::uint64_t Now;
    {
      // Deciding under the lock: once SetActive(false) returns, no further event starts.
      std::lock_guard Guard(FLock);
      if (!FActive) continue;
      Handler = FOnTimer;
      Mode = FMode;
      Interval = std::max(FInterval, 0);
      // One time stamp for the whole pass, taken with the decision.
      Now = Clock::NowNanoseconds();
      Due = FCadencer.ElapsedMilliseconds() >= Interval;
      if (Due) {
        ++FFrameCount;
        FCadencer.Reset();
        FCadencer.Start();
      }
    }
    if (Due && Handler) Fire(Handler, Mode);
    const std::uint64_t Ms = (Now - FLastSample) / NsPerMs;
    if (Ms >= 1000) {
      std::lock_guard Guard(FLock);
      if (FFrameCount > 0) FLastFPS = float(double(FFrameCount) / (double(Ms) / 1000.0));
      FFrameCount = 0;
      FLastSample = Now;
    }
    // Sleep to whichever comes first: the next event or the next rate sample. Interval 0
    // fires on every pass; passes are then 1 ms apart.
    std::int64_t Elapsed;
    std::uint64_t WakeNow;
    {
      std::lock_guard Guard(FLock);
      Elapsed = FCadencer.ElapsedMilliseconds();
      WakeNow = Clock::NowNanoseconds();
    }
    const std::int64_t Spacing = std::max<std::int64_t>(Interval, 1);
    const std::uint64_t NextEvent = WakeNow + std::uint64_t(std::max<std::int64_t>(Spacing - Elapsed, 0)) * NsPerMs;
    const std::uint64_t NextSample = FLastSample + 1000 * NsPerMs;
    const std::uint64_t Deadline = std::min(NextEvent, NextSample);
    WaitUntil(Interval == 0 && Deadline <= WakeNow ? WakeNow + NsPerMs : Deadline);
  }
}

}  // namespace Vexaris
