#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ui/FmxObject.h"

namespace Vexaris {
namespace {

using TEvents = std::vector<std::string>;

// Records the child hooks it runs and the parent changes it is told about.
class TNode : public TFmxObject {
public:
  TNode(TComponent* AOwner, const std::string& AName, TEvents* AEvents) : TFmxObject(AOwner), FEvents(AEvents) {
    SetName(AName);
  }
  ~TNode() override {
    if (FEvents) FEvents->push_back("~" + Name());
  }

protected:
  void DoAddObject(TFmxObject* AObject) override {
    FEvents->push_back(Name() + ".add " + AObject->Name());
    TFmxObject::DoAddObject(AObject);
  }
  void DoInsertObject(int AIndex, TFmxObject* AObject) override {
    FEvents->push_back(Name() + ".insert " + std::to_string(AIndex) + " " + AObject->Name());
    TFmxObject::DoInsertObject(AIndex, AObject);
  }
  void DoRemoveObject(TFmxObject* AObject) override {
    FEvents->push_back(Name() + ".remove " + AObject->Name());
    TFmxObject::DoRemoveObject(AObject);
  }
  void ParentChanged() override {
    FEvents->push_back(Name() + ".parent " + (Parent() ? Parent()->Name() : std::string("-")));
  }

private:
  TEvents* FEvents;
};

std::string Names(const TFmxObject& AParent) {
  std::string S;
  for (const TFmxObject* C : AParent.ChildrenList()) S += (S.empty() ? "" : ",") + C->Name();
  return S;
}

struct FmxObjectTest : ::testing::Test {
  TEvents Events;
  TComponent Owner{nullptr};
  TNode* Root = new TNode(&Owner, "Root", &Events);
  TNode* A = new TNode(&Owner, "A", &Events);
  TNode* B = new TNode(&Owner, "B", &Events);
  TNode* C = new TNode(&Owner, "C", &Events);
};

TEST_F(FmxObjectTest, AddInsertRemoveRunOneHookEachAndKeepOrder) {
  Root->AddObject(A);
  Root->AddObject(B);
  Root->InsertObject(1, C);
  EXPECT_EQ(Names(*Root), "A,C,B");
  EXPECT_EQ(C->Index(), 1);
  EXPECT_EQ(C->Parent(), Root);
  EXPECT_EQ(C->GetParentComponent(), Root);
  // Adding runs only the add hook, inserting only the insert hook.
  EXPECT_EQ(Events, (TEvents{"Root.add A", "A.parent Root", "Root.add B", "B.parent Root", "Root.insert 1 C",
                             "C.parent Root"}));
  Events.clear();
  Root->RemoveObject(A);
  EXPECT_EQ(Events, (TEvents{"Root.remove A", "A.parent -"}));
  EXPECT_EQ(Names(*Root), "C,B");
  EXPECT_EQ(A->Parent(), nullptr);
  EXPECT_EQ(A->Index(), -1);
  // Removing what is not a child, adding twice and adding nothing change nothing.
  Events.clear();
  Root->RemoveObject(A);
  Root->AddObject(B);
  Root->AddObject(nullptr);
  Root->AddObject(Root);
  EXPECT_TRUE(Events.empty());
  EXPECT_EQ(Names(*Root), "C,B");
}

TEST_F(FmxObjectTest, ReparentingLeavesTheOldParentFirst) {
  A->SetParent(Root);
  A->SetParent(B);
  EXPECT_EQ(Events, (TEvents{"Root.add A", "A.parent Root", "Root.remove A", "A.parent -", "B.add A", "A.parent B"}));
  EXPECT_EQ(Root->ChildrenCount(), 0);
  EXPECT_EQ(Names(*B), "A");
  A->SetParent(nullptr);
  EXPECT_EQ(B->ChildrenCount(), 0);
}

TEST_F(FmxObjectTest, CyclesAreRefusedAndChangeNothing) {
  A->SetParent(Root);
  B->SetParent(A);
  EXPECT_THROW(B->AddObject(Root), EInvalidOperation);
  EXPECT_THROW(A->InsertObject(0, Root), EInvalidOperation);
  EXPECT_EQ(Root->Parent(), nullptr);
  EXPECT_EQ(Names(*Root), "A");
  EXPECT_EQ(Names(*A), "B");
}

// A parent frees its children and an owner what it owns: a loop through both would free its
// members twice, so placing an object in one it frees (through owners and parents) is refused as an
// owner loop is, from each of the three calls.
TEST_F(FmxObjectTest, LoopsThroughOwnersAndParentsAreRefusedAndChangeNothing) {
  struct TCase {
    const char* Name;
    std::function<void(TNode* AHolder, TNode* AObject)> Place;
  };
  const TCase Cases[] = {
      {"SetParent", [](TNode* H, TNode* O) { O->SetParent(H); }},
      {"AddObject", [](TNode* H, TNode* O) { H->AddObject(O); }},
      {"InsertObject", [](TNode* H, TNode* O) { H->InsertObject(0, O); }},
  };
  for (const TCase& Case : Cases) {
    for (const bool Deeper : {false, true}) {
      SCOPED_TRACE(std::string(Case.Name) + (Deeper ? ", two owners down, one of them a child" : ", owned"));
      auto* LA = new TNode(nullptr, "LA", &Events);
      // LB is owned by LA, or owned by a child of LA: freeing LA frees LB either way.
      TNode* LMid = Deeper ? new TNode(LA, "LMid", &Events) : nullptr;
      if (LMid) LMid->SetParent(LA);
      auto* LB = new TNode(Deeper ? static_cast<TComponent*>(new TNode(LMid, "LDeep", &Events)) : LA, "LB", &Events);
      try {
        Case.Place(LB, LA);
        ADD_FAILURE() << "placed";
      } catch (const EComponentError& E) {
        EXPECT_EQ(E.Message(), "A component cannot own itself or one of its owners (TNode 'LB' inserting TNode 'LA')");
      }
      EXPECT_EQ(LA->Parent(), nullptr);
      EXPECT_EQ(LB->ChildrenCount(), 0);
      delete LA;  // frees each once
    }
  }
}

TEST_F(FmxObjectTest, IndexesAreCheckedAndClamped) {
  Root->AddObject(A);
  Root->AddObject(B);
  EXPECT_THROW(Root->Children(2), EListError);
  EXPECT_THROW(Root->Children(-1), EListError);
  Root->InsertObject(99, C);
  EXPECT_EQ(Names(*Root), "A,B,C");
  C->SetIndex(-5);
  EXPECT_EQ(Names(*Root), "C,A,B");
  C->SetIndex(1);
  EXPECT_EQ(Names(*Root), "A,C,B");
  // Inserting a child that is already here moves it.
  Root->InsertObject(0, B);
  EXPECT_EQ(Names(*Root), "B,A,C");
}

TEST_F(FmxObjectTest, DeletingAParentDeletesItsChildrenAndTheirOwnerForgetsThem) {
  A->SetParent(Root);
  B->SetParent(A);
  C->SetParent(Root);
  const int Before = Owner.ComponentCount();
  delete Root;
  EXPECT_EQ(Owner.ComponentCount(), Before - 4);
  EXPECT_EQ(std::count(Events.begin(), Events.end(), "~Root"), 1);
  EXPECT_NE(std::find(Events.begin(), Events.end(), "~A"), Events.end());
  EXPECT_NE(std::find(Events.begin(), Events.end(), "~B"), Events.end());
  EXPECT_NE(std::find(Events.begin(), Events.end(), "~C"), Events.end());
}

TEST_F(FmxObjectTest, DeletingAChildTakesItOutOfItsParent) {
  A->SetParent(Root);
  B->SetParent(Root);
  delete A;
  EXPECT_EQ(Names(*Root), "B");
  // The owner deleting everything in any order is safe too (children before or after parents).
  B->SetParent(C);
  C->SetParent(Root);
  Owner.DestroyComponents();
  EXPECT_EQ(Owner.ComponentCount(), 0);
}

// A hook that deletes the object being added from inside the list change of its parent.
TEST(FmxObjectHooks, ChildDeletedFromItsParentsNotificationLeavesNoDanglingEntry) {
  struct TKiller : TFmxObject {
    using TFmxObject::TFmxObject;
    void ParentChanged() override {
      if (Parent()) delete this;
    }
  };
  TFmxObject Root(nullptr);
  Root.AddObject(new TKiller(nullptr));
  EXPECT_EQ(Root.ChildrenCount(), 0);
}

TEST(FmxObjectTags, TagsAndStoredKeepTheirValues) {
  TFmxObject O(nullptr);
  TFmxObject Other(nullptr);
  EXPECT_TRUE(O.Stored());
  EXPECT_EQ(O.TagObject(), nullptr);
  O.SetStored(false);
  O.SetTagObject(&Other);
  O.SetTagFloat(1.5f);
  O.SetTagString("x");
  EXPECT_FALSE(O.Stored());
  EXPECT_EQ(O.TagObject(), &Other);
  EXPECT_EQ(O.TagFloat(), 1.5f);
  EXPECT_EQ(O.TagString(), "x");
}

}  // namespace
}  // namespace Vexaris
