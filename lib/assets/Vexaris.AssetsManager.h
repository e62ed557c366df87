#pragma once
// Asset packages: ZIP archives of textures, models and raw data streams described by small JSON
// descriptors ("group.json", "asset.json"), held by an assets manager that shares one archive
// reference per archive file among its packages.
//
// Ownership: the manager owns its packages and the archive-reference map; a package owns its
// groups; a group owns its assets; an asset owns its sub-groups. Archive references are counted:
// each package holds one count on its reference while bound to it.
//
// Names read from a package never reach the file system: asset file names and archive entry
// names that are absolute, carry a drive letter, a ".." part or a backslash are refused, group
// names must be plain folder names, and an asset is never decoded from a local file named inside
// a package (only from a file the user imported).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "definitions/Vexaris.DefTypes.h"
#include "rtl/AtomicFile.h"
#include "rtl/Collections.h"
#include "rtl/Components.h"
#include "rtl/EnumSet.h"
#include "rtl/Guid.h"
#include "rtl/Json.h"
#include "rtl/Locks.h"
#include "rtl/Streams.h"
#include "rtl/Zip.h"

namespace Vexaris {

class TBitmap;
class TVexarisAsset;
class TVexarisAssetsGroup;
class TVexarisAssetsGroupCollection;
class TVexarisAssetsPackage;
class TVexarisAssetsManager;
class TVexarisArchiveReference;
class TVexarisArchiveReferences;
class TVexarisDialogueSystem;
class TVexarisInventory;
class TVexarisSkillSystem;

VEXARIS_DECLARE_EXCEPTION(EVexarisAssetsException, EAbort);

enum TAssetState : std::uint8_t { asUndef, asLoading, asLoaded, asStoring, asStored };
enum TAssetImportFlag : std::uint8_t { StrictFileName, Cached };
using TAssetImportFlags = TEnumSet<TAssetImportFlag, 2>;

enum class TVexarisLevelOfDetail : std::uint8_t { LowQuality, MediumQuality, HighQuality, ExcellentQuality };

enum class TVexarisPackageEvent : std::uint8_t {
  PackageModified, PackageInitialize, PackageClear, PackageName, PackageLoad, PackageAssign,
  GroupsModified, GroupAssign, GroupAdd, GroupRemove, GroupClear, AssetsModified, AssetAdd,
  AssetRemove, AssetClear
};
using TOnPackageEvent = std::function<void(TObject* ASender, TVexarisPackageEvent AEvent, TObject* AItem)>;

// ---- Asset classes ------------------------------------------------------------------------------
// The class-level side of an asset kind: what a group asks its asset class without an instance.
struct TVexarisAssetClassInfo {
  std::string QualifiedName;  // "Vexaris.AssetsManager.TVexarisTextureAsset"
  std::string ClassName;      // "TVexarisTextureAsset"
  const TVexarisAssetClassInfo* Parent = nullptr;
  bool Abstract = false;      // no group id, name or extensions of its own
  int GroupId = -1;
  std::string GroupDescr;
  std::vector<std::string> Extensions;
  std::function<TVexarisAsset*(TVexarisAssetsGroup*)> Create;
  // Class-level import: makes a new asset of the kind in AGroup from AStream.
  std::function<TVexarisAsset*(TVexarisAssetsGroup*, const std::string&, TStream*, TAssetImportFlags)> ImportStream;
  // Texture kinds import without opening the file (decoding happens on demand).
  bool ImportOpensFile = true;

  int GetGroupId() const;
  const std::string& GetGroupDescr() const;
  const std::vector<std::string>& GetSupportedExtensions() const;
  bool IsExtensionSupported(const std::string& AExt) const;
  bool InheritsFrom(const TVexarisAssetClassInfo* AClass) const;
  TVexarisAsset* ImportFromFile(TVexarisAssetsGroup* AGroup, const std::string& AFilename, TAssetImportFlags AFlags) const;
  TVexarisAsset* ImportFromStream(TVexarisAssetsGroup* AGroup, const std::string& AFilename, TStream* AStream,
                                  TAssetImportFlags AFlags) const;
};
using TVexarisAssetClass = const TVexarisAssetClassInfo*;

// The ten default asset classes in group-id order, and the twelve registered asset classes.
const std::vector<TVexarisAssetClass>& DefaultAssetClasses();
TVexarisAssetClass FindAssetClass(const std::string& AName);
// Registers the twelve asset classes with the class registry (idempotent); the finalisation
// removes them again.
void InitializeAssetsManagerUnit();
void FinalizeAssetsManagerUnit();

// Names taken from packages: an entry name that stays inside the archive (not absolute, no
// drive letter, no ".." part, no backslash), and an asset file name that is such a name and does
// not name a descriptor.
bool IsSafeArchiveName(const std::string& AName);
bool IsSafeAssetFilename(const std::string& AName);
bool IsValidGroupName(const std::string& AName);
// File-name part and extension, split at "/" and the backslash.
std::string AssetExtractFileName(const std::string& AFilename);
std::string AssetExtractFileExt(const std::string& AFilename);
// Form-style URL coding of descriptor file names.
std::string AssetUrlEncode(const std::string& AText);
std::string AssetUrlDecode(const std::string& AText);

// ---- Archive references ------------------------------------------------------------------------
class TVexarisArchiveReference : public TObject {
public:
  TVexarisArchiveReference(TVexarisAssetsManager* AMngr, std::string AId);
  ~TVexarisArchiveReference() override;
  TVexarisArchiveReference(const TVexarisArchiveReference&) = delete;
  TVexarisArchiveReference& operator=(const TVexarisArchiveReference&) = delete;

