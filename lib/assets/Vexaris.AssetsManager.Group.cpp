// Asset groups: the assets of one kind, their descriptor and their clearing.
#include <algorithm>

#include "assets/Vexaris.AssetsManager.Internal.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Format.h"
#include "rtl/Log.h"
#include "rtl/WorkCount.h"

namespace Vexaris {

// ---- Dictionary ---------------------------------------------------------------------------------

TVexarisAsset* TVexarisAssetDictionary::Find(const TGUID& AId) const {
  // FMap only points to assets; FList owns them. Both must change together, or this returns a
  // freed asset.
  const auto It = FMap.find(AId);
  return It == FMap.end() ? nullptr : It->second;
}

// Returns a copy of the pointers in list order, so a caller can loop over it while the dictionary
// changes. The assets remain owned by FList.
std::vector<TVexarisAsset*> TVexarisAssetDictionary::Values() const {
  std::vector<TVexarisAsset*> Result;
  Result.reserve(FList.size());
  for (const auto& A : FList) Result.push_back(A.get());
  return Result;
}

TVexarisAsset* TVexarisAssetDictionary::FindByFilename(const std::string& AFilename, bool AStrict) const {
  // The name index is built on the first look-up and then kept current by Entered and Removed.
  // Even this const method may therefore write to the dictionary.
  if (!FByNameBuilt) {
    FByName.clear();
    for (const auto& A : FList) FByName[AssetExtractFileName(A->Filename())].push_back(A.get());
    WorkCount::Add(WorkCount::TWork::ItemsMade, FList.size());
    FByNameBuilt = true;
  }
  const std::string Name = AssetExtractFileName(AFilename);
  const auto It = FByName.find(Name);
  if (It == FByName.end()) return nullptr;
  // Every asset listed has that file-name part; a strict look-up wants the whole name equal.
  for (TVexarisAsset* A : It->second) {
    WorkCount::Add(WorkCount::TWork::Comparisons);
    // With "tex/wood.png" and "old/wood.png" entered in that order, both sit under "wood.png". A
    // strict search for "old/wood.png" skips the first and returns the second; a loose one returns
    // the first.
    if (!AStrict || A->Filename() == AFilename) return A;
  }
  return nullptr;
}

void TVexarisAssetDictionary::Entered(TVexarisAsset* AAsset) {
  // Before the index exists there is nothing to do, as the first look-up reads FList in full.
  if (FByNameBuilt) FByName[AssetExtractFileName(AAsset->Filename())].push_back(AAsset);
}

void TVexarisAssetDictionary::Removed(TVexarisAsset* AAsset) {
  if (!FByNameBuilt) return;
  // Finds the bucket through the asset's present filename, so the asset must still be alive and
  // its name unchanged since it was indexed. After a rename, NamesChanged has to drop the index.
  const auto It = FByName.find(AssetExtractFileName(AAsset->Filename()));
  if (It == FByName.end()) return;
  auto& Bearers = It->second;
  Bearers.erase(std::remove(Bearers.begin(), Bearers.end(), AAsset), Bearers.end());
  if (Bearers.empty()) FByName.erase(It);
}

void TVexarisAssetDictionary::NamesChanged() const {
  // Drops the whole index; the next FindByFilename rebuilds it from FList.
  FByNameBuilt = false;
  FByName.clear();
}

// ---- Group collection ---------------------------------------------------------------------------

TVexarisAssetsGroupCollection::TVexarisAssetsGroupCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TCollection::ItemClassOf<TVexarisAssetsGroup>()) {}

TVexarisAssetsPackage* TVexarisAssetsGroupCollection::Package() const {
  TPersistent* O = Owner();
  if (auto* P = dynamic_cast<TVexarisAssetsPackage*>(O)) return P;
  if (auto* A = dynamic_cast<TVexarisAsset*>(O)) {
    if (!A->Group()) throw Exception("Unexpected group collection owner. Asset owner set, but group not assigned");
    // For groups held by an asset, this climbs through the asset's own group, level by level,
    // until a collection owned by a package is reached.
    return A->Group()->GetPackage();
  }
  if (!O) throw Exception("Unexpected group collection owner. Only package or asset allowed, but not assigned");
  throw Exception("Unexpected group collection owner. Only package or asset allowed, but " + O->ClassName() + " found");
}

