#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "input/Vexaris.Controller.Input.Consts.h"
#include "input/Vexaris.Controller.Input.Keyboard.Linux.h"
#include "rtl/Clock.h"
#include "rtl/Log.h"

namespace Vexaris {
namespace {

using Kind = TVexarisInputDeviceType;
using Mode = TVexarisInputMode;
using Testing::PumpFor;
using Testing::PumpPending;
using Testing::PumpUntil;

class KeyboardController : public Testing::InputTest {
protected:
  TVexarisHotKeyItem* HotKey(const std::string& AName, std::initializer_list<std::int64_t> AKeys) {
    TVexarisHotKeyItem* item = FController->AddHotKey(AName);
    for (const std::int64_t key : AKeys) item->AddInput(Kind::Keyboard, key);
    item->SetOnTriggered([this](TVexarisHotKeyItem* AItem, const TVexarisHotKeyRaw&, Mode) {
      EXPECT_TRUE(TThread::IsMainThread());
      FFired.push_back(AItem->Name());
    });
    return item;
  }
  int FiredCount(const std::string& AName) const { return int(std::count(FFired.begin(), FFired.end(), AName)); }

  std::vector<std::string> FFired;
};

TEST_F(KeyboardController, TapReachesHotKeyAndKeyEvents) {
  TVexarisInputController& controller = MakeController({Kind::Keyboard});
  HotKey("KEY_A", {65});
  std::vector<std::string> events;
  controller.SetOnKeyDown([&](TObject* ASender, int AKey) {
    EXPECT_EQ(ASender, &controller);
    events.push_back("down " + std::to_string(AKey));
  });
  controller.SetOnKeyUp([&](TObject*, int AKey) { events.push_back("up " + std::to_string(AKey)); });

  // Pressed and released before the handler polls: it still counts as a press.
  Tap('A');
  ASSERT_TRUE(PumpUntil([&] { return FiredCount("KEY_A") == 1 && events.size() == 2; }))
      << FFired.size() << " " << events.size();
  EXPECT_EQ(events, (std::vector<std::string>{"down 65", "up 65"}));
  TVexarisInputMessage message;
  EXPECT_FALSE(controller.GetPersistentMessage(Kind::Keyboard, 65, message) && message.Mode == Mode::Activated);
  EXPECT_EQ(controller.SequenceBuffer().size(), 1u);
  controller.RemoveHotKey("KEY_A");
  EXPECT_TRUE(controller.SequenceBuffer().empty());
}

TEST_F(KeyboardController, HeldKeyRepeatsOnceLockTimeAllows) {
  TManualClock clock;
  TVexarisInputController& controller = MakeController({Kind::Keyboard});
  HotKey("KEY_W", {87})->SetLockTime(250);
  int downs = 0;
  controller.SetOnKeyDown([&](TObject*, int) { ++downs; });

  InjectKeyEvent('W', true);
  ASSERT_TRUE(PumpUntil([&] { return FiredCount("KEY_W") == 1; }));
  TVexarisInputMessage message;
  ASSERT_TRUE(controller.GetPersistentMessage(Kind::Keyboard, 87, message));
  EXPECT_EQ(message.Mode, Mode::Activated);
  EXPECT_EQ(message.Flags, 87u);
  EXPECT_EQ(message.WParam, 0);  // nothing that points into a gone event
  // Held, the key keeps reporting itself every poll; the lock time holds the hot key back.
  ASSERT_TRUE(PumpUntil([&] { return downs >= 3; }));
  EXPECT_EQ(FiredCount("KEY_W"), 1);
  clock.AdvanceMs(250);
  ASSERT_TRUE(PumpUntil([&] { return FiredCount("KEY_W") == 2; }));
  InjectKeyEvent('W', false);
}

TEST_F(KeyboardController, SequenceFiresWithinSensitivity) {
  // Each entry must lie less than Sensitivity after the first: 499 ms fires, 500 ms does not, and
  // a window of 0 or less never fires, even for hot keys triggered in the same millisecond.
  // The window counts from when the keys were typed, however late detection reads them: with a
  // lag, the clock runs that much further per tap before the tap is injected with its own time.
  struct TCase {
    int Sensitivity;
    std::array<std::uint64_t, 3> GapsMs;
    bool Fires;
  };
  const TCase cases[] = {{500, {100, 100, 100}, true}, {500, {200, 200, 200}, false},
                         {500, {166, 166, 167}, true}, {500, {166, 167, 167}, false},
                         {0, {0, 0, 0}, false},        {-1, {0, 0, 0}, false}};
  for (const std::uint64_t lagMs : {0u, 400u}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::to_string(c.Sensitivity) + " ms window, gaps " + std::to_string(c.GapsMs[0]) + "," +
                   std::to_string(c.GapsMs[1]) + "," + std::to_string(c.GapsMs[2]) + ", detection " +
                   std::to_string(lagMs) + " ms late");
      TManualClock clock;
      TVexarisInputController& controller = MakeController({Kind::Keyboard});
      FFired.clear();
      std::vector<TVexarisHotKeyItem*> keys{HotKey("KEY_A", {65}), HotKey("KEY_D", {68}), HotKey("KEY_W", {87}),
                                            HotKey("KEY_S", {83})};
      int sequences = 0;
      TVexarisInputSequenceItem* sequence = controller.AddSequence("SEQUENCE_KEYS", keys);
      sequence->SetSensitivity(c.Sensitivity);
      sequence->SetOnTriggered([&](TVexarisInputSequenceItem* ASequence) {
        EXPECT_EQ(ASequence->Name(), "SEQUENCE_KEYS");
        ++sequences;
      });
      int ups = 0;
      controller.SetOnKeyUp([&](TObject*, int) { ++ups; });
      const std::uint8_t letters[] = {'A', 'D', 'W', 'S'};
      std::uint64_t typed = Clock::TickCount64();
      for (int i = 0; i < 4; ++i) {
        if (i > 0) typed += c.GapsMs[std::size_t(i - 1)];
        clock.AdvanceMs(typed + lagMs * std::uint64_t(i + 1) - Clock::TickCount64());
        InjectKeyEvent(letters[i], true, true, typed);
        InjectKeyEvent(letters[i], false, true, typed);
        ASSERT_TRUE(PumpUntil([&] { return int(FFired.size()) == i + 1 && ups == i + 1; }));
      }
      // The sequence is matched in the same check that fired its last hot key.
      PumpPending();
      EXPECT_EQ(sequences, c.Fires ? 1 : 0);
      EXPECT_EQ(controller.SequenceBuffer().size(), c.Fires ? 0u : 4u);
      FController.reset();
    }
  }
}

