// Random trees of components and random changes to them, checked after every change against a
// model in which every component always hears what its owner is told: a component that says it
// has nothing to do with its owner's news must end up holding exactly what it would hold had it
// heard all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rtl/Components.h"

namespace Vexaris {
namespace {

// Every component a run makes, by address, while it lives (its destructor takes it out before the
// component model sees it go), and those an always-hearing holder takes up when they join.
struct THearingRegistry {
  std::unordered_map<const TComponent*, int> Live;
  std::unordered_set<const TComponent*> Bait;
};
THearingRegistry* GHearing = nullptr;

void HearingForget(const TComponent* AComponent) {
  GHearing->Live.erase(AComponent);
  GHearing->Bait.erase(AComponent);
}

class THearingPlain : public TComponent {
public:
  THearingPlain(TComponent* AOwner, int AId) : TComponent(AOwner) { GHearing->Live.emplace(this, AId); }
  ~THearingPlain() override { HearingForget(this); }
};

// Holds pointers to other components, each linked (FreeNotification) or not, and drops one when
// told it goes. It never reads through them.
class THearingHolder : public TComponent {
public:
  using TRefs = std::map<TComponent*, bool>;  // target, linked
  THearingHolder(TComponent* AOwner, int AId) : TComponent(AOwner) { GHearing->Live.emplace(this, AId); }
  ~THearingHolder() override { HearingForget(this); }
  const TRefs& Refs() const { return FRefs; }
  void Hold(TComponent* ATarget, bool ALinked) {
    if (ALinked) FreeNotification(ATarget);
    FRefs.emplace(ATarget, ALinked);
    if (!ALinked && ++FUnlinked == 1) GainedUnlinked();
  }
  void Release(TComponent* ATarget) {
    const auto It = FRefs.find(ATarget);
    if (It->second) RemoveFreeNotification(ATarget);
    Forget(It);
  }

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    TComponent::Notification(AComponent, AOperation);
    if (AOperation == opRemove) {
      if (const auto It = FRefs.find(AComponent); It != FRefs.end()) {
        Forget(It);
        if (FRefs.empty()) Emptied();
      }
    } else if (Grabs() && AComponent != this && GHearing->Bait.count(AComponent) && !FRefs.count(AComponent)) {
      Hold(AComponent, false);
    }
  }
  virtual bool Grabs() const { return false; }
  virtual void GainedUnlinked() {}
  virtual void LostUnlinked() {}
  // Told that the last pointer it held goes.
  virtual void Emptied() {}
  int UnlinkedCount() const { return FUnlinked; }

private:
  void Forget(TRefs::iterator AIt) {
    const bool Unlinked = !AIt->second;
    FRefs.erase(AIt);
    if (Unlinked && --FUnlinked == 0) LostUnlinked();
  }
  TRefs FRefs;
  int FUnlinked = 0;
};

// Hears its owner only while it holds an unlinked pointer, and says so. Left with none, it turns
// to its own owner (unlinked: it lies within that one's owner), so it stops and starts hearing in
// the middle of what its owners are telling.
class THearingReferrer : public THearingHolder {
public:
  using THearingHolder::THearingHolder;

protected:
  bool HearsOwner() const override { return UnlinkedCount() > 0; }
  void GainedUnlinked() override { HearOwner(); }
  void LostUnlinked() override { MayStopHearingOwner(); }
  void Emptied() override {
    TComponent* const Parent = Owner();
    if (Parent && Parent->Owner() && !Parent->ComponentState().Contains(csDestroying)) Hold(Parent, false);
  }
};

// A user's class that knows nothing of hearing: it keeps the default answer, and takes up (unlinked)
// every bait component it hears join its owner's subtree.
class THearingEager : public THearingHolder {
public:
  using THearingHolder::THearingHolder;

protected:
  bool Grabs() const override { return true; }
};

enum class THearingKind : std::uint8_t { Plain, Referrer, Eager };

// One seed's run: the real components and the model of what each holder must hold.
class THearingRun {
public:
  // ACap bounds the live components; above 400 the run also makes hundreds of siblings at once.
  THearingRun(std::uint32_t ASeed, std::size_t ACap) : FRandom(ASeed), FCap(ACap) { GHearing = &FRegistry; }
  ~THearingRun() {
    for (std::size_t I = 0; I < FNodes.size(); ++I)
      if (FNodes[I].Alive && FNodes[I].Parent < 0) delete FNodes[I].Object;
    GHearing = nullptr;
  }
  THearingRun(const THearingRun&) = delete;
  THearingRun& operator=(const THearingRun&) = delete;