namespace {

// The package a group reports to, without raising (for destruction, which must not fail).
TVexarisAssetsPackage* QuietPackage(const TVexarisAssetsGroup& AGroup) {
  try {
    return AGroup.GetPackage();
  } catch (const Exception&) {
    return nullptr;
  }
}

}  // namespace

// ---- Group --------------------------------------------------------------------------------------

TVexarisAssetsGroup::TVexarisAssetsGroup(TCollection* ACollection) : TCollectionItem(ACollection) {}

TVexarisAssetsGroup::TVexarisAssetsGroup(TCollection* ACollection, TVexarisAssetClass AAssetClass)
    : TCollectionItem(ACollection) {
  Initialize(AAssetClass);
}

TVexarisAssetsGroup::~TVexarisAssetsGroup() {
  // As Clear(False), with events only where the package is still reachable.
  TVexarisAssetsPackage* Package = QuietPackage(*this);
  auto Send = [&](TVexarisPackageEvent AEvent, bool AAfter, TObject* AItem) {
    if (!Package) return;
    // A destructor must not let an exception out, as that would end the program, so a failing
    // event is logged and the freeing goes on.
    try {
      Package->DoModify(AEvent, AAfter, AItem);
    } catch (const std::exception& E) {
      Log::d(std::string("<ERROR> package event failed while a group was freed: ") + E.what());
    }
  };
  Send(TVexarisPackageEvent::GroupClear, false, this);
  Send(TVexarisPackageEvent::AssetClear, false, &FAssets);
  // The assets move to a local list first, so a handler that looks at FAssets during the events
  // below finds it empty rather than half freed.
  std::vector<std::unique_ptr<TVexarisAsset>> List = std::move(FAssets.FList);
  FAssets.FList.clear();
  FAssets.FMap.clear();
  FAssets.NamesChanged();
  for (auto& A : List) {
    Send(TVexarisPackageEvent::AssetRemove, false, A.get());
    // Freed between the two events, so the second can only pass null.
    A.reset();
    Send(TVexarisPackageEvent::AssetRemove, true, nullptr);
  }
  Send(TVexarisPackageEvent::AssetClear, true, &FAssets);
  Send(TVexarisPackageEvent::GroupClear, true, this);
}

void TVexarisAssetsGroup::Initialize(TVexarisAssetClass AAssetClass) { FAssetClass = AAssetClass; }

TVexarisAssetsPackage* TVexarisAssetsGroup::GetPackage() const {
  auto* C = dynamic_cast<TVexarisAssetsGroupCollection*>(Collection());
  // Gives null for a group outside a group collection, but still raises when the collection has an
  // unexpected owner. QuietPackage turns that case into null too.
  return C ? C->Package() : nullptr;
}

void TVexarisAssetsGroup::Notify(TVexarisPackageEvent AEvent, bool AAfter, TObject* AItem) const {
  // Without a package nothing is sent. Unlike in the destructor, whatever DoModify raises reaches
  // the caller, so an exception from a "before" event stops the operation that sent it.
  if (TVexarisAssetsPackage* P = GetPackage()) P->DoModify(AEvent, AAfter, AItem);
}

int TVexarisAssetsGroup::GetGroupIndex() const {
  TVexarisAssetsPackage* P = GetPackage();
  // The position is looked up by FDescr, so it depends on the group's name.
  return P ? P->GetGroupIndex(FDescr) : -1;
}

