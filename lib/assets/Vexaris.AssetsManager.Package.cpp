// Asset packages and the assets manager: groups, loading and saving through the archive
// reference, path variables and the change events.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <unordered_map>

#include "assets/Vexaris.AssetsManager.Internal.h"
#include "rtl/Format.h"
#include "rtl/Log.h"

namespace Vexaris {
namespace {

// Shared by all packages in the process and atomic, so packages made on different threads still
// draw different keys. Both uses pre-increment it, so the first key handed out is 1.
std::atomic<std::uint64_t> GMemoryKeys{0};

const char* const OlderGroupNames[] = {"MODELS", "TEXTURES", "AUDIO", "VIDEO", "MISC",
                                       "DIALOGUES", "INVENTORY", "SCRIPTS", "PREFABS", "SKILLS"};

// stat follows symbolic links, so a link to a missing target counts as missing, and so does a path
// that can't be examined. A directory counts as existing.
bool PathExists(const std::string& APath) {
  struct stat S {};
  return ::stat(APath.c_str(), &S) == 0;
}

bool DirectoryExists(const std::string& APath) {
  struct stat S {};
  return ::stat(APath.c_str(), &S) == 0 && S_ISDIR(S.st_mode);
}

std::string WithSlash(std::string APath) {
  if (APath.empty() || APath.back() != '/') APath += '/';
  return APath;
}

// A variable that is set but empty is treated like an unset one, so an empty XDG setting can't
// turn a folder into "/".
std::string EnvOr(const char* AName, const std::string& AFallback) {
  const char* V = std::getenv(AName);
  return V && *V ? std::string(V) : AFallback;
}

// HOME wins, then the account's entry in the user database, which covers processes started without
// an environment. The last resort "/" keeps the result non-empty.
std::string HomeFolder() {
  if (const char* H = std::getenv("HOME"); H && *H) return H;
  if (const passwd* P = ::getpwuid(::getuid()); P && P->pw_dir) return P->pw_dir;
  return "/";
}

// readlink writes no terminating zero, so the string is built from the returned length. The result
// keeps its trailing slash: "/opt/app/bin/tool" gives "/opt/app/bin/". When the link can't be
// read, "./" makes names relative to the working directory.
std::string ExecutableFolder() {
  char Buffer[4096];
  const ssize_t N = ::readlink("/proc/self/exe", Buffer, sizeof(Buffer) - 1);
  if (N <= 0) return "./";
  const std::string Path(Buffer, std::size_t(N));
  return Path.substr(0, Path.rfind('/') + 1);
}

// Keeps the trailing slash, so FolderPart + NamePart gives the input back: "a/b.zip" splits into
// "a/" and "b.zip", and "b.zip" into "" and "b.zip".
std::string FolderPart(const std::string& APath) {
  const std::size_t Pos = APath.rfind('/');
  return Pos == std::string::npos ? std::string() : APath.substr(0, Pos + 1);
}

std::string NamePart(const std::string& APath) {
  const std::size_t Pos = APath.rfind('/');
  return Pos == std::string::npos ? APath : APath.substr(Pos + 1);
}

// The expanded name made absolute: relative names sit below the executable's folder.
std::string ResolvePackageFilename(const std::string& AName, std::string* AFolder = nullptr) {
  // Variables are expanded before the test for an absolute path, because "{DOCS}a.zip" becomes
  // absolute only through its expansion.
  std::string N = TVexarisAssetsPackage::ExpandPathVariables(AName);
  std::string D = FolderPart(N);
  // With the executable in "/opt/app/", the name "data/a.zip" has D = "data/", which becomes
  // "/opt/app/data/", and N becomes "/opt/app/data/a.zip". A bare "a.zip" has an empty D and lands
  // directly in "/opt/app/".
  if (D.empty() || D.front() != '/') {
    D = WithSlash(ExecutableFolder() + D);
    N = D + NamePart(N);
  }
  if (AFolder) *AFolder = D;
  return N;
}

}  // namespace

// ---- Package collection -------------------------------------------------------------------------

TVexarisAssetsPackageCollection::TVexarisAssetsPackageCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TCollection::ItemClassOf<TVexarisAssetsPackage>()) {}

// No owner is a valid state and gives nullptr, while an owner of another class raises. Callers
// therefore have to handle a null manager, but never get a pointer to the wrong type.
TVexarisAssetsManager* TVexarisAssetsPackageCollection::Manager() const {
  TPersistent* O = Owner();
  if (!O) return nullptr;
  auto* M = dynamic_cast<TVexarisAssetsManager*>(O);
  if (!M) throw EInvalidCast("Invalid class typecast");
  return M;
}

// ---- Package ------------------------------------------------------------------------------------

TVexarisAssetsPackage::TVexarisAssetsPackage(TCollection* ACollection)
    : TCollectionItem(ACollection), FMemoryKey(++GMemoryKeys) {
  // The handlers are still empty at this point, so the events of this first initialisation reach
  // nobody. Each new package therefore already has its GUID and default groups when its creator
  // gets it.
  Initialize();
}

