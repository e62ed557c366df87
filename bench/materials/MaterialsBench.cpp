// Generating both programs of the default material (what every material change costs), for the
// default switches and with every switch on. The peer is copying the same finished texts: the
// least any producer of them must spend; each run prints generation time over copy time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "materials/Vexaris.Material.Default.GLSL.h"

using namespace Vexaris;

namespace {

const std::vector<std::string> AllSwitches = {
    "CLIPPINGPLANE", "LIGHTING", "PBR", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP",
    "BUMP", "SPECULARMAP", "EMISSIVEMAP", "DEPTH", "POM", "POM_DISCARD", "PBR_TEX", "PBR_TEX_ALBEDO",
    "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO", "PBR_TEX_EMISSIVE", "USE_VERTEXCOLOR", "USE_COLORCLIP",
    "USE_ALPHACUTOFF", "TONEMAP_ACES_HILL", "SHADOW", "SHADOWMAPPING", "REFLECTION", "REFRACTION", "ENVIRONMENT",
    "USE_TEXCOORD1", "USE_TEXCOORD2", "USE_TEXCOORD3", "USE_POINTSPRITE", "USE_TEXTURE_ATLAS", "DISPLACE_VAR",
    "PACKED_NORMAL"};

void Apply(TVexarisNodeBuilder& ABuilder, bool AAll) {
  if (AAll)
    for (const auto& D : AllSwitches) ABuilder.AddDefine(D);
}

// Nanoseconds per copy of the two texts, measured in the same process.
double CopyTime(const std::string& AVertex, const std::string& AFragment) {
  constexpr int N = 2000;
  std::string LA, LB;
  const auto LStart = std::chrono::steady_clock::now();
  for (int I = 0; I < N; ++I) {
    LA = AVertex;
    LB = AFragment;
    benchmark::DoNotOptimize(LA.data());
    benchmark::DoNotOptimize(LB.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - LStart).count() / N;
}

void BM_GenerateBothPrograms(benchmark::State& AState) {
  const bool LAll = AState.range(0) != 0;
  TVexarisGLSLVertexShader V(nullptr);
  TVexarisGLSLFragmentShader F(nullptr);
  Apply(V, LAll);
  Apply(F, LAll);
  std::size_t LBytes = 0;
  for (auto _ : AState) {
    const std::string LVertex = V.ToString();
    const std::string LFragment = F.ToString();
    LBytes += LVertex.size() + LFragment.size();
    benchmark::DoNotOptimize(LVertex.data());
    benchmark::DoNotOptimize(LFragment.data());
  }
  AState.SetBytesProcessed(static_cast<std::int64_t>(LBytes));
  const auto LStart = std::chrono::steady_clock::now();
  constexpr int N = 200;
  for (int I = 0; I < N; ++I) benchmark::DoNotOptimize(V.ToString().size() + F.ToString().size());
  const double LGenerate = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - LStart).count() / N;
  AState.counters["ratio_vs_copy"] = LGenerate / CopyTime(V.ToString(), F.ToString());
  AState.SetLabel(LAll ? "all switches" : "default");
}
BENCHMARK(BM_GenerateBothPrograms)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A new material: both builders made and their trees built, then both texts.
void BM_BuildAndGenerate(benchmark::State& AState) {
  const bool LAll = AState.range(0) != 0;
  for (auto _ : AState) {
    TVexarisGLSLVertexShader V(nullptr);
    TVexarisGLSLFragmentShader F(nullptr);
    Apply(V, LAll);
    Apply(F, LAll);
    benchmark::DoNotOptimize(V.ToString().size() + F.ToString().size());
  }
  AState.SetLabel(LAll ? "all switches" : "default");
}
BENCHMARK(BM_BuildAndGenerate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
