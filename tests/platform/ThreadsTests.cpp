/*
 * Runs the library's thread queue, thread life cycle, locks and manual clock against real worker
 * threads. Test bodies act as the main thread. In the queue tests a worker queues or synchronizes
 * calls, the test waits until the pending count shows they have arrived, and it then drains,
 * removes or cancels them. Plain variables that a worker writes are read after WaitFor or join has
 * returned; those read sooner are atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "rtl/Clock.h"
#include "rtl/Locks.h"
#include "rtl/Log.h"
#include "rtl/Threads.h"
#include "support/TestSupport.h"

namespace Vexaris {
namespace {

using Testing::PumpPending;
using Testing::PumpUntil;

// Waits (without draining the queue) until ACount calls are queued.
bool WaitUntilPending(std::size_t ACount) {
  // 5000 sleeps of at least 1 ms give a worker about five seconds or more, and the false result
  // then fails the test instead of hanging it.
  for (int I = 0; I < 5000; ++I) {
    // The count covers the calls of all owners, so a caller adds what it queued itself to what its
    // worker queues.
    if (TThread::PendingCount() >= ACount) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// OnMain is filled in inside the queued call, so it tells where the call ran and not where it was
// queued.
struct TCall {
  int Value;
  bool OnMain;
};

TEST(Threads, QueuedCallsRunOnTheMainThreadInOrder) {
  std::vector<TCall> LCalls;
  TAnonymousThread LWorker([&] {
    for (int I = 1; I <= 3; ++I)
      TThread::Queue(nullptr, [&, I] { LCalls.push_back({I, TThread::IsMainThread()}); });
  });
  LWorker.Start();
  ASSERT_TRUE(WaitUntilPending(3));
  EXPECT_TRUE(LCalls.empty());  // nothing runs until the main thread drains
  ASSERT_TRUE(PumpUntil([&] { return LCalls.size() == 3; }));
  for (int I = 0; I < 3; ++I) {
    EXPECT_EQ(LCalls[std::size_t(I)].Value, I + 1);
    EXPECT_TRUE(LCalls[std::size_t(I)].OnMain);
  }
  LWorker.WaitFor();

  // On the main thread Queue runs at once, ForceQueue waits for the next drain.
  int LRan = 0;
  TThread::Queue(nullptr, [&] { LRan = 1; });
  EXPECT_EQ(LRan, 1);
  TThread::ForceQueue(nullptr, [&] { LRan = 2; });
  EXPECT_EQ(LRan, 1);
  PumpPending();
  EXPECT_EQ(LRan, 2);

  // A failing queued call is logged and does not stop the drain.
  TLogCapture LLog;
  // ForceQueue is needed here: Queue on the main thread would run the throwing call at once,
  // outside a drain.
  TThread::ForceQueue(nullptr, [] { throw EInvalidOperation("queued failure"); });
  TThread::ForceQueue(nullptr, [&] { LRan = 3; });
  PumpPending();
  EXPECT_EQ(LRan, 3);
  EXPECT_TRUE(LLog.Contains("queued failure"));
}

TEST(Threads, SynchronizeRunsOnTheMainThreadAndCarriesErrorsBack) {
  std::atomic<bool> LOnMain{false};
  std::atomic<bool> LResult{false};
  std::string LError;
  TAnonymousThread LWorker([&] {
    LResult = TThread::Synchronize(nullptr, [&] { LOnMain = TThread::IsMainThread(); });
    try {
      // The exception is thrown on the main thread but reaches this catch on the worker with its
      // type and message kept.
      TThread::Synchronize(nullptr, [] { throw EInvalidOperation("failed on main"); });
    } catch (const EInvalidOperation& E) {
      LError = E.Message();
    }
  });
  LWorker.Start();
  // The second Synchronize is queued only after the first has returned, so one drain could come
  // too early to serve both.
  ASSERT_TRUE(PumpUntil([&] { return LWorker.Finished(); }));
  LWorker.WaitFor();
  EXPECT_TRUE(LResult);
  EXPECT_TRUE(LOnMain);
  EXPECT_EQ(LError, "failed on main");

  // From the main thread it runs at once.
  bool LRan = false;
  EXPECT_TRUE(TThread::Synchronize(nullptr, [&] { LRan = true; }));
  EXPECT_TRUE(LRan);
}

TEST(Threads, RemoveQueuedEventsDropsTheOwnersCallsAndReleasesItsWaiter) {
  // Just the addresses of these two matter, as owner keys; their values are never read.
  int LOwner = 0, LOther = 0;
  std::atomic<bool> LDroppedRan{false};
  // -1 means Synchronize has not returned, 0 that its call was dropped, 1 that it ran.
  std::atomic<int> LSyncResult{-1};
  bool LOtherRan = false;
  TThread::ForceQueue(&LOther, [&] { LOtherRan = true; });
  TAnonymousThread LWorker([&] {
    TThread::Queue(&LOwner, [&] { LDroppedRan = true; });
    LSyncResult = TThread::Synchronize(&LOwner, [&] { LDroppedRan = true; }) ? 1 : 0;
  });
  LWorker.Start();
  // The three are LOther's call, the worker's queued call and the Synchronize it is now blocked
  // in.
  ASSERT_TRUE(WaitUntilPending(3));
  TThread::RemoveQueuedEvents(&LOwner);
  EXPECT_EQ(TThread::PendingCount(), 1u);
  LWorker.WaitFor();  // drains the other owner's call meanwhile
  EXPECT_EQ(LSyncResult, 0);
  PumpPending();
  EXPECT_TRUE(LOtherRan);
  EXPECT_FALSE(LDroppedRan);
}

TEST(Threads, AnOwnerFreedByAnEarlierCallLosesItsLaterCallsInTheSameDrain) {
  int LOwner = 0;
  bool LLaterRan = false;
  std::atomic<int> LSyncResult{-1};
  // Queued first, so the removal happens while the drain is already under way and must still reach
  // the calls behind it.
  TThread::ForceQueue(nullptr, [&] { TThread::RemoveQueuedEvents(&LOwner); });  // "frees" the owner
  TThread::ForceQueue(&LOwner, [&] { LLaterRan = true; });
  TAnonymousThread LWorker([&] { LSyncResult = TThread::Synchronize(&LOwner, [] {}) ? 1 : 0; });
  LWorker.Start();
  // All three calls have to be waiting, or the Synchronize could miss the drain this test is
  // about.
  ASSERT_TRUE(WaitUntilPending(3));
  EXPECT_TRUE(TThread::CheckSynchronize());
  LWorker.WaitFor();
  EXPECT_FALSE(LLaterRan);
  EXPECT_EQ(LSyncResult, 0);
  EXPECT_EQ(TThread::PendingCount(), 0u);
}

TEST(Threads, CancelSynchronizeReleasesEveryWaiter) {
  std::atomic<int> LResults{0};
  // A released waiter adds 1 and one whose call ran adds 10, so 2 means both were released, while
  // 11 or 20 would show calls that ran.
  TAnonymousThread A([&] { LResults += TThread::Synchronize(nullptr, [] {}) ? 10 : 1; });
  // Has an owner, unlike A's call, to show that cancelling does not depend on one.
  TAnonymousThread B([&] { LResults += TThread::Synchronize(&LResults, [] {}) ? 10 : 1; });
  A.Start();
  B.Start();
  ASSERT_TRUE(WaitUntilPending(2));
  TThread::CancelSynchronize();
  A.WaitFor();
  B.WaitFor();
  EXPECT_EQ(LResults, 2);
}

TEST(Threads, WaitForOnTheMainThreadKeepsServingSynchronize) {
  std::atomic<int> LValue{0};
  TAnonymousThread LWorker([&] {
    // Each round blocks until the main thread has run its call, so WaitFor has to drain again and
    // again, 20 times over.
    for (int I = 0; I < 20; ++I) TThread::Synchronize(nullptr, [&] { ++LValue; });
  });
  LWorker.Start();
  LWorker.WaitFor();  // would deadlock if it only joined
  EXPECT_EQ(LValue, 20);
}

// Takes a step, then waits for Go; pausing parks it at the top of the loop.
class TStepper : public TThread {
public:
  TStepper() : TThread(true) {}
  // The thread has to end here: once this destructor is done, the events and the Execute it uses
  // are gone.
  ~TStepper() override { TerminateAndWait(); }
  std::atomic<int> Steps{0};
  // Both events reset automatically and start unset, so one SetEvent lets one wait through.
  TEvent Go{false, false};
  TEvent Stepped{false, false};

protected:
  void Execute() override {
    // The only safe point: a pause takes effect here, and termination makes the call return false,
    // even while paused.
    while (WaitWhilePaused()) {
      // Counted before Stepped is set, so whoever wakes on Stepped sees the new number.
      ++Steps;
      Stepped.SetEvent();
      Go.WaitFor();
    }
  }
  // Frees a thread waiting for Go, which could otherwise never get back to the loop condition and
  // see that it was terminated.
  void TerminatedSet() override { Go.SetEvent(); }
};

TEST(Threads, PauseIsCooperative) {
  TStepper LThread;
  LThread.Start();
  ASSERT_EQ(LThread.Stepped.WaitFor(5000), TWaitResult::wrSignaled);
  EXPECT_EQ(LThread.Steps, 1);

  // Pause comes before Go, so the thread cannot slip through another step on its way to the safe
  // point.
  LThread.Pause();
  LThread.Go.SetEvent();  // reaches the safe point and parks there
  // The timeout is the expected result here: no second step within 50 ms.
  EXPECT_EQ(LThread.Stepped.WaitFor(50), TWaitResult::wrTimeout);
  EXPECT_EQ(LThread.Steps, 1);

  // Go was already used up on the way to the safe point, so Resume alone brings step 2.
  LThread.Resume();
  ASSERT_EQ(LThread.Stepped.WaitFor(5000), TWaitResult::wrSignaled);
  EXPECT_EQ(LThread.Steps, 2);

  // Terminating a paused thread ends it.
  LThread.Pause();
  LThread.Terminate();
  LThread.WaitFor();
  EXPECT_TRUE(LThread.Finished());
  EXPECT_EQ(LThread.Steps, 2);
}

TEST(Threads, ExceptionsEscapingExecuteAreKeptAndLogged) {
  TLogCapture LLog;
  TAnonymousThread LWorker([] { throw EInvalidOperation("boom"); });
  LWorker.Start();
  LWorker.WaitFor();
  EXPECT_EQ(LWorker.FatalException(), "boom");
  EXPECT_TRUE(LLog.Contains("boom"));
  // A thread object runs once; starting it again after it has ended throws.
  EXPECT_THROW(LWorker.Start(), EThread);
}

TEST(Locks, EventsResetManuallyOrAutomatically) {
  TEvent LManual(true, false);
  EXPECT_EQ(LManual.WaitFor(0), TWaitResult::wrTimeout);
  EXPECT_EQ(LManual.WaitFor(20), TWaitResult::wrTimeout);
  LManual.SetEvent();
  EXPECT_EQ(LManual.WaitFor(0), TWaitResult::wrSignaled);
  // A manual event stays set through any number of waits until ResetEvent, whereas LAuto below is
  // used up by its first wait.
  EXPECT_EQ(LManual.WaitFor(0), TWaitResult::wrSignaled);
  LManual.ResetEvent();
  EXPECT_FALSE(LManual.IsSet());

  TEvent LAuto(false, true);
  EXPECT_EQ(LAuto.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(LAuto.WaitFor(0), TWaitResult::wrTimeout);

  TEvent LCross;
  std::thread LSetter([&] { LCross.SetEvent(); });
  EXPECT_EQ(LCross.WaitFor(), TWaitResult::wrSignaled);
  LSetter.join();
}

TEST(Locks, CriticalSectionsAndMonitorsAreReentrantAndExclusive) {
  TCriticalSection LSection;
  int LObject = 0;
  LSection.Enter();
  LSection.Enter();
  TMonitor::Enter(&LObject);
  TMonitor::Enter(&LObject);
  // Both start as true, so the checks pass only if the other thread's attempts really failed.
  bool LOtherGotSection = true, LOtherGotMonitor = true;
  // Needs a second thread, since the one holding the locks would simply enter again.
  std::thread([&] {
    LOtherGotSection = LSection.TryEnter();
    LOtherGotMonitor = TMonitor::TryEnter(&LObject);
  }).join();
  EXPECT_FALSE(LOtherGotSection);
  EXPECT_FALSE(LOtherGotMonitor);
  // Every Enter needs its own Leave or Exit; with one missing, the other thread would still be
  // shut out.
  LSection.Leave();
  LSection.Leave();
  TMonitor::Exit(&LObject);
  TMonitor::Exit(&LObject);
  std::thread([&] {
    LOtherGotSection = LSection.TryEnter();
    if (LOtherGotSection) LSection.Leave();
    // Blocks until the monitor is free, so the flag turns true only once the lock is held.
    TMonitorLock LLock(&LObject);
    LOtherGotMonitor = true;
  }).join();
  EXPECT_TRUE(LOtherGotSection);
  EXPECT_TRUE(LOtherGotMonitor);
}

TEST(Clock, ManualClockDrivesStopwatchAndTickCount) {
  TManualClock LClock(5000);
  EXPECT_EQ(Clock::TickCount64(), 5000u);
  EXPECT_EQ(TThread::GetTickCount64(), 5000u);
  TStopwatch LWatch = TStopwatch::StartNew();
  LClock.AdvanceMs(150);
  EXPECT_EQ(LWatch.ElapsedMilliseconds(), 150);
  // One tick is 100 ns: 150 ms / 100 ns = 1,500,000.
  EXPECT_EQ(LWatch.ElapsedTicks(), 1500000);
  LWatch.Stop();
  LClock.AdvanceMs(1000);
  EXPECT_EQ(LWatch.ElapsedMilliseconds(), 150);
  LWatch.Start();
  LClock.AdvanceNs(2500000);
  // Start goes on from the stopped total: 150 ms + 2.5 ms = 152,500,000 ns, without the 1000 ms
  // that passed while stopped.
  EXPECT_EQ(LWatch.ElapsedNanoseconds(), 152500000);
  LWatch.Restart();
  EXPECT_EQ(LWatch.ElapsedNanoseconds(), 0);
  EXPECT_TRUE(LWatch.IsRunning());
}

}  // namespace
}  // namespace Vexaris
