// The vertex cache de-duplicating a generated grid whose corners are named per triangle (one
// million distinct vertices, six million corners), against meshoptimizer remapping the same
// corner stream built beforehand; the mesh JSON form written against RapidJSON's writer writing
// the same document, and read against RapidJSON's DOM parsing the same text. Memory is the peak
// resident size each operation adds, per vertex.
//
// Two writes: "json-write" goes from the mesh to the text on both sides (ours builds the object
// tree ToJSON returns and writes it; RapidJSON's writer writes straight from the mesh's arrays,
// copied out before the timed runs); "json-text" writes a tree made before the timed runs on
// both sides (ours the tree ToJSON returned, RapidJSON its document of the same text).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <meshoptimizer.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <new>
#include <functional>
#include <cstring>
#include <charconv>
#include <string>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "Vexaris.BenchSupport.h"
#include "rtl/Log.h"

namespace Vexaris {
namespace {

constexpr int N = 999;  // quads per side: (N + 1)^2 = 1,000,000 distinct vertices, 6 * N * N corners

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

// The corner stream meshoptimizer works on, built once as the cache's input is.
struct TPeerFixture {
  TPeerFixture() {
    const TFixture& f = Fixture();
    Stream.reserve(f.Triangles.size() * 3);
    for (const TTriangleID& t : f.Triangles)
      for (int k : {0, 2, 1}) {
        const TVertexID& id = t[std::size_t(k)];
        const TPoint3D p = f.Positions[std::size_t(id.Position)];
        const TPointF uv = f.UVs[std::size_t(id.Textures.Indices[0])];
        Stream.push_back(TCorner{{p.X, p.Y, p.Z}, {0, 1, 0}, {uv.X, uv.Y}});
      }
  }
  std::vector<TCorner> Stream;
};

const TPeerFixture& PeerFixture() {
  static const TPeerFixture Instance;
  return Instance;
}

std::size_t DedupePeerOnce(std::vector<unsigned>& ARemap, std::vector<unsigned>& AIndices, std::vector<TCorner>& AUnique) {
  const std::vector<TCorner>& stream = PeerFixture().Stream;
  const std::size_t corners = stream.size();
  ARemap.resize(corners);
  AIndices.resize(corners);
  const std::size_t count = meshopt_generateVertexRemap(ARemap.data(), nullptr, corners, stream.data(), corners, sizeof(TCorner));
  AUnique.resize(count);
  meshopt_remapVertexBuffer(AUnique.data(), stream.data(), corners, sizeof(TCorner), ARemap.data());
  meshopt_remapIndexBuffer(AIndices.data(), nullptr, corners, ARemap.data());
  return count;
}

void DedupePeer(benchmark::State& AState) {
  std::vector<unsigned> remap, indices;
  std::vector<TCorner> unique;
  for (auto _ : AState) {
    GUniquePeer = DedupePeerOnce(remap, indices, unique);
    benchmark::DoNotOptimize(unique.data());
  }
  AState.counters["corners/s"] =
      benchmark::Counter(double(AState.iterations()) * double(PeerFixture().Stream.size()), benchmark::Counter::kIsRate);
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
    Document.Parse(Text.c_str(), Text.size());
  }
  TMeshDef Mesh{nullptr};
  std::string Text;
  rapidjson::Document Document;  // the same text as RapidJSON's document, for its writer
};

const TJsonFixture& JsonFixture() {
  static const TJsonFixture Instance;
  return Instance;
}

// The mesh as the plain arrays a program using RapidJSON would hold: one flat list per attribute
// of the format, the indices, the index map's entries.
struct TPeerMesh {
  TPeerMesh() {
    const TVertexBuffer& v = *JsonFixture().Mesh.VertexSource();
    for (int k = 0; k < 4; ++k) Points[k].reserve(std::size_t(v.Length()) * 3);
    for (int i = 0; i < v.Length(); ++i) {
      const TPoint3D points[4] = {v.Vertices(i), v.Normals(i), v.BiNormals(i), v.Tangents(i)};
      for (int k = 0; k < 4; ++k) Points[k].insert(Points[k].end(), {points[k].X, points[k].Y, points[k].Z});
      const TPointF uv = v.TexCoord0(i);
      UVs.insert(UVs.end(), {uv.X, uv.Y});
    }
    const TIndexBuffer& ib = *JsonFixture().Mesh.IndexSource();
    for (int i = 0; i < ib.Length(); ++i) Indices.push_back(std::uint32_t(ib.Indices(i)));
    for (const auto& [key, list] : *JsonFixture().Mesh.VertexIndexMap()) Map.emplace_back(key, list);
  }
  std::vector<float> Points[4];  // positions, normals, binormals, tangents
  std::vector<float> UVs;
  std::vector<std::uint32_t> Indices;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> Map;
};

const TPeerMesh& PeerMesh() {
  static const TPeerMesh Instance;
  return Instance;
}

std::size_t GPeerTextSize = 0;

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

// The same document from the mesh's arrays, numbers as RapidJSON's writer writes them.
void WritePeerOnce(rapidjson::StringBuffer& ABuffer) {
  const TPeerMesh& m = PeerMesh();
  const rapidjson::Document& head = JsonFixture().Document;
  rapidjson::Writer<rapidjson::StringBuffer> w(ABuffer);
  const auto floats = [&w](const char* AKey, const std::vector<float>& AValues) {
    w.Key(AKey);
    w.StartArray();
    for (const float value : AValues) w.Double(double(value));
    w.EndArray();
  };
  const auto empty = [&w](const char* AKey) {
    w.Key(AKey);
    w.StartArray();
    w.EndArray();
  };
  w.StartObject();
  w.Key("Type");
  w.String(head["Type"].GetString());
  w.Key("Id");
  w.String("");
  w.Key("Owner");
  w.Null();
  empty("Properties");
  w.Key("Transform");
  w.String(head["Transform"].GetString());
  w.Key("IsStatic");
  w.Bool(false);
  w.Key("VertexFormat");
  w.String(head["VertexFormat"].GetString());
  w.Key("VertexCount");
  w.Uint(unsigned(m.UVs.size() / 2));
  w.Key("VerticesDataType");
  w.String("Values");
  w.Key("Vertices");
  w.StartObject();
  floats("Positions", m.Points[0]);
  floats("Normals", m.Points[1]);
  floats("Binormals", m.Points[2]);
  floats("Tangents", m.Points[3]);
  floats("TexCoord0", m.UVs);
  for (const char* key : {"TexCoord1", "TexCoord2", "TexCoord3", "Color0", "Color1", "Color2", "Color3"}) empty(key);
  w.EndObject();
  w.Key("IndexFormat");
  w.Uint(1);
  w.Key("IndexCount");
  w.Uint(unsigned(m.Indices.size()));
  w.Key("IndicesDataType");
  w.String("Values");
  w.Key("Indices");
  w.StartArray();
  for (const std::uint32_t index : m.Indices) w.Uint(index);
  w.EndArray();
  w.Key("VertexIndexMap");
  w.StartObject();
  char key[16];
  for (const auto& [original, list] : m.Map) {
    w.Key(key, rapidjson::SizeType(std::to_chars(key, key + sizeof(key), original).ptr - key));
    w.StartArray();
    for (const std::uint32_t index : list) w.Uint(index);
    w.EndArray();
  }
  w.EndObject();
  w.Key("FaceOrientation");
  w.Uint(0);
  w.Key("Material");
  w.Null();
  empty("Instances");
  w.EndObject();
}

void WritePeer(benchmark::State& AState) {
  std::size_t size = 0;
  for (auto _ : AState) {
    rapidjson::StringBuffer buffer;
    WritePeerOnce(buffer);
    size = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  GPeerTextSize = size;
  SetBytes(AState);
}

void TextOurs(benchmark::State& AState) {
  const std::unique_ptr<TJSONObject> tree = JsonFixture().Mesh.ToJSON();
  for (auto _ : AState) benchmark::DoNotOptimize(tree->ToJSON());
  SetBytes(AState);
}

void TextPeer(benchmark::State& AState) {
  for (auto _ : AState) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    JsonFixture().Document.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  SetBytes(AState);
}

// Live heap bytes counted by the replaced operator new/delete below, and their peak.
std::atomic<std::int64_t> GLive{0}, GPeak{0};

// The most heap an operation holds at once beyond what was live before it.
double PeakAddedBytes(const std::function<void()>& AOperation) {
  const std::int64_t before = GLive.load();
  GPeak = before;
  AOperation();
  return double(GPeak.load() - before);
}

// The most resident memory an operation adds, in a forked child so that nothing it leaves behind
// reaches the parent: the child first gives free heap back to the system and resets its peak
// (clear_refs 5), then the operation runs and the peak (VmHWM) less the size before (VmRSS) is the
// answer. 0 when /proc does not allow it.
std::size_t StatusKiB(const char* AField) {
  std::FILE* file = std::fopen("/proc/self/status", "r");
  if (!file) return 0;
  char line[256];
  std::size_t value = 0;
  const std::size_t length = std::strlen(AField);
  while (std::fgets(line, sizeof(line), file))
    if (std::strncmp(line, AField, length) == 0 && line[length] == ':') value = std::strtoull(line + length + 1, nullptr, 10);
  std::fclose(file);
  return value;
}

double ResidentAddedBytes(const std::function<void()>& AOperation) {
  int channel[2];
  if (pipe(channel) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    malloc_trim(0);
    std::uint64_t added = 0;
    std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    if (reset && std::fputs("5", reset) >= 0 && std::fclose(reset) == 0) {
      const std::size_t before = StatusKiB("VmRSS");
      AOperation();
      const std::size_t peak = StatusKiB("VmHWM");
      added = peak > before ? std::uint64_t(peak - before) * 1024 : 0;
    }
    ssize_t written = write(channel[1], &added, sizeof(added));
    _exit(written == sizeof(added) ? 0 : 1);
  }
  close(channel[1]);
  std::uint64_t added = 0;
  if (child < 0 || read(channel[0], &added, sizeof(added)) != sizeof(added)) added = 0;
  close(channel[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return double(added);
}

}  // namespace
}  // namespace Vexaris

// Every allocation of the process carries its size in front, so frees can be counted too.
void* operator new(std::size_t ASize) {
  auto* block = static_cast<std::int64_t*>(std::malloc(ASize + 16));
  if (!block) throw std::bad_alloc();
  block[0] = std::int64_t(ASize);
  const std::int64_t live = Vexaris::GLive += std::int64_t(ASize);
  for (std::int64_t peak = Vexaris::GPeak.load(); live > peak && !Vexaris::GPeak.compare_exchange_weak(peak, live);) {
  }
  return block + 2;
}
// Not inlined into the deletes: seen through the inlining, the size read in front of a block looks
// like an access outside the object being freed.
[[gnu::noinline]] static void CountedFree(void* APointer) noexcept {
  if (!APointer) return;
  auto* block = static_cast<std::int64_t*>(APointer) - 2;
  Vexaris::GLive -= block[0];
  std::free(block);
}
void operator delete(void* APointer) noexcept { CountedFree(APointer); }
void operator delete(void* APointer, std::size_t) noexcept { CountedFree(APointer); }

int main(int argc, char** argv) {
  using namespace Vexaris;
  Log::SetSink([](const std::string&) {});
  const std::pair<const char*, void (*)(benchmark::State&)> runs[] = {
      {"dedupe/ours", DedupeOurs},         {"dedupe/meshoptimizer", DedupePeer}, {"json-write/ours", WriteOurs},
      {"json-write/rapidjson", WritePeer}, {"json-text/ours", TextOurs},        {"json-text/rapidjson", TextPeer},
      {"json-read/ours", ReadOurs},        {"json-read/rapidjson", ParsePeer}};
  for (const auto& [name, fn] : runs) benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Iterations(1);
  Fixture();
  PeerFixture();
  JsonFixture();
  PeerMesh();
  // Both writers once untimed, so that the timed runs of each start from a warmed allocator:
  // unwarmed, the first repetitions paid for fresh pages (up to three times slower) and the
  // peer's time varied threefold with what the process had allocated before it.
  benchmark::DoNotOptimize(JsonFixture().Mesh.ToJSON()->ToJSON());
  // The readers too: the peer's parse took from 0.39 to 0.86 s depending on what ran before it.
  {
    auto value = TJSONValue::ParseJSONValue(JsonFixture().Text);
    TMeshDef mesh(nullptr);
    mesh.FromJSON(nullptr, static_cast<const TJSONObject*>(value.get()));
    rapidjson::Document document;
    document.Parse(JsonFixture().Text.c_str(), JsonFixture().Text.size());
  }
  {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    JsonFixture().Document.Accept(writer);
  }
  {
    rapidjson::StringBuffer buffer;
    WritePeerOnce(buffer);
  }
  Bench::TPairReporter reporter;
  Bench::Run(argc, argv, reporter);

  // Memory: each operation once more, the most heap it held at once per distinct vertex.
  const double vertices = double((N + 1) * (N + 1));
  const double text = double(JsonFixture().Text.size());
  std::vector<unsigned> remap, indices;
  std::vector<TCorner> unique;
  const double peer = PeakAddedBytes([&] { DedupePeerOnce(remap, indices, unique); });
  remap = {};
  indices = {};
  unique = {};
  // Of our peak: the source lists (the input, which the peer's figure leaves out), and the
  // output a caller keeps (vertices with their lists, index triples, the index map's entries and
  // lists; the map's key index is not reachable and stays in the rest).
  double oursInput = 0, oursOutput = 0;
  const double ours = PeakAddedBytes([&] {
    TVertexCache cache(std::uint32_t(Fixture().Positions.size()));
    Fixture().Fill(cache);
    for (const TTriangleID& t : Fixture().Triangles) cache.AddTriangle(0, t, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
    const auto bytes = [](const auto& AList) { return double(AList.capacity() * sizeof(AList[0])); };
    for (auto* list : {&cache.PositionSource(), &cache.NormalSource(), &cache.BinormalSource(), &cache.TangentSource()})
      oursInput += bytes(*list);
    for (int k = 0; k < TVertexCache::MaxTextureSets; ++k) oursInput += bytes(*cache.GetTextureSourceArray(k));
    for (int k = 0; k < TVertexCache::MaxColorSets; ++k) oursInput += bytes(*cache.GetColorSourceArray(k));
    oursOutput = bytes(cache.Vertices()) + bytes(cache.Indices()) + bytes(cache.IndexMap().Items());
    for (const TVertexData& v : cache.Vertices()) oursOutput += bytes(v.TexCoords) + bytes(v.Colors);
    for (const auto& entry : cache.IndexMap()) oursOutput += bytes(entry.second);
  });
  // Of the write's peak: the tree ToJSON returns and the text written from it, both live at once.
  double tree = 0, written = 0;
  const double write = PeakAddedBytes([&] {
    const std::int64_t before = GLive.load();
    const std::unique_ptr<TJSONObject> object = JsonFixture().Mesh.ToJSON();
    tree = double(GLive.load() - before);
    const std::string out = object->ToJSON();
    written = double(GLive.load() - before) - tree;
    benchmark::DoNotOptimize(out.data());
  });
  const TMeshDef& mesh = JsonFixture().Mesh;
  const double buffers = double(mesh.VertexSource()->Size()) + double(mesh.IndexSource()->Size());
  // Of the read's peak: the tree the parse returns, what the parse held at most, and the mesh
  // read from the tree (both live at once).
  double parsedTree = 0, parsePeak = 0, readMesh = 0, readBuffers = 0;
  const double read = PeakAddedBytes([&] {
    const std::int64_t before = GLive.load();
    auto value = TJSONValue::ParseJSONValue(JsonFixture().Text);
    parsedTree = double(GLive.load() - before);
    parsePeak = double(GPeak.load() - before);
    TMeshDef mesh(nullptr);
    mesh.FromJSON(nullptr, static_cast<const TJSONObject*>(value.get()));
    readMesh = double(GLive.load() - before) - parsedTree;
    readBuffers = double(mesh.VertexSource()->Size()) + double(mesh.IndexSource()->Size());
  });
  // The read as resident memory, on both sides: what the system had to give the operation.
  const double residentOurs = ResidentAddedBytes([] {
    auto value = TJSONValue::ParseJSONValue(JsonFixture().Text);
    TMeshDef mesh(nullptr);
    mesh.FromJSON(nullptr, static_cast<const TJSONObject*>(value.get()));
    benchmark::DoNotOptimize(mesh.VertexSource());
  });
  const double residentPeer = ResidentAddedBytes([] {
    rapidjson::Document document;
    document.Parse(JsonFixture().Text.c_str(), JsonFixture().Text.size());
    benchmark::DoNotOptimize(document.IsObject());
  });
  std::printf("\ncorners %zu, distinct vertices %.0f: ours %zu, meshoptimizer %zu; JSON text %.1f MB\n",
              Fixture().Triangles.size() * 3, vertices, GUniqueOurs, GUniquePeer, text / 1e6);
  std::printf("de-duplication: ours/meshoptimizer %.2f (aim: at most 3); peak added per vertex: ours %.1f B, "
              "meshoptimizer %.1f B (aim: at most 64 B)\n",
              reporter.Ratio("dedupe/ours", "dedupe/meshoptimizer"), ours / vertices, peer / vertices);
  std::printf("  of ours per vertex: sources (input) %.1f B, output kept by the caller %.1f B (TVertexData %zu B), "
              "the rest %.1f B\n",
              oursInput / vertices, oursOutput / vertices, sizeof(TVertexData), (ours - oursInput - oursOutput) / vertices);
  std::printf("JSON write ours/rapidjson %.2f, read ours/rapidjson %.2f (aim: at most 2 each); peak added: write "
              "%.2f x the text, read %.2f x the text (aim: at most 3)\n",
              reporter.Ratio("json-write/ours", "json-write/rapidjson"), reporter.Ratio("json-read/ours", "json-read/rapidjson"),
              write / text, read / text);
  std::printf("  write from the mesh (json-write): RapidJSON's text %.1f MB (its own number form); from a tree made "
              "beforehand (json-text): ours/rapidjson %.2f\n",
              double(GPeerTextSize) / 1e6, reporter.Ratio("json-text/ours", "json-text/rapidjson"));
  std::printf("  of the write's peak: the tree %.2f x the text (%.1f B per vertex), the text %.2f x; the mesh's own "
              "buffers (live before, not counted) %.2f x\n",
              tree / text, tree / vertices, written / text, buffers / text);
  std::printf("  of the read's peak: the tree %.2f x the text (the parse held at most %.2f x), the mesh read from it "
              "%.2f x (its vertex and index buffers %.2f x, the index map and the rest %.2f x)\n",
              parsedTree / text, parsePeak / text, readMesh / text, readBuffers / text, (readMesh - readBuffers) / text);
  std::printf("  read as peak resident size added (VmHWM less VmRSS before, in a fresh child): ours %.2f x the text "
              "(aim: at most 3), rapidjson's parse %.2f x\n",
              residentOurs / text, residentPeer / text);
  std::printf("machine load: %s\n", Bench::MachineLoad().c_str());
  return 0;
}
