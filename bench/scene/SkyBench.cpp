// The procedural sky's frame at 640x480 against the blank sky's (the same sky box and viewport,
// one mode switched), in one run; the ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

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

BENCHMARK(Sky_Procedural)->Unit(benchmark::kMillisecond);
BENCHMARK(Sky_Blank)->Unit(benchmark::kMillisecond);

class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& AReports) override {
    ConsoleReporter::ReportRuns(AReports);
    for (const Run& R : AReports) Times[R.benchmark_name()] = R.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto P = Times.find("Sky_Procedural"), B = Times.find("Sky_Blank");
    if (P != Times.end() && B != Times.end() && B->second > 0)
      std::printf("sky frame %dx%d, procedural / blank: %.2fx\n", W, H, P->second / B->second);
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  TThread::SetMainThread();
  Log::SetSink([](const std::string&) {});
  RegisterContextOpenGLLinux();
  if (!TVexarisContext::Valid()) return 1;
  benchmark::Initialize(&argc, argv);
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
    TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
  }
  benchmark::Shutdown();
  FinalizeContextUnit();
  UnregisterContextOpenGLLinux();
  return 0;
}
