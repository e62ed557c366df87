// Nearest-hit ray casts through the triangle hierarchy, through every triangle (brute force)
// and through Embree, on one terrain mesh and one set of rays; plus the build times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "utils/Vexaris.Utils.Geometry.h"

#ifdef VEXARIS_BENCH_EMBREE
#include <embree3/rtcore.h>
#endif

namespace Vexaris {
namespace {

// A height field of about ATriangles triangles facing +Y, 100 units across.
struct TTerrain {
  // ATriangles must be at least 2, or N is 0 and Step divides by zero. Rounding down makes the
  // mesh slightly smaller than asked: 10000 gives N = 70 and 9800 triangles, 100000 gives N = 223
  // and 99458.
  explicit TTerrain(int ATriangles) {
    const int N = int(std::sqrt(ATriangles / 2.0));  // cells per side
    const int V = N + 1;
    Vertices = std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex}, V * V);
    Indices = std::make_unique<TIndexBuffer>(N * N * 6, TIndexFormat::UInt32);
    const float Step = 100.0f / float(N);
    for (int Z = 0; Z < V; ++Z)
      for (int X = 0; X < V; ++X) {
        const float PX = X * Step - 50, PZ = Z * Step - 50;
        // The waves add up to at most 4 in height, so rays that start at Y = 20 always begin above
        // the surface.
        const float PY = 3 * std::sin(PX * 0.21f) * std::cos(PZ * 0.17f) + std::sin(PX * 1.3f + PZ * 0.7f);
        Vertices->SetVertices(Z * V + X, TPoint3D::Create(PX, PY, PZ));
      }
    int I = 0;
    for (int Z = 0; Z < N; ++Z)
      for (int X = 0; X < N; ++X) {
        const int V00 = Z * V + X, V10 = V00 + 1, V01 = V00 + V, V11 = V01 + 1;
        // Both triangles of a cell wind the same way; reversing one would turn its face away from
        // the rays, and our cast counts front faces only. With V = 71 the first cell gives 0, 1,
        // 71 and 1, 72, 71.
        for (int Index : {V00, V10, V01, V10, V11, V01}) Indices->SetIndices(I++, Index);
      }
    Count = N * N * 2;
  }
  std::unique_ptr<TVertexBuffer> Vertices;
  std::unique_ptr<TIndexBuffer> Indices;
  int Count = 0;
};

// Rays from above the terrain, slanting down onto it.
std::vector<TRaycastData> MakeRays(int ACount) {
  // The fixed seed repeats the same rays on each run of one build, so timings stay comparable.
  std::mt19937 Engine(99);
  std::uniform_real_distribution<float> Pos(-45, 45), Slant(-0.5f, 0.5f);
  std::vector<TRaycastData> Rays(static_cast<std::size_t>(ACount));
  for (TRaycastData& R : Rays) {
    // A ray can drift half a unit sideways per unit of fall, so one starting near 45 may pass the
    // edge at 50 and miss; a hit rate below 100% is possible.
    R._Set(TPoint3D::Create(Pos(Engine), 20, Pos(Engine)), TPoint3D::Create(Slant(Engine), -1, Slant(Engine)).Normalize(), 0);
  }
  return Rays;
}

const TTerrain& Terrain(int ATriangles) {
  // The first call builds both meshes, whichever size is asked for, so callers fetch the terrain
  // before their timed loop.
  static TTerrain Small(10000), Large(100000);
  return ATriangles <= 10000 ? Small : Large;
}

const std::vector<TRaycastData>& Rays() {
  static const std::vector<TRaycastData> R = MakeRays(1024);
  return R;
}

void BM_BVHBuild(benchmark::State& State) {
  const TTerrain& T = Terrain(int(State.range(0)));
  for (auto _ : State) {
    // G is made and destroyed inside the loop, so its setup and release count towards the build
    // time.
    TBVHGeometry G(T.Vertices.get(), T.Indices.get(), TMatrix3D::Identity());
    BuildBVHAccelerator(&G);
    benchmark::DoNotOptimize(G.Accelerator.get());
  }
  State.counters["triangles"] = T.Count;
}

void RunRays(benchmark::State& State, const TBVHGeometry& G) {
  const auto& R = Rays();
  std::size_t Next = 0;
  std::int64_t Hits = 0;
  for (auto _ : State) {
    TRaycastResult Res;
    Hits += G.Raycast(R[Next], Res);
    // Wraps around the ray set: after 1500 iterations the first 476 rays have counted twice, so
    // hit rates of runs with different iteration counts can differ slightly.
    Next = (Next + 1) % R.size();
  }
  State.counters["rays/s"] = benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
  State.counters["hit%"] = 100.0 * double(Hits) / double(State.iterations());
}

