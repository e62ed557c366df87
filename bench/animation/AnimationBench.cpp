// Skinning throughput (vertex influences per second) of the armature against a plain linear-blend
// loop over the same arrays; key sampling cost for 10 to 100000 keys against a bisection over a
// plain array of key times; bake time per second of animation against the plain loop run for the
// same frames. Prints the ratios and how sampling grows with the key count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include "Vexaris.BenchSupport.h"
#include "context/Vexaris.Context.h"
#include "context/opengl/Vexaris.Context.Linux.h"
#include "definitions/Vexaris.DefTypes.h"
#include "gfx/MeshData.h"
#include "models/Vexaris.Animation.h"
#include "models/Vexaris.Armature.h"
#include "models/Vexaris.DefTypes.Cache.h"
#include "models/Vexaris.Model.h"
#include "rtl/Log.h"
#include "rtl/Threads.h"

namespace Vexaris {
namespace {

// Both skin benchmarks use these sizes, so one pass blends 80000 influences on either side and the
// rates can be compared.
constexpr int Vertices = 20000;
constexpr int Influences = 4;  // per vertex
// Raising Influences without adding a name here leaves a null id that BuildStrip would assign to a
// string.
constexpr const char* JointIds[Influences] = {"Root", "Arm", "Hand", "Tip"};
constexpr float AnimationSeconds = 2.0f;

TMatrix3D Translation(float X) { return TMatrix3D::CreateTranslation(TPoint3D::Create(X, 0, 0)); }

// A strip of vertices along X over a chain of four joints one unit apart; every vertex has four
// influences weighted by its distance to each joint. "Wave" turns Arm about Z by 90 degrees.
TModelDef* BuildStrip() {
  // Child definitions are created with new and handed to their parents; the raw pointers kept
  // below serve only to link them to each other.
  auto* Model = new TModelDef();
  Model->Id = "Strip";
  auto* Body = new TMeshDef(Model);
  Body->Id = "Body";
  Model->AddChild(Body);
  std::vector<TVertexData> V(Vertices);
  // X runs from 0 to 2.99985, so the strip spans the joints at 0, 1, 2 and 3.
  for (int I = 0; I < Vertices; ++I) V[std::size_t(I)].Position = TPoint3D::Create(3.0f * float(I) / Vertices, 0.1f, 0);
  Body->AddVertices(V, 0, Vertices);
  std::vector<std::uint32_t> Idx;
  // Stops before an incomplete triangle: 20000 vertices give 6666 triangles, and the last two
  // vertices belong to none but still carry weights.
  for (std::uint32_t I = 0; I + 2 < std::uint32_t(Vertices); I += 3) Idx.insert(Idx.end(), {I, I + 1, I + 2});
  Body->AddIndices(std::span<const std::uint32_t>(Idx), 0, int(Idx.size()), 0);
  auto* Rig = new TArmatureDef(Model);
  Rig->Id = "Rig";
  Model->AddArmature(Rig);
  TJointDef* Joints[Influences] = {};
  for (int J = 0; J < Influences; ++J) {
    Joints[J] = new TJointDef(Rig);
    Joints[J]->Id = JointIds[J];
    if (J == 0) {
      Rig->SetRoot(Joints[J]);
    } else {
      // The offset is relative to the parent, so joint J ends up at X = J.
      Joints[J]->Transform = Translation(1);
      Joints[J]->SetParent(Joints[J - 1]);
      // The parent takes ownership here. The pointer in Joints remains valid for linking the skin
      // and the animation stage.
      Joints[J - 1]->AddJoint(std::unique_ptr<TJointDef>(Joints[J]));
    }
  }
  auto* Ctrl = new TControllerDef(Body);
  Ctrl->Id = "Ctrl";
  Model->AddController(Ctrl);
  auto* Skin = new TSkinDef(Ctrl);
  Skin->Id = "Skin";
  Ctrl->SetSkin(Skin);
  Skin->AddSkeleton(new TJointRefDef(Joints[0], Ctrl, true));
  for (int J = 0; J < Influences; ++J) {
    TJointRefDef* R = Skin->LinkJoint(Joints[J]);
    for (int I = 0; I < Vertices; ++I) {
      R->Indices.push_back(I);
      // Indices and Weights grow in step, one pair per vertex. At X = 1.5 the four joints give
      // 0.4, 0.667, 0.667 and 0.4, about 2.13 in all; TPlainSkin divides the same values by their
      // sum.
      R->Weights.push_back(1.0f / (1.0f + std::fabs(V[std::size_t(I)].Position.X - float(J))));
    }
  }
  Rig->AddController(Ctrl);
  TAnimationDef* Wave = Model->AddEmptyAnimation("Wave");
  auto* Stage = new TAnimationStageDef(Wave);
  Stage->Id = "ArmStage";
  Stage->SetReference(Joints[1]);
  Wave->AddStage(Stage);
  auto* Track = new TTransformationInterpolatorDef(Stage);
  Track->Id = "ArmTrack";
  Track->Duration = AnimationSeconds;
  Track->Loop = true;
  Track->AddKey(0, Translation(1), TInterpolationType::Linear);
  // With row vectors the rotation applies first and the offset second, so Arm turns about its own
  // origin and stays one unit from Root. The other order would swing it around Root.
  Track->AddKey(1, TMatrix3D::CreateRotationZ(std::numbers::pi / 2) * Translation(1), TInterpolationType::Linear);
  Stage->AddInterpolator(Track);
  return Model;
}

// Def is built before the constructor body loads it, and Rig can be fetched only after that load.
// Starting "Wave" gives the armature an animation to follow.
struct TStrip {
  std::unique_ptr<TVexarisModel> Model = std::make_unique<TVexarisModel>(nullptr);
  TModelDef* Def = BuildStrip();
  TVexarisArmature* Rig = nullptr;
  TStrip() {
    Model->LoadFromDefinition(Def);
    Rig = static_cast<TVexarisArmature*>(Model->GetFirstArmature());
    Model->AnimationManager()->PlayAnimation("Wave");
  }
};

// The same blend as plain arrays: positions, four joint slots and weights per vertex, one skin
// matrix per joint.
struct TPlainSkin {
  std::vector<TPoint3D> Positions, Out;
  std::vector<std::uint8_t> Joint;
  std::vector<float> Weight;
  TMatrix3D Skin[Influences];
  TPlainSkin() : Positions(Vertices), Out(Vertices), Joint(Vertices * Influences), Weight(Vertices * Influences) {
    for (int I = 0; I < Vertices; ++I) {
      Positions[std::size_t(I)] = TPoint3D::Create(3.0f * float(I) / Vertices, 0.1f, 0);
      // S is the sum of the raw weights; dividing by it makes each vertex's weights add up to 1,
      // so a blend of equal matrices would leave the result unscaled.
      float S = 0;
      for (int J = 0; J < Influences; ++J) S += 1.0f / (1.0f + std::fabs(Positions[std::size_t(I)].X - float(J)));
      for (int J = 0; J < Influences; ++J) {
        Joint[std::size_t(I * Influences + J)] = std::uint8_t(J);
        Weight[std::size_t(I * Influences + J)] = 1.0f / (1.0f + std::fabs(Positions[std::size_t(I)].X - float(J))) / S;
      }
    }
    // Run never changes these matrices, so the plain loop measures blending alone, without the
    // cost of posing joints.
    for (int J = 0; J < Influences; ++J) Skin[J] = TMatrix3D::CreateRotationZ(0.1 * J) * Translation(0.5f * float(J));
  }
  void Run() {
    for (std::size_t I = 0; I < Positions.size(); ++I) {
      const TPoint3D P = Positions[I];
      float X = 0, Y = 0, Z = 0;
      for (int K = 0; K < Influences; ++K) {
        const TMatrix3D& M = Skin[Joint[I * Influences + std::size_t(K)]];
        const float W = Weight[I * Influences + std::size_t(K)];
        // Row-vector product: the translation is read from the fourth row, matching what
        // CreateTranslation builds.
        X += W * (P.X * M.m11 + P.Y * M.m21 + P.Z * M.m31 + M.m41);
        Y += W * (P.X * M.m12 + P.Y * M.m22 + P.Z * M.m32 + M.m42);
        Z += W * (P.X * M.m13 + P.Y * M.m23 + P.Z * M.m33 + M.m43);
      }
      Out[I] = TPoint3D::Create(X, Y, Z);
    }
    // Nothing reads Out in the skin benchmark, so this keeps the compiler from discarding the
    // work.
    benchmark::DoNotOptimize(Out.data());
  }
};

void SkinOurs(benchmark::State& AState) {
  // The strip is built outside the timed loop, so only AnimateSkin is measured.
  TStrip S;
  for (auto _ : AState) S.Rig->AnimateSkin(nullptr);
  // The value is per iteration and the library scales it by the iteration count: a pass of 1 ms
  // shows as 80 million influences per second.
  AState.counters["influences/s"] =
      benchmark::Counter(double(Vertices) * Influences, benchmark::Counter::kIsIterationInvariantRate);
}

void SkinPlain(benchmark::State& AState) {
  TPlainSkin P;
  for (auto _ : AState) P.Run();
  AState.counters["influences/s"] =
      benchmark::Counter(double(Vertices) * Influences, benchmark::Counter::kIsIterationInvariantRate);
}

constexpr int Samples = 4096;

// Pseudo-random sample times in [0, 1].
const std::vector<float>& SampleTimes() {
  // Made once and shared, so both searches answer the same queries.
  static const std::vector<float> T = [] {
    std::vector<float> R(Samples);
    // A fixed seed repeats the same times on every run.
    std::uint32_t X = 12345;
    for (float& V : R) {
      X = X * 1664525u + 1013904223u;
      // The upper 24 bits fit a float exactly, so the result stays below 1 and no rounding carries
      // it up to the last key.
      V = float(X >> 8) / float(1u << 24);
    }
    return R;
  }();
  return T;
}

void SampleOurs(benchmark::State& AState) {
  const int N = int(AState.range(0));
  // The factory makes every key a TPoint3DKey, which the static casts below depend on.
  TKeys Keys([] { return std::make_unique<TPoint3DKey>(); });
  for (int I = 0; I < N; ++I) {
    auto* K = static_cast<TPoint3DKey*>(Keys.Add());
    // Spreads the keys evenly from 0 to 1; N must be at least 2, or the divisor is zero.
    K->SetKey(float(I) / float(N - 1));
    K->SetDefaultValue(TPoint3D::Create(float(I), 0, 0));
  }
  for (auto _ : AState)
    for (float T : SampleTimes()) {
      TKey *A = nullptr, *B = nullptr;
      if (!Keys.FindKeys(T, A, B)) continue;
      // Two keys at the same time give U = 0 instead of a division by zero.
      const float U = B->Key() > A->Key() ? (T - A->Key()) / (B->Key() - A->Key()) : 0;
      const TPoint3D P = static_cast<TPoint3DKey*>(A)->GetDefaultValue() * (1 - U) +
                         static_cast<TPoint3DKey*>(B)->GetDefaultValue() * U;
      benchmark::DoNotOptimize(P);
    }
  AState.SetItemsProcessed(std::int64_t(AState.iterations()) * Samples);
}

void SampleBisection(benchmark::State& AState) {
  const int N = int(AState.range(0));
  std::vector<float> Times(static_cast<std::size_t>(N)), Values(static_cast<std::size_t>(N));
  for (int I = 0; I < N; ++I) {
    Times[std::size_t(I)] = float(I) / float(N - 1);
    Values[std::size_t(I)] = float(I);
  }
  for (auto _ : AState)
    for (float T : SampleTimes()) {
      // Finds the first key after T. With 10 keys and T = 0.5 that is index 5, so A = 4, U = 0.5
      // and the blended value is 4.5.
      auto It = std::upper_bound(Times.begin(), Times.end(), T);
      // When no key lies after T, B falls back to the last one.
      const std::size_t B = std::min<std::size_t>(std::size_t(It - Times.begin()), Times.size() - 1);
      const std::size_t A = B > 0 ? B - 1 : 0;
      const float U = Times[B] > Times[A] ? (T - Times[A]) / (Times[B] - Times[A]) : 0;
      benchmark::DoNotOptimize(Values[A] * (1 - U) + Values[B] * U);
    }
  AState.SetItemsProcessed(std::int64_t(AState.iterations()) * Samples);
}

// Set by BakeOurs, then read by BakePlain and by the summary in main.
int GBakedFrames = 0;

void BakeOurs(benchmark::State& AState) {
  for (auto _ : AState) {
    AState.PauseTiming();
    // Each iteration bakes a newly built strip, so no bake meets frames left by the one before.
    // Building and destroying it happen while the timer is paused.
    auto S = std::make_unique<TStrip>();
    TAnimationDef* Wave = S->Def->FindAnimationById("Wave");
    AState.ResumeTiming();
    TAnimationCaching Baker(S->Def, {TAnimationCachingFlag::VertexPosition}, S->Model.get());
    Baker.Execute(Wave);
    AState.PauseTiming();
    // Read before the strip is released, because Wave belongs to its definition.
    GBakedFrames = Wave->FrameCount();
    S.reset();
    AState.ResumeTiming();
  }
  AState.counters["s per animation s"] =
      benchmark::Counter(1.0 / AnimationSeconds, benchmark::Counter::kAvgIterationsRate | benchmark::Counter::kInvert);
}

void BakePlain(benchmark::State& AState) {
  TPlainSkin P;
  // Uses the frame count of the real bake so both sides do equal work; 121 serves when bake/ours
  // has not run.
  const int Frames = GBakedFrames > 0 ? GBakedFrames : 121;
  // Allocated once before timing, so the loop pays only for blending and copying. Frame F starts
  // at F * Vertices.
  std::vector<TPoint3D> Store(std::size_t(Frames) * Vertices);
  for (auto _ : AState)
    for (int F = 0; F < Frames; ++F) {
      P.Run();
      std::copy(P.Out.begin(), P.Out.end(), Store.begin() + std::ptrdiff_t(F) * Vertices);
    }
  benchmark::DoNotOptimize(Store.data());
}

}  // namespace
}  // namespace Vexaris

