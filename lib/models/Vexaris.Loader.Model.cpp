// The loader's model paths: reading a definition and building a model component from it, with
// the model asset of a package reused or given the new definition.
#include "assets/Vexaris.AssetsManager.h"
#include "models/Vexaris.Loader.h"
#include "models/Vexaris.Model.h"
#include "rtl/Format.h"

namespace Vexaris {

namespace {

// Shared by the four LoadUndefined functions below, which pass it to ChooseLoader as the text to
// raise when no loader is registered for the extension.
std::string NotSupported(const TVexarisLoadOptions& AOptions) {
  return Format("model format not supported: %s", {AOptions.FileInfo.PathOrUID});
}

}  // namespace

TVexarisModel* TVexarisLoader::CreateModel(TComponent* AOwner) { return new TVexarisModel(AOwner); }

// The definition goes into the model first, since CacheAnimations is then given that model to work
// with. Empty caching flags skip the second step entirely.
void TVexarisLoader::BuildModel(TVexarisModel* AModel, TModelDef* ADef, const TVexarisLoadOptions& AOptions) {
  AModel->LoadFromDefinition(ADef);
  if (!AOptions.Caching.Empty()) ADef->CacheAnimations({}, AOptions.Caching, AModel);
}

// The virtual reader does the format's work; a null definition from it ends as a null model in
// LoadModelFromDef.
TVexarisModel* TVexarisLoader::LoadModelFromStream(TComponent* AOwner, TStream* AStream,
                                                   const TVexarisLoadOptions& AOptions) {
  TModelDef* Def = LoadModelDefFromStream(AStream, AOptions);
  return LoadModelFromDef(AOwner, Def, AOptions);
}

// When the reader returns no definition, AModel keeps what it had.
void TVexarisLoader::LoadExistingModelFromStream(TVexarisModel* AModel, TStream* AStream,
                                                 const TVexarisLoadOptions& AOptions) {
  TModelDef* Def = LoadModelDefFromStream(AStream, AOptions);
  LoadExistingModelFromDef(AModel, Def, AOptions);
}

// Asks the package or asset for a finished definition first. If there is one, the file is not
// opened and no loader is looked up, so the extension does not matter. Otherwise the chosen loader
// reads the file, and its definition is given to the asset for the next load.
TVexarisModel* TVexarisLoader::LoadUndefinedModelFromFile(TComponent* AOwner, const TVexarisLoadOptions& AOptions) {
  TVexarisModelAsset* Asset = FindExistingAssetInPackage(AOptions);
  if (TModelDef* Def = AssetModel(Asset)) return LoadModelFromDef(AOwner, Def, AOptions);
  TVexarisLoadOptions Copy;
  TVexarisLoader* Loader = ChooseLoader(AOptions, Copy, NotSupported(AOptions));
  TVexarisModel* Model = Loader->LoadModelFromFile(AOwner, Copy);
  // Both arguments may be null here: Asset when nothing matched, the definition when the loader
  // produced no model. AttachToAsset ignores either case.
  AttachToAsset(Asset, Model ? Model->ModelDef() : nullptr);
  return Model;
}

void TVexarisLoader::LoadUndefinedExistingModelFromFile(TVexarisModel* AModel, const TVexarisLoadOptions& AOptions) {
  TVexarisModelAsset* Asset = FindExistingAssetInPackage(AOptions);
  if (TModelDef* Def = AssetModel(Asset)) return LoadExistingModelFromDef(AModel, Def, AOptions);
  // A private copy is needed because the options are const and the stored extension may have to be
  // cleared before ChooseLoader resolves it.
  TVexarisLoadOptions Own = AOptions;
  // The path's own extension decides over a stored ".kmd".
  if (Own.FileInfo.Ext == ".kmd") Own.FileInfo.Ext.clear();
  TVexarisLoadOptions Copy;
  TVexarisLoader* Loader = ChooseLoader(Own, Copy, NotSupported(AOptions));
  Loader->LoadExistingModelFromFile(AModel, Copy);
  AttachToAsset(Asset, AModel->ModelDef());
}

// On reuse of a packaged definition AStream is neither read nor moved, so a caller must not rely
// on its position having advanced.
TVexarisModel* TVexarisLoader::LoadUndefinedModelFromStream(TComponent* AOwner, TStream* AStream,
                                                            const TVexarisLoadOptions& AOptions) {
  TVexarisModelAsset* Asset = FindExistingAssetInPackage(AOptions);
  if (TModelDef* Def = AssetModel(Asset)) return LoadModelFromDef(AOwner, Def, AOptions);
  TVexarisLoadOptions Copy;
  // Copy comes back with the resolved extension filled in, and the loader has to run with it
  // rather than with AOptions.
  TVexarisLoader* Loader = ChooseLoader(AOptions, Copy, NotSupported(AOptions));
  TVexarisModel* Model = Loader->LoadModelFromStream(AOwner, AStream, Copy);
  AttachToAsset(Asset, Model ? Model->ModelDef() : nullptr);
  return Model;
}

// Same order as the function above, but the result goes into AModel, which must not be null.
void TVexarisLoader::LoadUndefinedExistingModelFromStream(TVexarisModel* AModel, TStream* AStream,
                                                          const TVexarisLoadOptions& AOptions) {
  TVexarisModelAsset* Asset = FindExistingAssetInPackage(AOptions);
  if (TModelDef* Def = AssetModel(Asset)) return LoadExistingModelFromDef(AModel, Def, AOptions);
  TVexarisLoadOptions Copy;
  TVexarisLoader* Loader = ChooseLoader(AOptions, Copy, NotSupported(AOptions));
  Loader->LoadExistingModelFromStream(AModel, AStream, Copy);
  AttachToAsset(Asset, AModel->ModelDef());
}

TVexarisModel* TVexarisLoader::LoadModelFromDef(TComponent* AOwner, TModelDef* ADef, const TVexarisLoadOptions& AOptions) {
  // Tested before CreateModel, so a failed read does not leave an empty component with AOwner.
  if (!ADef) return nullptr;
  TVexarisModel* Model = CreateModel(AOwner);
  BuildModel(Model, ADef, AOptions);
  return Model;
}

// A null definition is no error here: AModel is not touched.
void TVexarisLoader::LoadExistingModelFromDef(TVexarisModel* AModel, TModelDef* ADef, const TVexarisLoadOptions& AOptions) {
  if (!ADef) return;
  BuildModel(AModel, ADef, AOptions);
}

}  // namespace Vexaris
