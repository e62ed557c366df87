/*
 * Keeps an inventory's templates, groups, manufacturers and collected entries consistent while
 * user handlers may run in the middle of an operation. Most operations open a TInventoryCall,
 * which holds the shared lock and counts nesting in a state object that can outlive the inventory.
 * Entries taken out are either buried, to be destroyed when the outermost call ends, or retired,
 * to stay alive until the inventory is cleared or destroyed. Collecting runs from the template
 * through IsCollectable to a new or enlarged entry. Dropping notifies first, then checks again
 * that the inventory and the entry are still in place.
 */
#include "game/Vexaris.Utils.Inventory.h"

// The inventory's object model: entries, collections, the add, find and remove operations,
// collecting and dropping.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "ui/Bitmap.h"
#include "ui/ImageList.h"
#include "game/Vexaris.Utils.Inventory.Internal.h"

namespace Vexaris {

using Detail::TInventoryCall;

// --- Calls into the inventory --------------------------------------------------------------

namespace Detail {

// The call keeps its own share of the state, so the lock, depth and graveyard remain valid even if
// a handler destroys the inventory before the call returns. Calls nest on one thread
// (RemoveItemTemplate into DropCollectedItem into RemoveCollectable), so the lock has to be
// re-entrant.
TInventoryCall::TInventoryCall(std::shared_ptr<TInventoryState> AState) : FState(std::move(AState)) {
  // An entry that belongs to no inventory gives a null state; the call then does nothing here and
  // nothing in the destructor.
  if (!FState) return;
  FState->Lock.Enter();
  ++FState->Depth;
}

TInventoryCall::TInventoryCall(const TVexarisInventory* AInventory) : TInventoryCall(StateOf(AInventory)) {}

// Only the outermost call empties the graveyard. An object buried at depth 3 therefore survives
// while depths 3 and 2 unwind, and callers further up may still look at it.
TInventoryCall::~TInventoryCall() {
  if (!FState) return;
  if (FState->Depth == 1) {
    // Still counted as a call, so whatever these destructors free in turn waits for this loop.
    while (!FState->Graveyard.empty()) {
      // The batch is moved out first because a destructor run below may bury more objects. Those
      // land in the now empty Graveyard, not in the vector being walked, and the outer loop picks
      // them up in its next round.
      std::vector<std::unique_ptr<TObject>> LDead = std::move(FState->Graveyard);
      FState->Graveyard.clear();
      for (std::unique_ptr<TObject>& LObject : LDead) LObject.reset();
    }
  }
  // Depth is changed only while the lock is held, so the decrement has to come before Leave.
  --FState->Depth;
  FState->Lock.Leave();
}

// Takes ownership either way. Inside a call the object waits for the outermost one to finish; with
// no state or no running call it is destroyed at once, so the caller must not touch it afterwards.
void TInventoryCall::Bury(TInventoryState* AState, std::unique_ptr<TObject> AObject) {
  if (AState && AState->Depth > 0) {
    AState->Graveyard.push_back(std::move(AObject));
  } else {
    AObject.reset();
  }
}

std::shared_ptr<TInventoryState> TInventoryCall::StateOf(const TVexarisInventory* AInventory) {
  return AInventory ? AInventory->FState : nullptr;
}

// Drops nulls and repeats while keeping the order of first appearance: A, null, B, A gives A, B.
TVexarisInventoryCollectableArray Distinct(const TVexarisInventoryCollectableArray& AList) {
  TVexarisInventoryCollectableArray LResult;
  std::unordered_set<const TVexarisInventoryCollectable*> LSeen;
  for (TVexarisInventoryCollectable* LItem : AList)
    if (LItem && LSeen.insert(LItem).second) LResult.push_back(LItem);
  return LResult;
}

}  // namespace Detail

// The list owns the entry through a unique_ptr, so the returned pointer stays good when the vector
// grows and lasts until the entry is removed. Adding the same template twice gives two entries;
// quantities are not merged.
TVexarisInventoryIngredient* TVexarisInventoryCustomIngredientList::Add(TVexarisInventoryItemTemplate* ATemplate,
                                                                       std::int32_t AQuantity) {
  FItems.push_back(std::make_unique<TVexarisInventoryIngredient>(ATemplate, AQuantity));
  return FItems.back().get();
}

// Removes all entries for the template, not just the first, which matters because Add permits
// repeats.
void TVexarisInventoryCustomIngredientList::RemoveTemplate(const TVexarisInventoryItemTemplate* ATemplate) {
  std::erase_if(FItems, [&](const auto& LItem) { return LItem->Template() == ATemplate; });
}

// Makes new entries, but they point at the same templates as the source. If those belong to
// another inventory, RelinkReferences has to redirect them. A null source just empties the list.
void TVexarisInventoryCustomIngredientList::Assign(const TVexarisInventoryCustomIngredientList* ASource) {
  // Without this test, Clear would empty the source before it is copied.
  if (ASource == this) return;
  FItems.clear();
  if (!ASource) return;
  for (const auto& LItem : ASource->FItems) Add(LItem->Template(), LItem->Quantity());
}

// --- Collections ---------------------------------------------------------------------------

TVexarisInventory* TVexarisInventoryCustomCollection::GetInventory() const {
  // Here a collection without an inventory as owner is an error and raises, whereas
  // TVexarisInventoryCustomItem::Inventory answers the same situation with null.
  auto* LInventory = dynamic_cast<TVexarisInventory*>(Owner());
  if (!LInventory) RaiseInvalidCast();
  return LInventory;
}

TVexarisInventoryItemTemplate* TVexarisInventoryItemCollection::Items(int AIndex) const {
  return ItemAs<TVexarisInventoryItemTemplate>(AIndex);
}

TVexarisInventoryCollectable* TVexarisInventoryCollectablesCollection::Items(int AIndex) const {
  return ItemAs<TVexarisInventoryCollectable>(AIndex);
}

// A snapshot of pointers, without ownership. It can be walked while the collection changes, but
// the entries in it may meanwhile have been taken out.
TVexarisInventoryCollectableArray TVexarisInventoryCollectablesCollection::ToArray() const {
  TVexarisInventoryCollectableArray LResult;
  LResult.reserve(std::size_t(Count()));
  for (int i = 0; i < Count(); ++i) LResult.push_back(Items(i));
  return LResult;
}

TVexarisInventoryGroup* TVexarisInventoryGroupCollection::Items(int AIndex) const {
  return ItemAs<TVexarisInventoryGroup>(AIndex);
}

TVexarisInventoryManufacturer* TVexarisInventoryManufacturerCollection::Items(int AIndex) const {
  return ItemAs<TVexarisInventoryManufacturer>(AIndex);
}

// --- Entries -------------------------------------------------------------------------------

TVexarisInventoryCustomItem::TVexarisInventoryCustomItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

// Null when the entry is in no collection, as after Retire or Bury have detached it, or when the
// collection's owner is not an inventory. Methods that open a TInventoryCall on this result then
// run without a lock.
TVexarisInventory* TVexarisInventoryCustomItem::Inventory() const {
  auto* LCollection = dynamic_cast<TVexarisInventoryCustomCollection*>(Collection());
  return LCollection ? dynamic_cast<TVexarisInventory*>(LCollection->Owner()) : nullptr;
}

// Looks up the inventory's current language only, or language 0 for an entry without an inventory.
// A name missing in that language gives an empty string, not the name in another language.
std::string TVexarisInventoryCustomItem::GetCurrentName() const {
  TVexarisInventory* LInventory = Inventory();
  const std::string LCode = LInventory ? LInventory->GetCurrentLanguageName() : LanguageIndexToCode(0);
  const std::string* LName = FName.Find(LCode);
  return LName ? *LName : std::string();
}

void TVexarisInventoryCustomItem::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TVexarisInventoryCustomItem*>(ASource);
  // Both dynamic types must match exactly; a related class is not enough. As typeid sees the most
  // derived type, the test still holds when a subclass's Assign calls this one after copying its
  // own fields. On a mismatch nothing has been copied yet.
  if (!LSource || typeid(*LSource) != typeid(*this)) return TPersistent::Assign(ASource);
  if (LSource == this) return;
  FId = LSource->FId;
  FName.Assign(&LSource->FName);
  FEnabled = LSource->FEnabled;
  FData = LSource->FData;
}

