#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "rtl/Log.h"

namespace Vexaris {
namespace {

// Registered before the log's sink exists, so it runs after static destruction has passed it:
// it holds the process there while the worker keeps logging.
void LingerAtExit() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

// A worker an application leaves running may still log while exit() tears the statics down:
// the sink it writes through must outlive it.
void LogFromAWorkerThenExit() {
  std::atexit(LingerAtExit);
  // A sink holding heap data, as a real one (a file, a window) does.
  Log::SetSink([Tag = std::string(64, 'x')](const std::string& ALine) {
    volatile std::size_t LSize = Tag.size() + ALine.size();
    (void)LSize;
  });
  std::thread([] {
    for (;;) {
      Log::d("still working");
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }).detach();
  std::exit(0);
}

TEST(ExitWhileLogging, WorkerLogsWhileExitRuns) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the sink made after the handler
  EXPECT_EXIT(LogFromAWorkerThenExit(), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace Vexaris
