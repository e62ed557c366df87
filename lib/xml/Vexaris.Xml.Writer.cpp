#include "xml/Vexaris.Xml.Writer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "rtl/Streams.h"
#include "xml/Vexaris.Xml.Parser.Scan.h"

namespace Vexaris {

namespace {

constexpr std::size_t FlushChunk = 1048576;

// The reader trims these from both ends of element text.
bool IsTrimmed(unsigned char c) { return c <= 0x20; }

void AppendCharRef(std::string& pOut, unsigned char c) {
  pOut += "&#";
  pOut += std::to_string(static_cast<unsigned>(c));
  pOut += ';';
}

// Bytes that escaping or the reader's checks look at: markup characters, control characters
// (NUL among them) and every byte of a multi-byte sequence. Others are copied in runs.
constexpr std::uint8_t Plain = 0, Markup = 1, Control = 2, Wide = 3;
constexpr std::array<std::uint8_t, 256> ByteKinds = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int c = 0; c < 256; ++c)
    kinds[c] = c >= 0x80 ? Wide : c < 0x20 ? Control : (c == '&' || c == '<' || c == '>' || c == '"') ? Markup : Plain;
  return kinds;
}();

// Steps over the multi-byte sequence at pData[i]; false when the reader would refuse it.
bool SkipWide(const std::uint8_t* pData, std::size_t pSize, std::size_t& i) {
  const int len = XmlScan::SequenceAt(pData + i, pSize - i);
  if (len == 0 || XmlScan::IsNonCharacter(pData + i, len)) return false;
  i += static_cast<std::size_t>(len);
  return true;
}

}  // namespace

TVexarisXmlStreamWriter::TVexarisXmlStreamWriter(TStream* pStream, bool pBeautify)
    : fBeautified(pBeautify), fStream(pStream) {}


bool TVexarisXmlStreamWriter::writeText(std::string_view pData) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pData.data());
  const std::size_t size = pData.size();
  std::size_t first = 0;
  while (first < size && IsTrimmed(bytes[first])) ++first;
  std::size_t last = size;
  while (last > first && IsTrimmed(bytes[last - 1])) --last;
  for (std::size_t i = 0; i < first; ++i) {
    if (bytes[i] == 0) return false;
    AppendCharRef(fText, bytes[i]);
  }
  std::size_t run = first;
  for (std::size_t i = first; i < last;) {
    const std::uint8_t c = bytes[i];
    const std::uint8_t kind = ByteKinds[c];
    if (kind == Plain || (kind == Markup && c == '"') || (kind == Control && c != '\r' && c != 0)) {
      ++i;
      continue;
    }
    if (kind == Wide) {
      if (!SkipWide(bytes, last, i)) return false;
      continue;
    }
    if (c == 0) return false;
    fText.append(pData.data() + run, i - run);
    switch (c) {
      case '&': fText += "&amp;"; break;
      case '<': fText += "&lt;"; break;
      case '>': fText += "&gt;"; break;
      // Other readers turn a CR LF into LF; the reference keeps it.
      default: fText += "&#13;"; break;
    }
    run = ++i;
  }
  fText.append(pData.data() + run, last - run);
  for (std::size_t i = last; i < size; ++i) {
    if (bytes[i] == 0) return false;
    AppendCharRef(fText, bytes[i]);
  }
  return true;
}

bool TVexarisXmlStreamWriter::writeAttributeValue(std::string_view pData) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pData.data());
  const std::size_t size = pData.size();
  std::size_t run = 0;
  for (std::size_t i = 0; i < size;) {
    const std::uint8_t c = bytes[i];
    const std::uint8_t kind = ByteKinds[c];
    if (kind == Plain || (kind == Control && c != '\t' && c != '\n' && c != '\r' && c != 0)) {
      ++i;
      continue;
    }
    if (kind == Wide) {
      if (!SkipWide(bytes, size, i)) return false;
      continue;
    }
    if (c == 0) return false;
    fText.append(pData.data() + run, i - run);
    switch (c) {
      case '&': fText += "&amp;"; break;
      case '<': fText += "&lt;"; break;
      case '>': fText += "&gt;"; break;
      case '"': fText += "&quot;"; break;
      // Other readers turn line breaks and tabs in attribute values into blanks.
      case '\t': fText += "&#9;"; break;
      case '\n': fText += "&#10;"; break;
      default: fText += "&#13;"; break;
    }
    run = ++i;
  }
  fText.append(pData.data() + run, size - run);
  return true;
}

void TVexarisXmlStreamWriter::writeSplit(std::string_view pData, std::string_view pEnd, std::string_view pOpen) {
  // Content holding the end marker goes over two sections: the first ends with the marker's
  // first two characters, the next starts with its '>'; the reader joins them again.
  std::size_t start = 0;
  for (std::size_t at = pData.find(pEnd); at != std::string_view::npos; at = pData.find(pEnd, at + 1)) {
    fText.append(pData.substr(start, at + 2 - start));
    fText += pEnd;
    fText += pOpen;
    start = at + 2;
  }
  fText.append(pData.substr(start));
}

void TVexarisXmlStreamWriter::writeCData(std::string_view pData) { writeSplit(pData, "]]>", "<![CDATA["); }

void TVexarisXmlStreamWriter::writeComment(std::string_view pData) { writeSplit(pData, "-->", "<!--"); }


void TVexarisXmlStreamWriter::indent() {
  if (fBeautified) fIndent += '\t';
}

void TVexarisXmlStreamWriter::outdent() {
  if (fBeautified && !fIndent.empty()) fIndent.pop_back();
}

void TVexarisXmlStreamWriter::flush() {
  if (!fStream) return;
  fStream->SetPosition(0);
  std::size_t done = 0;
  while (done < fText.size()) {
    const std::size_t n = std::min(FlushChunk, fText.size() - done);
    fStream->WriteBuffer(fText.data() + done, static_cast<std::int64_t>(n));
    done += n;
  }
  fStream->SetSize(static_cast<std::int64_t>(fText.size()));
}

}  // namespace Vexaris
