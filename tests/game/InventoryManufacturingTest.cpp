#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/Clock.h"
#include "support/TestSupport.h"
#include "ui/Timer.h"
#include "game/Vexaris.Utils.Inventory.h"

namespace Vexaris {
namespace {

using S = TVexarisInventoryCollectState;
using N = TListNotification;
using M = TManufacturingNotificationType;

// A smithy on a manual clock: every event of the inventory and of its manufacturers goes
// into one log, in order.
struct TSmithy : ::testing::Test {
  TManualClock Clock;
  std::unique_ptr<TVexarisInventory> Inventory = std::make_unique<TVexarisInventory>(nullptr);
  std::vector<std::string> Log;
  TVexarisInventoryItemTemplate* Iron = nullptr;
  TVexarisInventoryItemTemplate* Sword = nullptr;
  TVexarisInventoryManufacturer* Forge = nullptr;

  void SetUp() override {
    Inventory->SetOnItemNotify([this](TVexarisInventory*, TVexarisInventoryCollectable* AItem, N AAction) {
      const char* LAction = AAction == N::cnAdded ? "added" : AAction == N::cnExtracted ? "extracted" : "removed";
      Log.push_back(AItem->Id() + " " + LAction + " " + std::to_string(AItem->Quantity()));
    });
    Inventory->SetOnAddManufacturing(
        [this](TVexarisInventory*, TVexarisInventoryManufacturingProcess*) { Log.push_back("add"); });
    Iron = Inventory->AddItemTemplate("iron");
    Iron->SetMaxQuantity(0);
    Sword = Inventory->AddItemTemplate("sword");
    Forge = Watch(Inventory->AddManufacturer("forge"));
    Forge->AddIngredient(Iron, 2);
    Forge->AddResultItem(Sword, 1);
  }
  // A fresh inventory with the same smithy.
  void Restart() {
    Inventory = std::make_unique<TVexarisInventory>(nullptr);
    Log.clear();
    SetUp();
  }
  void TearDown() override {
    Inventory.reset();
    Testing::PumpPending();
  }

  TVexarisInventoryManufacturer* Watch(TVexarisInventoryManufacturer* AMan) {
    AMan->SetOnNotify([this](TVexarisInventoryManufacturer* M_, TVexarisInventoryManufacturingProcess*, M AType) {
      static const char* const Names[] = {"started", "paused", "aborted", "completed", "processing"};
      Log.push_back(M_->Id() + " " + Names[int(AType)]);
    });
    AMan->SetOnProduced([this](TVexarisInventoryManufacturer*, TVexarisInventoryManufacturingProcess*,
                               TVexarisInventoryCollectable* AItem) { Log.push_back("produced " + AItem->Id()); });
    return AMan;
  }
  TVexarisInventoryCollectable* Have(TVexarisInventoryItemTemplate* ATemplate, std::uint32_t ACount) {
    S state;
    TVexarisInventoryCollectable* LItem = Inventory->Collect(ATemplate, ACount, state);
    EXPECT_EQ(state, S::Collected);
    return LItem;
  }
  // Runs AMs of timer ticks on the manual clock, then what the ticks queued.
  void Run(int AMs) {
    for (int t = 0; t < AMs; t += 100) {
      Clock.AdvanceMs(100);
      TTimer::ProcessTimers();
    }
    Testing::PumpPending();
  }
  std::size_t CountOf(const std::string& AEntry) const { return std::size_t(std::count(Log.begin(), Log.end(), AEntry)); }
};

TEST_F(TSmithy, PooledIngredientsRunTheWholeSequence) {
  TVexarisInventoryCollectable* iron = Have(Iron, 5);
  Log.clear();
  ASSERT_TRUE(Forge->Verify({iron}));
  TVexarisInventoryManufacturingProcess* process = Inventory->Manufacture({iron});
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(iron->Quantity(), 3);
  EXPECT_EQ(Log, (std::vector<std::string>{"add", "iron extracted 3", "forge started"}));
  EXPECT_EQ(process->Progress(), 0);
  Run(200);
  EXPECT_EQ(process->Progress(), 200);
  Run(2800);
  EXPECT_EQ(CountOf("forge processing"), 30u);
  EXPECT_EQ(Forge->ProcessCount(), 1);
  EXPECT_EQ(Inventory->FindFirstCollectedItem(Sword), nullptr);
  Run(100);  // the 31st tick completes
  EXPECT_EQ(Forge->ProcessCount(), 0);
  const std::vector<std::string> tail(Log.end() - 3, Log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"sword added 1", "forge completed", "produced sword"}));
  EXPECT_EQ(CountOf("forge aborted"), 0u);  // a completed process is not also aborted
}

