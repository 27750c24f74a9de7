/*
 * Builds and takes apart TDateTime values (days since 1899-12-30 plus the fraction of a day) with
 * integer proleptic Gregorian arithmetic, and formats and parses their text forms. Every value
 * goes through Split, which rounds it to whole milliseconds and floors the day, so negative values
 * decode the same way they are built. DateTimeNow and FileTimeToDateTime turn a UTC millisecond
 * instant into local calendar fields with localtime_r, then encode those fields. The wall-clock
 * and monotonic clocks read the global source pointers first, so tests can replace them.
 */
#include "text/DateTime.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int64_t kSecondsPerDay = 86400;
// 1970-01-01 is day 25569 of the date-time count.
constexpr std::int64_t kUnixEpochDay = 25569;
// Day numbers of 0001-01-01 and 9999-12-31.
constexpr std::int64_t kFirstValidDay = -693593;
constexpr std::int64_t kLastValidDay = 2958465;
// Beyond this many days the milliseconds of a value no longer fit a 64-bit count.
constexpr double kMaxSplitDays = 1e10;
// FILETIME of 1970-01-01 00:00:00 UTC, in 100-nanosecond units.
constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

// A null pointer means the system clock. Each pointer is atomic, so a store and a load on
// different threads do not race on the pointer itself.
std::atomic<WallClockSource> gWallClock{nullptr};
std::atomic<MonotonicClockSource> gMonotonicClock{nullptr};

// Rounds toward minus infinity, unlike "/": FloorDiv(-7, 2) gives q = -3 with remainder -1 and
// differing signs, so q becomes -4.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so a leap day falls at the end of its year. For 2000-03-01: era 5,
    // yoe 0, doy 0, giving 5 x 146097 - 719468 = 11017 days after 1970-01-01.
    y -= m <= 2;
    const std::int64_t era = FloorDiv(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The exact inverse of DaysFromCivil: shifts day 0 to 0000-03-01 and splits the result into
// 400-year eras of 146097 days. FloorDiv keeps doe within 0..146096 for negative z.
void CivilFromDays(std::int64_t z, std::int64_t* year, unsigned* month, unsigned* day) {
    z += 719468;
    const std::int64_t era = FloorDiv(z, 146097);
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<std::int64_t>(yoe) + era * 400 + (*month <= 2);
}

bool IsLeapYear(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Adds kUnixEpochDay, so 1970-01-01 encodes as 0 + 25569 = 25569 and 0001-01-01 as -693593.
// February gets 29 days only in leap years.
bool TryEncodeDate(std::int64_t year, std::int64_t month, std::int64_t day, double* out) {
    static const unsigned kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    unsigned last = kDaysInMonth[month - 1];
    if (month == 2 && IsLeapYear(year)) last = 29;
    if (day > static_cast<std::int64_t>(last)) return false;
    *out = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                               kUnixEpochDay);
    return true;
}

bool TryEncodeTime(std::int64_t hour, std::int64_t minute, std::int64_t second, std::int64_t ms,
                   double* out) {
    if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 || ms < 0 ||
        ms >= 1000) {
        return false;
    }
    *out = static_cast<double>(hour * 3600000 + minute * 60000 + second * 1000 + ms) / kMsPerDay;
    return true;
}

// Splits a value into whole days (rounded down, so the fraction is always the time of day) and the
// milliseconds of that day, rounding to the nearest millisecond.
bool Split(const TDateTime* value, std::int64_t* days, std::int64_t* msOfDay) {
    // The magnitude limit keeps the llround below a 64-bit overflow: 1e10 days is 8.64e17 ms.
    if (value == nullptr || !std::isfinite(*value) || std::fabs(*value) > kMaxSplitDays) return false;
    // Rounding comes before the day split, so 0.9999999999 becomes 86400000 ms, which is day 1 at
    // 00:00:00.000, not 23:59:59.999. For -0.75, the floor gives day -1 and 21600000 ms, i.e.
    // 06:00.
    const std::int64_t total = std::llround(*value * static_cast<double>(kMsPerDay));
    *days = FloorDiv(total, kMsPerDay);
    *msOfDay = total - *days * kMsPerDay;
    return true;
}

