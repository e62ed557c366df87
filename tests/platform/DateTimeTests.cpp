/*
 * Checks date-time values held as days from 1899-12-30 with the time of day as the fraction, and
 * their conversion to calendar fields, pattern text, ISO 8601 text and Unix seconds. Tables pair
 * inputs with expected results, and refused input must throw EConvertError with an exact message.
 * Checks that depend on the local zone set it through TZoneScope first, because TZ belongs to the
 * whole process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "rtl/DateTime.h"

namespace Vexaris {
namespace {

struct TDateCase {
  std::uint16_t Year, Month, Day;
  double Serial;
};

TEST(DateTime, EncodesAndDecodesDays) {
  // Day 0 is 1899-12-30, so 1900-01-01 is 2 and earlier dates are negative. Years 1 and 9999 are
  // the ends of the range, and 1600-03-01 follows a leap day in a century year.
  const std::vector<TDateCase> Cases = {
      {1899, 12, 30, 0},       {1900, 1, 1, 2},     {2000, 1, 1, 36526},   {2024, 2, 29, 45351},
      {1, 1, 1, -693593},      {9999, 12, 31, 2958465}, {1600, 3, 1, -109511}, {1970, 1, 1, 25569},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(EncodeDate(C.Year, C.Month, C.Day), C.Serial) << C.Year << "-" << C.Month << "-" << C.Day;
    std::uint16_t Y, M, D;
    DecodeDate(C.Serial, Y, M, D);
    EXPECT_EQ(Y, C.Year);
    EXPECT_EQ(M, C.Month);
    EXPECT_EQ(D, C.Day);
  }
  // Each row breaks one rule, such as 29 February outside a leap year or month 0; Serial is unused
  // here.
  for (const auto& [Y, M, D, _] : std::vector<TDateCase>{{2023, 2, 29, 0}, {0, 1, 1, 0}, {2024, 13, 1, 0},
                                                          {2024, 0, 1, 0}, {2024, 4, 31, 0}, {10000, 1, 1, 0}}) {
    try {
      EncodeDate(Y, M, D);
      ADD_FAILURE() << Y << "-" << M << "-" << D;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), "Invalid argument to date encode");
    }
  }
  try {
    EncodeTime(24, 0, 0, 0);
    ADD_FAILURE();
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "Invalid argument to time encode");
  }
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 13)), 1);  // a Sunday
  EXPECT_EQ(DayOfWeek(0), 7);                         // 1899-12-30 was a Saturday
}

TEST(DateTime, TimeOfDayRoundsToTheMillisecond) {
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  const TDateTime LValue = EncodeDateTime(2026, 3, 7, 14, 5, 9, 45);
  std::uint16_t Y, Mo, D, H, Mi, S, Ms;
  DecodeDateTime(LValue, Y, Mo, D, H, Mi, S, Ms);
  EXPECT_EQ((std::vector<int>{Y, Mo, D, H, Mi, S, Ms}), (std::vector<int>{2026, 3, 7, 14, 5, 9, 45}));

  // A hair before midnight is midnight of the next day, not 23:59:59.1000.
  DecodeDateTime(EncodeDate(2026, 3, 7) + 1 - 1e-10, Y, Mo, D, H, Mi, S, Ms);
  // 1e-10 of a day is about 9 microseconds, under half a millisecond, so the time rounds up and
  // the carry must reach the date.
  EXPECT_EQ((std::vector<int>{Y, Mo, D, H, Mi, S, Ms}), (std::vector<int>{2026, 3, 8, 0, 0, 0, 0}));

  // Before the epoch the fraction still counts from midnight: -1.25 is 1899-12-29 06:00.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  // The whole part is cut toward zero, giving day -1, and 0.25 is 06:00 on that day. Flooring to
  // -2 would give 28 December at 18:00.
  DecodeDateTime(-1.25, Y, Mo, D, H, Mi, S, Ms);
  EXPECT_EQ((std::vector<int>{Y, Mo, D, H}), (std::vector<int>{1899, 12, 29, 6}));
}

TEST(DateTime, FormatDateTimePatterns) {
  const TDateTime LValue = EncodeDateTime(2026, 3, 7, 14, 5, 9, 45);
  // After an hour "mm" means minutes, so "hh:mm" gives 14:05; in "hh dd/mm" the day comes between
  // and mm is the month, 03. An am/pm marker switches the hour to the 12-hour clock, 14 to 2.
  const std::vector<std::pair<const char*, const char*>> Cases = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2026-03-07 14:05:09.045"},
      {"YYYY-MM-DD", "2026-03-07"},
      {"d/m/yy", "7/3/26"},
      {"dddd, mmmm d", "Saturday, March 7"},
      {"ddd mmm", "Sat Mar"},
      {"hh:mm", "14:05"},
      {"hh dd/mm", "14 07/03"},
      {"h:mm am/pm", "2:05 pm"},
      {"hh:mm AM/PM", "02:05 PM"},
      {"h a/p", "2 p"},
      {"h:nn ampm", "2:05 PM"},
      {"c", "3/7/2026 2:05:09 PM"},
      {"ddddd", "3/7/2026"},
      {"t|tt", "2:05 PM|2:05:09 PM"},
      {"'yyyy' \"mm\" yyyy", "yyyy mm 2026"},
      {"s z", "9 45"},
  };
  for (const auto& [Pattern, Expected] : Cases) EXPECT_EQ(FormatDateTime(Pattern, LValue), Expected) << Pattern;

  // A value with no fraction prints under "c" as the date alone.
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2026, 3, 7)), "3/7/2026");
  EXPECT_EQ(FormatDateTime("h ampm", EncodeDate(2026, 3, 7)), "12 AM");
  EXPECT_EQ(DateTimeToStr(LValue), "3/7/2026 2:05:09 PM");
  EXPECT_EQ(DateToStr(LValue), "3/7/2026");
  EXPECT_EQ(TimeToStr(LValue), "2:05:09 PM");
  const TFormatSettings LInvariant = TFormatSettings::Invariant();
  EXPECT_EQ(DateTimeToStr(LValue, LInvariant), "03/07/2026 14:05:09");
}

// Runs with the process time zone set to a fixed offset, restoring it afterwards.
class TZoneScope {
public:
  explicit TZoneScope(const char* AZone) {
    // The old value is copied because setenv may invalidate the string getenv returned. The flag
    // tells an unset TZ from an empty one.
    if (const char* Old = std::getenv("TZ")) FOld = Old, FHadOld = true;
    ::setenv("TZ", AZone, 1);
    ::tzset();
  }
  ~TZoneScope() {
    if (FHadOld) ::setenv("TZ", FOld.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

private:
  std::string FOld;
  bool FHadOld = false;
};

TEST(DateTime, Iso8601Text) {
  const TDateTime LValue = EncodeDateTime(2026, 3, 7, 14, 5, 9, 45);
  EXPECT_EQ(DateToISO8601(LValue), "2026-03-07T14:05:09.045Z");
  EXPECT_NEAR(ISO8601ToDate("2026-03-07T14:05:09.045Z"), LValue, 1e-9);

  // Offsets are subtracted to reach UTC: 14:05:09+02:00 is 12:05:09, and 01:00 at -0130 is 02:30.
  const std::vector<std::pair<const char*, TDateTime>> Good = {
      {"2026-03-07", EncodeDate(2026, 3, 7)},
      {"2026-03-07T14:05", EncodeDateTime(2026, 3, 7, 14, 5, 0, 0)},
      {"2026-03-07T14:05:09+02:00", EncodeDateTime(2026, 3, 7, 12, 5, 9, 0)},
      {"2026-03-07T01:00:00-0130", EncodeDateTime(2026, 3, 7, 2, 30, 0, 0)},
      {"2026-03-07T14:05:09.1234567Z", EncodeDateTime(2026, 3, 7, 14, 5, 9, 123)},
  };
  for (const auto& [Text, Expected] : Good) EXPECT_NEAR(ISO8601ToDate(Text), Expected, 1e-9) << Text;

  for (const char* Bad : {"", "2026-3-7", "2026-02-30", "2026-03-07T25:00", "2026-03-07T14:05:09Zx",
                          "2026-03-07T14:05:09+2", "2026-03-07T14:05:09.", "20260307"}) {
    try {
      ISO8601ToDate(Bad);
      ADD_FAILURE() << Bad;
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), std::string("'") + Bad + "' is not a valid date and time");
    }
  }

  // POSIX zone strings count westward, so -2 means two hours ahead of UTC. Passing false treats
  // the value as local time.
  TZoneScope LZone("<+02>-2");
  EXPECT_EQ(DateToISO8601(LValue, false), "2026-03-07T14:05:09.045+02:00");
  EXPECT_NEAR(ISO8601ToDate("2026-03-07T12:05:09.045Z", false), LValue, 1e-9);
}

TEST(DateTime, UnixTimeAndNow) {
  EXPECT_EQ(DateTimeToUnix(EncodeDate(1970, 1, 1)), 0);
  EXPECT_EQ(UnixToDateTime(86400), 25570);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2026, 12, 13, 0, 0, 1, 0)), 1797120001);

  // Now is local time but DateTimeToUnix reads its argument as UTC, so they match time() only in
  // this zone.
  TZoneScope LZone("UTC");
  const std::int64_t LBefore = std::time(nullptr);
  const std::int64_t LNow = DateTimeToUnix(Now());
  EXPECT_GE(LNow, LBefore);
  EXPECT_LE(LNow, LBefore + 60);
  EXPECT_EQ(Date(), std::floor(Now()));
}

}  // namespace
}  // namespace Vexaris
