#pragma once
// The input controller: a non-visual component that owns one handler thread per supported
// device kind, the hot keys, the input sequences and the detection thread, and that delivers
// device events, hot-key and sequence triggers on the main thread.
//
// Threads: handler threads poll their devices and fill their message buffers; the detection
// thread matches the buffers against the hot keys and sequences while it holds the controller
// lock; everything the application sees runs on the main thread through the main-thread queue
// (thumb-stick positions through Synchronize). Lock order: controller lock, then the handler
// registry lock or one buffer lock.
//
// The controller's properties, hot keys and sequences (adding, removing, editing, assigning) are
// the main thread's: a hot key's queued trigger runs there and reads the hot key and its
// collection unlocked, so removing a hot key on another thread may free it under the trigger.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Vexaris.Controller.Input.Types.h"
#include "utils/Vexaris.Controller.h"
#include "rtl/Collections.h"
#include "rtl/Locks.h"
#include "rtl/Threads.h"
#include "rtl/Types.h"
#include "ui/Actions.h"

namespace Vexaris {

class TVexarisInputController;
class TVexarisInputHandler;
class TVexarisHotKeyItem;
class TVexarisHotKeyCollection;
class TVexarisInputSequenceItem;
class TVexarisInputSequenceCollection;
class TVexarisInputThread;

// ---- Message buffer ---------------------------------------------------------------------------

// One handler's messages, at most one per input code (the latest). Every operation holds the
// buffer lock for its whole duration; messages are copied in and out whole.
class TVexarisInputMessageBuffer {
public:
  TVexarisInputMessageBuffer() = default;
  virtual ~TVexarisInputMessageBuffer() = default;
  TVexarisInputMessageBuffer(const TVexarisInputMessageBuffer&) = delete;
  TVexarisInputMessageBuffer& operator=(const TVexarisInputMessageBuffer&) = delete;

  void Lock() { FCS.Enter(); }
  void Unlock() { FCS.Leave(); }
  // Stores the message under its code, replacing any message of that code.
  virtual void Add(const TVexarisInputMessage& AMessage);
  virtual void Remove(std::int64_t ACode);
  // False and a zero-filled message when the code is absent.
  virtual bool Get(std::int64_t ACode, TVexarisInputMessage& AMessage) const;
  virtual bool Contains(std::int64_t ACode) const;
  // The codes of the stored non-persistent messages of that mode, at most four, ascending.
  // Codes are taken in ascending order, presses before lasting states (IsLastingInputCode).
  virtual TVexarisHotKeyInputRaw GetRawKey(TVexarisInputMode AMode) const;
  void Clear();
  void ClearSelectedMessages(TVexarisInputMode AMode);
  int Count() const;

private:
  mutable TCriticalSection FCS;
  std::map<std::int64_t, TVexarisInputMessage> FMap;
};

// ---- Handler threads --------------------------------------------------------------------------

// A class reference to a handler class: its device kind and how to make one.
struct TVexarisInputHandlerClassRec {
  const char* ClassName;
  TVexarisInputDeviceType (*GetDeviceKind)();
  TVexarisInputHandler* (*Create)(TVexarisInputController* ACtrl);
};
using TVexarisInputHandlerClass = const TVexarisInputHandlerClassRec*;

template <class T>
TVexarisInputHandlerClass HandlerClassOf(const char* AClassName) {
  static const TVexarisInputHandlerClassRec LRec{
      AClassName, &T::GetDeviceKind, [](TVexarisInputController* ACtrl) -> TVexarisInputHandler* { return new T(ACtrl); }};
  return &LRec;
}

// A worker that initialises its device, polls it every Sensitivity milliseconds and finalises
// it, all on its own thread. It is created idle; setting Enabled starts or resumes it, clearing
// it pauses it (cooperatively: the thread stops at its next turn, holding no lock).
// A derived handler stops the thread (TerminateAndWait) in its own destructor.
class TVexarisInputHandler : public TThread {
public:
  ~TVexarisInputHandler() override;

