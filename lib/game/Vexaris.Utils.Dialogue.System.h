#pragma once
// The dialogue system: a component holding dialogues; a dialogue holds characters and a tree
// of items (lines, questions, answers, jumps); items carry events, a multilingual text and
// parameters. Items run on the main thread: their display times count on platform timers.
//
// All model objects are collection items: a collection owns its items, and deleting an item
// removes it from its collection. Ids are not unique; every look-up returns the first match.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Collections.h"
#include "rtl/Components.h"
#include "rtl/Types.h"
#include "rtl/Value.h"
#include "game/Vexaris.Utils.Dialogue.Types.h"
#include "game/Vexaris.Utils.Language.h"

namespace Vexaris {

class TStream;
class TTimer;
class TVexarisDialogueSystem;
class TVexarisDialogue;
class TVexarisDialogueItem;
class TVexarisDialogueItemEvent;
class TVexarisDialogueCharacter;

using TVexarisDialogueItemArray = std::vector<TVexarisDialogueItem*>;
using TVexarisDialogueItemEventArray = std::vector<TVexarisDialogueItemEvent*>;

using TOnBeginDialogueItemEvent =
    std::function<void(TVexarisDialogueItemEvent* AEvent, TObject* AScope, bool& AHandled)>;
using TOnEndDialogueItemEvent = std::function<void(TVexarisDialogueItemEvent* AEvent, TObject* AScope)>;
using TOnBeginDialogueItem = std::function<void(TVexarisDialogueItem* AItem, const TVexarisDialogueItemArray& AItems)>;
using TOnEndDialogueItem = std::function<void(TVexarisDialogueItem* AItem)>;
using TOnStartDialogue = std::function<void(TVexarisDialogue* ADialogue, const TVexarisDialogueItemArray& AItems)>;
using TOnStopDialogue = std::function<void(TVexarisDialogue* ADialogue)>;
using TOnPauseDialogue = std::function<void(TVexarisDialogue* ADialogue)>;
using TOnSkippedDialogue =
    std::function<void(TVexarisDialogue* ADialogue, TVexarisDialogueItem* ABeginItem, TVexarisDialogueItem* AEndItem)>;
using TOnSkipAvailability =
    std::function<void(TVexarisDialogue* ADialogue, TVexarisDialogueItem* AItem, bool AIsAvailable)>;
using TOnBeginItemTimeout = std::function<void(TVexarisDialogueItem* AItem, std::int32_t ATime)>;
using TOnEndItemTimeout = std::function<void(TVexarisDialogueItem* AItem)>;

// ---------------------------------------------------------------------------------------------
// Collections

class TVexarisDialogueSystemCollection : public TOwnedCollection {
public:
  TVexarisDialogueSystemCollection(TPersistent* AOwner, TItemClass AItemClass)
      : TOwnedCollection(AOwner, std::move(AItemClass)) {}
  // The owner as a system; raises EInvalidCast for another owner.
  virtual TVexarisDialogueSystem* DialogueSystem() const;
};

class TVexarisDialogueCustomCollection : public TVexarisDialogueSystemCollection {
public:
  using TVexarisDialogueSystemCollection::TVexarisDialogueSystemCollection;
  TVexarisDialogueSystem* DialogueSystem() const override;
  // The owner as a dialogue; raises EInvalidCast for another owner.
  virtual TVexarisDialogue* Dialogue() const;
};

class TVexarisDialogueItemCollection : public TVexarisDialogueCustomCollection {
public:
  using TVexarisDialogueCustomCollection::TVexarisDialogueCustomCollection;
  TVexarisDialogueSystem* DialogueSystem() const override;
  TVexarisDialogue* Dialogue() const override;
  // The dialogue or item that owns the collection.
  virtual TCollectionItem* Parent() const;
  TVexarisDialogueItem* Items(int AIndex) const;
};

class TVexarisDialogueItemEventCollection : public TVexarisDialogueCustomCollection {
public:
  using TVexarisDialogueCustomCollection::TVexarisDialogueCustomCollection;
  TVexarisDialogueSystem* DialogueSystem() const override;
  TVexarisDialogue* Dialogue() const override;
  virtual TVexarisDialogueItem* DialogueItem() const;
  TVexarisDialogueItemEvent* Items(int AIndex) const;
};

class TVexarisDialogueCharacterCollection : public TVexarisDialogueCustomCollection {
public:
  using TVexarisDialogueCustomCollection::TVexarisDialogueCustomCollection;
  TVexarisDialogueCharacter* Items(int AIndex) const;
};

class TVexarisDialogueCollection : public TVexarisDialogueSystemCollection {
public:
  using TVexarisDialogueSystemCollection::TVexarisDialogueSystemCollection;
  TVexarisDialogue* Items(int AIndex) const;
};

// ---------------------------------------------------------------------------------------------
// Items

class TVexarisDialogueCustomItem : public TCollectionItem {
public:
  explicit TVexarisDialogueCustomItem(TCollection* ACollection);

