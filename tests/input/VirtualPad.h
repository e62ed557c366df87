#pragma once
// A real SDL virtual game controller for the gamepad tests: buttons and axes set here reach the
// gamepad layer through SDL exactly as a plugged-in pad's would.
#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace Vexaris::Testing {

class TVirtualPad {
public:
  TVirtualPad() {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) throw std::runtime_error(SDL_GetError());
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.button_mask = (1u << (SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1)) - 1;
    desc.name = "Vexaris test pad";
    desc.userdata = this;
    desc.Rumble = [](void* AUser, Uint16 ALow, Uint16 AHigh) {
      auto* self = static_cast<TVirtualPad*>(AUser);
      self->LowRumble = ALow;
      self->HighRumble = AHigh;
      return 0;
    };
    FDevice = SDL_JoystickAttachVirtualEx(&desc);
    if (FDevice < 0) throw std::runtime_error(SDL_GetError());
    FJoystick = SDL_JoystickOpen(FDevice);
    if (!FJoystick) throw std::runtime_error(SDL_GetError());
    // Triggers rest at the bottom of the axis range.
    SetAxis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_JOYSTICK_AXIS_MIN);
    SetAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_JOYSTICK_AXIS_MIN);
  }
  ~TVirtualPad() {
    if (FJoystick) SDL_JoystickClose(FJoystick);
    SDL_JoystickDetachVirtual(DeviceIndex());
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }
  TVirtualPad(const TVirtualPad&) = delete;
  TVirtualPad& operator=(const TVirtualPad&) = delete;

  void SetButton(SDL_GameControllerButton AButton, bool ADown) {
    SDL_JoystickSetVirtualButton(FJoystick, AButton, ADown ? 1 : 0);
  }
  void SetAxis(SDL_GameControllerAxis AAxis, Sint16 AValue) { SDL_JoystickSetVirtualAxis(FJoystick, AAxis, AValue); }
  // The device index of this pad now (indexes shift when other devices go).
  int DeviceIndex() const {
    const SDL_JoystickID id = SDL_JoystickInstanceID(FJoystick);
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
    }
    return FDevice;
  }

  std::atomic<std::uint16_t> LowRumble{0};
  std::atomic<std::uint16_t> HighRumble{0};

private:
  int FDevice = -1;
  SDL_Joystick* FJoystick = nullptr;
};

}  // namespace Vexaris::Testing
