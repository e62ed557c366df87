// The vertex cache de-duplicating a generated grid whose corners are named per triangle (about
// one million corners), against meshoptimizer remapping the same corner stream; and the mesh
// JSON form written and read against RapidJSON's DOM parsing the same text.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Log.h"

namespace Vexaris {
namespace {

constexpr int N = 408;  // quads per side: 6 * N * N = 998784 corners

struct TCorner {
  float Position[3];
  float Normal[3];
  float UV[2];
};

struct TFixture {
  TFixture() {
    for (int y = 0; y <= N; ++y)
      for (int x = 0; x <= N; ++x) {
        Positions.push_back(TPoint3D::Create(float(x), std::sin(float(x + y) * 0.1f), float(y)));
        UVs.push_back(TPointF(float(x) / N, float(y) / N));
      }
    const auto id = [](int x, int y) {
      TVertexID v;
      v.Position = y * (N + 1) + x;
      v.Normal = 0;
      v.Textures.Count = 1;
      v.Textures.Indices[0] = v.Position;
      return v;
    };
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        Triangles.push_back({id(x, y), id(x + 1, y), id(x, y + 1)});
        Triangles.push_back({id(x + 1, y), id(x + 1, y + 1), id(x, y + 1)});
      }
  }
  void Fill(TVertexCache& ACache) const {
    for (const TPoint3D& p : Positions) ACache.AddPositionSource(p);
    for (const TPointF& uv : UVs) ACache.AddTextureSource(0, uv, false);
    ACache.AddNormalSource(TPoint3D::Create(0, 1, 0));
  }
  std::vector<TPoint3D> Positions;
  std::vector<TPointF> UVs;
  std::vector<TTriangleID> Triangles;
};

const TFixture& Fixture() {
  static const TFixture Instance;
  return Instance;
}

std::size_t GUniqueOurs = 0, GUniquePeer = 0;

void DedupeOurs(benchmark::State& AState) {
  const TFixture& f = Fixture();
  TVertexCache cache(std::uint32_t(f.Positions.size()));
  f.Fill(cache);
  for (auto _ : AState) {
    cache.ClearMaps();
    cache.Vertices().clear();
    cache.Indices().clear();
    int offset = 0;
    for (const TTriangleID& t : f.Triangles)
      offset = cache.AddTriangle(offset, t, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
    benchmark::DoNotOptimize(cache.Vertices().data());
  }
  GUniqueOurs = cache.Vertices().size();
  AState.counters["corners/s"] =
      benchmark::Counter(double(AState.iterations()) * double(f.Triangles.size() * 3), benchmark::Counter::kIsRate);
}

void DedupePeer(benchmark::State& AState) {
  const TFixture& f = Fixture();
  const std::size_t corners = f.Triangles.size() * 3;
  std::vector<TCorner> stream(corners);
  std::vector<unsigned> remap(corners), indices(corners);
  std::vector<TCorner> unique;
  for (auto _ : AState) {
    // Building the corner stream stands for what the cache does when it builds a vertex.
    std::size_t c = 0;
    for (const TTriangleID& t : f.Triangles)
      for (int k : {0, 2, 1}) {
        const TVertexID& id = t[std::size_t(k)];
        const TPoint3D p = f.Positions[std::size_t(id.Position)];
        const TPointF uv = f.UVs[std::size_t(id.Textures.Indices[0])];
        stream[c++] = TCorner{{p.X, p.Y, p.Z}, {0, 1, 0}, {uv.X, uv.Y}};
      }
    const std::size_t count = meshopt_generateVertexRemap(remap.data(), nullptr, corners, stream.data(), corners, sizeof(TCorner));
    unique.resize(count);
    meshopt_remapVertexBuffer(unique.data(), stream.data(), corners, sizeof(TCorner), remap.data());
    meshopt_remapIndexBuffer(indices.data(), nullptr, corners, remap.data());
    benchmark::DoNotOptimize(unique.data());
    GUniquePeer = count;
  }
  AState.counters["corners/s"] = benchmark::Counter(double(AState.iterations()) * double(corners), benchmark::Counter::kIsRate);
}

// The de-duplicated grid as a mesh definition and its JSON text.
struct TJsonFixture {
  TJsonFixture() {
    TVertexCache cache;
    Fixture().Fill(cache);
    for (const TTriangleID& t : Fixture().Triangles) cache.AddTriangle(0, t, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
    Mesh.AddVertices(cache.Vertices(), 0, int(cache.Vertices().size()));
    Mesh.AddIndices(cache.Indices(), 0, int(cache.Indices().size()), 0);
    Mesh.AddVertexIndexMap(&cache.IndexMap(), 0);
    Text = Mesh.ToJSON()->ToJSON();
    CacheBytesPerVertex = double(sizeof(TVertexData) + sizeof(TPointF) + 16) +
                          double(sizeof(TTriangleIndex)) * double(cache.Indices().size()) / double(cache.Vertices().size());
  }
  TMeshDef Mesh{nullptr};
  std::string Text;
  double CacheBytesPerVertex = 0;
};

const TJsonFixture& JsonFixture() {
  static const TJsonFixture Instance;
  return Instance;
}

void SetBytes(benchmark::State& AState) {
  AState.SetBytesProcessed(std::int64_t(AState.iterations()) * std::int64_t(JsonFixture().Text.size()));
}

void WriteOurs(benchmark::State& AState) {
  for (auto _ : AState) benchmark::DoNotOptimize(JsonFixture().Mesh.ToJSON()->ToJSON());
  SetBytes(AState);
}

void ReadOurs(benchmark::State& AState) {
  for (auto _ : AState) {
    auto value = TJSONValue::ParseJSONValue(JsonFixture().Text);
    TMeshDef mesh(nullptr);
    mesh.FromJSON(nullptr, static_cast<const TJSONObject*>(value.get()));
    benchmark::DoNotOptimize(mesh.VertexSource());
  }
  SetBytes(AState);
}

void ParsePeer(benchmark::State& AState) {
  for (auto _ : AState) {
    rapidjson::Document document;
    document.Parse(JsonFixture().Text.c_str(), JsonFixture().Text.size());
    benchmark::DoNotOptimize(document.IsObject());
  }
  SetBytes(AState);
}

class TCollector : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> Seconds;  // per iteration
  void ReportRuns(const std::vector<Run>& ARuns) override {
    for (const auto& R : ARuns)
      if (R.iterations > 0) {
        std::string name = R.benchmark_name();
        name = name.substr(0, name.find("/min_time"));
        Seconds[name] = R.GetAdjustedRealTime() / 1e3;
      }
    ConsoleReporter::ReportRuns(ARuns);
  }
};

}  // namespace
}  // namespace Vexaris

