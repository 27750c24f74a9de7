/*
 * Tests UniString's conversions between byte charsets and UTF-16 units through its decoding
 * constructor, NewCharArray, ToCharBuffer and ToAnsiString. The helpers Units, Decode and Encode
 * reduce each conversion to a standard string that gtest can compare. The cases cover strict and
 * lenient UTF-8 decoding of malformed input, UTF-8 encoding of surrogate pairs and lone
 * surrogates, and raw UTF-16 reads bounded by a zero unit or a byte length. They also check buffer
 * writes that never pass the given size, and which charsets give null or empty results.
 */
#include "text/UniString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// UniString keeps its units from Buffer + 1, so Length units are copied from there; an empty
// string never reads Buffer.
std::u16string Units(const UniString& s) {
    return s.Length == 0 ? std::u16string()
                         : std::u16string(s.Buffer + 1, static_cast<std::size_t>(s.Length));
}

// Passes the byte count explicitly, so zero bytes inside the input are decoded rather than ending
// it.
UniString Decode(const std::string& bytes, int charset) {
    return UniString(bytes.data(), charset, static_cast<int>(bytes.size()));
}

// A null result becomes "<null>" so callers can still compare strings. std::string(bytes) stops at
// the first zero byte, so Encode only suits output without interior zeros.
std::string Encode(const std::u16string& units, int charset) {
    const UniString text(units.data(), static_cast<int>(units.size()));
    char* bytes = text.NewCharArray(charset);
    if (bytes == nullptr) return "<null>";
    std::string result(bytes);
    delete[] bytes;
    return result;
}