  const std::string& Ident() const { return FIdent; }
  void SetIdent(const std::string& AValue) { FIdent = AValue; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  TObject* UIElement() const { return FUIElement; }
  void SetUIElement(TObject* AValue) { FUIElement = AValue; }
  const TPointF& Position() const { return FPosition; }
  void SetPosition(const TPointF& AValue) { FPosition = AValue; }
  // nullptr when the object is in no collection (an item being destroyed still has its own).
  TVexarisDialogueSystem* DialogueSystem() const;
  // Expires when the object is destroyed: callbacks may free the objects that called them, so
  // the run time checks this after every callback before it touches the object again.
  std::weak_ptr<const bool> Life() const { return FLife; }

  // The class name, "_" and a pseudo-random number from 0 to 9999.
  std::string GetRandomId() const;

  // The "Position" streaming property: "(X,Y)" in en-US numbers. Reading stops silently at the
  // first part that does not parse.
  std::string WritePositionProperty() const;
  void ReadPositionProperty(const std::string& AText);
  // Streams "Position".
  void DefineProperties(TFiler& AFiler) override;

protected:
  void AssignTo(TPersistent* ADest) const override;
  // Expires Life() before a destructor starts taking the object apart.
  void EndLife() { FLife.reset(); }

private:
  std::shared_ptr<const bool> FLife = std::make_shared<const bool>(true);
  std::string FIdent;
  bool FEnabled = true;
  TObject* FUIElement = nullptr;
  TPointF FPosition;
};

class TVexarisDialogueParameterizedItem : public TVexarisDialogueCustomItem {
public:
  explicit TVexarisDialogueParameterizedItem(TCollection* ACollection);

  TVexarisDialogueParameters& Parameters() { return FParameters; }
  const TVexarisDialogueParameters& Parameters() const { return FParameters; }
  // Copies the given map.
  void SetParameters(const TVexarisDialogueParameters* AValue) { FParameters.Assign(AValue); }
  // Adds or replaces.
  void AddParameter(const std::string& AName, const TValue& AValue) { FParameters.AddOrSetValue(AName, AValue); }
  // The stored value, or the empty value.
  TValue GetParameter(const std::string& AName) const;
  void RemoveParameter(const std::string& AName) { FParameters.Remove(AName); }

  // The "ParameterMap" streaming property: the JSON text of the map. Reading a text that is
  // not a JSON object raises EInvalidCast.
  std::string WriteParameterMapProperty() const;
  void ReadParameterMapProperty(const std::string& AText);
  // Streams "ParameterMap" after the inherited properties.
  void DefineProperties(TFiler& AFiler) override;

protected:
  void AssignTo(TPersistent* ADest) const override;

private:
  TVexarisDialogueParameters FParameters;
};

class TVexarisDialogueParentItem : public TVexarisDialogueParameterizedItem {
public:
  // Raises "invalid collection type - TVexarisDialogueSystemCollection expected, but <class>
  // found" for a collection of another class.
  explicit TVexarisDialogueParentItem(TCollection* ACollection);

  TVexarisDialogueItemCollection* Items() const { return FItems.get(); }
  // Replaces the child items by copies.
  void SetItems(const TVexarisDialogueItemCollection* AValue);

