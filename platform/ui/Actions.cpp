/*
 * Runs an action's assigned handler, passing the action as sender.
 */
#include "ui/Actions.h"

namespace Vexaris {

bool TBasicAction::Execute() {
  if (!FOnExecute) return false;
  FOnExecute(this);
  return true;
}

}  // namespace Vexaris
