#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rtl/Clock.h"
#include "rtl/WorkCount.h"
#include "ui/Timer.h"

namespace Vexaris {
namespace {

// A source taken out while another thread reads through it is no longer in use when SetSource
// returns, so its owner may free it then (a test's manual clock ending while a worker thread
// still reads the time).
TEST(Clock, ASourceTakenOutIsNoLongerReadWhenSetSourceReturns) {
  struct TSlowSource : IClockSource {
    mutable std::atomic<bool> Entered{false};
    mutable std::atomic<bool> Left{false};
    std::uint64_t NowNanoseconds() const override {
      Entered = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Left = true;
      return 7;
    }
  };
  auto Source = std::make_unique<TSlowSource>();
  const IClockSource* Previous = Clock::SetSource(Source.get());
  std::uint64_t Read = 0;
  std::thread Reader([&] { Read = Clock::NowNanoseconds(); });
  while (!Source->Entered) std::this_thread::yield();
  EXPECT_EQ(Clock::SetSource(Previous), Source.get());
  EXPECT_TRUE(Source->Left) << "taken out while a read was inside it";
  Source.reset();
  Reader.join();
  EXPECT_EQ(Read, 7u);
}

// Runs AStep on a thread of its own and fails when it has not ended within five seconds. A step
// that hangs cannot be stopped: the process ends then, so the suite fails instead of hanging.
template <class F>
void WithinTimeLimit(const char* AWhat, F&& AStep) {
  std::atomic<bool> Done{false};
  std::thread Worker([&] {
    AStep();
    Done = true;
  });
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!Done && std::chrono::steady_clock::now() < Deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!Done) {
    std::fprintf(stderr, "%s did not end within five seconds\n", AWhat);
    std::fflush(nullptr);
    std::_Exit(1);
  }
  Worker.join();
}

// The source the clock reads now, without reading through it.
const IClockSource* Installed() {
  const IClockSource* Current = Clock::SetSource(nullptr);
  Clock::SetSource(Current);
  return Current;
}

// Manual clocks freed in any order leave the newest one still alive installed, and the system's
// clock once all are gone: never a freed one.
TEST(Clock, ManualClocksFreedInAnyOrderLeaveALiveSource) {
  const std::vector<std::vector<int>> Orders = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& Order : Orders) {
    SCOPED_TRACE(testing::PrintToString(Order));
    WithinTimeLimit("freeing manual clocks", [&] {
      ASSERT_EQ(Installed(), nullptr);
      std::unique_ptr<TManualClock> Clocks[3];
      for (int I = 0; I < 3; ++I) Clocks[I] = std::make_unique<TManualClock>(1000 * (I + 1));
      for (const int Freed : Order) {
        Clocks[Freed].reset();
        const TManualClock* Newest = nullptr;
        for (const auto& C : Clocks)
          if (C) Newest = C.get();
        EXPECT_EQ(Installed(), Newest) << "after freeing clock " << Freed;
        if (Newest) {
          EXPECT_EQ(Clock::NowNanoseconds(), Newest->NowNanoseconds());
        }
      }
    });
    Clock::SetSource(nullptr);  // a broken run must not leave a freed source behind
  }
}

// A source whose read throws leaves no read in progress behind: setting the source, and making
// and freeing a manual clock, on another thread still end.
TEST(Clock, AReadThatThrowsLeavesNoReadInProgress) {
  struct TThrowing : IClockSource {
    std::uint64_t NowNanoseconds() const override { throw std::runtime_error("no time"); }
  };
  TThrowing Throwing;
  const IClockSource* Previous = Clock::SetSource(&Throwing);
  EXPECT_THROW(Clock::NowNanoseconds(), std::runtime_error);
  WithinTimeLimit("SetSource after a read that threw", [&] { EXPECT_EQ(Clock::SetSource(Previous), &Throwing); });
  WithinTimeLimit("a manual clock after a read that threw", [] {
    TManualClock Manual(3000);
    EXPECT_EQ(Clock::TickCount64(), 3000u);
  });
  EXPECT_EQ(Installed(), Previous);
}