int main(int argc, char** argv) {
  using namespace Vexaris;
  Log::SetSink([](const std::string&) {});
  const std::pair<const char*, void (*)(benchmark::State&)> runs[] = {
      {"dedupe/vexaris", DedupeOurs}, {"dedupe/meshoptimizer", DedupePeer}, {"json-write/vexaris", WriteOurs},
      {"json-read/vexaris", ReadOurs}, {"json-parse/rapidjson", ParsePeer}};
  for (const auto& [name, fn] : runs) benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->MinTime(1.0);
  benchmark::Initialize(&argc, argv);
  Fixture();
  JsonFixture();
  TCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  const auto& s = collector.Seconds;
  const auto ratio = [&](const char* AOurs, const char* APeer) {
    const auto ours = s.find(AOurs), peer = s.find(APeer);
    return ours != s.end() && peer != s.end() && peer->second > 0 ? ours->second / peer->second : 0.0;
  };
  const double mb = double(JsonFixture().Text.size()) / 1e6;
  std::printf("\ncorners %zu, unique vertices: vexaris %zu, meshoptimizer %zu\n", Fixture().Triangles.size() * 3,
              GUniqueOurs, GUniquePeer);
  std::printf("de-duplication: vexaris/meshoptimizer time ratio %.2f (aim: within 3)\n",
              ratio("dedupe/vexaris", "dedupe/meshoptimizer"));
  for (const char* op : {"json-write/vexaris", "json-read/vexaris", "json-parse/rapidjson"})
    if (s.count(op)) std::printf("%-22s %8.1f MB/s\n", op, mb / s.at(op));
  std::printf("json read: vexaris/rapidjson time ratio %.2f, write %.2f (aim: within 2)\n",
              ratio("json-read/vexaris", "json-parse/rapidjson"), ratio("json-write/vexaris", "json-parse/rapidjson"));
  const TVertexBuffer& buffer = *JsonFixture().Mesh.VertexSource();
  std::printf("memory per vertex: cache %.1f bytes (vertex record, one texture coordinate, its share of triangles), "
              "mesh buffer %d bytes, meshoptimizer stream %zu bytes, JSON text %.1f bytes\n",
              JsonFixture().CacheBytesPerVertex, buffer.VertexSize(), sizeof(TCorner),
              double(JsonFixture().Text.size()) / double(buffer.Length()));
  return 0;
}
