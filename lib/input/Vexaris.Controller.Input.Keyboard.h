#pragma once
// The base of every keyboard handler: a handler thread serving the Keyboard device kind.
#include "Vexaris.Controller.Input.h"

namespace Vexaris {

class TVexarisCustomKeyboardHandler : public TVexarisInputHandler {
public:
  static TVexarisInputDeviceType GetDeviceKind() { return TVexarisInputDeviceType::Keyboard; }

protected:
  explicit TVexarisCustomKeyboardHandler(TVexarisInputController* ACtrl)
      : TVexarisInputHandler(ACtrl, TVexarisInputDeviceType::Keyboard) {}
};

}  // namespace Vexaris