  // Runs ASteps random changes; the first mismatch with the model, or "".
  std::string Run(int ASteps) {
    for (int Step = 0; Step < ASteps; ++Step) {
      FLog.str("");
      Change();
      if (std::string Err = Check(); !Err.empty()) return "step " + std::to_string(Step) + " (" + FLog.str() + "): " + Err;
    }
    for (std::size_t I = 0; I < FNodes.size(); ++I)
      if (FNodes[I].Alive && FNodes[I].Parent < 0) Free(int(I));
    if (std::string Err = Check(); !Err.empty()) return "freeing all: " + Err;
    if (!FRegistry.Live.empty()) return "components left after freeing every root";
    return "";
  }

  // What the run went through, so a run that never reached a case does not pass unnoticed.
  struct TReached {
    int Depth = 0, MovedLinkedQuiet = 0, MovedUnlinked = 0, MovedLinkedInside = 0, FreedLinked = 0,
        FreedUnlinked = 0, Grabbed = 0, DroppedForMove = 0, Bulk = 0, Refused = 0, TurnedToOwner = 0,
        MovedHolderLinkedWithin = 0;
  } Reached;

private:
  struct TNode {
    TComponent* Object = nullptr;
    THearingKind Kind = THearingKind::Plain;
    int Parent = -1;
    bool Alive = true;
    std::map<int, bool> Refs;  // target id, linked
    bool Bulk = false;
  };

  std::uint32_t Below(std::uint32_t AN) { return FRandom() % AN; }
  bool Chance(int APercent) { return int(Below(100)) < APercent; }
  THearingHolder* Holder(int AId) const { return static_cast<THearingHolder*>(FNodes[std::size_t(AId)].Object); }
  bool IsHolder(int AId) const { return FNodes[std::size_t(AId)].Kind != THearingKind::Plain; }
  int ParentOf(int AId) const { return FNodes[std::size_t(AId)].Parent; }
  // AId is ARoot or lies below it; AMoved is given the owner AMovedTo (a move being weighed).
  bool Within(int AId, int ARoot, int AMoved = -1, int AMovedTo = -1) const {
    for (int C = AId; C >= 0; C = C == AMoved ? AMovedTo : ParentOf(C))
      if (C == ARoot) return true;
    return false;
  }
  int Depth(int AId) const {
    int D = 0;
    for (int C = ParentOf(AId); C >= 0; C = ParentOf(C)) ++D;
    return D;
  }
  std::vector<int> Alive(bool AHoldersOnly = false) const {
    std::vector<int> L;
    for (std::size_t I = 0; I < FNodes.size(); ++I)
      if (FNodes[I].Alive && (!AHoldersOnly || IsHolder(int(I)))) L.push_back(int(I));
    return L;
  }
  int AnyOf(const std::vector<int>& AList) { return AList.empty() ? -1 : AList[Below(std::uint32_t(AList.size()))]; }
  // Mostly one of those not made in bulk, so that changes meet each other rather than spread over
  // hundreds of siblings.
  int Pick(const std::vector<int>& AAll) {
    if (Chance(75)) {
      std::vector<int> Core;
      for (int C : AAll)
        if (!FNodes[std::size_t(C)].Bulk) Core.push_back(C);
      if (!Core.empty()) return AnyOf(Core);
    }
    return AnyOf(AAll);
  }

