/*
 * Converts between UniString and byte encodings: UTF-8 through its own decoder and encoder, UTF-16
 * as raw units in machine byte order, and table charsets reached through GetUniConverter. The byte
 * constructor decodes into a std::u16string and hands it to Assign. NewCharArray, ToCharBuffer and
 * ToAnsiString encode one character at a time, so UTF-8 output never splits a surrogate pair. A
 * unit with no mapping in either direction becomes "?".
 */
#include "text/UniString.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "text/UniConverter.h"

namespace {

constexpr char16_t kUnknown = u'?';

// Continuation bytes have the form 10xxxxxx, 0x80..0xBF.
bool IsContinuation(unsigned char b) {
    return b >= 0x80 && b <= 0xBF;
}

// Decodes UTF-8. A malformed byte alone is consumed and becomes "?" or, when `lenient`, the unit
// of its own value. Three-byte encodings of surrogates are accepted and give the surrogate unit;
// a four-byte sequence gives a surrogate pair.
std::u16string DecodeUtf8(const unsigned char* p, int length, bool lenient) {
    std::u16string out;
    // Each input byte gives at most one unit, and a four-byte sequence gives only two, so
    // reserving length units never has to grow.
    out.reserve(static_cast<std::size_t>(length));
    int i = 0;
    while (i < length) {
        const unsigned char b = p[i];
        const int left = length - i - 1;  // bytes after the lead
        if (b < 0x80) {
            out.push_back(b);
            i += 1;
        } else if (b >= 0xC2 && b <= 0xDF && left >= 1 && IsContinuation(p[i + 1])) {
            // Only C2..DF lead a two-byte form; C0 and C1 would only spell ASCII in overlong form
            // and fall to the malformed branch. Example: C3 A9 gives U+00E9.
            out.push_back(static_cast<char16_t>(((b & 0x1F) << 6) | (p[i + 1] & 0x3F)));
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF && left >= 2 && IsContinuation(p[i + 1]) &&
                   (b != 0xE0 || p[i + 1] >= 0xA0) && (b != 0xED || p[i + 1] < 0xA0) &&
                   IsContinuation(p[i + 2])) {
            // ED A0..BF would be a surrogate written on its own, which UTF-8 cannot hold: malformed.
            out.push_back(
                static_cast<char16_t>(((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F)));
            // E0 followed by a byte below 0xA0 would be an overlong form and falls to the
            // malformed branch; E2 82 AC gives U+20AC.
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4 && left >= 3 && IsContinuation(p[i + 1]) &&
                   (b != 0xF0 || p[i + 1] >= 0x90) && (b != 0xF4 || p[i + 1] <= 0x8F) &&
                   IsContinuation(p[i + 2]) && IsContinuation(p[i + 3])) {
            // F0 needing a second byte of at least 0x90, and F4 one of at most 0x8F, keeps the
            // value within U+10000..U+10FFFF; F0 9F 98 80 gives 0x1F600.
            const char32_t cp = (static_cast<char32_t>(b & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) |
                                ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
            // The code point becomes a surrogate pair: 0x1F600 - 0x10000 = 0xF600 gives D800 +
            // 0x3D = D83D and DC00 + 0x200 = DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            i += 4;
        } else {
            // A lead without its continuations consumes only itself, so the next byte is read
            // afresh. In lenient mode 0xE9 alone maps to U+00E9; otherwise it maps to "?".
            out.push_back(lenient ? static_cast<char16_t>(b) : kUnknown);
            i += 1;
        }
    }
    return out;
}

// Encodes the character at units[0] (a surrogate pair counts as one character) into `out`, which
// holds 4 bytes. Answers the bytes written; *consumed receives the units used. A lone surrogate,
// which no UTF-8 can hold, becomes U+FFFD.
int EncodeUtf8(const char16_t* units, int remaining, unsigned char* out, int* consumed) {
    const char16_t u = units[0];
    *consumed = 1;
    // Units below 0x80 take one byte, below 0x800 two, and other non-surrogates three; a valid
    // pair takes four bytes for two units, so no unit needs more than three.
    if (u < 0x80) {
        out[0] = static_cast<unsigned char>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        return 2;
    }
    // A high surrogate counts as a pair only when a low surrogate follows within `remaining`; then
    // both units are consumed.
    if (u >= 0xD800 && u <= 0xDBFF && remaining >= 2 && units[1] >= 0xDC00 && units[1] <= 0xDFFF) {
        const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[1] - 0xDC00);
        out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        *consumed = 2;
        return 4;
    }
    // A lone surrogate is written as U+FFFD, the bytes EF BF BD, and consumes one unit.
    const char16_t c = (u >= 0xD800 && u <= 0xDFFF) ? char16_t{0xFFFD} : u;
    out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
}

// Encodes through a table converter; an unmapped unit (U+0000 included) becomes "?".
std::string EncodeTable(const UniConverter& converter, const char16_t* units, int length) {
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    char bytes[stcCharMapEntry::kMaxSequence];
    int i = 0;
    while (i < length) {
        // The count is reset to the array size before each call because FromUnicode writes back
        // the bytes it produced; used is the number of units consumed, and 0 means no mapping.
        int count = sizeof bytes;
        const int used = converter.FromUnicode(units + i, length - i, bytes, &count);
        if (used == 0) {
            out.push_back(static_cast<char>(kUnknown));
            i += 1;
        } else {
            out.append(bytes, static_cast<std::size_t>(count));
            i += used;
        }
    }
    return out;
}

}  // namespace

UniString::UniString(const char* bytes, int charset, int length) {
    // A null pointer or a length of 0 leaves the empty text, whatever the charset.
    if (bytes == nullptr || length == 0) return;
    try {
        if (charset == ucsUTF16) {
            // Units in the machine's byte order, up to a 0 unit and, with a length, within it.
            std::u16string units;
            // Each unit takes two bytes and an odd final byte is dropped, so length 5 reads at
            // most 2 units; a negative length reads until a 0 unit.
            const int limit = length < 0 ? -1 : length / 2;
            for (int i = 0; limit < 0 || i < limit; ++i) {
                char16_t u;
                // memcpy reads each unit whatever the alignment of `bytes`.
                std::memcpy(&u, bytes + 2 * static_cast<std::size_t>(i), sizeof u);
                if (u == 0) break;
                units.push_back(u);
            }
            Assign(units.data(), static_cast<int>(units.size()));
            return;
        }
        // For the byte charsets, a negative length becomes the count of bytes before the first 0
        // byte.
        if (length < 0) length = CharTextLength(bytes, 0);
        const auto* p = reinterpret_cast<const unsigned char*>(bytes);
        if (charset == ucsUTF8 || charset == ucsUTF8Lenient) {
            const std::u16string units = DecodeUtf8(p, length, charset == ucsUTF8Lenient);
            Assign(units.data(), static_cast<int>(units.size()));
            return;
        }
        const UniConverter* converter = GetUniConverter(charset);
        // An unknown charset, or a missing table, returns with the text still empty.
        if (converter == nullptr) return;
        std::u16string units;
        units.reserve(static_cast<std::size_t>(length));
        char16_t mapped[stcCharMapEntry::kMaxSequence];
        int i = 0;
        while (i < length) {
            // The count is reset each time because ToUnicode writes back the units it produced; a
            // used of 0 consumes one byte, which becomes "?".
            int count = stcCharMapEntry::kMaxSequence;
            const int used = converter->ToUnicode(p + i, length - i, mapped, &count);
            if (used == 0) {
                units.push_back(kUnknown);
                i += 1;
            } else {
                units.append(mapped, static_cast<std::size_t>(count));
                i += used;
            }
        }
        Assign(units.data(), static_cast<int>(units.size()));
    } catch (const std::length_error&) {
        // Growing a std::u16string past its maximum size throws std::length_error; that is
        // reported as std::bad_alloc, the error this class throws for a text that cannot be made.
        throw std::bad_alloc();
    }
}

char* UniString::NewCharArray(int charset) const {
    // The empty text answers a single 0 byte before the charset is even looked at.
    if (Length == 0) return new char[1]{0};
    const auto length = static_cast<std::size_t>(Length);
    const char16_t* units = Buffer + 1;
    if (charset == ucsUTF16) {
        // The units are copied as raw bytes in machine order, two per unit, followed by one 0
        // byte.
        char* array = new char[2 * length + 1];
        std::memcpy(array, units, 2 * length);
        array[2 * length] = 0;
        return array;
    }
    if (charset == ucsUTF8) {
        // Three bytes per unit is enough, since a single unit needs at most three and a surrogate
        // pair needs four for its two units.
        auto* array = new unsigned char[3 * length + 1];
        std::size_t total = 0;
        for (int i = 0; i < Length;) {
            int consumed;
            total += static_cast<std::size_t>(EncodeUtf8(units + i, Length - i, array + total, &consumed));
            i += consumed;
        }
        array[total] = 0;
        return reinterpret_cast<char*>(array);
    }
    // Only charsets from ucsISO_8859_1 to ucsMacCentEurope are looked up; any number outside that
    // range gives null.
    const UniConverter* converter =
        charset >= ucsISO_8859_1 && charset <= ucsMacCentEurope ? GetUniConverter(charset) : nullptr;
    if (converter == nullptr) return nullptr;
    const std::string bytes = EncodeTable(*converter, units, Length);
    char* array = new char[bytes.size() + 1];
    std::memcpy(array, bytes.data(), bytes.size());
    array[bytes.size()] = 0;
    return array;
}

int UniString::ToCharBuffer(char* buffer, int bufferSize, int charset) const {
    // The buffer holds bufferSize + 1 bytes and `total` never exceeds bufferSize, so the closing 0
    // byte always fits.
    if (buffer == nullptr || bufferSize < 0) return 0;
    const char16_t* units = Length > 0 ? Buffer + 1 : nullptr;
    if (charset == ucsUTF16) {
        // The copy takes the smaller of 2 * Length and bufferSize bytes, computed in long long so
        // the doubling is not done in int.
        const int bytes = 2 * static_cast<long long>(Length) < bufferSize ? 2 * Length : bufferSize;
        if (bytes > 0) std::memcpy(buffer, units, static_cast<std::size_t>(bytes));
        buffer[bytes] = 0;
        return bytes;
    }
    if (charset == ucsUTF8) {
        int total = 0;
        for (int i = 0; i < Length;) {
            unsigned char bytes[4];
            int consumed;
            const int n = EncodeUtf8(units + i, Length - i, bytes, &consumed);
            // The >= keeps total below bufferSize. With bufferSize 4, "é€" writes "é" (2 bytes),
            // then stops because 2 + 3 >= 4.
            if (total + n >= bufferSize) break;
            std::memcpy(buffer + total, bytes, static_cast<std::size_t>(n));
            total += n;
            i += consumed;
        }
        buffer[total] = 0;
        return total;
    }
    const UniConverter* converter =
        charset >= ucsISO_8859_1 && charset <= ucsMacCentEurope ? GetUniConverter(charset) : nullptr;
    if (converter == nullptr) return 0;
    int total = 0;
    for (int i = 0; i < Length;) {
        char bytes[stcCharMapEntry::kMaxSequence];
        int n = sizeof bytes;
        int used = converter->FromUnicode(units + i, Length - i, bytes, &n);
        if (used == 0) {
            bytes[0] = static_cast<char>(kUnknown);
            n = 1;
            used = 1;
        }
        // Table charsets may fill all bufferSize bytes; an unmapped unit is written as one "?"
        // byte and consumes one unit, as in EncodeTable.
        if (total + n > bufferSize) break;
        std::memcpy(buffer + total, bytes, static_cast<std::size_t>(n));
        total += n;
        i += used;
    }
    buffer[total] = 0;
    return total;
}

os::AnsiString UniString::ToAnsiString(int charset) const {
    // The system code page goes through the WideString form; an empty text gives an empty
    // AnsiString directly.
    if (charset == ucsSystem) {
        if (Length == 0) return os::AnsiString();
        return os::AnsiString(ToWideString());
    }
    // Every byte counts, the 0 byte of a U+0000 included: the length is known, never searched for.
    if (charset == ucsUTF16) {
        return Length == 0 ? os::AnsiString()
                           : os::AnsiString(reinterpret_cast<const char*>(Buffer + 1),
                                            2 * static_cast<std::size_t>(Length));
    }
    if (charset == ucsUTF8) {
        std::string out;
        // Length bytes is only a starting reserve, since a non-ASCII unit needs up to three.
        out.reserve(static_cast<std::size_t>(Length));
        for (int i = 0; i < Length;) {
            unsigned char bytes[4];
            int consumed;
            const int n = EncodeUtf8(Buffer + 1 + i, Length - i, bytes, &consumed);
            out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
            i += consumed;
        }
        return os::AnsiString(std::move(out));
    }
    // Any other charset goes through NewCharArray, where null gives the empty string; the array is
    // freed after the AnsiString is made from it.
    char* bytes = NewCharArray(charset);
    if (bytes == nullptr) return os::AnsiString();
    // A table charset writes "?" for a U+0000, so its bytes hold no 0 byte.
    os::AnsiString result(bytes);
    delete[] bytes;
    return result;
}
