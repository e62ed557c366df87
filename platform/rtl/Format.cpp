/*
 * Turns numbers into text and text into numbers, with separators and currency layout taken from a
 * settings argument. On the way out a double becomes decimal digits plus an exponent, the digits
 * are rounded, and a layout routine places the sign, separator and exponent; Format and
 * FormatFloat are built on these pieces. FloatToStr gets its 15 digits by integer arithmetic
 * instead, with to_chars as the fallback, and has to agree with the general form. On the way in,
 * the Try functions report failure through their result, and the StrTo functions wrap them to
 * raise EConvertError or return a default.
 */
#include "rtl/Format.h"

#include "rtl/FloatDigits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cctype>
#include <cstring>
#include <limits>

namespace Vexaris {
namespace {

// A float as decimal digits: value = 0.Digits * 10^Exponent (Digits without leading zeros,
// empty for zero).
struct TDecimal {
  bool Negative = false;
  bool NaN = false;
  bool Infinite = false;
  std::string Digits;
  // Places the decimal point relative to the first digit: 123.4 is "1234" with Exponent 3, and
  // 0.005 is "5" with Exponent -2.
  int Exponent = 0;
};

// Declared ahead because FloatToDecimal does its rounding through it.
void RoundDecimal(TDecimal& D, int ADecimals);

// Rounds to APrecision significant digits (1..17) and drops trailing zeros. The 17 digits that
// identify the double are rounded half away from zero, as the original does, so 2.5 rounds to 3
// and 0.125 to 0.13. to_chars never looks at the locale.
TDecimal FloatToDecimal(double AValue, int APrecision) {
  TDecimal D;
  D.Negative = std::signbit(AValue);
  if (std::isnan(AValue)) { D.NaN = true; D.Negative = false; return D; }
  if (std::isinf(AValue)) { D.Infinite = true; return D; }
  if (AValue == 0) { D.Negative = false; return D; }
  APrecision = std::clamp(APrecision, 1, 17);
  char LBuffer[64];
  // One digit before the point and 16 after it make 17. The sign is already in Negative, so the
  // absolute value keeps '-' out of the digits.
  auto LResult = std::to_chars(LBuffer, LBuffer + sizeof(LBuffer), std::fabs(AValue),
                               std::chars_format::scientific, 16);
  std::string LText(LBuffer, LResult.ptr);
  const std::size_t LE = LText.find('e');
  for (std::size_t I = 0; I < LE; ++I)
    if (LText[I] != '.') D.Digits += LText[I];
  int LExp = 0;
  std::from_chars(LText.data() + LE + 1 + (LText[LE + 1] == '+' ? 1 : 0), LText.data() + LText.size(), LExp);
  // to_chars puts one digit before the point and TDecimal puts none, so the exponent rises by one:
  // 0.125 arrives as 1.25e-01 and is stored as "125" with Exponent 0.
  D.Exponent = LExp + 1;
  // RoundDecimal adds the exponent back to its decimal count, so this argument makes it keep
  // exactly APrecision digits. It returns early when there is nothing to cut, without trimming,
  // which is why the zeros are dropped again below.
  RoundDecimal(D, APrecision - D.Exponent);
  while (!D.Digits.empty() && D.Digits.back() == '0') D.Digits.pop_back();
  return D;
}

// Rounds half away from zero so that at most ADecimals digits follow the decimal point.
void RoundDecimal(TDecimal& D, int ADecimals) {
  // Number of leading digits that survive: the places before the point plus the decimals. 12.345
  // at 2 decimals has Exponent 2 and keeps 4 digits, "1234", with the '5' deciding the rounding.
  const int LKeep = D.Exponent + ADecimals;
  if (LKeep >= int(D.Digits.size())) return;
  // The first digit lies more than one place beyond the last decimal kept, so the value rounds to
  // zero: 0.004 at 1 decimal has Exponent -2 and LKeep -1.
  if (LKeep < 0) { D.Digits.clear(); return; }
  // Only the first dropped digit matters, which is what makes this half away from zero on the
  // magnitude. With LKeep 0 no digit survives, yet rounding up still works: 0.5 at 0 decimals
  // empties Digits and then gains a leading '1'.
  const bool LUp = D.Digits[std::size_t(LKeep)] >= '5';
  D.Digits.resize(std::size_t(LKeep));
  if (LUp) {
    int I = LKeep - 1;
    while (I >= 0 && D.Digits[std::size_t(I)] == '9') D.Digits[std::size_t(I--)] = '0';
    if (I >= 0) {
      ++D.Digits[std::size_t(I)];
    } else {
      // The carry ran through every kept digit, so the number grows by one place: 99.96 at 1
      // decimal goes from "999" to "1000" while Exponent moves from 2 to 3, which reads as 100.
      D.Digits.insert(D.Digits.begin(), '1');
      ++D.Exponent;
    }
  }
  while (!D.Digits.empty() && D.Digits.back() == '0') D.Digits.pop_back();
}

std::string SpecialText(const TDecimal& D) {
  if (D.NaN) return "NAN";
  return D.Negative ? "-INF" : "INF";
}

// Digits up to the decimal point, filled with zeros where the stored digits run out: "12" with
// Exponent 4 gives "1200". An Exponent of zero or less gives "0".
std::string IntegerDigits(const TDecimal& D) {
  std::string LText;
  for (int I = 0; I < D.Exponent; ++I) LText += I < int(D.Digits.size()) ? D.Digits[std::size_t(I)] : '0';
  return LText.empty() ? "0" : LText;
}

// Exactly ACount digits after the point. The index starts at Exponent, so a negative one yields
// the leading zeros: "5" with Exponent -2 and ACount 4 gives "0050".
std::string FractionDigits(const TDecimal& D, int ACount) {
  std::string LText;
  for (int I = D.Exponent; I < D.Exponent + ACount; ++I)
    LText += I >= 0 && I < int(D.Digits.size()) ? D.Digits[std::size_t(I)] : '0';
  return LText;
}

std::string GroupThousands(const std::string& ADigits, char ASeparator) {
  std::string LText;
  const std::size_t N = ADigits.size();
  for (std::size_t I = 0; I < N; ++I) {
    LText += ADigits[I];
    // A separator follows a digit when a multiple of three digits remains, never after the last
    // one: in 1234567 the '1' has six digits after it and the '4' has three, giving 1,234,567.
    if (I + 1 < N && (N - 1 - I) % 3 == 0) LText += ASeparator;
  }
  return LText;
}

std::string ExponentText(int AExponent, int AMinDigits, bool APlusSign) {
  std::string LText = AExponent < 0 ? "-" : (APlusSign ? "+" : "");
  std::string LDigits = std::to_string(std::abs(AExponent));
  if (int(LDigits.size()) < AMinDigits) LDigits.insert(0, std::size_t(AMinDigits) - LDigits.size(), '0');
  return LText + LDigits;
}

// Fixed notation of a rounded decimal; the sign is dropped when every shown digit is zero.
std::string FixedText(TDecimal D, int ADecimals, bool AThousands, const TFormatSettings& S, bool& ANegative) {
  // The sign is left out of the returned text and handed back in ANegative, because the callers
  // place it differently: a plain '-' in front, or parentheses around the number and currency
  // string together. It is judged after rounding, so -0.001 at 2 decimals comes back as "0.00",
  // not negative.
  RoundDecimal(D, ADecimals);
  ANegative = D.Negative && !D.Digits.empty();
  std::string LText = IntegerDigits(D);
  if (AThousands) LText = GroupThousands(LText, S.ThousandSeparator);
  if (ADecimals > 0) LText += S.DecimalSeparator + FractionDigits(D, ADecimals);
  return LText;
}

std::string GeneralText(double AValue, int APrecision, int AExpDigits, const TFormatSettings& S) {
  if (APrecision > 15 || APrecision < 1) APrecision = 15;
  const TDecimal D = FloatToDecimal(AValue, APrecision);
  if (D.NaN || D.Infinite) return SpecialText(D);
  if (D.Digits.empty()) return "0";
  std::string LText = D.Negative ? "-" : "";
  // Fixed notation holds for exponents from -3 up to the precision. At 15 digits 0.0001234
  // (Exponent -3) stays fixed, while 0.00001 (Exponent -4) becomes 1E-5 and 10^15 (Exponent 16)
  // becomes 1E15.
  if (D.Exponent > APrecision || D.Exponent < -3) {
    LText += D.Digits[0];
    if (D.Digits.size() > 1) LText += S.DecimalSeparator + D.Digits.substr(1);
    LText += 'E' + ExponentText(D.Exponent - 1, AExpDigits, false);
    return LText;
  }
  LText += IntegerDigits(D);
  // Digits left over after the integer part, including the zeros a negative Exponent calls for:
  // 0.005 has one digit and Exponent -2, so three places, "005". Whole numbers give zero or less
  // and get no separator.
  const int LFraction = int(D.Digits.size()) - D.Exponent;
  if (LFraction > 0) LText += S.DecimalSeparator + FractionDigits(D, LFraction);
  return LText;
}

std::string ExponentFormText(double AValue, int APrecision, int AExpDigits, const TFormatSettings& S) {
  if (APrecision > 15 || APrecision < 1) APrecision = 15;
  const TDecimal D = FloatToDecimal(AValue, APrecision);
  if (D.NaN || D.Infinite) return SpecialText(D);
  std::string LDigits = D.Digits;
  // Trailing zeros were trimmed from the decimal but this form shows the full precision, so they
  // are put back: 1500 at precision 3 gives 1.50E+003 when three exponent digits are asked for. A
  // zero has no digits at all, and the padding supplies them.
  LDigits.resize(std::size_t(APrecision), '0');
  std::string LText = D.Negative ? "-" : "";
  LText += LDigits[0];
  if (APrecision > 1) LText += S.DecimalSeparator + LDigits.substr(1);
  LText += 'E' + ExponentText(D.Digits.empty() ? 0 : D.Exponent - 1, AExpDigits, true);
  return LText;
}

std::string CurrencyText(double AValue, int ADecimals, const TFormatSettings& S) {
  bool LNegative = false;
  const std::string LNumber = FixedText(FloatToDecimal(AValue, 15), ADecimals, true, S, LNegative);
  std::string LText;
  switch (S.CurrencyFormat) {
    case 1: LText = LNumber + S.CurrencyString; break;
    case 2: LText = S.CurrencyString + " " + LNumber; break;
    case 3: LText = LNumber + " " + S.CurrencyString; break;
    default: LText = S.CurrencyString + LNumber; break;
  }
  if (!LNegative) return LText;
  // The sign goes around or before the finished text, so the currency string ends up inside the
  // parentheses or after the '-'.
  return S.NegCurrFormat == 0 ? "(" + LText + ")" : "-" + LText;
}

std::string FloatToText(double AValue, TFloatFormat AFormat, int APrecision, int ADigits, const TFormatSettings& S) {
  // Dealt with before the switch because the fixed and currency branches have no text for NaN or
  // the infinities.
  if (std::isnan(AValue) || std::isinf(AValue)) return SpecialText(FloatToDecimal(AValue, 15));
  switch (AFormat) {
    case ffGeneral:
      return GeneralText(AValue, APrecision, ADigits, S);
    case ffExponent:
      return ExponentFormText(AValue, APrecision, ADigits, S);
    case ffFixed:
    case ffNumber: {
      if (APrecision > 15 || APrecision < 1) APrecision = 15;
      const TDecimal D = FloatToDecimal(AValue, APrecision);
      // Too many integer digits for the precision: the original falls back to the general form.
      if (D.Exponent > APrecision && AFormat == ffFixed) return GeneralText(AValue, APrecision, 0, S);
      bool LNegative = false;
      const std::string LText = FixedText(D, std::clamp(ADigits, 0, 18), AFormat == ffNumber, S, LNegative);
      return LNegative ? "-" + LText : LText;
    }
    case ffCurrency:
      return CurrencyText(AValue, std::clamp(ADigits, 0, 18), S);
  }
  return GeneralText(AValue, APrecision, ADigits, S);
}

// ---- Format -----------------------------------------------------------------------------------

[[noreturn]] void FormatError(const std::string& AFormat) {
  throw EConvertError("Format '" + AFormat + "' invalid or incompatible with argument");
}

std::size_t Utf8Length(const std::string& AText) {
  std::size_t N = 0;
  for (unsigned char C : AText)
    if ((C & 0xC0) != 0x80) ++N;
  return N;
}

// The first ACount code points.
std::string Utf8Left(const std::string& AText, std::size_t ACount) {
  std::size_t N = 0;
  for (std::size_t I = 0; I < AText.size(); ++I) {
    if ((static_cast<unsigned char>(AText[I]) & 0xC0) != 0x80) {
      // Stops at the first byte of the code point after the last one wanted, so a multi-byte
      // character is never split.
      if (N == ACount) return AText.substr(0, I);
      ++N;
    }
  }
  return AText;
}

bool IsIntegerArg(const TValue& A) { return A.Kind() == tkInteger || A.Kind() == tkInt64; }
bool IsFloatArg(const TValue& A) { return A.Kind() == tkFloat; }
bool IsUnsigned64(const TValue& A) { return A.TypeInfo() && !A.TypeInfo()->Signed && A.TypeInfo()->Size == 8; }

// The integer's bits at its own width (32 bits for the smaller types), as the original passes them.
std::uint64_t IntegerBits(const TValue& A) {
  const std::int64_t V = A.AsOrdinal();
  if (A.Kind() == tkInt64) return static_cast<std::uint64_t>(V);
  // AsOrdinal widens to 64 bits, so a 32-bit -1 arrives with all 64 bits set; cutting it back
  // makes %x print FFFFFFFF, not sixteen F's.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(V));
}

std::string ZeroPad(std::string ADigits, int AMin) {
  // A minimum of zero or below pads nothing, which lets Format pass its "no precision" value of -1
  // straight in.
  if (int(ADigits.size()) < AMin) ADigits.insert(0, std::size_t(AMin) - ADigits.size(), '0');
  return ADigits;
}

std::string HexDigits(std::uint64_t AValue) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string LText;
  // Tests at the end so that zero still yields one digit, "0".
  do {
    LText.insert(LText.begin(), Hex[AValue & 15]);
    AValue >>= 4;
  } while (AValue);
  return LText;
}

}  // namespace