  void Change() {
    const std::vector<int> All = Alive();
    const int Roll = int(Below(100));
    if (All.empty()) return Create(-1);
    if (All.size() > FCap) {
      const int C = AnyOf(All);
      return Free(ParentOf(C) >= 0 ? ParentOf(C) : C);
    }
    if (Roll < 10) return Free(Pick(All));
    if (Roll < 13 && FCap > 400 && All.size() < FCap / 2) return Bulk(All);
    if (Roll < 30) return Create(Chance(15) ? -1 : Pick(All));
    if (Roll < 55) return AddRef(All);
    if (Roll < 63) return DropRef();
    if (Roll < 85) return Move(All);
    if (Roll < 93) return Rename(All);
    return Reorder(All);
  }

  THearingKind RandomKind() {
    const int R = int(Below(10));
    return R < 4 ? THearingKind::Plain : R < 7 ? THearingKind::Referrer : THearingKind::Eager;
  }

  // Made with its owner, or made alone and then inserted (only such a one may be bait: one made
  // with its owner is announced while it is not yet a class of ours).
  int Create(int AOwner, THearingKind AKind, bool AWithOwner, bool ABait) {
    const int Id = int(FNodes.size());
    TComponent* Owner = AOwner >= 0 ? FNodes[std::size_t(AOwner)].Object : nullptr;
    TComponent* Made = nullptr;
    TComponent* First = AWithOwner ? Owner : nullptr;
    switch (AKind) {
      case THearingKind::Plain: Made = new THearingPlain(First, Id); break;
      case THearingKind::Referrer: Made = new THearingReferrer(First, Id); break;
      case THearingKind::Eager: Made = new THearingEager(First, Id); break;
    }
    FNodes.push_back({Made, AKind, AOwner, true, {}});
    FLog << " create " << Id << " kind " << int(AKind) << " in " << AOwner << (AWithOwner ? " directly" : "")
         << (ABait ? " bait" : "");
    if (!AWithOwner && Owner) {
      if (ABait) FRegistry.Bait.insert(Made);
      Owner->InsertComponent(Made);
      if (ABait) Grab(Id);
    }
    Reached.Depth = std::max(Reached.Depth, Depth(Id));
    return Id;
  }
  void Create(int AOwner) {
    const bool WithOwner = Chance(50);
    Create(AOwner, RandomKind(), WithOwner, !WithOwner && Chance(30));
  }

  // A referrer told that the last pointer it held goes.
  void Emptied(int AHolder) {
    TNode& N = FNodes[std::size_t(AHolder)];
    if (N.Kind != THearingKind::Referrer || !N.Refs.empty() || N.Parent < 0 || ParentOf(N.Parent) < 0) return;
    N.Refs.emplace(N.Parent, false);
    ++Reached.TurnedToOwner;
  }

  // Every always-hearing holder in the subtree of the bait's owner takes it up.
  void Grab(int ABait) {
    const int Owner = ParentOf(ABait);
    for (std::size_t E = 0; E < FNodes.size(); ++E) {
      TNode& N = FNodes[E];
      if (!N.Alive || N.Kind != THearingKind::Eager || int(E) == ABait || !Within(int(E), Owner)) continue;
      if (N.Refs.emplace(ABait, false).second) ++Reached.Grabbed;
    }
  }

  // Hundreds of siblings at once, some holding pointers to each other.
  void Bulk(const std::vector<int>& AAll) {
    ++Reached.Bulk;
    const int Owner = Chance(30) ? Create(-1, THearingKind::Plain, true, false) : Pick(AAll);
    const int Count = 100 + int(Below(250));
    std::vector<int> Made;
    for (int I = 0; I < Count; ++I) {
      const bool WithOwner = Chance(60);
      Made.push_back(Create(Owner, RandomKind(), WithOwner, !WithOwner && Chance(2)));
      FNodes.back().Bulk = true;
      if (IsHolder(Made.back()) && Made.size() > 1 && Chance(40))
        AddRef(Made.back(), Made[Below(std::uint32_t(Made.size() - 1))], Chance(50));
    }
  }

