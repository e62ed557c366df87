/*
 * Injects mouse messages and checks both results of the mouse handler: the events reported to the
 * controller's callbacks and the messages kept in its buffer. The fixture's callbacks turn events
 * into short texts in FEvents and keep the latest button states in FStates. Injected input is
 * handled asynchronously, so the tests pump until an expected result appears before they compare.
 * Hot key tests add detection, which reads the buffer and may clear entries from it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "input/Vexaris.Controller.Input.Consts.h"
#include "rtl/Clock.h"
#include "rtl/Log.h"

namespace Vexaris {
namespace {

using Kind = TVexarisInputDeviceType;
using Mode = TVexarisInputMode;
using State = TVexarisMouseState;
using Testing::PumpUntil;

class MouseController : public Testing::InputTest {
protected:
  // The callbacks capture the fixture, so events land in FEvents in the order they are reported,
  // ready to be compared as one list.
  TVexarisInputController& Make() {
    TVexarisInputController& controller = MakeController({Kind::Mouse});
    controller.SetOnMouseDown([this](TObject*, TVexarisMouseStates AStates, TPointF APos) {
      Record("down", AStates, APos);
    });
    controller.SetOnMouseUp([this](TObject*, TVexarisMouseStates AStates, TPointF APos) { Record("up", AStates, APos); });
    controller.SetOnMouseDblClick([this](TObject*, TVexarisMouseStates AStates, TPointF APos) {
      Record("dblclick", AStates, APos);
    });
    controller.SetOnMouseMove([this](TObject*, TVexarisMouseStates AStates, TPointF APos) {
      Record("move", AStates, APos);
    });
    // Records the delta in place of the position and leaves FStates as the last button or move
    // event set it.
    controller.SetOnMouseWheel([this](TObject*, TPointF, int ADelta) { FEvents.push_back("wheel " + std::to_string(ADelta)); });
    return controller;
  }
  void Record(const std::string& AWhat, TVexarisMouseStates AStates, TPointF APos) {
    // The position arrives as floating point and is cut to whole numbers, which gives texts such
    // as "down 10,20".
    FEvents.push_back(AWhat + " " + std::to_string(int(APos.X)) + "," + std::to_string(int(APos.Y)));
    FStates = AStates;
  }
  // Accepts more events than asked for, since several may arrive in one pump; tests that care
  // about surplus ones compare the whole list afterwards.
  bool WaitForEvents(std::size_t ACount) {
    return PumpUntil([&] { return FEvents.size() >= ACount; });
  }
  // Presses and moves are dispatched before they are stored: wait for the buffer itself.
  bool WaitForStored(std::int64_t ACode, Mode AMode) {
    return PumpUntil([&] {
      // Code and mode must both match: while waiting for a release, the code alone would already
      // be satisfied by the stored press.
      const TVexarisInputMessage message = Stored(ACode);
      return message.Code == ACode && message.Mode == AMode;
    });
  }
  TVexarisInputMessage Stored(std::int64_t ACode) {
    TVexarisInputMessage message;
    // The result of the lookup is not used: the tests recognise an absent entry by its Code of 0.
    FController->GetPersistentMessage(Kind::Mouse, ACode, message);
    return message;
  }

  std::vector<std::string> FEvents;
  TVexarisMouseStates FStates;
};

TEST_F(MouseController, ClickStoresPressThenRelease) {
  Make();
  InjectMouseEvent(WM_LBUTTONDOWN, TPoint(10, 20));
  ASSERT_TRUE(WaitForEvents(1));
  ASSERT_TRUE(WaitForStored(INPUT_MOUSE_LBUTTON, Mode::Activated));
  EXPECT_TRUE(FStates.Contains(State::LButtonDown));
  TPoint position;
  // The buffer keeps the position as a whole-number TPoint, while the callbacks are given a
  // TPointF.
  EXPECT_TRUE(Stored(INPUT_MOUSE_LBUTTON).Data.TryAsType(position));
  EXPECT_EQ(position, TPoint(10, 20));
  InjectMouseEvent(WM_LBUTTONUP, TPoint(10, 20));
  ASSERT_TRUE(WaitForEvents(2));
  EXPECT_EQ(FEvents, (std::vector<std::string>{"down 10,20", "up 10,20"}));
  // Read without a wait, unlike the press above: the test relies on a release being stored by the
  // time its event is reported.
  EXPECT_EQ(Stored(INPUT_MOUSE_LBUTTON).Mode, Mode::Deactivated);
  EXPECT_FALSE(FStates.Contains(State::LButtonDown));
}

TEST_F(MouseController, MoveIsPersistentAndDropsTheWheel) {
  TVexarisInputController& controller = Make();
  // The delta travels as a signed 16-bit number in the high word. -120 becomes 65416 (0xFF88) and,
  // shifted, 0xFF880000; the handler has to read it back as signed to report -120.
  InjectMouseEvent(WM_MOUSEWHEEL, TPoint(1, 1), std::uint32_t(std::uint16_t(-120)) << 16);
  ASSERT_TRUE(WaitForEvents(1));
  EXPECT_EQ(FEvents.back(), "wheel -120");
  // The notch stays in the buffer only until detection has read it (WheelNotchFiresItsHotKeyOnce).
  InjectMouseEvent(WM_MOUSEMOVE, TPoint(5, 6));
  InjectMouseEvent(WM_MOUSEMOVE, TPoint(7, 8));
  ASSERT_TRUE(WaitForEvents(3));
  // Three events are not enough to go on: the last move is reported before it is stored, so the
  // buffer may still hold (5, 6).
  ASSERT_TRUE(PumpUntil([&] { return Stored(INPUT_MOUSE_MOVE).Data.AsType<TPoint>() == TPoint(7, 8); }));
  const TVexarisInputMessage move = Stored(INPUT_MOUSE_MOVE);
  EXPECT_TRUE(move.Persistent);
  EXPECT_EQ(move.Mode, Mode::Activated);
  EXPECT_EQ(Stored(INPUT_MOUSE_WHEEL).Code, 0);
  TPoint position;
  ASSERT_TRUE(controller.GetLastMousePosition(position));
  EXPECT_EQ(position, TPoint(7, 8));
}

// A wheel notch is one event: its hot key fires once, not again on each later check that a
// held key brings about while the mouse rests.
TEST_F(MouseController, WheelNotchFiresItsHotKeyOnce) {
  // The keyboard is included so that a held K can keep detection checking while the mouse is
  // still.
  TVexarisInputController& controller = MakeController({Kind::Keyboard, Kind::Mouse});
  TVexarisHotKeyItem* wheel = controller.AddHotKey("WHEEL");
  wheel->AddInput(Kind::Mouse, INPUT_MOUSE_WHEEL);
  // Without a lock time nothing else suppresses a repeat, so a notch left in the buffer would show
  // up as a second firing.
  wheel->SetLockTime(0);
  int fired = 0;
  wheel->SetOnTriggered([&](TVexarisHotKeyItem*, const TVexarisHotKeyRaw&, Mode) { ++fired; });
  // The second round shows that using up one notch doesn't stop the next from firing.
  for (const int notch : {1, 2}) {
    SCOPED_TRACE(notch);
    InjectMouseEvent(WM_MOUSEWHEEL, TPoint(1, 1), std::uint32_t(std::uint16_t(-120)) << 16);
    ASSERT_TRUE(PumpUntil([&] { return fired == notch; }));
    InjectKeyEvent('K', true);
    const std::uint64_t mark = controller.DetectionMark();
    ASSERT_TRUE(PumpUntil([&] { return controller.DetectedSince(mark + 3); }));  // checks with K held
    InjectKeyEvent('K', false);
    // Lets callbacks still waiting arrive first, so that a surplus firing is in the count before
    // it is compared.
    PumpPending();
    EXPECT_EQ(fired, notch);
    EXPECT_EQ(Stored(INPUT_MOUSE_WHEEL).Code, 0);
  }
}

TEST_F(MouseController, ExtraButtonsAndReleaseWithoutPress) {
  Make();
  // Both extra buttons share one message; the high word of the data tells which one it is.
  InjectMouseEvent(WM_XBUTTONDOWN, TPoint(0, 0), std::uint32_t(XBUTTON1) << 16);
  InjectMouseEvent(WM_XBUTTONDOWN, TPoint(0, 0), std::uint32_t(XBUTTON2) << 16);
  // Also serves as a fence: a press is reported before it is stored, but once the later move is
  // reported both presses are in the buffer and can be read without waiting.
  InjectMouseEvent(WM_MOUSEMOVE, TPoint(1, 0));
  ASSERT_TRUE(WaitForEvents(3));
  EXPECT_TRUE(FStates.Contains(State::X1ButtonDown));
  EXPECT_TRUE(FStates.Contains(State::X2ButtonDown));
  EXPECT_EQ(Stored(INPUT_MOUSE_X1BUTTON).Mode, Mode::Activated);
  EXPECT_EQ(Stored(INPUT_MOUSE_X2BUTTON).Mode, Mode::Activated);

  // A right release with nothing stored adds nothing, yet is reported.
  InjectMouseEvent(WM_RBUTTONUP, TPoint(2, 2));
  ASSERT_TRUE(WaitForEvents(4));
  EXPECT_EQ(FEvents.back(), "up 2,2");
  EXPECT_EQ(Stored(INPUT_MOUSE_RBUTTON).Code, 0);
  // A left release also acts on the double-click code, as the DoubleClick test shows; here the
  // same step must not create an entry for the right button.
  EXPECT_EQ(Stored(INPUT_MOUSE_RBUTTON_DBLCLICK).Code, 0);
}

TEST_F(MouseController, QuickClickStillTriggersHotKey) {
  TVexarisInputController& controller = Make();
  TVexarisHotKeyItem* click = controller.AddHotKey("CLICK");
  click->AddInput(Kind::Mouse, INPUT_MOUSE_LBUTTON);
  int fired = 0;
  click->SetOnTriggered([&](TVexarisHotKeyItem*, const TVexarisHotKeyRaw&, Mode) { ++fired; });
  // Press and release go in back to back, so the release may arrive before detection has looked.
  // The hot key must fire all the same, and both events must still be reported in order.
  InjectMouseEvent(WM_LBUTTONDOWN, TPoint(3, 3));
  InjectMouseEvent(WM_LBUTTONUP, TPoint(3, 3));
  ASSERT_TRUE(PumpUntil([&] { return fired == 1 && FEvents.size() == 2; }));
  EXPECT_EQ(FEvents, (std::vector<std::string>{"down 3,3", "up 3,3"}));
}

TEST_F(MouseController, DoubleClick) {
  // A button the controller still sees held when detection looks again fires again once its lock
  // time has passed; a stopped clock keeps that out of this test, however late the release is read.
  TManualClock clock;
  TVexarisInputController& controller = Make();
  TVexarisHotKeyItem* doubleClick = controller.AddHotKey("DOUBLE_CLICK");
  // Bound to the double-click code only, so the plain click that comes first must not fire it.
  doubleClick->AddInput(Kind::Mouse, INPUT_MOUSE_LBUTTON_DBLCLICK);
  int fired = 0;
  doubleClick->SetOnTriggered([&](TVexarisHotKeyItem*, const TVexarisHotKeyRaw&, Mode) { ++fired; });
  InjectMouseEvent(WM_LBUTTONDOWN, TPoint(4, 4));
  InjectMouseEvent(WM_LBUTTONUP, TPoint(4, 4));
  ASSERT_TRUE(WaitForEvents(2));
  // Windows sends this in place of the second button-down, which is why the expected list has
  // "down" only once.
  InjectMouseEvent(WM_LBUTTONDBLCLK, TPoint(4, 4));
  ASSERT_TRUE(WaitForEvents(3));
  // A double click counts as the left button being held, though no second button-down arrives.
  EXPECT_TRUE(FStates.Contains(State::LButtonDown));
  InjectMouseEvent(WM_LBUTTONUP, TPoint(4, 4));
  ASSERT_TRUE(PumpUntil([&] { return fired == 1 && FEvents.size() == 4; })) << fired << " " << FEvents.size();
  EXPECT_EQ(FEvents, (std::vector<std::string>{"down 4,4", "up 4,4", "dblclick 4,4", "up 4,4"}));
  // The left release also releases the double click: nothing stays pressed.
  ASSERT_TRUE(PumpUntil([&] {
    // Either result is right: detection may already have cleared the released entry, or it may
    // still be stored as Deactivated.
    const TVexarisInputMessage message = Stored(INPUT_MOUSE_LBUTTON_DBLCLICK);
    return message.Code == 0 || message.Mode == Mode::Deactivated;
  }));
  // Keeps pumping a while longer, to give an unwanted second firing the chance to show.
  Testing::PumpFor(60);
  EXPECT_EQ(fired, 1);
}

// Switched off, the handler sees no release: a button held at that moment must not stay held.
TEST_F(MouseController, ButtonHeldWhileDisabledDoesNotStayPressed) {
  TVexarisInputController& controller = Make();
  // Stores a position first, so that the checks below can tell clearing the held button from
  // emptying the whole buffer: the move has to survive.
  InjectMouseEvent(WM_MOUSEMOVE, TPoint(9, 9));
  InjectMouseEvent(WM_LBUTTONDOWN, TPoint(9, 9));
  ASSERT_TRUE(WaitForStored(INPUT_MOUSE_LBUTTON, Mode::Activated));
  TVexarisInputHandler* handler = controller.GetHandler(Kind::Mouse);
  handler->SetEnabled(false);
  // Wait until the hook is really gone; injected any sooner, the release could still be seen and
  // the test would prove nothing.
  ASSERT_TRUE(PumpUntil([] { return LowLevelHookCount(WH_MOUSE_LL) == 0; }));
  InjectMouseEvent(WM_LBUTTONUP, TPoint(9, 9));  // nobody hooked: unseen
  ASSERT_TRUE(PumpUntil([&] { return Stored(INPUT_MOUSE_LBUTTON).Code == 0; }));
  TPoint position;
  EXPECT_TRUE(controller.GetLastMousePosition(position));
  EXPECT_EQ(position, TPoint(9, 9));
  handler->SetEnabled(true);
  ASSERT_TRUE(PumpUntil([] { return LowLevelHookCount(WH_MOUSE_LL) == 1; }));
  // Switching the handler on again must not bring the old press back.
  EXPECT_EQ(Stored(INPUT_MOUSE_LBUTTON).Code, 0);
}

TEST_F(MouseController, CursorMoveHappensOnTheHandlerThread) {
  TVexarisInputController& controller = Make();
  InjectMouseEvent(WM_MBUTTONDOWN, TPoint(0, 0));
  ASSERT_TRUE(WaitForStored(INPUT_MOUSE_MBUTTON, Mode::Activated));
  controller.SetCursorPos(TPoint(100, 200));
  ASSERT_TRUE(PumpUntil([] { return GetCursorPos() == TPoint(100, 200); }));
  // No release has been injected yet, so the press can't have gone that way: the test expects
  // moving the cursor to clear it.
  ASSERT_TRUE(PumpUntil([&] { return Stored(INPUT_MOUSE_MBUTTON).Code == 0; }));
  InjectMouseEvent(WM_MBUTTONUP, TPoint(0, 0));
}

TEST_F(MouseController, FailingHandlerIsLogged) {
  TLogCapture log;
  TVexarisInputController& controller = Make();
  // Replaces the recording callback, so the press adds nothing to FEvents and the release below is
  // its first entry.
  controller.SetOnMouseDown([](TObject*, TVexarisMouseStates, TPointF) { throw Exception("broken handler"); });
  InjectMouseEvent(WM_RBUTTONDOWN, TPoint(0, 0));
  ASSERT_TRUE(PumpUntil([&] { return log.Contains("unexpected mouse event error: broken handler"); }));
  // Shows that the handler goes on working after the exception: the next event is still reported.
  InjectMouseEvent(WM_RBUTTONUP, TPoint(0, 0));
  ASSERT_TRUE(WaitForEvents(1));
  EXPECT_EQ(FEvents.back(), "up 0,0");
}

}  // namespace
}  // namespace Vexaris