TFormatSettings TFormatSettings::Invariant() {
  TFormatSettings S;
  S.CurrencyString = "\xC2\xA4";
  S.ShortDateFormat = "MM/dd/yyyy";
  S.LongDateFormat = "dddd, dd MMMMM yyyy HH:mm:ss";
  S.ShortTimeFormat = "HH:nn";
  S.LongTimeFormat = "HH:nn:ss";
  return S;
}

const TFormatSettings& FormatSettings() {
  // One constant instance built on first use and shared by reference, so callers that need other
  // separators pass their own settings.
  static const TFormatSettings Settings;
  return Settings;
}

// Copies literal text and expands each specifier of the form %[index:][-][width][.precision]type,
// with type letters in either case. Arguments are taken in turn through one shared position, and a
// type that doesn't fit its argument raises EConvertError; nothing is converted silently between
// integers and floats.
std::string Format(const std::string& AFormat, std::span<const TFormatArg> AArgs, const TFormatSettings& S) {
  std::string LResult;
  std::size_t LArg = 0;
  const std::size_t N = AFormat.size();
  std::size_t I = 0;
  // Both the type letters and "*" draw from here, so "%*.*f" consumes the width, then the
  // precision, then the value.
  auto NextArg = [&]() -> const TValue& {
    if (LArg >= AArgs.size()) throw EConvertError("No argument for format '" + AFormat + "'");
    return AArgs[LArg++];
  };
  // A number, or "*" taking the next argument (which must be an integer).
  auto ReadNumber = [&](int& AValue) -> bool {
    if (I < N && AFormat[I] == '*') {
      const TValue& A = NextArg();
      if (!IsIntegerArg(A)) FormatError(AFormat);
      AValue = int(std::clamp<std::int64_t>(A.AsOrdinal(), -0x7FFFFFFF, 0x7FFFFFFF));
      ++I;
      return true;
    }
    if (I >= N || AFormat[I] < '0' || AFormat[I] > '9') return false;
    std::int64_t V = 0;
    while (I < N && AFormat[I] >= '0' && AFormat[I] <= '9') {
      // Held at the 32-bit maximum in 64-bit arithmetic, so a long run of digits can't overflow
      // before the narrowing to int.
      V = std::min<std::int64_t>(V * 10 + (AFormat[I] - '0'), 0x7FFFFFFF);
      ++I;
    }
    AValue = int(V);
    return true;
  };

  while (I < N) {
    const char C = AFormat[I];
    if (C != '%') {
      LResult += C;
      ++I;
      continue;
    }
    ++I;
    if (I >= N) FormatError(AFormat);
    if (AFormat[I] == '%') {
      LResult += '%';
      ++I;
      continue;
    }
    bool LLeft = false;
    int LWidth = -1;
    // -1 means no precision was given, which lets each type pick its own default: 15 digits for E
    // and G, 2 decimals for F and N, the settings' CurrencyDecimals for M, no padding for D, U and
    // X, and no cut for S.
    int LPrecision = -1;
    int LNumber = 0;
    const std::size_t LStart = I;
    // A leading number is ambiguous until the next character is seen: before ':' it is an argument
    // index, otherwise it is already the width.
    if (ReadNumber(LNumber)) {
      if (I < N && AFormat[I] == ':') {
        if (LNumber < 0) FormatError(AFormat);
        // Moves the shared position instead of making a one-off lookup, so later specifiers
        // continue from here: "%1:s %s" prints arguments 1 and 2, counting from 0. An index past
        // the end raises in NextArg.
        LArg = std::size_t(LNumber);
        ++I;
      } else {
        LWidth = LNumber;
      }
    }
    if (LWidth < 0 && I < N && AFormat[I] == '-') {
      // '-' may stand only right after '%' or the index's ':'.
      if (I != LStart && AFormat[I - 1] != ':') FormatError(AFormat);
      LLeft = true;
      ++I;
    }
    if (LWidth < 0 && ReadNumber(LNumber)) LWidth = LNumber;
    if (I < N && AFormat[I] == '.') {
      ++I;
      if (!ReadNumber(LPrecision)) LPrecision = 0;
    }
    if (I >= N) FormatError(AFormat);
    const char LType = char(std::toupper(static_cast<unsigned char>(AFormat[I])));
    ++I;
    if (LWidth < 0) {
      // A negative width from "*" means left-justified.
      LWidth = 0;
    }
    std::string LText;
    switch (LType) {
      case 'D':
      case 'U': {
        const TValue& A = NextArg();
        if (!IsIntegerArg(A)) FormatError(AFormat);
        bool LNegative = false;
        std::string LDigits;
        if (LType == 'U') {
          LDigits = std::to_string(IntegerBits(A));
        } else if (IsUnsigned64(A)) {
          LDigits = std::to_string(static_cast<std::uint64_t>(A.AsOrdinal()));
        } else {
          const std::int64_t V = A.AsOrdinal();
          LNegative = V < 0;
          LDigits = std::to_string(V);
          // The sign is removed from the text, because negating the smallest 64-bit integer would
          // overflow. It returns in front of the zero padding, so -5 with "%.3d" gives -005.
          if (LNegative) LDigits.erase(0, 1);
        }
        LText = (LNegative ? "-" : "") + ZeroPad(LDigits, LPrecision);
        break;
      }
      case 'X': {
        const TValue& A = NextArg();
        if (!IsIntegerArg(A)) FormatError(AFormat);
        LText = ZeroPad(HexDigits(IntegerBits(A)), LPrecision);
        break;
      }
      case 'E':
      case 'F':
      case 'G':
      case 'N':
      case 'M': {
        const TValue& A = NextArg();
        if (!IsFloatArg(A)) FormatError(AFormat);
        const double V = A.AsExtended();
        switch (LType) {
          case 'E': LText = FloatToText(V, ffExponent, LPrecision < 0 ? 15 : LPrecision, 3, S); break;
          case 'F': LText = FloatToText(V, ffFixed, 15, LPrecision < 0 ? 2 : LPrecision, S); break;
          case 'G': LText = FloatToText(V, ffGeneral, LPrecision < 0 ? 15 : LPrecision, 3, S); break;
          case 'N': LText = FloatToText(V, ffNumber, 15, LPrecision < 0 ? 2 : LPrecision, S); break;
          default: LText = FloatToText(V, ffCurrency, 15, LPrecision < 0 ? S.CurrencyDecimals : LPrecision, S); break;
        }
        break;
      }
      case 'P': {
        const TValue& A = NextArg();
        if (A.Kind() != tkPointer && A.Kind() != tkClass) FormatError(AFormat);
        const std::uint64_t LAddress = reinterpret_cast<std::uintptr_t>(A.AsPointer());
        // Padded to the full pointer width, two hex digits per byte, so 16 digits where pointers
        // have 8 bytes.
        LText = ZeroPad(HexDigits(LAddress), int(sizeof(void*) * 2));
        break;
      }
      case 'S': {
        const TValue& A = NextArg();
        switch (A.Kind()) {
          case tkUString: case tkString: case tkLString: case tkWString: case tkChar: case tkWChar:
            LText = A.AsString();
            break;
          default:
            FormatError(AFormat);
        }
        // Precision cuts by code points, matching how the width is measured below.
        if (LPrecision >= 0) LText = Utf8Left(LText, std::size_t(LPrecision));
        break;
      }
      default:
        FormatError(AFormat);
    }
    // The width is a minimum counted in code points; longer text passes through uncut.
    const std::size_t LLength = Utf8Length(LText);
    if (LLength < std::size_t(LWidth)) {
      const std::string LPad(std::size_t(LWidth) - LLength, ' ');
      LText = LLeft ? LText + LPad : LPad + LText;
    }
    LResult += LText;
  }
  return LResult;
}

