/*
 * Keeps an item and the collection that holds it in step. Joining and leaving both go through
 * SetCollection, which leaves the list work to InsertItem and RemoveItem, so the list and the
 * item's back pointer change together. Add relies on this: the new item enters the list from its
 * own constructor. List changes end in Changed, which calls Update only while FUpdateCount is
 * zero, so a batch reports once at its end.
 */
#include "rtl/Collections.h"

#include <algorithm>

#include "rtl/ListSearch.h"

namespace Vexaris {

// ---- TCollectionItem --------------------------------------------------------------------------

TCollectionItem::TCollectionItem(TCollection* ACollection) { SetCollection(ACollection); }

// The loops that free the last item until the list is empty end only because the item takes itself
// out here. Its derived parts are already destroyed when Notify gets cnExtracting on this path.
TCollectionItem::~TCollectionItem() { SetCollection(nullptr); }

void TCollectionItem::SetCollection(TCollection* AValue) {
  if (AValue == FCollection) return;
  if (FCollection) FCollection->RemoveItem(this);
  if (AValue) AValue->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (!FCollection) return -1;
  const auto& L = FCollection->FItems;
  const auto It = std::find(L.begin(), L.end(), this);
  return It == L.end() ? -1 : int(It - L.begin());
}

void TCollectionItem::SetIndex(int AValue) {
  const int LCurrent = Index();
  if (LCurrent < 0 || LCurrent == AValue) return;
  if (AValue < 0 || AValue >= FCollection->Count()) ListIndexError(AValue);
  FCollection->MoveItem(this, AValue);
  Changed(true);
}

std::string TCollectionItem::GetDisplayName() const { return ClassName(); }

void TCollectionItem::DoSetDisplayName(const std::string&) { Changed(false); }

void TCollectionItem::Changed(bool AAllItems) {
  // A change to one item during a batch is not remembered; EndUpdate later reports all items
  // instead.
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(AAllItems ? nullptr : this);
}

TPersistent* TCollectionItem::GetOwner() const { return FCollection; }

std::string TCollectionItem::GetNamePath() const {
  if (!FCollection) return ClassName();
  return FCollection->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

// ---- TCollection ------------------------------------------------------------------------------

TCollection::TCollection(TItemClass AItemClass) : FItemClass(std::move(AItemClass)) {}

TCollection::~TCollection() {
  // Stays above zero so that the items leaving below cause no Update.
  FUpdateCount = 1;
  while (!FItems.empty()) delete FItems.back();
}

TCollectionItem* TCollection::Add() {
  if (!FItemClass) throw EInvalidOperation("Collection has no item class");
  return FItemClass(this);
}

TCollectionItem* TCollection::Insert(int AIndex) {
  if (AIndex < 0 || AIndex > Count()) ListIndexError(AIndex);
  // Add takes no position, so it is left here for InsertItem to pick up.
  FInsertIndex = AIndex;
  // Also resets when Add throws before anything is inserted; otherwise the next plain Add would
  // land at the old position.
  struct TReset {
    int& Value;
    ~TReset() { Value = -1; }
  } LReset{FInsertIndex};
  return Add();
}

void TCollection::Delete(int AIndex) {
  TCollectionItem* LItem = Items(AIndex);
  // Sent while the item is still whole and listed; the delete then sends cnExtracting. Clear sends
  // only the latter.
  Notify(LItem, cnDeleting);
  delete LItem;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  struct TEnd {
    TCollection* Self;
    ~TEnd() { Self->EndUpdate(); }
  } LEnd{this};
  while (!FItems.empty()) delete FItems.back();
}

TCollectionItem* TCollection::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) ListIndexError(AIndex);
  return FItems[std::size_t(AIndex)];
}

void TCollection::SetItem(int AIndex, const TCollectionItem* AValue) { Items(AIndex)->Assign(AValue); }

TCollectionItem* TCollection::FindItemID(int AID) const {
  for (TCollectionItem* I : FItems)
    if (I->FID == AID) return I;
  return nullptr;
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TCollection*>(ASource);
  if (!LSource) {
    TPersistent::Assign(ASource);
    return;
  }
  // Clear would empty the source before it is copied.
  if (LSource == this) return;
  // Clear nests its own batch: from 0 the count goes 1, 2, 1, and Update runs only when LEnd
  // brings it back to 0.
  BeginUpdate();
  struct TEnd {
    TCollection* Self;
    ~TEnd() { Self->EndUpdate(); }
  } LEnd{this};
  Clear();
  // The copies get fresh IDs from this collection, not those of their source items.
  for (const TCollectionItem* LItem : LSource->FItems) Add()->Assign(LItem);
}

std::string TCollection::GetNamePath() const {
  const TPersistent* LOwner = GetOwner();
  if (!LOwner) return ClassName();
  const std::string LOwnerPath = LOwner->GetNamePath();
  return LOwnerPath.empty() ? ClassName() : LOwnerPath + "." + ClassName();
}

void TCollection::InsertItem(TCollectionItem* AItem) {
  if (FInsertIndex >= 0 && FInsertIndex <= Count()) {
    FItems.insert(FItems.begin() + FInsertIndex, AItem);
    // Used up before Notify runs, so an item added by a handler is appended.
    FInsertIndex = -1;
  } else {
    FItems.push_back(AItem);
  }
  AItem->FCollection = this;
  // The counter never goes back, so a freed item's ID is not given to a later one.
  AItem->FID = FNextID++;
  Notify(AItem, cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* AItem) {
  // Told first, while the item still has its index and collection.
  Notify(AItem, cnExtracting);
  // Items mostly leave from the back (a collection frees its last item first).
  if (const std::ptrdiff_t At = FindFromBothEnds(FItems, AItem); At >= 0) FItems.erase(FItems.begin() + At);
  AItem->FCollection = nullptr;
  Changed();
}

void TCollection::MoveItem(TCollectionItem* AItem, int ANewIndex) {
  const auto It = std::find(FItems.begin(), FItems.end(), AItem);
  if (It == FItems.end()) return;
  FItems.erase(It);
  // The index counts after the erase: moving A to 2 in A B C D leaves B C D, then gives B C A D.
  FItems.insert(FItems.begin() + ANewIndex, AItem);
}

}  // namespace Vexaris
