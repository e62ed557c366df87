#include "rtl/Clock.h"

#include <chrono>

namespace Vexaris {
namespace {

std::atomic<const IClockSource*> GSource{nullptr};

}  // namespace

std::uint64_t Clock::NowNanoseconds() {
  if (const IClockSource* source = GSource.load(std::memory_order_acquire)) {
    return source->NowNanoseconds();
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

const IClockSource* Clock::SetSource(const IClockSource* ASource) {
  return GSource.exchange(ASource, std::memory_order_acq_rel);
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
