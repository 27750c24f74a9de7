/*
 * Converts between day numbers and civil dates, writes and reads the host's fixed text forms, and
 * converts texts between UTF-8 and UTF-16. Day numbers pass through days since 1970. DaysFromCivil
 * and CivilFromDays are inverses built on the same March-based era arithmetic, and ReadDate relies
 * on that round trip to reject impossible dates. Parsing moves a small Reader cursor over the
 * text; the Parse functions allow blanks around the value and nothing else.
 */
#include "hostsim/TextForms.h"

#include <sys/time.h>
#include <charconv>
#include <cmath>
#include <ctime>

namespace hostsim {

namespace {

constexpr int64_t kUnixEpochDay = 719163;  // day number of 1 January 1970

// Rounds toward negative infinity where C++ truncates toward zero: FloorDiv(-1, 12) is -1, not 0,
// which the calendar needs before an era's start.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1 January 1970 of a valid civil date.
int64_t UnixDays(int64_t y, int64_t m, int64_t d) {
    // Counts years from 1 March so the leap day falls last; 400 years hold 146097 days, and 719468
    // moves the origin to 1970-01-01: for that date y is 1969, era 4, doe 135080, and 4 × 146097 +
    // 135080 − 719468 is 0.
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void Pad(std::string& out, int64_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
    out += digits;
}

struct Reader {
    const std::string& s;
    size_t i = 0;
    bool Digits(int64_t& value, size_t maxDigits) {
        size_t start = i;
        value = 0;
        // Stops after maxDigits digits even if more follow; nine hour digits keep ReadTime's total
        // below 3.6e18 microseconds, inside int64.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < maxDigits)
            value = value * 10 + (s[i++] - '0');
        return i > start;
    }
    bool Char(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    void Blanks() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    bool AtEnd() const { return i == s.size(); }
};

std::optional<int64_t> ReadDate(Reader& r) {
    int64_t m, d, y;
    if (!r.Digits(m, 2) || !r.Char('/') || !r.Digits(d, 2) || !r.Char('/') || !r.Digits(y, 4))
        return std::nullopt;
    if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
    int64_t days = DaysFromCivil(y, m, d);
    int64_t cy, cm, cd;
    CivilFromDays(days, cy, cm, cd);
    // An overflowing day carries over in DaysFromCivil, so reading the month back catches it:
    // 02/30/2025 comes back as March.
    if (cm != m) return std::nullopt;  // 31 February and the like
    return days;
}

std::optional<int64_t> ReadTime(Reader& r) {
    bool negative = r.Char('-');
    int64_t h, m, s = 0, micros = 0;
    if (!r.Digits(h, 9) || !r.Char(':') || !r.Digits(m, 2) || m > 59) return std::nullopt;
    if (r.Char(':')) {
        if (!r.Digits(s, 2) || s > 59) return std::nullopt;
        if (r.Char('.')) {
            size_t start = r.i;
            int64_t frac;
            if (!r.Digits(frac, 6)) return std::nullopt;
            // Scales the fraction to microseconds, ".5" giving 500000; digits past the sixth are
            // skipped, not rounded.
            for (size_t n = r.i - start; n < 6; ++n) frac *= 10;
            micros = frac;
            while (!r.AtEnd() && r.s[r.i] >= '0' && r.s[r.i] <= '9') ++r.i;  // beyond microseconds
        }
    }
    int64_t total = ((h * 60 + m) * 60 + s) * kMicrosPerSecond + micros;
    return negative ? -total : total;
}

}  // namespace

int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Carries an out-of-range month into the year (month 13 of 2025 is January 2026, month 0 is
    // December of the year before); the day then counts from the 1st, so 31 February lands in
    // March.
    year += FloorDiv(month - 1, 12);
    month = month - 1 - FloorDiv(month - 1, 12) * 12 + 1;
    return UnixDays(year, month, 1) + (day - 1) + kUnixEpochDay;
}

void CivilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day) {
    const int64_t z = days - kUnixEpochDay + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March, so its last two months are January and February of the next
    // civil year, hence the year adjustment.
    const int64_t mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = yoe + era * 400 + (month <= 2);
}

std::string FormatNumber(double value) {
    if (!std::isfinite(value)) return "?";
    // Negative zero also compares equal to 0, so it is written without a sign.
    if (value == 0) return "0";
    char buffer[400];
    // Without a precision, fixed to_chars writes the shortest text that reads back to the same
    // double; 400 characters hold even the smallest subnormal's roughly 330-character form.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc()) return "?";
    return std::string(buffer, result.ptr);
}

std::string FormatDate(int64_t days) {
    int64_t y, m, d;
    CivilFromDays(days, y, m, d);
    std::string out;
    Pad(out, m, 2);
    out += '/';
    Pad(out, d, 2);
    out += '/';
    Pad(out, y, 4);
    return out;
}

std::string FormatTime(int64_t micros) {
    std::string out;
    if (micros < 0) {
        out += '-';
        micros = -micros;
    }
    int64_t seconds = micros / kMicrosPerSecond;
    int64_t fraction = micros % kMicrosPerSecond;
    Pad(out, seconds / 3600, 2);
    out += ':';
    Pad(out, seconds / 60 % 60, 2);
    out += ':';
    Pad(out, seconds % 60, 2);
    if (fraction) {
        std::string digits;
        Pad(digits, fraction, 6);
        while (digits.back() == '0') digits.pop_back();
        out += '.';
        out += digits;
    }
    return out;
}

std::string FormatTimeStamp(int64_t days, int64_t micros) {
    return FormatDate(days) + " " + FormatTime(micros);
}

std::optional<int64_t> ParseDate(const std::string& text) {
    Reader r{text};
    r.Blanks();
    auto days = ReadDate(r);
    r.Blanks();
    if (!days || !r.AtEnd()) return std::nullopt;
    return days;
}

std::optional<int64_t> ParseTime(const std::string& text) {
    Reader r{text};
    r.Blanks();
    auto micros = ReadTime(r);
    r.Blanks();
    if (!micros || !r.AtEnd()) return std::nullopt;
    return micros;
}

std::optional<std::pair<int64_t, int64_t>> ParseTimeStamp(const std::string& text) {
    Reader r{text};
    r.Blanks();
    auto days = ReadDate(r);
    if (!days) return std::nullopt;
    size_t before = r.i;
    r.Blanks();
    // At least one blank must separate the date from the time.
    if (r.i == before) return std::nullopt;
    auto micros = ReadTime(r);
    r.Blanks();
    // A timestamp's time must lie within one day, so "24:00:00" and negative times are refused.
    if (!micros || !r.AtEnd() || *micros < 0 || *micros >= kMicrosPerDay) return std::nullopt;
    return std::make_pair(*days, *micros);
}

double NumberFormOfText(const std::string& text) {
    std::string digits;
    bool negative = false, point = false, anyDigit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
            anyDigit = true;
        } else if (c == '.' && !point) {
            digits += '.';
            point = true;
        } else if (c == '-' && !anyDigit) {
            negative = true;
        }
    }
    if (!anyDigit) return 0;
    if (digits.front() == '.') digits.insert(digits.begin(), '0');
    if (digits.back() == '.') digits.pop_back();
    double value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return negative ? -value : value;
}

