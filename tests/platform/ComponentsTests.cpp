#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Components.h"
#include "rtl/WorkCount.h"

namespace Vexaris {
namespace {

using TEvents = std::vector<std::string>;

// Records what it is told into a shared list: "<self>:<+|-><other>", and "~<self>" when freed.
class TProbe : public TComponent {
public:
  // Named before it joins its owner, so every notification carries the name.
  TProbe(TComponent* AOwner, const std::string& AName, TEvents* AEvents) : TComponent(nullptr), FEvents(AEvents) {
    SetName(AName);
    if (AOwner) AOwner->InsertComponent(this);
  }
  ~TProbe() override {
    if (FEvents) FEvents->push_back("~" + Name());
  }

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TComponent::Notification(AComponent, AOperation);
    if (FEvents) FEvents->push_back(Name() + ":" + (AOperation == opInsert ? "+" : "-") + AComponent->Name());
  }

private:
  TEvents* FEvents;
};

// Holds a pointer to another component and drops it when told; uses it in its destructor.
class TLink : public TComponent {
public:
  using TComponent::TComponent;
  ~TLink() override {
    if (FTarget) LastSeenName = FTarget->Name();  // would read freed memory if never told
  }
  void SetTarget(TComponent* ATarget) {
    FTarget = ATarget;
    FreeNotification(ATarget);
  }
  TComponent* Target() const { return FTarget; }
  static inline std::string LastSeenName;

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TComponent::Notification(AComponent, AOperation);
    if (AOperation == opRemove && AComponent == FTarget) FTarget = nullptr;
  }

private:
  TComponent* FTarget = nullptr;
};

// Overrides Notification without calling the base.
class TForgetful : public TComponent {
public:
  using TComponent::TComponent;
  int Removals = 0;

protected:
  void Notification(TComponent*, TOperation AOperation) override {
    if (AOperation == opRemove) ++Removals;
  }
};

TEST(Components, OwnerFreesWhatItOwnsLastFirstAndTellsTheRest) {
  TEvents LEvents;
  auto* LOwner = new TProbe(nullptr, "Owner", &LEvents);
  new TProbe(LOwner, "A", &LEvents);
  auto* B = new TProbe(LOwner, "B", &LEvents);
  new TProbe(LOwner, "C", &LEvents);
  // Inserting tells the owner, which passes it on to everything it owns.
  EXPECT_EQ(LEvents, (TEvents{"A:+A", "Owner:+A", "B:+B", "A:+B", "Owner:+B", "C:+C", "B:+C", "A:+C", "Owner:+C"}));
  ASSERT_EQ(LOwner->ComponentCount(), 3);
  EXPECT_EQ(LOwner->Components(1), B);
  EXPECT_EQ(B->ComponentIndex(), 1);

  LEvents.clear();
  delete B;
  EXPECT_EQ(LEvents, (TEvents{"~B", "C:-B", "A:-B", "Owner:-B"}));
  EXPECT_EQ(LOwner->ComponentCount(), 2);

  LEvents.clear();
  delete LOwner;
  EXPECT_EQ(LEvents, (TEvents{"~Owner", "~C", "~A"}));
}

TEST(Components, DestroyingStateReachesOwnedComponents) {
  struct TWatcher : TComponent {
    using TComponent::TComponent;
    bool* Seen = nullptr;
    ~TWatcher() override { *Seen = Owner() == nullptr && ComponentState().Contains(csDestroying); }
  };
  bool LSeen = false;
  auto* LOwner = new TComponent(nullptr);
  (new TWatcher(LOwner))->Seen = &LSeen;
  delete LOwner;
  EXPECT_TRUE(LSeen);
}

TEST(Components, FreeNotificationIsMutualAndSurvivesTheOwnersTeardown) {
  TComponent LOwnerX(nullptr);
  TComponent LOwnerY(nullptr);
  auto* LLink = new TLink(&LOwnerX);
  auto* LTarget = new TComponent(&LOwnerY);
  LTarget->SetName("Target");
  LLink->SetTarget(LTarget);
  EXPECT_TRUE(LTarget->ComponentState().Contains(csFreeNotification));
  delete LTarget;
  EXPECT_EQ(LLink->Target(), nullptr);

  // Siblings freed by their owner: the later one goes first and must still tell the other.
  TLink::LastSeenName.clear();
  auto* LOwner = new TComponent(nullptr);
  auto* LFirst = new TLink(LOwner);
  auto* LSecond = new TComponent(LOwner);
  LSecond->SetName("Second");
  LFirst->SetTarget(LSecond);
  delete LOwner;
  EXPECT_EQ(TLink::LastSeenName, "");
}

