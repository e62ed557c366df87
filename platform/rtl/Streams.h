#pragma once
// Stands in for the run-time library's streams: memory, byte-array, string and file streams with
// the original's positioning rules (a memory stream may be positioned past its end; writing
// there grows it).
#include <cstdint>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/Object.h"
#include "rtl/Types.h"

namespace Vexaris {

enum TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
  // Reads up to ACount bytes; returns how many were read.
  virtual std::int64_t Read(void* ABuffer, std::int64_t ACount) = 0;
  virtual std::int64_t Write(const void* ABuffer, std::int64_t ACount) = 0;
  // Returns the new position.
  virtual std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) = 0;

  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t AValue) { Seek(AValue, soBeginning); }
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t ANewSize);

  // Exactly ACount bytes or EReadError "Stream read error".
  void ReadBuffer(void* ABuffer, std::int64_t ACount);
  // Exactly ACount bytes or EWriteError "Stream write error".
  void WriteBuffer(const void* ABuffer, std::int64_t ACount);
  // Copies ACount bytes from ASource's position; ACount 0 copies all of ASource from its start.
  // Returns the bytes copied.
  std::int64_t CopyFrom(TStream* ASource, std::int64_t ACount = 0, std::int64_t ABufferSize = 0);

  // Plain values in the machine's byte order.
  template <class T>
  void ReadData(T& AValue) { ReadBuffer(&AValue, sizeof(T)); }
  template <class T>
  void WriteData(const T& AValue) { WriteBuffer(&AValue, sizeof(T)); }
};

// A stream over one contiguous block of memory.
class TCustomMemoryStream : public TStream {
public:
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  std::int64_t Size() override { return FSize; }
  void* Memory() const { return FMemory; }
  void SaveToStream(TStream* AStream);
  void SaveToFile(const std::string& AFileName);

protected:
  void SetPointer(void* APtr, std::int64_t ASize);
  std::int64_t FPosition = 0;

private:
  void* FMemory = nullptr;
  std::int64_t FSize = 0;
};

class TMemoryStream : public TCustomMemoryStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  // Raises EStreamError "Out of memory while expanding memory stream" when it cannot grow.
  void SetSize(std::int64_t ANewSize) override;
  void Clear();
  void LoadFromStream(TStream* AStream);
  void LoadFromFile(const std::string& AFileName);
  std::int64_t Capacity() const { return FCapacity; }

protected:
  // Returns the block holding ANewCapacity bytes (the old content kept); nullptr for 0.
  virtual void* Realloc(std::int64_t ANewCapacity);
  void SetCapacity(std::int64_t ANewCapacity);
  std::int64_t FCapacity = 0;
};

// A memory stream over a byte array (it copies the bytes given).
class TBytesStream : public TMemoryStream {
public:
  TBytesStream() = default;
  explicit TBytesStream(const TBytes& ABytes);
  ~TBytesStream() override;
  // The stream's bytes; the array may be longer than Size.
  const TBytes& Bytes() const { return FBytes; }

protected:
  void* Realloc(std::int64_t ANewCapacity) override;

private:
  TBytes FBytes;
};

// A byte stream holding UTF-8 text.
class TStringStream : public TBytesStream {
public:
  TStringStream() = default;
  explicit TStringStream(const std::string& AText);
  // The whole content as text.
  std::string DataString();
  // Up to ACount bytes from the position.
  std::string ReadString(std::int64_t ACount);
  void WriteString(const std::string& AText);
};

// Open modes: one access mode or'ed with one share mode, or fmCreate.
constexpr std::uint16_t fmCreate = 0xFF00;
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareCompat = 0x0000;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;

// A stream over a file. fmCreate creates or truncates. Share modes are honoured between
// streams of cooperating processes through advisory locks (exclusive and deny-read take an
// exclusive lock, deny-write a shared one); a conflict fails the open.
// Raises EFCreateError "Cannot create file \"<name>\". <reason>" or
// EFOpenError "Cannot open file \"<name>\". <reason>".
class TFileStream : public TStream {
public:
  TFileStream(const std::string& AFileName, std::uint16_t AMode);
  // Takes over a descriptor opened elsewhere (closed with the stream); AFileName names it in errors.
  TFileStream(int AHandle, const std::string& AFileName) : FFileName(AFileName), FHandle(AHandle) {}
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  void SetSize(std::int64_t ANewSize) override;
  const std::string& FileName() const { return FFileName; }
  int Handle() const { return FHandle; }

private:
  std::string FFileName;
  int FHandle = -1;
};

}  // namespace Vexaris
