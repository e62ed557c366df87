#include "Vexaris.Controller.Input.h"

#include <algorithm>
#include <cmath>

#include "Vexaris.Controller.Input.Consts.h"
#include "Vexaris.Controller.Input.Mouse.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Clock.h"
#include "rtl/Format.h"
#include "rtl/Log.h"

namespace Vexaris {
namespace {

constexpr std::size_t SequenceBufferSize = 16;
constexpr std::size_t MaxSequenceHotKeys = 16;
constexpr std::uint32_t DetectionWaitMs = 100;
constexpr auto DetectionPause = std::chrono::milliseconds(10);

// Holds the lock of the controller that owns an item, when there is one.
class TControllerGuard {
public:
  explicit TControllerGuard(const TVexarisInputController* AController) : FController(AController) {
    if (FController) FController->ControllerLock().Enter();
  }
  ~TControllerGuard() {
    if (FController) FController->ControllerLock().Leave();
  }
  TControllerGuard(const TControllerGuard&) = delete;
  TControllerGuard& operator=(const TControllerGuard&) = delete;

private:
  const TVexarisInputController* FController;
};

struct TRegistry {
  TCriticalSection Lock;
  std::unique_ptr<std::vector<TVexarisInputHandlerClass>> Classes;
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

bool IsButtonCode(std::int64_t ACode) {
  return (ACode >= INPUT_GAMEPAD_DPAD_UP && ACode <= INPUT_GAMEPAD_BUTTON_B) || ACode == INPUT_GAMEPAD_BUTTON_X ||
         ACode == INPUT_GAMEPAD_BUTTON_Y;
}

}  // namespace

// ---- TVexarisInputMessageBuffer ---------------------------------------------------------------

void TVexarisInputMessageBuffer::Add(const TVexarisInputMessage& AMessage) {
  std::lock_guard guard(FCS);
  FMap[AMessage.Code] = AMessage;
}

void TVexarisInputMessageBuffer::Remove(std::int64_t ACode) {
  std::lock_guard guard(FCS);
  FMap.erase(ACode);
}

bool TVexarisInputMessageBuffer::Get(std::int64_t ACode, TVexarisInputMessage& AMessage) const {
  std::lock_guard guard(FCS);
  const auto it = FMap.find(ACode);
  if (it == FMap.end()) {
    AMessage = TVexarisInputMessage();
    return false;
  }
  AMessage = it->second;
  return true;
}

bool TVexarisInputMessageBuffer::Contains(std::int64_t ACode) const {
  std::lock_guard guard(FCS);
  return FMap.count(ACode) != 0;
}

TVexarisHotKeyInputRaw TVexarisInputMessageBuffer::GetRawKey(TVexarisInputMode AMode) const {
  std::lock_guard guard(FCS);
  TVexarisHotKeyInputRaw raw;
  // Presses first, then lasting states: sticks and triggers never push a button out.
  for (const bool lasting : {false, true}) {
    for (const auto& [code, message] : FMap) {
      if (raw.Count == raw.Codes.size()) break;
      if (message.Persistent || message.Mode != AMode || IsLastingInputCode(code) != lasting) continue;
      raw.Codes[raw.Count++] = code;
    }
  }
  raw.Sort();
  return raw;
}

void TVexarisInputMessageBuffer::Clear() {
  std::lock_guard guard(FCS);
  FMap.clear();
}

void TVexarisInputMessageBuffer::ClearSelectedMessages(TVexarisInputMode AMode) {
  std::lock_guard guard(FCS);
  std::erase_if(FMap, [&](const auto& entry) { return entry.second.Mode == AMode; });
}

int TVexarisInputMessageBuffer::Count() const {
  std::lock_guard guard(FCS);
  return static_cast<int>(FMap.size());
}

// ---- TVexarisInputHandler ---------------------------------------------------------------------

TVexarisInputHandler::TVexarisInputHandler(TVexarisInputController* ACtrl, TVexarisInputDeviceType AKind)
    : TThread(true), FController(ACtrl), FKind(AKind), FBuffer(std::make_unique<TVexarisInputMessageBuffer>()) {
  if (ACtrl) ACtrl->AddHandler(this);
}

TVexarisInputHandler::~TVexarisInputHandler() {
  // The buffer outlives the thread.
  TerminateAndWait();
  if (FController) FController->ForgetHandler(this);
}

void TVexarisInputHandler::SetEnabled(bool Value) {
  TMonitorLock lock(this);
  FEnabled = Value;
  if (FController && FController->Designing()) return;
  if (Value) {
    Resume();  // a pause asked for before the start must not outlive it
    if (!Started()) Start();
  } else {
    Pause();
  }
}

void TVexarisInputHandler::SetSensitivity(int Value) {
  TMonitorLock lock(this);
  FSensitivity = Value;
}

void TVexarisInputHandler::Shutdown() {
  FEnabled = false;
  Terminate();
  WaitFor();
}

void TVexarisInputHandler::NotifyController(TVexarisInputMode AMode) {
  if (FController && FController->GetEnabled()) FController->NotifyMessage(AMode);
}

void TVexarisInputHandler::NotePress(std::int64_t ACode) {
  FPressMarks[ACode] = FController ? FController->DetectionMark() : 0;
}

bool TVexarisInputHandler::ReleaseReady(std::int64_t ACode) const {
  const auto it = FPressMarks.find(ACode);
  if (it == FPressMarks.end() || !FController) return true;
  return FController->DetectedSince(it->second);
}

void TVexarisInputHandler::SafePoll() {
  try {
    PollDevice();
  } catch (const std::exception& e) {
    Log::d(ClassNameOf(typeid(*this)) + ".PollDevice: " + e.what());
  }
}

void TVexarisInputHandler::Execute() {
  using Clock = std::chrono::steady_clock;
  const auto interval = [this] { return std::chrono::milliseconds(std::max(1, FSensitivity.load())); };
  try {
    InitializeDevice();
  } catch (const std::exception& e) {
    Log::d(ClassNameOf(typeid(*this)) + ".InitializeDevice: " + e.what());
  }
  auto next = Clock::now();
  while (!Terminated()) {
    if (!FController) {
      SleepUnlessTerminated(static_cast<std::uint32_t>(std::max(0, FSensitivity.load())));
      continue;
    }
    if (FController->IsDestroying()) break;
    if (Paused()) {
      SafePoll();  // a disabled handler switches its device off on its own thread
      if (!WaitWhilePaused()) break;
      next = Clock::now();
      continue;
    }
    // Sleep to the next deadline instead of spinning; a late poll does not cause a burst.
    const auto now = Clock::now();
    if (now >= next) {
      SafePoll();
      next += interval();
      if (next <= now) next = now + interval();
    }
    SleepUntilUnlessTerminated(next);
  }
  try {
    FinalizeDevice();
  } catch (const std::exception& e) {
    Log::d(ClassNameOf(typeid(*this)) + ".FinalizeDevice: " + e.what());
  }
}

// ---- TVexarisHotKeyRaw ------------------------------------------------------------------------

void TVexarisHotKeyRaw::AddInput(const TVexarisHotKeyInputItem* AInput) {
  if (!AInput) return;
  TVexarisHotKeyInputRaw& slot = (*this)[AInput->Kind()];
  if (slot.Count < slot.Codes.size()) slot.Codes[slot.Count++] = AInput->Code();
}

void TVexarisHotKeyRaw::Sort() {
  for (auto& slot : Inputs) slot.Sort();
}

int TVexarisHotKeyRaw::GetWeight() const {
  int weight = 0;
  for (const auto& slot : Inputs) weight += slot.Count;
  return weight;
}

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
  FKind = AValue;
  InputChanged();
}

void TVexarisHotKeyInputItem::SetCode(std::int64_t AValue) {
  FCode = AValue;
  InputChanged();
}

void TVexarisHotKeyInputItem::Assign(const TPersistent* ASource) {
  if (const auto* source = dynamic_cast<const TVexarisHotKeyInputItem*>(ASource)) {
    FName = source->FName;
    FKind = source->FKind;
    FCode = source->FCode;
    InputChanged();  // a copied input changes the raw key as much as a set one
    return;
  }
  TCollectionItem::Assign(ASource);
}

void TVexarisHotKeyInputItem::InputChanged() {
  if (auto* combinations = dynamic_cast<TVexarisHotKeyCombinations*>(Collection())) {
    if (TVexarisHotKeyItem* hotKey = combinations->GetHotKey()) hotKey->Update();
  }
}

TVexarisHotKeyCombinations::TVexarisHotKeyCombinations(TVexarisHotKeyItem* AOwner)
    : TOwnedCollection(AOwner, ItemClassOf<TVexarisHotKeyInputItem>()) {}

TVexarisHotKeyItem* TVexarisHotKeyCombinations::GetHotKey() const {
  return dynamic_cast<TVexarisHotKeyItem*>(Owner());
}

void TVexarisHotKeyCombinations::Update(TCollectionItem* /*AItem*/) {
  if (TVexarisHotKeyItem* hotKey = GetHotKey()) hotKey->Update();
}

// ---- TVexarisHotKeyItem -----------------------------------------------------------------------

TVexarisHotKeyItem::TVexarisHotKeyItem(TCollection* ACollection)
    : TCollectionItem(ACollection), FCombinations(std::make_unique<TVexarisHotKeyCombinations>(this)) {}

TVexarisHotKeyItem::~TVexarisHotKeyItem() {
  TVexarisHotKeyCollection* collection = HotKeyCollection();
  TVexarisInputController* controller = collection ? collection->Controller() : nullptr;
  {
    TControllerGuard guard(controller);
    if (controller) controller->HotKeyRemoved(this);
    if (collection) collection->SetUpdateRawMap();
  }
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
  TVexarisHotKeyCollection* collection = HotKeyCollection();
  TControllerGuard guard(collection ? collection->Controller() : nullptr);
  FEnabled = AValue;
  MarkRawMaps();
}

void TVexarisHotKeyItem::SetTriggerOnActivate(bool AValue) {
  TVexarisHotKeyCollection* collection = HotKeyCollection();
  TControllerGuard guard(collection ? collection->Controller() : nullptr);
  FTriggerOnActivate = AValue;
  MarkRawMaps();
}

void TVexarisHotKeyItem::SetTriggerOnDeactivate(bool AValue) {
  TVexarisHotKeyCollection* collection = HotKeyCollection();
  TControllerGuard guard(collection ? collection->Controller() : nullptr);
  FTriggerOnDeactivate = AValue;
  MarkRawMaps();
}

void TVexarisHotKeyItem::SetCombinations(const TVexarisHotKeyCombinations* AValue) {
  TVexarisHotKeyCollection* collection = HotKeyCollection();
  TControllerGuard guard(collection ? collection->Controller() : nullptr);
  FCombinations->Assign(AValue);
  MarkRawMaps();
}

void TVexarisHotKeyItem::SetAction(TBasicAction* AValue) {
  FAction = AValue;
  TVexarisHotKeyCollection* collection = HotKeyCollection();
  if (TVexarisInputController* controller = collection ? collection->Controller() : nullptr) {
    controller->WatchAction(AValue);
  }
}

void TVexarisHotKeyItem::SetLockTime(std::uint32_t AValue) {
  TVexarisHotKeyCollection* collection = HotKeyCollection();
  TControllerGuard guard(collection ? collection->Controller() : nullptr);
  FLockTime = AValue;
}

std::optional<std::int64_t> TVexarisHotKeyItem::LastTriggerTime() const {
  const std::int64_t time = FLastTriggerTime;
  if (time == NeverTriggered) return std::nullopt;
  return time;
}

TVexarisHotKeyInputItem* TVexarisHotKeyItem::AddInput(TVexarisInputDeviceType AKind, std::int64_t ACode) {
  TVexarisHotKeyCollection* collection = HotKeyCollection();
  TControllerGuard guard(collection ? collection->Controller() : nullptr);
  auto* input = static_cast<TVexarisHotKeyInputItem*>(FCombinations->Add());
  input->SetKind(AKind);
  input->SetCode(ACode);
  return input;
}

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
  TVexarisHotKeyCollection* collection = HotKeyCollection();
  TControllerGuard guard(collection ? collection->Controller() : nullptr);
  FCombinations->Clear();
  MarkRawMaps();
}