// ---- Float text -------------------------------------------------------------------------------

namespace {

__extension__ typedef unsigned __int128 TUInt128;

constexpr int MaxPow10 = 38;  // the largest power of ten below 2^128

// Filled at compile time, so the digit routines only do lookups. 10^38 is the last power that
// fits, 2^128 being about 3.4 * 10^38.
constexpr std::array<TUInt128, MaxPow10 + 1> MakePow10() {
  std::array<TUInt128, MaxPow10 + 1> powers{};
  powers[0] = 1;
  for (int i = 1; i <= MaxPow10; ++i) powers[std::size_t(i)] = powers[std::size_t(i - 1)] * 10;
  return powers;
}
constexpr std::array<TUInt128, MaxPow10 + 1> Pow10 = MakePow10();

// Meaningful only for exponents 0..19, since 10^20 no longer fits 64 bits and the cast would drop
// its high part.
constexpr std::uint64_t Pow10U64(int AExponent) { return std::uint64_t(Pow10[std::size_t(AExponent)]); }

int BitWidth(TUInt128 AValue) {
  // The value is measured by halves: if the high 64 bits hold anything, the low half counts in
  // full.
  const auto high = std::uint64_t(AValue >> 64);
  return high ? 64 + int(std::bit_width(high)) : int(std::bit_width(std::uint64_t(AValue)));
}

// The 15 digits of the general text for a positive normal double: the value correctly rounded to
// 17 digits (ties to even, as to_chars rounds), then rounded half up to 15. Exact in 128-bit
// integers for the magnitudes mesh and scene data have (about 1e-14 to 1e17, more for values
// with short mantissas, such as widened floats); false when the value is out of that reach.
// ADigits is in [10^14, 10^15); the value is 0.ADigits * 10^AExponent.
bool FifteenDigitsExact(double AValue, std::uint64_t& ADigits, int& AExponent) {
  const auto bits = std::bit_cast<std::uint64_t>(AValue);
  const int biased = int((bits >> 52) & 0x7FF);
  // A biased exponent of 0 marks zero and the subnormals, which lack the implicit leading bit
  // added below; 0x7FF marks infinities and NaN.
  if (biased == 0 || biased == 0x7FF) return false;
  std::uint64_t mantissa = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
  // 1075 is the bias 1023 plus the 52 fraction bits, which makes the mantissa a whole number:
  // value = mantissa * 2^binary.
  int binary = biased - 1075;
  const int zeros = std::countr_zero(mantissa);
  // Moving trailing zero bits into the exponent leaves the smallest mantissa and so the most room
  // in 128 bits. 1.5 shrinks from 3 * 2^51 with binary -52 to 3 with binary -1.
  mantissa >>= zeros;
  binary += zeros;
  const int mantissaBits = int(std::bit_width(mantissa));
  // Digits before the point: floor(log10(value)) + 1, estimated from the binary exponent; the
  // estimate is at most one too small.
  const int log2 = mantissaBits - 1 + binary;
  // 78913 / 2^18 is about 0.30103, the decimal logarithm of 2. The right shift rounds down for
  // negative values as well, as a floor must.
  int exponent = ((log2 * 78913) >> 18) + 1;
  TUInt128 scaled = 0;
  TUInt128 rest = 0;
  TUInt128 half = 0;
  // Runs at most twice. For 10 the estimate is 1, the scaled value reaches 10^17, and the second
  // pass with exponent 2 gives 10^16, which has the 17 digits wanted.
  for (int attempt = 0;; ++attempt) {
    const int power = 17 - exponent;  // scaled = value * 10^power has 17 digits before the point
    if (power < 0 || power > MaxPow10) return false;
    // The widths of two factors added together bound the width of their product, so this proves
    // the multiplication can't overflow before it is done.
    if (mantissaBits + BitWidth(Pow10[std::size_t(power)]) > 128) return false;
    const TUInt128 product = TUInt128(mantissa) * Pow10[std::size_t(power)];
    if (binary >= 0) {
      if (BitWidth(product) + binary > 127) return false;
      scaled = product << binary;
      rest = half = 0;
    } else {
      const int shift = -binary;
      if (shift >= 128) return false;
      scaled = product >> shift;
      // The bits shifted out are the exact remainder, and half is the midpoint it is compared with
      // for rounding. A whole result has no remainder, so both are 0 in the other branch.
      rest = product & ((TUInt128(1) << shift) - 1);
      half = TUInt128(1) << (shift - 1);
    }
    if (scaled < Pow10[17] || attempt > 0) break;
    ++exponent;
  }
  // Both passes must end with exactly 17 digits; anything else is left to the caller's fallback.
  if (scaled >= Pow10[17] || scaled < Pow10[16]) return false;
  auto digits = std::uint64_t(scaled);
  // Rounds up above the midpoint, and on it only when the last digit is odd. The test for half !=
  // 0 keeps an exact whole result from being taken for a tie.
  if (rest > half || (rest == half && half != 0 && (digits & 1) != 0)) ++digits;
  if (digits == Pow10U64(17)) {
    // Rounding 99...9 up gave an 18th digit, so the value drops back to 10^16 and the exponent
    // takes the extra place.
    digits = Pow10U64(16);
    ++exponent;
  }
  // The second rounding starts from the 17 digits already rounded, not from the exact value.
  // FloatToDecimal also works in those two steps, and doing it in one here could give a different
  // last digit.
  digits = (digits + 50) / 100;
  if (digits == Pow10U64(15)) {
    digits = Pow10U64(14);
    ++exponent;
  }
  ADigits = digits;
  AExponent = exponent;
  return true;
}

}  // namespace