// A source may change the clock from inside its own read (say, one that hands over to a manual
// clock on first use): the change waits neither for the read it is in nor for other threads
// doing the same at once, which would wait for it in turn. Every read ends with the source's
// time and the clock it handed over to is installed.
TEST(Clock, SetSourceFromInsideReadsWaitsNeitherForItselfNorForOtherSuchReads) {
  struct THandOver : IClockSource {
    int Readers = 1;  // reads inside at once before any sets the source
    mutable std::atomic<int> Inside{0};
    const IClockSource* Next = nullptr;
    std::uint64_t NowNanoseconds() const override {
      ++Inside;
      const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (Inside.load() < Readers && std::chrono::steady_clock::now() < Deadline) std::this_thread::yield();
      Clock::SetSource(Next);
      return 42;
    }
  };
  for (const int Readers : {1, 2}) {
    SCOPED_TRACE(Readers);
    TManualClock Manual(5000);
    THandOver HandOver;
    HandOver.Readers = Readers;
    HandOver.Next = &Manual;
    Clock::SetSource(&HandOver);
    std::vector<std::uint64_t> Reads(std::size_t(Readers), 0);
    WithinTimeLimit("reads that set the source", [&] {
      std::vector<std::thread> Threads;
      for (int I = 0; I < Readers; ++I) Threads.emplace_back([&, I] { Reads[std::size_t(I)] = Clock::NowNanoseconds(); });
      for (std::thread& T : Threads) T.join();
    });
    EXPECT_EQ(HandOver.Inside.load(), Readers) << "the reads did not overlap";
    EXPECT_EQ(Reads, std::vector<std::uint64_t>(std::size_t(Readers), 42u));
    EXPECT_EQ(Installed(), &Manual);
    EXPECT_EQ(Clock::TickCount64(), 5000u);
  }
}

// Setting the source, and freeing a manual clock, while eight threads read the clock without pause
// end: they wait for the reads in the source they take out only, never for reads that start
// after. A source taken out is never read once SetSource has returned.
TEST(Clock, SetSourceEndsWhileOtherThreadsReadWithoutPause) {
  struct TCounted : IClockSource {
    mutable std::atomic<bool> Gone{false};
    mutable std::atomic<int> ReadWhenGone{0};
    // A read that takes a while, so the readers' reads overlap all the time.
    std::uint64_t NowNanoseconds() const override {
      const auto Until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
      while (std::chrono::steady_clock::now() < Until) {
      }
      if (Gone) ++ReadWhenGone;
      return 7;
    }
  };
  std::atomic<bool> Stop{false};
  std::atomic<std::uint64_t> Reads{0};
  std::vector<std::thread> Readers;
  for (int I = 0; I < 8; ++I)
    Readers.emplace_back([&] {
      while (!Stop) {
        (void)Clock::NowNanoseconds();
        ++Reads;
      }
    });
  TCounted Sources[20];
  Clock::SetSource(&Sources[0]);
  while (Reads < 1000) std::this_thread::yield();
  WithinTimeLimit("SetSource beside eight reading threads", [&] {
    for (std::size_t I = 1; I < std::size(Sources); ++I) {
      const IClockSource* Previous = Clock::SetSource(&Sources[I]);
      EXPECT_EQ(Previous, &Sources[I - 1]);
      static_cast<const TCounted*>(Previous)->Gone = true;
    }
    static_cast<const TCounted*>(Clock::SetSource(nullptr))->Gone = true;
    TManualClock Manual(1000);
  });
  const std::uint64_t Before = Reads;
  while (Reads < Before + 1000) std::this_thread::yield();
  Stop = true;
  for (std::thread& T : Readers) T.join();
  for (const TCounted& Source : Sources) EXPECT_EQ(Source.ReadWhenGone.load(), 0);
  EXPECT_EQ(Installed(), nullptr);
}

// A source owned by whoever takes it out of the clock; freed, it leaves a mark.
struct TOwnedSource : IClockSource {
  static constexpr std::uint64_t Alive = 0x0a11fe, Freed = 0xf4eed;
  std::uint64_t Mark = Alive;
  ~TOwnedSource() override { Mark = Freed; }
  // A read that takes a little while, so reads are inside a source when it is switched.
  std::uint64_t NowNanoseconds() const override {
    const std::uint64_t First = Mark;
    for (int I = 0; I < 200; ++I) asm volatile("");
    return First == Alive ? Mark : First;
  }
};