// Close comes first, so FArchive is already null while the groups are freed. Its exceptions are
// caught because one that left a destructor would end the program.
TVexarisAssetsPackage::~TVexarisAssetsPackage() {
  try {
    Close();
  } catch (const std::exception& E) {
    Log::d(std::string("<ERROR> closing package failed: ") + E.what());
  }
  // Cleared before the reset because unique_ptr::reset nulls the pointer before it destroys the
  // object. This way FGroups still points to the collection while its groups are being freed.
  if (FGroups) FGroups->Clear();
  FGroups.reset();
}

// The handler runs synchronously inside the change, so an exception thrown by a before handler
// stops the operation that sent the event, ahead of the steps that follow it.
void TVexarisAssetsPackage::DoModify(TVexarisPackageEvent AEvent, bool AAfter, TObject* AItem) {
  const TOnPackageEvent& Handler = AAfter ? FOnModifyAfter : FOnModifyBefore;
  if (Handler) Handler(this, AEvent, AItem);
}

// May be called repeatedly. The GUID is drawn only together with a new group collection, and
// AddGroup returns a group that already exists, so a second call adds just the default groups that
// are missing. LoadWith relies on this to complete an archive that lacks some of them.
void TVexarisAssetsPackage::Initialize() {
  DoModify(TVexarisPackageEvent::PackageInitialize, false, this);
  if (!FGroups) {
    FGUID = TGUID::NewGuid();
    FGroups = std::make_unique<TVexarisAssetsGroupCollection>(this);
  }
  for (TVexarisAssetClass C : DefaultAssetClasses()) AddGroup(C);
  DoModify(TVexarisPackageEvent::PackageInitialize, true, this);
}

// Gives nullptr for a package that sits in no package collection or in one without an owner. Such
// a package can hold groups, but References() refuses to bind it to an archive.
TVexarisAssetsManager* TVexarisAssetsPackage::GetManager() const {
  auto* C = dynamic_cast<TVexarisAssetsPackageCollection*>(Collection());
  return C ? C->Manager() : nullptr;
}

void TVexarisAssetsPackage::DoSetDisplayName(const std::string& AValue) {
  DoModify(TVexarisPackageEvent::PackageName, false, this);
  FDescr = AValue;
  DoModify(TVexarisPackageEvent::PackageName, true, this);
}

// The before event carries the collection as it was, which may be null; Initialize then makes one
// so that there is something to assign into.
void TVexarisAssetsPackage::SetGroups(const TVexarisAssetsGroupCollection* AValue) {
  DoModify(TVexarisPackageEvent::GroupAssign, false, FGroups.get());
  if (!FGroups) Initialize();
  FGroups->Assign(AValue);
  DoModify(TVexarisPackageEvent::GroupAssign, true, FGroups.get());
}

// Copies the identity too: afterwards both packages have the same GUID, and a manager holding both
// finds the one with the lower index. The file name, archive binding, load options and event
// handlers of this package stay as they were.
void TVexarisAssetsPackage::Assign(const TPersistent* ASrc) {
  DoModify(TVexarisPackageEvent::PackageAssign, false, const_cast<TPersistent*>(ASrc));
  const auto* Src = dynamic_cast<const TVexarisAssetsPackage*>(ASrc);
  if (!Src) {
    TCollectionItem::Assign(ASrc);
    return;
  }
  FGUID = Src->FGUID;
  FDescr = Src->FDescr;
  if (!FGroups) FGroups = std::make_unique<TVexarisAssetsGroupCollection>(this);
  FGroups->Assign(Src->FGroups.get());
  DoModify(TVexarisPackageEvent::PackageAssign, true, const_cast<TPersistent*>(ASrc));
}

// Groups are unique by name. If one with the class's group name exists, it is returned and no
// after event is sent, so the after event means that a group was really created. The group
// collection owns the new group.
TVexarisAssetsGroup* TVexarisAssetsPackage::AddGroup(TVexarisAssetClass AClass) {
  DoModify(TVexarisPackageEvent::GroupAdd, false, nullptr);
  if (!FGroups || !AClass) return nullptr;
  if (TVexarisAssetsGroup* Existing = GetGroup(AClass->GetGroupDescr())) return Existing;
  auto* Group = new TVexarisAssetsGroup(FGroups.get(), AClass);
  Group->SetDisplayName(AClass->GetGroupDescr());
  DoModify(TVexarisPackageEvent::GroupAdd, true, Group);
  return Group;
}

// The index goes through GetGroup, so for a default group it is matched by name and not just by
// position. Deleting a null result does nothing, yet both events are still sent.
void TVexarisAssetsPackage::RemoveGroup(int AIdx) {
  DoModify(TVexarisPackageEvent::GroupRemove, false, nullptr);
  delete GetGroup(AIdx);
  DoModify(TVexarisPackageEvent::GroupRemove, true, nullptr);
}