  TVexarisInputDeviceType Kind() const { return FKind; }
  TVexarisInputController* Controller() const { return FController; }
  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool Value);
  int Sensitivity() const { return FSensitivity; }
  virtual void SetSensitivity(int Value);
  TVexarisInputMessageBuffer* Buffer() const { return FBuffer.get(); }

  void Changed(TVexarisInputMode AMode) { NotifyController(AMode); }
  // Clears the enabled flag, requests termination and waits for the thread (on the main thread
  // the main-thread queue keeps running meanwhile).
  void Shutdown();

protected:
  // Joins ACtrl's handler list (when given); the thread does not run until Enabled is set.
  TVexarisInputHandler(TVexarisInputController* ACtrl, TVexarisInputDeviceType AKind);

  // Wakes the detection thread when the controller is enabled.
  virtual void NotifyController(TVexarisInputMode AMode);
  virtual void InitializeDevice() = 0;
  virtual void FinalizeDevice() = 0;
  virtual void PollDevice() = 0;
  void Execute() override;

  // A press must be seen by the detection thread before its release may replace it in the
  // buffer, or a quick tap would never match a hot key. StorePress stores an Activated message
  // and notes its press (NotePress notes one alone). AfterPressesSeen runs ARelease at once when the detection thread has looked since the
  // presses of ACodes were noted (or nothing will look) and nothing is held before it; otherwise
  // it is held, in order, and runs at the start of a later poll. ARelease gets the codes still
  // due (CancelRelease takes codes out).
  using TReleaseAction = std::function<void(const std::vector<std::int64_t>& ACodes)>;
  void NotePress(std::int64_t ACode);
  // Both under the controller lock: a detection check then either reads the press or is not
  // counted as having seen it.
  void StorePress(const TVexarisInputMessage& AMessage);
  // Stores the releases of an input that happened at ATime, unless the controller was disabled
  // then: their codes then just leave the buffer, and the result is false (nothing may fire or be
  // reported for them). Under the controller lock, so an enabling is wholly before or after it.
  bool StoreReleases(std::uint64_t ATime, const std::vector<TVexarisInputMessage>& AMessages);
  // Whether a detection check has looked since the press of ACode was noted (or none will look).
  bool PressSeen(std::int64_t ACode) const { return PressesSeen({ACode}); }
  void AfterPressesSeen(std::vector<std::int64_t> ACodes, TReleaseAction ARelease);
  // Pressed again before its release was stored: it stays pressed, so its held release goes (an
  // action whose last code goes is dropped).
  void CancelRelease(std::int64_t ACode);
  // Drops every held action (the device was switched off) and returns the codes they named.
  std::vector<std::int64_t> DropHeldReleases();
  // Runs the held actions whose presses the detection thread has seen, in order (every poll
  // starts with it).
  void RunSeenReleases();

  TVexarisInputController* FController;
  TVexarisInputDeviceType FKind = TVexarisInputDeviceType::Keyboard;
  std::atomic<bool> FEnabled{false};
  std::atomic<int> FSensitivity{10};
  std::unique_ptr<TVexarisInputMessageBuffer> FBuffer;

private:
  struct THeldRelease {
    std::vector<std::int64_t> Codes;
    TReleaseAction Action;
  };
  void SafePoll();
  bool PressesSeen(const std::vector<std::int64_t>& ACodes) const;
  void RunRelease(THeldRelease& ARelease);

  // Handler thread only.
  std::map<std::int64_t, std::uint64_t> FPressMarks;
  std::deque<THeldRelease> FHeldReleases;
};

// ---- Collections the detection thread walks --------------------------------------------------

// The lock of the controller that owns AObject (a collection or an item, directly or through the
// items and collections above it); an empty lock when no controller owns it.
std::unique_lock<TCriticalSection> LockOwningController(const TPersistent* AObject);

// The detection thread walks the hot keys, their inputs and the sequences under the controller
// lock, so every change of their structure holds it too: adding, inserting and assigning here,
// removing and moving in the items (TVexarisInputCollectionItem).
class TVexarisInputCollection : public TOwnedCollection {
public:
  using TOwnedCollection::TOwnedCollection;
  TCollectionItem* Add() override;
  TCollectionItem* Insert(int AIndex);
  void Assign(const TPersistent* ASource) override;
};

