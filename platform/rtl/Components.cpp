#include "rtl/Components.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "rtl/ListSearch.h"
#include "rtl/Reflection.h"
#include "rtl/Text.h"
#include "rtl/WorkCount.h"

namespace Vexaris {

namespace {
// The component telling its links that it goes, and the one it tells now (SendFreeNotifications):
// the link between them is gone already, and no new one is made while it is told.
struct TUnlinked {
  const TComponent* Going = nullptr;
  const TComponent* Told = nullptr;
};
thread_local TUnlinked GUnlinked;
// Sets GUnlinked for a notification's extent (notifications nest when a handler frees another).
class TTelling {
public:
  TTelling(const TComponent* AGoing, const TComponent* ATold) : FSaved(GUnlinked) { GUnlinked = {AGoing, ATold}; }
  ~TTelling() { GUnlinked = FSaved; }
  TTelling(const TTelling&) = delete;
  TTelling& operator=(const TTelling&) = delete;

private:
  const TUnlinked FSaved;
};
// The innermost form read running on this thread: constructors and setters charge it without
// knowing it.
thread_local IFormReadCharge* GRunningFormRead = nullptr;
}  // namespace

void ChargeFormRead(std::uint64_t ABytes) {
  if (GRunningFormRead) GRunningFormRead->ChargeRead(ABytes);
}

IFormReadCharge* SetRunningFormRead(IFormReadCharge* AReading) { return std::exchange(GRunningFormRead, AReading); }
namespace {

std::string FoldName(const std::string& AName) {
  std::string LResult(AName);
  for (char& C : LResult) C = char(std::tolower(static_cast<unsigned char>(C)));
  return LResult;
}

// Below this many owned components a walk of the list is as quick as the index.
constexpr std::size_t NameIndexFrom = 32;

// Every field of the owner that holds a component leaving it (a form's field bound while the
// form was read) is cleared, whatever the component is called by now, so none points at a freed
// component.
void ClearFieldReference(TComponent* AOwner, TComponent* AComponent) {
  for (const TRttiClass* LClass = TReflection::ClassOf(AOwner); LClass; LClass = LClass->Parent()) {
    for (const auto& P : LClass->DeclaredProperties()) {
      if (P.Kind != TPropertyKind::Field || !P.Getter || !P.Setter) continue;
      if (P.Getter(AOwner).AsObject() == static_cast<TObject*>(AComponent))
        P.Setter(AOwner, TValue::From(static_cast<TObject*>(nullptr)));
    }
  }
}

}  // namespace

std::function<bool(const std::string& AName)> IsUniqueGlobalComponentNameProc;

namespace {

// The function AComponent's class runs for Notification, read from its virtual table as the
// Itanium C++ ABI lays it out (g++ and clang on Linux); nullptr where that layout is not known,
// and then every component counts as one that overrides it.
template <class TPmf>
const void* VirtualEntry(const TComponent* AComponent, TPmf AMember) {
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || defined(__riscv)
  struct {
    std::uintptr_t Ptr;
    std::ptrdiff_t Adj;
  } Rep;
  static_assert(sizeof(AMember) == sizeof(Rep));
  std::memcpy(&Rep, &AMember, sizeof(Rep));
#if defined(__aarch64__) || defined(__arm__)
  // ARM marks a virtual member in the adjustment; the pointer is the byte offset in the table.
  if (!(Rep.Adj & 1)) return nullptr;
  const std::uintptr_t Offset = Rep.Ptr;
#else
  // Elsewhere the pointer is 1 + the byte offset in the table.
  if (!(Rep.Ptr & 1)) return nullptr;
  const std::uintptr_t Offset = Rep.Ptr - 1;
#endif
  const void* const* Table = nullptr;
  std::memcpy(&Table, static_cast<const void*>(AComponent), sizeof(Table));
  return Table[Offset / sizeof(void*)];
#else
  (void)AComponent;
  (void)AMember;
  return nullptr;
#endif
}

}  // namespace

namespace {
struct TGlobalLookups {
  std::mutex Lock;
  int NextId = 0;
  std::vector<std::pair<int, TFindGlobalComponent>> Procs;
};
TGlobalLookups& GlobalLookups() {
  static TGlobalLookups Instance;
  return Instance;
}
}  // namespace

int RegisterFindGlobalComponentProc(TFindGlobalComponent AProc) {
  TGlobalLookups& L = GlobalLookups();
  std::lock_guard<std::mutex> Guard(L.Lock);
  L.Procs.emplace_back(++L.NextId, std::move(AProc));
  return L.NextId;
}

void UnRegisterFindGlobalComponentProc(int AId) {
  TGlobalLookups& L = GlobalLookups();
  std::lock_guard<std::mutex> Guard(L.Lock);
  std::erase_if(L.Procs, [AId](const auto& P) { return P.first == AId; });
}

TComponent* FindGlobalComponent(const std::string& AName) {
  std::vector<TFindGlobalComponent> Procs;
  {
    TGlobalLookups& L = GlobalLookups();
    std::lock_guard<std::mutex> Guard(L.Lock);
    for (const auto& P : L.Procs) Procs.push_back(P.second);
  }
  // Asked outside the lock, so a lookup may itself register or look up.
  for (const auto& P : Procs)
    if (P)
      if (TComponent* C = P(AName)) return C;
  return nullptr;
}

bool IsValidIdent(const std::string& AIdent) {
  if (AIdent.empty()) return false;
  const auto IsAlpha = [](char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; };
  if (!IsAlpha(AIdent[0])) return false;
  return std::all_of(AIdent.begin() + 1, AIdent.end(), [&](char C) { return IsAlpha(C) || (C >= '0' && C <= '9'); });
}

// ---- TPersistent ------------------------------------------------------------------------------

void TPersistent::Assign(const TPersistent* ASource) {
  if (ASource) ASource->AssignTo(this);
  else AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* ADest) const { ADest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* ASource) const {
  const std::string LSourceName = ASource ? ASource->ClassName() : "nil";
  throw EConvertError("Cannot assign a " + LSourceName + " to a " + ClassName());
}

std::string TPersistent::GetNamePath() const {
  std::string LResult = ClassName();
  if (const TPersistent* LOwner = GetOwner()) {
    const std::string LOwnerPath = LOwner->GetNamePath();
    if (!LOwnerPath.empty()) LResult = LOwnerPath + "." + LResult;
  }
  return LResult;
}

// ---- TComponent -------------------------------------------------------------------------------

struct TComponent::TNameIndex {
  std::unordered_map<std::string, TComponent*> ByName;
  // Two owned components with one name (a ValidateRename override allowed it): the list decides.
  bool Clash = false;
};

void TComponent::IndexName(TComponent* AComponent) {
  if (!FNameIndex || AComponent->FName.empty()) return;
  const auto [It, Added] = FNameIndex->ByName.try_emplace(FoldName(AComponent->FName), AComponent);
  if (!Added && It->second != AComponent) FNameIndex->Clash = true;
}

void TComponent::UnindexName(TComponent* AComponent) {
  if (!FNameIndex || AComponent->FName.empty()) return;
  const auto It = FNameIndex->ByName.find(FoldName(AComponent->FName));
  if (It != FNameIndex->ByName.end() && It->second == AComponent) FNameIndex->ByName.erase(It);
}

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  SendFreeNotifications();
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::SendFreeNotifications() {
  // Every linked component is told, whichever side held, and the whole link goes before it is
  // told, so neither a Notification override that does not call the base nor one that lets go of
  // its hold leaves a pointer to this component behind. A link made meanwhile (by a handler) is
  // told too.
  while (!FFreeNotifies.empty()) {
    TComponent* const LOther = FFreeNotifies.back().Other;
    FFreeNotifies.pop_back();
    LOther->RemoveNotification(this);
    const TTelling Telling(this, LOther);
    LOther->Notification(this, opRemove);
  }
  FComponentState.Exclude(csFreeNotification);
}

TComponent* TComponent::Components(int AIndex) const {
  if (AIndex < 0 || AIndex >= ComponentCount()) ListIndexError(AIndex);
  return FComponents[std::size_t(AIndex)];
}

int TComponent::ComponentIndex() const {
  if (!FOwner) return -1;
  return int(FOwner->OwnedAt(FOwner->FComponents, this));
}

// The owned lists keep FOrder's order (it numbers insertions and is renumbered on a reorder), so
// a component is found by halving wherever it sits: freeing or moving components costs the same
// in whichever order they were made, read or are freed.
std::ptrdiff_t TComponent::OwnedAt(const std::vector<TComponent*>& AList, const TComponent* AComponent) {
  // The last few first: an owner frees from the back, and so does a parent whose children it owns
  // (with the few the owner made after them, a material source they share, behind them).
  constexpr std::size_t NearTheBack = 4;
  const std::size_t LBack = std::min(AList.size(), NearTheBack);
  for (std::size_t I = AList.size(); I > AList.size() - LBack;) {
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    if (AList[--I] == AComponent) return std::ptrdiff_t(I);
  }
  std::size_t Lo = 0, Hi = AList.size() - LBack;
  while (Lo < Hi) {
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    const std::size_t Mid = Lo + (Hi - Lo) / 2;
    if (AList[Mid]->FOrder < AComponent->FOrder) Lo = Mid + 1;
    else Hi = Mid;
  }
  return Lo < AList.size() && AList[Lo] == AComponent ? std::ptrdiff_t(Lo) : -1;
}

void TComponent::SetComponentIndex(int AIndex) {
  if (!FOwner) return;
  auto& L = FOwner->FComponents;
  const int LCurrent = ComponentIndex();
  if (LCurrent < 0) return;
  AIndex = std::clamp(AIndex, 0, int(L.size()) - 1);
  if (AIndex == LCurrent) return;
  L.erase(L.begin() + LCurrent);
  L.insert(L.begin() + AIndex, this);
  FOwner->RebuildListeners();
}

void TComponent::RebuildListeners() {
  ++FListenersMoved;
  FListeners.clear();
  FNextOrder = 0;
  for (TComponent* C : FComponents) {
    C->FOrder = ++FNextOrder;
    if (C->FListening != TListening::Never) FListeners.push_back(C);
  }
}

void TComponent::Listen() {
  if (FListening == TListening::Always) return;
  const TListening Was = FListening;
  FListening = TListening::Always;
  if (!FOwner) return;
  // What this one hears its owner hears first.
  FOwner->Listen();
  if (Was == TListening::Unknown) {
    --FOwner->FUnknown;
    return;
  }
  RejoinOwnersList();
}

void TComponent::RejoinOwnersList() {
  // At its place in the owner's order.
  auto& L = FOwner->FListeners;
  ++FOwner->FListenersMoved;
  L.insert(std::upper_bound(L.begin(), L.end(), FOrder, [](std::uint64_t AOrder, const TComponent* C) { return AOrder < C->FOrder; }),
           this);
}

void TComponent::Undecide() {
  // Upwards until one that is undecided already: its owners were put back in their lists when it
  // became so. None is made to hear for good here: one that owns a component that only builds
  // itself (a pass's camera owning its light) would otherwise hear every sibling from then on.
  for (TComponent* C = this; C->FOwner && C->FListening != TListening::Unknown; C = C->FOwner) {
    if (C->FListening == TListening::Never) C->RejoinOwnersList();
    C->FListening = TListening::Unknown;
    ++C->FOwner->FUnknown;
  }
}

void TComponent::MayStopHearingOwner() {
  if (FListening != TListening::Always || !FOwner) return;
  // Decided again when the owner next settles its list (never during one of its broadcasts).
  FListening = TListening::Unknown;
  ++FOwner->FUnknown;
}

void TComponent::SettleListeners(const TComponent* AInserted) {
  if (FUnknown == 0 || FBroadcasts > 0) return;
  static const TComponent Plain(nullptr);
  const void* const Base = VirtualEntry(&Plain, &TComponent::Notification);
  std::size_t Kept = 0;
  for (TComponent* C : FListeners) {
    if (C->FListening == TListening::Unknown && C != AInserted) {
      // A link to a component without owner needs no hearing: no owner announces its removal. An
      // owner passes on what it hears only to what it owns that hears.
      C->SettleListeners(nullptr);
      const bool Quiet = Base && (VirtualEntry(C, &TComponent::Notification) == Base || !C->HearsOwner()) &&
                         C->FListeners.empty() && C->FUnknown == 0;
      C->FListening = Quiet ? TListening::Never : TListening::Always;
      --FUnknown;
      if (Quiet) continue;
    }
    FListeners[Kept++] = C;
  }
  FListeners.resize(Kept);
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  if (AName.empty()) return nullptr;
  if (FNameIndex && !FNameIndex->Clash) {
    WorkCount::Add(WorkCount::TWork::Comparisons);
    const auto It = FNameIndex->ByName.find(FoldName(AName));
    return It == FNameIndex->ByName.end() ? nullptr : It->second;
  }
  for (TComponent* C : FComponents) {
    WorkCount::Add(WorkCount::TWork::Comparisons);
    if (SameText(C->FName, AName)) return C;
  }
  return nullptr;
}

void TComponent::SetName(const std::string& ANewName) {
  if (FName == ANewName) return;
  if (!ANewName.empty() && !IsValidIdent(ANewName))
    throw EComponentError("'" + ANewName + "' is not a valid component name");
  if (FOwner) FOwner->ValidateRename(this, FName, ANewName);
  else ValidateRename(nullptr, FName, ANewName);
  if (FOwner) FOwner->UnindexName(this);
  FName = ANewName;
  if (FOwner) FOwner->IndexName(this);
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& ACurName, const std::string& ANewName) {
  if (AComponent && !ANewName.empty() && !SameText(ACurName, ANewName) && FindComponent(ANewName))
    throw EComponentError("A component named " + ANewName + " already exists");
}

void TComponent::SetDesigning(bool AValue, bool ASetChildren) {
  if (AValue) FComponentState.Include(csDesigning);
  else FComponentState.Exclude(csDesigning);
  if (ASetChildren)
    for (TComponent* C : FComponents) C->SetDesigning(AValue, true);
}

void TComponent::SetLoadingState(bool AStart) {
  if (AStart) {
    FComponentState.Include(csLoading);
    FComponentState.Include(csReading);
  } else {
    FComponentState.Exclude(csReading);
  }
  for (TComponent* C : FComponents) C->SetLoadingState(AStart);
}

void TComponent::BeginLoading() { SetLoadingState(true); }

void TComponent::EndLoading() {
  SetLoadingState(false);
  // The root first, then what it owns, in order.
  std::vector<TComponent*> LLoaded{this};
  for (std::size_t I = 0; I < LLoaded.size(); ++I)
    for (TComponent* C : LLoaded[I]->FComponents) LLoaded.push_back(C);
  for (TComponent* C : LLoaded)
    if (C->FComponentState.Contains(csLoading)) C->Loaded();
}

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

namespace {
// Whether freeing AAbove frees AComponent: it is AComponent, or above it through owners and parents
// (GetParentComponent). What was seen is kept in a list, and in a set once it is long.
bool FreedWith(const TComponent* AComponent, const TComponent* AAbove) {
  std::vector<const TComponent*> Todo{AComponent}, Seen;
  std::unordered_set<const TComponent*> SeenSet;
  const auto Visit = [&](const TComponent* C) {
    if (!C) return;
    if (Seen.size() < 32) {
      if (std::find(Seen.begin(), Seen.end(), C) != Seen.end()) return;
      Seen.push_back(C);
      if (Seen.size() == 32) SeenSet.insert(Seen.begin(), Seen.end());
    } else if (!SeenSet.insert(C).second) {
      return;
    }
    Todo.push_back(C);
  };
  while (!Todo.empty()) {
    const TComponent* C = Todo.back();
    Todo.pop_back();
    if (C == AAbove) return true;
    Visit(C->Owner());
    Visit(C->GetParentComponent());
  }
  return false;
}
}  // namespace

void TComponent::CheckNoOwnerLoop(const TComponent* AHolder, const TComponent* AComponent) {
  // A loop would free its members twice (each owner frees what it owns, a parent its children).
  if (AHolder && AComponent && FreedWith(AHolder, AComponent))
    throw EComponentError("A component cannot own itself or one of its owners (" + AHolder->ClassName() + " '" +
                          AHolder->FName + "' inserting " + AComponent->ClassName() + " '" + AComponent->FName + "')");
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner == this) return;
  CheckNoOwnerLoop(this, AComponent);
  ValidateRename(AComponent, "", AComponent->FName);
  // A component has one owner: it leaves the previous one first.
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  Insert(AComponent);
  if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner != this) return;
  ValidateRename(AComponent, AComponent->FName, "");
  Notification(AComponent, opRemove);
  TellLinkedWithin(AComponent);
  Remove(AComponent);
  if (!FComponentState.Contains(csDestroying)) ClearFieldReference(this, AComponent);
}