std::int64_t WallClockMs() {
    // A test source replaces the system call entirely.
    if (WallClockSource source = gWallClock.load()) return source();
    // The system's clock in 64 bits on every target: the C++ library's clock of a 32-bit build reads
    // the 32-bit one, which runs out in 2038.
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Local calendar fields of a UTC instant given in milliseconds since 1970.
bool LocalTimeOf(std::int64_t unixMs, std::tm* fields, std::int64_t* msRest) {
    const std::int64_t seconds = FloorDiv(unixMs, 1000);
    const std::time_t t = static_cast<std::time_t>(seconds);
    // Returns false when time_t is narrower than the value and the cast would truncate it.
    if (static_cast<std::int64_t>(t) != seconds) return false;
    // Reads the time-zone setting again before each conversion, since localtime_r need not do so
    // itself.
    tzset();
    if (localtime_r(&t, fields) == nullptr) return false;
    *msRest = unixMs - seconds * 1000;
    return true;
}

bool EncodeLocal(const std::tm& fields, std::int64_t ms, TDateTime* out) {
    double date = 0;
    double time = 0;
    // A leap second is shown as the last second of its minute.
    const int second = fields.tm_sec > 59 ? 59 : fields.tm_sec;
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted before validation.
    if (!TryEncodeDate(static_cast<std::int64_t>(fields.tm_year) + 1900, fields.tm_mon + 1, fields.tm_mday,
                       &date) ||
        !TryEncodeTime(fields.tm_hour, fields.tm_min, second, ms, &time)) {
        return false;
    }
    *out = date + time;
    return true;
}

// Reads one field of the parsed text: optional leading blanks, an optional sign, then digits and
// nothing after them. Anything else gives the fall-back.
std::uint16_t ReadField(const std::string& text, std::size_t position, std::size_t width,
                        std::uint16_t fallback) {
    // Position counts from 1; a position past the text gives the fall-back. substr cuts width
    // short at the end of the text.
    if (position < 1 || position > text.size()) return fallback;
    const std::string field = text.substr(position - 1, width);
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
    if (i == field.size()) return fallback;
    std::int64_t value = 0;
    for (; i < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9') return fallback;
        value = value * 10 + (field[i] - '0');
    }
    // A negative value wraps in the cast, e.g. -1 to 65535, which the range checks in
    // TryEncodeDate and TryEncodeTime then reject.
    if (negative) value = -value;
    // Kept as an unsigned 16-bit number, as the date and time encoders take it.
    return static_cast<std::uint16_t>(value);
}

std::string TimeText(std::int64_t msOfDay) {
    // Milliseconds are cut off, not rounded: 45296789 ms is 45296 s, which prints 12:34:56.
    const std::int64_t seconds = msOfDay / 1000;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return buffer;
}

}  // namespace

void SetWallClockSource(WallClockSource source) {
    gWallClock.store(source);
}

void SetMonotonicClockSource(MonotonicClockSource source) {
    gMonotonicClock.store(source);
}

void DateTimeNow(TDateTime* out) {
    if (out == nullptr) return;
    std::tm fields{};
    std::int64_t ms = 0;
    if (!LocalTimeOf(WallClockMs(), &fields, &ms)) return;
    EncodeLocal(fields, ms, out);
}

void DateTimeDecodeDate(const TDateTime* dateTime, std::uint16_t* year, std::uint16_t* month,
                        std::uint16_t* day) {
    std::int64_t days = 0;
    std::int64_t msOfDay = 0;
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    // Values outside 0001-01-01..9999-12-31 leave y, m and d at 0, so each wanted part receives 0.
    if (Split(dateTime, &days, &msOfDay) && days >= kFirstValidDay && days <= kLastValidDay) {
        CivilFromDays(days - kUnixEpochDay, &y, &m, &d);
    }
    if (year) *year = static_cast<std::uint16_t>(y);
    if (month) *month = static_cast<std::uint16_t>(m);
    if (day) *day = static_cast<std::uint16_t>(d);
}

void DateTimeDecodeTime(const TDateTime* dateTime, std::uint16_t* hour, std::uint16_t* minute,
                        std::uint16_t* second) {
    std::int64_t days = 0;
    std::int64_t msOfDay = 0;
    // A value that cannot be split prints and decodes as midnight.
    if (!Split(dateTime, &days, &msOfDay)) msOfDay = 0;
    const std::int64_t s = msOfDay / 1000;
    if (hour) *hour = static_cast<std::uint16_t>(s / 3600);
    if (minute) *minute = static_cast<std::uint16_t>(s / 60 % 60);
    if (second) *second = static_cast<std::uint16_t>(s % 60);
}

