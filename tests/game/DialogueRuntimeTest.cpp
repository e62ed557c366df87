/*
 * Runs dialogues under a clock that the tests move by hand and compares the exact order of their
 * callbacks. The fixture hooks the system's callbacks and turns each call into one line in Calls;
 * a test acts, then takes the lines and leaves the list empty for the next check. Countdowns move
 * only through Advance. Events reach objects by name, through the system's variables and the
 * members registered by reflection. Later tests let callbacks destroy the very objects that raised
 * them, so there the order of stopping, reporting and freeing is what counts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rtl/Clock.h"
#include "rtl/Log.h"
#include "rtl/Reflection.h"
#include "ui/Timer.h"
#include "game/Vexaris.Utils.Dialogue.System.h"

namespace Vexaris {
namespace {

using IK = TVexarisDialogueItemKind;
using EK = TVexarisDialogueEventKind;
using TR = TVexarisDialogueEventTrigger;
using TLines = std::vector<std::string>;

// An object events can address by name.
class TStage : public TObject {
public:
  const std::string& Light() const { return FLight; }
  // Throwing before the assignment leaves the old value in place, which gives the tests a setter
  // that fails without changing anything.
  void SetLight(const std::string& AValue) {
    if (AValue == "broken") throw EArgumentException("bulb broken");
    FLight = AValue;
  }
  // Three parameters of different types let a wrong order or a missing argument show up. For
  // example "x", 5 and true are recorded as "x=5!".
  void Cue(const std::string& AProperty, std::int32_t AValue, bool AFlag) {
    Calls.push_back(AProperty + "=" + std::to_string(AValue) + (AFlag ? "!" : ""));
  }
  void Ping() { Calls.push_back("ping"); }

  std::vector<std::string> Calls;

private:
  std::string FLight;
};

// Runs in each fixture constructor, so the registry has to accept the same class more than once.
// The names given here are what events use to reach the members.
void RegisterStage() {
  TReflection::RegisterClass<TStage>()
      .Property("Light", &TStage::SetLight, &TStage::Light)
      .Method("Cue", &TStage::Cue)
      .Method("Ping", &TStage::Ping);
}

std::string Names(const TVexarisDialogueItemArray& AItems) {
  std::string LText;
  for (const TVexarisDialogueItem* LItem : AItems) LText += (LText.empty() ? "" : ",") + LItem->Ident();
  return "[" + LText + "]";
}

// Items and events share a base class with an ident, so an event that is its own scope shows up by
// its ident, as in "BeginEvent begin scope begin". A null object becomes "nil", which stands for
// the end of the dialogue in the Skipped lines.
std::string NameOf(const TObject* AObject) {
  if (!AObject) return "nil";
  if (auto* LItem = dynamic_cast<const TVexarisDialogueCustomItem*>(AObject)) return LItem->Ident();
  return AObject->ClassName();
}

// A started system whose every callback is recorded as one line.
struct TRuntimeFixture : testing::Test {
  TManualClock Clock{1000};
  TVexarisDialogueSystem System{nullptr};
  TVexarisDialogue* Dialogue = static_cast<TVexarisDialogue*>(System.Dialogues()->Add());
  TLines Calls;

  TRuntimeFixture() {
    RegisterStage();
    Dialogue->SetIdent("d");
    System.SetOnBeginDialogueItemEvent([this](TVexarisDialogueItemEvent* E, TObject* S, bool& H) {
      Calls.push_back("BeginEvent " + E->Ident() + " scope " + NameOf(S));
      // An event asks for this through a parameter named "handled". Setting H tells the caller
      // that the handler has taken over, so the event's own action is left out. The type is tested
      // first because other events have no such parameter.
      if (E->GetParameter("handled").IsType<bool>() && E->GetParameter("handled").AsBoolean()) H = true;
    });
    System.SetOnEndDialogueItemEvent([this](TVexarisDialogueItemEvent* E, TObject* S) {
      Calls.push_back("EndEvent " + E->Ident() + (S ? " with scope" : ""));
    });
    System.SetOnBeginDialogueItem([this](TVexarisDialogueItem* I, const TVexarisDialogueItemArray& A) {
      Calls.push_back("BeginItem " + I->Ident() + " " + Names(A));
    });
    System.SetOnEndDialogueItem([this](TVexarisDialogueItem* I) { Calls.push_back("EndItem " + I->Ident()); });
    System.SetOnStartDialogue([this](TVexarisDialogue* D, const TVexarisDialogueItemArray& A) {
      Calls.push_back("Start " + D->Ident() + " " + Names(A));
    });
    System.SetOnStopDialogue([this](TVexarisDialogue* D) { Calls.push_back("Stop " + D->Ident()); });
    System.SetOnPauseDialogue([this](TVexarisDialogue* D) { Calls.push_back("Pause " + D->Ident()); });
    System.SetOnSkippedDialogue([this](TVexarisDialogue*, TVexarisDialogueItem* B, TVexarisDialogueItem* E) {
      Calls.push_back("Skipped " + NameOf(B) + " -> " + NameOf(E));
    });
    System.SetOnSkipAvailability([this](TVexarisDialogue*, TVexarisDialogueItem* I, bool A) {
      Calls.push_back("SkipAvailability " + NameOf(I) + (A ? " yes" : " no"));
    });
    System.SetOnBeginItemTimeout([this](TVexarisDialogueItem* I, std::int32_t T) {
      Calls.push_back("BeginTimeout " + I->Ident() + " " + std::to_string(T));
    });
    System.SetOnEndItemTimeout([this](TVexarisDialogueItem* I) { Calls.push_back("EndTimeout " + I->Ident()); });
  }

  // A display time of 0 means no countdown: such an item reports no BeginTimeout and stays until
  // something else ends it.
  TVexarisDialogueItem* Add(TVexarisDialogueParentItem* AParent, const std::string& AId, IK AKind = IK::Flow,
                            std::int32_t ADisplayTime = 0) {
    auto* LItem = static_cast<TVexarisDialogueItem*>(AParent->Items()->Add());
    LItem->SetIdent(AId);
    LItem->SetKind(AKind);
    LItem->SetDisplayTime(ADisplayTime);
    return LItem;
  }
  // An event with the trigger Undefined is not fired by a start, a timeout or a stop, yet its end
  // is still reported with the others. Empty data adds no entry at all.
  TVexarisDialogueItemEvent* AddEvent(TVexarisDialogueItem* AItem, const std::string& AId, TR ATrigger,
                                      EK AKind = EK::Text, const std::string& AData = "") {
    auto* LEvent = static_cast<TVexarisDialogueItemEvent*>(AItem->Events()->Add());
    LEvent->SetIdent(AId);
    LEvent->SetTrigger(ATrigger);
    LEvent->SetKind(AKind);
    if (!AData.empty()) LEvent->Data().AddOrSetValue("en-us", AData);
    return LEvent;
  }
  // Moves the injected clock and fires whatever timers are due.
  void Advance(std::uint64_t AMs) {
    // The clock has to move before the timers are processed, or they would still see the old time
    // and not be due.
    Clock.AdvanceMs(AMs);
    TTimer::ProcessTimers();
  }
  TLines Take() { return std::exchange(Calls, {}); }
};

TEST_F(TRuntimeFixture, StartAnnouncesTheTopLevelItemsAndStartsNone) {
  Dialogue->Start();
  EXPECT_FALSE(Dialogue->Started());
  EXPECT_TRUE(Take().empty());

  Add(Dialogue, "a");
  Add(Dialogue, "off")->SetEnabled(false);
  Add(Dialogue, "b");
  Dialogue->Start();
  EXPECT_TRUE(Dialogue->Started());
  // Start only announces the enabled top-level items; the caller picks one with StartItem.
  EXPECT_EQ(Dialogue->CurrentItem(), nullptr);
  EXPECT_EQ(Take(), TLines{"Start d [a,b]"});
}

TEST_F(TRuntimeFixture, StartItemRefusesWhatItCannotStart) {
  TVexarisDialogueItem* a = Add(Dialogue, "a");
  TVexarisDialogueItem* dangling = Add(Dialogue, "ref", IK::Reference);
  dangling->SetReference("nowhere");
  auto* other = static_cast<TVexarisDialogue*>(System.Dialogues()->Add());
  TVexarisDialogueItem* foreign = Add(other, "x");
  Dialogue->Start();
  Dialogue->StartItem(a);
  Take();

  struct TCase {
    TVexarisDialogueItem* Item;
    const char* Message;
  } const cases[] = {{nullptr, "invalid dialogue item - empty"},
                     {foreign, "invalid dialogue item - not belonging to this dialogue"},
                     {dangling, "invalid dialogue item - reference not found"}};
  // Each refusal has to come before anything is stopped, so a must still be current and running
  // after every case. ADD_FAILURE instead of FAIL lets the remaining cases run.
  for (const auto& c : cases) {
    try {
      Dialogue->StartItem(c.Item);
      ADD_FAILURE() << "no exception for " << c.Message;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
    EXPECT_EQ(Dialogue->CurrentItem(), a);
    EXPECT_TRUE(a->Started());
  }
  Dialogue->StartItem(a);  // already current: nothing
  EXPECT_TRUE(Take().empty());
}

TEST_F(TRuntimeFixture, FlowTimeoutHandsOverToTheFirstChildInOrder) {
  TVexarisDialogueItem* a = Add(Dialogue, "a", IK::Flow, 1000);
  AddEvent(a, "begin", TR::OnBegin);
  AddEvent(a, "timeout", TR::OnTimeout);
  AddEvent(a, "end", TR::OnEnd);
  AddEvent(a, "never", TR::Undefined);
  Add(a, "b", IK::Flow, 200);
  Add(a, "c");
  Dialogue->Start();
  Take();
  Dialogue->StartItem(a);
  // A start reports in a fixed order: the item with its enabled children, the countdown, the
  // OnBegin events and last whether the item can be skipped.
  EXPECT_EQ(Take(), (TLines{"BeginItem a [b,c]", "BeginTimeout a 1000", "BeginEvent begin scope begin",
                            "SkipAvailability a yes"}));
  // One millisecond short of the 1000 nothing may happen; the next one makes the timer due.
  Advance(999);
  EXPECT_TRUE(Take().empty());
  Advance(1);
  // The timeout and its events come first, then the OnEnd events, then an EndEvent for each event,
  // even "never", which was not begun. a is reported as ended before b begins.
  EXPECT_EQ(Take(), (TLines{"EndTimeout a", "BeginEvent timeout scope timeout", "BeginEvent end scope end",
                            "EndEvent begin", "EndEvent timeout", "EndEvent end", "EndEvent never", "EndItem a",
                            "BeginItem b []", "BeginTimeout b 200", "SkipAvailability b yes"}));
  EXPECT_EQ(Dialogue->CurrentItem()->Ident(), "b");
  // b has no children: when its time runs out the dialogue ends, reported once.
  Advance(200);
  EXPECT_EQ(Take(), (TLines{"EndTimeout b", "EndItem b", "Stop d"}));
  EXPECT_FALSE(Dialogue->Started());
  EXPECT_EQ(Dialogue->CurrentItem(), nullptr);
}

TEST_F(TRuntimeFixture, FlowWithOnlyDisabledChildrenStopsItselfOnly) {
  TVexarisDialogueItem* a = Add(Dialogue, "a", IK::Flow, 100);
  Add(a, "off")->SetEnabled(false);
  Dialogue->Start();
  Dialogue->StartItem(a);
  Take();
  Advance(100);
  // A disabled child still counts as a child here, so the dialogue does not end as it does for an
  // item with none. The item stops but stays current.
  EXPECT_EQ(Take(), (TLines{"EndTimeout a", "EndItem a"}));
  EXPECT_TRUE(Dialogue->Started());
  EXPECT_EQ(Dialogue->CurrentItem(), a);
  EXPECT_FALSE(a->Started());
}

TEST_F(TRuntimeFixture, QuestionsWaitForTheChosenAnswer) {
  TVexarisDialogueItem* q = Add(Dialogue, "q", IK::Question, 300);
  TVexarisDialogueItem* yes = Add(q, "yes", IK::Answer);
  TVexarisDialogueItem* no = Add(q, "no", IK::Answer);
  Add(yes, "thanks");
  Dialogue->Start();
  Take();
  Dialogue->StartItem(q);
  EXPECT_EQ(Take(), (TLines{"BeginItem q [yes,no]", "BeginTimeout q 300", "SkipAvailability q no"}));
  // When a question's time runs out it ends but does not move on to a child. It stays current, so
  // an answer can still be chosen.
  Advance(300);
  EXPECT_EQ(Take(), (TLines{"EndTimeout q", "EndItem q"}));
  EXPECT_EQ(Dialogue->CurrentItem(), q);

  Dialogue->SelectItem(q);  // not an answer
  Dialogue->Skip(true);     // not a flow item
  EXPECT_TRUE(Take().empty());
  // The application started an answer itself: choosing stops it.
  no->Start();
  Take();
  Dialogue->SelectItem(yes);
  // yes itself is not begun: choosing it goes straight to its first child. No EndItem q appears,
  // since the timeout had ended q already.
  EXPECT_EQ(Take(), (TLines{"EndItem no", "BeginItem thanks []", "SkipAvailability thanks yes"}));
  EXPECT_EQ(Dialogue->CurrentItem()->Ident(), "thanks");

  // An answer without enabled children ends the dialogue.
  Dialogue->Stop();
  Dialogue->Start();
  Dialogue->StartItem(q);
  Take();
  Dialogue->SelectItem(no);
  // This time q was still counting, so its end is reported before the stop.
  EXPECT_EQ(Take(), (TLines{"EndItem q", "Stop d"}));
  EXPECT_FALSE(Dialogue->Started());
}

TEST_F(TRuntimeFixture, SkipMovesDownTheFlowChain) {
  TVexarisDialogueItem* a = Add(Dialogue, "a");
  TVexarisDialogueItem* b = Add(a, "b");
  TVexarisDialogueItem* c = Add(b, "c");
  Add(c, "q", IK::Question);
  TVexarisDialogueItem* end = Add(Dialogue, "end");
  Add(end, "tail");

  // Single takes one step down, from a to b. Otherwise the skip runs on through flow items until
  // it meets another kind, here q, or runs out of children, as it does after tail, and then the
  // dialogue ends.
  struct TCase {
    TVexarisDialogueItem* From;
    bool Single;
    const char* Current;  // nullptr: the dialogue ended
    const char* Skipped;
  } const cases[] = {{a, true, "b", "Skipped a -> b"},
                     {a, false, "q", "Skipped a -> q"},
                     {end, false, nullptr, "Skipped end -> nil"}};
  // Inside the loop c is the case and hides the item of that name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Skipped);
    Dialogue->Start();
    Dialogue->StartItem(c.From);
    Take();
    Dialogue->Skip(c.Single);
    const TLines lines = Take();
    ASSERT_FALSE(lines.empty());
    // The Skipped line comes last, after the new item has begun or the dialogue has stopped.
    EXPECT_EQ(lines.back(), c.Skipped);
    if (c.Current) {
      ASSERT_NE(Dialogue->CurrentItem(), nullptr);
      EXPECT_EQ(Dialogue->CurrentItem()->Ident(), c.Current);
      EXPECT_TRUE(Dialogue->CurrentItem()->Started());
      EXPECT_FALSE(b->Started() && std::string(c.Current) != "b");  // passed over, never started
    } else {
      EXPECT_FALSE(Dialogue->Started());
    }
    Dialogue->Stop();
  }
}

TEST_F(TRuntimeFixture, PauseStopsCountdownsAndResumeRestartsThemInFull) {
  TVexarisDialogueItem* q = Add(Dialogue, "q", IK::Question, 5000);
  TVexarisDialogueItem* ans = Add(q, "ans", IK::Answer, 2000);
  Add(q, "next");
  Dialogue->Pause();  // idle: nothing
  EXPECT_FALSE(Dialogue->Paused());
  Dialogue->Start();
  Dialogue->StartItem(q);
  // Starting the answer directly lets it count beside the current question, so the pause has two
  // timers to stop.
  ans->Start();
  Take();
  Advance(1000);
  Dialogue->Pause();
  EXPECT_TRUE(Dialogue->Paused());
  EXPECT_EQ(Take(), TLines{"Pause d"});
  Advance(3000);
  EXPECT_TRUE(Take().empty());
  Dialogue->Pause();  // resume: no callback
  EXPECT_FALSE(Dialogue->Paused());
  EXPECT_TRUE(Take().empty());
  // After the resume ans needs its full 2000 again, not the 1000 that were left. q follows at
  // 5000, which is 1999 + 1 + 2999 + 1.
  Advance(1999);
  EXPECT_TRUE(Take().empty());
  Advance(1);
  // An answer's timeout is only reported; unlike with the question, no EndItem follows.
  EXPECT_EQ(Take(), (TLines{"EndTimeout ans"}));
  Advance(2999);
  EXPECT_TRUE(Take().empty());
  Advance(1);
  EXPECT_EQ(Take(), (TLines{"EndTimeout q", "EndItem q"}));
}

TEST_F(TRuntimeFixture, ReferenceTimeoutStartsTheReferencedItem) {
  TVexarisDialogueItem* jump = Add(Dialogue, "jump", IK::Reference, 50);
  jump->SetReference("target");
  TVexarisDialogueItem* target = Add(Dialogue, "target", IK::Question);
  Dialogue->Start();
  // Starting a reference item directly starts its target instead.
  Dialogue->StartItem(jump);
  EXPECT_EQ(Dialogue->CurrentItem(), target);
  Dialogue->Stop();

  // Calling Start on the item itself avoids the lookup in StartItem, so the reference item runs
  // its own countdown of 50 and hands over to target when that ends.
  jump->Start();
  Take();
  Advance(50);
  EXPECT_EQ(Take(), (TLines{"EndTimeout jump", "BeginItem target []", "SkipAvailability target no"}));
  EXPECT_EQ(Dialogue->CurrentItem(), target);
}

TEST_F(TRuntimeFixture, EventIterationsAndHandledActions) {
  TStage stage;
  System.AddVariable("stage", &stage);
  TVexarisDialogueItem* a = Add(Dialogue, "a");
  TVexarisDialogueItemEvent* every = AddEvent(a, "every", TR::OnBegin, EK::ObjProperty);
  every->SetScope("stage");
  every->AddParameter("Light", TValue(std::string("on")));
  TVexarisDialogueItemEvent* third = AddEvent(a, "third", TR::OnBegin, EK::Method, "Ping");
  third->SetScope("stage");
  // With 3 iterations the action is held back until the third begin and then runs each time. The
  // two parameters below make two arguments, which Ping cannot take, so each run shows up as one
  // logged line.
  third->SetIterations(3);
  third->AddParameter("property", TValue(1));
  third->AddParameter("value", TValue(2));
  TVexarisDialogueItemEvent* handled = AddEvent(a, "handled", TR::OnBegin, EK::ObjProperty);
  handled->SetScope("stage");
  handled->AddParameter("Light", TValue(std::string("handled")));
  handled->AddParameter("handled", TValue(true));  // the recorder sets AHandled for this one
  // Taken over by the handler, and counted all the same.
  TVexarisDialogueItemEvent* counted = AddEvent(a, "counted", TR::OnBegin, EK::ObjProperty);
  counted->SetScope("stage");
  counted->SetIterations(2);
  counted->AddParameter("Light", TValue(std::string("counted")));
  counted->AddParameter("handled", TValue(true));

  // "Ping" takes no arguments: every call from the third on fails and is logged.
  TLogCapture log;
  const int expectedCalls[] = {0, 0, 1, 2, 3};
  for (int run = 0; run < 5; ++run) {
    // Resetting the light proves that the first event sets it on each run. The two handled events
    // come later, so if their own action ran the light would not end as "on".
    stage.SetLight("off");
    a->Start();
    a->Stop(false);
    EXPECT_EQ(stage.Light(), "on") << run;
    EXPECT_EQ(third->IterationCount(), run + 1);
    EXPECT_EQ(counted->IterationCount(), run + 1);
    EXPECT_EQ(static_cast<int>(log.Lines().size()), expectedCalls[run]) << run;
  }
  // Without an iteration setting nothing is counted, although the event began five times.
  EXPECT_EQ(handled->IterationCount(), 0);
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_EQ(log.Lines().front(),
            "failure in event.execute(method) on calling method: \"Ping\" - Parameter count mismatch");
  // Disabled events are neither run nor reported.
  third->SetEnabled(false);
  Take();
  a->Start();
  a->Stop(false);
  for (const std::string& line : Take()) EXPECT_EQ(line.find("third"), std::string::npos) << line;
}

TEST_F(TRuntimeFixture, ScopesAndBuiltInActions) {
  TStage stage;
  TStage ui;
  System.AddVariable("stage", &stage);
  TVexarisDialogueItem* a = Add(Dialogue, "a");
  a->SetUIElement(&ui);
  TVexarisDialogueItem* other = Add(Dialogue, "other");
  // Builds a throwaway event on a, because a scope is resolved by an event, and deletes it again
  // so that a is left as it was.
  auto scopeOf = [&](const std::string& AScope) {
    TVexarisDialogueItemEvent* e = AddEvent(a, "s", TR::Undefined);
    e->SetScope(AScope);
    TObject* result = e->ResolveScope();
    delete e;
    return result;
  };
  // The same text can name the item's UI element, an item of the dialogue or a variable of the
  // system. An unknown name gives null, while an event with no scope set, or with "Self", resolves
  // to itself.
  EXPECT_EQ(scopeOf("UI"), &ui);
  EXPECT_EQ(scopeOf("other"), other);
  EXPECT_EQ(scopeOf("stage"), &stage);
  EXPECT_EQ(scopeOf("nothing"), nullptr);
  TVexarisDialogueItemEvent* self = AddEvent(a, "self", TR::Undefined);
  EXPECT_EQ(self->ResolveScope(), self);
  self->SetScope("Self");
  EXPECT_EQ(self->ResolveScope(), self);

  TLogCapture log;
  struct TCase {
    const char* Scope;
    EK Kind;
    const char* Data;
    std::vector<std::pair<std::string, TValue>> Params;
    std::vector<std::string> Calls;  // on stage
    const char* Light;               // of stage afterwards
    const char* Log;                 // the logged failure, or ""
  } const cases[] = {
      {"stage", EK::Method, "CUE", {{"property", TValue(std::string("x"))}, {"value", TValue(5)}, {"flag", TValue(true)}},
       {"x=5!"}, "", ""},
      {"stage", EK::Method, "Cue", {{"value", TValue(5)}, {"property", TValue(std::string("x"))}, {"f", TValue(false)}},
       {}, "", "failure in event.execute(method) on calling method: \"Cue\" - Invalid class typecast"},
      {"stage", EK::Method, "Cue", {{"property", TValue(std::string("x"))}}, {}, "", ""},
      {"stage", EK::Method, "Unknown", {{"property", TValue(1)}, {"value", TValue(2)}}, {}, "", ""},
      {"nothing", EK::Method, "Cue", {{"property", TValue(1)}, {"value", TValue(2)}}, {}, "", ""},
      {"stage", EK::ObjProperty, "", {{"LIGHT", TValue(std::string("red"))}, {"Light", TValue(std::string("blue"))}},
       {}, "red", ""},
      {"stage", EK::ObjProperty, "", {{"Light", TValue(std::string("broken"))}}, {}, "",
       "failure in event.execute(method) on setting property: \"Light\" - bulb broken"},
      {"stage", EK::ObjProperty, "", {{"Colour", TValue(std::string("red"))}}, {}, "", ""},
      {"stage", EK::Text, "Cue", {{"property", TValue(1)}, {"value", TValue(2)}}, {}, "", ""},
  };
  // Method and property names ignore case, and arguments are passed by position, not by parameter
  // name: swapping "property" and "value" fails with a typecast. With a single parameter no call
  // is tried, and an unknown scope, method or property is passed over without a log line.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Scope) + " " + c.Data);
    stage.Calls.clear();
    stage.SetLight("");
    log.Clear();
    TVexarisDialogueItemEvent* e = AddEvent(a, "e", TR::Undefined, c.Kind, c.Data);
    e->SetScope(c.Scope);
    for (const auto& [name, value] : c.Params) e->AddParameter(name, value);
    e->Execute();
    delete e;
    EXPECT_EQ(stage.Calls, c.Calls);
    EXPECT_EQ(stage.Light(), c.Light);
    if (*c.Log) {
      EXPECT_EQ(log.Lines(), TLines{c.Log});
    } else {
      EXPECT_TRUE(log.Lines().empty());
    }
  }
}

TEST_F(TRuntimeFixture, RedirectsStartItemsAndCyclesAreCut) {
  TVexarisDialogueItem* a = Add(Dialogue, "a", IK::Question);
  TVexarisDialogueItem* b = Add(Dialogue, "b", IK::Question);
  AddEvent(a, "toB", TR::OnBegin, EK::Redirect, "b");
  TVexarisDialogueItemEvent* toMissing = AddEvent(b, "toMissing", TR::OnBegin, EK::Redirect, "missing");
  Dialogue->Start();
  Take();
  Dialogue->StartItem(a);
  EXPECT_EQ(Dialogue->CurrentItem(), b);
  EXPECT_FALSE(a->Started());
  // a has to end before b begins. The repeated last line fits the nesting: b is started from
  // within the start of a, and each start closes with a report on the current item, by then b. The
  // redirect to an unknown ident has no effect.
  EXPECT_EQ(Take(), (TLines{"BeginItem a []", "BeginEvent toB scope toB", "EndEvent toB", "EndItem a",
                            "BeginItem b []", "BeginEvent toMissing scope toMissing", "SkipAvailability b no",
                            "SkipAvailability b no"}));

  // b now redirects back to a: the chain a -> b -> a is cut where it comes back.
  toMissing->Data().AddOrSetValue("en-us", "a");
  Dialogue->Stop();
  TLogCapture log;
  Dialogue->Start();
  Dialogue->StartItem(a);
  // The second start of a is refused while the first is still under way, so b, the last one begun,
  // stays current. Without a cut the two would go on starting each other.
  EXPECT_EQ(Dialogue->CurrentItem(), b);
  EXPECT_TRUE(b->Started());
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0],
            "<ERROR> dialogue \"d\": item \"a\" started again while it is being started - event chain cut");
}

TEST_F(TRuntimeFixture, LongRedirectChainsAreBounded) {
  // Each item redirects to the next: far deeper than a start may nest.
  const int count = TVexarisDialogue::MaxStartDepth + 20;
  // This chain has no cycle, so the check for an item that is started again cannot stop it; the
  // depth limit has to.
  for (int i = 0; i < count; ++i) {
    AddEvent(Add(Dialogue, "i" + std::to_string(i), IK::Question), "r", TR::OnBegin, EK::Redirect,
             "i" + std::to_string(i + 1));
  }
  System.SetOnBeginDialogueItemEvent(nullptr);
  System.SetOnSkipAvailability(nullptr);
  TLogCapture log;
  Dialogue->Start();
  Dialogue->StartItem(Dialogue->FindItem("i0"));
  ASSERT_NE(Dialogue->CurrentItem(), nullptr);
  // i0 is the first start, so the last one allowed is numbered one below the limit. With a limit
  // of 3, i0, i1 and i2 would start and i3 would be cut.
  EXPECT_EQ(Dialogue->CurrentItem()->Ident(), "i" + std::to_string(TVexarisDialogue::MaxStartDepth - 1));
  EXPECT_TRUE(log.Contains("event chain cut"));
}

TEST_F(TRuntimeFixture, FreeingCurrentOrPausedItemsLeavesNothingDangling) {
  TVexarisDialogueItem* q = Add(Dialogue, "q", IK::Question, 1000);
  TVexarisDialogueItem* ans = Add(q, "ans", IK::Answer, 1000);
  Add(ans, "after");
  AddEvent(q, "qend", TR::OnEnd);
  Dialogue->Start();
  Dialogue->StartItem(q);
  ans->Start();
  Dialogue->Pause();
  Take();
  // Freeing the paused answer, then the current question: both end the way they would stop.
  delete ans;
  EXPECT_EQ(Take(), TLines{"EndItem ans"});
  // Freeing the current item runs its OnEnd events and leaves no current item, but the dialogue
  // goes on.
  delete q;
  EXPECT_EQ(Take(), (TLines{"BeginEvent qend scope qend", "EndEvent qend", "EndItem q"}));
  EXPECT_EQ(Dialogue->CurrentItem(), nullptr);
  Dialogue->Pause();  // resumes an empty list
  Advance(5000);
  EXPECT_TRUE(Take().empty());
  EXPECT_TRUE(Dialogue->Started());

  // A counting item freed before its time: its timer goes with it.
  TVexarisDialogueItem* timed = Add(Dialogue, "timed", IK::Flow, 100);
  Add(timed, "child");
  Dialogue->StartItem(timed);
  // The child is there so that a timer left behind would have something to start.
  delete timed;
  Take();
  Advance(1000);
  EXPECT_TRUE(Take().empty());
}

// A fresh scene of its own for each case of a table.
struct TScene : TRuntimeFixture {
  // testing::Test leaves TestBody pure virtual, so a fixture created by hand needs one, even if
  // empty.
  void TestBody() override {}
};

// Callbacks may free the dialogue, the item or the whole tree that called them; nothing may
// touch what they freed afterwards (the sanitizer build catches any use after free).
TEST_F(TRuntimeFixture, CallbacksMayFreeWhatCalledThem) {
  struct TCase {
    const char* Name;
    // Builds the tree, installs the freeing callback and returns the trigger.
    std::function<std::function<void()>(TScene&)> Arrange;
    // 0 means that F.Dialogue itself has been freed and must not be read after the trigger.
    int DialoguesLeft;
  };
  auto clearDialogues = [](TScene& F) { F.System.ClearDialogues(); };
  const TCase cases[] = {
      {"a childless flow item times out, OnStopDialogue loads the next chapter",
       [&](TScene& F) -> std::function<void()> {
         F.Dialogue->StartItem(F.Add(F.Dialogue, "a", IK::Flow, 100));
         // The stop is reported from within the timer's own call, so the item and its dialogue are
         // already gone when the callback returns.
         F.System.SetOnStopDialogue([&F, clearDialogues](TVexarisDialogue*) { clearDialogues(F); });
         return [&F] { F.Advance(100); };
       },
       0},
      {"Stop, OnStopDialogue clears the dialogues",
       [&](TScene& F) -> std::function<void()> {
         F.Dialogue->StartItem(F.Add(F.Dialogue, "a"));
         F.System.SetOnStopDialogue([&F, clearDialogues](TVexarisDialogue*) { clearDialogues(F); });
         return [&F] { F.Dialogue->Stop(); };
       },
       0},
      {"a timeout whose OnEndItemTimeout frees the item",
       [&](TScene& F) -> std::function<void()> {
         TVexarisDialogueItem* a = F.Add(F.Dialogue, "a", IK::Flow, 100);
         F.Add(a, "b");
         F.Dialogue->StartItem(a);
         // Frees the item between the report of the timeout and the move to b. As b is a child of
         // a it goes too, so there is nothing left to start.
         F.System.SetOnEndItemTimeout([](TVexarisDialogueItem* AItem) { delete AItem; });
         return [&F] { F.Advance(100); };
       },
       1},
      {"an OnTimeout event whose handler clears the dialogue's items",
       [&](TScene& F) -> std::function<void()> {
         TVexarisDialogueItem* a = F.Add(F.Dialogue, "a", IK::Flow, 100);
         F.Add(a, "b");
         F.AddEvent(a, "first", TR::OnTimeout);
         F.AddEvent(a, "second", TR::OnTimeout);
         F.Dialogue->StartItem(a);
         // The handler of first frees second as well, so the walk over the OnTimeout events has to
         // end there.
         F.System.SetOnBeginDialogueItemEvent([&F](TVexarisDialogueItemEvent*, TObject*, bool&) { F.Dialogue->ClearItems(); });
         return [&F] { F.Advance(100); };
       },
       1},
      {"StartItem, OnEndDialogueItem of the item it replaces clears the dialogues",
       [&](TScene& F) -> std::function<void()> {
         F.Dialogue->StartItem(F.Add(F.Dialogue, "a", IK::Question));
         TVexarisDialogueItem* b = F.Add(F.Dialogue, "b");
         // The callback runs while a is being replaced and frees b too, the very item this call
         // was asked to start.
         F.System.SetOnEndDialogueItem([&F, clearDialogues](TVexarisDialogueItem*) { clearDialogues(F); });
         return [&F, b] { F.Dialogue->StartItem(b); };
       },
       0},
      {"StartItem, OnBeginDialogueItem frees the item it starts",
       [&](TScene& F) -> std::function<void()> {
         TVexarisDialogueItem* a = F.Add(F.Dialogue, "a", IK::Flow, 100);
         F.AddEvent(a, "begin", TR::OnBegin);
         // BeginItem is the first report of a start, so the item is gone before its countdown and
         // its OnBegin event come up.
         F.System.SetOnBeginDialogueItem([](TVexarisDialogueItem* AItem, const TVexarisDialogueItemArray&) { delete AItem; });
         return [&F, a] { F.Dialogue->StartItem(a); };
       },
       1},
      {"SelectItem of a dead-end answer, OnStopDialogue clears the dialogues",
       [&](TScene& F) -> std::function<void()> {
         TVexarisDialogueItem* q = F.Add(F.Dialogue, "q", IK::Question);
         TVexarisDialogueItem* ans = F.Add(q, "ans", IK::Answer);
         F.Dialogue->StartItem(q);
         ans->Start();
         // ans has no children, so choosing it ends the dialogue, and the callback frees the
         // answer that was passed in.
         F.System.SetOnStopDialogue([&F, clearDialogues](TVexarisDialogue*) { clearDialogues(F); });
         return [&F, ans] { F.Dialogue->SelectItem(ans); };
       },
       0},
      {"Skip to the end, OnStopDialogue clears the dialogues",
       [&](TScene& F) -> std::function<void()> {
         TVexarisDialogueItem* a = F.Add(F.Dialogue, "a");
         F.Add(a, "b");
         F.Dialogue->StartItem(a);
         // b is the last of the chain, so the full skip stops the dialogue, which is then gone
         // before the skip can be reported.
         F.System.SetOnStopDialogue([&F, clearDialogues](TVexarisDialogue*) { clearDialogues(F); });
         return [&F] { F.Dialogue->Skip(false); };
       },
       0},
      {"an event's handler frees the event's item while its OnEnd events run",
       [&](TScene& F) -> std::function<void()> {
         TVexarisDialogueItem* a = F.Add(F.Dialogue, "a", IK::Question);
         F.AddEvent(a, "end1", TR::OnEnd);
         F.AddEvent(a, "end2", TR::OnEnd);
         F.Dialogue->StartItem(a);
         F.System.SetOnBeginDialogueItemEvent([](TVexarisDialogueItemEvent* AEvent, TObject*, bool&) {
           // Takes end1 and end2 along with the item while Stop is still going through them.
           delete AEvent->DialogueItem();
         });
         return [a] { a->Stop(false); };
       },
       1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScene F;
    const std::function<void()> trigger = c.Arrange(F);
    F.Dialogue->Start();
    trigger();
    EXPECT_EQ(F.System.Dialogues()->Count(), c.DialoguesLeft);
    if (c.DialoguesLeft > 0) {
      EXPECT_EQ(F.Dialogue->CurrentItem(), nullptr);
    }
  }
}

// Deleting an ancestor of the current item, or clearing a running dialogue's items: the started
// subtree stops while it is still whole, then goes.
TEST_F(TRuntimeFixture, FreeingAnAncestorOfTheCurrentItemStopsItFirst) {
  struct TCase {
    const char* Name;
    bool ClearItems;    // else delete the ancestor
    bool ClearOnStop;   // OnStopDialogue clears the dialogues as well
    TLines Expected;
  };
  const TCase cases[] = {
      {"delete the ancestor", false, false, {"EndItem b", "Stop d"}},
      {"clear the dialogue's items", true, false, {"EndItem b", "Stop d"}},
      {"delete the ancestor, the stop clears the dialogues", false, true, {"EndItem b", "Stop d"}},
      {"clear the items, the stop clears the dialogues", true, true, {"EndItem b", "Stop d"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScene F;
    TVexarisDialogueItem* a = F.Add(F.Dialogue, "a");
    // b is current while its parent a was never started, so deleting a reports an end for b alone.
    TVexarisDialogueItem* b = F.Add(a, "b", IK::Flow, 1000);
    F.Add(F.Dialogue, "other");
    F.Dialogue->Start();
    F.Dialogue->StartItem(b);
    if (c.ClearOnStop) {
      F.System.SetOnStopDialogue([&F](TVexarisDialogue* D) {
        // The ident is read before the clear, since D does not survive it.
        F.Calls.push_back("Stop " + D->Ident());
        F.System.ClearDialogues();
      });
    }
    F.Take();
    if (c.ClearItems) {
      F.Dialogue->ClearItems();
    } else {
      delete a;
    }
    // Unlike freeing the current item itself, losing it through an ancestor also stops the
    // dialogue.
    EXPECT_EQ(F.Take(), c.Expected);
    if (c.ClearOnStop) {
      // The dialogue is gone in these cases, so the checks further down must not read it.
      EXPECT_EQ(F.System.Dialogues()->Count(), 0);
      continue;
    }
    EXPECT_FALSE(F.Dialogue->Started());
    EXPECT_EQ(F.Dialogue->CurrentItem(), nullptr);
    EXPECT_EQ(F.Dialogue->Items()->Count(), c.ClearItems ? 0 : 1);
    // Longer than the 1000 of b, so a timer left behind would fire.
    F.Advance(2000);
    EXPECT_TRUE(F.Take().empty());
  }
}

// A started item stops as it is freed; an error of its callbacks cannot leave the destructor.
TEST_F(TRuntimeFixture, ACallbackThatRaisesWhileAnItemIsFreedIsLogged) {
  TVexarisDialogueItem* a = Add(Dialogue, "a", IK::Question);
  Dialogue->Start();
  Dialogue->StartItem(a);
  // An exception that leaves a destructor normally ends the program, so it has to be caught and
  // logged inside. The freeing still goes on to its end, and the dialogue is left without a
  // current item.
  System.SetOnEndDialogueItem([](TVexarisDialogueItem*) { throw Exception("no stage to clear"); });
  TLogCapture log;
  delete a;
  EXPECT_TRUE(log.Contains("no stage to clear"));
  EXPECT_EQ(Dialogue->CurrentItem(), nullptr);
}

}  // namespace
}  // namespace Vexaris
