#include <gtest/gtest.h>

#include "input/Vexaris.Controller.Input.Consts.h"
#include "input/Vexaris.Controller.Input.h"

namespace Vexaris {
namespace {

TVexarisInputMessage Message(std::int64_t ACode, TVexarisInputMode AMode = TVexarisInputMode::Activated,
                             bool APersistent = false) {
  TVexarisInputMessage message = TVexarisInputMessage::Create(TVexarisInputDeviceType::GamePad, AMode);
  message.Code = ACode;
  message.Persistent = APersistent;
  return message;
}

TEST(MessageBuffer, RawKeyTakesFourSortedCodesOfTheMode) {
  TVexarisInputMessageBuffer buffer;
  for (const std::int64_t code : {90, 20, 70, 10, 50, 30}) buffer.Add(Message(code));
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
  TVexarisInputMessage message = Message(1);
  message.Data = TValue::From(TPointF(1, 1));
  EXPECT_FALSE(buffer.Get(99, message));
  EXPECT_TRUE(message.Data.IsEmpty());
  EXPECT_EQ(message.Code, 0);
  EXPECT_EQ(message.Time, 0u);
}

}  // namespace
}  // namespace Vexaris
