#include "rtl/Clock.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace Vexaris {
namespace {

std::atomic<const IClockSource*> GSource{nullptr};
// Reads of the clock in progress on any thread: a source taken out stays untouched by them once
// SetSource returns, so its owner may free it then.
std::atomic<int> GReaders{0};
// This thread's share of them: a source that sets the source from inside its read is on this
// thread's stack, and waiting for it would wait forever.
thread_local int TReading = 0;

// The manual clocks alive, in the order they were made.
std::mutex GManualLock;
std::vector<TManualClock*>& ManualClocks() {
  static std::vector<TManualClock*> Clocks;
  return Clocks;
}

}  // namespace

std::uint64_t Clock::NowNanoseconds() {
  ++TReading;
  GReaders.fetch_add(1);
  std::uint64_t Result;
  if (const IClockSource* source = GSource.load()) {
    Result = source->NowNanoseconds();
  } else {
    Result = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  GReaders.fetch_sub(1);
  --TReading;
  return Result;
}

const IClockSource* Clock::SetSource(const IClockSource* ASource) {
  const IClockSource* Previous = GSource.exchange(ASource);
  // A read that began before the exchange may still be inside the previous source.
  while (GReaders.load() > TReading) std::this_thread::yield();
  return Previous;
}

TManualClock::TManualClock(std::uint64_t AStartMs) : FNow(AStartMs * 1000000u) {
  std::lock_guard Guard(GManualLock);
  FPrevious = Clock::SetSource(this);
  ManualClocks().push_back(this);
}

// Restores what was installed before, so manual clocks nest; freed out of that order, a clock
// made after this one takes over what it would have restored, so no freed clock is installed.
TManualClock::~TManualClock() {
  std::lock_guard Guard(GManualLock);
  auto& Clocks = ManualClocks();
  Clocks.erase(std::find(Clocks.begin(), Clocks.end(), this));
  for (TManualClock* Other : Clocks)
    if (Other->FPrevious == this) Other->FPrevious = FPrevious;
  if (GSource.load() == this) Clock::SetSource(FPrevious);
}

TStopwatch TStopwatch::StartNew() {
  TStopwatch watch;
  watch.Start();
  return watch;
}

void TStopwatch::Start() {
  if (!FRunning) {
    FStart = Clock::NowNanoseconds();
    FRunning = true;
  }
}

void TStopwatch::Stop() {
  if (FRunning) {
    FElapsed += Clock::NowNanoseconds() - FStart;
    FRunning = false;
  }
}

void TStopwatch::Reset() {
  FElapsed = 0;
  FRunning = false;
}

std::int64_t TStopwatch::ElapsedNanoseconds() const {
  std::uint64_t total = FElapsed;
  if (FRunning) {
    const std::uint64_t now = Clock::NowNanoseconds();
    if (now > FStart) total += now - FStart;
  }
  return static_cast<std::int64_t>(total);
}

std::int64_t TStopwatch::ElapsedMilliseconds() const { return ElapsedNanoseconds() / 1000000; }

}  // namespace Vexaris
