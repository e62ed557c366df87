/*
 * Tests hot keys first in a bare collection and then inside a controller. A hot key's inputs are
 * condensed into a raw key, and the collection files raw keys in two maps, one for activation and
 * one for deactivation, which UpdateRawMap brings up to date after edits. Triggering is limited by
 * a lock time and runs the handler on the main thread, through its queue if called from elsewhere.
 * The controller tests cover what must follow a removal, the limits of sequences, and edits made
 * while other threads are matching.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "InputTestSupport.h"
#include "input/Vexaris.Controller.Input.Consts.h"
#include "rtl/Clock.h"

namespace Vexaris {
namespace {

using Kind = TVexarisInputDeviceType;
using Mode = TVexarisInputMode;

// Adds a hot key with these keyboard codes in the given order. The collection keeps the item, so
// callers don't delete it; an empty list gives a hot key without inputs.
TVexarisHotKeyItem* AddHotKey(TVexarisHotKeyCollection& AKeys, std::initializer_list<std::int64_t> AKeyboard) {
  auto* item = static_cast<TVexarisHotKeyItem*>(AKeys.Add());
  for (const std::int64_t code : AKeyboard) item->AddInput(Kind::Keyboard, code);
  return item;
}

// Keeps the order of the map, so comparing the result checks the order of the entries as well as
// their presence.
std::vector<TVexarisHotKeyItem*> ItemsOf(const TVexarisHotKeyRawMap& AMap) {
  std::vector<TVexarisHotKeyItem*> items;
  for (const auto& [raw, item] : AMap) items.push_back(item);
  return items;
}

TEST(HotKeys, RawKeySortsPerKindAndKeepsFourInputs) {
  TVexarisHotKeyCollection keys(nullptr);
  TVexarisHotKeyItem* ws = AddHotKey(keys, {87, 65});
  ws->AddInput(Kind::GamePad, INPUT_GAMEPAD_BUTTON_A);
  const TVexarisHotKeyRaw raw = ws->GetRawKey();
  EXPECT_EQ(raw[Kind::Keyboard].Count, 2);
  EXPECT_EQ(raw[Kind::Keyboard].Codes, (std::array<std::int64_t, 4>{65, 87, 0, 0}));
  EXPECT_EQ(raw[Kind::Mouse].Count, 0);
  // The weight is the number of inputs over all kinds: 2 keys and 1 pad button make 3.
  EXPECT_EQ(raw.GetWeight(), 3);
  EXPECT_EQ(raw.ToString(), "(2:[65;87;0;0])(0:[0;0;0;0])(1:[2097166;0;0;0])");

  TVexarisHotKeyItem* five = AddHotKey(keys, {90, 80, 70, 60, 50});
  // The first four inputs are taken and then sorted: 90, 80, 70 and 60 stay and 50 is dropped.
  // Sorting before cutting would have kept 50 and lost 90.
  EXPECT_EQ(five->GetRawKey()[Kind::Keyboard].Codes, (std::array<std::int64_t, 4>{60, 70, 80, 90}));
}

TEST(HotKeys, RawMapsFollowEveryChange) {
  TVexarisHotKeyCollection keys(nullptr);
  TVexarisHotKeyItem* first = AddHotKey(keys, {65});
  TVexarisHotKeyItem* twin = AddHotKey(keys, {65});
  TVexarisHotKeyItem* empty = AddHotKey(keys, {});
  keys.UpdateRawMap();
  // Equal raw keys are all kept, in collection order; a hot key without inputs matches nothing.
  EXPECT_EQ(ItemsOf(*keys.OnActivatedRawMap()), (std::vector<TVexarisHotKeyItem*>{first, twin}));
  // A new hot key triggers on activation only, so nothing is filed for deactivation yet.
  EXPECT_TRUE(keys.OnDeactivatedRawMap()->empty());

  struct TStep {
    const char* What;
    std::function<void()> Change;
    std::vector<TVexarisHotKeyItem*> Activated;
  };
  // The steps build on each other, so their order matters: "input deleted" removes the 66 that
  // "input added" gave, and "combinations assigned" refills the hot key that "inputs cleared" had
  // emptied.
  const TStep steps[] = {
      {"input added", [&] { empty->AddInput(Kind::Keyboard, 66); }, {first, twin, empty}},
      {"inputs cleared", [&] { twin->ClearInputs(); }, {first, empty}},
      {"input deleted", [&] { empty->Combinations()->Delete(0); }, {first}},
      {"disabled", [&] { first->SetEnabled(false); }, {}},
      {"enabled", [&] { first->SetEnabled(true); }, {first}},
      {"combinations assigned", [&] { twin->SetCombinations(first->Combinations()); }, {first, twin}},
      {"input code set", [&] { twin->Combinations()->Items(0)->SetCode(67); }, {first, twin}},
      {"item deleted", [&] { keys.Delete(0); }, {twin}},
  };
  for (const auto& step : steps) {
    step.Change();
    keys.UpdateRawMap();
    EXPECT_EQ(ItemsOf(*keys.OnActivatedRawMap()), step.Activated) << step.What;
  }
  // The item lists can't show a changed code, so it is read here: the only entry left is the twin,
  // whose 65 became 67.
  EXPECT_EQ(keys.OnActivatedRawMap()->front().first[Kind::Keyboard].Codes[0], 67);

  // Swapping the two flags moves the hot key from one map to the other.
  twin->SetTriggerOnDeactivate(true);
  twin->SetTriggerOnActivate(false);
  keys.UpdateRawMap();
  EXPECT_TRUE(keys.OnActivatedRawMap()->empty());
  EXPECT_EQ(ItemsOf(*keys.OnDeactivatedRawMap()), (std::vector<TVexarisHotKeyItem*>{twin}));
}

TEST(HotKeys, TriggerSyncHonoursLockTime) {
  TManualClock clock(0);  // a tick count of 0: a hot key that never fired must still fire
  TVexarisHotKeyCollection keys(nullptr);
  TVexarisHotKeyItem* key = AddHotKey(keys, {65});
  key->SetLockTime(250);
  int fired = 0;
  key->SetOnTriggered([&](TVexarisHotKeyItem* AItem, const TVexarisHotKeyRaw&, Mode) {
    EXPECT_EQ(AItem, key);
    ++fired;
  });
  const TVexarisHotKeyRaw current = key->GetRawKey();
  // An empty optional tells "never fired" apart from "fired at tick 0", which is a valid time
  // here.
  EXPECT_FALSE(key->LastTriggerTime().has_value());
  EXPECT_TRUE(key->TriggerSync(current, Mode::Activated));
  clock.AdvanceMs(249);
  EXPECT_FALSE(key->TriggerSync(current, Mode::Activated));
  // A refused attempt leaves the time of the last trigger alone. Counted from 0, the call at 249
  // ms is too early and the one at 250 ms is allowed; had the refusal restarted the lock, that one
  // would fail too.
  EXPECT_EQ(key->LastTriggerTime(), 0);
  clock.AdvanceMs(1);
  EXPECT_TRUE(key->TriggerSync(current, Mode::Activated));
  EXPECT_EQ(fired, 2);  // on the main thread the call runs at once
}

// A suite name of its own is needed, because GoogleTest does not let TEST and TEST_F share one.
class HotKeysOfController : public Testing::InputTest {};

TEST_F(HotKeysOfController, RemovingAHotKeyRemovesItEverywhere) {
  TVexarisInputController& controller = MakeController({});
  TVexarisHotKeyItem* a = controller.AddHotKey("KEY_A");
  TVexarisHotKeyItem* d = controller.AddHotKey("KEY_D");
  a->AddInput(Kind::Keyboard, 65);
  d->AddInput(Kind::Keyboard, 68);
  TVexarisInputSequenceItem* sequence = controller.AddSequence("SEQ", {a, d, a});
  ASSERT_NE(sequence, nullptr);
  // A trigger handed over from a worker and not yet run when the hot key goes.
  bool fired = false;
  a->SetOnTriggered([&](TVexarisHotKeyItem*, const TVexarisHotKeyRaw&, Mode) { fired = true; });
  // Off the main thread TriggerSync only queues the call. That join returns without any pumping
  // shows that the worker does not wait for it to run.
  std::thread worker([&] { a->TriggerSync(a->GetRawKey(), Mode::Activated); });
  worker.join();
  // The controller's own threads may have queued calls of their own meanwhile.
  ASSERT_GE(TThread::PendingCount(), 1u);

  // An unknown name is ignored and leaves both hot keys in place.
  controller.RemoveHotKey("missing");
  EXPECT_EQ(controller.HotKeys()->Count(), 2);
  controller.RemoveHotKey("KEY_A");
  EXPECT_EQ(controller.HotKeys()->Count(), 1);
  // Both entries of the removed key leave the sequence a, d, a, and only d remains.
  ASSERT_EQ(sequence->HotKeys()->Count(), 1);
  EXPECT_EQ(sequence->HotKeys()->Items(0)->HotKey(), d);
  Testing::PumpPending();
  EXPECT_FALSE(fired);
  // KEY_D has moved up from index 1 to 0.
  EXPECT_EQ(controller.IndexOfHotKey("KEY_D"), 0);
  EXPECT_EQ(controller.IndexOfHotKey(d), 0);
  EXPECT_EQ(controller.GetOrAddHotKey("KEY_D"), d);
}

TEST_F(HotKeysOfController, AddSequenceLimits) {
  TVexarisInputController& controller = MakeController({});
  // A sequence without hot keys is refused, and no empty item is left behind in the collection.
  EXPECT_EQ(controller.AddSequence("NONE", {}), nullptr);
  EXPECT_EQ(controller.Sequences()->Count(), 0);
  std::vector<TVexarisHotKeyItem*> keys;
  for (int i = 0; i < 20; ++i) keys.push_back(controller.AddHotKey("K" + std::to_string(i)));
  TVexarisInputSequenceItem* sequence = controller.AddSequence("LONG", keys);
  ASSERT_NE(sequence, nullptr);
  // Only the first 16 of the 20 hot keys are taken, so the last entry is keys[15].
  ASSERT_EQ(sequence->HotKeys()->Count(), 16);
  EXPECT_EQ(sequence->HotKeys()->Items(15)->HotKey(), keys[15]);
  EXPECT_EQ(sequence->Sensitivity(), 500);
  EXPECT_EQ(sequence->DisplayName(), "LONG");
}

TEST_F(HotKeysOfController, FreedActionIsForgotten) {
  TVexarisInputController& controller = MakeController({});
  TVexarisHotKeyItem* key = controller.AddHotKey("KEY_A");
  int executed = 0;
  {
    // The action dies at the end of the block while the hot key still refers to it. The hot key
    // must drop its pointer by then, so the second Trigger executes nothing and the count stays at
    // 1.
    TAction action(nullptr);
    action.SetOnExecute([&](TObject*) { ++executed; });
    key->SetAction(&action);
    key->Trigger(key->GetRawKey(), Mode::Activated);
  }
  EXPECT_EQ(key->Action(), nullptr);
  key->Trigger(key->GetRawKey(), Mode::Activated);
  EXPECT_EQ(executed, 1);
}

// The detection thread walks the hot keys, their inputs and the sequences while the application
// adds, edits, moves and deletes them. A second matcher runs flat out on a thread of its own so
// that the walks and the edits overlap thousands of times.
TEST_F(HotKeysOfController, EditsWhileDetectionWalks) {
  TVexarisInputController& controller = MakeController({Kind::Keyboard});
  InjectKeyEvent('A', true);  // held: every check finds input and fires what matches it
  ASSERT_TRUE(Testing::PumpUntil([&] {
    TVexarisInputMessage message;
    return controller.GetPersistentMessage(Kind::Keyboard, 65, message) && message.Mode == Mode::Activated;
  }));
  // Its check is called directly from the worker below. It is declared before the worker and must
  // outlive it, which the join at the end ensures.
  TVexarisInputThread matcher(&controller);
  // stop and checks are shared with the worker and therefore atomic; fired is a plain int because
  // the handler runs on the main thread.
  std::atomic<bool> stop{false};
  std::atomic<int> checks{0};
  std::thread worker([&] {
    while (!stop) {
      matcher.CheckForHotKeys(Mode::Activated);
      ++checks;
    }
  });
  int fired = 0;
  const auto onFired = [&](TVexarisHotKeyItem*, const TVexarisHotKeyRaw&, Mode) { ++fired; };
  // At least 300 ms and 100 checks, and until something fired; a starved machine gets 10 s.
  const auto start = std::chrono::steady_clock::now();
  const auto busy = [&] {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed > std::chrono::seconds(10)) return false;
    return elapsed < std::chrono::milliseconds(300) || checks < 100 || fired == 0;
  };
  for (int round = 0; busy(); ++round) {
    TVexarisHotKeyItem* a = controller.AddHotKey("A");
    a->AddInput(Kind::Keyboard, 65);
    a->SetLockTime(0);
    a->SetOnTriggered(onFired);
    auto* b = static_cast<TVexarisHotKeyItem*>(controller.HotKeys()->Insert(0));
    // The hot key starts with 66, gains 65 and later loses 66, so a concurrent check may meet it
    // in any of these states, and in the last one it matches the held key.
    b->AddInput(Kind::Keyboard, 66);
    static_cast<TVexarisHotKeyInputItem*>(b->Combinations()->Add())->SetCode(65);
    b->SetLockTime(0);
    TVexarisInputSequenceItem* sequence = controller.AddSequence("AA", {a, a});
    static_cast<TVexarisInputSequenceHotKeyItem*>(sequence->HotKeys()->Add())->SetHotKey(b);
    b->Combinations()->Delete(0);
    b->SetIndex(controller.HotKeys()->Count() - 1);
    delete b;
    if (round % 2 == 0) sequence->HotKeys()->Delete(0);
    // The different divisors vary what is left over: round 3 clears only the sequences, round 4
    // only the hot keys while sequences still refer to them, and round 12 both.
    if (round % 3 == 0) controller.Sequences()->Clear();
    if (round % 4 == 0) controller.HotKeys()->Clear();
    Testing::PumpPending();
  }
  stop = true;
  worker.join();
  InjectKeyEvent('A', false);
  Testing::PumpPending();
  EXPECT_GT(fired, 0);
}

}  // namespace
}  // namespace Vexaris
