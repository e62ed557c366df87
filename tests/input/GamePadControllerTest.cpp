/*
 * Drives a controller from a virtual SDL pad and checks what reaches the application: callbacks,
 * hot keys, a sequence, and the last message kept for an input. A separate pad thread polls the
 * device and hands its reports to the main thread, so the tests change the pad and then pump until
 * the effect shows or the wait fails. Two tests deliberately stop pumping to see how that thread
 * behaves while a hand-over is pending. The mask conversions at the end need neither pad nor
 * controller.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "VirtualPad.h"
#include "input/Vexaris.Controller.Input.Consts.h"
#include "input/Vexaris.Controller.Input.GamePad.Linux.h"
#include "os/XInput.h"
#include "rtl/Clock.h"

namespace Vexaris {
namespace {

using Kind = TVexarisInputDeviceType;
using Mode = TVexarisInputMode;
using Testing::PumpUntil;

// The callbacks installed by Make capture the fixture and write to its fields, so the fields have
// to outlive the callbacks.
class GamePadController : public Testing::InputTest {
protected:
  void SetUp() override {
    InputTest::SetUp();
    // The pad is plugged in before a test creates its controller, so the connection is something
    // the controller finds at its first polls.
    FPad = std::make_unique<Testing::TVirtualPad>();
  }
  void TearDown() override {
    // The reverse of SetUp: the base part goes while the pad still exists. A test that unplugged
    // the pad has left FPad null, and resetting it again does nothing.
    InputTest::TearDown();
    FPad.reset();
  }
  // Supports the game pad only and installs the counting callbacks. A test that needs another kind
  // of device, or its own button-up callback, calls MakeController itself and leaves these fields
  // untouched.
  TVexarisInputController& Make() {
    TVexarisInputController& controller = MakeController({Kind::GamePad});
    controller.SetOnGamePadConnect([this](TObject*, std::int64_t AState, int AUser) {
      EXPECT_EQ(AState, INPUT_GAMEPAD_CONNECT);
      FConnected = AUser;
    });
    controller.SetOnGamePadButtonDown([this](TObject*, std::int64_t AState, TVexarisGamePadButtons) { ++FDowns[AState]; });
    controller.SetOnGamePadButtonUp([this](TObject*, std::int64_t AState, TVexarisGamePadButtons) { ++FUps[AState]; });
    return controller;
  }

  std::unique_ptr<Testing::TVirtualPad> FPad;
  // Starts at -1 because 0 is a real user number, the one the single virtual pad gets.
  int FConnected = -1;
  // Keyed by input code. Reading a code that never arrived inserts a 0, so the tests can compare
  // counts without looking the key up first.
  std::map<std::int64_t, int> FDowns;
  std::map<std::int64_t, int> FUps;
};

TEST_F(GamePadController, ButtonsFireHotKeysAndTheSequence) {
  // Time stands still except for AdvanceMs. However often a held button is checked, no time
  // passes, so the 250 ms lock lets each hot key fire once per press.
  TManualClock clock;
  TVexarisInputController& controller = Make();
  struct TButton {
    const char* Name;
    std::int64_t Code;
    SDL_GameControllerButton Button;
  };
  const TButton buttons[] = {{"GAMEPAD_A", INPUT_GAMEPAD_BUTTON_A, SDL_CONTROLLER_BUTTON_A},
                             {"GAMEPAD_B", INPUT_GAMEPAD_BUTTON_B, SDL_CONTROLLER_BUTTON_B},
                             {"GAMEPAD_X", INPUT_GAMEPAD_BUTTON_X, SDL_CONTROLLER_BUTTON_X},
                             {"GAMEPAD_Y", INPUT_GAMEPAD_BUTTON_Y, SDL_CONTROLLER_BUTTON_Y}};
  std::vector<std::string> fired;
  std::vector<TVexarisHotKeyItem*> keys;
  for (const TButton& b : buttons) {
    TVexarisHotKeyItem* key = controller.AddHotKey(b.Name);
    key->AddInput(Kind::GamePad, b.Code);
    key->SetLockTime(250);
    key->SetOnTriggered([&](TVexarisHotKeyItem* AItem, const TVexarisHotKeyRaw&, Mode) { fired.push_back(AItem->Name()); });
    keys.push_back(key);
  }
  int sequences = 0;
  // The presses come at 0, 100, 200 and 300 ms after the start, so both the gaps and the whole run
  // stay below the 500 ms sensitivity a new sequence has.
  controller.AddSequence("SEQUENCE_GAMEPAD", keys)->SetOnTriggered([&](TVexarisInputSequenceItem*) { ++sequences; });
  ASSERT_TRUE(PumpUntil([&] { return FConnected == 0; }));

  for (const TButton& b : buttons) {
    // Each change is awaited before the next one is made: a press and release that both fell
    // between two polls would go unnoticed.
    FPad->SetButton(b.Button, true);
    ASSERT_TRUE(PumpUntil([&] { return !fired.empty() && fired.back() == b.Name; })) << b.Name;
    FPad->SetButton(b.Button, false);
    ASSERT_TRUE(PumpUntil([&] { return FUps[b.Code] == 1; })) << b.Name;
    clock.AdvanceMs(100);
  }
  // Runs whatever is still queued, so that a surplus trigger or a second sequence would show up in
  // the exact comparisons below.
  Testing::PumpPending();
  EXPECT_EQ(fired, (std::vector<std::string>{"GAMEPAD_A", "GAMEPAD_B", "GAMEPAD_X", "GAMEPAD_Y"}));
  EXPECT_EQ(sequences, 1);
  // Only a lower bound is required for the down events, while the releases were counted exactly in
  // the loop.
  EXPECT_GE(FDowns[INPUT_GAMEPAD_BUTTON_A], 1);
  EXPECT_GE(FDowns[INPUT_GAMEPAD_BUTTON_Y], 1);
}

TEST_F(GamePadController, LeftStickIsReadThroughItsMessage) {
  TVexarisInputController& controller = Make();
  TPointF fed;
  controller.SetOnGamePadFeedback([&](TObject*, std::int64_t AState, TVexarisGamePadButtons, TPointF APos, std::uint64_t) {
    // Running on the main thread is what lets the callback write to plain locals of the test
    // without a lock.
    EXPECT_TRUE(TThread::IsMainThread());
    if (AState == INPUT_GAMEPAD_LEFT_THUMBSTICK) fed = APos;
  });
  FPad->SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 16000);
  FPad->SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -16000);  // SDL's up
  TPointF position;
  ASSERT_TRUE(PumpUntil(
      [&] { return controller.GetLastGamePadThumbstickPosLeft(position) && position.X > 0.4f && fed.X > 0.4f; }));
  // Axis values are divided by 32768, so 16000 reads as about 0.488, which is above the 0.4
  // awaited. The vertical axis changes sign on the way: -16000 also reads as +0.488.
  EXPECT_NEAR(position.X, 16000 / 32768.0, 1e-4);
  EXPECT_NEAR(position.Y, 16000 / 32768.0, 1e-4);
  EXPECT_NEAR(fed.X, position.X, 1e-4);
  TVexarisInputMessage message;
  ASSERT_TRUE(controller.GetPersistentMessage(Kind::GamePad, INPUT_GAMEPAD_LEFT_THUMBSTICK, message));
  // The stick's stored message has nothing in WParam or Flags; its position is obtained from
  // GetLastGamePadThumbstickPosLeft.
  EXPECT_EQ(message.WParam, 0);
  EXPECT_EQ(message.Flags, 0u);

}

TEST_F(GamePadController, TriggerValueReachesMessageAndEvent) {
  TVexarisInputController& controller = Make();
  std::vector<int> values;
  controller.SetOnGamePadTrigger([&](TObject*, std::int64_t AState, TVexarisGamePadButtons, std::uint8_t AValue, std::uint64_t) {
    EXPECT_EQ(AState, INPUT_GAMEPAD_LEFT_TRIGGER);
    values.push_back(AValue);
  });
  ASSERT_TRUE(PumpUntil([&] { return FConnected == 0; }));
  // Part way down, so that neither 0 nor full travel passes for the value.
  FPad->SetAxis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 18630);
  TPoint triggers;
  ASSERT_TRUE(PumpUntil([&] { return controller.GetLastGamePadTriggers(triggers) && values.size() >= 2; }));
  TXInputState state;
  ASSERT_EQ(XInputGetState(0, &state), ERROR_SUCCESS);
  // The expected byte is read back through XInputGetState instead of being computed here. The
  // loose bounds only make sure that the trigger is neither at rest nor at its end.
  const int pulled = state.Gamepad.LeftTrigger;
  EXPECT_GT(pulled, 150);
  EXPECT_LT(pulled, 250);
  // X holds the left trigger; the other one was not moved, so Y stays 0.
  EXPECT_EQ(triggers, TPoint(pulled, 0));
  EXPECT_EQ(values.back(), pulled);
  TVexarisInputMessage message;
  ASSERT_TRUE(controller.GetPersistentMessage(Kind::GamePad, INPUT_GAMEPAD_LEFT_TRIGGER, message));
  EXPECT_EQ(message.WParam, pulled);
  // A trigger pulled part way already counts as activated.
  EXPECT_EQ(message.Mode, Mode::Activated);
}

TEST_F(GamePadController, DisconnectIsReported) {
  TVexarisInputController& controller = Make();
  int disconnected = -1;
  controller.SetOnGamePadDisconnect([&](TObject*, std::int64_t AState, int AUser) {
    EXPECT_EQ(AState, INPUT_GAMEPAD_DISCONNECT);
    disconnected = AUser;
  });
  ASSERT_TRUE(PumpUntil([&] { return FConnected == 0; }));
  // Destroying the virtual pad is what unplugs it. The report must name user 0, the same one that
  // connected.
  FPad.reset();
  ASSERT_TRUE(PumpUntil([&] { return disconnected == 0; }));
  TVexarisInputMessage message;
  ASSERT_TRUE(controller.GetPersistentMessage(Kind::GamePad, INPUT_GAMEPAD_DISCONNECT, message));
  EXPECT_EQ(message.Mode, Mode::Deactivated);
  EXPECT_EQ(message.Flags, 0u);
}

// A pad unplugged with a button held releases it: the button-up event and the release's hot
// key fire once, and later checks (a key held meanwhile) find nothing of the pad held.
TEST_F(GamePadController, UnpluggedPadReleasesItsButtons) {
  // Make is not used here, so FConnected stays -1 and the connection has to be looked up in the
  // stored messages.
  TVexarisInputController& controller = MakeController({Kind::GamePad, Kind::Keyboard});
  std::map<std::string, int> fired;
  // Both hot keys listen to the same button, one for the press and one for the release. With a
  // lock time of 0 the press key may fire at every check while the button is held, hence the wait
  // for at least one.
  auto hotKey = [&](const char* AName, bool AOnRelease) {
    TVexarisHotKeyItem* key = controller.AddHotKey(AName);
    key->AddInput(Kind::GamePad, INPUT_GAMEPAD_BUTTON_A);
    key->SetLockTime(0);
    key->SetTriggerOnActivate(!AOnRelease);
    key->SetTriggerOnDeactivate(AOnRelease);
    key->SetOnTriggered([&](TVexarisHotKeyItem* AItem, const TVexarisHotKeyRaw&, Mode) { ++fired[AItem->Name()]; });
  };
  hotKey("GAMEPAD_A", false);
  hotKey("GAMEPAD_A_UP", true);
  int disconnected = -1;
  int ups = 0;
  controller.SetOnGamePadDisconnect([&](TObject*, std::int64_t, int AUser) { disconnected = AUser; });
  controller.SetOnGamePadButtonUp([&](TObject*, std::int64_t AState, TVexarisGamePadButtons) {
    EXPECT_EQ(AState, INPUT_GAMEPAD_BUTTON_A);
    ++ups;
  });
  // The connection may have been reported while the keyboard's hook was awaited: its message says it.
  ASSERT_TRUE(PumpUntil([&] {
    TVexarisInputMessage message;
    return controller.GetPersistentMessage(Kind::GamePad, INPUT_GAMEPAD_CONNECT, message);
  }));
  FPad->SetButton(SDL_CONTROLLER_BUTTON_A, true);
  ASSERT_TRUE(PumpUntil([&] { return fired["GAMEPAD_A"] >= 1; }));

  FPad.reset();
  ASSERT_TRUE(PumpUntil([&] { return disconnected == 0 && ups == 1 && fired["GAMEPAD_A_UP"] == 1; }));
  // The count is taken once the release has been seen. If the press key fired 7 times while held,
  // it must still stand at 7 after the checks with K down.
  const int pressedFires = fired["GAMEPAD_A"];
  InjectKeyEvent('K', true);
  const std::uint64_t mark = controller.DetectionMark();
  ASSERT_TRUE(PumpUntil([&] { return controller.DetectedSince(mark + 3); }));  // checks with K held
  InjectKeyEvent('K', false);
  Testing::PumpPending();
  EXPECT_EQ(fired["GAMEPAD_A"], pressedFires);
  EXPECT_EQ(fired["GAMEPAD_A_UP"], 1);
  EXPECT_EQ(ups, 1);
  TVexarisInputMessage message;
  // Passes when no message is stored for the button, or when the stored one is no longer
  // activated; Mode is read only if a message was found.
  EXPECT_FALSE(controller.GetPersistentMessage(Kind::GamePad, INPUT_GAMEPAD_BUTTON_A, message) &&
               message.Mode == Mode::Activated);
}

// The pad thread waits in each thumb-stick hand-over until the main thread has run it: while the
// main thread is busy elsewhere, one hand-over at most is pending, not one per poll.
TEST_F(GamePadController, ThumbStickHandOverWaitsForTheMainThread) {
  TVexarisInputController& controller = Make();
  int feedback = 0;
  controller.SetOnGamePadFeedback([&](TObject*, std::int64_t, TVexarisGamePadButtons, TPointF, std::uint64_t) { ++feedback; });
  ASSERT_TRUE(PumpUntil([&] { return feedback >= 2; }));
  Testing::PumpPending();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // about fifteen polls, none pumped
  EXPECT_EQ(TThread::PendingCount(), 1u);
  const int before = feedback;
  // Four more calls show that the pad thread goes on polling once its pending hand-over has run.
  ASSERT_TRUE(PumpUntil([&] { return feedback >= before + 4; }));
}

// The pad thread waits in a synchronous hand-over that nobody runs; destroying the controller
// must release it rather than hang.
TEST_F(GamePadController, ShutdownWhileAHandOverWaits) {
  TVexarisInputController& controller = Make();
  int feedback = 0;
  controller.SetOnGamePadFeedback([&](TObject*, std::int64_t, TVexarisGamePadButtons, TPointF, std::uint64_t) { ++feedback; });
  ASSERT_TRUE(PumpUntil([&] { return feedback > 0; }));
  // Spins without pumping, because pumping would run the very hand-over the test wants left
  // waiting. The deadline ends the wait if none is queued.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (TThread::PendingCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_GT(TThread::PendingCount(), 0u);
  const int before = feedback;
  FController.reset();
  Testing::PumpPending();
  // The abandoned hand-over must not reach the callback, even though the queue is pumped after the
  // controller has gone.
  EXPECT_EQ(feedback, before);
}

// The single form needs exactly one known bit: 0x3000 holds both A and B and gives None, as does
// the unassigned 0x0400, while an empty mask gives ModeButton. The array form splits 0x3001 into
// 0x0001, 0x1000 and 0x2000, lowest bit first.
TEST(GamePadButtons, MasksToButtons) {
  EXPECT_EQ(ButtonFromXInputMask(0x1000), TVexarisGamePadButton::ButtonA);
  EXPECT_EQ(ButtonFromXInputMask(0x8000), TVexarisGamePadButton::ButtonY);
  EXPECT_EQ(ButtonFromXInputMask(0x0400), TVexarisGamePadButton::None);
  EXPECT_EQ(ButtonFromXInputMask(0x3000), TVexarisGamePadButton::None);
  EXPECT_EQ(ButtonFromXInputMask(0), TVexarisGamePadButton::ModeButton);
  EXPECT_EQ(ButtonsFromXInputMask(0x3001), (TVexarisGamePadButtonArray{TVexarisGamePadButton::DPadUp, TVexarisGamePadButton::ButtonA,
                                                                       TVexarisGamePadButton::ButtonB}));
}

}  // namespace
}  // namespace Vexaris
