// The BSON reader: numbers of arrays (read in bulk) against the same numbers read one by one,
// mixed and nested arrays, keys beyond ASCII and faults inside arrays of numbers.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "models/Vexaris.BSON.Writer.h"

namespace Vexaris {
namespace BsonReaderTest {
namespace {

using namespace std::string_literals;

std::string Le32(std::int32_t V) { return std::string(reinterpret_cast<const char*>(&V), 4); }
std::string Dbl(double V) { return std::string(reinterpret_cast<const char*>(&V), 8); }
std::string Doc(const std::string& AElements) { return Le32(std::int32_t(AElements.size() + 5)) + AElements + "\0"s; }
std::string Element(char AType, const std::string& AKey, const std::string& APayload) {
  return std::string(1, AType) + AKey + "\0"s + APayload;
}

std::unique_ptr<TJSONObject> Read(const std::string& ABson) {
  return BSONToJSON(reinterpret_cast<const std::uint8_t*>(ABson.data()), ABson.size());
}

// The text a double must read back as: whole values within 64 bits as integer text, others as the
// shortest text that gives the double back, with an exponent beyond 64 bits (negative zero as -0.0).
std::string Expected(double AValue) {
  char Buffer[400];
  if (AValue == 0 && std::signbit(AValue)) return "-0.0";
  const bool Whole = AValue == std::trunc(AValue) && std::fabs(AValue) < 9223372036854775808.0;
  const auto R = Whole ? std::to_chars(Buffer, Buffer + sizeof(Buffer), AValue, std::chars_format::fixed)
                 : std::fabs(AValue) >= 9223372036854775808.0
                     ? std::to_chars(Buffer, Buffer + sizeof(Buffer), AValue, std::chars_format::scientific)
                     : std::to_chars(Buffer, Buffer + sizeof(Buffer), AValue);
  return std::string(Buffer, R.ptr);
}

// Mesh data written as text with fifteen significant digits and stored as the nearest double,
// boundaries of the powers of ten, values that need sixteen or seventeen digits and extremes.
std::vector<double> Doubles() {
  std::vector<double> V = {0.01, std::nextafter(0.01, 0.0), std::nextafter(0.01, 1.0), 0.1, 0.07, 0.0700000002980232,
                           1.0 / 3, -1.0 / 3, 3.141592653589793, 0.30000000000000004, 123456.75, -0.5,
                           999999999999999.9, 1e15 - 0.5, 1e15 + 0.5, 0.001, 0.0099999999999999, 2.5e-7, 5e-324,
                           1.7976931348623157e308, 1e16, 9007199254740993.0, 1e20, 1e21, 1e22, -0.0, 0.0, 6000000, 9.2e18, 9.3e18, -9.3e18, 9223372036854775808.0,
                           -9223372036854775808.0, 9.99e20,
                           0.1 + 0.2, 1e-5, 0.000123, 99.99999999999999, 0.9999999999999999};
  std::mt19937_64 Random(7);
  char Text[32];
  for (int I = 0; I < 5000; ++I) {
    // A float as the writers' fifteen-digit text has it, read back as a double.
    const float F = std::uniform_real_distribution<float>(-2000.0f, 2000.0f)(Random) / float(1 << (I % 24));
    const auto R = std::to_chars(Text, Text + sizeof(Text), double(F), std::chars_format::general, 15);
    double D = 0;
    std::from_chars(Text, R.ptr, D);
    V.push_back(D);
    // Any double of a wide range.
    V.push_back(std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(Random), int(Random() % 120) - 60));
  }
  return V;
}

TEST(BsonReader, NumbersOfArraysReadBackAsTheSameNumbersOneByOne) {
  const std::vector<double> Values = Doubles();
  std::string Items, Pairs;
  for (std::size_t I = 0; I < Values.size(); ++I) {
    Items += Element('\x01', std::to_string(I), Dbl(Values[I]));
    Pairs += Element('\x01', "v" + std::to_string(I), Dbl(Values[I]));
  }
  const std::unique_ptr<TJSONObject> Back = Read(Doc(Element('\x04', "a", Doc(Items)) + Element('\x03', "o", Doc(Pairs))));
  const auto* Array = Back->Get<TJSONArray>("a");
  const auto* Object = Back->Get<TJSONObject>("o");
  ASSERT_TRUE(Array && Object);
  ASSERT_EQ(Array->Count(), Values.size());
  // The values as readers of mesh data take them: in runs without objects, through the object
  // where a run stops.
  std::vector<double> Got(Values.size());
  for (std::size_t I = 0; I < Values.size();) {
    I += Array->ReadDoubles(I, Values.size() - I, Got.data() + I);
    if (I < Values.size()) Got[I] = static_cast<const TJSONNumber*>(Array->Items(I))->AsDouble(), ++I;
  }
  for (std::size_t I = 0; I < Values.size(); ++I) {
    SCOPED_TRACE(Expected(Values[I]));
    // An array may keep a value below 1 in the fixed form of the same digits ("0.00001" for 1e-05).
    const std::string ArrayText = Array->Items(I)->Value();
    double Parsed = 0;
    std::from_chars(ArrayText.data(), ArrayText.data() + ArrayText.size(), Parsed);
    EXPECT_TRUE(ArrayText == Expected(Values[I]) ||
                (std::fabs(Values[I]) < 1 && ArrayText.find('e') == std::string::npos && Parsed == Values[I]))
        << ArrayText;
    EXPECT_EQ(Object->Pairs(I)->JsonValue()->Value(), Expected(Values[I]));
    EXPECT_EQ(std::signbit(Got[I]), std::signbit(Values[I]));
    EXPECT_EQ(Got[I], Values[I]);
  }
}

TEST(BsonReader, MixedAndNestedArraysKeepTheirElementsInOrder) {
  struct TCase {
    const char* Name;
    std::string Array;
    const char* Json;
  };
  const TCase Cases[] = {
      {"numbers of each kind", Doc(Element('\x01', "0", Dbl(1.5)) + Element('\x10', "1", Le32(-7)) +
                                   Element('\x12', "2", std::string("\x00\x00\x00\x00\x01\x00\x00\x00", 8)) +
                                   Element('\x01', "3", Dbl(2.0))),
       "[1.5,-7,4294967296,2]"},
      {"a string among numbers", Doc(Element('\x01', "0", Dbl(0.25)) + Element('\x02', "1", Le32(2) + "s\0"s) +
                                     Element('\x10', "2", Le32(3))),
       "[0.25,\"s\",3]"},
      {"nested arrays between numbers",
       Doc(Element('\x10', "0", Le32(1)) +
           Element('\x04', "1", Doc(Element('\x01', "0", Dbl(2.5)) + Element('\x04', "1", Doc(Element('\x10', "0", Le32(3)))))) +
           Element('\x10', "2", Le32(4)) + Element('\x04', "3", Doc("")) + Element('\x01', "4", Dbl(5.75))),
       "[1,[2.5,[3]],4,[],5.75]"},
      {"one number", Doc(Element('\x01', "0", Dbl(0.125))), "[0.125]"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::unique_ptr<TJSONObject> Back = Read(Doc(Element('\x04', "a", C.Array) + Element('\x10', "n", Le32(9))));
    EXPECT_EQ(Back->ToJSON(), std::string("{\"a\":") + C.Json + ",\"n\":9}");
  }
}

TEST(BsonReader, KeysBeyondAsciiAndFaultsInArraysOfNumbers) {
  struct TCase {
    const char* Name;
    std::string Bson;
    const char* Error;  // nullptr: read
  };
  const TCase Cases[] = {
      {"UTF-8 key", Doc(Element('\x10', "\xc3\xa9", Le32(1))), nullptr},
      {"bad key at the top", Doc(Element('\x10', "\xff", Le32(1))), "failed to read bson data: key is not valid UTF-8"},
      {"bad key in an array of numbers",
       Doc(Element('\x04', "a", Doc(Element('\x01', "0", Dbl(0.5)) + Element('\x01', "\xc3", Dbl(1.5))))),
       "failed to read bson data: key is not valid UTF-8"},
      // The overlong form of a zero byte, which libbson's own check takes: one UTF-8 rule for all.
      {"overlong zero byte in a key", Doc(Element('\x10', "a\xc0\x80", Le32(1))), "failed to read bson data: key is not valid UTF-8"},
      {"overlong zero byte in a string", Doc(Element('\x02', "s", Le32(4) + "a\xc0\x80\0"s)),
       "failed to read bson data: string is not valid UTF-8"},
      {"surrogate in a string", Doc(Element('\x02', "s", Le32(4) + "\xed\xa0\x80\0"s)),
       "failed to read bson data: string is not valid UTF-8"},
      {"number cut short in an array", Doc(Element('\x04', "a", Doc(Element('\x01', "0", Dbl(0.5)) + Element('\x01', "1", "abcd")))),
       "failed to read bson data: corrupt element at offset 18"},
      {"unknown type in an array", Doc(Element('\x04', "a", Doc(Element('\x01', "0", Dbl(0.5)) + Element('\x7f', "1", "")))),
       "failed to read bson data: element type 127 has no JSON form"},
      {"not finite in an array", Doc(Element('\x04', "a", Doc(Element('\x01', "0", Dbl(std::nan(""))) ))),
       "failed to read bson data: number is not finite"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (!C.Error) {
      EXPECT_EQ(Read(C.Bson)->ToJSON(), "{\"\xc3\xa9\":1}");
      continue;
    }
    try {
      Read(C.Bson);
      ADD_FAILURE() << "read";
    } catch (const Exception& E) {
      EXPECT_STREQ(E.what(), C.Error);
    }
  }
}

}  // namespace
}  // namespace BsonReaderTest
}  // namespace Vexaris