TEST(Components, AnOverrideThatSkipsTheBaseLeavesNoDanglingPointer) {
  auto* LForgetful = new TForgetful(nullptr);
  auto* LOther = new TComponent(nullptr);
  LForgetful->FreeNotification(LOther);
  delete LOther;
  EXPECT_EQ(LForgetful->Removals, 1);
  delete LForgetful;  // must not tell the freed component anything

  auto* LThird = new TComponent(nullptr);
  auto* LSecondForgetful = new TForgetful(nullptr);
  LThird->FreeNotification(LSecondForgetful);
  LThird->RemoveFreeNotification(LSecondForgetful);
  delete LSecondForgetful;
  EXPECT_FALSE(LThird->ComponentState().Contains(csFreeNotification));
  delete LThird;
}

TEST(Components, NamesAreIdentifiersUniqueAmongSiblings) {
  TComponent LOwner(nullptr);
  auto* A = new TComponent(&LOwner);
  for (const char* Good : {"Button1", "_x", "a_1", ""}) EXPECT_NO_THROW(A->SetName(Good)) << Good;
  for (const char* Bad : {"1abc", "a b", "a.b", "\xC3\xA4", "-"}) {
    try {
      A->SetName(Bad);
      ADD_FAILURE() << Bad;
    } catch (const EComponentError& E) {
      EXPECT_EQ(E.Message(), std::string("'") + Bad + "' is not a valid component name");
    }
  }
  A->SetName("Foo");
  auto* B = new TComponent(&LOwner);
  try {
    B->SetName("FOO");
    ADD_FAILURE();
  } catch (const EComponentError& E) {
    EXPECT_EQ(E.Message(), "A component named FOO already exists");
  }
  EXPECT_EQ(B->Name(), "");
  EXPECT_NO_THROW(A->SetName("fOO"));  // the same component in another case
  EXPECT_EQ(LOwner.FindComponent("foo"), A);
  EXPECT_EQ(LOwner.FindComponent("missing"), nullptr);

  // Without an owner nothing is shared, so any valid name goes.
  TComponent LFree1(nullptr), LFree2(nullptr);
  LFree1.SetName("Same");
  EXPECT_NO_THROW(LFree2.SetName("Same"));
}

// An owner of many: names stay unique and found in any case through renames, removals and moves,
// and checking the name of each new component costs about the same at any count.
TEST(Components, NameChecksOfManySiblingsGrowLinearly) {
  std::uint64_t Work[2] = {};
  const int Sizes[2] = {500, 2000};
  for (int S = 0; S < 2; ++S) {
    TComponent LOwner(nullptr), LOther(nullptr);
    WorkCount::Reset();
    for (int I = 0; I < Sizes[S]; ++I) (new TComponent(&LOwner))->SetName("Part" + std::to_string(I));
    Work[S] = WorkCount::Get(WorkCount::TWork::Comparisons);
    TComponent* P7 = LOwner.FindComponent("PART7");
    ASSERT_NE(P7, nullptr);
    EXPECT_EQ(P7->Name(), "Part7");
    EXPECT_NO_THROW((new TComponent(&LOther))->SetName("Part7")) << "names are unique per owner";
    LOther.DestroyComponents();
    EXPECT_THROW(LOwner.Components(9)->SetName("part7"), EComponentError);
    P7->SetName("Seven");
    EXPECT_EQ(LOwner.FindComponent("part7"), nullptr);
    EXPECT_EQ(LOwner.FindComponent("SEVEN"), P7);
    EXPECT_NO_THROW(LOwner.Components(9)->SetName("Part7"));
    EXPECT_EQ(LOwner.FindComponent("part7"), LOwner.Components(9));
    LOther.InsertComponent(P7);
    EXPECT_EQ(LOwner.FindComponent("Seven"), nullptr);
    EXPECT_EQ(LOther.FindComponent("Seven"), P7);
    delete LOwner.Components(3);
    EXPECT_EQ(LOwner.FindComponent("Part3"), nullptr);
    EXPECT_NO_THROW((new TComponent(&LOwner))->SetName("Part3"));
  }
  // Four times the components: about four times the work (sixteen with a walk per name).
  EXPECT_LE(double(Work[1]) / double(Work[0]), 5.0) << Work[0] << " -> " << Work[1];
}

