// Building model components from definitions. The model component's unit builds on the loader;
// without it in the build the model paths raise instead of building.
#include "models/Vexaris.Loader.h"

#if __has_include("models/Vexaris.Model.h")
#include "models/Vexaris.Model.h"
#define VEXARIS_HAS_MODEL_COMPONENT 1
#endif

namespace Vexaris {

#ifdef VEXARIS_HAS_MODEL_COMPONENT

TVexarisModel* TVexarisLoader::CreateModel(TComponent* AOwner) { return new TVexarisModel(AOwner); }

void TVexarisLoader::BuildModel(TVexarisModel* AModel, TModelDef* ADef, const TVexarisLoadOptions& AOptions) {
  AModel->LoadFromDefinition(ADef);
  if (!AOptions.Caching.Empty()) ADef->CacheAnimations({}, AOptions.Caching, AModel);
}

#else

TVexarisModel* TVexarisLoader::CreateModel(TComponent*) {
  throw ENotImplemented("TVexarisLoader: the model component is not part of this build");
}

void TVexarisLoader::BuildModel(TVexarisModel*, TModelDef*, const TVexarisLoadOptions&) {
  throw ENotImplemented("TVexarisLoader: the model component is not part of this build");
}

#endif

}  // namespace Vexaris