  TVexarisAssetsManager* Manager() const { return FManager; }
  const std::string& Id() const { return FId; }
  TZipFile* Archive() const { return FArchive.get(); }
  virtual TStream* Stream() const = 0;
  virtual bool IsOpened();
  int RefCount() const { return FRefCount.load(); }
  int OpenCount() const { return FOpenCount.load(); }
  std::vector<std::string> FileNames();

  // Operations nest: those inside an outer Open/Close share its opened archive (one reading of
  // the central directory), and a file reference writes the whole of it as one atomic save.
  virtual void Open();
  virtual void Close();
  // Ends an operation that failed, as Close does, but an outermost one drops the changes a file
  // reference had not yet saved (the old file stays). Errors of the close are logged.
  void CloseFailed() noexcept;
  void CloseArchive();
  bool FileExists(const std::string& AFile);
  void AddFromStream(TStream* AStream, const std::string& APath);
  void ReadToStream(const std::string& APath, TStream* AStream, TZipHeader& AHeader);
  void DeleteFile(const std::string& AFile);
  virtual void SaveToFile(TVexarisAssetsPackage* APckg, const std::string& AFilename);
  virtual void SaveToStream(TVexarisAssetsPackage* APckg, TStream* AStream);

  void IncRef();
  void DecRef();

protected:
  // Opens the ZIP object on AStream (read-write unless AReadOnly).
  void OpenZip(TStream* AStream, bool AReadOnly);
  // Called under the lock before an operation changes the opened archive.
  virtual void PrepareWrite() {}
  void WritePackage(TVexarisAssetsPackage* APckg);
  // Closes without the virtual overrides; for destructors (errors are logged, not raised).
  void CloseQuietly() noexcept;

  TVexarisAssetsManager* FManager;
  std::string FId;
  std::atomic<int> FRefCount{0};
  std::atomic<int> FOpenCount{0};
  std::unique_ptr<TZipFile> FArchive;
  TCriticalSection FLock;
  // Nesting depth of open operations and whether the outermost one failed (under FLock).
  int FDepth = 0;
  bool FFailed = false;

  friend class TVexarisArchiveReferences;
};

// The archive file is never edited in place: reading opens it read-only, and the first change
// of an operation copies it beside itself; the outermost Close renames the copy over the file, so
// a save interrupted at any point (a killed process included) leaves the old file or the new one.
class TVexarisFileArchiveReference : public TVexarisArchiveReference {
public:
  using TVexarisArchiveReference::TVexarisArchiveReference;
  ~TVexarisFileArchiveReference() override;
  TStream* Stream() const override;
  void Open() override;
  void Close() override;
  void SaveToFile(TVexarisAssetsPackage* APckg, const std::string& AFilename) override;
  void SaveToStream(TVexarisAssetsPackage* APckg, TStream* AStream) override;
  // True when the archive file may only be read.
  bool ReadOnly() const { return FReadOnly; }

protected:
  void PrepareWrite() override;

private:
  // Inside an operation that changed the archive: the copy that holds it now, its directory
  // written as it stands (the operation goes on); nullptr when the file itself is current.
  TStream* CurrentCopy();

  std::unique_ptr<TFileStream> FStream;
  std::unique_ptr<TAtomicFile> FWriting;
  bool FReadOnly = false;
  bool FCleaned = false;
};

// The archive in memory stays open between operations, its directory read and indexed once: the
// directory is written when the bytes are wanted (Stream, SaveToFile, SaveToStream, freeing), so
// a run of single operations (imports one at a time) costs in proportion to what they add.
class TVexarisInMemoryArchiveReference : public TVexarisArchiveReference {
public:
  using TVexarisArchiveReference::TVexarisArchiveReference;
  ~TVexarisInMemoryArchiveReference() override;
  // The whole archive: its directory is written first.
  TStream* Stream() const override;
  void Open() override;
  void Close() override;
  void SaveToFile(TVexarisAssetsPackage* APckg, const std::string& AFilename) override;
  void SaveToStream(TVexarisAssetsPackage* APckg, TStream* AStream) override;
  void ApplyStream(TStream* AStream);

private:
  // Closes the archive kept open between operations (writing its directory) and rewinds; inside
  // an operation the archive stays open and only its directory is written as it stands.
  void Flush();