int64_t TodayDays() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

int64_t NowMicrosOfDay() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t now = tv.tv_sec;
    struct tm local;
    localtime_r(&now, &local);
    // Only whole seconds are counted; the sub-second part of tv is not used.
    return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * kMicrosPerSecond;
}

std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    size_t i = 0, n = utf8.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(utf8[k]); };
    while (i < n) {
        unsigned c = byte(i);
        unsigned cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c < 0xF5) {
            size_t need = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            unsigned value = c & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
            size_t k = 1;
            for (; k < need && i + k < n && (byte(i + k) & 0xC0) == 0x80; ++k)
                value = (value << 6) | (byte(i + k) & 0x3F);
            // Refuses truncated sequences, overlong forms, values past U+10FFFF and surrogates;
            // only the lead byte is then consumed, so each following continuation byte also
            // becomes U+FFFD.
            if (k == need && !(need == 3 && value < 0x800) &&
                !(need == 4 && (value < 0x10000 || value > 0x10FFFF)) &&
                !(value >= 0xD800 && value < 0xE000)) {
                cp = value;
                len = need;
            }
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf8(const std::u16string& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        unsigned cp = units[i];
        // A high surrogate followed by a low one joins into one code point; any other surrogate
        // becomes U+FFFD.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace hostsim
