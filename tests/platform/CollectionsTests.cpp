/*
 * Checks the behaviour of collections and of the class registry through small item, collection and
 * component classes defined here. The collection tests drive a collection that writes its
 * callbacks to a text log, then compare that log, the item names in index order and the ids with
 * exact expected values. A static count of living items shows whether ownership was honoured, so a
 * test that expects zero relies on earlier ones having destroyed theirs. The registry test is one
 * sequence in which later lookups depend on the registrations made before them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/ClassRegistry.h"
#include "rtl/Collections.h"

namespace Vexaris {
namespace {

class TNamedItem : public TCollectionItem {
public:
  explicit TNamedItem(TCollection* ACollection) : TCollectionItem(ACollection) { ++Alive; }
  ~TNamedItem() override { --Alive; }
  // FName is stored before Changed is called, so the update that follows already logs the new
  // name. Passing false reports a change to this one item, which arrives as "update a" rather than
  // "update all".
  void SetName(const std::string& AName) {
    FName = AName;
    Changed(false);
  }
  const std::string& Name() const { return FName; }
  // Copies the name without calling Changed, so copying an item adds no update of its own. A
  // source of another class is left to the base.
  void Assign(const TPersistent* ASource) override {
    if (auto* S = dynamic_cast<const TNamedItem*>(ASource)) FName = S->FName;
    else TCollectionItem::Assign(ASource);
  }
  static inline int Alive = 0;

protected:
  std::string GetDisplayName() const override { return FName.empty() ? TCollectionItem::GetDisplayName() : FName; }

private:
  std::string FName;
};

// Records Update and Notify calls as text.
class TLoggedCollection : public TOwnedCollection {
public:
  explicit TLoggedCollection(TPersistent* AOwner = nullptr)
      : TOwnedCollection(AOwner, ItemClassOf<TNamedItem>()) {}
  std::vector<std::string> Log;
  TNamedItem* AddNamed(const std::string& AName) {
    auto* I = static_cast<TNamedItem*>(Add());
    I->SetName(AName);
    return I;
  }

protected:
  void Update(TCollectionItem* AItem) override {
    Log.push_back(AItem ? "update " + AItem->DisplayName() : "update all");
  }
  // The array is indexed by the enum value, so its order must match TCollectionNotification. The
  // id is logged rather than the name because an item is announced before AddNamed names it, and
  // one deleted directly is extracted only after its FName has been destroyed.
  void Notify(TCollectionItem* AItem, TCollectionNotification AAction) override {
    static const char* Names[] = {"added", "extracting", "deleting"};
    Log.push_back(std::string(Names[AAction]) + " " + std::to_string(AItem->ID()));
  }
};

std::vector<std::string> Names(const TCollection& C) {
  std::vector<std::string> L;
  for (int I = 0; I < C.Count(); ++I) L.push_back(C.ItemAs<TNamedItem>(I)->Name());
  return L;
}

TEST(Collections, ItemsKeepStableIdsWhileIndexesMove) {
  TLoggedCollection C;
  C.AddNamed("a");
  C.AddNamed("b");
  auto* LFirst = static_cast<TNamedItem*>(C.Insert(0));
  LFirst->SetName("first");
  EXPECT_EQ(Names(C), (std::vector<std::string>{"first", "a", "b"}));
  EXPECT_EQ(LFirst->ID(), 2);
  EXPECT_EQ(LFirst->Index(), 0);
  EXPECT_EQ(C.FindItemID(1)->DisplayName(), "b");

  // Index 1 holds "a", whose id is 0. The next item therefore gets id 3, and looking up id 0 finds
  // nothing.
  C.Delete(1);
  C.AddNamed("c");
  EXPECT_EQ(C.ItemAs<TNamedItem>(2)->ID(), 3);  // ids are never reused
  EXPECT_EQ(C.FindItemID(0), nullptr);

  C.ItemAs<TNamedItem>(2)->SetIndex(0);
  EXPECT_EQ(Names(C), (std::vector<std::string>{"c", "first", "b"}));

  EXPECT_THROW(C.Items(3), EListError);
  EXPECT_THROW(C.Insert(4), EListError);
  EXPECT_THROW(LFirst->SetIndex(5), EListError);
}

TEST(Collections, UpdatesAndNotificationsInOrder) {
  TLoggedCollection C;
  C.AddNamed("a");
  EXPECT_EQ(C.Log, (std::vector<std::string>{"added 0", "update all", "update a"}));

  C.Log.clear();
  // Between BeginUpdate and EndUpdate the added notices still come at once, while the two
  // additions and two renamings collapse into a single "update all".
  C.BeginUpdate();
  C.AddNamed("b");
  C.AddNamed("c");
  C.EndUpdate();
  EXPECT_EQ(C.Log, (std::vector<std::string>{"added 1", "added 2", "update all"}));

  C.Log.clear();
  C.Delete(0);
  EXPECT_EQ(C.Log, (std::vector<std::string>{"deleting 0", "extracting 0", "update all"}));

  // Freeing an item directly takes it out of its collection.
  C.Log.clear();
  // Unlike Delete, this gives no "deleting" notice.
  delete C.Items(0);
  EXPECT_EQ(C.Log, (std::vector<std::string>{"extracting 1", "update all"}));
  EXPECT_EQ(C.Count(), 1);

  C.Log.clear();
  C.AddNamed("d");
  C.Log.clear();
  // The items left are "c" with id 2 and "d" with id 3, so the expected log shows removal from
  // last to first, with one update at the end.
  C.Clear();
  EXPECT_EQ(C.Log, (std::vector<std::string>{"extracting 3", "extracting 2", "update all"}));
  EXPECT_EQ(TNamedItem::Alive, 0);
}

TEST(Collections, OwnsItsItemsAndMovesThemBetweenCollections) {
  {
    TLoggedCollection A, B;
    A.AddNamed("x");
    auto* LMoved = A.AddNamed("y");
    // The item was id 1 in A and becomes id 0 in B, because ids are numbered per collection.
    LMoved->SetCollection(&B);
    EXPECT_EQ(Names(A), std::vector<std::string>{"x"});
    EXPECT_EQ(LMoved->Collection(), &B);
    EXPECT_EQ(LMoved->ID(), 0);

    // A detached item belongs to no collection, so the test must delete it itself. That leaves "x"
    // and "z" alive.
    LMoved->SetCollection(nullptr);
    EXPECT_EQ(B.Count(), 0);
    delete LMoved;
    A.AddNamed("z");
    EXPECT_EQ(TNamedItem::Alive, 2);
  }
  EXPECT_EQ(TNamedItem::Alive, 0);
}

TEST(Collections, AssignCopiesThroughTheItemClass) {
  TComponent LOwner(nullptr);
  TLoggedCollection LSource(&LOwner), LTarget;
  LSource.AddNamed("one");
  LSource.AddNamed("two");
  LTarget.AddNamed("old");
  LTarget.Log.clear();
  // Assign replaces "old" rather than appending to it, and the whole copy ends in exactly one
  // "update all".
  LTarget.Assign(&LSource);
  EXPECT_EQ(Names(LTarget), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(LTarget.Log.back(), "update all");
  EXPECT_EQ(std::count(LTarget.Log.begin(), LTarget.Log.end(), "update all"), 1);
  EXPECT_EQ(LSource.Owner(), &LOwner);

  TComponent LNotACollection(nullptr);
  EXPECT_THROW(LTarget.Assign(&LNotACollection), EConvertError);
}

class TRegisteredThing : public TPersistent {};
class TOtherThing : public TPersistent {};
namespace Other {
// Shares its short name with the class above, which sets up the ambiguous lookup at the end of the
// registry test.
class TRegisteredThing : public TPersistent {};
}  // namespace Other
class TRegisteredPart : public TComponent {
public:
  using TComponent::TComponent;
};

TEST(ClassRegistry, FindsAndMakesClassesByName) {
  TClassRegistry::RegisterClass<TRegisteredThing>("Vexaris.Test.TRegisteredThing");
  TClassRegistry::RegisterClass<TRegisteredThing>("Vexaris.Test.TRegisteredThing");  // again: ignored
  TClassRegistry::RegisterClass<TRegisteredPart>("Vexaris.Test.TRegisteredPart");
  try {
    TClassRegistry::RegisterClass<TOtherThing>("Vexaris.Test.TRegisteredThing");
    ADD_FAILURE();
  } catch (const EFilerError& E) {
    EXPECT_EQ(E.Message(), "A class named Vexaris.Test.TRegisteredThing already exists");
  }

  EXPECT_EQ(TClassRegistry::FindClass("TRegisteredThing").QualifiedName, "Vexaris.Test.TRegisteredThing");
  std::unique_ptr<TPersistent> LThing(TClassRegistry::CreateInstance<TPersistent>("Vexaris.Test.TRegisteredThing"));
  ASSERT_NE(dynamic_cast<TRegisteredThing*>(LThing.get()), nullptr);
  EXPECT_EQ(LThing->QualifiedClassName(), "Vexaris.Test.TRegisteredThing");
  // This class was never successfully registered, so its name comes from its namespace, without
  // the unnamed one.
  EXPECT_EQ(TOtherThing().QualifiedClassName(), "Vexaris.TOtherThing");

  TComponent LOwner(nullptr);
  // The part belongs to LOwner, so the test does not delete it.
  auto* LPart = TClassRegistry::CreateComponent<TRegisteredPart>("Vexaris.Test.TRegisteredPart", &LOwner);
  EXPECT_EQ(LPart->Owner(), &LOwner);
  EXPECT_THROW(TClassRegistry::CreateInstance<TComponent>("Vexaris.Test.TRegisteredThing"), EInvalidCast);

  try {
    TClassRegistry::FindClass("Vexaris.Test.TMissing");
    ADD_FAILURE();
  } catch (const EClassNotFound& E) {
    EXPECT_EQ(E.Message(), "Class Vexaris.Test.TMissing not found");
  }
  // GetClass answers null for a missing name where FindClass throws.
  EXPECT_EQ(TClassRegistry::GetClass("TMissing"), nullptr);

  // A short name carried by two classes is ambiguous.
  TClassRegistry::RegisterClass<Other::TRegisteredThing>("Vexaris.Other.TRegisteredThing");
  EXPECT_EQ(TClassRegistry::GetClass("TRegisteredThing"), nullptr);
  // With one of the two gone, the short name is unique and resolves again.
  TClassRegistry::UnRegisterClass("Vexaris.Other.TRegisteredThing");
  EXPECT_NE(TClassRegistry::GetClass("TRegisteredThing"), nullptr);
}

}  // namespace
}  // namespace Vexaris
