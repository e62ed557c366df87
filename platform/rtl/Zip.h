#pragma once
// Stands in for the run-time library's ZIP archive class: opens an archive held in any stream
// (an empty stream is an empty archive), looks entries up by name ignoring the case of A-Z,
// adds entries stored or deflated, reads entries back decompressed with their local header, and
// on Close writes the central directory at the end of the file data and cuts the stream there.
//
// The central directory list, the stream and the end-of-file-data offset are open to callers
// that edit the archive in place (removing an entry moves the data behind it).
//
// Archives come from outside: every offset and length is checked against the stream before it
// is used, entries whose data would overlap are refused, inflation is capped per entry, per
// archive and by ratio, the CRC-32 of every entry read is checked, and ZIP64, split and
// encrypted archives are refused with a clear message.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Streams.h"

namespace Vexaris {

VEXARIS_DECLARE_EXCEPTION(EZipException, Exception);

enum class TZipMode : std::uint8_t { zmClosed, zmRead, zmReadWrite };
enum class TZipCompression : std::uint16_t { zcStored = 0, zcDeflate = 8 };

// One central-directory entry (the local header read back carries the same fields).
struct TZipHeader {
  std::uint16_t MadeByVersion = 0;
  std::uint16_t RequiredVersion = 0;
  std::uint16_t Flag = 0;
  std::uint16_t CompressionMethod = 0;
  std::uint32_t ModifiedDateTime = 0;
  std::uint32_t CRC32 = 0;
  std::uint32_t CompressedSize = 0;
  std::uint32_t UncompressedSize = 0;
  std::uint16_t DiskNumberStart = 0;
  std::uint16_t InternalAttributes = 0;
  std::uint32_t ExternalAttributes = 0;
  std::uint32_t LocalHeaderOffset = 0;
  std::string FileName;
  std::string ExtraField;
  std::string FileComment;
};

// Caps on what reading an archive may inflate. The ratio is the largest uncompressed size per
// compressed byte an entry may claim (deflate itself cannot exceed about 1032).
struct TZipLimits {
  std::uint64_t MaxEntrySize = std::uint64_t(1) << 30;
  std::uint64_t MaxTotalSize = std::uint64_t(4) << 30;
  std::uint32_t MaxRatio = 1100;
};

// Work done by every TZipFile of the process, for diagnostics and tests that check an access
// pattern costs what it should: how often a central directory was read, and how many directory
// entries name look-ups, span checks and the indexes behind them visited.
struct TZipCounters {
  std::uint64_t DirectoryReads = 0;
  std::uint64_t EntriesVisited = 0;
};

class TZipFile {
public:
  // The most entries an archive without ZIP64 records holds.
  static constexpr std::size_t MaxEntries = 0xFFFF;

  TZipFile() = default;
  // Drops the archive without writing anything: call Close to write the central directory.
  ~TZipFile() = default;
  TZipFile(const TZipFile&) = delete;
  TZipFile& operator=(const TZipFile&) = delete;

  // Opens the archive held in AStream (not owned). zmReadWrite needs a writable stream.
  // Raises EZipException for a damaged or unsupported archive; the object stays closed then.
  void Open(TStream* AStream, TZipMode AMode);
  // In zmReadWrite, when the archive changed (or the stream was empty), writes the central
  // directory and end record at the end of the file data and cuts the stream there; an archive
  // that was only read is left byte for byte as it was. The object is closed afterwards, also
  // when writing failed.
  void Close();
  TZipMode Mode() const { return FMode; }

  int FileCount() const { return int(FFiles.size()); }
  std::vector<std::string> FileNames() const;
  // Index of the first entry of that name, letters A-Z compared without regard to case; -1.
  int IndexOf(std::string_view AName) const;

  // Adds the bytes of AData from its position to its end as a new entry (an entry of the same
  // name is kept: the caller removes it first). The data is compressed and written in pieces, so
  // no copy of the whole entry is held.
  void Add(TStream* AData, const std::string& AName, TZipCompression ACompression = TZipCompression::zcDeflate);
  void Add(const void* AData, std::size_t ASize, const std::string& AName,
           TZipCompression ACompression = TZipCompression::zcDeflate);
  // Appends the decompressed bytes of entry AIndex to AOut and fills ALocalHeader. A memory
  // stream is grown once to the entry's size.
  void Read(int AIndex, TStream& AOut, TZipHeader& ALocalHeader);
  void Read(const std::string& AName, TStream& AOut, TZipHeader& ALocalHeader);

  // For in-place editing of an open archive: the writable directory counts as changed.
  std::vector<TZipHeader>& CentralDirectory() {
    FModified = true;
    FIndexed = false;
    return FFiles;
  }
  const std::vector<TZipHeader>& CentralDirectory() const { return FFiles; }
  TStream* Stream() const { return FStream; }
  std::uint64_t EndFileData() const { return FEndFileData; }
  void SetEndFileData(std::uint64_t AValue) {
    FEndFileData = AValue;
    FModified = true;
  }

  TZipLimits& Limits() { return FLimits; }

  // Equal names with letters A-Z compared without regard to case.
  static bool SameName(std::string_view A, std::string_view B);

  static TZipCounters Counters();

private:
  // Fills AOut with up to ACount bytes of the entry's source; returns how many.
  using TSourceRead = std::function<std::size_t(std::uint8_t* AOut, std::size_t ACount)>;

  void ReadCentralDirectory();
  void CheckWritable() const;
  void WriteEntry(const TSourceRead& ASource, std::uint64_t ASize, const std::string& AName, TZipCompression ACompression);
  // The end of the span entry AIndex may use: the next local header in file order, else the
  // end of the file data.
  std::uint64_t SpanLimit(std::size_t AIndex) const;
  // Decompresses entry C (its stream positioned at the data) into AOut, checking size and CRC.
  void ReadData(const TZipHeader& C, TStream& AOut);
  // Name and offset indexes, built once per directory change.
  void BuildIndex() const;

  TStream* FStream = nullptr;
  TZipMode FMode = TZipMode::zmClosed;
  std::vector<TZipHeader> FFiles;
  bool FModified = false;
  std::uint64_t FEndFileData = 0;
  std::string FComment;
  TZipLimits FLimits;
  // Names with A-Z lower-cased to the first entry of that name; local header offsets sorted.
  mutable bool FIndexed = false;
  mutable std::unordered_map<std::string, std::size_t> FNameIndex;
  mutable std::vector<std::uint32_t> FOffsets;
};

}  // namespace Vexaris
