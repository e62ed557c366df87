// The text reader against a reference: RapidJSON's SAX reader with the rules the object model
// adds (nesting bound, no lone surrogates) decides what is JSON and gives the compact text and
// the error message; our reader must agree on every text. Then what arrays the reader packs
// do: objects made on request (from several threads at once), changes after reading, values
// read in runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rtl/RapidJsonReader.h"

#include "rtl/Json.h"

#include "support/HeapCount.h"

namespace Vexaris {
namespace {

struct TReference {
  std::optional<std::string> Text;  // compact text when the input is JSON
  std::string Message;              // else the parse error's message
};

// Writes the compact text of what RapidJSON reads, as our writer writes it.
class TReferenceWriter {
public:
  std::string Out;
  bool TooDeep = false, Surrogate = false;

  bool Null() { return Leaf("null"); }
  bool Bool(bool AValue) { return Leaf(AValue ? "true" : "false"); }
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* AText, rapidjson::SizeType ALength, bool) { return Leaf(std::string_view(AText, ALength)); }
  bool String(const char* AText, rapidjson::SizeType ALength, bool) {
    if (HasSurrogate(AText, ALength)) return false;
    Before();
    JSONQuoteString(Out, std::string_view(AText, ALength));
    return true;
  }
  bool Key(const char* AText, rapidjson::SizeType ALength, bool) {
    if (HasSurrogate(AText, ALength)) return false;
    if (FOpen.back()++ > 0) Out += ',';
    JSONQuoteString(Out, std::string_view(AText, ALength));
    Out += ':';
    FAfterKey = true;
    return true;
  }
  bool StartObject() { return Open('{'); }
  bool EndObject(rapidjson::SizeType) { return Close('}'); }
  bool StartArray() { return Open('['); }
  bool EndArray(rapidjson::SizeType) { return Close(']'); }

private:
  void Before() {
    if (FAfterKey) FAfterKey = false;
    else if (!FOpen.empty() && FOpen.back()++ > 0) Out += ',';
  }
  bool Leaf(std::string_view AText) {
    Before();
    Out += AText;
    return true;
  }
  bool Open(char ABracket) {
    if (static_cast<int>(FOpen.size()) >= TJSONValue::MaxDepth) {
      TooDeep = true;
      return false;
    }
    Before();
    Out += ABracket;
    FOpen.push_back(0);
    return true;
  }
  bool Close(char ABracket) {
    FOpen.pop_back();
    Out += ABracket;
    return true;
  }
  bool HasSurrogate(const char* AText, rapidjson::SizeType ALength) {
    for (rapidjson::SizeType i = 0; i + 1 < ALength; ++i)
      if (static_cast<unsigned char>(AText[i]) == 0xED && static_cast<unsigned char>(AText[i + 1]) >= 0xA0) Surrogate = true;
    return Surrogate;
  }

  std::vector<int> FOpen;  // elements so far of each open container
  bool FAfterKey = false;
};

TReference ReferenceRead(std::string_view AText) {
  TReference result;
  if (const std::size_t nul = AText.find('\0'); nul != std::string_view::npos) {
    result.Message = "Invalid character in JSON text at offset " + std::to_string(nul);
    return result;
  }
  TReferenceWriter writer;
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(AText.data(), AText.size());
  const rapidjson::ParseResult parsed =
      reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag>(
          stream, writer);
  if (!parsed.IsError()) {
    result.Text = writer.Out;
    return result;
  }
  const std::string reason = writer.TooDeep     ? "JSON nesting too deep"
                             : writer.Surrogate ? "Invalid surrogate in \\u escape"
                                                : rapidjson::GetParseError_En(parsed.Code());
  result.Message = reason + " at offset " + std::to_string(parsed.Offset());
  return result;
}

// Our reader agrees with the reference on ATtext: the same verdict, the same text (also through
// the clone and the beautified form, which make every element's object), the same message.
void ExpectAgrees(const std::string& AText) {
  SCOPED_TRACE(testing::Message() << "text: \"" << AText << "\"");
  const TReference expected = ReferenceRead(AText);
  const std::unique_ptr<TJSONValue> value = TJSONValue::ParseJSONValue(AText);
  ASSERT_EQ(value != nullptr, expected.Text.has_value());
  if (value) {
    EXPECT_EQ(value->ToJSON(), *expected.Text);
    EXPECT_EQ(value->Clone()->ToJSON(), *expected.Text);
    const std::unique_ptr<TJSONValue> again = TJSONValue::ParseJSONValue(value->Format());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->ToJSON(), *expected.Text);
    EXPECT_EQ(value->ToJSON(), *expected.Text);  // after every object was made
    return;
  }
  try {
    TJSONValue::ParseJSONValue(AText, true);
    ADD_FAILURE() << "no error raised";
  } catch (const EJSONParseException& e) {
    EXPECT_EQ(std::string(e.what()), expected.Message);
  }
}

