/*
 * Puts named files, platform streams and memory blocks behind one set of callbacks, so a codec
 * reads and writes through whichever table the calling thread made active. A file handle bundles a
 * buffered window with either a read stream or an atomic save, while stream and memory handles are
 * the caller's own objects and closing them does nothing. Closing a file consults the thread's
 * innermost save scope to decide whether the new file replaces the old one. The buffered stream
 * loads its window lazily and must write changes back before the window moves.
 */
#include "Vexaris.Imaging.IO.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "Vexaris.Imaging.CodecIO.h"
#include "rtl/AtomicFile.h"
#include "rtl/Streams.h"

namespace Vexaris {

namespace {

// Positions travel through the callbacks as 32-bit values, so nothing past 2147483647 can be
// addressed.
constexpr std::int64_t MaxPosition = std::numeric_limits<std::int32_t>::max();

// Cuts a request so that the position after it still fits: at 2147483640 a request for 100 bytes
// becomes 7. A count or position below zero gives 0.
std::int32_t ClampCount(std::int64_t APosition, std::int32_t ACount) {
  if (ACount <= 0 || APosition < 0) return 0;
  return static_cast<std::int32_t>(std::min<std::int64_t>(ACount, std::max<std::int64_t>(0, MaxPosition - APosition)));
}

// ---- named files ----

// The innermost file save running on this thread.
thread_local TFileSaveScope* CurrentSave = nullptr;

// Member order matters: Buffered is destroyed first, and its destructor still uses the stream
// owned by Save or File.
struct TFileHandle {
  std::unique_ptr<TAtomicFile> Save;  // when writing
  std::unique_ptr<TFileStream> File;  // when reading
  std::unique_ptr<TBufferedStream> Buffered;
};

// The handle owns its TFileHandle from release() until FileClose; if an open throws before that,
// the unique_ptr frees what was built.
TImageIOHandle FileOpenRead(const void* ASource) {
  auto H = std::make_unique<TFileHandle>();
  H->File = std::make_unique<TFileStream>(*static_cast<const std::string*>(ASource), fmOpenRead | fmShareDenyWrite);
  H->Buffered = std::make_unique<TBufferedStream>(H->File.get());
  return H.release();
}
TImageIOHandle FileOpenWrite(const void* ATarget) {
  auto H = std::make_unique<TFileHandle>();
  H->Save = std::make_unique<TAtomicFile>(*static_cast<const std::string*>(ATarget));
  H->Buffered = std::make_unique<TBufferedStream>(&H->Save->Stream());
  return H.release();
}
// Takes ownership back, so the handle is freed on every way out, including an exception from a
// commit. Without a save scope on this thread a written file is committed unconditionally.
void FileClose(TImageIOHandle AHandle) {
  std::unique_ptr<TFileHandle> H(static_cast<TFileHandle*>(AHandle));
  if (!H) return;
  // A failed save drops its temporary file with the handle: the old file stays.
  if (H->Save && CurrentSave && !CurrentSave->HasSucceeded()) return;
  // An explicit commit reports a failed last write; the destructor could only swallow it.
  H->Buffered->Commit();
  // The buffer's destructor repositions the stream, so it has to run before the atomic file is
  // committed.
  H->Buffered.reset();
  if (H->Save) H->Save->Commit();
}
TBufferedStream* Buf(TImageIOHandle AHandle) { return static_cast<TFileHandle*>(AHandle)->Buffered.get(); }
bool FileEof(TImageIOHandle AHandle) { return Buf(AHandle)->Position() >= Buf(AHandle)->Size(); }
std::int32_t FileSeek(TImageIOHandle AHandle, std::int32_t AOffset, std::int32_t AOrigin) {
  return Buf(AHandle)->Seek(AOffset, static_cast<std::uint16_t>(AOrigin));
}
std::int32_t FileTell(TImageIOHandle AHandle) { return Buf(AHandle)->Position(); }
std::int32_t FileRead(TImageIOHandle AHandle, void* ABuffer, std::int32_t ACount) {
  return Buf(AHandle)->Read(ABuffer, ACount);
}
std::int32_t FileWrite(TImageIOHandle AHandle, const void* ABuffer, std::int32_t ACount) {
  return Buf(AHandle)->Write(ABuffer, ACount);
}

// ---- platform streams ----

TStream* Strm(TImageIOHandle AHandle) { return static_cast<TStream*>(AHandle); }
// The handle is the caller's stream itself. Reading and writing share this function, hence the
// cast that drops const.
TImageIOHandle StreamOpen(const void* ASource) { return const_cast<void*>(ASource); }
void StreamClose(TImageIOHandle) {}
bool StreamEof(TImageIOHandle AHandle) { return Strm(AHandle)->Position() >= Strm(AHandle)->Size(); }
std::int32_t StreamSeek(TImageIOHandle AHandle, std::int32_t AOffset, std::int32_t AOrigin) {
  if (AOrigin < 0 || AOrigin > 2) return -1;
  std::int64_t P = Strm(AHandle)->Seek(AOffset, static_cast<TSeekOrigin>(AOrigin));
  // A 64-bit position that does not fit the 32-bit result is reported as a refused seek.
  return P < 0 || P > MaxPosition ? -1 : static_cast<std::int32_t>(P);
}
std::int32_t StreamTell(TImageIOHandle AHandle) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(Strm(AHandle)->Position(), MaxPosition));
}
std::int32_t StreamRead(TImageIOHandle AHandle, void* ABuffer, std::int32_t ACount) {
  if (ACount <= 0) return 0;
  return static_cast<std::int32_t>(Strm(AHandle)->Read(ABuffer, ACount));
}
std::int32_t StreamWrite(TImageIOHandle AHandle, const void* ABuffer, std::int32_t ACount) {
  if (ACount <= 0) return 0;
  return static_cast<std::int32_t>(Strm(AHandle)->Write(ABuffer, ACount));
}