void TVexarisInventoryItem::SetParameters(const TVexarisInventoryParameters* AValue) {
  // Assigning the parameters to themselves must stop here, since Clear below would wipe the values
  // about to be read. A null AValue leaves the parameters empty.
  if (AValue == &FParameters) return;
  TInventoryCall LCall(Inventory());
  FParameters.Clear();
  if (!AValue) return;
  for (const auto& [LName, LValue] : *AValue) FParameters.AddOrSetValue(LName, LValue);
}

void TVexarisInventoryItem::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TVexarisInventoryItem*>(ASource);
  if (!LSource || typeid(*LSource) != typeid(*this)) return TPersistent::Assign(ASource);
  if (LSource == this) return;
  SetParameters(&LSource->FParameters);
  TVexarisInventoryCustomItem::Assign(ASource);
}

// --- Templates -----------------------------------------------------------------------------

void TVexarisInventoryItemTemplate::SetDependency(const TVexarisInventoryDependencyList* AValue) {
  TInventoryCall LCall(Inventory());
  FDependency.Assign(AValue);
}

// Collects a quantity of one. For a pooled template the result may be an entry that was already
// held, now with a larger quantity. Null means there is no inventory or the collect was refused;
// the reason is not passed on.
TVexarisInventoryCollectable* TVexarisInventoryItemTemplate::Build() {
  TVexarisInventory* LInventory = Inventory();
  if (!LInventory) return nullptr;
  TVexarisInventoryCollectState LState;
  TVexarisInventoryCollectable* LResult = LInventory->Collect(this, 1, LState);
  return LState == TVexarisInventoryCollectState::Collected ? LResult : nullptr;
}

