// The loader base: file opening, the registry by extension, reuse of packaged definitions and the
// calling thread's loader record.
#include "models/Vexaris.Loader.h"

#include <map>
#include <mutex>

#include "assets/Vexaris.AssetsManager.h"
#include "models/Vexaris.KMD.Loader.h"
#include "rtl/Format.h"
#include "rtl/Streams.h"
#include "rtl/Text.h"

namespace Vexaris {
namespace {

// The map lives inside the function so that it is built on first use. Loaders that register
// themselves from static initialisers of other units therefore find it ready, whatever order those
// units start in. It has no lock of its own: registering or unregistering must not overlap with a
// lookup on another thread.
std::map<std::string, TVexarisLoader*>& LoaderRegistry() {
  static std::map<std::string, TVexarisLoader*> Items;
  return Items;
}

// The file of AOptions as a stream, by its open format. Loading never writes: files open for
// reading, shared.
std::unique_ptr<TStream> OpenModelFile(const std::string& APath, TVexarisFileOpenFormat AFormat, const char* AOperation) {
  switch (AFormat) {
    case TVexarisFileOpenFormat::fofLocal:
      // Opened read-only and without denying others access, so several loads can read one file at
      // the same time.
      return std::make_unique<TFileStream>(APath, fmOpenRead | fmShareDenyNone);
    case TVexarisFileOpenFormat::fofDownload:
      // The stream starts out empty and APath is not used; nothing is fetched here.
      return std::make_unique<TMemoryStream>();
  }
  // Reached only by a value outside the two cases above. AOperation puts the calling method's name
  // into the message.
  throw Exception(std::string("TVexarisLoader.") + AOperation + " : open format not supported");
}

// Turns the registry's null for an unknown extension into an exception, so the callers below can
// use the result without a test.
TVexarisLoader* LoaderFor(const std::string& AExt, const std::string& AMessage) {
  TVexarisLoader* Loader = TVexarisLoader::GetLoaderByExtension(AExt);
  if (!Loader) throw EVexarisLoaderException(AMessage);
  return Loader;
}

}  // namespace

// Mesh splitting is off by default. It takes both this switch and a limit above 0, as
// LoadDefFromLists checks the two together, and the settings hold for every loader in the process.
bool TVexarisLoader::SplitMeshes = false;
std::int32_t TVexarisLoader::SplitMeshLimit = 0;

TVexarisLoader::TVexarisLoader() = default;
TVexarisLoader::~TVexarisLoader() = default;

// ---- Instance operations -------------------------------------------------------------------------

TModelDef* TVexarisLoader::LoadModelDefFromFile(const TVexarisLoadOptions& AOptions) {
  // The stream is destroyed when this method returns, so a reader must take all it needs during
  // the call and may not keep the pointer in the definition.
  std::unique_ptr<TStream> Stream =
      OpenModelFile(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.OpenFormat, "LoadModelDefFromFile");
  return LoadModelDefFromStream(Stream.get(), AOptions);
}

TVexarisModel* TVexarisLoader::LoadModelFromFile(TComponent* AOwner, const TVexarisLoadOptions& AOptions) {
  // A format that clears this flag gets a null stream and has to open AOptions.FileInfo.PathOrUID
  // by itself. Its LoadModelFromStream, or the LoadModelDefFromStream that the base version calls,
  // must therefore accept null.
  if (!FLoadFromStreamAllowed) return LoadModelFromStream(AOwner, nullptr, AOptions);
  std::unique_ptr<TStream> Stream =
      OpenModelFile(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.OpenFormat, "LoadModelFromFile");
  return LoadModelFromStream(AOwner, Stream.get(), AOptions);
}

// Packs the arguments into options without an asset and goes on to the virtual overload below, so
// a format that overrides that one is reached from here too.
void TVexarisLoader::LoadExistingModelFromFile(TVexarisModel* AModel, TVexarisAssetsPackage* APackage,
                                               const std::string& AFilename, TAnimationCachingFlags ACaching) {
  LoadExistingModelFromFile(AModel, TVexarisLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

void TVexarisLoader::LoadExistingModelFromFile(TVexarisModel* AModel, const TVexarisLoadOptions& AOptions) {
  std::unique_ptr<TStream> Stream =
      OpenModelFile(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.OpenFormat, "LoadExistingModelFromFile");
  LoadExistingModelFromStream(AModel, Stream.get(), AOptions);
}

// Takes a bare file name and no open format, so it reads a local file in every case. The name is
// passed along with the stream for readers that need it.
TAnimationDef* TVexarisLoader::LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) {
  TFileStream Stream(AFilename, fmOpenRead | fmShareDenyNone);
  return LoadAnimationDefFromStream(AModel, &Stream, AFilename);
}

TAnimationDef* TVexarisLoader::LoadAnimationDefFromStream(TModelDef*, TStream*, const std::string&) { return nullptr; }

TModelDef* TVexarisLoader::LoadModelDefFromStream(TStream* AStream, TVexarisAssetsPackage* APackage,
                                                  const std::string& APath) {
  return LoadModelDefFromStream(AStream, TVexarisLoadOptions::Create(APath, APackage, nullptr));
}

TModelDef* TVexarisLoader::LoadModelDefFromFile(TVexarisAssetsPackage* APackage, const std::string& AFilename) {
  return LoadModelDefFromFile(TVexarisLoadOptions::Create(AFilename, APackage, nullptr));
}

TVexarisModel* TVexarisLoader::LoadModelFromFile(TComponent* AOwner, TVexarisAssetsPackage* APackage,
                                                 const std::string& AFilename, TAnimationCachingFlags ACaching) {
  return LoadModelFromFile(AOwner, TVexarisLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

TVexarisModel* TVexarisLoader::LoadModelFromStream(TComponent* AOwner, TVexarisAssetsPackage* APackage,
                                                   TStream* AStream, const std::string& APath,
                                                   TAnimationCachingFlags ACaching) {
  return LoadModelFromStream(AOwner, AStream, TVexarisLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

void TVexarisLoader::LoadExistingModelFromStream(TVexarisModel* AModel, TVexarisAssetsPackage* APackage,
                                                 TStream* AStream, const std::string& APath,
                                                 TAnimationCachingFlags ACaching) {
  LoadExistingModelFromStream(AModel, AStream, TVexarisLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

// ---- LoaderRegistry --------------------------------------------------------------------------------------

TVexarisLoader* TVexarisLoader::GetLoaderByExtension(const std::string& AExt) {
  // The built-in format registers itself with its unit; asking makes sure it is there even when
  // nothing else of its unit was linked in.
  static std::once_flag BuiltIns;
  // Runs once per process, with other threads waiting until it is done; if it throws, the next
  // lookup tries again. InitializeKMDLoaderUnit must not call GetLoaderByExtension, as that would
  // enter the same call_once again. Registering is fine, because RegisterLoader does not come
  // through here.
  std::call_once(BuiltIns, [] { InitializeKMDLoaderUnit(); });
  auto& Items = LoaderRegistry();
  // Lower-casing on both sides makes ".KMD" and ".kmd" the same key. The dot is part of the key,
  // so "kmd" alone does not find it.
  const auto It = Items.find(LowerCase(AExt));
  return It == Items.end() ? nullptr : It->second;
}

void TVexarisLoader::RegisterLoader(const std::string& AExt, TVexarisLoader* ALoader) {
  // emplace never replaces an entry: after a duplicate raises, the first loader is still the
  // registered one.
  if (!LoaderRegistry().emplace(LowerCase(AExt), ALoader).second) throw EListError("Duplicates not allowed");
}

// Removes just the entry; the loader object is left to whoever created it. An extension that is
// not registered is ignored.
void TVexarisLoader::UnregisterLoader(const std::string& AExt) { LoaderRegistry().erase(LowerCase(AExt)); }

// ---- Choosing a loader -----------------------------------------------------------------------------

TModelDef* TVexarisLoader::AssetModel(TVexarisModelAsset* AAsset) { return AAsset ? AAsset->Model() : nullptr; }

// Fills an asset only while it has no model. A definition already there stays, since other models
// may have been built from it, and ADef is then not handed over.
void TVexarisLoader::AttachToAsset(TVexarisModelAsset* AAsset, TModelDef* ADef) {
  if (AAsset && ADef && !AAsset->Model()) AAsset->SetModel(ADef);
}

TVexarisLoader* TVexarisLoader::ChooseLoader(const TVexarisLoadOptions& AOptions, TVexarisLoadOptions& ACopy,
                                             const std::string& AMessage) {
  // The whole options are copied first and the extension set after, because the copy would
  // otherwise overwrite it. The loader then sees the very extension it was chosen by, even if
  // AOptions left it to be worked out from the path.
  ACopy = AOptions;
  ACopy.FileInfo.Ext = AOptions.GetExtension();
  return LoaderFor(ACopy.FileInfo.Ext, AMessage);
}

// An asset named in the options wins over a search of the package. The dynamic casts also cover
// missing or unrelated objects: no package, or a found asset that is not a model asset, gives
// null, which the callers treat as nothing to reuse.
TVexarisModelAsset* TVexarisLoader::FindExistingAssetInPackage(const TVexarisLoadOptions& AOptions) {
  if (auto* Asset = dynamic_cast<TVexarisModelAsset*>(AOptions.Asset)) return Asset;
  auto* Package = dynamic_cast<TVexarisAssetsPackage*>(AOptions.Package);
  if (!Package) return nullptr;
  // A package without an archive is refreshed before each search, so a lookup there costs more
  // than one in an archive.
  if (!Package->HasArchive()) Package->Refresh();
  return dynamic_cast<TVexarisModelAsset*>(Package->FindAsset(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename));
}

TModelDef* TVexarisLoader::LoadUndefinedModelDefFromFile(TVexarisAssetsPackage* APackage, const std::string& AFilename) {
  return LoadUndefinedModelDefFromFile(TVexarisLoadOptions::Create(AFilename, APackage, nullptr));
}

// The file is opened before the package is asked, so it must be possible to open it even when the
// definition then comes from an asset. LoadUndefinedModelFromFile asks the asset first.
TModelDef* TVexarisLoader::LoadUndefinedModelDefFromFile(const TVexarisLoadOptions& AOptions) {
  std::unique_ptr<TStream> Stream =
      OpenModelFile(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.OpenFormat, "LoadUndefinedModelDefFromFile");
  return LoadUndefinedModelDefFromStream(Stream.get(), AOptions);
}

// AExt travels in the options beside the path, for streams whose path alone does not name the
// format.
TModelDef* TVexarisLoader::LoadUndefinedModelDefFromStream(TStream* AStream, TVexarisAssetsPackage* APackage,
                                                           const std::string& APath, const std::string& AExt) {
  return LoadUndefinedModelDefFromStream(AStream, TVexarisLoadOptions::Create(APath, AExt, APackage, nullptr));
}

TModelDef* TVexarisLoader::LoadUndefinedModelDefFromStream(TStream* AStream, const TVexarisLoadOptions& AOptions) {
  TVexarisModelAsset* Asset = FindExistingAssetInPackage(AOptions);
  // The same definition object is returned to each caller that hits this asset. It belongs to the
  // asset, so a caller must not free it, and a change to it is seen by the others.
  if (TModelDef* Def = AssetModel(Asset)) return Def;
  TVexarisLoadOptions Copy;
  TVexarisLoader* Loader = ChooseLoader(
      AOptions, Copy,
      Format("model format not supported: %s - check if unit is included \"Vexaris%s.Loader",
             {AOptions.FileInfo.PathOrUID, AOptions.GetExtension()}));
  TModelDef* Def = Loader->LoadModelDefFromStream(AStream, Copy);
  // With an asset at hand that has no model yet, ownership moves to it here. Without one, the
  // definition is returned unattached.
  AttachToAsset(Asset, Def);
  return Def;
}

// The options are made without an asset, so a definition to reuse can be found only by looking
// AFilename up in APackage.
TVexarisModel* TVexarisLoader::LoadUndefinedModelFromFile(TComponent* AOwner, TVexarisAssetsPackage* APackage,
                                                          const std::string& AFilename, TAnimationCachingFlags ACaching) {
  return LoadUndefinedModelFromFile(AOwner, TVexarisLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

void TVexarisLoader::LoadUndefinedExistingModelFromFile(TVexarisModel* AModel, TVexarisAssetsPackage* APackage,
                                                        const std::string& AFilename, TAnimationCachingFlags ACaching) {
  LoadUndefinedExistingModelFromFile(AModel, TVexarisLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

TVexarisModel* TVexarisLoader::LoadUndefinedModelFromStream(TComponent* AOwner, TVexarisAssetsPackage* APackage,
                                                            TStream* AStream, const std::string& APath,
                                                            TAnimationCachingFlags ACaching) {
  return LoadUndefinedModelFromStream(AOwner, AStream, TVexarisLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

void TVexarisLoader::LoadUndefinedExistingModelFromStream(TVexarisModel* AModel, TVexarisAssetsPackage* APackage,
                                                          TStream* AStream, const std::string& APath,
                                                          TAnimationCachingFlags ACaching) {
  LoadUndefinedExistingModelFromStream(AModel, AStream, TVexarisLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

TVexarisModel* TVexarisLoader::LoadModelFromDef(TComponent* AOwner, TModelDef* ADef, TAnimationCachingFlags ACaching) {
  // Path, package and asset stay empty because BuildModel reads nothing but the caching flags from
  // these options.
  return LoadModelFromDef(AOwner, ADef, TVexarisLoadOptions::Create("", ACaching, nullptr, nullptr, nullptr));
}

void TVexarisLoader::LoadExistingModelFromDef(TVexarisModel* AModel, TModelDef* ADef, TAnimationCachingFlags ACaching) {
  LoadExistingModelFromDef(AModel, ADef, TVexarisLoadOptions::Create("", ACaching, nullptr, nullptr, nullptr));
}

// The extension of the animation file itself picks the loader; Probe exists only to have
// GetExtension work it out from the path. No package is asked and the result is not attached to an
// asset.
TAnimationDef* TVexarisLoader::LoadUndefinedAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) {
  TVexarisLoadOptions Probe;
  Probe.FileInfo.PathOrUID = AFilename;
  TVexarisLoader* Loader =
      LoaderFor(Probe.GetExtension(), Format("model format not supported: %s", {AFilename}));
  return Loader->LoadAnimationDefFromFile(AModel, AFilename);
}

TAnimationDef* TVexarisLoader::LoadUndefinedAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                                   const std::string& AFileName) {
  // Here the model's own file name picks the loader, unlike the file version above: AFileName is
  // only passed on to the reader. A null AModel gives an empty name instead of being dereferenced.
  const std::string ModelFile = AModel ? AModel->Filename : std::string();
  TVexarisLoadOptions Probe;
  Probe.FileInfo.PathOrUID = ModelFile;
  TVexarisLoader* Loader = LoaderFor(Probe.GetExtension(), Format("model format not supported: %s", {ModelFile}));
  return Loader->LoadAnimationDefFromStream(AModel, AStream, AFileName);
}

// ---- The calling thread's loader ---------------------------------------------------------------------

void TVexarisLoader::SetCurrentThreadLoader(TVexarisLoader* ALoader, const TVexarisLoadOptions& AOptions) {
  TVexarisThreadLoad& Load = CurrentThreadLoad();
  // The options are assigned before the loader: should copying them throw, the record does not
  // name the new loader beside options that are not its own. The thread has one record, so a
  // second call replaces the first.
  Load.Options = AOptions;
  Load.Loader = ALoader;
}

void TVexarisLoader::UnsetCurrentThreadLoader() {
  TVexarisThreadLoad& Load = CurrentThreadLoad();
  // Cleared in the reverse order, so the loader is gone before its options are. An earlier loader
  // is not restored: after a nested TVexarisThreadLoaderScope ends, the record is empty for the
  // rest of the outer one.
  Load.Loader = nullptr;
  Load.Options = TVexarisLoadOptions();
}

// Returns a copy of the options, so the result stays valid after UnsetCurrentThreadLoader. The
// loader is a plain pointer, null when no load is running on this thread.
TVexarisLoaderThreadInfo TVexarisLoader::GetCurrentLoaderThreadInfo() {
  const TVexarisThreadLoad& Load = CurrentThreadLoad();
  // The cast is not checked at run time; it relies on the record holding a TVexarisLoader, which
  // is what SetCurrentThreadLoader stores.
  return TVexarisLoaderThreadInfo{static_cast<TVexarisLoader*>(Load.Loader), Load.Options};
}

}  // namespace Vexaris
