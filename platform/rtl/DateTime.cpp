/*
 * Converts between calendar fields, text and TDateTime, a double that counts days from 1899-12-30
 * with the time of day as its fraction. Decoding goes through ToTimeStamp, so date, time and
 * weekday all see the value rounded to the same millisecond. Encoding is checked in the Try
 * functions, which report a bad field by returning false; EncodeDate, EncodeTime and ISO8601ToDate
 * wrap them and raise EConvertError instead. Formatting decodes the value once in FormatDateTime
 * and hands the parts to AppendFormatted, which calls itself for format letters that stand for a
 * format held in the settings. Now and the ISO 8601 functions ask the system for the local zone.
 */
#include "rtl/DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace Vexaris {
namespace {

// Days from 0001-01-01 (day 1) to 1899-12-30.
constexpr std::int64_t DateDelta = 693594;
constexpr std::int64_t IMSecsPerDay = 86400000;

// The first index is the result of IsLeapYear (false 0, true 1), the second the month less one.
const std::uint16_t MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                        {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// A date-time as whole days since 0001-01-01 (day 1) and milliseconds into the day, rounded to
// the millisecond (so 23:59:59.9999 carries into the next day).
struct TTimeStamp {
  // Zero or less means there is no calendar date: DecodeDate then answers year, month and day 0.
  std::int64_t Date = 0;
  std::int64_t Time = 0;
};

TTimeStamp ToTimeStamp(TDateTime ADateTime) {
  TTimeStamp T;
  // NaN, infinities and far-off values keep the zero stamp. The bound also keeps the product below
  // within 64 bits, since llround has no defined result for a value that does not fit.
  if (!std::isfinite(ADateTime) || std::fabs(ADateTime) > 3.0e6) return T;
  const std::int64_t LMs = std::llround(ADateTime * MSecsPerDay);
  // Division truncates toward zero and the time takes the absolute remainder, because the fraction
  // of a negative value counts forward from midnight. For -1.25, LMs is -108000000, which gives
  // day -1 (1899-12-29) and 21600000 ms, 06:00.
  T.Date = DateDelta + LMs / IMSecsPerDay;
  T.Time = std::llabs(LMs) % IMSecsPerDay;
  return T;
}

// Appends the last two decimal digits, so 7 gives "07" and a year of 2024 would give "24". AValue
// must not be negative.
void TwoDigits(std::string& AText, int AValue) {
  AText += char('0' + (AValue / 10) % 10);
  AText += char('0' + AValue % 10);
}

// Pads with zeros on the left; a text already AWidth long or longer is kept whole, never cut.
std::string Padded(int AValue, int AWidth) {
  std::string LText = std::to_string(AValue);
  if (int(LText.size()) < AWidth) LText.insert(0, std::size_t(AWidth) - LText.size(), '0');
  return LText;
}

// Folds ASCII letters only, whatever the C locale, so bytes of UTF-8 text in a format pass
// unchanged.
char Upper(char C) { return (C >= 'a' && C <= 'z') ? char(C - 32) : C; }

bool StartsWithNoCase(const std::string& AText, std::size_t APos, const char* APrefix) {
  for (std::size_t I = 0; APrefix[I]; ++I)
    if (APos + I >= AText.size() || Upper(AText[APos + I]) != Upper(APrefix[I])) return false;
  return true;
}

struct TDateParts {
  std::uint16_t Year, Month, Day, Hour, Min, Sec, MSec;
  int DayOfWeek;
};

// The original's formatter: letters are case-insensitive, "m" after an hour is minutes.
void AppendFormatted(std::string& AOut, const std::string& AFormat, const TDateParts& P, TDateTime AValue,
                     const TFormatSettings& S, int ADepth) {
  // A settings format may itself contain "c", "t" or "ddddd" and so lead back to itself. The
  // caller's format runs at depth 0 and two nested levels are followed; anything deeper adds
  // nothing, which ends such a loop.
  if (ADepth > 2) return;
  // A 12-hour clock when the format has an AM/PM marker anywhere.
  bool LTwelve = false;
  {
    // Markers inside quotes are literal text and must not switch the clock. Only the quote
    // character that opened the text closes it. Each nested format makes this scan for itself, so
    // a marker in the outer format does not affect it.
    char LQuote = 0;
    for (std::size_t I = 0; I < AFormat.size(); ++I) {
      const char C = AFormat[I];
      if (LQuote) { if (C == LQuote) LQuote = 0; continue; }
      if (C == '"' || C == '\'') { LQuote = C; continue; }
      if (StartsWithNoCase(AFormat, I, "am/pm") || StartsWithNoCase(AFormat, I, "a/p") ||
          StartsWithNoCase(AFormat, I, "ampm")) {
        LTwelve = true;
        break;
      }
    }
  }
  // Set by an hour and cleared by the next date or time letter; separators, quoted text and AM/PM
  // markers leave it alone. In "hh:mm mm" the first "mm" is therefore minutes and the second the
  // month.
  bool LAfterHour = false;
  std::size_t I = 0;
  const std::size_t N = AFormat.size();
  while (I < N) {
    const char C = AFormat[I];
    const char U = Upper(C);
    std::size_t LCount = 1;
    while (I + LCount < N && Upper(AFormat[I + LCount]) == U) ++LCount;
    // Only an "m" right after an hour (separators between allowed) means minutes.
    const bool LWasAfterHour = LAfterHour;
    if (U == 'Y' || U == 'D' || U == 'N' || U == 'S' || U == 'Z' || U == 'T' || U == 'C' || U == 'M') LAfterHour = false;
    switch (U) {
      case '"':
      case '\'': {
        std::size_t J = I + 1;
        while (J < N && AFormat[J] != C) AOut += AFormat[J++];
        // Steps past the closing quote; when it is missing, the rest of the format has been copied
        // as text.
        I = J < N ? J + 1 : J;
        continue;
      }
      case 'Y':
        if (LCount <= 2) TwoDigits(AOut, P.Year % 100);
        else AOut += Padded(P.Year, 4);
        break;
      case 'M':
        // Three or more letters are a month name even after an hour.
        if (LWasAfterHour && LCount <= 2) {
          if (LCount == 1) AOut += std::to_string(P.Min);
          else TwoDigits(AOut, P.Min);
        } else if (LCount == 1) {
          AOut += std::to_string(P.Month);
        } else if (LCount == 2) {
          TwoDigits(AOut, P.Month);
        } else if (LCount == 3) {
          AOut += S.ShortMonthNames[P.Month - 1];
        } else {
          AOut += S.LongMonthNames[P.Month - 1];
        }
        break;
      case 'D':
        switch (LCount) {
          case 1: AOut += std::to_string(P.Day); break;
          case 2: TwoDigits(AOut, P.Day); break;
          // DayOfWeek counts from 1 for Sunday, so the name arrays must start with Sunday.
          case 3: AOut += S.ShortDayNames[P.DayOfWeek - 1]; break;
          case 4: AOut += S.LongDayNames[P.DayOfWeek - 1]; break;
          case 5: AppendFormatted(AOut, S.ShortDateFormat, P, AValue, S, ADepth + 1); break;
          default: AppendFormatted(AOut, S.LongDateFormat, P, AValue, S, ADepth + 1); break;
        }
        break;
      case 'H': {
        int LHour = P.Hour;
        if (LTwelve) {
          // Hours 0 and 12 both show as 12, and 13 shows as 1.
          LHour %= 12;
          if (LHour == 0) LHour = 12;
        }
        if (LCount == 1) AOut += std::to_string(LHour);
        else TwoDigits(AOut, LHour);
        LAfterHour = true;
        // Takes at most two letters of the run, so a third "h" starts an hour of its own: "hhh" at
        // 9 o'clock gives "099".
        I += std::min<std::size_t>(LCount, 2);
        continue;
      }
      case 'N':
        if (LCount == 1) AOut += std::to_string(P.Min);
        else TwoDigits(AOut, P.Min);
        break;
      case 'S':
        if (LCount == 1) AOut += std::to_string(P.Sec);
        else TwoDigits(AOut, P.Sec);
        break;
      case 'Z':
        if (LCount < 3) AOut += std::to_string(P.MSec);
        else AOut += Padded(P.MSec, 3);
        break;
      case 'T':
        AppendFormatted(AOut, LCount == 1 ? S.ShortTimeFormat : S.LongTimeFormat, P, AValue, S, ADepth + 1);
        break;
      case 'C':
        AppendFormatted(AOut, S.ShortDateFormat, P, AValue, S, ADepth + 1);
        // At exactly midnight only the date is written.
        if (P.Hour || P.Min || P.Sec || P.MSec) {
          AOut += ' ';
          AppendFormatted(AOut, S.LongTimeFormat, P, AValue, S, ADepth + 1);
        }
        break;
      case 'A':
        if (StartsWithNoCase(AFormat, I, "am/pm")) {
          const bool LPM = P.Hour >= 12;
          // The mark is copied from the format, so it keeps the case written there: "AM/PM" gives
          // "PM" and "am/pm" gives "pm". Noon, hour 12, counts as PM.
          const std::string LMark = AFormat.substr(LPM ? I + 3 : I, 2);
          AOut += LMark;
          I += 5;
        } else if (StartsWithNoCase(AFormat, I, "a/p")) {
          AOut += AFormat[P.Hour >= 12 ? I + 2 : I];
          I += 3;
        } else if (StartsWithNoCase(AFormat, I, "ampm")) {
          AOut += P.Hour >= 12 ? S.TimePMString : S.TimeAMString;
          I += 4;
        } else {
          AOut += C;
          I += 1;
        }
        continue;
      case '/':
        AOut += S.DateSeparator;
        I += 1;
        continue;
      case ':':
        AOut += S.TimeSeparator;
        I += 1;
        continue;
      default:
        AOut += C;
        I += 1;
        continue;
    }
    I += LCount;
  }
}

// The local zone's offset from UTC in seconds at the given UTC instant.
long LocalOffsetAtUtc(std::time_t AUtc) {
  std::tm LLocal{};
  localtime_r(&AUtc, &LLocal);
  return LLocal.tm_gmtoff;
}

// Reads the value as UTC and rounds to the nearest second, because a whole second held as a
// fraction of a day may come out slightly below itself and plain truncation would lose it.
std::time_t ToTimeT(TDateTime ADateTime) { return std::time_t(std::floor((ADateTime - UnixDateDelta) * SecsPerDay + 0.5)); }

}  // namespace

bool IsLeapYear(std::uint16_t AYear) { return AYear % 4 == 0 && (AYear % 100 != 0 || AYear % 400 == 0); }

// Adds the days of the full years before AYear, their leap days and the days of this year up to
// the date, then shifts to the 1899-12-30 base. For 1900-01-01 that is 693135 + 474 - 18 + 4 + 1 -
// 693594 = 2. AResult is left alone on failure.
bool TryEncodeDate(std::uint16_t AYear, std::uint16_t AMonth, std::uint16_t ADay, TDateTime& AResult) {
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12) return false;
  const auto& LDays = MonthDays[IsLeapYear(AYear)];
  if (ADay < 1 || ADay > LDays[AMonth - 1]) return false;
  std::int64_t LDay = ADay;
  for (int I = 0; I < AMonth - 1; ++I) LDay += LDays[I];
  const std::int64_t Y = AYear - 1;
  AResult = double(Y * 365 + Y / 4 - Y / 100 + Y / 400 + LDay - DateDelta);
  return true;
}