void TVexarisAssetsPackage::RemoveGroup(const std::string& ADescr) {
  DoModify(TVexarisPackageEvent::GroupRemove, false, nullptr);
  delete GetGroup(ADescr);
  DoModify(TVexarisPackageEvent::GroupRemove, true, nullptr);
}

void TVexarisAssetsPackage::ClearGroup(int AIdx, bool ADeleteInArchive) {
  if (TVexarisAssetsGroup* G = GetGroup(AIdx)) G->Clear(ADeleteInArchive);
}

// For the default groups the index is a group id, not merely a list position. Suppose default
// group 0 was removed and the others moved up: position 2 now holds the name of default 3, the
// check fails, and the search by name finds default 2 at position 1. Indexes past the defaults are
// plain positions.
TVexarisAssetsGroup* TVexarisAssetsPackage::GetGroup(int AIdx) const {
  if (!FGroups || AIdx < 0 || AIdx >= FGroups->Count()) return nullptr;
  TVexarisAssetsGroup* G = FGroups->Groups(AIdx);
  const auto& Defaults = DefaultAssetClasses();
  if (AIdx < int(Defaults.size())) {
    const std::string& Name = Defaults[std::size_t(AIdx)]->GroupDescr;
    const std::string Older = OlderGroupNames[AIdx];
    if (G->DisplayName() != Name && G->DisplayName() != Older) {
      Log::d(Format("invalid group id <> name correlation found for \"%s\"", {Name}));
      // The current name is tried before the older one. If neither exists the result is nullptr,
      // so a caller never gets a group of another kind for a default id.
      if (TVexarisAssetsGroup* ByName = GetGroup(Name)) return ByName;
      return GetGroup(Older);
    }
  }
  return G;
}

TVexarisAssetsGroup* TVexarisAssetsPackage::GetGroup(const std::string& ADescr) const {
  const int Index = GetGroupIndex(ADescr);
  return Index < 0 ? nullptr : FGroups->Groups(Index);
}

// An exact, case-sensitive comparison; the first match wins. The -1 for "not found" also covers a
// package without a group collection, so the overload of GetGroup that takes a name can use
// FGroups unchecked once the index is 0 or more.
int TVexarisAssetsPackage::GetGroupIndex(const std::string& ADescr) const {
  if (!FGroups) return -1;
  for (int I = 0; I < FGroups->Count(); ++I)
    if (FGroups->Groups(I)->DisplayName() == ADescr) return I;
  return -1;
}

int TVexarisAssetsPackage::GetGroupIndex(const TVexarisAssetsGroup* AGroup) const {
  if (!FGroups) return -1;
  for (int I = 0; I < FGroups->Count(); ++I)
    if (FGroups->Groups(I) == AGroup) return I;
  return -1;
}

// Lowers the extension itself, so callers may pass it as written in a file name. If several groups
// support the same extension, the one that comes first in the collection is chosen.
TVexarisAssetsGroup* TVexarisAssetsPackage::GetGroupByExtension(const std::string& AExt) const {
  if (!FGroups) return nullptr;
  const std::string Ext = LowerCase(AExt);
  for (int I = 0; I < FGroups->Count(); ++I) {
    TVexarisAssetsGroup* G = FGroups->Groups(I);
    if (G->AssetClass() && G->AssetClass()->IsExtensionSupported(Ext)) return G;
  }
  return nullptr;
}

// An estimate: the fixed size of the objects plus what each group reports. Heap memory behind the
// package's own strings and the archive is not counted.
std::int64_t TVexarisAssetsPackage::GetSize() const {
  std::int64_t Size = std::int64_t(sizeof(*this));
  if (FGroups) {
    Size += std::int64_t(sizeof(*FGroups));
    for (int I = 0; I < FGroups->Count(); ++I) Size += FGroups->Groups(I)->GetSize();
  }
  return Size;
}

std::string TVexarisAssetsPackage::Log() const {
  std::string Result = FDescr + " (" + FFilename + ")\r\n";
  if (FGroups)
    for (int I = 0; I < FGroups->Count(); ++I) Result += FGroups->Groups(I)->Log("    ");
  return Result;
}

// ---- Archive binding ----------------------------------------------------------------------------

TVexarisArchiveReferences& TVexarisAssetsPackage::References(const char* AMissingManager, const char* AMissingMap) const {
  // Both conditions are checked before a load touches the package. The texts come from the caller,
  // so the message tells which operation lacked its manager or its archive map.
  TVexarisAssetsManager* M = GetManager();
  if (!M) throw Exception(AMissingManager);
  if (!M->ArchiveReferences()) throw Exception(AMissingMap);
  return *M->ArchiveReferences();
}

std::string TVexarisAssetsPackage::InMemoryId() const {
  // Unique per package and per load, so packages of one name never share an archive by accident.
  return "memory:" + std::to_string(FMemoryKey) + ":" + FDescr;
}

