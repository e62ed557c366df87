#pragma once
// The base of the model-format readers and the registry that picks a reader by file extension.
// A reader turns a stream into a model document (TModelDef); the base opens files, reuses the
// document that a model asset of a package already holds, builds model components from a
// document and keeps the record of which loader runs on the current thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/Exceptions.h"
#include "rtl/Types.h"

namespace Vexaris {

class TBitmap;
class TComponent;
class TStream;
class TVexarisAssetsPackage;
class TVexarisModelAsset;
// The model component; its unit builds on this one.
class TVexarisModel;

VEXARIS_DECLARE_EXCEPTION(EVexarisLoaderException, Exception);

class TVexarisLoader;

// The loader running on the calling thread and the options it runs with.
struct TVexarisLoaderThreadInfo {
  TVexarisLoader* Loader = nullptr;
  TVexarisLoadOptions Options;
};

class TVexarisLoader : public TObject {
public:
  TVexarisLoader();
  ~TVexarisLoader() override;
  TVexarisLoader(const TVexarisLoader&) = delete;
  TVexarisLoader& operator=(const TVexarisLoader&) = delete;

  bool LoadFromStreamAllowed() const { return FLoadFromStreamAllowed; }

  // ---- The format's reader and the operations around it ----
  virtual TModelDef* LoadModelDefFromStream(TStream* AStream, const TVexarisLoadOptions& AOptions) = 0;
  virtual TModelDef* LoadModelDefFromFile(const TVexarisLoadOptions& AOptions);
  virtual TVexarisModel* LoadModelFromFile(TComponent* AOwner, const TVexarisLoadOptions& AOptions);
  virtual void LoadExistingModelFromFile(TVexarisModel* AModel, TVexarisAssetsPackage* APackage,
                                         const std::string& AFilename, TAnimationCachingFlags ACaching);
  virtual void LoadExistingModelFromFile(TVexarisModel* AModel, const TVexarisLoadOptions& AOptions);
  virtual TVexarisModel* LoadModelFromStream(TComponent* AOwner, TStream* AStream, const TVexarisLoadOptions& AOptions);
  virtual void LoadExistingModelFromStream(TVexarisModel* AModel, TStream* AStream, const TVexarisLoadOptions& AOptions);
  virtual TAnimationDef* LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename);
  // Nil: formats without separate animation files.
  virtual TAnimationDef* LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream, const std::string& AFileName);

  // Convenience overloads that build their options.
  TModelDef* LoadModelDefFromStream(TStream* AStream, TVexarisAssetsPackage* APackage, const std::string& APath);
  TModelDef* LoadModelDefFromFile(TVexarisAssetsPackage* APackage, const std::string& AFilename);
  TVexarisModel* LoadModelFromFile(TComponent* AOwner, TVexarisAssetsPackage* APackage, const std::string& AFilename,
                                   TAnimationCachingFlags ACaching);
  TVexarisModel* LoadModelFromStream(TComponent* AOwner, TVexarisAssetsPackage* APackage, TStream* AStream,
                                     const std::string& APath, TAnimationCachingFlags ACaching);
  void LoadExistingModelFromStream(TVexarisModel* AModel, TVexarisAssetsPackage* APackage, TStream* AStream,
                                   const std::string& APath, TAnimationCachingFlags ACaching);

  // ---- Registry: keys are lower-cased extensions with their dot; loaders are not owned ----
  static TVexarisLoader* GetLoaderByExtension(const std::string& AExt);
  // Stores ALoader under the lower-cased AExt; a second registration under one key raises
  // EListError "Duplicates not allowed".
  static void RegisterLoader(const std::string& AExt, TVexarisLoader* ALoader);
  static void UnregisterLoader(const std::string& AExt);

  // ---- Reading with the loader the extension picks ----
  static TModelDef* LoadUndefinedModelDefFromFile(TVexarisAssetsPackage* APackage, const std::string& AFilename);
  static TModelDef* LoadUndefinedModelDefFromFile(const TVexarisLoadOptions& AOptions);
  static TModelDef* LoadUndefinedModelDefFromStream(TStream* AStream, TVexarisAssetsPackage* APackage,
                                                    const std::string& APath, const std::string& AExt);
  static TModelDef* LoadUndefinedModelDefFromStream(TStream* AStream, const TVexarisLoadOptions& AOptions);
  static TVexarisModel* LoadUndefinedModelFromFile(TComponent* AOwner, TVexarisAssetsPackage* APackage,
                                                   const std::string& AFilename, TAnimationCachingFlags ACaching);
  static TVexarisModel* LoadUndefinedModelFromFile(TComponent* AOwner, const TVexarisLoadOptions& AOptions);
  static void LoadUndefinedExistingModelFromFile(TVexarisModel* AModel, TVexarisAssetsPackage* APackage,
                                                 const std::string& AFilename, TAnimationCachingFlags ACaching);
  static void LoadUndefinedExistingModelFromFile(TVexarisModel* AModel, const TVexarisLoadOptions& AOptions);
  static TVexarisModel* LoadUndefinedModelFromStream(TComponent* AOwner, TVexarisAssetsPackage* APackage,
                                                     TStream* AStream, const std::string& APath,
                                                     TAnimationCachingFlags ACaching);
  static TVexarisModel* LoadUndefinedModelFromStream(TComponent* AOwner, TStream* AStream,
                                                     const TVexarisLoadOptions& AOptions);
  static void LoadUndefinedExistingModelFromStream(TVexarisModel* AModel, TVexarisAssetsPackage* APackage,
                                                   TStream* AStream, const std::string& APath,
                                                   TAnimationCachingFlags ACaching);
  static void LoadUndefinedExistingModelFromStream(TVexarisModel* AModel, TStream* AStream,
                                                   const TVexarisLoadOptions& AOptions);
  // Nil for a nil ADef.
  static TVexarisModel* LoadModelFromDef(TComponent* AOwner, TModelDef* ADef, TAnimationCachingFlags ACaching);
  static TVexarisModel* LoadModelFromDef(TComponent* AOwner, TModelDef* ADef, const TVexarisLoadOptions& AOptions);
  static void LoadExistingModelFromDef(TVexarisModel* AModel, TModelDef* ADef, TAnimationCachingFlags ACaching);
  static void LoadExistingModelFromDef(TVexarisModel* AModel, TModelDef* ADef, const TVexarisLoadOptions& AOptions);
  static TAnimationDef* LoadUndefinedAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename);
  static TAnimationDef* LoadUndefinedAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                            const std::string& AFileName);
  static TVexarisModelAsset* FindExistingAssetInPackage(const TVexarisLoadOptions& AOptions);

  // ---- The loader of the calling thread ----
  static void SetCurrentThreadLoader(TVexarisLoader* ALoader, const TVexarisLoadOptions& AOptions);
  // Clears the loader and its options (nothing of a finished load stays on the thread).
  static void UnsetCurrentThreadLoader();
  static TVexarisLoaderThreadInfo GetCurrentLoaderThreadInfo();

  // ---- Helpers for format readers ----
  static bool SplitMeshes;
  static std::int32_t SplitMeshLimit;
  static void AutoCalculateVertexData(TMeshDef* ADef, TVertexCache* ACache);
  static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache);
  static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                              const std::vector<TTriangleIndex>& AIndices);
  static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                              const std::vector<std::uint32_t>& AIndices);

  // Scales ABitmap down to fit ALimits, keeping its aspect; True when resized. A limit of 0 or
  // less leaves its side unbounded; no side becomes 0.
  static bool LimitTextureSize(TBitmap* ABitmap, TPoint ALimits);
  static bool LimitTextureSize(const std::string& AFileName, TPoint ALimits);
  static void LimitTextureSizes(const std::string& ADir, TPoint ALimits);

