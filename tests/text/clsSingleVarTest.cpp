/*
 * Checks clsSingleVar through table-driven cases and focused scenarios, building values with the
 * ValueTestSupport helpers and reading them back as text through S and GetAsText. ConvertTo is
 * exercised type by type: each case checks the resulting type, text and unchanged name, and for
 * arrays and lists also the number of items. IsEqual is checked in both argument orders, because
 * the expected answers differ by order, and the compared value must come out unchanged. The
 * remaining tests pin down how deep copy and assignment go, pointer hand-over through ShareOnCopy,
 * and the ownership rules of Clear, TakeList and SetList.
 */
#include "text/clsSingleVar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ValueTestSupport.h"

namespace {

using namespace valuetest;

// Encodes calendar fields into a TDateTime through DateTimeEncode, starting from 0 so the variable
// holds a defined value before it is written.
TDateTime At(int y, int mo, int d, int h, int mi, int s) {
    TDateTime value = 0;
    DateTimeEncode(&value, y, mo, d, h, mi, s);
    return value;
}

// One row of the ConvertTo table: a factory for the starting value, the target type, and the
// expected text and item count after conversion. Because the factory builds a new value on each
// call, no case sees another case's conversion.
struct ConvertCase {
    const char* what;
    std::function<clsSingleVar()> source;
    enumVarType to;
    const char* text;  // GetAsText after the conversion
    int count;         // items of the array or list, -1 for "no collection or list at all"
};

// Each row converts a fresh value and checks its type, text, name and, for collections, item
// count. Worked rows: 4294967296 + 5 keeps only the low 32 bits, giving 5; 1e30 and infinity clamp
// to the value that prints as -1, and -1e30 clamps to 0. 86401 seconds is one day and one second
// after 12/30/1899 00:00:00. Numbers print with four decimals, so 1.5 becomes 1.5000.
TEST(clsSingleVar, ConvertToTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An empty value converts to a collection count of -1 because no array or list object is
    // created, while empty text creates an empty one. Text typed vtQuotedText is kept whole, so
    // 'x' keeps its quotes in the array and a\r\nb stays one list line. A list turned into text
    // joins its lines with \r.
    const ConvertCase cases[] = {
        {"number truncates", [] { return NumVar("n", 2.9); }, vtInteger, "2", 0},
        {"negative truncates", [] { return NumVar("n", -2.9); }, vtInteger, "-2", 0},
        {"NaN gives 0", [=] { return NumVar("n", nan); }, vtInteger, "0", 0},
        {"low 32 bits", [] { return NumVar("n", 4294967296.0 + 5); }, vtInteger, "5", 0},
        {"above 64 bits clamps", [] { return NumVar("n", 1e30); }, vtInteger, "-1", 0},
        {"below 64 bits clamps", [] { return NumVar("n", -1e30); }, vtInteger, "0", 0},
        {"infinity clamps", [] { return NumVar("n", HUGE_VAL); }, vtInteger, "-1", 0},
        {"text to integer", [] { return TextVar("t", "-12ab"); }, vtInteger, "-12", 0},
        {"text to number", [] { return TextVar("t", " 2.5kg"); }, vtNumber, "2.5000", 0},
        {"integer to text", [] { return IntVar("i", -7); }, vtText, "-7", 0},
        {"number to text", [] { return NumVar("n", 1.5); }, vtQuotedText, "1.5000", 0},
        {"list to text",
         [] {
             return ListVar("l", {"a", "b"});
         },
         vtText, "a\rb", 0},
        {"list counts",
         [] {
             return ListVar("l", {"a", "b"});
         },
         vtNumber, "2.0000", 0},
        {"array counts", [] { return ArrayVar("a", "{x=1; y=2; 3}"); }, vtInteger, "3", 0},
        {"empty text to array", [] { return TextVar("t", ""); }, vtArray, "", 0},
        {"empty to array", [] { return Named("e", vtEmpty); }, vtArray, "", -1},
        {"quoted text to array", [] { return TextVar("t", "'x'"); }, vtArray, "{x}", 1},
        {"quoted-name text to array", [] { return TextVar("t", "'x'", vtQuotedText); }, vtArray, "{'x'}", 1},
        {"number to array", [] { return NumVar("n", 0.25); }, vtArray, "{0.2500}", 1},
        {"text splits into lines", [] { return TextVar("t", "a\r\nb"); }, vtList, "a\rb", 2},
        {"quoted-name text stays whole", [] { return TextVar("t", "a\r\nb", vtQuotedText); }, vtList,
         "a\r\nb", 1},
        {"empty text to list", [] { return TextVar("t", ""); }, vtList, "", 0},
        {"empty to list", [] { return Named("e", vtEmpty); }, vtList, "", -1},
        {"array to list", [] { return ArrayVar("a", "{a=1; x}"); }, vtList, "{a=1; x}", 1},
        {"array without items to list", [] { return ArrayVar("a", "{}"); }, vtList, "", 1},
        {"integer to list", [] { return IntVar("i", 42); }, vtList, "42", 1},
        {"text to date-time", [] { return TextVar("t", "3/7/2024 9:05:03"); }, vtDateTime,
         "03/07/2024 09:05:03", 0},
        {"unreadable text to date-time", [] { return TextVar("t", "soon"); }, vtDateTime,
         "12/30/1899 00:00:00", 0},
        {"seconds to date-time", [] { return IntVar("i", 86401); }, vtDateTime, "12/31/1899 00:00:01", 0},
        {"list's first line to date-time",
         [] {
             return ListVar("l", {"01/02/2003 04:05:06", "x"});
         },
         vtDateTime, "01/02/2003 04:05:06", 0},
        {"date-time to seconds", [] { return DateVar("d", 1.0 + 1.0 / 86400); }, vtInteger, "86401", 0},
        {"date-time to list", [] { return DateVar("d", 0.5); }, vtList, "12/30/1899 12:00:00", 1},
    };
    for (const ConvertCase& c : cases) {
        clsSingleVar var = c.source();
        // The name is kept before converting so the check below can show that ConvertTo never
        // renames the value.
        const UniString name = var.Name;
        var.ConvertTo(c.to);
        EXPECT_EQ(var.Type, c.to) << c.what;
        EXPECT_EQ(S(var.GetAsText()), c.text) << c.what;
        EXPECT_EQ(S(var.Name), S(name)) << c.what;
        if (c.to == vtArray) {
            // A null Array counts as -1, which tells "no array object" apart from an empty one.
            EXPECT_EQ(var.Array ? static_cast<int>(var.Array->VarContainer.size()) : -1, c.count) << c.what;
        }
        if (c.to == vtList) {
            EXPECT_EQ(var.List ? static_cast<int>(var.List->Items.size()) : -1, c.count) << c.what;
        }
    }
}

// Target values outside the convertible types leave the type, the text and the upper-cased NameKey
// exactly as they were.
TEST(clsSingleVar, ConvertToLeavesValueAloneForNoTarget) {
    for (int target : {0, 1, 8, -1}) {
        clsSingleVar var = TextVar("Name", "value");
        var.ConvertTo(static_cast<enumVarType>(target));
        EXPECT_EQ(var.Type, vtText);
        EXPECT_EQ(S(var.Text), "value");
        EXPECT_EQ(S(var.NameKey), "NAME");
    }
}

// Converting a list to an array moves the existing list pointer into a single vtList element and
// clears List, so the list is neither copied nor held twice.
TEST(clsSingleVar, ListToArrayHandsTheListOn) {
    clsSingleVar var = ListVar("l", {"a", "b"});
    UniStringList* list = var.List;
    var.ConvertTo(vtArray);
    ASSERT_NE(var.Array, nullptr);
    EXPECT_EQ(var.List, nullptr);
    ASSERT_EQ(var.Array->VarContainer.size(), 1u);
    EXPECT_EQ(var.Array->VarContainer.front().Type, vtList);
    EXPECT_EQ(var.Array->VarContainer.front().List, list);
}

// One IsEqual row: a factory for the value asked, a factory for its argument, and the expected
// answer.
struct EqualCase {
    const char* what;
    std::function<clsSingleVar()> a;
    std::function<clsSingleVar()> b;
    bool equal;
};

// The rows agree with the left value being read in the argument's type. Number 1.5 against text
// 1.5 fails because the number reads as 1.5000, yet text 1.5 against number 1.5 succeeds. Empty
// read as an integer equals 0, but 5 does not equal empty. Names compare case-sensitively and
// date-times to whole seconds (0.4 s apart is equal, 1 s or 2^32 s apart is not). Lists compare by
// order, arrays regardless of order, and two absent lists or arrays never match.
TEST(clsSingleVar, IsEqualTable) {
    const TDateTime noon = At(2024, 3, 7, 12, 0, 0);
    const EqualCase cases[] = {
        {"integer and its text", [] { return IntVar("x", 1); }, [] { return TextVar("x", "1"); }, true},
        {"text and its integer", [] { return TextVar("x", "1"); }, [] { return IntVar("x", 1); }, true},
        {"number against a short text", [] { return NumVar("x", 1.5); }, [] { return TextVar("x", "1.5"); },
         false},
        {"number against its own text", [] { return NumVar("x", 1.5); },
         [] { return TextVar("x", "1.5000"); }, true},
        {"text against a number", [] { return TextVar("x", "1.5"); }, [] { return NumVar("x", 1.5); }, true},
        {"names differ in case", [] { return IntVar("x", 1); }, [] { return IntVar("X", 1); }, false},
        {"texts differ in case", [] { return TextVar("x", "a"); }, [] { return TextVar("x", "A"); }, false},
        {"integer against empty", [] { return IntVar("x", 5); }, [] { return Named("x", vtEmpty); }, false},
        {"empty against a zero", [] { return Named("x", vtEmpty); }, [] { return IntVar("x", 0); }, true},
        {"milliseconds ignored", [=] { return DateVar("d", noon); },
         [=] { return DateVar("d", noon + 0.4 / 86400); }, true},
        {"a second apart", [=] { return DateVar("d", noon); },
         [=] { return DateVar("d", noon + 1.0 / 86400); }, false},
        {"2^32 seconds apart", [=] { return DateVar("d", noon); },
         [=] { return DateVar("d", noon + 4294967296.0 / 86400); }, false},
        {"same list",
         [] {
             return ListVar("l", {"a", "b"});
         },
         [] {
             return ListVar("l", {"a", "b"});
         },
         true},
        {"list in another order",
         [] {
             return ListVar("l", {"a", "b"});
         },
         [] {
             return ListVar("l", {"b", "a"});
         },
         false},
        {"absent lists", [] { return Named("l", vtList); }, [] { return Named("l", vtList); }, false},
        {"arrays in other orders", [] { return ArrayVar("a", "{a=1; b=2}"); },
         [] { return ArrayVar("a", "{b=2; a=1}"); }, true},
        {"absent arrays", [] { return Named("a", vtArray); }, [] { return Named("a", vtArray); }, false},
        {"text against list", [] { return TextVar("l", "a\nb"); },
         [] {
             return ListVar("l", {"a", "b"});
         },
         true},
    };
    for (const EqualCase& c : cases) {
        const clsSingleVar a = c.a();
        const clsSingleVar b = c.b();
        EXPECT_EQ(a.IsEqual(b), c.equal) << c.what;
        // Rebuilds the left value to confirm that IsEqual left its type unchanged.
        EXPECT_EQ(a.Type, c.a().Type) << c.what << ": the compared value must not change";
    }
}

// Arrays print as {name=value; ...}. An empty nested array prints nothing after '=', quoted text
// loses its quotes, numbers get four decimals, and an absent array or list prints as empty text.
TEST(clsSingleVar, GetAsTextOfArrays) {
    EXPECT_EQ(S(ArrayVar("a", "{a=1; x}").GetAsText()), "{a=1; x}");
    EXPECT_EQ(S(ArrayVar("a", "{b={}}").GetAsText()), "{b=}");
    EXPECT_EQ(S(ArrayVar("a", "{b={c=2; 'q'}; 1.5}").GetAsText()), "{b={c=2; q}; 1.5000}");
    EXPECT_EQ(S(Named("a", vtArray).GetAsText()), "");
    EXPECT_EQ(S(Named("l", vtList).GetAsText()), "");
}

// Copy construction duplicates nested arrays and lists, so edits made through the copy (x set to
// 9, an extra list line) leave the original's text unchanged.
TEST(clsSingleVar, CopiesAreDeep) {
    clsSingleVar original = ArrayVar("outer", "{inner={x=1}; 2}");
    original.Array->AddList(U("lines"), NewList({"a", "b"}), true, true);

    clsSingleVar copy(original);
    ASSERT_NE(copy.Array, original.Array);
    EXPECT_TRUE(copy.IsEqual(original));
    clsSingleVar& innerCopy = copy.Array->VarContainer.front();
    ASSERT_NE(innerCopy.Array, original.Array->VarContainer.front().Array);
    innerCopy.Array->SetInteger(U("x"), 9);
    copy.Array->VarContainer.back().List->Add(U("c"));
    EXPECT_EQ(S(original.GetAsText()), "{inner={x=1}; 2; lines=a\rb}");
    EXPECT_EQ(S(copy.GetAsText()), "{inner={x=9}; 2; lines=a\rb\rc}");

    clsSingleVar assigned = ListVar("old", {"gone"});
    // Assigning an array over a list value drops the list and takes the source's name, again with
    // an array of its own.
    assigned = original;
    EXPECT_EQ(S(assigned.Name), "outer");
    EXPECT_EQ(assigned.List, nullptr);
    EXPECT_NE(assigned.Array, original.Array);

    // Assigning a value from inside its own collection, and to itself.
    clsSingleVar nested = ArrayVar("top", "{child={leaf=1}}");
    // The source is an element of the target's own array, so the assignment has to read it
    // completely before that array is released.
    nested = nested.Array->VarContainer.front();
    EXPECT_EQ(S(nested.Name), "child");
    EXPECT_EQ(S(nested.GetAsText()), "{leaf=1}");
    // Self-assignment must leave the value intact.
    nested = nested;
    EXPECT_EQ(S(nested.GetAsText()), "{leaf=1}");
}

// With ShareOnCopy set, the copy receives the same List pointer instead of a duplicate, and the
// flag itself is not passed on.
TEST(clsSingleVar, ShareOnCopyHandsThePointerOn) {
    clsSingleVar temporary = Named("l", vtList);
    temporary.List = NewList({"a"});
    temporary.ShareOnCopy = true;
    clsSingleVar kept(temporary);
    EXPECT_EQ(kept.List, temporary.List);
    EXPECT_FALSE(kept.ShareOnCopy);
    // Detaches the list from the temporary so that only kept still refers to it when both are
    // destroyed.
    temporary.List = nullptr;
}

// Clear(false) empties the value but keeps Name and NameKey; Clear(true) clears both of them as
// well.
TEST(clsSingleVar, ClearTakeListSetList) {
    clsSingleVar var = TextVar("Name", "x");
    var.Clear(false);
    EXPECT_EQ(var.Type, vtEmpty);
    EXPECT_EQ(S(var.Name), "Name");
    EXPECT_EQ(S(var.NameKey), "NAME");
    EXPECT_EQ(var.Text.Length, 0);
    var.Clear(true);
    EXPECT_EQ(var.Name.Length + var.NameKey.Length, 0);

    clsSingleVar list = ListVar("l", {"a"});
    UniStringList* held = list.List;
    // TakeList(false) only reports the pointer; the value keeps its list and its type.
    EXPECT_EQ(list.TakeList(false), held);
    EXPECT_EQ(list.Type, vtList);
    // TakeList(true) detaches the list: the value becomes vtEmpty with a null List but keeps its
    // name.
    UniStringList* taken = list.TakeList(true);
    EXPECT_EQ(taken, held);
    EXPECT_EQ(list.Type, vtEmpty);
    EXPECT_EQ(list.List, nullptr);
    EXPECT_EQ(S(list.Name), "l");

    // SetList with false copies the given list, so the held pointer differs; with true the value
    // takes that pointer over.
    list.SetList(taken, false);
    EXPECT_NE(list.List, taken);
    EXPECT_EQ(S(list.GetAsText()), "a");
    list.SetList(taken, true);
    EXPECT_EQ(list.List, taken);
    // Taking over or copying the list the value already holds keeps its strings.
    list.SetList(list.List, true);
    list.SetList(list.List, false);
    EXPECT_EQ(S(list.GetAsText()), "a");
    // A null list with take-over empties the value, whereas with false it creates a new, empty
    // list of type vtList.
    list.SetList(nullptr, true);
    EXPECT_EQ(list.Type, vtEmpty);
    list.SetList(nullptr, false);
    EXPECT_EQ(list.Type, vtList);
    ASSERT_NE(list.List, nullptr);
    EXPECT_TRUE(list.List->Items.empty());
}

}  // namespace