void TVexarisAssetsGroup::Assign(const TPersistent* ASrc) {
  const auto* Src = dynamic_cast<const TVexarisAssetsGroup*>(ASrc);
  if (!Src) {
    // Other kinds of source are left to the base class.
    TCollectionItem::Assign(ASrc);
    return;
  }
  Notify(TVexarisPackageEvent::GroupAssign, false, this);
  FDescr = Src->FDescr;
  FOwnerAsset = Src->FOwnerAsset;
  // The source's class replaces this one's, and AddAsset insists on assets of exactly that class,
  // so the present assets are dropped below. The source's assets are not copied.
  FAssetClass = Src->FAssetClass;
  Notify(TVexarisPackageEvent::AssetClear, false, &FAssets);
  std::vector<std::unique_ptr<TVexarisAsset>> List = std::move(FAssets.FList);
  FAssets.FList.clear();
  FAssets.FMap.clear();
  FAssets.NamesChanged();
  for (auto& A : List) FreeAsset(std::move(A));
  Notify(TVexarisPackageEvent::AssetClear, true, &FAssets);
  Notify(TVexarisPackageEvent::GroupAssign, true, this);
}

void TVexarisAssetsGroup::FreeAsset(std::unique_ptr<TVexarisAsset> AAsset) {
  // Handlers that need the asset must use this first event; the second comes after it is destroyed
  // and carries null. If this one raises, AAsset still frees the asset.
  Notify(TVexarisPackageEvent::AssetRemove, false, AAsset.get());
  AAsset.reset();
  Notify(TVexarisPackageEvent::AssetRemove, true, nullptr);
}

std::string TVexarisAssetsGroup::GetAssetClassName() {
  // A class already set wins over the group's position.
  if (FAssetClass) return FAssetClass->ClassName;
  const int Index = GetGroupIndex();
  const auto& Defaults = DefaultAssetClasses();
  if (Index >= 0 && Index < int(Defaults.size())) {
    // The derived class is stored, so a later change of position no longer affects the answer.
    FAssetClass = Defaults[std::size_t(Index)];
    return FAssetClass->ClassName;
  }
  // Nothing is stored here, so a later call tries again once the group has a usable index.
  return "TVexarisAsset";
}

void TVexarisAssetsGroup::SetAssetClassName(const std::string& AValue) {
  // Needed because the registry is asked directly on the next line, perhaps before any class is
  // registered.
  InitializeAssetsManagerUnit();
  if (!TClassRegistry::GetClass(AValue)) {
    // A name the registry does not know falls back to the base class. A name it knows that is no
    // asset class leaves FAssetClass as it was.
    FAssetClass = TVexarisAsset::ClassInfo();
    return;
  }
  if (TVexarisAssetClass C = FindAssetClass(AValue)) FAssetClass = C;
}

std::string TVexarisAssetsGroup::GetArchivePath() const {
  // A group inside an asset sits under that asset's folder: with an owner path of "Models/x" and
  // FDescr "Textures" the result is "Models/x/Textures".
  return FOwnerAsset ? FOwnerAsset->GetArchivePath() + "/" + FDescr : FDescr;
}

void TVexarisAssetsGroup::SaveToArchive(TVexarisArchiveReference* AArchive) {
  if (!AArchive) return;
  // Checked before the first write, so a refused name leaves the archive unchanged.
  if (!IsValidGroupName(FDescr)) throw EVexarisAssetsException("invalid group name \"" + FDescr + "\"");
  std::unique_ptr<TJSONObject> J = ToJSON();
  const std::string JsonPath = GetArchiveJsonPath(GetArchivePath());
  // Goes into the saved text only; ToJSON does not include it and FromJSON does not read it.
  J->AddPair("path", JsonPath);
  WriteDescriptor(*AArchive, JsonPath, *J);
  const std::string Path = GetArchivePath();
  for (TVexarisAsset* A : FAssets.Values()) A->SaveToArchive(AArchive, Path);
}