void TVexarisHotKeyItem::Update() { MarkRawMaps(); }

TVexarisHotKeyRaw TVexarisHotKeyItem::GetRawKey() const {
  TVexarisHotKeyRaw raw = TVexarisHotKeyRaw::Create();
  for (int i = 0; i < FCombinations->Count(); ++i) raw.AddInput(FCombinations->Items(i));
  raw.Sort();
  return raw;
}

void TVexarisHotKeyItem::Trigger(const TVexarisHotKeyRaw& ACurrentInput, TVexarisInputMode AMode) {
  if (FOnTriggered) FOnTriggered(this, ACurrentInput, AMode);
  if (FAction) FAction->Execute();
}

bool TVexarisHotKeyItem::TriggerSync(const TVexarisHotKeyRaw& ACurrentInput, TVexarisInputMode AMode) {
  const auto now = static_cast<std::int64_t>(Clock::TickCount64());
  const std::int64_t last = FLastTriggerTime;
  if (last != NeverTriggered && now - last < static_cast<std::int64_t>(FLockTime)) return false;
  FLastTriggerTime = now;
  // Tagged with the hot key, so a hot key that goes away takes its pending triggers along.
  TThread::Queue(this, [this, ACurrentInput, AMode] {
    TVexarisHotKeyCollection* collection = HotKeyCollection();
    TVexarisInputController* controller = collection ? collection->Controller() : nullptr;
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
  TVexarisHotKeyCollection* collection = HotKeyCollection();
  TControllerGuard guard(collection ? collection->Controller() : nullptr);
  FName = source->FName;
  FEnabled = source->FEnabled;
  FTag = source->FTag;
  FTriggerOnActivate = source->FTriggerOnActivate;
  FTriggerOnDeactivate = source->FTriggerOnDeactivate;
  FCombinations->Assign(source->FCombinations.get());
  FLockTime = source->FLockTime;
  FOnTriggered = source->FOnTriggered;
  SetAction(source->FAction);
  MarkRawMaps();
}

// ---- TVexarisHotKeyCollection -----------------------------------------------------------------

TVexarisHotKeyCollection::TVexarisHotKeyCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, ItemClassOf<TVexarisHotKeyItem>()) {}

TVexarisHotKeyCollection::~TVexarisHotKeyCollection() {
  // Items go first, while they can still reach their controller.
  Clear();
}

TVexarisInputController* TVexarisHotKeyCollection::Controller() const {
  return dynamic_cast<TVexarisInputController*>(Owner());
}

void TVexarisHotKeyCollection::Assign(const TPersistent* ASource) {
  TControllerGuard guard(Controller());
  if (dynamic_cast<const TVexarisHotKeyCollection*>(ASource)) {
    TMonitorLock lock(this);
    FUpdateRawMap = true;
    FOnActivatedRawMap.reset();
    FOnDeactivatedRawMap.reset();
  }
  TOwnedCollection::Assign(ASource);
}

void TVexarisHotKeyCollection::SetUpdateRawMap() {
  TMonitorLock lock(this);
  FUpdateRawMap = true;
}

void TVexarisHotKeyCollection::Update(TCollectionItem* /*AItem*/) { SetUpdateRawMap(); }

void TVexarisHotKeyCollection::UpdateRawMap() {
  if (!FUpdateRawMap) return;
  TMonitorLock lock(this);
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
    if (item->TriggerOnActivate()) FOnActivatedRawMap->emplace_back(raw, item);
    if (item->TriggerOnDeactivate()) FOnDeactivatedRawMap->emplace_back(raw, item);
  }
}