class TVexarisInputCollectionItem : public TCollectionItem {
public:
  using TCollectionItem::TCollectionItem;
  void SetIndex(int AValue) override;

protected:
  // Leaves the collection under the owning controller's lock. Every derived destructor calls it
  // first, so the detection thread never meets a half-destroyed item.
  void LeaveCollection();
};

// ---- Hot keys ---------------------------------------------------------------------------------

class TVexarisHotKeyInputItem;

// A hot key reduced to up to four sorted codes per device kind.
struct TVexarisHotKeyRaw {
  std::array<TVexarisHotKeyInputRaw, VexarisInputDeviceTypeCount> Inputs{};

  static TVexarisHotKeyRaw Create() { return TVexarisHotKeyRaw(); }
  TVexarisHotKeyInputRaw& operator[](TVexarisInputDeviceType AKind) { return Inputs[std::size_t(AKind)]; }
  const TVexarisHotKeyInputRaw& operator[](TVexarisInputDeviceType AKind) const { return Inputs[std::size_t(AKind)]; }
  // Appends the input's code to its kind's slot; a fifth input of one kind is ignored.
  void AddInput(const TVexarisHotKeyInputItem* AInput);
  void Sort();
  int GetWeight() const;
  bool Contains(const TVexarisHotKeyRaw& AKey) const;
  std::string ToString() const;

  friend bool operator==(const TVexarisHotKeyRaw&, const TVexarisHotKeyRaw&) = default;
};

using TVexarisOnHotKeyTriggered =
    std::function<void(TVexarisHotKeyItem* AItem, const TVexarisHotKeyRaw& ACurrentInput, TVexarisInputMode AMode)>;

// One input of a hot key.
class TVexarisHotKeyInputItem : public TVexarisInputCollectionItem {
public:
  explicit TVexarisHotKeyInputItem(TCollection* ACollection) : TVexarisInputCollectionItem(ACollection) {}
  ~TVexarisHotKeyInputItem() override { LeaveCollection(); }

  TVexarisInputDeviceType Kind() const { return FKind; }
  void SetKind(TVexarisInputDeviceType AValue);
  std::int64_t Code() const { return FCode; }
  void SetCode(std::int64_t AValue);
  void Assign(const TPersistent* ASource) override;
  // Marks the raw maps of the hot-key collection for rebuild.
  virtual void InputChanged();

protected:
  std::string GetDisplayName() const override { return FName; }
  void DoSetDisplayName(const std::string& AValue) override { FName = AValue; }

private:
  std::string FName;
  TVexarisInputDeviceType FKind = TVexarisInputDeviceType::Keyboard;
  std::int64_t FCode = 0;
};

// The inputs of one hot key.
class TVexarisHotKeyCombinations : public TVexarisInputCollection {
public:
  explicit TVexarisHotKeyCombinations(TVexarisHotKeyItem* AOwner);
  virtual TVexarisHotKeyItem* GetHotKey() const;
  TVexarisHotKeyInputItem* Items(int AIndex) const { return ItemAs<TVexarisHotKeyInputItem>(AIndex); }

protected:
  // Any added, removed or changed input changes the raw key.
  void Update(TCollectionItem* AItem) override;
};

class TVexarisHotKeyItem : public TVexarisInputCollectionItem {
public:
  explicit TVexarisHotKeyItem(TCollection* ACollection);
  ~TVexarisHotKeyItem() override;

