/*
 * Exercises the collecting rules of an inventory held in memory: templates set the limits, groups
 * and dependencies narrow them further, and Collect turns a template into held collectables. The
 * fixture gives each of its tests a fresh inventory and turns item notifications into strings, so
 * a test can check the order and the quantity of what was reported as well as the final state.
 * Tests that loop over a case table share one inventory across the rows and therefore clear it
 * first. The last test needs no notifications and builds its own inventory.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/Vexaris.Utils.Inventory.h"

namespace Vexaris {
namespace {

using S = TVexarisInventoryCollectState;
using N = TListNotification;

// An inventory that records every item notification as "id action quantity".
struct TInventoryFixture : ::testing::Test {
  TVexarisInventory Inventory{nullptr};
  // Filled by the handler installed in SetUp. Tests clear it after their preparation when they
  // care about later notes alone.
  std::vector<std::string> Notes;

  // Runs before every test body, so notes from the very first Collect are caught. The quantity is
  // read while the notification runs, which is why a pool emptied by a drop is noted with 0.
  void SetUp() override {
    Inventory.SetOnItemNotify([this](TVexarisInventory*, TVexarisInventoryCollectable* AItem, N AAction) {
      // Whatever is neither added nor extracted is written as "removed".
      const char* LAction = AAction == N::cnAdded ? "added" : AAction == N::cnExtracted ? "extracted" : "removed";
      Notes.push_back(AItem->Id() + " " + LAction + " " + std::to_string(AItem->Quantity()));
    });
  }
  // Sets the limit and pooling explicitly, so a test does not lean on the defaults of 10 and
  // pooled. A limit of 0 means no limit.
  TVexarisInventoryItemTemplate* Template(const std::string& AId, std::int32_t AMax, bool APooled = true) {
    TVexarisInventoryItemTemplate* LTemplate = Inventory.AddItemTemplate(AId);
    LTemplate->SetMaxQuantity(AMax);
    LTemplate->SetIsPooled(APooled);
    return LTemplate;
  }
};

TEST_F(TInventoryFixture, NewEntriesHaveTheirDefaults) {
  TVexarisInventoryItemTemplate* t = Inventory.AddItemTemplate("t");
  EXPECT_EQ(t->MaxQuantity(), 10);
  EXPECT_FLOAT_EQ(t->Weight(), 0.5f);
  EXPECT_FLOAT_EQ(t->MaxWeight(), 5.0f);
  EXPECT_TRUE(t->IsPooled());
  EXPECT_EQ(t->ImageIndex(), -1);
  EXPECT_TRUE(t->Enabled());
  TVexarisInventoryManufacturer* m = Inventory.AddManufacturer("m");
  EXPECT_EQ(m->TimeNeeded(), 3000);
  EXPECT_EQ(m->Kind(), TManufacturingProcessKind::NewItem);
  TVexarisInventoryGroup* g = Inventory.AddGroup("g");
  EXPECT_EQ(g->MaxQuantity(), 0);
  EXPECT_EQ(Inventory.GetCurrentLanguageName(), "en-us");
  // A language index of 7 still yields the default name instead of failing.
  Inventory.SetLanguage(7);
  EXPECT_EQ(Inventory.GetCurrentLanguageName(), "en-us");
}

// The first Collect creates the collectable and the next nine return the same pointer, giving 1 +
// 9 = 10. The eleventh call returns nullptr and leaves the reason in the state argument.
TEST_F(TInventoryFixture, PooledTemplateFillsOneCollectableUpToItsLimit) {
  TVexarisInventoryItemTemplate* coin = Template("coin", 10);
  S state;
  TVexarisInventoryCollectable* first = Inventory.Collect(coin, 1, state);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(state, S::Collected);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Inventory.Collect(coin, 1, state), first);
  EXPECT_EQ(first->Quantity(), 10);
  EXPECT_EQ(Inventory.Collect(coin, 1, state), nullptr);
  EXPECT_EQ(state, S::QuantityExceeded);
  EXPECT_EQ(Notes, std::vector<std::string>{"coin added 1"});  // growing a pool is silent
  EXPECT_EQ(Inventory.CollectedItems()->Count(), 1);
  // The weight is that of one piece, the template's default 0.5, and is not multiplied by the
  // quantity of 10.
  EXPECT_FLOAT_EQ(first->Weight(), 0.5f);
}

TEST_F(TInventoryFixture, TheCountTakesPartInTheLimit) {
  TVexarisInventoryItemTemplate* coin = Template("coin", 10);
  S state;
  Inventory.Collect(coin, 9, state);
  // 9 + 5 would pass the limit of 10.
  EXPECT_EQ(Inventory.IsCollectable(coin, 5), S::QuantityExceeded);
  // A refused Collect takes nothing, not even the part that would fit. The quantity stays 9, so
  // the single piece collected next is accepted and reaches exactly 10; the limit itself is still
  // allowed.
  EXPECT_EQ(Inventory.Collect(coin, 5, state), nullptr);
  EXPECT_EQ(state, S::QuantityExceeded);
  EXPECT_NE(Inventory.Collect(coin, 1, state), nullptr);
  EXPECT_EQ(Inventory.FindFirstCollectedItem(coin)->Quantity(), 10);
}

TEST_F(TInventoryFixture, CountsThatWouldOverflowAQuantityAreRefused) {
  TVexarisInventoryItemTemplate* sand = Template("sand", 0);  // no limit
  S state;
  // 0x7FFFFFFE is 2147483646, one below the largest signed 32-bit value. Two more would give
  // 2147483648, which no longer fits, so a template without a limit still answers
  // QuantityExceeded.
  ASSERT_NE(Inventory.Collect(sand, 0x7FFFFFFEu, state), nullptr);
  EXPECT_EQ(Inventory.Collect(sand, 2, state), nullptr);
  EXPECT_EQ(state, S::QuantityExceeded);
  // This count is by itself too large for a signed 32-bit quantity. It must be refused before it
  // is converted, or it would turn negative and slip under a limit check.
  EXPECT_EQ(Inventory.Collect(sand, 0x80000000u, state), nullptr);
  EXPECT_EQ(Inventory.FindFirstCollectedItem(sand)->Quantity(), 0x7FFFFFFE);
}

// The limit counts pieces over all collectables of the template, not entries: 1 + 2 = 3 fills the
// limit of 3 although just two collectables exist. Unlike a pool that grows, each new collectable
// is notified.
TEST_F(TInventoryFixture, UnpooledTemplateGetsOneCollectablePerCollect) {
  TVexarisInventoryItemTemplate* sword = Template("sword", 3, false);
  S state;
  TVexarisInventoryCollectable* a = Inventory.Collect(sword, 1, state);
  TVexarisInventoryCollectable* b = Inventory.Collect(sword, 2, state);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(b->Quantity(), 2);
  EXPECT_EQ(Inventory.Collect(sword, 1, state), nullptr);
  EXPECT_EQ(state, S::QuantityExceeded);
  EXPECT_EQ(Notes, (std::vector<std::string>{"sword added 1", "sword added 2"}));
}

TEST_F(TInventoryFixture, GroupAndTemplateLimitsCombine) {
  struct TCase {
    std::int32_t GroupMax, TemplateMax, ExpectedCollects;
  };
  // In the first row the group is the tighter limit (4 before 10), in the second the group's 0
  // means no limit and the template's 10 decides, and in the third the template's 2 is reached
  // before the group's 4.
  const TCase cases[] = {{4, 10, 4}, {0, 10, 10}, {4, 2, 2}};
  for (const TCase& c : cases) {
    // The fixture lives for the whole loop, so pieces held from the row before have to go first.
    Inventory.Clear();
    TVexarisInventoryGroup* group = Inventory.AddGroup("g");
    group->SetMaxQuantity(c.GroupMax);
    TVexarisInventoryItemTemplate* t = Template("t", c.TemplateMax);
    t->SetGroup(group);
    // The cap of 20 in the loop below lies above the largest expected count, 10. It ends the loop
    // with a wrong count instead of running on if a limit is not applied.
    int collected = 0;
    S state;
    while (collected < 20 && Inventory.Collect(t, 1, state)) ++collected;
    EXPECT_EQ(collected, c.ExpectedCollects) << c.GroupMax << "/" << c.TemplateMax;
    EXPECT_EQ(state, S::QuantityExceeded);
  }
  // A template without a limit of its own has none, even in a limited group.
  Inventory.Clear();
  TVexarisInventoryGroup* group = Inventory.AddGroup("g");
  group->SetMaxQuantity(4);
  TVexarisInventoryItemTemplate* free = Template("free", 0);
  free->SetGroup(group);
  S state;
  EXPECT_NE(Inventory.Collect(free, 50, state), nullptr);
}

// One unit of "bar" asks for 2 "ore", so holding 0 or 1 answers Missing and holding 2 answers
// Allowed. The later checks turn off one switch at a time, and the group is enabled again before
// the template is disabled, so each Disabled answer has a single cause.
TEST_F(TInventoryFixture, DisabledAndMissingAnswers) {
  TVexarisInventoryGroup* group = Inventory.AddGroup("g");
  TVexarisInventoryItemTemplate* ore = Template("ore", 10);
  TVexarisInventoryItemTemplate* bar = Template("bar", 10);
  bar->SetGroup(group);
  bar->AddDependency("ore", 2);
  EXPECT_EQ(Inventory.IsCollectable(bar, 1), S::Missing);
  S state;
  Inventory.Collect(ore, 1, state);
  EXPECT_EQ(Inventory.IsCollectable(bar, 1), S::Missing);
  Inventory.Collect(ore, 1, state);
  EXPECT_EQ(Inventory.IsCollectable(bar, 1), S::Allowed);
  ASSERT_NE(Inventory.Collect(bar, 1, state), nullptr);
  EXPECT_EQ(Inventory.FindFirstCollectedItem(ore)->Quantity(), 2);  // dependencies are not consumed

  group->SetEnabled(false);
  EXPECT_EQ(Inventory.IsCollectable(bar, 1), S::Disabled);
  group->SetEnabled(true);
  bar->SetEnabled(false);
  EXPECT_EQ(Inventory.IsCollectable("bar", 1), S::Disabled);
  EXPECT_EQ(Inventory.IsCollectable("nothing", 1), S::NotFound);
  EXPECT_EQ(Inventory.Collect("nothing"), nullptr);
  // A null template is answered like an unknown id, with NotFound, and is not dereferenced.
  EXPECT_EQ(Inventory.Collect(nullptr, 1, state), nullptr);
  EXPECT_EQ(state, S::NotFound);
  EXPECT_EQ(bar->Dependency().Count(), 1);
  EXPECT_EQ(bar->AddDependency("unknown", 1), nullptr);
}

// What Build returns counts towards the limit, so with a limit of 1 the second call has nothing
// left to give.
TEST_F(TInventoryFixture, BuildReturnsNilAtTheLimit) {
  TVexarisInventoryItemTemplate* gem = Template("gem", 1);
  EXPECT_NE(gem->Build(), nullptr);
  EXPECT_EQ(gem->Build(), nullptr);
}

TEST_F(TInventoryFixture, DroppingPooledAndUnpooledCollectables) {
  struct TCase {
    bool Pooled;
    std::int32_t Count;
    std::int32_t Left;  // -1: the collectable is gone
    const char* Note;
  };
  // Each row starts with 5 pieces. Dropping 2 from a pool leaves 3 and reports an extraction;
  // dropping 5 or 9 empties it, with the quantity stopping at 0 and not going negative. A count of
  // -1 removes the collectable whole, so its note still says 5. An unpooled collectable cannot be
  // split, so a count of 1 removes all 5. Any other negative count, here -2, changes nothing and
  // sends no note.
  const TCase cases[] = {
      {true, 2, 3, "x extracted 3"}, {true, 5, -1, "x removed 0"}, {true, 9, -1, "x removed 0"},
      {true, -1, -1, "x removed 5"}, {false, 1, -1, "x removed 5"}, {true, -2, 5, nullptr},
  };
  for (const TCase& c : cases) {
    Inventory.Clear();
    Notes.clear();
    TVexarisInventoryItemTemplate* x = Template("x", 0, c.Pooled);
    S state;
    TVexarisInventoryCollectable* item = Inventory.Collect(x, 5, state);
    // Discards the "added" note of the Collect above, leaving what the drop itself reports.
    Notes.clear();
    Inventory.DropCollectedItem(item, c.Count);
    TVexarisInventoryCollectable* left = Inventory.FindFirstCollectedItem(x);
    if (c.Left < 0) {
      EXPECT_EQ(left, nullptr) << c.Count;
    } else {
      ASSERT_NE(left, nullptr) << c.Count;
      EXPECT_EQ(left->Quantity(), c.Left);
    }
    EXPECT_EQ(Notes, c.Note ? std::vector<std::string>{c.Note} : std::vector<std::string>{}) << c.Count;
  }
}

TEST_F(TInventoryFixture, DroppingByTemplateTakesTheFirstOrAll) {
  TVexarisInventoryItemTemplate* arrow = Template("arrow", 0, false);
  S state;
  for (int i = 0; i < 3; ++i) Inventory.Collect(arrow, 1, state);
  Notes.clear();
  // With false the first of the three arrows goes and two stay. The call with true then takes both
  // of those, with a note for each.
  Inventory.DropCollectedItem(arrow, false);
  EXPECT_EQ(Inventory.CollectedItems()->Count(), 2);
  Inventory.DropCollectedItem("arrow", true);
  EXPECT_EQ(Inventory.CollectedItems()->Count(), 0);
  EXPECT_EQ(Notes, (std::vector<std::string>{"arrow removed 1", "arrow removed 1", "arrow removed 1"}));
  Inventory.DropCollectedItem(arrow, true);  // nothing held: nothing happens
  EXPECT_EQ(Notes.size(), 3u);
}

TEST_F(TInventoryFixture, RemovedCollectableIsStillInTheCollectionDuringItsNotification) {
  TVexarisInventoryItemTemplate* key = Template("key", 0);
  S state;
  TVexarisInventoryCollectable* item = Inventory.Collect(key, 1, state);
  // Stays false unless the handler runs for a removal, so the last check also fails when no
  // notification arrives at all.
  bool seen = false;
  Inventory.SetOnItemNotify([&](TVexarisInventory* AInventory, TVexarisInventoryCollectable* AItem, N AAction) {
    if (AAction != N::cnRemoved) return;
    // The lookup goes through the inventory passed to the handler. It finds the item just if the
    // notification is sent before the collection lets go of it.
    seen = AItem == item && AInventory->FindFirstCollectedItem(key) == AItem && AItem->Id() == "key";
  });
  Inventory.DropCollectedItem(item, -1);
  EXPECT_TRUE(seen);
}

// The template "iron" is placed in every kind of list that can refer to it before it is removed.
// The lists must drop their entries and the held pieces must go with a notification, while a plain
// upgrade link from another template stays.
TEST_F(TInventoryFixture, RemovingATemplateCleansEveryListButKeepsUpgradeLinks) {
  TVexarisInventoryItemTemplate* iron = Template("iron", 0);
  TVexarisInventoryItemTemplate* sword = Template("sword", 0);
  TVexarisInventoryItemTemplate* old = Template("old", 0);
  old->SetUpgradeItem(iron);
  sword->AddDependency(iron, 1);
  TVexarisInventoryManufacturer* smith = Inventory.AddManufacturer("smith");
  smith->AddIngredient(iron, 2);
  smith->AddDependency(iron, 1);
  smith->AddResultItem(iron, 1);
  smith->AddResultItem(sword, 1);
  S state;
  Inventory.Collect(iron, 3, state);
  Notes.clear();

  Inventory.RemoveItemTemplate("nothing");
  EXPECT_EQ(Inventory.ItemTemplates()->Count(), 3);
  Inventory.RemoveItemTemplate(iron);
  EXPECT_EQ(Inventory.ItemTemplates()->Count(), 2);
  EXPECT_EQ(Inventory.CollectedItems()->Count(), 0);
  EXPECT_EQ(Notes, std::vector<std::string>{"iron removed 3"});
  // The empty part before the arrow shows that the iron ingredient is gone, and the result list
  // has kept the sword alone.
  EXPECT_EQ(smith->GetDescriptionString(), "smith:  => (sword(1))");
  EXPECT_EQ(smith->Dependency().Count(), 0);
  EXPECT_EQ(sword->Dependency().Count(), 0);
  EXPECT_EQ(old->UpgradeItem(), iron);  // still a live object
  EXPECT_EQ(iron->Id(), "iron");
  // The removed template is detached: it no longer names an inventory, though its own fields can
  // still be read.
  EXPECT_EQ(iron->Inventory(), nullptr);
}

// The group's limit of 1 is used up by one piece, although the template itself allows 3. Once the
// group is removed the template's limit alone counts, and 1 + 1 = 2 is within 3.
TEST_F(TInventoryFixture, RemovingAGroupUngroupsItsTemplates) {
  TVexarisInventoryGroup* g = Inventory.AddGroup("g");
  g->SetMaxQuantity(1);
  TVexarisInventoryItemTemplate* t = Template("t", 3);
  t->SetGroup(g);
  S state;
  Inventory.Collect(t, 1, state);
  EXPECT_EQ(g->CountCollectables(), 1);
  EXPECT_EQ(Inventory.IsCollectable(t, 1), S::QuantityExceeded);
  Inventory.RemoveGroup("g");
  EXPECT_EQ(t->Group(), nullptr);
  EXPECT_EQ(Inventory.Groups()->Count(), 0);
  EXPECT_EQ(Inventory.IsCollectable(t, 1), S::Allowed);
}

// Ids are not checked for uniqueness when entries are added. A lookup by id returns the entry
// added first, and nullptr when there is none.
TEST_F(TInventoryFixture, LookUpsFindTheFirstMatch) {
  TVexarisInventoryItemTemplate* a = Inventory.AddItemTemplate("same");
  Inventory.AddItemTemplate("same");
  EXPECT_EQ(Inventory.FindItemTemplate("same"), a);
  TVexarisInventoryGroup* g = Inventory.AddGroup("g");
  Inventory.AddGroup("g");
  EXPECT_EQ(Inventory.FindGroup("g"), g);
  EXPECT_EQ(Inventory.FindManufacturer("none"), nullptr);
}

// Assign takes over what describes an item (id, names, parameters, data) but leaves the target's
// template and quantity, so its bookkeeping against limits is unchanged. A source of another class
// is refused with EConvertError.
TEST_F(TInventoryFixture, AssignCopiesPerClass) {
  TVexarisInventoryItemTemplate* t = Template("t", 0);
  S state;
  TVexarisInventoryCollectable* source = Inventory.Collect(t, 4, state);
  source->Name().AddOrSetValue("en-us", "Torch");
  source->Parameters().AddOrSetValue("light", TValue::From(std::int32_t(3)));
  source->SetData(TValue::From(std::string("app")));
  TVexarisInventoryItemTemplate* other = Template("other", 0, false);
  TVexarisInventoryCollectable* target = Inventory.Collect(other, 1, state);
  target->Assign(source);
  EXPECT_EQ(target->Id(), "t");
  EXPECT_EQ(target->GetCurrentName(), "Torch");
  EXPECT_EQ(target->Parameters().Find("light")->AsInteger(), 3);
  EXPECT_EQ(target->Data().AsString(), "app");
  EXPECT_EQ(target->Template(), other);
  EXPECT_EQ(target->Quantity(), 1);
  EXPECT_THROW(target->Assign(t), EConvertError);
}

TEST(InventoryLists, DescriptionAndListCopies) {
  TVexarisInventory inventory(nullptr);
  inventory.AddItemTemplate("iron");
  inventory.AddItemTemplate("wood");
  inventory.AddItemTemplate("sword");
  TVexarisInventoryManufacturer* x = inventory.AddManufacturer("x");
  // With no ingredients the text between colon and arrow is empty, hence the two spaces.
  EXPECT_EQ(x->GetDescriptionString(), "x:  => ()");
  x->AddIngredient("iron", 2);
  x->AddIngredient("wood", 1);
  x->AddIngredient("wood", 0);  // refused: no quantity
  x->AddResultItem("sword", 1);
  EXPECT_EQ(x->GetDescriptionString(), "x: iron(2) + wood(1) => (sword(1))");

  TVexarisInventoryIngredientList copy;
  {
    // The source list dies at the end of this block, before the copy is examined. The copy must
    // therefore own entries of its own; the templates they point to belong to the inventory and
    // live on.
    auto source = std::make_unique<TVexarisInventoryIngredientList>();
    source->Assign(&x->Ingredients());
    copy.Assign(source.get());
  }
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(1)->Template()->Id(), "wood");
}

}  // namespace
}  // namespace Vexaris
