/*
 * Moves a dialogue from item to item. StartItem() is the centre: it stops the current item, makes
 * the target current and starts it, which begins the countdown and runs the OnBegin events. When
 * the countdown ends, OnTimeout events run and the item's kind decides what follows. Events can
 * redirect to other items, so these calls nest; FStartChain records the starts in progress and
 * keeps them from looping. Dialogue, item and event all report to the handlers held by the system.
 */
#include "game/Vexaris.Utils.Dialogue.System.h"

// How dialogues run: starting and stopping items, display-time countdowns, events and their
// built-in actions, and the system's callbacks.
//
// Callbacks may call back into the dialogue and free what called them (a dialogue, an item,
// the whole tree). Every step after a callback first checks that its object still lives
// (Life()), and ends quietly when it does not.
#include <algorithm>
#include <limits>

#include "rtl/Exceptions.h"
#include "rtl/Log.h"
#include "rtl/Reflection.h"
#include "rtl/Text.h"
#include "rtl/TryFinally.h"
#include "ui/Timer.h"

namespace Vexaris {

namespace {

using TLife = std::weak_ptr<const bool>;

bool Lives(const TLife& ALife) { return !ALife.expired(); }

// A copy of the handler is called: the handler may replace it, or free the system that holds it.
template <class TEvent, class... TArgs>
void Fire(const TEvent& AEvent, TArgs&&... AArgs) {
  if (!AEvent) return;
  const TEvent LHandler = AEvent;
  LHandler(std::forward<TArgs>(AArgs)...);
}

// The items with their lives, taken before a walk whose callbacks may free some of them.
std::vector<std::pair<TVexarisDialogueItem*, TLife>> Snapshot(const TVexarisDialogueItemCollection* AItems) {
  std::vector<std::pair<TVexarisDialogueItem*, TLife>> LResult;
  for (int i = 0; i < AItems->Count(); ++i) LResult.emplace_back(AItems->Items(i), AItems->Items(i)->Life());
  return LResult;
}

}  // namespace

// ---- item ------------------------------------------------------------------------------------

bool TVexarisDialogueItem::Counting() const { return FExecTimer->Enabled(); }

void TVexarisDialogueItem::Start() {
  // The flag is set before the first callback, so a handler that starts the same item again ends
  // here.
  if (FStarted) return;
  const TLife LSelf = Life();
  FStarted = true;
  TVexarisDialogue* LDialogue = Dialogue();
  // Applies when an item is started directly and not through StartItem(), which has already set
  // the current item.
  if (LDialogue && !LDialogue->FCurrentItem) LDialogue->FCurrentItem = this;
  if (TVexarisDialogueSystem* LSystem = DialogueSystem()) Fire(LSystem->OnBeginDialogueItem(), this, GetAvailableItems());
  if (!Lives(LSelf)) return;
  FExecTimer->SetEnabled(false);
  // A display time of zero or less means no countdown: the item then stays until something else
  // stops it. The test also keeps a negative value away from the unsigned cast.
  if (FDisplayTime > 0) {
    FExecTimer->SetInterval(static_cast<std::uint32_t>(FDisplayTime));
    FExecTimer->SetEnabled(true);
    if (TVexarisDialogueSystem* LSystem = DialogueSystem()) Fire(LSystem->OnBeginItemTimeout(), this, FDisplayTime);
    if (!Lives(LSelf)) return;
  }
  // Comes last on purpose. An event may start another item, which stops this one, and Stop() can
  // only switch off a countdown that is already running.
  ExecuteEvents(TVexarisDialogueEventTrigger::OnBegin);
}

void TVexarisDialogueItem::ExecuteEvents(TVexarisDialogueEventTrigger ATrigger) {
  const TLife LSelf = Life();
  std::vector<std::pair<TVexarisDialogueItemEvent*, TLife>> LEvents;
  // The list is fixed before the first event runs, so events that a handler adds meanwhile wait
  // for the next trigger.
  for (TVexarisDialogueItemEvent* LEvent : GetAvailableEvents(ATrigger)) LEvents.emplace_back(LEvent, LEvent->Life());
  for (const auto& [LEvent, LLife] : LEvents) {
    // A handler may have freed this item, or freed or disabled an event that had not had its turn.
    if (!Lives(LSelf)) return;
    if (Lives(LLife) && LEvent->Enabled()) LEvent->Execute();
  }
}

// The order is children, countdown, OnEnd events, end reports for the events, then the report for
// the item itself. Children are visited before the started test, so a running item below one that
// has already stopped is still reached.
void TVexarisDialogueItem::Stop(bool ADeep) {
  const TLife LSelf = Life();
  if (ADeep) {
    for (const auto& [LChild, LLife] : Snapshot(Items())) {
      if (Lives(LLife)) LChild->Stop(true);
      if (!Lives(LSelf)) return;
    }
  }
  FExecTimer->SetEnabled(false);
  if (!FStarted) return;
  // Cleared before the callbacks, so that a nested Stop() on this item does not run the OnEnd
  // events twice.
  FStarted = false;
  ExecuteEvents(TVexarisDialogueEventTrigger::OnEnd);
  if (!Lives(LSelf)) return;
  StopEvents();
  if (!Lives(LSelf)) return;
  if (TVexarisDialogueSystem* LSystem = DialogueSystem()) Fire(LSystem->OnEndDialogueItem(), this);
  if (!Lives(LSelf)) return;
  // A flow item without children is the end of the line, so the whole dialogue stops with it. The
  // dialogue then calls Stop(true) on its items again; this one returns early because it is no
  // longer started. Disabled children count as children here.
  if (FKind == TVexarisDialogueItemKind::Flow && Items()->Count() == 0) {
    if (TVexarisDialogue* LDialogue = Dialogue()) LDialogue->Stop();
  }
}

// Touches direct, enabled children of the given kind only. SelectItem() uses it to end all the
// answers of a question.
void TVexarisDialogueItem::StopItems(TVexarisDialogueItemKind AKind) {
  const TLife LSelf = Life();
  for (const auto& [LChild, LLife] : Snapshot(Items())) {
    if (!Lives(LSelf)) return;
    if (Lives(LLife) && LChild->Enabled() && LChild->Kind() == AKind) LChild->Stop(false);
  }
}

void TVexarisDialogueItem::StopEvents() {
  const TLife LSelf = Life();
  std::vector<std::pair<TVexarisDialogueItemEvent*, TLife>> LEvents;
  for (int i = 0; i < FEvents->Count(); ++i) LEvents.emplace_back(FEvents->Items(i), FEvents->Items(i)->Life());
  for (const auto& [LEvent, LLife] : LEvents) {
    if (!Lives(LSelf)) return;
    if (!Lives(LLife) || !LEvent->Enabled()) continue;
    // Each enabled event is reported as ended, whatever its trigger and whether or not it ran. No
    // scope is resolved here, so null is passed.
    if (TVexarisDialogueSystem* LSystem = DialogueSystem()) Fire(LSystem->OnEndDialogueItemEvent(), LEvent, nullptr);
  }
}

void TVexarisDialogueItem::DoOnExecTimer() {
  const TLife LSelf = Life();
  // The timer would keep firing at its interval; switching it off makes the countdown a single
  // shot.
  FExecTimer->SetEnabled(false);
  if (TVexarisDialogueSystem* LSystem = DialogueSystem()) Fire(LSystem->OnEndItemTimeout(), this);
  if (!Lives(LSelf)) return;
  ExecuteEvents(TVexarisDialogueEventTrigger::OnTimeout);
  if (!Lives(LSelf)) return;
  switch (FKind) {
    case TVexarisDialogueItemKind::Question:
      // The question stays current, waiting for SelectItem.
      Stop(false);
      break;
    case TVexarisDialogueItemKind::Flow: {
      const TVexarisDialogueItemArray LChildren = GetAvailableItems();
      if (!LChildren.empty()) {
        if (TVexarisDialogue* LDialogue = Dialogue()) LDialogue->StartItem(LChildren.front());
      }
      // Does nothing if StartItem() has already stopped this item as the current one. Without an
      // enabled child, this call is what ends the item.
      if (Lives(LSelf)) Stop(false);
      break;
    }
    case TVexarisDialogueItemKind::Reference: {
      TVexarisDialogue* LDialogue = Dialogue();
      if (!LDialogue) break;
      // A reference that leads nowhere is ignored here, whereas StartItem() raises for it.
      if (TVexarisDialogueItem* LTarget = LDialogue->FindItem(FReference)) LDialogue->StartItem(LTarget);
      break;
    }
    default:
      break;
  }
}

// ---- event -----------------------------------------------------------------------------------

TObject* TVexarisDialogueItemEvent::ResolveScope() {
  // Tried in order: empty or "self" is the event, "ui" is the item's UI element, then an item with
  // that ident, then a system variable. The two keywords ignore case and come first, so an item
  // with the ident "Self" can't be reached by scope. An item hides a variable of the same name.
  if (FScope.empty()) return this;
  const std::string LLower = LowerCase(FScope);
  if (LLower == "ui") {
    TVexarisDialogueItem* LItem = DialogueItem();
    return LItem ? LItem->UIElement() : nullptr;
  }
  if (LLower == "self") return this;
  TVexarisDialogueItem* LItem = DialogueItem();
  TVexarisDialogue* LDialogue = LItem ? LItem->Dialogue() : nullptr;
  if (LDialogue) {
    if (TVexarisDialogueItem* LFound = LDialogue->FindItem(FScope)) return LFound;
  }
  TVexarisDialogueSystem* LSystem = DialogueSystem();
  return LSystem ? LSystem->GetVariable(FScope) : nullptr;
}

void TVexarisDialogueItemEvent::Execute() {
  if (!Enabled()) return;
  const TLife LSelf = Life();
  TObject* LScope = ResolveScope();
  bool LHandled = false;
  // The handler can set LHandled to replace the built-in action below.
  if (TVexarisDialogueSystem* LSystem = DialogueSystem()) Fire(LSystem->OnBeginDialogueItemEvent(), this, LScope, LHandled);
  if (!Lives(LSelf)) return;
  // The count advances whether or not the handler took the action over.
  if (FIterations > 0) {
    // Held at the maximum, since one more step would overflow the signed counter.
    if (FIterationCount < std::numeric_limits<std::int32_t>::max()) ++FIterationCount;
    // With 3 iterations the first two executions end here, and the third and all later ones act,
    // as the count is not reset. With 0 iterations the event acts each time.
    if (FIterationCount < FIterations) return;
  }
  if (LHandled) return;

  TVexarisDialogueItem* LItem = DialogueItem();
  switch (FKind) {
    case TVexarisDialogueEventKind::Method: {
      if (!LItem || !LScope) return;
      const std::string LMethod = GetCurrentData();
      if (LMethod.empty()) return;
      // Both keys must exist, yet their values are passed like all the others: "property" = "Text"
      // and "value" = 5 call the method with ("Text", 5).
      if (!Parameters().ContainsKey("property") || !Parameters().ContainsKey("value")) return;
      // The arguments are the parameter values in the order of the map (the file's order).
      std::vector<TValue> LArgs;
      for (const auto& [LName, LValue] : Parameters()) LArgs.push_back(LValue);
      try {
        TReflection::InvokeMethod(LScope, LMethod, LArgs);
      } catch (const std::exception& E) {
        Log::d("failure in event.execute(method) on calling method: \"" + LMethod + "\" - " + E.what());
      }
      break;
    }
    case TVexarisDialogueEventKind::ObjProperty: {
      if (!LItem || !LScope || Parameters().IsEmpty()) return;
      // Just the first parameter is used, its key as the property name. It is copied because
      // setting a property may free this event, and the log message still needs the name.
      const auto [LName, LValue] = Parameters().Items().front();
      try {
        SetObjectProperty(LScope, LName, LValue);
      } catch (const std::exception& E) {
        Log::d("failure in event.execute(method) on setting property: \"" + LName + "\" - " + E.what());
      }
      break;
    }
    case TVexarisDialogueEventKind::Redirect: {
      if (!LItem) return;
      TVexarisDialogue* LDialogue = LItem->Dialogue();
      if (!LDialogue) return;
      // The target ident comes from the data map, so it can differ by language; a "*" entry serves
      // the languages without one. An unknown ident does nothing.
      if (TVexarisDialogueItem* LTarget = LDialogue->FindItem(GetCurrentData())) LDialogue->StartItem(LTarget);
      break;
    }
    default:
      break;
  }
}

// ---- dialogue --------------------------------------------------------------------------------

void TVexarisDialogue::Start() {
  FStarted = false;
  FPaused = false;
  if (Items()->Count() == 0) return;
  FStarted = true;
  // No item is started here. The handler receives the enabled top-level items, and the first one
  // begins with a call to StartItem(). An empty dialogue has already returned, unstarted and
  // unreported.
  if (TVexarisDialogueSystem* LSystem = DialogueSystem()) Fire(LSystem->OnStartDialogue(), this, GetAvailableItems());
}

void TVexarisDialogue::StartItem(TVexarisDialogueItem* AItem) {
  if (!AItem) throw Exception("invalid dialogue item - empty");
  // An item being destroyed still names its dialogue while it stops, but belongs to it no more.
  if (AItem->Dialogue() != this || !AItem->Collection()) {
    throw Exception("invalid dialogue item - not belonging to this dialogue");
  }
  TVexarisDialogueItem* LTarget = AItem;
  if (AItem->Kind() == TVexarisDialogueItemKind::Reference) {
    // Follows one step. If the target is a reference too, it is started as an item of its own and
    // moves on when its countdown ends.
    LTarget = FindItem(AItem->Reference());
    if (!LTarget) throw Exception("invalid dialogue item - reference not found");
  }
  // Compared after the reference is resolved, so a reference back to the current item does not
  // restart it.
  if (LTarget == FCurrentItem) return;
  // Events and callbacks may start items from inside a start; a chain that comes back to an
  // item it is starting, or grows without end, is cut here.
  if (std::find(FStartChain.begin(), FStartChain.end(), LTarget) != FStartChain.end()) {
    Log::d("<ERROR> dialogue \"" + Ident() + "\": item \"" + LTarget->Ident() +
           "\" started again while it is being started - event chain cut");
    return;
  }
  if (static_cast<int>(FStartChain.size()) >= MaxStartDepth) {
    Log::d("<ERROR> dialogue \"" + Ident() + "\": items start each other more than " +
           std::to_string(MaxStartDepth) + " levels deep - event chain cut at item \"" + LTarget->Ident() + "\"");
    return;
  }
  const TLife LSelf = Life();
  const TLife LTargetLife = LTarget->Life();
  // Entered before the current item is stopped. If that item's OnEnd event redirects to this same
  // target, the nested call finds it in the chain and returns, and this start goes on.
  FStartChain.push_back(LTarget);
  TryFinally(
      [&] {
        if (FStarted && FCurrentItem) {
          FCurrentItem->Stop(false);
          // Stopping ran callbacks: the dialogue or the target may be gone.
          if (!Lives(LSelf) || !Lives(LTargetLife)) return;
          FCurrentItem = nullptr;
        }
        // Set before Start(), so that handlers and events already see the new item as current.
        FCurrentItem = LTarget;
        LTarget->Start();
        if (!Lives(LSelf)) return;
        if (TVexarisDialogueSystem* LSystem = DialogueSystem()) {
          // Events during Start() may have moved on to another item, so the current item is
          // reported, not the target. The flag matches Skip(), which accepts flow items only.
          Fire(LSystem->OnSkipAvailability(), this, FCurrentItem,
               FCurrentItem && FCurrentItem->Kind() == TVexarisDialogueItemKind::Flow);
        }
      },
      [&] {
        // Runs after an exception too; a leftover entry would block later starts of the target. A
        // dialogue that was freed has no chain to pop.
        if (Lives(LSelf)) FStartChain.pop_back();
      });
}

void TVexarisDialogue::Stop() {
  const TLife LSelf = Life();
  for (const auto& [LItem, LLife] : Snapshot(Items())) {
    if (Lives(LLife)) LItem->Stop(true);
    if (!Lives(LSelf)) return;
  }
  if (FStarted) {
    // Set first, so that a handler that stops again does not report twice.
    FStarted = false;
    if (TVexarisDialogueSystem* LSystem = DialogueSystem()) Fire(LSystem->OnStopDialogue(), this);
    if (!Lives(LSelf)) return;
  }
  // Repeated because the handler may have changed the state; a Start() called from inside it does
  // not keep the dialogue running.
  FStarted = false;
  FPaused = false;
  FCurrentItem = nullptr;
}

// Works as a toggle: the first call pauses, the next resumes. Only countdowns that were running
// are remembered, so items without one stay untouched. Pausing is reported to the system, resuming
// is not.
void TVexarisDialogue::Pause() {
  if (!FStarted) return;
  if (FPaused) {
    // Resuming restarts each countdown with its full display time.
    const std::vector<TVexarisDialogueItem*> LItems = std::move(FPausedItems);
    FPausedItems.clear();
    for (TVexarisDialogueItem* LItem : LItems) LItem->FExecTimer->SetEnabled(true);
    FPaused = false;
    return;
  }
  FPaused = true;
  FPausedItems.clear();
  if (FCurrentItem) {
    // The answers of a question may have countdowns of their own, which must stand still along
    // with the question's.
    if (FCurrentItem->Kind() == TVexarisDialogueItemKind::Question) {
      for (TVexarisDialogueItem* LAnswer : FCurrentItem->GetAvailableItems()) {
        if (LAnswer->Counting()) {
          LAnswer->FExecTimer->SetEnabled(false);
          FPausedItems.push_back(LAnswer);
        }
      }
    }
    if (FCurrentItem->Counting()) {
      FCurrentItem->FExecTimer->SetEnabled(false);
      FPausedItems.push_back(FCurrentItem);
    }
  }
  if (TVexarisDialogueSystem* LSystem = DialogueSystem()) Fire(LSystem->OnPauseDialogue(), this);
}

// Follows the first enabled child at each level. With flow A above flow B above question C, a
// single skip starts B and a full skip starts C without starting B. A path that ends among flow
// items stops the dialogue.
void TVexarisDialogue::Skip(bool ASingleSkip) {
  if (!FStarted || !FCurrentItem || FCurrentItem->Kind() != TVexarisDialogueItemKind::Flow) return;
  const TLife LSelf = Life();
  TVexarisDialogueItem* LBegin = FCurrentItem;
  const TLife LBeginLife = LBegin->Life();
  TVexarisDialogueItem* LItem = FCurrentItem;
  while (true) {
    const TVexarisDialogueItemArray LChildren = LItem->GetAvailableItems();
    if (LChildren.empty()) {
      Stop();
      break;
    }
    TVexarisDialogueItem* LChild = LChildren.front();
    if (ASingleSkip || LChild->Kind() != TVexarisDialogueItemKind::Flow) {
      StartItem(LChild);
      break;
    }
    LItem = LChild;
  }
  if (!Lives(LSelf)) return;
  // An item freed on the way is reported as none.
  if (TVexarisDialogueSystem* LSystem = DialogueSystem())
    Fire(LSystem->OnSkippedDialogue(), this, Lives(LBeginLife) ? LBegin : nullptr, FCurrentItem);
}

void TVexarisDialogue::SelectItem(TVexarisDialogueItem* AItem) {
  if (!AItem || AItem->Kind() != TVexarisDialogueItemKind::Answer) return;
  const TLife LSelf = Life();
  const TLife LItemLife = AItem->Life();
  // An answer directly under the dialogue has no question as its parent, so there are no sibling
  // answers to stop.
  if (auto* LQuestion = dynamic_cast<TVexarisDialogueItem*>(AItem->Parent())) {
    LQuestion->StopItems(TVexarisDialogueItemKind::Answer);
    if (!Lives(LSelf) || !Lives(LItemLife)) return;
  }
  // Read after the callbacks, so changes they made to the children count. The answer itself never
  // becomes the current item: its first enabled child is started, or the dialogue stops if there
  // is none.
  const TVexarisDialogueItemArray LChildren = AItem->GetAvailableItems();
  if (LChildren.empty()) {
    if (TVexarisDialogue* LDialogue = AItem->Dialogue()) LDialogue->Stop();
  } else {
    StartItem(LChildren.front());
  }
}

}  // namespace Vexaris
