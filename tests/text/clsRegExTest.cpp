/*
 * Tests clsRegEx. SetRegEx compiles a pattern under a syntax number and a case flag, Match
 * searches a text and stores the whole match and its groups for GetMatch, and GetErrorText reports
 * the last failure. The tests cover each syntax, anchors that bind only at the ends of the whole
 * text, what state survives a rejected pattern or a failed match, a search too costly for the
 * engine, and ShareRegEx, which lets other objects use one compiled form from several threads
 * while keeping their own results.
 */
#include "text/clsRegEx.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/AnsiString.h"

namespace {

using namespace std::literals;

// Converts through ToAnsiString with ucsSystem, so texts can be compared with std::string literals
// and shown in traces.
std::string Utf8(const UniString& text) {
    return text.ToAnsiString(ucsSystem).Bytes();
}

// rfind at position 0 serves as a starts-with test.
bool StartsWith(const UniString& text, const std::string& prefix) {
    return Utf8(text).rfind(prefix, 0) == 0;
}

TEST(clsRegEx, SearchesAndReportsGroups) {
    const struct {
        const char16_t* pattern;
        int syntax;
        bool ignoreCase;
        std::u16string_view text;
        bool found;
        const char16_t* whole;  // entry 0
        const char16_t* group;  // entry 1
    } cases[] = {
        {u"b(c)?", rsPerl, false, u"abd", true, u"b", u""},   // a group that took no part is empty
        {u"b+", rsPerl, false, u"abbbc", true, u"bbb", u""},  // a search, not a whole-text match
        {u"ABC", rsPerl, true, u"xabcx", true, u"abc", u""},
        {u"ABC", rsPerl, false, u"xabcx", false, u"", u""},
        {u"^(\\w+)@", rsPerl, false, u"pat@example.org", true, u"pat@", u"pat"},
        {u"(?:a)(b)", 9, false, u"xab", true, u"ab", u"b"},  // unknown numbers mean Perl
        {u"(?:a)(b)", -1, false, u"xab", true, u"ab", u"b"},
        {u"a\\{2\\}", rsBasic, false, u"xaay", true, u"aa", u""},
        {u"a\\{2\\}", rsGrep, false, u"xaay", true, u"aa", u""},
        {u"(a|b){2}", rsExtended, false, u"xaby", true, u"ab", u"b"},
        {u"(a|b){2}", rsEgrep, false, u"xaby", true, u"ab", u"b"},
        {u"(a|b){2}", rsAwk, false, u"xaby", true, u"ab", u"b"},
        {u"\\(a\\|b\\)", rsEmacs, false, u"xb", true, u"b", u"b"},
        {u"x(.+)y", rsPerl, false, u"ax\U0001F600yb", true, u"x\U0001F600y", u"\U0001F600"},  // unit by unit
        {u"c", rsPerl, false, u"ab\0c"sv, false, u"", u""},  // searched only up to a 0 unit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(UniString(c.pattern)) + " / " + std::to_string(c.syntax));
        clsRegEx regex;
        ASSERT_TRUE(regex.SetRegEx(UniString(c.pattern), c.syntax, c.ignoreCase))
            << Utf8(regex.GetErrorText());
        EXPECT_EQ(regex.Syntax, c.syntax);
        // The text is built with an explicit length, so the case with an embedded 0 unit reaches
        // Match.
        EXPECT_EQ(regex.Match(UniString(c.text.data(), static_cast<int>(c.text.size()))), c.found);
        if (c.found) {
            EXPECT_EQ(regex.GetErrorText().Length, 0);
            EXPECT_EQ(regex.GetMatch(0), UniString(c.whole));
            EXPECT_EQ(regex.GetMatch(1), UniString(c.group));
        } else {
            // A miss sets this fixed text and leaves no whole match.
            EXPECT_EQ(Utf8(regex.GetErrorText()), "Could not Match string to Regular Expression.");
            EXPECT_EQ(regex.GetMatch(0).Length, 0);
        }
        // Asking for a group beyond those in the pattern gives an empty text.
        EXPECT_EQ(regex.GetMatch(2).Length, 0);  // beyond the groups
    }
}

// "^" and "$" stand for the ends of the whole text, whatever line separators it holds, in every
// syntax and also when the pattern asks for lines ("(?m)"); "." still takes any character.
TEST(clsRegEx, AnchorsHoldOnlyAtTheEndsOfTheText) {
    // Line feed, carriage return, CR LF, form feed, vertical tab, next line, line separator and
    // paragraph separator.
    const char16_t* const separators[] = {u"\n", u"\r", u"\r\n", u"\f", u"\v", u"\u0085", u"\u2028", u"\u2029"};
    const struct {
        const char16_t* pattern;
        int syntax;
    } patterns[] = {{u"^[a-z]+$", rsPerl},     {u"(?m)^[a-z]+$", rsPerl}, {u"^[a-z]+$", rsExtended},
                    {u"^[a-z][a-z]*$", rsBasic}, {u"^[a-z]+$", rsEgrep},  {u"^[a-z]+$", rsAwk}};
    for (const auto& p : patterns) {
        clsRegEx regex;
        ASSERT_TRUE(regex.SetRegEx(UniString(p.pattern), p.syntax, false)) << Utf8(regex.GetErrorText());
        EXPECT_TRUE(regex.Match(UniString(u"abc")));
        for (const char16_t* separator : separators) {
            const std::u16string sep(separator);
            SCOPED_TRACE(Utf8(UniString(p.pattern)) + " with U+" + std::to_string(static_cast<int>(sep[0])));
            // Each text places the separator inside, before or after the letters. Every one must
            // fail, because the anchors hold only at the text ends and [a-z] cannot cross the
            // separator.
            for (const std::u16string& text : {u"abc" + sep + u"d1", u"1d" + sep + u"abc", u"abc" + sep,
                                               sep + u"abc", u"a" + sep + u"bc"})
                EXPECT_FALSE(regex.Match(UniString(text.data(), static_cast<int>(text.size()))));
        }
    }
    clsRegEx dot;
    // "." still takes a line separator and a line feed.
    ASSERT_TRUE(dot.SetRegEx(UniString(u"^a.b$"), rsPerl, false));
    EXPECT_TRUE(dot.Match(UniString(u"a\u2028b")));
    EXPECT_TRUE(dot.Match(UniString(u"a\nb")));
}

TEST(clsRegEx, ErrorsLeaveThePreviousState) {
    clsRegEx regex;
    // Before any pattern is set, Match fails with the missing-expression text, and an empty
    // pattern is rejected.
    EXPECT_FALSE(regex.Match(UniString(u"abc")));
    EXPECT_EQ(Utf8(regex.GetErrorText()), "You must specify a Regular Expression first.");
    EXPECT_FALSE(regex.SetRegEx(UniString(), rsPerl, false));
    EXPECT_EQ(Utf8(regex.GetErrorText()), "The Regular Expression cannot be empty.");
    // A rejected pattern on a new object still leaves no expression.
    EXPECT_FALSE(regex.SetRegEx(UniString(u"(a"), rsPerl, false));
    EXPECT_FALSE(regex.Match(UniString(u"abc")));
    EXPECT_EQ(Utf8(regex.GetErrorText()), "You must specify a Regular Expression first.");

    ASSERT_TRUE(regex.SetRegEx(UniString(u"b(c)"), rsPerl, false));
    ASSERT_TRUE(regex.Match(UniString(u"abc")));
    // 4 + 5 is 9, an unknown syntax read as Perl. Syntax and PatternText record the rejected call
    // even though matching keeps the earlier compiled form.
    EXPECT_FALSE(regex.SetRegEx(UniString(u"(a"), 4 + 5, false));
    EXPECT_TRUE(StartsWith(regex.GetErrorText(), "Could not compile regular expression: "))
        << Utf8(regex.GetErrorText());
    EXPECT_GT(regex.GetErrorText().Length, 40);  // the engine's own message follows
    EXPECT_EQ(regex.Syntax, 9);
    EXPECT_EQ(regex.PatternText, L"(a");

    // The expression compiled before is still used; failed matches keep the earlier results.
    EXPECT_FALSE(regex.Match(UniString(u"xyz")));
    EXPECT_EQ(Utf8(regex.GetErrorText()), "Could not Match string to Regular Expression.");
    EXPECT_EQ(regex.GetMatch(0), UniString(u"bc"));
    EXPECT_EQ(regex.GetMatch(1), UniString(u"c"));
    // An empty match text has its own message and keeps the earlier results.
    EXPECT_FALSE(regex.Match(UniString()));
    EXPECT_EQ(Utf8(regex.GetErrorText()), "The Match string is empty.");
    EXPECT_EQ(regex.GetMatch(0), UniString(u"bc"));
    // A successful match clears the error text.
    EXPECT_TRUE(regex.Match(UniString(u"bcd")));
    EXPECT_EQ(regex.GetErrorText().Length, 0);
}

TEST(clsRegEx, SearchTooComplexForTheEngineIsAFailedMatch) {
    clsRegEx regex;
    // The nested repeats make a search over 64 x's with no y too costly for the engine. That is
    // reported as a failed match with its own message, and the earlier groups are kept.
    ASSERT_TRUE(regex.SetRegEx(UniString(u"(x+x+)+y"), rsPerl, false));
    ASSERT_TRUE(regex.Match(UniString(u"xxy")));
    EXPECT_FALSE(regex.Match(UniString::Fill(u'x', 64)));
    EXPECT_TRUE(StartsWith(regex.GetErrorText(), "Could not Match Regular Expression: "))
        << Utf8(regex.GetErrorText());
    EXPECT_EQ(regex.GetMatch(0), UniString(u"xxy"));
}

TEST(clsRegEx, SharedExpressionSearchesLikeItsOwnCompile) {
    clsRegEx compiled;
    ASSERT_TRUE(compiled.SetRegEx(UniString(u"^(\\w+)@(\\w+)$"), rsExtended, false));
    // Threads that each share the one compiled form and keep their own results.
    std::vector<std::thread> threads;
    // Each thread counts its mistakes in its own slot, so no locking is needed.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&compiled, &wrong, t] {
            for (int i = 0; i < 200; ++i) {
                clsRegEx regex;
                const UniString user = UniString(u"u") + UniString(std::to_string(t * 1000 + i).c_str());
                // Each of 200 objects per thread shares the compiled form and must match
                // "u<n>@host", return the user as group 1, and reject a text without "@".
                if (!regex.ShareRegEx(compiled) || regex.Syntax != rsExtended ||
                    !regex.Match(user + UniString(u"@host")) || !(regex.GetMatch(1) == user) ||
                    regex.Match(UniString(u"no address")))
                    ++wrong[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    // The shared-from object never ran Match itself, so its results stay empty.
    EXPECT_EQ(compiled.GetMatch(0).Length, 0);  // the compiled form's own results stay untouched

    // Nothing compiled: the compiled side's error, or the missing-expression text, and nothing taken.
    clsRegEx regex, rejected, empty;
    ASSERT_TRUE(regex.SetRegEx(UniString(u"b"), rsPerl, false));
    EXPECT_FALSE(rejected.SetRegEx(UniString(u"(a"), rsPerl, false));
    // Sharing from a rejected object fails and copies that object's error text. Sharing from an
    // object never given a pattern fails with the missing-expression text. In both cases regex
    // keeps its own "b" pattern, as the match below shows.
    EXPECT_FALSE(regex.ShareRegEx(rejected));
    EXPECT_EQ(regex.GetErrorText(), rejected.GetErrorText());
    EXPECT_FALSE(regex.ShareRegEx(empty));
    EXPECT_EQ(Utf8(regex.GetErrorText()), "You must specify a Regular Expression first.");
    EXPECT_TRUE(regex.Match(UniString(u"abc")));
    EXPECT_EQ(regex.GetMatch(0), UniString(u"b"));
}

}  // namespace
