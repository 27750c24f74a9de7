/*
 * Checks hex formatting, line-end stripping, searching and replacing on byte strings. Positions
 * are 1-based, with 0 for no match. A negative occurrence counts backward from the start position,
 * and a start outside the text is clamped first. One test switches LC_CTYPE to C.UTF-8 to check
 * case folding of multi-byte letters, then puts the previous locale back.
 */
#include "text/TextUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

TEST(TextUtils, ByteToHexAndStripLineEnd) {
    EXPECT_EQ(ByteToHex(0), os::AnsiString("00"));
    EXPECT_EQ(ByteToHex(10), os::AnsiString("0A"));
    EXPECT_EQ(ByteToHex(0xA5), os::AnsiString("A5"));
    EXPECT_EQ(ByteToHex(255), os::AnsiString("FF"));

    const struct {
        const char* text;
        const char* stripped;
    } cases[] = {
        {"", ""},         {"a\r\n", "a"},         {"a\n", "a"}, {"a\r", "a"},
        {"a\n\r", "a\n"}, {"a\r\n\r\n", "a\r\n"}, {"\r\n", ""}, {"a", "a"},
    };
    // Only one line end is removed: a final "\r\n" as a pair, otherwise a single final "\n" or
    // "\r", so "a\n\r" keeps its "\n".
    for (const auto& c : cases) EXPECT_EQ(StripLineEnd(c.text), os::AnsiString(c.stripped)) << c.text;
}

TEST(TextUtils, FindNthChar) {
    const struct {
        const char* text;
        char ch;
        bool ignoreCase;
        int start;
        int occurrence;
        int expected;
    } cases[] = {
        {"a.b.c", '.', false, 1, 2, 4},
        {"a.b.c", '.', false, 5, -1, 4},
        {"a.b.c", '.', false, 1, 3, 0},
        {"a.b.c", '.', false, 1, 0, 0},
        {"a.b.c", '.', false, 4, 1, 4},    // start itself counts
        {"a.b.c", '.', false, -7, 1, 2},   // start below 1 becomes 1
        {"a.b.c", '.', false, 99, -2, 2},  // start beyond the end becomes the length
        {"aAbB", 'b', true, 1, 2, 4},
        {"aAbB", 'b', false, 1, 2, 0},
        {"x\xE9X\xC9", '\xE9', true, 1, 2, 0},  // only ASCII letters fold
        {"", 'a', false, 1, 1, 0},
    };
    for (const auto& c : cases) {
        // For "a.b.c" from start 5 with occurrence -1, the search runs backward over positions 5
        // and 4 and returns 4; from start 99 the start is first clamped to 5, and -2 passes the
        // dot at 4 to return the one at 2.
        EXPECT_EQ(FindNthChar(c.text, c.ch, c.ignoreCase, c.start, c.occurrence), c.expected)
            << c.text << " " << c.ch << " " << c.start << " " << c.occurrence;
    }
}

TEST(TextUtils, FindNthText) {
    const struct {
        const char* text;
        const char* what;
        bool ignoreCase;
        int start;
        int occurrence;
        int expected;
    } cases[] = {
        {"xxabc", "ABC", true, 1, 1, 3},  {"xxabc", "ABC", false, 1, 1, 0}, {"abab", "ab", false, 1, 2, 3},
        {"abab", "ab", false, 99, -1, 3},  // start clamps to the last possible match
        {"abab", "ab", false, 99, -2, 1}, {"abab", "ab", false, 2, 1, 3},   {"abab", "ab", false, 1, 3, 0},
        {"aaa", "aa", false, 1, 2, 2},                                  // overlapping matches count
        {"ab", "abc", false, 1, 1, 0},    {"abc", "", false, 2, 1, 2},  // an empty what matches at the start
        {"abc", "b", false, 1, 0, 0},
    };
    for (const auto& c : cases) {
        // In "abab" the last place "ab" can start is 3, so start 99 becomes 3; "aaa" has "aa" at 1
        // and at 2 because each next search begins one past the last match's start.
        EXPECT_EQ(FindNthText(c.text, c.what, c.ignoreCase, c.start, c.occurrence), c.expected)
            << c.text << " " << c.what << " " << c.start << " " << c.occurrence;
    }
}

TEST(TextUtils, IgnoreCaseFoldsLettersBeyondAsciiWithoutMovingPositions) {
    // The locale is global, so the current one is copied before it is changed and restored at the
    // end; the copy is needed because setlocale's returned string may be overwritten by the next
    // call.
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = previous ? previous : "C";
    // When the switch fails the locale is unchanged, so skipping here leaves nothing to restore.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    // "é" and "É" are both two bytes; the dotless "ı" upper-cases to the one-byte "I" and so stays.
    EXPECT_EQ(FindNthText("x\xC3\xA9t\xC3\xA9", "\xC3\x89T", true, 1, 1), 2);
    EXPECT_EQ(ReplaceAllText("d\xC3\xA9j\xC3\xA0 vu", "\xC3\x89J", "-", true),
              os::AnsiString("d-\xC3\xA0 vu"));
    EXPECT_EQ(FindNthText("\xC4\xB1x", "IX", true, 1, 1), 0);
    EXPECT_EQ(ReplaceAllText("a\xC4\xB1X", "x", "y", true), os::AnsiString("a\xC4\xB1y"));
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(TextUtils, ReplaceAllText) {
    const struct {
        const char* text;
        const char* find;
        const char* with;
        bool ignoreCase;
        const char* expected;
    } cases[] = {
        {"aaa", "a", "aa", false, "aaaaaa"},  // inserted text is not searched again
        {"aaa", "a", "aa", true, "aaaaaa"},
        {"abc", "", "x", false, "abc"},
        {"abc", "", "x", true, "abc"},
        {"Hello hello HELLO", "hello", "bye", false, "Hello bye HELLO"},
        {"Hello hello HELLO", "hello", "bye", true, "bye bye bye"},
        {"aXbxc", "x", "", true, "abc"},
        {"keep Case", "CASE", "[$0]", true, "keep [$0]"},
        {"aaaa", "aa", "b", false, "bb"},
        {"", "a", "b", false, ""},
    };
    for (const auto& c : cases) {
        // ReplaceAllText resumes after each replaced match, so "aaaa" with "aa" gives "bb", unlike
        // FindNthText's overlapping count; an empty find returns the text unchanged.
        EXPECT_EQ(ReplaceAllText(c.text, c.find, c.with, c.ignoreCase), os::AnsiString(c.expected))
            << c.text << " / " << c.find << " / " << c.ignoreCase;
    }
    // Characters around the matches keep their own case.
    EXPECT_EQ(ReplaceAllText("MiXeD-mixed", "MIXED", "m", true), os::AnsiString("m-m"));
    EXPECT_EQ(ReplaceAllText("AbC x aBc", "b", "_", true), os::AnsiString("A_C x a_c"));
}

}  // namespace