// ---- memory blocks ----

TMemoryIORec* Mem(TImageIOHandle AHandle) { return static_cast<TMemoryIORec*>(AHandle); }
// The handle is the caller's record, so reading starts at the Position it already holds, and the
// caller sees the advanced Position afterwards.
TImageIOHandle MemoryOpen(const void* ASource) { return const_cast<void*>(ASource); }
void MemoryClose(TImageIOHandle) {}
bool MemoryEof(TImageIOHandle AHandle) { return Mem(AHandle)->Position >= Mem(AHandle)->Size; }
std::int32_t MemorySeek(TImageIOHandle AHandle, std::int32_t AOffset, std::int32_t AOrigin) {
  TMemoryIORec* M = Mem(AHandle);
  std::int64_t P;
  switch (AOrigin) {
    case 0: P = AOffset; break;
    case 1: P = std::int64_t(M->Position) + AOffset; break;
    case 2: P = std::int64_t(M->Size) + AOffset; break;
    // An unknown origin leaves the position alone and returns it, unlike the stream table, which
    // answers -1.
    default: return M->Position;
  }
  // A block has no room outside itself: refuse instead of pointing past it.
  if (P < 0 || P > M->Size) return -1;
  M->Position = static_cast<std::int32_t>(P);
  return M->Position;
}
std::int32_t MemoryTell(TImageIOHandle AHandle) { return Mem(AHandle)->Position; }
// Copies what is left at most: with Size 10 and Position 8 a request for 5 bytes returns 2.
// Position is checked for a negative value too, because callers can set the record's fields
// directly.
std::int32_t MemoryRead(TImageIOHandle AHandle, void* ABuffer, std::int32_t ACount) {
  TMemoryIORec* M = Mem(AHandle);
  if (ACount <= 0 || M->Position < 0 || M->Position >= M->Size) return 0;
  std::int32_t N = std::min(ACount, M->Size - M->Position);
  std::memcpy(ABuffer, static_cast<const std::uint8_t*>(M->Data) + M->Position, static_cast<std::size_t>(N));
  M->Position += N;
  return N;
}
// The block never grows; a write that reaches its end is cut short and the returned count tells
// the codec.
std::int32_t MemoryWrite(TImageIOHandle AHandle, const void* ABuffer, std::int32_t ACount) {
  TMemoryIORec* M = Mem(AHandle);
  if (ACount <= 0 || M->Position < 0 || M->Position >= M->Size) return 0;
  std::int32_t N = std::min(ACount, M->Size - M->Position);
  std::memcpy(static_cast<std::uint8_t*>(M->Data) + M->Position, ABuffer, static_cast<std::size_t>(N));
  M->Position += N;
  return N;
}

}  // namespace

TImageIOCallbacks DefaultFileCallbacks = {FileOpenRead, FileOpenWrite, FileClose, FileEof,
                                          FileSeek,     FileTell,      FileRead,  FileWrite};