// Resolves the id within this template's own inventory and returns null, adding nothing, when
// there is no inventory or no template with that id.
TVexarisInventoryIngredient* TVexarisInventoryItemTemplate::AddDependency(const std::string& ATemplateId,
                                                                          std::int32_t AQuantity) {
  TVexarisInventory* LInventory = Inventory();
  TVexarisInventoryItemTemplate* LTemplate = LInventory ? LInventory->FindItemTemplate(ATemplateId) : nullptr;
  return LTemplate ? AddDependency(LTemplate, AQuantity) : nullptr;
}

TVexarisInventoryIngredient* TVexarisInventoryItemTemplate::AddDependency(TVexarisInventoryItemTemplate* ATemplate,
                                                                          std::int32_t AQuantity) {
  TInventoryCall LCall(Inventory());
  return FDependency.Add(ATemplate, AQuantity);
}

void TVexarisInventoryItemTemplate::RemoveDependency(const std::string& ATemplateId) {
  TVexarisInventory* LInventory = Inventory();
  if (TVexarisInventoryItemTemplate* LTemplate = LInventory ? LInventory->FindItemTemplate(ATemplateId) : nullptr)
    RemoveDependency(LTemplate);
}

void TVexarisInventoryItemTemplate::RemoveDependency(const TVexarisInventoryItemTemplate* ATemplate) {
  TInventoryCall LCall(Inventory());
  FDependency.RemoveTemplate(ATemplate);
}

void TVexarisInventoryItemTemplate::ClearDependencies() {
  TInventoryCall LCall(Inventory());
  FDependency.Clear();
}

void TVexarisInventoryItemTemplate::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TVexarisInventoryItemTemplate*>(ASource);
  if (!LSource || typeid(*LSource) != typeid(*this)) return TPersistent::Assign(ASource);
  if (LSource == this) return;
  // Group, upgrade and downgrade are copied as plain pointers, as are the templates inside the
  // dependency list. After a copy between inventories they still point into the source until
  // RelinkReferences looks them up again by id.
  FGroup = LSource->FGroup;
  FMaxQuantity = LSource->FMaxQuantity;
  FWeight = LSource->FWeight;
  FMaxWeight = LSource->FMaxWeight;
  FIsPooled = LSource->FIsPooled;
  FDependency.Assign(&LSource->FDependency);
  FUpgradeItem = LSource->FUpgradeItem;
  FDowngradeItem = LSource->FDowngradeItem;
  FImageIndex = LSource->FImageIndex;
  TVexarisInventoryItem::Assign(ASource);
}

// --- Collectables --------------------------------------------------------------------------

bool TVexarisInventoryCollectable::IsUpgradable() const {
  TInventoryCall LCall(Inventory());
  return FTemplate && FTemplate->UpgradeItem() && FTemplate->UpgradeItem()->Enabled();
}

bool TVexarisInventoryCollectable::IsDowngradable() const {
  TInventoryCall LCall(Inventory());
  return FTemplate && FTemplate->DowngradeItem() && FTemplate->DowngradeItem()->Enabled();
}

// A name set on the entry itself wins; an empty one falls back to the template's name in the same
// language.
std::string TVexarisInventoryCollectable::GetCurrentName() const {
  std::string LName = TVexarisInventoryItem::GetCurrentName();
  if (LName.empty() && FTemplate) LName = FTemplate->GetCurrentName();
  return LName;
}

void TVexarisInventoryCollectable::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TVexarisInventoryCollectable*>(ASource);
  if (!LSource || typeid(*LSource) != typeid(*this)) return TPersistent::Assign(ASource);
  TVexarisInventoryItem::Assign(ASource);
}

// --- Groups --------------------------------------------------------------------------------

std::int32_t TVexarisInventoryGroup::CountCollectables() const {
  TVexarisInventory* LInventory = Inventory();
  if (!LInventory) return 0;
  TInventoryCall LCall(LInventory);
  std::int32_t LCount = 0;
  const TVexarisInventoryCollectablesCollection* LItems = LInventory->CollectedItems();
  for (int i = 0; i < LItems->Count(); ++i) {
    const TVexarisInventoryItemTemplate* LTemplate = LItems->Items(i)->Template();
    if (LTemplate && LTemplate->Group() == this) ++LCount;
  }
  return LCount;
}

void TVexarisInventoryGroup::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TVexarisInventoryGroup*>(ASource);
  if (!LSource || typeid(*LSource) != typeid(*this)) return TPersistent::Assign(ASource);
  FMaxQuantity = LSource->FMaxQuantity;
  FMaxWeight = LSource->FMaxWeight;
  TVexarisInventoryCustomItem::Assign(ASource);
}

// --- The inventory -------------------------------------------------------------------------

