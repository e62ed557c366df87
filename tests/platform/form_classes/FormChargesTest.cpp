// Every registered class charges a form read what its objects keep (its size where it is
// registered, what it takes through ChargeFormRead, collection items included), the reader and
// the writer count alike, and N objects under one owner are told of each other in work
// proportional to N.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "assets/Vexaris.AssetsManager.h"
#include "game/Vexaris.Utils.Dialogue.System.h"
#include "game/Vexaris.Utils.Inventory.h"
#include "game/Vexaris.Utils.SkillSystem.h"
#include "gfx/Controls3D.h"
#include "gl/GLTestSupport.h"
#include "platform/form_classes/FormClasses.h"
#include "input/Vexaris.Controller.Input.h"
#include "models/Vexaris.Model.h"
#include "rtl/ClassRegistry.h"
#include "rtl/WorkCount.h"
#include "scene/Vexaris.Mesh.h"
#include "support/HeapPeak.h"
#include "ui/FormStreaming.h"

namespace Vexaris {
namespace {

// Heap bytes the program holds now.
std::int64_t HeapInUse() {
#ifdef VEXARIS_HEAP_HOOKS
  return std::int64_t(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 LInfo = ::mallinfo2();
  return std::int64_t(LInfo.uordblks + LInfo.hblkhd);
#endif
}

// What reading the tree of ARoot back charges, as the writer counts it.
std::uint64_t ChargeOf(const TComponent& ARoot) {
  TWriter LWriter;
  LWriter.WriteRootComponent(&ARoot);
  return LWriter.Charged();
}

struct TRead {
  std::unique_ptr<TComponent> Root;
  std::int64_t Kept = 0;             // heap the read objects hold
  std::uint64_t Notifications = 0;  // told while reading
};

TRead ReadCounted(const std::string& AText) {
  TRead LRead;
  const std::int64_t LBefore = HeapInUse();
  WorkCount::Reset();
  LRead.Root.reset(CreateComponentFromText(AText, nullptr, TFormReadLimits{1024, std::uint64_t(1) << 31}));
  LRead.Notifications = WorkCount::Get(WorkCount::TWork::Notifications);
  LRead.Kept = HeapInUse() - LBefore;
  return LRead;
}

// The reader charges what the writer counts: a read allowed a byte less refuses the text, one
// allowed that much takes it.
void ExpectReaderChargesAsTheWriter(const std::string& AText, std::uint64_t ACharge) {
  EXPECT_NO_THROW(delete CreateComponentFromText(AText, nullptr, TFormReadLimits{0, ACharge}));
  EXPECT_THROW(delete CreateComponentFromText(AText, nullptr, TFormReadLimits{0, ACharge - 1}), EReadError);
}

std::string Many(const std::string& AClassName, int ACount) {
  std::string LText = "object Root: TDummy\n";
  for (int I = 0; I < ACount; ++I) LText += "  object " + AClassName + " end\n";
  return LText + "end\n";
}

class FormCharges : public VexarisTest::GLTest {};

TEST_F(FormCharges, EveryRegisteredClassChargesWhatItKeepsAndHearsOnlyWhatItNeeds) {
  Testing::RegisterEveryFormClass();
  constexpr int N = 100;
  int LClasses = 0;
  for (const std::string& LQualified : TClassRegistry::QualifiedNames()) {
    const TClassInfo* LInfo = TClassRegistry::GetClass(LQualified);
    if (!LInfo->CreateComponent || TClassRegistry::GetClass(LInfo->ClassName) != LInfo) continue;
    SCOPED_TRACE(LQualified);
    ++LClasses;
    const std::string LText = Many(LInfo->ClassName, N);
    // What the first object of a class makes once for the process is no object's.
    ReadCounted(Many(LInfo->ClassName, 1));
    TRead LOnce = ReadCounted(LText);
    ASSERT_EQ(LOnce.Root->ComponentCount(), N);
    // What the read charged: each object its size, what the read keeps for it and what it takes.
    std::uint64_t LCharge = 0;
    for (int I = 0; I < N; ++I)
      LCharge += std::max(LInfo->InstanceSize, sizeof(TComponent)) + FormObjectOverhead +
                 LOnce.Root->Components(I)->FormReadCharge();
    std::printf("%-70s kept %8lld charged %8llu per object\n", LQualified.c_str(),
                static_cast<long long>(LOnce.Kept / N), static_cast<unsigned long long>(LCharge / (N + 1)));
    EXPECT_LE(LOnce.Kept, std::int64_t(LCharge));
    // Classes the writer stores: it counts what the reader of its text charges (the root included;
    // a material source's text holds the entries its switches declared, which the reader makes).
    if (const std::string LWritten = WriteComponentText(LOnce.Root.get()); LWritten.find(LInfo->ClassName) != std::string::npos)
      ExpectReaderChargesAsTheWriter(LWritten, ChargeOf(*LOnce.Root));
    LOnce.Root.reset();
    // Twice as many objects: about twice the notifications, not four times.
    const TRead LTwice = ReadCounted(Many(LInfo->ClassName, 2 * N));
    EXPECT_LE(LTwice.Notifications, 3 * LOnce.Notifications + 2 * N)
        << LOnce.Notifications << " for " << N << ", " << LTwice.Notifications << " for " << 2 * N;
  }
  EXPECT_GE(LClasses, 40);
}

// The least bound a read of AText takes, found by halving: every read below it is refused with
// the error and leaves nothing behind, wherever in making an object the bound is reached.
std::uint64_t LeastBoundTaken(const std::string& AText) {
  std::uint64_t LLow = 0, LHigh = std::uint64_t(1) << 32;
  while (LLow < LHigh) {
    const std::uint64_t LMid = LLow + (LHigh - LLow) / 2;
    try {
      delete CreateComponentFromText(AText, nullptr, TFormReadLimits{0, LMid});
      LHigh = LMid;
    } catch (const EReadError&) {
      LLow = LMid + 1;
    }
  }
  return LLow;
}

// For one object of every registered class as the writer writes it: a read of that text takes
// exactly what the writer counts, the material a source makes and the passes a viewport makes
// included, and a read refused anywhere before frees what it made.
TEST_F(FormCharges, TheReaderOfWrittenTextChargesWhatTheWriterCounted) {
  Testing::RegisterEveryFormClass();
  for (const std::string& LQualified : TClassRegistry::QualifiedNames()) {
    const TClassInfo* LInfo = TClassRegistry::GetClass(LQualified);
    if (!LInfo->CreateComponent || TClassRegistry::GetClass(LInfo->ClassName) != LInfo) continue;
    SCOPED_TRACE(LQualified);
    const TRead LRead = ReadCounted(Many(LInfo->ClassName, 1));
    const std::string LWritten = WriteComponentText(LRead.Root.get());
    EXPECT_EQ(LeastBoundTaken(LWritten), ChargeOf(*LRead.Root));
  }
}

// Collection items are charged what they keep: mesh instances with their four points.
TEST_F(FormCharges, CollectionItemsChargeWhatTheyKeep) {
  RegisterSceneClasses();
  RegisterPlatformClasses();
  constexpr int Items = 2000;
  ReadCounted("object Root: TDummy\n  object M: TVexarisMesh\n    Instances = < item end >\n  end\nend\n");
  std::string LText = "object Root: TDummy\n  object M: TVexarisMesh\n    Instances = <";
  for (int I = 0; I < Items; ++I) LText += "\n      item\n        Position.X = " + std::to_string(I) + ".0\n      end";
  LText += ">\n  end\nend\n";
  const TRead LRead = ReadCounted(LText);
  auto* LMesh = dynamic_cast<TVexarisMesh*>(LRead.Root->FindComponent("M"));
  ASSERT_NE(LMesh, nullptr);
  ASSERT_EQ(LMesh->Instances()->Count(), Items);
  const std::uint64_t LCharge = ChargeOf(*LRead.Root);
  std::printf("instances: kept %lld, charged %llu per item\n", static_cast<long long>(LRead.Kept / Items),
              static_cast<unsigned long long>(LCharge / Items));
  EXPECT_LE(LRead.Kept, std::int64_t(LCharge));
  ExpectReaderChargesAsTheWriter(LText, LCharge);
}

}  // namespace
}  // namespace Vexaris