// A separate copy, so that a program can replace this table and RestoreFileIO can still bring the
// default back.
TImageIOCallbacks FileCallbacks = DefaultFileCallbacks;
TImageIOCallbacks StreamCallbacks = {StreamOpen, StreamOpen, StreamClose, StreamEof,
                                     StreamSeek, StreamTell, StreamRead,  StreamWrite};
TImageIOCallbacks MemoryCallbacks = {MemoryOpen, MemoryOpen, MemoryClose, MemoryEof,
                                     MemorySeek, MemoryTell, MemoryRead,  MemoryWrite};
// Initialised by constants, so a thread's table needs no set-up when the thread starts.
thread_local TImageIOCallbacks ActiveCallbacks = {FileOpenRead, FileOpenWrite, FileClose, FileEof,
                                                  FileSeek,     FileTell,      FileRead,  FileWrite};

// Refers to the caller's memory without copying it; a negative size becomes an empty block.
TMemoryIORec MakeMemoryIORec(void* AData, std::int32_t ASize) { return {AData, 0, ASize < 0 ? 0 : ASize}; }

// Copies the table by value: a later change to FileCallbacks reaches this thread only with its
// next UseFileIO call.
void UseFileIO() { ActiveCallbacks = FileCallbacks; }
void UseStreamIO() { ActiveCallbacks = StreamCallbacks; }
void UseMemoryIO() { ActiveCallbacks = MemoryCallbacks; }
TImageIOCallbacks GetActiveIO() { return ActiveCallbacks; }
void RestoreFileIO() { FileCallbacks = DefaultFileCallbacks; }

// Scopes form a stack through FOuter, so a save started inside another one judges only its own
// success. They must end on the same thread in reverse order of creation.
TFileSaveScope::TFileSaveScope() : FOuter(CurrentSave) { CurrentSave = this; }
TFileSaveScope::~TFileSaveScope() { CurrentSave = FOuter; }

// ---- TBufferedStream ----

TBufferedStream::TBufferedStream(TStream* AStream) : FStream(AStream) {
  FBuffer = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(FBufSize), 1));
  if (!FBuffer) throw EOutOfMemory("Out of memory");
  // A longer stream is treated as if it ended at MaxPosition.
  FSize = static_cast<std::int32_t>(std::min<std::int64_t>(FStream->Size(), MaxPosition));
}

TBufferedStream::~TBufferedStream() {
  if (FBuffer) {
    try {
      Commit();
    } catch (...) {
      // A destructor cannot report; the codec's save has already seen its result.
    }
    std::free(FBuffer);
  }
  try {
    // Leaves the stream at the logical position, since the window usually read further: after 10
    // bytes taken from a large file the stream stands at 16384 and is set back to 10. The stream
    // must therefore outlive this object.
    FStream->SetPosition(Position());
  } catch (...) {
  }
}

// Fills the window from FBufStart. A short read is accepted as the stream's last window, but no
// bytes at all is an error, so callers load only windows that start below FSize.
void TBufferedStream::ReadBuffer() {
  if (FStream->Seek(FBufStart, soBeginning) != FBufStart) throw Exception("TBufferedStream.ReadBuffer: seek failed");
  std::int64_t N = FStream->Read(FBuffer, FBufSize);
  FBytesInBuf = static_cast<std::int32_t>(std::max<std::int64_t>(N, 0));
  if (N <= 0) throw Exception("TBufferedStream.ReadBuffer: read failed");
  FLoaded = true;
}

void TBufferedStream::WriteBuffer() {
  std::int64_t End = FStream->Seek(0, soEnd);
  if (End < FBufStart) {
    // Bytes skipped by a seek past the end read back as zeros.
    static const std::uint8_t Zeros[4096] = {};
    // A stream of 100 bytes with the window at 16384 gets 16284 zeros, in three blocks of 4096 and
    // one of 3996.
    while (End < FBufStart) {
      std::int64_t N = std::min<std::int64_t>(sizeof(Zeros), FBufStart - End);
      if (FStream->Write(Zeros, N) != N) throw Exception("TBufferedStream.WriteBuffer: write failed");
      End += N;
    }
  }
  if (FStream->Seek(FBufStart, soBeginning) != FBufStart) throw Exception("TBufferedStream.WriteBuffer: seek failed");
  // Only the valid bytes go out, so a partly filled last window does not pad the file to 16 KiB.
  if (FStream->Write(FBuffer, FBytesInBuf) < FBytesInBuf) throw Exception("TBufferedStream.WriteBuffer: write failed");
}

