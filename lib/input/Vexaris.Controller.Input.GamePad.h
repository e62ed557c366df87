#pragma once
// The base of every gamepad handler: a handler thread serving the GamePad device kind.
#include "Vexaris.Controller.Input.h"

namespace Vexaris {

class TVexarisCustomGamePadHandler : public TVexarisInputHandler {
public:
  static TVexarisInputDeviceType GetDeviceKind() { return TVexarisInputDeviceType::GamePad; }

protected:
  explicit TVexarisCustomGamePadHandler(TVexarisInputController* ACtrl)
      : TVexarisInputHandler(ACtrl, TVexarisInputDeviceType::GamePad) {}
};

}  // namespace Vexaris
