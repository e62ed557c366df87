#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gfx/ShaderManager.h"
#include "rtl/WorkCount.h"

namespace Vexaris {
namespace {

// Stages taken out in any order leave the others registered under their names; one replaced,
// one made elsewhere or one taken out already is not taken out again. Each takes the same work
// among many stages as among a few (a form of sky boxes registers two each), so making and freeing
// N of them grows with N, not its square.
TEST(ShaderManager, StagesAreTakenOutInAnyOrderAtTheSameCostAmongMany) {
  const int Sizes[2] = {200, 800};
  std::uint64_t Work[2] = {};
  const int Before = TShaderManager::ShaderCount();
  for (int S = 0; S < 2; ++S) {
    SCOPED_TRACE(Sizes[S]);
    const std::string Prefix = "ShaderManagerTest." + std::to_string(S) + ".";
    std::vector<TContextShader*> Stages;
    for (int I = 0; I < Sizes[S]; ++I)
      Stages.push_back(TShaderManager::RegisterShaderFromData(Prefix + std::to_string(I), TContextShaderKind::PixelShader,
                                                              "void main() {}", {}));
    ASSERT_EQ(TShaderManager::ShaderCount(), Before + Sizes[S]);
    // A name registered again replaces (and frees) the stage: the new one answers to it.
    TContextShader* Again =
        TShaderManager::RegisterShaderFromData(Prefix + "0", TContextShaderKind::VertexShader, "void main() {}", {});
    EXPECT_EQ(TShaderManager::FindShader(Prefix + "0"), Again);
    Stages[0] = Again;
    auto Elsewhere = std::make_unique<TContextShader>();
    Elsewhere->LoadFromData(Prefix + "1", TContextShaderKind::PixelShader, "void main() {}", {});
    EXPECT_EQ(TShaderManager::ExtractShader(Elsewhere.get()), nullptr);
    EXPECT_EQ(TShaderManager::FindShader(Prefix + "1"), Stages[1]);

    WorkCount::Reset();
    // Every other one from the front, then the rest from the back.
    for (std::size_t I = 0; I < Stages.size(); I += 2) {
      std::unique_ptr<TContextShader> Out = TShaderManager::ExtractShader(Stages[I]);
      ASSERT_EQ(Out.get(), Stages[I]);
      EXPECT_EQ(TShaderManager::FindShader(Out->Name()), nullptr);
      EXPECT_EQ(TShaderManager::ExtractShader(Out.get()), nullptr);
    }
    for (std::size_t I = Stages.size() - 1; I < Stages.size(); I -= 2) {
      EXPECT_EQ(TShaderManager::FindShader(Prefix + std::to_string(I)), Stages[I]);
      TShaderManager::UnregisterShader(Stages[I]);
    }
    Work[S] = WorkCount::Get(WorkCount::TWork::Comparisons) + WorkCount::Get(WorkCount::TWork::NodesVisited);
    EXPECT_EQ(TShaderManager::ShaderCount(), Before);
  }
  ASSERT_GT(Work[0], 0u);  // the work is counted
  // Four times the stages: about four times the work (sixteen when each is searched for).
  EXPECT_LE(double(Work[1]) / double(Work[0]), 5.0) << Work[0] << " -> " << Work[1];
}

}  // namespace
}  // namespace Vexaris
