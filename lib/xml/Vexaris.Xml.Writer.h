#pragma once
// Accumulates the whole XML text of a save in memory and hands it to the target stream at
// once, so a failed save never leaves half a document behind.
#include <string>
#include <string_view>

namespace Vexaris {

class TStream;

class TVexarisXmlStreamWriter {
public:
  // pStream is not owned and may be null (the text is then only collected).
  TVexarisXmlStreamWriter(TStream* pStream, bool pBeautify);

  bool beautified() const { return fBeautified; }
  TStream* stream() const { return fStream; }

  // Appends the current indentation first when pIndent is true. Inline: a save calls it for
  // every piece of markup.
  void write(std::string_view pData, bool pIndent = false) {
    if (pIndent) fText.append(fIndent);
    fText.append(pData);
  }
  // Element text: markup characters and CR become references, and so do blanks and control
  // characters at either end, which the reader would otherwise trim away. False, with part of
  // it written, when the text holds what no document can (a NUL, bytes that are not UTF-8,
  // U+FFFE, U+FFFF): the caller refuses the save then.
  [[nodiscard]] bool writeText(std::string_view pData);
  // An attribute value for double quotes; tabs and line breaks become references too. False as
  // for writeText.
  [[nodiscard]] bool writeAttributeValue(std::string_view pData);
  // CDATA content; a "]]>" inside is split over two sections that the reader joins again.
  void writeCData(std::string_view pData);
  // Comment content; a "-->" inside is split over two comments the same way.
  void writeComment(std::string_view pData);
  // "prefix:local", or the local name alone.
  void writeName(std::string_view pPrefix, std::string_view pLocal) {
    if (!pPrefix.empty()) {
      fText.append(pPrefix);
      fText.push_back(':');
    }
    fText.append(pLocal);
  }
  void crlf() { fText.append("\r\n", 2); }
  void indent();
  void outdent();

  // Element nesting of the node being written, for the depth limit.
  int enter() { return ++fDepth; }
  void leave() { --fDepth; }

  // Writes the text as UTF-8 from position 0 of the stream, in 1 MiB chunks, and cuts off
  // whatever the stream held beyond it.
  void flush();

  const std::string& ToString() const { return fText; }

private:
  void writeSplit(std::string_view pData, std::string_view pEnd, std::string_view pOpen);

  bool fBeautified;
  int fDepth = 0;
  std::string fIndent;
  TStream* fStream;
  std::string fText;
};

}  // namespace Vexaris
