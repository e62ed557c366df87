/*
 * Exercises the JSON value tree by parsing text, reading nodes back and writing them out compact,
 * indented or in ASCII only. ParseJSONValue hands back an owning pointer, so nodes reached through
 * it are borrowed and last as long as that root. Malformed text gives null, or an
 * EJSONParseException when the second argument is true. Written text is compared with literals or
 * parsed again, which checks the reader and the writers against each other.
 */
#include "rtl/Json.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>

namespace Vexaris {
namespace {

TEST(JsonTest, ObjectKeepsPairOrderDuplicateNamesAndNumberText) {
  auto value = TJSONValue::ParseJSONValue(
      R"( {"b": 1.50, "a": [true, false, null], "b": "second", "n": -0.0e+10, "big": 12345678901234567890} )");
  ASSERT_NE(value, nullptr);
  auto* obj = dynamic_cast<TJSONObject*>(value.get());
  ASSERT_NE(obj, nullptr);
  // Both "b" pairs count: a repeated name adds a pair and does not replace the earlier one.
  ASSERT_EQ(obj->Count(), 5u);
  EXPECT_EQ(obj->Pairs(0)->JsonString(), "b");
  EXPECT_EQ(obj->Pairs(2)->JsonString(), "b");
  // First match wins for a repeated name.
  ASSERT_NE(obj->Get<TJSONNumber>("b"), nullptr);
  // A trip through double would lose the trailing zero and give 1.5.
  EXPECT_EQ(obj->Get<TJSONNumber>("b")->Value(), "1.50");
  EXPECT_EQ(obj->GetValue("missing"), nullptr);
  // Numbers keep their text exactly, also beyond 64 bits.
  EXPECT_EQ(obj->Get<TJSONNumber>("big")->Value(), "12345678901234567890");
  // Only the blanks between tokens go; -0.0e+10 keeps its sign, fraction and exponent as written.
  EXPECT_EQ(value->ToJSON(),
            R"({"b":1.50,"a":[true,false,null],"b":"second","n":-0.0e+10,"big":12345678901234567890})");
  auto clone = value->Clone();
  EXPECT_EQ(clone->ToJSON(), value->ToJSON());
}

TEST(JsonTest, StringsWithQuotesBackslashesControlAndNonAsciiRoundTrip) {
  // The NUL is appended on its own because building a string from a literal stops at the first
  // NUL, which would drop the "z".
  const std::string text = std::string("a \"q\" \\ b\nc\r\td\x01 \xC3\xA4\xE2\x82\xAC ") + '\0' + "z";
  TJSONObject obj;
  obj.AddPair("k\"ey", text);
  const std::string json = obj.ToJSON();
  // JSON does not allow a raw line break inside a string, so it must come out escaped.
  EXPECT_EQ(json.find('\n'), std::string::npos);
  auto back = TJSONValue::ParseJSONValue(json);
  ASSERT_NE(back, nullptr);
  auto* o = dynamic_cast<TJSONObject*>(back.get());
  ASSERT_NE(o, nullptr);
  // Lookup takes the unescaped name, with the quote as a plain character.
  ASSERT_NE(o->Get<TJSONString>("k\"ey"), nullptr);
  EXPECT_EQ(o->Get<TJSONString>("k\"ey")->Value(), text);
}

TEST(JsonTest, MalformedTextIsRejected) {
  // Among the cases: a leading zero (01), a point with no digit after it (1.), a second document
  // after a complete one ({} {}), and the UTF-8 lead byte C3 followed by 28, which is no
  // continuation byte.
  const char* const cases[] = {
      "",          "{",         "{\"a\":}",       "[1,]",           "{\"a\" 1}", "01",  "1.",
      "-",         "nan",       "{} {}",          "\"\xC3\x28\"",   "tru",       "'a'", "[1 2]",
      // Escapes that decode to a lone surrogate, in a value and in a name.
      "\"a\\udddd\"", "{\"\\ud800x\":1}",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(TJSONValue::ParseJSONValue(text), nullptr);
    EXPECT_THROW(TJSONValue::ParseJSONValue(text, true), EJSONParseException);
  }
  // A surrogate pair is one character and reads back unchanged.
  const auto pair = TJSONValue::ParseJSONValue("\"\\ud83d\\ude00\"");
  ASSERT_NE(pair, nullptr);
  // D83D and DE00 combine to 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which is these four bytes
  // in UTF-8.
  EXPECT_EQ(pair->Value(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(TJSONValue::ParseJSONValue(pair->ToJSON())->Value(), pair->Value());
  // A NUL byte inside the text is not taken as its end.
  EXPECT_EQ(TJSONValue::ParseJSONValue(std::string("{}\0{", 4)), nullptr);
  // An empty view without a pointer (an empty buffer's data()) is empty text, nothing worse.
  EXPECT_EQ(TJSONValue::ParseJSONValue(std::string_view()), nullptr);
  EXPECT_THROW(TJSONValue::ParseJSONValue(std::string_view(), true), EJSONParseException);
}

TEST(JsonTest, NestingIsBounded) {
  const int ok = TJSONValue::MaxDepth;
  // The limit is inclusive: exactly MaxDepth nested arrays still parse.
  EXPECT_NE(TJSONValue::ParseJSONValue(std::string(ok, '[') + std::string(ok, ']')), nullptr);
  const int deep = 100000;
  // The brackets balance, so depth is the only reason to refuse this text.
  EXPECT_EQ(TJSONValue::ParseJSONValue(std::string(deep, '[') + std::string(deep, ']')), nullptr);
  try {
    // Here the closing brackets are missing too. The message must still name the depth, so the
    // parser has to give up at the limit and not at the end of the text.
    TJSONValue::ParseJSONValue(std::string(deep, '['), true);
    FAIL() << "expected an error";
  } catch (const EJSONParseException& e) {
    EXPECT_NE(std::string(e.what()).find("too deep"), std::string::npos);
  }
}

TEST(JsonTest, NumbersConvertWithEnUsTextUnderAnyLocale) {
  // A comma-decimal locale must not change the text.
  Testing::TCommaDecimalLocale German;

  // The expected exponent form is a capital E without a plus sign, and a whole value such as 100
  // gets no decimal point.
  struct TCase {
    double Value;
    const char* Text;
  } const cases[] = {{2.5, "2.5"}, {-0.125, "-0.125"}, {1e20, "1E20"}, {100, "100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TJSONNumber n(c.Value);
    EXPECT_EQ(n.Value(), c.Text);
    EXPECT_DOUBLE_EQ(n.AsDouble(), c.Value);
  }
  EXPECT_EQ(TJSONNumber(std::int64_t{-9000000000}).Value(), "-9000000000");
  EXPECT_EQ(TJSONNumber::FromText("-9000000000")->AsInt64(), -9000000000);
  // -9000000000 lies below the 32-bit minimum of -2147483648, so AsInt throws where AsInt64
  // succeeds.
  EXPECT_THROW(TJSONNumber::FromText("-9000000000")->AsInt(), EConvertError);
  // A fraction is an error, not something to truncate to 2.
  EXPECT_THROW(TJSONNumber::FromText("2.5")->AsInt(), EConvertError);
  EXPECT_DOUBLE_EQ(TJSONNumber::FromText("1e3")->AsDouble(), 1000.0);
  // The exponent alone makes this float text, although its value, 1000, is whole.
  EXPECT_TRUE(TJSONNumber::FromText("1e3")->IsFloatText());
  EXPECT_FALSE(TJSONNumber::FromText("13")->IsFloatText());
  // The comma stays invalid even while the locale uses it as the decimal separator.
  EXPECT_THROW(TJSONNumber::FromText("1,5"), EConvertError);
  // JSON has no notation for NaN, so the constructor refuses it.
  EXPECT_THROW(TJSONNumber{std::numeric_limits<double>::quiet_NaN()}, EConvertError);
}

TEST(JsonTest, BeautifiedFormIndentsEachLevelAndReadsBack) {
  // Covers an object inside an array, both kinds of empty container, which stay on one line, and a
  // repeated name.
  auto value = TJSONValue::ParseJSONValue(R"({"a":[1,{"b":"x"},[]],"e":{},"n":null,"a":true})");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->Format(),
            "{\n"
            "    \"a\": [\n"
            "        1,\n"
            "        {\n"
            "            \"b\": \"x\"\n"
            "        },\n"
            "        []\n"
            "    ],\n"
            "    \"e\": {},\n"
            "    \"n\": null,\n"
            "    \"a\": true\n"
            "}");
  // Twelve characters reach just past the second line break, to the first blank of the next line's
  // indentation.
  EXPECT_EQ(value->Format(2).substr(0, 12), "{\n  \"a\": [\n ");
  auto back = TJSONValue::ParseJSONValue(value->Format());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->ToJSON(), value->ToJSON());
  EXPECT_EQ(TJSONString("s").Format(), "\"s\"");
  EXPECT_EQ(TJSONArray().Format(), "[]");
}

// A document of many MiB written piece by piece: the pieces, each about a MiB, make the text
// Format writes, across packed numbers, numbers among other values, strings and small objects.
TEST(JsonTest, TextWrittenInPiecesIsTheBeautifiedText) {
  TJSONObject root;
  // The root takes ownership and AddPair returns the stored value, so the array can be filled in
  // place through the returned pointer.
  auto* packed = static_cast<TJSONArray*>(root.AddPair("packed", std::make_unique<TJSONArray>()));
  // Every seventh number is scaled by 0.01, so the run mixes fractions such as 0.07 with whole
  // values.
  for (int i = 0; i < 600000; ++i) packed->AddNumber(i % 7 == 0 ? double(i) * 0.01 : double(i));
  auto* mixed = static_cast<TJSONArray*>(root.AddPair("mixed", std::make_unique<TJSONArray>()));
  for (int i = 0; i < 200000; ++i) {
    // A string at every fifth place breaks the numbers into runs of four. The products reach about
    // 2e11, beyond 32 bits.
    if (i % 5 == 0) mixed->Add(std::make_unique<TJSONString>("s\u00e9" + std::to_string(i)));
    else mixed->AddNumber(std::int64_t(i) * 1000003);
  }
  auto* objects = static_cast<TJSONArray*>(root.AddPair("objects", std::make_unique<TJSONArray>()));
  for (int i = 0; i < 40000; ++i) {
    auto object = std::make_unique<TJSONObject>();
    object->AddPair("name", "node " + std::to_string(i));
    object->AddPair("empty", std::make_unique<TJSONArray>());
    objects->Add(std::move(object));
  }
  // One value of 3 MiB, far longer than a piece is meant to be.
  root.AddPair("long", std::string(3 << 20, 'x'));
  for (const int indentation : {0, 4}) {
    SCOPED_TRACE(indentation);
    const std::string whole = root.Format(indentation);
    // Guards the test itself: a small document could fit in one piece and prove nothing about
    // joining.
    ASSERT_GT(whole.size(), std::size_t(8) << 20);
    std::string joined;
    std::size_t pieces = 0, large = 0;
    root.FormatTo(indentation, [&](std::string_view piece) {
      ++pieces;
      // A piece passes a MiB by at most the value it ended with: only the long text's does much.
      large += piece.size() > (std::size_t(3) << 19);
      joined += piece;
    });
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
    EXPECT_TRUE(joined == whole);
    // At least one piece per 2 MiB: a text of 8 MiB needs four or more.
    EXPECT_GE(pieces, whole.size() >> 21);
    // Just one piece may pass 1.5 MiB, the one that carries the long string.
    EXPECT_EQ(large, 1u);
  }
}

TEST(JsonTest, ASCIIOutputEscapesEverythingAbove127) {
  TJSONObject obj;
  obj.AddPair("k\xC3\xA4", std::string("\xE2\x82\xAC \xF0\x9F\x98\x80 /\"\x01"));
  // C3 lacks its continuation byte and FF never occurs in UTF-8. Each becomes one U+FFFD, and the
  // parenthesis between them survives.
  obj.AddPair("bad", std::string("\xC3(\xFF"));
  const std::string ascii = obj.ToJSON({TJSONOutputOption::EncodeAbove127});
  // The euro sign fits one escape, while the character above U+FFFF needs a surrogate pair. The
  // slash is left as it is.
  EXPECT_EQ(ascii, R"({"k\u00e4":"\u20ac \ud83d\ude00 /\"\u0001","bad":"\ufffd(\ufffd"})");
  auto back = TJSONValue::ParseJSONValue(ascii);
  ASSERT_NE(back, nullptr);
  auto* o = dynamic_cast<TJSONObject*>(back.get());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->Pairs(0)->JsonString(), "k\xC3\xA4");
  // Only the first pair is compared with its source: the replaced bytes of "bad" cannot be
  // recovered.
  EXPECT_EQ(o->Pairs(0)->JsonValue()->Value(), std::string("\xE2\x82\xAC \xF0\x9F\x98\x80 /\"\x01"));
  // E2 is the first byte of the euro sign in UTF-8; the indented form must escape it as well.
  EXPECT_EQ(obj.Format(4, {TJSONOutputOption::EncodeAbove127}).find('\xE2'), std::string::npos);
  // Without the option the text stays UTF-8.
  EXPECT_NE(obj.ToJSON().find("\xE2\x82\xAC"), std::string::npos);
}

TEST(JsonTest, LastValueOfARepeatedName) {
  auto value = TJSONValue::ParseJSONValue(R"({"Type":"A","x":1,"Type":"B"})");
  // A failed parse also ends at the assertion below, since dynamic_cast of a null pointer gives
  // null.
  auto* obj = dynamic_cast<TJSONObject*>(value.get());
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->GetValue("Type")->Value(), "A");
  EXPECT_EQ(obj->GetLastValue("Type")->Value(), "B");
  // For a name that occurs once, the last value is also the first.
  EXPECT_EQ(obj->GetLastValue("x")->Value(), "1");
  // Names match by exact case.
  EXPECT_EQ(obj->GetLastValue("type"), nullptr);
}

}  // namespace
}  // namespace Vexaris
