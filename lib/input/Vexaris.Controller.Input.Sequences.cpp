// Input sequences: named runs of hot keys that fire within their time window.
#include "Vexaris.Controller.Input.h"

namespace Vexaris {

// ---- Input sequences --------------------------------------------------------------------------

void TVexarisInputSequenceHotKeyItem::SetHotKey(TVexarisHotKeyItem* AValue) {
  // The named lock is held until the setter returns; an unnamed temporary would give it up at
  // once.
  auto lock = LockOwningController(this);
  FHotKey = AValue;
}

void TVexarisInputSequenceHotKeyItem::Assign(const TPersistent* ASource) {
  if (const auto* source = dynamic_cast<const TVexarisInputSequenceHotKeyItem*>(ASource)) {
    // Copies the reference, not the hot key: afterwards both entries point at the same item.
    SetHotKey(source->FHotKey);
    return;
  }
  TCollectionItem::Assign(ASource);
}

TVexarisInputSequenceHotKeyCollection::TVexarisInputSequenceHotKeyCollection(TPersistent* AOwner)
    : TVexarisInputCollection(AOwner, ItemClassOf<TVexarisInputSequenceHotKeyItem>()) {}

TVexarisInputSequenceItem::TVexarisInputSequenceItem(TCollection* ACollection)
    : TVexarisInputCollectionItem(ACollection), FHotKeys(std::make_unique<TVexarisInputSequenceHotKeyCollection>(this)) {}

TVexarisInputSequenceItem::~TVexarisInputSequenceItem() {
  // Leaving the collection comes first, so that nobody walking it can queue another trigger once
  // the queue is cleared. The queued calls of TriggerSync captured this and must not run after the
  // item is gone.
  LeaveCollection();
  TThread::RemoveQueuedEvents(this);
}

// Null while the item is outside a collection or its collection's owner is not an input
// controller, so callers have to check.
TVexarisInputController* TVexarisInputSequenceItem::Controller() const {
  auto* collection = dynamic_cast<TOwnedCollection*>(Collection());
  return collection ? dynamic_cast<TVexarisInputController*>(collection->Owner()) : nullptr;
}

void TVexarisInputSequenceItem::SetEnabled(bool AValue) {
  auto lock = LockOwningController(this);
  FEnabled = AValue;
}

void TVexarisInputSequenceItem::SetSensitivity(int AValue) {
  auto lock = LockOwningController(this);
  FSensitivity = AValue;
}

void TVexarisInputSequenceItem::SetHotKeys(const TVexarisInputSequenceHotKeyCollection* AValue) {
  auto lock = LockOwningController(this);
  // Copies the entries into the existing collection; AValue stays with the caller.
  FHotKeys->Assign(AValue);
}

void TVexarisInputSequenceItem::SetAction(TBasicAction* AValue) {
  FAction = AValue;
  if (TVexarisInputController* controller = Controller()) controller->WatchAction(AValue);
}

void TVexarisInputSequenceItem::Trigger() {
  // The handler runs before the action and may still change it, since FAction is read afterwards.
  if (FOnTriggered) FOnTriggered(this);
  if (FAction) FAction->Execute();
}

void TVexarisInputSequenceItem::TriggerSync() {
  // Queued under this, the key by which the destructor removes it. The controller is looked up
  // when the call runs, not when it is queued, so a controller that began its destruction in
  // between suppresses the trigger. An item without a controller still triggers.
  TThread::Queue(this, [this] {
    TVexarisInputController* controller = Controller();
    if (!controller || !controller->IsDestroying()) Trigger();
  });
}

void TVexarisInputSequenceItem::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TVexarisInputSequenceItem*>(ASource);
  if (!source) {
    TCollectionItem::Assign(ASource);
    return;
  }
  auto lock = LockOwningController(this);
  FName = source->FName;
  FEnabled = source->FEnabled;
  FSensitivity = source->FSensitivity;
  FHotKeys->Assign(source->FHotKeys.get());
  FOnTriggered = source->FOnTriggered;
  // Goes through the setter so that this item's own controller watches the action too.
  SetAction(source->FAction);
}

TVexarisInputSequenceCollection::TVexarisInputSequenceCollection(TPersistent* AOwner)
    : TVexarisInputCollection(AOwner, ItemClassOf<TVexarisInputSequenceItem>()) {}

}  // namespace Vexaris
