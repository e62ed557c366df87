/*
 * Implements byte streams over memory, byte arrays, strings and files. The base class builds exact
 * transfers, size queries and block copies from Read, Write and Seek. Memory streams keep a block,
 * a size and a position; their growth goes through SetCapacity and Realloc, the step a bytes
 * stream replaces to keep its data in an array. Capacity may exceed size, and only the bytes below
 * size are content. File streams leave the position to the operating system's descriptor.
 */
#include "rtl/Streams.h"

#include "rtl/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

namespace Vexaris {
namespace {

constexpr std::int64_t MaxStreamSize = std::numeric_limits<std::int64_t>::max() / 2;

std::string SystemMessage(int AError) { return std::error_code(AError, std::system_category()).message(); }

}  // namespace

// ---- TStream ----------------------------------------------------------------------------------

std::int64_t TStream::Size() {
  // Measures by moving to the end and back: at position 10 of 100 bytes it seeks to 100, then
  // returns to 10.
  const std::int64_t LPosition = Seek(0, soCurrent);
  const std::int64_t LSize = Seek(0, soEnd);
  Seek(LPosition, soBeginning);
  return LSize;
}

void TStream::SetSize(std::int64_t) {}

void TStream::ReadBuffer(void* ABuffer, std::int64_t ACount) {
  // A zero count never touches the stream or the buffer. After a short read the bytes already
  // delivered stay in the buffer and the position has moved.
  if (ACount < 0 || (ACount != 0 && Read(ABuffer, ACount) != ACount)) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* ABuffer, std::int64_t ACount) {
  if (ACount < 0 || (ACount != 0 && Write(ABuffer, ACount) != ACount)) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream* ASource, std::int64_t ACount, std::int64_t ABufferSize) {
  if (!ASource) throw EArgumentNilException("Source");
  // Zero or less means the whole source from its start; a positive count copies from the source's
  // current position.
  if (ACount <= 0) {
    ASource->SetPosition(0);
    ACount = ASource->Size();
  }
  if (ABufferSize <= 0) ABufferSize = 0xF000;
  // With the default block of 61440 bytes, copying 100000 takes one block of 61440 and one of
  // 38560. If the source ends early, ReadBuffer throws after the earlier blocks have been written.
  std::vector<std::uint8_t> LBuffer(std::size_t(std::min(ACount, ABufferSize)));
  std::int64_t LLeft = ACount;
  while (LLeft > 0) {
    const std::int64_t N = std::min<std::int64_t>(LLeft, std::int64_t(LBuffer.size()));
    ASource->ReadBuffer(LBuffer.data(), N);
    WriteBuffer(LBuffer.data(), N);
    LLeft -= N;
  }
  return ACount;
}

// ---- Memory streams ---------------------------------------------------------------------------

void TCustomMemoryStream::SetPointer(void* APtr, std::int64_t ASize) {
  // Only the view changes: nothing is freed or copied and FPosition stays, so the caller looks
  // after the old block.
  FMemory = APtr;
  FSize = ASize;
}

std::int64_t TCustomMemoryStream::Read(void* ABuffer, std::int64_t ACount) {
  // Seek allows positions outside the data; reading there gives 0 bytes, not an error.
  if (FPosition < 0 || ACount <= 0 || FPosition >= FSize) return 0;
  const std::int64_t N = std::min(FSize - FPosition, ACount);
  std::memcpy(ABuffer, static_cast<const std::uint8_t*>(FMemory) + FPosition, std::size_t(N));
  FPosition += N;
  return N;
}

std::int64_t TCustomMemoryStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  // The position is not clamped. Past the end, a later Write fills the gap; below zero, Read and
  // Write return 0.
  switch (AOrigin) {
    case soBeginning: FPosition = AOffset; break;
    case soCurrent: FPosition += AOffset; break;
    case soEnd: FPosition = FSize + AOffset; break;
  }
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream* AStream) {
  if (FSize > 0) AStream->WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::string& AFileName) {
  SaveFileAtomically(AFileName, [this](TStream& AFile) { SaveToStream(&AFile); });
}

TMemoryStream::~TMemoryStream() {
  // The block comes from realloc, so free matches it. A descendant with other storage must clear
  // the pointer in its own destructor, which runs first.
  if (Memory()) std::free(Memory());
}