// ---- Input sequences --------------------------------------------------------------------------

void TVexarisInputSequenceHotKeyItem::Assign(const TPersistent* ASource) {
  if (const auto* source = dynamic_cast<const TVexarisInputSequenceHotKeyItem*>(ASource)) {
    FHotKey = source->FHotKey;
    return;
  }
  TCollectionItem::Assign(ASource);
}

TVexarisInputSequenceHotKeyCollection::TVexarisInputSequenceHotKeyCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, ItemClassOf<TVexarisInputSequenceHotKeyItem>()) {}

TVexarisInputSequenceItem::TVexarisInputSequenceItem(TCollection* ACollection)
    : TCollectionItem(ACollection), FHotKeys(std::make_unique<TVexarisInputSequenceHotKeyCollection>(this)) {}

TVexarisInputSequenceItem::~TVexarisInputSequenceItem() { TThread::RemoveQueuedEvents(this); }

TVexarisInputController* TVexarisInputSequenceItem::Controller() const {
  auto* collection = dynamic_cast<TOwnedCollection*>(Collection());
  return collection ? dynamic_cast<TVexarisInputController*>(collection->Owner()) : nullptr;
}

void TVexarisInputSequenceItem::SetEnabled(bool AValue) {
  TControllerGuard guard(Controller());
  FEnabled = AValue;
}

