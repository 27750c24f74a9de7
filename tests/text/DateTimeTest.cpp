#include "text/DateTime.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "support/ScopedEnvironment.h"

// The system's wall clock as this test program sees it: while gForcedRealtime is set, the real-time
// clock answers that many seconds since 1970 (a moment a 32-bit time cannot hold); every other read goes
// to the kernel. The program's own definition stands in for the C library's, for every caller. (A
// 64-bit time build names its 64-bit twin this way through the header.)
namespace {
std::atomic<std::int64_t> gForcedRealtime{0};
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) noexcept {
    if (clock == CLOCK_REALTIME && gForcedRealtime.load() != 0) {
        now->tv_sec = static_cast<time_t>(gForcedRealtime.load());
        now->tv_nsec = 250000000;
        return 0;
    }
#if defined(SYS_clock_gettime64) && !defined(__x86_64__)
    return static_cast<int>(::syscall(SYS_clock_gettime64, clock, now));
#else
    return static_cast<int>(::syscall(SYS_clock_gettime, clock, now));
#endif
}

namespace {

// Pins the wall clock and the time zone for one test and restores both afterwards.
class DateTimeTest : public ::testing::Test {
protected:
    static inline std::int64_t pinnedMs = 0;
    static std::int64_t Pinned() { return pinnedMs; }

    void SetUp() override { SetZone("UTC"); }
    void TearDown() override {
        SetWallClockSource(nullptr);
        SetMonotonicClockSource(nullptr);
        env_.Restore();
        tzset();
    }
    void SetZone(const char* zone) {
        env_.Set("TZ", zone);
        tzset();
    }
    // Pins the clock at a UTC calendar time.
    static void PinUtc(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
        std::tm fields{};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
        pinnedMs = static_cast<std::int64_t>(timegm(&fields)) * 1000 + ms;
        SetWallClockSource(&Pinned);
    }
    static TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        TDateTime value = -1;
        DateTimeEncode(&value, y, mo, d, h, mi, s);
        return value;
    }
    static std::string Text(TDateTime value) { return DateTimeText(&value).Bytes(); }

private:
    test_support::ScopedEnvironment env_;
};

