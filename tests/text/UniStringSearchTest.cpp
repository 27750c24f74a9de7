/*
 * Tests searching and slicing in UniString, where positions are 1-based and 0 means not found.
 * FindChar, Find and FindAnyOf share the FindCase table. The start is clipped into the text. A
 * positive occurrence counts matches forward from start, a negative one counts backward, and 0
 * finds nothing. Further cases cover SubString clipping, ReplaceChar and ReplaceAll, and
 * BeforeFirst and AfterFirst around a separator.
 */
#include "text/UniString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Returns empty for Length 0 without reading Buffer, which is null then.
std::u16string Units(const UniString& s) {
    return s.Length == 0 ? std::u16string()
                         : std::u16string(s.Buffer + 1, static_cast<std::size_t>(s.Length));
}

struct FindCase {
    const char16_t* text;
    const char16_t* what;
    bool ignoreCase;
    int start;
    // Which match to return, counted from start: positive searches forward, negative backward.
    int occurrence;
    int expected;
};

// In "a,b,c" the commas are at 2 and 4. From start 5, occurrence -2 gives 2. Start 99 is clipped
// to 5 and start -7 is raised to 1. Start 0 becomes 1, and searching backward from there finds
// nothing. Ignoring case covers ASCII only, so U+00E9 and U+00C9 do not match. Occurrence INT_MIN
// gives 0.
TEST(UniStringSearch, FindCharClipsStartAndCountsOccurrencesBothWays) {
    const FindCase cases[] = {
        {u"a,b,c", u",", false, 1, 1, 2},
        {u"a,b,c", u",", false, 1, 2, 4},
        {u"a,b,c", u",", false, 1, 3, 0},
        {u"a,b,c", u",", false, 5, -1, 4},
        {u"a,b,c", u",", false, 5, -2, 2},
        {u"a,b,c", u",", false, 5, -3, 0},
        {u"a,b,c", u",", false, 1, 0, 0},
        {u"a,b,c", u",", false, 99, 1, 0},  // start clipped to 5
        {u"a,b,c", u",", false, 99, -1, 4},
        {u"a,b,c", u",", false, -7, 1, 2},  // start below 1 means 1
        {u"a,b,c", u",", false, 0, -1, 0},
        {u"aAb", u"a", false, 1, 2, 0},
        {u"aAb", u"a", true, 1, 2, 2},
        {u"aAb", u"A", true, 3, -2, 1},
        {u"\u00E9\u00C9", u"\u00E9", true, 1, 2, 0},
        {u"", u"a", false, 1, 1, 0},
        {u"a,b,c", u",", false, 1, -2147483647 - 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UniString(c.text).FindChar(c.what[0], c.ignoreCase, c.start, c.occurrence), c.expected)
            << "start " << c.start << " occurrence " << c.occurrence;
    }
}

// A forward start is clipped so the needle still fits. In "abc", searching for "abc" from 3 finds
// 1, and in "abcabc", "bc" from 99 is clipped to 6 - 2 + 1 = 5. An empty needle matches at the
// clipped start, with 4 = Length + 1 for "abc", but gives 0 on an empty text. Overlapping matches
// count: "aa" occurs at 1, 2 and 3 in "aaaa", so the fourth is 0.
TEST(UniStringSearch, FindMatchesWholeTextsWithClipping) {
    const FindCase cases[] = {
        {u"abc", u"", false, 1, 1, 1},        {u"abc", u"", false, 2, 2, 3},
        {u"abc", u"", false, 99, 1, 4},       {u"", u"", false, 1, 1, 0},
        {u"", u"a", false, 1, 1, 0},          {u"abc", u"abcd", false, 1, 1, 0},
        {u"abcabc", u"bc", false, 1, 1, 2},   {u"abcabc", u"bc", false, 1, 2, 5},
        {u"abcabc", u"bc", false, 3, 1, 5},   {u"abcabc", u"bc", false, 99, -1, 5},  // start clipped to 5
        {u"abcabc", u"bc", false, 99, -2, 2}, {u"abcabc", u"BC", false, 1, 1, 0},
        {u"abcabc", u"BC", true, 1, 2, 5},    {u"aaaa", u"aa", false, 1, 2, 2},  // overlapping matches count
        {u"aaaa", u"aa", false, 1, 4, 0},     {u"abc", u"abc", false, 3, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UniString(c.text).Find(UniString(c.what), c.ignoreCase, c.start, c.occurrence), c.expected)
            << "start " << c.start << " occurrence " << c.occurrence;
    }
}