void TVexarisInputSequenceItem::SetSensitivity(int AValue) {
  TControllerGuard guard(Controller());
  FSensitivity = AValue;
}

void TVexarisInputSequenceItem::SetHotKeys(const TVexarisInputSequenceHotKeyCollection* AValue) {
  TControllerGuard guard(Controller());
  FHotKeys->Assign(AValue);
}

void TVexarisInputSequenceItem::SetAction(TBasicAction* AValue) {
  FAction = AValue;
  if (TVexarisInputController* controller = Controller()) controller->WatchAction(AValue);
}

void TVexarisInputSequenceItem::Trigger() {
  if (FOnTriggered) FOnTriggered(this);
  if (FAction) FAction->Execute();
}

void TVexarisInputSequenceItem::TriggerSync() {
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
  TControllerGuard guard(Controller());
  FName = source->FName;
  FEnabled = source->FEnabled;
  FSensitivity = source->FSensitivity;
  FHotKeys->Assign(source->FHotKeys.get());
  FOnTriggered = source->FOnTriggered;
  SetAction(source->FAction);
}

TVexarisInputSequenceCollection::TVexarisInputSequenceCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, ItemClassOf<TVexarisInputSequenceItem>()) {}

// ---- TVexarisInputThread ----------------------------------------------------------------------

TVexarisInputThread::TVexarisInputThread(TVexarisInputController* AController)
    : TThread(true), FController(AController) {}

TVexarisInputThread::~TVexarisInputThread() {
  // The thread waits on the event: it must end before the event goes.
  TerminateAndWait();
}

void TVexarisInputThread::LockController() { FController->FCS.Enter(); }

void TVexarisInputThread::UnlockController() { FController->FCS.Leave(); }

void TVexarisInputThread::Execute() {
  while (!Terminated()) {
    if (!WaitWhilePaused()) break;
    const TWaitResult result = FEvent.WaitFor(DetectionWaitMs);
    if (Terminated()) break;
    FEvent.ResetEvent();
    if (result == TWaitResult::wrSignaled) {
      const std::uint64_t serial = ++FController->FChecksStarted;
      try {
        CheckForHotKeys(TVexarisInputMode::Deactivated);
        CheckForHotKeys(TVexarisInputMode::Activated);
      } catch (const std::exception& e) {
        // One failed check must not end hot-key detection for the controller's lifetime.
        Log::d(std::string("TVexarisInputThread.Execute: ") + e.what());
      }
      FController->FChecksDone = serial;
    }
    SleepUntilUnlessTerminated(std::chrono::steady_clock::now() + DetectionPause);
  }
}

void TVexarisInputThread::ClearReleasedMessages() {
  for (TVexarisInputHandler* handler : FController->FHandlers) {
    handler->Buffer()->ClearSelectedMessages(TVexarisInputMode::Deactivated);
  }
}