  // The enabled direct children, in order.
  TVexarisDialogueItemArray GetAvailableItems() const;
  // Depth-first, pre-order; this object counts when it is an item. Disabled items are found.
  TVexarisDialogueItem* FindItem(const std::string& AId) const;
  // The index of the first direct child with that id, or -1.
  int FindItemIndex(const std::string& AId) const;
  void ClearItems();
  // Drops every cached reference to ACharacter in the subtree (and the Character text with it).
  virtual void UnrefCharacter(TVexarisDialogueCharacter* ACharacter);

protected:
  void AssignTo(TPersistent* ADest) const override;
  // Frees the children now (destructors of derived classes call it while they are whole).
  void DestroyItems();

private:
  std::unique_ptr<TVexarisDialogueItemCollection> FItems;
};

class TVexarisDialogueItem : public TVexarisDialogueParentItem {
public:
  // Raises "invalid collection type - TVexarisDialogueCustomCollection expected, but <class>
  // found" for a collection of another class.
  explicit TVexarisDialogueItem(TCollection* ACollection);
  ~TVexarisDialogueItem() override;

  TVexarisDialogueItemKind Kind() const { return FKind; }
  void SetKind(TVexarisDialogueItemKind AValue) { FKind = AValue; }
  // The explicit display name as stored (DisplayName() falls back to the character's name
  // and then to the class name).
  const std::string& StoredDisplayName() const { return FDisplayName; }
  const std::string& Reference() const { return FReference; }
  void SetReference(const std::string& AValue) { FReference = AValue; }
  // Milliseconds; 0 or less means no timeout.
  std::int32_t DisplayTime() const { return FDisplayTime; }
  void SetDisplayTime(std::int32_t AValue) { FDisplayTime = AValue; }
  TVexarisLanguageMap& Text() { return FText; }
  const TVexarisLanguageMap& Text() const { return FText; }
  void SetText(const TVexarisLanguageMap* AValue) { FText.Assign(AValue); }
  TVexarisDialogueItemEventCollection* Events() const { return FEvents.get(); }
  void SetEvents(const TVexarisDialogueItemEventCollection* AValue);
  // The id or name of the speaking character. Writing another text drops the resolved
  // reference and resolves the new text.
  virtual const std::string& Character() const { return FCharacter; }
  virtual void SetCharacter(const std::string& AValue);
  // The character that Character names in this item's dialogue (by id, then by name), cached.
  virtual TVexarisDialogueCharacter* CharacterRef() const;
  // Caches the character and names it by its id; nullptr clears both.
  virtual void SetCharacterRef(TVexarisDialogueCharacter* AValue);
  bool Started() const { return FStarted; }

  // The dialogue or item that holds this item; nullptr when in no collection.
  virtual TCollectionItem* Parent() const;
  // The dialogue at the top of the tree; nullptr when in no collection.
  virtual TVexarisDialogue* Dialogue() const;

  virtual TVexarisDialogueItem* Clone(TCollection* ACollection) const;
  // Enabled events with that trigger, in order.
  virtual TVexarisDialogueItemEventArray GetAvailableEvents(TVexarisDialogueEventTrigger ATrigger) const;
  virtual TVexarisDialogueItemEvent* FindEventById(const std::string& AId) const;
  // The text for the system's language, else for "*", else for "en-us", else "".
  virtual std::string GetCurrentText() const;

  // Run time.
  virtual void Start();
  virtual void Stop(bool ADeep);
  // Stops every enabled direct child of that kind.
  virtual void StopItems(TVexarisDialogueItemKind AKind);
  // Reports the end of every enabled event to the system.
  virtual void StopEvents();
  // The display time has run out.
  virtual void DoOnExecTimer();
  void ExecuteEvents(TVexarisDialogueEventTrigger ATrigger);
  // Whether the display time is counting.
  bool Counting() const;