void* TMemoryStream::Realloc(std::int64_t ANewCapacity) {
  if (ANewCapacity <= 0) {
    std::free(Memory());
    return nullptr;
  }
  void* LMemory = std::realloc(Memory(), std::size_t(ANewCapacity));
  // A failed realloc keeps the old block, and throwing before SetPointer leaves the stream as it
  // was.
  if (!LMemory) throw EStreamError("Out of memory while expanding memory stream");
  return LMemory;
}

void TMemoryStream::SetCapacity(std::int64_t ANewCapacity) {
  if (ANewCapacity == FCapacity) return;
  // Shrinking also cuts the size, so it does not exceed the capacity.
  SetPointer(Realloc(ANewCapacity), std::min(Size(), ANewCapacity));
  FCapacity = ANewCapacity;
}

void TMemoryStream::SetSize(std::int64_t ANewSize) {
  if (ANewSize < 0 || ANewSize > MaxStreamSize) throw EStreamError("Out of memory while expanding memory stream");
  const std::int64_t LOldSize = Size();
  // The capacity becomes exactly the new size, so the next append has to reallocate.
  SetCapacity(ANewSize);
  // New bytes read as zeros, not as whatever the allocator left.
  if (ANewSize > LOldSize)
    std::memset(static_cast<std::uint8_t*>(Memory()) + LOldSize, 0, std::size_t(ANewSize - LOldSize));
  SetPointer(Memory(), ANewSize);
  if (FPosition > ANewSize) FPosition = ANewSize;
}

std::int64_t TMemoryStream::Write(const void* ABuffer, std::int64_t ACount) {
  // Comparing with a difference avoids overflow in position plus count. WriteBuffer turns the 0
  // returned for a refused write into EWriteError.
  if (FPosition < 0 || ACount < 0 || ACount > MaxStreamSize - FPosition) return 0;
  const std::int64_t LEnd = FPosition + ACount;
  if (LEnd > Size()) {
    // Growing by half plus 256 spares small appends a reallocation each: at capacity 1000, a write
    // ending at 1001 gives 1756.
    if (LEnd > FCapacity) SetCapacity(std::max(LEnd, FCapacity + FCapacity / 2 + 256));
    // A gap left by positioning past the end reads as zeros.
    if (FPosition > Size())
      std::memset(static_cast<std::uint8_t*>(Memory()) + Size(), 0, std::size_t(FPosition - Size()));
    SetPointer(Memory(), LEnd);
  }
  if (ACount > 0) std::memcpy(static_cast<std::uint8_t*>(Memory()) + FPosition, ABuffer, std::size_t(ACount));
  FPosition = LEnd;
  return ACount;
}

void TMemoryStream::Clear() {
  SetCapacity(0);
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* AStream) {
  AStream->SetPosition(0);
  const std::int64_t LCount = AStream->Size();
  // SetSize only cuts FPosition back to the new size; it is not reset to the start.
  SetSize(LCount);
  if (LCount != 0) AStream->ReadBuffer(Memory(), LCount);
}

void TMemoryStream::LoadFromFile(const std::string& AFileName) {
  TFileStream LFile(AFileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&LFile);
}

TBytesStream::TBytesStream(const TBytes& ABytes) : FBytes(ABytes) {
  // The base works directly on the array's memory, so FBytes may change length only through
  // Realloc, which reports the new address.
  SetPointer(FBytes.empty() ? nullptr : FBytes.data(), std::int64_t(FBytes.size()));
  FCapacity = std::int64_t(FBytes.size());
}

TBytesStream::~TBytesStream() {
  // The array owns the memory; the base must not free it.
  SetPointer(nullptr, 0);
  FCapacity = 0;
}

void* TBytesStream::Realloc(std::int64_t ANewCapacity) {
  if (ANewCapacity <= 0) {
    // Swapping with an empty array gives the memory back, which clear() need not do.
    TBytes().swap(FBytes);
    return nullptr;
  }
  // The array's length is the capacity, not the stream's size; resize keeps the old contents, as
  // realloc does.
  FBytes.resize(std::size_t(ANewCapacity));
  return FBytes.data();
}

TStringStream::TStringStream(const std::string& AText) : TBytesStream(TBytes(AText.begin(), AText.end())) {}

std::string TStringStream::DataString() {
  return Memory() ? std::string(static_cast<const char*>(Memory()), std::size_t(Size())) : std::string();
}

