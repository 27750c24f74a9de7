/*
 * Tests UniString's storage layout and basic operations. Units reads the text past unit 0, and U
 * builds a text from units that may hold U+0000. ExpectWellFormed checks the layout: a non-empty
 * text keeps its length, capped at 511, in unit 0 and a zero after its last unit, while an empty
 * text has no buffer. Further cases cover constructors, bounds-checked indexing, buffer reuse on
 * assignment, self-append, U+0000 inside texts, ordering, ASCII-only case mapping, trimming and
 * the C-string length helpers.
 */
#include "text/UniString.h"

#include <gtest/gtest.h>

#include <string>

#include "os/Exception.h"

namespace {

std::u16string Units(const UniString& s) {
    return s.Length == 0 ? std::u16string()
                         : std::u16string(s.Buffer + 1, static_cast<std::size_t>(s.Length));
}

// Passes the length explicitly so embedded U+0000 units are kept.
UniString U(const std::u16string& units) {
    return UniString(units.data(), static_cast<int>(units.size()));
}

// Every stored text carries its capped length in unit 0 and a terminator after the text.
void ExpectWellFormed(const UniString& s) {
    if (s.Length == 0) {
        EXPECT_EQ(s.Buffer, nullptr);
        return;
    }
    ASSERT_NE(s.Buffer, nullptr);
    // A 600-unit text stores 511 in unit 0, and the true length stays in Length.
    EXPECT_EQ(s.Buffer[0], s.Length <= 511 ? s.Length : 511);
    EXPECT_EQ(s.Buffer[s.Length + 1], 0);
}

// A count limits how many units are copied. A null pointer, even with count 5, gives an empty
// text. One char16_t, even U+0000, gives a one-unit text. An empty AnsiString gives an empty text.
TEST(UniString, ConstructorsFromUnits) {
    EXPECT_EQ(Units(UniString(u"abc")), u"abc");
    EXPECT_EQ(Units(UniString(u"abc", 2)), u"ab");
    EXPECT_EQ(UniString(u"abc", 0).Length, 0);
    EXPECT_EQ(UniString(static_cast<const char16_t*>(nullptr), 5).Length, 0);
    EXPECT_EQ(UniString(u"").Length, 0);
    EXPECT_EQ(Units(UniString(u'\0')), std::u16string(1, u'\0'));
    ExpectWellFormed(UniString(u'x'));
    EXPECT_EQ(Units(UniString(os::WideString(u"w\u00E9"))), u"w\u00E9");
    EXPECT_EQ(Units(UniString(os::AnsiString("\xC3\xA9t\xC3\xA9"))), u"\u00E9t\u00E9");
    EXPECT_EQ(UniString(os::AnsiString()).Length, 0);
    EXPECT_EQ(UniString(u"w\u00E9").ToWideString().Units(), u"w\u00E9");
}

// Valid indexes run from 0, the length unit, through the text to Length + 1, the terminator.
// Anything else throws. An empty text has no valid index, not even 0.
TEST(UniString, IndexingCoversLengthUnitTextAndTerminator) {
    const UniString abc(u"abc");
    EXPECT_EQ(abc[0], 3);
    EXPECT_EQ(abc[1], u'a');
    EXPECT_EQ(abc[3], u'c');
    EXPECT_EQ(abc[4], 0);
    // Unit 0 is capped at 511: lengths 600 and 511 both store 511, while 510 stores itself.
    EXPECT_EQ(UniString::Fill(u'x', 600)[0], 511);
    EXPECT_EQ(UniString::Fill(u'x', 511)[0], 511);
    EXPECT_EQ(UniString::Fill(u'x', 510)[0], 510);

    for (int bad : {-1, 5, 1000}) EXPECT_THROW(abc[bad], os::Exception) << bad;
    const UniString empty;
    for (int bad : {0, 1}) EXPECT_THROW(empty[bad], os::Exception) << bad;
    // The thrown exception carries an empty message.
    try {
        (void)abc[-1];
    } catch (const os::Exception& e) {
        EXPECT_EQ(e.Message(), "");
    }

    UniString writable(u"abc");
    writable[2] = u'X';
    EXPECT_EQ(Units(writable), u"aXc");
    // A refused write leaves the text unchanged.
    EXPECT_THROW(writable[5] = u'y', os::Exception);
    EXPECT_EQ(Units(writable), u"aXc");
}

TEST(UniString, CopyAssignAndAppendKeepEveryUnit) {
    const std::u16string withZero(u"a\0b", 3);
    UniString s = U(withZero);
    EXPECT_EQ(Units(s), withZero);
    EXPECT_EQ(Units(UniString(s)), withZero);

    UniString same(u"xyz");
    const char16_t* buffer = same.Buffer;
    // Both texts are three units long, so the existing buffer takes the new units.
    same = s;  // same length: the buffer is reused
    EXPECT_EQ(same.Buffer, buffer);
    EXPECT_EQ(Units(same), withZero);
    same.Assign(u"pqr", 3);
    EXPECT_EQ(same.Buffer, buffer);
    EXPECT_EQ(Units(same), u"pqr");
    same.Assign(u"pq", 2);
    EXPECT_EQ(Units(same), u"pq");
    ExpectWellFormed(same);
    // Assigning zero units gives an empty text, which ExpectWellFormed requires to have a null
    // buffer.
    same.Assign(u"pq", 0);
    ExpectWellFormed(same);
    same = UniString();
    EXPECT_EQ(same.Buffer, nullptr);

    // Lengths add up: 3 + 1 = 4, then 4 + 3 = 7, and appending the text to itself doubles that to
    // 14.
    UniString joined = s + UniString(u"c");
    EXPECT_EQ(Units(joined), withZero + u"c");
    joined += s;
    EXPECT_EQ(Units(joined), withZero + u"c" + withZero);
    joined += joined;
    EXPECT_EQ(joined.Length, 14);
    ExpectWellFormed(joined);
    UniString unchanged(u"q");
    unchanged += UniString();
    EXPECT_EQ(Units(unchanged), u"q");

    // Appending an empty text keeps every unit.
    EXPECT_EQ(Units(s + UniString()), withZero);

    // NewWideArray returns a new[] array holding the text plus one zero unit, which the caller
    // frees with delete[]. An empty text gives null.
    char16_t* array = s.NewWideArray();
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(std::u16string(array, 4), withZero + std::u16string(1, 0));
    delete[] array;
    EXPECT_EQ(UniString().NewWideArray(), nullptr);
}

TEST(UniString, PartialResultsKeepZeroUnits) {
    // A U+0000 is a character like any other: no part of a text ends at it.
    const UniString s = U(std::u16string(u" ab\0cd ", 7));
    EXPECT_EQ(Units(s.SubString(1, -1)), std::u16string(u" ab\0cd ", 7));
    EXPECT_EQ(Units(s.SubString(3, 3)), std::u16string(u"b\0c", 3));
    EXPECT_EQ(Units(s.SubString(5, 2)), u"cd");
    EXPECT_EQ(Units(s.Trim()), std::u16string(u"ab\0cd", 5));
    EXPECT_EQ(Units(s.TrimLeft()), std::u16string(u"ab\0cd ", 6));
    EXPECT_EQ(Units(s.TrimRight()), std::u16string(u" ab\0cd", 6));
    EXPECT_EQ(Units(s.UpperCase()), std::u16string(u" AB\0CD ", 7));
    EXPECT_EQ(Units(s.LowerCase()), std::u16string(u" ab\0cd ", 7));
    EXPECT_EQ(Units(s.ProperCase()), std::u16string(u" Ab\0cd ", 7));
    // Fill with U+0000 gives an empty text, unlike the operations above.
    EXPECT_EQ(UniString::Fill(u'\0', 3).Length, 0);
}

// Equality is case-sensitive and needs equal lengths.
TEST(UniString, EqualityAndOrder) {
    EXPECT_TRUE(UniString() == UniString());
    EXPECT_FALSE(UniString(u"a") == UniString(u"A"));
    EXPECT_FALSE(UniString(u"ab") == UniString(u"abc"));

    struct Case {
        const char16_t* left;
        const char16_t* right;
        bool less;
    };
    const Case cases[] = {
        {u"", u"a", true},     {u"a", u"", false},       {u"", u"", false},
        {u"ab", u"abc", true}, {u"abc", u"ab", false},   {u"B", u"a", true},
        {u"a", u"a", false},   {u"\uFFFF", u"a", false}, {u"a\uFFFF", u"b", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UniString(c.left) < UniString(c.right), c.less)
            << "'" << UniString(c.left).ToAnsiString(ucsUTF8).c_str() << "' < '"
            << UniString(c.right).ToAnsiString(ucsUTF8).c_str() << "'";
    }
}

// Only ASCII letters change case, so U+00E9 and U+00C9 pass through.
TEST(UniString, CaseMappingIsAsciiOnly) {
    EXPECT_EQ(Units(UniString(u"abz\u00E9AZ").UpperCase()), u"ABZ\u00E9AZ");
    EXPECT_EQ(Units(UniString(u"ABZ\u00C9az").LowerCase()), u"abz\u00C9az");

    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    // ProperCase raises a letter at the start or after a space, tab, CR or LF, and lowers every
    // other ASCII letter. An apostrophe, a digit, U+00E9 or U+00A0 does not start a word, so
    // "o'NEIL" becomes "O'neil".
    const Case cases[] = {
        {u"hELLO\twORLD", u"Hello\tWorld"},
        {u"hELLO wORLD", u"Hello World"},
        {u"o'NEIL", u"O'neil"},
        {u"3RD", u"3rd"},
        {u"  a\r\nb", u"  A\r\nB"},
        {u"\u00E9COLE", u"\u00E9cole"},
        {u"a\u00A0b", u"A\u00A0b"},
    };
    for (const auto& c : cases) EXPECT_EQ(Units(UniString(c.in).ProperCase()), c.out);
}

// Only tab, LF, CR and space are trimmed, so U+00A0 stays.
TEST(UniString, TrimRemovesOnlyTabLfCrSpace) {
    EXPECT_EQ(UniString(u"\t\r\n  \r").Trim().Length, 0);
    EXPECT_EQ(Units(UniString(u"\u00A0x\u00A0").Trim()), u"\u00A0x\u00A0");
    EXPECT_EQ(Units(UniString(u" \tx y\r\n").Trim()), u"x y");
    EXPECT_EQ(Units(UniString(u" \tx y\r\n").TrimLeft()), u"x y\r\n");
    EXPECT_EQ(Units(UniString(u" \tx y\r\n").TrimRight()), u" \tx y");
    EXPECT_EQ(Units(UniString::Fill(u' ', 3)), u"   ");
    // A count of zero or below gives an empty text.
    EXPECT_EQ(UniString::Fill(u'-', 0).Length, 0);
    EXPECT_EQ(UniString::Fill(u'-', -4).Length, 0);
}

TEST(UniString, TextLengths) {
    // Counts units up to the terminator or the stop unit, whichever comes first. A stop of 0 means
    // the terminator alone, and a null pointer gives 0.
    EXPECT_EQ(WideTextLength(nullptr, 0), 0);
    EXPECT_EQ(WideTextLength(u"abc", 0), 3);
    EXPECT_EQ(WideTextLength(u"a=b", u'='), 1);
    EXPECT_EQ(WideTextLength(u"ab", u'='), 2);
    EXPECT_EQ(CharTextLength(nullptr, 0), 0);
    EXPECT_EQ(CharTextLength("abc", 0), 3);
    EXPECT_EQ(CharTextLength("a,b", ','), 1);
}

}  // namespace