// GeneralText's 15 digits: the 17 digits that identify the double, rounded half away from zero
// to 15, trailing zeros dropped.
bool FloatToStrDigits(double AValue, TFloatToStrDigits& ADigits) {
  if (!std::isfinite(AValue) || AValue == 0) return false;
  constexpr int Precision = 15;
  const double magnitude = std::fabs(AValue);
  std::uint64_t digits = 0;
  int count = Precision;
  int exponent = 0;
  // 10^15 itself has 16 digits and goes the longer way.
  if (magnitude < 1e15 && magnitude == std::trunc(magnitude)) {
    // Whole numbers of up to 15 digits are exact (mesh data is full of them).
    digits = std::uint64_t(magnitude);
    count = 1;
    while (count < Precision && digits >= Pow10U64(count)) ++count;
    exponent = count;
  } else if (!FifteenDigitsExact(magnitude, digits, exponent)) {
    // The reference for what the exact integer path computes.
    char sci[40];
    const auto result = std::to_chars(sci, sci + sizeof(sci), magnitude, std::chars_format::scientific, 16);
    // d.dddddddddddddddde[+-]XX
    const char* p = sci;
    int seen = 0;
    bool up = false;
    // Builds on digits still being 0, which holds because FifteenDigitsExact writes its outputs
    // only when it succeeds. The first 15 digits are accumulated, the 16th decides the rounding
    // and the 17th is passed over.
    for (; *p != 'e'; ++p) {
      if (*p == '.') continue;
      if (seen < Precision) digits = digits * 10 + std::uint64_t(*p - '0');
      else if (seen == Precision) up = *p >= '5';
      ++seen;
    }
    int sciExponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, sciExponent);
    exponent = sciExponent + 1;
    count = std::min(seen, Precision);
    if (up && ++digits == Pow10U64(count)) {
      // 999... became 1000...
      digits = 1;
      count = 1;
      ++exponent;
    }
  }
  // Strips trailing zeros in blocks of eight and four, so that the loop of single divisions has at
  // most a few left. The exponent needs no change, because the digits are read as a fraction:
  // 0.1200 equals 0.12.
  if (digits % Pow10U64(8) == 0 && count > 8) { digits /= Pow10U64(8); count -= 8; }
  if (digits % Pow10U64(4) == 0 && count > 4) { digits /= Pow10U64(4); count -= 4; }
  while (count > 1 && digits % 10 == 0) { digits /= 10; --count; }
  ADigits.Digits = digits;
  ADigits.Count = count;
  ADigits.Exponent = exponent;
  ADigits.Negative = std::signbit(AValue);
  return true;
}

