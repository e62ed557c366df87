// The asset classes: their class-level answers, the registry by qualified name, and the text
// helpers of the descriptors.
#include <algorithm>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "assets/Vexaris.AssetsManager.Internal.h"
#include "rtl/ClassRegistry.h"
#include "rtl/Log.h"

namespace Vexaris {

// ---- Class answers ------------------------------------------------------------------------------

int TVexarisAssetClassInfo::GetGroupId() const {
  // Raises for a class marked Abstract, so a caller needs a concrete class before asking. Code
  // that reads GroupDescr straight from the field, as TGroupNameClashes does, bypasses this check.
  if (Abstract) throw ENotImplemented("Abstract Error");
  return GroupId;
}

const std::string& TVexarisAssetClassInfo::GetGroupDescr() const {
  if (Abstract) throw ENotImplemented("Abstract Error");
  return GroupDescr;
}

const std::vector<std::string>& TVexarisAssetClassInfo::GetSupportedExtensions() const {
  // An abstract class lists nothing, so groups of it take no file.
  return Extensions;
}

bool TVexarisAssetClassInfo::IsExtensionSupported(const std::string& AExt) const {
  const auto& List = GetSupportedExtensions();
  // The comparison is exact, case included: with ".png" listed, ".PNG" is not found. A caller has
  // to bring the extension into the listed form first.
  return std::find(List.begin(), List.end(), AExt) != List.end();
}

bool TVexarisAssetClassInfo::InheritsFrom(const TVexarisAssetClassInfo* AClass) const {
  // The walk starts at this class, so a class counts as inheriting from itself. A null AClass
  // gives false, because the loop ends before C could equal it.
  for (const TVexarisAssetClassInfo* C = this; C; C = C->Parent)
    if (C == AClass) return true;
  return false;
}

TVexarisAsset* TVexarisAssetClassInfo::ImportFromStream(TVexarisAssetsGroup* AGroup, const std::string& AFilename,
                                                        TStream* AStream, TAssetImportFlags AFlags) const {
  // ImportStream is set per class; a class without one cannot import, and ImportFromFile ends here
  // as well.
  if (!ImportStream) throw ENotImplemented("Abstract Error");
  return ImportStream(AGroup, AFilename, AStream, AFlags);
}

TVexarisAsset* TVexarisAssetClassInfo::ImportFromFile(TVexarisAssetsGroup* AGroup, const std::string& AFilename,
                                                      TAssetImportFlags AFlags) const {
  // With ImportOpensFile unset, the importer gets the name and a null stream, so such an
  // ImportStream must not touch AStream.
  if (!ImportOpensFile) return ImportFromStream(AGroup, AFilename, nullptr, AFlags);
  // Importing only reads the file.
  TFileStream File(AFilename, fmOpenRead | fmShareDenyNone);
  // File is a local and closes on return. The importer has to finish reading within this call and
  // must not keep the stream pointer.
  return ImportFromStream(AGroup, AFilename, &File, AFlags);
}

// ---- Registry ---------------------------------------------------------------------------------

namespace {

struct TRegistryState {
  // Guards Registered and ByType. std::mutex is not recursive, so code holding it must not call
  // InitializeAssetsManagerUnit or FindAssetClass.
  std::mutex Lock;
  bool Registered = false;
  // TClassRegistry leads from a name to a type; this map leads on from the type to the asset
  // class.
  std::unordered_map<std::type_index, TVexarisAssetClass> ByType;
};

TRegistryState& Registry() {
  // Built on the first call, so registration also works when another unit's static initialiser
  // gets here before this unit's own statics are ready.
  static TRegistryState State;
  return State;
}

struct TRegistration {
  std::type_index Type;
  TVexarisAssetClass Class;
};

// Registering and unregistering both walk this list, which keeps them in step. A new asset class
// needs an entry here to be found by name, and one in DefaultAssetClasses only if it gets a
// default group; TVexarisAsset and TVexarisStreamAsset are listed here alone.
std::vector<TRegistration> AllClasses() {
  return {{typeid(TVexarisAsset), TVexarisAsset::ClassInfo()},
          {typeid(TVexarisTextureAsset), TVexarisTextureAsset::ClassInfo()},
          {typeid(TVexarisModelAsset), TVexarisModelAsset::ClassInfo()},
          {typeid(TVexarisStreamAsset), TVexarisStreamAsset::ClassInfo()},
          {typeid(TVexarisAudioAsset), TVexarisAudioAsset::ClassInfo()},
          {typeid(TVexarisVideoAsset), TVexarisVideoAsset::ClassInfo()},
          {typeid(TVexarisMiscAsset), TVexarisMiscAsset::ClassInfo()},
          {typeid(TVexarisDialogueAsset), TVexarisDialogueAsset::ClassInfo()},
          {typeid(TVexarisInventoryAsset), TVexarisInventoryAsset::ClassInfo()},
          {typeid(TVexarisScriptAsset), TVexarisScriptAsset::ClassInfo()},
          {typeid(TVexarisPrefabAsset), TVexarisPrefabAsset::ClassInfo()},
          {typeid(TVexarisSkillsAsset), TVexarisSkillsAsset::ClassInfo()}};
}

}  // namespace

constexpr const char* ManagerClassName = "Vexaris.AssetsManager.TVexarisAssetsManager";

void InitializeAssetsManagerUnit() {
  TRegistryState& R = Registry();
  std::lock_guard Guard(R.Lock);
  // Makes repeated calls harmless: the static initialiser, FindAssetClass and SetAssetClassName
  // all call this without knowing who came first.
  if (R.Registered) return;
  for (const TRegistration& Reg : AllClasses()) {
    TClassInfo Info;
    Info.QualifiedName = Reg.Class->QualifiedName;
    Info.ClassName = Reg.Class->ClassName;
    Info.Type = Reg.Type;
    TClassRegistry::RegisterClass(std::move(Info));
    R.ByType[Reg.Type] = Reg.Class;
  }
  // A form that holds a manager (models name it) reads back.
  TClassRegistry::RegisterClass<TVexarisAssetsManager>(ManagerClassName);
  // Texture definitions without a package make their stand-alone assets through this.
  SetTextureAssetFactory([] { return std::unique_ptr<TObject>(new TVexarisTextureAsset(nullptr)); });
  // Set last, so if a registration throws, the next call starts again from the first class instead
  // of taking a partial registry for a full one.
  R.Registered = true;
}

void FinalizeAssetsManagerUnit() {
  TRegistryState& R = Registry();
  std::lock_guard Guard(R.Lock);
  if (!R.Registered) return;
  // Removes the same names that were registered. Since Registered is reset below, a later
  // FindAssetClass registers everything again.
  for (const TRegistration& Reg : AllClasses()) TClassRegistry::UnRegisterClass(Reg.Class->QualifiedName);
  TClassRegistry::UnRegisterClass(ManagerClassName);
  SetTextureAssetFactory(nullptr);
  R.ByType.clear();
  R.Registered = false;
}

namespace {
// The unit's initialisation: the classes and the texture-asset factory exist before first use.
[[maybe_unused]] const bool GUnitInitialized = (InitializeAssetsManagerUnit(), true);
}  // namespace

// Keeps this object, and the initialisation above, in a program that names no asset class.
VEXARIS_CLASS_REGISTRAR(VexarisAssetsRegistrar, InitializeAssetsManagerUnit)

TVexarisAssetClass FindAssetClass(const std::string& AName) {
  // Must run before the lock below is taken, since it locks the same mutex and would otherwise
  // deadlock.
  InitializeAssetsManagerUnit();
  const TClassInfo* Info = TClassRegistry::GetClass(AName);
  if (!Info) return nullptr;
  TRegistryState& R = Registry();
  std::lock_guard Guard(R.Lock);
  const auto It = R.ByType.find(Info->Type);
  // A name can be registered without being an asset class, such as ManagerClassName; its type is
  // not in ByType and the answer is null.
  return It == R.ByType.end() ? nullptr : It->second;
}

const std::vector<TVexarisAssetClass>& DefaultAssetClasses() {
  // The order is part of the behaviour: GetAssetClassName uses a group's index as a position here,
  // so 0 means models and 1 textures. Inserting a class in the middle changes the class derived
  // for the groups after it.
  static const std::vector<TVexarisAssetClass> Classes = {
      TVexarisModelAsset::ClassInfo(),     TVexarisTextureAsset::ClassInfo(), TVexarisAudioAsset::ClassInfo(),
      TVexarisVideoAsset::ClassInfo(),     TVexarisMiscAsset::ClassInfo(),    TVexarisDialogueAsset::ClassInfo(),
      TVexarisInventoryAsset::ClassInfo(), TVexarisScriptAsset::ClassInfo(),  TVexarisPrefabAsset::ClassInfo(),
      TVexarisSkillsAsset::ClassInfo()};
  return Classes;
}

// ---- Names --------------------------------------------------------------------------------------

std::vector<std::string> SplitArchivePath(const std::string& APath) {
  // Starts with one empty part, so back() is valid from the first character and the result is
  // never empty: "a/b" gives "a" and "b", "a/" gives "a" and "", and "" gives a single "".
  // CreateFromArchive relies on this when it takes the last part.
  std::vector<std::string> Parts(1);
  for (char C : APath) {
    if (C == '/' || C == '\\')
      Parts.emplace_back();
    else
      Parts.back() += C;
  }
  return Parts;
}

std::string AssetExtractFileName(const std::string& AFilename) {
  const std::size_t Pos = AFilename.find_last_of("/\\");
  // Either separator counts, whichever comes last; a name ending in one, such as "dir/", gives an
  // empty result.
  return Pos == std::string::npos ? AFilename : AFilename.substr(Pos + 1);
}

std::string AssetExtractFileExt(const std::string& AFilename) {
  const std::string Name = AssetExtractFileName(AFilename);
  const std::size_t Pos = Name.rfind('.');
  // The dot stays in the result and only the file-name part is searched: "a.tar.gz" gives ".gz",
  // while "v1.2/readme" gives nothing.
  return Pos == std::string::npos ? std::string() : Name.substr(Pos);
}

bool IsSafeArchiveName(const std::string& AName) {
  // An empty name passes, so callers that need a name must test for that themselves.
  if (AName.empty()) return true;
  if (AName.find('\\') != std::string::npos || AName.find('\0') != std::string::npos) return false;
  if (AName.front() == '/') return false;
  // Refuses a drive prefix, as in "C:x".
  if (AName.size() >= 2 && AName[1] == ':') return false;
  // Whole parts are compared, so "a/../b" is refused but "a..b/c" passes.
  for (const std::string& Part : SplitArchivePath(AName))
    if (Part == "..") return false;
  return true;
}

bool IsSafeAssetFilename(const std::string& AName) {
  if (!IsSafeArchiveName(AName)) return false;
  // Lower-cased first, so "sub/Asset.JSON" is refused like "asset.json", whatever folder precedes
  // it.
  const std::string Last = LowerCase(AssetExtractFileName(AName));
  return Last != "asset.json" && Last != "group.json" && Last != ".";
}

bool IsValidGroupName(const std::string& AName) {
  if (AName.empty() || AName == "." || AName == ".." || AName.size() > 255) return false;
  return std::none_of(AName.begin(), AName.end(), [](char C) {
    // Without the cast, bytes from 0x80 up are negative where char is signed, and names with UTF-8
    // letters would be refused as control characters.
    return C == '/' || C == '\\' || C == ':' || static_cast<unsigned char>(C) < 0x20;
  });
}

TGroupNameClashes::TGroupNameClashes(const TVexarisAssetsGroupCollection& AGroups, bool ADefaults) {
  for (int I = 0; I < AGroups.Count(); ++I) Add(AGroups.Groups(I)->DisplayName());
  // The default groups are added after loading; a folder differing from one only in case would
  // share its archive entries.
  if (ADefaults)
    for (TVexarisAssetClass C : DefaultAssetClasses()) Add(C->GroupDescr);
}

// Each spelling is kept under its lower-case form, so Check can tell an equal name from one that
// differs only in case.
void TGroupNameClashes::Add(const std::string& AName) { FByLowerCase[LowerCase(AName)].push_back(AName); }

void TGroupNameClashes::Check(const std::string& AName) const {
  const auto It = FByLowerCase.find(LowerCase(AName));
  if (It == FByLowerCase.end()) return;
  // Only a different spelling clashes: with "Models" present, "models" raises and "Models" passes.
  for (const std::string& Other : It->second)
    if (Other != AName)
      throw EVexarisAssetsException("group name \"" + AName + "\" clashes with group \"" + Other + "\"");
}

void CheckGroupNameClash(const TVexarisAssetsGroupCollection& AGroups, const std::string& AName, bool ADefaults) {
  // Builds the whole table for one check; to test many names, keep one TGroupNameClashes and call
  // Add and Check on it.
  TGroupNameClashes(AGroups, ADefaults).Check(AName);
}

std::string AssetUrlEncode(const std::string& AText) {
  static const char* const Hex = "0123456789ABCDEF";
  std::string Out;
  Out.reserve(AText.size());
  // Read as unsigned, so that C >> 4 stays within 0 to 15 for bytes from 0x80 up.
  for (unsigned char C : AText) {
    if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') ||
        std::string_view("!$'()*-.@_").find(char(C)) != std::string_view::npos) {
      Out += char(C);
    } else if (C == ' ') {
      Out += '+';
    } else {
      // A literal plus becomes "%2B" and a percent sign "%25", which keeps them apart from an
      // encoded space and from an escape when decoded.
      Out += '%';
      Out += Hex[C >> 4];
      Out += Hex[C & 15];
    }
  }
  return Out;
}