TVexarisInventory::TVexarisInventory(TComponent* AOwner)
    : TComponent(AOwner),
      FState(std::make_shared<Detail::TInventoryState>()),
      FGroups(std::make_unique<TVexarisInventoryGroupCollection>(
          this, TCollection::ItemClassOf<TVexarisInventoryGroup>())),
      FItemTemplates(std::make_unique<TVexarisInventoryItemCollection>(
          this, TCollection::ItemClassOf<TVexarisInventoryItemTemplate>())),
      FManufacturers(std::make_unique<TVexarisInventoryManufacturerCollection>(
          this, TCollection::ItemClassOf<TVexarisInventoryManufacturer>())),
      FCollectedItems(std::make_unique<TVexarisInventoryCollectablesCollection>(
          this, TCollection::ItemClassOf<TVexarisInventoryCollectable>())),
      FVisualItems(std::make_unique<TVexarisInventoryVisualItemCollection>(this)) {
  // A form that holds one reads back.
  InitializeVexarisInventory();
}

// The inner block ends before the members are released, so when no other call is running the
// buried entries are destroyed while the collections still exist.
TVexarisInventory::~TVexarisInventory() {
  {
    // Freed from inside one of its own calls (a notification handler), the entries live on
    // until that call has returned; otherwise they go when this scope ends.
    TInventoryCall LCall(FState);
    // Calls further up the stack share this state and test Alive after a handler returns; false
    // tells them not to touch the inventory's members again.
    FState->Alive = false;
    BuryContent();
  }
  FVisualItems.reset();
  for (auto& LList : FImageLists) LList.reset();
}

TCriticalSection& TVexarisInventory::Lock() const { return FState->Lock; }

// Empties the four entry collections and the retired list into the graveyard. It has to run inside
// a TInventoryCall, as otherwise Bury would destroy entries at once while others still point at
// them.
void TVexarisInventory::BuryContent() {
  Detail::TInventoryState* LState = FState.get();
  auto LBury = [LState](TCollectionItem* AItem) {
    // Detaching takes the item out of its collection, which is what makes the loop below end, and
    // leaves the unique_ptr as sole owner. Afterwards the entry's Inventory() is null, so it can
    // outlive the inventory without reaching back into it.
    AItem->SetCollection(nullptr);
    TInventoryCall::Bury(LState, std::unique_ptr<TObject>(AItem));
  };
  auto LBuryAll = [&](TCollection* ACollection) {
    while (ACollection->Count() > 0) LBury(ACollection->Items(ACollection->Count() - 1));
  };
  // Manufacturers first: their processes still point at templates and collectables. Buried
  // processes must not tick any more while they wait.
  for (int i = 0; i < FManufacturers->Count(); ++i) FManufacturers->Items(i)->StopProcessTimers();
  LBuryAll(FManufacturers.get());
  std::vector<std::unique_ptr<TCollectionItem>> LRetired = std::move(FRetired);
  FRetired.clear();
  // Moves retired manufacturers ahead of the other retired entries. The graveyard is destroyed in
  // the order it was filled, so their processes go before the retired templates they may point at.
  std::stable_partition(LRetired.begin(), LRetired.end(), [](const auto& AItem) {
    return dynamic_cast<TVexarisInventoryManufacturer*>(AItem.get()) != nullptr;
  });
  for (auto& LItem : LRetired) {
    if (auto* LMan = dynamic_cast<TVexarisInventoryManufacturer*>(LItem.get())) LMan->StopProcessTimers();
  }
  LBuryAll(FCollectedItems.get());
  LBuryAll(FItemTemplates.get());
  LBuryAll(FGroups.get());
  for (auto& LItem : LRetired) TInventoryCall::Bury(LState, std::unique_ptr<TObject>(LItem.release()));
}

// For entries that others may still point at after the current call, such as a template named in
// an upgrade link. FRetired owns them until BuryContent runs, so the memory is not given back by
// removing them.
void TVexarisInventory::Retire(TCollectionItem* AItem) {
  AItem->SetCollection(nullptr);
  FRetired.emplace_back(AItem);
}

void TVexarisInventory::NotifyItem(TVexarisInventoryCollectable* AItem, TListNotification AAction) {
  // A copy: the handler may replace it, or free the inventory that holds it.
  if (const TOnInventoryItemNotify LHandler = FOnItemNotify) LHandler(this, AItem, AAction);
}

// Expects an entry of FCollectedItems. The handler is told before the removal, so it still finds
// the entry in the collection.
void TVexarisInventory::RemoveCollectable(TVexarisInventoryCollectable* AItem) {
  TInventoryCall LCall(this);
  NotifyItem(AItem, TListNotification::cnRemoved);
  // The handler may have dropped it already, or cleared or freed the inventory: whatever it took
  // out is buried, so AItem is still there to look at.
  if (!LCall.Alive() || AItem->Collection() != FCollectedItems.get()) return;
  AItem->SetCollection(nullptr);
  TInventoryCall::Bury(FState.get(), std::unique_ptr<TObject>(AItem));
}

void TVexarisInventory::SetItemTemplates(const TVexarisInventoryItemCollection* AValue) {
  TInventoryCall LCall(this);
  // Assigning the collection to itself would retire the very templates that are to be copied.
  if (AValue == FItemTemplates.get()) return;
  // Collectables, templates and running processes may point at the templates replaced.
  while (FItemTemplates->Count() > 0) Retire(FItemTemplates->Items(FItemTemplates->Count() - 1));
  // The old templates must be retired, not destroyed, by this point: RelinkReferences reads their
  // ids to find the replacements.
  FItemTemplates->Assign(AValue);
  RelinkReferences();
}