TEST_F(DateTimeTest, TextOfKnownValues) {
    struct Case {
        TDateTime value;
        const char* text;
    };
    const Case cases[] = {
        {0.5, "12/30/1899 12:00:00"},
        {At(2024, 3, 7, 9, 5, 3), "03/07/2024 09:05:03"},
        {At(2024, 3, 7, 21, 5, 3), "03/07/2024 21:05:03"},
        {At(5, 1, 2, 0, 0, 0), "01/02/5 00:00:00"},
        {At(9999, 12, 31, 23, 59, 59), "12/31/9999 23:59:59"},
        // Before day 0 the fraction is still the time of day.
        {At(1850, 1, 1, 10, 0, 0), "01/01/1850 10:00:00"},
        {-0.25, "12/29/1899 18:00:00"},
        // Beyond year 9999 the date prints as zeros; without any value the time stands alone.
        {At(9999, 12, 31) + 1, "00/00/0 00:00:00"},
        {std::numeric_limits<double>::quiet_NaN(), "00/00/000:00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.value), c.text) << c.value;
    const TDateTime evening = At(2024, 3, 7, 21, 5, 3);
    EXPECT_EQ(DateTimeTimeText(&evening).Bytes(), "21:05:03");
}

// The form the crash report writes from local seconds since 1970 is DateTimeText's for four-digit
// years.
TEST_F(DateTimeTest, TextOfLocalSecondsMatchesTheDateTimeText) {
    constexpr std::int64_t kDay = 86400;
    const std::int64_t unixDay = 25569;  // 1970-01-01
    for (TDateTime value : {At(2024, 3, 7, 9, 5, 3), At(2000, 2, 29, 23, 59, 59), At(1970, 1, 1),
                            At(1969, 12, 31, 12, 0, 1), At(2037, 6, 1, 12, 0, 0), At(9999, 12, 31, 23, 59, 59),
                            At(1000, 1, 1)}) {
        const std::int64_t seconds = std::llround((value - unixDay) * kDay);
        char text[24];
        DateTimeTextOfLocalSeconds(seconds, text);
        EXPECT_EQ(std::string(text), Text(value)) << value;
    }
}

TEST_F(DateTimeTest, ParseReadsFixedPositionsWithFallbacks) {
    const TDateTime unchanged = 12345.678;
    struct Case {
        const char* text;
        TDateTime expected;
    };
    const Case cases[] = {
        {"3/7/2024 9:05:03", At(2024, 3, 7, 9, 5, 3)},
        {"03/07/2024 09:05:03", At(2024, 3, 7, 9, 5, 3)},
        {"12/31/9999 23:59:59", At(9999, 12, 31, 23, 59, 59)},
        // No time at all: nothing is read.
        {"12/25/2024", unchanged},
        {"", unchanged},
        {"1", unchanged},
        // A two-digit year moves every later field onto the wrong characters.
        {"12/25/24 10:00:00", At(2000, 12, 25, 0, 0, 0)},
        // No such day: the time of day alone.
        {"02/30/2024 10:00:00", 10.0 / 24},
        {"ab/cd/efgh ij:kl:mn", At(2000, 1, 1, 0, 0, 0)},
        // An impossible time changes nothing.
        {"01/01/2024 25:00:00", unchanged},
        // A negative field is no valid part.
        {"-1/01/2024 10:00:00", 10.0 / 24},
        {" 1/ 2/2024  3:04:05", At(2024, 1, 2, 3, 4, 5)},
    };
    for (const Case& c : cases) {
        TDateTime value = unchanged;
        DateTimeParse(&value, os::AnsiString(c.text));
        EXPECT_DOUBLE_EQ(value, c.expected) << c.text;
    }
}

TEST_F(DateTimeTest, TextReadsBackThroughParse) {
    for (TDateTime value : {At(1000, 1, 1, 0, 0, 0), At(1899, 12, 30, 12, 0, 0), At(2036, 2, 7, 6, 28, 16),
                            At(9999, 12, 31, 23, 59, 59)}) {
        TDateTime back = 0;
        DateTimeParse(&back, DateTimeText(&value));
        EXPECT_DOUBLE_EQ(back, value) << Text(value);
    }
}

TEST_F(DateTimeTest, EncodeFallsBackToNowOrTimeAlone) {
    PinUtc(2024, 3, 7, 9, 5, 3, 250);
    TDateTime now = 0;
    DateTimeNow(&now);
    EXPECT_EQ(Text(now), "03/07/2024 09:05:03");
    EXPECT_NEAR(now - std::trunc(now), (9 * 3600 + 5 * 60 + 3.25) / 86400, 1e-9);

    TDateTime value = 0;
    DateTimeEncode(&value, 2020, 1, 1, 25, 0, 0);
    EXPECT_DOUBLE_EQ(value, now);
    DateTimeEncode(&value, 0, 1, 1, 8, 30, 0);
    EXPECT_EQ(Text(value), "03/07/2024 08:30:00");
    DateTimeEncode(&value, 2023, 2, 29, 8, 30, 0);
    EXPECT_EQ(Text(value), "12/30/1899 08:30:00");

    DateTimeFromDate(&value, 2000, 2, 29);
    EXPECT_EQ(Text(value), "02/29/2000 09:05:03");
    DateTimeFromDate(&value, 2001, 2, 29);
    EXPECT_DOUBLE_EQ(value, now);
    DateTimeFromTime(&value, 23, 59, 59);
    EXPECT_EQ(Text(value), "03/07/2024 23:59:59");
    DateTimeFromTime(&value, 12, 60, 0);
    EXPECT_DOUBLE_EQ(value, now);
    DateTimeFromTime(&value, -1, 0, 0);
    EXPECT_DOUBLE_EQ(value, now);
}

TEST_F(DateTimeTest, DecodeTakesPartsApartAndSkipsNullParts) {
    const TDateTime value = At(2024, 2, 29, 23, 59, 58) + 0.4 / 86400;
    std::uint16_t y = 1, mo = 1, d = 1, h = 1, mi = 1, s = 1;
    DateTimeDecodeDate(&value, &y, nullptr, &d);
    DateTimeDecodeTime(&value, &h, &mi, nullptr);
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(d, 29);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(mi, 59);
    DateTimeDecodeTime(&value, nullptr, nullptr, &s);
    EXPECT_EQ(s, 58);

    const TDateTime bad = std::numeric_limits<double>::infinity();
    DateTimeDecodeDate(&bad, &y, &mo, &d);
    DateTimeDecodeTime(&bad, &h, &mi, &s);
    EXPECT_EQ(y + mo + d + h + mi + s, 0);
}

TEST_F(DateTimeTest, WholeSecondsAndTheirWideForm) {
    const TDateTime oneDayOneSecond = At(1899, 12, 31, 0, 0, 1);
    EXPECT_EQ(DateTimeToSeconds(&oneDayOneSecond), 86401u);
    TDateTime back = 0;
    DateTimeFromSeconds(&back, 86401);
    EXPECT_DOUBLE_EQ(back, oneDayOneSecond);

    // Milliseconds are dropped, not rounded into the next second.
    const TDateTime withMs = oneDayOneSecond + 0.9 / 86400;
    EXPECT_EQ(DateTimeToSeconds(&withMs), 86401u);

    const TDateTime lastBeforeWrap = At(2036, 2, 5, 6, 28, 15);
    const TDateTime firstAfterWrap = At(2036, 2, 5, 6, 28, 16);
    EXPECT_EQ(DateTimeToSeconds(&lastBeforeWrap), 0xFFFFFFFFu);
    EXPECT_EQ(DateTimeToSeconds(&firstAfterWrap), 0u);
    EXPECT_EQ(DateTimeToSeconds64(&lastBeforeWrap), 0xFFFFFFFFll);
    EXPECT_EQ(DateTimeToSeconds64(&firstAfterWrap), 0x100000000ll);
    const TDateTime dayBefore = -1;
    EXPECT_EQ(DateTimeToSeconds64(&dayBefore), -86400);
    const TDateTime nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(DateTimeToSeconds(&nan), 0u);
    EXPECT_EQ(DateTimeToSeconds64(nullptr), 0);
}

TEST_F(DateTimeTest, DayOfWeek) {
    const TDateTime thursday = At(2024, 3, 7);
    const TDateTime dayZero = 0;
    const TDateTime sunday = At(2024, 3, 10, 23, 59, 59);
    const TDateTime before = -1;
    EXPECT_EQ(DateTimeDayOfWeek(&thursday), 4);
    EXPECT_EQ(DateTimeDayOfWeek(&dayZero), 6);
    EXPECT_EQ(DateTimeDayOfWeek(&sunday), 0);
    EXPECT_EQ(DateTimeDayOfWeek(&before), 5);
}

TEST_F(DateTimeTest, UtcOffsetFollowsZoneAndDaylightSaving) {
    SetZone("Europe/Berlin");
    PinUtc(2024, 1, 15, 12, 0, 0);
    EXPECT_EQ(GetUTCOffsetSeconds(), 3600);
    TDateTime now = 0;
    DateTimeNow(&now);
    EXPECT_EQ(Text(now), "01/15/2024 13:00:00");
    PinUtc(2024, 7, 15, 12, 0, 0);
    EXPECT_EQ(GetUTCOffsetSeconds(), 7200);
    DateTimeNow(&now);
    EXPECT_EQ(Text(now), "07/15/2024 14:00:00");

    SetZone("Asia/Kolkata");
    EXPECT_EQ(GetUTCOffsetSeconds(), 19800);
    DateTimeNow(&now);
    EXPECT_EQ(Text(now), "07/15/2024 17:30:00");

    SetZone("America/New_York");
    EXPECT_EQ(GetUTCOffsetSeconds(), -4 * 3600);
}

TEST_F(DateTimeTest, FileTimeToLocalDateTime) {
    TDateTime value = 42;
    EXPECT_FALSE(FileTimeToDateTime(&value, FILETIME{0, 0}));
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(FileTimeToDateTime(&value, FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}));
    EXPECT_EQ(value, 42);

    // 2024-03-07 09:05:03.250 UTC in 100-nanosecond units since 1601.
    const std::uint64_t ticks = (1709802303250ULL * 10000ULL) + 116444736000000000ULL;
    const FILETIME fileTime{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
    SetZone("Europe/Berlin");
    ASSERT_TRUE(FileTimeToDateTime(&value, fileTime));
    EXPECT_EQ(Text(value), "03/07/2024 10:05:03");
    EXPECT_NEAR(value - std::trunc(value), (10 * 3600 + 5 * 60 + 3.25) / 86400, 1e-9);
}

TEST_F(DateTimeTest, MonotonicClockIsReplaceableAndMeasuresIntervals) {
    const std::int64_t a = MonotonicMilliseconds();
    const std::int64_t b = MonotonicMilliseconds();
    EXPECT_LE(a, b);
    SetMonotonicClockSource([]() -> std::int64_t { return 5'000'000'000'123; });
    EXPECT_EQ(MonotonicSeconds(), 5'000'000'000);
    EXPECT_EQ(MonotonicMilliseconds(), 5'000'000'000'123);
}

// The system's clock past 2038, the end of a 32-bit time: the date, the time and the zone's offset
// are read in 64 bits on every target.
TEST_F(DateTimeTest, TheSystemClockIsReadRightAfter2038) {
    SetZone("Europe/Berlin");
    gForcedRealtime.store(2225000000);  // 2040-07-04 07:33:20 UTC
    TDateTime now = -1;
    DateTimeNow(&now);
    const int offset = GetUTCOffsetSeconds();
    gForcedRealtime.store(0);
    EXPECT_EQ(Text(now), "07/04/2040 09:33:20");
    EXPECT_EQ(offset, 7200);
}

}  // namespace
