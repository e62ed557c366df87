#include "rtl/Clock.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace Vexaris {
namespace {

std::atomic<const IClockSource*> GSource{nullptr};
// Reads of the clock in progress on any thread, in two generations: a change of source starts a
// new one and waits only for the reads of the old one, so a source taken out stays untouched by
// them once SetSource returns (its owner may free it then), however many reads start meanwhile.
std::atomic<unsigned> GGeneration{0};
std::atomic<int> GReaders[2];
// One change waits at a time, so the generation it waits for is not the one a later change
// opened.
std::mutex GChangeLock;
// This thread's share of them: a thread inside a read never waits for the others.
thread_local int TReading = 0;

// The manual clocks alive, in the order they were made.
std::mutex GManualLock;
std::vector<TManualClock*>& ManualClocks() {
  static std::vector<TManualClock*> Clocks;
  return Clocks;
}

// Counts a read in progress for its whole extent, also when the source's read throws.
//
// Why a change waits for every read that can still be inside the source it took out: the change
// swaps the source, then (holding GChangeLock) moves the generation on from G and waits until no
// read is counted in G's slot. A read counts itself in the slot of the generation it loaded and
// keeps that count only if the generation is still the same when it looks again; only then does it
// load the source. All of these are sequentially consistent, so a read that loads the source the
// change took out did so before the swap, hence its second look came before the change moved the
// generation on: it saw G itself (and the change waits for it), or an older generation, whose
// change, ordered before this one by the lock, waited for it already. A read that counts itself
// in a generation that closes before its second look drops the count and starts again: counting
// first and checking after is what a read that loads the generation and then counts (a change
// could close it in between and not wait) lacks. A change passes each read's retry at most once,
// and reads that begin after it are counted in the new slot, which it does not wait for.
class TReadGuard {
public:
  TReadGuard() {
    ++TReading;
    for (;;) {
      const unsigned Generation = GGeneration.load();
      FSlot = Generation & 1u;
      GReaders[FSlot].fetch_add(1);
      if (GGeneration.load() == Generation) break;
      GReaders[FSlot].fetch_sub(1);
    }
  }
  ~TReadGuard() {
    GReaders[FSlot].fetch_sub(1);
    --TReading;
  }
  TReadGuard(const TReadGuard&) = delete;
  TReadGuard& operator=(const TReadGuard&) = delete;

private:
  unsigned FSlot = 0;
};

// Waits until no other thread reads the clock through a source taken out before this call, so it
// is free to go; reads that begin meanwhile take the new source and are not waited for. Inside a
// read of its own the thread does not wait: another thread may be waiting inside its read for this
// one, and the two would wait for each other for ever. Refusing the change instead would break a
// source that hands over to another on its first read.
void WaitForOtherReaders() {
  if (TReading > 0) return;
  std::lock_guard Guard(GChangeLock);
  const unsigned Old = GGeneration.fetch_add(1) & 1u;
  while (GReaders[Old].load() > 0) std::this_thread::yield();
}

}  // namespace

std::uint64_t Clock::NowNanoseconds() {
  const TReadGuard Reading;
  if (const IClockSource* source = GSource.load()) return source->NowNanoseconds();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

const IClockSource* Clock::SetSource(const IClockSource* ASource) {
  const IClockSource* Previous = GSource.exchange(ASource);
  // A read that began before the exchange may still be inside the previous source.
  WaitForOtherReaders();
  return Previous;
}

// Installs itself without waiting: the source it replaces is not freed here.
TManualClock::TManualClock(std::uint64_t AStartMs) : FNow(AStartMs * 1000000u) {
  std::lock_guard Guard(GManualLock);
  FPrevious = GSource.exchange(this);
  ManualClocks().push_back(this);
}

// Restores what was installed before, so manual clocks nest; freed out of that order, a clock
// made after this one takes over what it would have restored, so no freed clock is installed.
// The wait for readers comes after the lock is let go, so a source that makes or frees a manual
// clock in its read cannot hold up the wait; and it comes also when this clock was no longer
// installed, since a change from inside a read does not wait for the reads still in it.
TManualClock::~TManualClock() {
  {
    std::lock_guard Guard(GManualLock);
    auto& Clocks = ManualClocks();
    Clocks.erase(std::find(Clocks.begin(), Clocks.end(), this));
    for (TManualClock* Other : Clocks)
      if (Other->FPrevious == this) Other->FPrevious = FPrevious;
    const IClockSource* Self = this;
    GSource.compare_exchange_strong(Self, FPrevious);
  }
  WaitForOtherReaders();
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
