#pragma once
// Stands in for the tick counts and the high-resolution counter: one 64-bit monotonic clock
// that tests can replace by a manual one, so timing logic needs no sleeps.
#include <atomic>
#include <cstdint>

namespace Vexaris {

class IClockSource {
public:
  virtual ~IClockSource() = default;
  virtual std::uint64_t NowNanoseconds() const = 0;
};

class Clock {
public:
  // Nanoseconds since an arbitrary fixed origin; never goes back.
  static std::uint64_t NowNanoseconds();
  // Milliseconds on the same clock (the 64-bit tick count).
  static std::uint64_t TickCount64() { return NowNanoseconds() / 1000000u; }
  // Installs a source (nullptr restores the system's steady clock) and returns the previous
  // one, which no other thread reads any more when this returns. A source may call this from
  // inside its own read (say, to hand over to another on first use): there it installs at once
  // and does not wait, since another thread may be waiting in its read for this one; the previous
  // source may then still be read by other threads and must stay alive. A read that throws
  // leaves nothing behind. The caller keeps sources alive while installed.
  static const IClockSource* SetSource(const IClockSource* ASource);
};

// A clock that moves only when told to, installed for its lifetime. Freed, it restores what was
// installed before it; clocks freed in any order leave the newest live one (or what was there
// before all of them) installed. Freed outside any clock read, it waits until no other thread
// reads it; freed inside a source's read, it does not wait (see SetSource).
class TManualClock : public IClockSource {
public:
  explicit TManualClock(std::uint64_t AStartMs = 1000);
  ~TManualClock() override;
  TManualClock(const TManualClock&) = delete;
  TManualClock& operator=(const TManualClock&) = delete;

  std::uint64_t NowNanoseconds() const override { return FNow.load(); }
  void AdvanceMs(std::uint64_t AMs) { FNow += AMs * 1000000u; }
  void AdvanceNs(std::uint64_t ANs) { FNow += ANs; }

private:
  std::atomic<std::uint64_t> FNow;
  const IClockSource* FPrevious = nullptr;
};

// Measures elapsed time on the clock above.
class TStopwatch {
public:
  static TStopwatch StartNew();
  static TStopwatch Create() { return TStopwatch(); }

  void Start();
  void Stop();
  void Reset();
  void Restart() { Reset(); Start(); }
  bool IsRunning() const { return FRunning; }
  std::int64_t ElapsedMilliseconds() const;
  std::int64_t ElapsedNanoseconds() const;
  // Ticks at 10 MHz, the resolution of the original timer.
  std::int64_t ElapsedTicks() const { return ElapsedNanoseconds() / 100; }
  static constexpr std::int64_t Frequency = 10000000;

private:
  std::uint64_t FElapsed = 0;
  std::uint64_t FStart = 0;
  bool FRunning = false;
};

}  // namespace Vexaris
