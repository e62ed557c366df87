/*
 * Runs worker threads and passes procedures from them to the main thread through one process-wide
 * queue. Post appends a call and CheckSynchronize, on the main thread, takes calls from the front
 * and runs them. A Synchronize caller sleeps on a state shared with its queued call until Release
 * marks it finished, either because the call ran or because it was dropped. Each thread object
 * also has its own lock and condition, which serve pausing, sleeping and termination.
 */
#include "rtl/Threads.h"

#include <deque>
#include <memory>

#include "rtl/Clock.h"
#include "rtl/Exceptions.h"
#include "rtl/Log.h"

namespace Vexaris {
namespace {

// One waiting Synchronize caller.
struct TSyncState {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  bool Ran = false;
  std::exception_ptr Error;
};

// Sync stays null for calls nobody waits on; dropping one of those needs no Release.
struct TQueuedCall {
  const void* Owner = nullptr;
  TThread::TThreadProcedure Proc;
  std::shared_ptr<TSyncState> Sync;  // set for Synchronize calls
  std::uint64_t Sequence = 0;
};

struct TMainQueue {
  std::mutex Lock;
  std::condition_variable Posted;
  std::deque<TQueuedCall> Calls;
  std::uint64_t NextSequence = 1;
  std::atomic<std::thread::id> MainThread{std::this_thread::get_id()};
};

// Never destroyed: worker threads an application leaves running at exit() still queue calls
// while static destruction runs, so it must not free the queue under them.
TMainQueue& MainQueue() {
  static TMainQueue& queue = *new TMainQueue;
  return queue;
}

// Static initialisation runs on the process's main thread.
[[maybe_unused]] const bool GMainThreadSet = [] {
  // The first call builds the queue and records the calling thread as the main one, so it is made
  // here, before any worker could be first.
  MainQueue();
  return true;
}();

thread_local TThread* GCurrentThread = nullptr;

// Must be called once a synchronized call leaves the queue, whether it ran or not; otherwise its
// caller waits forever.
void Release(TSyncState& AState, bool ARan, std::exception_ptr AError) {
  {
    std::lock_guard guard(AState.Lock);
    AState.Finished = true;
    AState.Ran = ARan;
    AState.Error = std::move(AError);
  }
  AState.Done.notify_all();
}

void Post(TQueuedCall ACall) {
  auto& queue = MainQueue();
  {
    std::lock_guard guard(queue.Lock);
    // Numbering and appending under one lock keeps the queue sorted by Sequence, which
    // CheckSynchronize relies on to know where to stop.
    ACall.Sequence = queue.NextSequence++;
    queue.Calls.push_back(std::move(ACall));
  }
  queue.Posted.notify_all();
}

}  // namespace

TThread::TThread(bool ACreateSuspended) {
  if (!ACreateSuspended) Start();
}

TThread::~TThread() {
  // Destroying a std::thread that is still joinable ends the process, so a running thread is told
  // to stop and joined first.
  if (FThread.joinable()) {
    Terminate();
    FThread.join();
  }
  // Calls tagged with this object would otherwise run later against freed memory.
  RemoveQueuedEvents(this);
}

void TThread::Start() {
  // The exchange lets exactly one caller through. The flag is never reset, so a finished thread
  // cannot be started again.
  if (FStarted.exchange(true)) throw EThread("Thread already started");
  FThread = std::thread([this] { Run(); });
  FThreadId = FThread.get_id();
}

void TThread::Run() {
  GCurrentThread = this;
  try {
    Execute();
  } catch (const std::exception& e) {
    {
      std::lock_guard guard(FStateLock);
      FFatalException = e.what();
    }
    Log::d(std::string("Thread terminated by exception: ") + e.what());
  } catch (...) {
    {
      std::lock_guard guard(FStateLock);
      FFatalException = "unknown exception";
    }
    Log::d("Thread terminated by an unknown exception");
  }
  // Set only after Execute has ended and any failure text is stored; WaitFor on the main thread
  // polls this flag.
  FFinished = true;
  GCurrentThread = nullptr;
}

void TThread::Terminate() {
  {
    // The flag changes under the lock so that a waiter which has just tested it, but is not yet
    // asleep, cannot miss the notification.
    std::lock_guard guard(FStateLock);
    FTerminated = true;
  }
  FStateChanged.notify_all();
  TerminatedSet();
}

void TThread::WaitFor() {
  // Never started or already joined, so a repeated WaitFor is harmless.
  if (!FThread.joinable()) return;
  if (std::this_thread::get_id() == FThreadId) throw EThread("Cannot call WaitFor on the current thread");
  // The end of the thread does not signal the queue, so each wait is limited to 2 ms before
  // FFinished is read again.
  if (IsMainThread()) {
    while (!FFinished.load()) CheckSynchronize(2);
  }
  FThread.join();
}

void TThread::TerminateAndWait() {
  Terminate();
  WaitFor();
}

void TThread::Pause() { FPaused = true; }

void TThread::Resume() {
  {
    std::lock_guard guard(FStateLock);
    FPaused = false;
  }
  FStateChanged.notify_all();
}

std::string TThread::FatalException() const {
  std::lock_guard guard(FStateLock);
  return FFatalException;
}

bool TThread::WaitWhilePaused() {
  std::unique_lock guard(FStateLock);
  // Termination also ends the wait, so a paused thread can be stopped without a Resume.
  FStateChanged.wait(guard, [this] { return !FPaused.load() || FTerminated.load(); });
  return !FTerminated.load();
}

bool TThread::SleepUnlessTerminated(std::uint32_t AMs) {
  return SleepUntilUnlessTerminated(std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs));
}

