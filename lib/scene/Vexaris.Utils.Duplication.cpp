/*
 * Walks a component tree and builds its copy top down, one component at a time. Duplicate starts
 * the walk; RawDuplicate makes each instance, records it in the object map, runs the class copies
 * and then recurses through DuplicateChildren. The object map is the shared state: it stops a
 * second copy of the same source, and each new entry settles the references that were waiting for
 * it. Parents without a clone at that moment are kept aside and settled after the walk. The
 * per-class tables are process-wide and guarded by one mutex.
 */
#include "scene/Vexaris.Utils.Duplication.h"

#include <algorithm>
#include <mutex>

#include "gfx/Material.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "scene/Vexaris.Control.h"
#include "ui/FmxObject.h"

namespace Vexaris {

// ---- per-class copy tables --------------------------------------------------------------------

namespace {
// Function-local static, so the mutex exists before its first use even when a class registers
// during static initialisation.
std::mutex& FieldsLock() {
  static std::mutex M;
  return M;
}
}  // namespace

std::vector<TDuplicationFields::TEntry>& TDuplicationFields::Entries() {
  static std::vector<TEntry> Instance;
  return Instance;
}

// The first registration of a type wins; later ones are dropped. Depth comes from the parent's
// entry, so a parent must be registered before its descendants: base 0, child 1, grandchild 2. An
// unregistered parent leaves the depth at 0.
void TDuplicationFields::Add(TEntry AEntry, std::type_index AParent) {
  std::lock_guard<std::mutex> L(FieldsLock());
  auto& E = Entries();
  for (const TEntry& X : E)
    if (X.Type == AEntry.Type) return;
  AEntry.Depth = 0;
  for (const TEntry& X : E)
    if (X.Type == AParent) AEntry.Depth = X.Depth + 1;
  E.push_back(std::move(AEntry));
}

// Matching entries are gathered under the lock but run after it is released, because a copy can
// reach these tables again through the duplicator and std::mutex is not recursive.
void TDuplicationFields::CopyFields(TComponent* AClone, TComponent* ASource, TVexarisDuplicator& ADuplicator) {
  std::vector<const TEntry*> L;
  {
    std::lock_guard<std::mutex> G(FieldsLock());
    for (const TEntry& E : Entries())
      if (E.IsInstance(AClone) && E.Copy) L.push_back(&E);
  }
  // Bases first: a descendant's copy may rely on what its base copied.
  std::stable_sort(L.begin(), L.end(), [](const TEntry* A, const TEntry* B) { return A->Depth < B->Depth; });
  for (const TEntry* E : L) E->Copy(AClone, ASource, ADuplicator);
}

// Matches the exact dynamic type, never a base, since a base's factory would build an object of
// the wrong class. The factory is called outside the lock, so a constructor may use the tables.
TComponent* TDuplicationFields::CreateLike(const TComponent* AObject, TComponent* AOwner) {
  std::function<TComponent*(TComponent*)> LCreate;
  {
    std::lock_guard<std::mutex> G(FieldsLock());
    for (const TEntry& E : Entries())
      if (E.Type == std::type_index(typeid(*AObject))) LCreate = E.Create;
  }
  return LCreate ? LCreate(AOwner) : nullptr;
}

std::vector<std::pair<TComponent*, TComponent*>> TDuplicationFields::SubComponents(TComponent* AClone,
                                                                                    TComponent* ASource) {
  // Each pair is (source's, clone's) for the same slot. Either side is whatever the accessor
  // returns, so callers have to expect null.
  std::vector<std::pair<TComponent*, TComponent*>> R;
  std::lock_guard<std::mutex> G(FieldsLock());
  for (const TEntry& E : Entries()) {
    if (!E.IsInstance(AClone)) continue;
    for (const TSubComponent& S : E.Subs) R.emplace_back(S(ASource), S(AClone));
  }
  return R;
}

// ---- TVexarisDuplicator -----------------------------------------------------------------------

TVexarisDuplicator::TVexarisDuplicator() {
  RegisterDuplicationFields();
  // Default completion hook: calls DoDuplicate when the clone is IDuplicatable and the source is a
  // TVexarisControl. SetOnDuplicate replaces it entirely, so a replacement must make that call
  // itself if it is still wanted.
  FOnDuplicate = [](TComponent* ASource, TComponent* AClone, TVexarisDuplicator* ADuplicator) {
    auto* C = dynamic_cast<IDuplicatable*>(AClone);
    auto* S = dynamic_cast<TVexarisControl*>(ASource);
    if (C && S) C->DoDuplicate(S, ADuplicator);
  };
}

TVexarisDuplicator::~TVexarisDuplicator() = default;

// Compares the listed type itself, which keeps AddIgnoreClass from listing a class twice.
// ClassIgnored instead runs the stored class test, which also accepts descendants.
bool TVexarisDuplicator::IgnoresType(std::type_index AType) const {
  return std::any_of(FIgnoreClasses.begin(), FIgnoreClasses.end(), [AType](const auto& P) { return P.first == AType; });
}

bool TVexarisDuplicator::ClassIgnored(const TObject* AObject) const {
  return std::any_of(FIgnoreClasses.begin(), FIgnoreClasses.end(), [AObject](const auto& P) { return P.second(AObject); });
}

TObject* TVexarisDuplicator::CloneOf(TObject* ASource) const {
  if (!ASource) return nullptr;
  if (const auto* C = FObjectMap.Find(ASource)) return *C;
  return nullptr;
}

// The entry must be in the map before the late references run, because they look the clone up
// through CloneOf.
void TVexarisDuplicator::AddObjectMap(TObject* ASource, TObject* AClone) {
  FObjectMap.Add(ASource, AClone);
  RunLateResolve();
}

void TVexarisDuplicator::AddLateResolve(TObject* ASource, const std::string& AField, std::function<void(TObject*)> ASet,
                                        TObject* AClone) {
  FLateResolve.push_back(TVexarisLateResolveEntry{ASource, AField, std::move(ASet), AClone});
}

// The entry is copied and erased before Set runs, so the call works on its own copy even if the
// list changes. After an erase the next entry has moved into slot I, hence no increment there.
void TVexarisDuplicator::RunLateResolve() {
  std::size_t I = 0;
  while (I < FLateResolve.size()) {
    if (TObject* C = CloneOf(FLateResolve[I].Source)) {
      const TVexarisLateResolveEntry E = FLateResolve[I];
      FLateResolve.erase(FLateResolve.begin() + std::ptrdiff_t(I));
      E.Set(C);
    } else {
      ++I;
    }
  }
}

TComponent* TVexarisDuplicator::Duplicate(TComponent* AObj, TComponent* AOwner, TDuplicationFlags AFlags) {
  if (!AObj) return nullptr;
  // The ignore class stays listed in this duplicator, so later Duplicate calls on it share
  // materials too.
  if (AFlags.Contains(TDuplicationFlag::dfIgnoreMaterials)) AddIgnoreClass<TMaterialSource>();
  TComponent* LClone = RawDuplicate(AObj, AOwner);
  RunLateResolve();
  // Second chance for parents that had no clone when their child was copied. An ignored parent
  // maps to itself and is refused by P != SourceParent, so a clone is not hung under the source's
  // own parent.
  for (const auto& [Clone, SourceParent] : FResolveParent) {
    auto* P = dynamic_cast<TFmxObject*>(CloneOf(SourceParent));
    auto* C = dynamic_cast<TFmxObject*>(Clone);
    if (P && C && P != SourceParent) {
      C->SetParent(P);
    } else {
      Log::d("<WARNING> failed to resolve parent object - duplicated object not found for %s.%s",
             {Clone->ClassName(), Clone->Name()});
    }
  }
  return LClone;
}

TComponent* TVexarisDuplicator::RawDuplicate(TComponent* ASource, TComponent* AOwner) {
  // An ignored object is returned as its own clone. Mapping it to itself lets references to it
  // resolve at once; the key test is needed because adding a mapped source again raises.
  if (ClassIgnored(ASource)) {
    if (!FObjectMap.ContainsKey(ASource)) AddObjectMap(ASource, ASource);
    Log::d("<WARNING> [RawDuplicate] Class ignored for duplication %s", {ASource->ClassName()});
    return ASource;
  }
  if (TObject* C = CloneOf(ASource)) {
    Log::d("<WARNING> [RawDuplicate] Component already duplicated %s.%s", {ASource->ClassName(), ASource->Name()});
    return dynamic_cast<TComponent*>(C);
  }
  TComponent* LClone = TDuplicationFields::CreateLike(ASource, AOwner);
  if (!LClone) {
    // Fallback for classes without a factory in the copy tables: the class registry, again looked
    // up by the exact dynamic type.
    const TClassInfo* LInfo = TClassRegistry::ClassOf(typeid(*ASource));
    if (!LInfo || !LInfo->CreateComponent) throw EClassNotFound("Class " + ASource->ClassName() + " not found");
    LClone = LInfo->CreateComponent(AOwner);
  }
  // Mapped before its fields are copied, so a reference from the object to itself, or from its
  // children back to it, already finds the clone.
  AddObjectMap(ASource, LClone);
  TDuplicationFields::CopyFields(LClone, ASource, *this);
  // Covers a creator that did not attach the new component to the requested owner.
  if (AOwner && LClone->Owner() != AOwner) AOwner->InsertComponent(LClone);
  if (auto* S = dynamic_cast<TFmxObject*>(ASource); S && S->Parent()) {
    if (auto* P = dynamic_cast<TFmxObject*>(CloneOf(S->Parent())); P && P != S->Parent())
      dynamic_cast<TFmxObject*>(LClone)->SetParent(P);
    else
      FResolveParent.AddOrSetValue(LClone, S->Parent());
  }
  DuplicateChildren(ASource, LClone);
  if (auto* C3 = dynamic_cast<TControl3D*>(ASource)) UpdateControlMatrix(C3);
  // Runs once the owned components are copied, yet references to objects elsewhere in the tree may
  // still be waiting in the late list.
  if (FOnDuplicate) FOnDuplicate(ASource, LClone, this);
  return LClone;
}

void TVexarisDuplicator::DuplicateChildren(TComponent* ASource, TComponent* AClone) {
  const auto LSubs = TDuplicationFields::SubComponents(AClone, ASource);
  // A copy of the list: copies join the clone, and a sub-component may free others.
  std::vector<TComponent*> LOwned;
  for (int I = 0; I < ASource->ComponentCount(); ++I) LOwned.push_back(ASource->Components(I));
  for (TComponent* C : LOwned) {
    TComponent* LOwn = nullptr;
    // A component that the clone's constructor already made is filled in place; sending it through
    // RawDuplicate would leave the clone with two of them.
    for (const auto& [S, Own] : LSubs)
      if (S == C && Own && Own != C) LOwn = Own;
    if (LOwn) {
      if (!FObjectMap.ContainsKey(C)) {
        AddObjectMap(C, LOwn);
        TDuplicationFields::CopyFields(LOwn, C, *this);
        DuplicateChildren(C, LOwn);
      } else if (!CloneOf(C)) {
        Log::d("<WARNING> [DuplicateChildren] Child component already duplicated %s.%s", {C->ClassName(), C->Name()});
      }
      continue;
    }
    RawDuplicate(C, AClone);
  }
}

// Preorder search: the component itself is tested before what it owns, and a descendant of the
// class does not match.
TComponent* FindComponentByExactClass(TComponent* AComponent, const std::type_info& AClass) {
  if (!AComponent) return nullptr;
  if (typeid(*AComponent) == AClass) return AComponent;
  for (int I = 0; I < AComponent->ComponentCount(); ++I)
    if (TComponent* R = FindComponentByExactClass(AComponent->Components(I), AClass)) return R;
  return nullptr;
}

}  // namespace Vexaris
