// The demo program: the main form in a window where a display exists, otherwise (or with
// --headless) a number of frames rendered off screen to a PNG of the whole form.
//
//   Quorvin [--headless] [--frames N] [--script "FRAME:KIND:ARG ..."] [--gamepad] [--verbose] [OUTPUT.png]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Quorvin.Headless.h"
#include "Unit1.h"
#include "context/Vexaris.Context.h"
#include "context/opengl/Vexaris.Context.Linux.h"
#include "input/Vexaris.Controller.Input.Units.h"
#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "rtl/Threads.h"
#include "ui/Forms.h"

using namespace Vexaris;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: Quorvin [--headless] [--frames N] [--script \"FRAME:KIND:ARG ...\"] [--gamepad] [--verbose] "
               "[OUTPUT.png]\n");
  return 2;
}

int RunWindow() {
  TApplication App;
  App.Initialize();
  TForm1* Form1 = nullptr;
  App.CreateForm(Form1);
  App.Run();
  return 0;
}

// Without --verbose the log shows only what a user must act on: warnings and errors, not the
// context's details (vendor, version, the extension list) and the framework's progress lines.
// Marked lines ("<WARNING> ", "[Context Exception]: ") and failures are shown.
bool UserFacing(const std::string& ALine) {
  if (!ALine.empty() && (ALine[0] == '<' || ALine[0] == '[')) return true;
  for (const char* Mark : {"failed", "Failed", "Error", "error:"})
    if (ALine.find(Mark) != std::string::npos) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  TThread::SetMainThread();
  THeadlessOptions Options;
  bool Headless = false;
  bool Positional = false;
  bool Verbose = false;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "--headless") {
      Headless = true;
    } else if (Arg == "--verbose") {
      Verbose = true;
    } else if (Arg == "--gamepad") {
      Options.GamePad = true;
    } else if (Arg == "--frames" && I + 1 < argc) {
      char* End = nullptr;
      const long N = std::strtol(argv[++I], &End, 10);
      if (*End || N < 1 || N > MaxFrames) return Usage();
      Options.Frames = int(N);
    } else if (Arg == "--script" && I + 1 < argc) {
      try {
        Options.Events = ParseScript(argv[++I]);
      } catch (const Exception& E) {
        std::fprintf(stderr, "Quorvin: %s\n", E.what());
        return 2;
      }
    } else if (!Arg.empty() && Arg[0] != '-' && !Positional) {
      Options.Output = Arg;
      Positional = true;
    } else {
      return Usage();
    }
  }

  if (!Verbose)
    Log::SetSink([](const std::string& ALine) {
      if (UserFacing(ALine)) std::fprintf(stderr, "%s\n", ALine.c_str());
    });
  int Result = 0;
  RegisterContextOpenGLLinux();
  InitializeInputUnits();
  try {
    if (!Headless) {
      // A window needs a display; without one the demo renders headless. SDL's stand-in video
      // drivers (dummy, offscreen) start without a display, so the environment decides first.
      const bool Display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
      TApplication Probe;
      Headless = !Display || !Probe.VideoAvailable();
    }
    Result = Headless ? RunHeadless(Options) : RunWindow();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "Quorvin: %s\n", E.what());
    Result = 1;
  }
  FinalizeInputUnits();
  FinalizeContextUnit();
  UnregisterContextOpenGLLinux();
  return Result;
}
