/*
 * Checks how an inventory turns collected ingredients into products: which manufacturer is picked,
 * what is consumed, how a process moves through its ticks, and what pausing, aborting or
 * destruction leaves behind. The fixture's forge makes 1 sword from 2 irons, and its handlers
 * write notifications as text into one Log, so a test can compare the order across inventory and
 * manufacturers. A process with a running time advances through Run, which moves the manual clock
 * and fires the timers, while a needed time of 0 finishes inside Manufacture. Restart builds
 * everything anew, so collectables and processes obtained before it must not be used afterwards.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rtl/Clock.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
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
  // Declared before Inventory, so the clock exists before the inventory is built and outlives it.
  TManualClock Clock;
  std::unique_ptr<TVexarisInventory> Inventory = std::make_unique<TVexarisInventory>(nullptr);
  std::vector<std::string> Log;
  TVexarisInventoryItemTemplate* Iron = nullptr;
  TVexarisInventoryItemTemplate* Sword = nullptr;
  TVexarisInventoryManufacturer* Forge = nullptr;

  void SetUp() override {
    Inventory->SetOnItemNotify([this](TVexarisInventory*, TVexarisInventoryCollectable* AItem, N AAction) {
      const char* LAction = AAction == N::cnAdded ? "added" : AAction == N::cnExtracted ? "extracted" : "removed";
      // The number is the quantity at the moment of the notification. Taking 2 out of 5 logs "iron
      // extracted 3", which is what remains, while using up a collectable of 2 logs "iron removed
      // 2", which is what it held.
      Log.push_back(AItem->Id() + " " + LAction + " " + std::to_string(AItem->Quantity()));
    });
    Inventory->SetOnAddManufacturing(
        [this](TVexarisInventory*, TVexarisInventoryManufacturingProcess*) { Log.push_back("add"); });
    Iron = Inventory->AddItemTemplate("iron");
    // A maximum of 0 does not forbid holding any: tests collect up to 5 irons under it. Sword is
    // given no maximum, and ProductsFillUpToTheLimitAndNeverPassIt relies on the limit of 10 it
    // then has.
    Iron->SetMaxQuantity(0);
    Sword = Inventory->AddItemTemplate("sword");
    Forge = Watch(Inventory->AddManufacturer("forge"));
    Forge->AddIngredient(Iron, 2);
    Forge->AddResultItem(Sword, 1);
  }
  // A fresh inventory with the same smithy.
  void Restart() {
    // Destroying the old inventory can still log aborts of its running processes, so Log is
    // cleared after this line and not before. SetUp then points Iron, Sword and Forge at the new
    // objects.
    Inventory = std::make_unique<TVexarisInventory>(nullptr);
    Log.clear();
    SetUp();
  }
  void TearDown() override {
    // The handlers write to Log, which is declared after Inventory and would be destroyed before
    // it. Resetting here lets late notifications, such as aborts, find Log still alive.
    Inventory.reset();
    Testing::PumpPending();
  }

  // Routes the manufacturer's notifications into Log and returns the same pointer, so it can wrap
  // an AddManufacturer call. A test that sets its own OnNotify afterwards gets no more of these
  // lines for that manufacturer.
  TVexarisInventoryManufacturer* Watch(TVexarisInventoryManufacturer* AMan) {
    AMan->SetOnNotify([this](TVexarisInventoryManufacturer* M_, TVexarisInventoryManufacturingProcess*, M AType) {
      // Indexed by the numeric value of the notification type, so the names must stand in the
      // order of its enumerators.
      static const char* const Names[] = {"started", "paused", "aborted", "completed", "processing"};
      Log.push_back(M_->Id() + " " + Names[int(AType)]);
    });
    AMan->SetOnProduced([this](TVexarisInventoryManufacturer*, TVexarisInventoryManufacturingProcess*,
                               TVexarisInventoryCollectable* AItem) { Log.push_back("produced " + AItem->Id()); });
    return AMan;
  }
  // Collects ACount and expects the inventory to accept it. Collecting may log by itself, so tests
  // that compare the whole Log clear it after calling this. EXPECT is used because ASSERT macros
  // cannot stand in a function that returns a value.
  TVexarisInventoryCollectable* Have(TVexarisInventoryItemTemplate* ATemplate, std::uint32_t ACount) {
    S state;
    TVexarisInventoryCollectable* LItem = Inventory->Collect(ATemplate, ACount, state);
    EXPECT_EQ(state, S::Collected);
    return LItem;
  }
  // Runs AMs of timer ticks on the manual clock, then what the ticks queued.
  void Run(int AMs) {
    // One timer pass per 100 ms step, since a single large advance would not give the separate
    // ticks the tests count. Run(300) makes 3 ticks, and a remainder rounds up, so Run(150) would
    // make 2.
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
  // The ingredients are taken before the start is reported, so a handler of "started" already sees
  // the reduced stock of 5 - 2 = 3.
  EXPECT_EQ(Log, (std::vector<std::string>{"add", "iron extracted 3", "forge started"}));
  EXPECT_EQ(process->Progress(), 0);
  Run(200);
  EXPECT_EQ(process->Progress(), 200);
  // Together with the 200 ms before, this makes 30 ticks, each logged as processing. Progress has
  // then used up the needed time, but the process is still listed and no sword exists yet.
  Run(2800);
  EXPECT_EQ(CountOf("forge processing"), 30u);
  EXPECT_EQ(Forge->ProcessCount(), 1);
  EXPECT_EQ(Inventory->FindFirstCollectedItem(Sword), nullptr);
  Run(100);  // the 31st tick completes
  EXPECT_EQ(Forge->ProcessCount(), 0);
  // The process has left the forge's list by now, so the rest is read from Log and not through the
  // process pointer. The sword enters the inventory before completion is reported, and the
  // produced event comes last.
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
    // Comes first in each round because it replaces Iron; a pooling flag set earlier would be lost
    // with the old template.
    Restart();
    Iron->SetIsPooled(c.Pooled);
    TVexarisInventoryCollectableArray offered;
    for (std::int32_t q : c.Held) offered.push_back(Have(Iron, std::uint32_t(q)));
    Log.clear();
    // The forge needs 2 irons. Two collectables of 1 are both used up, one of 5 is reduced to 3,
    // and a single 1 is refused without touching it.
    TVexarisInventoryManufacturingProcess* process = Inventory->Manufacture(offered);
    EXPECT_EQ(process != nullptr, c.Verified);
    std::vector<std::string> consumed;
    // Keeps only entries that begin with "iron", which drops "add" and the forge's own lines.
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
  // Adding up the list entry by entry would give 1 + 1 = 2 and wrongly meet the need. Counted
  // once, the collectable falls short, and the refused call leaves its quantity at 1.
  EXPECT_FALSE(Forge->Verify({iron, iron}));
  EXPECT_EQ(Inventory->Manufacture({iron, iron}), nullptr);
  EXPECT_EQ(iron->Quantity(), 1);
}

TEST_F(TSmithy, VerifyRefusals) {
  TVexarisInventoryCollectable* iron = Have(Iron, 5);
  TVexarisInventoryManufacturer* empty = Inventory->AddManufacturer("empty");
  empty->AddResultItem(Sword, 1);
  // A manufacturer without ingredients refuses whatever it is offered, even though it has a result
  // item.
  EXPECT_FALSE(empty->Verify({iron}));
  EXPECT_FALSE(Forge->Verify({}));
  Forge->AddDependency(Sword, 1);
  EXPECT_FALSE(Forge->CheckDependency());
  EXPECT_FALSE(Forge->Verify({iron}));
  // The dependency is met by holding a sword in the inventory; the sword need not be in the
  // offered list, which still names just the iron.
  Have(Sword, 1);
  EXPECT_TRUE(Forge->Verify({iron}));
}

TEST_F(TSmithy, FirstEnabledSuitableManufacturerIsUsed) {
  TVexarisInventoryCollectable* iron = Have(Iron, 5);
  TVexarisInventoryManufacturer* second = Watch(Inventory->AddManufacturer("second"));
  second->AddIngredient(Iron, 1);
  second->AddResultItem(Sword, 1);
  // Both manufacturers can work with 5 irons, and the forge wins because it was added first.
  EXPECT_EQ(Inventory->GetSuitableManufacturer({iron}), Forge);
  EXPECT_EQ(Inventory->GetSuitableManufacturers({iron}).size(), 2u);
  Forge->SetEnabled(false);
  TVexarisInventoryManufacturingProcess* p = Inventory->Manufacture({iron});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Manufacturer(), second);
  // Naming a disabled manufacturer directly does not get round the switch. The second one took 1
  // iron, so 4 remain and a shortage cannot be the reason for the refusal.
  EXPECT_EQ(Inventory->Manufacture(Forge, {iron}), nullptr);
}

TEST_F(TSmithy, ProductsFillUpToTheLimitAndNeverPassIt) {
  // The ingredients are gone by the time the products come: what fits is produced, the rest is
  // lost like any refused product.
  struct TCase {
    std::uint32_t Held;
    std::int32_t Expected;
  };
  // Each round would add 3 swords: 7 + 3 reaches 10 exactly, 8 + 3 and 9 + 3 are cut to 10, and at
  // 10 nothing fits, yet Manufacture still returns a process.
  for (const TCase& c : {TCase{7, 10}, TCase{8, 10}, TCase{9, 10}, TCase{10, 10}}) {
    Restart();
    // With no time needed the products arrive before Manufacture returns, so no Run is necessary.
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
  // A synchronous process reports neither a start nor any processing, in contrast to a timed one.
  EXPECT_EQ(Log, (std::vector<std::string>{"add", "iron removed 2", "sword added 1", "forge completed",
                                           "produced sword"}));
  // The finished process stays in the list, so the caller can still read its state and its
  // collectables through the returned pointer. A timed process leaves the list on completion.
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
  // Pause is a toggle: the second call resumes, and resuming is reported with the same
  // notification as a start.
  p->Pause();
  EXPECT_EQ(Log.back(), "forge started");  // resuming is not reported as a pause
  EXPECT_EQ(CountOf("forge paused"), 1u);
  Run(100);
  EXPECT_EQ(Log.back(), "forge processing");

  // Passing false keeps the process listed with its progress set back to 0, while true, as used
  // further down, also takes it out of the list.
  p->Abort(false);
  EXPECT_EQ(Log.back(), "forge aborted");
  EXPECT_EQ(p->Progress(), 0);
  EXPECT_EQ(Forge->ProcessCount(), 1);
  // Longer than a full run of 31 ticks, so an aborted process that was still being ticked would
  // show up in Log.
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

// The handler removes the process while that process is still in the middle of its own tick, so
// the code after the notification must not rely on it.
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
  // The first upgrade creates the manufacturer "iron-Upgrade", which turns 1 iron into 1 steel;
  // later upgrades of iron find it by that id.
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
  // The two are the forge and "iron-Upgrade". The count is taken before Downgrade, which adds a
  // manufacturer of its own.
  EXPECT_EQ(Inventory->Manufacturers()->Count(), 2);  // reused
  TVexarisInventoryManufacturingProcess* down = Inventory->Downgrade(iron);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(Inventory->FindManufacturer("iron-Downgrade")->Kind(), TManufacturingProcessKind::Downgrading);
  // Both processes run side by side and finish in the same 31 ticks. The 3 irons went into two
  // upgrades and one downgrade, which leaves 2 steel, 1 scrap and no iron.
  Run(3100);
  EXPECT_EQ(Inventory->FindFirstCollectedItem(steel)->Quantity(), 2);
  EXPECT_EQ(Inventory->FindFirstCollectedItem(scrap)->Quantity(), 1);
  EXPECT_EQ(Inventory->FindFirstCollectedItem(Iron), nullptr);

  steel->SetEnabled(false);
  TVexarisInventoryCollectable* more = Have(Iron, 1);
  EXPECT_FALSE(more->IsUpgradable());
  // Disabling the target template is enough to block the upgrade, although its manufacturer
  // already exists.
  EXPECT_EQ(Inventory->Upgrade(more), nullptr);
  EXPECT_EQ(Inventory->Upgrade(nullptr), nullptr);
}

// A handler may clear, reload or free the inventory from any notification of a running
// process, the completing tick's included; nothing may touch what that took away afterwards.
TEST_F(TSmithy, NotificationsMayClearReloadOrFreeTheInventory) {
  TMemoryStream saved;
  // Saved before anything is collected, so a reload brings back both templates but no items.
  Inventory->SaveToStream(&saved);
  enum class TAction { Clear, Reload, Free };
  struct TCase {
    const char* Where;
    // Whether to act at this notification.
    std::function<bool(const std::string& ALogLine)> At;
  };
  const TCase cases[] = {
      {"consuming an ingredient", [](const std::string& L) { return L == "iron removed 2"; }},
      {"a processing tick", [](const std::string& L) { return L == "forge processing"; }},
      {"the product of the completing tick", [](const std::string& L) { return L == "sword added 1"; }},
      {"completed", [](const std::string& L) { return L == "forge completed"; }},
      {"produced", [](const std::string& L) { return L == "produced sword"; }},
  };
  for (const TCase& c : cases) {
    for (TAction action : {TAction::Clear, TAction::Reload, TAction::Free}) {
      SCOPED_TRACE(std::string(c.Where) + " " + std::to_string(int(action)));
      Restart();
      bool acted = false;
      auto act = [&](const std::string& ALine) {
        if (acted || !c.At(ALine)) return;
        // Set before acting, because the action may raise notifications that come back into this
        // handler. It also limits the action to one of the repeated processing ticks.
        acted = true;
        if (action == TAction::Clear) {
          Inventory->Clear();
        } else if (action == TAction::Reload) {
          // The stream is shared by the rounds and stands at its end after saving or an earlier
          // load.
          saved.SetPosition(0);
          Inventory->LoadFromStream(&saved);
        } else {
          // release() empties the pointer before the destructor runs.
          delete Inventory.release();
        }
      };
      Inventory->SetOnItemNotify([&](TVexarisInventory*, TVexarisInventoryCollectable* AItem, N AAction) {
        act(AItem->Id() + (AAction == N::cnAdded ? " added " : " removed ") + std::to_string(AItem->Quantity()));
      });
      Forge->SetOnNotify([&](TVexarisInventoryManufacturer*, TVexarisInventoryManufacturingProcess*, M AType) {
        if (AType == M::mntProcessing) act("forge processing");
        if (AType == M::mntCompleted) act("forge completed");
      });
      Forge->SetOnProduced([&](TVexarisInventoryManufacturer*, TVexarisInventoryManufacturingProcess*,
                               TVexarisInventoryCollectable* AItem) { act("produced " + AItem->Id()); });
      Forge->SetTimeNeeded(200);
      // The result is ignored because the consuming case acts inside this very call, after which
      // the process or the whole inventory may be gone.
      Inventory->Manufacture({Have(Iron, 2)});
      // With 200 ms needed, the third tick completes. The two further ticks would reveal a timer
      // still working on something already taken away.
      Run(500);
      EXPECT_TRUE(acted);
      if (action == TAction::Free) {
        EXPECT_EQ(Inventory, nullptr);
        continue;
      }
      // Cleared: nothing is left; reloaded: the saved smithy without anything collected.
      EXPECT_EQ(Inventory->ItemTemplates()->Count(), action == TAction::Clear ? 0 : 2);
      // Looked up by id, since the Iron pointer may refer to a template that the action destroyed.
      EXPECT_EQ(Inventory->FindFirstCollectedItem("iron"), nullptr);
    }
  }
}

TEST_F(TSmithy, AProcessOfARemovedManufacturerStillProduces) {
  ASSERT_NE(Inventory->Manufacture({Have(Iron, 2)}), nullptr);
  Inventory->RemoveManufacturer(Forge);
  EXPECT_EQ(Inventory->Manufacturers()->Count(), 0);
  Log.clear();
  // One tick more than the 31 needed, so the counts of 1 also show that nothing is produced twice.
  Run(3200);
  EXPECT_EQ(CountOf("sword added 1"), 1u);
  EXPECT_EQ(CountOf("produced sword"), 1u);
  ASSERT_NE(Inventory->FindFirstCollectedItem(Sword), nullptr);
}

// Assigning the templates or groups replaces the entries that collectables, templates and
// manufacturers point at: they follow to the new entry with the same id.
TEST_F(TSmithy, AssignedTemplatesAndGroupsKeepReferencesSound) {
  TVexarisInventoryGroup* metals = Inventory->AddGroup("metals");
  Iron->SetGroup(metals);
  Have(Sword, 1);
  Sword->AddDependency(Iron, 1);
  {
    // Lives in its own scope so that it is destroyed before the checks; a reference still leading
    // into it would then be dangling.
    TVexarisInventory other(nullptr);
    other.AddGroup("metals")->SetMaxQuantity(7);
    TVexarisInventoryItemTemplate* otherIron = other.AddItemTemplate("iron");
    otherIron->SetGroup(other.FindGroup("metals"));
    other.AddItemTemplate("sword")->SetUpgradeItem(otherIron);
    Inventory->SetItemTemplates(other.ItemTemplates());
    Inventory->SetGroups(other.Groups());
  }
  TVexarisInventoryItemTemplate* iron = Inventory->FindItemTemplate("iron");
  TVexarisInventoryItemTemplate* sword = Inventory->FindItemTemplate("sword");
  ASSERT_NE(iron, nullptr);
  ASSERT_NE(sword, nullptr);
  // Compares addresses only. The old Iron entry has been replaced and must not be dereferenced any
  // more.
  EXPECT_NE(iron, Iron);
  EXPECT_EQ(iron->Group(), Inventory->FindGroup("metals"));
  EXPECT_EQ(iron->Group()->MaxQuantity(), 7);
  EXPECT_EQ(sword->UpgradeItem(), iron);
  EXPECT_EQ(Inventory->CollectedItems()->Items(0)->Template(), sword);
  EXPECT_EQ(Forge->Ingredients().Items(0)->Template(), iron);
  EXPECT_EQ(Forge->ResultItems().Items(0)->Template(), sword);
  // Saving walks every reference.
  TMemoryStream stream;
  Inventory->SaveToStream(&stream);
  EXPECT_GT(stream.Size(), 0);
}

// A process aborts as it goes; an error of that notification cannot leave the destructor.
TEST_F(TSmithy, AHandlerThatRaisesWhileAProcessGoesIsLogged) {
  ASSERT_NE(Inventory->Manufacture({Have(Iron, 2)}), nullptr);
  Forge->SetOnNotify([](TVexarisInventoryManufacturer*, TVexarisInventoryManufacturingProcess*, M AType) {
    if (AType == M::mntAborted) throw Exception("no smith to tell");
  });
  TLogCapture log;
  // An exception escaping a destructor would end the program, so it has to be caught on the way
  // and written to the log captured here.
  Inventory.reset();
  EXPECT_TRUE(log.Contains("no smith to tell"));
}

}  // namespace
}  // namespace Vexaris
