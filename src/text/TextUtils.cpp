/*
 * Text helpers on byte strings with 1-based positions. Case-blind search and replace go through
 * AnsiUpperCase, which decodes UTF-8 with DecodeUtf8 and upper-cases each code point with
 * towupper. It writes a character back with EncodeUtf8 only at the same byte length, so the folded
 * text lines up byte for byte with the original. FindNth and ReplaceAllText then search the folded
 * bytes and map positions straight back. std::length_error is rethrown as std::bad_alloc.
 */
#include "text/TextUtils.h"

#include <cwctype>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// Folds only 'a' to 'z'; bytes above 127 stay as they are.
char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Length of the well-formed UTF-8 character at s[i] and its code point; 0 when the bytes there do
// not form one.
int DecodeUtf8(const std::string& s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // min is the smallest code point the length may carry, so an overlong form fails: E0 80 80
    // builds 0, below 0x800. Lead bytes C0, C1 and those above F4 are refused outright.
    int length;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + static_cast<std::size_t>(length) > s.size()) return 0;
    for (int k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) return 0;
        // For E2 82 AC, cp goes from 0x2 to 0x82, then to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

// out needs room for 4 bytes; cp must be at most 0x10FFFF.
int EncodeUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// The text upper-cased with the current locale's rules, keeping every position: a character whose
// upper-case form has another byte length, and every byte that does not start a well-formed
// character, stays as it is. Gives an empty text when memory runs out.
os::AnsiString AnsiUpperCase(const os::AnsiString& text) {
    try {
        std::string s = text.Bytes();
        for (std::size_t i = 0; i < s.size();) {
            char32_t cp;
            const int length = DecodeUtf8(s, i, cp);
            if (length == 0) {
                // A byte that starts no well-formed character is passed over alone, so decoding
                // picks up again at the next byte.
                ++i;
                continue;
            }
            // towupper follows the LC_CTYPE locale in effect; in the default "C" locale only ASCII
            // letters change.
            const auto upper = static_cast<char32_t>(std::towupper(static_cast<std::wint_t>(cp)));
            if (upper != cp) {
                char bytes[4];
                // A different encoded length would shift every later position, so that character
                // is left alone.
                if (EncodeUtf8(upper, bytes) == length)
                    s.replace(i, static_cast<std::size_t>(length), bytes, length);
            }
            i += static_cast<std::size_t>(length);
        }
        return os::AnsiString(std::move(s));
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
}

// Position (1-based) of the |occurrence|-th match of what in text, both already folded as needed.
int FindNth(const std::string& text, const std::string& what, int start, int occurrence) {
    const int length = static_cast<int>(text.size());
    const int whatLength = static_cast<int>(what.size());
    if (length < whatLength || occurrence == 0) return 0;
    // last is the final position where what still fits. An empty what gives length + 1, where a
    // zero-byte compare still succeeds.
    const int last = length - whatLength + 1;
    if (start > last) start = last;
    if (start < 1) start = 1;
    const int step = occurrence > 0 ? 1 : -1;
    int wanted = occurrence > 0 ? occurrence : -occurrence;
    // For "abab" and "ab", occurrence 2 from start 1 matches at 1, then at 3, and answers 3.
    // Occurrence -1 from start 4 is clamped to 3 and answers 3.
    for (int p = start; p >= 1 && p <= last; p += step) {
        if (text.compare(static_cast<std::size_t>(p - 1), what.size(), what) == 0 && --wanted == 0) return p;
    }
    return 0;
}

}  // namespace

os::AnsiString ByteToHex(unsigned char value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const char hex[2] = {kDigits[value >> 4], kDigits[value & 0x0F]};
    try {
        return os::AnsiString(hex, 2);
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
}

os::AnsiString StripLineEnd(const os::AnsiString& text) {
    try {
        std::string s = text.Bytes();
        if (!s.empty() && s.back() == '\n') {
            s.pop_back();
            if (!s.empty() && s.back() == '\r') s.pop_back();
        } else if (!s.empty() && s.back() == '\r') {
            s.pop_back();
        }
        return os::AnsiString(std::move(s));
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
}

int FindNthChar(const os::AnsiString& text, char ch, bool ignoreCase, int start, int occurrence) noexcept {
    const std::string& s = text.Bytes();
    const int length = static_cast<int>(s.size());
    // Nothing here allocates: Bytes is read by reference.
    if (occurrence == 0 || length == 0) return 0;
    if (start < 1) start = 1;
    if (start > length) start = length;
    // ch is folded once and each byte as it is read, so 'a' and 'A' match either way round.
    if (ignoreCase) ch = AsciiUpper(ch);
    const int step = occurrence > 0 ? 1 : -1;
    int wanted = occurrence > 0 ? occurrence : -occurrence;
    for (int p = start; p >= 1 && p <= length; p += step) {
        const char c =
            ignoreCase ? AsciiUpper(s[static_cast<std::size_t>(p - 1)]) : s[static_cast<std::size_t>(p - 1)];
        if (c == ch && --wanted == 0) return p;
    }
    return 0;
}

int FindNthText(const os::AnsiString& text, const os::AnsiString& what, bool ignoreCase, int start,
                int occurrence) {
    // Folding keeps byte positions, so a position found in the folded texts is also one in text.
    if (!ignoreCase) return FindNth(text.Bytes(), what.Bytes(), start, occurrence);
    const os::AnsiString upperText = AnsiUpperCase(text);
    const os::AnsiString upperWhat = AnsiUpperCase(what);
    return FindNth(upperText.Bytes(), upperWhat.Bytes(), start, occurrence);
}

os::AnsiString ReplaceAllText(const os::AnsiString& text, const os::AnsiString& find,
                              const os::AnsiString& with, bool ignoreCase) {
    if (find.IsEmpty()) return text;
    try {
        const std::string& s = text.Bytes();
        // Folding the whole text once keeps every position, so searching its folded form from each
        // rest's start equals searching each folded rest.
        const std::string folded = ignoreCase ? AnsiUpperCase(text).Bytes() : std::string();
        const std::string foldedFind = ignoreCase ? AnsiUpperCase(find).Bytes() : std::string();
        if (ignoreCase && (folded.size() != s.size() || foldedFind.size() != find.Bytes().size())) return {};
        const std::string& haystack = ignoreCase ? folded : s;
        const std::string& needle = ignoreCase ? foldedFind : find.Bytes();
        std::string result;
        std::size_t rest = 0;
        // Searching from rest, past the previous match, keeps matches from overlapping: "aaa" with
        // find "aa" is replaced once.
        for (std::size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, rest)) {
            // Kept bytes come from s, not the folded haystack, so they keep their case. With
            // ignoreCase, "aXa" with find "x" and with "--" gives "a--a".
            result.append(s, rest, p - rest);
            result += with.Bytes();
            rest = p + needle.size();
        }
        result.append(s, rest, std::string::npos);
        return os::AnsiString(std::move(result));
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
}