std::string AssetUrlDecode(const std::string& AText) {
  auto HexValue = [](char C) -> int {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
  };
  std::string Out;
  Out.reserve(AText.size());
  for (std::size_t I = 0; I < AText.size(); ++I) {
    const char C = AText[I];
    if (C == '+') {
      Out += ' ';
    } else if (C == '%') {
      // A doubled percent sign stands for one. AssetUrlEncode does not write this form, but it is
      // accepted on input.
      if (I + 1 < AText.size() && AText[I + 1] == '%') {
        Out += '%';
        ++I;
        continue;
      }
      // Both digits must lie inside the text. For "%41" at position 0, H is 4 and L is 1, giving
      // 65, the letter A; "%4" at the end yields -1 and raises.
      const int H = I + 2 < AText.size() ? HexValue(AText[I + 1]) : -1;
      const int L = I + 2 < AText.size() ? HexValue(AText[I + 2]) : -1;
      if (H < 0 || L < 0)
        throw EConvertError("Error decoding URL style (%XX) encoded string at position " + std::to_string(I));
      Out += char(H * 16 + L);
      // Skips the two digits; the loop's own increment skips the percent sign.
      I += 2;
    } else {
      Out += C;
    }
  }
  return Out;
}

// ---- Descriptors --------------------------------------------------------------------------------