std::string TStringStream::ReadString(std::int64_t ACount) {
  if (ACount <= 0 || FPosition < 0 || FPosition >= Size()) return std::string();
  // Counts bytes, so a multi-byte character can be split; near the end the text is shorter than
  // asked.
  const std::int64_t N = std::min(ACount, Size() - FPosition);
  std::string LText(static_cast<const char*>(Memory()) + FPosition, std::size_t(N));
  FPosition += N;
  return LText;
}

void TStringStream::WriteString(const std::string& AText) { WriteBuffer(AText.data(), std::int64_t(AText.size())); }

// ---- TFileStream ------------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& AFileName, std::uint16_t AMode) : FFileName(AFileName) {
  const bool LCreate = (AMode & fmCreate) == fmCreate;
  // Keeps the descriptor from being inherited by programs started through exec.
  int LFlags = O_CLOEXEC;
  if (LCreate) {
    LFlags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    switch (AMode & 3) {
      case fmOpenWrite: LFlags |= O_WRONLY; break;
      case fmOpenReadWrite: LFlags |= O_RDWR; break;
      default: LFlags |= O_RDONLY; break;
    }
  }
  auto Fail = [&](int AError) {
    const std::string LReason = SystemMessage(AError);
    if (LCreate) throw EFCreateError("Cannot create file \"" + AFileName + "\". " + LReason);
    throw EFOpenError("Cannot open file \"" + AFileName + "\". " + LReason);
  };
  FHandle = ::open(AFileName.c_str(), LFlags, 0666);
  if (FHandle < 0) Fail(errno);
  struct stat LStat {};
  // A directory can be opened for reading, so it is refused here. A throwing constructor runs no
  // destructor, hence the explicit close.
  if (::fstat(FHandle, &LStat) == 0 && S_ISDIR(LStat.st_mode)) {
    ::close(FHandle);
    FHandle = -1;
    Fail(EISDIR);
  }
  int LLock = 0;
  switch (AMode & 0xF0) {
    case fmShareExclusive: case fmShareDenyRead: LLock = LOCK_EX; break;
    case fmShareDenyWrite: LLock = LOCK_SH; break;
    default: break;
  }
  // The lock is advisory and binds only programs that use flock too. LOCK_NB makes a conflict fail
  // at once instead of waiting.
  if (LLock != 0 && ::flock(FHandle, LLock | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    const int LError = errno;
    ::close(FHandle);
    FHandle = -1;
    Fail(LError);
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

std::int64_t TFileStream::Read(void* ABuffer, std::int64_t ACount) {
  std::int64_t LDone = 0;
  auto* LBytes = static_cast<std::uint8_t*>(ABuffer);
  while (LDone < ACount) {
    // One read may deliver less than asked, so the loop continues; each request is limited to 1
    // GiB.
    const ssize_t N = ::read(FHandle, LBytes + LDone, std::size_t(std::min<std::int64_t>(ACount - LDone, 1 << 30)));
    if (N < 0 && errno == EINTR) continue;
    // End of file and errors both just end the loop, leaving the caller a short count.
    if (N <= 0) break;
    LDone += N;
  }
  return LDone;
}

std::int64_t TFileStream::Write(const void* ABuffer, std::int64_t ACount) {
  std::int64_t LDone = 0;
  const auto* LBytes = static_cast<const std::uint8_t*>(ABuffer);
  while (LDone < ACount) {
    const ssize_t N = ::write(FHandle, LBytes + LDone, std::size_t(std::min<std::int64_t>(ACount - LDone, 1 << 30)));
    if (N < 0 && errno == EINTR) continue;
    // A full disk, for example, shows up as a short count, which WriteBuffer reports as
    // EWriteError.
    if (N <= 0) break;
    LDone += N;
  }
  return LDone;
}

std::int64_t TFileStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  const int LWhence = AOrigin == soBeginning ? SEEK_SET : AOrigin == soCurrent ? SEEK_CUR : SEEK_END;
  // A failed seek returns -1 and raises nothing.
  return ::lseek(FHandle, off_t(AOffset), LWhence);
}

void TFileStream::SetSize(std::int64_t ANewSize) {
  if (ANewSize < 0 || ::ftruncate(FHandle, off_t(ANewSize)) != 0)
    throw EStreamError("Cannot set the size of file \"" + FFileName + "\". " + SystemMessage(ANewSize < 0 ? EINVAL : errno));
  // ftruncate does not move the file position, so it is put at the new end here.
  Seek(ANewSize, soBeginning);
}

}  // namespace Vexaris