void DateTimeFromDate(TDateTime* out, std::int16_t year, std::int16_t month, std::int16_t day) {
    if (out == nullptr) return;
    TDateTime now = 0;
    // *out holds the current moment before validation, so any early return below leaves it there.
    DateTimeNow(&now);
    *out = now;
    // The current time of day; now is a positive day count, so trunc equals floor here.
    const double fraction = now - std::trunc(now);
    double date = 0;
    if (!TryEncodeDate(year, month, day, &date)) return;
    *out = date + fraction;
}

void DateTimeFromTime(TDateTime* out, std::int16_t hour, std::int16_t minute, std::int16_t second) {
    if (out == nullptr) return;
    TDateTime now = 0;
    DateTimeNow(&now);
    *out = now;
    const double days = std::trunc(now);
    double time = 0;
    if (!TryEncodeTime(hour, minute, second, 0, &time)) return;
    *out = days + time;
}

void DateTimeEncode(TDateTime* out, std::uint16_t year, std::uint16_t month, std::uint16_t day,
                    std::uint16_t hour, std::uint16_t minute, std::uint16_t second) {
    if (out == nullptr) return;
    TDateTime now = 0;
    DateTimeNow(&now);
    *out = now;
    const double days = std::trunc(now);
    double time = 0;
    // The time is checked first, so an invalid time returns before the date is looked at. After
    // this line *out holds the time alone, and an invalid date returns with that day-0 value.
    if (!TryEncodeTime(hour, minute, second, 0, &time)) return;
    *out = time;
    if (year != 0 && month != 0 && day != 0) {
        double date = 0;
        if (!TryEncodeDate(year, month, day, &date)) return;
        *out = std::trunc(date) + *out;
    } else {
        *out = days + *out;
    }
}

std::uint32_t DateTimeToSeconds(const TDateTime* dateTime) {
    std::int64_t days = 0;
    std::int64_t msOfDay = 0;
    if (!Split(dateTime, &days, &msOfDay)) return 0;
    // Day 1 at 12:00 gives 86400 + 43200 = 129600.
    return static_cast<std::uint32_t>(days) * 86400u + static_cast<std::uint32_t>(msOfDay / 1000);
}

std::int64_t DateTimeToSeconds64(const TDateTime* dateTime) {
    std::int64_t days = 0;
    std::int64_t msOfDay = 0;
    if (!Split(dateTime, &days, &msOfDay)) return 0;
    return days * kSecondsPerDay + msOfDay / 1000;
}

void DateTimeFromSeconds(TDateTime* out, std::uint32_t seconds) {
    if (out == nullptr) return;
    const std::uint32_t rest = seconds % 86400u;
    double time = 0;
    // rest is below 86400, so every field is in range and the result need not be checked. 129600
    // decodes back to day 1 plus 0.5.
    TryEncodeTime(rest / 3600, rest % 3600 / 60, rest % 60, 0, &time);
    *out = static_cast<double>(seconds / 86400u) + time;
}

std::int64_t MonotonicMilliseconds() {
    if (MonotonicClockSource source = gMonotonicClock.load()) return source();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t MonotonicSeconds() {
    // Floors, so a test source at -1 ms gives -1 s, not 0.
    return FloorDiv(MonotonicMilliseconds(), 1000);
}

os::AnsiString DateTimeTimeText(const TDateTime* dateTime) {
    std::int64_t days = 0;
    std::int64_t msOfDay = 0;
    if (!Split(dateTime, &days, &msOfDay)) return os::AnsiString("00:00:00");
    return os::AnsiString(TimeText(msOfDay));
}

os::AnsiString DateTimeText(const TDateTime* dateTime) {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day = 0;
    DateTimeDecodeDate(dateTime, &year, &month, &day);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02u/%02u/%u", static_cast<unsigned>(month),
                  static_cast<unsigned>(day), static_cast<unsigned>(year));
    std::string text = buffer;
    std::int64_t days = 0;
    std::int64_t msOfDay = 0;
    if (Split(dateTime, &days, &msOfDay)) {
        text += ' ';
        text += TimeText(msOfDay);
    } else {
        text += "00:00:00";
    }
    return os::AnsiString(std::move(text));
}