void BM_RaycastBVH(benchmark::State& State) {
  const TTerrain& T = Terrain(int(State.range(0)));
  TBVHGeometry G(T.Vertices.get(), T.Indices.get(), TMatrix3D::Identity());
  // Built before RunRays starts timing, so only the casts are measured.
  BuildBVHAccelerator(&G);
  RunRays(State, G);
}

void BM_RaycastBruteForce(benchmark::State& State) {
  const TTerrain& T = Terrain(int(State.range(0)));
  const TBVHGeometry G(T.Vertices.get(), T.Indices.get(), TMatrix3D::Identity());  // no accelerator
  RunRays(State, G);
}

BENCHMARK(BM_BVHBuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RaycastBVH)->Arg(10000)->Arg(100000);
BENCHMARK(BM_RaycastBruteForce)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

#ifdef VEXARIS_BENCH_EMBREE

// One thread, like our build; Embree reports hits on both faces, ours on front faces only,
// which on this terrain (rays from above) is the same set.
struct TEmbreeScene {
  explicit TEmbreeScene(const TTerrain& T) {
    Device = rtcNewDevice("threads=1");
    Scene = rtcNewScene(Device);
    RTCGeometry Geom = rtcNewGeometry(Device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree allocates and owns this buffer; the loop below copies the positions in as three
    // packed floats each.
    auto* V = static_cast<float*>(rtcSetNewGeometryBuffer(Geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                          3 * sizeof(float), std::size_t(T.Vertices->Length())));
    for (int I = 0; I < T.Vertices->Length(); ++I) {
      const TPoint3D P = T.Vertices->Vertices(I);
      V[3 * I] = P.X;
      V[3 * I + 1] = P.Y;
      V[3 * I + 2] = P.Z;
    }
    // Sized in triangles, while the loop fills single indices: three for each of T.Count elements.
    auto* Idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(Geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                               3 * sizeof(unsigned), std::size_t(T.Count)));
    for (int I = 0; I < T.Indices->Length(); ++I) Idx[I] = unsigned(T.Indices->Indices(I));
    rtcCommitGeometry(Geom);
    rtcAttachGeometry(Scene, Geom);
    // The scene keeps its own reference after the attach, so ours can go.
    rtcReleaseGeometry(Geom);
    // Embree builds its hierarchy here; the scene can't be traced before this commit.
    rtcCommitScene(Scene);
  }
  ~TEmbreeScene() {
    rtcReleaseScene(Scene);
    rtcReleaseDevice(Device);
  }
  RTCDevice Device;
  RTCScene Scene;
};

void BM_EmbreeBuild(benchmark::State& State) {
  const TTerrain& T = Terrain(int(State.range(0)));
  for (auto _ : State) {
    // Times device creation, the buffer copies and the teardown as well as the hierarchy build.
    TEmbreeScene S(T);
    benchmark::DoNotOptimize(S.Scene);
  }
  State.counters["triangles"] = T.Count;
}

void BM_RaycastEmbree(benchmark::State& State) {
  const TTerrain& T = Terrain(int(State.range(0)));
  TEmbreeScene S(T);
  const auto& R = Rays();
  std::size_t Next = 0;
  std::int64_t Hits = 0;
  RTCIntersectContext Context;
  rtcInitIntersectContext(&Context);
  for (auto _ : State) {
    const TRaycastData& Ray = R[Next];
    // Made afresh for each cast because rtcIntersect1 writes its result into it, shortening tfar
    // on a hit.
    RTCRayHit RH{};
    RH.ray.org_x = Ray.Start.X;
    RH.ray.org_y = Ray.Start.Y;
    RH.ray.org_z = Ray.Start.Z;
    RH.ray.dir_x = Ray.Dir.X;
    RH.ray.dir_y = Ray.Dir.Y;
    RH.ray.dir_z = Ray.Dir.Z;
    RH.ray.tnear = 0;
    RH.ray.tfar = 1e30f;
    RH.ray.mask = 0xFFFFFFFFu;
    // Zero would be the ID of the attached geometry, so without this line each miss would count as
    // a hit.
    RH.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(S.Scene, &Context, &RH);
    Hits += RH.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    Next = (Next + 1) % R.size();
  }
  State.counters["rays/s"] = benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
  State.counters["hit%"] = 100.0 * double(Hits) / double(State.iterations());
}

// The same sizes as our own benchmarks, so the rows compare directly.
BENCHMARK(BM_EmbreeBuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RaycastEmbree)->Arg(10000)->Arg(100000);

#endif

}  // namespace
}  // namespace Vexaris