  // The "TextMap" streaming property: the JSON text of Text.
  std::string WriteTextMapProperty() const;
  void ReadTextMapProperty(const std::string& AText);
  // Streams "TextMap" after the inherited properties.
  void DefineProperties(TFiler& AFiler) override;

protected:
  void AssignTo(TPersistent* ADest) const override;
  std::string GetDisplayName() const override;
  void DoSetDisplayName(const std::string& AValue) override;

private:
  friend class TVexarisDialogue;
  friend class TVexarisDialogueCustomItem;
  friend class TVexarisDialogueParentItem;
  // Unlike Dialogue(), never raises (used while objects go away).
  TVexarisDialogue* DialogueOrNil() const;
  // The dialogue an item being destroyed still reports to while it stops, out of its
  // collection; nullptr once that dialogue is gone too.
  TVexarisDialogue* DyingIn() const;
  // Forgets this item and its whole subtree in ADialogue (current item, paused list).
  void ForgetTree(TVexarisDialogue* ADialogue);

  TVexarisDialogueItemKind FKind = TVexarisDialogueItemKind::Flow;
  std::string FDisplayName;
  std::string FReference;
  std::int32_t FDisplayTime = 0;
  TVexarisLanguageMap FText;
  std::unique_ptr<TVexarisDialogueItemEventCollection> FEvents;
  std::string FCharacter;
  mutable TVexarisDialogueCharacter* FCharacterRef = nullptr;
  bool FStarted = false;
  TVexarisDialogue* FDyingIn = nullptr;
  std::weak_ptr<const bool> FDyingInLife;
  std::unique_ptr<TTimer> FExecTimer;
};

class TVexarisDialogueItemEvent : public TVexarisDialogueParameterizedItem {
public:
  explicit TVexarisDialogueItemEvent(TCollection* ACollection);

  const std::string& OwnerEvent() const { return FOwnerEvent; }
  void SetOwnerEvent(const std::string& AValue) { FOwnerEvent = AValue; }
  TVexarisDialogueEventKind Kind() const { return FKind; }
  void SetKind(TVexarisDialogueEventKind AValue) { FKind = AValue; }
  TVexarisDialogueEventTrigger Trigger() const { return FTrigger; }
  void SetTrigger(TVexarisDialogueEventTrigger AValue) { FTrigger = AValue; }
  // What the event acts on: empty or "self" the event, "ui" the item's UIElement, else the
  // item of that id or the system's variable of that name.
  const std::string& Scope() const { return FScope; }
  void SetScope(const std::string& AValue) { FScope = AValue; }
  TVexarisLanguageMap& Data() { return FData; }
  const TVexarisLanguageMap& Data() const { return FData; }
  void SetData(const TVexarisLanguageMap* AValue) { FData.Assign(AValue); }
  // The action runs from the Iterations-th execution on; 0 or less: every time.
  std::int32_t Iterations() const { return FIterations; }
  void SetIterations(std::int32_t AValue) { FIterations = AValue; }
  std::int32_t IterationCount() const { return FIterationCount; }
  // The item that owns the event, or nullptr.
  TVexarisDialogueItem* DialogueItem() const;

  virtual TVexarisDialogueItemEvent* Clone(TCollection* ACollection) const;
  // The data for the system's language, else for "*", else for "en-us", else "".
  std::string GetCurrentData() const;
  TObject* ResolveScope();
  virtual void Execute();

  // The "DataMap" streaming property: the JSON text of Data.
  std::string WriteDataMapProperty() const;
  void ReadDataMapProperty(const std::string& AText);
  // Streams "DataMap" after the inherited properties.
  void DefineProperties(TFiler& AFiler) override;

protected:
  void AssignTo(TPersistent* ADest) const override;

private:
  std::string FOwnerEvent;
  TVexarisDialogueEventKind FKind = TVexarisDialogueEventKind::Misc;
  TVexarisDialogueEventTrigger FTrigger = TVexarisDialogueEventTrigger::OnBegin;
  std::string FScope;
  TVexarisLanguageMap FData;
  std::int32_t FIterations = 0;
  std::int32_t FIterationCount = 0;
};

class TVexarisDialogueCharacter : public TVexarisDialogueParameterizedItem {
public:
  explicit TVexarisDialogueCharacter(TCollection* ACollection);
  ~TVexarisDialogueCharacter() override;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }

