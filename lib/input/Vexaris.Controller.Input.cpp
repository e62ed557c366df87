// The input controller: its handlers and their class registry, hot-key and sequence management,
// the lock of the collections it owns, and the hand-over of device events to the main thread.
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

constexpr std::size_t MaxSequenceHotKeys = 16;

struct TRegistry {
  TCriticalSection Lock;
  std::unique_ptr<std::vector<TVexarisInputHandlerClass>> Classes;
};

// The registry is built at its first use, so a unit that registers a class during static
// initialisation finds it ready whatever the link order. Classes is null before Initialize and
// after Finalize, and users have to allow for that.
TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

// The range test depends on the button codes from INPUT_GAMEPAD_DPAD_UP to INPUT_GAMEPAD_BUTTON_B
// being consecutive in the constants; a code placed between them would count as a button.
bool IsButtonCode(std::int64_t ACode) {
  return (ACode >= INPUT_GAMEPAD_DPAD_UP && ACode <= INPUT_GAMEPAD_BUTTON_B) || ACode == INPUT_GAMEPAD_BUTTON_X ||
         ACode == INPUT_GAMEPAD_BUTTON_Y;
}

}  // namespace

// ---- Lock of the owning controller ------------------------------------------------------------

std::unique_lock<TCriticalSection> LockOwningController(const TPersistent* AObject) {
  // Items sit in collections that belong to items (inputs of a hot key, hot keys of a sequence);
  // the walk up is short and bounded.
  for (int depth = 0; AObject && depth < 8; ++depth) {
    // For an input of a hot key the walk takes five steps: the input, its collection, the hot key,
    // the hot-key collection and the controller. That stays within the limit of eight.
    if (const auto* controller = dynamic_cast<const TVexarisInputController*>(AObject)) {
      return std::unique_lock<TCriticalSection>(controller->ControllerLock());
    }
    if (const auto* collection = dynamic_cast<const TCollection*>(AObject)) {
      AObject = collection->Owner();
    } else if (const auto* item = dynamic_cast<const TCollectionItem*>(AObject)) {
      AObject = item->Collection();
    } else {
      break;
    }
  }
  // An object without a controller above it gets an empty lock, and the caller then works
  // unlocked.
  return {};
}

// The changing methods of collections and items hold the controller's lock until they return, so
// that another thread holding it does not meet a half-changed list.
TCollectionItem* TVexarisInputCollection::Add() {
  auto lock = LockOwningController(this);
  return TOwnedCollection::Add();
}

TCollectionItem* TVexarisInputCollection::Insert(int AIndex) {
  auto lock = LockOwningController(this);
  return TOwnedCollection::Insert(AIndex);
}

void TVexarisInputCollection::Assign(const TPersistent* ASource) {
  auto lock = LockOwningController(this);
  TOwnedCollection::Assign(ASource);
}

void TVexarisInputCollectionItem::SetIndex(int AValue) {
  auto lock = LockOwningController(this);
  TCollectionItem::SetIndex(AValue);
}

void TVexarisInputCollectionItem::LeaveCollection() {
  // The lock has to be found before the item leaves; afterwards the walk up would no longer reach
  // the controller.
  auto lock = LockOwningController(this);
  SetCollection(nullptr);
}

// ---- TVexarisInputController ------------------------------------------------------------------

namespace {
// Registering and unregistering both use this name, so the two have to stay the same.
constexpr const char* ControllerClassName = "Vexaris.Controller.Input.TVexarisInputController";
}  // namespace

// The collections and the thread object have to exist before SetSupported, because that call
// builds the handlers and on the way pauses the thread. The thread itself does not run until the
// controller is enabled.
TVexarisInputController::TVexarisInputController(TComponent* AOwner) : TVexarisController(AOwner) {
  RegisterVexarisControllerInputProperties();
  // A form that holds one reads back.
  TClassRegistry::RegisterClass<TVexarisInputController>(ControllerClassName);
  ChargeFormRead(ControllerBytes);
  FEnabled = false;
  FHotKeys = std::make_unique<TVexarisHotKeyCollection>(this);
  FSequences = std::make_unique<TVexarisInputSequenceCollection>(this);
  FThread = std::make_unique<TVexarisInputThread>(this);
  SetSupported(TVexarisInputDeviceTypes{TVexarisInputDeviceType::Keyboard, TVexarisInputDeviceType::Mouse,
                                        TVexarisInputDeviceType::GamePad});
}