// Eight threads read the clock without pause while two others install new sources and free the
// ones they take out, as a test's clocks come and go beside worker threads. No read is inside a
// source once SetSource has handed it back: a freed source's mark tells a plain build, and the
// sanitizers report the read of freed memory itself.
TEST(Clock, SourcesTheirTakersFreeAreReadByNoThread) {
  ASSERT_EQ(Installed(), nullptr);
  std::atomic<bool> Stop{false};
  std::atomic<std::uint64_t> Reads{0}, FreedReads{0}, Switches{0};
  std::vector<std::thread> Readers;
  for (int I = 0; I < 8; ++I)
    Readers.emplace_back([&] {
      while (!Stop) {
        if (Clock::NowNanoseconds() == TOwnedSource::Freed) ++FreedReads;
        ++Reads;
      }
    });
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::vector<std::thread> Switchers;
  for (int I = 0; I < 2; ++I)
    Switchers.emplace_back([&] {
      while (std::chrono::steady_clock::now() < Until) {
        delete static_cast<const TOwnedSource*>(Clock::SetSource(new TOwnedSource));
        ++Switches;
      }
    });
  for (std::thread& T : Switchers) T.join();
  delete static_cast<const TOwnedSource*>(Clock::SetSource(nullptr));
  Stop = true;
  for (std::thread& T : Readers) T.join();
  EXPECT_GT(Switches.load(), 20u) << "too few switches to show anything";
  EXPECT_GT(Reads.load(), 10000u);
  EXPECT_EQ(FreedReads.load(), 0u);
}

// A manual clock installed before any timer is made, so due times are on its scale.
class TimerTest : public testing::Test {
protected:
  TManualClock FClock{1000};

  static std::unique_ptr<TTimer> MakeTimer(std::uint32_t AInterval, int& ACount) {
    auto LTimer = std::make_unique<TTimer>(nullptr);
    LTimer->SetInterval(AInterval);
    LTimer->SetOnTimer([&ACount](TObject*) { ++ACount; });
    return LTimer;
  }
  void Advance(std::uint64_t AMs) {
    FClock.AdvanceMs(AMs);
    TTimer::ProcessTimers();
  }
};

TEST_F(TimerTest, FiresEveryIntervalWithoutBursts) {
  int LCount = 0;
  auto LTimer = MakeTimer(100, LCount);
  EXPECT_EQ(TTimer::MillisecondsToNextTimer(), 100);
  Advance(99);
  EXPECT_EQ(LCount, 0);
  Advance(1);
  EXPECT_EQ(LCount, 1);
  Advance(100);
  EXPECT_EQ(LCount, 2);
  // Several periods late: one firing, then a full period from now.
  Advance(350);
  EXPECT_EQ(LCount, 3);
  EXPECT_EQ(TTimer::MillisecondsToNextTimer(), 100);
  Advance(99);
  EXPECT_EQ(LCount, 3);
  Advance(1);
  EXPECT_EQ(LCount, 4);
}

TEST_F(TimerTest, SettingsRestartOrStopThePeriod) {
  int LCount = 0;
  auto LTimer = MakeTimer(100, LCount);
  Advance(60);
  LTimer->SetInterval(50);  // counts from now
  Advance(40);
  EXPECT_EQ(LCount, 0);
  Advance(10);
  EXPECT_EQ(LCount, 1);

  LTimer->SetEnabled(false);
  Advance(500);
  EXPECT_EQ(LCount, 1);
  EXPECT_EQ(TTimer::MillisecondsToNextTimer(), -1);
  LTimer->SetEnabled(true);
  Advance(50);
  EXPECT_EQ(LCount, 2);

  LTimer->SetInterval(0);
  Advance(500);
  LTimer->SetInterval(10);
  LTimer->SetOnTimer(nullptr);
  Advance(500);
  EXPECT_EQ(LCount, 2);

  // Owned timers stop with their owner.
  TComponent* LOwner = new TComponent(nullptr);
  auto* LOwned = new TTimer(LOwner);
  LOwned->SetInterval(10);
  LOwned->SetOnTimer([&](TObject* ASender) { LCount += ASender == LOwned ? 100 : 1000; });
  Advance(10);
  EXPECT_EQ(LCount, 102);
  delete LOwner;
  Advance(10);
  EXPECT_EQ(LCount, 102);
}

