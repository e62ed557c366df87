#pragma once
// What every harness of the game files does first: run as the main thread (timers and queued
// calls need one) and keep the log quiet.
#include <string>

#include "rtl/Log.h"
#include "rtl/Threads.h"

namespace Vexaris::Fuzzing {

inline void InitGameHarness() {
  static const bool Done = [] {
    TThread::SetMainThread();
    Log::SetSink([](const std::string&) {});
    return true;
  }();
  (void)Done;
}

}  // namespace Vexaris::Fuzzing
