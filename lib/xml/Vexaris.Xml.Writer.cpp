#include "xml/Vexaris.Xml.Writer.h"

#include <algorithm>
#include <cstddef>

#include "rtl/Streams.h"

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

}  // namespace

TVexarisXmlStreamWriter::TVexarisXmlStreamWriter(TStream* pStream, bool pBeautify)
    : fBeautified(pBeautify), fStream(pStream) {}

void TVexarisXmlStreamWriter::write(std::string_view pData, bool pIndent) {
  if (pIndent) fText += fIndent;
  fText += pData;
}

void TVexarisXmlStreamWriter::writeText(std::string_view pData) {
  std::size_t first = 0;
  while (first < pData.size() && IsTrimmed(static_cast<unsigned char>(pData[first]))) ++first;
  std::size_t last = pData.size();
  while (last > first && IsTrimmed(static_cast<unsigned char>(pData[last - 1]))) --last;
  for (std::size_t i = 0; i < pData.size(); ++i) {
    const char c = pData[i];
    if (i < first || i >= last) {
      AppendCharRef(fText, static_cast<unsigned char>(c));
      continue;
    }
    switch (c) {
      case '&': fText += "&amp;"; break;
      case '<': fText += "&lt;"; break;
      case '>': fText += "&gt;"; break;
      // Other readers turn a CR LF into LF; the reference keeps it.
      case '\r': fText += "&#13;"; break;
      default: fText += c;
    }
  }
}

void TVexarisXmlStreamWriter::writeAttributeValue(std::string_view pData) {
  for (const char c : pData) {
    switch (c) {
      case '&': fText += "&amp;"; break;
      case '<': fText += "&lt;"; break;
      case '>': fText += "&gt;"; break;
      case '"': fText += "&quot;"; break;
      // Other readers turn line breaks and tabs in attribute values into blanks.
      case '\t': fText += "&#9;"; break;
      case '\n': fText += "&#10;"; break;
      case '\r': fText += "&#13;"; break;
      default: fText += c;
    }
  }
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

void TVexarisXmlStreamWriter::crlf() { fText += "\r\n"; }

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
