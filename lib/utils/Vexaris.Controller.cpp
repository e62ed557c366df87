/*
 * Keeps a component's on/off state in an atomic flag that starts on, with virtual accessors
 * descendants can override.
 */
#include "utils/Vexaris.Controller.h"

namespace Vexaris {

TVexarisController::TVexarisController(TComponent* AOwner) : TComponent(AOwner) { FEnabled = true; }

TVexarisController::~TVexarisController() = default;

void TVexarisController::SetEnabled(bool Value) { FEnabled = Value; }

bool TVexarisController::GetEnabled() const { return FEnabled; }

}  // namespace Vexaris
