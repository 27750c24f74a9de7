/*
 * Tests UniStringList by comparing its Items with plain std::u16string vectors, so each
 * expectation reads as literal text. Units, Items and ListOf convert between the two forms. Units
 * skips unit 0 of Buffer, which holds the length. The suites cover Split with and without quote
 * handling and trimming, line splitting in AppendText, Join and the length it predicts, index
 * edits, Append and Assign with self and null arguments, and lookup by whole value and by the name
 * before a separator.
 */
#include "text/UniStringList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/Exception.h"

namespace {

// Copies exactly Length units after the length unit, so any U+0000 inside the text survives. An
// empty text has a null Buffer, and the empty literal then yields zero units.
std::u16string Units(const UniString& text) {
    return std::u16string(text.Buffer ? text.Buffer + 1 : u"", text.Length);
}

// Flattens the list in order so a whole list compares in one EXPECT_EQ.
std::vector<std::u16string> Items(const UniStringList& list) {
    std::vector<std::u16string> out;
    for (const UniString& item : list.Items) out.push_back(Units(item));
    return out;
}

// Adds the items in argument order; an empty initializer gives an empty list.
UniStringList ListOf(std::initializer_list<const char16_t*> items) {
    UniStringList list;
    for (const char16_t* item : items) list.Add(UniString(item));
    return list;
}

using Pieces = std::vector<std::u16string>;

// Every row that expects the character scan has honourQuotes set or a backslash in its text. The
// row "x\\y,'a,b'" shows that a backslash alone keeps a quoted run whole, while "'a,b',c" without
// one cuts inside the quotes.
TEST(UniStringListSplit, SimpleAndCharacterScans) {
    const struct {
        const char16_t* text;
        bool honourQuotes;
        // tmNone, tmLeft, tmRight and tmBoth choose which ends are trimmed; an unknown value such
        // as 42 trims nothing.
        int trimMode;
        Pieces pieces;
    } cases[] = {
        // The simple scan keeps empty pieces between delimiters and drops only an empty tail.
        {u"a,b,", false, tmNone, {u"a", u"b"}},
        {u",a", false, tmNone, {u"", u"a"}},
        {u"a,,b", false, tmNone, {u"a", u"", u"b"}},
        {u"", false, tmNone, {}},
        {u",", false, tmNone, {u""}},
        {u" a , b ", false, tmBoth, {u"a", u"b"}},
        {u" , b", false, tmBoth, {u"", u"b"}},
        {u" a , b ", false, tmLeft, {u"a ", u"b "}},
        {u" a , b ", false, tmRight, {u" a", u" b"}},
        {u" a , b ", false, 42, {u" a ", u" b "}},
        {u"a , ", false, tmBoth, {u"a", u""}},  // the tail was not empty before trimming
        {u"'a,b',c", false, tmNone, {u"'a", u"b'", u"c"}},
        // The character scan: quoted runs and escaped units do not cut; empty pieces are dropped.
        {u"a,'b,c',d", true, tmNone, {u"a", u"'b,c'", u"d"}},
        {u"a,,'x'", true, tmNone, {u"a", u"'x'"}},
        {u"x\\y,'a,b'", false, tmNone, {u"x\\y", u"'a,b'"}},
        {u"a\\,b,c", false, tmNone, {u"a\\,b", u"c"}},
        {u"a\\,b,c", true, tmNone, {u"a\\,b", u"c"}},
        {u"\"p,q\",r", true, tmNone, {u"\"p,q\"", u"r"}},
        {u"\"it's\",x", true, tmNone, {u"\"it's\"", u"x"}},  // only the opening quote closes a run
        {u"'a\\',b", true, tmNone, {u"'a\\'", u"b"}},        // no escapes inside a quoted run
        {u"a\\\\,b", false, tmNone, {u"a\\\\", u"b"}},       // an escaped backslash escapes nothing
        {u"\\'a,b", true, tmNone, {u"\\'a", u"b"}},          // an escaped quote opens no run
        {u"'open,run", true, tmNone, {u"'open,run"}},
        {u" x , ,y\\", false, tmBoth, {u"x", u"", u"y\\"}},  // a blank piece is trimmed, not dropped
    };
    for (const auto& c : cases) {
        // Labels each failure with its text, quote flag and trim mode, since one loop runs every
        // row.
        SCOPED_TRACE(testing::Message() << testing::PrintToString(std::u16string(c.text)) << " quotes "
                                        << c.honourQuotes << " trim " << c.trimMode);
        // The list starts with a stale item, so a passing row also shows that Split replaces the
        // old items instead of appending to them.
        UniStringList list = ListOf({u"stale"});
        list.Split(UniString(c.text), u',', c.honourQuotes, c.trimMode);
        EXPECT_EQ(Items(list), c.pieces);
    }
}

// The first line of the appended text continues the last item, and each line end starts a new
// item, so a trailing line end leaves an empty last item. CRLF counts as one line end, and a lone
// CR or LF counts as one each. After "ab", the units CR, CRLF, LF, CR give four line ends and so
// four empty items. Empty text changes nothing, even on an empty list.
TEST(UniStringListAppendText, ContinuesTheLastItem) {
    const struct {
        std::initializer_list<const char16_t*> before;
        const char16_t* text;
        Pieces after;
    } cases[] = {
        {{u"ab"}, u"c\r\nd\re\n", {u"abc", u"d", u"e", u""}},
        {{}, u"c\r\nd\re\n", {u"c", u"d", u"e", u""}},
        {{u"ab"}, u"x", {u"abx"}},
        {{u"ab"}, u"", {u"ab"}},
        {{}, u"", {}},
        {{u"ab"}, u"\r\r\n\n\r", {u"ab", u"", u"", u"", u""}},  // CR CR and LF CR are two line ends each
        {{u"ab", u""}, u"q", {u"ab", u"q"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.text)));
        UniStringList list = ListOf(c.before);
        // Appends onto the items ListOf built, including a trailing empty item in the last row,
        // which "q" then fills.
        list.AppendText(UniString(c.text));
        EXPECT_EQ(Items(list), c.after);
    }
    // U+0000 inside a line is kept.
    UniStringList list;
    // The explicit count 5 is needed to carry units past the U+0000 into the text.
    list.AppendText(UniString(u"a\0b\nc", 5));
    EXPECT_EQ(Items(list), (Pieces{std::u16string(u"a\0b", 3), u"c"}));
}