  std::unique_ptr<TMemoryStream> FStream;
};

// The archive references of one manager, keyed by file name or in-memory identifier.
class TVexarisArchiveReferences : public TObject {
public:
  explicit TVexarisArchiveReferences(TVexarisAssetsManager* AMngr);
  ~TVexarisArchiveReferences() override;
  TVexarisArchiveReferences(const TVexarisArchiveReferences&) = delete;
  TVexarisArchiveReferences& operator=(const TVexarisArchiveReferences&) = delete;

  bool ArchiveExists(const std::string& AId);
  TVexarisArchiveReference* GetArchive(const std::string& AId);
  // The reference of that file, also when it is named by another spelling (same file identity).
  TVexarisArchiveReference* CreateArchiveByFilename(const std::string& AFileName);
  TVexarisArchiveReference* CreateArchiveByStream(const std::string& AId, TStream* AStream);
  TVexarisArchiveReference* CreateArchiveInMemory(const std::string& AId);
  void CloseArchive(const std::string& AId);
  void ClearArchives();
  int Count();

private:
  friend class TVexarisArchiveReference;
  // Lowers the count under the map's lock and removes the reference when it reaches 0, so no
  // Create* can hand out a reference that is being freed.
  void Release(TVexarisArchiveReference* ARef);

  TVexarisAssetsManager* FManager;
  std::recursive_mutex FLock;
  std::map<std::string, std::unique_ptr<TVexarisArchiveReference>> FItems;
};

// ---- Assets -----------------------------------------------------------------------------------
class TVexarisAsset : public TPersistent {
public:
  explicit TVexarisAsset(TVexarisAssetsGroup* AGroup);
  ~TVexarisAsset() override;
  TVexarisAsset(const TVexarisAsset&) = delete;
  TVexarisAsset& operator=(const TVexarisAsset&) = delete;

  static TVexarisAssetClass ClassInfo();
  virtual TVexarisAssetClass AssetClass() const { return ClassInfo(); }

  TVexarisAssetsGroupCollection* SubGroups() const { return FSubGroups.get(); }
  TVexarisAssetsGroup* Group() const { return FGroup; }
  const TGUID& Id() const { return FId; }
  void SetId(const TGUID& AId) { FId = AId; }
  const std::string& Filename() const { return FFilename; }
  const std::string& Extension() const { return FExtension; }
  void SetExtension(const std::string& AValue) { FExtension = AValue; }
  bool Cached() const { return FCached; }
  bool IsStandalone() const { return FIsStandalone; }
  void SetIsStandalone(bool AValue) { FIsStandalone = AValue; }
  TAssetState State() const { return FState; }
  void SetState(TAssetState AValue) { FState = AValue; }
  int ReadingFromArchive() const { return FReadingFromArchive; }

  virtual std::string GetArchivePath() const;
  static std::string GetArchiveJsonPath(const std::string& APath) { return APath + "/asset.json"; }
  virtual void SaveToArchive(TVexarisArchiveReference* AArchive, const std::string& AGroupPath);
  virtual void LoadFromArchive(TVexarisArchiveReference* AArchive, const std::string& AAssetPath);
  // ANames: the archive's entry names, sorted, when the caller listed them already (a package
  // load); the names below APath are then found as one range.
  static TVexarisAsset* CreateFromArchive(TVexarisArchiveReference* AArchive, TVexarisAssetsGroup* AGroup,
                                          const std::string& APath, const std::vector<std::string>* ANames = nullptr);
  static TVexarisAssetClass GetSupportedAssetClass(const std::string& AExt);

  void ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags);
  virtual void ImportFromStream(const std::string& AFilename, TStream* AStream, TAssetImportFlags AFlags);
  void UpdateInArchive();
  virtual std::int64_t GetSize() const;
  virtual std::unique_ptr<TJSONObject> ToJSON() const;
  virtual void FromJSON(const TJSONObject& AValue);

