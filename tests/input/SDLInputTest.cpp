#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "InputTestSupport.h"
#include "input/Linux.Hooks.h"
#include "os/SDLInput.h"

namespace Vexaris {
namespace {

struct TSeen {
  std::uint32_t Message;
  std::uint32_t Key;  // keyboard: virtual key; mouse: the high word of the mouse data
  TPoint Pos;
};

class SDLInput : public Testing::InputTest {
protected:
  void SetUp() override {
    InputTest::SetUp();
    FKeyboard.SetOnPreExecute([this](THook*, TMessage& AMsg) {
      FSeen.push_back({AMsg.Msg, FKeyboard.HookStruct().vkCode, TPoint()});
    });
    FMouse.SetOnPreExecute([this](THook*, TMessage& AMsg) {
      FSeen.push_back({AMsg.Msg, FMouse.HookStruct().MouseData >> 16, FMouse.HookStruct().Pt});
    });
    FKeyboard.SetActive(true);
    FMouse.SetActive(true);
  }
  void TearDown() override {
    FKeyboard.SetActive(false);
    FMouse.SetActive(false);
    InputTest::TearDown();
  }
  static SDL_Event Key(Uint32 AType, SDL_Scancode AScancode, SDL_Keycode ASym) {
    SDL_Event event;
    SDL_zero(event);
    event.type = AType;
    event.key.keysym.scancode = AScancode;
    event.key.keysym.sym = ASym;
    return event;
  }
  static SDL_Event Button(Uint32 AType, Uint8 AButton, Uint8 AClicks, Sint32 AX, Sint32 AY) {
    SDL_Event event;
    SDL_zero(event);
    event.type = AType;
    event.button.button = AButton;
    event.button.clicks = AClicks;
    event.button.x = AX;
    event.button.y = AY;
    return event;
  }

  TLowLevelKeyboardHook FKeyboard;
  TLowLevelMouseHook FMouse;
  std::vector<TSeen> FSeen;
};

TEST_F(SDLInput, KeysBecomeVirtualKeyMessages) {
  // Letters follow the layout (an 'a' typed on the Q key is still A), other keys their position.
  EXPECT_TRUE(TranslateSDLInputEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_Q, SDLK_a)));
  EXPECT_TRUE(TranslateSDLInputEvent(Key(SDL_KEYUP, SDL_SCANCODE_Q, SDLK_a)));
  EXPECT_TRUE(TranslateSDLInputEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_LEFT, SDLK_LEFT)));
  EXPECT_TRUE(TranslateSDLInputEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_RALT, SDLK_RALT)));
  EXPECT_FALSE(TranslateSDLInputEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN)));
  ProcessHookMessages();
  ASSERT_EQ(FSeen.size(), 4u);
  EXPECT_EQ(FSeen[0].Message, WM_KEYDOWN);
  EXPECT_EQ(FSeen[0].Key, 'A');
  EXPECT_EQ(FSeen[1].Message, WM_KEYUP);
  EXPECT_EQ(FSeen[2].Key, VK_LEFT);
  EXPECT_EQ(FSeen[3].Message, WM_SYSKEYDOWN);
  EXPECT_EQ(FSeen[3].Key, VK_RMENU);
}

TEST_F(SDLInput, MouseEventsBecomeMouseMessages) {
  EXPECT_TRUE(TranslateSDLInputEvent(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, 4, 5)));
  EXPECT_TRUE(TranslateSDLInputEvent(Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 1, 4, 5)));
  EXPECT_TRUE(TranslateSDLInputEvent(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 2, 4, 5)));
  EXPECT_TRUE(TranslateSDLInputEvent(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X2, 1, 6, 7)));
  SDL_Event wheel;
  SDL_zero(wheel);
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = -2;
  EXPECT_TRUE(TranslateSDLInputEvent(wheel));
  ProcessHookMessages();
  ASSERT_EQ(FSeen.size(), 5u);
  EXPECT_EQ(FSeen[0].Message, WM_LBUTTONDOWN);
  EXPECT_EQ(FSeen[0].Pos, TPoint(4, 5));
  EXPECT_EQ(FSeen[1].Message, WM_LBUTTONUP);
  EXPECT_EQ(FSeen[2].Message, WM_LBUTTONDBLCLK);
  EXPECT_EQ(FSeen[3].Message, WM_XBUTTONDOWN);
  EXPECT_EQ(FSeen[3].Key, XBUTTON2);
  EXPECT_EQ(FSeen[4].Message, WM_MOUSEWHEEL);
  EXPECT_EQ(std::int16_t(FSeen[4].Key), -240);
}

TEST_F(SDLInput, LosingFocusReleasesWhatIsHeld) {
  TranslateSDLInputEvent(Key(SDL_KEYDOWN, SDL_SCANCODE_W, SDLK_w));
  TranslateSDLInputEvent(Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 1, 1, 1));
  SDL_Event focus;
  SDL_zero(focus);
  focus.type = SDL_WINDOWEVENT;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  EXPECT_TRUE(TranslateSDLInputEvent(focus));
  ProcessHookMessages();
  ASSERT_EQ(FSeen.size(), 4u);  // each hook sees its own events in order
  auto seen = [&](std::uint32_t AMessage, std::uint32_t AKey) {
    return std::any_of(FSeen.begin(), FSeen.end(), [&](const TSeen& S) { return S.Message == AMessage && S.Key == AKey; });
  };
  EXPECT_TRUE(seen(WM_RBUTTONUP, 0));
  EXPECT_TRUE(seen(WM_KEYUP, 'W'));
  EXPECT_GE(GetKeyState('W'), 0);
  EXPECT_GE(GetKeyState(VK_RBUTTON), 0);
}

}  // namespace
}  // namespace Vexaris
