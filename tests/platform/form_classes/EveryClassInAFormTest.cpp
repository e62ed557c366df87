// Every component class the libraries register, 20,000 of them in one form of the least text
// each: the read takes them all or refuses them, and the process grows by no more than 512 MB
// meanwhile, whatever the class makes in its constructor.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "input/Vexaris.Controller.Input.h"
#include "models/Vexaris.Model.h"
#include "scene/Vexaris.Control.h"
#include "game/Vexaris.Utils.Dialogue.System.h"
#include "game/Vexaris.Utils.Inventory.h"
#include "game/Vexaris.Utils.SkillSystem.h"
#include "assets/Vexaris.AssetsManager.h"
#include "gfx/Controls3D.h"
#include "materials/Vexaris.Material.h"
#include "gl/GLTestSupport.h"
#include "platform/form_classes/FormClasses.h"
#include "rtl/ClassRegistry.h"
#include "support/HeapPeak.h"
#include "ui/FormStreaming.h"

namespace Vexaris {
namespace {

// VEXARIS_FORM_OBJECTS sets another count for measuring by hand (the suite keeps this one), and
// VEXARIS_FORM_CLASS a part of the qualified names of the classes to measure.
int ObjectCount() {
  const char* LCount = std::getenv("VEXARIS_FORM_OBJECTS");
  return LCount && std::atoi(LCount) > 0 ? std::atoi(LCount) : 20000;
}
const int Objects = ObjectCount();

// VEXARIS_FORM_SHARD=I/N measures every Nth class from the Ith (1-based) only: the suite runs the
// classes in four processes, since the address sanitizer's leak check at exit reads every block
// the allocator ever held, and all the classes' reads in one process would pass 2 GiB.
struct TShard {
  int Number = 1, Count = 1;
};
TShard Shard() {
  TShard LShard;
  const char* LText = std::getenv("VEXARIS_FORM_SHARD");
  if (LText && (std::sscanf(LText, "%d/%d", &LShard.Number, &LShard.Count) != 2 || LShard.Count < 1 ||
                LShard.Number < 1 || LShard.Number > LShard.Count))
    LShard = {};
  return LShard;
}

constexpr std::int64_t GrowthBound = std::int64_t(512) << 20;

#ifndef VEXARIS_HEAP_HOOKS
// A line of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::int64_t StatusBytes(const std::string& AKey) {
  std::ifstream LIn("/proc/self/status");
  std::string LLine;
  while (std::getline(LIn, LLine))
    if (LLine.rfind(AKey + ":", 0) == 0) return std::stoll(LLine.substr(AKey.size() + 1)) * 1024;
  return -1;
}
#endif

// How far the process grows at most while AWork runs: the heap it holds (through the address
// sanitizer's allocator, whose own resident size holds its shadow and freed blocks it keeps back),
// or else its resident size (its peak reset first).
template <class F>
std::int64_t GrowthOf(F&& AWork) {
  // Freed memory goes back to the system first, so what an earlier read left for reuse does not
  // hide this one's growth, and the process does not hold what every earlier read left.
  Testing::ReturnFreedMemory();
#ifdef VEXARIS_HEAP_HOOKS
  return Testing::PeakHeapOf(AWork);
#else
  {
    std::ofstream LReset("/proc/self/clear_refs");
    LReset << "5";
  }
  const std::int64_t LBase = StatusBytes("VmRSS");
  AWork();
  return StatusBytes("VmHWM") - LBase;
#endif
}

// Some classes make GL objects as they are made: a context is current.
class EveryRegisteredClass : public VexarisTest::GLTest {};

TEST_F(EveryRegisteredClass, TwentyThousandInAFormAreReadOrRefusedWithinTheBound) {
  Testing::RegisterEveryFormClass();
  int LClasses = 0;
  int LMeasured = 0;
  const TShard LShard = Shard();
  RegisterMaterialClasses();
  for (const std::string& LQualified : TClassRegistry::QualifiedNames()) {
    const TClassInfo* LInfo = TClassRegistry::GetClass(LQualified);
    ASSERT_NE(LInfo, nullptr);
    if (!LInfo->CreateComponent) continue;  // not a component: no form makes one
    // A form names the class by its class name; one that another class shares cannot be read.
    if (TClassRegistry::GetClass(LInfo->ClassName) != LInfo) continue;
    if (LClasses++ % LShard.Count != LShard.Number - 1) continue;
    if (const char* LOnly = std::getenv("VEXARIS_FORM_CLASS"); LOnly && LQualified.find(LOnly) == std::string::npos)
      continue;
    ++LMeasured;
    SCOPED_TRACE(LQualified);
    std::string LText = "object Root: TDummy\n";
    for (int I = 0; I < Objects; ++I) LText += "  object " + LInfo->ClassName + " end\n";
    LText += "end\n";
    std::string LOutcome;
    // The read (or the refusal, which frees what it made), then the freeing of what was read.
    double LReadSeconds = 0;
    double LFreeSeconds = 0;
    const std::int64_t LGrowth = GrowthOf([&] {
      const auto LStart = std::chrono::steady_clock::now();
      std::unique_ptr<TComponent> LRead;
      try {
        LRead.reset(CreateComponentFromText(LText, nullptr));
        LOutcome = "read " + std::to_string(LRead->ComponentCount());
      } catch (const Exception& E) {
        LOutcome = E.Message();
      }
      const auto LReadEnd = std::chrono::steady_clock::now();
      LRead.reset();
      LReadSeconds = std::chrono::duration<double>(LReadEnd - LStart).count();
      LFreeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - LReadEnd).count();
    });
    std::printf("%-60s %8.1f MB (bound %6.1f MB) read %7.2f s, free %7.2f s  %s\n", LQualified.c_str(),
                double(LGrowth) / 1048576.0, double(FormReadLimits().Bound(LText.size())) / 1048576.0, LReadSeconds,
                LFreeSeconds, LOutcome.c_str());
    std::fflush(stdout);
    EXPECT_GE(LGrowth, 0);
    EXPECT_LE(LGrowth, GrowthBound) << LOutcome;
    // Read whole, or refused for its size and nothing else.
    EXPECT_TRUE(LOutcome == "read " + std::to_string(Objects) || LOutcome.rfind("Form text too large", 0) != std::string::npos)
        << LOutcome;
  }
  EXPECT_GE(LClasses, 40);  // the registration above took effect
  if (!std::getenv("VEXARIS_FORM_CLASS")) {
    EXPECT_GE(LMeasured, LClasses / LShard.Count);  // this shard's share
  }
}