std::string DescriptorText(const TJSONObject& AObject) { return AObject.ToJSON({TJSONOutputOption::EncodeAbove127}); }

std::unique_ptr<TJSONObject> ReadDescriptor(TVexarisArchiveReference& AArchive, const std::string& APath) {
  TStringStream Text;
  TZipHeader Header;
  // The header is only there for the call and is not used afterwards.
  AArchive.ReadToStream(APath, &Text, Header);
  std::unique_ptr<TJSONValue> Value = TJSONValue::ParseJSONValue(Text.DataString());
  // Text that is no JSON object counts as no descriptor.
  if (!dynamic_cast<TJSONObject*>(Value.get())) return nullptr;
  // Ownership moves over only after the type check; on the null path above, Value still frees what
  // was parsed.
  return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(Value.release()));
}

void WriteEntry(TVexarisArchiveReference& AArchive, const std::string& APath, TStream& AData) {
  // Any old entry goes first, so the new data replaces it instead of joining it under the same
  // path.
  AArchive.DeleteFile(APath);
  // Rewinds, so the entry is written from the first byte wherever the caller left the position.
  AData.SetPosition(0);
  AArchive.AddFromStream(&AData, APath);
}

void WriteDescriptor(TVexarisArchiveReference& AArchive, const std::string& APath, const TJSONObject& AObject) {
  TStringStream Text(DescriptorText(AObject));
  WriteEntry(AArchive, APath, Text);
}

}  // namespace Vexaris
