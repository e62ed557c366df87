#include "Quorvin.Headless.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string_view>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>

#include "Unit1.h"
#include "input/Vexaris.Controller.Input.Consts.h"
#include "input/Vexaris.Controller.Input.XInput.h"
#include "os/LowLevelHooks.h"
#include "os/XInput.h"
#include "rtl/Clock.h"
#include "rtl/Exceptions.h"
#include "scene/Vexaris.Cube.h"
#include "ui/Forms.h"

namespace Vexaris {

namespace {

constexpr std::uint64_t FrameMs = 16;
// How long real time may pass while the input threads deliver one scripted event. Only a
// machine that has stalled takes this long: the wait ends as soon as the event is delivered.
constexpr auto DeliveryTimeout = std::chrono::milliseconds(30000);
// Real time that lets the handlers see a release before the next event.
constexpr auto SettleTime = std::chrono::milliseconds(40);

// A gamepad made by SDL in software: the gamepad handler finds it like a plugged-in pad.
class TVirtualGamePad {
public:
  TVirtualGamePad() {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) throw Exception(std::string("SDL: ") + SDL_GetError());
    SDL_VirtualJoystickDesc Desc;
    SDL_zero(Desc);
    Desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    Desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    Desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    Desc.nbuttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
    Desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    Desc.button_mask = (1u << (SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1)) - 1;
    Desc.name = "Quorvin virtual pad";
    const int Index = SDL_JoystickAttachVirtualEx(&Desc);
    if (Index < 0) throw Exception(std::string("SDL: ") + SDL_GetError());
    FJoystick = SDL_JoystickOpen(Index);
    if (!FJoystick) throw Exception(std::string("SDL: ") + SDL_GetError());
    SDL_JoystickSetVirtualAxis(FJoystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_JOYSTICK_AXIS_MIN);
    SDL_JoystickSetVirtualAxis(FJoystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_JOYSTICK_AXIS_MIN);
  }
  ~TVirtualGamePad() {
    const SDL_JoystickID Id = SDL_JoystickInstanceID(FJoystick);
    SDL_JoystickClose(FJoystick);
    for (int I = 0; I < SDL_NumJoysticks(); ++I)
      if (SDL_JoystickGetDeviceInstanceID(I) == Id) SDL_JoystickDetachVirtual(I);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }
  TVirtualGamePad(const TVirtualGamePad&) = delete;
  TVirtualGamePad& operator=(const TVirtualGamePad&) = delete;

  void SetButton(SDL_GameControllerButton AButton, bool ADown) {
    SDL_JoystickSetVirtualButton(FJoystick, AButton, ADown ? 1 : 0);
  }
  void SetAxis(SDL_GameControllerAxis AAxis, Sint16 AValue) { SDL_JoystickSetVirtualAxis(FJoystick, AAxis, AValue); }

private:
  SDL_Joystick* FJoystick = nullptr;
};

Sint16 AxisValue(float AValue) {
  const float V = std::clamp(AValue, -1.0f, 1.0f) * 32767.0f;
  return Sint16(std::lround(V));
}

class THeadlessRun {
public:
  explicit THeadlessRun(const THeadlessOptions& AOptions) : FOptions(AOptions) {}