// What an owner of many is told reaches each owned component that can hear it (an override, an
// owner of such, one linked by a free notification, also one that becomes such late), and the
// notifications sent grow with the components, not with their square.
TEST(Components, NotificationsOfManySiblingsReachEveryListenerAtLinearCost) {
  std::uint64_t Sent[2] = {}, Linked[2] = {}, Unlinked[2] = {};
  const int Sizes[2] = {1000, 4000};
  for (int S = 0; S < 2; ++S) {
    SCOPED_TRACE(Sizes[S]);
    TEvents LEvents;
    TComponent LOwner(nullptr), LElsewhere(nullptr);
    // Told directly when any of them is freed, as a form reader watches what it makes: a watcher
    // without owner gives them nothing to hear from their owner.
    auto LWatcher = std::make_unique<TComponent>(nullptr);
    new TProbe(&LOwner, "Early", &LEvents);
    auto* LHolder = new TComponent(&LOwner);
    new TProbe(LHolder, "Deep", &LEvents);
    auto* LLinked = new TComponent(&LOwner);
    auto* LTarget = new TComponent(&LOwner);
    LLinked->FreeNotification(LTarget);
    auto* LLater = new TComponent(&LOwner);
    WorkCount::Reset();
    for (int I = 0; I < Sizes[S]; ++I) {
      auto* LPart = new TComponent(&LOwner);
      LPart->SetName("Part" + std::to_string(I));
      LWatcher->FreeNotification(LPart);
    }
    Sent[S] = WorkCount::Get(WorkCount::TWork::Notifications);
    Linked[S] = WorkCount::Get(WorkCount::TWork::NodesVisited);
    WorkCount::Reset();
    LWatcher.reset();
    Unlinked[S] = WorkCount::Get(WorkCount::TWork::NodesVisited);

    // Named after they joined: the probes saw them nameless.
    EXPECT_EQ(std::count(LEvents.begin(), LEvents.end(), "Early:+"), Sizes[S] + 4);
    EXPECT_EQ(std::count(LEvents.begin(), LEvents.end(), "Deep:+"), Sizes[S] + 3);
    LEvents.clear();
    // A plain component that comes to own a listener passes on from then on.
    new TProbe(LLater, "Late", &LEvents);
    delete LOwner.Components(10);
    LOwner.Components(5)->SetComponentIndex(0);
    auto* LLast = new TComponent(nullptr);
    LLast->SetName("Last");
    LOwner.InsertComponent(LLast);
    EXPECT_EQ(LEvents, (TEvents{"Late:+Late", "Late:-Part5", "Deep:-Part5", "Early:-Part5", "Late:+Last", "Deep:+Last",
                                "Early:+Last"}));
    // The link outlives the target leaving the owner; it goes when the target is freed.
    ASSERT_TRUE(LTarget->ComponentState().Contains(csFreeNotification));
    LElsewhere.InsertComponent(LTarget);
    EXPECT_TRUE(LTarget->ComponentState().Contains(csFreeNotification));
    EXPECT_TRUE(LLinked->ComponentState().Contains(csFreeNotification));
    // Linked to one without owner (nothing to hear for it; the next insertion settles that), which
    // then joins this owner and leaves it: freed, it still reaches the link.
    auto* LLoner = new TComponent(nullptr);
    auto* LLonerLinked = new TComponent(&LOwner);
    LLonerLinked->FreeNotification(LLoner);
    new TComponent(&LOwner);
    LOwner.InsertComponent(LLoner);
    LElsewhere.InsertComponent(LLoner);
    EXPECT_TRUE(LLonerLinked->ComponentState().Contains(csFreeNotification));
    delete LLoner;
    EXPECT_FALSE(LLonerLinked->ComponentState().Contains(csFreeNotification));
    LEvents.clear();
    LOwner.DestroyComponents();
    EXPECT_EQ(LEvents.size(), 3u);  // the three probes freed, none told of a freed sibling after
  }
  // Four times the components: about four times the notifications (sixteen when each insertion
  // is told to every component already there).
  EXPECT_LE(double(Sent[1]) / double(Sent[0]), 5.0) << Sent[0] << " -> " << Sent[1];
  // Linking the watcher and freeing it: each link found at once, not searched for through the rest.
  EXPECT_LE(double(Linked[1]) / double(std::max<std::uint64_t>(Linked[0], 1)), 5.0) << Linked[0] << " -> " << Linked[1];
  EXPECT_LE(double(Unlinked[1]) / double(std::max<std::uint64_t>(Unlinked[0], 1)), 5.0) << Unlinked[0] << " -> " << Unlinked[1];
}

