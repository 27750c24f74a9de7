#include "text/UniString.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdlib>

namespace {

bool IsWhitespace(char16_t unit) {
    // These four units are the only ones IsNumeric accepts as blanks.
    return unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == u' ';
}

// The C locale, whatever the process locale is: numbers always use "." as decimal point.
locale_t CLocale() {
    // The locale is made once, on the first call, and kept for the rest of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

UniString::UniString(int value) {
    // Sixteen chars hold the longest int, "-2147483648", which has 11.
    char text[16];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    (void)ec;
    *this = UniString(text, ucsUTF8, static_cast<int>(end - text));
}

UniString::UniString(double value) {
    // Enough for any double with four decimals (at most 309 integer digits).
    char text[400];
    // Fixed notation with four decimals, so 2.5 gives "2.5000".
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
    if (ec != std::errc()) return;
    *this = UniString(text, ucsUTF8, static_cast<int>(end - text));
}

namespace {

// Reads the number as ToInt describes it: the answer is ToInt's value, wrapped around in 32 bits;
// `fits` tells whether the number as written lies inside the int range.
int ReadIntText(const UniString& trimmed, bool* fits) {
    const int n = trimmed.Length;
    const char16_t* u = trimmed.Buffer;  // positions 1..n
    std::uint32_t value = 0;
    // value wraps modulo 2^32 as ToInt's answer, while whole follows the written number only far
    // enough to judge the range.
    std::uint64_t whole = 0;  // the number as written, held at 2^32 once it gets there
    constexpr std::uint64_t kHeld = 0x100000000u;
    auto add = [&](unsigned base, unsigned digit) {
        value = value * base + digit;
        // Holding whole at 2^32 keeps it from overflowing 64 bits on long inputs, and any held
        // value is out of range.
        whole = std::min<std::uint64_t>(whole * base + digit, kHeld);
    };
    // Only a lowercase "0x" and no sign start hex, and reading stops at the first non-hex unit.
    // "0xFF" gives 255. "0X1" falls through to decimal and reads just 0.
    if (n >= 2 && u[1] == u'0' && u[2] == u'x') {
        for (int i = 3; i <= n; ++i) {
            char16_t c = u[i];
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
            if (c >= u'0' && c <= u'9') {
                add(16, c - u'0');
            } else if (c >= u'A' && c <= u'F') {
                add(16, c - u'A' + 10);
            } else {
                break;
            }
        }
        *fits = whole <= 0x7FFFFFFFu;
        return static_cast<int>(value);
    }
    int i = 1;
    // For "-2147483648", whole is 0x80000000, which fits, and 0u - value casts to -2147483648. The
    // same digits without the sign do not fit.
    const bool negative = n >= 1 && u[1] == u'-';
    if (negative) ++i;
    // Digits stop at the first other unit, so "12ab" reads 12. An empty text or a lone "-" reads
    // 0, which fits.
    for (; i <= n && u[i] >= u'0' && u[i] <= u'9'; ++i) add(10, u[i] - u'0');
    if (negative) value = 0u - value;
    *fits = whole <= (negative ? 0x80000000u : 0x7FFFFFFFu);
    return static_cast<int>(value);
}

}  // namespace

int UniString::ToInt() const {
    bool fits;
    // ToInt ignores the range, so "4294967297" wraps to 1.
    return ReadIntText(Trim(), &fits);
}

bool UniString::ToWholeInt(int* value) const {
    bool fits;
    const int read = ReadIntText(Trim(), &fits);
    if (!fits) return false;
    // When the number is out of range, *value is left as it was.
    if (value != nullptr) *value = read;
    return true;
}

double UniString::ToDouble() const {
    if (Length == 0) return 0;
    char* bytes = NewCharArray(ucsUTF8);
    if (bytes == nullptr) return 0;
    char* end = nullptr;
    const double value = strtod_l(bytes, &end, CLocale());
    // Nothing consumed, as with "abc", answers 0. Leading blanks are skipped by strtod_l itself.
    const bool read = end != bytes;
    delete[] bytes;
    return read ? value : 0;
}

bool UniString::IsNumeric(bool allowDot, bool allowWhitespace, bool allowManyDots) const {
    // An empty text is never numeric. No sign is accepted, so "-1" is false.
    if (Length == 0) return false;
    bool seenDot = false;
    for (int i = 1; i <= Length; ++i) {
        const char16_t u = Buffer[i];
        if (u == u'.') {
            if (!allowDot || (seenDot && !allowManyDots)) return false;
            seenDot = true;
        } else if (IsWhitespace(u)) {
            if (!allowWhitespace) return false;
        } else if (!IsUnicodeDigit(u)) {
            return false;
        }
    }
    return true;
}

bool UniString::ContainsDigit() const {
    for (int i = 1; i <= Length; ++i) {
        if (IsUnicodeDigit(Buffer[i])) return true;
    }
    return false;
}

bool IsUnicodeDigit(char16_t unit) noexcept {
    // Inclusive ranges of UTF-16 units, checked in order. A char16_t only ever holds one unit.
    static constexpr char16_t kRanges[][2] = {
        {0x0030, 0x0039}, {0x0660, 0x0669}, {0x06F0, 0x06F9}, {0x0966, 0x096F}, {0x09E6, 0x09EF},
        {0x0A66, 0x0A6F}, {0x0AE6, 0x0AEF}, {0x0B66, 0x0B6F}, {0x0BE7, 0x0BEF}, {0x0C66, 0x0C6F},
        {0x0CE6, 0x0CEF}, {0x0D66, 0x0D6F}, {0x0E50, 0x0E59}, {0x0ED0, 0x0ED9}, {0x0F20, 0x0F29},
    };
    for (const auto& range : kRanges) {
        if (unit >= range[0] && unit <= range[1]) return true;
    }
    return false;
}
