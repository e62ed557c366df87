/*
 * Reads JSON text as a stream of tokens and writes it the same way, without building a tree. A
 * text source fills the reader's buffer block by block, Next takes one token from it, guided by
 * the stack of open containers and by what may follow, and Read keeps that token with its text for
 * the caller. The writer holds a matching stack, from which it decides commas, line breaks and
 * whether a call is allowed at that point. WriteToken joins the two by copying the reader's
 * current token, with everything inside it, to the writer. Reader and writer both accept one root
 * value, and breaking the order raises an exception.
 */
#include "rtl/JsonStreams.h"

#include <algorithm>
#include <cstring>

#include "rtl/Streams.h"
#include "rtl/Text.h"

namespace Vexaris {

// ---- Text readers --------------------------------------------------------------------------------

TStreamReader::TStreamReader(TStream* AStream, bool AOwnsStream) : FStream(AStream), FOwnsStream(AOwnsStream) {
  if (!AStream) throw EArgumentNilException("AStream");
}

// The stream is deleted only when ownership was handed over; otherwise the caller must keep it
// alive as long as this reader.
TStreamReader::~TStreamReader() {
  if (FOwnsStream) delete FStream;
}

std::size_t TStreamReader::Read(char* ABuffer, std::size_t ACount) {
  const std::int64_t Got = FStream->Read(ABuffer, std::int64_t(ACount));
  // A negative result becomes 0, which the JSON reader takes as the end of the text.
  return Got > 0 ? std::size_t(Got) : 0;
}

std::size_t TStringReader::Read(char* ABuffer, std::size_t ACount) {
  // N is at most what remains, so FAt stops at the end of the text and later calls return 0.
  const std::size_t N = std::min(ACount, FText.size() - FAt);
  if (N > 0) std::memcpy(ABuffer, FText.data() + FAt, N);
  FAt += N;
  return N;
}

// ---- Reader --------------------------------------------------------------------------------------

struct TJsonTextReader::TImpl {
  // What the next token may be.
  enum class TExpect : std::uint8_t { Value, NameOrEnd, Name, ValueOrEnd, CommaOrEnd, Done };

  explicit TImpl(TTextReader& AReader) : Reader(AReader), Buffer(65536) {}

  // Kept by reference, so the source must outlive the reader.
  TTextReader& Reader;
  std::vector<char> Buffer;
  // The unread bytes are Buffer[Pos] up to Buffer[Len - 1].
  std::size_t Pos = 0, Len = 0;
  std::uint64_t Consumed = 0;  // bytes of the text before Buffer[0]
  bool Eof = false;
  std::vector<char> Stack;  // '{' or '[' per open container
  TExpect Expect = TExpect::Value;
  bool Started = false;
  // Containers around the current token. A start and its end report the same depth: {"a":[1]}
  // gives 0 for the braces, 1 for the name and the brackets, 2 for the number.
  int Depth = 0;

  [[noreturn]] void Fail(const char* AReason) const {
    throw EJsonReaderException(std::string(AReason) + " at offset " + std::to_string(Consumed + Pos));
  }

  // Replaces the whole buffer, so it may run only once every byte in it has been taken. A short
  // block is fine; only an empty one means the end.
  bool Fill() {
    if (Eof) return false;
    // Must happen before Len changes, so that Consumed + Pos stays an offset in the whole text:
    // after a full first block of 65536 bytes, Pos 3 is offset 65539.
    Consumed += Len;
    Pos = 0;
    Len = Reader.Read(Buffer.data(), Buffer.size());
    if (Len == 0) {
      Eof = true;
      return false;
    }
    if (std::memchr(Buffer.data(), 0, Len)) {
      // Pos moves to the zero byte first so that the message names its offset. The check covers
      // the whole block, so it raises before earlier tokens of that block are returned.
      Pos = std::size_t(static_cast<const char*>(std::memchr(Buffer.data(), 0, Len)) - Buffer.data());
      Fail("Invalid character in JSON text");
    }
    return true;
  }
  // The next byte, -1 at the end.
  int Peek() {
    // Refilling here lets names, escapes and numbers run across the end of a block unnoticed by
    // the methods that read them.
    if (Pos == Len && !Fill()) return -1;
    return static_cast<unsigned char>(Buffer[Pos]);
  }
  int Take() {
    const int C = Peek();
    if (C >= 0) ++Pos;
    return C;
  }
  void SkipBlanks() {
    for (;;) {
      const int C = Peek();
      if (C != ' ' && C != '\t' && C != '\n' && C != '\r') return;
      ++Pos;
    }
  }

