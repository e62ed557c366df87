// The object model's numbers and arrays: texts kept exactly in their compact form, arrays that
// mix numbers with other values, and the heap a number costs (mesh documents hold millions).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Format.h"
#include "rtl/Json.h"

#include "support/HeapCount.h"

namespace Vexaris {
namespace {

TEST(JsonNumbers, TextsOfEveryLengthAndCharacterComeBackExactly) {
  // Around the length kept inside the number (28) and well beyond it; every character a
  // number text can hold.
  const std::vector<std::string> texts = {
      "0", "-0", "7", "-1.5E-7", "1e+300", "12345678901234567890", "0.841470956802368",
      "-1.23456789012345E-300", "1234567890123456789012345678", "-1234567890123456789012345678",
      "12345678901234567890123456789", "1.0000000000000000000000000000000000001e-5",
      std::string(100, '9')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(TJSONNumber::FromText(text)->Value(), text);
    TJSONArray array;
    array.AddNumberText(text);
    array.Add(TJSONNumber::FromText(text));
    EXPECT_EQ(array.ToJSON(), "[" + text + "," + text + "]");
    const auto parsed = TJSONValue::ParseJSONValue("[" + text + ", " + text + "]");
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->ToJSON(), "[" + text + "," + text + "]");
    EXPECT_EQ(parsed->Clone()->ToJSON(), parsed->ToJSON());
    TJSONNumber::TTextBuffer scratch;
    EXPECT_EQ(static_cast<TJSONArray*>(parsed.get())->Items(1)->Kind(), TJSONKind::Number);
    EXPECT_EQ(static_cast<TJSONNumber*>(static_cast<TJSONArray*>(parsed.get())->Items(1))->Text(scratch), text);
  }
  // Numbers made in place read as the ones made on their own.
  TJSONArray array;
  EXPECT_EQ(array.AddNumber(std::int32_t(-2147483647 - 1))->Value(), TJSONNumber(std::int32_t(-2147483647 - 1)).Value());
  EXPECT_EQ(array.AddNumber(std::int64_t(-9000000000))->AsInt64(), -9000000000);
  EXPECT_EQ(array.AddNumber(0.1)->Value(), TJSONNumber(0.1).Value());
  EXPECT_THROW(array.AddNumber(std::numeric_limits<double>::infinity()), EConvertError);
  EXPECT_THROW(array.AddNumberText("1,5"), EConvertError);
  EXPECT_THROW(array.AddNumberText("+1"), EConvertError);
  EXPECT_EQ(array.Count(), 3u);
  EXPECT_EQ(array.ToJSON(), "[-2147483648,-9000000000,0.1]");
}

TEST(JsonNumbers, ArraysMixingNumbersAndOtherValuesKeepOrderAndPointers) {
  TJSONArray array;
  array.Reserve(2);
  std::vector<const TJSONValue*> handed;
  for (int i = 0; i < 40; ++i) {
    // Numbers first (past the reserved room), then every third element another kind.
    if (i >= 10 && i % 3 == 0) handed.push_back(array.Add(std::make_unique<TJSONString>("s" + std::to_string(i))));
    else if (i == 20) handed.push_back(array.Add(nullptr));
    else handed.push_back(array.AddNumber(std::int32_t(i)));
  }
  ASSERT_EQ(array.Count(), 40u);
  std::string expected = "[";
  std::size_t index = 0;
  for (const auto& element : array) {
    // Pointers handed out while the array grew still name their element.
    EXPECT_EQ(element.get(), handed[index]);
    EXPECT_EQ(array.Items(index), handed[index]);
    if (index > 0) expected += ',';
    const int i = int(index);
    expected += i >= 10 && i % 3 == 0 ? "\"s" + std::to_string(i) + "\"" : i == 20 ? "null" : std::to_string(i);
    ++index;
  }
  expected += "]";
  EXPECT_EQ(index, 40u);
  EXPECT_EQ(array.Items(40), nullptr);
  EXPECT_EQ(array.ToJSON(), expected);
  EXPECT_EQ(array.Clone()->ToJSON(), expected);
  const auto parsed = TJSONValue::ParseJSONValue(expected);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->Format(2), array.Format(2));
}

