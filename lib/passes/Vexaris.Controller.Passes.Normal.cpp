/*
 * Watches a normal through its OnChange and restores the last usable one when an edit spoils it:
 * with (0, -1, 0) kept, setting Y to 0 throws and brings -1 back.
 */
#include "passes/Vexaris.Controller.Passes.Normal.h"

#include <cmath>
#include <utility>

#include "rtl/Exceptions.h"

namespace Vexaris {

TPassNormalGuard::TPassNormalGuard(TComponent& APass, TPosition3D& ANormal, std::string AProperty,
                                   std::string AMessage)
    : FPass(APass), FNormal(ANormal), FProperty(std::move(AProperty)), FMessage(std::move(AMessage)),
      FKept(ANormal.Point()) {
  FNormal.OnChange = [this](TObject*) { Changed(); };
}

bool TPassNormalGuard::Usable(const TPoint3D& ANormal) {
  return !ANormal.IsZero() && std::isfinite(ANormal.Length());
}

void TPassNormalGuard::Changed() {
  if (Usable(FNormal.Point())) {
    FKept = FNormal.Point();
    return;
  }
  // Returning leaves the unusable value in place until CheckLoaded judges the final one.
  if (FPass.ComponentState().Contains(csLoading)) return;
  // Restoring without a change event keeps this handler from being entered again.
  FNormal.SetPointNoChange(FKept);
  throw Exception(FMessage);
}

void TPassNormalGuard::CheckLoaded() {
  if (Usable(FNormal.Point())) return;
  FNormal.SetPointNoChange(FKept);
  throw EReadError("Error reading " + FPass.Name() + "." + FProperty + ": " + FMessage);
}

}  // namespace Vexaris
