/*
 * Tests the conversions between host text or data values and the plug-in's line lists and single
 * values. Split and Join wrap the two list conversions, so each case can be written as a plain
 * vector of UTF-16 lines. Split first puts a stale entry in its list; the expected results show
 * that the conversion replaces the list's contents rather than appending to them. Stored writes a
 * marker into a host data value, converts a clsSingleVar into it, and reports the native type and
 * text that result, or just the marker when nothing was written.
 */
#include "host/HostValueConversions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostTestSandbox.h"
#include "text/UniStringList.h"
#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

using namespace host_test;

namespace {

using Lines = std::vector<std::u16string>;

Lines Split(const std::u16string& text) {
    UniStringList list;
    list.Add(UniString(u"stale"));
    FMTextToUniStringList(*MakeText(text), &list);
    Lines lines;
    // Each item's text is read starting one unit past Buffer, for Length units; an item with a
    // null buffer gives an empty line.
    for (const UniString& item : list.Items)
        lines.emplace_back(item.Buffer ? item.Buffer + 1 : u"", item.Length);
    return lines;
}

std::u16string Join(const Lines& lines, const std::u16string& before = u"") {
    UniStringList list;
    for (const auto& line : lines) list.Add(UniString(line.data(), static_cast<int>(line.size())));
    // The target text already holds `before`, so the lines are appended after it: "a" followed by
    // {"b","c"} gives "ab\rc".
    fmx::TextHolder text = MakeText(before);
    UniStringListToFMText(&list, *text);
    return Units(*text);
}

class HostValueConversions : public HostTest {};

// Only a carriage return separates lines. A trailing CR gives a final empty line, and a line feed
// stays inside its line, so "a\r\nb" becomes "a" and "\nb".
TEST_F(HostValueConversions, SplitAtCarriageReturnOnly) {
    struct Case {
        std::u16string text;
        Lines lines;
    } cases[] = {
        {u"", {}},
        {u"a", {u"a"}},
        {u"\r", {u"", u""}},
        {u"a\rb\r", {u"a", u"b", u""}},
        {u"a\r\nb", {u"a", u"\nb"}},
        {u"\r\ra", {u"", u"", u"a"}},
        {u"x\ny", {u"x\ny"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Split(c.text), c.lines) << hostsim::Utf8(c.text);
}

TEST_F(HostValueConversions, JoinAppendsAndRoundTrips) {
    struct Case {
        Lines lines;
        std::u16string text;
    } cases[] = {
        {{}, u""},
        {{u""}, u""},
        {{u"a", u"", u"b"}, u"a\r\rb"},
        {{u"a", u""}, u"a\r"},
        {{u"", u""}, u"\r"},
        {{u"one", u"two"}, u"one\rtwo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Join(c.lines), c.text);
        // No lines and a single empty line both join to "", and "" splits back to {}, so
        // single-line cases are left out of the round trip.
        if (c.lines.size() != 1) {
            EXPECT_EQ(Split(c.text), c.lines) << hostsim::Utf8(c.text);
        }
    }
    EXPECT_EQ(Join({u"b", u"c"}, u"a"), u"ab\rc");
    fmx::TextHolder untouched = MakeText(u"kept");
    // A null list leaves the target text as it was.
    UniStringListToFMText(nullptr, *untouched);
    EXPECT_EQ(Units(*untouched), u"kept");
}

TEST_F(HostValueConversions, ZeroUnitEndsALineOnItsWayToTheHost) {
    UniStringList list;
    // The zero unit at index 2 ends the first line. Only "ab" is kept, "cd" is dropped, and a CR
    // joins it to "e".
    list.Add(UniString(u"ab\0cd", 5));
    list.Add(UniString(u"e"));
    fmx::TextHolder joined;
    UniStringListToFMText(&list, *joined);
    EXPECT_EQ(Units(*joined), u"ab\re");
    // Empty host text converts to a default UniString, and a CR inside single-string conversion is
    // kept as a character.
    EXPECT_TRUE(FMTextToUniString(*MakeText(u"")) == UniString());
    EXPECT_TRUE(FMTextToUniString(*MakeText(u"a\rb")) == UniString(u"a\rb"));
}

TEST_F(HostValueConversions, LargeBodySplitsIntoEveryLine) {
    std::u16string body;
    // 200000 lines, each ending in CR, split into 200001 lines with an empty last one, and joining
    // them gives back the body exactly.
    for (int i = 0; i < 200000; ++i) body += u"line of a long body\r";
    Lines lines = Split(body);
    ASSERT_EQ(lines.size(), 200001u);
    EXPECT_EQ(lines[199999], u"line of a long body");
    EXPECT_EQ(lines.back(), u"");
    EXPECT_EQ(Join(lines), body);
}

// The host's result after storing a value: "type: text", or "untouched".
std::string Stored(const clsSingleVar& value) {
    fmx::DataHolder result;
    fmx::LocaleHolder locale(1);
    result->SetAsText(*MakeText(u"untouched"), *locale);
    SingleVarToFMData(value, *result, *locale);
    // kTypes is indexed by GetNativeType(), so its order follows the host's native type numbers
    // counted from 0.
    static const char* const kTypes[] = {"invalid", "text",      "number",    "date",
                                         "time",    "timestamp", "container", "boolean"};
    std::string text = hostsim::Utf8(Units(result->GetAsText()));
    // The marker text means SingleVarToFMData did not write to the result, as happens for empty
    // text.
    if (text == "untouched") return text;
    return std::string(kTypes[result->GetNativeType()]) + ": " + text;
}

TEST_F(HostValueConversions, ValuesBecomeHostResultsByType) {
    // The error level lets the two invalid values log their error line, and the end of the test
    // counts those lines.
    SetDebugLevel(dlError);
    clsSingleVar text, emptyText, quoted, integer, zero, number, list, emptyList, stamp, array, empty,
        unknown;
    text.Type = vtText;
    text.Text = UniString(u"hello");
    emptyText.Type = vtText;
    quoted.Type = vtQuotedText;
    quoted.Text = UniString(u"q");
    integer.Type = vtInteger;
    integer.Integer = -42;
    zero.Type = vtInteger;
    number.Type = vtNumber;
    number.Number = 2.5;
    UniStringList lines;
    lines.Add(UniString(u"a"));
    lines.Add(UniString(u""));
    // SetList joins the lines with CR, so "a" and "" become "a\r".
    list.SetList(&lines, false);
    UniStringList noLines;
    emptyList.SetList(&noLines, false);
    stamp.Type = vtDateTime;
    stamp.DateTime = 46000 + (13 * 3600 + 5 * 60 + 9.75) / 86400.0;  // 2025-12-09 13:05:09.750
    clsMultiVar items;
    items.AddText(UniString(u"a"), UniString(u"1"), false);
    items.AddInteger(UniString(u"b"), 2, false);
    array.Type = vtArray;
    array.Array = new clsMultiVar(items);
    // A type value that no case handles ends in the same error text as a value with no type set.
    unknown.Type = static_cast<enumVarType>(9);

    const char* kNoResult = "text: ERROR: PluginFunctionCallback: Function did not return a valid result.";
    EXPECT_EQ(Stored(text), "text: hello");
    EXPECT_EQ(Stored(emptyText), "untouched");
    EXPECT_EQ(Stored(quoted), "text: q");
    EXPECT_EQ(Stored(integer), "number: -42");
    EXPECT_EQ(Stored(zero), "number: 0");
    EXPECT_EQ(Stored(number), "number: 2.5");
    EXPECT_EQ(Stored(list), "text: a\r");
    EXPECT_EQ(Stored(emptyList), "text: ");
    // Only whole seconds survive in the host's timestamp text: 9.75 s shows as 09.
    EXPECT_EQ(Stored(stamp), "timestamp: 12/09/2025 13:05:09");
    EXPECT_EQ(Stored(array), "text: {a=1; b=2}");
    EXPECT_EQ(Stored(empty), kNoResult);
    EXPECT_EQ(Stored(unknown), kNoResult);
    std::vector<std::string> logged = LogLines();
    // Only the unset value and the unknown type log, one error line each.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "Err : ERROR: PluginFunctionCallback: Function did not return a valid result.");
}

}  // namespace
