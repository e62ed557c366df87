// Scene objects at scale: N objects under one parent made, written as form text and read back,
// and freed, for transforms under a group and meshes under a mesh. There is no outside peer for
// this, so the yardstick is the same work at a tenth of the size: linear work grows about tenfold.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "Vexaris.BenchSupport.h"
#include "rtl/Log.h"
#include "scene/Vexaris.Group.h"
#include "scene/Vexaris.Mesh.h"
#include "ui/FormStreaming.h"

using namespace Vexaris;

namespace {

// A root owning a parent and N objects under it.
template <class TParent, class TChild>
std::unique_ptr<TComponent> MakeScene(int N) {
  auto Root = std::make_unique<TVexarisGroup>(nullptr);
  Root->SetName("Root");
  auto* Parent = new TParent(Root.get());
  Parent->SetName("Parent");
  Parent->SetParent(Root.get());
  for (int I = 0; I < N; ++I) {
    auto* Child = new TChild(Root.get());
    Child->SetName("Object" + std::to_string(I));
    Child->SetParent(Parent);
  }
  return Root;
}

template <class TParent, class TChild>
void Create(benchmark::State& AState) {
  const int N = int(AState.range(0));
  for (auto _ : AState) {
    auto Root = MakeScene<TParent, TChild>(N);
    AState.PauseTiming();
    Root.reset();
    AState.ResumeTiming();
  }
}

template <class TParent, class TChild>
void Read(benchmark::State& AState) {
  const int N = int(AState.range(0));
  const std::string Text = WriteComponentText(MakeScene<TParent, TChild>(N).get());
  for (auto _ : AState) {
    std::unique_ptr<TComponent> Back(CreateComponentFromText(Text, nullptr));
    AState.PauseTiming();
    Back.reset();
    AState.ResumeTiming();
  }
}

template <class TParent, class TChild>
void Destroy(benchmark::State& AState) {
  const int N = int(AState.range(0));
  for (auto _ : AState) {
    AState.PauseTiming();
    auto Root = MakeScene<TParent, TChild>(N);
    AState.ResumeTiming();
    Root.reset();
  }
}

}  // namespace

int main(int argc, char** argv) {
  Log::SetSink([](const std::string&) {});
  RegisterSceneClasses();
  using TFn = void (*)(benchmark::State&);
  const std::pair<const char*, TFn> Ops[] = {
      {"transforms-create", Create<TVexarisGroup, TVexarisGroup>},
      {"transforms-read", Read<TVexarisGroup, TVexarisGroup>},
      {"transforms-destroy", Destroy<TVexarisGroup, TVexarisGroup>},
      {"meshes-create", Create<TVexarisMesh, TVexarisMesh>},
      {"meshes-read", Read<TVexarisMesh, TVexarisMesh>},
      {"meshes-destroy", Destroy<TVexarisMesh, TVexarisMesh>},
  };
  const int Large = argc > 1 && std::atoi(argv[argc - 1]) > 0 ? std::atoi(argv[--argc]) : 50000;
  for (const auto& [Name, Fn] : Ops) {
    benchmark::RegisterBenchmark((std::string(Name) + "/ours").c_str(), Fn)->Arg(Large)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark((std::string(Name) + "/tenth").c_str(), Fn)->Arg(Large / 10)->Unit(benchmark::kMillisecond)->Iterations(1);
  }
  Bench::TPairReporter Reporter;
  Bench::Run(argc, argv, Reporter);
  std::printf("objects: %d; a ratio near 10 is linear growth\n", Large);
  return 0;
}
