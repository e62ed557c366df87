/*
 * Pins down the exact text that the number and format functions produce and accept. Most tests
 * walk a table of inputs with their expected texts, and the failing inputs are checked for the
 * exception's full message too. FloatToStr is also compared with FloatToStrF in its general form
 * at 15 digits, over pseudo-random values from a fixed seed. The last tests cover text that reads
 * back to the same bits, booleans, a foreign process locale and log lines.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <string_view>

#include "support/TestSupport.h"
#include "rtl/Format.h"
#include "rtl/Log.h"

namespace Vexaris {
namespace {

// One row of a Format table. The rejecting test leaves Expected null, since it builds the message
// from Format itself.
struct TFormatCase {
  const char* Format;
  // The kind of each argument matters: 5, 5.0 and true are not interchangeable, as the rejecting
  // test shows.
  std::vector<TValue> Args;
  const char* Expected;
};

// For integers the precision is a minimum digit count without the sign, so -5 with %.3d gives
// -005. %u and %x follow the argument's width: -1 as a 32-bit int gives 4294967295, as a 64-bit
// one 18446744073709551615. Floats round halves away from zero, 2.5 to 3 and 0.125 to 0.13, and
// for %e the precision counts all significant digits.
TEST(Format, FollowsTheOriginalRules) {
  // An explicit index also moves the position for what follows: after %0:s a plain %s takes
  // argument 1, hence "b a b". Each star uses up an argument before the value, so 5, 42, 8, 1,
  // 2.25 print 42 in width 5 and 2.25 in width 8 with one decimal. String widths count characters,
  // not bytes: the two-byte letter in %3s gets two blanks.
  const std::vector<TFormatCase> Cases = {
      {"%s: %d", {"abc", 42}, "abc: 42"},
      {"%5d|%-5d|%.3d", {42, 42, 7}, "   42|42   |007"},
      {"%.3d", {-5}, "-005"},
      {"%d", {std::numeric_limits<std::uint64_t>::max()}, "18446744073709551615"},
      {"%d", {std::int64_t(-9000000000)}, "-9000000000"},
      {"%u", {-1}, "4294967295"},
      {"%u", {std::int64_t(-1)}, "18446744073709551615"},
      {"%x|%x|%.4x", {255, -1, 255}, "FF|FFFFFFFF|00FF"},
      {"%x", {std::int64_t(-1)}, "FFFFFFFFFFFFFFFF"},
      {"%f|%.0f|%.2f", {1.5, 2.5, 0.125}, "1.50|3|0.13"},
      {"%.2f", {-0.001}, "0.00"},
      {"%.1f", {0.1f}, "0.1"},
      {"%n|%.0n|%n", {1234567.891, 1234.5, -1234.5}, "1,234,567.89|1,235|-1,234.50"},
      {"%m|%m", {1234.5, -2.0}, "$1,234.50|-$2.00"},
      {"%e|%.3e", {1.0, -12345.678}, "1.00000000000000E+000|-1.23E+004"},
      {"%g|%g", {0.1, 1e20}, "0.1|1E020"},
      {"%p", {reinterpret_cast<void*>(0x1234)}, "0000000000001234"},
      {"%s%s", {'c', std::string("d")}, "cd"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%*d|%-*.*f|", {5, 42, 8, 1, 2.25}, "   42|2.3     |"},
      {"100%% %s", {"x"}, "100% x"},
      {"%.2s|%3s|%-3s|", {"abcdef", "\xC3\xA9", "\xC3\xA9"}, "ab|  \xC3\xA9|\xC3\xA9  |"},
      {"%S %D %X", {"up", 3, 10}, "up 3 A"},
      {"no args", {}, "no args"},
  };
  for (const auto& C : Cases) EXPECT_EQ(Format(C.Format, C.Args), C.Expected) << C.Format;
}

// Nothing is converted to fit: an integer is refused for %f just as a float is for %d. An unknown
// letter, a lone percent at the end and a misplaced minus raise the same error.
TEST(Format, RejectsArgumentsOfTheWrongKind) {
  const std::vector<TFormatCase> Cases = {
      {"%d", {1.5}, nullptr},   {"%s", {5}, nullptr},   {"%f", {5}, nullptr},     {"%s", {true}, nullptr},
      {"%x", {"a"}, nullptr},   {"%q", {1}, nullptr},   {"abc%", {}, nullptr},    {"%p", {5}, nullptr},
      {"%5-d", {5}, nullptr},   {"%*d", {1.0, 5}, nullptr},
  };
  for (const auto& C : Cases) {
    try {
      Format(C.Format, C.Args);
      ADD_FAILURE() << C.Format << " did not raise";
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), std::string("Format '") + C.Format + "' invalid or incompatible with argument");
    }
  }
  // Running out of arguments has a message of its own, distinct from an argument of the wrong
  // kind.
  try {
    Format("%d %d", {1});
    ADD_FAILURE();
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "No argument for format '%d %d'");
  }
}

// Rounding to 15 significant digits turns 0.1 + 0.2 into 0.3, and trailing zeros are dropped.
// Exponent form starts at 1E15 and below 0.0001: 123456789012345 and 0.0001 are still written
// plainly, 0.00001 is 1E-5. Negative zero loses its sign.
TEST(Format, FloatToStrGivesTheShortestTextWithFifteenDigits) {
  const std::vector<std::pair<double, const char*>> Cases = {
      {0, "0"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {1, "1"},
      {-1.5, "-1.5"},
      {100, "100"},
      {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {double(0.1f), "0.100000001490116"},
      {1234567890123456789.0, "1.23456789012346E18"},
      {-2.5e-300, "-2.5E-300"},
      {std::nan(""), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const auto& [Value, Expected] : Cases) EXPECT_EQ(FloatToStr(Value), Expected) << Expected;
}

// FloatToStr writes its text in place; the general form at 15 digits is the reference for every
// value: rounding carries (9.99…), both notations and their borders, floats widened to double.
TEST(Format, FloatToStrInPlaceMatchesTheGeneralFormEverywhere) {
  std::vector<double> Values = {9.9999999999999995, 0.99999999999999994, 999999999999999.5, 1e16, 9.999999999999999e15,
                                0.001, 0.00099999999999999999, 5e-324, 1.7976931348623157e308, 0.5, 2.5, 0.125};
  // The seed must not be zero, because this xor-and-shift generator would then give only zeros.
  // Being fixed, it lets a failing value come up again on the next run.
  std::uint64_t State = 0x9E3779B97F4A7C15ULL;
  auto Next = [&State] {
    State ^= State << 13, State ^= State >> 7, State ^= State << 17;
    return State;
  };
  for (int I = 0; I < 20000; ++I) {
    double Bits;
    const std::uint64_t R = Next();
    // Copies random bits into a double, which reaches all magnitudes; the patterns for NaN and
    // infinity are dropped below.
    std::memcpy(&Bits, &R, sizeof(Bits));
    if (std::isfinite(Bits)) Values.push_back(Bits);
    // The division is done in float and then widened, giving values between about -1003 and 1003
    // whose later digits are float rounding noise. The cast to a signed type comes before the
    // subtraction, which would otherwise wrap.
    Values.push_back(double(float(std::int64_t(Next() % 2000001) - 1000000) / 997.0f));
    // Up to six digits scaled by a power of two from -60 to 19.
    Values.push_back(std::ldexp(double(Next() % 1000000), int(Next() % 80) - 60));
  }
  // A copy, so the process-wide settings keep their own separator.
  TFormatSettings Comma = FormatSettings();
  Comma.DecimalSeparator = ',';
  for (double V : Values) {
    for (double S : {V, -V}) {
      // ASSERT ends the test at the first difference instead of reporting thousands.
      ASSERT_EQ(FloatToStr(S), FloatToStrF(S, ffGeneral, 15, 0)) << S;
      ASSERT_EQ(FloatToStr(S, Comma), FloatToStrF(S, ffGeneral, 15, 0, Comma)) << S;
    }
  }
}

// Texts written before the integer path existed, over values where a plain correctly rounded
// 15-digit text differs (the 17-digit text ends in 50: rounded up, not to even or down), at the
// carries into a new decade, at the borders of both notations and of the exact path's reach.
TEST(Format, FloatToStrKeepsItsTextsOnAwkwardValues) {
  // Which way a value goes depends on its last two of 17 digits. 662.8111572265625 ends in 50 and
  // goes up to 662.811157226563, while 9.999999999999995 is stored as about 9.9999999999999947,
  // ends in 47 and stays at 9.99999999999999.
  const std::vector<std::pair<double, const char*>> Cases = {
      {662.8111572265625, "662.811157226563"},  // a float: exact tie at the 16th digit
      {9.041168212890625, "9.04116821289063"},
      {-907.4317626953125, "-907.431762695313"},
      {1.916230772887515, "1.91623077288752"},  // just below the tie; 17 digits round it up
      {259476.5733970615, "259476.573397062"},
      {760.0683744933325, "760.068374493333"},
      {1125899906842624.25, "1.12589990684262E15"},  // exact tie at the 17th digit
      {9.999999999999995, "9.99999999999999"},
      {999999999999999.5, "1E15"},
      {0.00099999999999999995, "0.001"},
      {99999999999999990.0, "1E17"},
      {1e17, "1E17"},
      {9007199254740994.0, "9.00719925474099E15"},
      {123456789012345.6, "123456789012346"},
      {9.99999999999999e-5, "9.99999999999999E-5"},
      {1e-14, "1E-14"},
      {1.5e-14, "1.5E-14"},
      {double(1.0f / 3), "0.333333343267441"},
      {-double(0.7f), "-0.699999988079071"},
      {16777216.0, "16777216"},
      {double(1e-20f), "9.99999968265523E-21"},
      {double(3.4e38f), "3.39999995214436E38"},
      {1.5e-323, "1.48219693752374E-323"},
      {2.2250738585072014e-308, "2.2250738585072E-308"},
      // Whole numbers: up to 15 digits they are written as they are, from 16 on rounded.
      {-1.0, "-1"},
      {999999999999999.0, "999999999999999"},
      {-999999999999999.0, "-999999999999999"},
      {100000000000000.0, "100000000000000"},
      {1e15, "1E15"},
      {-1e15, "-1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {9007199254740993.0, "9.00719925474099E15"},
  };
  for (const auto& [Value, Expected] : Cases) EXPECT_EQ(FloatToStr(Value), Expected) << Expected;
}

// Millions of values against the general form, which formats from the 17-digit text: widened
// floats (what meshes write), doubles across the integer path's reach and beyond it, and
// values with short mantissas.
TEST(Format, FloatToStrMatchesTheGeneralFormOverMillionsOfValues) {
  std::uint64_t State = 0xD1B54A32D192ED03ULL;
  auto Next = [&State] {
    State ^= State << 13, State ^= State >> 7, State ^= State << 17;
    return State;
  };
  // FloatToStrBuffer returns the length it wrote, and the comparison below uses exactly that many
  // characters, so no terminator is needed.
  char Buffer[FloatToStrBufferSize];
  for (int I = 0; I < 700000; ++I) {
    const std::uint64_t R = Next();
    // Any 32 bits make a float, NaN and infinity included, which is why the loop below skips what
    // is not finite.
    const float Widened = std::bit_cast<float>(std::uint32_t(R));
    // The shift leaves 53 bits, as many as a double's mantissa holds, so the conversion is exact
    // before scaling.
    const double Near = std::ldexp(double(R >> 11), int(Next() % 160) - 120);
    // Only 24 bits are left here, so the mantissa ends in many zero bits.
    const double Short = std::ldexp(double(R >> 40), int(Next() % 100) - 60);
    // Whole numbers of every digit count up to 17, and their neighbours.
    const double Whole = std::trunc(double(R >> 8) / std::pow(10.0, double(Next() % 18)));
    // Six values a round, about 4.2 million in all. The neighbour towards zero lies just under the
    // whole number, where a wrong rounding or carry shows up.
    for (double V : {double(Widened), Near, Short, Whole, -Whole, std::nextafter(Whole, 0.0)}) {
      if (!std::isfinite(V)) continue;
      const std::string Reference = FloatToStrF(V, ffGeneral, 15, 0);
      ASSERT_EQ(std::string_view(Buffer, FloatToStrBuffer(V, Buffer)), Reference) << V;
    }
  }
}

// For ffFixed and ffNumber the last argument is the number of decimals, for ffExponent the least
// number of exponent digits. ffGeneral turns to exponent form when the whole part needs more
// digits than the precision: 1234.5 at 3 digits is 1.23E3.
TEST(Format, FloatToStrFAndFormatFloat) {
  EXPECT_EQ(FloatToStrF(1234.5, ffFixed, 15, 2), "1234.50");
  EXPECT_EQ(FloatToStrF(1234.5, ffNumber, 15, 1), "1,234.5");
  EXPECT_EQ(FloatToStrF(1234.5, ffExponent, 4, 2), "1.235E+03");
  EXPECT_EQ(FloatToStrF(1234.5, ffGeneral, 3, 0), "1.23E3");

  // A 0 in the picture forces a digit, a # shows one only if it is there: 0.5 gives .5 with
  // "#.##", and 1 gives 1.0 with "0.0#". Semicolons separate the forms for positive, negative and
  // zero. The negative form gets no minus of its own, and 0.2 uses the zero form because it rounds
  // to 0 in the first.
  const std::vector<std::tuple<const char*, double, const char*>> Cases = {
      {"0.00", 3.14159, "3.14"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0", 999.6, "1,000"},
      {"#.##", 0.5, ".5"},
      {"0.###", 1.5, "1.5"},
      {"0.0#", 1, "1.0"},
      {"000", 7, "007"},
      {"0", 2.5, "3"},
      {"0.00", -1.234, "-1.23"},
      {"0.0E+00", 12345, "1.2E+04"},
      {"0.00E-0", 0.000123, "1.23E-4"},
      {"0.0E+00## 'x'", 12345, "1.2E+04 x"},  // placeholders after the exponent show nothing
      {"0;(0);'zero'", -5, "(5)"},
      {"0;(0);'zero'", 0.2, "zero"},
      {"'$'#,##0.00", 1234.5, "$1,234.50"},
      {"0.00 %", 12.5, "12.50 %"},
      {"", 1.5, "1.5"},
  };
  for (const auto& [Picture, Value, Expected] : Cases) EXPECT_EQ(FormatFloat(Picture, Value), Expected) << Picture;
}

// The digit count is a minimum, so 0x12345 with 2 is not cut. Without a count the argument's type
// sets the width: 2 digits for a byte, 8 for an int, 16 for a 64-bit integer.
TEST(Format, IntegerText) {
  EXPECT_EQ(IntToStr(-42), "-42");
  EXPECT_EQ(IntToStr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(-1), "FFFFFFFF");
  EXPECT_EQ(IntToHex(std::int64_t(-1)), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(std::uint8_t(0xAB)), "AB");
  EXPECT_EQ(IntToHex(0x12345, 2), "12345");
}

// Hex may fill all 32 bits, so $FFFFFFFF is -1, while decimal text must lie in the signed range
// and 2147483648 is refused. A leading blank is accepted, a trailing one is not.
TEST(Format, StrToIntAcceptsDecimalAndHexOnly) {
  const std::vector<std::pair<const char*, std::int32_t>> Good = {
      {"42", 42}, {" -7", -7}, {"+5", 5}, {"$FF", 255}, {"0x10", 16}, {"x1f", 31},
      {"2147483647", 2147483647}, {"-2147483648", std::numeric_limits<std::int32_t>::min()}, {"$FFFFFFFF", -1},
  };
  for (const auto& [Text, Expected] : Good) EXPECT_EQ(StrToInt(Text), Expected) << Text;

  for (const char* Text : {"", " ", "-", "$", "12a", "1.0", "12 ", "2147483648", "-2147483649", "$100000000", "1e3"}) {
    std::int32_t V = 99;
    EXPECT_FALSE(TryStrToInt(Text, V)) << Text;
    EXPECT_EQ(StrToIntDef(Text, -3), -3);
    // The three forms must agree on what is invalid: one returns false, one the default, and this
    // one raises with the text quoted.
    try {
      StrToInt(Text);
      ADD_FAILURE() << Text;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), std::string("'") + Text + "' is not a valid integer value");
    }
  }
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  // One above the largest 64-bit value, so the default comes back instead of a wrapped number.
  EXPECT_EQ(StrToInt64Def("9223372036854775808", 1), 1);
}

// Blanks are allowed on both sides here, unlike in StrToInt. A value too small becomes 0 (1E-400),
// but one too large is refused (1e400), and so are inf and nan.
TEST(Format, StrToFloatReadsTheFixedFormat) {
  const std::vector<std::pair<const char*, double>> Good = {
      {"1.5", 1.5}, {" -2.5e3 ", -2500}, {".5", 0.5}, {"5.", 5}, {"1E-400", 0}, {"+7", 7}, {"0.1", 0.1},
  };
  for (const auto& [Text, Expected] : Good) EXPECT_EQ(StrToFloat(Text), Expected) << Text;

  for (const char* Text : {"", "1,5", "abc", "1e400", "1.5.2", "inf", "nan", "0x10", "1e", "--1", "."}) {
    double V = 99;
    EXPECT_FALSE(TryStrToFloat(Text, V)) << Text;
    EXPECT_EQ(StrToFloatDef(Text, -1), -1);
    try {
      StrToFloat(Text);
      ADD_FAILURE() << Text;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), std::string("'") + Text + "' is not a valid floating point value");
    }
  }
  float F = 0;
  // 1e39 fits a double but not a float; the type of the output argument decides the range.
  EXPECT_FALSE(TryStrToFloat("1e39", F));
  EXPECT_TRUE(TryStrToFloat("0.25", F));
  EXPECT_EQ(F, 0.25f);

  TFormatSettings LComma;
  LComma.DecimalSeparator = ',';
  EXPECT_EQ(StrToFloat("1,5", LComma), 1.5);
  EXPECT_EQ(FloatToStr(1.5, LComma), "1,5");
}

// FloatToStrExact writes as many digits as reading back needs, so 0.1 + 0.2 stays
// 0.30000000000000004 where FloatToStr gives 0.3. Negative zero keeps its sign here.
TEST(Format, FloatToStrExactReadsBackToTheSameValue) {
  const std::vector<std::pair<double, const char*>> Doubles = {
      {1.0 / 3, "0.3333333333333333"}, {9007199254740992.0, "9.007199254740992E15"}, {DBL_MAX, "1.7976931348623157E308"},
      {-DBL_MAX, "-1.7976931348623157E308"}, {DBL_MIN, "2.2250738585072014E-308"}, {5e-324, "5E-324"}, {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"}, {-0.0, "-0.0"}, {0.0, "0"}, {1e20, "1E20"}, {123456789012345.0, "123456789012345"},
      {0.001, "0.001"}, {0.0001, "0.0001"}, {0.00001, "1E-5"}, {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"}, {std::numeric_limits<double>::quiet_NaN(), "NAN"}};
  for (const auto& [Value, Text] : Doubles) {
    EXPECT_EQ(FloatToStrExact(Value), Text);
    double Back = 0;
    if (std::isfinite(Value)) {
      EXPECT_TRUE(TryStrToFloat(Text, Back)) << Text;
      // Compared as bits because == takes 0.0 and -0.0 as equal and would miss a lost sign.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(Back), std::bit_cast<std::uint64_t>(Value)) << Text;
    } else {
      // TryStrToFloat refuses these texts, so a reader that wants them has to ask this function as
      // well.
      EXPECT_TRUE(TryNonFiniteFloatText(Text, Back)) << Text;
      EXPECT_EQ(std::isnan(Back), std::isnan(Value));
      // NaN is unequal even to itself, so only the infinities can be compared by value.
      if (!std::isnan(Value)) {
        EXPECT_EQ(Back, Value);
      }
    }
  }
  // Singles need fewer digits: 0.1f is written 0.1 here, while the same value widened to double
  // shows as 0.100000001490116 in FloatToStr.
  const std::vector<std::pair<float, const char*>> Singles = {
      {FLT_MAX, "3.4028235E38"}, {0.1f, "0.1"}, {1.0f / 3, "0.33333334"}, {-0.0f, "-0.0"}, {FLT_MIN, "1.1754944E-38"},
      {std::numeric_limits<float>::denorm_min(), "1E-45"}, {16777216.0f, "16777216"}};
  for (const auto& [Value, Text] : Singles) {
    EXPECT_EQ(FloatToStrExact(Value), Text);
    float Back = 0;
    EXPECT_TRUE(TryStrToFloat(Text, Back)) << Text;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(Back), std::bit_cast<std::uint32_t>(Value)) << Text;
  }
  // The single's 15-digit text of earlier files rounds to it; past its range nothing does.
  float F = 0;
  // This text lies slightly above FLT_MAX but nearer to it than half a step, so it rounds down to
  // it instead of being refused.
  EXPECT_TRUE(TryStrToFloat("3.40282346638529E38", F));
  EXPECT_EQ(F, FLT_MAX);
  EXPECT_FALSE(TryStrToFloat("3.5E38", F));
  // The separator given, never the locale's.
  EXPECT_EQ(FloatToStrExact(2.5, ','), "2,5");
  // Case does not matter, and an infinity may carry either sign.
  for (const char* Text : {"inf", "+INF", "-Inf", "nan", "NaN"}) {
    double V = 0;
    EXPECT_TRUE(TryNonFiniteFloatText(Text, V)) << Text;
  }
  for (const char* Text : {"", "-NAN", "INFINITY", "1", "IN", "NANA"}) {
    double V = 7;
    EXPECT_FALSE(TryNonFiniteFloatText(Text, V)) << Text;
    // A refused text leaves the output as it was. The whole text has to match, so neither a part
    // (IN) nor a longer word (NANA) will do, and NAN takes no minus.
    EXPECT_EQ(V, 7);
  }
}

// The second argument asks for words; without it true is -1 and false is 0. StrToBool reads both
// forms back whatever the case, and raises on other words unless a default is given.
TEST(Format, BooleanText) {
  EXPECT_EQ(BoolToStr(true, true), "True");
  EXPECT_EQ(BoolToStr(false), "0");
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_TRUE(StrToBool("TRUE"));
  EXPECT_FALSE(StrToBool("false"));
  EXPECT_TRUE(StrToBool("-1"));
  EXPECT_FALSE(StrToBool("0"));
  EXPECT_TRUE(StrToBoolDef("maybe", true));
  EXPECT_THROW(StrToBool("yes"), EConvertError);
}

// A C++ locale with a comma decimal point, and the C locale of the same kind where installed:
// the text forms must not change.
TEST(Format, IgnoresTheProcessLocale) {
  // Comes first so that every conversion below runs with the comma locale in place.
  Testing::TCommaDecimalLocale German;

  EXPECT_EQ(FloatToStr(1.5), "1.5");
  EXPECT_EQ(Format("%.1f %n %g", {1.25, 1234.5, 0.5}), "1.3 1,234.50 0.5");
  EXPECT_EQ(StrToFloat("2.75"), 2.75);
  EXPECT_EQ(FormatFloat("#,##0.0", 1234.5), "1,234.5");
}

TEST(Format, LogFormatsItsArguments) {
  TLogCapture LLog;
  Log::d("%s=%d (%.1f)", {"x", 3, 0.25});
  ASSERT_EQ(LLog.Lines().size(), 1u);
  EXPECT_EQ(LLog.Lines()[0], "x=3 (0.3)");
}

}  // namespace
}  // namespace Vexaris