// Binds on first use and keeps the binding: later calls return the same reference, whose count is
// held until Close or a load replaces it. An empty file name selects an archive in memory,
// otherwise the resolved absolute name is used.
TVexarisArchiveReference* TVexarisAssetsPackage::GetArchive() {
  if (FArchive) return FArchive;
  TVexarisArchiveReferences& Refs =
      References("missing assets manager reference in package", "missing archive references in assets manager");
  FArchive = FFilename.empty() ? Refs.CreateArchiveInMemory(InMemoryId())
                               : Refs.CreateArchiveByFilename(ResolvePackageFilename(FFilename));
  return FArchive;
}

// The member is cleared before the count is lowered, because DecRef may free the reference and
// nothing run by it should find the old pointer here. A second call finds null and does nothing.
void TVexarisAssetsPackage::Close() {
  TVexarisArchiveReference* Ref = FArchive;
  FArchive = nullptr;
  if (Ref) Ref->DecRef();
}

// Archive entries are deleted only when an archive is already bound; none is created just to be
// emptied. The package stays bound and keeps its name, but afterwards has no groups, not even the
// default ones, until Initialize or a load adds them.
void TVexarisAssetsPackage::Clear(bool ADeleteInArchive) {
  DoModify(TVexarisPackageEvent::PackageClear, false, this);
  if (ADeleteInArchive && FArchive)
    InOneOperation(*FArchive, [&] {
      // FileNames returns its own list, so deleting entries during the loop doesn't disturb it.
      // The surrounding operation makes all the deletions share one opening and one save.
      for (const std::string& Name : FArchive->FileNames()) FArchive->DeleteFile(Name);
    });
  if (FGroups) FGroups->Clear();
  DoModify(TVexarisPackageEvent::PackageClear, true, this);
}

// The new state is built in the members themselves, since the loading code reads FArchive and
// FGroups, while the old state waits in locals. Takes over the one count that the caller holds on
// ANewArchive: success keeps it for the package, failure gives it back.
void TVexarisAssetsPackage::LoadWith(TVexarisArchiveReference* ANewArchive, const std::string& ANewFilename) {
  TVexarisArchiveReference* OldArchive = FArchive;
  std::unique_ptr<TVexarisAssetsGroupCollection> OldGroups = std::move(FGroups);
  const std::string OldFilename = FFilename;
  FArchive = ANewArchive;
  FGroups = std::make_unique<TVexarisAssetsGroupCollection>(this);
  FFilename = ANewFilename;
  try {
    LoadArchiveContents();
    Initialize();
  } catch (...) {
    // Nothing of the failed load stays: the old groups, archive and name come back.
    std::unique_ptr<TVexarisAssetsGroupCollection> Partial = std::move(FGroups);
    FGroups = std::move(OldGroups);
    FArchive = OldArchive;
    FFilename = OldFilename;
    // The half-loaded groups go before the count on their archive is given back, so the archive
    // outlives the assets read from it.
    Partial.reset();
    ANewArchive->DecRef();
    throw;
  }
  // Clear events are sent only once the new contents are complete, so a failed load never
  // announces a clear. Handlers that look at the package here already see the new groups.
  DoModify(TVexarisPackageEvent::PackageClear, false, this);
  OldGroups.reset();
  DoModify(TVexarisPackageEvent::PackageClear, true, this);
  // Released last. When the same file is loaded again both pointers may be one reference: its
  // count goes from 1 to 2 on creation and back to 1 here. Releasing it before the load could have
  // dropped it to 0 and freed it.
  if (OldArchive) OldArchive->DecRef();
}

void TVexarisAssetsPackage::LoadFromFile(const std::string& AFilename, bool ACreate) {
  DoModify(TVexarisPackageEvent::PackageLoad, false, this);
  TVexarisArchiveReferences& Refs = References("missing assets manager reference in package on loading from file",
                                               "missing archive references in assets manager on loading from file");
  // Tested before a reference is asked for, so a mistyped name raises and leaves no new file
  // behind.
  if (!ACreate && !PathExists(AFilename))
    throw EFOpenError("Cannot open file \"" + AFilename + "\". No such file or directory");
  // Keeps a name written with variables if it denotes the same file. With FFilename "{DOCS}a.zip"
  // and AFilename its expansion, the text with the variable stays. With FFilename "a.zip" and
  // AFilename "/opt/app/a.zip" the two differ, so the absolute name is stored.
  const std::string NewFilename = ExpandPathVariables(FFilename) != AFilename ? AFilename : FFilename;
  LoadWith(Refs.CreateArchiveByFilename(AFilename), NewFilename);
  DoModify(TVexarisPackageEvent::PackageLoad, true, this);
}