// A link that hears nothing from its owner (as a camera holding its target).
class TQuietLink : public TLink {
public:
  using TLink::TLink;

protected:
  bool HearsOwner() const override { return false; }
};

// Links that hear nothing else from their owner (a camera and its target, meshes sharing one
// material, a pass that makes its own camera and light once it has joined its owner): many under
// one owner are made and freed with work growing with their number, not its square, and each still
// drops its target when the target leaves the owner or is freed.
TEST(Components, ManyLinkedComponentsUnderOneOwnerAreMadeAndFreedAtLinearCost) {
  const auto Work = [] {
    return WorkCount::Get(WorkCount::TWork::Notifications) + WorkCount::Get(WorkCount::TWork::NodesVisited) +
           WorkCount::Get(WorkCount::TWork::Comparisons);
  };
  std::uint64_t Made[2] = {}, Freed[2] = {};
  const int Sizes[2] = {500, 2000};
  for (int S = 0; S < 2; ++S) {
    SCOPED_TRACE(Sizes[S]);
    auto Owner = std::make_unique<TComponent>(nullptr);
    TComponent Elsewhere(nullptr);
    auto* Shared = new TComponent(Owner.get());
    std::vector<TQuietLink*> Cameras, Meshes, PassCameras;
    WorkCount::Reset();
    for (int I = 0; I < Sizes[S]; ++I) {
      auto* Target = new TComponent(Owner.get());
      Cameras.push_back(new TQuietLink(Owner.get()));
      Cameras.back()->SetTarget(Target);
      Meshes.push_back(new TQuietLink(Owner.get()));
      Meshes.back()->SetTarget(Shared);
      auto* Pass = new TQuietLink(Owner.get());
      PassCameras.push_back(new TQuietLink(Pass));
      new TComponent(PassCameras.back());
      PassCameras.back()->SetTarget(Target);
    }
    Made[S] = Work();
    // A target moved to another owner or freed is dropped by its link alone.
    Elsewhere.InsertComponent(Cameras[0]->Target());
    EXPECT_EQ(Cameras[0]->Target(), nullptr);
    delete Cameras[1]->Target();
    EXPECT_EQ(Cameras[1]->Target(), nullptr);
    EXPECT_EQ(PassCameras[1]->Target(), nullptr);
    EXPECT_NE(PassCameras[2]->Target(), nullptr);
    EXPECT_NE(Cameras[2]->Target(), nullptr);
    EXPECT_EQ(Meshes.back()->Target(), Shared);
    WorkCount::Reset();
    Owner.reset();
    Freed[S] = Work();
  }
  // Four times the components: about four times the work (sixteen when each is told of the rest).
  EXPECT_LE(double(Made[1]) / double(std::max<std::uint64_t>(Made[0], 1)), 5.0) << Made[0] << " -> " << Made[1];
  EXPECT_LE(double(Freed[1]) / double(std::max<std::uint64_t>(Freed[0], 1)), 5.0) << Freed[0] << " -> " << Freed[1];
}

// A shared component moved to another owner is dropped by every link to it among the owner's
// components, whether they hear their owner or not, and by none elsewhere.
TEST(Components, ASharedComponentLeavingItsOwnerIsDroppedByEveryLinkWithin) {
  TComponent Owner(nullptr), Elsewhere(nullptr), Outside(nullptr);
  auto* Shared = new TComponent(&Owner);
  auto* Group = new TComponent(&Owner);
  std::vector<TLink*> Within = {new TQuietLink(&Owner), new TLink(&Owner), new TQuietLink(Group), new TLink(Group)};
  auto* Beyond = new TQuietLink(&Outside);
  for (TLink* L : Within) L->SetTarget(Shared);
  Beyond->SetTarget(Shared);
  Elsewhere.InsertComponent(Shared);
  for (TLink* L : Within) EXPECT_EQ(L->Target(), nullptr);
  EXPECT_EQ(Beyond->Target(), Shared);
  delete Shared;
  EXPECT_EQ(Beyond->Target(), nullptr);
}

