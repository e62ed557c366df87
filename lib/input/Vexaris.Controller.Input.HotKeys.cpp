// Hot keys, their inputs and raw keys, and the collections the detection thread walks.
#include "Vexaris.Controller.Input.h"
#include "rtl/Clock.h"

namespace Vexaris {

// ---- TVexarisHotKeyRaw ------------------------------------------------------------------------

void TVexarisHotKeyRaw::AddInput(const TVexarisHotKeyInputItem* AInput) {
  if (!AInput) return;
  TVexarisHotKeyInputRaw& slot = (*this)[AInput->Kind()];
  // Codes are grouped by device kind. Once a slot's array is full, further codes are dropped
  // without a sign to the caller.
  if (slot.Count < slot.Codes.size()) slot.Codes[slot.Count++] = AInput->Code();
}

// Makes the raw key independent of the order in which its inputs were added.
void TVexarisHotKeyRaw::Sort() {
  for (auto& slot : Inputs) slot.Sort();
}

// Counts the codes over all device kinds: two keyboard codes and one gamepad code weigh 3.
// UpdateRawMap leaves out keys of weight 0.
int TVexarisHotKeyRaw::GetWeight() const {
  int weight = 0;
  for (const auto& slot : Inputs) weight += slot.Count;
  return weight;
}

// This key must cover AKey in every device slot; the first slot that falls short ends the check.
// Slots that are empty in AKey ask for nothing.
bool TVexarisHotKeyRaw::Contains(const TVexarisHotKeyRaw& AKey) const {
  for (std::size_t i = 0; i < Inputs.size(); ++i) {
    if (!Inputs[i].Contains(AKey.Inputs[i])) return false;
  }
  return true;
}

std::string TVexarisHotKeyRaw::ToString() const {
  std::string text;
  for (const auto& slot : Inputs) text += slot.ToString();
  return text;
}

// ---- Hot-key inputs ---------------------------------------------------------------------------

void TVexarisHotKeyInputItem::SetKind(TVexarisInputDeviceType AValue) {
  // The lock spans the change and the marking of the raw maps, so another holder never meets the
  // new value with the maps still unmarked.
  auto lock = LockOwningController(this);
  FKind = AValue;
  InputChanged();
}

void TVexarisHotKeyInputItem::SetCode(std::int64_t AValue) {
  auto lock = LockOwningController(this);
  FCode = AValue;
  InputChanged();
}

void TVexarisHotKeyInputItem::Assign(const TPersistent* ASource) {
  if (const auto* source = dynamic_cast<const TVexarisHotKeyInputItem*>(ASource)) {
    auto lock = LockOwningController(this);
    // The fields are written directly rather than through the setters, so the raw maps are marked
    // once for the whole copy.
    FName = source->FName;
    FKind = source->FKind;
    FCode = source->FCode;
    InputChanged();  // a copied input changes the raw key as much as a set one
    return;
  }
  TCollectionItem::Assign(ASource);
}

// Climbs from the input to its combination and on to the hot key, whose Update marks the raw maps.
// An input outside such a collection changes nothing else.
void TVexarisHotKeyInputItem::InputChanged() {
  if (auto* combinations = dynamic_cast<TVexarisHotKeyCombinations*>(Collection())) {
    if (TVexarisHotKeyItem* hotKey = combinations->GetHotKey()) hotKey->Update();
  }
}

TVexarisHotKeyCombinations::TVexarisHotKeyCombinations(TVexarisHotKeyItem* AOwner)
    : TVexarisInputCollection(AOwner, ItemClassOf<TVexarisHotKeyInputItem>()) {}

TVexarisHotKeyItem* TVexarisHotKeyCombinations::GetHotKey() const {
  return dynamic_cast<TVexarisHotKeyItem*>(Owner());
}

void TVexarisHotKeyCombinations::Update(TCollectionItem* /*AItem*/) {
  if (TVexarisHotKeyItem* hotKey = GetHotKey()) hotKey->Update();
}

// ---- TVexarisHotKeyItem -----------------------------------------------------------------------

TVexarisHotKeyItem::TVexarisHotKeyItem(TCollection* ACollection)
    : TVexarisInputCollectionItem(ACollection), FCombinations(std::make_unique<TVexarisHotKeyCombinations>(this)) {}

TVexarisHotKeyItem::~TVexarisHotKeyItem() {
  {
    // One hold of the lock from the first reference dropped until the item is out of its
    // collection: the detection thread then never meets it half destroyed.
    auto lock = LockOwningController(this);
    // Fetched before LeaveCollection, since afterwards the item can no longer find the collection
    // whose maps it has to mark.
    TVexarisHotKeyCollection* collection = HotKeyCollection();
    if (TVexarisInputController* controller = collection ? collection->Controller() : nullptr) {
      controller->HotKeyRemoved(this);
    }
    LeaveCollection();
    if (collection) collection->SetUpdateRawMap();
  }
  // Queued triggers hold a bare this, so they must be gone before the object is.
  TThread::RemoveQueuedEvents(this);
  FCombinations.reset();
}

TVexarisHotKeyCollection* TVexarisHotKeyItem::HotKeyCollection() const {
  return dynamic_cast<TVexarisHotKeyCollection*>(Collection());
}

void TVexarisHotKeyItem::MarkRawMaps() {
  if (TVexarisHotKeyCollection* collection = HotKeyCollection()) collection->SetUpdateRawMap();
}

void TVexarisHotKeyItem::SetEnabled(bool AValue) {
  auto lock = LockOwningController(this);
  FEnabled = AValue;
  MarkRawMaps();
}

void TVexarisHotKeyItem::SetTriggerOnActivate(bool AValue) {
  auto lock = LockOwningController(this);
  FTriggerOnActivate = AValue;
  MarkRawMaps();
}

void TVexarisHotKeyItem::SetTriggerOnDeactivate(bool AValue) {
  auto lock = LockOwningController(this);
  FTriggerOnDeactivate = AValue;
  MarkRawMaps();
}

void TVexarisHotKeyItem::SetCombinations(const TVexarisHotKeyCombinations* AValue) {
  auto lock = LockOwningController(this);
  // Copies the inputs into the hot key's own collection; AValue stays with the caller.
  FCombinations->Assign(AValue);
  MarkRawMaps();
}

// The action is not part of the raw key, so the maps need no marking. Without a controller the
// pointer is just stored.
void TVexarisHotKeyItem::SetAction(TBasicAction* AValue) {
  FAction = AValue;
  TVexarisHotKeyCollection* collection = HotKeyCollection();
  if (TVexarisInputController* controller = collection ? collection->Controller() : nullptr) {
    controller->WatchAction(AValue);
  }
}

// Does not mark the raw maps: the lock time is read when a trigger is tried, not when the maps are
// built.
void TVexarisHotKeyItem::SetLockTime(std::uint32_t AValue) {
  auto lock = LockOwningController(this);
  FLockTime = AValue;
}

std::optional<std::int64_t> TVexarisHotKeyItem::LastTriggerTime() const {
  // Read once into a local, so the test and the result use the same value even if a trigger
  // changes the field in between.
  const std::int64_t time = FLastTriggerTime;
  if (time == NeverTriggered) return std::nullopt;
  return time;
}

TVexarisHotKeyInputItem* TVexarisHotKeyItem::AddInput(TVexarisInputDeviceType AKind, std::int64_t ACode) {
  // Held over the add and both setters, so no other holder sees the input half filled in. The
  // setters take the lock again, so it has to allow re-entry by its holder.
  auto lock = LockOwningController(this);
  auto* input = static_cast<TVexarisHotKeyInputItem*>(FCombinations->Add());
  input->SetKind(AKind);
  input->SetCode(ACode);
  return input;
}

// Avoids a second input with the same kind and code, which would take another slot place and add
// to the weight. The collection keeps ownership of the returned input.
TVexarisHotKeyInputItem* TVexarisHotKeyItem::GetOrAddInput(TVexarisInputDeviceType AKind, std::int64_t ACode) {
  const int index = IndexOfInput(AKind, ACode);
  return index >= 0 ? FCombinations->Items(index) : AddInput(AKind, ACode);
}

int TVexarisHotKeyItem::IndexOfInput(TVexarisInputDeviceType AKind, std::int64_t ACode) const {
  for (int i = 0; i < FCombinations->Count(); ++i) {
    const TVexarisHotKeyInputItem* input = FCombinations->Items(i);
    if (input->Kind() == AKind && input->Code() == ACode) return i;
  }
  return -1;
}

void TVexarisHotKeyItem::ClearInputs() {
  auto lock = LockOwningController(this);
  FCombinations->Clear();
  MarkRawMaps();
}

void TVexarisHotKeyItem::Update() { MarkRawMaps(); }

// Built afresh on each call from the current inputs; nothing is cached here, the collection's maps
// keep the result.
TVexarisHotKeyRaw TVexarisHotKeyItem::GetRawKey() const {
  TVexarisHotKeyRaw raw = TVexarisHotKeyRaw::Create();
  for (int i = 0; i < FCombinations->Count(); ++i) raw.AddInput(FCombinations->Items(i));
  raw.Sort();
  return raw;
}

// The event handler runs before the action, and either may be unset.
void TVexarisHotKeyItem::Trigger(const TVexarisHotKeyRaw& ACurrentInput, TVexarisInputMode AMode) {
  if (FOnTriggered) FOnTriggered(this, ACurrentInput, AMode);
  if (FAction) FAction->Execute();
}

// Returns true when the trigger was queued, not when it has run. With a lock time of 500 and a
// last trigger at 1000, a call at 1499 is refused and one at 1500 passes. The first trigger is
// never refused.
bool TVexarisHotKeyItem::TriggerSync(const TVexarisHotKeyRaw& ACurrentInput, TVexarisInputMode AMode) {
  const auto now = static_cast<std::int64_t>(Clock::TickCount64());
  const std::int64_t last = FLastTriggerTime;
  if (last != NeverTriggered && now - last < static_cast<std::int64_t>(FLockTime)) return false;
  // Set when queuing, so the lock time counts from here however late the queued call runs.
  FLastTriggerTime = now;
  // Tagged with the hot key, so a hot key that goes away takes its pending triggers along.
  TThread::Queue(this, [this, ACurrentInput, AMode] {
    TVexarisHotKeyCollection* collection = HotKeyCollection();
    TVexarisInputController* controller = collection ? collection->Controller() : nullptr;
    // Checked when the call runs, as the controller may have begun to shut down since. A hot key
    // without a controller still triggers.
    if (!controller || !controller->IsDestroying()) Trigger(ACurrentInput, AMode);
  });
  return true;
}

void TVexarisHotKeyItem::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TVexarisHotKeyItem*>(ASource);
  if (!source) {
    TCollectionItem::Assign(ASource);
    return;
  }
  auto lock = LockOwningController(this);
  FName = source->FName;
  FEnabled = source->FEnabled;
  FTag = source->FTag;
  FTriggerOnActivate = source->FTriggerOnActivate;
  FTriggerOnDeactivate = source->FTriggerOnDeactivate;
  FCombinations->Assign(source->FCombinations.get());
  FLockTime = source->FLockTime;
  FOnTriggered = source->FOnTriggered;
  // Uses the setter so that this item's own controller watches the action. The last trigger time
  // is not copied, so the target keeps its own lock period.
  SetAction(source->FAction);
  MarkRawMaps();
}

