#include "rtl/Clock.h"

#include <chrono>
#include <thread>

namespace Vexaris {
namespace {

std::atomic<const IClockSource*> GSource{nullptr};
// Reads of the clock in progress on any thread: a source taken out stays untouched by them once
// SetSource returns, so its owner may free it then.
std::atomic<int> GReaders{0};

}  // namespace

std::uint64_t Clock::NowNanoseconds() {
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
  return Result;
}

const IClockSource* Clock::SetSource(const IClockSource* ASource) {
  const IClockSource* Previous = GSource.exchange(ASource);
  // A read that began before the exchange may still be inside the previous source.
  while (GReaders.load() != 0) std::this_thread::yield();
  return Previous;
}

TManualClock::TManualClock(std::uint64_t AStartMs)
    : FNow(AStartMs * 1000000u), FPrevious(Clock::SetSource(this)) {}

// Restores what was installed before, so manual clocks nest.
TManualClock::~TManualClock() { Clock::SetSource(FPrevious); }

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