void TVexarisAssetsPackage::LoadFromStream(TStream* AStream) {
  DoModify(TVexarisPackageEvent::PackageLoad, false, this);
  TVexarisArchiveReferences& Refs = References("missing assets manager reference in package on loading from stream",
                                               "missing archive references in assets manager on loading from stream");
  // A fresh key gives the new archive an id different from the one this package may be bound to
  // now, so old and new can exist side by side while LoadWith runs. If anything fails the old key
  // returns, and with it the id that matches the old archive.
  const std::uint64_t OldKey = FMemoryKey;
  FMemoryKey = ++GMemoryKeys;
  TVexarisArchiveReference* Ref = nullptr;
  try {
    Ref = Refs.CreateArchiveByStream(InMemoryId(), AStream);
    LoadWith(Ref, FFilename);
  } catch (...) {
    FMemoryKey = OldKey;
    throw;
  }
  DoModify(TVexarisPackageEvent::PackageLoad, true, this);
}

void TVexarisAssetsPackage::LoadArchiveContents() {
  // One opening for the whole load: the directory is read and indexed once.
  InOneOperation(*FArchive, [&] {
    // All names are checked before the first group is made, so a single bad entry refuses the
    // whole package and not just that entry.
    const std::vector<std::string> Names = FArchive->FileNames();
    for (const std::string& Name : Names)
      if (!IsSafeArchiveName(Name)) throw EVexarisAssetsException("invalid entry name in package archive: " + Name);
    // A separate sorted copy serves the look-up of names below an asset's path; the loops below
    // keep using Names, since the archive's own order decides the order of groups and assets.
    std::vector<std::string> Sorted = Names;
    std::sort(Sorted.begin(), Sorted.end());
    // Each top folder is looked at once, whatever the number of its entries.
    std::unordered_map<std::string, TVexarisAssetsGroup*> Folders;
    TGroupNameClashes Clashes(*FGroups, true);
    auto Folder = [&](const std::string& AFirst) {
      auto Known = Folders.find(AFirst);
      if (Known == Folders.end()) {
        // An existing group of that name is reused. Otherwise one is made only for a valid name
        // with a descriptor; any other folder is remembered as nullptr, so its entries are skipped
        // without asking the archive again.
        TVexarisAssetsGroup* G = GetGroup(AFirst);
        if (!G && IsValidGroupName(AFirst) && FArchive->FileExists(AFirst + "/group.json")) {
          Clashes.Check(AFirst);
          G = TVexarisAssetsGroup::CreateFromArchive(FGroups.get(), FArchive, AFirst);
          if (G) Clashes.Add(G->DisplayName());
        }
        Known = Folders.emplace(AFirst, G).first;
      }
      return Known->second;
    };
    // Groups first, in the order of their descriptors: a save writes them in the package's
    // group order, while entries it does not rewrite (a texture's image) keep their older place
    // in front of them. So a saved package comes back with its groups in order, each at its id.
    for (const std::string& Name : Names) {
      // Only the pattern "folder/group.json" counts here. A deeper group.json has more parts and
      // belongs to an asset's sub-group.
      const std::vector<std::string> Parts = SplitArchivePath(Name);
      if (Parts.size() == 2 && Parts[1] == "group.json") Folder(Parts[0]);
    }
    for (const std::string& Name : Names) {
      const std::vector<std::string> Parts = SplitArchivePath(Name);
      const std::string& First = Parts[0];
      TVexarisAssetsGroup* G = Folder(First);
      // Takes exactly "group/asset/asset.json", three parts. The descriptor of a sub-asset,
      // "group/asset/subgroup/asset/asset.json", has five and is passed over, so it can't turn up
      // as a top-level asset.
      if (G && Parts.size() == 3 && Name.find('.') != std::string::npos && Parts[2] == "asset.json")
        TVexarisAsset::CreateFromArchive(FArchive, G, First + "/" + Parts[1], &Sorted);
    }
  });
}

// Uses the bound reference as it is and doesn't bind one: without a prior GetArchive or load,
// FArchive is null and nothing is written.
void TVexarisAssetsPackage::SaveToFile(const std::string& AFilename) {
  if (FArchive) FArchive->SaveToFile(this, AFilename);
}

void TVexarisAssetsPackage::SaveToStream(TStream* AStream) {
  if (FArchive) FArchive->SaveToStream(this, AStream);
}

// Passes a copy because SetFilename takes a reference and changes FFilename while it runs; the
// argument must not change along with it. Setting the name again reloads the package from its
// file.
void TVexarisAssetsPackage::Refresh() {
  if (!FFilename.empty()) SetFilename(std::string(FFilename));
}

// ---- File name and path variables --------------------------------------------------------------