TEST_F(TSmithy, ConsumptionFollowsWhatVerifyCounted) {
  struct TCase {
    bool Pooled;
    std::vector<std::int32_t> Held;
    bool Verified;
    std::vector<std::string> Consumed;
    std::int32_t IronLeft;
  };
  const TCase cases[] = {
      {false, {1, 1}, true, {"iron removed 1", "iron removed 1"}, 0},
      {false, {5}, true, {"iron extracted 3"}, 3},  // one unpooled collectable of 5 covers the need of 2
      {false, {1}, false, {}, 1},
  };
  for (const TCase& c : cases) {
    Restart();
    Iron->SetIsPooled(c.Pooled);
    TVexarisInventoryCollectableArray offered;
    for (std::int32_t q : c.Held) offered.push_back(Have(Iron, std::uint32_t(q)));
    Log.clear();
    TVexarisInventoryManufacturingProcess* process = Inventory->Manufacture(offered);
    EXPECT_EQ(process != nullptr, c.Verified);
    std::vector<std::string> consumed;
    for (const std::string& e : Log)
      if (e.rfind("iron", 0) == 0) consumed.push_back(e);
    EXPECT_EQ(consumed, c.Consumed);
    std::int32_t left = 0;
    for (auto* item : Inventory->FindCollectedItems(Iron)) left += item->Quantity();
    EXPECT_EQ(left, c.IronLeft);
  }
}

TEST_F(TSmithy, AListNamingOneCollectableTwiceCountsItOnce) {
  TVexarisInventoryCollectable* iron = Have(Iron, 1);
  EXPECT_FALSE(Forge->Verify({iron, iron}));
  EXPECT_EQ(Inventory->Manufacture({iron, iron}), nullptr);
  EXPECT_EQ(iron->Quantity(), 1);
}

TEST_F(TSmithy, VerifyRefusals) {
  TVexarisInventoryCollectable* iron = Have(Iron, 5);
  TVexarisInventoryManufacturer* empty = Inventory->AddManufacturer("empty");
  empty->AddResultItem(Sword, 1);
  EXPECT_FALSE(empty->Verify({iron}));
  EXPECT_FALSE(Forge->Verify({}));
  Forge->AddDependency(Sword, 1);
  EXPECT_FALSE(Forge->CheckDependency());
  EXPECT_FALSE(Forge->Verify({iron}));
  Have(Sword, 1);
  EXPECT_TRUE(Forge->Verify({iron}));
}

TEST_F(TSmithy, FirstEnabledSuitableManufacturerIsUsed) {
  TVexarisInventoryCollectable* iron = Have(Iron, 5);
  TVexarisInventoryManufacturer* second = Watch(Inventory->AddManufacturer("second"));
  second->AddIngredient(Iron, 1);
  second->AddResultItem(Sword, 1);
  EXPECT_EQ(Inventory->GetSuitableManufacturer({iron}), Forge);
  EXPECT_EQ(Inventory->GetSuitableManufacturers({iron}).size(), 2u);
  Forge->SetEnabled(false);
  TVexarisInventoryManufacturingProcess* p = Inventory->Manufacture({iron});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Manufacturer(), second);
  EXPECT_EQ(Inventory->Manufacture(Forge, {iron}), nullptr);
}

TEST_F(TSmithy, ProductsAreCheckedAgainstTheLimitAsAWhole) {
  struct TCase {
    std::uint32_t Held;
    std::int32_t Expected;
  };
  for (const TCase& c : {TCase{7, 10}, TCase{9, 9}, TCase{10, 10}}) {
    Restart();
    Forge->SetTimeNeeded(0);
    Forge->ClearResultItems();
    Forge->AddResultItem(Sword, 3);
    Have(Sword, c.Held);
    TVexarisInventoryCollectable* iron = Have(Iron, 2);
    ASSERT_NE(Inventory->Manufacture({iron}), nullptr);
    EXPECT_EQ(Inventory->FindFirstCollectedItem(Sword)->Quantity(), c.Expected) << c.Held;
  }
}

TEST_F(TSmithy, ZeroTimeRunsSynchronouslyAndStaysListed) {
  Forge->SetTimeNeeded(0);
  TVexarisInventoryCollectable* iron = Have(Iron, 2);
  Log.clear();
  TVexarisInventoryManufacturingProcess* process = Inventory->Manufacture({iron});
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(process->IsFinished());
  EXPECT_EQ(Log, (std::vector<std::string>{"add", "iron removed 2", "sword added 1", "forge completed",
                                           "produced sword"}));
  EXPECT_EQ(Forge->ProcessCount(), 1);
  EXPECT_EQ(process->Collectables()->Count(), 1);
  Log.clear();
  Inventory.reset();
  EXPECT_TRUE(Log.empty());  // no abort for what has completed
}

