// The asset base class: identity, descriptor, archive paths and sub-groups.
#include <algorithm>

#include "assets/Vexaris.AssetsManager.Internal.h"
#include "rtl/Format.h"
#include "rtl/Log.h"

namespace Vexaris {
namespace {

// Sub-assets nest inside their owners' folders; deeper nesting than this is refused.
constexpr std::size_t MaxAssetPathParts = 2 * 16;

}  // namespace

// The record is built on the first call and lives as long as the program, so the returned pointer
// can be kept and compared.
TVexarisAssetClass TVexarisAsset::ClassInfo() {
  static const TVexarisAssetClassInfo Info = [] {
    TVexarisAssetClassInfo I;
    I.QualifiedName = "Vexaris.AssetsManager.TVexarisAsset";
    I.ClassName = "TVexarisAsset";
    I.Abstract = true;
    I.Create = [](TVexarisAssetsGroup* AGroup) -> TVexarisAsset* { return new TVexarisAsset(AGroup); };
    return I;
  }();
  return &Info;
}

// A new asset gets a fresh id; FromJSON replaces it with the stored one when the asset comes from
// a descriptor.
TVexarisAsset::TVexarisAsset(TVexarisAssetsGroup* AGroup)
    : FGroup(AGroup), FSubGroups(std::make_unique<TVexarisAssetsGroupCollection>(this)), FId(TGUID::NewGuid()) {}

TVexarisAsset::~TVexarisAsset() {
  // The sub-groups free their assets; they still reach this asset while they go.
  if (FSubGroups) FSubGroups->Clear();
  FSubGroups.reset();
}

// Paths alternate group and asset: the group's path, a slash and the id. An asset without a group
// has just its id.
std::string TVexarisAsset::GetArchivePath() const {
  const std::string Id = FId.ToString();
  return FGroup ? FGroup->GetArchivePath() + "/" + Id : Id;
}

std::string TVexarisAsset::ContentEntry() const { return ContentEntry(GetArchivePath()); }

std::string TVexarisAsset::ContentEntry(const std::string& AFolder) const {
  // Only the file-name part is used, so folders in FFilename do not become folders in the archive.
  return AFolder + "/" + AssetExtractFileName(FFilename);
}

TVexarisArchiveReference* TVexarisAsset::PackageArchive() const {
  if (!FGroup) return nullptr;
  TVexarisAssetsPackage* Package = FGroup->GetPackage();
  return Package ? Package->GetArchive() : nullptr;
}

void TVexarisAsset::SaveToArchive(TVexarisArchiveReference* AArchive, const std::string& AGroupPath) {
  if (!AArchive) return;
  // The group's descriptor must exist, as loading makes a sub-group only where it finds one.
  // AGroupPath serves for this test alone; the asset's own path comes from GetArchivePath.
  if (FGroup && !AArchive->FileExists(TVexarisAssetsGroup::GetArchiveJsonPath(AGroupPath)))
    FGroup->SaveToArchive(AArchive);
  std::unique_ptr<TJSONObject> J = ToJSON();
  const std::string JsonPath = GetArchiveJsonPath(GetArchivePath());
  J->AddPair("path", JsonPath);
  WriteDescriptor(*AArchive, JsonPath, *J);
  // After the asset's own descriptor, each sub-group writes itself and what it holds.
  for (int I = 0; I < FSubGroups->Count(); ++I) FSubGroups->Groups(I)->SaveToArchive(AArchive);
}

// The base class has no content to load; CreateFromArchive calls this once the asset is in its
// group.
void TVexarisAsset::LoadFromArchive(TVexarisArchiveReference*, const std::string&) {}

// Builds the asset whose folder is APath, then everything below it by recursion. A missing
// descriptor or an unknown type gives null, while too deep a path or an invalid entry name throws.
TVexarisAsset* TVexarisAsset::CreateFromArchive(TVexarisArchiveReference* AArchive, TVexarisAssetsGroup* AGroup,
                                                const std::string& APath, const std::vector<std::string>* ANames) {
  if (!AArchive || !AGroup) return nullptr;
  const std::vector<std::string> Parts = SplitArchivePath(APath);
  // Each level adds two parts, a group and an asset, so 32 parts allow 16 levels. The test
  // precedes all reading and so bounds the recursion.
  if (Parts.size() > MaxAssetPathParts) throw EVexarisAssetsException("asset nesting too deep: " + APath);
  const std::string JsonPath = GetArchiveJsonPath(APath);
  if (!AArchive->FileExists(JsonPath)) return nullptr;
  std::unique_ptr<TJSONObject> J = ReadDescriptor(*AArchive, JsonPath);
  if (!J) return nullptr;
  TJSONValue* TypeValue = J->GetValue("Type");
  if (!TypeValue) return nullptr;
  TVexarisAssetClass Class = FindAssetClass(TypeValue->Value());
  if (!Class || !Class->Create) return nullptr;

  std::unique_ptr<TVexarisAsset> New(Class->Create(AGroup));
  // While this state is set, FromJSON refuses a bad file name instead of shortening it. It is
  // taken back on both ways out.
  New->SetState(asLoading);
  try {
    New->FromJSON(*J);
  } catch (...) {
    New->SetState(asLoaded);
    throw;
  }
  New->SetState(asLoaded);

  TVexarisAsset* Result = nullptr;
  // Until the group accepts the asset, the unique_ptr owns it and frees it if something throws. If
  // the group declines, the asset it already holds under that id is used instead.
  if (AGroup->AddAsset(New.get())) {
    Result = New.release();  // the group owns it now
    // Counted up for the time of the load only, and down again when it throws; the asset then
    // stays in its group.
    ++Result->FReadingFromArchive;
    try {
      Result->LoadFromArchive(AArchive, APath);
    } catch (...) {
      --Result->FReadingFromArchive;
      throw;
    }
    --Result->FReadingFromArchive;
  } else {
    Result = AGroup->GetAssetFromId(New->Id());
    New.reset();
  }
  if (!Result) return nullptr;

  // The sub-groups and sub-assets below the asset's folder: a range of the sorted names.
  const std::size_t L = Parts.size();
  std::vector<std::string> Listed;
  // The outermost call lists and sorts the names once and hands them down. A list passed in must
  // be sorted the same way, or the binary search below misses entries.
  if (!ANames) {
    Listed = AArchive->FileNames();
    std::sort(Listed.begin(), Listed.end());
    ANames = &Listed;
  }
  // The slash at the end keeps out a sibling whose name merely begins with the same characters.
  const std::string Folder = APath + "/";
  for (auto It = std::lower_bound(ANames->begin(), ANames->end(), Folder);
       It != ANames->end() && It->compare(0, Folder.size(), Folder) == 0; ++It) {
    const std::string& Name = *It;
    const std::vector<std::string> NameParts = SplitArchivePath(Name);
    // For "G/A", L is 2. "G/A/asset.json" has 3 parts and is skipped, "G/A/S/group.json" has 4 and
    // can create sub-group S, and "G/A/S/B/asset.json" has 5, which is L + 3, and loads sub-asset
    // B.
    if (NameParts.size() < L + 2) continue;
    if (!IsSafeArchiveName(Name)) throw EVexarisAssetsException("invalid entry name in package archive: " + Name);
    const std::string& S = NameParts[L];
    // The first name below a sub-group creates it and later ones find it. Its descriptor is looked
    // up directly, so it does not matter where "group.json" falls in the sort order.
    TVexarisAssetsGroup* Sub = Result->GetSubGroup(S);
    if (!Sub && IsValidGroupName(S) && AArchive->FileExists(APath + "/" + S + "/group.json")) {
      CheckGroupNameClash(*Result->SubGroups(), S, false);
      Sub = TVexarisAssetsGroup::CreateFromArchive(Result->SubGroups(), AArchive, APath + "/" + S);
      if (Sub) Sub->SetOwnerAsset(Result);
    }
    if (!Sub) continue;
    // Only direct sub-assets are loaded here; deeper ones have more parts and are reached by the
    // nested call for their owner.
    if (NameParts.size() == L + 3 && NameParts.back() == "asset.json")
      CreateFromArchive(AArchive, Sub, Name.substr(0, Name.size() - std::string("/asset.json").size()), ANames);
  }
  return Result;
}

TVexarisAssetClass TVexarisAsset::GetSupportedAssetClass(const std::string& AExt) {
  // The first class in the list that supports the extension wins; with no match the result is
  // null.
  for (TVexarisAssetClass C : DefaultAssetClasses())
    if (C->IsExtensionSupported(AExt)) return C;
  return nullptr;
}

void TVexarisAsset::ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags) {
  TFileStream File(AFilename, fmOpenRead | fmShareDenyNone);
  ImportFromStream(AFilename, &File, AFlags);
}