  std::string Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool AValue);
  std::int64_t Tag() const { return FTag; }
  void SetTag(std::int64_t AValue) { FTag = AValue; }
  bool TriggerOnActivate() const { return FTriggerOnActivate; }
  virtual void SetTriggerOnActivate(bool AValue);
  bool TriggerOnDeactivate() const { return FTriggerOnDeactivate; }
  virtual void SetTriggerOnDeactivate(bool AValue);
  TVexarisHotKeyCombinations* Combinations() const { return FCombinations.get(); }
  virtual void SetCombinations(const TVexarisHotKeyCombinations* AValue);
  TBasicAction* Action() const { return FAction; }
  void SetAction(TBasicAction* AValue);
  std::uint32_t LockTime() const { return FLockTime; }
  void SetLockTime(std::uint32_t AValue);
  // Tick count of the last trigger; nullopt while it never fired.
  std::optional<std::int64_t> LastTriggerTime() const;
  const TVexarisOnHotKeyTriggered& OnTriggered() const { return FOnTriggered; }
  void SetOnTriggered(TVexarisOnHotKeyTriggered AValue) { FOnTriggered = std::move(AValue); }

  TVexarisHotKeyInputItem* AddInput(TVexarisInputDeviceType AKind, std::int64_t ACode);
  TVexarisHotKeyInputItem* GetOrAddInput(TVexarisInputDeviceType AKind, std::int64_t ACode);
  int IndexOfInput(TVexarisInputDeviceType AKind, std::int64_t ACode) const;
  void ClearInputs();
  // Marks the raw maps for rebuild.
  void Update();
  TVexarisHotKeyRaw GetRawKey() const;
  // Runs OnTriggered and the action on the calling thread; no lock time.
  virtual void Trigger(const TVexarisHotKeyRaw& ACurrentInput, TVexarisInputMode AMode);
  // Applies the lock time and queues Trigger to the main thread; false while locked.
  virtual bool TriggerSync(const TVexarisHotKeyRaw& ACurrentInput, TVexarisInputMode AMode);

  void Assign(const TPersistent* ASource) override;
  TVexarisHotKeyCollection* HotKeyCollection() const;

protected:
  std::string GetDisplayName() const override { return FName; }
  void DoSetDisplayName(const std::string& AValue) override { FName = AValue; }

private:
  void MarkRawMaps();

  std::string FName;
  bool FEnabled = true;
  std::int64_t FTag = 0;
  bool FTriggerOnActivate = true;
  bool FTriggerOnDeactivate = false;
  std::unique_ptr<TVexarisHotKeyCombinations> FCombinations;
  std::uint32_t FLockTime = 10;
  // Written by the detection thread, read anywhere; NeverTriggered until the first trigger.
  static constexpr std::int64_t NeverTriggered = INT64_MIN;
  std::atomic<std::int64_t> FLastTriggerTime{NeverTriggered};
  TBasicAction* FAction = nullptr;
  TVexarisOnHotKeyTriggered FOnTriggered;
};

// Raw key → hot key pairs of one mode, in collection order; equal raw keys all stay.
using TVexarisHotKeyRawMap = std::vector<std::pair<TVexarisHotKeyRaw, TVexarisHotKeyItem*>>;

class TVexarisHotKeyCollection : public TVexarisInputCollection {
public:
  explicit TVexarisHotKeyCollection(TPersistent* AOwner);
  ~TVexarisHotKeyCollection() override;

  TVexarisHotKeyItem* Items(int AIndex) const { return ItemAs<TVexarisHotKeyItem>(AIndex); }
  void Assign(const TPersistent* ASource) override;
  void SetUpdateRawMap();
  // Rebuilds both maps when marked. Enabled hot keys with at least one input take part.
  void UpdateRawMap();
  const std::optional<TVexarisHotKeyRawMap>& OnActivatedRawMap() const { return FOnActivatedRawMap; }
  const std::optional<TVexarisHotKeyRawMap>& OnDeactivatedRawMap() const { return FOnDeactivatedRawMap; }
  // The controller that owns the collection, or nullptr.
  TVexarisInputController* Controller() const;

protected:
  void Update(TCollectionItem* AItem) override;

private:
  std::atomic<bool> FUpdateRawMap{true};
  std::optional<TVexarisHotKeyRawMap> FOnActivatedRawMap;
  std::optional<TVexarisHotKeyRawMap> FOnDeactivatedRawMap;
};

// ---- Input sequences --------------------------------------------------------------------------