void TVexarisInventory::SetGroups(const TVexarisInventoryGroupCollection* AValue) {
  TInventoryCall LCall(this);
  if (AValue == FGroups.get()) return;
  while (FGroups->Count() > 0) Retire(FGroups->Items(FGroups->Count() - 1));
  FGroups->Assign(AValue);
  RelinkReferences();
}

void TVexarisInventory::SetManufacturers(const TVexarisInventoryManufacturerCollection* AValue) {
  TInventoryCall LCall(this);
  if (AValue == FManufacturers.get()) return;
  // The replaced manufacturers go (and abort their processes) once this call has returned.
  while (FManufacturers->Count() > 0) {
    TVexarisInventoryManufacturer* LMan = FManufacturers->Items(FManufacturers->Count() - 1);
    LMan->StopProcessTimers();
    LMan->SetCollection(nullptr);
    // Buried where templates and groups are retired, so a replaced manufacturer lives only until
    // the outermost call ends. Its timers are stopped first so that no process ticks in the
    // meantime.
    TInventoryCall::Bury(FState.get(), std::unique_ptr<TObject>(LMan));
  }
  FManufacturers->Assign(AValue);
  RelinkReferences();
}

void TVexarisInventory::SetCollectedItems(const TVexarisInventoryCollectablesCollection* AValue) {
  TInventoryCall LCall(this);
  if (AValue == FCollectedItems.get()) return;
  while (FCollectedItems->Count() > 0) {
    TCollectionItem* LItem = FCollectedItems->Items(FCollectedItems->Count() - 1);
    LItem->SetCollection(nullptr);
    TInventoryCall::Bury(FState.get(), std::unique_ptr<TObject>(LItem));
  }
  FCollectedItems->Assign(AValue);
  RelinkReferences();
}

// Redirects references that lead outside the current collections to the entry with the same id. If
// a collectable points at a retired template "sword" and the new set has a "sword", it now points
// at the new one; if there is none, the reference becomes null. References already inside are left
// alone, so running it again changes nothing.
void TVexarisInventory::RelinkReferences() {
  auto LTemplate = [this](TVexarisInventoryItemTemplate* ATemplate) {
    if (!ATemplate || ATemplate->Collection() == FItemTemplates.get()) return ATemplate;
    return FindItemTemplate(ATemplate->Id());
  };
  auto LGroup = [this](TVexarisInventoryGroup* AGroup) {
    if (!AGroup || AGroup->Collection() == FGroups.get()) return AGroup;
    return FindGroup(AGroup->Id());
  };
  auto LList = [&](const TVexarisInventoryCustomIngredientList& AList) {
    // An entry whose template is not found stays in the list with a null template. As a dependency
    // with a positive quantity it then blocks collecting, because IsCollectable counts it as
    // nothing held.
    for (const auto& LEntry : AList) LEntry->SetTemplate(LTemplate(LEntry->Template()));
  };
  auto LCollectables = [&](const TVexarisInventoryCollectablesCollection* ACollection) {
    for (int i = 0; i < ACollection->Count(); ++i) {
      TVexarisInventoryCollectable* LItem = ACollection->Items(i);
      LItem->SetTemplate(LTemplate(LItem->Template()));
    }
  };
  for (int i = 0; i < FItemTemplates->Count(); ++i) {
    TVexarisInventoryItemTemplate* LItem = FItemTemplates->Items(i);
    LItem->SetGroup(LGroup(LItem->Group()));
    LItem->SetUpgradeItem(LTemplate(LItem->UpgradeItem()));
    LItem->SetDowngradeItem(LTemplate(LItem->DowngradeItem()));
    LList(LItem->Dependency());
  }
  LCollectables(FCollectedItems.get());
  for (int i = 0; i < FManufacturers->Count(); ++i) {
    TVexarisInventoryManufacturer* LMan = FManufacturers->Items(i);
    LList(LMan->Ingredients());
    LList(LMan->Dependency());
    LList(LMan->ResultItems());
    // Collectables taken into a process sit in that process's own collection, so the pass over
    // FCollectedItems does not reach them.
    for (int p = 0; p < LMan->ProcessCount(); ++p) LCollectables(LMan->Processes(p)->Collectables());
  }
}

void TVexarisInventory::SetVisualItems(const TVexarisInventoryVisualItemCollection* AValue) {
  SetImageListsModified();
  FVisualItems->Assign(AValue);
}

// Copies by saving to a memory stream and loading it back, so the clone carries what the stream
// format carries. It goes to the same owner if there is one; otherwise the caller must free it.
TVexarisInventory* TVexarisInventory::Clone() {
  TInventoryCall LCall(this);
  auto LClone = std::make_unique<TVexarisInventory>(nullptr);
  TMemoryStream LStream;
  SaveToStream(&LStream);
  // Saving leaves the position at the end; loading has to start from the beginning.
  LStream.SetPosition(0);
  LClone->LoadFromStream(&LStream);
  // The owner learns of the clone only after loading has succeeded. Until release, the unique_ptr
  // frees a half-loaded clone if something throws.
  if (Owner()) Owner()->InsertComponent(LClone.get());
  return LClone.release();
}