int main(int argc, char** argv) {
  using namespace Vexaris;
  // Drops log lines so they do not mix with the benchmark output.
  Log::SetSink([](const std::string&) {});
  TThread::SetMainThread();
  // Baked frames live in buffer objects of the GL context.
  RegisterContextOpenGLLinux();
  // Checked before anything is registered, because the bake benchmark cannot work without a
  // context.
  if (!TVexarisContext::Valid()) {
    std::fprintf(stderr, "no OpenGL context\n");
    return 1;
  }
  benchmark::RegisterBenchmark("skin/ours", SkinOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("skin/plain", SkinPlain)->Unit(benchmark::kMillisecond);
  const int KeyCounts[] = {10, 100, 1000, 10000, 100000};
  for (int N : KeyCounts) {
    // The summary below looks results up by these exact names, so change both together. N reaches
    // the benchmark as range(0).
    benchmark::RegisterBenchmark(("sample" + std::to_string(N) + "/ours").c_str(), SampleOurs)->Arg(N);
    benchmark::RegisterBenchmark(("sample" + std::to_string(N) + "/bisection").c_str(), SampleBisection)->Arg(N);
  }
  // Has to run before bake/plain, which takes its frame count from this one.
  benchmark::RegisterBenchmark("bake/ours", BakeOurs)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("bake/plain", BakePlain)->Unit(benchmark::kMillisecond)->Iterations(3);
  Bench::TPairReporter Reporter;
  Bench::Run(argc, argv, Reporter);
  std::printf("\nKey sampling, ns per sample (ours), against log2 of the key count:\n");
  const double Base = Reporter.Seconds("sample10/ours");
  for (int N : KeyCounts) {
    // The time covers a whole pass of 4096 samples, so 40.96 microseconds prints as 10 ns. For
    // 1000 keys the log2 ratio is 3: growth near x3 means logarithmic search, while a linear scan
    // would approach x100.
    const double S = Reporter.Seconds("sample" + std::to_string(N) + "/ours");
    std::printf("  %6d keys: %8.2f ns  x%5.2f of 10 keys  (log2 ratio %5.2f)\n", N, S / Samples * 1e9,
                Base > 0 ? S / Base : 0.0, std::log2(double(N)) / std::log2(10.0));
  }
  const double Bake = Reporter.Seconds("bake/ours");
  // Divides by the animation's two seconds: a bake of 0.5 s prints as 250 ms.
  std::printf("Bake: %.1f ms per second of animation (%d frames of %d vertices)\n", Bake / AnimationSeconds * 1e3,
              GBakedFrames, Vertices);
  benchmark::Shutdown();
  return 0;
}