TVexarisAssetsGroup* TVexarisAssetsGroup::CreateFromArchive(TVexarisAssetsGroupCollection* ACollection,
                                                            TVexarisArchiveReference* AArchive,
                                                            const std::string& APath) {
  if (!AArchive || !ACollection) return nullptr;
  const std::string JsonPath = GetArchiveJsonPath(APath);
  // A missing or unreadable descriptor, or one without a known class, gives null, so the caller
  // must test the result.
  if (!AArchive->FileExists(JsonPath)) return nullptr;
  std::unique_ptr<TJSONObject> J = ReadDescriptor(*AArchive, JsonPath);
  if (!J) return nullptr;
  TJSONValue* ClassName = J->GetValue("AssetClass");
  if (!ClassName) return nullptr;
  TVexarisAssetClass Class = FindAssetClass(ClassName->Value());
  if (!Class) return nullptr;
  auto* Group = new TVexarisAssetsGroup(ACollection, Class);
  // Raises when "Id" is missing, unlike the checks above, which return null.
  Group->FromJSON(*J);
  // The group is named by its folder: a descriptor naming another folder would split its assets.
  const std::string Folder = SplitArchivePath(APath).back();
  if (Group->FDescr != Folder) {
    // An empty name is replaced silently; only a different one is logged. For path "Models" and
    // descriptor name "Old", the group ends up as "Models".
    if (!Group->FDescr.empty())
      Log::d("<WARNING> group descriptor \"" + JsonPath + "\" names \"" + Group->FDescr + "\" - folder name kept");
    Group->FDescr = Folder;
  }
  return Group;
}

bool TVexarisAssetsGroup::AddAsset(TVexarisAsset* AAsset) {
  if (!AAsset) return false;
  // The classes must be identical; an asset of a derived class is refused as well.
  if (AAsset->AssetClass() != FAssetClass)
    throw EVexarisAssetsException(Format("failed to add existing asset - invalid group class %s <> %s",
                                         {FAssetClass ? FAssetClass->QualifiedName : std::string(),
                                          AAsset->AssetClass()->QualifiedName}));
  if (FAssets.ContainsKey(AAsset->Id())) {
    Log::d(Format("asset \"%s\" already exists in group \"%s\" - could be an asset loaded implicitly by another "
                  "asset (maybe a texture autoloaded by a model)",
                  {AAsset->Filename(), FDescr}));
    // On false, or when this method raises before the asset is stored, the asset still belongs to
    // the caller. On true the group owns it.
    return false;
  }
  Notify(TVexarisPackageEvent::AssetAdd, false, AAsset);
  FAssets.FMap.emplace(AAsset->Id(), AAsset);
  FAssets.FList.emplace_back(AAsset);
  FAssets.Entered(AAsset);
  Notify(TVexarisPackageEvent::AssetAdd, true, AAsset);
  return true;
}

void TVexarisAssetsGroup::EnterAsset(TVexarisAsset* AAsset) {
  // Takes ownership at once, so a duplicate id frees the asset before the exception reaches the
  // caller. This differs from AddAsset, which leaves a refused asset alone. No events are sent
  // here; callers send their own.
  std::unique_ptr<TVexarisAsset> Owned(AAsset);
  if (!AAsset) return;
  if (FAssets.ContainsKey(AAsset->Id())) throw EListError("Duplicates not allowed");
  FAssets.FMap.emplace(AAsset->Id(), AAsset);
  FAssets.FList.push_back(std::move(Owned));
  FAssets.Entered(AAsset);
}

void TVexarisAssetsGroup::RemoveAsset(const TGUID& AId) {
  const auto It = FAssets.FMap.find(AId);
  // An unknown id is ignored, without events.
  if (It == FAssets.FMap.end()) return;
  TVexarisAsset* A = It->second;
  FAssets.FMap.erase(It);
  // Has to come before FreeAsset, since it reads the asset's filename.
  FAssets.Removed(A);
  std::unique_ptr<TVexarisAsset> Owned;
  for (auto L = FAssets.FList.begin(); L != FAssets.FList.end(); ++L)
    if (L->get() == A) {
      Owned = std::move(*L);
      FAssets.FList.erase(L);
      break;
    }
  // By now neither map, list nor name index knows the asset, so handlers of the remove events see
  // the group without it.
  FreeAsset(std::move(Owned));
}