  TVexarisAssetsGroup* AddSubGroup(TVexarisAssetClass AClass);
  void RemoveSubGroup(int AIdx);
  void RemoveSubGroup(const std::string& ADescr);
  void ClearSubGroup(int AIdx);
  TVexarisAssetsGroup* GetSubGroup(int AIdx) const;
  TVexarisAssetsGroup* GetSubGroup(const std::string& ADescr) const;
  int GetSubGroupIndex(const std::string& ADescr) const;
  int GetSubGroupIndex(const TVexarisAssetsGroup* ASubGroup) const;
  TVexarisAssetsGroup* GetSubGroupByExtension(const std::string& AExt) const;
  TVexarisAsset* FindSubAsset(const std::string& AFilename, bool AStrictFilename) const;
  bool SubAssetExists(const std::string& AFilename, bool AStrictFilename) const;
  TVexarisAsset* AddSubAssetFromFile(const std::string& AFilename);
  TVexarisAsset* GetSubAssetFromId(int ASubGroup, const TGUID& AId);
  TVexarisAsset* GetSubAssetFromFile(int ASubGroup, const std::string& AFilename);
  TVexarisAsset* GetSubAssetFromStream(int ASubGroup, const std::string& AFilename, TStream* AStream);
  std::string Log(const std::string& AIndent) const;

protected:
  void SetFilename(const std::string& AValue);
  void SetCached(bool AValue) { FCached = AValue; }
  // The content entry: asset folder, "/", file-name part of Filename.
  std::string ContentEntry() const;
  std::string ContentEntry(const std::string& AFolder) const;
  // The package's archive when the asset sits in a group of a package; nullptr otherwise.
  TVexarisArchiveReference* PackageArchive() const;

private:
  friend class TVexarisAssetsGroup;
  TVexarisAssetsGroup* FGroup;
  std::unique_ptr<TVexarisAssetsGroupCollection> FSubGroups;
  TGUID FId;
  std::string FFilename;
  std::string FExtension;
  bool FCached = false;
  bool FIsStandalone = false;
  int FReadingFromArchive = 0;
  TAssetState FState = asUndef;
};

// ---- Groups -----------------------------------------------------------------------------------
// The assets of a group keyed by id, in a fixed order (insertion order) while unchanged.
class TVexarisAssetDictionary : public TObject {
public:
  int Count() const { return int(FList.size()); }
  bool ContainsKey(const TGUID& AId) const { return FMap.count(AId) != 0; }
  TVexarisAsset* Find(const TGUID& AId) const;
  std::vector<TVexarisAsset*> Values() const;
  // The first asset, in dictionary order, of that file name: the whole Filename equal to
  // AFilename when AStrict, else the file-name parts equal.
  TVexarisAsset* FindByFilename(const std::string& AFilename, bool AStrict) const;

private:
  friend class TVexarisAssetsGroup;
  friend class TVexarisAsset;
  void Entered(TVexarisAsset* AAsset);
  void Removed(TVexarisAsset* AAsset);
  // After the list was emptied or an asset in it renamed: the name index is built again when asked.
  void NamesChanged() const;

  std::vector<std::unique_ptr<TVexarisAsset>> FList;
  std::unordered_map<TGUID, TVexarisAsset*> FMap;
  // File-name part of Filename to the assets bearing it, in dictionary order, so a look-up by
  // name (every import makes one) costs the same however many assets the group holds.
  mutable std::unordered_map<std::string, std::vector<TVexarisAsset*>> FByName;
  mutable bool FByNameBuilt = false;
};

class TVexarisAssetsGroup : public TCollectionItem {
public:
  explicit TVexarisAssetsGroup(TCollection* ACollection);
  TVexarisAssetsGroup(TCollection* ACollection, TVexarisAssetClass AAssetClass);
  ~TVexarisAssetsGroup() override;

  void Initialize(TVexarisAssetClass AAssetClass);
  void Assign(const TPersistent* ASrc) override;

  TVexarisAssetsPackage* GetPackage() const;
  TVexarisAssetsPackage* Package() const { return GetPackage(); }
  TVexarisAsset* OwnerAsset() const { return FOwnerAsset; }
  void SetOwnerAsset(TVexarisAsset* AValue) { FOwnerAsset = AValue; }
  int GetGroupIndex() const;
  const TVexarisAssetDictionary& Assets() const { return FAssets; }
  TVexarisAssetClass AssetClass() const { return FAssetClass; }
  void SetAssetClass(TVexarisAssetClass AValue) { FAssetClass = AValue; }
  std::string GetAssetClassName();
  void SetAssetClassName(const std::string& AValue);

  std::string GetArchivePath() const;
  static std::string GetArchiveJsonPath(const std::string& APath) { return APath + "/group.json"; }
  void SaveToArchive(TVexarisArchiveReference* AArchive);
  static TVexarisAssetsGroup* CreateFromArchive(TVexarisAssetsGroupCollection* ACollection,
                                                TVexarisArchiveReference* AArchive, const std::string& APath);