class TVexarisInputSequenceHotKeyItem : public TVexarisInputCollectionItem {
public:
  explicit TVexarisInputSequenceHotKeyItem(TCollection* ACollection) : TVexarisInputCollectionItem(ACollection) {}
  ~TVexarisInputSequenceHotKeyItem() override { LeaveCollection(); }
  TVexarisHotKeyItem* HotKey() const { return FHotKey; }
  void SetHotKey(TVexarisHotKeyItem* AValue);
  void Assign(const TPersistent* ASource) override;
  // Streamed as the hot key's name: a hot key is no component that a form could name. Names
  // need not be unique, so where the name does not find the hot key (empty, or an earlier hot
  // key has it) its index among the controller's hot keys is streamed as well.
  void DefineProperties(TFiler& AFiler) override;
  // The controller resolves a reference read before its hot key existed once the form is
  // loaded (AFinal): then an index that does not fit the name falls back to the name.
  const std::string& PendingHotKey() const { return FPendingHotKey; }
  void ResolvePendingHotKey(bool AFinal = false);

private:
  TVexarisHotKeyItem* FHotKey = nullptr;  // not owned
  std::string FPendingHotKey;
  int FPendingIndex = -1;
  bool FPending = false;
};

class TVexarisInputSequenceHotKeyCollection : public TVexarisInputCollection {
public:
  explicit TVexarisInputSequenceHotKeyCollection(TPersistent* AOwner);
  TVexarisInputSequenceHotKeyItem* Items(int AIndex) const { return ItemAs<TVexarisInputSequenceHotKeyItem>(AIndex); }
};

using TOnVexarisInputSequenceTriggered = std::function<void(TVexarisInputSequenceItem* ASequence)>;

class TVexarisInputSequenceItem : public TVexarisInputCollectionItem {
public:
  explicit TVexarisInputSequenceItem(TCollection* ACollection);
  ~TVexarisInputSequenceItem() override;

  std::string Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue);
  int Sensitivity() const { return FSensitivity; }
  void SetSensitivity(int AValue);
  TVexarisInputSequenceHotKeyCollection* HotKeys() const { return FHotKeys.get(); }
  virtual void SetHotKeys(const TVexarisInputSequenceHotKeyCollection* AValue);
  TBasicAction* Action() const { return FAction; }
  void SetAction(TBasicAction* AValue);
  const TOnVexarisInputSequenceTriggered& OnTriggered() const { return FOnTriggered; }
  void SetOnTriggered(TOnVexarisInputSequenceTriggered AValue) { FOnTriggered = std::move(AValue); }

  // Runs OnTriggered and the action on the calling thread.
  virtual void Trigger();
  // Queues Trigger to the main thread.
  virtual void TriggerSync();
  void Assign(const TPersistent* ASource) override;
  TVexarisInputController* Controller() const;

protected:
  std::string GetDisplayName() const override { return FName; }
  void DoSetDisplayName(const std::string& AValue) override { FName = AValue; }

private:
  std::string FName;
  bool FEnabled = true;
  int FSensitivity = 500;
  std::unique_ptr<TVexarisInputSequenceHotKeyCollection> FHotKeys;
  TOnVexarisInputSequenceTriggered FOnTriggered;
  TBasicAction* FAction = nullptr;
};

class TVexarisInputSequenceCollection : public TVexarisInputCollection {
public:
  explicit TVexarisInputSequenceCollection(TPersistent* AOwner);
  TVexarisInputSequenceItem* Items(int AIndex) const { return ItemAs<TVexarisInputSequenceItem>(AIndex); }
};

struct TVexarisInputSequenceBufferItem {
  std::int64_t Time = 0;  // tick count (ms) of the input that triggered the hot key
  TVexarisHotKeyItem* HotKey = nullptr;
};

// The matcher: woken by the handlers, it checks the hot keys against the current input, records
// the best trigger in the sequence buffer and compares the buffer with the sequences.
class TVexarisInputThread : public TThread {
public:
  explicit TVexarisInputThread(TVexarisInputController* AController);
  ~TVexarisInputThread() override;