// The components linked to AComponent (FreeNotification) that this owner's news of its leaving did
// not reach, because they or a component between them and this owner do not hear their owner, are
// told directly, so they drop what they hold of it as if they had heard it (the link stays while
// either still holds: it tells them, or AComponent, when the other is freed). Those
// outside this owner's components are not told, as before. The list is walked from its end by
// position: those told leave it, one freed meanwhile is gone from it, and one linked meanwhile is
// added after the position reached; each is told once.
void TComponent::TellLinkedWithin(TComponent* AComponent) {
  auto& Linked = AComponent->FFreeNotifies;
  std::unordered_set<const TComponent*> Told;
  for (std::size_t I = Linked.size(); I > 0;) {
    I = std::min(I, Linked.size());
    if (I == 0) break;
    TComponent* const P = Linked[--I].Other;
    WorkCount::Add(WorkCount::TWork::NodesVisited);
    bool Within = false;
    // Not those below AComponent: they leave with it.
    for (const TComponent* O = P->FOwner; O && O != AComponent && !Within; O = O->FOwner) Within = O == this;
    if (!Within || !Told.insert(P).second) continue;
    WorkCount::Add(WorkCount::TWork::Notifications);
    P->Notification(AComponent, opRemove);
  }
}

void TComponent::Insert(TComponent* AComponent) {
  // Decided by the owner it left: what it owns may have changed since without telling anyone (it
  // had no owner to undecide), so this owner decides again.
  if (AComponent->FListening == TListening::Never) AComponent->FListening = TListening::Unknown;
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  AComponent->FOrder = ++FNextOrder;
  if (AComponent->FListening != TListening::Never) {
    FListeners.push_back(AComponent);
    if (AComponent->FListening == TListening::Unknown) ++FUnknown;
  }
  // An owner passes on what it is told to what it owns that hears: its own owner decides again
  // whether to tell it.
  if (AComponent->FListening != TListening::Never) Undecide();
  if (!FNameIndex && FComponents.size() >= NameIndexFrom) {
    FNameIndex = std::make_unique<TNameIndex>();
    for (TComponent* C : FComponents) IndexName(C);
  } else {
    IndexName(AComponent);
  }
}