  bool AddAsset(TVexarisAsset* AAsset);
  TVexarisAsset* GetAssetFromId(const TGUID& AId) const;
  TVexarisAsset* FindAssetByFilename(const std::string& AFilename, bool AStrictFilename) const;
  TVexarisAsset* GetAssetFromFile(const std::string& AFilename, bool AStrictFilename);
  TVexarisAsset* GetAssetFromStream(const std::string& AFilename, TStream* AStream, bool AStrictFilename);
  TVexarisAsset* AddEmptyAsset(const std::string& AFileName, bool AStrictFileName);
  TVexarisAsset* AddEmptyAsset(const TGUID& AId);
  void Clear(bool ADeleteInArchive);
  void Delete() { Clear(true); }
  std::int64_t GetSize() const;
  std::unique_ptr<TJSONObject> ToJSON() const;
  void FromJSON(const TJSONObject& AValue);
  std::string Log(const std::string& AIndent) const;

  // Enters a newly made asset of this group's kind (the kinds' class-level imports).
  void EnterAsset(TVexarisAsset* AAsset);
  // Takes an asset out of the dictionary and frees it, with its events.
  void RemoveAsset(const TGUID& AId);

protected:
  std::string GetDisplayName() const override { return FDescr; }
  void DoSetDisplayName(const std::string& AValue) override { FDescr = AValue; }

private:
  void Notify(TVexarisPackageEvent AEvent, bool AAfter, TObject* AItem) const;
  void FreeAsset(std::unique_ptr<TVexarisAsset> AAsset);

  std::string FDescr;
  TVexarisAsset* FOwnerAsset = nullptr;
  TVexarisAssetClass FAssetClass = nullptr;
  TVexarisAssetDictionary FAssets;
};

class TVexarisAssetsGroupCollection : public TOwnedCollection {
public:
  explicit TVexarisAssetsGroupCollection(TPersistent* AOwner);
  // Frees the groups while the collection still knows its owner.
  ~TVexarisAssetsGroupCollection() override { Clear(); }
  // The package of the owner (for an asset: of its group, recursively).
  TVexarisAssetsPackage* Package() const;
  TVexarisAssetsGroup* Groups(int AIndex) const { return ItemAs<TVexarisAssetsGroup>(AIndex); }
};

// ---- Packages ---------------------------------------------------------------------------------
// Texture definitions reach the package through IVexarisAssetsPackage.
class TVexarisAssetsPackage : public TCollectionItem, public IVexarisAssetsPackage {
public:
  explicit TVexarisAssetsPackage(TCollection* ACollection);
  ~TVexarisAssetsPackage() override;

  void Initialize();
  void Assign(const TPersistent* ASrc) override;

  TVexarisAssetsManager* GetManager() const;
  TVexarisAssetsManager* Manager() const { return GetManager(); }
  const TGUID& GUID() const { return FGUID; }
  TVexarisAssetsGroupCollection* Groups() const { return FGroups.get(); }
  void SetGroups(const TVexarisAssetsGroupCollection* AValue);
  const std::string& GetFilename() const { return FFilename; }
  const std::string& Filename() const { return FFilename; }
  void SetFilename(const std::string& AValue);
  TVexarisArchiveReference* GetArchive();
  TVexarisArchiveReference* Archive() { return GetArchive(); }
  bool HasArchive() const { return FArchive != nullptr; }
  // The archive reference when bound, without making one.
  TVexarisArchiveReference* CurrentArchive() const { return FArchive; }
  void Close();

  const TOnPackageEvent& OnModifyBefore() const { return FOnModifyBefore; }
  const TOnPackageEvent& OnModifyAfter() const { return FOnModifyAfter; }
  void SetOnModifyBefore(TOnPackageEvent AValue) { FOnModifyBefore = std::move(AValue); }
  void SetOnModifyAfter(TOnPackageEvent AValue) { FOnModifyAfter = std::move(AValue); }
  void SetOnModify(TOnPackageEvent AValue) { FOnModifyAfter = std::move(AValue); }
  // Sends AEvent to the before or after handler (a handler not assigned is skipped).
  void DoModify(TVexarisPackageEvent AEvent, bool AAfter, TObject* AItem);

  TVexarisAssetsGroup* AddGroup(TVexarisAssetClass AClass);
  void RemoveGroup(int AIdx);
  void RemoveGroup(const std::string& ADescr);
  void ClearGroup(int AIdx, bool ADeleteInArchive);
  TVexarisAssetsGroup* GetGroup(int AIdx) const;
  TVexarisAssetsGroup* GetGroup(const std::string& ADescr) const;
  int GetGroupIndex(const std::string& ADescr) const;
  int GetGroupIndex(const TVexarisAssetsGroup* AGroup) const;
  TVexarisAssetsGroup* GetGroupByExtension(const std::string& AExt) const;
  std::int64_t GetSize() const;
  std::string Log() const;