  virtual TVexarisDialogueCharacter* Clone(TCollection* ACollection) const;

protected:
  void AssignTo(TPersistent* ADest) const override;

private:
  std::string FName;
};

class TVexarisDialogue : public TVexarisDialogueParentItem {
public:
  explicit TVexarisDialogue(TCollection* ACollection);
  ~TVexarisDialogue() override;

  TVexarisDialogueItem* CurrentItem() const { return FCurrentItem; }
  bool Started() const { return FStarted; }
  bool Paused() const { return FPaused; }
  TVexarisDialogueCharacterCollection* Characters() const { return FCharacters.get(); }
  void SetCharacters(const TVexarisDialogueCharacterCollection* AValue);

  virtual TVexarisDialogue* Clone(TCollection* ACollection) const;
  virtual TVexarisDialogueCharacter* FindCharacterById(const std::string& AId) const;
  virtual TVexarisDialogueCharacter* FindCharacterByName(const std::string& AName) const;

  // Run time.
  virtual void Start();
  virtual void Stop();
  // Pauses the running countdowns, or resumes them with their full display time.
  virtual void Pause();
  virtual void Skip(bool ASingleSkip);
  // Raises "invalid dialogue item - empty", "... - not belonging to this dialogue" or
  // "... - reference not found".
  virtual void StartItem(TVexarisDialogueItem* AItem);
  virtual void SelectItem(TVexarisDialogueItem* AItem);

  // How deep StartItem may nest through events and callbacks before the chain is cut.
  static constexpr int MaxStartDepth = 64;

protected:
  void AssignTo(TPersistent* ADest) const override;

private:
  friend class TVexarisDialogueItem;
  // An item goes away: the dialogue forgets it.
  void ForgetItem(TVexarisDialogueItem* AItem);

  TVexarisDialogueItem* FCurrentItem = nullptr;
  bool FStarted = false;
  bool FPaused = false;
  bool FDestroying = false;
  std::vector<TVexarisDialogueItem*> FPausedItems;
  // The targets of the StartItem calls now running, outermost first.
  std::vector<TVexarisDialogueItem*> FStartChain;
  std::unique_ptr<TVexarisDialogueCharacterCollection> FCharacters;
};

// ---------------------------------------------------------------------------------------------
// The component

class TVexarisDialogueSystem : public TComponent {
public:
  explicit TVexarisDialogueSystem(TComponent* AOwner);
  ~TVexarisDialogueSystem() override;

  const std::string& Id() const { return FId; }
  void SetId(const std::string& AValue) { FId = AValue; }
  // An index into the language code table.
  std::int32_t Language() const { return FLanguage; }
  void SetLanguage(std::int32_t AValue) { FLanguage = AValue; }
  std::string LanguageName() const;
  TVexarisDialogueCollection* Dialogues() const { return FDialogues.get(); }
  void SetDialogues(const TVexarisDialogueCollection* AValue);
  TVexarisDialogueVariables& Variables() { return FVariables; }
  const TVexarisDialogueVariables& Variables() const { return FVariables; }
  void SetVariables(const TVexarisDialogueVariables* AValue) { FVariables.Assign(AValue); }

  virtual void AddVariable(const std::string& AName, TObject* AObject);
  virtual void RemoveVariable(const std::string& AName);
  // The object, or nullptr.
  virtual TObject* GetVariable(const std::string& AName) const;
  // Appends the dialogues of a dialogue file; on failure the system is left as it was.
  virtual void LoadFromStream(TStream* AStream);
  virtual void LoadFromFile(const std::string& AFileName);
  virtual void SaveToStream(TStream* AStream) const;
  // Writes a temporary file beside the target and renames it over the target.
  virtual void SaveToFile(const std::string& AFileName) const;
  virtual void ClearVariables();
  virtual void ClearDialogues();
  // Empties Id, the dialogues and the variables; Language stays.
  virtual void ClearAll();
  virtual void UnrefCharacter(TVexarisDialogueCharacter* ACharacter);

