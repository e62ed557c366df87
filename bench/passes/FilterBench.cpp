// Each image filter on a 640x480 picture against a plain copy of the same texture through the
// same filter layer (one full-screen pass that only samples its input), in one run; the ratios
// are printed at the end. The read-back is outside the timing: the filters' work is the GPU pass.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "context/Vexaris.Context.h"
#include "context/opengl/Vexaris.Context.Linux.h"
#include "gfx/opengl/GLDispatch.h"
#include "passes/Vexaris.Filter.Custom.h"
#include "rtl/Log.h"
#include "rtl/Threads.h"
#include "ui/Bitmap.h"

using namespace Vexaris;

namespace {

constexpr int W = 640, H = 480;

class TCopyFilter : public TFilter {
public:
  TCopyFilter() {
    FShaders[0] = RegisterShader(
        "bench-copy.fps",
        {TContextShaderSource(TContextShaderArch::GLSL,
                              TContextShaderSource::CodeFromText("varying vec4 TEX0;\r\nuniform sampler2D _Input;\r\n"
                                                                 "void main() { gl_FragColor = texture2D(_Input, TEX0.xy); }\r\n"),
                              {TContextShaderVariable("Input", TContextShaderVariableKind::Texture, 0, 0)})});
  }
  static TFilterRec FilterAttr() { return {"Copy", "A plain copy.", {}}; }
  TFilterRec Attr() const override { return FilterAttr(); }
};

TBitmap& Picture() {
  static TBitmap B(W, H);
  static bool Filled = false;
  if (!Filled) {
    TBitmapData D;
    B.Map(TMapAccess::Write, D);
    for (int Y = 0; Y < H; ++Y)
      for (int X = 0; X < W; ++X)
        D.SetPixel(X, Y, ((X / 32 + Y / 32) % 2) ? 0xFFE0C040u : 0x80204080u);
    B.Unmap(D);
    Filled = true;
  }
  return B;
}

void RunFilter(benchmark::State& AState, TFilter& AFilter) {
  AFilter.SetInput(&Picture());
  AFilter.Apply();
  gl.glFinish();
  for (auto _ : AState) {
    AFilter.Apply();
    gl.glFinish();
  }
}

template <class T>
void Filter(benchmark::State& AState) {
  T F;
  RunFilter(AState, F);
}

void Filter_Swipe(benchmark::State& AState) {
  TVexarisSwipeFilter F;
  F.SetFilterValuesAsPoint("MousePoint", TPointF(320, 240));
  F.SetFilterValuesAsPoint("CornerPoint", TPointF(640, 480));
  F.SetFilterValuesAsBitmap("Target", &Picture());
  F.SetFilterValuesAsBitmap("Back", &Picture());
  RunFilter(AState, F);
}

BENCHMARK(Filter<TCopyFilter>)->Name("Filter_Copy")->Unit(benchmark::kMicrosecond);
BENCHMARK(Filter<TVexarisAffineFilter>)->Name("Filter_AffineTransform")->Unit(benchmark::kMicrosecond);
BENCHMARK(Filter<TVexarisPerspectiveFilter>)->Name("Filter_PerspectiveTransform")->Unit(benchmark::kMicrosecond);
BENCHMARK(Filter<TVexarisCropFilter>)->Name("Filter_Crop")->Unit(benchmark::kMicrosecond);
BENCHMARK(Filter<TVexarisGaussianBlurFilter>)->Name("Filter_GaussianBlur")->Unit(benchmark::kMicrosecond);
BENCHMARK(Filter<TVexarisGlowFilter>)->Name("Filter_GlowFilter")->Unit(benchmark::kMicrosecond);
BENCHMARK(Filter<TVexarisInnerGlowFilter>)->Name("Filter_InnerGlowFilter")->Unit(benchmark::kMicrosecond);
BENCHMARK(Filter<TVexarisReflectionFilter>)->Name("Filter_ReflectionFilter")->Unit(benchmark::kMicrosecond);
BENCHMARK(Filter_Swipe)->Name("Filter_SwipeTransition")->Unit(benchmark::kMicrosecond);

// Prints each filter's time over the copy's.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& AReports) override {
    ConsoleReporter::ReportRuns(AReports);
    for (const Run& R : AReports) Times[R.benchmark_name()] = R.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto Copy = Times.find("Filter_Copy");
    if (Copy == Times.end() || Copy->second <= 0) return;
    for (const auto& [Name, Time] : Times)
      if (Name != Copy->first) std::printf("%s %dx%d / plain copy: %.2fx\n", Name.c_str(), W, H, Time / Copy->second);
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  TThread::SetMainThread();
  Log::SetSink([](const std::string&) {});
  RegisterContextOpenGLLinux();
  if (!TVexarisContext::Valid()) return 1;
  EnsureCustomFilters();
  benchmark::Initialize(&argc, argv);
  TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  TFilterManager::UnInitialize();
  FinalizeContextUnit();
  UnregisterContextOpenGLLinux();
  return 0;
}