TVexarisAsset* TVexarisAssetsGroup::GetAssetFromId(const TGUID& AId) const { return FAssets.Find(AId); }

TVexarisAsset* TVexarisAssetsGroup::FindAssetByFilename(const std::string& AFilename, bool AStrictFilename) const {
  return FAssets.FindByFilename(AFilename, AStrictFilename);
}

TVexarisAsset* TVexarisAssetsGroup::GetAssetFromFile(const std::string& AFilename, bool AStrictFilename) {
  // An asset already present is returned without import or events.
  if (TVexarisAsset* Found = FindAssetByFilename(AFilename, AStrictFilename)) return Found;
  if (!FAssetClass) return nullptr;
  // Carries null because the asset does not exist yet. If the import raises, the matching second
  // event is not sent.
  Notify(TVexarisPackageEvent::AssetAdd, false, nullptr);
  TAssetImportFlags Flags;
  if (AStrictFilename) Flags.Include(StrictFileName);
  // The importer gets the group itself; this method does not enter the result, whereas
  // GetAssetFromStream does.
  TVexarisAsset* A = FAssetClass->ImportFromFile(this, AFilename, Flags);
  Notify(TVexarisPackageEvent::AssetAdd, true, A);
  return A;
}

TVexarisAsset* TVexarisAssetsGroup::GetAssetFromStream(const std::string& AFilename, TStream* AStream,
                                                       bool AStrictFilename) {
  if (TVexarisAsset* Found = FindAssetByFilename(AFilename, AStrictFilename)) return Found;
  if (!FAssetClass || !FAssetClass->Create) return nullptr;
  Notify(TVexarisPackageEvent::AssetAdd, false, nullptr);
  // Held by A until it is entered, so a failing import frees it and the group stays unchanged.
  std::unique_ptr<TVexarisAsset> A(FAssetClass->Create(this));
  TAssetImportFlags Flags;
  // Applies to the texture class and its descendants.
  if (FAssetClass->InheritsFrom(TVexarisTextureAsset::ClassInfo())) Flags.Include(Cached);
  if (AStrictFilename) Flags.Include(StrictFileName);
  A->ImportFromStream(AFilename, AStream, Flags);
  // Kept because release() empties A on the next line.
  TVexarisAsset* Result = A.get();
  EnterAsset(A.release());
  Notify(TVexarisPackageEvent::AssetAdd, true, Result);
  return Result;
}

TVexarisAsset* TVexarisAssetsGroup::AddEmptyAsset(const std::string& AFileName, bool AStrictFileName) {
  if (!FAssetClass || !FAssetClass->Create) return nullptr;
  Notify(TVexarisPackageEvent::AssetAdd, false, nullptr);
  std::unique_ptr<TVexarisAsset> A(FAssetClass->Create(this));
  // Named before it is entered, since Entered files it under its name. Loosely, "dir/a.txt"
  // becomes "a.txt". No search is made, so a second asset of the same name can arise.
  A->SetFilename(AStrictFileName ? AFileName : AssetExtractFileName(AFileName));
  TVexarisAsset* Result = A.get();
  EnterAsset(A.release());
  Notify(TVexarisPackageEvent::AssetAdd, true, Result);
  return Result;
}

TVexarisAsset* TVexarisAssetsGroup::AddEmptyAsset(const TGUID& AId) {
  if (!FAssetClass || !FAssetClass->Create) return nullptr;
  Notify(TVexarisPackageEvent::AssetAdd, false, nullptr);
  std::unique_ptr<TVexarisAsset> A(FAssetClass->Create(this));
  // The id must be set before EnterAsset, which uses it as the key; an id already in the group
  // raises there and the new asset is freed.
  A->SetId(AId);
  TVexarisAsset* Result = A.get();
  EnterAsset(A.release());
  Notify(TVexarisPackageEvent::AssetAdd, true, Result);
  return Result;
}

