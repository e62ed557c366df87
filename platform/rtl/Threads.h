#pragma once
// Stands in for the run-time library's thread class and its hand-over to the main thread.
//
// The main-thread queue is drained by the application loop, or explicitly by tests through
// CheckSynchronize. Pausing is cooperative: no thread is ever suspended from outside.
//
// A class derived from TThread must stop its thread in its own destructor (TerminateAndWait)
// before its members go away; the base destructor only catches what was forgotten.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "rtl/Locks.h"

namespace Vexaris {

class TThread {
public:
  using TThreadProcedure = std::function<void()>;

  explicit TThread(bool ACreateSuspended = true);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  bool Started() const { return FStarted.load(); }
  bool Finished() const { return FFinished.load(); }
  // Joins the thread. On the main thread it keeps draining the main-thread queue meanwhile,
  // so a worker inside Synchronize cannot deadlock it.
  void WaitFor();
  void TerminateAndWait();

  // Cooperative pause: Execute loops call WaitWhilePaused at their safe points.
  void Pause();
  void Resume();
  bool Paused() const { return FPaused.load(); }

  // The message of an exception that escaped Execute, or empty.
  std::string FatalException() const;
  std::thread::id ThreadID() const { return FThreadId; }

  // The TThread running the caller, or nullptr on threads we did not start.
  static TThread* CurrentThread();
  static void Sleep(std::uint32_t AMs);
  static void Yield();
  static std::uint64_t GetTickCount64();

  // Main thread hand-over. The owner tags a call so that it can be dropped when the owner
  // goes away (RemoveQueuedEvents); nullptr means no owner.
  static bool IsMainThread();
  static void SetMainThread();  // the calling thread becomes the main thread
  // Runs at once on the main thread; otherwise appends to the queue and returns.
  static void Queue(const void* AOwner, TThreadProcedure AProc);
  // Always appends, even on the main thread.
  static void ForceQueue(const void* AOwner, TThreadProcedure AProc);
  // Runs on the main thread and waits. Returns false when the call was dropped before it
  // ran (RemoveQueuedEvents, CancelSynchronize). An exception of the call is re-raised here.
  static bool Synchronize(const void* AOwner, TThreadProcedure AProc);
  // Drops queued calls of the owner and releases its waiting Synchronize callers.
  static void RemoveQueuedEvents(const void* AOwner);
  // Releases every waiting Synchronize caller and drops all queued calls (shutdown).
  static void CancelSynchronize();
  // Runs the queued calls (main thread only). Waits up to ATimeoutMs for a first call when
  // the queue is empty. Returns true when it ran at least one call.
  static bool CheckSynchronize(std::uint32_t ATimeoutMs = 0);
  static std::size_t PendingCount();

protected:
  virtual void Execute() = 0;
  // Called on the terminating thread after Terminated became true; wake waits here.
  virtual void TerminatedSet() {}

  // Blocks while paused; returns false when the thread was terminated.
  bool WaitWhilePaused();
  // Sleeps up to AMs; returns early (true) when terminated.
  bool SleepUnlessTerminated(std::uint32_t AMs);
  // Sleeps until the absolute deadline on the steady clock; returns early (true) when terminated.
  bool SleepUntilUnlessTerminated(std::chrono::steady_clock::time_point ADeadline);

  void Queue(TThreadProcedure AProc) { Queue(this, std::move(AProc)); }
  bool Synchronize(TThreadProcedure AProc) { return Synchronize(this, std::move(AProc)); }

private:
  void Run();

  std::thread FThread;
  std::thread::id FThreadId;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FPaused{false};
  mutable std::mutex FStateLock;
  std::condition_variable FStateChanged;
  std::string FFatalException;
};

// A thread that runs one procedure (the anonymous thread of the run-time library).
class TAnonymousThread : public TThread {
public:
  explicit TAnonymousThread(TThreadProcedure AProc) : TThread(true), FProc(std::move(AProc)) {}
  ~TAnonymousThread() override { TerminateAndWait(); }

protected:
  void Execute() override { FProc(); }

private:
  TThreadProcedure FProc;
};

}  // namespace Vexaris
