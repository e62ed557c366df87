#pragma once
// The character source of the XML parser, and the parser itself.
//
// The reader decodes a byte stream (UTF-8, or UTF-16 announced by a byte-order mark) into
// UTF-16 code units and keeps everything it decoded, so the parser can look ahead and move
// back by index. Bytes that are not valid text in the encoding raise
// EVexarisXmlEncodingError instead of being replaced or dropped.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Streams.h"
#include "xml/Vexaris.Xml.Node.h"

namespace Vexaris {

class TVexarisXmlDocument;

// Reads text that lives elsewhere without copying it; the reader parses its memory in place.
class TVexarisXmlTextStream : public TCustomMemoryStream {
public:
  explicit TVexarisXmlTextStream(std::string_view pText) {
    SetPointer(const_cast<char*>(pText.data()), static_cast<std::int64_t>(pText.size()));
  }
  std::int64_t Write(const void*, std::int64_t) override { throw EWriteError("Stream write error"); }
};

enum class TVexarisXmlTextEncoding : std::uint8_t { UTF8, Unicode, BigEndianUnicode };

class EVexarisXmlEncodingError : public EConvertError {
public:
  EVexarisXmlEncodingError(const std::string& pMessage, std::int64_t pIndex)
      : EConvertError(pMessage), fIndex(pIndex) {}
  // Index of the first character that could not be decoded.
  std::int64_t Index() const { return fIndex; }

private:
  std::int64_t fIndex;
};

class TVexarisXmlStreamReader {
public:
  explicit TVexarisXmlStreamReader(TStream* Stream);
  TVexarisXmlStreamReader(TStream* Stream, bool DetectBOM);
  TVexarisXmlStreamReader(TStream* Stream, TVexarisXmlTextEncoding Encoding, bool DetectBOM, std::int32_t BufferSize);
  explicit TVexarisXmlStreamReader(const std::string& Filename);
  TVexarisXmlStreamReader(const std::string& Filename, bool DetectBOM);
  TVexarisXmlStreamReader(const std::string& Filename, TVexarisXmlTextEncoding Encoding, bool DetectBOM,
                          std::int32_t BufferSize);
  virtual ~TVexarisXmlStreamReader();
  TVexarisXmlStreamReader(const TVexarisXmlStreamReader&) = delete;
  TVexarisXmlStreamReader& operator=(const TVexarisXmlStreamReader&) = delete;

  std::int64_t position() const { return FInternalIndex; }
  void setPosition(std::int64_t pValue) { FInternalIndex = pValue; }
  TStream* BaseStream() const { return FStream; }
  TVexarisXmlTextEncoding CurrentEncoding() const { return FEncoding; }
  bool EndOfStream();

  virtual void Close();
  // The character after Current, or -1.
  virtual std::int32_t Peek();
  // The character at the position, or -1; the position advances in both cases.
  virtual std::int32_t Read();
  virtual std::int32_t Read(std::u16string& Buffer, std::int32_t Index, std::int32_t Count);
  virtual std::int32_t ReadBlock(std::u16string& Buffer, std::int32_t Index, std::int32_t Count);
  virtual std::u16string ReadLine();
  virtual std::u16string ReadToEnd();
  virtual void Rewind() {}
  // The character at the position without moving or reading from the stream; -1 at the end.
  virtual std::int32_t Current() const;
  virtual std::int32_t ReadBlock(std::u16string& Buffer, std::int32_t Count) { return ReadBlock(Buffer, 0, Count); }
  // Raises "invalid internal index revert" when the position would go below 0.
  virtual void revert(std::int32_t pCount);
  virtual void forward(std::int32_t pCount);

  void DiscardBufferedData();
  void OwnStream() { FOwnsStream = true; }
  bool eod() const { return FClosed || FInternalIndex >= static_cast<std::int64_t>(FBufferedData.size()); }
  bool IsDataToBuffer(std::int32_t pCount, std::int32_t pOffset);

  // Decodes the rest of the stream, so the whole text is in BufferedText().
  void BufferAll();
  // Takes the rest of the stream as pText when it is UTF-8 text without the non-characters
  // U+FFFE and U+FFFF, nothing has been read yet and the stream is open; true then. A memory
  // stream's bytes are viewed where they are (valid while the stream is unchanged), any other
  // stream's are read into pStorage. Otherwise the rest is decoded as BufferAll does (a
  // malformed sequence raises the same error). pUnits: the UTF-16 units the text decodes to.
  bool TakeUtf8(std::string& pStorage, std::string_view& pText, std::size_t* pUnits = nullptr);
  const std::u16string& BufferedText() const { return FBufferedData; }

private:
  void Init(TStream* Stream, TVexarisXmlTextEncoding Encoding, bool DetectBOM, std::int32_t BufferSize);
  void OpenFile(const std::string& Filename);
  // Decodes the next block of the stream; false when nothing more came.
  bool Fill();
  // Bytes of a byte-order mark at the start of pData (detected or expected); fixes the encoding.
  std::size_t Preamble(const std::uint8_t* pData, std::size_t pSize);
  void Decode(const std::uint8_t* pData, std::size_t pSize);

  std::int64_t FInternalIndex = 0;
  std::u16string FBufferedData;
  std::int32_t FBufferSize = 4096;
  bool FDetectBOM = true;
  TVexarisXmlTextEncoding FEncoding = TVexarisXmlTextEncoding::UTF8;
  bool FNoDataInStream = false;
  bool FOwnsStream = false;
  bool FSkipPreamble = false;
  bool FClosed = false;
  TStream* FStream = nullptr;
  std::vector<std::uint8_t> FBlock;
};

// The parse rules: fills a document from the text of a reader.
class TVexarisXmlParser {
public:
  TVexarisXmlParser(TVexarisXmlDocument& pDocument, TVexarisXmlStreamReader& pReader);
  ~TVexarisXmlParser();
  TVexarisXmlParser(const TVexarisXmlParser&) = delete;
  TVexarisXmlParser& operator=(const TVexarisXmlParser&) = delete;

  void Parse();

private:
  void Run();
  template <class TChar>
  class TRun;

  TVexarisXmlDocument& fDocument;
  TVexarisXmlStreamReader& fReader;
  // Nodes found at document level before any declaration.
  std::vector<std::unique_ptr<TVexarisXmlElement>> fPending;
  // How many of them came before the declaration and are dropped at the end.
  std::size_t fDropPending = 0;
};

}  // namespace Vexaris