TEST(JsonReader, AgreesWithTheReferenceOnEdgeCases) {
  const std::string digits310(310, '7');
  const std::vector<std::string> cases = {
      // Numbers: the grammar, the packed and the kept texts, the double range's edge.
      "0", "-0", "-", "+1", "01", "-01", "1.", ".5", "1.e5", "1e", "1e+", "1E-", "0.050", "-0.000", "1E5",
      "[1e99,1e+99,1e100,1e308,1e309,0.1e309,10e308,1e-400,1e0000000000000000308]",
      "[12345678901234567,123456789012345678,1234567890123456789,12345678901234567890,9007199254740993]",
      "[" + digits310 + "]", digits310 + ".5", "[-" + digits310 + "e1]", "[1,-2.5,3]", "[ 1 , 2 ]", "[1 2]", "[1,]",
      "[1,,2]", "[-]", "[1,-]", "[0x1]", "[1,2", "[1,2,",
      // Strings: escapes, UTF-8 (overlong, surrogates, beyond U+10FFFF, cut short), controls.
      R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u0000\u001f\u00e4\u20AC")", R"("\ud83d\ude00")", R"("\ud83d")",
      R"("\ud83dx")", R"("\ud83d\u0041")", R"("\ude00")", R"("\u12")", R"("\u12g4")", R"("\x")", "\"a\x01\"",
      "\"a\x7f\"", "\"\xC3\xA4\"", "\"\xC0\x80\"", "\"\xC1\xBF\"", "\"\xE0\x80\x80\"", "\"\xE0\xA0\x80\"",
      "\"\xED\x9F\xBF\"", "\"\xED\xA0\x80\"", "\"\xF0\x8F\xBF\xBF\"", "\"\xF0\x90\x80\x80\"", "\"\xF4\x8F\xBF\xBF\"",
      "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xC3\"", "\"\xE2\x82\"", "\"\x80\"", "\"abc", "\xEF\xBB\xBF{}",
      // Structures: empty, nested, mixed arrays turning numbers into objects, names.
      "[]", "{}", "[[]]", "[[],[1],[[2]]]", " \t\r\n[ \t\r\n1 \t\r\n] \t\r\n", "[1,2,\"a\",3,[4,5],{\"b\":[6]},7]",
      "[\"a\",1,2]", "[[1,2],3]", "[1,[2,3],4]", "{\"a\":1,\"a\":[1,2],\"\":{}}", "{\"a\" 1}", "{\"a\":}", "{\"a\":1,}",
      "{,}", "{1:2}", "{\"a\":1 \"b\":2}", "[true,false,null]", "tru", "nul", "truex", "[true,]", "{} {}", "[] x", "",
      " ", std::string("[1]\0", 4), "[\"\xED\xA0\x80\"]", "{\"\\udc00\":1}",
      // Nesting at and beyond the bound.
      std::string(512, '[') + std::string(512, ']'), std::string(513, '[') + std::string(513, ']'),
      std::string(511, '[') + "[1,2]" + std::string(511, ']'), std::string(600, '['),
  };
  for (const std::string& text : cases) ExpectAgrees(text);
}

