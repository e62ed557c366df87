// Latency and idle cost of the input controller.
//
// Latency: a key-down is injected at a random phase of the handler's poll and timed until the
// hot key's OnTriggered runs on the main thread; p50 and p99 are printed next to the 10 ms poll
// interval that bounds the handler's share of it.
// Idle: the CPU time the controller's threads use per second with nothing happening, next to a
// poll loop of the same interval that yields between checks instead of sleeping.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "input/Vexaris.Controller.Input.Units.h"
#include "input/Vexaris.Controller.Input.h"
#include "os/LowLevelHooks.h"
#include "rtl/Clock.h"
#include "rtl/Threads.h"
#include "support/TestSupport.h"

namespace {

using namespace Vexaris;
using SteadyClock = std::chrono::steady_clock;
using Testing::PumpFor;
using Testing::PumpUntil;

double CpuSeconds(int AWho) {
  rusage usage{};
  getrusage(AWho, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> AValues, double AFraction) {
  std::sort(AValues.begin(), AValues.end());
  const auto index = static_cast<std::size_t>(AFraction * double(AValues.size() - 1) + 0.5);
  return AValues[std::min(index, AValues.size() - 1)];
}

void BM_KeyDownToTriggered(benchmark::State& AState) {
  const int samples = int(AState.range(0));
  std::vector<double> latencies;
  for (auto _ : AState) {
    TVexarisInputController controller(nullptr);
    controller.SetSupported({TVexarisInputDeviceType::Keyboard});
    TVexarisHotKeyItem* key = controller.AddHotKey("KEY_A");
    key->AddInput(TVexarisInputDeviceType::Keyboard, 'A');
    key->SetLockTime(0);
    SteadyClock::time_point fired;
    bool triggered = false;
    key->SetOnTriggered([&](TVexarisHotKeyItem*, const TVexarisHotKeyRaw&, TVexarisInputMode) {
      if (!triggered) fired = SteadyClock::now();
      triggered = true;
    });
    int ups = 0;
    controller.SetOnKeyUp([&](TObject*, int) { ++ups; });
    controller.SetEnabled(true);
    PumpUntil([] { return LowLevelHookCount(WH_KEYBOARD_LL) == 1; });
    std::mt19937 random(42);
    std::uniform_int_distribution<std::uint32_t> phase(0, 9);  // ms into the 10 ms poll
    for (int i = 0; i < samples; ++i) {
      PumpFor(1 + phase(random));
      triggered = false;
      const auto start = SteadyClock::now();
      InjectKeyEvent('A', true);
      if (!PumpUntil([&] { return triggered; })) {
        AState.SkipWithError("hot key never fired");
        return;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(fired - start).count());
      InjectKeyEvent('A', false);
      PumpUntil([&] { return ups == i + 1; });
    }
    AState.SetIterationTime(0.001 * Percentile(latencies, 0.5));
  }
  const double p50 = Percentile(latencies, 0.5);
  const double p99 = Percentile(latencies, 0.99);
  AState.counters["p50_ms"] = p50;
  AState.counters["p99_ms"] = p99;
  AState.counters["poll_ms"] = 10;
  std::printf("key-down -> OnTriggered: p50 %.2f ms, p99 %.2f ms; poll interval 10 ms (p50/poll %.2f, p99/poll %.2f)\n",
              p50, p99, p50 / 10, p99 / 10);
}
BENCHMARK(BM_KeyDownToTriggered)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The peer: a loop that checks a stopwatch and yields until its 10 ms interval has passed.
double YieldingPollCpuPerSecond(std::chrono::milliseconds ADuration) {
  std::atomic<bool> stop{false};
  double cpu = 0;
  std::thread peer([&] {
    const double begin = CpuSeconds(RUSAGE_THREAD);
    auto last = SteadyClock::now();
    int polls = 0;
    while (!stop) {
      if (SteadyClock::now() - last >= std::chrono::milliseconds(10)) {
        last = SteadyClock::now();
        ++polls;
      }
      std::this_thread::yield();
    }
    cpu = CpuSeconds(RUSAGE_THREAD) - begin;
    benchmark::DoNotOptimize(polls);
  });
  std::this_thread::sleep_for(ADuration);
  stop = true;
  peer.join();
  return cpu / std::chrono::duration<double>(ADuration).count();
}

// The floor: a thread that does nothing but sleep to its next 10 ms deadline.
double SleepingPollCpuPerSecond(std::chrono::milliseconds ADuration) {
  double cpu = 0;
  std::thread floor([&] {
    const double begin = CpuSeconds(RUSAGE_THREAD);
    std::mutex lock;
    std::condition_variable never;
    auto next = SteadyClock::now();
    const auto end = next + ADuration;
    while (SteadyClock::now() < end) {
      next += std::chrono::milliseconds(10);
      std::unique_lock guard(lock);
      never.wait_until(guard, next, [] { return false; });
    }
    cpu = CpuSeconds(RUSAGE_THREAD) - begin;
  });
  floor.join();
  return cpu / std::chrono::duration<double>(ADuration).count();
}

void BM_IdleThreadsCpu(benchmark::State& AState) {
  const std::chrono::milliseconds window(AState.range(0));
  double ours = 0;
  for (auto _ : AState) {
    TVexarisInputController controller(nullptr);
    controller.AddHotKey("KEY_A")->AddInput(TVexarisInputDeviceType::Keyboard, 'A');
    controller.SetEnabled(true);
    PumpFor(300);  // let every handler start its device
    // The main thread pumps as an application loop would; its own share is taken out.
    const double processBefore = CpuSeconds(RUSAGE_SELF);
    const double mainBefore = CpuSeconds(RUSAGE_THREAD);
    const auto start = SteadyClock::now();
    while (SteadyClock::now() - start < window) TThread::CheckSynchronize(50);
    const double workers = (CpuSeconds(RUSAGE_SELF) - processBefore) - (CpuSeconds(RUSAGE_THREAD) - mainBefore);
    ours = workers / std::chrono::duration<double>(window).count();
    AState.SetIterationTime(std::chrono::duration<double>(window).count());
  }
  const double peer = YieldingPollCpuPerSecond(window);
  const double floor = SleepingPollCpuPerSecond(window);
  AState.counters["threads_cpu_ms_per_s"] = ours * 1000;
  AState.counters["yielding_poll_cpu_ms_per_s"] = peer * 1000;
  AState.counters["bare_sleeper_cpu_ms_per_s"] = floor * 1000;
  std::printf("idle controller (keyboard, mouse, gamepad handlers and detection): %.2f ms CPU per second; "
              "one yielding 10 ms poll loop: %.1f ms per second (ratio %.4f); "
              "one bare 10 ms sleeper: %.2f ms per second\n",
              ours * 1000, peer * 1000, peer > 0 ? ours / peer : 0.0, floor * 1000);
}
BENCHMARK(BM_IdleThreadsCpu)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  TThread::SetMainThread();
  InitializeInputUnits();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  FinalizeInputUnits();
  TThread::CheckSynchronize(0);
  return 0;
}