// Join puts the chosen line end between items, or the separator text when that is not empty.
// Nothing follows the last item, so an empty list gives length 0 and three empty items give two
// line ends.
TEST(UniStringListJoin, SeparatorOrLineEnd) {
    const UniStringList ab = ListOf({u"a", u"b"});
    EXPECT_EQ(Units(ab.Join(leCRLF, UniString())), u"a\r\nb");
    EXPECT_EQ(Units(ab.Join(leLF, UniString())), u"a\nb");
    EXPECT_EQ(Units(ab.Join(leCR, UniString())), u"a\rb");
    EXPECT_EQ(Units(ab.Join(leNone, UniString())), u"ab");
    // An unknown line-end value such as 17 behaves like leNone and joins with nothing.
    EXPECT_EQ(Units(ab.Join(17, UniString())), u"ab");
    // A non-empty separator wins even though leCR is passed.
    EXPECT_EQ(Units(ab.Join(leCR, UniString(u", "))), u"a, b");
    EXPECT_EQ(UniStringList().Join(leCRLF, UniString(u"x")).Length, 0);
    EXPECT_EQ(Units(ListOf({u"", u"", u""}).Join(leLF, UniString())), u"\n\n");

    // A result longer than the first reserve, with U+0000 kept.
    UniStringList many;
    // 500 items of four units with 499 CRLF gaps make 500*4 + 499*2 = 2998 units, every U+0000
    // included.
    std::u16string expected;
    for (int i = 0; i < 500; ++i) {
        many.Add(UniString(u"x\0yz", 4));
        expected += std::u16string(u"x\0yz", 4);
        if (i < 499) expected += u"\r\n";
    }
    EXPECT_EQ(Units(many.Join(leCRLF, UniString())), expected);

    // The count is item units plus one line end per gap: "ab" and "c" are 3 units, and one CRLF
    // adds 2, giving 5. LF adds 1, while leNone and the unknown 8 add 0.
    EXPECT_EQ(ListOf({u"ab", u"c"}).GetJoinedLength(leCRLF), 5);
    EXPECT_EQ(ListOf({u"ab", u"c"}).GetJoinedLength(leLF), 4);
    EXPECT_EQ(ListOf({u"ab", u"c"}).GetJoinedLength(leNone), 3);
    EXPECT_EQ(ListOf({u"ab", u"c"}).GetJoinedLength(8), 3);
    EXPECT_EQ(UniStringList().GetJoinedLength(leCRLF), 0);
    // The predicted length must match the real join, here 2998.
    EXPECT_EQ(int(expected.size()), many.GetJoinedLength(leCRLF));
}