// A probe that can say it has nothing to do with what its owner is told.
class TIdleProbe : public TProbe {
public:
  using TProbe::TProbe;
  void SetIdle(bool AValue) {
    FIdle = AValue;
    if (FIdle) MayStopHearingOwner();
    else HearOwner();
  }

protected:
  bool HearsOwner() const override { return !FIdle; }

private:
  bool FIdle = false;
};

// An idle component is no longer told (from the owner's next announcement on, never in the
// middle of one); once busy again it is told in its place in the owner's order.
TEST(Components, IdleComponentsAreNotToldUntilTheyHearAgain) {
  TEvents LEvents;
  TProbe Owner(nullptr, "Owner", nullptr);
  new TProbe(&Owner, "A", &LEvents);
  auto* B = new TIdleProbe(&Owner, "B", &LEvents);
  new TProbe(&Owner, "C", &LEvents);
  B->SetIdle(true);
  LEvents.clear();
  new TProbe(&Owner, "D", &LEvents);
  EXPECT_EQ(LEvents, (TEvents{"D:+D", "C:+D", "A:+D"}));
  B->SetIdle(false);
  LEvents.clear();
  delete Owner.Components(3);
  EXPECT_EQ(LEvents, (TEvents{"~D", "C:-D", "B:-D", "A:-D"}));
  // Idle but linked to an owned component: it must still hear when that one leaves the owner
  // (told directly, after those that hear the owner).
  TComponent* A = Owner.Components(0);
  B->FreeNotification(A);
  B->SetIdle(true);
  LEvents.clear();
  Owner.RemoveComponent(A);
  EXPECT_EQ(LEvents, (TEvents{"C:-A", "A:-A", "B:-A"}));
  delete A;
}

// A quiet component keeps nothing its owner decided for it once it leaves: given a part that
// hears while it has no owner, and then put into another owner, it passes that owner's news on.
TEST(Components, AQuietComponentPassesOnWhatItGainedWithoutAnOwner) {
  TEvents LEvents;
  TComponent First(nullptr), Second(nullptr);
  auto* Quiet = new TComponent(&First);
  new TComponent(&First);  // First settles: Quiet has nothing to hear
  First.RemoveComponent(Quiet);
  new TProbe(Quiet, "Part", &LEvents);
  Second.InsertComponent(Quiet);
  LEvents.clear();
  delete new TProbe(&Second, "Other", nullptr);
  EXPECT_EQ(LEvents, (TEvents{"Part:+Other", "Part:-Other"}));
}

// A pointer held under a link is dropped when its target is freed, whichever side moved before:
// the link lasts until one of the two is freed.
TEST(Components, ALinkOutlivesMovesOfEitherSide) {
  struct TCase {
    const char* Name;
    // Moves holder or target about; Root owns both at first, Group is owned by Root.
    std::function<void(TComponent& ARoot, TComponent& AGroup, TComponent& AElsewhere, TLink* AHolder, TComponent* ATarget)> Move;
    bool KeptAfterMove;
  };
  const TCase Cases[] = {
      {"holder under a sibling", [](TComponent&, TComponent& G, TComponent&, TLink* H, TComponent*) { G.InsertComponent(H); }, true},
      {"holder to another root", [](TComponent&, TComponent&, TComponent& E, TLink* H, TComponent*) { E.InsertComponent(H); }, true},
      {"holder to no owner", [](TComponent& R, TComponent&, TComponent&, TLink* H, TComponent*) { R.RemoveComponent(H); }, true},
      {"holder out and back", [](TComponent& R, TComponent& G, TComponent&, TLink* H, TComponent*) {
         G.InsertComponent(H);
         R.InsertComponent(H);
       }, true},
      {"holder moved, then the target", [](TComponent&, TComponent& G, TComponent& E, TLink* H, TComponent* T) {
         E.InsertComponent(H);
         G.InsertComponent(T);
       }, true},
      {"target under a sibling (the holder hears it leave)",
       [](TComponent&, TComponent& G, TComponent&, TLink*, TComponent* T) { G.InsertComponent(T); }, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TComponent Root(nullptr), Elsewhere(nullptr);
    auto* Group = new TComponent(&Root);
    auto* Holder = new TLink(&Root);
    auto* Target = new TComponent(&Root);
    Target->SetName("Target");
    Holder->SetTarget(Target);
    C.Move(Root, *Group, Elsewhere, Holder, Target);
    EXPECT_EQ(Holder->Target(), C.KeptAfterMove ? Target : nullptr);
    delete Target;
    EXPECT_EQ(Holder->Target(), nullptr);
    TLink::LastSeenName.clear();
    delete Holder;
    EXPECT_EQ(TLink::LastSeenName, "");
  }
}

// Records the names of the components it was told are gone (names, not pointers: a freed
// pointer's value is not to be read).
class TEar : public TComponent {
public:
  using TComponent::TComponent;
  std::vector<std::string> Gone;

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TComponent::Notification(AComponent, AOperation);
    if (AOperation == opRemove) Gone.push_back(AComponent->Name());
  }
};

