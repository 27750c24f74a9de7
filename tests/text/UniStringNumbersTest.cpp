#include "text/UniString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace {

// Gives the text as UTF-8 bytes so failure output is readable.
std::string Utf8(const UniString& s) {
    return s.ToAnsiString(ucsUTF8).Bytes();
}

// The rows show what ToInt accepts. Blanks, tabs, CR and LF around the number are skipped. Only a
// lowercase "0x" starts hex, and "+" is refused. Reading stops at the first unit that is not a
// digit. Non-ASCII digits such as U+0661 read as 0. Results wrap in 32 bits: 4294967297 is 2^32 +
// 1, which gives 1.
TEST(UniStringNumbers, ToInt) {
    struct Case {
        const char16_t* text;
        int expected;
    };
    const Case cases[] = {
        {u"  0x1F ", 31},
        {u"0X1F", 0},
        {u"0xZ", 0},
        {u"0x", 0},
        {u"0xff", 255},
        {u"0x-1", 0},
        {u"-12ab", -12},
        {u"+5", 0},
        {u"", 0},
        {u"-", 0},
        {u"\t42\r\n", 42},
        {u"007", 7},
        {u"1 2", 1},
        {u"\u0661", 0},
        {u"-0", 0},
        {u"2147483647", INT_MAX},
        {u"-2147483648", INT_MIN},
        // No range check: values wrap around in 32 bits.
        {u"2147483648", INT_MIN},
        {u"4294967297", 1},
        {u"0xFFFFFFFF", -1},
        {u"0x100000001", 1},
        {u"99999999999999999999", 1661992959},
    };
    for (const auto& c : cases) EXPECT_EQ(UniString(c.text).ToInt(), c.expected) << Utf8(UniString(c.text));
}

// The same reading, taken as a whole: a number that ToInt would wrap around is refused.
TEST(UniStringNumbers, ToWholeIntRefusesWhatToIntWraps) {
    struct Case {
        const char16_t* text;
        bool fits;
        int expected;
    };
    const Case cases[] = {
        {u" 25 ", true, 25},
        {u"", true, 0},
        {u"abc", true, 0},
        {u"-12ab", true, -12},
        {u"2147483647", true, INT_MAX},
        {u"-2147483648", true, INT_MIN},
        {u"0x7FFFFFFF", true, INT_MAX},
        {u"000000000000000000002147483647", true, INT_MAX},
        {u"2147483648", false, 0},
        {u"-2147483649", false, 0},
        {u"4294999222", false, 0},
        {u"4294967297", false, 0},
        {u"0xFFFFFFFF", false, 0},
        {u"0x100000001", false, 0},
        {u"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        // A seed of 7 shows whether a refused read left the output untouched.
        int value = 7;
        EXPECT_EQ(UniString(c.text).ToWholeInt(&value), c.fits) << Utf8(UniString(c.text));
        EXPECT_EQ(value, c.fits ? c.expected : 7) << Utf8(UniString(c.text));
    }
}

TEST(UniStringNumbers, ToDouble) {
    struct Case {
        const char16_t* text;
        double expected;
    };
    const Case cases[] = {
        {u" 2.5kg", 2.5}, {u"abc", 0},  {u"", 0},    {u"-0.25", -0.25}, {u"1e3x", 1000},
        {u"+4", 4},       {u".5", 0.5}, {u"3,5", 3}, {u"\u0663", 0},    {u"\n\t7", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UniString(c.text).ToDouble(), c.expected) << Utf8(UniString(c.text));
}

// Doubles are written with four decimals, rounded, so 1.23456 becomes "1.2346". 1e300 has 301
// integer digits, which with "." and four decimals makes 306 units, and it reads back exactly.
TEST(UniStringNumbers, NumberTexts) {
    EXPECT_EQ(Utf8(UniString(-42)), "-42");
    EXPECT_EQ(Utf8(UniString(0)), "0");
    EXPECT_EQ(Utf8(UniString(INT_MIN)), "-2147483648");
    EXPECT_EQ(Utf8(UniString(1.23456)), "1.2346");
    EXPECT_EQ(Utf8(UniString(-0.5)), "-0.5000");
    EXPECT_EQ(Utf8(UniString(0.0)), "0.0000");
    EXPECT_EQ(Utf8(UniString(123456789.0)), "123456789.0000");
    const UniString huge(1e300);
    EXPECT_EQ(huge.Length, 301 + 5);
    EXPECT_EQ(huge.ToDouble(), 1e300);
}

// allowManyDots only widens allowDot: "1.2.3" fails without allowDot. A lone "." passes, a sign
// fails, and empty text fails. allowWhitespace admits blanks anywhere, as in "1 2". Digits are
// checked with IsUnicodeDigit, so U+0661 U+0662 pass while U+0BE6 fails.
TEST(UniStringNumbers, IsNumericAndDigits) {
    struct Case {
        const char16_t* text;
        bool allowDot, allowWhitespace, allowManyDots;
        bool expected;
    };
    const Case cases[] = {
        {u"1.5", true, false, false, true},
        {u"1.2.3", true, false, false, false},
        {u"1.2.3", true, false, true, true},
        {u"1.2.3", false, false, true, false},
        {u".", true, false, false, true},
        {u"-1", true, false, false, false},
        {u"", true, true, true, false},
        {u"1 2", true, false, false, false},
        {u"1 2", true, true, false, true},
        {u"\t1\r\n", false, true, false, true},
        {u"\u0661\u0662", false, false, false, true},
        {u"\u0BE6", false, false, false, false},
        {u"1a", true, true, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UniString(c.text).IsNumeric(c.allowDot, c.allowWhitespace, c.allowManyDots), c.expected)
            << Utf8(UniString(c.text));
    }
    EXPECT_TRUE(UniString(u"abc9").ContainsDigit());
    // ContainsDigit also uses the Unicode ranges, so U+0E55 counts.
    EXPECT_TRUE(UniString(u"x\u0E55").ContainsDigit());
    EXPECT_FALSE(UniString(u"abc").ContainsDigit());
    EXPECT_FALSE(UniString().ContainsDigit());
}

// Each accepted unit sits at one end of a digit range. Each refused unit sits just outside a range
// or is outside all of them, such as U+FF10 and U+00B2.
TEST(UniStringNumbers, UnicodeDigitRangeEdges) {
    const char16_t digits[] = {0x0030, 0x0039, 0x0660, 0x06F9, 0x0BE7,
                               0x0BEF, 0x0E50, 0x0ED9, 0x0F20, 0x0F29};
    const char16_t others[] = {0x002F, 0x003A, 0x065F, 0x066A, 0x0BE6, 0x0E5A, 0x0F2A, 0xFF10, 0x00B2};
    for (char16_t u : digits) EXPECT_TRUE(IsUnicodeDigit(u)) << std::hex << unsigned{u};
    for (char16_t u : others) EXPECT_FALSE(IsUnicodeDigit(u)) << std::hex << unsigned{u};
}

}  // namespace