std::string TVexarisAssetsPackage::ResolvePathVariable(const std::string& AVariable) {
  // Variable names match in any ASCII case. Folders are returned with a trailing slash, so
  // "{DOCS}a.zip" needs no slash of its own after the brace.
  const std::string V = UpperCase(AVariable);
  const std::string Home = HomeFolder();
  const std::string Data = WithSlash(EnvOr("XDG_DATA_HOME", Home + "/.local/share"));
  const std::string Docs = WithSlash(EnvOr("XDG_DOCUMENTS_DIR", Home + "/Documents"));
  // XDG_DATA_DIRS is a list separated by colons, and only its first folder is used:
  // "/usr/local/share:/usr/share" gives "/usr/local/share/".
  std::string Public = EnvOr("XDG_DATA_DIRS", "/usr/local/share");
  Public = WithSlash(Public.substr(0, Public.find(':')));
  const std::string SharedDocs = Public + "Documents/";
  if (V == "{HOME}") return Data;
  if (V == "{ASSETS}") return Data + "assets/";
  if (V == "{DOCS}") return Docs;
  if (V == "{LIB}") return ExecutableFolder();
  if (V == "{PUBLIC}") return Public;
  // The download folders are checked on disk and fall back to the matching documents folder, so
  // the result can change between calls when such a folder appears or goes.
  if (V == "{DOWNLOADS}") {
    const std::string D = WithSlash(EnvOr("XDG_DOWNLOAD_DIR", Home + "/Downloads"));
    return DirectoryExists(D) ? D : Docs;
  }
  if (V == "{SHARED_DOCS}") return SharedDocs;
  if (V == "{SHARED_DOWNLOADS}") {
    const std::string D = Public + "Downloads/";
    return DirectoryExists(D) ? D : SharedDocs;
  }
  // Not one of ours: the text stays as written.
  return AVariable;
}

// Scans from left to right and replaces all later occurrences of a variable as soon as it is met.
// Inserted text is never scanned again, since Pos moves past it, so a folder name that contains
// braces can't start another expansion or an endless loop.
std::string TVexarisAssetsPackage::ExpandPathVariables(const std::string& AText) {
  std::string Text = AText;
  std::size_t Pos = 0;
  while (Pos < Text.size()) {
    if (Text[Pos] != '{') {
      ++Pos;
      continue;
    }
    const std::size_t Close = Text.find('}', Pos);
    // Without a closing brace the rest of the text is taken as the variable. It matches none of
    // the known names and so is put back unchanged.
    const std::string V = Close == std::string::npos ? Text.substr(Pos) : Text.substr(Pos, Close - Pos + 1);
    const std::string R = ResolvePathVariable(V);
    Text.replace(Pos, V.size(), R);
    for (std::size_t At = Text.find(V, Pos + R.size()); At != std::string::npos; At = Text.find(V, At + R.size()))
      Text.replace(At, V.size(), R);
    Pos += R.size();
  }
  return Text;
}

