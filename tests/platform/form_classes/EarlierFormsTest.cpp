// Forms an earlier writer wrote, and the large scenes programs build, read with the default
// limits, and today's writer writes them again.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "game/Vexaris.Utils.SkillSystem.h"
#include "gfx/Controls3D.h"
#include "gl/GLTestSupport.h"
#include "support/HeapPeak.h"
#include "models/Vexaris.Model.h"
#include "scene/Vexaris.Camera.h"
#include "scene/Vexaris.Cube.h"
#include "scene/Vexaris.Group.h"
#include "scene/Vexaris.Light.h"
#include "scene/Vexaris.Mesh.h"
#include "scene/Vexaris.Viewport.h"
#include "ui/Forms.h"
#include "ui/FormStreaming.h"

namespace Vexaris {
namespace {

// The bytes of a gzip file ("" when it cannot be read).
std::string Gunzip(const std::string& APath) {
  gzFile LFile = ::gzopen(APath.c_str(), "rb");
  if (!LFile) return std::string();
  std::string LBytes;
  char LBuffer[65536];
  for (int N; (N = ::gzread(LFile, LBuffer, sizeof LBuffer)) > 0;) LBytes.append(LBuffer, std::size_t(N));
  ::gzclose(LFile);
  return LBytes;
}

int CountOf(const TComponent& ARoot, const std::string& AClassName) {
  int N = 0;
  for (int I = 0; I < ARoot.ComponentCount(); ++I) N += ARoot.Components(I)->ClassName() == AClassName;
  return N;
}

class EarlierForms : public VexarisTest::GLTest {};

// Written by the commit before the per-class charges, each read back by that commit's reader.
TEST_F(EarlierForms, TheEarlierWritersFormsReadAndWriteWithTheDefaultLimits) {
  RegisterModelClasses();
  InitializeVexarisSkillSystem();
  RegisterPlatformClasses();
  struct TCase {
    const char* File;
    const char* ClassName;
    int Count;
    std::size_t MinSize;
  };
  // The viewports first: their render targets (35 MB each) go back to the system when freed,
  // while the heap of a thousand models stays with the process's allocator; in the other order
  // the process would hold both at once.
  const TCase LCases[] = {
      {"viewports-40.txt.gz", "TVexarisViewport", 40, 1000},
      {"models-1000.txt.gz", "TVexarisModel", 1000, 100000},
      {"skill-systems-80.txt.gz", "TVexarisSkillSystem", 80, 1000},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.File);
    const std::string LText = Gunzip(std::string(VEXARIS_TEST_DATA) + "/forms/earlier-writer/" + C.File);
    ASSERT_GT(LText.size(), C.MinSize);
    std::unique_ptr<TComponent> LRead;
    ASSERT_NO_THROW(LRead.reset(CreateComponentFromText(LText, nullptr)));
    EXPECT_EQ(CountOf(*LRead, C.ClassName), C.Count);
    std::string LWritten;
    ASSERT_NO_THROW(LWritten = WriteComponentText(LRead.get()));
    LRead.reset();
    // The second read reuses the first one's blocks rather than growing the process beside them.
    Testing::ReturnFreedMemory();
    std::unique_ptr<TComponent> LAgain;
    ASSERT_NO_THROW(LAgain.reset(CreateComponentFromText(LWritten, nullptr)));
    EXPECT_EQ(CountOf(*LAgain, C.ClassName), C.Count);
    EXPECT_EQ(WriteComponentText(LAgain.get()), LWritten);
  }
}

// A scene of 50,000 nodes as a program builds it (groups holding meshes, cubes, lights, cameras
// and dummies) writes and reads back with the default limits.
TEST_F(EarlierForms, ScenesOfFiftyThousandNodesWriteAndRead) {
  RegisterSceneClasses();
  RegisterPlatformClasses();
  TDummy LScene(nullptr);
  LScene.SetName("Scene");
  constexpr int Nodes = 50000;
  TControl3D* LGroup = nullptr;
  for (int I = 0; I < Nodes; ++I) {
    TControl3D* C = nullptr;
    switch (I % 6) {
      case 0: C = LGroup = new TVexarisGroup(&LScene); break;
      case 1: C = new TVexarisMesh(&LScene); break;
      case 2: C = new TVexarisCube(&LScene); break;
      case 3: C = new TVexarisLight(&LScene); break;
      case 4: C = new TVexarisCamera(&LScene); break;
      default: C = new TDummy(&LScene); break;
    }
    C->SetName("Node" + std::to_string(I));
    C->SetParent(C == LGroup ? static_cast<TFmxObject*>(&LScene) : LGroup);
    C->Position().SetX(float(I % 100));
  }
  std::string LText;
  ASSERT_NO_THROW(LText = WriteComponentText(&LScene));
  std::unique_ptr<TComponent> LRead;
  ASSERT_NO_THROW(LRead.reset(CreateComponentFromText(LText, nullptr)));
  EXPECT_EQ(LRead->ComponentCount(), Nodes);
  auto* LLast = dynamic_cast<TControl3D*>(LRead->FindComponent("Node" + std::to_string(Nodes - 1)));
  ASSERT_NE(LLast, nullptr);
  EXPECT_EQ(LLast->Position().X(), float((Nodes - 1) % 100));
}

}  // namespace
}  // namespace Vexaris
