/*
 * Implements re-entrant monitors keyed by object address, and an event to wait on. Monitors share
 * one table, whose lock is held for lookup and counting but not while waiting for an entry's own
 * mutex. Each successful enter needs one exit, which gives its count back.
 */
#include "rtl/Locks.h"

#include <chrono>
#include <memory>
#include <thread>
#include <unordered_map>

namespace Vexaris {
namespace {

struct TMonitorEntry {
  std::recursive_mutex Mutex;
  std::size_t Users = 0;
};

struct TMonitorTable {
  std::mutex Lock;
  std::unordered_map<const void*, std::unique_ptr<TMonitorEntry>> Entries;
};

// Never destroyed: threads still running after exit() starts may still take monitors.
TMonitorTable& Monitors() {
  static TMonitorTable& table = *new TMonitorTable;
  return table;
}

TMonitorEntry& Acquire(const void* AObject) {
  auto& table = Monitors();
  std::lock_guard guard(table.Lock);
  auto& entry = table.Entries[AObject];
  if (!entry) entry = std::make_unique<TMonitorEntry>();
  // Counted before the mutex is taken, so waiting threads count too: with one holder and one
  // waiter Users is 2, and the holder's exit leaves 1, which keeps the entry for the waiter.
  ++entry->Users;
  return *entry;
}

void Unuse(const void* AObject) {
  auto& table = Monitors();
  std::lock_guard guard(table.Lock);
  auto it = table.Entries.find(AObject);
  if (it != table.Entries.end() && --it->second->Users == 0) table.Entries.erase(it);
}

}  // namespace

void TMonitor::Enter(const void* AObject) { Acquire(AObject).Mutex.lock(); }

bool TMonitor::TryEnter(const void* AObject) {
  if (Acquire(AObject).Mutex.try_lock()) return true;
  // Gives back the count from Acquire, or the entry would never be dropped.
  Unuse(AObject);
  return false;
}

void TMonitor::Exit(const void* AObject) {
  TMonitorEntry* entry = nullptr;
  {
    auto& table = Monitors();
    std::lock_guard guard(table.Lock);
    auto it = table.Entries.find(AObject);
    if (it == table.Entries.end()) return;
    entry = it->second.get();
  }
  // The entry stays alive while this thread still counts as a user.
  entry->Mutex.unlock();
  Unuse(AObject);
}

void TEvent::SetEvent() {
  {
    std::lock_guard guard(FMutex);
    FSignaled = true;
  }
  if (FManualReset) {
    FCondition.notify_all();
  } else {
    FCondition.notify_one();
  }
}

void TEvent::ResetEvent() {
  std::lock_guard guard(FMutex);
  FSignaled = false;
}

bool TEvent::IsSet() const {
  std::lock_guard guard(FMutex);
  return FSignaled;
}

TWaitResult TEvent::WaitFor(std::uint32_t ATimeoutMs) {
  std::unique_lock guard(FMutex);
  if (ATimeoutMs == INFINITE) {
    // The flag decides, not the notification: a signal set earlier returns at once, a spurious
    // wake-up waits on.
    FCondition.wait(guard, [this] { return FSignaled; });
  } else if (!FCondition.wait_for(guard, std::chrono::milliseconds(ATimeoutMs),
                                  [this] { return FSignaled; })) {
    return TWaitResult::wrTimeout;
  }
  // Cleared while the mutex is still held, so one signal lets only one waiter through.
  if (!FManualReset) FSignaled = false;
  return TWaitResult::wrSignaled;
}

}  // namespace Vexaris