  void Notify() { FEvent.SetEvent(); }
  void LockController();
  void UnlockController();
  void ClearReleasedMessages();
  void CheckForHotKeys(TVexarisInputMode AMode);
  virtual void CheckForSequences();
  // ATime: when the hot key's input happened (the tick count of its latest message), so that a
  // late check does not stretch what a person typed within a sequence's window.
  virtual void AddToSequenceBuffer(TVexarisHotKeyItem* AHotKey, std::int64_t ATime);
  // Stamped now.
  void AddToSequenceBuffer(TVexarisHotKeyItem* AHotKey);

protected:
  void Execute() override;
  void TerminatedSet() override { FEvent.SetEvent(); }

private:
  // CheckForHotKeys while the controller lock is held.
  void CheckLocked(TVexarisInputMode AMode);
  using THandlerSlots = std::array<TVexarisInputHandler*, VexarisInputDeviceTypeCount>;
  // The latest time among the messages of ARaw's codes in the handlers that supplied them.
  static std::int64_t InputTime(const TVexarisHotKeyRaw& ARaw, const THandlerSlots& ASources, TVexarisInputMode AMode);

  TVexarisInputController* FController;
  TEvent FEvent{true, false};
};

// ---- The controller ---------------------------------------------------------------------------

using TVexarisInputMouseEvent = std::function<void(TObject* ASender, TVexarisMouseStates AStates, TPointF APos)>;
using TVexarisInputMouseMoveEvent = TVexarisInputMouseEvent;
using TVexarisInputMouseWheelEvent = std::function<void(TObject* ASender, TPointF APos, int AWheelDelta)>;
using TVexarisInputKeyEvent = std::function<void(TObject* ASender, int AKeyCode)>;
using TVexarisInputGamePadEvent = std::function<void(TObject* ASender, std::int64_t AState, int AUser)>;
using TVexarisInputGamePadButtonEvent =
    std::function<void(TObject* ASender, std::int64_t AState, TVexarisGamePadButtons AButtons)>;
using TVexarisInputGamePadTriggerEvent = std::function<void(TObject* ASender, std::int64_t AState,
                                                            TVexarisGamePadButtons AButtons, std::uint8_t AValue,
                                                            std::uint64_t AFlags)>;
using TVexarisInputGamePadFeedbackEvent = std::function<void(TObject* ASender, std::int64_t AState,
                                                             TVexarisGamePadButtons AButtons, TPointF APos,
                                                             std::uint64_t AFlags)>;

class TVexarisInputController : public TVexarisController {
public:
  explicit TVexarisInputController(TComponent* AOwner);
  ~TVexarisInputController() override;

  // Enabling starts or resumes the detection thread, disabling pauses it. While the controller
  // is read from a form the value is kept and applied when the read ends (Loaded), so Supported,
  // read after it, does not undo it.
  void SetEnabled(bool Value) override;
  bool GetEnabled() const override;

  TVexarisInputDeviceTypes Supported() const { return FSupported; }
  // Replaces the handlers by one per registered class of a supported kind and leaves the
  // controller disabled: set Enabled again to resume detection and delivery.
  virtual void SetSupported(TVexarisInputDeviceTypes Value);
  TVexarisHotKeyCollection* HotKeys() const { return FHotKeys.get(); }
  virtual void SetHotKeys(const TVexarisHotKeyCollection* Value);
  TVexarisInputSequenceCollection* Sequences() const { return FSequences.get(); }
  virtual void SetSequences(const TVexarisInputSequenceCollection* Value);
  // Snapshots, taken under the controller lock.
  std::vector<TVexarisInputHandler*> Handlers() const;
  std::vector<TVexarisInputSequenceBufferItem> SequenceBuffer() const;

  virtual void UpdateHandlers();
  virtual void ClearHandlers();
  virtual void AddHandler(TVexarisInputHandler* AHandler);
  // Removes the handler from the list and frees it.
  virtual void RemoveHandler(TVexarisInputHandler* AHandler);
  virtual void ClearSequenceBuffer();

