/*
 * Converts between names and their percent escapes by scanning a UTF-16 text against the
 * three-entry table. At recognizes an escape at a position, Of writes one, Encode turns chosen
 * units into escapes and Decode turns escapes back into units as a Reading says. Encode and Decode
 * both rely on At, so an escape is always exactly three units: '%', high digit, low digit.
 */
#include "os/NameEscapes.h"

namespace os {

namespace {

// The table: each unit and the two hex digits of its escape.
struct Escape {
    unsigned unit;
    char16_t character;
    char16_t high;
    char16_t low;
};
constexpr Escape kTable[] = {
    {NameEscapes::kPercent, u'%', u'2', u'5'},
    {NameEscapes::kBackslash, u'\\', u'5', u'C'},
    {NameEscapes::kSlash, u'/', u'2', u'F'},
};

// Folds only ASCII a to z, which is enough for the table's one letter digit, C; every other unit
// passes through unchanged.
char16_t Upper(char16_t unit) {
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

// Any unit other than percent and backslash is read as slash, so callers pass only units that At
// returned.
char16_t ReadingOf(unsigned unit, const NameEscapes::Reading& reading) {
    switch (unit) {
        case NameEscapes::kPercent:
            return reading.percent;
        case NameEscapes::kBackslash:
            return reading.backslash;
        default:
            return reading.slash;
    }
}

}  // namespace

unsigned NameEscapes::At(const std::u16string& text, std::size_t at) {
    // Needs two units after the percent, so "%2" at the end of a text gives 0. Only the low digit
    // is upper-cased because every high digit in the table is a numeral.
    if (at + 2 >= text.size() || text[at] != u'%') return 0;
    const char16_t high = text[at + 1], low = Upper(text[at + 2]);
    for (const Escape& escape : kTable) {
        if (escape.high == high && escape.low == low) return escape.unit;
    }
    return 0;
}

std::u16string NameEscapes::Of(unsigned unit) {
    for (const Escape& escape : kTable) {
        if (escape.unit == unit) return std::u16string{u'%', escape.high, escape.low};
    }
    return std::u16string();
}

std::u16string NameEscapes::Encode(const std::u16string& text, unsigned units, bool keepEscapes) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (keepEscapes) {
            // Checked for every unit in the table, not only those in units. An existing "%5c" is
            // written as "%5C" and skipped over, rather than having its percent escaped to
            // "%255c".
            if (const unsigned kept = At(text, i)) {
                out += Of(kept);
                i += 2;
                continue;
            }
        }
        bool escaped = false;
        for (const Escape& escape : kTable) {
            if ((units & escape.unit) != 0 && text[i] == escape.character) {
                out += Of(escape.unit);
                escaped = true;
                break;
            }
        }
        if (!escaped) out += text[i];
    }
    return out;
}

std::u16string NameEscapes::Decode(const std::u16string& text, const Reading& reading) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned unit = At(text, i);
        if (unit == 0) {
            out += text[i];
            continue;
        }
        const char16_t as = ReadingOf(unit, reading);
        if (as != 0) {
            out += as;
        } else {
            // A 0 in the reading keeps the three units exactly as written, lower-case digits
            // included.
            out += text.substr(i, 3);
        }
        i += 2;
    }
    return out;
}

}  // namespace os
