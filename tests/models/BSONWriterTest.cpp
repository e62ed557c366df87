// The BSON writer and reader: the byte vectors of the number rules, nesting and failures.
#include <gtest/gtest.h>

#include <cstring>

#include "models/Vexaris.BSON.Writer.h"
#include "models/Vexaris.JSON.h"
#include "rtl/Streams.h"

namespace Vexaris {
namespace {

using namespace std::string_literals;

std::unique_ptr<TJSONObject> Parse(const std::string& AText) {
  std::unique_ptr<TJSONValue> V = TJSONValue::ParseJSONValue(AText, true);
  auto* O = dynamic_cast<TJSONObject*>(V.get());
  if (O) V.release();
  return std::unique_ptr<TJSONObject>(O);
}

std::string Bson(const TJSONObject& AObject) {
  TMemoryStream S;
  TVexarisBSONWriter W(&S);
  W.WriteJsonObject(&AObject);
  return std::string(static_cast<const char*>(S.Memory()), std::size_t(S.Size()));
}

std::string Le32(std::int32_t V) { return std::string(reinterpret_cast<const char*>(&V), 4); }
std::string Le64(std::int64_t V) { return std::string(reinterpret_cast<const char*>(&V), 8); }
std::string Dbl(double V) { return std::string(reinterpret_cast<const char*>(&V), 8); }
std::string Doc(const std::string& AElements) { return Le32(std::int32_t(AElements.size() + 5)) + AElements + "\0"s; }

TEST(BsonWriter, DocumentVectors) {
  struct TCase {
    const char* Json;
    std::string Want;
  };
  const TCase Cases[] = {
      {"{}", "\x05\x00\x00\x00\x00"s},
      {R"({"a":1,"b":[true,null,"x"],"c":{}})",
       Doc("\x01" "a\0"s + Dbl(1.0) +
           "\x04" "b\0"s + Doc("\x08" "0\0\x01"s + "\x0A" "1\0"s + "\x02" "2\0"s + Le32(2) + "x\0"s) +
           "\x03" "c\0"s + Doc(""))},
      {R"({"n":2147483648})", Doc("\x01" "n\0"s + Dbl(2147483648.0))},
      {R"({"n":3})", Doc("\x01" "n\0"s + Dbl(3.0))},
      {R"({"n":-0.25})", Doc("\x01" "n\0"s + Dbl(-0.25))},
      // Integers a double would change keep their value as 64-bit integers.
      {R"({"n":9007199254740993})", Doc("\x12" "n\0"s + Le64(9007199254740993LL))},
      {R"({"n":-9223372036854775808})", Doc("\x12" "n\0"s + Le64(INT64_MIN))},
      {R"({"n":9007199254740992})", Doc("\x01" "n\0"s + Dbl(9007199254740992.0))},
      {R"({"s":"\u00e9\u20ac"})", Doc("\x02" "s\0"s + Le32(6) + "\xc3\xa9\xe2\x82\xac\0"s)},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Json);
    std::unique_ptr<TJSONObject> O = Parse(C.Json);
    const std::string B = Bson(*O);
    EXPECT_EQ(B, C.Want);
    // And back: the same object, numbers by value.
    std::unique_ptr<TJSONObject> Back = BSONToJSON(reinterpret_cast<const std::uint8_t*>(B.data()), B.size());
    EXPECT_EQ(Bson(*Back), B);
  }
}

TEST(BsonWriter, LargeIntegersKeepTheirValueThroughARoundTrip) {
  // 1e20 and -2^64 lie beyond 64 bits, where a double holds them exactly; they come back as that
  // double's text, which no reader of 64-bit integers would take as an integer. The largest
  // unsigned 64-bit integer is kept whole.
  const std::pair<const char*, const char*> Cases[] = {{"9007199254740993", "9007199254740993"},
                                                       {"-9007199254740995", "-9007199254740995"},
                                                       {"9223372036854775807", "9223372036854775807"},
                                                       {"123456789012345678", "123456789012345678"},
                                                       {"100000000000000000000", "1e+20"},
                                                       {"-18446744073709551616", "-1.8446744073709552e+19"},
                                                       {"18446744073709551615", "18446744073709551615"}};
  for (const auto& [Text, Want] : Cases) {
    std::unique_ptr<TJSONObject> O = Parse(std::string("{\"n\":") + Text + "}");
    const std::string B = Bson(*O);
    std::unique_ptr<TJSONObject> Back = BSONToJSON(reinterpret_cast<const std::uint8_t*>(B.data()), B.size());
    EXPECT_EQ(Back->GetValue("n")->Value(), Want);
  }
  // Beyond 64 bits (and below the signed range), an integer a double would round is refused, in an object or an array.
  for (const char* Json : {R"({"a":[1,-9223372036854775809]})",
                           R"({"n":100000000000000000001})"}) {
    SCOPED_TRACE(Json);
    std::unique_ptr<TJSONObject> O = Parse(Json);
    try {
      Bson(*O);
      ADD_FAILURE();
    } catch (const Exception& E) {
      EXPECT_NE(std::string(E.what()).find("failed to write bson data: integer "), std::string::npos) << E.what();
    }
  }
}

TEST(BsonWriter, RawPayloadsAndFailures) {
  struct TCase {
    std::unique_ptr<TJSONValue> Value;
    std::string Want;
  };
  std::vector<TCase> Cases;
  Cases.push_back({std::make_unique<TJSONNull>(), ""});
  Cases.push_back({std::make_unique<TJSONBool>(true), "\x01"s});
  Cases.push_back({std::make_unique<TJSONBool>(false), "\x00"s});
  Cases.push_back({std::make_unique<TJSONString>("ab"), Le32(3) + "ab\0"s});
  Cases.push_back({TJSONNumber::FromText("1.5"), Dbl(1.5)});
  for (const TCase& C : Cases) {
    TMemoryStream S;
    TVexarisBSONWriter W(&S);
    W.WriteRawJsonValue(C.Value.get());
    EXPECT_EQ(std::string(static_cast<const char*>(S.Memory()), std::size_t(S.Size())), C.Want);
  }
  TMemoryStream S;
  TVexarisBSONWriter W(&S);
  TJSONObject O;
  TJSONArray A;
  const std::pair<const TJSONValue*, const char*> Errors[] = {
      {&O, "raw bson for json-object not supported"},
      {&A, "raw bson for json-array not supported"},
      {nullptr, "unexpected json value type \"nil\" found"}};
  for (const auto& [Value, Message] : Errors) {
    try {
      W.WriteRawJsonValue(Value);
      ADD_FAILURE() << Message;
    } catch (const Exception& E) {
      EXPECT_STREQ(E.what(), Message);
    }
  }
  // A name BSON cannot hold fails the document; nothing is written.
  TJSONObject Bad;
  Bad.AddPair(std::string("a\0b", 3), std::make_unique<TJSONNull>());
  EXPECT_THROW(W.WriteJsonObject(&Bad), Exception);
  EXPECT_EQ(S.Size(), 0);
  // Nor is text the reader refuses written: names and strings follow its UTF-8 rule.
  for (const std::string& Text : {"a\xc0\x80"s, "\xff"s, "\xed\xa0\x80"s}) {
    TJSONObject Name, Value;
    Name.AddPair(Text, std::make_unique<TJSONNull>());
    Value.AddPair("s", std::make_unique<TJSONString>(Text));
    EXPECT_THROW(W.WriteJsonObject(&Name), Exception);
    EXPECT_THROW(W.WriteJsonObject(&Value), Exception);
    EXPECT_EQ(S.Size(), 0);
  }
}

TEST(BsonReader, RejectsWhatHasNoJsonForm) {
  const std::string Cases[] = {
      Doc("\x01" "d\0"s + Dbl(std::numeric_limits<double>::infinity())),  // not finite
      Doc("\x07" "o\0"s + std::string(12, 'x')),                           // object id
      Doc("\x02" "s\0"s + Le32(2) + "\xff\0"s),                            // bad UTF-8
      "\x05\x00\x00\x00\x01"s,                                             // no terminator
  };
  for (const std::string& B : Cases)
    EXPECT_THROW(BSONToJSON(reinterpret_cast<const std::uint8_t*>(B.data()), B.size()), Exception);
}

// Doubles that hold whole numbers within 64 bits come back as integer text, which the definitions'
// integer readers take (a 6,000,000-index mesh read back from BSON once failed on "6e+06"); beyond
// 64 bits, and negative zero, as floating-point text, which no integer reader would take.
TEST(BsonReader, WholeNumbersReadBackAsIntegerText) {
  std::unique_ptr<TJSONObject> O =
      Parse(R"({"a":6000000,"b":1200000,"c":-0.0,"d":1e20,"e":2.5e-7,"f":123456.75,"g":1e300,"h":9.2e18,"i":-9.3e18})");
  const std::string B = Bson(*O);
  std::unique_ptr<TJSONObject> Back = BSONToJSON(reinterpret_cast<const std::uint8_t*>(B.data()), B.size());
  const std::pair<const char*, const char*> Want[] = {{"a", "6000000"}, {"b", "1200000"}, {"c", "-0.0"},
                                                       {"d", "1e+20"}, {"e", "2.5e-07"}, {"f", "123456.75"},
                                                       {"g", "1e+300"}, {"h", "9200000000000000000"}, {"i", "-9.3e+18"}};
  for (const auto& [Name, Text] : Want) EXPECT_EQ(Back->GetValue(Name)->Value(), Text) << Name;
  EXPECT_EQ(dynamic_cast<TJSONNumber*>(Back->GetValue("a"))->AsInt(), 6000000);
}

TEST(JsonUtils, BeautifyIndentsFourBlanksPerLevel) {
  std::unique_ptr<TJSONObject> O = Parse(R"({"a":[1,2]})");
  EXPECT_EQ(BeautifyJSON(O.get()), "{\n    \"a\": [\n        1,\n        2\n    ]\n}");
  // Every kind of value, escapes, empty containers and number texts come through unchanged.
  std::unique_ptr<TJSONObject> All =
      Parse(R"({"s":"q\"\\\n\u00e9","e":{},"l":[],"n":[-0.0e+10,1.50,12345678901234567890],"b":[true,false,null],"o":{"x":{"y":[[]]}}})");
  EXPECT_EQ(BeautifyJSON(All.get()), All->Format(4));
  EXPECT_EQ(BeautifyJSON(nullptr), "{}");
}