  void Clear(bool ADeleteInArchive);
  void Delete() { Clear(true); }
  // A missing file is an error unless ACreate: then an empty archive file is made there.
  void LoadFromFile(const std::string& AFilename, bool ACreate = false);
  void LoadFromStream(TStream* AStream);
  void SaveToFile(const std::string& AFilename);
  void SaveToStream(TStream* AStream);
  void Refresh();

  TVexarisAsset* FindAsset(const std::string& AFilename, bool AStrictFilename) const;
  bool AssetExists(const std::string& AFilename) const { return FindAsset(AFilename, false) != nullptr; }
  TVexarisAsset* FindAssetByArchivePath(const std::string& APath) const;
  TVexarisAsset* AddAssetFromFile(const std::string& AFilename);
  TVexarisAsset* GetAssetFromId(int AGroup, const TGUID& AId) const;
  TVexarisAsset* GetOwnerAssetFromId(TVexarisAsset* AOwner, int AGroup, const TGUID& AId) const;
  TVexarisAsset* GetOwnerAssetFromId(std::nullptr_t, int AGroup, const TGUID& AId) const {
    return GetAssetFromId(AGroup, AId);
  }
  // AOwner must be an asset of this package or nil.
  TObject* GetOwnerAssetFromId(TObject* AOwner, int AGroup, const TGUID& AId) const override;
  // A new empty asset AId in AOwner's sub-group AGroup (the package's group AGroup without owner);
  // an index that finds no group raises as GetOwnerAssetFromId.
  TObject* AddEmptyAsset(TObject* AOwner, int AGroup, const TGUID& AId) override;
  TVexarisAsset* GetAssetFromFile(int AGroup, const std::string& AFilename);
  TVexarisAsset* GetAssetFromFile(const std::string& AGroupName, const std::string& AFilename);
  TVexarisAsset* GetOwnerAssetFromFile(TVexarisAsset* AOwner, int AGroup, const std::string& AFilename);
  TVexarisAsset* GetAssetFromStream(int AGroup, const std::string& AFilename, TStream* AStream);
  TVexarisAsset* GetOwnerAssetFromStream(TVexarisAsset* AOwner, int AGroup, const std::string& AFilename,
                                         TStream* AStream);

  // Load options for the model assets of this package; a copy is kept.
  void SetUserLoadOptions(const TVexarisLoadOptions& AOpts);
  // Clears every field (strings empty, references nil, flags false, numbers 0).
  void UnsetUserLoadOptions();
  bool UserLoadOptionsActive() const { return FUserOptionsSet; }
  const TVexarisLoadOptions& UserLoadOptions() const { return FUserOptions; }

  // The path variables of a package file name expanded ({HOME}, {ASSETS}, {DOCS}, {LIB}, {PUBLIC},
  // {DOWNLOADS}, {SHARED_DOCS}, {SHARED_DOWNLOADS}; ASCII case rules; others kept as written).
  static std::string ExpandPathVariables(const std::string& AText);
  static std::string ResolvePathVariable(const std::string& AVariable);
  static bool HasWriteAccess(const std::string& AFolder);

protected:
  std::string GetDisplayName() const override { return FDescr; }
  void DoSetDisplayName(const std::string& AValue) override;

private:
  void LoadArchiveContents();
  // Binds the package to ANewArchive (one count held) and reads it; on failure the package is
  // left exactly as it was.
  void LoadWith(TVexarisArchiveReference* ANewArchive, const std::string& ANewFilename);
  TVexarisArchiveReferences& References(const char* AMissingManager, const char* AMissingMap) const;
  std::string InMemoryId() const;

  TVexarisArchiveReference* FArchive = nullptr;
  std::string FFilename;
  TGUID FGUID;
  std::string FDescr;
  std::unique_ptr<TVexarisAssetsGroupCollection> FGroups;
  bool FUserOptionsSet = false;
  TVexarisLoadOptions FUserOptions;
  TOnPackageEvent FOnModifyBefore;
  TOnPackageEvent FOnModifyAfter;
  std::uint64_t FMemoryKey;
};

class TVexarisAssetsPackageCollection : public TOwnedCollection {
public:
  explicit TVexarisAssetsPackageCollection(TPersistent* AOwner);
  ~TVexarisAssetsPackageCollection() override { Clear(); }
  TVexarisAssetsManager* Manager() const;
  TVexarisAssetsPackage* Packages(int AIndex) const { return ItemAs<TVexarisAssetsPackage>(AIndex); }
};

// ---- Manager ----------------------------------------------------------------------------------
class TVexarisAssetsManager : public TComponent {
public:
  explicit TVexarisAssetsManager(TComponent* AOwner);
  ~TVexarisAssetsManager() override;

