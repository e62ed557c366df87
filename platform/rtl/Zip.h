#pragma once
// Stands in for the run-time library's ZIP archive class: opens an archive held in any stream
// (an empty stream is an empty archive), looks entries up by name ignoring the case of A-Z,
// adds entries stored or deflated, reads entries back decompressed with their local header, and
// on Close writes the central directory at the end of the file data and cuts the stream there.
//
// Removing an entry leaves a hole in the file data; the holes are closed in one pass (every byte
// behind the first hole moves once) when the archive is closed or its directory is edited, so a
// run of removals and additions costs the size of the file, not the size times the removals.
// The result is byte for byte what removing each entry at once would give.
//
// The central directory list, the stream and the end-of-file-data offset are open to callers
// that edit the archive in place; the list handed out holds no removed entries and no holes.
// Looking entries up between removals does not settle them: a removed entry stays in the list
// as a mark until the archive closes or its directory is edited, and positions among the live
// entries come from a counting tree over the marks, so a run of removals and look-ups costs
// the size of the directory once, not once per look-up.
//
// Archives come from outside: every offset and length is checked against the stream before it
// is used, entries whose data would overlap are refused, inflation is capped per entry, per
// archive and by ratio, the CRC-32 of every entry read is checked, and ZIP64, split and
// encrypted archives are refused with a clear message.
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

class TZipFile;

// The live entries of an open archive in directory order, read through without settling the
// removals (a view: valid until the archive is next changed).
class TZipDirectory {
public:
  class const_iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TZipHeader;
    using difference_type = std::ptrdiff_t;
    using pointer = const TZipHeader*;
    using reference = const TZipHeader&;
    const_iterator(const TZipFile* AZip, std::size_t APosition) : FZip(AZip), FPosition(APosition) { SkipRemoved(); }
    reference operator*() const;
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      ++FPosition;
      SkipRemoved();
      return *this;
    }
    bool operator==(const const_iterator& AOther) const { return FPosition == AOther.FPosition; }
    bool operator!=(const const_iterator& AOther) const { return FPosition != AOther.FPosition; }

  private:
    void SkipRemoved();
    const TZipFile* FZip;
    std::size_t FPosition;
  };

  explicit TZipDirectory(const TZipFile& AZip) : FZip(&AZip) {}
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // The live entry AIndex (0-based, as IndexOf counts).
  const TZipHeader& operator[](std::size_t AIndex) const;
  const_iterator begin() const;
  const_iterator end() const;
  operator std::vector<TZipHeader>() const { return {begin(), end()}; }

private:
  const TZipFile* FZip;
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

  int FileCount() const { return int(FFiles.size() - FRemovedCount); }
  std::vector<std::string> FileNames() const;
  // Index of the first entry of that name, letters A-Z compared without regard to case; -1.
  int IndexOf(std::string_view AName) const;
  // Whether an entry of that name is there (as IndexOf, without settling the removals).
  bool Contains(std::string_view AName) const;
  // Removes the first entry of that name (case as IndexOf); false when there is none. Needs
  // zmReadWrite. The span from its local header to the next one in file order becomes a hole.
  // Every offset used is checked first: a damaged directory raises EZipException and leaves the
  // archive as it was.
  bool Remove(std::string_view AName);
  // In zmReadWrite, writes the central directory and end record as Close does and stays open,
  // so that the stream holds a complete archive of what is there now; later changes overwrite
  // the directory and Close writes it again.
  void Flush();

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

  // The directory as it stands; reading it changes nothing and keeps the name index.
  TZipDirectory CentralDirectory() const { return TZipDirectory(*this); }
  // For in-place editing of an open archive: the writable directory counts as changed (holes
  // are closed first, so its offsets are the final ones) and the indexes are built again at
  // their next use. A separate name, so that reading through a non-const archive never takes it.
  std::vector<TZipHeader>& EditCentralDirectory() {
    CloseHoles();
    DropRemoved();
    FModified = true;
    FIndexed = false;
    return FFiles;
  }
  TStream* Stream() const { return FStream; }
  // The end of the file data, holes not yet closed included.
  std::uint64_t EndFileData() const { return FEndFileData; }
  void SetEndFileData(std::uint64_t AValue) {
    CloseHoles();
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

  // Position in FFiles (removed entries included) of the first live entry of that name; -1.
  std::ptrdiff_t Find(std::string_view AName) const;
  void ReadEntry(std::size_t APosition, TStream& AOut, TZipHeader& ALocalHeader);
  // Takes removed entries out of FFiles (positions change: the indexes are rebuilt).
  void DropRemoved() const;
  // Live entries before position APosition of FFiles, and the position of live entry AIndex,
  // from the counting tree over the removal marks.
  std::size_t LiveBefore(std::size_t APosition) const;
  std::size_t PositionOfLive(std::size_t AIndex) const;
  void MarkRemovedInTree(std::size_t APosition) const;
  void AppendToTree() const;
  // FRemoved may be shorter than FFiles after a caller edited the directory (nothing removed then).
  bool IsRemoved(std::size_t APosition) const { return APosition < FRemoved.size() && FRemoved[APosition]; }
  // Moves the file data down over the holes and lowers the offsets behind them.
  void CloseHoles();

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
  // Entries in directory order; a removed one stays (flagged in FRemoved) until DropRemoved, so
  // a removal does not shift the list and the name index. Mutable: dropping them changes no
  // visible state.
  mutable std::vector<TZipHeader> FFiles;
  mutable std::vector<bool> FRemoved;
  mutable std::size_t FRemovedCount = 0;
  // Fenwick tree over FRemoved (1-based; node i counts the marks in (i - lowbit(i), i]), built at
  // the first look-up that needs it and kept up to date by Remove and Add.
  mutable std::vector<std::uint32_t> FRemovedTree;
  mutable bool FTreeBuilt = false;
  // File spans [start, end) of removed entries, not yet closed.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> FHoles;
  bool FModified = false;
  std::uint64_t FEndFileData = 0;
  std::string FComment;
  TZipLimits FLimits;
  // Names with A-Z lower-cased to the first live entry of that name; local header offsets sorted
  // (those of removed entries whose holes are still open included: a hole ends at the next one).
  mutable bool FIndexed = false;
  mutable bool FDuplicateNames = false;
  mutable std::unordered_map<std::string, std::size_t> FNameIndex;
  mutable std::vector<std::uint32_t> FOffsets;
  // One deflate state (about 256 KiB) serves every entry written while the archive is open:
  // set up at the first deflated entry, reset for each next one, freed on Close.
  struct TDeflater;
  struct TDeflaterFree {
    void operator()(TDeflater* ADeflater) const noexcept;
  };
  std::unique_ptr<TDeflater, TDeflaterFree> FDeflater;

  friend class TZipDirectory;
};

}  // namespace Vexaris