// Entries leave their collections at once but are destroyed only when the outermost call returns,
// so a handler may clear the inventory during a notification. No cnRemoved is sent for entries
// removed this way.
void TVexarisInventory::Clear() {
  TInventoryCall LCall(this);
  BuryContent();
  SetImageListsModified();
  FVisualItems->Clear();
}

std::string TVexarisInventory::GetCurrentLanguageName() const {
  TInventoryCall LCall(this);
  return LanguageIndexToCode(FLanguage);
}

// The id is not checked for duplicates. With two templates of one id, lookups by id return the one
// that comes first in the collection.
TVexarisInventoryItemTemplate* TVexarisInventory::AddItemTemplate(const std::string& ATemplateId) {
  TInventoryCall LCall(this);
  auto* LTemplate = static_cast<TVexarisInventoryItemTemplate*>(FItemTemplates->Add());
  LTemplate->SetId(ATemplateId);
  return LTemplate;
}

void TVexarisInventory::RemoveItemTemplate(const std::string& ATemplateId) {
  TInventoryCall LCall(this);
  if (TVexarisInventoryItemTemplate* LTemplate = FindItemTemplate(ATemplateId)) RemoveItemTemplate(LTemplate);
}

// Drops what was collected from the template, then strips it from manufacturers and from other
// templates' dependencies, and retires it last so that pointers still held elsewhere stay valid.
void TVexarisInventory::RemoveItemTemplate(TVexarisInventoryItemTemplate* ATemplate) {
  TInventoryCall LCall(this);
  // Ignores templates of another inventory and those already removed, which makes a second removal
  // harmless.
  if (!ATemplate || ATemplate->Collection() != FItemTemplates.get()) return;
  DropCollectedItem(ATemplate, true);
  // A cnRemoved handler may have taken the template out already, or freed the inventory.
  if (!LCall.Alive() || ATemplate->Collection() != FItemTemplates.get()) return;
  for (int i = 0; i < FManufacturers->Count(); ++i) {
    TVexarisInventoryManufacturer* LMan = FManufacturers->Items(i);
    LMan->RemoveIngredient(ATemplate);
    LMan->RemoveResultItem(ATemplate);
    LMan->RemoveDependency(ATemplate);
  }
  for (int i = 0; i < FItemTemplates->Count(); ++i) FItemTemplates->Items(i)->RemoveDependency(ATemplate);
  Retire(ATemplate);
}

TVexarisInventoryItemTemplate* TVexarisInventory::FindItemTemplate(const std::string& ATemplateId) const {
  TInventoryCall LCall(this);
  for (int i = 0; i < FItemTemplates->Count(); ++i)
    if (FItemTemplates->Items(i)->Id() == ATemplateId) return FItemTemplates->Items(i);
  return nullptr;
}

TVexarisInventoryCollectableArray TVexarisInventory::FindCollectedItems(const std::string& AId) const {
  TInventoryCall LCall(this);
  TVexarisInventoryCollectableArray LResult;
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Id() == AId) LResult.push_back(FCollectedItems->Items(i));
  return LResult;
}

// Compares template pointers, not ids, so entries of another template with the same id are not
// included. Unpooled templates get a new entry per collect, hence a list as the result.
TVexarisInventoryCollectableArray TVexarisInventory::FindCollectedItems(
    const TVexarisInventoryItemTemplate* ATemplate) const {
  TInventoryCall LCall(this);
  TVexarisInventoryCollectableArray LResult;
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Template() == ATemplate) LResult.push_back(FCollectedItems->Items(i));
  return LResult;
}

TVexarisInventoryCollectable* TVexarisInventory::FindFirstCollectedItem(const std::string& AId) const {
  TInventoryCall LCall(this);
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Id() == AId) return FCollectedItems->Items(i);
  return nullptr;
}

TVexarisInventoryCollectable* TVexarisInventory::FindFirstCollectedItem(
    const TVexarisInventoryItemTemplate* ATemplate) const {
  TInventoryCall LCall(this);
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Template() == ATemplate) return FCollectedItems->Items(i);
  return nullptr;
}

TVexarisInventoryGroup* TVexarisInventory::AddGroup(const std::string& AGroupId) {
  TInventoryCall LCall(this);
  auto* LGroup = static_cast<TVexarisInventoryGroup*>(FGroups->Add());
  LGroup->SetId(AGroupId);
  return LGroup;
}

TVexarisInventoryGroup* TVexarisInventory::FindGroup(const std::string& AGroupId) const {
  TInventoryCall LCall(this);
  for (int i = 0; i < FGroups->Count(); ++i)
    if (FGroups->Items(i)->Id() == AGroupId) return FGroups->Items(i);
  return nullptr;
}

void TVexarisInventory::RemoveGroup(const std::string& AGroupId) {
  TInventoryCall LCall(this);
  if (TVexarisInventoryGroup* LGroup = FindGroup(AGroupId)) RemoveGroup(LGroup);
}

