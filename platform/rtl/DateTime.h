#pragma once
// Stands in for the run-time library's date-time: a double counting days since 1899-12-30
// 00:00, the fraction being the time of day. Text forms use the fixed en-US settings unless
// given others.
#include <cstdint>
#include <string>

#include "rtl/Format.h"

namespace Vexaris {

using TDateTime = double;

constexpr double HoursPerDay = 24;
constexpr double MinsPerDay = 24 * 60;
constexpr double SecsPerDay = 24 * 60 * 60;
constexpr double MSecsPerDay = 24.0 * 60 * 60 * 1000;
// Day number of 1970-01-01.
constexpr double UnixDateDelta = 25569;

// Local time.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Raise EConvertError "Invalid argument to date encode" / "Invalid argument to time encode".
TDateTime EncodeDate(std::uint16_t AYear, std::uint16_t AMonth, std::uint16_t ADay);
TDateTime EncodeTime(std::uint16_t AHour, std::uint16_t AMin, std::uint16_t ASec, std::uint16_t AMSec);
bool TryEncodeDate(std::uint16_t AYear, std::uint16_t AMonth, std::uint16_t ADay, TDateTime& AResult);
bool TryEncodeTime(std::uint16_t AHour, std::uint16_t AMin, std::uint16_t ASec, std::uint16_t AMSec,
                   TDateTime& AResult);
TDateTime EncodeDateTime(std::uint16_t AYear, std::uint16_t AMonth, std::uint16_t ADay, std::uint16_t AHour,
                         std::uint16_t AMin, std::uint16_t ASec, std::uint16_t AMSec);
void DecodeDate(TDateTime ADateTime, std::uint16_t& AYear, std::uint16_t& AMonth, std::uint16_t& ADay);
void DecodeTime(TDateTime ADateTime, std::uint16_t& AHour, std::uint16_t& AMin, std::uint16_t& ASec,
                std::uint16_t& AMSec);
void DecodeDateTime(TDateTime ADateTime, std::uint16_t& AYear, std::uint16_t& AMonth, std::uint16_t& ADay,
                    std::uint16_t& AHour, std::uint16_t& AMin, std::uint16_t& ASec, std::uint16_t& AMSec);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime ADateTime);
bool IsLeapYear(std::uint16_t AYear);

// Pattern letters: d dd ddd dddd ddddd dddddd, m mm mmm mmmm (minutes right after h),
// M MM MMM MMMM, yy yyyy, h hh H HH, n nn, s ss, z zzz, t tt, am/pm a/p ampm, c, "/" ":",
// text in quotes.
std::string FormatDateTime(const std::string& AFormat, TDateTime ADateTime,
                           const TFormatSettings& ASettings = FormatSettings());
std::string DateTimeToStr(TDateTime ADateTime, const TFormatSettings& ASettings = FormatSettings());
std::string DateToStr(TDateTime ADateTime, const TFormatSettings& ASettings = FormatSettings());
std::string TimeToStr(TDateTime ADateTime, const TFormatSettings& ASettings = FormatSettings());

// ISO 8601 "yyyy-mm-ddThh:nn:ss.zzzZ" (AInputIsUTC), else with the local offset "+hh:nn".
std::string DateToISO8601(TDateTime ADateTime, bool AInputIsUTC = true);
// Accepts the date, optional time with fraction and optional zone ("Z" or +hh[:mm]).
// Raises EConvertError "'<text>' is not a valid date and time". With AReturnUTC the result is
// UTC, else local time.
TDateTime ISO8601ToDate(const std::string& AText, bool AReturnUTC = true);
bool TryISO8601ToDate(const std::string& AText, TDateTime& AResult, bool AReturnUTC = true);

std::int64_t DateTimeToUnix(TDateTime ADateTime);
TDateTime UnixToDateTime(std::int64_t AValue);

}  // namespace Vexaris