// Matches any unit of the set: in "abxy" the set "yb" hits 2 and 4, so a backward search from 3
// finds 2. An empty set finds nothing.
TEST(UniStringSearch, FindAnyOf) {
    const FindCase cases[] = {
        {u"abxy", u"XY", true, 1, 1, 3},   {u"abxy", u"XY", false, 1, 1, 0},
        {u"abxy", u"yb", false, 1, 2, 4},  {u"abxy", u"yb", false, 9, -1, 4},
        {u"abxy", u"yb", false, 3, -1, 2}, {u"abxy", u"", false, 1, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UniString(c.text).FindAnyOf(UniString(c.what), c.ignoreCase, c.start, c.occurrence),
                  c.expected);
    }
}

// Starts below 1 are raised to 1, a negative count means to the end, and a start past the end or a
// count of 0 gives empty. INT_MAX as count does not overflow.
TEST(UniStringSearch, SubStringClipsToText) {
    struct Case {
        int start;
        int count;
        const char16_t* expected;
    };
    const Case cases[] = {
        {0, -1, u"abcde"}, {1, 5, u"abcde"}, {4, 10, u"de"},
        {6, 1, u""},       {5, 1, u"e"},     {-3, 2, u"ab"},
        {2, 0, u""},       {2, -5, u"bcde"}, {3, 2147483647, u"cde"},
    };
    const UniString text(u"abcde");
    for (const auto& c : cases) {
        const UniString part = text.SubString(c.start, c.count);
        EXPECT_EQ(Units(part), c.expected) << c.start << "," << c.count;
        // Every empty result has a null Buffer.
        if (part.Length == 0) {
            EXPECT_EQ(part.Buffer, nullptr);
        }
    }
    EXPECT_EQ(UniString().SubString(1, 3).Length, 0);
}

TEST(UniStringSearch, Replacing) {
    // The third argument true replaces both cases of an ASCII letter.
    EXPECT_EQ(Units(UniString(u"aAb").ReplaceChar(u'a', u'x', true)), u"xxb");
    EXPECT_EQ(Units(UniString(u"aAb").ReplaceChar(u'a', u'x', false)), u"xAb");
    EXPECT_EQ(Units(UniString(u"aAb").ReplaceChar(u'q', u'x', true)), u"aAb");

    struct Case {
        const char16_t* text;
        const char16_t* find;
        const char16_t* with;
        bool ignoreCase;
        const char16_t* expected;
    };
    // Replacements are not rescanned, so "a" into "aa" ends after one pass ("aabaa"). Matches do
    // not overlap, so "aaa" with "aa" becomes "ba". An empty search text leaves the text
    // unchanged.
    const Case cases[] = {
        {u"aba", u"a", u"aa", false, u"aabaa"}, {u"aba", u"A", u"", true, u"b"},
        {u"aba", u"A", u"x", false, u"aba"},    {u"line\r\nnext\r\n", u"\r\n", u"\n", false, u"line\nnext\n"},
        {u"aaa", u"aa", u"b", false, u"ba"},    {u"abc", u"abc", u"", false, u""},
        {u"", u"a", u"b", false, u""},          {u"abc", u"", u"x", false, u"abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Units(UniString(c.text).ReplaceAll(UniString(c.find), UniString(c.with), c.ignoreCase)),
                  c.expected);
    }
}

TEST(UniStringSearch, NameAndValueAroundSeparator) {
    const UniString line(u"  name = value");
    // BeforeFirst trims its result, while AfterFirst keeps the blank after '='. Without the
    // separator, both give empty text.
    EXPECT_EQ(Units(line.BeforeFirst(u'=')), u"name");
    EXPECT_EQ(Units(line.AfterFirst(u'=')), u" value");
    EXPECT_EQ(Units(UniString(u"a=b=c").AfterFirst(u'=')), u"b=c");
    EXPECT_EQ(Units(UniString(u"a=").AfterFirst(u'=')), u"");
    EXPECT_EQ(UniString(u"novalue").BeforeFirst(u'=').Length, 0);
    EXPECT_EQ(UniString(u"novalue").AfterFirst(u'=').Length, 0);
}

}  // namespace
