#pragma once

// The host's fixed text forms of numbers, dates, times and timestamps, and its calendar. They never
// depend on the process locale. Pure functions, any thread.
//
//   number     shortest text that reads back to the same double, in plain decimal notation: "-" for a
//              negative value, "." before the fraction, no exponent, no grouping ("5", "-0.25",
//              "1234567.5"); a value that is not finite is "?".
//   date       "MM/DD/YYYY", month and day of two digits, the year of four ("01/02/2026").
//   time       "HH:MM:SS", hours of at least two digits and unbounded (a duration may exceed a day),
//              "-" before a negative time, ".ffffff" after the seconds when there are microseconds,
//              trailing zeros dropped ("13:05:09", "25:00:00", "-01:30:00", "08:00:00.5").
//   timestamp  the date, one space, the time of day ("01/02/2026 13:05:09").
//   boolean    "1" or "0".
//
// Read back: dates as M/D/YYYY (one or two digits for month and day); times as [-]H:MM[:SS[.f...]];
// timestamps as a date, blanks and a time. The number form of a text takes its digits, the first "."
// between or before them and a "-" before the first digit, ignoring everything else ("abc" is 0,
// "1,234.5 kg" is 1234.5).

#include <cstdint>
#include <optional>
#include <string>

#include "hostsim/Api.h"

namespace hostsim {

inline constexpr int64_t kMicrosPerSecond = 1000000;
inline constexpr int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;

// Day number (1 = 1 January 0001) of a date; month and day outside their ranges carry over.
HOSTSIM_API int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
// Year, month and day of a day number.
HOSTSIM_API void CivilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day);

HOSTSIM_API std::string FormatNumber(double value);
HOSTSIM_API std::string FormatDate(int64_t days);
HOSTSIM_API std::string FormatTime(int64_t micros);
HOSTSIM_API std::string FormatTimeStamp(int64_t days, int64_t micros);

HOSTSIM_API std::optional<int64_t> ParseDate(const std::string& text);  // day number
HOSTSIM_API std::optional<int64_t> ParseTime(const std::string& text);  // microseconds
HOSTSIM_API std::optional<std::pair<int64_t, int64_t>> ParseTimeStamp(const std::string& text);
HOSTSIM_API double NumberFormOfText(const std::string& text);

// Today and now in local time.
HOSTSIM_API int64_t TodayDays();
HOSTSIM_API int64_t NowMicrosOfDay();

// UTF-8 and UTF-16 of the host's own texts (names, forms); malformed input becomes U+FFFD.
HOSTSIM_API std::u16string Utf16(const std::string& utf8);
HOSTSIM_API std::string Utf8(const std::u16string& units);

}  // namespace hostsim