void TComponent::Remove(TComponent* AComponent) {
  UnindexName(AComponent);
  if (AComponent->FListening != TListening::Never) {
    if (const std::ptrdiff_t At = OwnedAt(FListeners, AComponent); At >= 0) FListeners.erase(FListeners.begin() + At);
    if (AComponent->FListening == TListening::Unknown) --FUnknown;
  }
  if (const std::ptrdiff_t At = OwnedAt(FComponents, AComponent); At >= 0) FComponents.erase(FComponents.begin() + At);
  AComponent->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* LInstance = FComponents.back();
    Remove(LInstance);
    delete LInstance;
  }
}

void TComponent::Destroying() {
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* C : FComponents) C->Destroying();
}

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  // A link is dropped whole only with the component: one that merely leaves an owner keeps its
  // links, so whoever holds it, or is held by it, is still told when it is freed, wherever either
  // moved; a holder lets go of its own hold.
  if (AOperation == opRemove && AComponent && AComponent->FComponentState.Contains(csDestroying))
    Unlink(AComponent);
  // What a component leaving its owner owns leaves with it: none of it lost anything, so it is not
  // told (a viewport's passes keep their viewport when it moves).
  if (AOperation == opRemove && AComponent == this) return;
  SettleListeners(AOperation == opInsert ? AComponent : nullptr);
  // A handler may free components of this owner; walk down and re-clamp the index.
  ++FBroadcasts;
  struct TDone {
    int& Count;
    ~TDone() { --Count; }
  } Done{FBroadcasts};
  int I = int(FListeners.size()) - 1;
  while (I >= 0) {
    TComponent* const C = FListeners[std::size_t(I)];
    const std::uint64_t Moved = FListenersMoved;
    WorkCount::Add(WorkCount::TWork::Notifications);
    C->Notification(AComponent, AOperation);
    if (FListenersMoved != Moved) {
      // The list was reordered under the walk: go on from where the component told last is now.
      const auto It = std::find(FListeners.begin(), FListeners.end(), C);
      if (It != FListeners.end()) I = int(It - FListeners.begin());
    }
    --I;
    if (I >= int(FListeners.size())) I = int(FListeners.size()) - 1;
  }
}