TEST_F(TimerTest, HandlerMayFreeOrChangeTimers) {
  int LOther = 0;
  std::string LLog;
  // Frees itself and a second timer due in the same pass; the second must not fire.
  auto* LSelfFreeing = new TTimer(nullptr);
  auto* LVictim = new TTimer(nullptr);
  LSelfFreeing->SetInterval(10);
  LVictim->SetInterval(10);
  const std::string LTag = "captured state";
  LSelfFreeing->SetOnTimer([&, LTag](TObject* ASender) {
    delete LVictim;
    delete static_cast<TTimer*>(ASender);
    LLog += LTag;  // the handler's own state must outlive the timer
  });
  LVictim->SetOnTimer([&](TObject*) { LLog += "victim "; });
  auto LSurvivor = MakeTimer(10, LOther);
  Advance(10);
  EXPECT_EQ(LLog, "captured state");
  EXPECT_EQ(LOther, 1);

  // Disables itself, and replaces its own handler while running.
  int LFirings = 0;
  auto LTimer = std::make_unique<TTimer>(nullptr);
  LTimer->SetInterval(10);
  LTimer->SetOnTimer([&, LTag](TObject*) {
    ++LFirings;
    LTimer->SetOnTimer(nullptr);
    LLog = LTag;
    LTimer->SetEnabled(false);
  });
  Advance(10);
  Advance(10);
  EXPECT_EQ(LFirings, 1);
}

TEST_F(TimerTest, FiresOnlyOnTheMainThread) {
  int LCount = 0;
  auto LTimer = MakeTimer(10, LCount);
  FClock.AdvanceMs(10);
  std::thread([] { TTimer::ProcessTimers(); }).join();
  EXPECT_EQ(LCount, 0);
  TTimer::ProcessTimers();
  EXPECT_EQ(LCount, 1);
}

// Many running timers (a form of camera controllers runs one each): starting, firing, stopping and
// freeing each costs the same among many as among a few, so the work grows with their number, not
// its square; each fires once when due, and one stopped by an earlier handler does not.
TEST_F(TimerTest, ManyTimersStartFireAndStopAtTheSameCostEach) {
  const int Sizes[2] = {300, 1200};
  std::uint64_t Work[2] = {};
  for (int S = 0; S < 2; ++S) {
    SCOPED_TRACE(Sizes[S]);
    std::vector<int> Counts(std::size_t(Sizes[S]), 0);
    std::vector<std::unique_ptr<TTimer>> Timers;
    WorkCount::Reset();
    // The first handler stops the last timer, due in the same pass.
    Timers.push_back(std::make_unique<TTimer>(nullptr));
    Timers.front()->SetInterval(10);
    Timers.front()->SetOnTimer([&](TObject*) {
      ++Counts.front();
      Timers.back()->SetEnabled(false);
    });
    for (std::size_t I = 1; I < Counts.size(); ++I) Timers.push_back(MakeTimer(10, Counts[I]));
    Advance(10);
    for (std::size_t I = 1; I < Timers.size(); I += 2) Timers[I]->SetEnabled(false);
    Timers.clear();
    Work[S] = WorkCount::Get(WorkCount::TWork::Comparisons) + WorkCount::Get(WorkCount::TWork::NodesVisited);
    EXPECT_EQ(Counts.back(), 0);
    Counts.pop_back();
    EXPECT_EQ(std::count(Counts.begin(), Counts.end(), 1), std::ptrdiff_t(Counts.size()));
    EXPECT_EQ(TTimer::MillisecondsToNextTimer(), -1);
  }
  ASSERT_GT(Work[0], 0u);  // the work is counted
  // Four times the timers: about four times the work (sixteen when each is searched for).
  EXPECT_LE(double(Work[1]) / double(Work[0]), 5.0) << Work[0] << " -> " << Work[1];
}

}  // namespace
}  // namespace Vexaris