  // An unlinked pointer only from within the subtree of the target's owner; a linked one not where
  // the target holds a linked pointer back (dropping either link would leave the other unguarded).
  bool AddRef(int AHolder, int ATarget, bool AUnlinked) {
    TNode& H = FNodes[std::size_t(AHolder)];
    if (AHolder == ATarget || H.Refs.count(ATarget)) return false;
    const int TargetOwner = ParentOf(ATarget);
    if (AUnlinked && (TargetOwner < 0 || !Within(AHolder, TargetOwner))) AUnlinked = false;
    if (!AUnlinked && IsHolder(ATarget)) {
      const auto& Back = FNodes[std::size_t(ATarget)].Refs;
      if (const auto It = Back.find(AHolder); It != Back.end() && It->second) return false;
    }
    FLog << " hold " << AHolder << "->" << ATarget << (AUnlinked ? " unlinked" : " linked");
    Holder(AHolder)->Hold(FNodes[std::size_t(ATarget)].Object, !AUnlinked);
    H.Refs.emplace(ATarget, !AUnlinked);
    return true;
  }
  void AddRef(const std::vector<int>& AAll) {
    const int H = Pick(Alive(true));
    if (H < 0) return;
    // Mostly near the holder, so that unlinked pointers are legal.
    int T = -1;
    if (Chance(70) && ParentOf(H) >= 0) {
      std::vector<int> Near;
      const int Top = ParentOf(ParentOf(H)) >= 0 && Chance(40) ? ParentOf(ParentOf(H)) : ParentOf(H);
      for (int C : AAll)
        if (C != H && Within(C, Top)) Near.push_back(C);
      T = AnyOf(Near);
    }
    if (T < 0) T = Pick(AAll);
    AddRef(H, T, Chance(60));
  }
  void Release(int AHolder, int ATarget) {
    FLog << " release " << AHolder << "->" << ATarget;
    Holder(AHolder)->Release(FNodes[std::size_t(ATarget)].Object);
    FNodes[std::size_t(AHolder)].Refs.erase(ATarget);
  }
  void DropRef() {
    std::vector<int> With;
    for (int H : Alive(true))
      if (!FNodes[std::size_t(H)].Refs.empty()) With.push_back(H);
    const int H = AnyOf(With);
    if (H < 0) return;
    auto It = FNodes[std::size_t(H)].Refs.begin();
    std::advance(It, Below(std::uint32_t(FNodes[std::size_t(H)].Refs.size())));
    Release(H, It->first);
  }

  // Freed with what it owns: every pointer to any of them goes (linked ones are told, unlinked
  // ones lie within the owner, which announces the freed one).
  void Free(int AId) {
    const int Owner = ParentOf(AId);
    FLog << " free " << AId << " from " << Owner;
    std::vector<bool> Gone(FNodes.size());
    for (std::size_t I = 0; I < FNodes.size(); ++I) Gone[I] = FNodes[I].Alive && Within(int(I), AId);
    for (std::size_t I = 0; I < FNodes.size(); ++I) {
      if (Gone[I]) FNodes[I].Alive = false;
      if (!FNodes[I].Alive) continue;
      if (std::erase_if(FNodes[I].Refs, [&](const auto& R) {
            if (!Gone[std::size_t(R.first)]) return false;
            ++(R.second ? Reached.FreedLinked : Reached.FreedUnlinked);
            return true;
          }) > 0)
        Emptied(int(I));
    }
    delete FNodes[std::size_t(AId)].Object;
  }