bool TThread::SleepUntilUnlessTerminated(std::chrono::steady_clock::time_point ADeadline) {
  std::unique_lock guard(FStateLock);
  // Resume notifies the same condition, but the predicate sends the sleeper back until the
  // deadline. The result is the predicate's last value: false after a full sleep.
  return FStateChanged.wait_until(guard, ADeadline, [this] { return FTerminated.load(); });
}

TThread* TThread::CurrentThread() { return GCurrentThread; }

void TThread::Sleep(std::uint32_t AMs) { std::this_thread::sleep_for(std::chrono::milliseconds(AMs)); }

void TThread::Yield() { std::this_thread::yield(); }

std::uint64_t TThread::GetTickCount64() { return Clock::TickCount64(); }

bool TThread::IsMainThread() { return std::this_thread::get_id() == MainQueue().MainThread.load(); }

void TThread::SetMainThread() { MainQueue().MainThread = std::this_thread::get_id(); }

void TThread::Queue(const void* AOwner, TThreadProcedure AProc) {
  // On the main thread the call runs ahead of those already queued, and its exceptions go straight
  // to the caller.
  if (IsMainThread()) {
    AProc();
    return;
  }
  ForceQueue(AOwner, std::move(AProc));
}

void TThread::ForceQueue(const void* AOwner, TThreadProcedure AProc) {
  Post(TQueuedCall{AOwner, std::move(AProc), nullptr});
}

bool TThread::Synchronize(const void* AOwner, TThreadProcedure AProc) {
  if (IsMainThread()) {
    AProc();
    return true;
  }
  // Shared ownership, because the waiter may wake and return while Release is still about to
  // notify.
  auto state = std::make_shared<TSyncState>();
  Post(TQueuedCall{AOwner, std::move(AProc), state});
  std::exception_ptr error;
  bool ran = false;
  {
    std::unique_lock guard(state->Lock);
    state->Done.wait(guard, [&] { return state->Finished; });
    // Take the error out under the lock, so the exception is released on this thread only and
    // never by the main thread dropping its copy of the state.
    error = std::move(state->Error);
    ran = state->Ran;
  }
  if (error) std::rethrow_exception(error);
  return ran;
}

void TThread::RemoveQueuedEvents(const void* AOwner) {
  // Dropped calls are collected here and destroyed after the queue lock is released, since
  // destroying a procedure can run destructors that use the queue again. A call CheckSynchronize
  // has already taken out is not affected.
  std::deque<TQueuedCall> dropped;
  {
    auto& queue = MainQueue();
    std::lock_guard guard(queue.Lock);
    for (auto it = queue.Calls.begin(); it != queue.Calls.end();) {
      if (it->Owner == AOwner) {
        dropped.push_back(std::move(*it));
        it = queue.Calls.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& call : dropped) {
    if (call.Sync) Release(*call.Sync, false, nullptr);
  }
}

void TThread::CancelSynchronize() {
  std::deque<TQueuedCall> dropped;
  {
    auto& queue = MainQueue();
    std::lock_guard guard(queue.Lock);
    dropped.swap(queue.Calls);
  }
  for (auto& call : dropped) {
    if (call.Sync) Release(*call.Sync, false, nullptr);
  }
}

bool TThread::CheckSynchronize(std::uint32_t ATimeoutMs) {
  if (!IsMainThread()) throw EThread("CheckSynchronize called outside the main thread");
  auto& queue = MainQueue();
  std::uint64_t last = 0;
  {
    std::unique_lock guard(queue.Lock);
    if (queue.Calls.empty() && ATimeoutMs > 0) {
      queue.Posted.wait_for(guard, std::chrono::milliseconds(ATimeoutMs),
                            [&] { return !queue.Calls.empty(); });
    }
    if (queue.Calls.empty()) return false;
    // Marks the end of this drain. With calls 5 to 7 queued, last is 7; if call 6 queues itself
    // again it becomes 8 and stays for the next drain.
    last = queue.Calls.back().Sequence;
  }
  // Calls are taken one at a time, so a call that frees an owner drops that owner's later
  // calls; calls posted meanwhile wait for the next drain, so a self-requeuing call cannot
  // starve the loop.
  bool ran = false;
  for (;;) {
    TQueuedCall call;
    {
      std::lock_guard guard(queue.Lock);
      if (queue.Calls.empty() || queue.Calls.front().Sequence > last) break;
      call = std::move(queue.Calls.front());
      queue.Calls.pop_front();
    }
    ran = true;
    if (call.Sync) {
      // The exception is not logged here but handed to the waiting thread, where Synchronize
      // raises it again.
      std::exception_ptr error;
      try {
        call.Proc();
      } catch (...) {
        error = std::current_exception();
      }
      Release(*call.Sync, true, std::move(error));
    } else {
      try {
        call.Proc();
      } catch (const std::exception& e) {
        Log::d(std::string("Unhandled exception in queued call: ") + e.what());
      }
    }
  }
  return ran;
}

// A call that is running has already left the queue and is not counted.
std::size_t TThread::PendingCount() {
  auto& queue = MainQueue();
  std::lock_guard guard(queue.Lock);
  return queue.Calls.size();
}

}  // namespace Vexaris
