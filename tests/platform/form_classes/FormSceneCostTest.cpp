// A scene read from form text costs what the same scene built in code costs: read and freed in
// work that grows linearly with it, whatever order the text lists its objects in (the material
// source its cubes share after all of them, as the writer puts it, or before them).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "gfx/Controls3D.h"
#include "materials/Vexaris.Material.Lambert.h"
#include "platform/form_classes/FormClasses.h"
#include "rtl/WorkCount.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Light.h"
#include "ui/Forms.h"
#include "ui/FormStreaming.h"

namespace Vexaris {
namespace {

// A form owning N objects under one dummy, in turn a dummy, a camera aiming at it, a cube with the
// material source all cubes share, and a light.
std::unique_ptr<TForm> MakeScene(int N) {
  auto LForm = std::make_unique<TForm>(nullptr);
  LForm->SetName("Scene");
  auto* LShared = new TVexarisLambertMaterialSource(LForm.get());
  LShared->SetName("Shared");
  auto* LStage = new TDummy(LForm.get());
  LStage->SetName("Stage");
  LStage->SetParent(LForm.get());
  TDummy* LTarget = nullptr;
  for (int I = 0; I < N; ++I) {
    TControl3D* O = nullptr;
    switch (I % 4) {
      case 0: O = LTarget = new TDummy(LForm.get()); break;
      case 1: {
        auto* C = new TVexarisCamera(LForm.get());
        C->SetTarget(LTarget);
        O = C;
        break;
      }
      case 2: {
        auto* C = new TVexarisCube(LForm.get());
        C->SetMaterialSource(LShared);
        O = C;
        break;
      }
      default: O = new TVexarisLight(LForm.get());
    }
    O->SetName("Object" + std::to_string(I));
    O->SetParent(LStage);
  }
  return LForm;
}

std::uint64_t CountedWork() {
  using WorkCount::TWork;
  return WorkCount::Get(TWork::Comparisons) + WorkCount::Get(TWork::NodesVisited) + WorkCount::Get(TWork::Notifications);
}

TEST(FormSceneCost, ASceneReadFromTextIsReadAndFreedInWorkLinearInItsSize) {
  Testing::RegisterEveryFormClass();
  const int Sizes[2] = {10000, 40000};
  // Work built and freed in code, and read and freed from the text in either order.
  std::uint64_t Built[2] = {}, Read[2][2] = {};
  for (int S = 0; S < 2; ++S) {
    SCOPED_TRACE(Sizes[S]);
    WorkCount::Reset();
    MakeScene(Sizes[S]).reset();
    Built[S] = CountedWork();
    const std::string LWritten = WriteComponentText(MakeScene(Sizes[S]).get());
    // The same text with the shared source first.
    const std::size_t At = LWritten.find("  object Shared: TVexarisLambertMaterialSource\n");
    ASSERT_NE(At, std::string::npos);
    const std::size_t End = LWritten.find("\n  end\n", At);
    ASSERT_NE(End, std::string::npos);
    const std::string LSource = LWritten.substr(At, End + 7 - At);
    std::string LSourceFirst = LWritten;
    LSourceFirst.erase(At, LSource.size());
    LSourceFirst.insert(LSourceFirst.find('\n') + 1, LSource);
    ASSERT_LT(LSourceFirst.find("Shared"), LSourceFirst.find("Object0"));
    for (int O = 0; O < 2; ++O) {
      WorkCount::Reset();
      std::unique_ptr<TComponent> LBack(CreateComponentFromText(O == 0 ? LWritten : LSourceFirst, nullptr));
      ASSERT_EQ(LBack->ComponentCount(), Sizes[S] + 2);
      LBack.reset();
      Read[S][O] = CountedWork();
    }
  }
  for (int S = 0; S < 2; ++S)
    std::printf("%d objects: built and freed %llu, read and freed %llu (as written) and %llu (source first)\n",
                Sizes[S], static_cast<unsigned long long>(Built[S]), static_cast<unsigned long long>(Read[S][0]),
                static_cast<unsigned long long>(Read[S][1]));
  ASSERT_GT(Built[0], 0u);
  for (int O = 0; O < 2; ++O) {
    SCOPED_TRACE(O == 0 ? "as written" : "source first");
    for (int S = 0; S < 2; ++S)
      EXPECT_LE(Read[S][O], 2 * Built[S]) << Sizes[S] << " objects: " << Read[S][O] << " read, " << Built[S] << " built";
    // Four times the objects: about four times the work (sixteen where each free searches them all).
    EXPECT_LE(double(Read[1][O]) / double(Read[0][O]), 5.0) << Read[0][O] << " -> " << Read[1][O];
  }
  EXPECT_LE(double(Built[1]) / double(Built[0]), 5.0) << Built[0] << " -> " << Built[1];
}

}  // namespace
}  // namespace Vexaris
