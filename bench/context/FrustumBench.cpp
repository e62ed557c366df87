// Frustum culling of boxes, spheres and points against a plain positive-vertex test on the
// same six planes (the usual hand-written culling loop) as the peer.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "context/Vexaris.Context.Frustum.h"

namespace Vexaris {
namespace {

// The function-local static builds the planes on the first call, and every benchmark then tests
// against the same camera.
const TVexarisFrustum& Frustum() {
  static const TVexarisFrustum F = TVexarisFrustum::Create(
      TMatrix3D::CreatePerspectiveFovRH(0.9, 16.0 / 9.0, 0.1, 500),
      TMatrix3D::CreateLookAtRH(TPoint3D::Create(0, 5, 20), TPoint3D(), TPoint3D::Create(0, 1, 0)),
      TPoint3D::Create(0, 5, 20));
  return F;
}

const std::vector<TBoundingBox>& Boxes() {
  static const std::vector<TBoundingBox> B = [] {
    // The fixed seed gives all four benchmarks the same boxes, so their rates and inside shares
    // describe one scene.
    std::mt19937 Engine(5);
    std::uniform_real_distribution<float> Pos(-300, 300), Size(0.5f, 8);
    std::vector<TBoundingBox> Result(4096);
    for (TBoundingBox& Box : Result) {
      // Heights are scaled by 0.2, so centres spread over ±60 in Y but ±300 in X and Z.
      const TPoint3D C = TPoint3D::Create(Pos(Engine), Pos(Engine) * 0.2f, Pos(Engine));
      const TPoint3D H = TPoint3D::Create(Size(Engine), Size(Engine), Size(Engine));
      Box = TBoundingBox::Create(C - H, C + H);
    }
    return Result;
  }();
  return B;
}

// AInside is summed over all iterations, hence the division by iterations times boxes: 8192 hits
// in 10 passes over 4096 boxes give 20%. Call it after the timing loop, when the iteration count
// is final.
void Rate(benchmark::State& State, std::int64_t AInside) {
  State.counters["tests/s"] = benchmark::Counter(double(State.iterations()) * double(Boxes().size()),
                                                 benchmark::Counter::kIsRate);
  State.counters["inside%"] = 100.0 * double(AInside) / (double(State.iterations()) * double(Boxes().size()));
}

void BM_FrustumAABB(benchmark::State& State) {
  const TVexarisFrustum& F = Frustum();
  std::int64_t Inside = 0;
  for (auto _ : State)
    for (const TBoundingBox& B : Boxes()) Inside += F.IsAABBInFrustum(B);
  // Reporting the sum also keeps the compiler from dropping the tests as unused work.
  Rate(State, Inside);
}

void BM_FrustumAABBPositiveVertexPeer(benchmark::State& State) {
  const TVexarisFrustum& F = Frustum();
  std::int64_t Inside = 0;
  for (auto _ : State) {
    for (const TBoundingBox& B : Boxes()) {
      bool In = true;
      for (const TVector3D& P : F.FPlanes) {
        // Picks the corner farthest along the plane's normal; a normal with X = -0.5 takes Left.
        // If even that corner is not in front, the whole box is outside, while a straddling box
        // counts as inside.
        const float X = P.X >= 0 ? B.Right : B.Left, Y = P.Y >= 0 ? B.Bottom : B.Top, Z = P.Z >= 0 ? B.Far : B.Near;
        if (P.X * X + P.Y * Y + P.Z * Z + P.W <= 0) {
          In = false;
          break;
        }
      }
      Inside += In;
    }
  }
  Rate(State, Inside);
}

// The radius is half the box's width alone, so a box 4 wide and 10 high is tested as a sphere of
// radius 2.
void BM_FrustumSphere(benchmark::State& State) {
  const TVexarisFrustum& F = Frustum();
  std::int64_t Inside = 0;
  for (auto _ : State)
    for (const TBoundingBox& B : Boxes()) Inside += F.IsSphereInFrustum(B.CenterPoint(), B.Width() * 0.5f);
  Rate(State, Inside);
}

void BM_FrustumPoint(benchmark::State& State) {
  const TVexarisFrustum& F = Frustum();
  std::int64_t Inside = 0;
  for (auto _ : State)
    for (const TBoundingBox& B : Boxes()) Inside += F.IsPointInFrustum(B.CenterPoint());
  Rate(State, Inside);
}

BENCHMARK(BM_FrustumAABB);
BENCHMARK(BM_FrustumAABBPositiveVertexPeer);
BENCHMARK(BM_FrustumSphere);
BENCHMARK(BM_FrustumPoint);

}  // namespace
}  // namespace Vexaris
