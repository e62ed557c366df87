/*
 * Collects the settings of a model load and manages the texture images that go with a model. The
 * Create overloads build on one another to fill an options record, to which animations and named
 * streams can be added. Texture assets come from one process-wide factory behind a lock, which
 * must be set before CreateTextureAsset, or ApplyBitmapCache with a filled cache, is called.
 * RequestBitmapCache puts the images of the model's assets into a cache, and ApplyBitmapCache
 * makes new assets from one; ownership of the bitmaps can change on the way.
 */
#include "definitions/Vexaris.DefTypes.h"

#include <filesystem>
#include <mutex>

namespace Vexaris {

namespace {

// Index of the first character after the last slash, backslash or colon, or 0 without one. In
// "a/b/c.png" the last slash is at 3, so the name starts at 4. A path that ends in a separator
// gives an empty name.
std::size_t NameStart(std::string_view APath) {
  const std::size_t delimiter = APath.find_last_of("/\\:");
  return delimiter == std::string_view::npos ? 0 : delimiter + 1;
}

std::string FileNameOf(std::string_view APath) { return std::string(APath.substr(NameStart(APath))); }

// "/" becomes "\", then runs of two backslashes become one, left to right without overlap.
std::string NormalizePath(std::string_view APath) {
  std::string slashed(APath);
  for (char& c : slashed)
    if (c == '/') c = '\\';
  std::string result;
  result.reserve(slashed.size());
  for (std::size_t i = 0; i < slashed.size(); ++i) {
    result += slashed[i];
    // Skips the second of a pair, so two become one but three become two, because the third starts
    // a new run.
    if (slashed[i] == '\\' && i + 1 < slashed.size() && slashed[i + 1] == '\\') ++i;
  }
  return result;
}

std::mutex FactoryLock;
// Built on the first call, so a factory can be set even while other static objects are being
// initialized. Callers hold FactoryLock while they use the reference.
TTextureAssetFactory& Factory() {
  static TTextureAssetFactory Instance;
  return Instance;
}

IVexarisTextureAsset* AsTextureAsset(TObject* AObject) { return dynamic_cast<IVexarisTextureAsset*>(AObject); }

}  // namespace

void SetTextureAssetFactory(TTextureAssetFactory AFactory) {
  std::lock_guard<std::mutex> guard(FactoryLock);
  Factory() = std::move(AFactory);
}

std::unique_ptr<TObject> CreateTextureAsset() {
  TTextureAssetFactory factory;
  {
    std::lock_guard<std::mutex> guard(FactoryLock);
    // Copied under the lock but called after its release: the mutex is not recursive, so a factory
    // that came back to these functions would otherwise block itself.
    factory = Factory();
  }
  if (!factory) throw Exception("no texture asset class registered");
  std::unique_ptr<TObject> asset = factory();
  if (!AsTextureAsset(asset.get())) RaiseInvalidCast();
  return asset;
}

// ---- TVexarisLoadOptions -------------------------------------------------------------------------

TVexarisLoadOptions TVexarisLoadOptions::Create(const std::string& APathOrUID, TObject* APackage, TObject* AAsset) {
  TVexarisLoadOptions result;
  result.FileInfo.PathOrUID = APathOrUID;
  result.Package = APackage;
  result.Asset = AAsset;
  return result;
}

TVexarisLoadOptions TVexarisLoadOptions::Create(const std::string& APathOrUID, const std::string& AExt,
                                                TObject* APackage, TObject* AAsset) {
  TVexarisLoadOptions result = Create(APathOrUID, APackage, AAsset);
  result.FileInfo.Ext = AExt;
  return result;
}

TVexarisLoadOptions TVexarisLoadOptions::Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
                                                TObject* APackage, TObject* AAsset) {
  TVexarisLoadOptions result = Create(APathOrUID, APackage, AAsset);
  result.Caching = ACaching;
  return result;
}

TVexarisLoadOptions TVexarisLoadOptions::Create(const std::string& APathOrUID, TAnimationCachingFlags ACaching,
                                                TVexarisLoadingStatus AOnStatus, TObject* APackage, TObject* AAsset) {
  TVexarisLoadOptions result = Create(APathOrUID, ACaching, APackage, AAsset);
  result.OnStatus = std::move(AOnStatus);
  return result;
}

