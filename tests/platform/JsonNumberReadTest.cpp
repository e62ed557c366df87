// Numbers the reader keeps in a compact decimal form give back their exact text and the same
// values the text itself gives, however they were made (parsed in an array, parsed alone, made
// from text) and whatever their form: digits at the edges of the compact form, zeros before and
// after the point, exponents, values beyond double range.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "rtl/Json.h"

#include "support/HeapCount.h"

namespace Vexaris {
namespace {

template <class T>
std::optional<T> Reference(const std::string& AText) {
  T value{};
  const auto [ptr, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  if (ec != std::errc() || ptr != AText.data() + AText.size()) return std::nullopt;
  return value;
}

template <class T, class F>
void ExpectSameConversion(const std::string& AText, F&& AConvert) {
  const std::optional<T> expected = Reference<T>(AText);
  if (expected) {
    EXPECT_EQ(AConvert(), *expected);
  } else {
    EXPECT_THROW(AConvert(), EConvertError);
  }
}

void ExpectNumberOfText(const TJSONNumber& ANumber, const std::string& AText) {
  SCOPED_TRACE(AText);
  EXPECT_EQ(ANumber.Value(), AText);
  TJSONNumber::TTextBuffer scratch;
  EXPECT_EQ(ANumber.Text(scratch), AText);
  std::string written;
  ANumber.WriteTo(written);
  EXPECT_EQ(written, AText);
  EXPECT_EQ(ANumber.Clone()->Value(), AText);
  EXPECT_EQ(ANumber.IsFloatText(), AText.find_first_of(".eE") != std::string::npos);
  ExpectSameConversion<double>(AText, [&] { return ANumber.AsDouble(); });
  ExpectSameConversion<std::int32_t>(AText, [&] { return ANumber.AsInt(); });
  ExpectSameConversion<std::int64_t>(AText, [&] { return ANumber.AsInt64(); });
}

void ExpectEveryWayToMakeIt(const std::string& AText) {
  ExpectNumberOfText(*TJSONNumber::FromText(AText), AText);
  TJSONArray made;
  ExpectNumberOfText(*made.AddNumberText(AText), AText);
  const std::unique_ptr<TJSONValue> alone = TJSONValue::ParseJSONValue(" " + AText + " ");
  ASSERT_NE(JSONCast<TJSONNumber>(alone.get()), nullptr) << AText;
  ExpectNumberOfText(*JSONCast<TJSONNumber>(alone.get()), AText);
  const std::unique_ptr<TJSONValue> inArray = TJSONValue::ParseJSONValue("[1, " + AText + ",-2]");
  ASSERT_NE(inArray, nullptr) << AText;
  const auto* array = JSONCast<TJSONArray>(inArray.get());
  ExpectNumberOfText(*JSONCast<TJSONNumber>(array->Items(1)), AText);
  EXPECT_EQ(inArray->ToJSON(), "[1," + AText + ",-2]");
}

TEST(JsonNumberRead, EveryFormKeepsItsTextAndValue) {
  const std::vector<std::string> texts = {
      "0", "-0", "0.0", "-0.000", "7", "-7", "10", "100.00", "0.5", "0.05", "0.0000000000000000001",
      "0.841470956802368", "-662.811157226563", "1.5", "123.456",
      // Integer limits and the edge of the nineteen digits a compact number holds.
      "2147483647", "2147483648", "-2147483648", "-2147483649", "9223372036854775807", "-9223372036854775808",
      "9223372036854775808", "9999999999999999999", "10000000000000000000", "18446744073709551615",
      "18446744073709551616", "99999999999999999999", "1234567890123456789.5", "0.1234567890123456789",
      "0.12345678901234567891", "-9999999999999999999.0",
      // Exact doubles and those that need rounding; past 2^53 and past 10^22.
      "9007199254740993", "9007199254740993.0", "0.1000000000000000055511151231257827",
      "1234567.0000000000001", "12345678901234567890123", "0.0000000000000000000000012345",
      "3.4028234663852886e38", "1e-7", "1E+2", "-2.5e-3", "1e-400", "1.0e0", "5e-324"};
  for (const std::string& text : texts) ExpectEveryWayToMakeIt(text);
  // The parser refuses numbers beyond double range; made from text they keep it.
  for (const std::string text : {"1e400", "-1e400"}) {
    ExpectNumberOfText(*TJSONNumber::FromText(text), text);
    TJSONArray made;
    ExpectNumberOfText(*made.AddNumberText(text), text);
  }
}

TEST(JsonNumberRead, RandomDecimalTextsAgreeWithTheirText) {
  std::mt19937_64 random(35);
  for (int i = 0; i < 5000; ++i) {
    const int digits = 1 + int(random() % 22);
    std::string text = random() % 2 ? "-" : "";
    const int point = int(random() % std::uint64_t(digits + 1));
    std::string all;
    for (int k = 0; k < digits; ++k) all += char('0' + random() % 10);
    // JSON allows no leading zero before other integer digits.
    const std::size_t lead = all.find_first_not_of('0');
    std::string integer = all.substr(0, std::size_t(point));
    integer = lead >= std::size_t(point) ? "0" : integer.substr(lead);
    text += integer;
    if (point < digits) text += "." + all.substr(std::size_t(point));
    ExpectEveryWayToMakeIt(text);
    if (HasFailure()) return;
  }
}

TEST(JsonNumberRead, MalformedNumbersAreStillRefused) {
  // The last three read as other JSON inside brackets.
  const std::vector<std::string> texts = {"+1", "01", "-", "1.", ".5", "1e", "1e+", "--1", "1.5.2", "0x10", "-01.0", "1,5", "", " 1"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_THROW(TJSONNumber::FromText(texts[i]), EConvertError);
    TJSONArray array;
    EXPECT_THROW(array.AddNumberText(texts[i]), EConvertError);
    EXPECT_EQ(array.Count(), 0u);
    if (i + 3 < texts.size()) {
      EXPECT_EQ(TJSONValue::ParseJSONValue("[" + texts[i] + "]"), nullptr);
    }
  }
}

TEST(JsonNumberRead, ListsOfAnIndexMapCostAFixedFewAllocationsEach) {
#ifndef VEXARIS_TEST_HEAP_HOOKS
  GTEST_SKIP() << "heap use is measured through the address sanitizer's hooks";
#else
  // An index map is an object of many one-number lists (and some empty ones): each list costs
  // the array alone, which keeps its one number itself.
  const auto parse = [](int AEntries, const char* AEven, const char* AOdd) {
    std::string text = "{";
    for (int i = 0; i < AEntries; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + (i % 2 ? AOdd : AEven);
    text += "}";
    std::unique_ptr<TJSONValue> parsed;
    const Testing::THeapUse use = Testing::HeapUseOf([&] { parsed = TJSONValue::ParseJSONValue(text); });
    EXPECT_EQ(parsed->ToJSON(), text);
    return use;
  };
  const Testing::THeapUse small = parse(1000, "[5]", "[6]"), large = parse(4000, "[5]", "[6]");
  EXPECT_LE(large.Blocks - small.Blocks, 3000 + 16);
  // An empty list after a full one keeps no block.
  const Testing::THeapUse smallEmpty = parse(1000, "[5]", "[]"), largeEmpty = parse(4000, "[5]", "[]");
  // 3000 more arrays; pairs in room for 4096 instead of 1024.
  const std::size_t expected = 3000 * sizeof(TJSONArray) + (4096 - 1024) * sizeof(TJSONPair);
  EXPECT_LE(largeEmpty.Held - smallEmpty.Held, std::int64_t(expected) + 256);
#endif
}

}  // namespace
}  // namespace Vexaris