void TVexarisInputThread::CheckForHotKeys(TVexarisInputMode AMode) {
  LockController();
  struct TUnlock {
    TVexarisInputThread* Self;
    ~TUnlock() { Self->UnlockController(); }
  } unlock{this};

  if (!FController->GetEnabled()) return;
  TVexarisHotKeyCollection* hotKeys = FController->FHotKeys.get();
  hotKeys->UpdateRawMap();
  const auto& activated = hotKeys->OnActivatedRawMap();
  const auto& deactivated = hotKeys->OnDeactivatedRawMap();
  if (!activated || !deactivated) return;
  if (AMode == TVexarisInputMode::Activated && activated->empty()) return;
  if (AMode == TVexarisInputMode::Deactivated && deactivated->empty()) return;

  TVexarisHotKeyRaw current = TVexarisHotKeyRaw::Create();
  for (TVexarisInputHandler* handler : FController->FHandlers) {
    if (FController->FSupported.Contains(handler->Kind())) current[handler->Kind()] = handler->Buffer()->GetRawKey(AMode);
  }

  const TVexarisHotKeyRawMap* map = nullptr;
  switch (AMode) {
    case TVexarisInputMode::Activated: map = &*activated; break;
    case TVexarisInputMode::Deactivated: map = &*deactivated; break;
    default: throw Exception("TVexarisInputThread.CheckForHotKeys: invalid input mode");
  }

  // The map is in collection order and only a greater weight replaces the best, so ties go to
  // the earlier hot key.
  std::vector<TVexarisHotKeyItem*> candidates;
  TVexarisHotKeyItem* best = nullptr;
  int bestWeight = -1;
  for (const auto& [raw, item] : *map) {
    if (!current.Contains(raw)) continue;
    candidates.push_back(item);
    if (raw.GetWeight() > bestWeight) {
      best = item;
      bestWeight = raw.GetWeight();
    }
  }
  if (best && best->TriggerSync(current, AMode)) AddToSequenceBuffer(best);
  for (TVexarisHotKeyItem* candidate : candidates) {
    if (candidate != best) candidate->TriggerSync(current, AMode);
  }
  ClearReleasedMessages();
}

void TVexarisInputThread::AddToSequenceBuffer(TVexarisHotKeyItem* AHotKey) {
  auto& buffer = FController->FSequenceBuffer;
  while (buffer.size() >= SequenceBufferSize) buffer.pop_front();
  buffer.push_back({static_cast<std::int64_t>(Clock::TickCount64()), AHotKey});
  CheckForSequences();
}

void TVexarisInputThread::CheckForSequences() {
  auto& buffer = FController->FSequenceBuffer;
  if (buffer.empty()) return;
  const std::vector<TVexarisInputSequenceBufferItem> entries(buffer.begin(), buffer.end());
  TVexarisInputSequenceCollection* sequences = FController->FSequences.get();
  for (int i = 0; i < sequences->Count(); ++i) {
    TVexarisInputSequenceItem* sequence = sequences->Items(i);
    const int n = sequence->HotKeys()->Count();
    if (!sequence->Enabled() || n == 0 || entries.size() < std::size_t(n)) continue;
    const std::size_t first = entries.size() - std::size_t(n);
    const std::int64_t start = entries[first].Time;
    bool match = true;
    for (int k = 0; k < n && match; ++k) {
      const auto& entry = entries[first + std::size_t(k)];
      match = entry.HotKey == sequence->HotKeys()->Items(k)->HotKey() &&
              entry.Time - start < static_cast<std::int64_t>(sequence->Sensitivity());
    }
    if (!match) continue;
    sequence->TriggerSync();
    buffer.clear();
    return;
  }
}

// ---- TVexarisInputController ------------------------------------------------------------------

TVexarisInputController::TVexarisInputController(TComponent* AOwner) : TVexarisController(AOwner) {
  FEnabled = false;
  FHotKeys = std::make_unique<TVexarisHotKeyCollection>(this);
  FSequences = std::make_unique<TVexarisInputSequenceCollection>(this);
  FThread = std::make_unique<TVexarisInputThread>(this);
  SetSupported(TVexarisInputDeviceTypes{TVexarisInputDeviceType::Keyboard, TVexarisInputDeviceType::Mouse,
                                        TVexarisInputDeviceType::GamePad});
}

TVexarisInputController::~TVexarisInputController() {
  FDestroying = true;
  FEnabled = false;
  if (FThread) {
    FThread->Terminate();
    FThread->WaitFor();
  }
  {
    std::lock_guard guard(FCS);
    FThread.reset();
  }
  ClearHandlers();
  // Whatever the workers handed over and the main thread has not run yet is dropped.
  TThread::RemoveQueuedEvents(this);
  {
    std::lock_guard guard(FCS);
    FSequenceBuffer.clear();
  }
  FSequences.reset();
  FHotKeys.reset();
}

void TVexarisInputController::SetEnabled(bool Value) {
  TVexarisController::SetEnabled(Value);
  if (Designing() || !FThread || FThread->Terminated()) return;
  if (Value) {
    FThread->Resume();  // a pause asked for before the start must not outlive it
    if (!FThread->Started()) FThread->Start();
  } else {
    FThread->Pause();
  }
}

bool TVexarisInputController::GetEnabled() const { return TVexarisController::GetEnabled(); }

void TVexarisInputController::SetSupported(TVexarisInputDeviceTypes Value) {
  FSupported = Value;
  UpdateHandlers();
}

void TVexarisInputController::SetHotKeys(const TVexarisHotKeyCollection* Value) { FHotKeys->Assign(Value); }

void TVexarisInputController::SetSequences(const TVexarisInputSequenceCollection* Value) {
  std::lock_guard guard(FCS);
  FSequences->Assign(Value);
}

std::vector<TVexarisInputHandler*> TVexarisInputController::Handlers() const {
  std::lock_guard guard(FCS);
  return FHandlers;
}

std::vector<TVexarisInputSequenceBufferItem> TVexarisInputController::SequenceBuffer() const {
  std::lock_guard guard(FCS);
  return {FSequenceBuffer.begin(), FSequenceBuffer.end()};
}