void TVexarisAsset::ImportFromStream(const std::string&, TStream*, TAssetImportFlags) {
  // Importing needs a derived class that overrides this.
  throw ENotImplemented("Abstract Error");
}

void TVexarisAsset::UpdateInArchive() {
  if (!FGroup) return;
  TVexarisArchiveReference* Archive = PackageArchive();
  if (!Archive) return;
  // One operation around the whole save, so a file archive is copied and replaced once instead of
  // for every entry.
  InOneOperation(*Archive, [&] { SaveToArchive(Archive, FGroup->GetArchivePath()); });
}

void TVexarisAsset::SetFilename(const std::string& AValue) {
  if (FFilename == AValue) return;
  FFilename = AValue;
  // The group finds its assets by name: one it holds now bears another.
  if (FGroup && FGroup->Assets().Find(FId) == this) FGroup->Assets().NamesChanged();
}

std::int64_t TVexarisAsset::GetSize() const {
  // An estimate: the object plus two bytes for each byte of the name, so a 10-byte name adds 20.
  // Sub-groups are not counted.
  return std::int64_t(sizeof(*this)) + 2 * std::int64_t(FFilename.size());
}

std::unique_ptr<TJSONObject> TVexarisAsset::ToJSON() const {
  auto J = std::make_unique<TJSONObject>();
  J->AddPair("Type", AssetClass()->QualifiedName);
  J->AddPair("Id", FId.ToString());
  J->AddPair("Version", "1.3");
  // Encoded here and decoded in FromJSON; the two must stay a pair.
  J->AddPair("Filename", AssetUrlEncode(FFilename));
  J->AddPair("Extension", FExtension);
  return J;
}