// Arrays of numbers alone are written from their blocks: across the first block, the doubling
// ones and the fixed-size ones, with texts of odd and even length, texts kept on the heap, and
// text already in front of the array.
TEST(JsonNumbers, NumberArraysWriteEveryBlockInOrder) {
  const auto textOf = [](int AIndex) -> std::string {
    if (AIndex % 997 == 5) return "-1.0000000000000000000000000000000000001e-5";  // beyond the packed length
    if (AIndex % 3 == 0) return std::to_string(AIndex);
    return "-" + std::to_string(AIndex) + ".5E-3";
  };
  for (const int count : {0, 1, 2, 5, 4097, 20000}) {
    for (const std::size_t reserve : {std::size_t(0), std::size_t(3), std::size_t(count)}) {
      SCOPED_TRACE(std::to_string(count) + " numbers, reserved " + std::to_string(reserve));
      TJSONObject object;
      object.AddPair("Name", "mesh");
      auto* array = static_cast<TJSONArray*>(object.AddPair("Positions", std::make_unique<TJSONArray>()));
      array->Reserve(reserve);
      std::string expected = "{\"Name\":\"mesh\",\"Positions\":[";
      for (int i = 0; i < count; ++i) {
        array->AddNumberText(textOf(i));
        expected += (i > 0 ? "," : "") + textOf(i);
      }
      expected += "]}";
      EXPECT_EQ(object.ToJSON(), expected);
      const auto parsed = TJSONValue::ParseJSONValue(expected);
      ASSERT_NE(parsed, nullptr);
      EXPECT_EQ(parsed->ToJSON(), expected);
    }
  }
}

[[maybe_unused]] std::string NumbersText(int ACount) {
  std::string text = "{\"Positions\":[";
  for (int i = 0; i < ACount; ++i) {
    if (i > 0) text += ',';
    text += i % 2 ? "0.841470956802368" : std::to_string(i);
  }
  return text + "]}";
}

TEST(JsonNumbers, ANumberCostsNoHeapObjectOfItsOwn) {
#ifndef VEXARIS_TEST_HEAP_HOOKS
  GTEST_SKIP() << "heap use is measured through the address sanitizer's hooks";
#else
  // Parsed, made in place and copied, at two sizes: the allocations must not grow with the
  // count of numbers (blocks double), and the tree holds at most 32 bytes a number (the
  // numbers' text is 12 bytes a number on average here).
  for (const int count : {10000, 40000}) {
    SCOPED_TRACE(count);
    const std::string text = NumbersText(count);
    std::unique_ptr<TJSONValue> parsed;
    const Testing::THeapUse parse = Testing::HeapUseOf([&] { parsed = TJSONValue::ParseJSONValue(text); });
    ASSERT_NE(parsed, nullptr);
    EXPECT_LT(parse.Blocks, 100);
    EXPECT_LE(parse.Held, 32 * std::int64_t(count));

    // Made in place, with the room reserved as writers do, and without (blocks double).
    for (const bool reserve : {true, false}) {
      std::unique_ptr<TJSONArray> made;
      const Testing::THeapUse make = Testing::HeapUseOf([&] {
        made = std::make_unique<TJSONArray>();
        if (reserve) made->Reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) made->AddNumber(i % 2 ? 0.841470956802368 : double(i));
      });
      EXPECT_LT(make.Blocks, 100);
      EXPECT_LE(make.Held, (reserve ? 32 : 48) * std::int64_t(count));
    }

    std::unique_ptr<TJSONValue> copy;
    const Testing::THeapUse clone = Testing::HeapUseOf([&] { copy = parsed->Clone(); });
    EXPECT_LT(clone.Blocks, 100);
    EXPECT_LE(clone.Held, 32 * std::int64_t(count));
    EXPECT_EQ(copy->ToJSON(), text);

    // Writing appends into the one text (its growth only).
    std::string written;
    const Testing::THeapUse write = Testing::HeapUseOf([&] { written = parsed->ToJSON(); });
    EXPECT_LT(write.Blocks, 100);
    EXPECT_EQ(written, text);
  }
#endif
}