void TVexarisInputController::UpdateHandlers() {
  if (Designing()) return;
  ClearHandlers();
  std::lock_guard guard(FCS);
  auto& registry = Registry();
  std::lock_guard registryGuard(registry.Lock);
  if (!registry.Classes) return;
  for (TVexarisInputHandlerClass handlerClass : *registry.Classes) {
    if (!FSupported.Contains(handlerClass->GetDeviceKind())) continue;
    TVexarisInputHandler* handler = handlerClass->Create(this);  // joins FHandlers
    handler->SetEnabled(true);
  }
}

void TVexarisInputController::ClearHandlers() {
  SetEnabled(false);
  const std::vector<TVexarisInputHandler*> handlers = Handlers();
  // Outside the lock: a handler may need it to finish its turn.
  for (TVexarisInputHandler* handler : handlers) handler->Shutdown();
  std::vector<TVexarisInputHandler*> owned;
  {
    std::lock_guard guard(FCS);
    owned.swap(FHandlers);
  }
  for (TVexarisInputHandler* handler : owned) delete handler;
}

void TVexarisInputController::AddHandler(TVexarisInputHandler* AHandler) {
  if (!AHandler) return;
  std::lock_guard guard(FCS);
  if (std::find(FHandlers.begin(), FHandlers.end(), AHandler) == FHandlers.end()) FHandlers.push_back(AHandler);
}

void TVexarisInputController::RemoveHandler(TVexarisInputHandler* AHandler) {
  {
    std::lock_guard guard(FCS);
    const auto it = std::find(FHandlers.begin(), FHandlers.end(), AHandler);
    if (it == FHandlers.end()) return;
    FHandlers.erase(it);
  }
  AHandler->Shutdown();
  delete AHandler;
}

void TVexarisInputController::ForgetHandler(TVexarisInputHandler* AHandler) {
  std::lock_guard guard(FCS);
  std::erase(FHandlers, AHandler);
}

void TVexarisInputController::ClearSequenceBuffer() {
  std::lock_guard guard(FCS);
  FSequenceBuffer.clear();
}

void TVexarisInputController::RegisterHandlerClass(TVexarisInputHandlerClass AClass) {
  Initialize();
  auto& registry = Registry();
  std::lock_guard guard(registry.Lock);
  if (!registry.Classes) registry.Classes = std::make_unique<std::vector<TVexarisInputHandlerClass>>();
  registry.Classes->push_back(AClass);
}

void TVexarisInputController::UnregisterHandlerClass(TVexarisInputHandlerClass AClass) {
  auto& registry = Registry();
  std::lock_guard guard(registry.Lock);
  if (!registry.Classes) return;
  const auto it = std::find(registry.Classes->begin(), registry.Classes->end(), AClass);
  if (it != registry.Classes->end()) registry.Classes->erase(it);
}

void TVexarisInputController::Initialize() {
  auto& registry = Registry();
  std::lock_guard guard(registry.Lock);
  if (!registry.Classes) registry.Classes = std::make_unique<std::vector<TVexarisInputHandlerClass>>();
}

void TVexarisInputController::Finalize() {
  auto& registry = Registry();
  std::lock_guard guard(registry.Lock);
  registry.Classes.reset();
}

std::vector<TVexarisInputHandlerClass> TVexarisInputController::RegisteredHandlerClasses() {
  auto& registry = Registry();
  std::lock_guard guard(registry.Lock);
  return registry.Classes ? *registry.Classes : std::vector<TVexarisInputHandlerClass>();
}

TVexarisInputHandler* TVexarisInputController::GetHandler(TVexarisInputDeviceType ADevice) const {
  std::lock_guard guard(FCS);
  for (TVexarisInputHandler* handler : FHandlers) {
    if (handler->Kind() == ADevice) return handler;
  }
  return nullptr;
}

TVexarisHotKeyItem* TVexarisInputController::AddHotKey(const std::string& AName) {
  std::lock_guard guard(FCS);
  auto* item = static_cast<TVexarisHotKeyItem*>(FHotKeys->Add());
  item->SetName(AName);
  return item;
}

TVexarisHotKeyItem* TVexarisInputController::GetOrAddHotKey(const std::string& AName) {
  std::lock_guard guard(FCS);
  const int index = IndexOfHotKey(AName);
  return index >= 0 ? FHotKeys->Items(index) : AddHotKey(AName);
}

int TVexarisInputController::IndexOfHotKey(const std::string& AName) const {
  std::lock_guard guard(FCS);
  for (int i = 0; i < FHotKeys->Count(); ++i) {
    if (FHotKeys->Items(i)->DisplayName() == AName) return i;
  }
  return -1;
}

int TVexarisInputController::IndexOfHotKey(const TVexarisHotKeyItem* AKey) const {
  std::lock_guard guard(FCS);
  for (int i = 0; i < FHotKeys->Count(); ++i) {
    if (FHotKeys->Items(i) == AKey) return i;
  }
  return -1;
}

bool TVexarisInputController::HotKeyExists(const std::string& AName) const { return IndexOfHotKey(AName) >= 0; }

void TVexarisInputController::RemoveHotKey(const std::string& AName) {
  std::lock_guard guard(FCS);
  const int index = IndexOfHotKey(AName);
  if (index >= 0) FHotKeys->Delete(index);
  FHotKeys->SetUpdateRawMap();
}

