#pragma once
// Stands in for the run-time library's text readers and writers and its streaming JSON reader
// and writer: JSON text read and written token by token, without an object tree. Numbers pass
// through as their text, so copying a token stream changes no number.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Json.h"

namespace Vexaris {

class TStream;

VEXARIS_DECLARE_EXCEPTION(EJsonReaderException, Exception);
VEXARIS_DECLARE_EXCEPTION(EJsonWriterException, Exception);

// UTF-8 text delivered in pieces.
class TTextReader {
public:
  virtual ~TTextReader() = default;
  // Up to ACount bytes into ABuffer; 0 at the end of the text.
  virtual std::size_t Read(char* ABuffer, std::size_t ACount) = 0;
};

// Reads a stream from its position on; owns it when AOwnsStream is set.
class TStreamReader final : public TTextReader {
public:
  explicit TStreamReader(TStream* AStream, bool AOwnsStream = false);
  ~TStreamReader() override;
  TStreamReader(const TStreamReader&) = delete;
  TStreamReader& operator=(const TStreamReader&) = delete;
  std::size_t Read(char* ABuffer, std::size_t ACount) override;

private:
  TStream* FStream;
  bool FOwnsStream;
};

// Reads a text it owns.
class TStringReader final : public TTextReader {
public:
  explicit TStringReader(std::string AText) : FText(std::move(AText)) {}
  std::size_t Read(char* ABuffer, std::size_t ACount) override;

private:
  std::string FText;
  std::size_t FAt = 0;
};

class TTextWriter {
public:
  virtual ~TTextWriter() = default;
  virtual void Write(std::string_view AText) = 0;
};

// Appends to a string builder the caller keeps.
class TStringWriter final : public TTextWriter {
public:
  explicit TStringWriter(std::string& ABuilder) : FBuilder(&ABuilder) {}
  void Write(std::string_view AText) override { FBuilder->append(AText); }
  std::string ToString() const { return *FBuilder; }

private:
  std::string* FBuilder;
};

enum class TJsonToken : std::uint8_t {
  None,
  StartObject,
  StartArray,
  PropertyName,
  String,
  Integer,
  Float,
  Boolean,
  Null,
  EndObject,
  EndArray
};

// Pulls one token at a time from a text reader. Malformed text, text after the root value, a
// lone surrogate escape, a NUL byte or nesting beyond TJSONValue::MaxDepth raise
// EJsonReaderException with the reason and the byte offset.
class TJsonTextReader {
public:
  explicit TJsonTextReader(TTextReader& AReader);
  virtual ~TJsonTextReader();
  TJsonTextReader(const TJsonTextReader&) = delete;
  TJsonTextReader& operator=(const TJsonTextReader&) = delete;

  // Moves to the next token; False at the end of the text (after the root value).
  bool Read();
  TJsonToken TokenType() const { return FToken; }
  // A name's or a string's text (unescaped), a number's text, "true", "false" or "null".
  const std::string& Value() const { return FValue; }
  // Open objects and arrays around the current token.
  int Depth() const;
  // At a start token: moves to its end token. Elsewhere nothing.
  void Skip();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  TJsonToken FToken = TJsonToken::None;
  std::string FValue;
};

enum class TJsonFormatting : std::uint8_t { None, Indented };

// Writes JSON text token by token. Compact without formatting; indented: one member or element
// per line, Indentation blanks per level, "name": value, empty containers as {} and [] (the
// object model's Format gives the same text). Tokens out of place raise EJsonWriterException.
class TJsonTextWriter {
public:
  explicit TJsonTextWriter(TTextWriter& AWriter);
  virtual ~TJsonTextWriter();
  TJsonTextWriter(const TJsonTextWriter&) = delete;
  TJsonTextWriter& operator=(const TJsonTextWriter&) = delete;

  TJsonFormatting Formatting() const { return FFormatting; }
  void SetFormatting(TJsonFormatting AValue) { FFormatting = AValue; }
  int Indentation() const { return FIndentation; }
  void SetIndentation(int AValue) { FIndentation = AValue < 0 ? 0 : AValue; }

  void WriteStartObject();
  void WriteEndObject();
  void WriteStartArray();
  void WriteEndArray();
  void WritePropertyName(std::string_view AName);
  void WriteValue(std::string_view AText);
  void WriteValue(bool AValue);
  void WriteNull();
  // A number as its JSON text; text that is no JSON number raises.
  void WriteNumber(std::string_view AText);
  // Writes the reader's current token and, at a start token, everything up to its end; a reader
  // that has not started is read first.
  void WriteToken(TJsonTextReader& AReader);
  // Whether a whole root value has been written.
  bool Complete() const { return FRootDone && FStack.empty(); }

private:
  struct TLevel {
    bool IsObject;
    bool Empty = true;
    bool NameWritten = false;
  };
  void BeforeValue();
  void BeforeItem();
  void WriteEnd(bool AObject);
  void NewLine(std::size_t ALevel);

  TTextWriter* FWriter;
  TJsonFormatting FFormatting = TJsonFormatting::None;
  int FIndentation = 4;
  std::vector<TLevel> FStack;
  bool FRootDone = false;
  std::string FScratch;
};

// True when AText is a JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJSONNumberText(std::string_view AText);

}  // namespace Vexaris