TEST(JsonNumbers, WritingManyArraysGrowsOneTextGeometrically) {
#ifndef VEXARIS_TEST_HEAP_HOOKS
  GTEST_SKIP() << "heap use is measured through the address sanitizer's hooks";
#else
  // Each array of numbers measures its text and makes room for it at once. A vertex-index map
  // has one small array per entry: the room must still grow geometrically, and no array may
  // take a text of its own, or the document allocates and copies once per array.
  for (const int arrays : {1000, 4000}) {
    SCOPED_TRACE(arrays);
    TJSONObject map;
    for (int i = 0; i < arrays; ++i) {
      auto* list = static_cast<TJSONArray*>(map.AddPair(std::to_string(i), std::make_unique<TJSONArray>()));
      for (int k = 0; k < 8; ++k) list->AddNumber(std::int32_t(1000000 * k + i));
    }
    std::string written;
    const Testing::THeapUse write = Testing::HeapUseOf([&] { written = map.ToJSON(); });
    EXPECT_LT(write.Blocks, 40);
    EXPECT_LE(write.Peak, 3 * std::int64_t(written.size()));
    const std::string first = "{\"0\":[0,1000000,2000000,3000000,4000000,5000000,6000000,7000000],";
    EXPECT_EQ(written.substr(0, first.size()), first);
  }
#endif
}

// A document of every kind of value: names and strings with each escape and text above 127,
// numbers kept inside the object and on the heap, numbers made from values, mixed, empty and
// nested containers.
[[maybe_unused]] std::unique_ptr<TJSONArray> MixedDocument(int AUnits) {
  std::string controls;
  for (char c = 0; c < 0x20; ++c) controls += c;
  const std::string texts[] = {"plain", "\"quoted\" \\back\\slash/", controls, "\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", ""};
  auto document = std::make_unique<TJSONArray>();
  for (int unit = 0; unit < AUnits; ++unit) {
    auto* object = static_cast<TJSONObject*>(document->Add(std::make_unique<TJSONObject>()));
    const std::string& text = texts[std::size_t(unit) % std::size(texts)];
    object->AddPair(text + std::to_string(unit), text);
    object->AddPair("\n", std::make_unique<TJSONBool>(unit % 2 == 0));
    object->AddPair("null", std::make_unique<TJSONNull>());
    object->AddPair("empty", std::make_unique<TJSONObject>());
    auto* numbers = static_cast<TJSONArray*>(object->AddPair("numbers", std::make_unique<TJSONArray>()));
    numbers->AddNumber(double(unit) / 7);
    numbers->AddNumber(std::int64_t(-unit) * 1000003);
    numbers->AddNumberText("-1.0000000000000000000000000000000000001e-5");
    object->AddPair("one", std::make_unique<TJSONNumber>(1e-300 * unit));
    auto* mixed = static_cast<TJSONArray*>(object->AddPair("mixed", std::make_unique<TJSONArray>()));
    mixed->AddNumber(std::int32_t(unit));
    mixed->Add(std::make_unique<TJSONString>(text));
    mixed->Add(std::make_unique<TJSONArray>());
    mixed->Add(std::make_unique<TJSONBool>(false));
    auto* nested = static_cast<TJSONObject*>(mixed->Add(std::make_unique<TJSONObject>()));
    auto* deeper = static_cast<TJSONArray*>(nested->AddPair(text, std::make_unique<TJSONArray>()));
    deeper->Add(std::make_unique<TJSONArray>());
    deeper->Add(std::make_unique<TJSONString>(controls));
  }
  return document;
}

TEST(JsonNumbers, CompactTextIsWrittenIntoOneAllocationOfItsSize) {
#ifndef VEXARIS_TEST_HEAP_HOOKS
  GTEST_SKIP() << "heap use is measured through the address sanitizer's hooks";
#else
  // The text is measured before it is written: whatever the document holds, the writer takes
  // one allocation of exactly the text (and its terminator), never a regrown one.
  for (const int units : {50, 400}) {
    SCOPED_TRACE(units);
    const std::unique_ptr<TJSONArray> document = MixedDocument(units);
    std::string written;
    const Testing::THeapUse write = Testing::HeapUseOf([&] { written = document->ToJSON(); });
    EXPECT_EQ(write.Held, std::int64_t(written.size()) + 1);
    EXPECT_LE(write.Peak, std::int64_t(written.size()) + 1 + 1024);  // the measurer's small stack
    // The same text as the writer of the optioned form (which does not measure), and as the
    // text read back and written again.
    const auto parsed = TJSONValue::ParseJSONValue(written);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->ToJSON(), written);
    EXPECT_EQ(document->ToJSON({}), written);
  }
#endif
}

