// Asset packages against libzip: saving a package of N assets to a file and loading it again,
// beside libzip doing the same work on the same entries (names and bytes) in the same run, for
// 100, 1000 and 10,000 assets. A save writes every entry of the package again into its archive
// and then the file; libzip's side opens the package file, replaces every entry with the same
// bytes and writes the file. Prints the load, the median ratios and the growth per tenfold size.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assets/Vexaris.AssetsManager.h"
#include "Vexaris.BenchSupport.h"
#include "rtl/Log.h"

using namespace Vexaris;

namespace {

std::vector<int> Sizes;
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
  Bytes.SaveToFile(PeerPath(N));  // libzip's side replaces the entries of this copy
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
    zip_t* Zip = zip_open(PeerPath(N).c_str(), 0, &Error);
    if (!Zip) {
      AState.SkipWithError("libzip cannot open the package copy");
      break;
    }
    for (const auto& [Name, Data] : F.Entries) {
      const zip_int64_t Index = zip_name_locate(Zip, Name.c_str(), ZIP_FL_ENC_UTF_8);
      zip_source_t* Source = Index < 0 ? nullptr : zip_source_buffer(Zip, Data.data(), Data.size(), 0);
      if (Source && zip_file_replace(Zip, zip_uint64_t(Index), Source, ZIP_FL_ENC_UTF_8) != 0) {
        zip_source_free(Source);
        Source = nullptr;
      }
      if (!Source || zip_set_file_compression(Zip, zip_uint64_t(Index), ZIP_CM_DEFLATE, 0) != 0) {
        AState.SkipWithError("libzip cannot replace an entry");
        break;
      }
    }
    if (zip_close(Zip) != 0) {
      zip_discard(Zip);
      AState.SkipWithError("libzip cannot write the package copy");
      break;
    }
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

}  // namespace

int main(int argc, char** argv) {
  Log::SetSink([](const std::string&) {});
  // The largest package (default 10,000 assets) may be given as the last argument.
  const int Largest = argc > 1 && std::atoi(argv[argc - 1]) > 0 ? std::atoi(argv[--argc]) : 10000;
  for (int N = 100; N <= Largest; N *= 10) Sizes.push_back(N);
  char Template[] = "/tmp/vexaris_bench_assets_XXXXXX";
  Folder = mkdtemp(Template);
  using TFn = void (*)(benchmark::State&, int);
  const std::pair<const char*, TFn> Ops[] = {
      {"save", SaveOurs}, {"save", SavePeer}, {"load", LoadOurs}, {"load", LoadPeer}};
  for (int N : Sizes)
    for (std::size_t K = 0; K < 4; ++K) {
      auto* B = benchmark::RegisterBenchmark(
          (std::string(Ops[K].first) + "-" + std::to_string(N) + (K % 2 ? "/libzip" : "/ours")).c_str(), Ops[K].second, N);
      B->Unit(benchmark::kMillisecond);
      if (N >= 10000) B->Iterations(1);
      else B->MinTime(0.3);
    }
  for (int N : Sizes) FixtureFor(N);  // built once, outside every measurement
  Bench::TPairReporter Reporter;
  Bench::Run(argc, argv, Reporter);

  for (const char* Op : {"save", "load"})
    for (std::size_t I = 1; I < Sizes.size(); ++I) {
      const std::string Small = std::string(Op) + "-" + std::to_string(Sizes[I - 1]);
      const std::string Large = std::string(Op) + "-" + std::to_string(Sizes[I]);
      const double O = Reporter.Seconds(Small + "/ours"), P = Reporter.Seconds(Small + "/libzip");
      if (O > 0 && P > 0)
        std::printf("%s growth %d -> %d assets: ours x%.1f, libzip x%.1f\n", Op, Sizes[I - 1], Sizes[I],
                    Reporter.Seconds(Large + "/ours") / O, Reporter.Seconds(Large + "/libzip") / P);
    }
  Fixtures.clear();
  std::string Command = "rm -rf '" + Folder + "'";
  if (std::system(Command.c_str()) != 0) std::printf("could not remove %s\n", Folder.c_str());
  return 0;
}
