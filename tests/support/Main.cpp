#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "rtl/Threads.h"
#include "support/Launcher.h"

// The sanitizers ask the program for its defaults, so a test executable behaves the same under
// ctest and when run by hand. The leak check's tracking of dynamic TLS misreads the main thread's
// TLS vector once the image decoders' libraries are loaded beside the GL driver (the tracer dies on
// a bogus range at exit); dynamic TLS blocks are heap blocks reachable from static TLS anyway.
extern "C" {
const char* __asan_default_options() {
  return "detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:"
         "intercept_tls_get_addr=0";
}
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
const char* __lsan_default_options() { return "print_suppressions=0"; }
// Process-lifetime allocations inside the system's GL and window libraries; everything of ours
// must be leak-free.
const char* __lsan_default_suppressions() {
  return "leak:libEGL\n"
         "leak:libEGL_mesa\n"
         "leak:libGLX\n"
         "leak:libgallium\n"
         "leak:swrast_dri\n"
         "leak:libLLVM\n"
         "leak:libdrm\n"
         "leak:libSDL2\n"
         "leak:libdbus\n"
         "leak:libfontconfig\n";
}
}

int main(int argc, char** argv) {
  // Before anything can start a thread: programs the tests run are started from this process.
  Vexaris::Testing::StartLauncher();
  // No display is needed: GL through EGL surfaceless, SDL without a window system or sound.
  // A run that chose otherwise (the real-window test under Xvfb) keeps its choice.
  setenv("EGL_PLATFORM", "surfaceless", 0);
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  // llvmpipe rasterises on the calling thread: its worker threads can still be ending when the
  // leak check stops the world at exit, and the check's tracer then dies walking their TLS.
  // ctest already keeps every core busy with test processes.
  setenv("LP_NUM_THREADS", "0", 0);
  Vexaris::TThread::SetMainThread();
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // CTest runs a whole suite in one process and marks it skipped on this line: only when nothing
  // ran to a pass or a failure, so one skipped case never hides its suite's failures.
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (result == 0 && run.test_to_run_count() > 0 &&
      run.skipped_test_count() == run.test_to_run_count())
    std::printf("every test of this run was skipped\n");
  return result;
}