  void Literal(const char* AWord, std::string& AOut) {
    // The end of the text gives -1, which matches no letter, so a cut word fails too. What follows
    // the word is left to the next call of Next, which refuses "truex" at the x.
    for (const char* P = AWord; *P; ++P)
      if (Take() != *P) Fail("Invalid value");
    AOut = AWord;
  }

  unsigned Hex4() {
    unsigned Code = 0;
    for (int I = 0; I < 4; ++I) {
      const int C = Take();
      // Each digit shifts the earlier ones up by four bits, so "20AC" becomes 0x20AC.
      Code <<= 4;
      if (C >= '0' && C <= '9') Code |= unsigned(C - '0');
      else if (C >= 'a' && C <= 'f') Code |= unsigned(C - 'a' + 10);
      else if (C >= 'A' && C <= 'F') Code |= unsigned(C - 'A' + 10);
      else Fail("Incorrect hex digit after \\u escape in string");
    }
    return Code;
  }

  // One UTF-8 sequence whose lead byte ALead was taken: well formed, shortest form, no surrogate.
  void Utf8Sequence(int ALead, std::string& AOut) {
    int Extra;
    unsigned Code;
    // Leads 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 only codes beyond
    // 0x10FFFF, so they are refused at once.
    if (ALead >= 0xC2 && ALead <= 0xDF) Extra = 1, Code = unsigned(ALead & 0x1F);
    else if (ALead >= 0xE0 && ALead <= 0xEF) Extra = 2, Code = unsigned(ALead & 0x0F);
    else if (ALead >= 0xF0 && ALead <= 0xF4) Extra = 3, Code = unsigned(ALead & 0x07);
    else Fail("Invalid encoding in string");
    AOut += char(ALead);
    for (int I = 0; I < Extra; ++I) {
      const int C = Take();
      if (C < 0 || (C & 0xC0) != 0x80) Fail("Invalid encoding in string");
      // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      Code = (Code << 6) | unsigned(C & 0x3F);
      AOut += char(C);
    }
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, an overlong form, and ED
    // A0 80 to the surrogate 0xD800. Two-byte forms need no check, since lead 0xC2 already starts
    // at 0x80.
    if ((Extra == 2 && Code < 0x800) || (Extra == 3 && (Code < 0x10000 || Code > 0x10FFFF)) ||
        (Code >= 0xD800 && Code <= 0xDFFF))
      Fail("Invalid encoding in string");
  }

  // After the opening quote: the unescaped text up to the closing quote.
  void String(std::string& AOut) {
    AOut.clear();
    for (;;) {
      // Plain ASCII runs go over in one piece.
      std::size_t Run = Pos;
      while (Run < Len) {
        const auto C = static_cast<unsigned char>(Buffer[Run]);
        if (C == '"' || C == '\\' || C < 0x20 || C >= 0x80) break;
        ++Run;
      }
      AOut.append(Buffer.data() + Pos, Run - Pos);
      Pos = Run;
      const int C = Take();
      if (C < 0) Fail("Missing a closing quotation mark in string");
      if (C == '"') return;
      if (C < 0x20) {
        // Steps back so that the offset names the bad byte. Take has just advanced Pos, possibly
        // in a fresh block, so it is at least 1.
        --Pos;
        Fail("Invalid character in string");
      }
      if (C >= 0x80) {
        Utf8Sequence(C, AOut);
        continue;
      }
      // A plain character gets here only when the run stopped at the end of the buffer and Take
      // loaded the next block.
      if (C != '\\') {
        AOut += char(C);
        continue;
      }
      switch (Take()) {
        case '"': AOut += '"'; break;
        case '\\': AOut += '\\'; break;
        case '/': AOut += '/'; break;
        case 'b': AOut += '\b'; break;
        case 'f': AOut += '\f'; break;
        case 'n': AOut += '\n'; break;
        case 'r': AOut += '\r'; break;
        case 't': AOut += '\t'; break;
        case 'u': {
          unsigned Code = Hex4();
          if (Code >= 0xDC00 && Code <= 0xDFFF) Fail("Invalid surrogate in \\u escape");
          // A high surrogate must be followed directly by an escaped low one. D83D and DE00 give
          // 0x10000 + 0xF400 + 0x200 = 0x1F600.
          if (Code >= 0xD800 && Code <= 0xDBFF) {
            if (Take() != '\\' || Take() != 'u') Fail("Invalid surrogate in \\u escape");
            const unsigned Low = Hex4();
            if (Low < 0xDC00 || Low > 0xDFFF) Fail("Invalid surrogate in \\u escape");
            Code = 0x10000 + ((Code - 0xD800) << 10) + (Low - 0xDC00);
          }
          AppendUtf8(AOut, Code);
          break;
        }
        default: Fail("Invalid escape character in string");
      }
    }
  }