// Each FreeNotification call is one hold, counted for the side that made it; RemoveFreeNotification
// takes back one hold of that side only. While a hold is left either way, a free is told to the other.
TEST(Components, ALinkLastsWhileEitherSideStillHolds) {
  struct TCase {
    const char* Name;
    std::function<void(TEar* AOne, TEar* AOther)> Holds;
    bool Told;
  };
  const TCase Cases[] = {
      {"one hold", [](TEar* A, TEar* B) { A->FreeNotification(B); }, true},
      {"one hold let go", [](TEar* A, TEar* B) {
         A->FreeNotification(B);
         A->RemoveFreeNotification(B);
       }, false},
      {"holds both ways, one let go", [](TEar* A, TEar* B) {
         A->FreeNotification(B);
         B->FreeNotification(A);
         A->RemoveFreeNotification(B);
       }, true},
      {"holds both ways, both let go", [](TEar* A, TEar* B) {
         A->FreeNotification(B);
         B->FreeNotification(A);
         B->RemoveFreeNotification(A);
         A->RemoveFreeNotification(B);
       }, false},
      {"two holds of one side, one let go", [](TEar* A, TEar* B) {
         A->FreeNotification(B);
         A->FreeNotification(B);
         A->RemoveFreeNotification(B);
       }, true},
      {"the other side lets go of a hold it never made", [](TEar* A, TEar* B) {
         A->FreeNotification(B);
         B->RemoveFreeNotification(A);
       }, true},
  };
  for (const TCase& C : Cases) {
    for (const bool FreeTheOne : {false, true}) {
      SCOPED_TRACE(std::string(C.Name) + (FreeTheOne ? ", the side that held first freed" : ", the other freed"));
      auto* One = new TEar(nullptr);
      auto* Other = new TEar(nullptr);
      One->SetName("One");
      Other->SetName("Other");
      C.Holds(One, Other);
      TEar* Freed = FreeTheOne ? One : Other;
      TEar* Left = FreeTheOne ? Other : One;
      const std::string FreedName = Freed->Name();
      delete Freed;
      EXPECT_EQ(Left->Gone, C.Told ? std::vector<std::string>{FreedName} : std::vector<std::string>{});
      EXPECT_EQ(Left->ComponentState().Contains(csFreeNotification), false) << "a link left behind";
      delete Left;
    }
  }
}

// What a component leaving its owner owns leaves with it: a part holding it keeps it.
TEST(Components, APartKeepsItsOwnerWhenTheOwnerMoves) {
  TComponent First(nullptr), Second(nullptr);
  auto* Moved = new TComponent(&First);
  auto* Part = new TLink(new TComponent(Moved));
  Part->SetTarget(Moved);
  new TLink(&First);  // a sibling that hears
  Second.InsertComponent(Moved);
  EXPECT_EQ(Part->Target(), Moved);
  First.InsertComponent(Moved);
  EXPECT_EQ(Part->Target(), Moved);
}

