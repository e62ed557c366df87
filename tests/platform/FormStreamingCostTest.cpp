// What a read of form text costs as its text grows: a read refused at its end frees every component
// it made, each forgotten by the read without a search of everything it made.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "rtl/WorkCount.h"
#include "ui/FormStreaming.h"

namespace Vexaris {
namespace {

TEST(FormReadCost, ARefusedReadFreesWhatItMadeInWorkGrowingWithItsSize) {
  RegisterPlatformClasses();
  const int Sizes[2] = {500, 2000};
  std::uint64_t Work[2] = {};
  for (int S = 0; S < 2; ++S) {
    SCOPED_TRACE(Sizes[S]);
    // Cameras each looking at the one before (references resolved only at the end), then a class
    // no read knows.
    std::string Text = "object Root: TDummy\n";
    for (int I = 0; I < Sizes[S]; ++I) {
      Text += "  object C" + std::to_string(I) + ": TCamera\n";
      if (I > 0) Text += "    Target = C" + std::to_string(I - 1) + "\n";
      Text += "  end\n";
    }
    Text += "  object Last: TNoSuchClass\n  end\nend\n";
    WorkCount::Reset();
    try {
      delete CreateComponentFromText(Text, nullptr);
      ADD_FAILURE() << "read";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), "Class TNoSuchClass not found");
    }
    Work[S] = WorkCount::Get(WorkCount::TWork::NodesVisited) + WorkCount::Get(WorkCount::TWork::Comparisons);
  }
  ASSERT_GT(Work[0], 0u);  // the work is counted
  // Four times the components: about four times the work (sixteen when each is searched for).
  EXPECT_LE(double(Work[1]) / double(Work[0]), 5.0) << Work[0] << " -> " << Work[1];
}

}  // namespace
}  // namespace Vexaris