void TBufferedStream::Commit() {
  if (FDirty) {
    WriteBuffer();
    // Cleared only after the write succeeded; if WriteBuffer throws, the window stays dirty and a
    // later Commit tries again.
    FDirty = false;
  }
}

// Commits first, because WriteBuffer writes at FBufStart. The new window is not loaded here, so
// finishing exactly at the end of the stream causes no read past it.
void TBufferedStream::NextWindow() {
  Commit();
  FBufStart += FBufSize;
  FBufPos = 0;
  FBytesInBuf = 0;
  FLoaded = false;
}

// With FSize 20000 and position 16380, a request for 5000 bytes is cut to 3620 and served as 4
// bytes from the first window and 3616 from the next. A position at or past the end returns 0.
std::int32_t TBufferedStream::Read(void* ABuffer, std::int32_t ACount) {
  std::int32_t Count = std::min(ClampCount(Position(), ACount), FSize - Position());
  if (Count <= 0) return 0;
  auto Dst = static_cast<std::uint8_t*>(ABuffer);
  std::int32_t Done = 0;
  while (Done < Count) {
    if (!FLoaded) ReadBuffer();
    std::int32_t Avail = FBytesInBuf - FBufPos;
    if (Avail <= 0) break;  // the stream holds less than its size said
    std::int32_t N = std::min(Count - Done, Avail);
    std::memcpy(Dst + Done, FBuffer + FBufPos, static_cast<std::size_t>(N));
    Done += N;
    FBufPos += N;
    if (FBufPos >= FBufSize) NextWindow();
  }
  return Done;
}

std::int32_t TBufferedStream::Write(const void* ABuffer, std::int32_t ACount) {
  std::int32_t Count = ClampCount(Position(), ACount);
  if (Count <= 0) return 0;
  auto Src = static_cast<const std::uint8_t*>(ABuffer);
  std::int32_t Done = 0;
  while (Done < Count) {
    if (!FLoaded) {
      // A window that overlaps existing data is loaded before it is changed; one starting at or
      // past the end has nothing to load and begins empty.
      if (FBufStart < FSize) {
        ReadBuffer();  // keeps the bytes around a partial write
      } else {
        FBytesInBuf = 0;
        FLoaded = true;
      }
    }
    // Bytes between the loaded data and a position seeked past it are zeros.
    if (FBufPos > FBytesInBuf)
      std::memset(FBuffer + FBytesInBuf, 0, static_cast<std::size_t>(FBufPos - FBytesInBuf));
    std::int32_t N = std::min(Count - Done, FBufSize - FBufPos);
    std::memcpy(FBuffer + FBufPos, Src + Done, static_cast<std::size_t>(N));
    Done += N;
    FBufPos += N;
    FDirty = true;
    FBytesInBuf = std::max(FBytesInBuf, FBufPos);
    // The size counts bytes still waiting in the window, so seeks from the end and later reads see
    // them before any commit.
    FSize = std::max(FSize, FBufStart + FBytesInBuf);
    if (FBufPos >= FBufSize) NextWindow();
  }
  return Done;
}

// Moving inside the current window costs no transfer and keeps unsaved changes. Seeking past the
// end is allowed and does not change the size; only a later write does.
std::int32_t TBufferedStream::Seek(std::int32_t AOffset, std::uint16_t AOrigin) {
  std::int64_t Offset;
  switch (AOrigin) {
    case 0: Offset = AOffset; break;
    case 1: Offset = std::int64_t(AOffset) + Position(); break;
    case 2: Offset = std::int64_t(AOffset) + FSize; break;
    default: throw Exception("TBufferedStream.Seek: invalid origin");
  }
  if (Offset < 0 || Offset > MaxPosition) return -1;
  // Rounds down to a window boundary, which works because FBufSize is a power of two: offset 20000
  // gives Start 16384 and FBufPos 3616.
  auto Start = static_cast<std::int32_t>(Offset & -std::int64_t(FBufSize));
  if (Start != FBufStart) {
    // Must come before FBufStart changes, or the old window's bytes would be written at the new
    // offset.
    Commit();
    FBufStart = Start;
    FBytesInBuf = 0;
    FLoaded = false;
  }
  FBufPos = static_cast<std::int32_t>(Offset - Start);
  return static_cast<std::int32_t>(Offset);
}

}  // namespace Vexaris
