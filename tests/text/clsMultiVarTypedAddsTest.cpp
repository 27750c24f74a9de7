/*
 * Tests the typed Add and Set methods of clsMultiVar, each returning an error text that is empty
 * on success. Add methods append even when the name repeats. Set methods trim the name, replace
 * the first item whose name matches regardless of case, and append when none matches. The tests
 * check quote stripping in AddText, name trimming with the upper-case NameKey, blank and invalid
 * names, array and list texts, and whether lists and arrays passed by pointer are adopted or
 * copied.
 */
#include "text/clsMultiVar.h"

#include <gtest/gtest.h>

#include "ValueTestSupport.h"

namespace {

using namespace valuetest;

TEST(clsMultiVarTypedAdds, AddTextRemovesOnlyAMatchingPairOfQuotes) {
    struct Case {
        const char* value;
        const char* stored;
    };
    // A single matching pair of outer quotes is removed after outer blanks are trimmed; for
    // example " \"a'\" " gives a'. Without a matching pair the value keeps its blanks ("  x  "),
    // and mismatched quotes stay. A lone quote counts as both ends and gives an empty text.
    const Case cases[] = {
        {"' x '", " x "},   {"  x  ", "  x  "}, {"\"", ""},         {"''", ""},
        {" \"a'\" ", "a'"}, {"'a\"", "'a\""},   {"'a' b'", "a' b"}, {"", ""},
    };
    for (const Case& c : cases) {
        clsMultiVar vars;
        EXPECT_EQ(S(vars.AddText(U(" name "), U(c.value), false)), "");
        EXPECT_EQ(S(At(vars, 0).Text), c.stored) << c.value;
        EXPECT_EQ(S(At(vars, 0).Name), "name");
        EXPECT_EQ(S(At(vars, 0).NameKey), "NAME");
    }
}

TEST(clsMultiVarTypedAdds, AddsAppendAndReplacesChangeInPlace) {
    clsMultiVar vars;
    EXPECT_EQ(S(vars.AddInteger(U("n"), 1, false)), "");
    // AddIntegerText reads hex with blanks around it: 0x1F gives 31. The text parser instead keeps
    // "0x1F" as text.
    EXPECT_EQ(S(vars.AddIntegerText(U("n"), U(" 0x1F "), false)), "");
    // An empty number text still stores a vtNumber item.
    EXPECT_EQ(S(vars.AddNumberText(U("r"), U(""), false)), "");
    ASSERT_EQ(vars.VarContainer.size(), 3u);
    EXPECT_EQ(At(vars, 1).Integer, 31);
    EXPECT_EQ(At(vars, 2).Type, vtNumber);

    // " N " is trimmed and matches the first "n" only. The stored name becomes "N", and the second
    // "n" keeps 31.
    EXPECT_EQ(S(vars.SetInteger(U(" N "), 5)), "");
    ASSERT_EQ(vars.VarContainer.size(), 3u);
    EXPECT_EQ(At(vars, 0).Integer, 5);
    EXPECT_EQ(S(At(vars, 0).Name), "N");
    EXPECT_EQ(At(vars, 1).Integer, 31);

    // With no match, SetNumberText appends at index 3.
    EXPECT_EQ(S(vars.SetNumberText(U("new"), U("2.5"))), "");
    EXPECT_EQ(At(vars, 3).Number, 2.5);

    // Every Set*Text method refuses a name of only blanks, and the count check below shows nothing
    // was appended.
    for (auto set : {&clsMultiVar::SetText, &clsMultiVar::SetIntegerText, &clsMultiVar::SetNumberText,
                     &clsMultiVar::SetArrayText, &clsMultiVar::SetQuotedText, &clsMultiVar::SetListText}) {
        EXPECT_EQ(S((vars.*set)(U(" \t"), U("1"))), "Variable Name was blank.");
    }
    EXPECT_EQ(S(vars.SetInteger(U(""), 1)), "Variable Name was blank.");
    EXPECT_EQ(vars.VarContainer.size(), 4u);

    EXPECT_EQ(S(vars.AddText(U("a;b"), U("v"), false)),
              "Invalid Variable Name: a;b; Variable Names cannot contain the following: \",',$,{,},;");
    // With the last flag true, AddText skips the name check and stores "a;b".
    EXPECT_EQ(S(vars.AddText(U("a;b"), U("v"), true)), "");
    // AddQuotedText trims both the name and the value; the name keeps its quotes.
    EXPECT_EQ(S(vars.AddQuotedText(U(" 'q' "), U("  v  "))), "");
    EXPECT_EQ(S(At(vars, 5).Name), "'q'");
    EXPECT_EQ(S(At(vars, 5).Text), "v");
    EXPECT_EQ(vars.VarContainer.size(), 6u);
}

TEST(clsMultiVarTypedAdds, SetTextReplacesAnotherTypeUnderTheCallersName) {
    clsMultiVar vars;
    vars.AddArrayText(U("Tags"), U("{a; b}"), false);
    vars.AddInteger(U("after"), 1, false);
    // The match ignores case, and the item keeps its position. The type changes to text, the array
    // is dropped, the caller's spelling becomes the name, and the quotes around 'plain' are
    // removed.
    EXPECT_EQ(S(vars.SetText(U("TAGS"), U("'plain'"))), "");
    ASSERT_EQ(vars.VarContainer.size(), 2u);
    EXPECT_EQ(At(vars, 0).Type, vtText);
    EXPECT_EQ(At(vars, 0).Array, nullptr);
    EXPECT_EQ(S(At(vars, 0).Name), "TAGS");
    EXPECT_EQ(S(At(vars, 0).Text), "plain");
}

TEST(clsMultiVarTypedAdds, ArrayTexts) {
    clsMultiVar vars;
    // "{ }" gives an allocated empty array, while an empty text leaves Array null.
    EXPECT_EQ(S(vars.AddArrayText(U("e"), U("{ }"), false)), "");
    ASSERT_NE(At(vars, 0).Array, nullptr);
    EXPECT_TRUE(At(vars, 0).Array->VarContainer.empty());
    EXPECT_EQ(S(vars.AddArrayText(U("none"), U(""), false)), "");
    EXPECT_EQ(At(vars, 1).Array, nullptr);
    // Without curly brackets at both ends the error names the variable, or omits the name when it
    // is blank. An inner parse error is passed through, and none of these three calls appends.
    EXPECT_EQ(S(vars.AddArrayText(U("X"), U("a=1"), false)),
              "Start and End Curly Brackets not found for Array Variable named X.");
    EXPECT_EQ(S(vars.AddArrayText(U(""), U("{a=1"), false)),
              "Start and End Curly Brackets not found for Array Variable.");
    EXPECT_EQ(S(vars.AddArrayText(U("p"), U("{a='x}"), false)),
              "Ending Quote not Found for Variable named a.");
    EXPECT_EQ(vars.VarContainer.size(), 2u);

    // Inside the array a repeated name replaces the earlier item, while unnamed duplicates are
    // both kept.
    EXPECT_EQ(S(vars.AddArrayText(U("byName"), U("{a=1; a=2}"), false)), "");
    EXPECT_EQ(S(At(vars, 2).GetAsText()), "{a=2}");
    EXPECT_EQ(S(vars.AddArrayText(U("unnamed"), U("{1; 1}"), false)), "");
    EXPECT_EQ(S(At(vars, 3).GetAsText()), "{1; 1}");

    EXPECT_EQ(S(vars.SetArrayText(U("byName"), U("{}"))), "");
    ASSERT_NE(At(vars, 2).Array, nullptr);
    EXPECT_TRUE(At(vars, 2).Array->VarContainer.empty());
    EXPECT_EQ(S(vars.SetArrayText(U("byName"), U("x"))),
              "Start and End Curly Brackets not found for Array Variable named byName.");
    // A parse error in place keeps what was read before it.
    EXPECT_EQ(S(vars.SetArrayText(U("byName"), U("{a=1; b='x}"))),
              "Ending Quote not Found for Variable named b.");
    // The item still holds a=1, read before the failing b.
    EXPECT_EQ(S(At(vars, 2).GetAsText()), "{a=1}");
    // On a new name a failed parse appends nothing, but an empty text appends an item with a
    // non-null Array, unlike AddArrayText.
    EXPECT_EQ(S(vars.SetArrayText(U("fresh"), U("{a=1; b='x}"))),
              "Ending Quote not Found for Variable named b.");
    EXPECT_EQ(vars.VarContainer.size(), 4u);
    EXPECT_EQ(S(vars.SetArrayText(U("fresh"), U(""))), "");
    ASSERT_EQ(vars.VarContainer.size(), 5u);
    EXPECT_NE(At(vars, 4).Array, nullptr);
}

TEST(clsMultiVarTypedAdds, ListsAndArraysAdoptedOrCopied) {
    clsMultiVar vars;
    UniStringList* list = NewList({"a"});
    // With the last flag true the item holds the caller's list itself, so a change through either
    // pointer shows on both.
    EXPECT_EQ(S(vars.AddList(U("adopted"), list, false, true)), "");
    EXPECT_EQ(At(vars, 0).List, list);
    At(vars, 0).List->Add(U("b"));
    EXPECT_EQ(list->Items.size(), 2u);

    EXPECT_EQ(S(vars.AddList(U("copied"), list, false, false)), "");
    EXPECT_NE(At(vars, 1).List, list);
    EXPECT_EQ(S(At(vars, 1).GetAsText()), "a\rb");
    // A null list with adopting on adds nothing; with adopting off it adds an item holding an
    // empty list.
    EXPECT_EQ(S(vars.AddList(U("null"), nullptr, false, true)), "");
    EXPECT_EQ(vars.VarContainer.size(), 2u);
    EXPECT_EQ(S(vars.AddList(U("null"), nullptr, false, false)), "");
    ASSERT_EQ(vars.VarContainer.size(), 3u);
    EXPECT_TRUE(At(vars, 2).List->Items.empty());

    auto* array = new clsMultiVar;
    array->AddInteger(U("x"), 1, false);
    EXPECT_EQ(S(vars.AddArray(U("arr"), array, false, true)), "");
    EXPECT_EQ(At(vars, 3).Array, array);
    EXPECT_EQ(S(vars.AddArray(U("copy"), array, false, false)), "");
    EXPECT_NE(At(vars, 4).Array, array);
    // A null array with adopting off adds nothing, unlike a null list.
    EXPECT_EQ(S(vars.AddArray(U("none"), nullptr, false, false)), "");
    EXPECT_EQ(vars.VarContainer.size(), 5u);

    // CR LF, CR and LF each end a line, and the trailing LF leaves an empty fourth item.
    EXPECT_EQ(S(vars.AddListText(U("lines"), U("x\r\ny\rz\n"), false)), "");
    EXPECT_EQ(At(vars, 5).List->Items.size(), 4u);
    // SetListText refills the adopted list object in place rather than replacing its pointer.
    EXPECT_EQ(S(vars.SetListText(U("adopted"), U("p\nq"))), "");
    EXPECT_EQ(At(vars, 0).List, list);
    EXPECT_EQ(S(At(vars, 0).GetAsText()), "p\rq");
    // Setting a list text on an array item turns it into a list and drops the array.
    EXPECT_EQ(S(vars.SetListText(U("arr"), U("only"))), "");
    EXPECT_EQ(At(vars, 3).Type, vtList);
    EXPECT_EQ(At(vars, 3).Array, nullptr);
    EXPECT_EQ(S(vars.SetListText(U("new"), U(""))), "");
    EXPECT_EQ(vars.VarContainer.size(), 7u);
}

TEST(clsMultiVarTypedAdds, SetParsedValueWithoutValueClearsKeepingType) {
    clsMultiVar vars;
    vars.AddNumber(U("n"), 2.5, false);
    vars.AddArrayText(U("a"), U("{x}"), false);
    // A blank value clears a matched item but keeps its type: the number becomes 0, and the array
    // pointer becomes null with the name kept. A blank value for a missing name adds nothing.
    EXPECT_EQ(S(vars.SetParsedValue(U("n"), U("  "))), "");
    EXPECT_EQ(S(vars.SetParsedValue(U("a"), U(""))), "");
    EXPECT_EQ(S(vars.SetParsedValue(U("missing"), U(""))), "");
    EXPECT_EQ(S(vars.SetParsedValue(U(""), U("1"))), "Variable Name was blank.");
    ASSERT_EQ(vars.VarContainer.size(), 2u);
    EXPECT_EQ(At(vars, 0).Type, vtNumber);
    EXPECT_EQ(At(vars, 0).Number, 0);
    EXPECT_EQ(At(vars, 1).Type, vtArray);
    EXPECT_EQ(At(vars, 1).Array, nullptr);
    EXPECT_EQ(S(At(vars, 1).Name), "a");
}

}  // namespace
