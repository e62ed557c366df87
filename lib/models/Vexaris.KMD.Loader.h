#pragma once
// Reads KMD files into model documents.
#include <atomic>

#include "models/Vexaris.Loader.h"

namespace Vexaris {

class TVexarisLoaderKMD : public TVexarisLoader {
public:
  using TVexarisLoader::LoadModelDefFromStream;
  TModelDef* LoadModelDefFromStream(TStream* AStream, const TVexarisLoadOptions& AOptions) override;

  // Definitions read so far by this process; every one raises it by one ("KMDModel%d").
  static std::int32_t ModelCounter();
};

// Creates the KMD loader, registers it under ".kmd" and installs the model assets' reader and
// writer (idempotent).
void InitializeKMDLoaderUnit();

}  // namespace Vexaris
