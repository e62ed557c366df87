#include "xml/Vexaris.Xml.Parser.h"

#include <algorithm>

#include "rtl/Format.h"
#include "rtl/Streams.h"
#include "xml/Vexaris.Xml.Document.h"

namespace Vexaris {

namespace {

constexpr std::int32_t MinBufferSize = 128;

// Bytes a UTF-8 sequence announces by its lead byte; 0 for a byte that cannot lead.
int Utf8Length(std::uint8_t b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Writes the UTF-16 form of pData to pOut (room for pSize units); returns the byte offset of
// the first malformed sequence, or pSize when all was valid, and the units written in pUnits.
std::size_t DecodeUtf8(const std::uint8_t* pData, std::size_t pSize, char16_t* pOut, std::size_t& pUnits) {
  std::size_t i = 0;
  char16_t* out = pOut;
  while (i < pSize) {
    const std::uint8_t b = pData[i];
    if (b < 0x80) {
      *out++ = b;
      ++i;
      continue;
    }
    const int len = Utf8Length(b);
    if (len == 0 || i + static_cast<std::size_t>(len) > pSize) break;
    const std::uint8_t b1 = pData[i + 1];
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    if (b1 < lo || b1 > hi) break;
    std::uint32_t cp = 0;
    if (len == 2) {
      cp = ((b & 0x1Fu) << 6) | (b1 & 0x3Fu);
    } else {
      const std::uint8_t b2 = pData[i + 2];
      if ((b2 & 0xC0) != 0x80) break;
      if (len == 3) {
        cp = ((b & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
      } else {
        const std::uint8_t b3 = pData[i + 3];
        if ((b3 & 0xC0) != 0x80) break;
        cp = ((b & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) | ((b2 & 0x3Fu) << 6) | (b3 & 0x3Fu);
      }
    }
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
  if (pEncoding == TVexarisXmlTextEncoding::UTF8) {
    for (std::size_t back = 1; back <= 4 && back <= pSize; ++back) {
      const std::uint8_t b = pData[pSize - back];
      if ((b & 0xC0) == 0x80) continue;
      const int len = Utf8Length(b);
      return (len > 0 && static_cast<std::size_t>(len) > back) ? back : 0;
    }
    return 0;
  }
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
  Init(file.get(), Encoding, DetectBOM, BufferSize);
  file.release();
  FOwnsStream = true;
}

TVexarisXmlStreamReader::~TVexarisXmlStreamReader() { Close(); }

void TVexarisXmlStreamReader::Init(TStream* Stream, TVexarisXmlTextEncoding Encoding, bool DetectBOM,
                                   std::int32_t BufferSize) {
  if (!Stream) throw EArgumentNilException("Parameter Stream cannot be nil");
  FStream = Stream;
  FEncoding = Encoding;
  FDetectBOM = DetectBOM;
  FSkipPreamble = !DetectBOM;
  FBufferSize = std::max(BufferSize, MinBufferSize);
  FOwnsStream = false;
}

void TVexarisXmlStreamReader::Close() {
  if (FOwnsStream) delete FStream;
  FStream = nullptr;
  FOwnsStream = false;
  FBufferedData.clear();
  FBufferedData.shrink_to_fit();
  FBlock.clear();
  FClosed = true;
}

void TVexarisXmlStreamReader::DiscardBufferedData() {
  FInternalIndex = 0;
  FBufferedData.clear();
  FNoDataInStream = false;
}

bool TVexarisXmlStreamReader::Fill() {
  if (FClosed || FNoDataInStream || !FStream) return false;
  FBlock.resize(static_cast<std::size_t>(FBufferSize) + 4);
  const std::int64_t got = FStream->Read(FBlock.data(), FBufferSize);
  if (got < FBufferSize) FNoDataInStream = true;
  std::size_t start = 0;
  std::size_t end = got > 0 ? static_cast<std::size_t>(got) : 0;
  const std::uint8_t* b = FBlock.data();
  if (FBufferedData.empty() && got == FBufferSize) {
    // Room for the whole rest of the stream at once instead of growing block by block.
    const std::int64_t rest = FStream->Size() - FStream->Position();
    if (rest > 0) FBufferedData.reserve(static_cast<std::size_t>(std::min<std::int64_t>(rest, std::int64_t(1) << 30)) + end);
  }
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
      FEncoding = TVexarisXmlTextEncoding::UTF8;
    }
    FDetectBOM = false;
    FSkipPreamble = false;
  } else if (FSkipPreamble) {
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
  if (!FNoDataInStream) {
    // A character cut by the block's end is read again with the next block.
    const std::size_t cut = CutTail(b + start, end - start, FEncoding);
    if (cut > 0) {
      FStream->Seek(-static_cast<std::int64_t>(cut), soCurrent);
      end -= cut;
    }
  }
  Decode(b + start, end - start);
  return got > 0;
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

bool TVexarisXmlStreamReader::IsDataToBuffer(std::int32_t pCount, std::int32_t pOffset) {
  const std::int64_t i = FInternalIndex + (pOffset >= 1 ? pOffset : 0);
  return !FNoDataInStream && i + pCount >= static_cast<std::int64_t>(FBufferedData.size());
}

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
  ++FInternalIndex;
  return c;
}

std::int32_t TVexarisXmlStreamReader::Peek() {
  if (FClosed || EndOfStream()) return -1;
  if (FBufferedData.empty() || IsDataToBuffer(1, 1)) Fill();
  const std::int64_t i = FInternalIndex + 1;
  if (i < 0 || i >= static_cast<std::int64_t>(FBufferedData.size())) return -1;
  return FBufferedData[static_cast<std::size_t>(i)];
}

std::int32_t TVexarisXmlStreamReader::Read(std::u16string& Buffer, std::int32_t Index, std::int32_t Count) {
  if (FClosed || EndOfStream()) return -1;
  if (Index < 0 || Count < 0) throw EArgumentOutOfRangeException("Argument out of range");
  while (IsDataToBuffer(Count, 0) && Fill()) {
  }
  const std::int64_t size = static_cast<std::int64_t>(FBufferedData.size());
  const std::int64_t from = std::clamp<std::int64_t>(FInternalIndex, 0, size);
  const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(Count, size - from));
  if (n <= 0) return 0;
  if (Buffer.size() < static_cast<std::size_t>(Index) + static_cast<std::size_t>(n))
    Buffer.resize(static_cast<std::size_t>(Index) + static_cast<std::size_t>(n));
  std::copy_n(FBufferedData.begin() + from, n, Buffer.begin() + Index);
  FInternalIndex = from + n;
  return n;
}

std::int32_t TVexarisXmlStreamReader::ReadBlock(std::u16string& Buffer, std::int32_t Index, std::int32_t Count) {
  if (Index < 0 || Count < 0) throw EArgumentOutOfRangeException("Argument out of range");
  if (Buffer.size() < static_cast<std::size_t>(Index) + static_cast<std::size_t>(Count))
    Buffer.resize(static_cast<std::size_t>(Index) + static_cast<std::size_t>(Count));
  return Read(Buffer, Index, Count);
}

std::u16string TVexarisXmlStreamReader::ReadLine() {
  std::u16string line;
  if (FClosed || FInternalIndex < 0) return line;
  for (;;) {
    if (FInternalIndex >= static_cast<std::int64_t>(FBufferedData.size()) && !Fill()) break;
    if (FInternalIndex >= static_cast<std::int64_t>(FBufferedData.size())) continue;
    const char16_t c = FBufferedData[static_cast<std::size_t>(FInternalIndex++)];
    if (c == u'\n') break;
    if (c == u'\r') {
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
  FInternalIndex = size;
  return FBufferedData.substr(static_cast<std::size_t>(from));
}

void TVexarisXmlStreamReader::revert(std::int32_t pCount) {
  if (FInternalIndex - pCount < 0) throw Exception("invalid internal index revert");
  FInternalIndex -= pCount;
}

void TVexarisXmlStreamReader::forward(std::int32_t pCount) {
  FInternalIndex += pCount;
  if (FBufferedData.empty() || IsDataToBuffer(1, 0)) Fill();
}

// --- TVexarisXmlParser ---------------------------------------------------------------------

namespace {

bool IsBlank(std::int32_t c) { return c == 8 || c == 9 || c == 10 || c == 13 || c == 32; }

bool IsTokenChar(std::int32_t c) {
  if (c >= 0x80) return c != 0xFFFE && c != 0xFFFF;
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// Characters that cannot stand in a document.
bool IsInvalidChar(std::int32_t c) { return c == 0 || c == 0xFFFE || c == 0xFFFF; }

void AppendUtf8(std::string& pOut, std::uint32_t cp) {
  if (cp < 0x80) {
    pOut.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    pOut.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    pOut.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    pOut.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    pOut.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    pOut.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    pOut.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    pOut.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    pOut.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    pOut.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 to UTF-8; the reader has already rejected unpaired surrogates.
std::string ToUtf8(std::u16string_view pText) {
  std::string out;
  out.reserve(pText.size());
  for (std::size_t i = 0; i < pText.size(); ++i) {
    std::uint32_t c = pText[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < pText.size() && pText[i + 1] >= 0xDC00 && pText[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (pText[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// The code point of a reference body ("lt", "#65", "#x41"), or 0 when it is none we expand.
std::uint32_t Reference(std::u16string_view pBody) {
  if (pBody == u"lt") return '<';
  if (pBody == u"gt") return '>';
  if (pBody == u"amp") return '&';
  if (pBody == u"quot") return '"';
  if (pBody == u"apos") return '\'';
  if (pBody.size() < 2 || pBody[0] != u'#') return 0;
  const bool hex = pBody[1] == u'x';
  std::size_t i = hex ? 2 : 1;
  if (i >= pBody.size()) return 0;
  std::uint32_t cp = 0;
  for (; i < pBody.size(); ++i) {
    const char16_t c = pBody[i];
    std::uint32_t digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (hex && c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return 0;
    cp = cp * (hex ? 16 : 10) + digit;
    if (cp > 0x10FFFF) return 0;
  }
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
  return cp;
}

// Text with the predefined entities and character references expanded; anything else that
// looks like a reference is kept as written.
std::string DecodeText(std::u16string_view pText) {
  const std::size_t amp = pText.find(u'&');
  if (amp == std::u16string_view::npos) return ToUtf8(pText);
  std::string out = ToUtf8(pText.substr(0, amp));
  std::size_t i = amp;
  while (i < pText.size()) {
    const std::size_t next = pText.find(u'&', i);
    if (next == std::u16string_view::npos) {
      out += ToUtf8(pText.substr(i));
      break;
    }
    out += ToUtf8(pText.substr(i, next - i));
    const std::size_t semi = pText.find(u';', next + 1);
    // Reference bodies are short; a far-away ';' is not the end of one.
    const std::uint32_t cp =
        (semi != std::u16string_view::npos && semi - next <= 10) ? Reference(pText.substr(next + 1, semi - next - 1)) : 0;
    if (cp != 0) {
      AppendUtf8(out, cp);
      i = semi + 1;
    } else {
      out.push_back('&');
      i = next + 1;
    }
  }
  return out;
}

std::u16string_view Trim(std::u16string_view pText) {
  std::size_t first = 0, last = pText.size();
  while (first < last && pText[first] <= 0x20) ++first;
  while (last > first && pText[last - 1] <= 0x20) --last;
  return pText.substr(first, last - first);
}

bool UpperEquals(std::string_view pText, std::string_view pUpper) {
  if (pText.size() != pUpper.size()) return false;
  for (std::size_t i = 0; i < pText.size(); ++i) {
    char c = pText[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != pUpper[i]) return false;
  }
  return true;
}

}  // namespace

TVexarisXmlParser::TVexarisXmlParser(TVexarisXmlDocument& pDocument, TVexarisXmlStreamReader& pReader)
    : fDocument(pDocument), fReader(pReader) {}

TVexarisXmlParser::~TVexarisXmlParser() = default;

void TVexarisXmlParser::Fail(const std::string& pMessage) {
  fReader.setPosition(fPos);
  throw EVexarisXmlParseError(&fDocument, &fReader, pMessage);
}

void TVexarisXmlParser::FailFmt(const std::string& pMessage, std::initializer_list<TValue> pArgs) {
  fReader.setPosition(fPos);
  throw EVexarisXmlParseError::CreateFmt(&fDocument, &fReader, pMessage, pArgs);
}

void TVexarisXmlParser::FailChar(std::int32_t pChar) {
  FailFmt("invalid character (#$%.4X)", {static_cast<std::int32_t>(pChar)});
}

void TVexarisXmlParser::Parse() {
  try {
    fReader.BufferAll();
  } catch (const EVexarisXmlEncodingError& e) {
    throw EVexarisXmlParseError(&fDocument, e.Index(), e.Message());
  }
  Resync();
  Content(nullptr, 1);
  fReader.setPosition(fPos);
  fPending.erase(fPending.begin(), fPending.begin() + static_cast<std::ptrdiff_t>(fDropPending));
  if (fPending.empty()) return;
  // Without a declaration the top-level nodes go under one made up for them, so the document
  // still has a root that users and the writer handle the usual way.
  if (!fDocument.fRoot) {
    auto root = XmlNodeClass(&fDocument, nullptr, "", "xml");
    if (!root) RaiseInvalidCast();
    root->setKind(xkDocument);
    root->setClosed(true);
    fDocument.fRoot = std::move(root);
  }
  for (auto& node : fPending) fDocument.fRoot->add(std::move(node));
  fPending.clear();
}

void TVexarisXmlParser::Resync() {
  // A handler may have read on (or even emptied the reader): continue from where it stands.
  const std::u16string& text = fReader.BufferedText();
  fText = text.data();
  fLength = static_cast<std::int64_t>(text.size());
  fPos = std::clamp<std::int64_t>(fReader.position(), 0, fLength);
}

void TVexarisXmlParser::CheckText(std::int64_t pFrom, std::int64_t pTo) {
  for (std::int64_t i = pFrom; i < pTo; ++i)
    if (IsInvalidChar(fText[i])) {
      fPos = i;
      FailChar(fText[i]);
    }
}

std::u16string_view TVexarisXmlParser::Token() {
  while (fPos < fLength && IsBlank(fText[fPos])) ++fPos;
  if (fPos >= fLength || fText[fPos] == 0) return {};
  if (!IsTokenChar(fText[fPos])) Fail("invalid character for token");
  const std::int64_t start = fPos;
  while (fPos < fLength && IsTokenChar(fText[fPos])) ++fPos;
  return {fText + start, static_cast<std::size_t>(fPos - start)};
}

void TVexarisXmlParser::QualifiedName(std::string& pPrefix, std::string& pName) {
  pPrefix.clear();
  pName = ToUtf8(Token());
  if (Cur() == ':') {
    ++fPos;
    pPrefix = std::move(pName);
    // "prefix:" followed by something that cannot start a name leaves the name empty, which
    // callers report as an incomplete declaration.
    const std::int32_t c = Cur();
    pName = (c < 0 || IsBlank(c) || IsTokenChar(c)) ? ToUtf8(Token()) : std::string();
  }
}

std::u16string_view TVexarisXmlParser::TextUpTo(std::u16string_view pTerminator) {
  const std::u16string_view rest(fText + fPos, static_cast<std::size_t>(fLength - fPos));
  const std::size_t at = rest.find(pTerminator);
  if (at == std::u16string_view::npos) {
    CheckText(fPos, fLength);
    fPos = fLength;
    return {};
  }
  CheckText(fPos, fPos + static_cast<std::int64_t>(at));
  fPos += static_cast<std::int64_t>(at);
  return rest.substr(0, at);
}

std::u16string_view TVexarisXmlParser::ElementText() {
  const std::int64_t start = fPos;
  while (fPos < fLength) {
    const char16_t c = fText[fPos];
    if (c == u'<' || c == u'>' || IsInvalidChar(c)) break;
    ++fPos;
  }
  return {fText + start, static_cast<std::size_t>(fPos - start)};
}

std::u16string_view TVexarisXmlParser::DocTypeText() {
  // Runs to the '>' that ends the declaration: one inside quotes, inside the internal subset
  // or inside a comment of the subset does not count. The subset is kept, never processed.
  const std::int64_t start = fPos;
  char16_t quote = 0;
  int brackets = 0;
  while (fPos < fLength) {
    const char16_t c = fText[fPos];
    if (IsInvalidChar(c)) FailChar(c);
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == u'"' || c == u'\'') {
      quote = c;
    } else if (c == u'[') {
      ++brackets;
    } else if (c == u']') {
      if (brackets > 0) --brackets;
    } else if (c == u'<' && brackets > 0 && fLength - fPos >= 4 && fText[fPos + 1] == u'!' &&
               fText[fPos + 2] == u'-' && fText[fPos + 3] == u'-') {
      fPos += 4;
      TextUpTo(u"-->");
      if (fPos >= fLength) break;
      fPos += 2;
    } else if (c == u'>' && brackets == 0) {
      break;
    }
    ++fPos;
  }
  return {fText + start, static_cast<std::size_t>(std::min(fPos, fLength) - start)};
}

std::u16string_view TVexarisXmlParser::QuotedText() {
  while (fPos < fLength && IsBlank(fText[fPos])) ++fPos;
  if (Cur() == 0) return {};
  const std::int32_t quote = Cur();
  if (quote != '"' && quote != '\'') Fail("invalid character");
  ++fPos;
  const std::int64_t start = fPos;
  while (fPos < fLength && fText[fPos] != quote) {
    if (IsInvalidChar(fText[fPos])) FailChar(fText[fPos]);
    ++fPos;
  }
  std::u16string_view result(fText + start, static_cast<std::size_t>(fPos - start));
  if (fPos < fLength) ++fPos;
  return result;
}

std::unique_ptr<TVexarisXmlElement> TVexarisXmlParser::MakeNode(TVexarisXmlElement* pParent,
                                                                std::string_view pNamespace, std::string_view pName,
                                                                TVexarisXmlNodeKind pKind) {
  if (const auto& handler = fDocument.fOnCreateNode) {
    std::unique_ptr<TVexarisXmlNode> supplied;
    fReader.setPosition(fPos);
    handler(&fDocument, &fReader, pParent, pNamespace, pName, pKind, supplied);
    Resync();
    if (supplied) {
      auto* element = dynamic_cast<TVexarisXmlElement*>(supplied.get());
      if (!element) RaiseInvalidCast();
      supplied.release();
      return std::unique_ptr<TVexarisXmlElement>(element);
    }
  }
  auto node = XmlNodeClass(&fDocument, pParent, pNamespace, pName);
  if (!node) RaiseInvalidCast();
  node->setKind(pKind);
  return node;
}

TVexarisXmlElement* TVexarisXmlParser::NewNode(TVexarisXmlElement* pParent, std::string_view pNamespace,
                                               std::string_view pName, TVexarisXmlNodeKind pKind) {
  auto node = MakeNode(pParent, pNamespace, pName, pKind);
  if (pParent) return pParent->add(std::move(node));
  fPending.push_back(std::move(node));
  return fPending.back().get();
}

void TVexarisXmlParser::Content(TVexarisXmlElement* pNode, int pDepth) {
  for (;;) {
    const std::int32_t c = Get();
    if (c < 0) return;
    if (IsInvalidChar(c)) {
      --fPos;
      FailChar(c);
    }
    if (IsBlank(c)) continue;
    if (c == '<') {
      if (Markup(pNode, pDepth)) return;
      continue;
    }
    --fPos;
    if (c == '>') Fail("invalid character \">\" found");
    if (pNode && pNode->closed()) Fail("invalid character found");
    if (!pNode) Fail("node values only allowed for element nodes");
    const std::u16string_view text = Trim(ElementText());
    if (!text.empty()) pNode->setRawValue(pNode->getRawValue() + DecodeText(text));
  }
}

bool TVexarisXmlParser::Markup(TVexarisXmlElement* pNode, int pDepth) {
  ++fDocument.fNodeCount;
  const std::int64_t start = fPos - 1;
  const std::int32_t c = Get();
  switch (c) {
    case '/':
      return ClosingTag(pNode);
    case '!': {
      const std::int32_t d = Get();
      if (d == '-') {
        Comment(pNode);
      } else if (d == '[') {
        CData(pNode, start);
      } else if (d == 'D' || d == 'd') {
        DocType(pNode);
      } else if (d < 0) {
        return false;
      } else if (IsInvalidChar(d)) {
        --fPos;
        FailChar(d);
      }
      return false;
    }
    case '?':
      return Declaration();
    case -1:
      // A '<' that ends the data is cut-off markup.
      Fail("invalid char in tag name");
    default:
      if (IsInvalidChar(c)) {
        --fPos;
        FailChar(c);
      }
      --fPos;
      Element(pNode, pDepth);
      return false;
  }
}

bool TVexarisXmlParser::ClosingTag(TVexarisXmlElement* pNode) {
  if (!pNode) Fail("parent node is not a xml element");
  std::string prefix, name;
  QualifiedName(prefix, name);
  const std::string closing = prefix.empty() ? name : prefix + ":" + name;
  if (!pNode->equals(prefix, name))
    FailFmt("failed to close tag \"%s\" - closing tag \"%s\" found instead", {pNode->getQualifiedName(), closing});
  // Blanks may stand between the name and '>'.
  while (fPos < fLength && IsBlank(fText[fPos])) ++fPos;
  if (Get() != '>') FailFmt("invalid character in closing tag %s", {closing});
  pNode->setClosed(true);
  return true;
}

void TVexarisXmlParser::Comment(TVexarisXmlElement* pNode) {
  if (Get() != '-') Fail("\"<!--\" expected for valid comment, but \"<!-\" found");
  TVexarisXmlElement* node = NewNode(pNode, "", "COMMENT", xkComment);
  node->setRawValue(ToUtf8(TextUpTo(u"-->")));
  if (Get() != '-' || Get() != '-') Fail("invalid character found - \"-\" expected");
  if (Get() != '>') Fail("invalid character found - \">\" expected");
  node->setClosed(true);
}

void TVexarisXmlParser::CData(TVexarisXmlElement* pNode, std::int64_t pStart) {
  if (Token() != u"CDATA") Fail("invalid character - \"CDATA[\" expected behind \"<![\"");
  if (Get() != '[') Fail("invalid character - \"[\" expected behind \"<![CDATA\"");
  // The writer splits a "]]>" in the content over two sections; join them again.
  TVexarisXmlElement* previous = nullptr;
  if (fLastCData && fLastCDataEnd == pStart && Cur() == '>') {
    const TVexarisXmlElement* last = pNode ? pNode->nodes().Last() : (fPending.empty() ? nullptr : fPending.back().get());
    const std::string& value = fLastCData->getRawValue();
    if (last == fLastCData && value.size() >= 2 && value.compare(value.size() - 2, 2, "]]") == 0)
      previous = fLastCData;
  }
  TVexarisXmlElement* node = previous ? previous : NewNode(pNode, "", "CDATA", xkData);
  const std::string text = ToUtf8(TextUpTo(u"]]>"));
  if (Get() != ']' || Get() != ']') Fail("invalid character found - \"]\" expected");
  if (Get() != '>') Fail("invalid character found - \">\" expected");
  node->setRawValue(previous ? previous->getRawValue() + text : text);
  node->setClosed(true);
  fLastCData = node;
  fLastCDataEnd = fPos;
}

void TVexarisXmlParser::DocType(TVexarisXmlElement* pNode) {
  const std::string rest = ToUtf8(Token());
  if (!UpperEquals("D" + rest, "DOCTYPE"))
    Fail("\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found");
  TVexarisXmlElement* node = NewNode(pNode, "", "DOCTYPE", xkDocType);
  node->setRawValue(ToUtf8(DocTypeText()));
  if (Get() != '>') Fail("invalid character found - \">\" expected");
  node->setClosed(true);
}

bool TVexarisXmlParser::Declaration() {
  const std::string target = ToUtf8(Token());
  if (Cur() == ':') Fail("namespace declaration not allowed for xml core node");
  const bool header = target == "xml" || target == "xml-stylesheet";
  if (!header) {
    // Other processing instructions are accepted and skipped; the reserved name in another
    // letter case is not one of them.
    if (target.empty() || UpperEquals(target, "XML")) Fail("xml header expected");
    TextUpTo(u"?>");
    if (AtEnd()) Fail("invalid charater - \">\" expected behind \"?\"");
    fPos += 2;
    return false;
  }
  if (fDocument.fRoot) Fail("xml header already exist");
  // Whatever stood before the declaration is dropped once parsing ends (a declaration inside
  // an element still has that element on the stack); the declaration becomes the root.
  fDropPending = fPending.size();
  fDocument.fRoot = MakeNode(nullptr, "", target, target == "xml" ? xkDocument : xkStylesheet);
  TVexarisXmlElement* root = fDocument.fRoot.get();
  if (Attributes(root) == TAttributeResult::ContentFollows) Content(root, 1);
  return true;
}

void TVexarisXmlParser::Element(TVexarisXmlElement* pNode, int pDepth) {
  std::string prefix, name;
  QualifiedName(prefix, name);
  if (name.empty()) {
    if (prefix.empty()) Fail("invalid char in tag name");
    FailFmt("incomplete namespace declaration \"%s\" for tag name", {prefix});
  }
  if (pDepth + 1 > VexarisXmlMaxDepth) FailFmt("maximum depth of %d nested nodes exceeded", {VexarisXmlMaxDepth});
  TVexarisXmlElement* element = NewNode(pNode, prefix, name, xkDefault);
  if (Attributes(element) == TAttributeResult::ContentFollows) Content(element, pDepth + 1);
  if (!prefix.empty() && !element->defined(prefix))
    FailFmt("namespace \"%s\" not defined for tag \"%s\"", {prefix, name});
  if (!element->closed()) FailFmt("tag \"%s\" not closed", {element->getQualifiedName()});
}

TVexarisXmlParser::TAttributeResult TVexarisXmlParser::Attributes(TVexarisXmlElement* pNode) {
  while (!AtEnd()) {
    const std::int32_t c = Get();
    FailOnEndMarker(c);
    if (IsBlank(c)) continue;
    if (c == '/') {
      pNode->setClosed(true);
      if (Get() != '>') Fail("\">\" expected behind \"/\"");
      return TAttributeResult::NoContent;
    }
    if (c == '>') return TAttributeResult::ContentFollows;
    if (c == '?') {
      if (pNode->kind() != xkDocument && pNode->kind() != xkStylesheet)
        Fail("invalid charater \"?\" - only allowed for xml header tag");
      if (Get() != '>') Fail("invalid charater - \">\" expected behind \"?\"");
      return TAttributeResult::ContentFollows;
    }
    --fPos;
    std::string prefix, name;
    QualifiedName(prefix, name);
    if (!prefix.empty() && name.empty())
      FailFmt("incomplete namespace declaration \"%s\" for attribute name", {prefix});
    if (name.empty()) Fail("invalid character for token");
    TVexarisXmlAttribute* attr = nullptr;
    try {
      if (prefix == "xmlns") {
        attr = TVexarisXmlNamespace::Create(&fDocument, pNode, "", name);
        AttributeValue(attr, true);
      } else {
        std::unique_ptr<TVexarisXmlNode> supplied;
        if (const auto& handler = fDocument.fOnCreateNode) {
          fReader.setPosition(fPos);
          handler(&fDocument, &fReader, pNode, prefix, name, xkAttribute, supplied);
          Resync();
        }
        if (supplied) {
          auto* given = dynamic_cast<TVexarisXmlAttribute*>(supplied.get());
          if (!given) RaiseInvalidCast();
          supplied.release();
          attr = pNode->addAttribute(std::unique_ptr<TVexarisXmlAttribute>(given));
        } else {
          attr = TVexarisXmlAttribute::Create(&fDocument, pNode, prefix, name);
          AttributeValue(attr, false);
        }
        if (!prefix.empty() && !attr->defined(prefix))
          FailFmt("namespace \"%s\" not defined for attribute \"%s\"", {prefix, name});
      }
    } catch (...) {
      if (attr) pNode->removeAttribute(attr);
      throw;
    }
  }
  return TAttributeResult::NoContent;
}

void TVexarisXmlParser::FailOnEndMarker(std::int32_t c) {
  if (c == 0) {
    --fPos;
    Fail("unexpected end of data (#0)");
  }
  if (c == 0xFFFF || c == 0xFFFE) {
    --fPos;
    Fail("unexpected end of data (#$FFFF)");
  }
}

void TVexarisXmlParser::AttributeValue(TVexarisXmlAttribute* pAttr, bool pNamespace) {
  while (!AtEnd()) {
    const std::int32_t c = Get();
    FailOnEndMarker(c);
    if (IsBlank(c)) continue;
    if (c == '/' || c == '>') {
      --fPos;
      return;
    }
    if (c == '=') {
      pAttr->setRawValue(DecodeText(QuotedText()));
      return;
    }
    FailFmt(pNamespace ? "invalid character while parsing namespace \"%s\"" : "invalid character while parsing attribute \"%s\"",
            {pAttr->getQualifiedName()});
  }
}

}  // namespace Vexaris