  // The process-wide handler-class registry.
  static void RegisterHandlerClass(TVexarisInputHandlerClass AClass);
  static void UnregisterHandlerClass(TVexarisInputHandlerClass AClass);
  static void Initialize();
  static void Finalize();
  static std::vector<TVexarisInputHandlerClass> RegisteredHandlerClasses();

  virtual TVexarisInputHandler* GetHandler(TVexarisInputDeviceType ADevice) const;
  virtual TVexarisHotKeyItem* AddHotKey(const std::string& AName);
  virtual TVexarisHotKeyItem* GetOrAddHotKey(const std::string& AName);
  virtual int IndexOfHotKey(const std::string& AName) const;
  virtual int IndexOfHotKey(const TVexarisHotKeyItem* AKey) const;
  virtual bool HotKeyExists(const std::string& AName) const;
  // Deletes the hot key, and with it its entries in the sequences and the sequence buffer, and
  // its triggers still queued. Main thread only (see the top of this file).
  virtual void RemoveHotKey(const std::string& AName);
  virtual void RemoveHotKey(TVexarisHotKeyItem* AKey);
  // nullptr for no hot keys; at most the first 16 are taken.
  virtual TVexarisInputSequenceItem* AddSequence(const std::string& AName,
                                                 const std::vector<TVexarisHotKeyItem*>& AHotKeys);

  virtual bool GetPersistentMessage(TVexarisInputDeviceType ADevice, std::int64_t ACode,
                                    TVexarisInputMessage& AMessage) const;
  bool GetLastMousePosition(TPoint& APos) const;
  bool GetLastGamePadTriggers(TPoint& APos) const;
  bool GetLastGamePadThumbstickPosLeft(TPointF& APos) const;
  bool GetLastGamePadThumbstickPosRight(TPointF& APos) const;
  void SetCursorPos(TPoint APoint);

  // Called by the handler threads.
  virtual void NotifyMessage(TVexarisInputMode AMode);
  virtual void DispatchKeyMessage(TVexarisInputMode AMode, int AKey);
  virtual void DispatchMouseMessage(TVexarisMouseState AEvent, TVexarisMouseStates AStates, TPointF APos, int AFlags);
  virtual void DispatchGamePadMessage(std::int64_t AEvent, TVexarisGamePadButtons AButtons, TVexarisInputMode AMode,
                                      TPointF APos, std::uint64_t AFlags);

