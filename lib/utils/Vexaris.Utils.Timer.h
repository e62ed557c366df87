#pragma once
// A thread that raises OnTimer at a fixed interval on the main thread and measures how many
// events per second it delivers. The thread sleeps until its next deadline (in short slices,
// so an injected clock is followed) instead of spinning.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "rtl/Clock.h"
#include "rtl/Threads.h"

namespace Vexaris {

enum class TVexarisTimerMode : std::uint8_t {
  Synchronized,  // the timer thread waits until the handler returns
  Enqueued       // the call is queued and the timer thread goes on
};

class TVexarisTimer;
using TOnTimerEvent = std::function<void(TVexarisTimer* ASender)>;

class TVexarisTimer : public TThread {
public:
  // Not running until Active is set.
  TVexarisTimer();
  ~TVexarisTimer() override;

  TVexarisTimerMode Mode() const;
  void SetMode(TVexarisTimerMode AValue);
  // Milliseconds. 0 raises an event on every pass, but passes are at least 1 ms apart.
  int Interval() const;
  void SetInterval(int AValue);
  TOnTimerEvent OnTimer() const;
  void SetOnTimer(TOnTimerEvent AValue);
  // True once started and not paused; True starts or resumes the loop, False pauses it.
  bool Active() const;
  void SetActive(bool AValue);
  // Events per second of the last one-second sample.
  float FPS() const;

protected:
  void Execute() override;
  void TerminatedSet() override;

private:
  void Wake();
  void Fire(const TOnTimerEvent& AHandler, TVexarisTimerMode AMode);
  // Blocks while inactive; false once terminated.
  bool WaitWhileInactive();
  // Waits up to the clock time ADeadlineNs, woken early by changes and termination.
  void WaitUntil(std::uint64_t ADeadlineNs);

  mutable std::mutex FLock;  // guards the fields below and the wake-up condition
  std::condition_variable FWake;
  TVexarisTimerMode FMode = TVexarisTimerMode::Synchronized;
  int FInterval = 1000;
  TOnTimerEvent FOnTimer;
  bool FActive = false;
  bool FQueuedPending = false;  // an enqueued call has not run yet
  TStopwatch FCadencer;
  std::uint64_t FLastSample = 0;  // clock time of the last rate sample
  std::int64_t FFrameCount = 0;
  float FLastFPS = 0;
};

}  // namespace Vexaris