TEST(UniStringList, IndexOperations) {
    UniStringList list = ListOf({u"a", u"b"});
    // Add returns the index of the new item, here 2 on a list of two.
    EXPECT_EQ(list.Add(UniString(u"c")), 2);
    // Index 7 lies past the three items, and the expected order shows the item is appended, not
    // refused.
    list.Insert(7, UniString(u"end"));
    list.Insert(0, UniString(u"front"));
    list.Insert(2, UniString(u"mid"));
    EXPECT_EQ(Items(list), (Pieces{u"front", u"a", u"mid", u"b", u"c", u"end"}));
    // Index 6 is one past the last of six items, and the expected result shows it is ignored. The
    // valid deletes run from the back, so deleting 2 ("mid") does not shift index 0 ("front").
    list.Delete(6);
    list.Delete(2);
    list.Delete(0);
    EXPECT_EQ(Items(list), (Pieces{u"a", u"b", u"c", u"end"}));
    EXPECT_EQ(Units(list.Get(3)), u"end");
    // Get past the end throws os::Exception, here with an empty message.
    try {
        list.Get(4);
        ADD_FAILURE() << "Get past the end did not throw";
    } catch (const os::Exception& e) {
        EXPECT_EQ(e.Message(), "");
    }
}

TEST(UniStringList, AppendAssignAndClear) {
    UniStringList list = ListOf({u"a", u"b"});
    // Appending the list to itself adds only the two items it held before the call, giving four,
    // not a runaway copy.
    list.Append(&list);
    EXPECT_EQ(Items(list), (Pieces{u"a", u"b", u"a", u"b"}));
    // A null source is ignored, so after other's one item the count is 4 + 1 = 5.
    list.Append(nullptr);
    const UniStringList other = ListOf({u"x"});
    list.Append(&other);
    EXPECT_EQ(list.Items.size(), 5u);

    list.Assign(&other);
    EXPECT_EQ(Items(list), (Pieces{u"x"}));
    // Assigning the list to itself keeps its items.
    list.Assign(&list);
    EXPECT_EQ(Items(list), (Pieces{u"x"}));
    // A null source clears the list.
    list.Assign(nullptr);
    EXPECT_TRUE(list.Items.empty());

    list = ListOf({u"p", u"q"});
    list.Clear();
    EXPECT_TRUE(list.Items.empty());
    // other still holds its item after list was assigned from it and then cleared.
    EXPECT_EQ(Items(other), (Pieces{u"x"}));
}

// The second IndexOf argument true makes the match case-sensitive, so "ABC" is found at 2 instead
// of at 1 for "abc".
TEST(UniStringList, FindsByValueAndByName) {
    const UniStringList values = ListOf({u"xyz", u"abc", u"ABC"});
    EXPECT_EQ(values.IndexOf(UniString(u"ABC"), false), 1);
    EXPECT_EQ(values.IndexOf(UniString(u"ABC"), true), 2);
    // Neither the search text nor the item is trimmed, so the trailing blank fails the match.
    EXPECT_EQ(values.IndexOf(UniString(u"abc "), false), -1);  // neither side is trimmed
    EXPECT_EQ(values.IndexOf(UniString(u"q"), false), -1);

    const UniStringList pairs = ListOf({u"abc", u"=x", u"host = smtp", u"Port=25", u"port=99"});
    // Both the query and the item's part before '=' are trimmed, so " Host " meets "host " at 2.
    // GetValueOf returns the part after '=' untrimmed, keeping its leading blank.
    EXPECT_EQ(pairs.IndexOfName(UniString(u" Host "), u'=', false), 2);
    EXPECT_EQ(Units(pairs.GetValueOf(UniString(u" Host "), u'=', false)), u" smtp");
    // With the flag true the name match is case-sensitive, so "Host" misses "host".
    EXPECT_EQ(pairs.IndexOfName(UniString(u"Host"), u'=', true), -1);
    EXPECT_EQ(pairs.IndexOfName(UniString(u"port"), u'=', false), 3);  // the first of equal names wins
    EXPECT_EQ(pairs.IndexOfName(UniString(u"port"), u'=', true), 4);
    EXPECT_EQ(Units(pairs.GetValueOf(UniString(u"PORT"), u'=', false)), u"25");
    // A name that is not found gives an empty value.
    EXPECT_EQ(pairs.GetValueOf(UniString(u"none"), u'=', false).Length, 0);
    // An item without the separator has the empty name part, and so does "=x".
    EXPECT_EQ(pairs.IndexOfName(UniString(), u'=', true), 0);
    EXPECT_EQ(pairs.IndexOfName(UniString(u" \t"), u'=', true), 0);
    EXPECT_EQ(Units(pairs.GetValueOf(UniString(), u'=', true)), u"");
}

}  // namespace
