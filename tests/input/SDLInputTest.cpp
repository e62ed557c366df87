#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "InputTestSupport.h"
#include "input/Linux.Hooks.h"
#include "os/SDLInput.h"
#include "os/XKeyCapture.h"
#include "rtl/Clock.h"

namespace Vexaris {
namespace {

struct TSeen {
  std::uint32_t Message;
  std::uint32_t Key;  // keyboard: virtual key; mouse: the high word of the mouse data
  TPoint Pos;
  std::uint64_t Time = 0;
};

class SDLInput : public Testing::InputTest {
protected:
  void SetUp() override {
    InputTest::SetUp();
    FKeyboard.SetOnPreExecute([this](THook*, TMessage& AMsg) {
      FSeen.push_back({AMsg.Msg, FKeyboard.HookStruct().vkCode, TPoint(), FKeyboard.HookStruct().time});
    });
    FMouse.SetOnPreExecute([this](THook*, TMessage& AMsg) {
      FSeen.push_back({AMsg.Msg, FMouse.HookStruct().MouseData >> 16, FMouse.HookStruct().Pt, FMouse.HookStruct().time});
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

// Events wait in SDL's queue while a frame is drawn: each carries the time SDL stamped on it, not
// the time it was read. A stamp of 0 (an event made by hand) means now.
TEST_F(SDLInput, EventsKeepTheTimeTheyHappened) {
  struct TCase {
    const char* Name;
    SDL_Event Event;
  };
  SDL_Event wheel;
  SDL_zero(wheel);
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = 1;
  const TCase cases[] = {{"key", Key(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a)},
                         {"button", Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, 1, 1)},
                         {"wheel", wheel}};
  for (const TCase& c : cases) {
    for (const std::uint32_t ageMs : {0u, 300u}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(ageMs) + " ms old");
      FSeen.clear();
      SDL_Event event = c.Event;
      const std::uint64_t before = Clock::TickCount64();
      event.common.timestamp = ageMs ? SDL_GetTicks() - ageMs : 0;
      ASSERT_TRUE(TranslateSDLInputEvent(event));
      const std::uint64_t after = Clock::TickCount64();
      ProcessHookMessages();
      ASSERT_EQ(FSeen.size(), 1u);
      // Both clocks count whole milliseconds: a step of either may fall between the readings.
      EXPECT_GE(FSeen[0].Time + 2, before - ageMs);
      EXPECT_LE(FSeen[0].Time, after - ageMs + 2);
      ReleaseAllInput();
      ProcessHookMessages();
    }
  }
}

// The X server's times: its own origin and 32 bits that wrap. Read late, an event keeps its time;
// the offset follows the smallest delay seen and is taken anew when our clock jumps.
TEST(ServerTimes, BecomeOurTickCount) {
  struct TStep {
    std::uint32_t Server;
    std::uint64_t Now;
    std::uint64_t Expected;
  };
  const std::vector<std::vector<TStep>> runs = {
      {{5000, 100000, 100000},     // the first sets the offset
       {5100, 100150, 100100},     // read 50 ms late
       {5300, 100290, 100290},     // read sooner than any before: the offset shrinks
       {5250, 100400, 100240},     // an older event still in the queue
       {5400, 500000, 500000},     // our clock was replaced: taken anew
       {5500, 500100, 500100}},
      {{0xFFFFFF00u, 1000000, 1000000},
       {0x00000100u, 1000512, 1000512},  // across the wrap
       {0x00000200u, 1000800, 1000768}},
  };
  for (const auto& run : runs) {
    TServerTimeConverter converter;
    for (const TStep& step : run) {
      EXPECT_EQ(converter.ToTickCount(step.Server, step.Now), step.Expected) << step.Server << " at " << step.Now;
    }
  }
}

}  // namespace
}  // namespace Vexaris