void DateTimeTextOfLocalSeconds(std::int64_t localSeconds, char* out) noexcept {
    // Floors, so times before 1970 still give a second of the day from 0 to 86399. Second 0 prints
    // as "01/01/1970 00:00:00".
    const std::int64_t days = FloorDiv(localSeconds, kSecondsPerDay);
    const std::int64_t secondOfDay = localSeconds - days * kSecondsPerDay;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days, &year, &month, &day);
    // The clamp keeps the year at four digits for the fixed layout below.
    if (year < 1) year = 1;
    if (year > 9999) year = 9999;
    // Writes only the last two decimal digits of value, so the year is written in two halves: 1970
    // as "19" then "70".
    auto two = [](char* at, std::int64_t value) {
        at[0] = static_cast<char>('0' + value / 10 % 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    two(out, month);
    out[2] = '/';
    two(out + 3, day);
    out[5] = '/';
    two(out + 6, year / 100);
    two(out + 8, year % 100);
    out[10] = ' ';
    two(out + 11, secondOfDay / 3600);
    out[13] = ':';
    two(out + 14, secondOfDay / 60 % 60);
    out[16] = ':';
    two(out + 17, secondOfDay % 60);
    // Exactly 20 bytes are written, including the 0.
    out[19] = '\0';
}

void DateTimeParse(TDateTime* out, const os::AnsiString& ansi) {
    if (out == nullptr) return;
    const std::string& text = ansi.Bytes();
    const std::size_t length = text.size();
    // Positions below count from 1, as the text form is described.
    auto at = [&text](std::size_t position) { return position <= text.size() ? text[position - 1] : '\0'; };
    if (length < 2) return;

    // For "3/5/2024 7:08:09", the '/' at position 2 gives month width 1 and month 3; day 5 is read
    // at position 3, year "2024" at position 5, and hour 7 at position 10 because position 11
    // holds ':'.
    const std::size_t monthWidth = at(2) == '/' ? 1 : 2;
    const std::uint16_t month = ReadField(text, 1, monthWidth, 1);

    std::size_t p = monthWidth + 2;
    if (length < p + 1) return;
    const std::size_t dayWidth = at(p + 1) == '/' ? 1 : 2;
    const std::uint16_t day = ReadField(text, p, dayWidth, 1);

    p = p + dayWidth + 1;
    const std::uint16_t year = ReadField(text, p, 4, 2000);

    // Skips the four year characters and the blank, so the hour must start exactly there.
    p = p + 5;
    if (length < p + 1) return;
    const std::size_t hourWidth = at(p + 1) == ':' ? 1 : 2;
    const std::uint16_t hour = ReadField(text, p, hourWidth, 0);

    p = p + hourWidth + 1;
    const std::uint16_t minute = ReadField(text, p, 2, 0);
    p = p + 3;
    const std::uint16_t second = ReadField(text, p, 2, 0);

    double time = 0;
    // The time is encoded before the date, so an invalid date returns with the time of day alone.
    if (!TryEncodeTime(hour, minute, second, 0, &time)) return;
    *out = time;
    double date = 0;
    if (!TryEncodeDate(year, month, day, &date)) return;
    *out = std::trunc(date) + *out;
}

int DateTimeDayOfWeek(const TDateTime* dateTime) {
    std::int64_t days = 0;
    std::int64_t msOfDay = 0;
    // Day 0 gives (0 + 6) % 7 = 6, Saturday. The added 7 and second modulo keep negative days in
    // range: day -1 gives 5, Friday.
    if (!Split(dateTime, &days, &msOfDay)) return 0;
    // Day 0 (1899-12-30) was a Saturday.
    return static_cast<int>(((days + 6) % 7 + 7) % 7);
}

int GetUTCOffsetSeconds() {
    std::tm fields{};
    std::int64_t ms = 0;
    if (!LocalTimeOf(WallClockMs(), &fields, &ms)) return 0;
    // tm_gmtoff is the glibc/BSD field for the offset of local time from UTC at that instant,
    // daylight saving included.
    return static_cast<int>(fields.tm_gmtoff);
}

bool FileTimeToDateTime(TDateTime* out, FILETIME fileTime) {
    if (out == nullptr) return false;
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
    // Ticks are limited to INT64_MAX so the signed subtraction below cannot overflow.
    if (ticks == 0 || ticks > static_cast<std::uint64_t>(INT64_MAX)) return false;
    const std::int64_t sinceUnix =
        static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(kFileTimeUnixEpoch);
    // 10000 ticks of 100 ns make one millisecond; flooring keeps instants before 1970 on the
    // earlier millisecond.
    const std::int64_t ms = FloorDiv(sinceUnix, 10000);
    std::tm fields{};
    std::int64_t msRest = 0;
    if (!LocalTimeOf(ms, &fields, &msRest)) return false;
    return EncodeLocal(fields, msRest, out);
}