  // The number's text; True when it has a fraction or an exponent.
  bool Number(std::string& AOut) {
    AOut.clear();
    bool IsFloat = false;
    for (;;) {
      const int C = Peek();
      // Gathers any mix of number characters without regard to order; the check after the loop
      // refuses texts such as "1-2". The end of the text also stops the loop.
      if ((C >= '0' && C <= '9') || C == '-' || C == '+') {
      } else if (C == '.' || C == 'e' || C == 'E') {
        IsFloat = true;
      } else {
        break;
      }
      AOut += char(C);
      ++Pos;
    }
    if (!IsJSONNumberText(AOut)) Fail("Invalid value");
    return IsFloat;
  }

  TJsonToken Open(char AKind) {
    if (int(Stack.size()) >= TJSONValue::MaxDepth) Fail("JSON nesting too deep");
    // Taken before the push, so a container's start counts only the containers around it.
    Depth = int(Stack.size());
    Stack.push_back(AKind);
    Expect = AKind == '{' ? TExpect::NameOrEnd : TExpect::ValueOrEnd;
    return AKind == '{' ? TJsonToken::StartObject : TJsonToken::StartArray;
  }
  TJsonToken Close() {
    const char Kind = Stack.back();
    Stack.pop_back();
    // Taken after the pop, which gives the depth the start token had; Skip and WriteToken find the
    // matching end by it. AfterValue also needs the shortened stack to tell whether the root has
    // just closed.
    Depth = int(Stack.size());
    AfterValue();
    return Kind == '{' ? TJsonToken::EndObject : TJsonToken::EndArray;
  }
  void AfterValue() { Expect = Stack.empty() ? TExpect::Done : TExpect::CommaOrEnd; }

  TJsonToken Value(std::string& AOut) {
    // Only looks at the first byte, because Literal and Number read it again themselves; the other
    // cases step over it.
    const int C = Peek();
    Depth = int(Stack.size());
    switch (C) {
      case '{': ++Pos; return Open('{');
      case '[': ++Pos; return Open('[');
      case '"':
        ++Pos;
        String(AOut);
        AfterValue();
        return TJsonToken::String;
      case 't': Literal("true", AOut); AfterValue(); return TJsonToken::Boolean;
      case 'f': Literal("false", AOut); AfterValue(); return TJsonToken::Boolean;
      case 'n': Literal("null", AOut); AfterValue(); return TJsonToken::Null;
      default:
        if (C == '-' || (C >= '0' && C <= '9')) {
          const bool IsFloat = Number(AOut);
          AfterValue();
          return IsFloat ? TJsonToken::Float : TJsonToken::Integer;
        }
        Fail(C < 0 ? "The document is empty or ends early" : "Invalid value");
    }
  }

