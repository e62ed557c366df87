// The streaming JSON reader and writer: tokens, pieces of any size, rejections, and copies that
// give the object model's own text.
#include "rtl/JsonStreams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/Streams.h"

namespace Vexaris {
namespace {

// Hands the text over APiece bytes at a time, so tokens straddle every refill.
class TPieceReader final : public TTextReader {
public:
  TPieceReader(std::string AText, std::size_t APiece) : FText(std::move(AText)), FPiece(APiece) {}
  // Gives the smallest of the room offered, the piece size and what is left. With FPiece 5 and 12
  // bytes of text, calls with a large buffer return 5, 5, 2 and then 0, which marks the end. A
  // piece size of 0 would look like an empty text.
  std::size_t Read(char* ABuffer, std::size_t ACount) override {
    const std::size_t N = std::min({ACount, FPiece, FText.size() - FAt});
    FText.copy(ABuffer, N, FAt);
    FAt += N;
    return N;
  }

private:
  std::string FText;
  std::size_t FPiece;
  // Stays at or below FText.size(), so the subtraction in Read cannot wrap and copy never starts
  // past the end.
  std::size_t FAt = 0;
};

// One token with the state the reader showed for it. The defaulted comparison covers all three
// fields, so comparing two vectors of these also checks order and depth.
struct TTok {
  TJsonToken Token;
  std::string Value;
  int Depth;
  bool operator==(const TTok&) const = default;
};

// Lets GoogleTest print a readable token such as 2:a@1 when vectors differ. The enum needs the
// cast because it has no implicit conversion to int.
std::ostream& operator<<(std::ostream& AOut, const TTok& AT) {
  return AOut << int(AT.Token) << ":" << AT.Value << "@" << AT.Depth;
}

// Drains the reader, then checks that the end is stable: the token type falls back to None and a
// further Read still returns false instead of throwing.
std::vector<TTok> Tokens(const std::string& AText, std::size_t APiece) {
  TPieceReader Input(AText, APiece);
  TJsonTextReader Reader(Input);
  std::vector<TTok> Result;
  while (Reader.Read()) Result.push_back({Reader.TokenType(), Reader.Value(), Reader.Depth()});
  EXPECT_EQ(Reader.TokenType(), TJsonToken::None);
  EXPECT_FALSE(Reader.Read());
  return Result;
}

using T = TJsonToken;

TEST(JsonStreamReader, TokensAreTheSameWhateverPiecesTheTextComesIn) {
  const std::string Text =
      " {\"a\" : [1, -2.5e+3, \"x\\u00e9\\ud83d\\ude00\\n\", true, null, false],\r\n\t\"b\":{}, \"\xc3\xa4\":[[]], "
      "\"big\": 123456789012345678901234567890}  ";
  // A container's start and end carry the depth outside it, its contents one more: the array under
  // "a" opens and closes at 1 while its elements are at 2. String values are decoded, so the
  // surrogate pair arrives as four UTF-8 bytes.
  const std::vector<TTok> Want = {
      {T::StartObject, "", 0},
      {T::PropertyName, "a", 1},
      {T::StartArray, "", 1},
      {T::Integer, "1", 2},
      {T::Float, "-2.5e+3", 2},
      {T::String, "x\xc3\xa9\xf0\x9f\x98\x80\n", 2},
      {T::Boolean, "true", 2},
      {T::Null, "null", 2},
      {T::Boolean, "false", 2},
      {T::EndArray, "", 1},
      {T::PropertyName, "b", 1},
      {T::StartObject, "", 1},
      {T::EndObject, "", 1},
      {T::PropertyName, "\xc3\xa4", 1},
      {T::StartArray, "", 1},
      {T::StartArray, "", 2},
      {T::EndArray, "", 2},
      {T::EndArray, "", 1},
      {T::PropertyName, "big", 1},
      // Numbers keep their text, also beyond 64 bits.
      {T::Integer, "123456789012345678901234567890", 1},
      {T::EndObject, "", 0},
  };
  // A piece of 1 puts a boundary inside every escape, literal and multi-byte character; the last
  // size offers the whole text at once.
  for (std::size_t Piece : {std::size_t(1), std::size_t(2), std::size_t(7), Text.size()}) {
    SCOPED_TRACE(Piece);
    EXPECT_EQ(Tokens(Text, Piece), Want);
  }
  // A scalar is a whole document too.
  EXPECT_EQ(Tokens(" \"s\" ", 1), (std::vector<TTok>{{T::String, "s", 0}}));
}

TEST(JsonStreamReader, RejectsWhatTheObjectModelRejects) {
  // The two texts with a NUL byte pass their length, since construction from a plain literal would
  // stop at the NUL and leave "{}", which is valid.
  const std::string Cases[] = {
      "", "   ", "{", "{\"a\":}", "[1,]", "{\"a\" 1}", "{\"a\":1,}", "{,}", "01", "1.", "-", "nan", "{} {}",
      "\"\xC3\x28\"", "\"\xED\xA0\x80\"", "\"\xC0\xAF\"", "tru", "'a'", "[1 2]", "\"a\\udddd\"",
      "{\"\\ud800x\":1}", "\"\\ud800\\u0041\"", "\"a\\q\"", "\"tab\there\"", "\"open", std::string("{}\0{", 4),
      std::string("[\"a\0\"]", 6), "[1e]", "{\"a\":1]", "[}",
  };
  for (const std::string& Text : Cases) {
    SCOPED_TRACE(Text);
    ASSERT_EQ(TJSONValue::ParseJSONValue(Text), nullptr);
    for (std::size_t Piece : {std::size_t(1), std::size_t(64)}) {
      TPieceReader Input(Text, Piece);
      TJsonTextReader Reader(Input);
      // The reader is drained because an error may come late: "{} {}" yields good tokens before
      // the second object is met. Empty text must throw too, not just return false.
      EXPECT_THROW(while (Reader.Read()) {}, EJsonReaderException);
    }
  }
}

TEST(JsonStreamReader, NestingIsBoundedAndSkipJumpsOverAContainer) {
  const int Ok = TJSONValue::MaxDepth;
  EXPECT_EQ(Tokens(std::string(Ok, '[') + std::string(Ok, ']'), 4096).size(), std::size_t(2 * Ok));
  TPieceReader Deep(std::string(Ok + 1, '['), 4096);
  TJsonTextReader DeepReader(Deep);
  // The brackets are never closed, so running out of text could raise the same exception type.
  // Checking the message shows that the depth bound was what stopped it.
  try {
    while (DeepReader.Read()) {}
    FAIL() << "expected an error";
  } catch (const EJsonReaderException& E) {
    EXPECT_NE(std::string(E.what()).find("too deep"), std::string::npos) << E.what();
  }

  TPieceReader Input(R"({"skip":[1,[2,{"x":[]}],3],"next":4})", 3);
  TJsonTextReader Reader(Input);
  // Steps over the object's start and the name "skip" to the outer array's start, where Skip is
  // called.
  ASSERT_TRUE(Reader.Read() && Reader.Read() && Reader.Read());
  ASSERT_EQ(Reader.TokenType(), T::StartArray);
  // Must pass the inner arrays' ends and stop on the matching one, so that the next Read gives the
  // name after it.
  Reader.Skip();
  EXPECT_EQ(Reader.TokenType(), T::EndArray);
  ASSERT_TRUE(Reader.Read());
  EXPECT_EQ(Reader.Value(), "next");
}

// WriteToken is called before any Read, and then copies the whole document. Formatting is set
// before the first token is written.
std::string Copy(const std::string& AText, TJsonFormatting AFormatting) {
  TPieceReader Input(AText, 5);
  TJsonTextReader Reader(Input);
  std::string Out;
  TStringWriter Text(Out);
  TJsonTextWriter Writer(Text);
  Writer.SetFormatting(AFormatting);
  Writer.WriteToken(Reader);
  EXPECT_TRUE(Writer.Complete());
  return Out;
}

TEST(JsonStreamWriter, ACopiedTokenStreamIsTheObjectModelsText) {
  // The repeated name "a" must survive twice, and numbers such as 1.50 must keep their spelling.
  const char* const Cases[] = {
      R"({"a":[1,{"b":"x"},[]],"e":{},"n":null,"a":true})",
      R"({"s":"q\"\\\/\b\f\n\r\t\u0001\u00e9","n":[-0.0e+10,1.50,12345678901234567890]})",
      R"([[[]],{"":{}}])",
      R"("alone")",
      "{}",
  };
  for (const char* Text : Cases) {
    SCOPED_TRACE(Text);
    const auto Model = TJSONValue::ParseJSONValue(Text, true);
    EXPECT_EQ(Copy(Text, TJsonFormatting::None), Model->ToJSON());
    // Copy sets no indentation, so this also pins the writer's default to four spaces.
    EXPECT_EQ(Copy(Text, TJsonFormatting::Indented), Model->Format(4));
  }
}

