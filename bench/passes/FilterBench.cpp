// Each image filter on a 640x480 picture against a plain copy of the same texture through the
// same filter layer (one full-screen pass that only samples its input), in one run; the ratios
// (median of five runs, with the machine load) are printed at the end. The read-back is outside the timing: the filters' work is the GPU pass.
#include <benchmark/benchmark.h>

#include <string>

#include "Vexaris.BenchSupport.h"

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

// Each filter ("<filter>/ours") against the plain copy ("<filter>/copy") of the same picture. The
// GPU's threads do the work, so iterations are counted by the wall clock, not this thread's CPU.
template <class T>
void Pair(const char* AName) {
  benchmark::RegisterBenchmark((std::string(AName) + "/ours").c_str(), Filter<T>)->UseRealTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark((std::string(AName) + "/copy").c_str(), Filter<TCopyFilter>)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
}

void RegisterPairs() {
  Pair<TVexarisAffineFilter>("AffineTransform");
  Pair<TVexarisPerspectiveFilter>("PerspectiveTransform");
  Pair<TVexarisCropFilter>("Crop");
  Pair<TVexarisGaussianBlurFilter>("GaussianBlur");
  Pair<TVexarisGlowFilter>("GlowFilter");
  Pair<TVexarisInnerGlowFilter>("InnerGlowFilter");
  Pair<TVexarisReflectionFilter>("ReflectionFilter");
  benchmark::RegisterBenchmark("SwipeTransition/ours", Filter_Swipe)->UseRealTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("SwipeTransition/copy", Filter<TCopyFilter>)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  TThread::SetMainThread();
  Log::SetSink([](const std::string&) {});
  RegisterContextOpenGLLinux();
  if (!TVexarisContext::Valid()) return 1;
  EnsureCustomFilters();
  RegisterPairs();
  Bench::TPairReporter Reporter;
  Bench::Run(argc, argv, Reporter);
  TFilterManager::UnInitialize();
  FinalizeContextUnit();
  UnregisterContextOpenGLLinux();
  return 0;
}