// ---- TVexarisHotKeyCollection -----------------------------------------------------------------

TVexarisHotKeyCollection::TVexarisHotKeyCollection(TPersistent* AOwner)
    : TVexarisInputCollection(AOwner, ItemClassOf<TVexarisHotKeyItem>()) {}

TVexarisHotKeyCollection::~TVexarisHotKeyCollection() {
  // Items go first, while they can still reach their controller.
  Clear();
}

TVexarisInputController* TVexarisHotKeyCollection::Controller() const {
  return dynamic_cast<TVexarisInputController*>(Owner());
}

void TVexarisHotKeyCollection::Assign(const TPersistent* ASource) {
  auto lock = LockOwningController(this);
  if (dynamic_cast<const TVexarisHotKeyCollection*>(ASource)) {
    TMonitorLock lock(this);
    // The maps hold bare item pointers, which the base Assign may leave dangling by replacing the
    // items. They are dropped first and rebuilt on the next UpdateRawMap.
    FUpdateRawMap = true;
    FOnActivatedRawMap.reset();
    FOnDeactivatedRawMap.reset();
  }
  TVexarisInputCollection::Assign(ASource);
}

// Sets a flag and leaves the work to UpdateRawMap, so many changes in a row cost one rebuild.
void TVexarisHotKeyCollection::SetUpdateRawMap() {
  TMonitorLock lock(this);
  FUpdateRawMap = true;
}