  int Run() {
    std::vector<std::string> Dropped;
    const int Frames = FramesToRender(FOptions, Dropped);
    if (!Dropped.empty()) {
      std::string List;
      for (const std::string& D : Dropped) List += " " + D;
      std::fprintf(stderr, "Quorvin: --frames %d ends before these script events, which are dropped:%s\n", Frames,
                   List.c_str());
    }
    TApplication App;
    App.SetHeadless(true);
    App.Initialize();
    bool WantsPad = FOptions.GamePad;
    for (const THeadlessEvent& E : FOptions.Events) WantsPad = WantsPad || E.Kind == "pad" || E.Kind == "stick";
    if (WantsPad) FPad = std::make_unique<TVirtualGamePad>();
    App.CreateForm(FForm);
    FForm->Show();
    FApp = &App;
    int Result = 0;
    // A click must name a check box of the form, like every other item names something real.
    for (const THeadlessEvent& E : FOptions.Events)
      if (E.Kind == "click" && !BoxFor(E.Arg)) {
        std::fprintf(stderr, "Quorvin: bad script item: %s\n", E.Text.c_str());
        Result = 2;
      }
    try {
      if (Result == 0) {
        if (FPad && !WaitFor([] {
              TXInputState State;
              return XInputGetState(0, &State) == ERROR_SUCCESS;
            }))
          throw Exception("the virtual gamepad did not arrive");
        for (int Frame = 0; Frame < Frames; ++Frame) {
          for (const THeadlessEvent& E : FOptions.Events)
            if (E.Frame == Frame) Apply(E);
          FClock.AdvanceMs(FrameMs);
          App.ProcessMessages();
        }
        FForm->PaintForm();
        FForm->Bitmap().SaveToFile(FOptions.Output);
        std::printf("Quorvin: rendered %d frames of %dx%d to %s (hot keys fired: %llu, sequences: %llu)\n",
                    Frames, FForm->ClientWidth(), FForm->ClientHeight(), FOptions.Output.c_str(),
                    static_cast<unsigned long long>(FForm->TriggerCount()),
                    static_cast<unsigned long long>(FForm->SequenceCount()));
      }
    } catch (const Exception& E) {
      std::fprintf(stderr, "Quorvin: %s\n", E.what());
      Result = 1;
    }
    // The form goes before the pad and the clock it was driven by.
    delete FForm;
    FForm = nullptr;
    FApp = nullptr;
    return Result;
  }

private:
  // Pumps the main thread until ADone or the timeout; false on timeout.
  bool WaitFor(const std::function<bool()>& ADone) {
    const auto End = std::chrono::steady_clock::now() + DeliveryTimeout;
    while (!ADone()) {
      if (std::chrono::steady_clock::now() > End) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      FApp->ProcessMessages();
    }
    return true;
  }
  void Settle() {
    const auto End = std::chrono::steady_clock::now() + SettleTime;
    while (std::chrono::steady_clock::now() < End) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      FApp->ProcessMessages();
    }
  }
  TCheckBox* BoxFor(const std::string& AText) const {
    for (TCheckBox* Box : {FForm->CheckBox1, FForm->CheckBox2})
      if (Box->Text() == AText) return Box;
    return nullptr;
  }

  // The enabled hot key that the input alone fires, or null.
  TVexarisHotKeyItem* HotKeyFor(TVexarisInputDeviceType AKind, std::int64_t ACode) const {
    TVexarisHotKeyCollection* Keys = FForm->VexarisInputController1->HotKeys();
    for (int I = 0; I < Keys->Count(); ++I) {
      TVexarisHotKeyItem* Key = Keys->Items(I);
      if (Key->Enabled() && Key->Combinations()->Count() == 1 && Key->IndexOfInput(AKind, ACode) >= 0) return Key;
    }
    return nullptr;
  }

  // Presses and releases an input that fires a hot key, and waits for it to fire. An input
  // whose device kind is switched off fires nothing, as it should; one that cannot fire (no
  // hot key takes it, or the hot key is still locked by the press before) fails the run at
  // once instead of waiting for a trigger that never comes.
  void Press(const THeadlessEvent& E, TVexarisInputDeviceType AKind, std::int64_t ACode,
             const std::function<void(bool)>& ASet) {
    const std::uint64_t Before = FForm->TriggerCount();
    const bool Listening = FForm->VexarisInputController1->Supported().Contains(AKind);
    if (Listening) {
      TVexarisHotKeyItem* Key = HotKeyFor(AKind, ACode);
      if (!Key) throw Exception("script event " + E.Text + " cannot fire: no hot key takes it");
      // The lock runs on the simulated clock, which stands still while an event is applied.
      if (const auto Last = Key->LastTriggerTime()) {
        const std::int64_t Since = std::int64_t(Clock::TickCount64()) - *Last;
        if (Since < std::int64_t(Key->LockTime()))
          throw Exception("script event " + E.Text + " cannot fire: " + Key->Name() + " fired " +
                          std::to_string(Since) + " ms before and is locked for " +
                          std::to_string(Key->LockTime()) + " ms");
      }
    }
    ASet(true);
    if (Listening && !WaitFor([&] { return FForm->TriggerCount() > Before; }))
      throw Exception("script event " + E.Text + " fired no hot key");
    ASet(false);
    Settle();
  }