  // The controller lock: guards the handler list, the hot keys, the sequences and the buffer.
  TCriticalSection& ControllerLock() const { return FCS; }
  bool IsDestroying() const { return FDestroying; }
  // Serial of the latest detection check that started, and whether a check that started after
  // AMark has ended (or no check will run because the controller is disabled).
  std::uint64_t DetectionMark() const { return FChecksStarted; }
  bool DetectedSince(std::uint64_t AMark) const;

#define VEXARIS_EVENT(Type, Name)                                  \
  const Type& Name() const { return F##Name; }                     \
  void Set##Name(Type AValue) { F##Name = std::move(AValue); }
  VEXARIS_EVENT(TVexarisInputMouseEvent, OnMouseDown)
  VEXARIS_EVENT(TVexarisInputMouseEvent, OnMouseUp)
  VEXARIS_EVENT(TVexarisInputMouseEvent, OnMouseDblClick)
  VEXARIS_EVENT(TVexarisInputMouseMoveEvent, OnMouseMove)
  VEXARIS_EVENT(TVexarisInputMouseWheelEvent, OnMouseWheel)
  VEXARIS_EVENT(TVexarisInputKeyEvent, OnKeyDown)
  VEXARIS_EVENT(TVexarisInputKeyEvent, OnKeyUp)
  VEXARIS_EVENT(TVexarisInputGamePadEvent, OnGamePadConnect)
  VEXARIS_EVENT(TVexarisInputGamePadEvent, OnGamePadDisconnect)
  VEXARIS_EVENT(TVexarisInputGamePadButtonEvent, OnGamePadButtonDown)
  VEXARIS_EVENT(TVexarisInputGamePadButtonEvent, OnGamePadButtonUp)
  VEXARIS_EVENT(TVexarisInputGamePadTriggerEvent, OnGamePadTrigger)
  VEXARIS_EVENT(TVexarisInputGamePadFeedbackEvent, OnGamePadFeedback)
#undef VEXARIS_EVENT

protected:
  // Drops references to actions that are freed.
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // What it refers to (the actions of its keys) is linked by free notification, which keeps it
  // hearing its owner while the link lasts; a class of a program's own hears.
  bool HearsOwner() const override { return typeid(*this) != typeid(TVexarisInputController); }

public:
  // What a controller keeps beyond its size as it is made (its handlers, keys and sequences): a
  // form read pays for it.
  static constexpr std::uint64_t ControllerBytes = std::uint64_t(1) << 10;
  std::uint64_t FormReadCharge() const override { return ControllerBytes; }

protected:
  // Links the streamed sequence entries to the streamed hot keys.
  void Loaded() override;

private:
  friend class TVexarisInputThread;
  friend class TVexarisInputHandler;
  friend class TVexarisHotKeyItem;
  friend class TVexarisInputSequenceItem;

  bool Designing() const { return ComponentState().Contains(csDesigning); }
  bool CanDeliver() const { return GetEnabled() && !FDestroying; }
  // Starts or resumes the detection thread (true) or pauses it.
  void ApplyEnabled(bool Value);
  // Under the controller lock: whether a release of ATime (tick count) happened while the
  // controller was disabled: it is now, or ATime is before the latest enabling. Events carry
  // milliseconds, so one in the millisecond of the enabling counts as after it: a release read
  // late is dropped only when it came at least a millisecond before.
  bool ReleaseMissed(std::uint64_t ATime) const;
  // The handler leaves the list without being freed (it is being destroyed).
  void ForgetHandler(TVexarisInputHandler* AHandler);
  // A hot key goes away: nothing may refer to it any more.
  void HotKeyRemoved(TVexarisHotKeyItem* AKey);
  void WatchAction(TBasicAction* AAction);
  void Deliver(std::function<void()> AProc, bool ASynchronous);

  mutable TCriticalSection FCS;
  std::unique_ptr<TVexarisInputThread> FThread;
  TVexarisInputDeviceTypes FSupported{TVexarisInputDeviceType::Keyboard, TVexarisInputDeviceType::Mouse,
                                      TVexarisInputDeviceType::GamePad};
  std::vector<TVexarisInputHandler*> FHandlers;  // owned
  std::unique_ptr<TVexarisHotKeyCollection> FHotKeys;
  std::unique_ptr<TVexarisInputSequenceCollection> FSequences;
  std::deque<TVexarisInputSequenceBufferItem> FSequenceBuffer;
  std::atomic<bool> FDestroying{false};
  std::optional<bool> FEnabledRead;  // Enabled as a form read gave it, until Loaded
  std::atomic<std::uint64_t> FChecksStarted{0};
  std::atomic<std::uint64_t> FChecksDone{0};
  std::atomic<std::uint64_t> FEnabledAt{0};  // tick count of the latest enabling

  TVexarisInputMouseEvent FOnMouseDown, FOnMouseUp, FOnMouseDblClick;
  TVexarisInputMouseMoveEvent FOnMouseMove;
  TVexarisInputMouseWheelEvent FOnMouseWheel;
  TVexarisInputKeyEvent FOnKeyDown, FOnKeyUp;
  TVexarisInputGamePadEvent FOnGamePadConnect, FOnGamePadDisconnect;
  TVexarisInputGamePadButtonEvent FOnGamePadButtonDown, FOnGamePadButtonUp;
  TVexarisInputGamePadTriggerEvent FOnGamePadTrigger;
  TVexarisInputGamePadFeedbackEvent FOnGamePadFeedback;
};

// The published properties of the controller, its hot keys and sequences (done by InitializeVexarisControllerInput
// and by the controller's constructor).
void RegisterVexarisControllerInputProperties();

// Registers the controller for streaming and creates the handler-class registry (and undoes it).
void InitializeVexarisControllerInput();
void FinalizeVexarisControllerInput();

}  // namespace Vexaris