bool TVexarisAssetsPackage::HasWriteAccess(const std::string& AFolder) {
  const std::string Probe = WithSlash(AFolder) + "chk.tmp";
  const int Fd = ::open(Probe.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (Fd < 0) return false;
  ::unlink(Probe.c_str());
  ::close(Fd);
  return true;
}

// Setting the name also loads: an existing file is read, and a missing one is created as an empty
// archive if the folder can be written to. Without a manager the name is only checked and stored.
// An empty name just clears the field and leaves the bound archive alone.
void TVexarisAssetsPackage::SetFilename(const std::string& AValue) {
  FFilename = AValue;
  if (AValue.empty()) return;
  std::string D;
  const std::string N = ResolvePackageFilename(AValue, &D);
  TVexarisAssetsManager* M = GetManager();
  if (PathExists(N)) {
    // An existing package only needs to be readable.
    if (M) LoadFromFile(N);
    return;
  }
  // Reached only when the file doesn't exist yet, so packages in read-only folders still open. The
  // name is cleared before raising, so a later GetArchive won't try the unusable path.
  if (!HasWriteAccess(D)) {
    FFilename.clear();
    throw Exception("Failed to read/write package - missing write-access in folder: " + D);
  }
  if (M && DirectoryExists(D)) LoadFromFile(N, true);
}

// ---- Finding and adding assets ------------------------------------------------------------------

TVexarisAsset* TVexarisAssetsPackage::FindAsset(const std::string& AFilename, bool AStrictFilename) const {
  TVexarisAssetsGroup* G = GetGroupByExtension(AssetExtractFileExt(AFilename));
  return G ? G->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

// Walks the path two parts at a time, a group name and then an asset id. For "G/id1/S/id2/file"
// the first round has five parts left and finds asset id1. The second looks up sub-group S in it,
// has exactly three left, and returns id2. A path with an even number of parts ends with fewer
// than three and gives nullptr.
TVexarisAsset* TVexarisAssetsPackage::FindAssetByArchivePath(const std::string& APath) const {
  const std::vector<std::string> Parts = SplitArchivePath(APath);
  TVexarisAsset* Owner = nullptr;
  std::size_t I = 0;
  for (;;) {
    TVexarisAssetsGroup* G = Owner ? Owner->GetSubGroup(Parts[I]) : GetGroup(Parts[I]);
    if (!G || Parts.size() - I < 3) return nullptr;
    TVexarisAsset* A = G->GetAssetFromId(TGUID::Create(Parts[I + 1]));
    if (!A) return nullptr;
    if (Parts.size() - I == 3) return A;
    Owner = A;
    I += 2;
  }
}

TVexarisAsset* TVexarisAssetsPackage::AddAssetFromFile(const std::string& AFilename) {
  if (!FGroups) return nullptr;
  const std::string Ext = LowerCase(AssetExtractFileExt(AFilename));
  TVexarisAssetsGroup* G = GetGroupByExtension(Ext);
  // No present group takes the extension, but a registered asset class may: its group is then
  // added on demand. AddGroup can't return null here, since both FGroups and C were checked.
  if (!G) {
    TVexarisAssetClass C = TVexarisAsset::GetSupportedAssetClass(Ext);
    if (!C)
      throw EVexarisAssetsException(Format("no valid asset group for this media type found: %s [\"%s\"]", {AFilename, Ext}));
    G = AddGroup(C);
  }
  return G->GetAssetFromFile(AFilename, false);
}

// A wrong group index is treated as an error and raises, in contrast to GetAssetFromFile with a
// group name, which returns nullptr for an unknown group.
TVexarisAsset* TVexarisAssetsPackage::GetAssetFromId(int AGroup, const TGUID& AId) const {
  TVexarisAssetsGroup* G = GetGroup(AGroup);
  if (!G) InvalidGroup(AGroup, AId.ToString());
  return G->GetAssetFromId(AId);
}

TVexarisAsset* TVexarisAssetsPackage::GetOwnerAssetFromId(TVexarisAsset* AOwner, int AGroup, const TGUID& AId) const {
  if (!AOwner) return GetAssetFromId(AGroup, AId);
  TVexarisAssetsGroup* G = AOwner->GetSubGroup(AGroup);
  if (!G) InvalidGroup(AGroup, AId.ToString());
  return G->GetAssetFromId(AId);
}

namespace {
// Null passes through because it means "no owner", that is, the package's own groups. An object of
// another class raises, so a wrong owner is never mistaken for none.
TVexarisAsset* OwnerAssetOf(TObject* AOwner) {
  if (!AOwner) return nullptr;
  auto* Owner = dynamic_cast<TVexarisAsset*>(AOwner);
  if (!Owner) RaiseInvalidCast();
  return Owner;
}
}  // namespace

TObject* TVexarisAssetsPackage::GetOwnerAssetFromId(TObject* AOwner, int AGroup, const TGUID& AId) const {
  return GetOwnerAssetFromId(OwnerAssetOf(AOwner), AGroup, AId);
}

TObject* TVexarisAssetsPackage::AddEmptyAsset(TObject* AOwner, int AGroup, const TGUID& AId) {
  TVexarisAsset* Owner = OwnerAssetOf(AOwner);
  TVexarisAssetsGroup* G = Owner ? Owner->GetSubGroup(AGroup) : GetGroup(AGroup);
  if (!G) InvalidGroup(AGroup, AId.ToString());
  return G->AddEmptyAsset(AId);
}

void TVexarisAssetsPackage::SetUserLoadOptions(const TVexarisLoadOptions& AOpts) {
  FUserOptions = AOpts;
  FUserOptionsSet = true;
}

// Default-constructed options are not enough here: the three import flags are switched off
// separately so that they end up false whatever the defaults are.
void TVexarisAssetsPackage::UnsetUserLoadOptions() {
  FUserOptionsSet = false;
  FUserOptions = TVexarisLoadOptions();
  FUserOptions.ImportLights = false;
  FUserOptions.ImportCameras = false;
  FUserOptions.ImportAnimations = false;
}

TVexarisAsset* TVexarisAssetsPackage::GetAssetFromFile(int AGroup, const std::string& AFilename) {
  TVexarisAssetsGroup* G = GetGroup(AGroup);
  if (!G) InvalidGroup(AGroup, AFilename);
  return G->GetAssetFromFile(AFilename, false);
}

// The group is found by its exact name, without the fallback to older names that the look-up by
// index has.
TVexarisAsset* TVexarisAssetsPackage::GetAssetFromFile(const std::string& AGroupName, const std::string& AFilename) {
  TVexarisAssetsGroup* G = GetGroup(AGroupName);
  return G ? G->GetAssetFromFile(AFilename, false) : nullptr;
}

TVexarisAsset* TVexarisAssetsPackage::GetOwnerAssetFromFile(TVexarisAsset* AOwner, int AGroup,
                                                            const std::string& AFilename) {
  if (!AOwner) return GetAssetFromFile(AGroup, AFilename);
  TVexarisAssetsGroup* G = AOwner->GetSubGroup(AGroup);
  if (!G) InvalidGroup(AGroup, AFilename);
  return G->GetAssetFromFile(AFilename, false);
}

TVexarisAsset* TVexarisAssetsPackage::GetAssetFromStream(int AGroup, const std::string& AFilename, TStream* AStream) {
  TVexarisAssetsGroup* G = GetGroup(AGroup);
  if (!G) InvalidGroup(AGroup, AFilename);
  return G->GetAssetFromStream(AFilename, AStream, false);
}

TVexarisAsset* TVexarisAssetsPackage::GetOwnerAssetFromStream(TVexarisAsset* AOwner, int AGroup,
                                                              const std::string& AFilename, TStream* AStream) {
  if (!AOwner) return GetAssetFromStream(AGroup, AFilename, AStream);
  TVexarisAssetsGroup* G = AOwner->GetSubGroup(AGroup);
  if (!G) InvalidGroup(AGroup, AFilename);
  return G->GetAssetFromStream(AFilename, AStream, false);
}

// ---- Manager ------------------------------------------------------------------------------------

TVexarisAssetsManager::TVexarisAssetsManager(TComponent* AOwner)
    : TComponent(AOwner),
      FArchiveReferences(std::make_unique<TVexarisArchiveReferences>(this)),
      FPackages(std::make_unique<TVexarisAssetsPackageCollection>(this)) {
  // The asset classes must be registered before packages are loaded. Registration is idempotent,
  // so each manager can ask for it.
  InitializeAssetsManagerUnit();
}

TVexarisAssetsManager::~TVexarisAssetsManager() {
  Destroying();
  // Models that show a package's definitions let go of them before the packages free them.
  SendFreeNotifications();
  // Packages go before the archive references: each package's destructor calls DecRef on a
  // reference that the map owns, so the map must still exist then.
  if (FPackages) FPackages->Clear();
  FPackages.reset();
  FArchiveReferences.reset();
}

void TVexarisAssetsManager::SetPackages(const TVexarisAssetsPackageCollection* AValue) { FPackages->Assign(AValue); }

// Reloads each package that has a file name. An exception from one ends the loop, and the packages
// after it are not refreshed.
void TVexarisAssetsManager::Refresh() {
  for (int I = 0; I < FPackages->Count(); ++I) FPackages->Packages(I)->Refresh();
}

std::int64_t TVexarisAssetsManager::GetSize() const {
  if (!FPackages) return 0;
  std::int64_t Size = std::int64_t(sizeof(*this)) + std::int64_t(sizeof(*FPackages));
  for (int I = 0; I < FPackages->Count(); ++I) Size += FPackages->Packages(I)->GetSize();
  return Size;
}

// The collection owns the package; the returned pointer is only for use. The constructor has
// already initialised it, so the second Initialize finds the groups in place and changes neither
// them nor the GUID.
TVexarisAssetsPackage* TVexarisAssetsManager::AddEmptyPackage(const std::string& ADescr) {
  if (!FPackages) return nullptr;
  auto* P = new TVexarisAssetsPackage(FPackages.get());
  P->SetDisplayName(ADescr);
  P->Initialize();
  return P;
}

int TVexarisAssetsManager::GetPackageIndex(const TGUID& AGUID) const {
  if (!FPackages) return -1;
  for (int I = 0; I < FPackages->Count(); ++I)
    if (FPackages->Packages(I)->GUID() == AGUID) return I;
  return -1;
}

// Descriptions need not be unique, as nothing checks them when a package is added; the first match
// is returned. Use the GUID where a particular package is meant.
int TVexarisAssetsManager::GetPackageIndex(const std::string& ADescr) const {
  if (!FPackages) return -1;
  for (int I = 0; I < FPackages->Count(); ++I)
    if (FPackages->Packages(I)->DisplayName() == ADescr) return I;
  return -1;
}

TVexarisAssetsPackage* TVexarisAssetsManager::GetPackage(const TGUID& AGUID) const {
  const int I = GetPackageIndex(AGUID);
  return I < 0 ? nullptr : FPackages->Packages(I);
}

TVexarisAssetsPackage* TVexarisAssetsManager::GetPackage(const std::string& ADescr) const {
  const int I = GetPackageIndex(ADescr);
  return I < 0 ? nullptr : FPackages->Packages(I);
}

// Deleting the package also closes it, which gives back its count on the archive. An unknown GUID
// yields null and the delete does nothing.
void TVexarisAssetsManager::RemovePackage(const TGUID& AGUID) { delete GetPackage(AGUID); }

void TVexarisAssetsManager::RemovePackage(const std::string& ADescr) { delete GetPackage(ADescr); }

void TVexarisAssetsManager::ClearPackages() { FPackages->Clear(); }

TVexarisAssetsPackage* TVexarisAssetsManager::LoadPackageFromFile(const std::string& AFilename, bool ACreate) {
  // The package is named after the file-name part only: "/data/level1.zip" gives "level1.zip".
  TVexarisAssetsPackage* P = AddEmptyPackage(AssetExtractFileName(AFilename));
  if (!P) return nullptr;
  // A file that fails to load leaves no package behind.
  try {
    P->LoadFromFile(AFilename, ACreate);
  } catch (...) {
    delete P;
    throw;
  }
  return P;
}

}  // namespace Vexaris