  // A new system with the same content and handlers; AOwner (when given) owns it.
  TVexarisDialogueSystem* Clone(TComponent* AOwner) const;
  TVexarisDialogue* FindDialogue(const std::string& AId) const;

  const TOnBeginDialogueItemEvent& OnBeginDialogueItemEvent() const { return FOnBeginDialogueItemEvent; }
  void SetOnBeginDialogueItemEvent(TOnBeginDialogueItemEvent AValue) { FOnBeginDialogueItemEvent = std::move(AValue); }
  const TOnEndDialogueItemEvent& OnEndDialogueItemEvent() const { return FOnEndDialogueItemEvent; }
  void SetOnEndDialogueItemEvent(TOnEndDialogueItemEvent AValue) { FOnEndDialogueItemEvent = std::move(AValue); }
  const TOnBeginDialogueItem& OnBeginDialogueItem() const { return FOnBeginDialogueItem; }
  void SetOnBeginDialogueItem(TOnBeginDialogueItem AValue) { FOnBeginDialogueItem = std::move(AValue); }
  const TOnEndDialogueItem& OnEndDialogueItem() const { return FOnEndDialogueItem; }
  void SetOnEndDialogueItem(TOnEndDialogueItem AValue) { FOnEndDialogueItem = std::move(AValue); }
  const TOnStartDialogue& OnStartDialogue() const { return FOnStartDialogue; }
  void SetOnStartDialogue(TOnStartDialogue AValue) { FOnStartDialogue = std::move(AValue); }
  const TOnStopDialogue& OnStopDialogue() const { return FOnStopDialogue; }
  void SetOnStopDialogue(TOnStopDialogue AValue) { FOnStopDialogue = std::move(AValue); }
  const TOnPauseDialogue& OnPauseDialogue() const { return FOnPauseDialogue; }
  void SetOnPauseDialogue(TOnPauseDialogue AValue) { FOnPauseDialogue = std::move(AValue); }
  const TOnSkippedDialogue& OnSkippedDialogue() const { return FOnSkippedDialogue; }
  void SetOnSkippedDialogue(TOnSkippedDialogue AValue) { FOnSkippedDialogue = std::move(AValue); }
  const TOnSkipAvailability& OnSkipAvailability() const { return FOnSkipAvailability; }
  void SetOnSkipAvailability(TOnSkipAvailability AValue) { FOnSkipAvailability = std::move(AValue); }
  const TOnBeginItemTimeout& OnBeginItemTimeout() const { return FOnBeginItemTimeout; }
  void SetOnBeginItemTimeout(TOnBeginItemTimeout AValue) { FOnBeginItemTimeout = std::move(AValue); }
  const TOnEndItemTimeout& OnEndItemTimeout() const { return FOnEndItemTimeout; }
  void SetOnEndItemTimeout(TOnEndItemTimeout AValue) { FOnEndItemTimeout = std::move(AValue); }

protected:
  void AssignTo(TPersistent* ADest) const override;

private:
  std::string FId;
  std::int32_t FLanguage = 0;
  std::unique_ptr<TVexarisDialogueCollection> FDialogues;
  TVexarisDialogueVariables FVariables;
  TOnBeginDialogueItemEvent FOnBeginDialogueItemEvent;
  TOnEndDialogueItemEvent FOnEndDialogueItemEvent;
  TOnBeginDialogueItem FOnBeginDialogueItem;
  TOnEndDialogueItem FOnEndDialogueItem;
  TOnStartDialogue FOnStartDialogue;
  TOnStopDialogue FOnStopDialogue;
  TOnPauseDialogue FOnPauseDialogue;
  TOnSkippedDialogue FOnSkippedDialogue;
  TOnSkipAvailability FOnSkipAvailability;
  TOnBeginItemTimeout FOnBeginItemTimeout;
  TOnEndItemTimeout FOnEndItemTimeout;
};

// Registers the dialogue classes' properties and methods for events that address them by
// name (done once; the system's constructor calls it).
void RegisterDialogueReflection();
// The unit's start and end: registers the system for streaming (and with the class registry).
void InitializeVexarisDialogueSystem();
void FinalizeVexarisDialogueSystem();

}  // namespace Vexaris
