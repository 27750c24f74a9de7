#pragma once

#include <cstdint>

#include "os/AnsiString.h"

// The program's date-time value: the whole part counts days since 1899-12-30 (day 0), the fraction
// is the time of day (0.5 = 12:00). Always local time, Gregorian calendar for every year. A value
// is taken apart as the exact inverse of how it is built (days + fraction), so day -1 + 0.25 is
// 1899-12-29 06:00.
typedef double TDateTime;

// A file system time: 100-nanosecond intervals since 1601-01-01 00:00:00 UTC, in two 32-bit halves.
struct FILETIME {
    std::uint32_t dwLowDateTime;
    std::uint32_t dwHighDateTime;
};

// None of these functions throws; every one may be called on any thread. Where a value cannot be
// built or taken apart, the fall-back each comment names applies.

// The current local date and time, to the millisecond. Leaves *out unchanged when the clock or the
// local time zone cannot be read. A null out does nothing.
void DateTimeNow(TDateTime* out);

// Writes year, month (1-12) and day (1-31) of *dateTime into every part whose pointer is not null;
// writes 0 into each wanted part when the value is not a date from year 1 to 9999.
void DateTimeDecodeDate(const TDateTime* dateTime, std::uint16_t* year, std::uint16_t* month,
                        std::uint16_t* day);

// Writes hour, minute and second of *dateTime into every part whose pointer is not null
// (milliseconds dropped); writes 0 into each wanted part when the value cannot be taken apart.
void DateTimeDecodeTime(const TDateTime* dateTime, std::uint16_t* hour, std::uint16_t* minute,
                        std::uint16_t* second);

// That date at the current local time of day. Parts that form no valid date leave the current
// date and time in *out.
void DateTimeFromDate(TDateTime* out, std::int16_t year, std::int16_t month, std::int16_t day);

// Today at that time, milliseconds 0. A time that is not valid (hour 24 or more, minute or second
// 60 or more, a negative part) leaves the current date and time in *out.
void DateTimeFromTime(TDateTime* out, std::int16_t hour, std::int16_t minute, std::int16_t second);

// That date and time, milliseconds 0; today's date when year, month or day is 0. An invalid time
// leaves the current date and time; a valid time with an invalid date gives the time alone (day 0).
void DateTimeEncode(TDateTime* out, std::uint16_t year, std::uint16_t month, std::uint16_t day,
                    std::uint16_t hour, std::uint16_t minute, std::uint16_t second);

// Whole seconds: whole days x 86400 + hours x 3600 + minutes x 60 + seconds in unsigned 32-bit
// arithmetic, milliseconds dropped. Counts from 1899-12-30 00:00:00 and wraps modulo 2^32 after
// 2036-02-05 06:28:15: use DateTimeToSeconds64 to compare stamps, or MonotonicSeconds to measure
// an interval. 0 for a value that cannot be taken apart or a null pointer.
std::uint32_t DateTimeToSeconds(const TDateTime* dateTime);

// The inverse of DateTimeToSeconds: seconds / 86400 days plus the remaining time of day.
void DateTimeFromSeconds(TDateTime* out, std::uint32_t seconds);

// Whole seconds since 1899-12-30 00:00:00 as a signed 64-bit count that never wraps (negative
// before day 0); milliseconds dropped. 0 for a value that cannot be taken apart or a null pointer.
// Use it wherever two wall-clock stamps are compared (file dates against the last one read).
std::int64_t DateTimeToSeconds64(const TDateTime* dateTime);

// Seconds and milliseconds of a monotonic clock with an arbitrary origin: the clock for measuring
// intervals and time-outs. It never goes back, does not follow changes of the wall clock or of the
// time zone, and does not wrap.
std::int64_t MonotonicSeconds();
std::int64_t MonotonicMilliseconds();

// DateTimeText of a local time given as whole seconds since 1970-01-01 00:00:00 local time:
// "mm/dd/yyyy hh:nn:ss" and a terminating zero in `out` (at least 24 bytes). No heap, no lock, no
// time-zone lookup: the crash report uses it inside a fault handler. Years 1 to 9999.
void DateTimeTextOfLocalSeconds(std::int64_t localSeconds, char* out) noexcept;

// "hh:nn:ss", 24-hour clock, two digits each; "00:00:00" when the value cannot be taken apart.
os::AnsiString DateTimeTimeText(const TDateTime* dateTime);

// "mm/dd/yyyy hh:nn:ss": month and day in two digits, the year unpadded (year 5 prints as "5"),
// one blank, then the time as DateTimeTimeText. When the date cannot be taken apart its fields
// print as 0; when the time cannot be printed "00:00:00" stands in its place, without the blank.
os::AnsiString DateTimeText(const TDateTime* dateTime);

// Reads month/day/year hour:minute:second at the fixed positions that DateTimeText writes, with
// one-digit months, days and hours allowed. A field that is no whole integer takes its fall-back
// (month 1, day 1, year 2000, time fields 0). A text too short to reach the hour, or an invalid
// time, leaves *out unchanged; an invalid date leaves the time of day alone (day 0).
void DateTimeParse(TDateTime* out, const os::AnsiString& text);

// 0 = Sunday, 1 = Monday ... 6 = Saturday; 0 when the value cannot be taken apart.
int DateTimeDayOfWeek(const TDateTime* dateTime);

// Local time minus UTC, in seconds, as the time zone gives it now (daylight-saving time included
// while it is in force): 3600 for Central European winter time, 19800 for India. 0 when the
// system cannot report its time zone.
int GetUTCOffsetSeconds();

// A file system time as a local TDateTime with milliseconds. A zero file time, or one that cannot
// be converted, returns false and leaves *out unchanged.
bool FileTimeToDateTime(TDateTime* out, FILETIME fileTime);

// Clock replacements for tests. A wall-clock source returns milliseconds since 1970-01-01 00:00:00
// UTC (DateTimeNow turns it into local time, GetUTCOffsetSeconds reads the zone at that instant);
// a monotonic source returns milliseconds from any fixed origin. A null source restores the
// system clock. Set them before the code under test runs, not while other threads read the clock.
using WallClockSource = std::int64_t (*)();
using MonotonicClockSource = std::int64_t (*)();
void SetWallClockSource(WallClockSource source);
void SetMonotonicClockSource(MonotonicClockSource source);