// The producers are stopped before their targets go: first the detection thread, then the
// handlers, then the queued calls, and the collections last. FDestroying is set first so that a
// delivery which still gets to run does nothing.
TVexarisInputController::~TVexarisInputController() {
  FDestroying = true;
  FEnabled = false;
  if (FThread) {
    FThread->Terminate();
    FThread->WaitFor();
  }
  {
    // The wait above is done without the lock, since the thread may need it to finish. The reset
    // takes it because NotifyMessage tests and uses FThread under the same lock.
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
  // Sequences refer to hot keys and therefore go first. HotKeyRemoved tests FSequences for null,
  // which covers hot keys removed after this point.
  FSequences.reset();
  FHotKeys.reset();
}

// While a form is loading the value is only put aside in FEnabledRead, so the thread does not
// start on a half-read controller.
void TVexarisInputController::SetEnabled(bool Value) {
  if (ComponentState().Contains(csLoading)) {
    FEnabledRead = Value;
    return;
  }
  ApplyEnabled(Value);
}

// Switches the flag and the detection thread together. Enabling a controller that is already
// enabled keeps its stored releases and its start time.
void TVexarisInputController::ApplyEnabled(bool Value) {
  if (Value && !GetEnabled()) {
    // What was released while the controller slept fires nothing now: the releases stored
    // meanwhile go, and a release of then that a handler reads later is not stored
    // (ReleaseMissed).
    std::lock_guard guard(FCS);
    for (TVexarisInputHandler* handler : FHandlers) {
      handler->Buffer()->ClearSelectedMessages(TVexarisInputMode::Deactivated);
    }
    // The time is set before the flag. ReleaseMissed takes no lock, and in the other order it
    // could see an enabled controller with the previous start time.
    FEnabledAt = Clock::TickCount64();
    TVexarisController::SetEnabled(true);
  } else {
    TVexarisController::SetEnabled(Value);
  }
  // At design time, or once the thread has been told to stop, only the flag changes.
  if (Designing() || !FThread || FThread->Terminated()) return;
  if (Value) {
    FThread->Resume();  // a pause asked for before the start must not outlive it
    if (!FThread->Started()) FThread->Start();
  } else {
    FThread->Pause();
  }
}

bool TVexarisInputController::GetEnabled() const { return TVexarisController::GetEnabled(); }

// The lock is released before the handlers are rebuilt, because shutting them down must happen
// without it.
void TVexarisInputController::SetSupported(TVexarisInputDeviceTypes Value) {
  {
    std::lock_guard guard(FCS);  // the detection thread reads it during a check
    FSupported = Value;
  }
  UpdateHandlers();
}

void TVexarisInputController::SetHotKeys(const TVexarisHotKeyCollection* Value) { FHotKeys->Assign(Value); }

void TVexarisInputController::SetSequences(const TVexarisInputSequenceCollection* Value) {
  std::lock_guard guard(FCS);
  FSequences->Assign(Value);
}

// Returns a copy, so the caller can go through it without the lock. The handlers still belong to
// the controller and can be deleted while the copy exists.
std::vector<TVexarisInputHandler*> TVexarisInputController::Handlers() const {
  std::lock_guard guard(FCS);
  return FHandlers;
}

std::vector<TVexarisInputSequenceBufferItem> TVexarisInputController::SequenceBuffer() const {
  std::lock_guard guard(FCS);
  return {FSequenceBuffer.begin(), FSequenceBuffer.end()};
}

// Replaces all handlers with a new one for each registered class of a supported kind.
// ClearHandlers disables the controller and nothing here enables it again, so SetEnabled(true) has
// to follow.
void TVexarisInputController::UpdateHandlers() {
  if (Designing()) return;
  ClearHandlers();
  std::lock_guard guard(FCS);
  auto& registry = Registry();
  // FCS is taken before the registry lock; code that needs both has to keep this order, or two
  // threads can block each other.
  std::lock_guard registryGuard(registry.Lock);
  if (!registry.Classes) return;
  for (TVexarisInputHandlerClass handlerClass : *registry.Classes) {
    if (!FSupported.Contains(handlerClass->GetDeviceKind())) continue;
    TVexarisInputHandler* handler = handlerClass->Create(this);  // joins FHandlers
    handler->SetEnabled(true);
  }
}

// Works in three steps: disable and shut down on a copy of the list, empty the list under the
// lock, then delete outside it. Other threads thus find either a handler that is not yet deleted
// or no handler.
void TVexarisInputController::ClearHandlers() {
  ApplyEnabled(false);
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

// Null and duplicates are ignored; a handler listed twice would be deleted twice by ClearHandlers.
void TVexarisInputController::AddHandler(TVexarisInputHandler* AHandler) {
  if (!AHandler) return;
  std::lock_guard guard(FCS);
  if (std::find(FHandlers.begin(), FHandlers.end(), AHandler) == FHandlers.end()) FHandlers.push_back(AHandler);
}

// Only a handler on the list is shut down and deleted; one that is unknown stays with the caller.
// Taking it off the list first means GetHandler can no longer hand it out.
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

// Drops the entry without shutting down or deleting the handler, unlike RemoveHandler.
void TVexarisInputController::ForgetHandler(TVexarisInputHandler* AHandler) {
  std::lock_guard guard(FCS);
  std::erase(FHandlers, AHandler);
}

void TVexarisInputController::ClearSequenceBuffer() {
  std::lock_guard guard(FCS);
  FSequenceBuffer.clear();
}

// Controllers that already exist pick up the class at their next UpdateHandlers. A class
// registered twice is listed twice and yields two handlers.
void TVexarisInputController::RegisterHandlerClass(TVexarisInputHandlerClass AClass) {
  Initialize();
  auto& registry = Registry();
  std::lock_guard guard(registry.Lock);
  // Tested again because Finalize may have run between Initialize and the taking of the lock.
  if (!registry.Classes) registry.Classes = std::make_unique<std::vector<TVexarisInputHandlerClass>>();
  registry.Classes->push_back(AClass);
}

// Removes one entry per call. After Finalize there is no list, and the call does nothing.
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

// Returns the first handler of the kind. The lock ends with the call, so the pointer is good only
// until the handlers are next rebuilt or removed.
TVexarisInputHandler* TVexarisInputController::GetHandler(TVexarisInputDeviceType ADevice) const {
  std::lock_guard guard(FCS);
  for (TVexarisInputHandler* handler : FHandlers) {
    if (handler->Kind() == ADevice) return handler;
  }
  return nullptr;
}

// Does not look for an existing key of that name; GetOrAddHotKey does.
TVexarisHotKeyItem* TVexarisInputController::AddHotKey(const std::string& AName) {
  std::lock_guard guard(FCS);
  auto* item = static_cast<TVexarisHotKeyItem*>(FHotKeys->Add());
  item->SetName(AName);
  return item;
}

// The search and the addition share one lock, so two threads asking for the same name do not both
// add it. The inner calls take FCS again, so it has to allow re-entry by the same thread.
TVexarisHotKeyItem* TVexarisInputController::GetOrAddHotKey(const std::string& AName) {
  std::lock_guard guard(FCS);
  const int index = IndexOfHotKey(AName);
  return index >= 0 ? FHotKeys->Items(index) : AddHotKey(AName);
}

// Compares the display name exactly and gives the first match, so a later duplicate can be reached
// only through its pointer.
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

// Clears the references to a hot key that is going away, which would otherwise dangle in sequences
// and in the buffer. It takes no lock itself and relies on the caller holding FCS.
void TVexarisInputController::HotKeyRemoved(TVexarisHotKeyItem* AKey) {
  if (FSequences) {
    for (int i = 0; i < FSequences->Count(); ++i) {
      TVexarisInputSequenceHotKeyCollection* keys = FSequences->Items(i)->HotKeys();
      // Runs backwards because Delete moves the later entries down by one.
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
  // Further hot keys are dropped without notice: of 20 passed in, the first 16 are used.
  const std::size_t count = std::min(AHotKeys.size(), MaxSequenceHotKeys);
  for (std::size_t i = 0; i < count; ++i) {
    static_cast<TVexarisInputSequenceHotKeyItem*>(sequence->HotKeys()->Add())->SetHotKey(AHotKeys[i]);
  }
  return sequence;
}

// The output is reset first, so on the early exits the caller gets an empty message and not an old
// one.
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

// X takes the left trigger and Y the right. One known trigger is enough for true, and the other
// then reads 0.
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

// The mode plays no part: each message just wakes the detection thread, if there still is one.
void TVexarisInputController::NotifyMessage(TVexarisInputMode /*AMode*/) {
  std::lock_guard guard(FCS);
  if (FThread) FThread->Notify();
}

// With FEnabledAt at 5000, a release at 4990 counts as missed and one at 5000 does not. ATime has
// to come from the same tick clock.
bool TVexarisInputController::ReleaseMissed(std::uint64_t ATime) const {
  return !GetEnabled() || ATime < FEnabledAt;
}

// Says whether a check has finished since FChecksDone stood at AMark: a mark of 7 is met at 8. A
// disabled or dying controller also answers true, so that a caller does not wait for a check that
// will not come.
bool TVexarisInputController::DetectedSince(std::uint64_t AMark) const {
  return !GetEnabled() || FDestroying || FChecksDone > AMark;
}

// Brings a call to the main thread. The synchronous form holds the calling thread until the call
// has run, the other returns at once, so the procedure must capture what it needs by value.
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
        // The event handlers are looked up when the call runs, not when it is queued, so one
        // removed in the meantime is not called.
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
        // An exception from an application's handler is logged here and does not travel on into
        // the main thread's queue.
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
  // Stick events are delivered synchronously: the sender waits for each one, so a moving stick
  // cannot fill the queue faster than the main thread empties it.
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
              // The trigger value travels in APos.X and is rounded back to a byte, so 127.6
              // becomes 128.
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

// Does nothing when there is no mouse handler or it is of another class.
void TVexarisInputController::SetCursorPos(TPoint APoint) {
  TVexarisInputHandler* handler = GetHandler(TVexarisInputDeviceType::Mouse);
  if (auto* mouse = dynamic_cast<TVexarisCustomMouseHandler*>(handler)) mouse->SetCursorPos(APoint);
}

// Asks to be told when the action is freed; Notification then clears the references to it.
void TVexarisInputController::WatchAction(TBasicAction* AAction) {
  if (AAction) FreeNotification(AAction);
}

void TVexarisInputController::Notification(TComponent* AComponent, TOperation AOperation) {
  TVexarisController::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  std::lock_guard guard(FCS);
  if (FHotKeys) {
    // The loop goes on after a match because several hot keys can share one action.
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
  RegisterVexarisControllerInputProperties();
  TClassRegistry::RegisterClass<TVexarisInputController>(ControllerClassName);
  TVexarisInputController::Initialize();
}

// Controllers created after this get no handlers until a handler class is registered again.
void FinalizeVexarisControllerInput() {
  TVexarisInputController::Finalize();
  TClassRegistry::UnRegisterClass(ControllerClassName);
}

namespace {
// Once a process: a controller finalised stays unregistered.
void RegisterInputClasses() {
  static std::once_flag Once;
  std::call_once(Once, InitializeVexarisControllerInput);
}
}  // namespace

// A program that links the input controller finds its class at its first look-up.
VEXARIS_CLASS_REGISTRAR(VexarisInputRegistrar, RegisterInputClasses)

}  // namespace Vexaris