// The id is required. A missing file name or extension leaves the present value, and the type is
// not looked at, since CreateFromArchive has already chosen the class by it.
void TVexarisAsset::FromJSON(const TJSONObject& AValue) {
  TJSONValue* Id = AValue.GetValue("Id");
  if (!Id) throw Exception("failed to load asset - id not set");
  FId = TGUID::Create(Id->Value());
  if (TJSONValue* Name = AValue.GetValue("Filename")) {
    std::string Decoded = AssetUrlDecode(Name->Value());
    if (!IsSafeAssetFilename(Decoded)) {
      // A package descriptor (read while loading) naming such a file is refused; the descriptor
      // object of a model document, made by another tool, keeps only the file-name part.
      if (FState == asLoading || !IsSafeAssetFilename(AssetExtractFileName(Decoded)))
        throw EVexarisAssetsException("invalid asset file name in package: \"" + Decoded + "\"");
      Decoded = AssetExtractFileName(Decoded);
    }
    // Goes through the setter so that a group already holding this asset learns of the new name.
    SetFilename(Decoded);
  }
  if (TJSONValue* Ext = AValue.GetValue("Extension")) FExtension = Ext->Value();
}

// ---- Sub-groups -------------------------------------------------------------------------------

TVexarisAssetsGroup* TVexarisAsset::AddSubGroup(TVexarisAssetClass AClass) {
  if (!FSubGroups || !AClass) return nullptr;
  // A sub-group is known by its class's description, so asking twice for the same class returns
  // the first one rather than a duplicate.
  if (TVexarisAssetsGroup* Existing = GetSubGroup(AClass->GetGroupDescr())) return Existing;
  auto* Group = new TVexarisAssetsGroup(FSubGroups.get(), AClass);
  Group->SetOwnerAsset(this);
  Group->SetDisplayName(AClass->GetGroupDescr());
  return Group;
}

// An index out of range gives null, and deleting null does nothing. Pointers to the removed group
// are invalid afterwards.
void TVexarisAsset::RemoveSubGroup(int AIdx) { delete GetSubGroup(AIdx); }

void TVexarisAsset::RemoveSubGroup(const std::string& ADescr) { delete GetSubGroup(ADescr); }

void TVexarisAsset::ClearSubGroup(int AIdx) {
  // Empties the sub-group but does not delete it, unlike RemoveSubGroup.
  if (TVexarisAssetsGroup* G = GetSubGroup(AIdx)) G->Clear(false);
}

TVexarisAssetsGroup* TVexarisAsset::GetSubGroup(int AIdx) const {
  if (!FSubGroups || AIdx < 0 || AIdx >= FSubGroups->Count()) return nullptr;
  return FSubGroups->Groups(AIdx);
}