namespace {

// Lays out ACount digits (the value is 0.ADigits * 10^AExponent) as FloatToStr does: fixed
// notation for exponents -3..15, else d.dddEx. Returns the length written into ABuffer.
std::size_t LayOutGeneral(const char* ADigits, int ACount, int AExponent, bool ANegative, char ASeparator,
                          char* ABuffer) {
  // The limit is fixed at 15 even though ExactText may hand in up to 17 digits, so both kinds of
  // text switch notation at the same magnitudes.
  constexpr int FixedUpTo = 15;
  char* LOut = ABuffer;
  if (ANegative) *LOut++ = '-';
  if (AExponent > FixedUpTo || AExponent < -3) {
    *LOut++ = ADigits[0];
    if (ACount > 1) {
      *LOut++ = ASeparator;
      for (int I = 1; I < ACount; ++I) *LOut++ = ADigits[I];
    }
    *LOut++ = 'E';
    LOut = std::to_chars(LOut, ABuffer + FloatToStrBufferSize, AExponent - 1).ptr;
    return std::size_t(LOut - ABuffer);
  }
  // Without integer places a single '0' goes before the separator, and the fraction loop below
  // starts at a negative index to supply the zeros: digit 5 with Exponent -2 gives 0.005.
  if (AExponent <= 0) *LOut++ = '0';
  for (int I = 0; I < AExponent; ++I) *LOut++ = I < ACount ? ADigits[I] : '0';
  if (ACount > AExponent) {
    *LOut++ = ASeparator;
    for (int I = AExponent; I < ACount; ++I) *LOut++ = I >= 0 ? ADigits[I] : '0';
  }
  return std::size_t(LOut - ABuffer);
}

// The texts of NaN and the infinities; false for a finite value.
bool NonFiniteText(double AValue, std::string& AText) {
  if (std::isnan(AValue)) AText = "NAN";
  else if (std::isinf(AValue)) AText = AValue < 0 ? "-INF" : "INF";
  else return false;
  return true;
}

// The shortest digits to_chars finds for AValue (a float or a double), laid out as FloatToStr
// lays out its 15.
template <class T>
std::string ExactText(T AValue, char ASeparator) {
  std::string LText;
  if (NonFiniteText(double(AValue), LText)) return LText;
  // A negative zero keeps its sign only as a fraction: "-0" reads as the integer 0.
  if (AValue == 0) return std::signbit(AValue) ? std::string("-0") + ASeparator + "0" : "0";
  char LSci[48];
  // Without a precision argument to_chars emits the fewest digits that read back to the same
  // value, at most 17 for a double, so LDigits has room to spare.
  const auto LResult = std::to_chars(LSci, LSci + sizeof(LSci), std::fabs(AValue), std::chars_format::scientific);
  char LDigits[24];
  int LCount = 0;
  const char* P = LSci;
  for (; *P != 'e'; ++P)
    if (*P != '.') LDigits[LCount++] = *P;
  while (LCount > 1 && LDigits[LCount - 1] == '0') --LCount;
  int LExponent = 0;
  std::from_chars(P + 1 + (P[1] == '+' ? 1 : 0), LResult.ptr, LExponent);
  char LBuffer[FloatToStrBufferSize + 8];
  return std::string(LBuffer, LayOutGeneral(LDigits, LCount, LExponent + 1, std::signbit(AValue), ASeparator, LBuffer));
}

}  // namespace

// GeneralText at 15 digits, done in place for writers of millions of numbers: fixed notation
// for exponents -3..15. Returns the length written into ABuffer.
std::size_t FloatToStrBuffer(double AValue, char* ABuffer, const TFormatSettings& ASettings) {
  // The caller supplies at least FloatToStrBufferSize characters and uses the returned length,
  // since no terminating zero is written.
  char* LOut = ABuffer;
  auto Put = [&LOut](const char* AText) {
    while (*AText) *LOut++ = *AText++;
  };
  if (std::isnan(AValue)) { Put("NAN"); return std::size_t(LOut - ABuffer); }
  if (std::isinf(AValue)) { Put(AValue < 0 ? "-INF" : "INF"); return std::size_t(LOut - ABuffer); }
  if (AValue == 0) { *LOut++ = '0'; return 1; }
  constexpr int Precision = 15;
  TFloatToStrDigits LValue;
  // The result can be ignored: the three kinds of value it refuses have returned above.
  FloatToStrDigits(AValue, LValue);
  char LDigits[Precision + 5];
  std::to_chars(LDigits, LDigits + sizeof(LDigits), LValue.Digits);
  return LayOutGeneral(LDigits, LValue.Count, LValue.Exponent, LValue.Negative, ASettings.DecimalSeparator, ABuffer);
}

