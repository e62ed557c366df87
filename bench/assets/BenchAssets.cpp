// Asset packages against libzip: saving a package of N assets to a file and loading it again,
// beside libzip writing and reading the same entries (names and bytes) in the same run. Prints
// the time per package, libzip's time relative to ours, and the growth from 100 to 1000 assets.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assets/Vexaris.AssetsManager.h"
#include "rtl/Log.h"

using namespace Vexaris;

namespace {

const int Sizes[] = {100, 1000};
std::string Folder;

std::string Content(int AIndex) {
  std::string S = "asset " + std::to_string(AIndex) + ": ";
  while (S.size() < 600) S += "some text that compresses a little " + std::to_string(S.size());
  return S;
}

std::string PackagePath(int N) { return Folder + "/ours" + std::to_string(N) + ".zip"; }
std::string PeerPath(int N) { return Folder + "/peer" + std::to_string(N) + ".zip"; }

// One in-memory package per size, filled once; saving writes it out again each time.
struct TFixture {
  std::unique_ptr<TVexarisAssetsManager> Manager;
  TVexarisAssetsPackage* Package = nullptr;
  std::vector<std::pair<std::string, std::string>> Entries;  // what the archive holds
};
std::map<int, TFixture> Fixtures;

TFixture& FixtureFor(int N) {
  TFixture& F = Fixtures[N];
  if (F.Manager) return F;
  F.Manager = std::make_unique<TVexarisAssetsManager>(nullptr);
  F.Package = F.Manager->AddEmptyPackage("bench" + std::to_string(N));
  for (int I = 0; I < N; ++I) {
    TStringStream Data(Content(I));
    F.Package->GetAssetFromStream(4, "file" + std::to_string(I) + ".txt", &Data);
  }
  F.Package->SaveToFile(PackagePath(N));
  TMemoryStream Bytes;
  Bytes.LoadFromFile(PackagePath(N));
  TZipFile Zip;
  Zip.Open(&Bytes, TZipMode::zmRead);
  for (int I = 0; I < Zip.FileCount(); ++I) {
    TMemoryStream Out;
    TZipHeader Header;
    Zip.Read(I, Out, Header);
    F.Entries.emplace_back(Zip.CentralDirectory()[std::size_t(I)].FileName,
                           std::string(static_cast<const char*>(Out.Memory()), std::size_t(Out.Size())));
  }
  return F;
}

void SaveOurs(benchmark::State& AState, int N) {
  TFixture& F = FixtureFor(N);
  for (auto _ : AState) F.Package->SaveToFile(PackagePath(N));
}

void LoadOurs(benchmark::State& AState, int N) {
  FixtureFor(N);
  for (auto _ : AState) {
    TVexarisAssetsManager Manager(nullptr);
    benchmark::DoNotOptimize(Manager.LoadPackageFromFile(PackagePath(N)));
  }
}

void SavePeer(benchmark::State& AState, int N) {
  TFixture& F = FixtureFor(N);
  for (auto _ : AState) {
    int Error = 0;
    zip_t* Zip = zip_open(PeerPath(N).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &Error);
    for (const auto& [Name, Data] : F.Entries)
      zip_file_add(Zip, Name.c_str(), zip_source_buffer(Zip, Data.data(), Data.size(), 0), ZIP_FL_ENC_UTF_8);
    zip_close(Zip);
  }
}

void LoadPeer(benchmark::State& AState, int N) {
  FixtureFor(N);
  std::string Buffer;
  for (auto _ : AState) {
    int Error = 0;
    zip_t* Zip = zip_open(PackagePath(N).c_str(), ZIP_RDONLY, &Error);
    const zip_int64_t Count = zip_get_num_entries(Zip, 0);
    for (zip_int64_t I = 0; I < Count; ++I) {
      zip_stat_t St;
      zip_stat_index(Zip, zip_uint64_t(I), 0, &St);
      Buffer.resize(St.size);
      zip_file_t* File = zip_fopen_index(Zip, zip_uint64_t(I), 0);
      zip_fread(File, Buffer.data(), Buffer.size());
      zip_fclose(File);
    }
    zip_close(Zip);
  }
}

class TCollector : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> Seconds;  // per iteration
  void ReportRuns(const std::vector<Run>& ARuns) override {
    for (const auto& R : ARuns)
      if (R.iterations > 0) {
        std::string Name = R.benchmark_name();
        Name = Name.substr(0, Name.find("/min_time"));
        Seconds[Name] = R.GetAdjustedRealTime() / 1e3;
      }
    ConsoleReporter::ReportRuns(ARuns);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Log::SetSink([](const std::string&) {});
  char Template[] = "/tmp/vexaris_bench_assets_XXXXXX";
  Folder = mkdtemp(Template);
  using TFn = void (*)(benchmark::State&, int);
  const std::pair<const char*, TFn> Ops[] = {
      {"save/vexaris", SaveOurs}, {"save/libzip", SavePeer}, {"load/vexaris", LoadOurs}, {"load/libzip", LoadPeer}};
  for (int N : Sizes)
    for (const auto& [Name, Fn] : Ops)
      benchmark::RegisterBenchmark((std::string(Name) + "/" + std::to_string(N)).c_str(), Fn, N)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
  benchmark::Initialize(&argc, argv);
  for (int N : Sizes) FixtureFor(N);  // built once, outside every measurement
  TCollector Collector;
  benchmark::RunSpecifiedBenchmarks(&Collector);

  std::printf("\n%-6s %7s %14s %14s %12s\n", "op", "assets", "vexaris [ms]", "libzip [ms]", "libzip/ours");
  for (const char* Op : {"save", "load"})
    for (int N : Sizes) {
      const double Ours = Collector.Seconds[std::string(Op) + "/vexaris/" + std::to_string(N)];
      const double Peer = Collector.Seconds[std::string(Op) + "/libzip/" + std::to_string(N)];
      if (Ours > 0) std::printf("%-6s %7d %14.2f %14.2f %12.3f\n", Op, N, Ours * 1e3, Peer * 1e3, Peer / Ours);
    }
  for (const char* Op : {"save", "load"}) {
    const std::string Base = std::string(Op) + "/";
    const double O100 = Collector.Seconds[Base + "vexaris/100"], O1000 = Collector.Seconds[Base + "vexaris/1000"];
    const double P100 = Collector.Seconds[Base + "libzip/100"], P1000 = Collector.Seconds[Base + "libzip/1000"];
    if (O100 > 0 && P100 > 0)
      std::printf("%s growth 100 -> 1000 assets: vexaris x%.1f, libzip x%.1f\n", Op, O1000 / O100, P1000 / P100);
  }
  Fixtures.clear();
  std::string Command = "rm -rf '" + Folder + "'";
  if (std::system(Command.c_str()) != 0) std::printf("could not remove %s\n", Folder.c_str());
  return 0;
}