void TVexarisAssetsGroup::Clear(bool ADeleteInArchive) {
  Notify(TVexarisPackageEvent::GroupClear, false, this);
  TVexarisAssetsPackage* Package = GetPackage();
  // Without a package or a current archive, only the assets in memory are cleared, even if
  // ADeleteInArchive is set.
  TVexarisArchiveReference* Archive = Package ? Package->CurrentArchive() : nullptr;
  if (ADeleteInArchive && Archive) {
    InOneOperation(*Archive, [&] {
      // Archive entries go first, while the assets are still in place, as their paths are needed
      // to find the entries.
      for (TVexarisAsset* A : FAssets.Values()) {
        TVexarisAssetsGroupCollection* Subs = A->SubGroups();
        // Sub-groups are cleared before their collection is emptied, because each deletes its own
        // entries under this asset's folder.
        for (int I = 0; I < Subs->Count(); ++I) Subs->Groups(I)->Clear(true);
        Subs->Clear();
        const std::string Folder = A->GetArchivePath();
        Archive->DeleteFile(TVexarisAsset::GetArchiveJsonPath(Folder));
        // The data entry uses only the file-name part: an asset named "tex/wood.png" is deleted as
        // Folder + "/wood.png".
        Archive->DeleteFile(Folder + "/" + AssetExtractFileName(A->Filename()));
      }
      Archive->DeleteFile(GetArchiveJsonPath(GetArchivePath()));
    });
  }
  Notify(TVexarisPackageEvent::AssetClear, false, &FAssets);
  // Taken out first, so a handler that adds or clears meets a consistent dictionary.
  std::vector<std::unique_ptr<TVexarisAsset>> List = std::move(FAssets.FList);
  FAssets.FList.clear();
  FAssets.FMap.clear();
  FAssets.NamesChanged();
  for (auto& A : List) FreeAsset(std::move(A));
  Notify(TVexarisPackageEvent::AssetClear, true, &FAssets);
  Notify(TVexarisPackageEvent::GroupClear, true, this);
}

std::int64_t TVexarisAssetsGroup::GetSize() const {
  std::int64_t Size = std::int64_t(sizeof(*this)) + std::int64_t(sizeof(FAssets));
  // Each asset adds 16 to its own size, so assets of 100 and 50 bytes add 182 in all.
  for (const auto& A : FAssets.FList) Size += 16 + A->GetSize();
  return Size;
}

std::unique_ptr<TJSONObject> TVexarisAssetsGroup::ToJSON() const {
  auto J = std::make_unique<TJSONObject>();
  J->AddPair("Id", std::make_unique<TJSONNumber>(std::int32_t(ID())));
  J->AddPair("Descr", FDescr);
  J->AddPair("Version", "1.3");
  // CreateFromArchive passes this text to FindAssetClass, so it must be the qualified name the
  // class is registered under.
  if (FAssetClass) J->AddPair("AssetClass", FAssetClass->QualifiedName);
  return J;
}

void TVexarisAssetsGroup::FromJSON(const TJSONObject& AValue) {
  // Only the presence of "Id" is checked; its value is not taken over.
  if (!AValue.GetValue("Id")) throw EVexarisAssetsException("failed to read group from json - missing \"Id\" field");
  // Without "Descr" the present name stays. The class is not read here, as CreateFromArchive has
  // already set it.
  if (TJSONValue* Descr = AValue.GetValue("Descr")) FDescr = Descr->Value();
}

std::string TVexarisAssetsGroup::Log(const std::string& AIndent) const {
  // The cast is needed because GetAssetClassName may store a derived class, so even logging can
  // set FAssetClass.
  std::string Result = AIndent + FDescr + " (" + const_cast<TVexarisAssetsGroup*>(this)->GetAssetClassName() + ")\r\n";
  // The indent doubles with each level: two spaces become four for the assets, while an empty
  // indent keeps them flush left.
  for (const auto& A : FAssets.FList) Result += A->Log(AIndent + AIndent);
  return Result;
}

}  // namespace Vexaris