std::string FloatToStrExact(double AValue, char ASeparator) { return ExactText(AValue, ASeparator); }

std::string FloatToStrExact(float AValue, char ASeparator) { return ExactText(AValue, ASeparator); }

bool TryNonFiniteFloatText(std::string_view AText, double& AValue) {
  std::size_t LStart = 0;
  bool LNegative = false;
  if (!AText.empty() && (AText[0] == '-' || AText[0] == '+')) {
    LNegative = AText[0] == '-';
    LStart = 1;
  }
  // The whole remainder must match in any letter case, without blanks around it. A sign is allowed
  // before INF but not before NAN, and AValue is left alone when nothing matches.
  const std::string_view LWord = AText.substr(LStart);
  auto Is = [&LWord](std::string_view AName) {
    return LWord.size() == AName.size() &&
           std::equal(LWord.begin(), LWord.end(), AName.begin(),
                      [](char A, char B) { return std::toupper(static_cast<unsigned char>(A)) == B; });
  };
  if (Is("INF")) {
    AValue = LNegative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (Is("NAN") && LStart == 0) {
    AValue = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return false;
}

std::string FloatToStr(double AValue, const TFormatSettings& ASettings) {
  // FloatToStrBuffer doesn't terminate the text, so the string is built from pointer and length.
  char LBuffer[FloatToStrBufferSize];
  return std::string(LBuffer, FloatToStrBuffer(AValue, LBuffer, ASettings));
}

std::string FloatToStrF(double AValue, TFloatFormat AFormat, int APrecision, int ADigits,
                        const TFormatSettings& ASettings) {
  return FloatToText(AValue, AFormat, APrecision, ADigits, ASettings);
}

namespace {

// What one section of a FormatFloat pattern asks for. ParsePicture counts the placeholders first,
// because ApplyPicture needs the totals before it can place the first digit.
struct TPicture {
  std::string Text;  // the section
  int IntZeros = 0;
  int IntPlaces = 0;  // '0' and '#' before the decimal point
  // Position of the last '0' after the point, not the number of zeros: "0.0#0" gives 3, so the '#'
  // between them is always filled as well.
  int FracZeros = 0;
  int FracPlaces = 0;
  bool Thousands = false;
  bool Scientific = false;
  int ExpDigits = 0;
};

std::vector<std::string> SplitSections(const std::string& AFormat) {
  // Starts with one section, so the first one exists even for an empty pattern. A ';' inside
  // quotes doesn't split, and the quotes stay in the text for the later passes to strip.
  std::vector<std::string> LSections(1);
  char LQuote = 0;
  for (char C : AFormat) {
    if (LQuote) {
      if (C == LQuote) LQuote = 0;
    } else if (C == '"' || C == '\'') {
      LQuote = C;
    } else if (C == ';') {
      LSections.emplace_back();
      continue;
    }
    LSections.back() += C;
  }
  return LSections;
}

TPicture ParsePicture(const std::string& ASection) {
  TPicture P;
  P.Text = ASection;
  bool LFraction = false;
  char LQuote = 0;
  for (std::size_t I = 0; I < ASection.size(); ++I) {
    const char C = ASection[I];
    if (LQuote) {
      if (C == LQuote) LQuote = 0;
      continue;
    }
    if (C == '"' || C == '\'') {
      LQuote = C;
    } else if (P.Scientific) {
      // Placeholders after the exponent print no digits, so they must not be counted either;
      // quoted text is still tracked.
      continue;
    } else if (C == '0' || C == '#') {
      if (LFraction) {
        ++P.FracPlaces;
        if (C == '0') P.FracZeros = P.FracPlaces;
      } else {
        ++P.IntPlaces;
        if (C == '0') ++P.IntZeros;
      }
    } else if (C == '.') {
      LFraction = true;
    } else if (C == ',') {
      if (!LFraction) P.Thousands = true;
    } else if ((C == 'E' || C == 'e') && I + 1 < ASection.size() && (ASection[I + 1] == '+' || ASection[I + 1] == '-')) {
      P.Scientific = true;
      for (std::size_t J = I + 2; J < ASection.size() && ASection[J] == '0'; ++J) ++P.ExpDigits;
    }
  }
  return P;
}

bool HasDigits(const TPicture& P) { return P.IntPlaces + P.FracPlaces > 0; }

// Works in two stages: the value is rounded and cut into integer and fraction digits to suit the
// picture, then the picture is walked character by character, replacing placeholders and copying
// the rest.
std::string ApplyPicture(const TPicture& P, double AValue, bool AWithSign, const TFormatSettings& S) {
  std::string LInt;
  std::string LFrac;
  int LExponent = 0;
  bool LNegative = false;
  if (HasDigits(P)) {
    TDecimal D = FloatToDecimal(AValue, 15);
    if (P.Scientific) {
      const int LIntPlaces = std::max(1, P.IntPlaces);
      // Rounded again from the value, because the number of significant digits now follows from
      // the placeholders. For 12345 and "0.00E+00" that is 3 digits, "123" with Exponent 5;
      // setting Exponent to 1 and LExponent to 4 gives 1.23E+04.
      D = FloatToDecimal(AValue, std::clamp(LIntPlaces + P.FracPlaces, 1, 15));
      if (!D.Digits.empty()) {
        LExponent = D.Exponent - LIntPlaces;
        D.Exponent = LIntPlaces;
      }
    }
    RoundDecimal(D, P.FracPlaces);
    LNegative = D.Negative && !D.Digits.empty();
    // Below 1 the integer part stays empty, so "#.##" shows 0.5 as ".5", and only '0' placeholders
    // bring zeros in: 5 with "000" becomes "005".
    if (D.Exponent > 0) LInt = IntegerDigits(D);
    if (int(LInt.size()) < P.IntZeros) LInt.insert(0, std::size_t(P.IntZeros) - LInt.size(), '0');
    // Takes digits for every placeholder, and then trailing zeros go until only those demanded by
    // '0' are left: 1.5 with "0.0##" shrinks from "500" to "5".
    LFrac = FractionDigits(D, P.FracPlaces);
    while (int(LFrac.size()) > P.FracZeros && LFrac.back() == '0') LFrac.pop_back();
  }
  std::string LOut = (AWithSign && LNegative) ? "-" : "";
  const int LIntCount = int(LInt.size());
  int LIntSlot = 0;   // integer placeholders seen
  int LFracSlot = 0;  // fraction placeholders seen
  bool LFraction = false;
  char LQuote = 0;
  bool LAfterExponent = false;
  auto EmitIntDigit = [&](int AIndex) {
    if (AIndex >= LIntCount) return;
    LOut += LInt[std::size_t(AIndex)];
    // Counts the digits still to come, so the groups come out right whichever placeholder emits
    // the digit.
    if (P.Thousands && AIndex + 1 < LIntCount && (LIntCount - 1 - AIndex) % 3 == 0) LOut += S.ThousandSeparator;
  };
  const std::string& F = P.Text;
  for (std::size_t I = 0; I < F.size(); ++I) {
    const char C = F[I];
    if (LQuote) {
      if (C == LQuote) LQuote = 0;
      else LOut += C;
      continue;
    }
    if (C == '"' || C == '\'') {
      LQuote = C;
    } else if ((C == '0' || C == '#') && LAfterExponent) {
      // Placeholders after the exponent have no digits left to show.
    } else if ((C == '0' || C == '#') && !LFraction) {
      // The first integer placeholder also takes the digits the picture has no room for.
      const int LFirst = LIntCount - P.IntPlaces;
      if (LIntSlot == 0)
        for (int K = 0; K < LFirst; ++K) EmitIntDigit(K);
      const int LIndex = LFirst + LIntSlot;
      // Negative when the picture has more places than the number has digits; such a placeholder
      // prints nothing. With 5 and "###0" the three '#' get -3, -2 and -1, and the '0' gets the
      // digit.
      if (LIndex >= 0) EmitIntDigit(LIndex);
      ++LIntSlot;
    } else if (C == '0' || C == '#') {
      if (LFracSlot < int(LFrac.size())) LOut += LFrac[std::size_t(LFracSlot)];
      ++LFracSlot;
    } else if (C == '.') {
      // A fraction trimmed to nothing takes its separator with it: 2 with "0.##" prints "2".
      if (!LFraction && !LFrac.empty()) LOut += S.DecimalSeparator;
      LFraction = true;
    } else if (C == ',') {
      // Placement of thousands separators is by digit count, not by position.
    } else if ((C == 'E' || C == 'e') && !LAfterExponent && I + 1 < F.size() && (F[I + 1] == '+' || F[I + 1] == '-')) {
      LOut += C;
      LOut += ExponentText(LExponent, P.ExpDigits, F[I + 1] == '+');
      // Passes over the sign and the zeros that ExponentText has just stood in for; the loop's own
      // increment steps past the 'E'.
      I += 1 + std::size_t(P.ExpDigits);
      LAfterExponent = true;
    } else {
      LOut += C;
    }
  }
  return LOut;
}

}  // namespace

std::string FormatFloat(const std::string& AFormat, double AValue, const TFormatSettings& S) {
  if (std::isnan(AValue) || std::isinf(AValue)) return SpecialText(FloatToDecimal(AValue, 15));
  const std::vector<std::string> LSections = SplitSections(AFormat);
  if (AFormat.empty()) return FloatToStr(AValue, S);
  const TPicture LPositive = ParsePicture(LSections[0]);
  const bool LHasNegative = LSections.size() > 1 && !LSections[1].empty();
  const bool LHasZero = LSections.size() > 2 && !LSections[2].empty();
  // Zero is judged after rounding to the first section's decimals.
  TDecimal LRounded = FloatToDecimal(AValue, 15);
  // With "0.00;-0.00;nil" a value of 0.004 rounds to no digits and prints "nil". An empty third
  // section falls through to the choices below.
  RoundDecimal(LRounded, LPositive.Scientific ? 15 : LPositive.FracPlaces);
  if (LRounded.Digits.empty() && LHasZero) return ApplyPicture(ParsePicture(LSections[2]), 0, false, S);
  // The negative section gets the magnitude and no automatic '-', so its own text has to mark the
  // sign: -5 with "0;(0)" prints (5).
  if (AValue < 0 && LHasNegative) return ApplyPicture(ParsePicture(LSections[1]), -AValue, false, S);
  return ApplyPicture(LPositive, AValue, true, S);
}

// ---- Integers ---------------------------------------------------------------------------------

std::string IntToStr(std::int64_t AValue) { return std::to_string(AValue); }
std::string UIntToStr(std::uint64_t AValue) { return std::to_string(AValue); }

std::string IntToHex(std::uint64_t AValue, int ADigits) { return ZeroPad(HexDigits(AValue), ADigits); }

int HexDigitValue(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  return -1;
}

namespace {

// Reads optional leading blanks, a sign, a hex prefix ("$", "0x" or "x") and digits up to the very
// end, so trailing blanks fail. The limits passed in also tell it the target width.
bool ParseInt64(const std::string& AText, std::int64_t& AValue, std::int64_t AMin, std::int64_t AMax) {
  std::size_t I = 0;
  const std::size_t N = AText.size();
  while (I < N && (AText[I] == ' ' || AText[I] == '\t')) ++I;
  bool LNegative = false;
  if (I < N && (AText[I] == '+' || AText[I] == '-')) LNegative = AText[I++] == '-';
  int LBase = 10;
  if (I < N && AText[I] == '$') {
    LBase = 16;
    ++I;
  } else if (I + 1 < N && AText[I] == '0' && (AText[I + 1] == 'x' || AText[I + 1] == 'X')) {
    LBase = 16;
    I += 2;
  } else if (I < N && (AText[I] == 'x' || AText[I] == 'X')) {
    LBase = 16;
    ++I;
  }
  if (I >= N) return false;
  std::uint64_t LMagnitude = 0;
  // Reading into an unsigned type makes from_chars refuse a second sign, so "--5" fails.
  auto [LEnd, LError] = std::from_chars(AText.data() + I, AText.data() + N, LMagnitude, LBase);
  if (LError != std::errc() || LEnd != AText.data() + N) return false;
  if (LBase == 16) {
    // Hex text gives the bits of the target width, as the original does ("$FFFFFFFF" is -1).
    if (AMax == std::numeric_limits<std::int32_t>::max()) {
      if (LMagnitude > 0xFFFFFFFFull) return false;
      std::int64_t V = static_cast<std::int32_t>(static_cast<std::uint32_t>(LMagnitude));
      AValue = LNegative ? -V : V;
    } else {
      const std::int64_t V = static_cast<std::int64_t>(LMagnitude);
      // Negated as unsigned, where wrapping is defined; the smallest 64-bit integer has no
      // positive counterpart.
      AValue = LNegative ? std::int64_t(0 - static_cast<std::uint64_t>(V)) : V;
    }
    return AValue >= AMin && AValue <= AMax;
  }
  if (LNegative) {
    // The negative side reaches one further than the positive: for 32 bits "-2147483648" passes
    // and "2147483648" does not.
    if (LMagnitude > static_cast<std::uint64_t>(AMax) + 1) return false;
    AValue = std::int64_t(0 - LMagnitude);
  } else {
    if (LMagnitude > static_cast<std::uint64_t>(AMax)) return false;
    AValue = std::int64_t(LMagnitude);
  }
  return AValue >= AMin;
}

[[noreturn]] void RaiseInvalidInteger(const std::string& AText) {
  throw EConvertError("'" + AText + "' is not a valid integer value");
}

}  // namespace

bool TryStrToInt(const std::string& AText, std::int32_t& AValue) {
  std::int64_t V = 0;
  if (!ParseInt64(AText, V, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()))
    return false;
  AValue = std::int32_t(V);
  return true;
}

bool TryStrToInt64(const std::string& AText, std::int64_t& AValue) {
  return ParseInt64(AText, AValue, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

std::int32_t StrToInt(const std::string& AText) {
  std::int32_t V = 0;
  if (!TryStrToInt(AText, V)) RaiseInvalidInteger(AText);
  return V;
}

std::int64_t StrToInt64(const std::string& AText) {
  std::int64_t V = 0;
  if (!TryStrToInt64(AText, V)) RaiseInvalidInteger(AText);
  return V;
}

std::int32_t StrToIntDef(const std::string& AText, std::int32_t ADefault) {
  std::int32_t V = 0;
  // The default stands in for malformed and out-of-range text alike.
  return TryStrToInt(AText, V) ? V : ADefault;
}

std::int64_t StrToInt64Def(const std::string& AText, std::int64_t ADefault) {
  std::int64_t V = 0;
  return TryStrToInt64(AText, V) ? V : ADefault;
}

// ---- Floats -----------------------------------------------------------------------------------

namespace {

// Parsed straight into T: a single from its own shortest text, FLT_MAX's included, with no
// detour through a double that would round twice.
template <class T>
bool TryStrToReal(const std::string& AText, T& AValue, const TFormatSettings& S) {
  std::size_t B = 0;
  std::size_t E = AText.size();
  while (B < E && (AText[B] == ' ' || AText[B] == '\t')) ++B;
  while (E > B && (AText[E - 1] == ' ' || AText[E - 1] == '\t')) --E;
  // Rebuild in the one form from_chars reads: sign, digits, ".", digits, exponent.
  std::string LText;
  std::size_t I = B;
  if (I < E && (AText[I] == '+' || AText[I] == '-')) {
    // from_chars accepts '-' but no leading '+', so a plus is dropped here.
    if (AText[I] == '-') LText += '-';
    ++I;
  }
  bool LDigits = false;
  while (I < E && std::isdigit(static_cast<unsigned char>(AText[I]))) { LText += AText[I++]; LDigits = true; }
  if (I < E && AText[I] == S.DecimalSeparator) {
    LText += '.';
    ++I;
    while (I < E && std::isdigit(static_cast<unsigned char>(AText[I]))) { LText += AText[I++]; LDigits = true; }
  }
  // Digits on either side of the separator are enough, so "5." and ".5" both pass while a lone
  // separator fails. Words such as INF fail here too; TryNonFiniteFloatText reads those.
  if (!LDigits) return false;
  if (I < E && (AText[I] == 'e' || AText[I] == 'E')) {
    LText += 'e';
    ++I;
    if (I < E && (AText[I] == '+' || AText[I] == '-')) LText += AText[I++];
    bool LExpDigits = false;
    while (I < E && std::isdigit(static_cast<unsigned char>(AText[I]))) { LText += AText[I++]; LExpDigits = true; }
    if (!LExpDigits) return false;
  }
  if (I != E) return false;
  T V = 0;
  auto [LEnd, LError] = std::from_chars(LText.data(), LText.data() + LText.size(), V);
  if (LError != std::errc() || LEnd != LText.data() + LText.size()) {
    if (LError != std::errc::result_out_of_range) return false;
    // Out of range: underflow reads as zero, overflow fails. Tell them apart by the decimal
    // magnitude: the first significant digit's place plus the exponent.
    const std::size_t LE = LText.find('e');
    const std::string LMantissa = LText.substr(0, LE);
    long LExp10 = 0;
    if (LE != std::string::npos) {
      const char* P = LText.data() + LE + 1;
      const bool LNegExp = *P == '-';
      if (*P == '-' || *P == '+') ++P;
      // Capped so that an endless exponent can't overflow, while staying far beyond the range of a
      // double.
      for (; P < LText.data() + LText.size(); ++P) LExp10 = std::min(LExp10 * 10 + (*P - '0'), 100000L);
      if (LNegExp) LExp10 = -LExp10;
    }
    const std::size_t LPoint = std::min(LMantissa.find('.'), LMantissa.size());
    const std::size_t LFirst = LMantissa.find_first_of("123456789");
    if (LFirst == std::string::npos) { AValue = 0; return true; }
    // The exponent of the 0.Digits form again: "123.4" gives 3 and "0.001" gives -2. With the
    // written exponent added, "1e400" comes to 401 and fails, and "1e-400" comes to -399 and reads
    // as zero.
    const long LPlace = LFirst < LPoint ? long(LPoint - LFirst) : -long(LFirst - LPoint - 1);
    if (LPlace + LExp10 > 0) return false;
    AValue = 0;
    return true;
  }
  AValue = V;
  return true;
}

}  // namespace

bool TryStrToFloat(const std::string& AText, double& AValue, const TFormatSettings& S) {
  return TryStrToReal(AText, AValue, S);
}

bool TryStrToFloat(const std::string& AText, float& AValue, const TFormatSettings& S) {
  return TryStrToReal(AText, AValue, S);
}

double StrToFloat(const std::string& AText, const TFormatSettings& S) {
  double V = 0;
  if (!TryStrToFloat(AText, V, S)) throw EConvertError("'" + AText + "' is not a valid floating point value");
  return V;
}

double StrToFloatDef(const std::string& AText, double ADefault, const TFormatSettings& S) {
  double V = 0;
  return TryStrToFloat(AText, V, S) ? V : ADefault;
}

// ---- Booleans ---------------------------------------------------------------------------------

std::string BoolToStr(bool AValue, bool AUseBoolStrs) {
  if (AUseBoolStrs) return AValue ? "True" : "False";
  // Both of these read back through TryStrToBool, which takes any non-zero number as true.
  return AValue ? "-1" : "0";
}

bool TryStrToBool(const std::string& AText, bool& AValue) {
  std::string LLower;
  for (char C : AText) LLower += char(std::tolower(static_cast<unsigned char>(C)));
  if (LLower == "true") { AValue = true; return true; }
  if (LLower == "false") { AValue = false; return true; }
  double V = 0;
  // The words must match whole, without blanks, but numbers go through the float parser and may
  // have blanks around them; "0.5" counts as true.
  if (TryStrToFloat(AText, V)) {
    AValue = V != 0;
    return true;
  }
  return false;
}

bool StrToBool(const std::string& AText) {
  bool V = false;
  if (!TryStrToBool(AText, V)) throw EConvertError("'" + AText + "' is not a valid boolean value");
  return V;
}

bool StrToBoolDef(const std::string& AText, bool ADefault) {
  bool V = false;
  return TryStrToBool(AText, V) ? V : ADefault;
}

}  // namespace Vexaris