  // Returns one token and leaves in Expect what may come after it. AOut is set for names and plain
  // values only.
  TJsonToken Next(std::string& AOut) {
    SkipBlanks();
    switch (Expect) {
      case TExpect::Done:
        // Blanks after the root are allowed and anything else raises. Further calls keep returning
        // None.
        if (Peek() >= 0) Fail("The document root must not be followed by other values");
        return TJsonToken::None;
      case TExpect::CommaOrEnd: {
        const int C = Take();
        // The stack cannot be empty here, since AfterValue chooses this state only while a
        // container is open.
        const char Kind = Stack.back();
        if (C == (Kind == '{' ? '}' : ']')) return Close();
        if (C != ',') {
          // Puts the unexpected byte back so that the offset points at it; at the end of the text
          // nothing was taken.
          if (C >= 0) --Pos;
          Fail(Kind == '{' ? "Missing a comma or '}' after an object member" : "Missing a comma or ']' after an array element");
        }
        SkipBlanks();
        // Goes straight to a value, so the bracket after a trailing comma, as in [1,], is refused.
        if (Kind == '[') return Value(AOut);
        [[fallthrough]];
      }
      case TExpect::Name:
      case TExpect::NameOrEnd: {
        // After a comma Expect is still CommaOrEnd, so a closing brace counts only directly after
        // the opening one and {"a":1,} is refused.
        if (Expect == TExpect::NameOrEnd && Peek() == '}') {
          ++Pos;
          return Close();
        }
        if (Take() != '"') Fail("Missing a name for object member");
        String(AOut);
        SkipBlanks();
        if (Take() != ':') Fail("Missing a colon after a name of object member");
        Depth = int(Stack.size());
        Expect = TExpect::Value;
        return TJsonToken::PropertyName;
      }
      case TExpect::ValueOrEnd:
        if (Peek() == ']') {
          ++Pos;
          return Close();
        }
        return Value(AOut);
      // Reached at the start of the document and after a name's colon. An empty document therefore
      // raises instead of returning None.
      case TExpect::Value: return Value(AOut);
    }
    return TJsonToken::None;
  }
};

TJsonTextReader::TJsonTextReader(TTextReader& AReader) : FImpl(std::make_unique<TImpl>(AReader)) {}

// Defined here because the owning pointer needs the complete TImpl to delete it.
TJsonTextReader::~TJsonTextReader() = default;

bool TJsonTextReader::Read() {
  FToken = FImpl->Next(FValue);
  // Only names and values have a text.
  if (FToken == TJsonToken::None || FToken == TJsonToken::StartObject || FToken == TJsonToken::StartArray ||
      FToken == TJsonToken::EndObject || FToken == TJsonToken::EndArray)
    FValue.clear();
  return FToken != TJsonToken::None;
}

int TJsonTextReader::Depth() const { return FImpl->Depth; }

// Moves from a container's start to its matching end, so the next Read returns what follows it. On
// any other token, a property name included, it does nothing.
void TJsonTextReader::Skip() {
  if (FToken != TJsonToken::StartObject && FToken != TJsonToken::StartArray) return;
  const int Level = Depth();
  while (Read())
    if ((FToken == TJsonToken::EndObject || FToken == TJsonToken::EndArray) && Depth() == Level) return;
}

// ---- Writer --------------------------------------------------------------------------------------

TJsonTextWriter::TJsonTextWriter(TTextWriter& AWriter) : FWriter(&AWriter) {}

TJsonTextWriter::~TJsonTextWriter() = default;

// Overwrites FScratch, so callers must fill that buffer only after the line break is out. Level 3
// with an indentation of 2 gives a line feed and six blanks.
void TJsonTextWriter::NewLine(std::size_t ALevel) {
  if (FFormatting != TJsonFormatting::Indented) return;
  FScratch.assign(1, '\n');
  FScratch.append(ALevel * std::size_t(FIndentation), ' ');
  FWriter->Write(FScratch);
}

// Needs an open container. The comma goes before each item but the first, so none is left over at
// the end.
void TJsonTextWriter::BeforeItem() {
  TLevel& Top = FStack.back();
  if (!Top.Empty) FWriter->Write(",");
  Top.Empty = false;
  NewLine(FStack.size());
}

void TJsonTextWriter::BeforeValue() {
  if (FStack.empty()) {
    // FRootDone is set once the root is complete, be it a plain value or a closed container.
    if (FRootDone) throw EJsonWriterException("JSON text holds one root value only");
    return;
  }
  TLevel& Top = FStack.back();
  if (Top.IsObject) {
    if (!Top.NameWritten) throw EJsonWriterException("A value inside an object needs a property name first");
    // The name already wrote the comma and line break, so the value only uses up the name.
    Top.NameWritten = false;
  } else {
    BeforeItem();
  }
}

void TJsonTextWriter::WriteStartObject() {
  // Has to run before the push, as it checks and updates the enclosing level, not the new one.
  BeforeValue();
  FWriter->Write("{");
  FStack.push_back({true});
}

void TJsonTextWriter::WriteStartArray() {
  BeforeValue();
  FWriter->Write("[");
  FStack.push_back({false});
}

void TJsonTextWriter::WriteEnd(bool AObject) {
  if (FStack.empty() || FStack.back().IsObject != AObject)
    throw EJsonWriterException(AObject ? "No object to end" : "No array to end");
  if (FStack.back().NameWritten) throw EJsonWriterException("A property name has no value");
  // Copied before the pop, after which the top is the enclosing level.
  const bool Empty = FStack.back().Empty;
  FStack.pop_back();
  // The closing bracket lines up with the line its container began on; an empty container stays
  // "{}" or "[]".
  if (!Empty) NewLine(FStack.size());
  FWriter->Write(AObject ? "}" : "]");
  if (FStack.empty()) FRootDone = true;
}

void TJsonTextWriter::WriteEndObject() { WriteEnd(true); }

void TJsonTextWriter::WriteEndArray() { WriteEnd(false); }

void TJsonTextWriter::WritePropertyName(std::string_view AName) {
  if (FStack.empty() || !FStack.back().IsObject || FStack.back().NameWritten)
    throw EJsonWriterException("A property name belongs inside an object, before its value");
  BeforeItem();
  FStack.back().NameWritten = true;
  // Cleared only now, because BeforeItem may have used FScratch for the line break.
  FScratch.clear();
  JSONQuoteString(FScratch, AName);
  FScratch += FFormatting == TJsonFormatting::Indented ? ": " : ":";
  FWriter->Write(FScratch);
}

void TJsonTextWriter::WriteValue(std::string_view AText) {
  BeforeValue();
  FScratch.clear();
  JSONQuoteString(FScratch, AText);
  FWriter->Write(FScratch);
  if (FStack.empty()) FRootDone = true;
}

void TJsonTextWriter::WriteValue(bool AValue) {
  BeforeValue();
  FWriter->Write(AValue ? "true" : "false");
  if (FStack.empty()) FRootDone = true;
}

void TJsonTextWriter::WriteNull() {
  BeforeValue();
  FWriter->Write("null");
  if (FStack.empty()) FRootDone = true;
}

void TJsonTextWriter::WriteNumber(std::string_view AText) {
  // Checked before BeforeValue, so a refused text leaves both the output and the writer's state as
  // they were.
  if (!IsJSONNumberText(AText)) throw EJsonWriterException("'" + std::string(AText) + "' is not a JSON number");
  BeforeValue();
  FWriter->Write(AText);
  if (FStack.empty()) FRootDone = true;
}

namespace {

void WriteCurrent(TJsonTextWriter& AWriter, const TJsonTextReader& AReader) {
  switch (AReader.TokenType()) {
    case TJsonToken::StartObject: AWriter.WriteStartObject(); break;
    case TJsonToken::StartArray: AWriter.WriteStartArray(); break;
    case TJsonToken::EndObject: AWriter.WriteEndObject(); break;
    case TJsonToken::EndArray: AWriter.WriteEndArray(); break;
    case TJsonToken::PropertyName: AWriter.WritePropertyName(AReader.Value()); break;
    case TJsonToken::String: AWriter.WriteValue(std::string_view(AReader.Value())); break;
    case TJsonToken::Integer:
    // Numbers pass as text, without conversion, so no digits are lost.
    case TJsonToken::Float: AWriter.WriteNumber(AReader.Value()); break;
    case TJsonToken::Boolean: AWriter.WriteValue(AReader.Value() == "true"); break;
    case TJsonToken::Null: AWriter.WriteNull(); break;
    case TJsonToken::None: break;
  }
}

}  // namespace

void TJsonTextWriter::WriteToken(TJsonTextReader& AReader) {
  // A reader that has not started is moved to its first token; at the end of its text nothing is
  // written.
  if (AReader.TokenType() == TJsonToken::None && !AReader.Read()) return;
  const TJsonToken First = AReader.TokenType();
  const int Level = AReader.Depth();
  WriteCurrent(*this, AReader);
  if (First == TJsonToken::PropertyName) {
    // A member is its name and its value.
    if (!AReader.Read()) throw EJsonWriterException("A property name has no value");
    // Recurses one level only, as a name is followed by a value and not by another name.
    WriteToken(AReader);
    return;
  }
  if (First != TJsonToken::StartObject && First != TJsonToken::StartArray) return;
  while (AReader.Read()) {
    WriteCurrent(*this, AReader);
    const TJsonToken T = AReader.TokenType();
    // The matching end has been written by now. The reader stays on it, so the caller must call
    // Read to go on.
    if ((T == TJsonToken::EndObject || T == TJsonToken::EndArray) && AReader.Depth() == Level) return;
  }
}

}  // namespace Vexaris