  // To another owner or to none. Before it, the program drops what the move would leave unguarded:
  // unlinked pointers no longer within their target's owner. Linked pointers need nothing: a link
  // lasts until one of its two sides is freed, wherever either moved.
  void Move(const std::vector<int>& AAll) {
    const int M = Pick(AAll);
    const int From = ParentOf(M);
    int To = -1;
    if (From < 0 || !Chance(25)) {
      std::vector<int> Targets;
      for (int C : AAll)
        if (C != From && !Within(C, M)) Targets.push_back(C);
      To = Pick(Targets);
    }
    if (To == From) return;
    FLog << " move " << M << " from " << From << " to " << To;
    if (From >= 0 && IsHolder(M))
      for (const auto& [T, Linked] : FNodes[std::size_t(M)].Refs)
        if (Linked && Within(T, From)) ++Reached.MovedHolderLinkedWithin;
    for (int H : Alive(true)) {
      std::vector<int> Illegal;
      for (const auto& [T, Linked] : FNodes[std::size_t(H)].Refs) {
        if (Linked || T == M) continue;
        const int TOwner = ParentOf(T);
        if (!Within(H, TOwner, M, To)) Illegal.push_back(T);
      }
      for (int T : Illegal) Release(H, T), ++Reached.DroppedForMove;
    }
    // A name a sibling there carries refuses the move and changes nothing.
    TComponent* Moved = FNodes[std::size_t(M)].Object;
    if (To >= 0 && Chance(5)) {
      for (int C : AAll) {
        if (C == M || ParentOf(C) != To || FNodes[std::size_t(C)].Object->Name().empty()) continue;
        const std::string Old = Moved->Name();
        Moved->SetName("");
        Moved->SetName(FNodes[std::size_t(C)].Object->Name());
        bool Threw = false;
        try {
          FNodes[std::size_t(To)].Object->InsertComponent(Moved);
        } catch (const EComponentError&) {
          Threw = true;
        }
        if (!Threw) return Fail("a move onto a sibling's name was taken");
        ++Reached.Refused;
        Moved->SetName(Old);
        break;
      }
    }
    if (From >= 0) {
      for (std::size_t H = 0; H < FNodes.size(); ++H) {
        TNode& N = FNodes[H];
        if (!N.Alive || N.Kind == THearingKind::Plain || !Within(int(H), From)) continue;
        const auto It = N.Refs.find(M);
        if (It == N.Refs.end()) continue;
        // What the moved one owns moves with it and keeps it.
        if (Within(int(H), M)) {
          ++Reached.MovedLinkedInside;
          continue;
        }
        const bool Quiet = N.Kind == THearingKind::Referrer &&
                           std::none_of(N.Refs.begin(), N.Refs.end(), [](const auto& R) { return !R.second; });
        if (!It->second) ++Reached.MovedUnlinked;
        else if (Quiet) ++Reached.MovedLinkedQuiet;
        N.Refs.erase(It);
        Emptied(int(H));
      }
    }
    if (To >= 0) FNodes[std::size_t(To)].Object->InsertComponent(Moved);
    else FNodes[std::size_t(From)].Object->RemoveComponent(Moved);
    FNodes[std::size_t(M)].Parent = To;
    if (To >= 0 && FRegistry.Bait.count(Moved)) Grab(M);
    Reached.Depth = std::max(Reached.Depth, Depth(M));
  }

  void Rename(const std::vector<int>& AAll) {
    const int C = Pick(AAll);
    TComponent* Object = FNodes[std::size_t(C)].Object;
    FLog << " rename " << C;
    Object->SetName(Chance(25) ? std::string() : "N" + std::to_string(++FNames));
  }
  void Reorder(const std::vector<int>& AAll) {
    const int C = Pick(AAll);
    TComponent* Object = FNodes[std::size_t(C)].Object;
    if (!Object->Owner()) return;
    FLog << " reorder " << C;
    Object->SetComponentIndex(int(Below(std::uint32_t(Object->Owner()->ComponentCount()))));
  }

  void Fail(const std::string& AWhat) { FFailure = AWhat; }

