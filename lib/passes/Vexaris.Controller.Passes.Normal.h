#pragma once
// The normal of a reflecting or refracting surface as a form or a user edits it, one coordinate at
// a time ("MirrorNormal.Y = 0"): a change that leaves it zero (or not finite) is refused as the
// vector setters refuse it, and the last usable normal stays. While the pass is read from a form
// the coordinates may pass through zero; the normal read in the end must not be zero.
#include <string>

#include "gfx/Controls3D.h"
#include "rtl/Components.h"

namespace Vexaris {

class TPassNormalGuard {
public:
  // Watches ANormal, a member of APass declared before this guard. AMessage is the vector
  // setters' refusal; AProperty the published name the form text uses.
  TPassNormalGuard(TComponent& APass, TPosition3D& ANormal, std::string AProperty, std::string AMessage);
  TPassNormalGuard(const TPassNormalGuard&) = delete;
  TPassNormalGuard& operator=(const TPassNormalGuard&) = delete;

  static bool Usable(const TPoint3D& ANormal);
  // From the pass's Loaded: a zero normal read from a form is refused with the property's name.
  void CheckLoaded();

private:
  void Changed();

  TComponent& FPass;
  TPosition3D& FNormal;
  std::string FProperty, FMessage;
  TPoint3D FKept;
};

}  // namespace Vexaris