TEST(JsonNumbers, RunsOfSinglesAndIntegersGiveTheTextsOfSingleAdds) {
  // Texts of every length the writers make (past 16 characters too), over block borders, in
  // arrays of numbers alone and in mixed ones.
  const std::vector<float> floats = {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, -0.4794255495f, 1e-5f, -1e-4f, 0.001f,
                                     std::numeric_limits<float>::min(), -std::numeric_limits<float>::max(),
                                     std::numeric_limits<float>::denorm_min(), 123456.789f, 1e15f, -1e16f,
                                     16777217.0f, 3.0e-39f};
  const std::vector<std::int64_t> integers = {0, -1, 7, 4294967295, -2147483648, 1000000,
                                              std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::int64_t>::max()};
  for (const bool mixed : {false, true}) {
    for (const std::size_t count : {std::size_t(17), std::size_t(9000)}) {
      SCOPED_TRACE(testing::Message() << "mixed " << mixed << ", count " << count);
      std::vector<float> someFloats;
      std::vector<std::int64_t> someIntegers;
      for (std::size_t i = 0; i < count; ++i) {
        someFloats.push_back(floats[i % floats.size()]);
        someIntegers.push_back(integers[i % integers.size()]);
      }
      TJSONArray runs, singles;
      for (TJSONArray* array : {&runs, &singles}) {
        if (mixed) array->Add(std::make_unique<TJSONString>("x"));
        else array->Reserve(2 * count);
      }
      EXPECT_EQ(runs.AddSingles(someFloats.data(), count), count);
      EXPECT_EQ(runs.AddIntegers(someIntegers.data(), count), count);
      for (const float value : someFloats) singles.AddNumber(double(value));
      for (const std::int64_t value : someIntegers) singles.AddNumber(value);
      ASSERT_EQ(runs.Count(), singles.Count());
      EXPECT_EQ(runs.ToJSON(), singles.ToJSON());
      for (std::size_t i = mixed ? 1 : 0; i < runs.Count(); i += 97)
        EXPECT_EQ(runs.Items(i)->Value(), singles.Items(i)->Value()) << i;
    }
  }
  // A value without a number text ends the run before it.
  TJSONArray array;
  const float withNaN[] = {1.5f, 2.0f, std::nanf(""), 3.0f};
  EXPECT_EQ(array.AddSingles(withNaN, 4), 2u);
  const float withInfinity[] = {-std::numeric_limits<float>::infinity()};
  EXPECT_EQ(array.AddSingles(withInfinity, 1), 0u);
  // A text that is no number ends the run before it.
  const std::string_view texts[] = {"-0", "2.50", "1,5", "3"};
  EXPECT_EQ(array.AddNumberTexts(texts, 4), 2u);
  EXPECT_EQ(array.ToJSON(), "[1.5,2,-0,2.50]");
}

