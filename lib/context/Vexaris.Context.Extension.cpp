/*
 * Keeps each reported extension name twice, once as spelled and once lower-cased in a set, so a
 * lookup ignores case and matches whole names only.
 */
#include "context/Vexaris.Context.Extension.h"

#include <algorithm>

#include "context/Vexaris.Context.Texturing.h"
#include "rtl/Text.h"

namespace Vexaris {

const TExtensionsClass* ExtensionsClass = nullptr;

bool TExtensions::GetExtension(const std::string& AName) const { return FLowerNames.count(LowerCase(AName)) > 0; }

void TExtensions::AddExtension(const std::string& AName) {
  if (AName.empty()) return;
  FExtensions.push_back(AName);
  FLowerNames.insert(LowerCase(AName));
}

std::unique_ptr<TExtensions> TExtensionsClass::Create() const {
  std::unique_ptr<TExtensions> E(NewInstance());
  // The read is virtual, so it runs on the finished object rather than from a base constructor.
  E->ReadExtensions();
  return E;
}

}  // namespace Vexaris