  std::string Check() const {
    if (!FFailure.empty()) return FFailure;
    std::size_t LiveCount = 0;
    for (std::size_t I = 0; I < FNodes.size(); ++I) {
      const TNode& N = FNodes[I];
      if (!N.Alive) continue;
      ++LiveCount;
      const auto It = FRegistry.Live.find(N.Object);
      if (It == FRegistry.Live.end() || It->second != int(I)) return "component " + std::to_string(I) + " freed";
      const TComponent* Owner = N.Parent >= 0 ? FNodes[std::size_t(N.Parent)].Object : nullptr;
      if (N.Object->Owner() != Owner) return "component " + std::to_string(I) + " has another owner";
      if (N.Kind == THearingKind::Plain) continue;
      std::map<int, bool> Held;
      for (const auto& [Target, Linked] : Holder(int(I))->Refs()) {
        const auto T = FRegistry.Live.find(Target);
        if (T == FRegistry.Live.end()) return "holder " + std::to_string(I) + " holds a freed component";
        Held.emplace(T->second, Linked);
      }
      if (Held != N.Refs) return "holder " + std::to_string(I) + " holds " + Text(Held) + ", expected " + Text(N.Refs);
    }
    if (LiveCount != FRegistry.Live.size()) return "a component lives that should be freed";
    return "";
  }
  static std::string Text(const std::map<int, bool>& ARefs) {
    std::string S = "{";
    for (const auto& [T, Linked] : ARefs) S += " " + std::to_string(T) + (Linked ? "L" : "U");
    return S + " }";
  }

  THearingRegistry FRegistry;
  std::mt19937 FRandom;
  std::vector<TNode> FNodes;
  std::ostringstream FLog;
  std::string FFailure;
  int FNames = 0;
  std::size_t FCap;
};

// Holders that hear their owner only while they need to, next to ones that always hear and plain
// components, through random creation, linking, moves, renames, reorders and frees.
TEST(ComponentsHearing, HoldersEndAsIfEveryComponentHeardItsOwner) {
  THearingRun::TReached Total;
  // Small trees, where changes meet each other often, and large ones with hundreds of siblings.
  const struct {
    std::uint32_t Seed;
    std::size_t Cap;
    int Steps;
  } Runs[] = {{1, 12, 1500}, {2, 25, 1500}, {3, 40, 1500}, {4, 25, 1500}, {5, 900, 300}, {6, 900, 300}};
  for (const auto& [Seed, Cap, Steps] : Runs) {
    THearingRun Run(Seed, Cap);
    const std::string Err = Run.Run(Steps);
    ASSERT_EQ(Err, "") << "seed " << Seed;
    const auto& R = Run.Reached;
    Total.Depth = std::max(Total.Depth, R.Depth);
    Total.MovedLinkedQuiet += R.MovedLinkedQuiet;
    Total.MovedUnlinked += R.MovedUnlinked;
    Total.MovedLinkedInside += R.MovedLinkedInside;
    Total.FreedLinked += R.FreedLinked;
    Total.FreedUnlinked += R.FreedUnlinked;
    Total.Grabbed += R.Grabbed;
    Total.DroppedForMove += R.DroppedForMove;
    Total.Bulk += R.Bulk;
    Total.Refused += R.Refused;
    Total.TurnedToOwner += R.TurnedToOwner;
    Total.MovedHolderLinkedWithin += R.MovedHolderLinkedWithin;
  }
  // Each kind of news reached a holder at least once over the seeds.
  EXPECT_GE(Total.Depth, 4);
  EXPECT_GT(Total.MovedLinkedQuiet, 0);
  EXPECT_GT(Total.MovedUnlinked, 0);
  EXPECT_GT(Total.MovedLinkedInside, 0);
  EXPECT_GT(Total.FreedLinked, 0);
  EXPECT_GT(Total.FreedUnlinked, 0);
  EXPECT_GT(Total.Grabbed, 0);
  EXPECT_GT(Total.DroppedForMove, 0);
  EXPECT_GT(Total.Bulk, 0);
  EXPECT_GT(Total.Refused, 0);
  EXPECT_GT(Total.TurnedToOwner, 0);
  EXPECT_GT(Total.MovedHolderLinkedWithin, 0);
}

}  // namespace
}  // namespace Vexaris