// A held key keeps repeating its hot key, and each repeat is as recent as the key is held: a
// sequence that starts with it counts from its last repeat, not from when it went down.
TEST_F(KeyboardController, HeldKeyStartsASequenceFromItsLatestRepeat) {
  TManualClock clock;
  TVexarisInputController& controller = MakeController({Kind::Keyboard});
  TVexarisHotKeyItem* keyA = HotKey("KEY_A", {65});
  keyA->SetLockTime(250);
  TVexarisInputSequenceItem* sequence = controller.AddSequence("A_THEN_D", {keyA, HotKey("KEY_D", {68})});
  int sequences = 0;
  sequence->SetOnTriggered([&](TVexarisInputSequenceItem*) { ++sequences; });
  int ups = 0;
  controller.SetOnKeyUp([&](TObject*, int) { ++ups; });
  InjectKeyEvent('A', true);
  ASSERT_TRUE(PumpUntil([&] { return FiredCount("KEY_A") == 1; }));
  for (int repeat = 2; repeat <= 8; ++repeat) {  // held for 1.75 s
    clock.AdvanceMs(250);
    ASSERT_TRUE(PumpUntil([&] { return FiredCount("KEY_A") == repeat; }));
  }
  InjectKeyEvent('A', false);
  ASSERT_TRUE(PumpUntil([&] { return ups == 1; }));
  clock.AdvanceMs(100);
  Tap('D');
  ASSERT_TRUE(PumpUntil([&] { return FiredCount("KEY_D") == 1 && ups == 2; }));
  PumpPending();
  EXPECT_EQ(sequences, 1);
}