void TVexarisInventory::RemoveGroup(TVexarisInventoryGroup* AGroup) {
  TInventoryCall LCall(this);
  if (!AGroup || AGroup->Collection() != FGroups.get()) return;
  // Templates outlive their group and just lose the link, after which the group's enabled state
  // and limit no longer affect collecting them.
  for (int i = 0; i < FItemTemplates->Count(); ++i)
    if (FItemTemplates->Items(i)->Group() == AGroup) FItemTemplates->Items(i)->SetGroup(nullptr);
  Retire(AGroup);
}

TVexarisInventoryManufacturer* TVexarisInventory::AddManufacturer(const std::string& AManId) {
  TInventoryCall LCall(this);
  auto* LMan = static_cast<TVexarisInventoryManufacturer*>(FManufacturers->Add());
  LMan->SetId(AManId);
  return LMan;
}

TVexarisInventoryManufacturer* TVexarisInventory::FindManufacturer(const std::string& AId) const {
  TInventoryCall LCall(this);
  for (int i = 0; i < FManufacturers->Count(); ++i)
    if (FManufacturers->Items(i)->Id() == AId) return FManufacturers->Items(i);
  return nullptr;
}

void TVexarisInventory::RemoveManufacturer(const std::string& AManId) {
  TInventoryCall LCall(this);
  if (TVexarisInventoryManufacturer* LMan = FindManufacturer(AManId)) RemoveManufacturer(LMan);
}

void TVexarisInventory::RemoveManufacturer(TVexarisInventoryManufacturer* AMan) {
  TInventoryCall LCall(this);
  if (!AMan || AMan->Collection() != FManufacturers.get()) return;
  Retire(AMan);
}

// --- Collecting and dropping ---------------------------------------------------------------

std::int64_t TVexarisInventory::HeldQuantity(const TVexarisInventoryItemTemplate* ATemplate) const {
  std::int64_t LHeld = 0;
  for (int i = 0; i < FCollectedItems->Count(); ++i)
    if (FCollectedItems->Items(i)->Template() == ATemplate) LHeld += FCollectedItems->Items(i)->Quantity();
  return LHeld;
}

// A group limit of 0 means none is set and the template's own limit counts alone. With a group
// limit of 5 and a template limit of 10 the result is 5.
std::int32_t TVexarisInventory::CollectLimit(const TVexarisInventoryItemTemplate* ATemplate) const {
  const std::int32_t LGroupLimit = ATemplate->Group() ? ATemplate->Group()->MaxQuantity() : 0;
  if (LGroupLimit != 0) return std::min(LGroupLimit, ATemplate->MaxQuantity());
  return ATemplate->MaxQuantity();
}

// How much more can be taken: limit 10 with 7 held gives 3, and 12 held gives 0, not -2. Without a
// limit the ceiling is the largest 32-bit quantity.
std::int64_t TVexarisInventory::CollectRoom(const TVexarisInventoryItemTemplate* ATemplate) const {
  const std::int64_t LHeld = HeldQuantity(ATemplate);
  const std::int32_t LLimit = CollectLimit(ATemplate);
  const std::int64_t LMax = LLimit > 0 ? LLimit : std::numeric_limits<std::int32_t>::max();
  return std::max<std::int64_t>(0, LMax - LHeld);
}

TVexarisInventoryCollectState TVexarisInventory::IsCollectable(const std::string& ATemplateId,
                                                               std::uint32_t ACount) const {
  TInventoryCall LCall(this);
  return IsCollectable(FindItemTemplate(ATemplateId), ACount);
}

// The first failing test decides the answer: missing template, disabled template or group,
// quantity, then dependencies. Nothing is changed, so it can be asked without collecting.
TVexarisInventoryCollectState TVexarisInventory::IsCollectable(const TVexarisInventoryItemTemplate* ATemplate,
                                                               std::uint32_t ACount) const {
  using S = TVexarisInventoryCollectState;
  TInventoryCall LCall(this);
  if (!ATemplate) return S::NotFound;
  if (!ATemplate->Enabled()) return S::Disabled;
  if (ATemplate->Group() && !ATemplate->Group()->Enabled()) return S::Disabled;
  // The count takes part: no collect may carry the held quantity past the limit, nor past
  // what one quantity can hold.
  const std::int64_t LHeld = HeldQuantity(ATemplate);
  // Widened before adding, as an unsigned count can exceed the signed 32-bit range by itself.
  const std::int64_t LAfter = LHeld + std::int64_t(ACount);
  if (LAfter > std::numeric_limits<std::int32_t>::max()) return S::QuantityExceeded;
  const std::int32_t LLimit = CollectLimit(ATemplate);
  // With a limit of 10 and 7 held, a count of 3 reaches 10 and passes while 4 would make 11 and is
  // refused. The first half also refuses a count of 0 once the limit is reached.
  if (LLimit > 0 && (LHeld >= LLimit || LAfter > LLimit)) return S::QuantityExceeded;
  for (const auto& LEntry : ATemplate->Dependency()) {
    std::int64_t LHave = 0;
    // A null template must not be passed on: HeldQuantity would match it with collected entries
    // that have no template.
    if (LEntry->Template()) LHave = HeldQuantity(LEntry->Template());
    // The required quantity is not multiplied by ACount, and Collect does not use the dependencies
    // up; they only have to be held.
    if (LHave < LEntry->Quantity()) return S::Missing;
  }
  return S::Allowed;
}

