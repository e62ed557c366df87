// Model documents and normals at scale, where the yardstick is the same code on other input:
// a document of N segments that each name a later node, read beside the same at a tenth of the
// size (linear reading shows a ratio near 10); smooth normals of a mesh whose triangles all share
// one apex point beside the same number of triangles spread over a grid (aim: at most 2).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Vexaris.BenchSupport.h"
#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Log.h"

using namespace Vexaris;

namespace {

int GSegments = 100000;
constexpr int Triangles = 100000;

std::unique_ptr<TJSONObject> Document(int N) {
  TModelDef model;
  for (int i = 0; i < N; ++i) {
    auto* segment = new TSegmentDef(&model);
    segment->Id = "Seg" + std::to_string(i);
    segment->ReferenceId = "Seg" + std::to_string((i + 1) % N);
    model.AddChild(segment);
  }
  return model.ToJSON();
}

void ReadDocument(benchmark::State& AState) {
  const std::unique_ptr<TJSONObject> document = Document(int(AState.range(0)));
  for (auto _ : AState) {
    TModelDef model;
    model.FromJSON(document.get());
    benchmark::DoNotOptimize(model.Children());
  }
}

// Triangles with their own corners: all apexes at the origin (a cone) or each triangle apart.
void Normals(benchmark::State& AState) {
  const bool onePoint = AState.range(0) != 0;
  TMeshDef mesh(nullptr);
  for (int i = 0; i < Triangles; ++i) {
    const float x = onePoint ? 0 : float(i % 400) * 3, y = onePoint ? 0 : float(i / 400) * 3;
    const double a = 6.283185307179586 * i / Triangles, b = 6.283185307179586 * (i + 1) / Triangles;
    mesh.AddPolygon(T3DPolygon{TPoint3D::Create(x, y, 0), TPoint3D::Create(x + float(std::cos(a)), y + float(std::sin(a)), -1),
                               TPoint3D::Create(x + float(std::cos(b)), y + float(std::sin(b)), -1)});
  }
  for (auto _ : AState) mesh.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmDefault, 0.001f, false);
}

}  // namespace

int main(int argc, char** argv) {
  Log::SetSink([](const std::string&) {});
  if (argc > 1 && std::atoi(argv[argc - 1]) > 0) GSegments = std::atoi(argv[--argc]);
  benchmark::RegisterBenchmark("document-read/ours", ReadDocument)->Arg(GSegments)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("document-read/tenth", ReadDocument)->Arg(GSegments / 10)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("normals/ours", Normals)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("normals/spread", Normals)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
  Bench::TPairReporter reporter;
  Bench::Run(argc, argv, reporter);
  std::printf("segments %d (ratio near 10: linear); normals of %d triangles, all apexes at one point against "
              "spread out (aim: at most 2)\n",
              GSegments, Triangles);
  return 0;
}