void TVexarisInputController::RemoveHotKey(TVexarisHotKeyItem* AKey) {
  std::lock_guard guard(FCS);
  const int index = IndexOfHotKey(AKey);
  if (index >= 0) FHotKeys->Delete(index);
  FHotKeys->SetUpdateRawMap();
}

void TVexarisInputController::HotKeyRemoved(TVexarisHotKeyItem* AKey) {
  if (FSequences) {
    for (int i = 0; i < FSequences->Count(); ++i) {
      TVexarisInputSequenceHotKeyCollection* keys = FSequences->Items(i)->HotKeys();
      for (int k = keys->Count() - 1; k >= 0; --k) {
        if (keys->Items(k)->HotKey() == AKey) keys->Delete(k);
      }
    }
  }
  std::erase_if(FSequenceBuffer, [&](const TVexarisInputSequenceBufferItem& entry) { return entry.HotKey == AKey; });
}

TVexarisInputSequenceItem* TVexarisInputController::AddSequence(const std::string& AName,
                                                                const std::vector<TVexarisHotKeyItem*>& AHotKeys) {
  if (AHotKeys.empty()) return nullptr;
  std::lock_guard guard(FCS);
  auto* sequence = static_cast<TVexarisInputSequenceItem*>(FSequences->Add());
  sequence->SetName(AName);
  const std::size_t count = std::min(AHotKeys.size(), MaxSequenceHotKeys);
  for (std::size_t i = 0; i < count; ++i) {
    static_cast<TVexarisInputSequenceHotKeyItem*>(sequence->HotKeys()->Add())->SetHotKey(AHotKeys[i]);
  }
  return sequence;
}

bool TVexarisInputController::GetPersistentMessage(TVexarisInputDeviceType ADevice, std::int64_t ACode,
                                                   TVexarisInputMessage& AMessage) const {
  AMessage = TVexarisInputMessage();
  if (Designing()) return false;
  TVexarisInputHandler* handler = GetHandler(ADevice);
  if (!handler) return false;
  return handler->Buffer()->Get(ACode, AMessage);
}

bool TVexarisInputController::GetLastMousePosition(TPoint& APos) const {
  APos = TPoint();
  TVexarisInputMessage message;
  if (!GetPersistentMessage(TVexarisInputDeviceType::Mouse, INPUT_MOUSE_MOVE, message)) return false;
  return message.Data.TryAsType(APos);
}

bool TVexarisInputController::GetLastGamePadTriggers(TPoint& APos) const {
  APos = TPoint();
  TVexarisInputMessage message;
  const bool left = GetPersistentMessage(TVexarisInputDeviceType::GamePad, INPUT_GAMEPAD_LEFT_TRIGGER, message);
  if (left) APos.X = static_cast<std::int32_t>(message.WParam);
  const bool right = GetPersistentMessage(TVexarisInputDeviceType::GamePad, INPUT_GAMEPAD_RIGHT_TRIGGER, message);
  if (right) APos.Y = static_cast<std::int32_t>(message.WParam);
  return left || right;
}

bool TVexarisInputController::GetLastGamePadThumbstickPosLeft(TPointF& APos) const {
  APos = TPointF();
  TVexarisInputMessage message;
  if (!GetPersistentMessage(TVexarisInputDeviceType::GamePad, INPUT_GAMEPAD_LEFT_THUMBSTICK, message)) return false;
  return message.Data.TryAsType(APos);
}

bool TVexarisInputController::GetLastGamePadThumbstickPosRight(TPointF& APos) const {
  APos = TPointF();
  TVexarisInputMessage message;
  if (!GetPersistentMessage(TVexarisInputDeviceType::GamePad, INPUT_GAMEPAD_RIGHT_THUMBSTICK, message)) return false;
  return message.Data.TryAsType(APos);
}

void TVexarisInputController::NotifyMessage(TVexarisInputMode /*AMode*/) {
  std::lock_guard guard(FCS);
  if (FThread) FThread->Notify();
}

bool TVexarisInputController::DetectedSince(std::uint64_t AMark) const {
  return !GetEnabled() || FDestroying || FChecksDone > AMark;
}

void TVexarisInputController::Deliver(std::function<void()> AProc, bool ASynchronous) {
  if (!CanDeliver()) return;
  // Runs only while the controller lives: the destructor drops what is still queued, and a
  // call that runs while it waits for its workers finds it destroying.
  auto guarded = [this, proc = std::move(AProc)] {
    if (!FDestroying) proc();
  };
  if (ASynchronous) {
    TThread::Synchronize(this, std::move(guarded));
  } else {
    TThread::Queue(this, std::move(guarded));
  }
}

void TVexarisInputController::DispatchKeyMessage(TVexarisInputMode AMode, int AKey) {
  Deliver(
      [this, AMode, AKey] {
        if (AMode == TVexarisInputMode::Activated) {
          if (FOnKeyDown) FOnKeyDown(this, AKey);
        } else if (FOnKeyUp) {
          FOnKeyUp(this, AKey);
        }
      },
      false);
}