// An explicit Ext wins and is returned as given. Otherwise the result keeps its dot:
// "v1.2/mesh.glb" gives ".glb", while "v1.2/mesh" gives an empty string because the folder is cut
// off before the dot is sought.
std::string TVexarisLoadOptions::GetExtension() const {
  if (!FileInfo.Ext.empty()) return FileInfo.Ext;
  const std::string name = FileNameOf(FileInfo.PathOrUID);
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

int TVexarisLoadOptions::AddAnimation(const std::string& AFilename) {
  std::error_code error;
  // The error_code overload returns false instead of throwing, so a missing file, a folder and a
  // path that cannot be queried all give -1 and leave the options unchanged.
  if (AFilename.empty() || !std::filesystem::is_regular_file(AFilename, error)) return -1;
  ImportAnimations = true;
  AdditionalAnimations.push_back(AFilename);
  return static_cast<int>(AdditionalAnimations.size() - 1);
}

// Names are not checked for duplicates. GetStorage returns the first entry of a name, so a second
// stream under that name is not found by it.
int TVexarisLoadOptions::AddStorage(const std::string& AName, TStream* AStream) {
  if (!AStream) return -1;
  Storage.push_back({AName, AStream});
  return static_cast<int>(Storage.size() - 1);
}

TStream* TVexarisLoadOptions::GetStorage(const std::string& AName) const {
  for (const TVexarisLoadStorage& entry : Storage)
    if (entry.Name == AName) return entry.Stream;
  return nullptr;
}

// ---- Bitmap cache --------------------------------------------------------------------------------

TVexarisBitmapCacheEntry::TVexarisBitmapCacheEntry(TCollection* ACollection)
    : TCollectionItem(ACollection), FBitmap(new TBitmap()) {}

// FIsOnlyRef decides ownership: while it is false the entry frees its bitmap, while it is true the
// bitmap belongs to someone else and SetBitmap must not write to it.
TVexarisBitmapCacheEntry::~TVexarisBitmapCacheEntry() {
  if (!FIsOnlyRef) delete FBitmap;
}

void TVexarisBitmapCacheEntry::SetBitmap(const TBitmap* AValue) {
  if (FIsOnlyRef) return;
  if (!FBitmap) FBitmap = new TBitmap();
  FBitmap->Assign(AValue);
}

void TVexarisBitmapCacheEntry::SetBitmapReference(const std::string& AFilename, TBitmap* AReference) {
  // This test needs the old flag, so it comes before the flag is set.
  if (!FIsOnlyRef) delete FBitmap;
  FIsOnlyRef = true;
  FBitmap = AReference;
  Filename = AFilename;
}

void TVexarisBitmapCacheEntry::AssignTo(TPersistent* ADest) const {
  auto* entry = dynamic_cast<TVexarisBitmapCacheEntry*>(ADest);
  if (!entry) {
    TCollectionItem::AssignTo(ADest);
    return;
  }
  if (entry->FBitmap && FBitmap && entry->FBitmap != FBitmap) entry->FBitmap->Assign(FBitmap);
}

TVexarisBitmapCache::TVexarisBitmapCache(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TCollection::ItemClassOf<TVexarisBitmapCacheEntry>()) {}

// The full name is tried on the whole cache before the bare file name, so an exact match late in
// the list beats an earlier one in another folder. Without an exact match, "D:/x/wood.png" finds
// "maps/wood.png".
TVexarisBitmapCacheEntry* TVexarisBitmapCache::FindBitmap(const std::string& AFilename) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Filename == AFilename) return Items(i);
  const std::string name = FileNameOf(AFilename);
  for (int i = 0; i < Count(); ++i)
    if (FileNameOf(Items(i)->Filename) == name) return Items(i);
  return nullptr;
}

// ---- Texture assets of the model -----------------------------------------------------------------

TObject* TModelDef::TryGetTextureAsset(TObject* AAsset) const {
  IVexarisTextureAsset* sought = AsTextureAsset(AAsset);
  if (!sought || !FTextureAssets) return nullptr;
  // Three passes run from strict to loose: the same object, the same normalized original path, the
  // same bare file name. Each covers the whole list before the next starts.
  for (TObject* listed : *FTextureAssets)
    if (listed == AAsset) return listed;
  const std::string original = NormalizePath(sought->GetOriginalFilename());
  for (TObject* listed : *FTextureAssets)
    if (NormalizePath(AsTextureAsset(listed)->GetOriginalFilename()) == original) return listed;
  const std::string name = FileNameOf(NormalizePath(sought->GetFilename()));
  for (TObject* listed : *FTextureAssets)
    if (FileNameOf(NormalizePath(AsTextureAsset(listed)->GetFilename())) == name) return listed;
  return nullptr;
}

