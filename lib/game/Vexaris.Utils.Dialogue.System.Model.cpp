/*
 * Builds and keeps a tree: a system owns dialogues, a dialogue owns characters and top-level
 * items, and an item owns events and further items. Objects find their dialogue and system by
 * climbing from their collection to its owner. Clone constructs a copy inside the target
 * collection, then AssignTo chains up the classes and clones the children. An item deleted from a
 * live dialogue stops with callbacks and is then forgotten by that dialogue, while a dialogue
 * being destroyed takes its items down without them. Streaming and calls by name rest on the
 * reflection table registered at the end.
 */
#include "game/Vexaris.Utils.Dialogue.System.h"

// The dialogue object model: collections, items, events, characters, dialogues and the system
// component, their navigation, look-ups, copies and streaming properties.

#include <algorithm>
#include <mutex>

#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/Json.h"
#include "rtl/Log.h"
#include "rtl/Reflection.h"
#include "rtl/Streams.h"
#include "rtl/TryFinally.h"
#include "ui/Timer.h"
#include "game/Vexaris.Utils.Dialogue.Reader.h"
#include "game/Vexaris.Utils.GameFiles.h"
#include "game/Vexaris.Utils.Dialogue.Writer.h"

namespace Vexaris {

namespace {

// The language, "*", then "en-us".
std::string CurrentTextOf(const TVexarisLanguageMap& AMap, const TVexarisDialogueSystem* ASystem) {
  // Without a system the language with index 0 is used. An entry that exists but is empty still
  // ends the search. For a language missing from a map that holds both "*" and "en-us", the "*"
  // text is returned; a map with none of the three keys gives an empty string.
  const std::string LLanguage = ASystem ? ASystem->LanguageName() : LanguageIndexToCode(0);
  for (const std::string& LKey : {LLanguage, std::string("*"), std::string("en-us")}) {
    if (const std::string* LText = AMap.Find(LKey)) return *LText;
  }
  return {};
}

// Thrown from constructors, so an item put into the wrong kind of collection never comes into
// being. A null collection is named "nil" in the message.
[[noreturn]] void InvalidCollectionType(const char* AExpected, const TCollection* ACollection) {
  throw Exception(Format("invalid collection type - %s expected, but %s found",
                         {std::string(AExpected), ACollection ? ACollection->ClassName() : std::string("nil")}));
}

// Null stays null, but an object of another class raises. Callers therefore need to handle only
// the null case and never receive a pointer of the wrong type.
template <class T, class F>
T* CastOrRaise(F* AObject) {
  if (!AObject) return nullptr;
  auto* LResult = dynamic_cast<T*>(AObject);
  if (!LResult) RaiseInvalidCast();
  return LResult;
}

}  // namespace

// ---- collections -----------------------------------------------------------------------------

TVexarisDialogueSystem* TVexarisDialogueSystemCollection::DialogueSystem() const {
  return CastOrRaise<TVexarisDialogueSystem>(Owner());
}

// Climbs two steps, from the collection to its dialogue and from there to the system, and gives
// null when there is no dialogue.
TVexarisDialogueSystem* TVexarisDialogueCustomCollection::DialogueSystem() const {
  TVexarisDialogue* LDialogue = Dialogue();
  return LDialogue ? LDialogue->DialogueSystem() : nullptr;
}

TVexarisDialogue* TVexarisDialogueCustomCollection::Dialogue() const {
  return CastOrRaise<TVexarisDialogue>(Owner());
}

// The owner is either a dialogue, for top-level items, or an item, for nested ones. With an item
// the climb repeats level by level until a dialogue is met. An owning item that has no dialogue
// ends in the exception here, whereas Dialogue() below returns null for it.
TVexarisDialogueSystem* TVexarisDialogueItemCollection::DialogueSystem() const {
  if (auto* LDialogue = dynamic_cast<TVexarisDialogue*>(Owner())) return LDialogue->DialogueSystem();
  if (auto* LItem = dynamic_cast<TVexarisDialogueItem*>(Owner())) {
    if (TVexarisDialogue* LDialogue = LItem->Dialogue()) return LDialogue->DialogueSystem();
  }
  throw Exception("invalid owner of TVexarisDialogueItem - GetDialogueSystem() failed");
}

TVexarisDialogue* TVexarisDialogueItemCollection::Dialogue() const {
  if (auto* LDialogue = dynamic_cast<TVexarisDialogue*>(Owner())) return LDialogue;
  if (auto* LItem = dynamic_cast<TVexarisDialogueItem*>(Owner())) return LItem->Dialogue();
  throw Exception("invalid owner of TVexarisDialogueItem - GetDialogue() failed");
}

// Both possible owners, a dialogue and an item, are collection items themselves, so callers must
// cast the result to learn which one they have. SelectItem does so to find the question above an
// answer.
TCollectionItem* TVexarisDialogueItemCollection::Parent() const {
  return dynamic_cast<TCollectionItem*>(Owner());
}

TVexarisDialogueItem* TVexarisDialogueItemCollection::Items(int AIndex) const {
  return CastOrRaise<TVexarisDialogueItem>(TCollection::Items(AIndex));
}

TVexarisDialogueSystem* TVexarisDialogueItemEventCollection::DialogueSystem() const {
  TVexarisDialogueItem* LItem = DialogueItem();
  return LItem ? LItem->DialogueSystem() : nullptr;
}

TVexarisDialogue* TVexarisDialogueItemEventCollection::Dialogue() const {
  TVexarisDialogueItem* LItem = DialogueItem();
  return LItem ? LItem->Dialogue() : nullptr;
}

TVexarisDialogueItem* TVexarisDialogueItemEventCollection::DialogueItem() const {
  return CastOrRaise<TVexarisDialogueItem>(Owner());
}

TVexarisDialogueItemEvent* TVexarisDialogueItemEventCollection::Items(int AIndex) const {
  return CastOrRaise<TVexarisDialogueItemEvent>(TCollection::Items(AIndex));
}

TVexarisDialogueCharacter* TVexarisDialogueCharacterCollection::Items(int AIndex) const {
  return CastOrRaise<TVexarisDialogueCharacter>(TCollection::Items(AIndex));
}

TVexarisDialogue* TVexarisDialogueCollection::Items(int AIndex) const {
  return CastOrRaise<TVexarisDialogue>(TCollection::Items(AIndex));
}

// ---- custom item -----------------------------------------------------------------------------

TVexarisDialogueCustomItem::TVexarisDialogueCustomItem(TCollection* ACollection) : TCollectionItem(ACollection) {
  // Items, events, characters and dialogues all pass through this constructor, so the reflection
  // table exists before one of them can be streamed or called by name. Repeated calls cost little,
  // as the registration runs once.
  RegisterDialogueReflection();
}

// The collection answers while the object is in one. Null is a normal result for an object without
// a collection, so callers test it before they fire a callback.
TVexarisDialogueSystem* TVexarisDialogueCustomItem::DialogueSystem() const {
  if (auto* LCollection = dynamic_cast<TVexarisDialogueSystemCollection*>(Collection())) {
    return LCollection->DialogueSystem();
  }
  // An item being destroyed stops out of its collection and still reports to its system.
  if (auto* LItem = dynamic_cast<const TVexarisDialogueItem*>(this)) {
    if (TVexarisDialogue* LDialogue = LItem->DyingIn()) return LDialogue->DialogueSystem();
  }
  return nullptr;
}

// Joins the class name and a number: class TVexarisDialogue with number 42 gives
// "TVexarisDialogue_42".
std::string TVexarisDialogueCustomItem::GetRandomId() const {
  return ClassName() + "_" + std::to_string(RandomIdNumber());
}

std::string TVexarisDialogueCustomItem::WritePositionProperty() const {
  return "(" + FloatToStr(FPosition.X) + "," + FloatToStr(FPosition.Y) + ")";
}

// Cuts the text at each comma and parenthesis: "(1.5,2)" becomes "", "1.5", "2" and "". The
// opening parenthesis matters, since it shifts the numbers to parts 1 and 2, where they are read
// below.
void TVexarisDialogueCustomItem::ReadPositionProperty(const std::string& AText) {
  std::vector<std::string> LParts(1);
  for (char C : AText) {
    if (C == ',' || C == '(' || C == ')') {
      LParts.emplace_back();
    } else {
      LParts.back() += C;
    }
  }
  // The part before the opening parenthesis is dropped.
  float LValue = 0;
  // Bad input raises nothing. If X can't be read, both coordinates keep their old values; if only
  // Y can't be read, the new X stays and Y keeps its old value.
  if (LParts.size() < 2 || !TryStrToFloat(LParts[1], LValue)) return;
  FPosition.X = LValue;
  if (LParts.size() < 3 || !TryStrToFloat(LParts[2], LValue)) return;
  FPosition.Y = LValue;
}

// The ident is copied too, so a clone drops the random ident from its constructor and answers to
// the same one as its source. The UI element is shared with the source, not duplicated. A target
// outside this class family is left to the base class.
void TVexarisDialogueCustomItem::AssignTo(TPersistent* ADest) const {
  auto* LDest = dynamic_cast<TVexarisDialogueCustomItem*>(ADest);
  if (!LDest) {
    TCollectionItem::AssignTo(ADest);
    return;
  }
  LDest->FIdent = FIdent;
  LDest->FEnabled = FEnabled;
  LDest->FUIElement = FUIElement;
  LDest->FPosition = FPosition;
}

// ---- parameterised item ----------------------------------------------------------------------

TVexarisDialogueParameterizedItem::TVexarisDialogueParameterizedItem(TCollection* ACollection)
    : TVexarisDialogueCustomItem(ACollection) {}

// An unknown name gives a default-constructed TValue instead of an error.
TValue TVexarisDialogueParameterizedItem::GetParameter(const std::string& AName) const {
  const TValue* LValue = FParameters.Find(AName);
  return LValue ? *LValue : TValue();
}

std::string TVexarisDialogueParameterizedItem::WriteParameterMapProperty() const {
  return FParameters.ToJSON()->ToJSON();
}

// Cleared first, so that the text replaces the map and does not merge into it. The parsed object
// is a temporary that lives to the end of the statement, which is why its raw pointer may be
// passed on here but not kept.
void TVexarisDialogueParameterizedItem::ReadParameterMapProperty(const std::string& AText) {
  FParameters.Clear();
  FParameters.FromJSON(ParseJSONObject(AText).get());
}

// Entries are added to what the target already holds. Clone passes a target that was just
// constructed, so its map starts out empty.
void TVexarisDialogueParameterizedItem::AssignTo(TPersistent* ADest) const {
  TVexarisDialogueCustomItem::AssignTo(ADest);
  if (auto* LDest = dynamic_cast<TVexarisDialogueParameterizedItem*>(ADest)) {
    for (const auto& [LName, LValue] : FParameters) LDest->FParameters.Add(LName, LValue);
  }
}

// ---- parent item -----------------------------------------------------------------------------

TVexarisDialogueParentItem::TVexarisDialogueParentItem(TCollection* ACollection)
    : TVexarisDialogueParameterizedItem(ACollection) {
  // Checked before the child collection is built, because the climb to the system starts from this
  // collection. A null collection fails the cast and is refused as well.
  if (!dynamic_cast<TVexarisDialogueSystemCollection*>(ACollection)) {
    InvalidCollectionType("TVexarisDialogueSystemCollection", ACollection);
  }
  // Passing this object as the owner is what lets the children climb back up to the dialogue. The
  // item class tells the collection what it holds.
  FItems = std::make_unique<TVexarisDialogueItemCollection>(this, TCollection::ItemClassOf<TVexarisDialogueItem>());
}

void TVexarisDialogueParentItem::SetItems(const TVexarisDialogueItemCollection* AValue) {
  FItems->Assign(AValue);
}

// Looks at direct children only and keeps their order. The order matters: the runtime takes the
// first entry as the continuation of a flow item or an answer.
TVexarisDialogueItemArray TVexarisDialogueParentItem::GetAvailableItems() const {
  TVexarisDialogueItemArray LResult;
  for (int i = 0; i < FItems->Count(); ++i) {
    TVexarisDialogueItem* LItem = FItems->Items(i);
    if (LItem->Enabled()) LResult.push_back(LItem);
  }
  return LResult;
}

// Searches depth first: the object itself, then each child with its whole subtree, in collection
// order. If two items share an ident, the first one met wins. Disabled items are found too. A
// dialogue is not a TVexarisDialogueItem, so its own ident never matches.
TVexarisDialogueItem* TVexarisDialogueParentItem::FindItem(const std::string& AId) const {
  if (auto* LSelf = dynamic_cast<const TVexarisDialogueItem*>(this)) {
    if (LSelf->Ident() == AId) return const_cast<TVexarisDialogueItem*>(LSelf);
  }
  for (int i = 0; i < FItems->Count(); ++i) {
    if (TVexarisDialogueItem* LFound = FItems->Items(i)->FindItem(AId)) return LFound;
  }
  return nullptr;
}

// Unlike FindItem it does not descend: the index refers to direct children, and -1 means that none
// of them has the ident.
int TVexarisDialogueParentItem::FindItemIndex(const std::string& AId) const {
  for (int i = 0; i < FItems->Count(); ++i) {
    if (FItems->Items(i)->Ident() == AId) return i;
  }
  return -1;
}

// Count() is read afresh on each pass, because callbacks may add or remove items in between. The
// loop ends only because each deleted item leaves the collection.
void TVexarisDialogueParentItem::ClearItems() {
  // One at a time: an item that stops as it goes runs callbacks, which may free this object.
  const std::weak_ptr<const bool> LSelf = Life();
  while (!LSelf.expired() && FItems->Count() > 0) delete FItems->Items(FItems->Count() - 1);
}

void TVexarisDialogueParentItem::DestroyItems() {
  // Only while this object is destroyed: its children find no live dialogue and go quietly.
  if (FItems) FItems->Clear();
}

// Walks the whole subtree, since items keep a raw pointer to their character. Text and pointer are
// cleared together; otherwise the next CharacterRef() would search again for a character that is
// going away. An item that holds only the text and has not resolved it keeps that text.
void TVexarisDialogueParentItem::UnrefCharacter(TVexarisDialogueCharacter* ACharacter) {
  if (!FItems) return;
  for (int i = 0; i < FItems->Count(); ++i) {
    TVexarisDialogueItem* LChild = FItems->Items(i);
    if (LChild->FCharacterRef == ACharacter) {
      LChild->FCharacterRef = nullptr;
      LChild->FCharacter.clear();
    }
    LChild->UnrefCharacter(ACharacter);
  }
}

// Cloning a child assigns it, which brings the child back to this method for its own children, so
// the whole subtree is copied. The copies are appended to the items that the target already has.
void TVexarisDialogueParentItem::AssignTo(TPersistent* ADest) const {
  TVexarisDialogueParameterizedItem::AssignTo(ADest);
  if (auto* LDest = dynamic_cast<TVexarisDialogueParentItem*>(ADest)) {
    for (int i = 0; i < FItems->Count(); ++i) FItems->Items(i)->Clone(LDest->FItems.get());
  }
}

// ---- item ------------------------------------------------------------------------------------

TVexarisDialogueItem::TVexarisDialogueItem(TCollection* ACollection) : TVexarisDialogueParentItem(ACollection) {
  // The parent class has already accepted the wider system collection; an item needs the narrower
  // kind, whose owner leads to a dialogue.
  if (!dynamic_cast<TVexarisDialogueCustomCollection*>(ACollection)) {
    InvalidCollectionType("TVexarisDialogueCustomCollection", ACollection);
  }
  // Gives a new item an ident to be found by until streaming, Assign or a caller sets another.
  SetIdent(GetRandomId());
  FEvents = std::make_unique<TVexarisDialogueItemEventCollection>(
      this, TCollection::ItemClassOf<TVexarisDialogueItemEvent>());
  FExecTimer = std::make_unique<TTimer>(nullptr);
  FExecTimer->SetEnabled(false);
  // The timer is built switched off, and Start() replaces this interval with the display time
  // before it switches the timer on.
  FExecTimer->SetInterval(3600000);
  // The handler captures this item by raw pointer. That holds because the item owns the timer, and
  // the destructor switches it off first and destroys it before the item is gone.
  FExecTimer->SetOnTimer([this](TObject*) { DoOnExecTimer(); });
}

TVexarisDialogueItem::~TVexarisDialogueItem() {
  // Switched off before anything else, so that no countdown can run out while the callbacks of
  // Stop() are at work.
  FExecTimer->SetEnabled(false);
  TVexarisDialogue* LDialogue = DialogueOrNil();
  if (LDialogue && !LDialogue->FDestroying) {
    // Stop, detach, then destroy. A started subtree leaves a live dialogue the way it would have
    // ended, while it is still whole; out of its collection first, so that nothing the callbacks
    // do (clearing the items, the dialogues) can free it a second time.
    FDyingIn = LDialogue;
    // The raw pointer counts only together with this life token. A callback may free the dialogue
    // during Stop(), and the token is how DyingIn() notices. Both are set before the item leaves
    // its collection, because from then on they are its only way to the dialogue and the system.
    FDyingInLife = LDialogue->Life();
    SetCollection(nullptr);
    RunCleanupAfterError([this] { Stop(true); });
    // Asked again after the callbacks, since the dialogue may be gone by now. If it lives, it must
    // drop its pointers to this item and to all items below it before they are freed.
    if (TVexarisDialogue* LStill = DyingIn()) ForgetTree(LStill);
    // Reset before the children are destroyed. With neither a collection nor a dying dialogue
    // here, their climb ends at null, so they do not run Stop() a second time.
    FDyingIn = nullptr;
  }
  // Has to come after Stop(), which checks this item's own life after each callback and would give
  // up halfway if the life had already ended.
  EndLife();
  // The children find no dialogue any more and go quietly.
  DestroyItems();
  FEvents->Clear();
  FText.Clear();
  FExecTimer.reset();
}

// Outside destruction the token has never been set, and an empty weak_ptr counts as expired, so
// the result is null.
TVexarisDialogue* TVexarisDialogueItem::DyingIn() const { return FDyingInLife.expired() ? nullptr : FDyingIn; }

// The children are still attached at this point, so the whole subtree can be walked. The current
// item or a paused one may sit at any depth below the item being destroyed.
void TVexarisDialogueItem::ForgetTree(TVexarisDialogue* ADialogue) {
  ADialogue->ForgetItem(this);
  for (int i = 0; i < Items()->Count(); ++i) Items()->Items(i)->ForgetTree(ADialogue);
}

// Makes the same climb as Dialogue(), but gives null for an unexpected owner where that one
// raises. The destructor and CharacterRef() use it because having no dialogue is a normal case for
// them.
TVexarisDialogue* TVexarisDialogueItem::DialogueOrNil() const {
  auto* LCollection = dynamic_cast<TVexarisDialogueItemCollection*>(Collection());
  if (!LCollection) return DyingIn();
  if (auto* LDialogue = dynamic_cast<TVexarisDialogue*>(LCollection->Owner())) return LDialogue;
  if (auto* LItem = dynamic_cast<TVexarisDialogueItem*>(LCollection->Owner())) return LItem->DialogueOrNil();
  return nullptr;
}

void TVexarisDialogueItem::SetEvents(const TVexarisDialogueItemEventCollection* AValue) { FEvents->Assign(AValue); }

// A changed text drops the cached pointer, which belonged to the old one, and a look-up is tried
// at once. If it finds nothing, the text stays and a later CharacterRef() tries again.
void TVexarisDialogueItem::SetCharacter(const std::string& AValue) {
  if (AValue != FCharacter) FCharacterRef = nullptr;
  FCharacter = AValue;
  if (!FCharacter.empty()) CharacterRef();
}

// Resolves the text on first use and caches the hit; a miss is not cached, so characters added
// later are still found. Idents win over names: with one character of ident "a" and name "b" and
// another of ident "b", the text "b" gives the second.
TVexarisDialogueCharacter* TVexarisDialogueItem::CharacterRef() const {
  if (FCharacterRef) return FCharacterRef;
  if (FCharacter.empty()) return nullptr;
  TVexarisDialogue* LDialogue = DialogueOrNil();
  if (!LDialogue) return nullptr;
  TVexarisDialogueCharacter* LFound = LDialogue->FindCharacterById(FCharacter);
  if (!LFound) LFound = LDialogue->FindCharacterByName(FCharacter);
  FCharacterRef = LFound;
  return LFound;
}

// Stores the ident as the text even if the text was a name before, so the reference can be
// streamed and found again. Null clears both.
void TVexarisDialogueItem::SetCharacterRef(TVexarisDialogueCharacter* AValue) {
  FCharacterRef = AValue;
  FCharacter = AValue ? AValue->Ident() : std::string();
}

TCollectionItem* TVexarisDialogueItem::Parent() const {
  auto* LCollection = dynamic_cast<TVexarisDialogueItemCollection*>(Collection());
  return LCollection ? LCollection->Parent() : nullptr;
}

TVexarisDialogue* TVexarisDialogueItem::Dialogue() const {
  auto* LCollection = dynamic_cast<TVexarisDialogueItemCollection*>(Collection());
  return LCollection ? LCollection->Dialogue() : DyingIn();
}

// The collection passed to the constructor takes the new item in and owns it, which is why
// AssignTo can ignore the returned pointer. Assign then overwrites the random ident.
TVexarisDialogueItem* TVexarisDialogueItem::Clone(TCollection* ACollection) const {
  auto* LClone = new TVexarisDialogueItem(ACollection);
  LClone->Assign(this);
  return LClone;
}

// Keeps the collection's order, which is the order in which ExecuteEvents runs them.
TVexarisDialogueItemEventArray TVexarisDialogueItem::GetAvailableEvents(TVexarisDialogueEventTrigger ATrigger) const {
  TVexarisDialogueItemEventArray LResult;
  for (int i = 0; i < FEvents->Count(); ++i) {
    TVexarisDialogueItemEvent* LEvent = FEvents->Items(i);
    if (LEvent->Enabled() && LEvent->Trigger() == ATrigger) LResult.push_back(LEvent);
  }
  return LResult;
}

TVexarisDialogueItemEvent* TVexarisDialogueItem::FindEventById(const std::string& AId) const {
  for (int i = 0; i < FEvents->Count(); ++i) {
    if (FEvents->Items(i)->Ident() == AId) return FEvents->Items(i);
  }
  return nullptr;
}

std::string TVexarisDialogueItem::GetCurrentText() const { return CurrentTextOf(FText, DialogueSystem()); }

// The item's own name comes first, then the name of its character, then the inherited one. An item
// without a name whose character is called "Guard" shows "Guard".
std::string TVexarisDialogueItem::GetDisplayName() const {
  if (!FDisplayName.empty()) return FDisplayName;
  if (TVexarisDialogueCharacter* LCharacter = CharacterRef()) {
    if (!LCharacter->Name().empty()) return LCharacter->Name();
  }
  return TVexarisDialogueParentItem::GetDisplayName();
}

void TVexarisDialogueItem::DoSetDisplayName(const std::string& AValue) { FDisplayName = AValue; }

std::string TVexarisDialogueItem::WriteTextMapProperty() const { return FText.ToJSON()->ToJSON(); }

void TVexarisDialogueItem::ReadTextMapProperty(const std::string& AText) {
  FText.Clear();
  FText.FromJSON(ParseJSONObject(AText).get());
}

// Copies the content but no run state: whether the source is started and whether its countdown
// runs stay behind.
void TVexarisDialogueItem::AssignTo(TPersistent* ADest) const {
  TVexarisDialogueParentItem::AssignTo(ADest);
  auto* LDest = dynamic_cast<TVexarisDialogueItem*>(ADest);
  if (!LDest) return;
  LDest->FKind = FKind;
  LDest->FDisplayName = FDisplayName;
  LDest->FReference = FReference;
  LDest->FDisplayTime = FDisplayTime;
  LDest->FCharacter = FCharacter;
  // The cached pointer leads to a character of the source's dialogue. Cleared, it is looked up
  // again from the copied text among the characters of the target's own dialogue.
  LDest->FCharacterRef = nullptr;
  for (int i = 0; i < FEvents->Count(); ++i) FEvents->Items(i)->Clone(LDest->FEvents.get());
  for (const auto& [LCode, LText] : FText) LDest->FText.Add(LCode, LText);
}

// ---- event -----------------------------------------------------------------------------------

TVexarisDialogueItemEvent::TVexarisDialogueItemEvent(TCollection* ACollection)
    : TVexarisDialogueParameterizedItem(ACollection) {
  SetIdent(GetRandomId());
}

// Null for an event that is in no event collection; Execute() tests for this before it acts on the
// item.
TVexarisDialogueItem* TVexarisDialogueItemEvent::DialogueItem() const {
  auto* LCollection = dynamic_cast<TVexarisDialogueItemEventCollection*>(Collection());
  return LCollection ? LCollection->DialogueItem() : nullptr;
}

TVexarisDialogueItemEvent* TVexarisDialogueItemEvent::Clone(TCollection* ACollection) const {
  auto* LClone = new TVexarisDialogueItemEvent(ACollection);
  LClone->Assign(this);
  return LClone;
}

std::string TVexarisDialogueItemEvent::GetCurrentData() const { return CurrentTextOf(FData, DialogueSystem()); }

std::string TVexarisDialogueItemEvent::WriteDataMapProperty() const { return FData.ToJSON()->ToJSON(); }

void TVexarisDialogueItemEvent::ReadDataMapProperty(const std::string& AText) {
  FData.Clear();
  FData.FromJSON(ParseJSONObject(AText).get());
}

// The iteration count travels along, so a clone goes on counting where its source stood. With 3
// iterations and a count of 2, the clone acts on its next execution.
void TVexarisDialogueItemEvent::AssignTo(TPersistent* ADest) const {
  TVexarisDialogueParameterizedItem::AssignTo(ADest);
  auto* LDest = dynamic_cast<TVexarisDialogueItemEvent*>(ADest);
  if (!LDest) return;
  LDest->FOwnerEvent = FOwnerEvent;
  LDest->FKind = FKind;
  LDest->FTrigger = FTrigger;
  LDest->FScope = FScope;
  LDest->FIterations = FIterations;
  LDest->FIterationCount = FIterationCount;
  for (const auto& [LCode, LText] : FData) LDest->FData.Add(LCode, LText);
}

// ---- character -------------------------------------------------------------------------------

TVexarisDialogueCharacter::TVexarisDialogueCharacter(TCollection* ACollection)
    : TVexarisDialogueParameterizedItem(ACollection) {
  SetIdent(GetRandomId());
}

TVexarisDialogueCharacter::~TVexarisDialogueCharacter() {
  try {
    // Items in all dialogues of the system are searched, not just those of the character's own
    // dialogue. Errors are caught because an exception that leaves a destructor ends the program,
    // and the climb to the system can raise.
    if (TVexarisDialogueSystem* LSystem = DialogueSystem()) LSystem->UnrefCharacter(this);
  } catch (const std::exception& E) {
    Log::d(std::string("<ERROR> failed to release a dialogue character - ") + E.what());
  }
}

TVexarisDialogueCharacter* TVexarisDialogueCharacter::Clone(TCollection* ACollection) const {
  auto* LClone = new TVexarisDialogueCharacter(ACollection);
  LClone->Assign(this);
  return LClone;
}

void TVexarisDialogueCharacter::AssignTo(TPersistent* ADest) const {
  TVexarisDialogueParameterizedItem::AssignTo(ADest);
  auto* LDest = dynamic_cast<TVexarisDialogueCharacter*>(ADest);
  // Stricter than the item, event and dialogue versions, which return quietly when the target is
  // of another class.
  if (!LDest) RaiseInvalidCast();
  LDest->FName = FName;
}

// ---- dialogue --------------------------------------------------------------------------------

TVexarisDialogue::TVexarisDialogue(TCollection* ACollection) : TVexarisDialogueParentItem(ACollection) {
  SetIdent(GetRandomId());
  FCharacters = std::make_unique<TVexarisDialogueCharacterCollection>(
      this, TCollection::ItemClassOf<TVexarisDialogueCharacter>());
}

TVexarisDialogue::~TVexarisDialogue() {
  // Must be set before the items go. During this destructor body a child's climb still finds the
  // dialogue, so the flag, not a failed look-up, is what keeps the child's destructor from
  // stopping it and running callbacks.
  FDestroying = true;
  EndLife();
  FCurrentItem = nullptr;
  FPausedItems.clear();
  // Items go before characters, so no item is left with a pointer to a freed character.
  DestroyItems();
  FCharacters->Clear();
}

void TVexarisDialogue::ForgetItem(TVexarisDialogueItem* AItem) {
  if (FCurrentItem == AItem) FCurrentItem = nullptr;
  // Pause() switches the timers of these items back on when it resumes, so a freed item must not
  // stay in the list.
  std::erase(FPausedItems, AItem);
  // Entries are blanked, not erased, because each running StartItem() pops exactly one entry when
  // it ends. With the chain A, B and A freed, it becomes null, B, and two pops empty it. Erasing A
  // would leave one entry for two pops.
  std::replace(FStartChain.begin(), FStartChain.end(), AItem, static_cast<TVexarisDialogueItem*>(nullptr));
}

void TVexarisDialogue::SetCharacters(const TVexarisDialogueCharacterCollection* AValue) {
  FCharacters->Assign(AValue);
}

TVexarisDialogue* TVexarisDialogue::Clone(TCollection* ACollection) const {
  auto* LClone = new TVexarisDialogue(ACollection);
  LClone->Assign(this);
  return LClone;
}

TVexarisDialogueCharacter* TVexarisDialogue::FindCharacterById(const std::string& AId) const {
  for (int i = 0; i < FCharacters->Count(); ++i) {
    if (FCharacters->Items(i)->Ident() == AId) return FCharacters->Items(i);
  }
  return nullptr;
}

// Names need not be unique; the first character in collection order wins.
TVexarisDialogueCharacter* TVexarisDialogue::FindCharacterByName(const std::string& AName) const {
  for (int i = 0; i < FCharacters->Count(); ++i) {
    if (FCharacters->Items(i)->Name() == AName) return FCharacters->Items(i);
  }
  return nullptr;
}

void TVexarisDialogue::AssignTo(TPersistent* ADest) const {
  TVexarisDialogueParentItem::AssignTo(ADest);
  auto* LDest = dynamic_cast<TVexarisDialogue*>(ADest);
  if (!LDest) return;
  // The target's own run state is dropped, so a dialogue that has been assigned to starts out
  // idle.
  LDest->FCurrentItem = nullptr;
  LDest->FStarted = false;
  LDest->FPaused = false;
  LDest->FPausedItems.clear();
  // Characters may follow the items because an assigned item copies just the character text and
  // resolves it on demand. Cloning fills the target's own collection, so the two dialogues share
  // no character objects.
  for (int i = 0; i < FCharacters->Count(); ++i) FCharacters->Items(i)->Clone(LDest->FCharacters.get());
}

// ---- system ----------------------------------------------------------------------------------

TVexarisDialogueSystem::TVexarisDialogueSystem(TComponent* AOwner) : TComponent(AOwner) {
  // Its class too: a form that holds one reads back.
  InitializeVexarisDialogueSystem();
  FId = ClassName() + "_" + std::to_string(RandomIdNumber());
  FDialogues = std::make_unique<TVexarisDialogueCollection>(this, TCollection::ItemClassOf<TVexarisDialogue>());
}

TVexarisDialogueSystem::~TVexarisDialogueSystem() {
  FVariables.Clear();
  // Without a dialogue collection, characters that go away have nothing to release.
  std::unique_ptr<TVexarisDialogueCollection> LDialogues = std::move(FDialogues);
  LDialogues.reset();
}

std::string TVexarisDialogueSystem::LanguageName() const { return LanguageIndexToCode(FLanguage); }

void TVexarisDialogueSystem::SetDialogues(const TVexarisDialogueCollection* AValue) { FDialogues->Assign(AValue); }

// An existing name is overwritten. The object is kept as a plain pointer that events receive as
// their scope, so remove the variable before the object is freed.
void TVexarisDialogueSystem::AddVariable(const std::string& AName, TObject* AObject) {
  FVariables.AddOrSetValue(AName, AObject);
}

void TVexarisDialogueSystem::RemoveVariable(const std::string& AName) { FVariables.Remove(AName); }

// Null means either that the name is unknown or that null was stored under it.
TObject* TVexarisDialogueSystem::GetVariable(const std::string& AName) const {
  TObject* const* LObject = FVariables.Find(AName);
  return LObject ? *LObject : nullptr;
}

void TVexarisDialogueSystem::LoadFromStream(TStream* AStream) {
  TVexarisDialogueReader LReader;
  LReader.AddFromStream(AStream, this);
}

void TVexarisDialogueSystem::LoadFromFile(const std::string& AFileName) {
  // Other programs may still read the file while it is open here, but not write to it. The file is
  // closed when the stream goes out of scope.
  TFileStream LStream(AFileName, fmOpenRead | fmShareDenyWrite);
  LStream.SetPosition(0);
  LoadFromStream(&LStream);
}

void TVexarisDialogueSystem::SaveToStream(TStream* AStream) const {
  TVexarisDialogueWriter LWriter;
  LWriter.SaveToStream(this, AStream);
}

void TVexarisDialogueSystem::SaveToFile(const std::string& AFileName) const {
  TVexarisDialogueWriter LWriter;
  LWriter.SaveToFile(this, AFileName);
}

void TVexarisDialogueSystem::ClearVariables() { FVariables.Clear(); }

// Dialogues go quietly (no callbacks), so a callback may clear them while one of them runs.
void TVexarisDialogueSystem::ClearDialogues() { FDialogues->Clear(); }

// The language and the callbacks are kept; the id is left empty and no new one is made.
void TVexarisDialogueSystem::ClearAll() {
  FId.clear();
  ClearDialogues();
  ClearVariables();
}

void TVexarisDialogueSystem::UnrefCharacter(TVexarisDialogueCharacter* ACharacter) {
  // Null while the destructor takes the dialogues down, when each dying character still calls this
  // method.
  if (!FDialogues) return;
  for (int i = 0; i < FDialogues->Count(); ++i) FDialogues->Items(i)->UnrefCharacter(ACharacter);
}

// Held by a unique_ptr until the copy is complete, so a clone whose Assign raises is freed and not
// left half filled.
TVexarisDialogueSystem* TVexarisDialogueSystem::Clone(TComponent* AOwner) const {
  auto LClone = std::make_unique<TVexarisDialogueSystem>(AOwner);
  LClone->Assign(this);
  return LClone.release();
}

TVexarisDialogue* TVexarisDialogueSystem::FindDialogue(const std::string& AId) const {
  for (int i = 0; i < FDialogues->Count(); ++i) {
    if (FDialogues->Items(i)->Ident() == AId) return FDialogues->Items(i);
  }
  return nullptr;
}

// Dialogues are cloned, but variables are copied as pointers, so both systems refer to the same
// objects. The handlers are copied as well: a clone reports to the same callbacks as its source.
// Dialogues are appended to those that the target already holds.
void TVexarisDialogueSystem::AssignTo(TPersistent* ADest) const {
  auto* LDest = dynamic_cast<TVexarisDialogueSystem*>(ADest);
  if (!LDest) {
    TComponent::AssignTo(ADest);
    return;
  }
  LDest->FId = FId;
  LDest->FLanguage = FLanguage;
  for (int i = 0; i < FDialogues->Count(); ++i) FDialogues->Items(i)->Clone(LDest->FDialogues.get());
  for (const auto& [LName, LObject] : FVariables) LDest->FVariables.Add(LName, LObject);
  LDest->FOnBeginDialogueItemEvent = FOnBeginDialogueItemEvent;
  LDest->FOnEndDialogueItemEvent = FOnEndDialogueItemEvent;
  LDest->FOnBeginDialogueItem = FOnBeginDialogueItem;
  LDest->FOnEndDialogueItem = FOnEndDialogueItem;
  LDest->FOnStartDialogue = FOnStartDialogue;
  LDest->FOnStopDialogue = FOnStopDialogue;
  LDest->FOnPauseDialogue = FOnPauseDialogue;
  LDest->FOnSkippedDialogue = FOnSkippedDialogue;
  LDest->FOnSkipAvailability = FOnSkipAvailability;
  LDest->FOnBeginItemTimeout = FOnBeginItemTimeout;
  LDest->FOnEndItemTimeout = FOnEndItemTimeout;
}

// ---- reflection ------------------------------------------------------------------------------

void RegisterDialogueReflection() {
  // Each new dialogue item calls this function. call_once lets the first call do the work and
  // makes calls from other threads wait until the table is complete.
  static std::once_flag Once;
  // The strings are the names under which properties are streamed and methods are called, so
  // renaming one breaks stored dialogues and events that use the old name.
  std::call_once(Once, [] {
    // Published properties are what component streaming stores; "Position", "ParameterMap",
    // "TextMap" and "DataMap" are streamed through DefineProperties.
    TReflection::RegisterClass<TVexarisDialogueCustomItem>()
        .Published("Ident", &TVexarisDialogueCustomItem::SetIdent, &TVexarisDialogueCustomItem::Ident)
        .Published("Enabled", &TVexarisDialogueCustomItem::SetEnabled, &TVexarisDialogueCustomItem::Enabled)
        .Default(true)
        .Property("Position", &TVexarisDialogueCustomItem::SetPosition, &TVexarisDialogueCustomItem::Position);
    TReflection::RegisterClass<TVexarisDialogueParameterizedItem, TVexarisDialogueCustomItem>();
    TReflection::RegisterClass<TVexarisDialogueParentItem, TVexarisDialogueParameterizedItem>()
        .PublishedObject<TVexarisDialogueParentItem>("Items", [](TVexarisDialogueParentItem& I) { return I.Items(); })
        .Method("ClearItems", &TVexarisDialogueParentItem::ClearItems);
    // "Character" is read back through SetCharacter, which tries to resolve it at once. If the
    // characters have not been read yet, the text waits for CharacterRef(). The methods can be
    // called by name from an event whose scope is an item.
    TReflection::RegisterClass<TVexarisDialogueItem, TVexarisDialogueParentItem>()
        .Published("Kind", &TVexarisDialogueItem::SetKind, &TVexarisDialogueItem::Kind)
        .Property("DisplayName", &TVexarisDialogueItem::SetDisplayName, &TVexarisDialogueItem::DisplayName)
        // Streamed as stored: the fallback (character name, class name) must not become the
        // item's own name when read back.
        .PublishedBy<TVexarisDialogueItem>(
            "DisplayName", [](TVexarisDialogueItem& I, const std::string& V) { I.SetDisplayName(V); },
            [](const TVexarisDialogueItem& I) { return I.StoredDisplayName(); })
        .Default(std::string())
        .Published("Reference", &TVexarisDialogueItem::SetReference, &TVexarisDialogueItem::Reference)
        .Published("DisplayTime", &TVexarisDialogueItem::SetDisplayTime, &TVexarisDialogueItem::DisplayTime)
        .PublishedObject<TVexarisDialogueItem>("Events", [](TVexarisDialogueItem& I) { return I.Events(); })
        .Published("Character", &TVexarisDialogueItem::SetCharacter, &TVexarisDialogueItem::Character)
        .Method("Start", &TVexarisDialogueItem::Start)
        .Method("Stop", &TVexarisDialogueItem::Stop)
        .Method("StopEvents", &TVexarisDialogueItem::StopEvents);
    // The iteration count is read-only and not published, so it is not streamed with the event.
    TReflection::RegisterClass<TVexarisDialogueItemEvent, TVexarisDialogueParameterizedItem>()
        .Published("OwnerEvent", &TVexarisDialogueItemEvent::SetOwnerEvent, &TVexarisDialogueItemEvent::OwnerEvent)
        .Published("Kind", &TVexarisDialogueItemEvent::SetKind, &TVexarisDialogueItemEvent::Kind)
        .Published("Trigger", &TVexarisDialogueItemEvent::SetTrigger, &TVexarisDialogueItemEvent::Trigger)
        .Published("Scope", &TVexarisDialogueItemEvent::SetScope, &TVexarisDialogueItemEvent::Scope)
        .Published("Iterations", &TVexarisDialogueItemEvent::SetIterations, &TVexarisDialogueItemEvent::Iterations)
        .ReadOnlyProperty("IterationCount", &TVexarisDialogueItemEvent::IterationCount)
        .Method("Execute", &TVexarisDialogueItemEvent::Execute);
    TReflection::RegisterClass<TVexarisDialogueCharacter, TVexarisDialogueParameterizedItem>()
        .Published("Name", &TVexarisDialogueCharacter::SetName, &TVexarisDialogueCharacter::Name);
    TReflection::RegisterClass<TVexarisDialogue, TVexarisDialogueParentItem>()
        .PublishedObject<TVexarisDialogue>("Characters", [](TVexarisDialogue& D) { return D.Characters(); })
        .Method("Start", &TVexarisDialogue::Start)
        .Method("Stop", &TVexarisDialogue::Stop)
        .Method("Pause", &TVexarisDialogue::Pause)
        .Method("Skip", &TVexarisDialogue::Skip)
        .Method("StartItem", &TVexarisDialogue::StartItem)
        .Method("SelectItem", &TVexarisDialogue::SelectItem);
    using S = TVexarisDialogueSystem;
    // The handlers are published next to the data, so a stored form can connect them by these
    // names.
    TReflection::RegisterClass<TVexarisDialogueSystem>()
        .Published("Id", &S::SetId, &S::Id)
        .Published("Language", &S::SetLanguage, &S::Language)
        .PublishedObject<S>("Dialogues", [](S& ASystem) { return ASystem.Dialogues(); })
        .Published("OnBeginDialogueItemEvent", &S::SetOnBeginDialogueItemEvent, &S::OnBeginDialogueItemEvent)
        .Published("OnEndDialogueItemEvent", &S::SetOnEndDialogueItemEvent, &S::OnEndDialogueItemEvent)
        .Published("OnBeginDialogueItem", &S::SetOnBeginDialogueItem, &S::OnBeginDialogueItem)
        .Published("OnEndDialogueItem", &S::SetOnEndDialogueItem, &S::OnEndDialogueItem)
        .Published("OnStartDialogue", &S::SetOnStartDialogue, &S::OnStartDialogue)
        .Published("OnStopDialogue", &S::SetOnStopDialogue, &S::OnStopDialogue)
        .Published("OnPauseDialogue", &S::SetOnPauseDialogue, &S::OnPauseDialogue)
        .Published("OnSkippedDialogue", &S::SetOnSkippedDialogue, &S::OnSkippedDialogue)
        .Published("OnSkipAvailability", &S::SetOnSkipAvailability, &S::OnSkipAvailability)
        .Published("OnBeginItemTimeout", &S::SetOnBeginItemTimeout, &S::OnBeginItemTimeout)
        .Published("OnEndItemTimeout", &S::SetOnEndItemTimeout, &S::OnEndItemTimeout)
        .Method("ClearVariables", &S::ClearVariables)
        .Method("ClearDialogues", &S::ClearDialogues);
  });
}

}  // namespace Vexaris