// Random documents of every kind of value, half of them then broken a few bytes at a time.
std::string RandomDocument(std::mt19937& ARandom, int ADepth) {
  const auto pick = [&](int AChoices) { return int(ARandom() % unsigned(AChoices)); };
  static const char* const Numbers[] = {"0", "-0", "7", "-12", "3.25", "0.001", "-1.5e3", "2E-7", "1e+2",
                                        "123456789012345678", "9007199254740993", "4294901760", "-2147483649"};
  static const char* const Strings[] = {"\"\"", "\"a\"", "\"\\n\\u00e4\\ud83d\\ude00\"", "\"\xC3\xA4\xE2\x82\xAC\"",
                                        "\"q\\\"\\\\\""};
  switch (ADepth > 3 ? pick(4) : pick(7)) {
    case 0: case 1: return Numbers[pick(int(std::size(Numbers)))];
    case 2: return Strings[pick(int(std::size(Strings)))];
    case 3: return pick(3) == 0 ? "true" : pick(2) ? "null" : "false";
    case 4: case 5: {
      // Mostly numbers, as mesh data is; now and then another kind among them.
      std::string text = "[";
      const int count = pick(6);
      const bool numbersOnly = pick(2) == 0;
      for (int i = 0; i < count; ++i) {
        if (i) text += pick(4) ? "," : " , ";
        text += numbersOnly || pick(3) ? Numbers[pick(int(std::size(Numbers)))] : RandomDocument(ARandom, ADepth + 1);
      }
      return text + "]";
    }
    default: {
      std::string text = "{";
      const int count = pick(4);
      for (int i = 0; i < count; ++i) text += (i ? ",\"" : "\"") + std::to_string(pick(3)) + "\":" + RandomDocument(ARandom, ADepth + 1);
      return text + "}";
    }
  }
}

TEST(JsonReader, AgreesWithTheReferenceOnRandomAndBrokenDocuments) {
  std::mt19937 random(20261214);
  static const char Breaking[] = "[]{},:\"\\-+.eE019 \tu/tn\x01\x80\xC3\xED\xF4";
  for (int round = 0; round < 6000; ++round) {
    std::string text = RandomDocument(random, 0);
    if (round % 2 == 1 && !text.empty()) {
      for (int k = 0, edits = 1 + int(random() % 3); k < edits; ++k) {
        const std::size_t at = random() % (text.size() + 1);
        const char c = Breaking[random() % (sizeof(Breaking) - 1)];
        switch (random() % 3) {
          case 0: if (at < text.size()) text.erase(at, 1); break;
          case 1: text.insert(at, 1, c); break;
          default: if (at < text.size()) text[at] = c; break;
        }
      }
    }
    ExpectAgrees(text);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
}

TEST(JsonReader, NumbersOfAReadArrayAreMadeOnceForEveryThread) {
  std::string text = "[";
  for (int i = 0; i < 2000; ++i) text += (i ? "," : "") + std::to_string(i) + ".5";
  text += "]";
  for (int round = 0; round < 20; ++round) {
    const auto parsed = TJSONValue::ParseJSONValue(text);
    const auto* array = JSONCast<TJSONArray>(parsed.get());
    ASSERT_NE(array, nullptr);
    constexpr int Threads = 6;
    std::vector<std::vector<const TJSONValue*>> seen(Threads);
    std::latch start(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (std::size_t i = 0; i < array->Count(); ++i) seen[std::size_t(t)].push_back(array->Items(i));
      });
    for (std::thread& thread : threads) thread.join();
    for (int t = 1; t < Threads; ++t) ASSERT_EQ(seen[std::size_t(t)], seen[0]);
    EXPECT_EQ(seen[0][1999]->Value(), "1999.5");
  }
}