void TVexarisHotKeyCollection::Update(TCollectionItem* /*AItem*/) { SetUpdateRawMap(); }

void TVexarisHotKeyCollection::UpdateRawMap() {
  if (!FUpdateRawMap) return;
  TMonitorLock lock(this);
  // Cleared under the lock that SetUpdateRawMap also takes: a mark set by another thread during
  // the rebuild waits, then causes the next one.
  FUpdateRawMap = false;
  if (!FOnActivatedRawMap) FOnActivatedRawMap.emplace();
  if (!FOnDeactivatedRawMap) FOnDeactivatedRawMap.emplace();
  FOnActivatedRawMap->clear();
  FOnDeactivatedRawMap->clear();
  for (int i = 0; i < Count(); ++i) {
    TVexarisHotKeyItem* item = Items(i);
    if (!item->Enabled()) continue;
    const TVexarisHotKeyRaw raw = item->GetRawKey();
    if (raw.GetWeight() == 0) continue;  // without inputs it would match every input
    // A hot key with both flags goes into both maps; with neither it is in no map and cannot be
    // matched. The maps keep the order of the collection.
    if (item->TriggerOnActivate()) FOnActivatedRawMap->emplace_back(raw, item);
    if (item->TriggerOnDeactivate()) FOnDeactivatedRawMap->emplace_back(raw, item);
  }
}

}  // namespace Vexaris
