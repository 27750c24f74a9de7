/*
 * Scrambles a password into a string twice its length, plus one leading filler when the length is
 * odd. ScramblePassword writes each character, with letters case-swapped, mirrored in the alphabet
 * and shifted by the length, and puts a character from kFiller after it. UnscramblePassword relies
 * only on that layout: it reads every second character and undoes the letter mapping.
 */
#include "text/PasswordScrambler.h"

#include <new>
#include <stdexcept>
#include <string>

namespace {

// Every digit and every letter once, in an order and a mix of cases of our own. The unscrambler
// skips these characters by position, so the content matters only for how scrambled values look.
constexpr char kFiller[] = "q7Wm2XeR9tBy4UiN0oPa8SdF1gHj6KlZ3cV5";
constexpr int kFillerLength = sizeof(kFiller) - 1;
static_assert(kFillerLength == 36);
// Filler start when the last character is neither a digit nor a letter.
constexpr int kDefaultStart = 17;

// Remainder in 0..25 even for negative v: -1 gives 25.
int Mod26(int v) {
    return ((v % 26) + 26) % 26;
}
bool IsUpper(unsigned char c) {
    return c >= 'A' && c <= 'Z';
}
bool IsLower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}

// 1-based, so 0 can mean the character is not in kFiller.
int FillerPosition(char c) {
    for (int i = 0; i < kFillerLength; ++i) {
        if (kFiller[i] == c) return i + 1;
    }
    return 0;
}

}  // namespace

os::AnsiString ScramblePassword(const os::AnsiString& text) {
    try {
        const std::string& s = text.Bytes();
        const int n = static_cast<int>(s.size());
        if (n == 0) return {};

        const char lastChar = s.back();
        int p = FillerPosition(lastChar);
        if (p == 0 && IsLower(static_cast<unsigned char>(lastChar)))
            p = FillerPosition(static_cast<char>(lastChar - 'a' + 'A'));
        if (p == 0) p = kDefaultStart;

        // With step n, a text of 36 would move a whole turn each time and repeat one filler.
        // Lengths 32 to 40 take n / 2 (18 for 36), and lengths below 4 take 2n.
        int step = n;
        if (n < 4) {
            step = 2 * n;
        } else if (n >= kFillerLength - 4 && n <= kFillerLength + 4) {
            step = n / 2;
        }
        auto advance = [&] {
            p += step;
            while (p > kFillerLength) p -= kFillerLength;
        };

        std::string out;
        out.reserve(static_cast<std::size_t>(2 * n + 1));
        if (n % 2 != 0) {
            advance();
            out += kFiller[p - 1];
        }
        for (const char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            if (IsUpper(c)) {
                // Upper case becomes mirrored lower case shifted back by n; for "a" (n = 1) the
                // lower-case branch gives 'A' + Mod26(25 - 0 + 1) = 'A'.
                out += static_cast<char>('a' + Mod26(25 - (c - 'A') - n));
            } else if (IsLower(c)) {
                out += static_cast<char>('A' + Mod26(25 - (c - 'a') + n));
            } else {
                out += ch;
            }
            advance();
            out += kFiller[p - 1];
        }
        return os::AnsiString(std::move(out));
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
}

os::AnsiString UnscramblePassword(const os::AnsiString& text) {
    try {
        const std::string& s = text.Bytes();
        const int length = static_cast<int>(s.size());
        if (length == 0) return {};
        // m equals the plain length for both 2n and 2n + 1. For "a" scrambled to three characters,
        // m = 1, and 'A' gives 'a' + 25 - Mod26(0 - 1) = 'a'.
        const int m = length / 2;
        std::string out;
        out.reserve(static_cast<std::size_t>(m + 1));
        // Odd lengths start past the leading filler; each step of 2 skips the filler after a
        // character.
        for (int i = length % 2 != 0 ? 1 : 0; i < length; i += 2) {
            const auto c = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
            if (IsUpper(c)) {
                out += static_cast<char>('a' + 25 - Mod26((c - 'A') - m));
            } else if (IsLower(c)) {
                out += static_cast<char>('A' + 25 - Mod26((c - 'a') + m));
            } else {
                out += static_cast<char>(c);
            }
        }
        return os::AnsiString(std::move(out));
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
}
