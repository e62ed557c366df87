/*
 * Drives the timer with a clock that moves only on request, and checks when its event runs and
 * when it does not. AdvanceMs makes an interval elapse, the event then reaches the main thread,
 * and PumpUntil or PumpPending lets it run there. Where nothing may happen, a short real sleep
 * comes first, so that a wrong event has time to show up before the count is compared.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "rtl/Clock.h"
#include "support/TestSupport.h"
#include "utils/Vexaris.Utils.Timer.h"

namespace Vexaris {
namespace {

using Testing::PumpUntil;

TEST(Timer, IdleUntilActivated) {
  // The clock is not passed to the timer; that it exists is enough for AdvanceMs to drive it. It
  // is declared first, so it is destroyed after the timer that uses it.
  TManualClock Clock;
  TVexarisTimer Timer;
  EXPECT_FALSE(Timer.Active());
  EXPECT_EQ(Timer.Interval(), 1000);
  EXPECT_EQ(Timer.Mode(), TVexarisTimerMode::Synchronized);
  int Ticks = 0;
  Timer.SetOnTimer([&](TVexarisTimer*) { ++Ticks; });
  // Five default intervals pass, so a timer that was running would have fired.
  Clock.AdvanceMs(5000);
  Testing::PumpPending();
  EXPECT_EQ(Ticks, 0);
}

// The parameter is the timer mode, so each TEST_P below runs once for each mode in the
// instantiation.
class TimerModes : public ::testing::TestWithParam<TVexarisTimerMode> {};

TEST_P(TimerModes, TicksFollowTheInjectedClock) {
  TManualClock Clock;
  TVexarisTimer Timer;
  std::atomic<int> Ticks{0};
  TVexarisTimer* Sender = nullptr;
  Timer.SetMode(GetParam());
  Timer.SetInterval(100);
  Timer.SetOnTimer([&](TVexarisTimer* ASender) {
    EXPECT_TRUE(TThread::IsMainThread());
    Sender = ASender;
    ++Ticks;
  });
  Timer.SetActive(true);
  EXPECT_TRUE(Timer.Active());
  // Each tick is awaited before the clock moves again. Advancing by 300 ms at once would yield one
  // tick, as missed intervals are dropped.
  for (int Expected = 1; Expected <= 3; ++Expected) {
    Clock.AdvanceMs(100);
    ASSERT_TRUE(PumpUntil([&] { return Ticks == Expected; })) << Expected;
  }
  EXPECT_EQ(Sender, &Timer);
  // Short of the interval: no event.
  Clock.AdvanceMs(50);
  // Real time passes here while the manual clock stands still at half an interval.
  TThread::Sleep(60);
  Testing::PumpPending();
  EXPECT_EQ(Ticks, 3);
  // Missed intervals are not caught up.
  Clock.AdvanceMs(1000);
  ASSERT_TRUE(PumpUntil([&] { return Ticks == 4; }));
  TThread::Sleep(60);
  Testing::PumpPending();
  EXPECT_EQ(Ticks, 4);
}

INSTANTIATE_TEST_SUITE_P(Both, TimerModes,
                         ::testing::Values(TVexarisTimerMode::Synchronized, TVexarisTimerMode::Enqueued));

TEST(Timer, RateSampleAndPause) {
  TManualClock Clock;
  TVexarisTimer Timer;
  std::atomic<int> Ticks{0};
  Timer.SetInterval(250);
  Timer.SetOnTimer([&](TVexarisTimer*) { ++Ticks; });
  Timer.SetActive(true);
  for (int I = 1; I <= 4; ++I) {
    Clock.AdvanceMs(250);
    ASSERT_TRUE(PumpUntil([&] { return Ticks == I; }));
  }
  // The rate may appear slightly later than the fourth tick, so it is awaited too. Four events in
  // 1000 ms give 4 per second.
  ASSERT_TRUE(PumpUntil([&] { return Timer.FPS() > 0; }));
  EXPECT_NEAR(Timer.FPS(), 4, 0.01);

  // A sample without events keeps the last rate.
  Timer.SetOnTimer(nullptr);
  Timer.SetInterval(2000);
  // This is long enough for a new rate sample but shorter than the 2000 ms interval, so the sample
  // contains no event.
  Clock.AdvanceMs(1000);
  TThread::Sleep(60);
  EXPECT_NEAR(Timer.FPS(), 4, 0.01);

  // Paused: no events however far the clock moves; resumed: events again.
  Timer.SetOnTimer([&](TVexarisTimer*) { ++Ticks; });
  Timer.SetActive(false);
  EXPECT_FALSE(Timer.Active());
  const int Before = Ticks;
  Clock.AdvanceMs(10000);
  TThread::Sleep(60);
  Testing::PumpPending();
  EXPECT_EQ(Ticks, Before);
  Timer.SetActive(true);
  // The clock is not advanced after resuming: the time that went by during the pause already
  // exceeds the interval.
  ASSERT_TRUE(PumpUntil([&] { return Ticks > Before; }));
}

TEST(Timer, IntervalZeroDoesNotFloodTheMainThread) {
  // No manual clock is used here, so an interval of 0 runs against real time.
  TVexarisTimer Timer;
  std::atomic<int> Ticks{0};
  Timer.SetMode(TVexarisTimerMode::Enqueued);
  Timer.SetInterval(0);
  Timer.SetOnTimer([&](TVexarisTimer*) { ++Ticks; });
  Timer.SetActive(true);
  // Nobody drains the queue for a while: at most one call may wait there.
  TThread::Sleep(100);
  EXPECT_LE(TThread::PendingCount(), 1u);
  // The limit on waiting calls must not stall the timer: once the queue is drained, new events
  // keep coming.
  ASSERT_TRUE(PumpUntil([&] { return Ticks >= 3; }));
}

TEST(Timer, DestroyedWhileACallIsQueued) {
  // The counter lives outside the block because the handler refers to it and a queued call could
  // outlast the timer.
  std::atomic<int> Ticks{0};
  int AtDestruction = 0;
  {
    TManualClock Clock;
    TVexarisTimer Timer;
    Timer.SetMode(TVexarisTimerMode::Enqueued);
    Timer.SetInterval(10);
    Timer.SetOnTimer([&](TVexarisTimer*) { ++Ticks; });
    Timer.SetActive(true);
    Clock.AdvanceMs(10);
    TThread::Sleep(80);  // the call waits in the queue while the timer goes away
  }
  // Read only after the destructor has finished, so an event run during destruction would be
  // accepted and only a later one fails the test.
  AtDestruction = Ticks;
  Testing::PumpPending();
  EXPECT_EQ(Ticks, AtDestruction);
  EXPECT_EQ(TThread::PendingCount(), 0u);
}

}  // namespace
}  // namespace Vexaris
