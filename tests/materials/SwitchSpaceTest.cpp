// Every program the builders generate compiles and links: each switch alone, every pair of
// switches and random combinations (fixed seed), checked with glslangValidator and on the GL
// context. Identical texts are checked once.
#include <map>
#include <set>

#include "materials/MaterialsTestSupport.h"

using namespace Vexaris;

namespace VexarisTest {
namespace {

// One share of a combination list. The entries are dealt out by position modulo Count, so a list
// is covered in full only when each Index from 0 to Count - 1 is instantiated.
struct TSpaceChunk {
  const char* Kind;  // "single", "pair", "random"
  int Index;
  int Count;
};

// GoogleTest finds this overload by argument lookup and prints a parameter as, say, pair3 instead
// of its raw bytes.
void PrintTo(const TSpaceChunk& AChunk, std::ostream* AOut) { *AOut << AChunk.Kind << AChunk.Index; }

std::vector<TSwitchCombo> ChunkCombos(const TSpaceChunk& AChunk) {
  std::vector<TSwitchCombo> LAll;
  if (std::string(AChunk.Kind) == "single")
    LAll = SingleCombos();
  else if (std::string(AChunk.Kind) == "pair")
    LAll = PairCombos();
  else
    LAll = RandomCombos(300, 20261213u);
  // Dealing in turn spreads neighbouring combinations over the chunks: with Count 8, Index 3 takes
  // entries 3, 11, 19 and so on.
  std::vector<TSwitchCombo> LMine;
  for (std::size_t I = 0; I < LAll.size(); ++I)
    if (static_cast<int>(I % static_cast<std::size_t>(AChunk.Count)) == AChunk.Index) LMine.push_back(LAll[I]);
  return LMine;
}

class SwitchSpace : public GLMaterialTest, public testing::WithParamInterface<TSpaceChunk> {};

TEST_P(SwitchSpace, EveryProgramCompilesAndLinks) {
  const auto LCombos = ChunkCombos(GetParam());
  // A chunk without combinations would pass with nothing checked.
  ASSERT_FALSE(LCombos.empty());
  TProgramPair LPair;
  // Unique texts, each with the first combination that produced it.
  std::map<std::string, std::string> LVertex, LFragment;
  // Keyed by both texts, because a stage shared by several programs still has to link with each
  // partner.
  std::map<std::pair<std::string, std::string>, std::string> LPrograms;
  for (const auto& C : LCombos) {
    LPair.Apply(ComboDefines(C));
    std::string V = LPair.VertexText(), F = LPair.FragmentText();
    LVertex.emplace(V, ComboName(C));
    LFragment.emplace(F, ComboName(C));
    // This comes last because it moves V and F away; the two maps above need them intact.
    LPrograms.emplace(std::make_pair(std::move(V), std::move(F)), ComboName(C));
  }

  std::vector<TStageSource> LSources;
  // The size is read before the push, so the numbering runs on from the vertex stages into the
  // fragment stages and each name is unique.
  for (const auto& [T, N] : LVertex) LSources.push_back({"v" + std::to_string(LSources.size()), false, T});
  for (const auto& [T, N] : LFragment) LSources.push_back({"f" + std::to_string(LSources.size()), true, T});
  const std::string LGlslang = ValidateWithGlslang(LSources);
  EXPECT_TRUE(LGlslang.empty()) << LGlslang;

  int LFailures = 0;
  for (const auto& [Texts, Name] : LPrograms) {
    const std::string LErrors = CompileAndLink(Texts.first, Texts.second);
    // Each failing program is counted, but only the first three print their errors.
    if (!LErrors.empty() && ++LFailures <= 3) ADD_FAILURE() << Name << ":\n" << LErrors;
  }
  EXPECT_EQ(LFailures, 0);
}

// The harness itself: a broken stage is reported under its own name, a good one is not.
TEST(GlslangHarness, ReportsEachFailingStage) {
  // GLSL has no max with three arguments, so the stage named bad cannot compile.
  const std::string LResult =
      ValidateWithGlslang({{"good", true, "#version 430\nout vec4 c;\nvoid main(){ c = vec4(1.0); }\n"},
                           {"bad", true, "#version 430\nout vec4 c;\nvoid main(){ c = vec4(max(1.0, 2.0, 3.0)); }\n"},
                           {"vs", false, "#version 430\nvoid main(){ gl_Position = vec4(0.0); }\n"}});
  EXPECT_NE(LResult.find("bad.frag: ERROR"), std::string::npos) << LResult;
  EXPECT_EQ(LResult.find("good.frag"), std::string::npos) << LResult;
  EXPECT_TRUE(ValidateWithGlslang({{"vs", false, "#version 430\nvoid main(){ gl_Position = vec4(0.0); }\n"}}).empty());
}

// The third value must match the number of chunks pushed for that kind, or entries would be
// skipped.
std::vector<TSpaceChunk> SpaceChunks() {
  std::vector<TSpaceChunk> L{{"single", 0, 1}};
  for (int I = 0; I < 8; ++I) L.push_back({"pair", I, 8});
  for (int I = 0; I < 2; ++I) L.push_back({"random", I, 2});
  return L;
}

INSTANTIATE_TEST_SUITE_P(Materials, SwitchSpace, testing::ValuesIn(SpaceChunks()),
                         [](const testing::TestParamInfo<TSpaceChunk>& AInfo) {
                           return std::string(AInfo.param.Kind) + std::to_string(AInfo.param.Index);
                         });

}  // namespace
}  // namespace VexarisTest
