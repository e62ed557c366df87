// Archive references: one ZIP archive opened and closed around every operation, serialised by
// the reference's lock and shared by count through the manager's map.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "assets/Vexaris.AssetsManager.h"
#include "assets/Vexaris.AssetsManager.Internal.h"
#include "assets/Vexaris.Utils.Zip.h"
#include "rtl/Log.h"
#include "rtl/TryFinally.h"

namespace Vexaris {
namespace {

// Copies the rest of ASource into ADest in pieces of at most 1 MiB.
void CopyPieces(TStream& ASource, TStream& ADest) {
  // Copying starts at the source's current position, so a caller that wants the whole stream
  // rewinds it first. The buffer is sized for each piece: 2.5 MiB left goes over as 1, 1 and 0.5
  // MiB, and a source at its end writes nothing.
  std::vector<std::uint8_t> Buffer;
  for (;;) {
    const std::int64_t Left = ASource.Size() - ASource.Position();
    if (Left <= 0) break;
    const std::int64_t N = std::min(Left, CopyPiece);
    Buffer.resize(std::size_t(N));
    ASource.ReadBuffer(Buffer.data(), N);
    ADest.WriteBuffer(Buffer.data(), N);
  }
}

// Compares device and inode, so links and other spellings of one path count as the same file. The
// answer is false when either path cannot be examined, for example a target that does not exist
// yet.
bool SameFile(const std::string& A, const std::string& B) {
  struct stat SA {}, SB {};
  if (::stat(A.c_str(), &SA) != 0 || ::stat(B.c_str(), &SB) != 0) return false;
  return SA.st_dev == SB.st_dev && SA.st_ino == SB.st_ino;
}

}  // namespace

// ---- TVexarisArchiveReference -----------------------------------------------------------------

TVexarisArchiveReference::TVexarisArchiveReference(TVexarisAssetsManager* AMngr, std::string AId)
    : FManager(AMngr), FId(std::move(AId)) {}

// The derived destructors close the archive themselves, before they free the stream it works on;
// by the time this runs FArchive is then null and the call returns at once.
TVexarisArchiveReference::~TVexarisArchiveReference() { CloseQuietly(); }

// For destructors, which must not throw: a failed close is only logged, and the archive object is
// freed either way.
void TVexarisArchiveReference::CloseQuietly() noexcept {
  std::lock_guard Guard(FLock);
  if (!FArchive) return;
  try {
    FArchive->Close();
  } catch (const std::exception& E) {
    Log::d(std::string("<ERROR> closing archive \"") + FId + "\" failed: " + E.what());
  }
  FArchive.reset();
}

// The depth is tested as well as the mode because the in-memory reference keeps its archive open
// between operations; an open archive alone does not mean that an operation is running.
bool TVexarisArchiveReference::IsOpened() {
  std::lock_guard Guard(FLock);
  return FDepth > 0 && FArchive && FArchive->Mode() != TZipMode::zmClosed;
}

// Counts only; the derived classes open the archive. Their Open takes the count back when opening
// fails, and otherwise the matching Close does.
void TVexarisArchiveReference::Open() { ++FOpenCount; }

// Ends an operation that threw. Only the outermost level sets FFailed: at depth 2 the enclosing
// operation may still handle the error and go on, so the depth just falls to 1 and its changes are
// kept.
void TVexarisArchiveReference::CloseFailed() noexcept {
  try {
    {
      std::lock_guard Guard(FLock);
      if (FDepth <= 1) FFailed = true;
    }
    Close();
  } catch (const std::exception& E) {
    Log::d(std::string("<ERROR> closing archive \"") + FId + "\" after a failed operation failed: " + E.what());
  }
}

void TVexarisArchiveReference::OpenZip(TStream* AStream, bool AReadOnly) {
  if (!FArchive) FArchive = std::make_unique<TZipFile>();
  FArchive->Open(AStream, AReadOnly ? TZipMode::zmRead : TZipMode::zmReadWrite);
}

// An inner level only lowers the depth. The outermost one resets the state and closes the archive,
// which writes its directory if it was open for writing.
void TVexarisArchiveReference::Close() {
  {
    std::lock_guard Guard(FLock);
    if (FDepth > 1) {
      --FDepth;
    } else {
      FDepth = 0;
      FFailed = false;
      if (FArchive) {
        // The object goes also when writing the directory fails.
        std::unique_ptr<TZipFile> Zip = std::move(FArchive);
        // Counted down before the archive closes, so the count is right even when that throws; the
        // return below keeps it from being lowered a second time.
        --FOpenCount;
        Zip->Close();
        return;
      }
    }
  }
  --FOpenCount;
}

// Unlike Close, this leaves FDepth and the archive object in place and closes only the archive.
// IsOpened is false afterwards, since the mode is then zmClosed.
void TVexarisArchiveReference::CloseArchive() {
  {
    std::lock_guard Guard(FLock);
    if (FArchive) FArchive->Close();
  }
  --FOpenCount;
}

// The pattern of all the operations here: lock, open, work, close. Open and Close in the derived
// classes lock FLock again on the same thread, so it has to be a recursive mutex. Inside a running
// operation the open and close only move the depth up and down.
bool TVexarisArchiveReference::FileExists(const std::string& AFile) {
  std::lock_guard Guard(FLock);
  Open();
  bool Result = false;
  TryClose(*this, [&] { Result = FArchive && FArchive->Contains(AFile); });
  return Result;
}

void TVexarisArchiveReference::AddFromStream(TStream* AStream, const std::string& APath) {
  std::lock_guard Guard(FLock);
  Open();
  TryClose(*this, [&] {
    if (!FArchive) throw EZipException("Zip archive is not open");
    // Has to come before the first change: the file reference opens its archive for reading, and
    // this call moves the operation to a writable copy.
    PrepareWrite();
    FArchive->Add(AStream, APath, TZipCompression::zcDeflate);
  });
}

// With no stream to fill, AHeader is left untouched; otherwise it is cleared first, so a failed
// read leaves no values of an earlier entry in it.
void TVexarisArchiveReference::ReadToStream(const std::string& APath, TStream* AStream, TZipHeader& AHeader) {
  if (!AStream) return;
  std::lock_guard Guard(FLock);
  Open();
  TryClose(*this, [&] {
    AHeader = TZipHeader();
    if (!FArchive) throw EZipException("Zip archive is not open");
    // Straight into the caller's stream: no second copy of the entry.
    FArchive->Read(APath, *AStream, AHeader);
    // Rewound so that the caller can read the entry from its start.
    AStream->SetPosition(0);
  });
}

void TVexarisArchiveReference::DeleteFile(const std::string& AFile) {
  std::lock_guard Guard(FLock);
  Open();
  TryClose(*this, [&] {
    // Leaves before PrepareWrite when there is nothing to delete, so no copy of the file is made
    // and the archive stays as it is.
    if (!FArchive || !FArchive->Contains(AFile)) return;
    PrepareWrite();
    ZipDeleteEntry(*FArchive, AFile);
  });
}

std::vector<std::string> TVexarisArchiveReference::FileNames() {
  std::lock_guard Guard(FLock);
  Open();
  std::vector<std::string> Result;
  TryClose(*this, [&] {
    if (FArchive) Result = FArchive->FileNames();
  });
  return Result;
}

void TVexarisArchiveReference::WritePackage(TVexarisAssetsPackage* APckg) {
  // A package without groups returns before anything is opened, so the archive keeps its present
  // content.
  if (!APckg || !APckg->Groups() || APckg->Groups()->Count() == 0) return;
  TVexarisAssetsGroupCollection* Groups = APckg->Groups();
  // One operation: a file reference saves the whole package at once.
  InOneOperation(*this, [&] {
    for (int I = 0; I < Groups->Count(); ++I) Groups->Groups(I)->SaveToArchive(this);
  });
}

// The file name is ignored here: the package goes into this reference's own archive, and the
// overrides then copy that archive to the target.
void TVexarisArchiveReference::SaveToFile(TVexarisAssetsPackage* APckg, const std::string&) {
  std::lock_guard Guard(FLock);
  WritePackage(APckg);
}

void TVexarisArchiveReference::SaveToStream(TVexarisAssetsPackage* APckg, TStream*) {
  std::lock_guard Guard(FLock);
  WritePackage(APckg);
}

void TVexarisArchiveReference::IncRef() { ++FRefCount; }

// With a map, Release lowers the count itself and may destroy this object, so nothing may touch a
// member after it. Without one, only the number changes and nothing is freed.
void TVexarisArchiveReference::DecRef() {
  TVexarisArchiveReferences* Map = FManager ? FManager->ArchiveReferences() : nullptr;
  if (Map) {
    Map->Release(this);  // may free this reference
    return;
  }
  --FRefCount;
}

// ---- File reference ----------------------------------------------------------------------------

TVexarisFileArchiveReference::~TVexarisFileArchiveReference() {
  // The archive must close while the streams under it still exist. FWriting then goes without a
  // Commit, so the file on disk keeps its old content.
  CloseQuietly();
  std::lock_guard Guard(FLock);
  FStream.reset();
  FWriting.reset();  // an operation that never ended saves nothing
}

TStream* TVexarisFileArchiveReference::Stream() const {
  // The copy's bytes are whole once its directory is written; that changes nothing a caller sees.
  if (TStream* Current = const_cast<TVexarisFileArchiveReference*>(this)->CurrentCopy()) return Current;
  // Null when no operation is open, because the stream lives only from the outermost Open to its
  // Close.
  return FStream.get();
}

// Gives the writable copy of the running operation, or null if nothing has been changed in it yet.
// Flushing writes the directory, so the bytes form a complete archive even in mid-operation. The
// pointer is good only until the operation ends.
TStream* TVexarisFileArchiveReference::CurrentCopy() {
  std::lock_guard Guard(FLock);
  if (!FWriting) return nullptr;
  if (FArchive && FArchive->Mode() == TZipMode::zmReadWrite) FArchive->Flush();
  return &FWriting->Stream();
}

// The outermost call opens the file for reading; a nested call only raises the depth and shares
// the open archive. Reading therefore never makes a copy of the file.
void TVexarisFileArchiveReference::Open() {
  TVexarisArchiveReference::Open();
  std::lock_guard Guard(FLock);
  if (FDepth > 0 && FArchive && FArchive->Mode() != TZipMode::zmClosed) {
    ++FDepth;
    return;
  }
  try {
    // Done once for each reference, before its first operation, when it has no temporary file of
    // its own yet.
    if (!FCleaned) {
      RemoveStaleTempFiles(FId);
      FCleaned = true;
    }
    if (!FStream) {
      // A missing file starts as an empty archive, made whole at once.
      if (::access(FId.c_str(), F_OK) != 0)
        SaveFileAtomically(FId, [](TStream& AOut) {
          TZipFile Empty;
          Empty.Open(&AOut, TZipMode::zmReadWrite);
          Empty.Close();
        });
      FStream = std::make_unique<TFileStream>(FId, fmOpenRead | fmShareDenyNone);
      // A package the user may only read still loads; writing it then fails.
      FReadOnly = ::access(FId.c_str(), W_OK) != 0;
    }
    OpenZip(FStream.get(), true);
  } catch (...) {
    // Dropping the stream makes the next Open start afresh, including the test for write access.
    FStream.reset();
    --FOpenCount;
    throw;
  }
  // Set only after everything succeeded, so a failed Open leaves no level to close.
  FDepth = 1;
}

// Switches the operation from the original file to a temporary copy, which Close later commits.
// Further calls in the same operation find FWriting set and return. For a read-only file the
// archive stays in read mode.
void TVexarisFileArchiveReference::PrepareWrite() {
  std::lock_guard Guard(FLock);
  if (FWriting || FReadOnly || !FStream || !FArchive) return;
  // The save replaces the file behind a link and keeps its mode.
  auto Copy = std::make_unique<TAtomicFile>(FId);
  // Reading the archive has moved the position, and CopyPieces would copy only what follows it.
  FStream->SetPosition(0);
  CopyPieces(*FStream, Copy->Stream());
  FArchive->Close();  // only read so far: nothing is written
  FArchive->Open(&Copy->Stream(), TZipMode::zmReadWrite);
  // Set last: if copying or reopening throws, there is no half-made copy that Close could commit.
  FWriting = std::move(Copy);
}

void TVexarisFileArchiveReference::Close() {
  std::lock_guard Guard(FLock);
  // Both values are read before the base Close, which resets the depth and the flag.
  const bool Outermost = FDepth <= 1;
  const bool Failed = FFailed;
  // Lets go of the original, then commits or drops the copy. The copy is moved to a local first,
  // so FWriting is empty even if Commit throws.
  auto Finish = [&](bool ACommit) {
    FStream.reset();
    std::unique_ptr<TAtomicFile> Writing = std::move(FWriting);
    if (Writing && ACommit) Writing->Commit();
  };
  try {
    // Writes the directory into the copy, so it must come before the commit. A single add at depth
    // 1 ends here with the directory written and then the file replaced; at depth 2 nothing is
    // finished. If this throws, the copy is dropped and the old file stays.
    TVexarisArchiveReference::Close();
  } catch (...) {
    if (Outermost) Finish(false);
    throw;
  }
  if (Outermost) Finish(!Failed);
}

void TVexarisFileArchiveReference::SaveToFile(TVexarisAssetsPackage* APckg, const std::string& AFilename) {
  std::lock_guard Guard(FLock);
  // Updates the reference's own archive first. Outside a larger operation that change is already
  // on disk when the call returns.
  TVexarisArchiveReference::SaveToFile(APckg, AFilename);
  // The archive's own file takes an open operation's changes when the operation ends.
  if (AFilename == FId || SameFile(AFilename, FId)) return;
  // In a running operation the file on disk is still the old one, so the new content has to come
  // from the copy.
  if (TStream* Current = CurrentCopy()) {
    Current->SetPosition(0);
    SaveFileAtomically(AFilename, [&](TStream& AOut) { CopyPieces(*Current, AOut); });
    return;
  }
  TFileStream Source(FId, fmOpenRead | fmShareDenyNone);
  SaveFileAtomically(AFilename, [&](TStream& AOut) { CopyPieces(Source, AOut); });
}

void TVexarisFileArchiveReference::SaveToStream(TVexarisAssetsPackage* APckg, TStream* AStream) {
  std::lock_guard Guard(FLock);
  TVexarisArchiveReference::SaveToStream(APckg, AStream);
  // The package has been written to the archive by now; without a target stream that is all that
  // happens.
  if (!AStream) return;
  if (TStream* Current = CurrentCopy()) {
    Current->SetPosition(0);
    CopyPieces(*Current, *AStream);
    return;
  }
  // No archive file means there is nothing to copy, and the target stream is left as it was.
  if (::access(FId.c_str(), F_OK) != 0) return;
  TFileStream Source(FId, fmOpenRead | fmShareDenyNone);
  CopyPieces(Source, *AStream);
}

// ---- In-memory reference -----------------------------------------------------------------------

TVexarisInMemoryArchiveReference::~TVexarisInMemoryArchiveReference() {
  CloseQuietly();
  std::lock_guard Guard(FLock);
  FStream.reset();
}

TStream* TVexarisInMemoryArchiveReference::Stream() const {
  // The bytes are whole once the directory is written; that changes nothing a caller can see.
  const_cast<TVexarisInMemoryArchiveReference*>(this)->Flush();
  return FStream.get();
}

// The archive is opened for writing at once, straight on the memory stream, so changes need no
// separate copy.
void TVexarisInMemoryArchiveReference::Open() {
  TVexarisArchiveReference::Open();
  std::lock_guard Guard(FLock);
  // Nested in an operation, or kept open since the last one.
  if (FArchive && FArchive->Mode() != TZipMode::zmClosed) {
    ++FDepth;
    return;
  }
  try {
    if (!FStream) FStream = std::make_unique<TMemoryStream>();
    OpenZip(FStream.get(), false);
  } catch (...) {
    --FOpenCount;
    throw;
  }
  FDepth = 1;
}

// Ends the operation but leaves the archive open, which spares the next one from reading the
// directory again. Flush writes the directory when the bytes are needed. FFailed is just cleared,
// as there is no copy to drop.
void TVexarisInMemoryArchiveReference::Close() {
  {
    std::lock_guard Guard(FLock);
    if (FDepth > 1) {
      --FDepth;
    } else {
      FDepth = 0;
      FFailed = false;
    }
  }
  --FOpenCount;
}

// Makes the stream a complete archive, positioned at its start. During an operation the archive
// stays open and only its directory is written; between operations it is closed and freed, and the
// next Open makes a new one.
void TVexarisInMemoryArchiveReference::Flush() {
  std::lock_guard Guard(FLock);
  if (FDepth > 0) {
    if (FArchive && FArchive->Mode() == TZipMode::zmReadWrite) FArchive->Flush();
    if (FStream) FStream->SetPosition(0);
    return;
  }
  // The object goes also when writing the directory fails.
  const std::unique_ptr<TZipFile> Zip = std::move(FArchive);
  TryFinally(
      [&] {
        if (Zip) Zip->Close();
      },
      [&] {
        if (FStream) FStream->SetPosition(0);
      });
}

void TVexarisInMemoryArchiveReference::SaveToFile(TVexarisAssetsPackage* APckg, const std::string& AFilename) {
  std::lock_guard Guard(FLock);
  TVexarisArchiveReference::SaveToFile(APckg, AFilename);
  // An empty package saved through a reference that was never opened or filled has no stream, and
  // no file is written.
  if (!FStream) return;
  // Needed before the copy: it completes the directory and rewinds the stream. The position is set
  // back to 0 afterwards on success and failure alike.
  Flush();
  try {
    SaveFileAtomically(AFilename, [&](TStream& AOut) { CopyPieces(*FStream, AOut); });
  } catch (...) {
    FStream->SetPosition(0);
    throw;
  }
  FStream->SetPosition(0);
}

void TVexarisInMemoryArchiveReference::SaveToStream(TVexarisAssetsPackage* APckg, TStream* AStream) {
  std::lock_guard Guard(FLock);
  TVexarisArchiveReference::SaveToStream(APckg, AStream);
  if (!FStream || !AStream) return;
  Flush();
  try {
    CopyPieces(*FStream, *AStream);
  } catch (...) {
    FStream->SetPosition(0);
    throw;
  }
  FStream->SetPosition(0);
}

// Fills the archive from AStream's current position to its end. Flush comes first so that, between
// operations, no archive object still describes the bytes about to be overwritten.
void TVexarisInMemoryArchiveReference::ApplyStream(TStream* AStream) {
  std::lock_guard Guard(FLock);
  if (!AStream) return;
  Flush();
  if (!FStream) FStream = std::make_unique<TMemoryStream>();
  FStream->SetPosition(0);
  CopyPieces(*AStream, *FStream);
  FStream->SetPosition(0);
}

// ---- The map -----------------------------------------------------------------------------------

TVexarisArchiveReferences::TVexarisArchiveReferences(TVexarisAssetsManager* AMngr) : FManager(AMngr) {}

TVexarisArchiveReferences::~TVexarisArchiveReferences() { ClearArchives(); }

bool TVexarisArchiveReferences::ArchiveExists(const std::string& AId) {
  std::lock_guard Guard(FLock);
  return FItems.count(AId) != 0;
}

// Takes no count, so the pointer is only borrowed: the reference can go as soon as its last holder
// releases it.
TVexarisArchiveReference* TVexarisArchiveReferences::GetArchive(const std::string& AId) {
  std::lock_guard Guard(FLock);
  const auto It = FItems.find(AId);
  return It == FItems.end() ? nullptr : It->second.get();
}

int TVexarisArchiveReferences::Count() {
  std::lock_guard Guard(FLock);
  return int(FItems.size());
}

// Each call adds one count, which the caller gives back with DecRef. An exact match of the name is
// tried first; only then are the files compared, so "p.zip" and "./p.zip" share one reference
// under the first spelling.
TVexarisArchiveReference* TVexarisArchiveReferences::CreateArchiveByFilename(const std::string& AFileName) {
  std::lock_guard Guard(FLock);
  auto It = FItems.find(AFileName);
  if (It == FItems.end()) {
    // The same file under another spelling shares the reference.
    for (auto& [Id, Ref] : FItems)
      if (dynamic_cast<TVexarisFileArchiveReference*>(Ref.get()) && SameFile(Id, AFileName)) {
        Ref->IncRef();
        return Ref.get();
      }
    It = FItems.emplace(AFileName, std::make_unique<TVexarisFileArchiveReference>(FManager, AFileName)).first;
  }
  It->second->IncRef();
  return It->second.get();
}

TVexarisArchiveReference* TVexarisArchiveReferences::CreateArchiveByStream(const std::string& AId, TStream* AStream) {
  std::lock_guard Guard(FLock);
  auto It = FItems.find(AId);
  if (It == FItems.end()) {
    auto Ref = std::make_unique<TVexarisInMemoryArchiveReference>(FManager, AId);
    // Filled before it enters the map, so a failing stream leaves no entry behind. When the id is
    // already known, the stream is not read and the existing content is shared.
    Ref->ApplyStream(AStream);
    It = FItems.emplace(AId, std::move(Ref)).first;
  }
  It->second->IncRef();
  return It->second.get();
}

TVexarisArchiveReference* TVexarisArchiveReferences::CreateArchiveInMemory(const std::string& AId) {
  std::lock_guard Guard(FLock);
  auto It = FItems.find(AId);
  if (It == FItems.end())
    It = FItems.emplace(AId, std::make_unique<TVexarisInMemoryArchiveReference>(FManager, AId)).first;
  It->second->IncRef();
  return It->second.get();
}

// Removes the reference whatever its count is, so pointers still held elsewhere become invalid. An
// unknown id does nothing.
void TVexarisArchiveReferences::CloseArchive(const std::string& AId) {
  std::unique_ptr<TVexarisArchiveReference> Gone;
  std::lock_guard Guard(FLock);
  const auto It = FItems.find(AId);
  if (It == FItems.end()) return;
  Gone = std::move(It->second);
  FItems.erase(It);
  Gone.reset();  // freed under the map's lock: map first, then the reference
}

void TVexarisArchiveReferences::ClearArchives() {
  std::lock_guard Guard(FLock);
  while (!FItems.empty()) {
    std::unique_ptr<TVexarisArchiveReference> Gone = std::move(FItems.begin()->second);
    // The entry leaves the map before its reference is destroyed, so the map never holds one that
    // is being torn down.
    FItems.erase(FItems.begin());
    Gone.reset();
  }
}

void TVexarisArchiveReferences::Release(TVexarisArchiveReference* ARef) {
  std::lock_guard Guard(FLock);
  // Counting down under the map's lock keeps the Create methods from handing out a reference that
  // is being freed. With two holders the first release gives 1 and returns; the second gives 0 and
  // goes on to remove it.
  if (--ARef->FRefCount > 0) return;
  const auto It = FItems.find(ARef->FId);
  // The pointer is compared too, because the id may by now belong to a different reference, which
  // must stay.
  if (It != FItems.end() && It->second.get() == ARef) {
    std::unique_ptr<TVexarisArchiveReference> Gone = std::move(It->second);
    FItems.erase(It);
  }
}

}  // namespace Vexaris