TEST_F(TSmithy, PauseResumeAndAbort) {
  TVexarisInventoryCollectable* iron = Have(Iron, 4);
  TVexarisInventoryManufacturingProcess* p = Inventory->Manufacture({iron});
  ASSERT_NE(p, nullptr);
  Run(300);
  Log.clear();
  p->Pause();
  Run(1000);
  EXPECT_EQ(Log, std::vector<std::string>{"forge paused"});
  p->Pause();
  EXPECT_EQ(Log.back(), "forge started");  // resuming is not reported as a pause
  EXPECT_EQ(CountOf("forge paused"), 1u);
  Run(100);
  EXPECT_EQ(Log.back(), "forge processing");

  p->Abort(false);
  EXPECT_EQ(Log.back(), "forge aborted");
  EXPECT_EQ(p->Progress(), 0);
  EXPECT_EQ(Forge->ProcessCount(), 1);
  Run(5000);
  EXPECT_EQ(Log.back(), "forge aborted");
  Log.clear();
  Inventory.reset();
  EXPECT_TRUE(Log.empty());  // aborted once, not again on destruction

  Restart();
  iron = Have(Iron, 2);
  p = Inventory->Manufacture({iron});
  p->Abort(true);
  EXPECT_EQ(Forge->ProcessCount(), 0);
}

TEST_F(TSmithy, DestroyingTheInventoryAbortsRunningProcesses) {
  Inventory->Manufacture({Have(Iron, 2)});
  Run(200);
  Log.clear();
  Inventory.reset();
  EXPECT_EQ(Log, std::vector<std::string>{"forge aborted"});
}

TEST_F(TSmithy, AbortFromInsideATickIsSafe) {
  TVexarisInventoryCollectable* iron = Have(Iron, 2);
  Forge->SetOnNotify([](TVexarisInventoryManufacturer*, TVexarisInventoryManufacturingProcess* AProcess, M AType) {
    if (AType == M::mntProcessing) AProcess->Abort(true);
  });
  ASSERT_NE(Inventory->Manufacture({iron}), nullptr);
  Run(100);
  EXPECT_EQ(Forge->ProcessCount(), 0);
}

TEST_F(TSmithy, UpgradeAndDowngradeMakeTheirManufacturersOnce) {
  TVexarisInventoryItemTemplate* steel = Inventory->AddItemTemplate("steel");
  TVexarisInventoryItemTemplate* scrap = Inventory->AddItemTemplate("scrap");
  Iron->SetUpgradeItem(steel);
  Iron->SetDowngradeItem(scrap);
  TVexarisInventoryCollectable* iron = Have(Iron, 3);
  ASSERT_TRUE(iron->IsUpgradable());
  TVexarisInventoryManufacturingProcess* up = Inventory->Upgrade(iron);
  ASSERT_NE(up, nullptr);
  TVexarisInventoryManufacturer* upMan = Inventory->FindManufacturer("iron-Upgrade");
  ASSERT_NE(upMan, nullptr);
  EXPECT_EQ(up->Manufacturer(), upMan);
  EXPECT_EQ(upMan->Kind(), TManufacturingProcessKind::Upgrading);
  EXPECT_EQ(up->Kind(), TManufacturingProcessKind::Upgrading);
  EXPECT_EQ(upMan->TimeNeeded(), 3000);
  EXPECT_EQ(iron->Quantity(), 2);
  Run(3100);
  EXPECT_EQ(Inventory->FindFirstCollectedItem(steel)->Quantity(), 1);

  ASSERT_NE(Inventory->Upgrade(iron), nullptr);
  EXPECT_EQ(Inventory->Manufacturers()->Count(), 2);  // reused
  TVexarisInventoryManufacturingProcess* down = Inventory->Downgrade(iron);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(Inventory->FindManufacturer("iron-Downgrade")->Kind(), TManufacturingProcessKind::Downgrading);
  Run(3100);
  EXPECT_EQ(Inventory->FindFirstCollectedItem(steel)->Quantity(), 2);
  EXPECT_EQ(Inventory->FindFirstCollectedItem(scrap)->Quantity(), 1);
  EXPECT_EQ(Inventory->FindFirstCollectedItem(Iron), nullptr);

  steel->SetEnabled(false);
  TVexarisInventoryCollectable* more = Have(Iron, 1);
  EXPECT_FALSE(more->IsUpgradable());
  EXPECT_EQ(Inventory->Upgrade(more), nullptr);
  EXPECT_EQ(Inventory->Upgrade(nullptr), nullptr);
}

}  // namespace
}  // namespace Vexaris