TVexarisAssetsGroup* TVexarisAsset::GetSubGroup(const std::string& ADescr) const {
  const int Index = GetSubGroupIndex(ADescr);
  return Index < 0 ? nullptr : FSubGroups->Groups(Index);
}

int TVexarisAsset::GetSubGroupIndex(const std::string& ADescr) const {
  if (!FSubGroups) return -1;
  // Compared exactly, upper and lower case included; the first match counts.
  for (int I = 0; I < FSubGroups->Count(); ++I)
    if (FSubGroups->Groups(I)->DisplayName() == ADescr) return I;
  return -1;
}

int TVexarisAsset::GetSubGroupIndex(const TVexarisAssetsGroup* ASubGroup) const {
  if (!FSubGroups) return -1;
  for (int I = 0; I < FSubGroups->Count(); ++I)
    if (FSubGroups->Groups(I) == ASubGroup) return I;
  return -1;
}

TVexarisAssetsGroup* TVexarisAsset::GetSubGroupByExtension(const std::string& AExt) const {
  if (!FSubGroups) return nullptr;
  const std::string Ext = LowerCase(AExt);
  for (int I = 0; I < FSubGroups->Count(); ++I) {
    TVexarisAssetsGroup* G = FSubGroups->Groups(I);
    // Sub-groups without a class are passed over, and the first one whose class supports the
    // extension is taken.
    if (G->AssetClass() && G->AssetClass()->IsExtensionSupported(Ext)) return G;
  }
  return nullptr;
}

TVexarisAsset* TVexarisAsset::FindSubAsset(const std::string& AFilename, bool AStrictFilename) const {
  // The extension picks a single sub-group, and only that one is searched.
  TVexarisAssetsGroup* G = GetSubGroupByExtension(AssetExtractFileExt(AFilename));
  return G ? G->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

bool TVexarisAsset::SubAssetExists(const std::string& AFilename, bool AStrictFilename) const {
  return FindSubAsset(AFilename, AStrictFilename) != nullptr;
}

TVexarisAsset* TVexarisAsset::AddSubAssetFromFile(const std::string& AFilename) {
  if (!FSubGroups) return nullptr;
  const std::string Ext = LowerCase(AssetExtractFileExt(AFilename));
  TVexarisAssetsGroup* G = GetSubGroupByExtension(Ext);
  // A sub-group that fits is reused. Otherwise the extension decides the class and a sub-group is
  // made for it; an extension no class supports throws before anything is added.
  if (!G) {
    TVexarisAssetClass C = GetSupportedAssetClass(Ext);
    if (!C)
      throw EVexarisAssetsException(
          Format("no valid asset subgroup for this media type found: %s [\"%s\"]", {AFilename, Ext}));
    G = AddSubGroup(C);
  }
  return G->GetAssetFromFile(AFilename, false);
}

TVexarisAsset* TVexarisAsset::GetSubAssetFromId(int ASubGroup, const TGUID& AId) {
  TVexarisAssetsGroup* G = GetSubGroup(ASubGroup);
  // InvalidGroup must not return, because the next line uses the null pointer; the same holds for
  // the two methods that follow.
  if (!G) InvalidGroup(ASubGroup, AId.ToString());
  return G->GetAssetFromId(AId);
}

TVexarisAsset* TVexarisAsset::GetSubAssetFromFile(int ASubGroup, const std::string& AFilename) {
  TVexarisAssetsGroup* G = GetSubGroup(ASubGroup);
  if (!G) InvalidGroup(ASubGroup, AFilename);
  return G->GetAssetFromFile(AFilename, false);
}

TVexarisAsset* TVexarisAsset::GetSubAssetFromStream(int ASubGroup, const std::string& AFilename, TStream* AStream) {
  TVexarisAssetsGroup* G = GetSubGroup(ASubGroup);
  if (!G) InvalidGroup(ASubGroup, AFilename);
  return G->GetAssetFromStream(AFilename, AStream, false);
}

std::string TVexarisAsset::Log(const std::string& AIndent) const {
  std::string Result = AIndent + FFilename + " (" + FExtension + ")\r\n";
  // The indent doubles with each call: two spaces here become four for the sub-groups. An empty
  // indent stays empty at every depth.
  for (int I = 0; I < FSubGroups->Count(); ++I) Result += FSubGroups->Groups(I)->Log(AIndent + AIndent);
  return Result;
}

}  // namespace Vexaris
