/*
 * Tests clsMultiVar, which keeps clsSingleVar values in insertion order in VarContainer. Lookups
 * trim the query, ignore case and take the first match. The cases also check the name rules in
 * CheckVariableName and Add, the messages Rename returns, IsEqual comparing regardless of order,
 * and deep copies on assignment. Errors come back as text, which is empty on success.
 */
#include "text/clsMultiVar.h"

#include <gtest/gtest.h>

#include "ValueTestSupport.h"

namespace {

using namespace valuetest;

// Suffix expected after the offending name in every invalid-name message.
const char* const kInvalidTail = "; Variable Names cannot contain the following: \",',$,{,},;";

TEST(clsMultiVar, FindByTrimmedCaseInsensitiveNameFirstMatchWins) {
    clsMultiVar vars;
    vars.AddText(U("Subject"), U("one"), false);
    vars.AddText(U("subject"), U("two"), false);
    clsSingleVar blank = TextVar(" x", "hidden");
    // Add with true stores " x" without checking the name and returns empty text.
    EXPECT_EQ(S(vars.Add(&blank, true)), "");

    clsMultiVar::iterator found;
    // The iterator points at the stored element, so writing through it changes item 0.
    ASSERT_TRUE(vars.Find(U("  SUBJECT\t"), &found));
    EXPECT_EQ(S(found->Text), "one");
    found->Text = U("changed");
    EXPECT_EQ(S(At(vars, 0).Text), "changed");
    // The stored name keeps its blank, so no trimmed lookup reaches it.
    EXPECT_FALSE(vars.Find(U(" x"), nullptr));
    EXPECT_EQ(S(At(vars, 2).Name), " x");

    // Remove trims the name and drops only the first match, "Subject". An empty or unknown name
    // removes nothing.
    vars.Remove(U(" subject "));
    ASSERT_EQ(vars.VarContainer.size(), 2u);
    EXPECT_EQ(S(At(vars, 0).Text), "two");
    vars.Remove(U(""));
    vars.Remove(U("absent"));
    EXPECT_EQ(vars.VarContainer.size(), 2u);
    vars.Clear();
    EXPECT_TRUE(vars.VarContainer.empty());
}

// Character checks run on the untrimmed name and quote it verbatim. The duplicate check ignores
// case and runs only when its flag is true. An empty name and "x = y, z" pass.
TEST(clsMultiVar, NameRules) {
    clsMultiVar vars;
    vars.AddInteger(U("a"), 1, false);
    struct Case {
        const char* name;
        bool duplicate;
        std::string error;
    };
    const Case cases[] = {
        {"a;b", false, std::string("Invalid Variable Name: a;b") + kInvalidTail},
        {" $x ", false, std::string("Invalid Variable Name:  $x ") + kInvalidTail},
        {"{", false, std::string("Invalid Variable Name: {") + kInvalidTail},
        {"it's", false, std::string("Invalid Variable Name: it's") + kInvalidTail},
        {"A", true, "Duplicate Variable Name: A"},
        {"A", false, ""},
        {"", true, ""},
        {"x = y, z", true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(CheckVariableName(&vars, U(c.name), c.duplicate)), c.error) << c.name;

    clsSingleVar bad = TextVar("a;b", "v");
    // Add with false runs the name check and adds nothing on failure. With true it stores the
    // invalid name, but a null value is refused with a message.
    EXPECT_EQ(S(vars.Add(&bad, false)), std::string("Invalid Variable Name: a;b") + kInvalidTail);
    EXPECT_EQ(vars.VarContainer.size(), 1u);
    EXPECT_EQ(S(vars.Add(&bad, true)), "");
    EXPECT_EQ(S(vars.Add(nullptr, true)), "Variable Value is NULL.");
    EXPECT_EQ(vars.VarContainer.size(), 2u);
}

TEST(clsMultiVar, Rename) {
    clsMultiVar vars;
    vars.AddInteger(U("a"), 1, false);
    vars.AddInteger(U("b"), 2, false);
    // With the flag true, the new name is trimmed and compared without case, so " B " clashes with
    // "b". The message still quotes the name as given.
    EXPECT_EQ(S(vars.Rename(U("a"), U("A"), true)), "There is already a variable named A.");
    EXPECT_EQ(S(vars.Rename(U("a"), U(" B "), true)), "There is already a variable named  B .");
    EXPECT_EQ(S(vars.Rename(U("zz"), U("c"), false)), "A variable named zz was not found.");
    // The stored name is trimmed to "A".
    EXPECT_EQ(S(vars.Rename(U("a"), U(" A "), false)), "");
    EXPECT_EQ(S(At(vars, 0).Name), "A");
    // With true, Rename accepts a name with ';', and NameKey holds the name in upper case.
    EXPECT_EQ(S(vars.Rename(U("A"), U("bad;name"), true)), "");
    EXPECT_EQ(S(At(vars, 0).NameKey), "BAD;NAME");
}

// ab and ba are equal although their order differs and "a" is integer 1 in one but text "1" in the
// other. Names must match in case. With two unnamed items, the lookup by empty name finds the
// first item both times, so 2 meets 1 and even an exact copy compares unequal.
TEST(clsMultiVar, IsEqualIgnoresOrderButMatchesFirstOfAName) {
    clsMultiVar ab;
    ab.AddInteger(U("a"), 1, false);
    ab.AddInteger(U("b"), 2, false);
    clsMultiVar ba;
    ba.AddInteger(U("b"), 2, false);
    ba.AddText(U("a"), U("1"), false);
    EXPECT_TRUE(ab.IsEqual(ba));

    clsMultiVar lower;
    lower.AddInteger(U("a"), 1, false);
    clsMultiVar upper;
    upper.AddInteger(U("A"), 1, false);
    EXPECT_FALSE(lower.IsEqual(upper));

    clsMultiVar unnamed;
    unnamed.AddInteger(U(""), 1, false);
    unnamed.AddInteger(U(""), 2, false);
    clsMultiVar same(unnamed);
    EXPECT_FALSE(unnamed.IsEqual(same));
    EXPECT_FALSE(ab.IsEqual(lower));
}

TEST(clsMultiVar, AssignCopiesDeeplyAndSurvivesAliasing) {
    clsMultiVar source;
    source.AddArrayText(U("arr"), U("{x=1; y={z=2}}"), false);
    source.AddList(U("l"), NewList({"a"}), false, true);

    clsMultiVar target;
    target.AddText(U("old"), U("gone"), false);
    // Assignment replaces "old" and copies deeply: the Array and List pointers differ from the
    // source's.
    target = source;
    EXPECT_TRUE(target.IsEqual(source));
    EXPECT_NE(At(target, 0).Array, At(source, 0).Array);
    EXPECT_NE(At(target, 1).List, At(source, 1).List);

    target = target;
    EXPECT_EQ(target.VarContainer.size(), 2u);
    // A collection assigned from one of its own nested collections.
    target = *At(target, 0).Array;
    EXPECT_EQ(S(At(target, 1).GetAsText()), "{z=2}");
}

}  // namespace