// Collection items likewise: mesh instances, four points each, in one mesh (VEXARIS_FORM_ITEMS
// sets another count by hand).
TEST_F(EveryRegisteredClass, MeshInstanceItemsAreReadOrRefusedWithinTheBound) {
  RegisterSceneClasses();
  RegisterPlatformClasses();
  const char* LCount = std::getenv("VEXARIS_FORM_ITEMS");
  const int LItems = LCount && std::atoi(LCount) > 0 ? std::atoi(LCount) : 20000;
  std::string LText = "object Root: TDummy\n  object M: TVexarisMesh\n    Instances = <";
  for (int I = 0; I < LItems; ++I) LText += "\n      item\n      end";
  LText += ">\n  end\nend\n";
  std::string LOutcome;
  double LReadSeconds = 0;
  double LFreeSeconds = 0;
  const std::int64_t LGrowth = GrowthOf([&] {
    const auto LStart = std::chrono::steady_clock::now();
    std::unique_ptr<TComponent> LRead;
    try {
      LRead.reset(CreateComponentFromText(LText, nullptr));
      LOutcome = "read";
    } catch (const Exception& E) {
      LOutcome = E.Message();
    }
    const auto LReadEnd = std::chrono::steady_clock::now();
    LRead.reset();
    LReadSeconds = std::chrono::duration<double>(LReadEnd - LStart).count();
    LFreeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - LReadEnd).count();
  });
  std::printf("%d mesh instances (%zu bytes): %.1f MB (bound %.1f MB) read %.2f s, free %.2f s  %s\n", LItems,
              LText.size(), double(LGrowth) / 1048576.0, double(FormReadLimits().Bound(LText.size())) / 1048576.0,
              LReadSeconds, LFreeSeconds, LOutcome.c_str());
  EXPECT_LE(LGrowth, std::int64_t(FormReadLimits().Bound(LText.size()) + FormMemoryPerTextByte * LText.size() +
                                  FormMemoryAllowance));
  EXPECT_TRUE(LOutcome == "read" || LOutcome.rfind("Form text too large", 0) != std::string::npos) << LOutcome;
}

}  // namespace
}  // namespace Vexaris
