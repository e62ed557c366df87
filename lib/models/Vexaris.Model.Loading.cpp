// The model's loading entry points: each goes through the loader registry.
#include "models/Vexaris.Loader.h"
#include "models/Vexaris.Model.h"
#include "rtl/Exceptions.h"

namespace Vexaris {

// Fills this existing instance: `this` goes to the loader as the target, so nothing is returned
// and a failure can only show as an exception passing through to the caller.
void TVexarisModel::LoadFromFile(TVexarisAssetsPackage* APackage, const std::string& AFilename,
                                 TAnimationCachingFlags ACaching) {
  TVexarisLoader::LoadUndefinedExistingModelFromFile(this, APackage, AFilename, ACaching);
}

void TVexarisModel::LoadFromFile(const TVexarisLoadOptions& AOptions) {
  TVexarisLoader::LoadUndefinedExistingModelFromFile(this, AOptions);
}

// The model is read from AStream; APath is handed on beside it as text and is not opened here. The
// stream is neither rewound nor freed by this method, so position and ownership stay the caller's
// concern.
void TVexarisModel::LoadFromStream(TVexarisAssetsPackage* APackage, TStream* AStream, const std::string& APath,
                                   TAnimationCachingFlags ACaching) {
  TVexarisLoader::LoadUndefinedExistingModelFromStream(this, APackage, AStream, APath, ACaching);
}

void TVexarisModel::LoadFromStream(TStream* AStream, const TVexarisLoadOptions& AOptions) {
  TVexarisLoader::LoadUndefinedExistingModelFromStream(this, AStream, AOptions);
}

// Uses no state of an existing model. AOwner is handed to the loader, and whatever the loader
// returns goes back unchecked, so a null result would reach the caller as null.
TVexarisModel* TVexarisModel::LoadNewModelFromFile(TComponent* AOwner, TVexarisAssetsPackage* APackage,
                                                   const std::string& AFilename, TAnimationCachingFlags ACaching) {
  return TVexarisLoader::LoadUndefinedModelFromFile(AOwner, APackage, AFilename, ACaching);
}

TVexarisModel* TVexarisModel::LoadNewModelFromFile(TComponent* AOwner, const TVexarisLoadOptions& AOptions) {
  return TVexarisLoader::LoadUndefinedModelFromFile(AOwner, AOptions);
}

TVexarisModel* TVexarisModel::LoadNewModelFromStream(TComponent* AOwner, TVexarisAssetsPackage* APackage,
                                                     TStream* AStream, const std::string& APath,
                                                     TAnimationCachingFlags ACaching) {
  return TVexarisLoader::LoadUndefinedModelFromStream(AOwner, APackage, AStream, APath, ACaching);
}

TVexarisModel* TVexarisModel::LoadNewModelFromStream(TComponent* AOwner, TStream* AStream,
                                                     const TVexarisLoadOptions& AOptions) {
  return TVexarisLoader::LoadUndefinedModelFromStream(AOwner, AStream, AOptions);
}

// Starts from a definition that is already in memory, so no filename, package or stream is
// involved.
TVexarisModel* TVexarisModel::LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef, TAnimationCachingFlags ACaching) {
  return TVexarisLoader::LoadModelFromDef(AOwner, ADef, ACaching);
}

TVexarisModel* TVexarisModel::LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef,
                                                  const TVexarisLoadOptions& AOptions) {
  return TVexarisLoader::LoadModelFromDef(AOwner, ADef, AOptions);
}

TVexarisAnimation* TVexarisModel::AddAnimationFromFile(const std::string& AFilename, TAnimationCachingFlags ACaching) {
  TModelDef* D = ModelDef();
  // Checked before the loader runs, so a model without a definition fails here and AFilename is
  // not touched.
  if (!D) throw Exception("model definition not assigned - cannot add animation");
  // Works in two steps: the loader builds an animation definition against this model's D, then
  // AddAnimationDef turns it into an animation of this model. ACaching matters only to the second
  // step.
  return AddAnimationDef(TVexarisLoader::LoadUndefinedAnimationDefFromFile(D, AFilename), ACaching);
}

TVexarisAnimation* TVexarisModel::AddAnimationFromStream(TStream* AStream, const std::string& AFileName,
                                                         TAnimationCachingFlags ACaching) {
  // The same two steps as AddAnimationFromFile, with AFileName going to the loader beside the
  // stream. The stream is not read when the definition is missing.
  TModelDef* D = ModelDef();
  if (!D) throw Exception("model definition not assigned - cannot add animation");
  return AddAnimationDef(TVexarisLoader::LoadUndefinedAnimationDefFromStream(D, AStream, AFileName), ACaching);
}

}  // namespace Vexaris
