// The character reader of the parser: decoding, byte-order marks and the index-based reads.
#include "xml/Vexaris.Xml.Parser.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "rtl/Streams.h"
#include "xml/Vexaris.Xml.Parser.Scan.h"

namespace Vexaris {

namespace {

// Turns the bytes of a stream into UTF-16 text that is read by index. Fill reads a block, lets
// Preamble settle the encoding, holds back a cut character with CutTail and has Decode append the
// rest to FBufferedData. The read methods move FInternalIndex over that text, which stays buffered
// once read. TakeUtf8 is the other way in: called before any text is buffered, it hands out the
// whole input as checked UTF-8, or decodes it into the same buffer. FNoDataInStream stops further
// filling until DiscardBufferedData clears it.
constexpr std::int32_t MinBufferSize = 128;

using XmlScan::SequenceAt;
using XmlScan::Utf8Length;

// Writes the UTF-16 form of pData to pOut (room for pSize units); returns the byte offset of
// the first malformed sequence, or pSize when all was valid, and the units written in pUnits.
std::size_t DecodeUtf8(const std::uint8_t* pData, std::size_t pSize, char16_t* pOut, std::size_t& pUnits) {
  std::size_t i = 0;
  char16_t* out = pOut;
  while (i < pSize) {
    const int len = SequenceAt(pData + i, pSize - i);
    if (len == 0) break;
    const std::uint8_t* s = pData + i;
    std::uint32_t cp = s[0];
    if (len == 2) cp = ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
    if (len == 3) cp = ((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
    if (len == 4) cp = ((s[0] & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
    // Past the 16-bit range a surrogate pair is written: U+1F600 less 0x10000 is 0xF600, whose
    // upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(cp);
    }
    i += static_cast<std::size_t>(len);
  }
  pUnits = static_cast<std::size_t>(out - pOut);
  return i;
}

// True when pData is well-formed UTF-8 without U+FFFE and U+FFFF; pUnits: the UTF-16 units it
// decodes to. ASCII goes by in blocks.
bool CheckUtf8(const std::uint8_t* pData, std::size_t pSize, std::size_t& pUnits) {
  std::size_t i = 0;
  std::size_t units = 0;
  while (i < pSize) {
    if (pData[i] < 0x80) {
      const std::size_t run = XmlScan::AsciiRun(pData + i, pSize - i);
      i += run;
      units += run;
      continue;
    }
    const int len = SequenceAt(pData + i, pSize - i);
    if (len == 0) return false;
    // DecodeUtf8 lets these through, and the parser finds them in UTF-16 text. Its scans of UTF-8
    // look for NUL alone, so such input must not be handed out as bytes.
    if (XmlScan::IsNonCharacter(pData + i, len)) return false;
    // Must agree with what DecodeUtf8 would write, because the parser takes this count as the
    // reader's index at the end of the text.
    units += len == 4 ? 2 : 1;
    i += static_cast<std::size_t>(len);
  }
  pUnits = units;
  return true;
}

// Returns the offset of the first unpaired surrogate or of an odd last byte, else pSize. With 5
// bytes the loop ends at offset 4, and the caller sees 4 < 5 as malformed data.
std::size_t DecodeUtf16(const std::uint8_t* pData, std::size_t pSize, bool pBigEndian, char16_t* pOut,
                        std::size_t& pUnits) {
  std::size_t i = 0;
  char16_t* out = pOut;
  auto unit = [&](std::size_t at) -> char16_t {
    return pBigEndian ? static_cast<char16_t>((pData[at] << 8) | pData[at + 1])
                      : static_cast<char16_t>(pData[at] | (pData[at + 1] << 8));
  };
  while (i + 1 < pSize) {
    const char16_t u = unit(i);
    if (u >= 0xDC00 && u <= 0xDFFF) break;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= pSize) break;
      const char16_t v = unit(i + 2);
      if (v < 0xDC00 || v > 0xDFFF) break;
      *out++ = u;
      *out++ = v;
      i += 4;
      continue;
    }
    *out++ = u;
    i += 2;
  }
  pUnits = static_cast<std::size_t>(out - pOut);
  return i;
}

// Bytes at the end of a full block that belong to a character cut by the block's end.
std::size_t CutTail(const std::uint8_t* pData, std::size_t pSize, TVexarisXmlTextEncoding pEncoding) {
  // Walks back over continuation bytes to the lead byte. A block ending in E2 82 stops at E2 with
  // back = 2; that lead announces 3 bytes, so 2 are cut. Ending in E2 82 AC gives back = 3 and
  // nothing is cut. A byte that cannot lead also gives 0, which leaves the error to Decode.
  if (pEncoding == TVexarisXmlTextEncoding::UTF8) {
    for (std::size_t back = 1; back <= 4 && back <= pSize; ++back) {
      const std::uint8_t b = pData[pSize - back];
      if ((b & 0xC0) == 0x80) continue;
      const int len = Utf8Length(b);
      return (len > 0 && static_cast<std::size_t>(len) > back) ? back : 0;
    }
    return 0;
  }
  // An odd byte is half a unit, and a high surrogate before it waits for its partner. Of 129
  // bytes, 1 is cut, or 3 when the unit at offset 126 is a high surrogate.
  std::size_t cut = pSize % 2;
  const std::size_t even = pSize - cut;
  if (even >= 2) {
    const bool big = pEncoding == TVexarisXmlTextEncoding::BigEndianUnicode;
    const char16_t last = big ? static_cast<char16_t>((pData[even - 2] << 8) | pData[even - 1])
                              : static_cast<char16_t>(pData[even - 2] | (pData[even - 1] << 8));
    if (last >= 0xD800 && last <= 0xDBFF) cut += 2;
  }
  return cut;
}

}  // namespace

// --- TVexarisXmlStreamReader ---------------------------------------------------------------

TVexarisXmlStreamReader::TVexarisXmlStreamReader(TStream* Stream)
    : TVexarisXmlStreamReader(Stream, TVexarisXmlTextEncoding::UTF8, true, 4096) {}

TVexarisXmlStreamReader::TVexarisXmlStreamReader(TStream* Stream, bool DetectBOM)
    : TVexarisXmlStreamReader(Stream, TVexarisXmlTextEncoding::UTF8, DetectBOM, 4096) {}

TVexarisXmlStreamReader::TVexarisXmlStreamReader(TStream* Stream, TVexarisXmlTextEncoding Encoding, bool DetectBOM,
                                                 std::int32_t BufferSize) {
  Init(Stream, Encoding, DetectBOM, BufferSize);
}

TVexarisXmlStreamReader::TVexarisXmlStreamReader(const std::string& Filename)
    : TVexarisXmlStreamReader(Filename, TVexarisXmlTextEncoding::UTF8, true, 4096) {}

TVexarisXmlStreamReader::TVexarisXmlStreamReader(const std::string& Filename, bool DetectBOM)
    : TVexarisXmlStreamReader(Filename, TVexarisXmlTextEncoding::UTF8, DetectBOM, 4096) {}

TVexarisXmlStreamReader::TVexarisXmlStreamReader(const std::string& Filename, TVexarisXmlTextEncoding Encoding,
                                                 bool DetectBOM, std::int32_t BufferSize) {
  auto file = std::make_unique<TFileStream>(Filename, fmOpenRead | fmShareDenyNone);
  // Init throws without freeing anything, so the unique_ptr keeps the file until Init has
  // succeeded.
  Init(file.get(), Encoding, DetectBOM, BufferSize);
  file.release();
  // Has to follow Init, which resets the flag to false for streams the caller owns.
  FOwnsStream = true;
}

TVexarisXmlStreamReader::~TVexarisXmlStreamReader() { Close(); }

void TVexarisXmlStreamReader::Init(TStream* Stream, TVexarisXmlTextEncoding Encoding, bool DetectBOM,
                                   std::int32_t BufferSize) {
  if (!Stream) throw EArgumentNilException("Parameter Stream cannot be nil");
  FStream = Stream;
  FEncoding = Encoding;
  FDetectBOM = DetectBOM;
  // Without detection the given encoding stands, but its own byte-order mark is still skipped.
  FSkipPreamble = !DetectBOM;
  // The minimum leaves room for a 3-byte mark and the 3 bytes at most that CutTail gives back, so
  // a full block still moves the reader on.
  FBufferSize = std::max(BufferSize, MinBufferSize);
  FOwnsStream = false;
}

// Deletes the stream only when the reader opened it. The cleared pointer and flag let the
// destructor call this again after an explicit Close.
void TVexarisXmlStreamReader::Close() {
  if (FOwnsStream) delete FStream;
  FStream = nullptr;
  FOwnsStream = false;
  FBufferedData.clear();
  FBufferedData.shrink_to_fit();
  FBlock.clear();
  FClosed = true;
}

// Lets reading start over from wherever the stream now stands. The encoding and the byte-order
// mark flags are kept, so a mark already dealt with is not looked for again.
void TVexarisXmlStreamReader::DiscardBufferedData() {
  FInternalIndex = 0;
  FBufferedData.clear();
  FNoDataInStream = false;
}

// True means that bytes were read, not that text was added: a stream holding just a byte-order
// mark gives true and an empty buffer.
bool TVexarisXmlStreamReader::Fill() {
  if (FClosed || FNoDataInStream || !FStream) return false;
  FBlock.resize(static_cast<std::size_t>(FBufferSize) + 4);
  const std::int64_t got = FStream->Read(FBlock.data(), FBufferSize);
  // A short read counts as the end of the stream. CutTail is then skipped, so a character left
  // incomplete there is reported by Decode.
  if (got < FBufferSize) FNoDataInStream = true;
  std::size_t start = 0;
  std::size_t end = got > 0 ? static_cast<std::size_t>(got) : 0;
  const std::uint8_t* b = FBlock.data();
  if (FBufferedData.empty() && got == FBufferSize) {
    // Room for the whole rest of the stream at once instead of growing block by block.
    const std::int64_t rest = FStream->Size() - FStream->Position();
    if (rest > 0) FBufferedData.reserve(static_cast<std::size_t>(std::min<std::int64_t>(rest, std::int64_t(1) << 30)) + end);
  }
  // Comes before CutTail, which depends on the encoding this may change.
  start = Preamble(b, end);
  if (!FNoDataInStream) {
    // A character cut by the block's end is read again with the next block.
    const std::size_t cut = CutTail(b + start, end - start, FEncoding);
    if (cut > 0) {
      // Needs a stream that can seek backwards; without this step the cut bytes would be lost to
      // the next block.
      FStream->Seek(-static_cast<std::int64_t>(cut), soCurrent);
      end -= cut;
    }
  }
  Decode(b + start, end - start);
  return got > 0;
}

// Returns how many bytes to skip at the start. Both flags are cleared on the first call, so the
// same bytes later in the stream are decoded as text.
std::size_t TVexarisXmlStreamReader::Preamble(const std::uint8_t* b, std::size_t end) {
  std::size_t start = 0;
  if (FDetectBOM) {
    if (end >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
      FEncoding = TVexarisXmlTextEncoding::UTF8;
      start = 3;
    } else if (end >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
      FEncoding = TVexarisXmlTextEncoding::Unicode;
      start = 2;
    } else if (end >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
      FEncoding = TVexarisXmlTextEncoding::BigEndianUnicode;
      start = 2;
    } else {
      // Detection that finds no mark replaces the encoding given to the constructor with UTF-8.
      FEncoding = TVexarisXmlTextEncoding::UTF8;
    }
    FDetectBOM = false;
    FSkipPreamble = false;
  } else if (FSkipPreamble) {
    // Just the mark of the chosen encoding is skipped. FF FE under UTF-8 stays in the data and
    // Decode rejects it.
    switch (FEncoding) {
      case TVexarisXmlTextEncoding::UTF8:
        if (end >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) start = 3;
        break;
      case TVexarisXmlTextEncoding::Unicode:
        if (end >= 2 && b[0] == 0xFF && b[1] == 0xFE) start = 2;
        break;
      case TVexarisXmlTextEncoding::BigEndianUnicode:
        if (end >= 2 && b[0] == 0xFE && b[1] == 0xFF) start = 2;
        break;
    }
    FSkipPreamble = false;
  }
  return start;
}

// On success pText views either the stream's own memory or pStorage, so both must outlive it, and
// FBufferedData stays empty. False means the caller goes on with the buffered reads.
bool TVexarisXmlStreamReader::TakeUtf8(std::string& pStorage, std::string_view& pText, std::size_t* pUnits) {
  if (FClosed || !FStream || FNoDataInStream || !FBufferedData.empty() || FInternalIndex != 0) return false;
  pStorage.clear();
  const std::int64_t at = FStream->Position();
  const std::int64_t rest = FStream->Size() - at;
  // Memory streams whose reads only copy out of their memory: no copy of the whole text.
  const std::type_info& type = typeid(*FStream);
  // Compares exact types: a derived class may have a Read of its own and must go through the
  // copying branch.
  if (rest >= 0 && (type == typeid(TVexarisXmlTextStream) || type == typeid(TMemoryStream) || type == typeid(TBytesStream))) {
    auto* memory = static_cast<TCustomMemoryStream*>(FStream);
    pText = std::string_view(static_cast<const char*>(memory->Memory()) + at, static_cast<std::size_t>(rest));
    // Leaves the stream where reading it all would have left it.
    FStream->Seek(0, TSeekOrigin::soEnd);
  } else {
    std::size_t size = 0;
    // The first size has one byte to spare: with 10000 bytes left and a 4096-byte block it is
    // 10001, so the read that returns 0 needs no further growth. If more arrives than announced,
    // the storage at least doubles.
    for (;;) {
      // Whatever the size said, read on until the stream gives nothing more.
      if (pStorage.size() == size)
        pStorage.resize(size + std::max<std::size_t>(static_cast<std::size_t>(FBufferSize),
                                                     rest > 0 && size == 0 ? static_cast<std::size_t>(rest) + 1 : size));
      const std::int64_t got = FStream->Read(pStorage.data() + size, static_cast<std::int64_t>(pStorage.size() - size));
      if (got <= 0) break;
      size += static_cast<std::size_t>(got);
    }
    pStorage.resize(size);
    // The view is taken after the last resize, since a resize may move the bytes.
    pText = pStorage;
  }
  FNoDataInStream = true;
  const auto* data = reinterpret_cast<const std::uint8_t*>(pText.data());
  const std::size_t size = pText.size();
  const std::size_t start = Preamble(data, size);
  std::size_t units = 0;
  // Malformed UTF-8 also comes here, so that Decode raises the error with its index.
  if (FEncoding != TVexarisXmlTextEncoding::UTF8 || !CheckUtf8(data + start, size - start, units)) {
    // The decoded text then holds exactly what block-wise reading would have left in it.
    Decode(data + start, size - start);
    pStorage.clear();
    pText = {};
    return false;
  }
  // The view leaves out the byte-order mark, as the unit count does.
  pText.remove_prefix(start);
  if (pUnits) *pUnits = units;
  return true;
}

void TVexarisXmlStreamReader::Decode(const std::uint8_t* pData, std::size_t pSize) {
  // Never more units than bytes; the buffer is cut to what was written.
  const std::size_t before = FBufferedData.size();
  FBufferedData.resize(before + pSize);
  std::size_t units = 0;
  const std::size_t done =
      FEncoding == TVexarisXmlTextEncoding::UTF8
          ? DecodeUtf8(pData, pSize, FBufferedData.data() + before, units)
          : DecodeUtf16(pData, pSize, FEncoding == TVexarisXmlTextEncoding::BigEndianUnicode,
                        FBufferedData.data() + before, units);
  // Cut before the error is raised, so the valid text ahead of the fault stays readable and its
  // length, in UTF-16 units, is the error's index.
  FBufferedData.resize(before + units);
  if (done < pSize) {
    FNoDataInStream = true;
    throw EVexarisXmlEncodingError(FEncoding == TVexarisXmlTextEncoding::UTF8 ? "invalid UTF-8 data"
                                                                               : "invalid UTF-16 data",
                                   static_cast<std::int64_t>(FBufferedData.size()));
  }
}

void TVexarisXmlStreamReader::BufferAll() {
  while (Fill()) {
  }
}

// True when reading pCount units would reach the buffer's end while the stream may have more. With
// 100 units and index 99, one unit gives 100 >= 100, so the next block is fetched along with the
// last buffered unit. Offsets below 1 count as 0.
bool TVexarisXmlStreamReader::IsDataToBuffer(std::int32_t pCount, std::int32_t pOffset) {
  const std::int64_t i = FInternalIndex + (pOffset >= 1 ? pOffset : 0);
  return !FNoDataInStream && i + pCount >= static_cast<std::int64_t>(FBufferedData.size());
}

// Tells whether there is any text at all, not whether the index has reached its end: text already
// read still counts.
bool TVexarisXmlStreamReader::EndOfStream() {
  if (FClosed) return true;
  if (!FNoDataInStream && FBufferedData.empty()) Fill();
  return FNoDataInStream && FBufferedData.empty();
}

std::int32_t TVexarisXmlStreamReader::Current() const {
  if (FClosed || FInternalIndex < 0 || FInternalIndex >= static_cast<std::int64_t>(FBufferedData.size())) return -1;
  return FBufferedData[static_cast<std::size_t>(FInternalIndex)];
}

std::int32_t TVexarisXmlStreamReader::Read() {
  if (FClosed || EndOfStream()) return -1;
  if (FBufferedData.empty() || IsDataToBuffer(1, 0)) Fill();
  const std::int32_t c = Current();
  // Moves on even when Current gave -1, so on "ab" a third Read leaves the index at 3. Code using
  // the index has to allow for values past the buffer.
  ++FInternalIndex;
  return c;
}

// Looks one past Current: at index 0 of "ab" it returns 'b'. The index does not move.
std::int32_t TVexarisXmlStreamReader::Peek() {
  if (FClosed || EndOfStream()) return -1;
  if (FBufferedData.empty() || IsDataToBuffer(1, 1)) Fill();
  const std::int64_t i = FInternalIndex + 1;
  if (i < 0 || i >= static_cast<std::int64_t>(FBufferedData.size())) return -1;
  return FBufferedData[static_cast<std::size_t>(i)];
}

// Returns -1 when there is no text at all or the reader is closed, but 0 when the index has
// reached the end. Buffer grows as needed and is not shortened, so units behind the copied ones
// remain.
std::int32_t TVexarisXmlStreamReader::Read(std::u16string& Buffer, std::int32_t Index, std::int32_t Count) {
  if (FClosed || EndOfStream()) return -1;
  if (Index < 0 || Count < 0) throw EArgumentOutOfRangeException("Argument out of range");
  while (IsDataToBuffer(Count, 0) && Fill()) {
  }
  const std::int64_t size = static_cast<std::int64_t>(FBufferedData.size());
  // The index may lie past the end after Read or forward; clamping keeps the count from going
  // wrong.
  const std::int64_t from = std::clamp<std::int64_t>(FInternalIndex, 0, size);
  const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(Count, size - from));
  if (n <= 0) return 0;
  if (Buffer.size() < static_cast<std::size_t>(Index) + static_cast<std::size_t>(n))
    Buffer.resize(static_cast<std::size_t>(Index) + static_cast<std::size_t>(n));
  std::copy_n(FBufferedData.begin() + from, n, Buffer.begin() + Index);
  FInternalIndex = from + n;
  return n;
}

// Makes room for the full Count before reading. With Index 2, Count 5 and 3 units left, Buffer has
// at least 7 units and the result is 3, so callers must go by the result, not the size.
std::int32_t TVexarisXmlStreamReader::ReadBlock(std::u16string& Buffer, std::int32_t Index, std::int32_t Count) {
  if (Index < 0 || Count < 0) throw EArgumentOutOfRangeException("Argument out of range");
  if (Buffer.size() < static_cast<std::size_t>(Index) + static_cast<std::size_t>(Count))
    Buffer.resize(static_cast<std::size_t>(Index) + static_cast<std::size_t>(Count));
  return Read(Buffer, Index, Count);
}

// A line ends at LF, CR or CR LF, which is consumed but not returned. An empty result can mean an
// empty line or the end of the text.
std::u16string TVexarisXmlStreamReader::ReadLine() {
  std::u16string line;
  if (FClosed || FInternalIndex < 0) return line;
  for (;;) {
    if (FInternalIndex >= static_cast<std::int64_t>(FBufferedData.size()) && !Fill()) break;
    // Fill may succeed without adding text, so the index is tested again before it is used.
    if (FInternalIndex >= static_cast<std::int64_t>(FBufferedData.size())) continue;
    const char16_t c = FBufferedData[static_cast<std::size_t>(FInternalIndex++)];
    if (c == u'\n') break;
    if (c == u'\r') {
      // The CR may be the last unit buffered. Without this fetch, an LF opening the next block
      // would be read as an extra empty line.
      if (FInternalIndex >= static_cast<std::int64_t>(FBufferedData.size())) Fill();
      if (Current() == u'\n') ++FInternalIndex;
      break;
    }
    line.push_back(c);
  }
  return line;
}

std::u16string TVexarisXmlStreamReader::ReadToEnd() {
  if (FClosed || EndOfStream()) return {};
  BufferAll();
  const std::int64_t size = static_cast<std::int64_t>(FBufferedData.size());
  const std::int64_t from = std::clamp<std::int64_t>(FInternalIndex, 0, size);
  // The text stays buffered, so a second call returns an empty string until the index is moved
  // back.
  FInternalIndex = size;
  return FBufferedData.substr(static_cast<std::size_t>(from));
}

void TVexarisXmlStreamReader::revert(std::int32_t pCount) {
  // Checked before the index changes, so a refused step leaves the position as it was.
  if (FInternalIndex - pCount < 0) throw Exception("invalid internal index revert");
  FInternalIndex -= pCount;
}

// Fetches one block at most. A longer jump can leave the index past the buffered text, where
// Current returns -1.
void TVexarisXmlStreamReader::forward(std::int32_t pCount) {
  FInternalIndex += pCount;
  if (FBufferedData.empty() || IsDataToBuffer(1, 0)) Fill();
}

}  // namespace Vexaris