TVexarisInventoryCollectable* TVexarisInventory::Collect(const std::string& ATemplateId) {
  TInventoryCall LCall(this);
  TVexarisInventoryCollectState LState;
  TVexarisInventoryCollectable* LResult = Collect(FindItemTemplate(ATemplateId), LState);
  return LState == TVexarisInventoryCollectState::Collected ? LResult : nullptr;
}

TVexarisInventoryCollectable* TVexarisInventory::Collect(TVexarisInventoryItemTemplate* ATemplate,
                                                         TVexarisInventoryCollectState& AState) {
  return Collect(ATemplate, 1, AState);
}

// Returns the entry and sets AState to Collected, or returns null with the reason for refusal in
// AState. AState is written before anything else, so callers may pass an uninitialised variable.
TVexarisInventoryCollectable* TVexarisInventory::Collect(TVexarisInventoryItemTemplate* ATemplate,
                                                         std::uint32_t ACount, TVexarisInventoryCollectState& AState) {
  TInventoryCall LCall(this);
  AState = TVexarisInventoryCollectState::None;
  if (!ATemplate) {
    AState = TVexarisInventoryCollectState::NotFound;
    return nullptr;
  }
  AState = IsCollectable(ATemplate, ACount);
  if (AState != TVexarisInventoryCollectState::Allowed) return nullptr;
  // A pooled template gathers in its first existing entry; an unpooled one gets a new entry each
  // time, even when it is already held.
  TVexarisInventoryCollectable* LResult = ATemplate->IsPooled() ? FindFirstCollectedItem(ATemplate) : nullptr;
  if (LResult) {
    // The cast and the sum fit because IsCollectable has refused a total above the 32-bit maximum.
    LResult->SetQuantity(LResult->Quantity() + std::int32_t(ACount));
  } else {
    LResult = static_cast<TVexarisInventoryCollectable*>(FCollectedItems->Add());
    LResult->SetTemplate(ATemplate);
    LResult->SetId(ATemplate->Id());
    LResult->SetQuantity(std::int32_t(ACount));
    LResult->SetWeight(ATemplate->Weight());
    // Sent after template, id, quantity and weight are set, so the handler sees a complete entry.
    // Enlarging a pooled entry sends no notification here.
    NotifyItem(LResult, TListNotification::cnAdded);
  }
  AState = TVexarisInventoryCollectState::Collected;
  return LResult;
}

void TVexarisInventory::DropCollectedItem(const std::string& AItem, bool ADropAll) {
  if (TVexarisInventoryItemTemplate* LTemplate = FindItemTemplate(AItem)) DropCollectedItem(LTemplate, ADropAll);
}

// A count of -1 drops the whole entry and anything lower is ignored. Only pooled entries can be
// dropped in part; an unpooled one goes entirely whatever the count.
void TVexarisInventory::DropCollectedItem(TVexarisInventoryCollectable* AItem, std::int32_t ACount) {
  TInventoryCall LCall(this);
  if (!AItem || AItem->Collection() != FCollectedItems.get()) return;
  if (ACount < -1) return;
  if (AItem->Template() && AItem->Template()->IsPooled() && ACount != -1) {
    // Stops at zero instead of going negative: from 5, dropping 2 leaves 3 and sends cnExtracted,
    // while dropping 7 gives 0 and falls through to RemoveCollectable, which sends cnRemoved.
    AItem->SetQuantity(ACount >= AItem->Quantity() ? 0 : AItem->Quantity() - ACount);
    if (AItem->Quantity() > 0) {
      NotifyItem(AItem, TListNotification::cnExtracted);
      return;
    }
  }
  RemoveCollectable(AItem);
}

// Works from a list gathered beforehand, because each removal changes the collection and its
// handler may change it further. Without ADropAll only the first matching entry goes.
void TVexarisInventory::DropCollectedItem(const TVexarisInventoryItemTemplate* ATemplate, bool ADropAll) {
  TInventoryCall LCall(this);
  TVexarisInventoryCollectableArray LItems;
  if (ADropAll) {
    LItems = FindCollectedItems(ATemplate);
  } else if (TVexarisInventoryCollectable* LFirst = FindFirstCollectedItem(ATemplate)) {
    LItems.push_back(LFirst);
  }
  for (TVexarisInventoryCollectable* LItem : LItems) {
    // Has to come before FCollectedItems is read, since a handler may have destroyed the inventory
    // in the previous round. Entries the handler removed are buried, so LItem can still be asked
    // for its collection and is skipped.
    if (!LCall.Alive()) return;
    if (LItem->Collection() == FCollectedItems.get()) RemoveCollectable(LItem);
  }
}


}  // namespace Vexaris
