/*
 * Checks how the message buffer picks, replaces and clears stored input, and how a handler holds
 * releases back until detection has seen the matching presses. The buffer tests work on a local
 * buffer alone: they add messages and read back the raw key of a mode or a single message. The
 * HeldReleases tests need a controller, because its detection thread decides when a press counts
 * as seen. They note a press, hand over a release action, let one check complete and then run
 * whatever is due, reading the order from the recorded texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "input/Vexaris.Controller.Input.Consts.h"
#include "input/Vexaris.Controller.Input.Keyboard.h"
#include "input/Vexaris.Controller.Input.h"

namespace Vexaris {
namespace {

// The device type is GamePad whatever the code, so the messages in these tests differ only in
// code, mode and persistence.
TVexarisInputMessage Message(std::int64_t ACode, TVexarisInputMode AMode = TVexarisInputMode::Activated,
                             bool APersistent = false) {
  TVexarisInputMessage message = TVexarisInputMessage::Create(TVexarisInputDeviceType::GamePad, AMode);
  message.Code = ACode;
  message.Persistent = APersistent;
  return message;
}

TEST(MessageBuffer, RawKeyTakesFourSortedCodesOfTheMode) {
  TVexarisInputMessageBuffer buffer;
  // Six codes compete for four places. The smallest four win, not the first or last added: 10, 20,
  // 30 and 50 stay, 70 and 90 fall out.
  for (const std::int64_t code : {90, 20, 70, 10, 50, 30}) buffer.Add(Message(code));
  // Smaller than the other codes here, so it would come first in the Activated key if the modes
  // were mixed.
  buffer.Add(Message(5, TVexarisInputMode::Deactivated));
  buffer.Add(Message(INPUT_MOUSE_MOVE, TVexarisInputMode::Activated, true));
  const TVexarisHotKeyInputRaw raw = buffer.GetRawKey(TVexarisInputMode::Activated);
  EXPECT_EQ(raw.Count, 4);
  EXPECT_EQ(raw.Codes, (std::array<std::int64_t, 4>{10, 20, 30, 50}));
  const TVexarisHotKeyInputRaw released = buffer.GetRawKey(TVexarisInputMode::Deactivated);
  EXPECT_EQ(released.Count, 1);
  EXPECT_EQ(released.Codes[0], 5);
}

TEST(MessageBuffer, PersistentMessagesNeverMatch) {
  TVexarisInputMessageBuffer buffer;
  buffer.Add(Message(INPUT_MOUSE_MOVE, TVexarisInputMode::Activated, true));
  EXPECT_EQ(buffer.GetRawKey(TVexarisInputMode::Activated).Count, 0);
}

// Sticks, triggers and the connection stay stored for good; they must not push presses out.
TEST(MessageBuffer, LastingStatesLeaveRoomForButtons) {
  TVexarisInputMessageBuffer buffer;
  // These five alone would fill the four places. None is marked persistent here, so only the order
  // by code keeps the buttons in: both sort between the connection and the left trigger, which
  // pushes out the right trigger and the sticks.
  for (const std::int64_t code : {INPUT_GAMEPAD_CONNECT, INPUT_GAMEPAD_LEFT_TRIGGER, INPUT_GAMEPAD_RIGHT_TRIGGER,
                                  INPUT_GAMEPAD_LEFT_THUMBSTICK, INPUT_GAMEPAD_RIGHT_THUMBSTICK}) {
    buffer.Add(Message(code));
  }
  buffer.Add(Message(INPUT_GAMEPAD_BUTTON_Y));
  buffer.Add(Message(INPUT_GAMEPAD_BUTTON_A));
  const TVexarisHotKeyInputRaw raw = buffer.GetRawKey(TVexarisInputMode::Activated);
  EXPECT_EQ(raw.Codes, (std::array<std::int64_t, 4>{INPUT_GAMEPAD_CONNECT, INPUT_GAMEPAD_BUTTON_A,
                                                     INPUT_GAMEPAD_BUTTON_Y, INPUT_GAMEPAD_LEFT_TRIGGER}));
}

TEST(MessageBuffer, ReleaseReplacesPressAndIsClearedByMode) {
  TVexarisInputMessageBuffer buffer;
  buffer.Add(Message(65));
  buffer.Add(Message(66));
  // Takes the place of the stored press of 65. As a second entry it would leave the press behind
  // after the clearing below, and Contains(65) would still be true.
  buffer.Add(Message(65, TVexarisInputMode::Deactivated));
  TVexarisInputMessage stored;
  ASSERT_TRUE(buffer.Get(65, stored));
  EXPECT_EQ(stored.Mode, TVexarisInputMode::Deactivated);
  buffer.ClearSelectedMessages(TVexarisInputMode::Deactivated);
  EXPECT_FALSE(buffer.Contains(65));
  EXPECT_TRUE(buffer.Contains(66));
  EXPECT_EQ(buffer.Count(), 1);
}

TEST(MessageBuffer, AbsentCodeGivesZeroMessage) {
  TVexarisInputMessageBuffer buffer;
  // Filled in beforehand, so that the checks show a failed Get resetting the caller's message
  // instead of leaving old values in it.
  TVexarisInputMessage message = Message(1);
  message.Data = TValue::From(TPointF(1, 1));
  EXPECT_FALSE(buffer.Get(99, message));
  EXPECT_TRUE(message.Data.IsEmpty());
  EXPECT_EQ(message.Code, 0);
  EXPECT_EQ(message.Time, 0u);
}

// A handler whose thread never runs, so that the test decides when releases are looked at.
class TProbeHandler : public TVexarisCustomKeyboardHandler {
public:
  explicit TProbeHandler(TVexarisInputController* ACtrl) : TVexarisCustomKeyboardHandler(ACtrl) {}
  // Ends the thread while this class's overrides still exist; once this body is done, virtual
  // calls no longer reach them.
  ~TProbeHandler() override { TerminateAndWait(); }
  using TVexarisInputHandler::AfterPressesSeen;
  using TVexarisInputHandler::CancelRelease;
  using TVexarisInputHandler::DropHeldReleases;
  using TVexarisInputHandler::NotePress;
  using TVexarisInputHandler::RunSeenReleases;

protected:
  void InitializeDevice() override {}
  void FinalizeDevice() override {}
  void PollDevice() override {}
};

class HeldReleases : public Testing::InputTest {
protected:
  void SetUp() override {
    InputTest::SetUp();
    MakeController({});
    FProbe = new TProbeHandler(FController.get());  // the controller's handler list owns it
  }
  // Lets the detection thread complete one check.
  void Detect() {
    // Taken before the notification, so that the check it sets off can't slip by between the two
    // calls.
    const std::uint64_t mark = FController->DetectionMark();
    FController->NotifyMessage(TVexarisInputMode::Activated);
    ASSERT_TRUE(Testing::PumpUntil([&] { return FController->DetectedSince(mark); }));
  }
  // Holds the name by value, since a held action runs long after the argument is gone. The entry
  // lists the codes the action is given when it runs, which may be fewer than those it was queued
  // with.
  std::function<void(const std::vector<std::int64_t>&)> Record(const std::string& AName) {
    return [this, AName](const std::vector<std::int64_t>& ACodes) {
      std::string text = AName;
      for (const std::int64_t code : ACodes) text += " " + std::to_string(code);
      FRan.push_back(text);
    };
  }

  TProbeHandler* FProbe = nullptr;
  std::vector<std::string> FRan;
};

TEST_F(HeldReleases, WaitForDetectionInOrder) {
  FProbe->AfterPressesSeen({7}, Record("unpressed"));  // no press noted: nothing to wait for
  EXPECT_EQ(FRan, std::vector<std::string>{"unpressed 7"});
  FProbe->NotePress(1);
  FProbe->AfterPressesSeen({1}, Record("release"));
  FProbe->AfterPressesSeen({}, Record("next"));  // keeps its place behind the held release
  // No check has completed since the press of 1, so nothing may run yet, not even "next", which
  // has no code of its own.
  FProbe->RunSeenReleases();
  EXPECT_EQ(FRan.size(), 1u);
  Detect();
  FProbe->RunSeenReleases();
  EXPECT_EQ(FRan, (std::vector<std::string>{"unpressed 7", "release 1", "next"}));
  // Once released, the code no longer waits.
  FProbe->AfterPressesSeen({1}, Record("again"));
  EXPECT_EQ(FRan.back(), "again 1");
}

TEST_F(HeldReleases, PressedAgainCancelsTheRelease) {
  FProbe->NotePress(3);
  FProbe->NotePress(4);
  FProbe->AfterPressesSeen({3, 4}, Record("both"));
  FProbe->AfterPressesSeen({5}, Record("other"));
  // Takes only 3 out of the held action, which still runs with what is left and records "both 4".
  FProbe->CancelRelease(3);
  Detect();
  FProbe->RunSeenReleases();
  EXPECT_EQ(FRan, (std::vector<std::string>{"both 4", "other 5"}));

  FProbe->NotePress(6);
  FProbe->AfterPressesSeen({6}, Record("cancelled"));
  FProbe->AfterPressesSeen({8}, Record("behind"));
  FProbe->CancelRelease(6);  // its last code: the action goes, and what waited behind it runs
  // Needs no Detect() before it: 8 was never pressed, so "behind" was waiting only for its place
  // in the queue.
  FProbe->RunSeenReleases();
  EXPECT_EQ(FRan.back(), "behind 8");

  FProbe->NotePress(9);
  FProbe->AfterPressesSeen({9}, Record("dropped"));
  // Hands back the codes of the dropped actions without running them; the check that follows must
  // not bring them back.
  EXPECT_EQ(FProbe->DropHeldReleases(), std::vector<std::int64_t>{9});
  Detect();
  FProbe->RunSeenReleases();
  EXPECT_EQ(FRan.back(), "behind 8");
}

}  // namespace
}  // namespace Vexaris
