// Scene objects at scale: N objects under one parent made, written as form text and read back,
// and freed, for transforms under a group, meshes under a mesh, and cameras with targets beside
// meshes sharing one material source (freed as built and as read back). There is no outside peer
// for this, so the yardstick is the same work at a tenth of the size: linear work grows about
// tenfold.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "Vexaris.BenchSupport.h"
#include "rtl/Log.h"
#include "materials/Vexaris.Material.Layered.h"
#include "materials/Vexaris.Material.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Light.h"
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

// A root owning one material source and N objects under a group: in turn a dummy, a camera looking
// at it, a mesh with the shared source and a light.
std::unique_ptr<TComponent> MakeTargetScene(int N) {
  auto Root = std::make_unique<TVexarisGroup>(nullptr);
  Root->SetName("Root");
  auto* Source = new TVexarisLayeredMaterialSource(Root.get());
  Source->SetName("Shared");
  auto* Parent = new TVexarisGroup(Root.get());
  Parent->SetName("Parent");
  Parent->SetParent(Root.get());
  TDummy* Target = nullptr;
  for (int I = 0; I < N; ++I) {
    TControl3D* Object = nullptr;
    switch (I % 4) {
      case 0: Object = Target = new TDummy(Root.get()); break;
      case 1: {
        auto* Camera = new TVexarisCamera(Root.get());
        Camera->SetTarget(Target);
        Object = Camera;
        break;
      }
      case 2: {
        auto* Mesh = new TVexarisMesh(Root.get());
        Mesh->SetMaterialSource(Source);
        Object = Mesh;
        break;
      }
      default: Object = new TVexarisLight(Root.get());
    }
    Object->SetName("Object" + std::to_string(I));
    Object->SetParent(Parent);
  }
  return Root;
}

using TMake = std::unique_ptr<TComponent> (*)(int);

template <TMake Make>
void Create(benchmark::State& AState) {
  const int N = int(AState.range(0));
  for (auto _ : AState) {
    auto Root = Make(N);
    AState.PauseTiming();
    Root.reset();
    AState.ResumeTiming();
  }
}

template <TMake Make>
void Read(benchmark::State& AState) {
  const int N = int(AState.range(0));
  const std::string Text = WriteComponentText(Make(N).get());
  for (auto _ : AState) {
    std::unique_ptr<TComponent> Back(CreateComponentFromText(Text, nullptr));
    AState.PauseTiming();
    Back.reset();
    AState.ResumeTiming();
  }
}

// Freeing what was read: the text lists the shared source after the objects that use it.
template <TMake Make>
void DestroyRead(benchmark::State& AState) {
  const int N = int(AState.range(0));
  const std::string Text = WriteComponentText(Make(N).get());
  for (auto _ : AState) {
    AState.PauseTiming();
    std::unique_ptr<TComponent> Back(CreateComponentFromText(Text, nullptr));
    AState.ResumeTiming();
    Back.reset();
  }
}

template <TMake Make>
void Destroy(benchmark::State& AState) {
  const int N = int(AState.range(0));
  for (auto _ : AState) {
    AState.PauseTiming();
    auto Root = Make(N);
    AState.ResumeTiming();
    Root.reset();
  }
}

}  // namespace

int main(int argc, char** argv) {
  Log::SetSink([](const std::string&) {});
  RegisterSceneClasses();
  RegisterMaterialClasses();
  using TFn = void (*)(benchmark::State&);
  constexpr TMake Transforms = MakeScene<TVexarisGroup, TVexarisGroup>;
  constexpr TMake Meshes = MakeScene<TVexarisMesh, TVexarisMesh>;
  const std::pair<const char*, TFn> Ops[] = {
      {"transforms-create", Create<Transforms>},
      {"transforms-read", Read<Transforms>},
      {"transforms-destroy", Destroy<Transforms>},
      {"meshes-create", Create<Meshes>},
      {"meshes-read", Read<Meshes>},
      {"meshes-destroy", Destroy<Meshes>},
      {"targets-create", Create<MakeTargetScene>},
      {"targets-read", Read<MakeTargetScene>},
      {"targets-destroy", Destroy<MakeTargetScene>},
      {"targets-destroy-read", DestroyRead<MakeTargetScene>},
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
