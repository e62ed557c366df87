// The procedural sky's frame at 640x480 against the blank sky's (the same sky box and viewport,
// one mode switched), in one run; the median ratio and the machine load are printed at the end.
#include <benchmark/benchmark.h>

#include <memory>

#include "Vexaris.BenchSupport.h"

#include "context/Vexaris.Context.h"
#include "context/opengl/Vexaris.Context.Linux.h"
#include "gfx/opengl/GLDispatch.h"
#include "rtl/Log.h"
#include "rtl/Threads.h"
#include "scene/Vexaris.SkyBox.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Forms.h"

using namespace Vexaris;

namespace {

constexpr int W = 640, H = 480;

TForm* GForm = nullptr;
TVexarisSkyBox* GSky = nullptr;

void Frame(benchmark::State& AState, TVexarisSkyBoxMode AMode) {
  GSky->SetMode(AMode);
  GForm->PaintForm();
  for (auto _ : AState) {
    GForm->PaintForm();
    gl.glFinish();
  }
}

void Sky_Procedural(benchmark::State& AState) { Frame(AState, TVexarisSkyBoxMode::ProceduralSkyBox); }
void Sky_Blank(benchmark::State& AState) { Frame(AState, TVexarisSkyBoxMode::Blank); }

// The procedural sky ("ours") against the blank sky of the same sky box and viewport.
BENCHMARK(Sky_Procedural)->Name("SkyFrame640x480/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Sky_Blank)->Name("SkyFrame640x480/blank")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  TThread::SetMainThread();
  Log::SetSink([](const std::string&) {});
  RegisterContextOpenGLLinux();
  if (!TVexarisContext::Valid()) return 1;
  {
    auto App = std::make_unique<TApplication>();
    App->SetHeadless(true);
    GForm = new TForm(App.get());
    GForm->SetClientSize(W, H);
    auto* V = new TVexarisViewport(GForm);
    V->SetUseFixedFrameRate(false);
    V->SetSize(W, H);
    auto* Camera = new TCamera(GForm);
    Camera->SetParent(V);
    V->SetCamera(Camera);
    V->SetUsingDesignCamera(false);
    GSky = new TVexarisSkyBox(GForm);
    GSky->SetParent(V);
    Bench::TPairReporter Reporter;
    Bench::Run(argc, argv, Reporter);
  }
  FinalizeContextUnit();
  UnregisterContextOpenGLLinux();
  return 0;
}