TEST(JsonNumbers, RunsAddedToArraysInEveryStateKeepElementsTextsAndPointers) {
  // Each start is made twice: one array gets runs, the other the same numbers one at a time.
  // Runs are packed into numbers-only arrays (narrow while they fit, then wide, texts kept
  // outside); arrays holding objects, other values or handed-out numbers get objects.
  struct TStart {
    const char* Name;
    std::function<std::unique_ptr<TJSONArray>()> Make;
    std::size_t Handed;  // index of a number whose pointer is taken before the runs, or npos
  };
  const auto parsed = [](const char* AText) {
    return [AText] {
      std::unique_ptr<TJSONValue> value = TJSONValue::ParseJSONValue(AText);
      return std::unique_ptr<TJSONArray>(static_cast<TJSONArray*>(value.release()));
    };
  };
  constexpr std::size_t None = std::size_t(-1);
  const std::vector<TStart> starts = {
      {"empty", [] { return std::make_unique<TJSONArray>(); }, None},
      {"room asked for", [] { auto a = std::make_unique<TJSONArray>(); a->Reserve(5); return a; }, None},
      {"read, narrow", parsed("[1,2,3]"), None},
      {"read, one number", parsed("[7]"), None},
      {"read, wide with a kept text", parsed("[1.5,12345678901234567,1e5]"), None},
      {"read, a number handed out", parsed("[1,2]"), 1},
      {"objects", [] { auto a = std::make_unique<TJSONArray>(); a->AddNumber(0.5); return a; }, 0},
      {"mixed", [] { auto a = std::make_unique<TJSONArray>(); a->AddNumber(std::int64_t(3)); a->Add(std::make_unique<TJSONString>("x")); return a; }, 0},
  };
  for (const TStart& start : starts) {
    for (const std::size_t count : {std::size_t(3), std::size_t(700)}) {
      SCOPED_TRACE(testing::Message() << start.Name << ", count " << count);
      // Small integers first (narrow), then singles that need eight bytes or a kept text.
      std::vector<std::int64_t> small, large;
      std::vector<float> floats;
      for (std::size_t i = 0; i < count; ++i) {
        small.push_back(std::int64_t(i));
        large.push_back(i % 3 == 0 ? std::numeric_limits<std::int64_t>::min() + std::int64_t(i) : -std::int64_t(i) * 1000003);
        floats.push_back(i % 4 == 0 ? 1e-7f * float(i + 1) : 0.123456789f * float(i) - 5.0f);
      }
      std::unique_ptr<TJSONArray> runs = start.Make(), singles = start.Make();
      const TJSONValue* handed = start.Handed == None ? nullptr : runs->Items(start.Handed);
      const std::string handedText = handed ? handed->Value() : "";
      EXPECT_EQ(runs->AddIntegers(small.data(), count), count);
      EXPECT_EQ(runs->AddSingles(floats.data(), count), count);
      EXPECT_EQ(runs->AddIntegers(large.data(), count), count);
      // Texts the other runs do not make: negative zero, kept zeros, an exponent, 20 digits.
      const std::string_view texts[] = {"-0", "0.50", "-1E-7", "12345678901234567890"};
      EXPECT_EQ(runs->AddNumberTexts(texts, std::size(texts)), std::size(texts));
      for (const std::int64_t value : small) singles->AddNumber(value);
      for (const float value : floats) singles->AddNumber(double(value));
      for (const std::int64_t value : large) singles->AddNumber(value);
      for (const std::string_view text : texts) singles->AddNumberText(text);
      ASSERT_EQ(runs->Count(), singles->Count());
      EXPECT_EQ(runs->ToJSON(), singles->ToJSON());
      EXPECT_EQ(runs->Clone()->ToJSON(), singles->ToJSON());
      if (handed) {
        EXPECT_EQ(runs->Items(start.Handed), handed);
        EXPECT_EQ(handed->Value(), handedText);
      }
      // A single add after the runs, and the objects made on request, agree too.
      runs->AddNumberText("4.25");
      singles->AddNumberText("4.25");
      EXPECT_EQ(runs->ToJSON(), singles->ToJSON());
      for (std::size_t i = 0; i < runs->Count(); ++i) ASSERT_EQ(runs->Items(i)->Value(), singles->Items(i)->Value()) << i;
    }
  }
}

TEST(JsonNumbers, RunsKeepFourOrEightBytesANumber) {
#ifndef VEXARIS_TEST_HEAP_HOOKS
  GTEST_SKIP() << "heap use is measured through the address sanitizer's hooks";
#else
  // As read arrays keep them: indices in four bytes, decimals of up to 17 digits in eight, in
  // one list of the room asked for; without it, the list grows to at most twice the count.
  constexpr std::size_t Count = 20000;
  std::vector<std::int64_t> indices(Count);
  std::vector<float> floats(Count);
  for (std::size_t i = 0; i < Count; ++i) {
    indices[i] = std::int64_t(i * 7);
    floats[i] = 0.3183099f * float(i) - 1000.0f;
  }
  // The process-wide format settings are made on first use: not part of any array's cost.
  TJSONArray().AddSingles(floats.data(), 1);
  for (const bool reserved : {true, false}) {
    SCOPED_TRACE(reserved);
    const double slack = reserved ? 1.0 : 2.0;
    // Indices fit four bytes a number, singles take eight. Each array is measured alone (no
    // earlier array freed inside the measurement to offset its count).
    for (const std::size_t bytes : {4u, 8u}) {
      SCOPED_TRACE(bytes);
      std::unique_ptr<TJSONArray> array;
      const Testing::THeapUse use = Testing::HeapUseOf([&] {
        array = std::make_unique<TJSONArray>();
        if (reserved) array->Reserve(Count);
        for (std::size_t i = 0; i < Count; i += 1000) {
          if (bytes == 4) array->AddIntegers(indices.data() + i, 1000);
          else array->AddSingles(floats.data() + i, 1000);
        }
      });
      EXPECT_LE(double(use.Held), slack * double(bytes * Count) + 512);
      EXPECT_LE(use.Blocks, reserved ? 2 : 10);
    }
  }
#endif
}