TEST(JsonReader, ChangesAfterReadingKeepTheElementsHandedOut) {
  struct TCase {
    const char* Text;
    std::size_t Handed;  // element asked for before the change (Count() when none)
    const char* After;
  } const cases[] = {
      {"[7]", 0, "[7,4,\"x\"]"},
      {"[1.5,2,3e5]", 2, "[1.5,2,3e5,4,\"x\"]"},
      {"[1.5,2,3e5]", 3, "[1.5,2,3e5,4,\"x\"]"},
      {"[1,2]", 2, "[1,2,4,\"x\"]"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    auto parsed = TJSONValue::ParseJSONValue(c.Text);
    auto* array = JSONCast<TJSONArray>(parsed.get());
    ASSERT_NE(array, nullptr);
    const auto clone = parsed->Clone();
    const TJSONValue* handed = array->Items(c.Handed);
    const std::string text = handed ? handed->Value() : std::string();
    array->AddNumber(std::int32_t(4));
    array->Add(std::make_unique<TJSONString>("x"));
    if (handed) {
      EXPECT_EQ(array->Items(c.Handed), handed);
      EXPECT_EQ(handed->Value(), text);
    }
    EXPECT_EQ(array->ToJSON(), c.After);
    // The clone is a copy of its own.
    EXPECT_EQ(clone->ToJSON(), TJSONValue::ParseJSONValue(c.Text)->ToJSON());
  }
}

TEST(JsonReader, RunsOfNumbersReadAsTheirObjectsConvert) {
  const auto parsed = TJSONValue::ParseJSONValue("[1,-2.5,1e3,0.1,123456789012345678,-0,9007199254740993,3,1e-400,2]");
  const auto* array = JSONCast<TJSONArray>(parsed.get());
  ASSERT_NE(array, nullptr);
  double doubles[16];
  std::int64_t integers[16];
  // Runs stop where the number's own conversion would refuse or take another path: for doubles
  // beyond 2^53 digits and below the smallest double, for integers anything but integer text.
  struct TRun {
    std::size_t First, Doubles, Integers;
  } const runs[] = {{0, 6, 1}, {1, 5, 0}, {2, 4, 0}, {3, 3, 0}, {4, 2, 4}, {5, 1, 3},
                    {6, 0, 2}, {7, 1, 1}, {8, 0, 0}, {9, 1, 1}, {10, 0, 0}};
  for (const TRun& run : runs) {
    SCOPED_TRACE(run.First);
    ASSERT_EQ(array->ReadDoubles(run.First, 16, doubles), run.Doubles);
    ASSERT_EQ(array->ReadIntegers(run.First, 16, integers), run.Integers);
    for (std::size_t i = 0; i < run.Doubles; ++i) {
      const auto* number = JSONCast<TJSONNumber>(array->Items(run.First + i));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(doubles[i]), std::bit_cast<std::uint64_t>(number->AsDouble()));
    }
    for (std::size_t i = 0; i < run.Integers; ++i)
      EXPECT_EQ(integers[i], JSONCast<TJSONNumber>(array->Items(run.First + i))->AsInt64());
  }
  EXPECT_EQ(array->ReadDoubles(0, 1, doubles), 1u);
  // Arrays holding objects are read through them.
  const auto mixed = TJSONValue::ParseJSONValue("[1,\"a\"]");
  EXPECT_EQ(JSONCast<TJSONArray>(mixed.get())->ReadDoubles(0, 16, doubles), 0u);
  TJSONArray built;
  built.AddNumber(std::int32_t(1));
  EXPECT_EQ(built.ReadIntegers(0, 16, integers), 0u);
}

TEST(JsonReader, ReadNumbersCostFourOrEightBytesEach) {
#ifndef VEXARIS_TEST_HEAP_HOOKS
  GTEST_SKIP() << "heap use is measured through the address sanitizer's hooks";
#else
  // Indices and short decimals fit four bytes; 17 significant digits take eight; one number
  // with an exponent keeps its text (and the whole array eight bytes a number).
  struct TCase {
    const char* Name;
    std::string (*Number)(int);
    std::int64_t Bytes;  // per number
  } const cases[] = {
      {"indices", [](int AIndex) { return std::to_string(AIndex * 7); }, 4},
      {"short decimals", [](int AIndex) { return std::to_string(AIndex % 1000) + ".25"; }, 4},
      {"long decimals", [](int AIndex) { return "-0.0" + std::to_string(998334166468282 + AIndex); }, 8},
      {"one exponent", [](int AIndex) { return AIndex == 5 ? std::string("1.5E-7") : std::to_string(AIndex); }, 8},
  };
  for (const TCase& c : cases) {
    for (const int count : {10000, 40000}) {
      SCOPED_TRACE(testing::Message() << c.Name << ", " << count);
      std::string text = "[";
      for (int i = 0; i < count; ++i) text += (i ? "," : "") + c.Number(i);
      text += "]";
      std::unique_ptr<TJSONValue> parsed;
      const Testing::THeapUse use = Testing::HeapUseOf([&] { parsed = TJSONValue::ParseJSONValue(text); });
      EXPECT_EQ(parsed->ToJSON(), text);
      EXPECT_LE(use.Held, c.Bytes * count + std::int64_t(sizeof(TJSONArray)) + 64);
      // The reader's own list grows by doubling; the array takes one list of its own.
      EXPECT_LE(use.Blocks, 24);
    }
  }
#endif
}

}  // namespace
}  // namespace Vexaris