TEST(JsonUtils, StreamReaderGivesTheObjectsTokensAndStringWriterCollectsText) {
  std::unique_ptr<TJSONObject> O = Parse(R"({"a":[1,"x"],"b":{}})");
  TJsonStreamReader Reader(O.get());
  std::vector<std::pair<TJsonToken, std::string>> Got;
  while (Reader.Read()) Got.emplace_back(Reader.TokenType(), Reader.Value());
  using T = TJsonToken;
  const std::vector<std::pair<TJsonToken, std::string>> Want = {
      {T::StartObject, ""}, {T::PropertyName, "a"}, {T::StartArray, ""}, {T::Integer, "1"}, {T::String, "x"},
      {T::EndArray, ""},    {T::PropertyName, "b"}, {T::StartObject, ""}, {T::EndObject, ""}, {T::EndObject, ""}};
  EXPECT_EQ(Got, Want);

  TJsonStreamReader Empty(nullptr);
  ASSERT_TRUE(Empty.Read());
  EXPECT_EQ(Empty.TokenType(), T::StartObject);

  TJsonStringWriter Writer;
  EXPECT_EQ(Writer.ToString(), "");
  Writer.WriteStartObject();
  Writer.WritePropertyName("k");
  Writer.WriteValue(std::string_view("v"));
  Writer.WriteEndObject();
  EXPECT_EQ(Writer.ToString(), R"({"k":"v"})");
  Writer.SetFormatting(TJsonFormatting::Indented);
  EXPECT_THROW(Writer.WriteNull(), EJsonWriterException);
}

}  // namespace
}  // namespace Vexaris