protected:
  bool FLoadFromStreamAllowed = true;
  // Builds a model component from ADef and caches its animations as the options ask.
  static void BuildModel(TVexarisModel* AModel, TModelDef* ADef, const TVexarisLoadOptions& AOptions);
  static TVexarisModel* CreateModel(TComponent* AOwner);
  static TModelDef* AssetModel(TVexarisModelAsset* AAsset);
  // Hands a new definition to an asset that was found without one (the asset then owns it).
  static void AttachToAsset(TVexarisModelAsset* AAsset, TModelDef* ADef);
  // The loader for AOptions' extension and, in ACopy, the options it runs with (that extension
  // set); none raises EVexarisLoaderException AMessage.
  static TVexarisLoader* ChooseLoader(const TVexarisLoadOptions& AOptions, TVexarisLoadOptions& ACopy,
                                      const std::string& AMessage);
};

// Keeps the calling thread's loader record for a scope and clears it on every exit path.
class TVexarisThreadLoaderScope {
public:
  TVexarisThreadLoaderScope(TVexarisLoader* ALoader, const TVexarisLoadOptions& AOptions) {
    TVexarisLoader::SetCurrentThreadLoader(ALoader, AOptions);
  }
  ~TVexarisThreadLoaderScope() { TVexarisLoader::UnsetCurrentThreadLoader(); }
  TVexarisThreadLoaderScope(const TVexarisThreadLoaderScope&) = delete;
  TVexarisThreadLoaderScope& operator=(const TVexarisThreadLoaderScope&) = delete;
};

}  // namespace Vexaris
