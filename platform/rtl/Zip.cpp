/*
 * Reads and writes classic single-part zip archives on a seekable stream that the caller supplies.
 * Open loads the central directory into FFiles, and look-ups go through a name index and a sorted
 * offset list that are built on first need. Adding writes an entry at FEndFileData, where the old
 * directory began; removing only marks the entry and notes its bytes as a hole. Flush then closes
 * the holes, drops the marked entries and writes directory and end record behind the data, and
 * Close runs it if a writable archive has changed. Positions in FFiles count removed entries while
 * caller indexes do not, and a counting tree translates between the two.
 */
#include "rtl/Zip.h"

#include "rtl/WorkCount.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <limits>

namespace Vexaris {
namespace {

constexpr std::uint32_t LocalSignature = 0x04034b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::size_t LocalHeaderSize = 30;
constexpr std::size_t CentralHeaderSize = 46;
constexpr std::size_t EndRecordSize = 22;
// The comment length is a 16-bit field, which bounds the search for the end record to the last 22
// + 65,535 = 65,557 bytes of the stream.
constexpr std::size_t MaxCommentSize = 0xFFFF;
constexpr std::size_t ChunkSize = 64 * 1024;

// Zip fields are little-endian whatever the host is: bytes 50 4B give 0x4B50. The caller must have
// checked that the bytes are there.
std::uint16_t Get16(const std::uint8_t* P) { return std::uint16_t(P[0] | (P[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* P) {
  return std::uint32_t(P[0]) | (std::uint32_t(P[1]) << 8) | (std::uint32_t(P[2]) << 16) | (std::uint32_t(P[3]) << 24);
}
void Put16(std::vector<std::uint8_t>& AOut, std::uint16_t V) {
  AOut.push_back(std::uint8_t(V));
  AOut.push_back(std::uint8_t(V >> 8));
}
void Put32(std::vector<std::uint8_t>& AOut, std::uint32_t V) {
  // Lowest byte first, so 0x04034b50 goes out as 50 4B 03 04.
  for (int I = 0; I < 4; ++I) AOut.push_back(std::uint8_t(V >> (8 * I)));
}
void PutText(std::vector<std::uint8_t>& AOut, const std::string& AText) { AOut.insert(AOut.end(), AText.begin(), AText.end()); }

[[noreturn]] void Damaged(const std::string& AWhy) { throw EZipException("Corrupted or invalid zip archive: " + AWhy); }

// Shared by all archives and threads of the process and not reset here, so work is measured as the
// difference of two Counters() results.
std::atomic<std::uint64_t> GDirectoryReads{0};
std::atomic<std::uint64_t> GEntriesVisited{0};

constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
constexpr std::size_t Zip64LocatorSize = 20;

// Makes the keys of FNameIndex. Only ASCII letters change, so bytes of a UTF-8 name stay as they
// are; the folding has to agree with SameName.
std::string FoldedName(std::string_view AName) {
  std::string Result(AName);
  for (char& C : Result)
    if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
  return Result;
}

// Moves the stream's position. A short read counts as a damaged archive, so callers may use the
// whole buffer on return.
void ReadAt(TStream& AStream, std::uint64_t AOffset, void* ABuffer, std::size_t ACount) {
  AStream.SetPosition(std::int64_t(AOffset));
  if (AStream.Read(ABuffer, std::int64_t(ACount)) != std::int64_t(ACount)) Damaged("unexpected end of data");
}

// Packs local time into the 32-bit DOS form, date in the high half. 15 March 2024, 10:30:44 gives
// 44, 3, 15 and 10, 30, 22, which is 0x586F53D6; seconds are kept in steps of two.
std::uint32_t DosDateTimeNow() {
  const std::time_t Now = std::time(nullptr);
  std::tm Local{};
  localtime_r(&Now, &Local);
  // The year has seven bits counted from 1980, so 0 to 127 is all that fits; a clock outside that
  // range would otherwise wrap or go negative.
  const int Year = std::clamp(Local.tm_year + 1900, 1980, 2107);
  return (std::uint32_t(Year - 1980) << 25) | (std::uint32_t(Local.tm_mon + 1) << 21) |
         (std::uint32_t(Local.tm_mday) << 16) | (std::uint32_t(Local.tm_hour) << 11) |
         (std::uint32_t(Local.tm_min) << 5) | std::uint32_t(Local.tm_sec / 2);
}

bool IsAscii(const std::string& AText) {
  return std::all_of(AText.begin(), AText.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; });
}

// Writes 46 fixed bytes and then the three texts, in the order ReadCentralDirectory takes them
// apart. The lengths are cut to 16 bits, so each text must be at most 65,535 bytes or the next
// header would be looked for in the wrong place.
void AppendCentralHeader(std::vector<std::uint8_t>& AOut, const TZipHeader& H) {
  Put32(AOut, CentralSignature);
  Put16(AOut, H.MadeByVersion);
  Put16(AOut, H.RequiredVersion);
  Put16(AOut, H.Flag);
  Put16(AOut, H.CompressionMethod);
  Put32(AOut, H.ModifiedDateTime);
  Put32(AOut, H.CRC32);
  Put32(AOut, H.CompressedSize);
  Put32(AOut, H.UncompressedSize);
  Put16(AOut, std::uint16_t(H.FileName.size()));
  Put16(AOut, std::uint16_t(H.ExtraField.size()));
  Put16(AOut, std::uint16_t(H.FileComment.size()));
  Put16(AOut, H.DiskNumberStart);
  Put16(AOut, H.InternalAttributes);
  Put32(AOut, H.ExternalAttributes);
  Put32(AOut, H.LocalHeaderOffset);
  PutText(AOut, H.FileName);
  PutText(AOut, H.ExtraField);
  PutText(AOut, H.FileComment);
}

}  // namespace

// Compares without building folded copies. Unequal lengths can be turned down at once because
// ASCII folding never changes a length.
bool TZipFile::SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z') X = char(X - 'A' + 'a');
    if (Y >= 'A' && Y <= 'Z') Y = char(Y - 'A' + 'a');
    if (X != Y) return false;
  }
  return true;
}

// Holds the compressor state that WriteEntry reuses from entry to entry. It lives on the heap
// because zlib's state points back at its z_stream, which therefore must not move.
struct TZipFile::TDeflater {
  z_stream Z{};
};

void TZipFile::TDeflaterFree::operator()(TDeflater* ADeflater) const noexcept {
  deflateEnd(&ADeflater->Z);  // also safe when the set-up failed: the state is null then
  delete ADeflater;
}

// The two values are loaded one after the other, so with other threads at work they need not
// belong to the same moment.
TZipCounters TZipFile::Counters() { return TZipCounters{GDirectoryReads.load(), GEntriesVisited.load()}; }

// An archive that is still open is closed first, which may write to its stream and throw. The
// stream is borrowed: it is not deleted here and must stay alive until Close has run.
void TZipFile::Open(TStream* AStream, TZipMode AMode) {
  if (FMode != TZipMode::zmClosed) Close();
  if (!AStream) throw EZipException("Zip archive has no stream");
  if (AMode == TZipMode::zmClosed) throw EZipException("Invalid zip open mode");
  FStream = AStream;
  FFiles.clear();
  FRemoved.clear();
  FRemovedCount = 0;
  FRemovedTree.clear();
  FTreeBuilt = false;
  FHoles.clear();
  FIndexed = false;
  FEndFileData = 0;
  FComment.clear();
  // FMode is still zmClosed at this point, so a failed read leaves the object closed once the
  // stream pointer and the partly filled lists are dropped.
  try {
    ReadCentralDirectory();
  } catch (...) {
    FStream = nullptr;
    FFiles.clear();
    FRemoved.clear();
    throw;
  }
  FMode = AMode;
  // A new archive gets its end record on Close.
  FModified = AStream->Size() == 0;
}

// Finds the end record from the back, checks its figures against the stream size, loads the
// directory in one read and checks each entry's place. Only when all of that holds is FEndFileData
// set.
void TZipFile::ReadCentralDirectory() {
  const std::int64_t StreamSize = FStream->Size();
  if (StreamSize <= 0) return;  // an empty stream is an empty archive
  ++GDirectoryReads;
  const std::uint64_t Size = std::uint64_t(StreamSize);
  if (Size < EndRecordSize) Damaged("too short for an end record");

  // The end record sits at the end, followed only by its comment.
  const std::size_t TailSize = std::size_t(std::min<std::uint64_t>(Size, EndRecordSize + MaxCommentSize));
  std::vector<std::uint8_t> Tail(TailSize);
  ReadAt(*FStream, Size - TailSize, Tail.data(), TailSize);
  std::int64_t EndPos = -1;
  // Starts at the last place a 22-byte record can stand and walks back. A hit counts only if its
  // comment fits into what is left: in a 100-byte tail a record at 60 may have a comment of at
  // most 18 bytes. Bytes behind the comment are tolerated.
  for (std::int64_t I = std::int64_t(TailSize - EndRecordSize); I >= 0; --I) {
    const std::uint8_t* P = Tail.data() + I;
    if (Get32(P) == EndSignature && std::size_t(I) + EndRecordSize + Get16(P + 20) <= TailSize) {
      EndPos = I;
      break;
    }
  }
  if (EndPos < 0) Damaged("end of central directory not found");
  const std::uint8_t* E = Tail.data() + EndPos;
  const std::uint64_t EndOffset = Size - TailSize + std::uint64_t(EndPos);
  const std::uint16_t DiskNumber = Get16(E + 4), CdDisk = Get16(E + 6);
  const std::uint16_t DiskEntries = Get16(E + 8), TotalEntries = Get16(E + 10);
  const std::uint32_t CdSize = Get32(E + 12), CdOffset = Get32(E + 16);
  FComment.assign(reinterpret_cast<const char*>(E + 22), Get16(E + 20));

  // A field at its largest value means "see the ZIP64 record" only when a ZIP64 locator stands
  // before the end record; without one it is the value itself (65,535 entries is a classic
  // archive). Some writers add ZIP64 records they do not need: those are read classically.
  if (TotalEntries == 0xFFFF || DiskEntries == 0xFFFF || CdSize == 0xFFFFFFFF || CdOffset == 0xFFFFFFFF) {
    // The locator has a fixed size and stands directly before the end record; it gives the 64-bit
    // offset of the ZIP64 end record. Both signatures have to match before the archive is refused.
    if (EndOffset >= Zip64LocatorSize) {
      std::uint8_t Locator[Zip64LocatorSize];
      ReadAt(*FStream, EndOffset - Zip64LocatorSize, Locator, Zip64LocatorSize);
      const std::uint64_t RecordAt = std::uint64_t(Get32(Locator + 8)) | (std::uint64_t(Get32(Locator + 12)) << 32);
      std::uint8_t Record[4];
      if (Get32(Locator) == Zip64LocatorSignature && RecordAt + 4 <= EndOffset - Zip64LocatorSize) {
        ReadAt(*FStream, RecordAt, Record, 4);
        if (Get32(Record) == Zip64EndSignature) throw EZipException("ZIP64 archives are not supported");
      }
    }
  }
  if (DiskNumber != 0 || CdDisk != 0 || DiskEntries != TotalEntries)
    throw EZipException("Split zip archives are not supported");
  // Added in 64 bits, as two 32-bit fields could wrap. It also caps the buffer for the directory
  // below at the size of the stream.
  if (std::uint64_t(CdOffset) + CdSize > EndOffset) Damaged("central directory outside the archive");
  // Each entry takes at least 46 bytes, so three entries need 138. Checked before the list is
  // reserved for the stated count.
  if (std::uint64_t(TotalEntries) * CentralHeaderSize > CdSize) Damaged("central directory too small for its entries");

  std::vector<std::uint8_t> Cd(CdSize);
  if (CdSize) ReadAt(*FStream, CdOffset, Cd.data(), CdSize);
  FFiles.reserve(TotalEntries);
  std::size_t Pos = 0;
  std::uint64_t Total = 0;
  for (std::uint32_t N = 0; N < TotalEntries; ++N) {
    if (Pos + CentralHeaderSize > Cd.size()) Damaged("central directory truncated");
    const std::uint8_t* P = Cd.data() + Pos;
    if (Get32(P) != CentralSignature) Damaged("bad central directory signature");
    TZipHeader H;
    H.MadeByVersion = Get16(P + 4);
    H.RequiredVersion = Get16(P + 6);
    H.Flag = Get16(P + 8);
    H.CompressionMethod = Get16(P + 10);
    H.ModifiedDateTime = Get32(P + 12);
    H.CRC32 = Get32(P + 16);
    H.CompressedSize = Get32(P + 20);
    H.UncompressedSize = Get32(P + 24);
    const std::size_t NameLen = Get16(P + 28), ExtraLen = Get16(P + 30), CommentLen = Get16(P + 32);
    H.DiskNumberStart = Get16(P + 34);
    H.InternalAttributes = Get16(P + 36);
    H.ExternalAttributes = Get32(P + 38);
    H.LocalHeaderOffset = Get32(P + 42);
    // The three lengths come from the entry itself, so they are checked against the buffer before
    // any text is copied.
    if (Pos + CentralHeaderSize + NameLen + ExtraLen + CommentLen > Cd.size()) Damaged("central directory entry truncated");
    const char* Text = reinterpret_cast<const char*>(P + CentralHeaderSize);
    H.FileName.assign(Text, NameLen);
    H.ExtraField.assign(Text + NameLen, ExtraLen);
    H.FileComment.assign(Text + NameLen + ExtraLen, CommentLen);
    Pos += CentralHeaderSize + NameLen + ExtraLen + CommentLen;
    // In an entry the largest value means the real one is in a ZIP64 extra field, so here it is
    // refused without looking for a locator.
    if (H.CompressedSize == 0xFFFFFFFF || H.UncompressedSize == 0xFFFFFFFF || H.LocalHeaderOffset == 0xFFFFFFFF)
      throw EZipException("ZIP64 archives are not supported");
    // This is a lower bound: the local header may have an extra field whose length is not known
    // yet. ReadEntry repeats the check with the local lengths.
    if (std::uint64_t(H.LocalHeaderOffset) + LocalHeaderSize + NameLen + H.CompressedSize > CdOffset)
      Damaged("entry data outside the archive: " + H.FileName);
    Total += H.UncompressedSize;
    FFiles.push_back(std::move(H));
  }
  if (Total > FLimits.MaxTotalSize) throw EZipException("Zip archive expands beyond the allowed total size");

  // Two entries may not share bytes: each span ends before the next local header begins.
  std::vector<std::size_t> Order(FFiles.size());
  for (std::size_t I = 0; I < Order.size(); ++I) Order[I] = I;
  std::sort(Order.begin(), Order.end(),
            [&](std::size_t A, std::size_t B) { return FFiles[A].LocalHeaderOffset < FFiles[B].LocalHeaderOffset; });
  for (std::size_t I = 0; I + 1 < Order.size(); ++I) {
    const TZipHeader& A = FFiles[Order[I]];
    const TZipHeader& B = FFiles[Order[I + 1]];
    if (std::uint64_t(A.LocalHeaderOffset) + LocalHeaderSize + A.FileName.size() + A.CompressedSize > B.LocalHeaderOffset)
      Damaged("entries overlap: " + A.FileName + ", " + B.FileName);
  }
  FRemoved.assign(FFiles.size(), false);
  // New entries go where the directory starts and write over it, so after an Add the stream has no
  // complete directory until Flush writes one.
  FEndFileData = CdOffset;
}

// Flush needs FMode and FStream as they are, so the reset is left to a destructor that runs after
// it. An exception from Flush still reaches the caller, with the object closed.
void TZipFile::Close() {
  if (FMode == TZipMode::zmClosed) return;
  const TZipMode Mode = FMode;
  // Everything is reset also when closing the holes or writing fails.
  struct TReset {
    TZipFile& Self;
    ~TReset() {
      Self.FMode = TZipMode::zmClosed;
      Self.FStream = nullptr;
      Self.FFiles.clear();
      Self.FRemoved.clear();
      Self.FRemovedCount = 0;
      Self.FRemovedTree.clear();
      Self.FTreeBuilt = false;
      Self.FHoles.clear();
      Self.FIndexed = false;
      Self.FNameIndex.clear();
      Self.FOffsets.clear();
      Self.FDeflater.reset();
    }
  } Reset{*this};
  if (Mode != TZipMode::zmReadWrite || !FModified) return;
  Flush();
}

// The directory is built only after CloseHoles has corrected the offsets and FEndFileData and
// DropRemoved has taken out the marked entries. The archive stays open, and live indexes do not
// change, since removed entries were not counted in them.
void TZipFile::Flush() {
  CheckWritable();
  CloseHoles();
  DropRemoved();
  const std::vector<TZipHeader>& Files = FFiles;
  TStream* Stream = FStream;

  std::vector<std::uint8_t> Out;
  for (const TZipHeader& H : Files) AppendCentralHeader(Out, H);
  const std::uint64_t CdSize = Out.size();
  if (FEndFileData > 0xFFFFFFFFu || CdSize > 0xFFFFFFFFu) throw EZipException("ZIP64 archives are not supported");
  Put32(Out, EndSignature);
  // Both disk numbers are 0 and the two entry counts are equal, which is what ReadCentralDirectory
  // demands of an archive in one piece.
  Put16(Out, 0);
  Put16(Out, 0);
  Put16(Out, std::uint16_t(Files.size()));
  Put16(Out, std::uint16_t(Files.size()));
  Put32(Out, std::uint32_t(CdSize));
  Put32(Out, std::uint32_t(FEndFileData));
  Put16(Out, std::uint16_t(FComment.size()));
  PutText(Out, FComment);
  Stream->SetPosition(std::int64_t(FEndFileData));
  Stream->WriteBuffer(Out.data(), std::int64_t(Out.size()));
  WorkCount::Add(WorkCount::TWork::BytesMoved, Out.size());
  const std::int64_t End = std::int64_t(FEndFileData + Out.size());
  // After removals the archive can be shorter than before; without the cut, old bytes would remain
  // behind the new end record.
  if (Stream->Size() != End) Stream->SetSize(End);
  // What the stream holds is now the archive as it stands.
  FModified = false;
}

std::vector<std::string> TZipFile::FileNames() const {
  std::vector<std::string> Result;
  Result.reserve(FFiles.size());
  for (std::size_t I = 0; I < FFiles.size(); ++I)
    if (!IsRemoved(I)) Result.push_back(FFiles[I].FileName);
  return Result;
}

// Fills FNameIndex (folded name to position in FFiles) and FOffsets (sorted starts of the local
// headers). Removed entries stay in FOffsets so that a neighbour's span still ends where they
// began.
void TZipFile::BuildIndex() const {
  FNameIndex.clear();
  FNameIndex.reserve(FFiles.size());
  FOffsets.clear();
  FOffsets.reserve(FFiles.size() + FHoles.size());
  FDuplicateNames = false;
  for (std::size_t I = 0; I < FFiles.size(); ++I) {
    if (!IsRemoved(I) && !FNameIndex.emplace(FoldedName(FFiles[I].FileName), I).second)
      FDuplicateNames = true;  // the first of a name wins
    FOffsets.push_back(FFiles[I].LocalHeaderOffset);
  }
  // DropRemoved can take an entry out of FFiles while its hole is still open. With entries at 0,
  // 100 and 250 and the one at 100 dropped, the first span must still end at 100, not 250. A start
  // listed twice does no harm, as look-ups ask for the next greater one.
  for (const auto& Hole : FHoles) FOffsets.push_back(std::uint32_t(Hole.first));
  std::sort(FOffsets.begin(), FOffsets.end());
  GEntriesVisited += FFiles.size();
  FIndexed = true;
}

// Returns a position in FFiles, which also counts removed entries, or -1. IndexOf turns it into
// the index callers use.
std::ptrdiff_t TZipFile::Find(std::string_view AName) const {
  if (!FIndexed) BuildIndex();
  ++GEntriesVisited;
  const auto It = FNameIndex.find(FoldedName(AName));
  return It == FNameIndex.end() ? -1 : std::ptrdiff_t(It->second);
}

// With a, b, c and b removed, Find gives 2 for c, and one live entry stands before it, so the
// result is 1.
int TZipFile::IndexOf(std::string_view AName) const {
  const std::ptrdiff_t Position = Find(AName);
  return Position < 0 ? -1 : int(LiveBefore(std::size_t(Position)));
}

// ---- the counting tree over the removal marks ----

std::size_t TZipFile::LiveBefore(std::size_t APosition) const {
  // Without removals, position and index are equal, and the tree is not built at all.
  if (FRemovedCount == 0) return APosition;
  if (!FTreeBuilt) {
    const std::size_t N = FFiles.size();
    FRemovedTree.assign(N + 1, 0);
    for (std::size_t I = 1; I <= N; ++I) {
      FRemovedTree[I] += IsRemoved(I - 1) ? 1 : 0;
      // I & (~I + 1) is the lowest set bit. Node 6 has 2 there and passes its finished sum to node
      // 8, so one pass over the entries builds the tree.
      const std::size_t Up = I + (I & (~I + 1));
      if (Up <= N) FRemovedTree[Up] += FRemovedTree[I];
    }
    GEntriesVisited += N;
    FTreeBuilt = true;
  }
  ++GEntriesVisited;
  std::size_t Marks = 0;
  // Clearing the lowest bit steps to the block before: for 7 it adds nodes 7, 6 and 4, which cover
  // entry 7, entries 5 to 6 and entries 1 to 4.
  for (std::size_t I = APosition; I > 0; I &= I - 1) Marks += FRemovedTree[I];
  return APosition - Marks;
}

// The inverse of LiveBefore, finding the place in one descent of the tree. AIndex must be below
// the number of live entries; it is not checked here.
std::size_t TZipFile::PositionOfLive(std::size_t AIndex) const {
  if (FRemovedCount == 0) return AIndex;
  LiveBefore(0);  // builds the tree
  const std::size_t N = FFiles.size();
  std::size_t Step = 1;
  while (Step * 2 <= N) Step *= 2;
  // The longest prefix holding at most AIndex live entries ends just before the one wanted.
  std::size_t Position = 0, Left = AIndex + 1;
  // A block is skipped only while it holds fewer live entries than are still wanted. Five entries
  // with positions 1 and 2 removed, AIndex 1: Left is 2, the block of 4 holds 2 and is not
  // skipped, the block of 2 holds 1 and is, then position 2 holds none and is skipped too, giving
  // 3.
  for (; Step > 0; Step /= 2)
    if (Position + Step <= N && Step - FRemovedTree[Position + Step] < Left) {
      Position += Step;
      Left -= Step - FRemovedTree[Position];
    }
  return Position;
}

// Adds one to each node that covers the entry; position 4 is node 5, then 6, then 8. If the tree
// is not built yet, the later build finds the mark in FRemoved.
void TZipFile::MarkRemovedInTree(std::size_t APosition) const {
  if (!FTreeBuilt) return;
  for (std::size_t I = APosition + 1; I < FRemovedTree.size(); I += I & (~I + 1)) ++FRemovedTree[I];
}

// Extends the tree by one node so that adding after a removal does not force a rebuild. The entry
// it stands for must be live.
void TZipFile::AppendToTree() const {
  if (!FTreeBuilt) return;
  // The new node covers (I - lowbit(I), I]: the marks of the nodes below it, its own entry live.
  const std::size_t I = FRemovedTree.size();
  std::uint32_t Marks = 0;
  // For I = 6 only node 5 is added, as the new node covers 5 and 6; for I = 8 it is 7, 6 and 4.
  for (std::size_t J = I - 1; J > I - (I & (~I + 1)); J &= J - 1) Marks += FRemovedTree[J];
  FRemovedTree.push_back(Marks);
}

bool TZipFile::Contains(std::string_view AName) const { return Find(AName) >= 0; }

// Compacts FFiles in its order. Positions change, so index and tree are discarded; FHoles stays,
// because the bytes in the stream have not moved.
void TZipFile::DropRemoved() const {
  if (FRemovedCount == 0) return;
  std::size_t Kept = 0;
  for (std::size_t I = 0; I < FFiles.size(); ++I)
    if (!IsRemoved(I)) {
      // An entry that keeps its place is left alone, since moving a string onto itself may lose
      // its text.
      if (Kept != I) FFiles[Kept] = std::move(FFiles[I]);
      ++Kept;
    }
  FFiles.resize(Kept);
  FRemoved.assign(Kept, false);
  FRemovedCount = 0;
  FRemovedTree.clear();
  FTreeBuilt = false;
  FIndexed = false;
}

// Moves no bytes: it records the span as a hole and marks the entry, and Flush does the rest. An
// unknown name returns false before the mode is looked at.
bool TZipFile::Remove(std::string_view AName) {
  const std::ptrdiff_t Position = Find(AName);
  if (Position < 0) return false;
  CheckWritable();
  const std::size_t P = std::size_t(Position);
  // The span runs from the entry's local header to the next local header in file order (one of
  // a removed entry counts: holes side by side join when they are closed).
  const std::uint64_t S = FFiles[P].LocalHeaderOffset;
  // Find has made sure FOffsets is built. With entries at 0, 100 and 250 and data ending at 400,
  // removing the second gives the hole [100, 250), and removing the third gives [250, 400).
  const auto Next = std::upper_bound(FOffsets.begin(), FOffsets.end(), std::uint32_t(S));
  const std::uint64_t E = Next == FOffsets.end() ? FEndFileData : std::min<std::uint64_t>(*Next, FEndFileData);
  const std::int64_t StreamSize = FStream->Size();
  // Checked before any list is touched, so a throw here leaves the entry in place.
  if (S >= FEndFileData || E <= S || StreamSize < 0 || FEndFileData > std::uint64_t(StreamSize))
    Damaged("entry offsets out of range");
  FHoles.emplace_back(S, E);
  FRemoved.resize(FFiles.size(), false);
  // The mark, the count and the tree have to change together: LiveBefore ignores the tree while
  // the count is 0.
  FRemoved[P] = true;
  ++FRemovedCount;
  MarkRemovedInTree(P);
  FModified = true;
  const std::string Key = FoldedName(FFiles[P].FileName);
  // The index knows only the first entry of a name. With a.txt and A.TXT, removing the first makes
  // the second the one found; the scan starts after P because no earlier live entry has the name,
  // and it is skipped when no duplicates were seen.
  FNameIndex.erase(Key);
  if (FDuplicateNames)
    for (std::size_t I = P + 1; I < FFiles.size(); ++I) {
      ++GEntriesVisited;
      if (!IsRemoved(I) && FoldedName(FFiles[I].FileName) == Key) {
        FNameIndex.emplace(Key, I);
        break;
      }
    }
  return true;
}

// Slides the kept data down over the holes. With holes [100, 250) and [400, 500) and data ending
// at 600, the piece at 250 goes to 100, the piece at 500 goes to 250, and the data then ends at
// 350.
void TZipFile::CloseHoles() {
  if (FHoles.empty()) return;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Holes = std::move(FHoles);
  FHoles.clear();
  std::sort(Holes.begin(), Holes.end());
  // Joined where they touch or overlap; Removed[i] = bytes of the holes up to and with hole i.
  std::size_t Count = 0;
  // Sorted holes can be joined in place, as Count never passes the one being read. Overlapping
  // holes must become one, because Until - From below is unsigned and would wrap.
  for (const auto& H : Holes) {
    if (Count > 0 && H.first <= Holes[Count - 1].second)
      Holes[Count - 1].second = std::max(Holes[Count - 1].second, H.second);
    else
      Holes[Count++] = H;
  }
  Holes.resize(Count);
  std::vector<std::uint64_t> Removed(Count);
  for (std::size_t I = 0; I < Count; ++I)
    Removed[I] = (I ? Removed[I - 1] : 0) + (Holes[I].second - Holes[I].first);

  // Each kept piece between holes moves down, front first, so no piece overwrites bytes still to
  // move; a piece of any size costs one buffer of memory.
  constexpr std::uint64_t Piece = 1 << 20;
  std::vector<std::uint8_t> Buffer;
  std::uint64_t To = Holes[0].first;
  for (std::size_t I = 0; I < Count; ++I) {
    const std::uint64_t From = Holes[I].second;
    const std::uint64_t Until = I + 1 < Count ? Holes[I + 1].first : FEndFileData;
    for (std::uint64_t Done = 0; Done < Until - From;) {
      const std::uint64_t N = std::min(Until - From - Done, Piece);
      if (Buffer.size() < N) Buffer.resize(std::size_t(N));
      FStream->SetPosition(std::int64_t(From + Done));
      FStream->ReadBuffer(Buffer.data(), std::int64_t(N));
      FStream->SetPosition(std::int64_t(To + Done));
      FStream->WriteBuffer(Buffer.data(), std::int64_t(N));
      Done += N;
    }
    WorkCount::Add(WorkCount::TWork::BytesMoved, Until - From);
    To += Until - From;
  }
  // Offsets behind holes go down by the bytes of the holes before them.
  for (std::size_t I = 0; I < FFiles.size(); ++I) {
    if (IsRemoved(I)) continue;
    const std::uint64_t Offset = FFiles[I].LocalHeaderOffset;
    // The largest possible second value makes the search pass a hole that starts exactly at
    // Offset. With the holes [100, 250) and [400, 500), an entry at 250 goes down by Removed[0] =
    // 150 to 100, and one at 500 by 250 to 250.
    const auto After = std::upper_bound(Holes.begin(), Holes.end(), std::make_pair(Offset, ~std::uint64_t(0)));
    if (After != Holes.begin()) FFiles[I].LocalHeaderOffset = std::uint32_t(Offset - Removed[std::size_t(After - Holes.begin()) - 1]);
  }
  FEndFileData -= Removed.back();
  // FOffsets still has the old starts, so the index must be built anew before the next look-up.
  FIndexed = false;
  FModified = true;
}

void TZipFile::CheckWritable() const {
  if (FMode != TZipMode::zmReadWrite) throw EZipException("Zip archive is not open for writing");
}

// Stores what lies between the stream's current position and its end; a position beyond the end
// gives an empty entry. The length is fixed now, as the local header states it before the data is
// read.
void TZipFile::Add(TStream* AData, const std::string& AName, TZipCompression ACompression) {
  CheckWritable();
  if (!AData) throw EArgumentNilException("Data");
  const std::int64_t Left = std::max<std::int64_t>(AData->Size() - AData->Position(), 0);
  WriteEntry(
      [AData](std::uint8_t* AOut, std::size_t ACount) {
        std::size_t Got = 0;
        // A stream may hand over less than asked for without being at its end, so reading goes on
        // until the chunk is full or nothing more comes.
        while (Got < ACount) {
          const std::int64_t N = AData->Read(AOut + Got, std::int64_t(ACount - Got));
          if (N <= 0) break;
          Got += std::size_t(N);
        }
        return Got;
      },
      std::uint64_t(Left), AName, ACompression);
}

void TZipFile::Add(const void* AData, std::size_t ASize, const std::string& AName, TZipCompression ACompression) {
  CheckWritable();
  const auto* Bytes = static_cast<const std::uint8_t*>(AData);
  std::size_t Taken = 0;
  WriteEntry(
      [&](std::uint8_t* AOut, std::size_t ACount) {
        const std::size_t N = std::min(ACount, ASize - Taken);
        // memcpy is not called for zero bytes, so an empty entry may come with a null pointer.
        if (N) std::memcpy(AOut, Bytes + Taken, N);
        Taken += N;
        return N;
      },
      ASize, AName, ACompression);
}

// Writes local header, data and then the sizes at FEndFileData. FFiles and FEndFileData change
// only at the end, so after a throw the next entry starts at the same offset. A name that exists
// already is accepted, and look-ups go on finding the earlier entry.
void TZipFile::WriteEntry(const TSourceRead& ASource, std::uint64_t ASize, const std::string& AName,
                          TZipCompression ACompression) {
  if (AName.empty() || AName.size() > 0xFFFF) throw EZipException("Invalid zip entry name");
  // Removed entries are not counted, because Flush drops them before it writes the directory.
  if (FFiles.size() - FRemovedCount >= MaxEntries)
    throw EZipException("Zip archive cannot hold more than " + std::to_string(MaxEntries) + " entries");
  // 0xFFFFFFFF is kept free, since a reader takes it as the sign of a ZIP64 entry;
  // ReadCentralDirectory does so too.
  if (ASize > 0xFFFFFFFEu) throw EZipException("ZIP64 archives are not supported");
  if (ACompression != TZipCompression::zcStored && ACompression != TZipCompression::zcDeflate)
    throw EZipException("Unsupported zip compression method");
  const std::uint64_t Offset = FEndFileData;
  const std::uint64_t BodyAt = Offset + LocalHeaderSize + AName.size();
  if (BodyAt >= 0xFFFFFFFFu) throw EZipException("ZIP64 archives are not supported");

  TZipHeader H;
  H.MadeByVersion = 20;
  H.RequiredVersion = 20;
  H.Flag = IsAscii(AName) ? 0 : 0x0800;  // bit 11: the name is UTF-8
  H.CompressionMethod = std::uint16_t(ACompression);
  H.ModifiedDateTime = DosDateTimeNow();
  H.UncompressedSize = std::uint32_t(ASize);
  H.FileName = AName;
  H.LocalHeaderOffset = std::uint32_t(Offset);

  // The header goes first with CRC and compressed size left open; both are filled in once the
  // data is through, so the entry is never held whole.
  std::vector<std::uint8_t> Local;
  Local.reserve(LocalHeaderSize + AName.size());
  Put32(Local, LocalSignature);
  Put16(Local, H.RequiredVersion);
  Put16(Local, H.Flag);
  Put16(Local, H.CompressionMethod);
  Put32(Local, H.ModifiedDateTime);
  Put32(Local, 0);
  Put32(Local, 0);
  Put32(Local, H.UncompressedSize);
  Put16(Local, std::uint16_t(AName.size()));
  Put16(Local, 0);
  PutText(Local, AName);
  FStream->SetPosition(std::int64_t(Offset));
  FStream->WriteBuffer(Local.data(), std::int64_t(Local.size()));

  // At least one byte, so that data() is a real pointer for an empty entry as well: crc32 takes
  // null as a request for its start value.
  std::vector<std::uint8_t> In(std::size_t(std::min<std::uint64_t>(ChunkSize, std::max<std::uint64_t>(ASize, 1))));
  std::uint64_t Left = ASize;
  std::uint64_t Written = 0;
  uLong Crc = crc32(0, nullptr, 0);
  // Takes the next chunk and runs the CRC over it uncompressed. A source that ends early is an
  // error, because its length already stands in the local header.
  auto Pull = [&]() -> std::size_t {
    const std::size_t N = std::size_t(std::min<std::uint64_t>(Left, In.size()));
    if (N && ASource(In.data(), N) != N) throw EReadError("Stream read error");
    Crc = crc32(Crc, In.data(), uInt(N));
    Left -= N;
    return N;
  };
  auto Emit = [&](const std::uint8_t* AData, std::size_t ACount) {
    // Tested before each write, because data that does not compress can come out larger than it
    // went in, and the final size must still fit its field.
    if (BodyAt + Written + ACount >= 0xFFFFFFFFu) throw EZipException("ZIP64 archives are not supported");
    if (ACount) FStream->WriteBuffer(AData, std::int64_t(ACount));
    WorkCount::Add(WorkCount::TWork::BytesMoved, ACount);
    Written += ACount;
  };
  // Pull refills In without resizing it, so the pointer holds whichever argument is evaluated
  // first.
  if (ACompression == TZipCompression::zcStored) {
    while (Left > 0) Emit(In.data(), Pull());
  } else {
    if (!FDeflater) {
      // The new state goes to FDeflater only after its set-up has worked, so a later entry never
      // resets one that was not set up.
      std::unique_ptr<TDeflater, TDeflaterFree> Fresh(new TDeflater);
      // Negative window bits give raw deflate data without the zlib header and trailer, which is
      // the form zip entries use.
      if (deflateInit2(&Fresh->Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EZipException("Zip deflate failed");
      FDeflater = std::move(Fresh);
    } else if (deflateReset(&FDeflater->Z) != Z_OK) {
      // Also after an entry that failed half-way: each entry starts from a fresh state.
      throw EZipException("Zip deflate failed");
    }
    z_stream& Z = FDeflater->Z;
    // Sized for the entry (deflate loops while the buffer fills): small entries are the common case.
    std::vector<std::uint8_t> Out(std::size_t(std::min<std::uint64_t>(ChunkSize, ASize + 64)));
    int Flush = Z_NO_FLUSH;
    int Rc = Z_OK;
    // Runs at least once: an empty entry still needs Z_FINISH to write its closing block, two
    // bytes in all.
    do {
      const std::size_t N = Pull();
      Flush = Left == 0 ? Z_FINISH : Z_NO_FLUSH;
      Z.next_in = In.data();
      Z.avail_in = uInt(N);
      do {
        Z.next_out = Out.data();
        Z.avail_out = uInt(Out.size());
        Rc = deflate(&Z, Flush);
        // Z_BUF_ERROR is not a failure here. It comes back when the previous call filled the
        // buffer exactly and nothing is left to do.
        if (Rc == Z_STREAM_ERROR) throw EZipException("Zip deflate failed");
        Emit(Out.data(), Out.size() - Z.avail_out);
      } while (Z.avail_out == 0);
    } while (Flush != Z_FINISH);
    if (Rc != Z_STREAM_END) throw EZipException("Zip deflate failed");
  }
  H.CRC32 = std::uint32_t(Crc);
  H.CompressedSize = std::uint32_t(Written);
  std::vector<std::uint8_t> Sizes;
  Put32(Sizes, H.CRC32);
  Put32(Sizes, H.CompressedSize);
  // The CRC stands behind the signature (4), version, flag and method (2 each) and the time (4),
  // so at 14, with the compressed size right after it at 18.
  FStream->SetPosition(std::int64_t(Offset + 14));
  FStream->WriteBuffer(Sizes.data(), std::int64_t(Sizes.size()));

  FEndFileData = BodyAt + Written;
  // An index that exists is extended rather than rebuilt, so a run of additions does not go over
  // all entries each time.
  if (FIndexed) {
    // The new entry lies behind every other: the offsets stay sorted.
    if (!FNameIndex.emplace(FoldedName(AName), FFiles.size()).second) FDuplicateNames = true;
    FOffsets.push_back(H.LocalHeaderOffset);
  }
  // FRemoved must have exactly one mark per entry, so it is brought level before the new pair is
  // pushed; the tree follows last.
  FRemoved.resize(FFiles.size(), false);
  FFiles.push_back(std::move(H));
  FRemoved.push_back(false);
  AppendToTree();
  FModified = true;
}

// Gives the first byte an entry may not use: the next local header in file order, removed ones
// included, or the end of the data for the last entry.
std::uint64_t TZipFile::SpanLimit(std::size_t AIndex) const {
  if (!FIndexed) BuildIndex();
  ++GEntriesVisited;
  const std::uint32_t Own = FFiles[AIndex].LocalHeaderOffset;
  const auto Next = std::upper_bound(FOffsets.begin(), FOffsets.end(), Own);
  return Next == FOffsets.end() ? FEndFileData : std::min<std::uint64_t>(*Next, FEndFileData);
}

void TZipFile::Read(const std::string& AName, TStream& AOut, TZipHeader& ALocalHeader) {
  const std::ptrdiff_t Position = Find(AName);
  if (Position < 0) throw EZipException("File \"" + AName + "\" not found in zip archive");
  if (FMode == TZipMode::zmClosed) throw EZipException("Zip archive is not open");
  ReadEntry(std::size_t(Position), AOut, ALocalHeader);
}

// AIndex counts live entries only, as IndexOf returns it, and is turned into a position in FFiles
// first.
void TZipFile::Read(int AIndex, TStream& AOut, TZipHeader& ALocalHeader) {
  if (FMode == TZipMode::zmClosed) throw EZipException("Zip archive is not open");
  if (AIndex < 0 || AIndex >= FileCount()) throw EZipException("Zip entry index out of range");
  ReadEntry(PositionOfLive(std::size_t(AIndex)), AOut, ALocalHeader);
}

// Refuses what the directory alone rules out before it touches the stream, then checks the local
// header, then unpacks. ALocalHeader is set only when all of the data has passed.
void TZipFile::ReadEntry(std::size_t APosition, TStream& AOut, TZipHeader& ALocalHeader) {
  const TZipHeader& C = FFiles[APosition];
  if (C.Flag & 0x0001) throw EZipException("Encrypted zip entries are not supported: " + C.FileName);
  if (C.CompressionMethod != 0 && C.CompressionMethod != 8)
    throw EZipException("Unsupported zip compression method " + std::to_string(C.CompressionMethod) + ": " + C.FileName);
  if (C.UncompressedSize > FLimits.MaxEntrySize)
    throw EZipException("Zip entry expands beyond the allowed size: " + C.FileName);
  // Multiplied in 64 bits instead of divided, so a compressed size of 0 needs no special case.
  // Entries of up to 1024 bytes are exempt: with a limit of 100, 10 compressed bytes may give
  // 1,010 bytes although 10 * 100 is 1,000.
  if (C.UncompressedSize > std::uint64_t(C.CompressedSize) * FLimits.MaxRatio && C.UncompressedSize > 1024)
    throw EZipException("Zip entry compression ratio out of range: " + C.FileName);
  if (C.CompressionMethod == 0 && C.CompressedSize != C.UncompressedSize) Damaged("stored entry sizes differ: " + C.FileName);

  std::uint8_t L[LocalHeaderSize];
  ReadAt(*FStream, C.LocalHeaderOffset, L, LocalHeaderSize);
  if (Get32(L) != LocalSignature) Damaged("bad local header signature: " + C.FileName);
  const std::size_t NameLen = Get16(L + 26), ExtraLen = Get16(L + 28);
  // The local name and extra lengths can differ from the directory's, so the start of the data is
  // worked out from the local ones.
  const std::uint64_t DataStart = std::uint64_t(C.LocalHeaderOffset) + LocalHeaderSize + NameLen + ExtraLen;
  if (DataStart + C.CompressedSize > SpanLimit(APosition)) Damaged("entry data overlaps the next entry: " + C.FileName);
  TZipHeader H;
  H.RequiredVersion = Get16(L + 4);
  H.Flag = Get16(L + 6);
  H.CompressionMethod = Get16(L + 8);
  H.ModifiedDateTime = Get32(L + 10);
  H.CRC32 = Get32(L + 14);
  H.CompressedSize = Get32(L + 18);
  H.UncompressedSize = Get32(L + 22);
  H.LocalHeaderOffset = C.LocalHeaderOffset;
  std::vector<std::uint8_t> NameBuf(NameLen + ExtraLen);
  if (!NameBuf.empty()) ReadAt(*FStream, C.LocalHeaderOffset + LocalHeaderSize, NameBuf.data(), NameBuf.size());
  H.FileName.assign(reinterpret_cast<const char*>(NameBuf.data()), NameLen);
  H.ExtraField.assign(reinterpret_cast<const char*>(NameBuf.data()) + NameLen, ExtraLen);

  // The central directory's sizes and CRC are the ones trusted (the local ones may be zero when
  // a data descriptor follows).
  FStream->SetPosition(std::int64_t(DataStart));
  // A memory stream takes the entry in one block instead of growing (and copying) step by step;
  // what a failed read added is cut off again.
  auto* Memory = dynamic_cast<TMemoryStream*>(&AOut);
  // Output begins at the caller's position, not at 0, and what lies before it is kept.
  const std::int64_t OutStart = AOut.Position();
  const std::int64_t OutSize = AOut.Size();
  if (Memory && C.UncompressedSize > 0 && OutSize < OutStart + std::int64_t(C.UncompressedSize)) {
    Memory->SetSize(OutStart + std::int64_t(C.UncompressedSize));
    Memory->SetPosition(OutStart);
  }
  try {
    ReadData(C, AOut);
  } catch (...) {
    // A stream that stood at 10 with size 10 and was grown to 60 goes back to 10. Other kinds of
    // stream keep what was written before the failure.
    if (Memory && Memory->Size() > std::max(OutSize, OutStart)) Memory->SetSize(std::max(OutSize, OutStart));
    throw;
  }
  ALocalHeader = std::move(H);
}

// Expects FStream to stand at the first data byte. Output is written as it is produced and the CRC
// is compared last, so the caller may rely on the bytes only if no exception comes.
void TZipFile::ReadData(const TZipHeader& C, TStream& AOut) {
  std::vector<std::uint8_t> In(std::min<std::size_t>(ChunkSize, std::max<std::size_t>(C.CompressedSize, 1)));
  std::uint64_t LeftIn = C.CompressedSize;
  std::uint64_t Produced = 0;
  uLong Crc = crc32(0, nullptr, 0);
  if (C.CompressionMethod == 0) {
    while (LeftIn > 0) {
      const std::size_t N = std::size_t(std::min<std::uint64_t>(LeftIn, In.size()));
      if (FStream->Read(In.data(), std::int64_t(N)) != std::int64_t(N)) Damaged("unexpected end of data");
      Crc = crc32(Crc, In.data(), uInt(N));
      AOut.WriteBuffer(In.data(), std::int64_t(N));
      LeftIn -= N;
      Produced += N;
    }
  } else {
    z_stream Z{};
    if (inflateInit2(&Z, -MAX_WBITS) != Z_OK) throw EZipException("Zip inflate failed");
    // No larger than the entry says it is: small entries are the common case.
    std::vector<std::uint8_t> Out(std::min<std::size_t>(ChunkSize, std::max<std::size_t>(C.UncompressedSize, 1)));
    int Rc = Z_OK;
    try {
      while (Rc != Z_STREAM_END) {
        if (Z.avail_in == 0) {
          if (LeftIn == 0) Damaged("deflate data truncated: " + C.FileName);
          const std::size_t N = std::size_t(std::min<std::uint64_t>(LeftIn, In.size()));
          if (FStream->Read(In.data(), std::int64_t(N)) != std::int64_t(N)) Damaged("unexpected end of data");
          LeftIn -= N;
          Z.next_in = In.data();
          Z.avail_in = uInt(N);
        }
        Z.next_out = Out.data();
        Z.avail_out = uInt(Out.size());
        Rc = inflate(&Z, Z_NO_FLUSH);
        if (Rc != Z_OK && Rc != Z_STREAM_END) Damaged("deflate data invalid: " + C.FileName);
        const std::size_t Got = Out.size() - Z.avail_out;
        Produced += Got;
        // Tested before the write, so AOut never gets more than the stated size, whatever the
        // compressed data expands to.
        if (Produced > C.UncompressedSize) Damaged("entry larger than its stated size: " + C.FileName);
        Crc = crc32(Crc, Out.data(), uInt(Got));
        if (Got) AOut.WriteBuffer(Out.data(), std::int64_t(Got));
      }
    } catch (...) {
      // Damaged and the output stream can both throw, and zlib's state has to be freed on that way
      // out too.
      inflateEnd(&Z);
      throw;
    }
    inflateEnd(&Z);
  }
  if (Produced != C.UncompressedSize) Damaged("entry smaller than its stated size: " + C.FileName);
  if (std::uint32_t(Crc) != C.CRC32) throw EZipException("CRC32 mismatch in zip entry: " + C.FileName);
}

// ---- TZipDirectory ----

const TZipHeader& TZipDirectory::const_iterator::operator*() const { return FZip->FFiles[FPosition]; }

// Stops at the next live entry or at FFiles.size(), the position end() uses, so a loop also
// finishes when the last entries are removed.
void TZipDirectory::const_iterator::SkipRemoved() {
  while (FPosition < FZip->FFiles.size() && FZip->IsRemoved(FPosition)) ++FPosition;
}

std::size_t TZipDirectory::size() const { return std::size_t(FZip->FileCount()); }

// AIndex counts live entries and must be below size(); it is not checked. The reference points
// into FFiles, so adding an entry or dropping removed ones can invalidate it.
const TZipHeader& TZipDirectory::operator[](std::size_t AIndex) const {
  return FZip->FFiles[FZip->PositionOfLive(AIndex)];
}

TZipDirectory::const_iterator TZipDirectory::begin() const { return const_iterator(FZip, 0); }

// Iterators hold positions, which count removed entries, so the end is the full list size and not
// size().
TZipDirectory::const_iterator TZipDirectory::end() const { return const_iterator(FZip, FZip->FFiles.size()); }

}  // namespace Vexaris