// Gives a fraction of a day below 1: 18:00 is 64800000 ms, or 0.75. Hour 24 and second 60 are
// refused, and AResult is then left alone.
bool TryEncodeTime(std::uint16_t AHour, std::uint16_t AMin, std::uint16_t ASec, std::uint16_t AMSec, TDateTime& AResult) {
  if (AHour >= 24 || AMin >= 60 || ASec >= 60 || AMSec >= 1000) return false;
  AResult = double((AHour * 3600000 + AMin * 60000 + ASec * 1000 + AMSec)) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(std::uint16_t AYear, std::uint16_t AMonth, std::uint16_t ADay) {
  TDateTime D = 0;
  if (!TryEncodeDate(AYear, AMonth, ADay, D)) throw EConvertError("Invalid argument to date encode");
  return D;
}

TDateTime EncodeTime(std::uint16_t AHour, std::uint16_t AMin, std::uint16_t ASec, std::uint16_t AMSec) {
  TDateTime T = 0;
  if (!TryEncodeTime(AHour, AMin, ASec, AMSec, T)) throw EConvertError("Invalid argument to time encode");
  return T;
}

// Subtracting the time for negative dates matches what ToTimeStamp decodes: 1899-12-29 06:00
// becomes -1 - 0.25 = -1.25.
TDateTime EncodeDateTime(std::uint16_t AYear, std::uint16_t AMonth, std::uint16_t ADay, std::uint16_t AHour,
                         std::uint16_t AMin, std::uint16_t ASec, std::uint16_t AMSec) {
  const TDateTime D = EncodeDate(AYear, AMonth, ADay);
  const TDateTime T = EncodeTime(AHour, AMin, ASec, AMSec);
  // Before the epoch the fraction still counts forward from midnight.
  return D >= 0 ? D + T : D - T;
}

void DecodeDate(TDateTime ADateTime, std::uint16_t& AYear, std::uint16_t& AMonth, std::uint16_t& ADay) {
  std::int64_t T = ToTimeStamp(ADateTime).Date;
  if (T <= 0) {
    AYear = AMonth = ADay = 0;
    return;
  }
  constexpr std::int64_t D1 = 365, D4 = D1 * 4 + 1, D100 = D4 * 25 - 1, D400 = D100 * 4 + 1;
  // From here T counts from zero, so that the divisions below split it into cycles of 400, 100, 4
  // and 1 years.
  --T;
  std::int64_t Y = 1;
  while (T >= D400) {
    T -= D400;
    Y += 400;
  }
  std::int64_t I = T / D100;
  std::int64_t D = T % D100;
  if (I == 4) {
    --I;
    D += D100;
  }
  Y += I * 100;
  I = D / D4;
  D = D % D4;
  Y += I * 4;
  I = D / D1;
  D = D % D1;
  if (I == 4) {
    --I;
    D += D1;
  }
  Y += I;
  const auto& LDays = MonthDays[IsLeapYear(std::uint16_t(Y))];
  int M = 0;
  while (D >= LDays[M]) D -= LDays[M++];
  AYear = std::uint16_t(Y);
  AMonth = std::uint16_t(M + 1);
  ADay = std::uint16_t(D + 1);
}

// The sign does not matter here: 1.25 and -1.25 both give 06:00.
void DecodeTime(TDateTime ADateTime, std::uint16_t& AHour, std::uint16_t& AMin, std::uint16_t& ASec, std::uint16_t& AMSec) {
  std::int64_t T = ToTimeStamp(ADateTime).Time;
  AHour = std::uint16_t(T / 3600000);
  T %= 3600000;
  AMin = std::uint16_t(T / 60000);
  T %= 60000;
  ASec = std::uint16_t(T / 1000);
  AMSec = std::uint16_t(T % 1000);
}

void DecodeDateTime(TDateTime ADateTime, std::uint16_t& AYear, std::uint16_t& AMonth, std::uint16_t& ADay,
                    std::uint16_t& AHour, std::uint16_t& AMin, std::uint16_t& ASec, std::uint16_t& AMSec) {
  DecodeDate(ADateTime, AYear, AMonth, ADay);
  DecodeTime(ADateTime, AHour, AMin, ASec, AMSec);
}

// Returns 1 for Sunday to 7 for Saturday: day 693594, 1899-12-30, leaves 6 and gives 7. The second
// modulo keeps days before year 1 within that range.
int DayOfWeek(TDateTime ADateTime) {
  const std::int64_t D = ToTimeStamp(ADateTime).Date;
  return int(((D % 7) + 7) % 7) + 1;
}

TDateTime Now() {
  const auto LNow = std::chrono::system_clock::now();
  const std::int64_t LMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(LNow.time_since_epoch()).count();
  const std::time_t LSeconds = std::time_t(LMs / 1000);
  std::tm L{};
  localtime_r(&LSeconds, &L);
  // The system may report a leap second as 60, which EncodeTime would refuse, hence the cap at 59.
  return EncodeDateTime(std::uint16_t(L.tm_year + 1900), std::uint16_t(L.tm_mon + 1), std::uint16_t(L.tm_mday),
                        std::uint16_t(L.tm_hour), std::uint16_t(L.tm_min), std::uint16_t(std::min(L.tm_sec, 59)),
                        std::uint16_t(LMs % 1000));
}

TDateTime Date() { return std::floor(Now()); }

TDateTime Time() {
  // One reading serves both terms; two could fall on either side of midnight.
  const TDateTime N = Now();
  return N - std::floor(N);
}

std::string FormatDateTime(const std::string& AFormat, TDateTime ADateTime, const TFormatSettings& ASettings) {
  TDateParts P{};
  DecodeDateTime(ADateTime, P.Year, P.Month, P.Day, P.Hour, P.Min, P.Sec, P.MSec);
  // Month 0 would index the month names at -1.
  if (P.Month == 0) {
    // Outside the years 1..9999 there is no calendar date to show.
    P.Month = 1;
    P.Day = 1;
  }
  P.DayOfWeek = DayOfWeek(ADateTime);
  std::string LOut;
  AppendFormatted(LOut, AFormat.empty() ? "c" : AFormat, P, ADateTime, ASettings, 0);
  return LOut;
}

std::string DateTimeToStr(TDateTime ADateTime, const TFormatSettings& ASettings) {
  return FormatDateTime("c", ADateTime, ASettings);
}

std::string DateToStr(TDateTime ADateTime, const TFormatSettings& ASettings) {
  return FormatDateTime(ASettings.ShortDateFormat, ADateTime, ASettings);
}

std::string TimeToStr(TDateTime ADateTime, const TFormatSettings& ASettings) {
  return FormatDateTime(ASettings.LongTimeFormat, ADateTime, ASettings);
}

std::string DateToISO8601(TDateTime ADateTime, bool AInputIsUTC) {
  // The quotes keep "T" and the colons literal: a bare "t" would insert the short time format, and
  // a bare colon the settings' time separator.
  std::string LText = FormatDateTime("yyyy\"-\"mm\"-\"dd\"T\"hh\":\"nn\":\"ss\".\"zzz", ADateTime);
  if (AInputIsUTC) return LText + "Z";
  // The offset in force at that local time: find the UTC instant, then ask the zone.
  const std::time_t LGuess = ToTimeT(ADateTime);
  // The first offset is looked up as if the local time were UTC, the second at the instant this
  // yields, which matters near a clock change. With +02:00, local 12:00 is first looked up at
  // 12:00 UTC, then at 10:00 UTC.
  long LOffset = LocalOffsetAtUtc(LGuess);
  LOffset = LocalOffsetAtUtc(LGuess - LOffset);
  const long LMinutes = std::labs(LOffset) / 60;
  LText += LOffset < 0 ? '-' : '+';
  TwoDigits(LText, int(LMinutes / 60));
  LText += ':';
  TwoDigits(LText, int(LMinutes % 60));
  return LText;
}

// Takes a date, optionally followed by a time with at least hours and minutes; a zone is accepted
// only after a time. AResult is written only on success.
bool TryISO8601ToDate(const std::string& AText, TDateTime& AResult, bool AReturnUTC) {
  std::size_t I = 0;
  const std::size_t N = AText.size();
  auto Digits = [&](int ACount, int& AValue) -> bool {
    AValue = 0;
    for (int K = 0; K < ACount; ++K) {
      if (I >= N || AText[I] < '0' || AText[I] > '9') return false;
      AValue = AValue * 10 + (AText[I++] - '0');
    }
    return true;
  };
  // Moves on only when the character matches, so optional parts can be tried one after another.
  auto Char = [&](char C) -> bool {
    if (I < N && AText[I] == C) {
      ++I;
      return true;
    }
    return false;
  };
  int Y = 0, Mo = 0, D = 0, H = 0, Mi = 0, S = 0, Ms = 0;
  if (!Digits(4, Y) || !Char('-') || !Digits(2, Mo) || !Char('-') || !Digits(2, D)) return false;
  TDateTime LDate = 0;
  if (!TryEncodeDate(std::uint16_t(Y), std::uint16_t(Mo), std::uint16_t(D), LDate)) return false;
  bool LHasZone = false;
  long LOffsetSeconds = 0;
  if (I < N && (AText[I] == 'T' || AText[I] == 't' || AText[I] == ' ')) {
    ++I;
    if (!Digits(2, H) || !Char(':') || !Digits(2, Mi)) return false;
    if (Char(':')) {
      if (!Digits(2, S)) return false;
      if (Char('.') || Char(',')) {
        // Milliseconds from the first three digits; further digits are dropped.
        int LDigits = 0;
        while (I < N && AText[I] >= '0' && AText[I] <= '9') {
          if (LDigits < 3) Ms = Ms * 10 + (AText[I] - '0');
          ++LDigits;
          ++I;
        }
        if (LDigits == 0) return false;
        // Scales a short fraction to milliseconds: ".5" reads as 5 and becomes 500.
        for (int K = LDigits; K < 3; ++K) Ms *= 10;
      }
    }
    if (Char('Z') || Char('z')) {
      LHasZone = true;
    } else if (I < N && (AText[I] == '+' || AText[I] == '-')) {
      const bool LNegative = AText[I++] == '-';
      int OH = 0, OM = 0;
      if (!Digits(2, OH)) return false;
      if (Char(':')) {
        if (!Digits(2, OM)) return false;
      } else if (I < N) {
        if (!Digits(2, OM)) return false;
      }
      if (OH > 23 || OM > 59) return false;
      LHasZone = true;
      LOffsetSeconds = (OH * 3600L + OM * 60L) * (LNegative ? -1 : 1);
    }
  }
  // Trailing characters make the whole text invalid.
  if (I != N) return false;
  TDateTime LTime = 0;
  if (!TryEncodeTime(std::uint16_t(H), std::uint16_t(Mi), std::uint16_t(S), std::uint16_t(Ms), LTime)) return false;
  // A text without zone is taken as UTC.
  TDateTime LUtc = LDate + LTime;
  // The offset is local time minus UTC, so it is subtracted: 12:00+02:00 is 10:00 UTC.
  if (LHasZone) LUtc -= double(LOffsetSeconds) / SecsPerDay;
  AResult = AReturnUTC ? LUtc : LUtc + double(LocalOffsetAtUtc(ToTimeT(LUtc))) / SecsPerDay;
  return true;
}

TDateTime ISO8601ToDate(const std::string& AText, bool AReturnUTC) {
  TDateTime D = 0;
  if (!TryISO8601ToDate(AText, D, AReturnUTC)) throw EConvertError("'" + AText + "' is not a valid date and time");
  return D;
}

// Applies no zone, so the value must be in UTC for a true Unix time. Fractions round to the
// nearest second.
std::int64_t DateTimeToUnix(TDateTime ADateTime) { return std::llround((ADateTime - UnixDateDelta) * SecsPerDay); }

TDateTime UnixToDateTime(std::int64_t AValue) { return double(AValue) / SecsPerDay + UnixDateDelta; }

}  // namespace Vexaris
