// Opens arbitrary bytes as an asset package: the ZIP directory, the descriptors and every
// content entry are read; whatever loads is saved and read back again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "assets/Vexaris.AssetsManager.h"
#include "rtl/Log.h"
#include "rtl/Streams.h"
#include "ui/Bitmap.h"

using namespace Vexaris;

namespace {

// The depth limit bounds the recursion however deeply the input nests its groups: levels 0 to 8
// are visited, deeper ones skipped.
void Touch(TVexarisAssetsGroupCollection* AGroups, int ADepth) {
  if (!AGroups || ADepth > 8) return;
  for (int I = 0; I < AGroups->Count(); ++I)
    for (TVexarisAsset* A : AGroups->Groups(I)->Assets().Values()) {
      if (auto* T = dynamic_cast<TVexarisTextureAsset*>(A)) {
        // A bitmap that cannot be loaded must not end the walk: the asset is still logged and its
        // subgroups are still visited.
        try {
          T->GetBitmap();
        } catch (const Exception&) {
        }
      }
      A->Log("  ");
      Touch(A->SubGroups(), ADepth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  static const bool Quiet = [] {
    Log::SetSink([](const std::string&) {});
    return true;
  }();
  (void)Quiet;
  TVexarisAssetsManager Manager(nullptr);
  TVexarisAssetsPackage* Package = Manager.AddEmptyPackage("fuzz");
  TStringStream Input(std::string(reinterpret_cast<const char*>(AData), ASize));
  try {
    Package->LoadFromStream(&Input);
  } catch (const Exception&) {
    return 0;
  }
  Touch(Package->Groups(), 0);
  TMemoryStream Saved;
  try {
    Package->SaveToStream(&Saved);
  } catch (const Exception&) {
    return 0;
  }
  // Saving moved the position, so the stream is rewound for the second read to start at the first
  // byte.
  Saved.SetPosition(0);
  try {
    // The first package is still in the manager here, so the copy loads beside it. A refusal is
    // accepted and ends the run normally.
    Manager.AddEmptyPackage("again")->LoadFromStream(&Saved);
  } catch (const Exception&) {
  }
  return 0;
}