  TVexarisArchiveReferences* ArchiveReferences() const { return FArchiveReferences.get(); }
  TVexarisLevelOfDetail LOD() const { return FLOD; }
  void SetLOD(TVexarisLevelOfDetail AValue) { FLOD = AValue; }
  TVexarisAssetsPackageCollection* Packages() const { return FPackages.get(); }
  void SetPackages(const TVexarisAssetsPackageCollection* AValue);

  void Refresh();
  virtual std::int64_t GetSize() const;
  virtual TVexarisAssetsPackage* AddEmptyPackage(const std::string& ADescr);
  virtual int GetPackageIndex(const TGUID& AGUID) const;
  virtual int GetPackageIndex(const std::string& ADescr) const;
  virtual TVexarisAssetsPackage* GetPackage(const TGUID& AGUID) const;
  virtual TVexarisAssetsPackage* GetPackage(const std::string& ADescr) const;
  virtual void RemovePackage(const TGUID& AGUID);
  virtual void RemovePackage(const std::string& ADescr);
  void ClearPackages();
  // A missing file is an error unless ACreate (then an empty package file is made there).
  virtual TVexarisAssetsPackage* LoadPackageFromFile(const std::string& AFilename, bool ACreate = false);

protected:
  void Loaded() override { TComponent::Loaded(); }

private:
  std::unique_ptr<TVexarisArchiveReferences> FArchiveReferences;
  TVexarisLevelOfDetail FLOD = TVexarisLevelOfDetail::LowQuality;
  std::unique_ptr<TVexarisAssetsPackageCollection> FPackages;
};

// ---- Texture assets ---------------------------------------------------------------------------
// The texture assets of the definitions: texture definitions see them through
// IVexarisTextureAsset; the unit installs the class as the definitions' texture-asset factory.
class TVexarisTextureAsset : public TVexarisAsset, public IVexarisTextureAsset {
public:
  explicit TVexarisTextureAsset(TVexarisAssetsGroup* AGroup);
  ~TVexarisTextureAsset() override;
  static TVexarisAssetClass ClassInfo();
  TVexarisAssetClass AssetClass() const override { return ClassInfo(); }

  const std::string& OriginalFilename() const { return FOriginalFilename; }
  TBitmap* Bitmap() { return GetBitmap(); }
  TBitmap* GetBitmap() override;
  // The PNG entry of the asset decoded into a new bitmap (the caller owns it); nullptr when the
  // archive holds none.
  std::unique_ptr<TBitmap> LoadBitmapFromArchive(TVexarisArchiveReference* AArchive);
  void ImportFromCachedBitmap(const std::string& AFilename, std::unique_ptr<TBitmap> ABitmap);

  void SaveToArchive(TVexarisArchiveReference* AArchive, const std::string& AGroupPath) override;
  using TVexarisAsset::ImportFromFile;
  void ImportFromStream(const std::string& AFilename, TStream* AStream, TAssetImportFlags AFlags) override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  void FromJSON(const TJSONObject& AValue) override;

  // IVexarisTextureAsset
  std::string GetOriginalFilename() const override { return FOriginalFilename; }
  std::string GetFilename() const override { return AssetExtractFileName(Filename()); }
  bool GetIsStandalone() const override { return IsStandalone(); }
  void SetIsStandalone(bool AValue) override { TVexarisAsset::SetIsStandalone(AValue); }
  bool GetCached() const override { return Cached(); }
  // Takes ABitmap only when it returns normally.
  void ImportFromCachedBitmap(const std::string& AFilename, TBitmap* ABitmap) override;
  void ImportFromFile(const std::string& AFilename) override { ImportFromFile(AFilename, TAssetImportFlags()); }
  void ImportFromStream(const std::string& AFilename, TStream* AStream) override {
    ImportFromStream(AFilename, AStream, TAssetImportFlags());
  }

  // The texture limits of the loader running on the calling thread ((0, 0) and no loader: none).
  static TPoint CurrentTextureLimits();

private:
  void SetCachedBitmap(std::unique_ptr<TBitmap> ABitmap);

  std::string FOriginalFilename;
  std::unique_ptr<TBitmap> FCachedBitmap;
  // The original file name came from the user (an import), not from a package descriptor.
  bool FOriginalFromUser = false;
  // The content was re-imported and the archive entry is out of date.
  bool FContentDirty = false;
};

// Scales ABitmap down to fit ALimits keeping its aspect (width first, then height, each taken in
// single precision); a limit of 0 or less leaves its side unbounded and no side becomes 0. True
// when resized.
bool LimitBitmapSize(TBitmap& ABitmap, TPoint ALimits);

