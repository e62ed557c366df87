#pragma once
// The base of every mouse handler: a handler thread serving the Mouse device kind.
#include "Vexaris.Controller.Input.h"

namespace Vexaris {

class TVexarisCustomMouseHandler : public TVexarisInputHandler {
public:
  static TVexarisInputDeviceType GetDeviceKind() { return TVexarisInputDeviceType::Mouse; }
  // Moves the cursor; the move happens on the handler thread.
  virtual void SetCursorPos(TPoint APoint) = 0;

protected:
  explicit TVexarisCustomMouseHandler(TVexarisInputController* ACtrl)
      : TVexarisInputHandler(ACtrl, TVexarisInputDeviceType::Mouse) {}
};

}  // namespace Vexaris