TEST(JsonStreamWriter, WritesMembersByHandAndRefusesTokensOutOfPlace) {
  std::string Out;
  TStringWriter Text(Out);
  TJsonTextWriter Writer(Text);
  Writer.SetFormatting(TJsonFormatting::Indented);
  Writer.SetIndentation(2);
  Writer.WriteStartObject();
  Writer.WritePropertyName("n");
  Writer.WriteNumber("-1.5E3");
  Writer.WritePropertyName("l");
  Writer.WriteStartArray();
  Writer.WriteValue(false);
  Writer.WriteNull();
  Writer.WriteValue(std::string_view("\xc3\xa4"));
  Writer.WriteEndArray();
  // The array is closed here but the root object is still open.
  EXPECT_FALSE(Writer.Complete());
  Writer.WriteEndObject();
  EXPECT_TRUE(Writer.Complete());
  EXPECT_EQ(Out, "{\n  \"n\": -1.5E3,\n  \"l\": [\n    false,\n    null,\n    \"\xc3\xa4\"\n  ]\n}");

  struct TCase {
    const char* Name;
    void (*Steps)(TJsonTextWriter&);
  };
  // The last call in each sequence is the one out of place. A lone null is already a whole
  // document, so a second one is refused.
  const TCase Cases[] = {
      {"value without a name", [](TJsonTextWriter& W) { W.WriteStartObject(); W.WriteNull(); }},
      {"name inside an array", [](TJsonTextWriter& W) { W.WriteStartArray(); W.WritePropertyName("a"); }},
      {"two names", [](TJsonTextWriter& W) { W.WriteStartObject(); W.WritePropertyName("a"); W.WritePropertyName("b"); }},
      {"name left without value", [](TJsonTextWriter& W) { W.WriteStartObject(); W.WritePropertyName("a"); W.WriteEndObject(); }},
      {"wrong end", [](TJsonTextWriter& W) { W.WriteStartObject(); W.WriteEndArray(); }},
      {"end of nothing", [](TJsonTextWriter& W) { W.WriteEndObject(); }},
      {"second root", [](TJsonTextWriter& W) { W.WriteNull(); W.WriteNull(); }},
      {"no number", [](TJsonTextWriter& W) { W.WriteNumber("0x10"); }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh sink and writer for each case keep one refused sequence from affecting the next.
    std::string Sink;
    TStringWriter SinkText(Sink);
    TJsonTextWriter W(SinkText);
    EXPECT_THROW(C.Steps(W), EJsonWriterException);
  }
}

TEST(JsonStreamWriter, CopyingAMemberTakesItsNameAndValue) {
  TStringStream Stream(R"({"a":{"b":[1,2]},"c":3})");
  TStreamReader Input(&Stream);
  TJsonTextReader Reader(Input);
  ASSERT_TRUE(Reader.Read() && Reader.Read());
  ASSERT_EQ(Reader.TokenType(), T::PropertyName);
  std::string Out;
  TStringWriter Text(Out);
  TJsonTextWriter Writer(Text);
  Writer.WriteStartObject();
  // Standing on a name, the reader gives up that name and its whole value, nested array included,
  // but nothing of the next member. It is left on the value's last token, so the following Read
  // returns "c".
  Writer.WriteToken(Reader);
  Writer.WriteEndObject();
  EXPECT_EQ(Out, R"({"a":{"b":[1,2]}})");
  ASSERT_TRUE(Reader.Read());
  EXPECT_EQ(Reader.Value(), "c");
}

}  // namespace
}  // namespace Vexaris