void TModelDef::RegisterTextureAsset(TObject* AAsset) {
  if (!AAsset) return;
  // Keeps objects without the interface out of the list, which is why the other methods use the
  // cast of a listed asset unchecked.
  if (!AsTextureAsset(AAsset)) RaiseInvalidCast();
  if (TextureAssetExists(AAsset)) return;
  if (!FTextureAssets) FTextureAssets = std::make_unique<std::vector<TObject*>>();
  FTextureAssets->push_back(AAsset);
}

void TModelDef::ClearTextureAssets() {
  if (!FTextureAssets) return;
  // The list leaves the model before an asset is deleted, so a destructor that turns to the model
  // finds no list rather than freed entries. Assets that are not standalone are dropped without
  // being deleted.
  std::unique_ptr<std::vector<TObject*>> assets = std::move(FTextureAssets);
  for (TObject* asset : *assets)
    if (AsTextureAsset(asset)->GetIsStandalone()) delete asset;
}

void TModelDef::RequestBitmapCache(TVexarisBitmapCache* ACache) {
  if (!ACache) return;
  ACache->Clear();
  if (!FTextureAssets) return;
  for (TObject* asset : *FTextureAssets) {
    IVexarisTextureAsset* texture = AsTextureAsset(asset);
    const TBitmap* shown = texture->GetBitmap();
    std::unique_ptr<TBitmap> unflipped;
    // The result is either shown itself or another image, which may live in unflipped and die with
    // this pass; that one must be copied into the entry, not referenced.
    const TBitmap* image = texture->FileImage(shown, unflipped);
    // A copy with a texture's flips undone is the cache's own; the asset's image is referenced.
    TVexarisBitmapCacheEntry* entry = ACache->Add();
    if (image == shown) {
      entry->SetBitmapReference(texture->GetOriginalFilename(), const_cast<TBitmap*>(shown));
    } else {
      entry->Filename = texture->GetOriginalFilename();
      entry->SetBitmap(image);
    }
  }
}

void TModelDef::ApplyBitmapCache(TVexarisBitmapCache* ACache) {
  if (!ACache) return;
  TTextureAssetFactory factory;
  {
    std::lock_guard<std::mutex> guard(FactoryLock);
    factory = Factory();
  }
  for (int i = 0; i < ACache->Count(); ++i) {
    TVexarisBitmapCacheEntry* entry = ACache->Items(i);
    // Tested for each entry, so an empty cache needs no factory. Assets registered before a
    // failure stay in the model.
    if (!factory) throw Exception("no texture asset class registered");
    std::unique_ptr<TObject> asset = factory();
    IVexarisTextureAsset* texture = AsTextureAsset(asset.get());
    if (!texture) RaiseInvalidCast();
    // Room first, so nothing can fail between the hand-over and the registration.
    if (!FTextureAssets) FTextureAssets = std::make_unique<std::vector<TObject*>>();
    FTextureAssets->reserve(FTextureAssets->size() + 1);
    if (entry->IsOnlyRef()) {
      // The entry's bitmap belongs to someone else (an asset it was requested from): the new
      // asset gets its own copy, which the entry then references.
      auto copy = std::make_unique<TBitmap>();
      if (entry->Bitmap()) copy->Assign(entry->Bitmap());
      // The copy is released after the import has returned, so an exception in the import still
      // frees it.
      texture->ImportFromCachedBitmap(entry->Filename, copy.get());
      entry->SetBitmapReference(entry->Filename, copy.release());
    } else {
      texture->ImportFromCachedBitmap(entry->Filename, entry->Bitmap());
      entry->HandOverBitmap();
    }
    FTextureAssets->push_back(asset.get());
    asset.release();
  }
}

// One record per thread, built on its first call and destroyed when the thread ends, so the
// reference must not outlive the thread.
TVexarisThreadLoad& CurrentThreadLoad() {
  thread_local TVexarisThreadLoad Load;
  return Load;
}

}  // namespace Vexaris