namespace {
// Whether AOne and AOther are the pair of a free being told (SendFreeNotifications).
bool BeingTold(const TComponent* AOne, const TComponent* AOther) {
  return (AOne == GUnlinked.Told && AOther == GUnlinked.Going) || (AOne == GUnlinked.Going && AOther == GUnlinked.Told);
}
}  // namespace

std::ptrdiff_t TComponent::FindLink(const TComponent* AComponent) const {
  // Links are mirrored, so the shorter list tells whether one exists: a component that hears of a
  // sibling leaving does not search its long list for a link it never had (a reader's watcher
  // holds one per component read, a material one per mesh). This side's entry is searched only
  // where the link exists.
  const auto& Theirs = AComponent->FFreeNotifies;
  if (FFreeNotifies.size() > Theirs.size() && FindFromBothEnds(Theirs, this) < 0) return -1;
  return FindFromBothEnds(FFreeNotifies, AComponent);
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  // No new link to a component that is telling this one it goes.
  if (BeingTold(this, AComponent)) return;
  // Neither needs to hear its owner for the other's sake: a component leaving its owner tells the
  // linked ones the owner's news did not reach (TellLinkedWithin), and a freed one tells them all.
  if (const std::ptrdiff_t Mine = FindLink(AComponent); Mine >= 0) {
    ++FFreeNotifies[std::size_t(Mine)].Holds;
    return;
  }
  FFreeNotifies.push_back({AComponent, 1});
  AComponent->FFreeNotifies.push_back({this, 0});
  FComponentState.Include(csFreeNotification);
  AComponent->FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent || BeingTold(this, AComponent)) return;
  const std::ptrdiff_t Mine = FindLink(AComponent);
  // Only a hold made the same way is taken back: another's hold keeps the link.
  if (Mine < 0 || FFreeNotifies[std::size_t(Mine)].Holds == 0) return;
  if (--FFreeNotifies[std::size_t(Mine)].Holds > 0) return;
  auto& Theirs = AComponent->FFreeNotifies;
  const std::ptrdiff_t Other = FindFromBothEnds(Theirs, this);
  if (Other >= 0 && Theirs[std::size_t(Other)].Holds > 0) return;
  FFreeNotifies.erase(FFreeNotifies.begin() + Mine);
  if (FFreeNotifies.empty()) FComponentState.Exclude(csFreeNotification);
  if (Other >= 0) Theirs.erase(Theirs.begin() + Other);
  if (Theirs.empty()) AComponent->FComponentState.Exclude(csFreeNotification);
}

