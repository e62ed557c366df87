// Model documents and normals at scale, where the yardstick is the same code on other input:
// a document of N segments that each name a later node, read beside the same at a tenth of the
// size (linear reading shows a ratio near 10); smooth normals of a mesh whose triangles all share
// one apex point, or whose apexes all lie within the weld distance of one point, beside the same
// number of triangles spread over a grid (aim: at most 2, and linear).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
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
constexpr int NearTriangles = 10000;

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

// Triangles with their own corners: each triangle apart (0), all apexes at the origin, a cone (1),
// or each apex moved a little off the origin, all within the weld distance of it but no two at one
// spot (2). The second argument is the number of triangles.
void Normals(benchmark::State& AState) {
  const int mode = int(AState.range(0)), triangles = int(AState.range(1));
  TMeshDef mesh(nullptr);
  std::uint32_t seed = 12345;
  const auto jitter = [&] {
    seed = seed * 1664525u + 1013904223u;
    return (float(seed >> 8) / float(1u << 24) - 0.5f) * 0.0004f;
  };
  for (int i = 0; i < triangles; ++i) {
    const float x = mode == 0 ? float(i % 400) * 3 : 0, y = mode == 0 ? float(i / 400) * 3 : 0;
    const TPoint3D apex = mode == 2 ? TPoint3D::Create(jitter(), jitter(), jitter()) : TPoint3D::Create(x, y, 0);
    const double a = 6.283185307179586 * i / triangles, b = 6.283185307179586 * (i + 1) / triangles;
    mesh.AddPolygon(T3DPolygon{apex, TPoint3D::Create(x + float(std::cos(a)), y + float(std::sin(a)), -1),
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
  benchmark::RegisterBenchmark("normals/ours", Normals)->Args({1, Triangles})->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("normals/spread", Normals)->Args({0, Triangles})->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("normals-near/ours", Normals)->Args({2, NearTriangles})->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("normals-near/spread", Normals)->Args({0, NearTriangles})->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("normals-near-x4/ours", Normals)->Args({2, 4 * NearTriangles})->Unit(benchmark::kMillisecond)->Iterations(1);
  Bench::TPairReporter reporter;
  Bench::Run(argc, argv, reporter);
  std::printf("segments %d (ratio near 10: linear); normals of %d triangles, all apexes at one point against "
              "spread out (aim: at most 2)\n",
              GSegments, Triangles);
  std::printf("normals of %d triangles, apexes within the weld distance of one point against spread out (aim: at "
              "most 2); the same at four times the triangles: %.2f times the time (4: linear)\n",
              NearTriangles, reporter.Ratio("normals-near-x4/ours", "normals-near/ours"));
  return 0;
}
