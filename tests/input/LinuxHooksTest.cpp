/*
 * Drives the low-level hook classes with injected key and mouse events and checks what their
 * callbacks see. An injected event waits until ProcessHookMessages runs the callbacks inside that
 * call and returns the number of events handled, so results can be checked right after it without
 * waiting. No controller is made here, so the hook counts come from the hooks that each test
 * activates itself.
 */
#include <gtest/gtest.h>

#include <vector>

#include "InputTestSupport.h"
#include "input/Linux.Hooks.h"

namespace Vexaris {
namespace {

// Reports a hook type that activation refuses, which gives the last test its failure.
class TUnsupportedHook : public THook {
protected:
  int GetHookType() const override { return 2; }
};

// The inherited set-up releases held keys before each test; a Shift left down would change the
// characters expected below.
class LinuxHooks : public Testing::InputTest {};

TEST_F(LinuxHooks, ActivatingTwiceInstallsOnce) {
  TLowLevelKeyboardHook hook;
  int calls = 0;
  hook.SetOnPreExecute([&](THook*, TMessage&) { ++calls; });
  hook.SetActive(true);
  hook.SetActive(true);
  EXPECT_EQ(LowLevelHookCount(WH_KEYBOARD_LL), 1);
  Tap('A');
  // A tap is two events, a press and a release, so the single installed hook is called twice.
  EXPECT_EQ(ProcessHookMessages(), 2);
  EXPECT_EQ(calls, 2);
  hook.SetActive(false);
  hook.SetActive(false);
  EXPECT_EQ(LowLevelHookCount(WH_KEYBOARD_LL), 0);
}

TEST_F(LinuxHooks, SwallowedEventStopsTheChain) {
  std::vector<std::string> calls;
  TLowLevelKeyboardHook older;
  older.SetOnPreExecute([&](THook*, TMessage&) { calls.push_back("older pre"); });
  older.SetActive(true);
  TLowLevelKeyboardHook newer;  // newest first in the chain
  bool swallow = true;
  newer.SetOnPreExecute([&](THook*, TMessage& AMsg) {
    calls.push_back("newer pre");
    // A non-zero Result ends the handling at once: neither this hook's own post callback nor the
    // older hook runs. With 0, the post callback runs first and the older hook comes after it.
    AMsg.Result = swallow ? 1 : 0;
  });
  newer.SetOnPostExecute([&](THook*, TMessage&) { calls.push_back("newer post"); });
  newer.SetActive(true);

  InjectKeyEvent('A', true);
  ProcessHookMessages();
  EXPECT_EQ(calls, (std::vector<std::string>{"newer pre"}));
  calls.clear();
  swallow = false;
  InjectKeyEvent('A', false);
  ProcessHookMessages();
  EXPECT_EQ(calls, (std::vector<std::string>{"newer pre", "newer post", "older pre"}));
}

TEST_F(LinuxHooks, MethodNotificationWinsOverReference) {
  struct TCase {
    bool Method;
    bool Reference;
    std::string Expected;
  };
  for (const TCase& c : {TCase{true, false, "method"}, TCase{false, true, "reference"}, TCase{true, true, "method"}}) {
    // The callbacks append, so if both ran the text would be "methodreference" and the last case
    // would fail.
    std::string called;
    TLowLevelMouseHook hook;
    if (c.Method) hook.SetOnPreExecute([&](THook*, TMessage&) { called += "method"; });
    if (c.Reference) hook.SetOnPreExecuteRef([&](THook*, TMessage&) { called += "reference"; });
    hook.SetActive(true);
    InjectMouseEvent(WM_MOUSEMOVE, TPoint(3, 4));
    ProcessHookMessages();
    EXPECT_EQ(called, c.Expected);
  }
}

TEST_F(LinuxHooks, KeyboardEventIsDecoded) {
  TLowLevelKeyboardHook hook;
  TLowLevelKeyStates states;
  TKeyNames names;
  std::uint32_t message = 0;
  hook.SetOnPreExecute([&](THook*, TMessage& AMsg) {
    // The results are copied out during the callback because the hook clears its captured event
    // once the procedures have run.
    states = hook.LowLevelKeyStates();
    names = hook.KeyName();
    message = AMsg.Msg;
  });
  hook.SetActive(true);
  struct TCase {
    std::uint8_t Key;
    bool Down;
    std::uint32_t Message;
    TKeyState State;
    bool Ctrl;
    bool Shift;
    bool Extended;
    char16_t Char;
    std::string Name;
  };
  // The rows run in order and build on each other: Shift goes down in the fifth row and stays held
  // for the next two, which turns u'a' into u'A'. The Ctrl and Shift columns tell whether the
  // event's own key is a Ctrl or Shift key, not whether one is held, so they are false for A under
  // Shift and true for the release of Shift itself.
  const TCase cases[] = {
      {'A', true, WM_KEYDOWN, TKeyState::ksKeyDown, false, false, false, u'a', "A"},
      {'A', false, WM_KEYUP, TKeyState::ksKeyUp, false, false, false, u'a', "A"},
      {VK_RCONTROL, true, WM_KEYDOWN, TKeyState::ksKeyDown, true, false, true, 0, "Right Ctrl"},
      {VK_RCONTROL, false, WM_KEYUP, TKeyState::ksKeyUp, true, false, true, 0, "Right Ctrl"},
      {VK_LSHIFT, true, WM_KEYDOWN, TKeyState::ksKeyDown, false, true, false, 0, "Shift"},
      {'A', true, WM_KEYDOWN, TKeyState::ksKeyDown, false, false, false, u'A', "A"},  // Shift still held
      {'A', false, WM_KEYUP, TKeyState::ksKeyUp, false, false, false, u'A', "A"},
      {VK_LSHIFT, false, WM_KEYUP, TKeyState::ksKeyUp, false, true, false, 0, "Shift"},
      {VK_LMENU, true, WM_SYSKEYDOWN, TKeyState::ksKeyDown, false, false, false, 0, "Alt"},
      {VK_LMENU, false, WM_KEYUP, TKeyState::ksKeyUp, false, false, false, 0, "Alt"},
  };
  for (const TCase& c : cases) {
    InjectKeyEvent(c.Key, c.Down);
    // Exactly one event per row, so the copied values belong to this row's key and not to an
    // earlier one.
    ASSERT_EQ(ProcessHookMessages(), 1);
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(message, c.Message);
    EXPECT_EQ(states.KeyState, c.State);
    EXPECT_EQ(states.CtrlDown, c.Ctrl);
    EXPECT_EQ(states.ShiftDown, c.Shift);
    EXPECT_EQ(states.ExtendKey, c.Extended);
    EXPECT_TRUE(states.InjectedKey);
    EXPECT_EQ(names.ScanCode, c.Key);
    EXPECT_EQ(names.KeyChar[0], c.Char);
    EXPECT_EQ(names.KeyExtName, c.Name);
  }
  // After the procedures ran, the captured event is cleared again.
  EXPECT_EQ(hook.HookStruct().vkCode, 0u);
}

TEST_F(LinuxHooks, RefusedHookRaisesCreationFailed) {
  TUnsupportedHook hook;
  try {
    hook.SetActive(true);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The text begins with the name of the derived class, and the refused hook must still report
    // itself as inactive afterwards.
    EXPECT_EQ(e.Message(), "TUnsupportedHook CREATION FAILED!");
  }
  EXPECT_FALSE(hook.Active());
}

}  // namespace
}  // namespace Vexaris