void TComponent::Unlink(TComponent* AComponent) {
  if (BeingTold(this, AComponent)) return;
  // The shorter list tells whether there is a link (a component that hears of many siblings
  // freed searches only its own short list).
  const bool Shorter = FFreeNotifies.size() <= AComponent->FFreeNotifies.size();
  if (Shorter ? FindFromBothEnds(FFreeNotifies, AComponent) < 0 : FindFromBothEnds(AComponent->FFreeNotifies, this) < 0)
    return;
  RemoveNotification(AComponent);
  AComponent->RemoveNotification(this);
}

void TComponent::RemoveNotification(TComponent* AComponent) {
  if (const std::ptrdiff_t At = FindFromBothEnds(FFreeNotifies, AComponent); At >= 0)
    FFreeNotifies.erase(FFreeNotifies.begin() + At);
  if (FFreeNotifies.empty()) FComponentState.Exclude(csFreeNotification);
}

// ---- TComponentWatch --------------------------------------------------------------------------

TComponentWatch::TComponentWatch(TComponent* AWatched) : TComponent(nullptr), FWatched(AWatched) {
  if (FWatched) FWatched->FreeNotification(this);
}

TComponentWatch::~TComponentWatch() {
  if (FWatched) FWatched->RemoveFreeNotification(this);
}

void TComponentWatch::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FWatched) FWatched = nullptr;
}

}  // namespace Vexaris