TEST_F(KeyboardController, SequenceBufferKeepsTheSixteenLatest) {
  TManualClock clock;
  TVexarisInputController& controller = MakeController({Kind::Keyboard});
  int ups = 0;
  controller.SetOnKeyUp([&](TObject*, int) { ++ups; });
  std::vector<TVexarisHotKeyItem*> keys;
  for (int i = 0; i < 17; ++i) {
    const auto letter = static_cast<std::uint8_t>('A' + i);
    keys.push_back(HotKey(std::string(1, char(letter)), {letter}));
    Tap(letter);
    ASSERT_TRUE(PumpUntil([&] { return int(FFired.size()) == i + 1 && ups == i + 1; })) << letter;
  }
  const auto buffer = controller.SequenceBuffer();
  ASSERT_EQ(buffer.size(), 16u);
  for (std::size_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(buffer[i].HotKey, keys[i + 1]) << i;
}

TEST_F(KeyboardController, ReleaseTriggeredHotKey) {
  TVexarisInputController& controller = MakeController({Kind::Keyboard});
  TVexarisHotKeyItem* key = controller.AddHotKey("KEY_A_UP");
  key->AddInput(Kind::Keyboard, 65);
  key->SetTriggerOnActivate(false);
  key->SetTriggerOnDeactivate(true);
  std::vector<Mode> modes;
  key->SetOnTriggered([&](TVexarisHotKeyItem*, const TVexarisHotKeyRaw& ACurrent, Mode AMode) {
    EXPECT_EQ(ACurrent[Kind::Keyboard].Codes[0], 65);
    modes.push_back(AMode);
  });
  int downs = 0;
  controller.SetOnKeyDown([&](TObject*, int) { ++downs; });
  InjectKeyEvent('A', true);
  ASSERT_TRUE(PumpUntil([&] { return downs >= 3; }));  // held through several checks
  EXPECT_TRUE(modes.empty());
  InjectKeyEvent('A', false);
  ASSERT_TRUE(PumpUntil([&] { return !modes.empty(); }));
  PumpFor(60);  // the release is cleared after its check: it fires once
  EXPECT_EQ(modes, std::vector<Mode>{Mode::Deactivated});
  EXPECT_EQ(controller.SequenceBuffer().size(), 1u);
}

// Switched off, the handler sees no release: a key held at that moment must not stay held.
TEST_F(KeyboardController, KeyHeldWhileDisabledDoesNotRepeat) {
  TVexarisInputController& controller = MakeController({Kind::Keyboard});
  HotKey("KEY_A", {65});
  int downs = 0;
  controller.SetOnKeyDown([&](TObject*, int) { ++downs; });
  InjectKeyEvent('A', true);
  ASSERT_TRUE(PumpUntil([&] { return downs >= 2 && FiredCount("KEY_A") >= 1; }));
  TVexarisInputHandler* handler = controller.GetHandler(Kind::Keyboard);
  handler->SetEnabled(false);
  ASSERT_TRUE(PumpUntil([] { return LowLevelHookCount(WH_KEYBOARD_LL) == 0; }));
  InjectKeyEvent('A', false);  // nobody hooked: unseen
  handler->SetEnabled(true);
  ASSERT_TRUE(PumpUntil([] { return LowLevelHookCount(WH_KEYBOARD_LL) == 1; }));
  PumpPending();
  const int downsBefore = downs;
  const int firedBefore = FiredCount("KEY_A");
  PumpFor(100);
  EXPECT_EQ(downs, downsBefore);
  EXPECT_EQ(FiredCount("KEY_A"), firedBefore);
  TVexarisInputMessage message;
  EXPECT_FALSE(controller.GetPersistentMessage(Kind::Keyboard, 65, message));
  // Input flows again.
  Tap('D');
  ASSERT_TRUE(PumpUntil([&] { return downs == downsBefore + 1; }));
}

// What happens while the controller is disabled fires nothing once it is enabled again: a key
// held into the pause and released in it gives no release, whether its handler reads the release
// during the pause or only after the enabling.
TEST_F(KeyboardController, ReleaseWhileDisabledFiresNothingLater) {
  for (const bool readInThePause : {true, false}) {
    SCOPED_TRACE(readInThePause ? "read in the pause" : "read at any time");
    TManualClock clock;
    FFired.clear();
    TVexarisInputController& controller = MakeController({Kind::Keyboard});
    HotKey("KEY_A", {65});
    HotKey("KEY_B", {66});
    TVexarisHotKeyItem* up = HotKey("A_UP", {65});
    up->SetTriggerOnActivate(false);
    up->SetTriggerOnDeactivate(true);
    int keyUps = 0;
    controller.SetOnKeyUp([&](TObject*, int) { ++keyUps; });

    InjectKeyEvent('A', true);
    ASSERT_TRUE(PumpUntil([&] { return FiredCount("KEY_A") == 1; }));
    controller.SetEnabled(false);
    InjectKeyEvent('A', false);
    if (readInThePause) {
      ASSERT_TRUE(PumpUntil([&] {
        TVexarisInputMessage message;
        return !controller.GetPersistentMessage(Kind::Keyboard, 65, message) || message.Mode != Mode::Activated;
      }));
    }
    clock.AdvanceMs(1);
    controller.SetEnabled(true);
    Tap('B');
    // B's check is the one that would carry the stale release, queued before B's trigger.
    ASSERT_TRUE(PumpUntil([&] { return FiredCount("KEY_B") == 1; }));
    EXPECT_EQ(FiredCount("A_UP"), 0);

    // A release after the enabling still fires; the key events were B's and this one's alone.
    Tap('A');
    ASSERT_TRUE(PumpUntil([&] { return FiredCount("A_UP") == 1; }));
    EXPECT_EQ(keyUps, 2);
    FController.reset();
  }
}

// The hook source hands an event to the newest hook only; a handler without a controller never
// services one, so it must not install any.
TEST_F(KeyboardController, HandlerWithoutControllerLeavesKeysToOthers) {
  TVexarisInputController& controller = MakeController({Kind::Keyboard});
  HotKey("KEY_A", {65});
  int downs = 0;
  controller.SetOnKeyDown([&](TObject*, int) { ++downs; });
  TVexarisLinuxKeyboardHandler orphan(nullptr);
  orphan.SetEnabled(true);
  PumpFor(100);  // its thread sets its device up meanwhile
  EXPECT_EQ(LowLevelHookCount(WH_KEYBOARD_LL), 1);
  Tap('A');
  EXPECT_TRUE(PumpUntil([&] { return FiredCount("KEY_A") == 1 && downs == 1; }, 2000));
}

TEST_F(KeyboardController, MostSpecificHotKeyEntersSequenceBuffer) {
  // A still clock and a long lock time: a slow machine may see a tap in two detection rounds,
  // and each hot key must still fire once per phase.
  TManualClock clock;
  TVexarisInputController& controller = MakeController({Kind::Keyboard});
  TVexarisHotKeyItem* single = HotKey("A", {65});
  TVexarisHotKeyItem* twin = HotKey("A_AGAIN", {65});
  TVexarisHotKeyItem* pair = HotKey("A_B", {65, 66});
  for (TVexarisHotKeyItem* item : {single, twin, pair}) item->SetLockTime(1000);
  int downs = 0;
  controller.SetOnKeyDown([&](TObject*, int) { ++downs; });
  // B first: no hot key has B alone, so every check that sees A sees B too.
  InjectKeyEvent('B', true);
  ASSERT_TRUE(PumpUntil([&] { return downs > 0; }));
  InjectKeyEvent('A', true);
  ASSERT_TRUE(PumpUntil([&] { return FiredCount("A_B") >= 1 && FiredCount("A") >= 1 && FiredCount("A_AGAIN") >= 1; }));
  const auto pairs = controller.SequenceBuffer();
  ASSERT_FALSE(pairs.empty());
  for (const auto& entry : pairs) EXPECT_EQ(entry.HotKey, pair);
  int ups = 0;
  controller.SetOnKeyUp([&](TObject*, int) { ++ups; });
  InjectKeyEvent('A', false);
  InjectKeyEvent('B', false);
  ASSERT_TRUE(PumpUntil([&] { return ups == 2; }));

  // Of equal hot keys, the first in collection order is the best.
  pair->SetEnabled(false);
  controller.ClearSequenceBuffer();
  FFired.clear();
  clock.AdvanceMs(2000);
  Tap('A');
  ASSERT_TRUE(PumpUntil([&] { return FiredCount("A") == 1 && FiredCount("A_AGAIN") == 1 && ups == 3; }));
  const auto buffer = controller.SequenceBuffer();
  ASSERT_EQ(buffer.size(), 1u);
  EXPECT_EQ(buffer[0].HotKey, single);
  (void)twin;
}

TEST_F(KeyboardController, ChangingSupportedLeavesControllerDisabled) {
  TVexarisInputController& controller = MakeController({Kind::Keyboard, Kind::Mouse});
  EXPECT_EQ(controller.Handlers().size(), 2u);
  controller.SetSupported({});
  EXPECT_TRUE(controller.Handlers().empty());
  EXPECT_FALSE(controller.Enabled());
  controller.SetSupported({Kind::Keyboard});
  ASSERT_EQ(controller.Handlers().size(), 1u);
  EXPECT_EQ(controller.Handlers()[0]->Kind(), Kind::Keyboard);
  EXPECT_FALSE(controller.Enabled());
  TVexarisInputMessage message;
  message.Code = 5;
  EXPECT_FALSE(controller.GetPersistentMessage(Kind::GamePad, INPUT_GAMEPAD_LEFT_THUMBSTICK, message));
  EXPECT_EQ(message.Code, 0);

  // Disabled, nothing is delivered; enabled again, input flows.
  HotKey("KEY_A", {65});
  int downs = 0;
  controller.SetOnKeyDown([&](TObject*, int) { ++downs; });
  ASSERT_TRUE(PumpUntil([] { return LowLevelHookCount(WH_KEYBOARD_LL) == 1; }));
  Tap('A');
  PumpFor(60);
  EXPECT_EQ(downs, 0);
  EXPECT_TRUE(FFired.empty());
  controller.SetEnabled(true);
  Tap('A');
  ASSERT_TRUE(PumpUntil([&] { return FiredCount("KEY_A") == 1; }));
}

// Hand-overs still queued when the controller goes must be dropped, not run on a dead object.
TEST_F(KeyboardController, ShutdownDropsPendingHandOvers) {
  TVexarisInputController& controller = MakeController({Kind::Keyboard});
  HotKey("KEY_A", {65});
  int downs = 0;
  controller.SetOnKeyDown([&](TObject*, int) { ++downs; });
  InjectKeyEvent('A', true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (TThread::PendingCount() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_GE(TThread::PendingCount(), 2u);
  FController.reset();
  PumpPending();
  EXPECT_EQ(downs, 0);
  EXPECT_TRUE(FFired.empty());
  InjectKeyEvent('A', false);
}

TEST_F(KeyboardController, FailingHotKeyHandlerIsLoggedAndDetectionGoesOn) {
  TLogCapture log;
  TVexarisInputController& controller = MakeController({Kind::Keyboard});
  HotKey("KEY_A", {65});
  int fired = 0;
  controller.HotKeys()->Items(0)->SetOnTriggered([&](TVexarisHotKeyItem*, const TVexarisHotKeyRaw&, Mode) {
    ++fired;
    if (fired == 1) throw Exception("boom");
  });
  Tap('A');
  ASSERT_TRUE(PumpUntil([&] { return fired == 1; }));
  EXPECT_TRUE(log.Contains("boom"));
  Tap('A');
  ASSERT_TRUE(PumpUntil([&] { return fired == 2; }));
}

}  // namespace
}  // namespace Vexaris