// A component cannot own one of its owners: each owner frees what it owns, so a loop would free
// its members twice.
TEST(Components, AnOwnerLoopIsRefused) {
  auto* A = new TComponent(nullptr);
  A->SetName("A");
  auto* B = new TComponent(A);
  B->SetName("B");
  auto* C = new TComponent(B);
  for (auto [Into, What] : {std::pair{B, A}, std::pair{C, A}, std::pair{C, B}, std::pair{A, A}}) {
    try {
      Into->InsertComponent(What);
      ADD_FAILURE() << "inserted";
    } catch (const EComponentError& E) {
      EXPECT_EQ(E.Message().rfind("A component cannot own itself or one of its owners", 0), 0u) << E.Message();
    }
  }
  EXPECT_EQ(A->Owner(), nullptr);
  EXPECT_EQ(B->Owner(), A);
  EXPECT_EQ(C->Owner(), B);
  EXPECT_EQ(A->ComponentCount(), 1);
  delete A;  // frees B and C once each
}

TEST(Components, MovingToAnotherOwner) {
  TComponent LFirst(nullptr), LSecond(nullptr);
  auto* LChild = new TComponent(&LFirst);
  LChild->SetName("Child");
  auto* LClash = new TComponent(&LSecond);
  LClash->SetName("Child");
  EXPECT_THROW(LSecond.InsertComponent(LChild), EComponentError);
  EXPECT_EQ(LChild->Owner(), &LFirst);

  LClash->SetName("Other");
  LSecond.InsertComponent(LChild);
  EXPECT_EQ(LChild->Owner(), &LSecond);
  EXPECT_EQ(LFirst.ComponentCount(), 0);
  EXPECT_EQ(LSecond.ComponentCount(), 2);

  LSecond.RemoveComponent(LChild);
  EXPECT_EQ(LChild->Owner(), nullptr);
  delete LChild;
  EXPECT_THROW(LSecond.Components(1), EListError);
  try {
    LSecond.Components(-1);
  } catch (const EListError& E) {
    EXPECT_EQ(E.Message(), "List index out of bounds (-1)");
  }
}

TEST(Components, DesigningAndLoadingStates) {
  struct TLoadProbe : TComponent {
    using TComponent::TComponent;
    int LoadedCalls = 0;
    bool WasLoading = false;
    void Loaded() override {
      WasLoading = ComponentState().Contains(csLoading) && !ComponentState().Contains(csReading);
      ++LoadedCalls;
      TComponent::Loaded();
    }
  };
  TLoadProbe LRoot(nullptr);
  auto* LChild = new TLoadProbe(&LRoot);
  LRoot.SetDesigning(true);
  EXPECT_TRUE(LChild->ComponentState().Contains(csDesigning));
  auto* LLate = new TComponent(&LRoot);
  EXPECT_TRUE(LLate->ComponentState().Contains(csDesigning));
  LRoot.SetDesigning(false);
  EXPECT_FALSE(LLate->ComponentState().Contains(csDesigning));

  LRoot.BeginLoading();
  EXPECT_TRUE(LChild->ComponentState().Contains(csLoading));
  EXPECT_TRUE(LChild->ComponentState().Contains(csReading));
  LRoot.EndLoading();
  EXPECT_EQ(LRoot.LoadedCalls, 1);
  EXPECT_EQ(LChild->LoadedCalls, 1);
  EXPECT_TRUE(LChild->WasLoading);
  EXPECT_FALSE(LChild->ComponentState().Contains(csLoading));
}

class TShape : public TPersistent {
public:
  int Size = 0;
  void Assign(const TPersistent* ASource) override {
    if (auto* S = dynamic_cast<const TShape*>(ASource)) Size = S->Size;
    else TPersistent::Assign(ASource);
  }
};

// Knows how to put itself into a TShape, which does not know it.
class TSizeSource : public TPersistent {
protected:
  void AssignTo(TPersistent* ADest) const override {
    if (auto* D = dynamic_cast<TShape*>(ADest)) D->Size = 9;
    else TPersistent::AssignTo(ADest);
  }
};

TEST(Components, AssignAsksBothSides) {
  TShape A, B;
  B.Size = 4;
  A.Assign(&B);
  EXPECT_EQ(A.Size, 4);
  TSizeSource LSource;
  A.Assign(&LSource);
  EXPECT_EQ(A.Size, 9);

  TComponent LComponent(nullptr);
  try {
    A.Assign(&LComponent);
    ADD_FAILURE();
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "Cannot assign a TComponent to a TShape");
  }
  try {
    A.Assign(nullptr);
    ADD_FAILURE();
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "Cannot assign a nil to a TShape");
  }
}

}  // namespace
}  // namespace Vexaris
