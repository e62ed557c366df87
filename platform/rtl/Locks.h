#pragma once
// Stands in for critical sections, per-object monitors and events of the run-time library.
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

namespace Vexaris {

constexpr std::uint32_t INFINITE = std::numeric_limits<std::uint32_t>::max();

// Re-entrant, like the original: the owning thread may enter again.
class TCriticalSection {
public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  // BasicLockable, so std::lock_guard and std::scoped_lock work.
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

private:
  std::recursive_mutex FMutex;
};

// A re-entrant lock bound to any object's address, created on first use and dropped when the
// last holder leaves.
class TMonitor {
public:
  static void Enter(const void* AObject);
  static bool TryEnter(const void* AObject);
  static void Exit(const void* AObject);
};

// Holds an object's monitor for one scope.
class TMonitorLock {
public:
  explicit TMonitorLock(const void* AObject) : FObject(AObject) { TMonitor::Enter(FObject); }
  ~TMonitorLock() { TMonitor::Exit(FObject); }
  TMonitorLock(const TMonitorLock&) = delete;
  TMonitorLock& operator=(const TMonitorLock&) = delete;

private:
  const void* FObject;
};

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

class TEvent {
public:
  explicit TEvent(bool AManualReset = true, bool AInitialState = false)
      : FManualReset(AManualReset), FSignaled(AInitialState) {}
  void SetEvent();
  void ResetEvent();
  TWaitResult WaitFor(std::uint32_t ATimeoutMs = INFINITE);
  bool IsSet() const;

private:
  mutable std::mutex FMutex;
  std::condition_variable FCondition;
  const bool FManualReset;
  bool FSignaled;
};

}  // namespace Vexaris
