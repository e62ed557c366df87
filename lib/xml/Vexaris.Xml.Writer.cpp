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

// How a context writes each byte: copied with its run (null), replaced by a reference, or looked
// at because the reader may refuse it (NUL and the bytes of multi-byte sequences: Check).
using TEscapes = std::array<std::string_view, 256>;
constexpr char Check[] = "";

constexpr TEscapes MakeEscapes(bool pAttribute) {
  TEscapes escapes{};
  escapes[0] = Check;
  for (int c = 0x80; c < 256; ++c) escapes[c] = Check;
  escapes['&'] = "&amp;";
  escapes['<'] = "&lt;";
  escapes['>'] = "&gt;";
  // Other readers turn a CR LF into LF, and line breaks and tabs in attribute values into
  // blanks; the references keep them.
  escapes['\r'] = "&#13;";
  if (pAttribute) {
    escapes['"'] = "&quot;";
    escapes['\t'] = "&#9;";
    escapes['\n'] = "&#10;";
  }
  return escapes;
}
constexpr TEscapes TextEscapes = MakeEscapes(false), AttributeEscapes = MakeEscapes(true);

// Steps over the multi-byte sequence at pData[i]; false when the reader would refuse it.
bool SkipWide(const std::uint8_t* pData, std::size_t pSize, std::size_t& i) {
  const int len = XmlScan::SequenceAt(pData + i, pSize - i);
  if (len == 0 || XmlScan::IsNonCharacter(pData + i, len)) return false;
  i += static_cast<std::size_t>(len);
  return true;
}

// Appends pData's bytes pFrom to pTo escaped as pEscapes says, plain runs whole; false at
// what the reader refuses.
bool AppendEscaped(std::string& pOut, std::string_view pData, std::size_t pFrom, std::size_t pTo,
                   const TEscapes& pEscapes) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pData.data());
  std::size_t run = pFrom;
  for (std::size_t i = pFrom; i < pTo;) {
    const std::string_view with = pEscapes[bytes[i]];
    if (!with.data()) {
      ++i;
    } else if (with.data() == Check) {
      if (bytes[i] == 0 || !SkipWide(bytes, pTo, i)) return false;
    } else {
      pOut.append(pData.data() + run, i - run);
      pOut.append(with);
      run = ++i;
    }
  }
  pOut.append(pData.data() + run, pTo - run);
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
  auto ends = [&](std::size_t pFrom, std::size_t pTo) {
    for (std::size_t i = pFrom; i < pTo; ++i) {
      if (bytes[i] == 0) return false;
      AppendCharRef(fText, bytes[i]);
    }
    return true;
  };
  return ends(0, first) && AppendEscaped(fText, pData, first, last, TextEscapes) && ends(last, size);
}

bool TVexarisXmlStreamWriter::writeAttributeValue(std::string_view pData) {
  return AppendEscaped(fText, pData, 0, pData.size(), AttributeEscapes);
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
