#pragma once
// Stands in for the run-time library's text formatting and number conversions. Every function
// uses the fixed en-US settings unless given others; the process locale is never consulted.
//
// Format follows the original's rules: %[index:][-][width][.precision]type with the types
// d u x e f g n m p s, `*` for a width or precision taken from the arguments, %% for a percent
// sign. An argument of the wrong kind raises EConvertError
// "Format '<format>' invalid or incompatible with argument".
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "rtl/Value.h"

namespace Vexaris {

using TFormatArg = TValue;

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  std::string CurrencyString = "$";
  std::uint8_t CurrencyFormat = 0;  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  std::uint8_t NegCurrFormat = 1;   // 0 "($1)", 1 "-$1" (the subset in use)
  std::uint8_t CurrencyDecimals = 2;
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM d, yyyy";
  std::string ShortTimeFormat = "h:nn AMPM";
  std::string LongTimeFormat = "h:nn:ss AMPM";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string LongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};
  std::string ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string LongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

  // en-US.
  static TFormatSettings Create() { return TFormatSettings(); }
  // The culture-neutral settings: en-US numbers, "MM/dd/yyyy" and "HH:nn:ss".
  static TFormatSettings Invariant();
};

// The fixed en-US settings every function below uses by default.
const TFormatSettings& FormatSettings();

std::string Format(const std::string& AFormat, std::span<const TFormatArg> AArgs,
                   const TFormatSettings& ASettings);
inline std::string Format(const std::string& AFormat, std::span<const TFormatArg> AArgs) {
  return Format(AFormat, AArgs, FormatSettings());
}
inline std::string Format(const std::string& AFormat, std::initializer_list<TFormatArg> AArgs) {
  return Format(AFormat, std::span<const TFormatArg>(AArgs.begin(), AArgs.size()), FormatSettings());
}
inline std::string Format(const std::string& AFormat, std::initializer_list<TFormatArg> AArgs,
                          const TFormatSettings& ASettings) {
  return Format(AFormat, std::span<const TFormatArg>(AArgs.begin(), AArgs.size()), ASettings);
}

enum TFloatFormat : std::uint8_t { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// Shortest text with up to 15 significant digits: 0.1 "0.1", 1E20 "1E20", 1.5E-7 "1.5E-7".
std::string FloatToStr(double AValue, const TFormatSettings& ASettings = FormatSettings());
// The same text written into ABuffer (FloatToStrBufferSize characters), for writers of millions
// of numbers; returns its length.
inline constexpr std::size_t FloatToStrBufferSize = 32;
std::size_t FloatToStrBuffer(double AValue, char* ABuffer, const TFormatSettings& ASettings = FormatSettings());
// The shortest text that reads back to the very same value, in FloatToStr's layout with
// ASeparator whatever the locale: 1/3 "0.3333333333333333", DBL_MAX "1.7976931348623157E308",
// -0 "-0.0" (a fraction, so it does not read as the integer 0). The single form gives the
// shortest digits of that single (0.1f "0.1"). NaN and the infinities: "NAN", "INF", "-INF".
std::string FloatToStrExact(double AValue, char ASeparator = '.');
std::string FloatToStrExact(float AValue, char ASeparator = '.');
// "NAN", "INF", "+INF" and "-INF" in any letter case, as the writers above write them; false
// (AValue untouched) for anything else.
bool TryNonFiniteFloatText(std::string_view AText, double& AValue);
std::string FloatToStrF(double AValue, TFloatFormat AFormat, int APrecision, int ADigits,
                        const TFormatSettings& ASettings = FormatSettings());
// Picture formats: "0.00", "#,##0.###", "0.0E+00", literal text in quotes, up to three sections
// (positive;negative;zero).
std::string FormatFloat(const std::string& AFormat, double AValue,
                        const TFormatSettings& ASettings = FormatSettings());

std::string IntToStr(std::int64_t AValue);
std::string UIntToStr(std::uint64_t AValue);
// Upper-case hex of the value's own width (a negative Integer gives 8 digits), padded with zeros
// to at least ADigits.
std::string IntToHex(std::uint64_t AValue, int ADigits);
template <std::integral T>
std::string IntToHex(T AValue, int ADigits = int(sizeof(T) * 2)) {
  return IntToHex(static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(AValue)), ADigits);
}
// The value of one hex digit of either case, or -1 when AChar is none.
int HexDigitValue(char AChar);

// Decimal with optional sign, or hex with "$", "0x" or "x"; leading blanks allowed.
// Raises EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(const std::string& AText);
std::int64_t StrToInt64(const std::string& AText);
std::int32_t StrToIntDef(const std::string& AText, std::int32_t ADefault);
std::int64_t StrToInt64Def(const std::string& AText, std::int64_t ADefault);
bool TryStrToInt(const std::string& AText, std::int32_t& AValue);
bool TryStrToInt64(const std::string& AText, std::int64_t& AValue);

// Raises EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(const std::string& AText, const TFormatSettings& ASettings = FormatSettings());
double StrToFloatDef(const std::string& AText, double ADefault,
                     const TFormatSettings& ASettings = FormatSettings());
bool TryStrToFloat(const std::string& AText, double& AValue,
                   const TFormatSettings& ASettings = FormatSettings());
// The single form reads the text as a single directly: every text that rounds to a single
// reads as that single (FLT_MAX's 15-digit text too); false beyond its range.
bool TryStrToFloat(const std::string& AText, float& AValue,
                   const TFormatSettings& ASettings = FormatSettings());

// "True"/"False" with AUseBoolStrs, else "-1"/"0".
std::string BoolToStr(bool AValue, bool AUseBoolStrs = false);
// "True"/"False" in any case, or a number (0 false, else true).
// Raises EConvertError "'<text>' is not a valid boolean value".
bool StrToBool(const std::string& AText);
bool StrToBoolDef(const std::string& AText, bool ADefault);
bool TryStrToBool(const std::string& AText, bool& AValue);

}  // namespace Vexaris