TEST(JsonNumbers, SinglesAreKeptWithTheTextFloatToStrGives) {
  // Runs of singles are packed from their values, without a text: each must still write
  // FloatToStr's text exactly. The cases sit on the borders of that path: 17 digits of text (the
  // most a number keeps in eight bytes) against 18, fixed notation against the exponent form,
  // whole numbers to 15 digits and past them, zeros padded behind short digits, ties at the
  // 16th digit, the largest, smallest and subnormal values.
  const std::vector<float> cases = {
      0.0f, -0.0f, 1.0f, -1.0f, 100.0f, 1.0e10f, 16777216.0f, 1e15f, 1e16f, -999999986991104.0f,
      0.5f, -2.75f, 0.125f, 0.1f, 0.05f, 0.01f, -0.001f, 0.0001f, 0.0009765625f, 0.000244140625f,
      6.103515625e-05f, 1.52587890625e-05f, 123456.789f, 662.8111572265625f, 9.041168212890625f,
      -907.4317626953125f, 0.99999994f, 1.00000012f, 999999.9375f, 3.4028235e38f, -1.17549435e-38f,
      1.4e-45f, 3.0e-39f};
  std::string expected = "[";
  for (const float value : cases) expected += FloatToStr(double(value)) + ",";
  expected.back() = ']';
  TJSONArray array;
  ASSERT_EQ(array.AddSingles(cases.data(), cases.size()), cases.size());
  EXPECT_EQ(array.ToJSON(), expected);
  // The values read back are those of the texts.
  std::vector<double> values(cases.size());
  const std::size_t read = array.ReadDoubles(0, cases.size(), values.data());
  for (std::size_t i = 0; i < read; ++i) EXPECT_EQ(values[i], StrToFloat(FloatToStr(double(cases[i])))) << i;
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(array.Items(i)->Value(), FloatToStr(double(cases[i]))) << i;
}

TEST(JsonNumbers, NumberArraysWriteTheSameTextIntoAnyRoom) {
  // Arrays of numbers alone are written straight into the room the text has (measured by the
  // caller or not), part by part: the text must not depend on that room. Texts of every shape
  // the packed form keeps: indices (kept in four bytes), decimals of 1 to 17 digits with the
  // point anywhere and zeros after it, and texts kept as they are (exponents, 18 digits).
  const std::vector<std::string_view> narrow = {"0", "7", "99999999", "12345", "0.5", "1.25", "-3", "4096"};
  const std::vector<std::string_view> wide = {
      "0", "-0", "-123", "4294967295", "0.5", "-0.0001", "0.000000000000001", "0.0000000000000001",
      "12345678901234567", "1234567890.1234567", "-9.9999999999999999", "10.50", "1.0", "0.100000001490116",
      "-0.479425549507141", "1E5", "-2.5e-7", "123456789012345678", "0.00000000000000012", "1.52587890625E-5"};
  for (const auto* texts : {&narrow, &wide}) {
    for (const std::size_t count : {std::size_t(1), std::size_t(4095), std::size_t(4097), std::size_t(9001)}) {
      SCOPED_TRACE(testing::Message() << (texts == &narrow ? "narrow" : "wide") << ", count " << count);
      std::vector<std::string_view> all;
      std::string expected = "[";
      for (std::size_t i = 0; i < count; ++i) {
        // Shifted by the count, so that each length starts on another text.
        all.push_back((*texts)[(i * 7 + count) % texts->size()]);
        expected += std::string(all.back()) + ",";
      }
      expected.back() = ']';
      TJSONArray array;
      ASSERT_EQ(array.AddNumberTexts(all.data(), all.size()), count);
      EXPECT_EQ(array.ToJSON(), expected);
      // After other text, into no room, into far more room than it needs, and into exactly its room.
      for (const std::size_t room : {std::size_t(0), 40 * count + 100, expected.size()}) {
        std::string out = "{\"a\":";
        out.reserve(out.size() + room);
        array.WriteTo(out);
        EXPECT_EQ(out, "{\"a\":" + expected) << room;
      }
    }
  }
  // Many one-number arrays in an object (a vertex-index map).
  TJSONObject map;
  std::string expected = "{";
  for (int i = 0; i < 3000; ++i) {
    const std::string_view text = wide[std::size_t(i) % wide.size()];
    static_cast<TJSONArray*>(map.AddPair(std::to_string(i), std::make_unique<TJSONArray>()))->AddNumberTexts(&text, 1);
    expected += "\"" + std::to_string(i) + "\":[" + std::string(text) + "],";
  }
  expected.back() = '}';
  EXPECT_EQ(map.ToJSON(), expected);
}

}  // namespace
}  // namespace Vexaris
