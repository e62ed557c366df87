#include "context/Vexaris.Context.Extension.h"

#include <algorithm>
#include <cctype>

#include "context/Vexaris.Context.Texturing.h"

namespace Vexaris {

const TExtensionsClass* ExtensionsClass = nullptr;

namespace {
std::string Lower(std::string AText) {
  std::transform(AText.begin(), AText.end(), AText.begin(), [](unsigned char C) { return char(std::tolower(C)); });
  return AText;
}
}  // namespace

bool TExtensions::GetExtension(const std::string& AName) const { return FLowerNames.count(Lower(AName)) > 0; }

void TExtensions::AddExtension(const std::string& AName) {
  if (AName.empty()) return;
  FExtensions.push_back(AName);
  FLowerNames.insert(Lower(AName));
}

std::unique_ptr<TExtensions> TExtensionsClass::Create() const {
  std::unique_ptr<TExtensions> E(NewInstance());
  E->ReadExtensions();
  return E;
}

}  // namespace Vexaris
