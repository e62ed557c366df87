// One generated mesh of 1,002,001 vertices (positions, normals, texture coordinates) and its
// triangles, saved and loaded as KMD in each body variant, against tinygltf saving and loading the
// same mesh as glTF with an external .bin buffer. Each variant's work ("save BSON", "load JSON
// zipped", ...) is one pair, ours against tinygltf; prints MB/s and the median time ratios.
#include <benchmark/benchmark.h>

#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_USE_RAPIDJSON
#include <tiny_gltf.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <unistd.h>

#include "Vexaris.BenchSupport.h"
#include "models/Vexaris.KMD.Exporter.h"
#include "models/Vexaris.KMD.Loader.h"
#include "models/Vexaris.Loader.h"
#include "models/Vexaris.KMD.Types.h"
#include "rtl/LargePages.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"

#include <bson/bson.h>
#include <document.h>

namespace Vexaris {
namespace {

// Quads per side: (N + 1)^2 vertices, 2 N^2 triangles. The last argument may set it (default 1000).
int N = 1000;

struct TMeshData {
  std::vector<float> Positions, Normals, UVs;
  std::vector<std::uint32_t> Indices;
};

const TMeshData& Mesh() {
  static const TMeshData M = [] {
    TMeshData D;
    for (int Y = 0; Y <= N; ++Y)
      for (int X = 0; X <= N; ++X) {
        const float H = std::sin(float(X + Y) * 0.05f);
        D.Positions.insert(D.Positions.end(), {float(X) * 0.01f, H, float(Y) * 0.01f});
        D.Normals.insert(D.Normals.end(), {0.0f, 1.0f, 0.0f});
        D.UVs.insert(D.UVs.end(), {float(X) / N, float(Y) / N});
      }
    for (int Y = 0; Y < N; ++Y)
      for (int X = 0; X < N; ++X) {
        const std::uint32_t A = std::uint32_t(Y * (N + 1) + X), B = A + 1, C = A + std::uint32_t(N + 1), E = C + 1;
        D.Indices.insert(D.Indices.end(), {A, B, C, B, E, C});
      }
    return D;
  }();
  return M;
}

std::unique_ptr<TModelDef> MakeModel() {
  const TMeshData& D = Mesh();
  auto Model = std::make_unique<TModelDef>();
  Model->Id = "Grid";
  auto* Def = new TMeshDef(Model.get());
  Def->Id = "GridMesh";
  Model->AddMesh(Def);
  std::vector<TVertexData> V(D.Positions.size() / 3);
  for (std::size_t I = 0; I < V.size(); ++I) {
    V[I].Position = TPoint3D::Create(D.Positions[3 * I], D.Positions[3 * I + 1], D.Positions[3 * I + 2]);
    V[I].Normal = TPoint3D::Create(D.Normals[3 * I], D.Normals[3 * I + 1], D.Normals[3 * I + 2]);
    V[I].TexCoords.push_back(TPointF{D.UVs[2 * I], D.UVs[2 * I + 1]});
  }
  Def->SetVertexFormat({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0});
  Def->AddVertices(V, 0, int(V.size()));
  Def->AddIndices(std::span<const std::uint32_t>(D.Indices), 0, int(D.Indices.size()), 0);
  return Model;
}

tinygltf::Model MakeGltf() {
  const TMeshData& D = Mesh();
  tinygltf::Model M;
  tinygltf::Buffer Buf;
  Buf.uri = "grid.bin";
  auto Append = [&Buf](const void* AData, std::size_t ASize) {
    const std::size_t At = Buf.data.size();
    Buf.data.resize(At + ASize);
    std::memcpy(Buf.data.data() + At, AData, ASize);
    return At;
  };
  struct TPart {
    const void* Data;
    std::size_t Size;
    int Type, Component, Target;
    std::size_t Count;
  };
  const std::size_t VCount = D.Positions.size() / 3;
  const TPart Parts[] = {
      {D.Positions.data(), D.Positions.size() * 4, TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TARGET_ARRAY_BUFFER, VCount},
      {D.Normals.data(), D.Normals.size() * 4, TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TARGET_ARRAY_BUFFER, VCount},
      {D.UVs.data(), D.UVs.size() * 4, TINYGLTF_TYPE_VEC2, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TARGET_ARRAY_BUFFER, VCount},
      {D.Indices.data(), D.Indices.size() * 4, TINYGLTF_TYPE_SCALAR, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
       TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER, D.Indices.size()}};
  for (const TPart& P : Parts) {
    tinygltf::BufferView View;
    View.buffer = 0;
    View.byteOffset = Append(P.Data, P.Size);
    View.byteLength = P.Size;
    View.target = P.Target;
    M.bufferViews.push_back(View);
    tinygltf::Accessor A;
    A.bufferView = int(M.bufferViews.size() - 1);
    A.componentType = P.Component;
    A.count = P.Count;
    A.type = P.Type;
    if (P.Type == TINYGLTF_TYPE_VEC3 && M.accessors.empty()) {
      A.minValues = {0, -1, 0};
      A.maxValues = {N * 0.01, 1, N * 0.01};
    }
    M.accessors.push_back(A);
  }
  M.buffers.push_back(std::move(Buf));
  tinygltf::Primitive Prim;
  Prim.attributes = {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}};
  Prim.indices = 3;
  Prim.mode = TINYGLTF_MODE_TRIANGLES;
  tinygltf::Mesh Mesh;
  Mesh.primitives.push_back(Prim);
  M.meshes.push_back(Mesh);
  tinygltf::Node Node;
  Node.mesh = 0;
  M.nodes.push_back(Node);
  tinygltf::Scene Scene;
  Scene.nodes = {0};
  M.scenes.push_back(Scene);
  M.defaultScene = 0;
  M.asset.version = "2.0";
  return M;
}

struct TVariant {
  const char* Name;
  TVexarisKMDFormat Format;
  TVexarisKMDOptions Options;
};
using O = TVexarisKMDOption;
const TVariant Variants[] = {
    {"JSON", TVexarisKMDFormat::JSONFormat, {}},
    {"JSON beautified", TVexarisKMDFormat::JSONFormat, {O::Beautified}},
    {"BSON", TVexarisKMDFormat::BSONFormat, {}},
    {"JSON zipped", TVexarisKMDFormat::JSONFormat, {O::Zipped}},
    {"JSON beautified zipped", TVexarisKMDFormat::JSONFormat, {O::Zipped, O::Beautified}},
    {"BSON zipped", TVexarisKMDFormat::BSONFormat, {O::Zipped}},
};

// Bytes each work moves, for the MB/s summary.
std::map<std::string, double> GBytes;

double Seconds(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

std::filesystem::path Folder() {
  // One folder per process: other runs of this program remove theirs when they end.
  static const std::filesystem::path P =
      std::filesystem::temp_directory_path() / ("vexaris-kmd-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(P);
  return P;
}

// Made once: the repetitions of every variant share the model and each variant's file.
TModelDef* SharedModel() {
  static const std::unique_ptr<TModelDef> M = MakeModel();
  return M.get();
}

TMemoryStream& FileOf(const TVariant* AVariant) {
  static std::map<const TVariant*, std::unique_ptr<TMemoryStream>> Files;
  std::unique_ptr<TMemoryStream>& F = Files[AVariant];
  if (!F) {
    F = std::make_unique<TMemoryStream>();
    TVexarisKMDExporter E;
    E.SetFormat(AVariant->Format);
    E.SetOptions(AVariant->Options);
    E.SaveToStream(SharedModel(), F.get());
  }
  return *F;
}

// The variant's file on disk, written once: loads read files on both sides, as tinygltf does.
std::string PathOf(const TVariant* AVariant) {
  static std::map<const TVariant*, std::string> Paths;
  std::string& P = Paths[AVariant];
  if (P.empty()) {
    std::string Name = std::string("grid ") + AVariant->Name + ".kmd";
    std::replace(Name.begin(), Name.end(), ' ', '-');
    P = (Folder() / Name).string();
    FileOf(AVariant).SaveToFile(P);
  }
  return P;
}

// Through the file-saving entry a user calls: a temporary file, synced and renamed over the target.
void KmdSave(benchmark::State& AState, const TVariant* AVariant) {
  TModelDef* Model = SharedModel();
  const std::string File = (Folder() / "grid.kmd").string();
  for (auto _ : AState) {
    const auto Start = std::chrono::steady_clock::now();
    TVexarisKMDExporter::SaveModelDefToFile(Model, File, AVariant->Format, AVariant->Options);
    AState.SetIterationTime(Seconds(Start));
  }
  const double Bytes = double(std::filesystem::file_size(File));
  AState.counters["MB/s"] = benchmark::Counter(Bytes * double(AState.iterations()), benchmark::Counter::kIsRate);
  GBytes[std::string("save ") + AVariant->Name] = Bytes;
}

// The least any writer of such a body must do: the mesh's numbers in the variant's encoding into
// one buffer of raw room (shortest std::to_chars text of each float with the separators and
// indentation of the layout, or BSON elements of type, index name and double), deflated at the
// level our zipped files use, and written to a file (not synced). Ours also builds the document
// tree, writes 15-digit text, the other keys and syncs the file.
void FloorSave(benchmark::State& AState, const TVariant* AVariant) {
  const TMeshData& D = Mesh();
  const bool Bson = AVariant->Format == TVexarisKMDFormat::BSONFormat;
  const bool Indented = AVariant->Options.Contains(O::Beautified);
  const std::string File = (Folder() / "floor.kmd").string();
  const std::size_t Count = D.Positions.size() + D.Normals.size() + D.UVs.size() + D.Indices.size();
  const std::size_t Room = Count * (Bson ? 18 : Indented ? 40 : 20) + 64;
  static constexpr char Indent[] = "\n                ";  // four levels deep, as the mesh arrays
  for (auto _ : AState) {
    const auto Start = std::chrono::steady_clock::now();
    // Raw room, written front to back without a check per character.
    std::unique_ptr<char[]> Buffer(new char[Room]);
    AdviseLargePages(Buffer.get(), Room);
    char* P = Buffer.get();
    const auto Numbers = [&](const auto& AValues) {
      for (std::size_t I = 0; I < AValues.size(); ++I) {
        if (Bson) {
          *P++ = 1;
          P = std::to_chars(P, P + 24, I).ptr;
          *P++ = '\0';
          const double V = double(AValues[I]);
          std::memcpy(P, &V, sizeof(V));
          P += sizeof(V);
        } else {
          if (I > 0) *P++ = ',';
          if (Indented) {
            std::memcpy(P, Indent, sizeof(Indent) - 1);
            P += sizeof(Indent) - 1;
          }
          P = std::to_chars(P, P + 32, AValues[I]).ptr;
        }
      }
    };
    Numbers(D.Positions);
    Numbers(D.Normals);
    Numbers(D.UVs);
    Numbers(D.Indices);
    const std::string_view Body(Buffer.get(), std::size_t(P - Buffer.get()));
    std::vector<std::uint8_t> Packed;
    const void* Out = Body.data();
    std::size_t Size = Body.size();
    if (AVariant->Options.Contains(O::Zipped)) {
      Packed = KMDCompress(Body.data(), Body.size(), KMDCompressionLevel(AVariant->Options));
      Out = Packed.data();
      Size = Packed.size();
    }
    std::FILE* F = std::fopen(File.c_str(), "wb");
    if (!F || std::fwrite(Out, 1, Size, F) != Size) AState.SkipWithError("could not write the floor file");
    if (F) std::fclose(F);
    AState.SetIterationTime(Seconds(Start));
  }
}

void KmdLoad(benchmark::State& AState, const TVariant* AVariant) {
  const std::string Path = PathOf(AVariant);
  for (auto _ : AState) {
    const auto Start = std::chrono::steady_clock::now();
    // The entry a user calls: the loader chosen by the extension, reading the file.
    std::unique_ptr<TModelDef> Def(TVexarisLoader::LoadUndefinedModelDefFromFile(nullptr, Path));
    AState.SetIterationTime(Seconds(Start));
    benchmark::DoNotOptimize(Def.get());
  }
  const double Bytes = double(std::filesystem::file_size(Path));
  AState.counters["MB/s"] = benchmark::Counter(Bytes * double(AState.iterations()), benchmark::Counter::kIsRate);
  GBytes[std::string("load ") + AVariant->Name] = Bytes;
}

// The least any reader of this file must do before it can build a model: read the body from the
// file (inflate it when zipped) and visit every value once, with libbson's iterator or RapidJSON's DOM parse.
// Ours builds the document tree and the model from it on top of that.
double WalkBson(bson_iter_t& AIter) {
  double Sum = 0;
  while (bson_iter_next(&AIter)) {
    if (BSON_ITER_HOLDS_DOCUMENT(&AIter) || BSON_ITER_HOLDS_ARRAY(&AIter)) {
      bson_iter_t Child;
      if (bson_iter_recurse(&AIter, &Child)) Sum += WalkBson(Child);
    } else if (BSON_ITER_HOLDS_DOUBLE(&AIter)) {
      Sum += bson_iter_double(&AIter);
    } else if (BSON_ITER_HOLDS_INT32(&AIter)) {
      Sum += bson_iter_int32(&AIter);
    } else if (BSON_ITER_HOLDS_INT64(&AIter)) {
      Sum += double(bson_iter_int64(&AIter));
    }
  }
  return Sum;
}

void FloorLoad(benchmark::State& AState, const TVariant* AVariant) {
  const std::string Path = PathOf(AVariant);
  for (auto _ : AState) {
    const auto Start = std::chrono::steady_clock::now();
    TFileStream File(Path, fmOpenRead | fmShareDenyNone);
    File.SetPosition(32);
    std::vector<std::uint8_t> Body;
    if (AVariant->Options.Contains(O::Zipped)) {
      Body = KMDInflate(File);
    } else {
      Body.resize(std::size_t(File.Size() - 32));
      File.ReadBuffer(Body.data(), std::int64_t(Body.size()));
    }
    double Sum = 0;
    if (AVariant->Format == TVexarisKMDFormat::BSONFormat) {
      bson_t Doc;
      bson_iter_t Iter;
      if (!bson_init_static(&Doc, Body.data(), Body.size()) || !bson_iter_init(&Iter, &Doc))
        AState.SkipWithError("libbson refused the body");
      else
        Sum = WalkBson(Iter);
    } else {
      rapidjson::Document Doc;
      Doc.Parse(reinterpret_cast<const char*>(Body.data()), Body.size());
      if (Doc.HasParseError()) AState.SkipWithError("RapidJSON refused the body");
      Sum = double(Doc.MemberCount());
    }
    AState.SetIterationTime(Seconds(Start));
    benchmark::DoNotOptimize(Sum);
  }
}

double GltfBytes() {
  return double(std::filesystem::file_size(Folder() / "grid.gltf") + std::filesystem::file_size(Folder() / "grid.bin"));
}

void GltfSave(benchmark::State& AState) {
  const tinygltf::Model M = MakeGltf();
  for (auto _ : AState) {
    tinygltf::TinyGLTF Writer;
    const auto Start = std::chrono::steady_clock::now();
    if (!Writer.WriteGltfSceneToFile(&M, (Folder() / "grid.gltf").string(), false, false, false, false))
      AState.SkipWithError("tinygltf could not write");
    AState.SetIterationTime(Seconds(Start));
  }
  AState.counters["MB/s"] = benchmark::Counter(GltfBytes() * double(AState.iterations()), benchmark::Counter::kIsRate);
}

void GltfLoad(benchmark::State& AState) {
  {
    const tinygltf::Model M = MakeGltf();
    tinygltf::TinyGLTF Writer;
    Writer.WriteGltfSceneToFile(&M, (Folder() / "grid.gltf").string(), false, false, false, false);
  }
  for (auto _ : AState) {
    tinygltf::TinyGLTF Reader;
    tinygltf::Model M;
    std::string Err, Warn;
    const auto Start = std::chrono::steady_clock::now();
    if (!Reader.LoadASCIIFromFile(&M, &Err, &Warn, (Folder() / "grid.gltf").string()))
      AState.SkipWithError(Err.c_str());
    AState.SetIterationTime(Seconds(Start));
    benchmark::DoNotOptimize(M.buffers.data());
  }
  AState.counters["MB/s"] = benchmark::Counter(GltfBytes() * double(AState.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace
}  // namespace Vexaris

int main(int argc, char** argv) {
  using namespace Vexaris;
  Log::SetSink([](const std::string&) {});
  if (argc > 1 && std::atoi(argv[argc - 1]) > 0) N = std::atoi(argv[--argc]);
  // One pair per variant and direction: the same tinygltf work against each KMD variant.
  for (const TVariant& V : Variants) {
    for (const char* Op : {"save", "load"}) {
      const std::string Work = std::string(Op) + " " + V.Name;
      const bool Save = Op[0] == 's';
      benchmark::RegisterBenchmark((Work + "/ours").c_str(), Save ? KmdSave : KmdLoad, &V)
          ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((Work + "/tinygltf").c_str(), Save ? GltfSave : GltfLoad)
          ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((Work + "/floor").c_str(), Save ? FloorSave : FloorLoad, &V)
          ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
  }
  Bench::TPairReporter Reporter;
  Bench::Run(argc, argv, Reporter);
  std::printf("\nMesh: %zu vertices, %zu indices; machine load now %s\n", Mesh().Positions.size() / 3,
              Mesh().Indices.size(), Bench::MachineLoad().c_str());
  for (const TVariant& V : Variants)
    for (const char* Op : {"save", "load"}) {
      const std::string Work = std::string(Op) + " " + V.Name;
      const double Ours = Reporter.Seconds(Work + "/ours");
      if (Ours <= 0) continue;
      std::printf("%-28s %8.1f MB/s  median %7.3f s  = %6.2fx tinygltf's %.3f s\n", Work.c_str(),
                  GBytes[Work] / Ours / 1e6, Ours, Reporter.Ratio(Work + "/ours", Work + "/tinygltf"),
                  Reporter.Seconds(Work + "/tinygltf"));
      const double Floor = Reporter.Seconds(Work + "/floor");
      if (Floor > 0)
        std::printf("%-28s %s: median %7.3f s = %6.2fx tinygltf; ours = %5.2fx that\n", "",
                    Op[0] == 's' ? "numbers encoded + written" : "read + visit every value", Floor,
                    Reporter.Ratio(Work + "/floor", Work + "/tinygltf"), Reporter.Ratio(Work + "/ours", Work + "/floor"));
    }
  std::filesystem::remove_all(Folder());
  return 0;
}