void TVexarisInputController::DispatchMouseMessage(TVexarisMouseState AEvent, TVexarisMouseStates AStates,
                                                   TPointF APos, int AFlags) {
  Deliver(
      [this, AEvent, AStates, APos, AFlags] {
        try {
          switch (AEvent) {
            case TVexarisMouseState::LButtonDown:
            case TVexarisMouseState::RButtonDown:
            case TVexarisMouseState::MButtonDown:
            case TVexarisMouseState::X1ButtonDown:
            case TVexarisMouseState::X2ButtonDown:
              if (FOnMouseDown) FOnMouseDown(this, AStates, APos);
              break;
            case TVexarisMouseState::LButtonUp:
            case TVexarisMouseState::RButtonUp:
            case TVexarisMouseState::MButtonUp:
            case TVexarisMouseState::X1ButtonUp:
            case TVexarisMouseState::X2ButtonUp:
              if (FOnMouseUp) FOnMouseUp(this, AStates, APos);
              break;
            case TVexarisMouseState::LButtonDblClick:
            case TVexarisMouseState::RButtonDblClick:
            case TVexarisMouseState::MButtonDblClick:
            case TVexarisMouseState::X1ButtonDblClick:
            case TVexarisMouseState::X2ButtonDblClick:
              if (FOnMouseDblClick) FOnMouseDblClick(this, AStates, APos);
              break;
            case TVexarisMouseState::MouseMove:
              if (FOnMouseMove) FOnMouseMove(this, AStates, APos);
              break;
            case TVexarisMouseState::MouseWheel:
              if (FOnMouseWheel) FOnMouseWheel(this, APos, AFlags);
              break;
          }
        } catch (const std::exception& e) {
          Log::d(Format("unexpected mouse event error: %s", {std::string(e.what())}));
        }
      },
      false);
}

void TVexarisInputController::DispatchGamePadMessage(std::int64_t AEvent, TVexarisGamePadButtons AButtons,
                                                     TVexarisInputMode AMode, TPointF APos, std::uint64_t AFlags) {
  const bool stick = AEvent == INPUT_GAMEPAD_LEFT_THUMBSTICK || AEvent == INPUT_GAMEPAD_RIGHT_THUMBSTICK;
  Deliver(
      [this, AEvent, AButtons, AMode, APos, AFlags] {
        try {
          if (AEvent == INPUT_GAMEPAD_CONNECT) {
            if (FOnGamePadConnect) FOnGamePadConnect(this, AEvent, static_cast<int>(AFlags));
          } else if (AEvent == INPUT_GAMEPAD_DISCONNECT) {
            if (FOnGamePadDisconnect) FOnGamePadDisconnect(this, AEvent, static_cast<int>(AFlags));
          } else if (IsButtonCode(AEvent)) {
            if (AMode == TVexarisInputMode::Activated) {
              if (FOnGamePadButtonDown) FOnGamePadButtonDown(this, AEvent, AButtons);
            } else if (FOnGamePadButtonUp) {
              FOnGamePadButtonUp(this, AEvent, AButtons);
            }
          } else if (AEvent == INPUT_GAMEPAD_LEFT_TRIGGER || AEvent == INPUT_GAMEPAD_RIGHT_TRIGGER) {
            if (FOnGamePadTrigger) {
              FOnGamePadTrigger(this, AEvent, AButtons, static_cast<std::uint8_t>(std::lround(APos.X)), AFlags);
            }
          } else if (AEvent == INPUT_GAMEPAD_LEFT_THUMBSTICK || AEvent == INPUT_GAMEPAD_RIGHT_THUMBSTICK) {
            if (FOnGamePadFeedback) FOnGamePadFeedback(this, AEvent, AButtons, APos, AFlags);
          }
        } catch (const std::exception& e) {
          Log::d(Format("unexpected mouse event error: %s", {std::string(e.what())}));
        }
      },
      stick);
}

void TVexarisInputController::SetCursorPos(TPoint APoint) {
  TVexarisInputHandler* handler = GetHandler(TVexarisInputDeviceType::Mouse);
  if (auto* mouse = dynamic_cast<TVexarisCustomMouseHandler*>(handler)) mouse->SetCursorPos(APoint);
}

void TVexarisInputController::WatchAction(TBasicAction* AAction) {
  if (AAction) FreeNotification(AAction);
}

void TVexarisInputController::Notification(TComponent* AComponent, TOperation AOperation) {
  TVexarisController::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  std::lock_guard guard(FCS);
  if (FHotKeys) {
    for (int i = 0; i < FHotKeys->Count(); ++i) {
      if (FHotKeys->Items(i)->Action() == AComponent) FHotKeys->Items(i)->SetAction(nullptr);
    }
  }
  if (FSequences) {
    for (int i = 0; i < FSequences->Count(); ++i) {
      if (FSequences->Items(i)->Action() == AComponent) FSequences->Items(i)->SetAction(nullptr);
    }
  }
}

void InitializeVexarisControllerInput() {
  TClassRegistry::RegisterClass<TVexarisInputController>("Vexaris.Controller.Input.TVexarisInputController");
  TVexarisInputController::Initialize();
}

void FinalizeVexarisControllerInput() {
  TVexarisInputController::Finalize();
  TClassRegistry::UnRegisterClass("Vexaris.Controller.Input.TVexarisInputController");
}

}  // namespace Vexaris