TEST(Charset, Utf8Decoding) {
    struct Case {
        std::string bytes;
        std::u16string strict;
        std::u16string lenient;
    };
    const Case cases[] = {
        {"\xC3\xA9", u"\u00E9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC", u"\u20AC"},
        {"\xE0\x80\x80", u"???", u"\u00E0\u0080\u0080"},
        {"\xC0\x80", u"??", u"\u00C0\u0080"},
        {"\xC3", u"?", u"\u00C3"},
        // A surrogate written on its own is malformed: no text read holds a lone surrogate.
        {"\xED\xA0\x80", u"???", u"\u00ED\u00A0\u0080"},
        {"\xED\xBF\xBF", u"???", u"\u00ED\u00BF\u00BF"},
        {"\xED\x9F\xBF", u"\uD7FF", u"\uD7FF"},
        {"\xE9", u"?", u"\u00E9"},
        {"A\xE9"
         "B",
         u"A?B", u"A\u00E9B"},
        {"\xC3\x41", u"?A", u"\u00C3A"},
        {"\xE2\x82", u"??", u"\u00E2\u0082"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::u16string(u"a\0b", 3)},
        // Four-byte sequences give a surrogate pair; malformed ones stay byte by byte.
        {"\xF0\x9F\x98\x80", u"\U0001F600", u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", u"\U0010FFFF"},
        {"\xF0\x9F\x98", u"???", u"\u00F0\u009F\u0098"},
        {"\xF0\x8F\xBF\xBF", u"????", u"\u00F0\u008F\u00BF\u00BF"},
        {"\xF4\x90\x80\x80", u"????", u"\u00F4\u0090\u0080\u0080"},
        {"\xF8\x88\x80\x80\x80", u"?????", u"\u00F8\u0088\u0080\u0080\u0080"},
    };
    // Streaming c.bytes prints the offending input when a case fails.
    for (const auto& c : cases) {
        EXPECT_EQ(Units(Decode(c.bytes, ucsUTF8)), c.strict) << c.bytes;
        EXPECT_EQ(Units(Decode(c.bytes, ucsUTF8Lenient)), c.lenient) << c.bytes;
    }
    // A sequence cut by the length is malformed; -1 reads up to the first 0 byte.
    EXPECT_EQ(Units(UniString("\xC3\xA9", ucsUTF8, 1)), u"?");
    EXPECT_EQ(Units(UniString("ab\0cd", ucsUTF8, -1)), u"ab");
    // With no charset given, the bytes are decoded as UTF-8.
    EXPECT_EQ(Units(UniString("\xC3\xA9t\xC3\xA9")), u"\u00E9t\u00E9");
    // A null pointer, a zero length, the unknown id 99 and ucsSystem all decode to an empty
    // string.
    EXPECT_EQ(UniString(static_cast<const char*>(nullptr), ucsUTF8, 4).Length, 0);
    EXPECT_EQ(UniString("abc", ucsUTF8, 0).Length, 0);
    EXPECT_EQ(UniString("abc", 99, 3).Length, 0);
    EXPECT_EQ(UniString("abc", ucsSystem, 3).Length, 0);
}

// Each case is encoded through both NewCharArray and ToAnsiString and decoded back. U+07FF, U+0800
// and U+FFFF sit at the edges of the two- and three-byte forms.
TEST(Charset, Utf8EncodingKeepsPairsTogether) {
    struct Case {
        std::u16string units;
        std::string bytes;
    };
    const Case cases[] = {
        {u"A\u00E9\u20AC", "A\xC3\xA9\xE2\x82\xAC"},
        {u"\u07FF\u0800\uFFFF", "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.units, ucsUTF8), c.bytes);
        EXPECT_EQ(Units(Decode(c.bytes, ucsUTF8)), c.units);
        EXPECT_EQ(UniString(c.units.data(), static_cast<int>(c.units.size())).ToAnsiString(ucsUTF8).Bytes(),
                  c.bytes);
    }
    // Lone or reversed surrogates, which no UTF-8 holds, become U+FFFD each.
    const Case lone[] = {
        {u"\xD800", "\xEF\xBF\xBD"},
        {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {u"\xD83Dx", "\xEF\xBF\xBDx"},
        {u"a\xDC00", "a\xEF\xBF\xBD"},
    };
    for (const auto& c : lone) {
        EXPECT_EQ(Encode(c.units, ucsUTF8), c.bytes);
        EXPECT_EQ(UniString(c.units.data(), static_cast<int>(c.units.size())).ToAnsiString(ucsUTF8).Bytes(),
                  c.bytes);
    }
}

// An empty string gives a one-byte zero terminator for every charset, including those with no
// table and the unknown id 42.
TEST(Charset, NewCharArrayPerCharset) {
    for (int charset : std::initializer_list<int>{ucsSystem, ucsUTF16, ucsUTF8, ucsUTF8Lenient, ucsISO_8859_1,
                                                  ucsMacRoman, ucsISO_8859_2, ucsMacCentEurope, 42}) {
        char* bytes = UniString().NewCharArray(charset);
        ASSERT_NE(bytes, nullptr) << charset;
        EXPECT_EQ(bytes[0], 0);
        delete[] bytes;
    }
    // Non-empty text gives null for these charsets.
    for (int charset :
         std::initializer_list<int>{ucsSystem, ucsUTF8Lenient, ucsISO_8859_2, ucsMacCentEurope, 42}) {
        EXPECT_EQ(UniString(u"x").NewCharArray(charset), nullptr) << charset;
    }
    char* raw = UniString(u"A\u20AC").NewCharArray(ucsUTF16);
    ASSERT_NE(raw, nullptr);
    // UTF-16 output is little-endian: 'A' is 41 00 and U+20AC is AC 20, followed by one zero byte.
    EXPECT_EQ(std::memcmp(raw, "A\0\xAC\x20\0", 5), 0);
    delete[] raw;
    // Latin-1 writes U+0000 as '?', as it does any unit above U+00FF.
    EXPECT_EQ(Encode(std::u16string(u"a\0b", 3), ucsISO_8859_1), "a?b");
    EXPECT_EQ(Encode(u"\u00E9\u0100\u20AC", ucsISO_8859_1), "\xE9??");
}

// The length counts bytes: 10 bytes reach the zero unit, 4 bytes hold two units, the fifth byte of
// 5 is no whole unit and is dropped, and 1 byte gives nothing.
TEST(Charset, RawUtf16StopsAtZeroUnitAndAtLength) {
    const char16_t units[] = {u'a', u'b', u'c', 0, u'd'};
    const char* bytes = reinterpret_cast<const char*>(units);
    EXPECT_EQ(Units(UniString(bytes, ucsUTF16, -1)), u"abc");
    EXPECT_EQ(Units(UniString(bytes, ucsUTF16, 10)), u"abc");
    EXPECT_EQ(Units(UniString(bytes, ucsUTF16, 4)), u"ab");
    EXPECT_EQ(Units(UniString(bytes, ucsUTF16, 5)), u"ab");
    EXPECT_EQ(UniString(bytes, ucsUTF16, 1).Length, 0);

    // No terminator at all: the length alone bounds the read, at any alignment.
    char unaligned[7] = {'x', 'h', 0, 'i', 0, '!', 0};
    // Starting at unaligned + 1, the bytes 'h' 0 'i' 0 read as the little-endian units 'h' and
    // 'i'.
    EXPECT_EQ(Units(UniString(unaligned + 1, ucsUTF16, 4)), u"hi");
    EXPECT_EQ(Units(UniString(unaligned + 1, ucsUTF16, 6)), u"hi!");
}

// Each case writes into a buffer prefilled with '#'. The written bytes must match, the count must
// not exceed bufferSize, and nothing beyond buffer[n] may change. For UTF-8 a character is never
// split: the two bytes of U+00E9 need a size of 3, and the four bytes of U+1F600 need a size of 5.
TEST(Charset, ToCharBufferNeverOverflows) {
    struct Case {
        std::u16string text;
        int charset;
        int bufferSize;
        std::string written;
    };
    const Case cases[] = {
        {u"\u00E9", ucsUTF8, 2, ""},
        {u"\u00E9", ucsUTF8, 3, "\xC3\xA9"},
        {u"a\u00E9", ucsUTF8, 3, "a"},
        {u"\U0001F600", ucsUTF8, 4, ""},
        {u"\U0001F600", ucsUTF8, 5, "\xF0\x9F\x98\x80"},
        {u"abc", ucsUTF8, 0, ""},
        {u"AB", ucsUTF16, 3, std::string("A\0B", 3)},
        {u"AB", ucsUTF16, 9, std::string("A\0B\0", 4)},
        {u"", ucsUTF16, 9, ""},
        {u"a\u00E9\u0100", ucsISO_8859_1, 1, "a"},
        {u"a\u00E9\u0100", ucsISO_8859_1, 3, "a\xE9?"},
        {u"a\u00E9", ucsMacRoman, 2, "a\x8E"},
        {u"abc", ucsISO_8859_2, 9, ""},
        {u"abc", ucsUTF8Lenient, 9, ""},
    };
    for (const auto& c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        const UniString text(c.text.data(), static_cast<int>(c.text.size()));
        const int n = text.ToCharBuffer(buffer, c.bufferSize, c.charset);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), c.written)
            << c.charset << "/" << c.bufferSize;
        ASSERT_LE(n, c.bufferSize);
        // Missing tables and lenient UTF-8 write nothing at all, not even a terminator.
        const bool writesTerminator = c.charset != ucsISO_8859_2 && c.charset != ucsUTF8Lenient;
        EXPECT_EQ(buffer[n], writesTerminator ? 0 : '#');
        for (int i = n + 1; i < static_cast<int>(sizeof buffer); ++i) ASSERT_EQ(buffer[i], '#') << i;
    }
    // A null buffer gives a count of 0.
    EXPECT_EQ(UniString(u"abc").ToCharBuffer(nullptr, 10, ucsUTF8), 0);
}

TEST(Charset, ToAnsiString) {
    // Every byte is kept: a 0 byte (of UTF-16, or of a U+0000) never ends the result.
    EXPECT_EQ(UniString(u"AB").ToAnsiString(ucsUTF16).Bytes(), std::string("A\0B\0", 4));
    const UniString withZero(u"a\0\u00E9", 3);
    EXPECT_EQ(withZero.ToAnsiString(ucsUTF8).Bytes(), std::string("a\0\xC3\xA9", 4));
    // ucsSystem encodes as UTF-8 here, zero unit included.
    EXPECT_EQ(withZero.ToAnsiString(ucsSystem).Bytes(), std::string("a\0\xC3\xA9", 4));
    EXPECT_EQ(withZero.ToAnsiString(ucsISO_8859_1).Bytes(), "a?\xE9");
    EXPECT_EQ(UniString(u"\u00E9\U0001F600").ToAnsiString(ucsSystem).Bytes(), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_TRUE(UniString().ToAnsiString(ucsSystem).IsEmpty());
    // Lenient UTF-8 has no encoder, so the result is empty.
    EXPECT_TRUE(UniString(u"x").ToAnsiString(ucsUTF8Lenient).IsEmpty());
    EXPECT_EQ(UniString(u"\u00E9").ToAnsiString(ucsMacRoman).Bytes(), "\x8E");
    // The AnsiString's bytes are decoded as UTF-8 to U+00E9, which Latin-1 writes as the single
    // byte E9.
    EXPECT_EQ(UniString(os::AnsiString("\xC3\xA9")).ToAnsiString(ucsISO_8859_1).Bytes(), "\xE9");
}

}  // namespace