  void Apply(const THeadlessEvent& E) {
    if (E.Kind == "key") {
      const auto Key = std::uint8_t(E.Arg[0]);
      Press(E, TVexarisInputDeviceType::Keyboard, Key, [Key](bool ADown) { InjectKeyEvent(Key, ADown); });
    } else if (E.Kind == "pad") {
      static const std::tuple<char, SDL_GameControllerButton, std::int64_t> Buttons[] = {
          {'A', SDL_CONTROLLER_BUTTON_A, INPUT_GAMEPAD_BUTTON_A},
          {'B', SDL_CONTROLLER_BUTTON_B, INPUT_GAMEPAD_BUTTON_B},
          {'X', SDL_CONTROLLER_BUTTON_X, INPUT_GAMEPAD_BUTTON_X},
          {'Y', SDL_CONTROLLER_BUTTON_Y, INPUT_GAMEPAD_BUTTON_Y}};
      for (const auto& [Name, Button, Code] : Buttons)
        if (Name == E.Arg[0])
          // clang 14 captures no structured binding: the lambda takes a copy.
          Press(E, TVexarisInputDeviceType::GamePad, Code,
                [this, Pressed = Button](bool ADown) { FPad->SetButton(Pressed, ADown); });
    } else if (E.Kind == "stick") {
      FPad->SetAxis(SDL_CONTROLLER_AXIS_LEFTX, AxisValue(E.X));
      // SDL's axis points down.
      FPad->SetAxis(SDL_CONTROLLER_AXIS_LEFTY, AxisValue(-E.Y));
      // What the input reports for these axis values: inside the dead zone that is 0.
      double WantX = 0, WantY = 0;
      ThumbPosition(AxisValue(E.X), AxisValue(E.Y), TXInputManager::DefaultLeftThumbDeadzone, true, WantX, WantY);
      if (!WaitFor([&] {
            TVexarisInputMessage M;
            TPointF P;
            return FForm->VexarisInputController1->GetPersistentMessage(TVexarisInputDeviceType::GamePad,
                                                                        INPUT_GAMEPAD_LEFT_THUMBSTICK, M) &&
                   M.Data.TryAsType(P) && std::abs(P.X - WantX) < 1e-3 && std::abs(P.Y - WantY) < 1e-3;
          }))
        throw Exception("script event " + E.Text + ": the stick position did not arrive");
    } else if (E.Kind == "click") {
      TCheckBox* Box = BoxFor(E.Arg);
      const TRectF R = Box->AbsoluteRect();
      const float X = R.Left + TCheckBox::BoxSize / 2, Y = R.Top + R.Height() / 2;
      FForm->MouseDown(TMouseButton::mbLeft, X, Y);
      FForm->MouseUp(TMouseButton::mbLeft, X, Y);
      Settle();
    }
  }

  const THeadlessOptions& FOptions;
  TManualClock FClock;
  std::unique_ptr<TVirtualGamePad> FPad;
  TApplication* FApp = nullptr;
  TForm1* FForm = nullptr;
};

}  // namespace

std::vector<THeadlessEvent> ParseScript(const std::string& AScript) {
  std::vector<THeadlessEvent> Out;
  std::string Text = AScript;
  for (char& C : Text)
    if (C == ',') C = ' ';
  std::istringstream In(Text);
  std::string Item;
  while (In >> Item) {
    THeadlessEvent E;
    E.Text = Item;
    const auto Bad = [&] { return Exception("bad script item: " + Item); };
    const std::size_t A = Item.find(':');
    const std::size_t B = A == std::string::npos ? A : Item.find(':', A + 1);
    if (B == std::string::npos) throw Bad();
    try {
      std::size_t Used = 0;
      E.Frame = std::stoi(Item.substr(0, A), &Used);
      if (Used != A || E.Frame < 0 || E.Frame >= MaxFrames) throw Bad();
    } catch (const std::logic_error&) {
      throw Bad();
    }
    E.Kind = Item.substr(A + 1, B - A - 1);
    E.Arg = Item.substr(B + 1);
    if (E.Kind == "key") {
      if (E.Arg.size() != 1 || E.Arg[0] < 'A' || E.Arg[0] > 'Z') throw Bad();
    } else if (E.Kind == "pad") {
      if (E.Arg.size() != 1 || std::string("ABXY").find(E.Arg[0]) == std::string::npos) throw Bad();
    } else if (E.Kind == "stick") {
      const std::size_t S = E.Arg.find(';');
      if (S == std::string::npos) throw Bad();
      // Locale-independent: a comma-decimal locale must not change the script.
      const auto Number = [&](std::string_view AText, float& AValue) {
        const auto R = std::from_chars(AText.data(), AText.data() + AText.size(), AValue);
        if (AText.empty() || R.ec != std::errc() || R.ptr != AText.data() + AText.size() || !std::isfinite(AValue))
          throw Bad();
      };
      const std::string_view Arg(E.Arg);
      Number(Arg.substr(0, S), E.X);
      Number(Arg.substr(S + 1), E.Y);
      if (std::abs(E.X) > 1 || std::abs(E.Y) > 1) throw Bad();
    } else if (E.Kind != "click") {
      throw Bad();
    }
    Out.push_back(E);
  }
  return Out;
}

int FramesToRender(const THeadlessOptions& AOptions, std::vector<std::string>& ADropped) {
  ADropped.clear();
  if (AOptions.Frames > 0) {
    for (const THeadlessEvent& E : AOptions.Events)
      if (E.Frame >= AOptions.Frames) ADropped.push_back(E.Text);
    return AOptions.Frames;
  }
  int Frames = 1;
  for (const THeadlessEvent& E : AOptions.Events) Frames = std::max(Frames, E.Frame + 1);
  return Frames;
}

int RunHeadless(const THeadlessOptions& AOptions) { return THeadlessRun(AOptions).Run(); }

}  // namespace Vexaris