// ---- Model assets -------------------------------------------------------------------------------
// How a model asset reads and writes its model file: the model file format installs both (the
// asset packages sit below it). Read returns a definition from the loader registry for the
// stream and options; Write stores a definition as the asset's archive entry.
struct TVexarisModelAssetIO {
  std::function<TModelDef*(TStream* AStream, const TVexarisLoadOptions& AOptions)> Read;
  std::function<void(TModelDef* AModel, TStream* AStream)> Write;
};
void SetModelAssetIO(TVexarisModelAssetIO AIO);

class TVexarisModelAsset : public TVexarisAsset {
public:
  explicit TVexarisModelAsset(TVexarisAssetsGroup* AGroup);
  ~TVexarisModelAsset() override;
  static TVexarisAssetClass ClassInfo();
  TVexarisAssetClass AssetClass() const override { return ClassInfo(); }

  TModelDef* Model() const { return FModel.get(); }
  // Takes AValue (a different definition held before is freed), makes this asset its Asset and,
  // outside archive reading, writes the asset back into its package.
  void SetModel(TModelDef* AValue);

  void SaveToArchive(TVexarisArchiveReference* AArchive, const std::string& AGroupPath) override;
  void LoadFromArchive(TVexarisArchiveReference* AArchive, const std::string& AAssetPath) override;
  void ImportFromStream(const std::string& AFilename, TStream* AStream, TAssetImportFlags AFlags) override;
  std::int64_t GetSize() const override;
  // The options this asset reads its model with: the package's user load options when set.
  TVexarisLoadOptions LoadOptions() const;

private:
  std::unique_ptr<TModelDef> FModel;
};

// ---- Stream assets ----------------------------------------------------------------------------
class TVexarisStreamAsset : public TVexarisAsset {
public:
  explicit TVexarisStreamAsset(TVexarisAssetsGroup* AGroup);
  ~TVexarisStreamAsset() override;
  static TVexarisAssetClass ClassInfo();
  TVexarisAssetClass AssetClass() const override { return ClassInfo(); }

  TMemoryStream* Stream() const { return FStream.get(); }
  void SaveToArchive(TVexarisArchiveReference* AArchive, const std::string& AGroupPath) override;
  void LoadFromArchive(TVexarisArchiveReference* AArchive, const std::string& AAssetPath) override;
  void ImportFromStream(const std::string& AFilename, TStream* AStream, TAssetImportFlags AFlags) override;
  std::int64_t GetSize() const override;

private:
  std::unique_ptr<TMemoryStream> FStream;
};

#define VEXARIS_STREAM_ASSET_KIND(Name)                                                \
  class Name : public TVexarisStreamAsset {                                            \
  public:                                                                              \
    using TVexarisStreamAsset::TVexarisStreamAsset;                                    \
    static TVexarisAssetClass ClassInfo();                                             \
    TVexarisAssetClass AssetClass() const override { return ClassInfo(); }             \
  }

VEXARIS_STREAM_ASSET_KIND(TVexarisAudioAsset);
VEXARIS_STREAM_ASSET_KIND(TVexarisVideoAsset);
VEXARIS_STREAM_ASSET_KIND(TVexarisMiscAsset);
VEXARIS_STREAM_ASSET_KIND(TVexarisScriptAsset);
VEXARIS_STREAM_ASSET_KIND(TVexarisPrefabAsset);

class TVexarisDialogueAsset : public TVexarisStreamAsset {
public:
  explicit TVexarisDialogueAsset(TVexarisAssetsGroup* AGroup);
  ~TVexarisDialogueAsset() override;
  static TVexarisAssetClass ClassInfo();
  TVexarisAssetClass AssetClass() const override { return ClassInfo(); }
  TVexarisDialogueSystem* DialogueSystem();

private:
  std::unique_ptr<TVexarisDialogueSystem> FDialogueSystem;
};

class TVexarisInventoryAsset : public TVexarisStreamAsset {
public:
  explicit TVexarisInventoryAsset(TVexarisAssetsGroup* AGroup);
  ~TVexarisInventoryAsset() override;
  static TVexarisAssetClass ClassInfo();
  TVexarisAssetClass AssetClass() const override { return ClassInfo(); }
  TVexarisInventory* Inventory();

private:
  std::unique_ptr<TVexarisInventory> FInventory;
};

class TVexarisSkillsAsset : public TVexarisStreamAsset {
public:
  explicit TVexarisSkillsAsset(TVexarisAssetsGroup* AGroup);
  ~TVexarisSkillsAsset() override;
  static TVexarisAssetClass ClassInfo();
  TVexarisAssetClass AssetClass() const override { return ClassInfo(); }
  TVexarisSkillSystem* SkillSystem();

private:
  std::unique_ptr<TVexarisSkillSystem> FSkillSystem;
};

}  // namespace Vexaris
