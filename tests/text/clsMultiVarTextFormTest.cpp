/*
 * Tests the text form of a clsMultiVar value set. ParseVariablesString reads one delimited string,
 * ParseVariablesText reads a UniStringList line by line, and WriteVariablesText writes one line
 * per item. Each read returns an error text, and the tests expect it to be empty on success. The
 * tests check a worked example written and read back unchanged, each parser error text with the
 * count of items stored before it, which value shapes become integers or numbers, how the scanner
 * treats brackets, quotes and blank lines, the 32-level nesting limit, and lines in the earlier
 * escaping form. Round trips join the written lines with CR LF and split them again, so a line
 * break that leaks out of its quotes changes the line count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ValueTestSupport.h"
#include "text/UniStringList.h"
#include "text/clsMultiVar.h"

namespace {

using namespace valuetest;

// Reads lines the way the preference store reads its main files: one item per line, named items
// appended, a repeated name an error.
UniString ReadLines(clsMultiVar* vars, const std::vector<std::string>& lines) {
    UniStringList list;
    for (const std::string& line : lines) list.Add(U(line.c_str()));
    // The result is the parser's error text; the callers compare it against an empty text for
    // success.
    return ParseVariablesText(vars, &list, true, false, true);
}

// Writes with both flags true, the form the round trips use. Lists are left out and texts are
// quoted, which WriterFormsOfOtherTypes contrasts with other flag values.
std::vector<std::string> WriteLines(const clsMultiVar& vars) {
    UniStringList lines;
    WriteVariablesText(vars, &lines, true, true);
    std::vector<std::string> out;
    for (const UniString& line : lines.Items) out.push_back(S(line));
    return out;
}

TEST(ValueTextForm, WorkedExampleParsesWritesAndReadsBack) {
    clsMultiVar vars;
    // All flags are false, so a repeated name would replace an earlier item rather than fail; here
    // every name differs. The trailing 7 has no name and becomes an unnamed integer.
    ASSERT_EQ(S(ParseVariablesString(&vars,
                                     U("Subject=\"Hi \\\"there\\\"\"; Count=3; Ratio=.5; When=12/24/2020; "
                                       "Tags={red; \"big one\"; n=2}; Note=first; 7"),
                                     false, false, false)),
              "");
    ASSERT_EQ(vars.VarContainer.size(), 7u);
    struct Expected {
        const char* name;
        enumVarType type;
        const char* text;
    };
    // Text forms in this table: escaped quotes in Subject come out plain, .5 prints with four
    // decimals, the slashed date stays text, and the array prints its items unquoted.
    const Expected expected[] = {
        {"Subject", vtText, "Hi \"there\""},
        {"Count", vtInteger, "3"},
        {"Ratio", vtNumber, "0.5000"},
        {"When", vtText, "12/24/2020"},
        {"Tags", vtArray, "{red; big one; n=2}"},
        {"Note", vtText, "first"},
        {"", vtInteger, "7"},
    };
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(S(At(vars, i).Name), expected[i].name) << i;
        EXPECT_EQ(At(vars, i).Type, expected[i].type) << i;
        EXPECT_EQ(S(At(vars, i).GetAsText()), expected[i].text) << i;
    }
    // Inside the array, n=2 keeps the integer type, just as a top-level value would.
    const clsMultiVar& tags = *At(vars, 4).Array;
    EXPECT_EQ(At(tags, 2).Type, vtInteger);

    // The writer quotes every text, including the date and each array item, escapes inner double
    // quotes with backslashes, and writes the unnamed integer bare.
    const std::vector<std::string> lines = WriteLines(vars);
    EXPECT_EQ(lines, (std::vector<std::string>{"Subject=\"Hi \\\"there\\\"\"", "Count=3", "Ratio=0.5000",
                                               "When=\"12/24/2020\"", "Tags={\"red\"; \"big one\"; n=2}",
                                               "Note=\"first\"", "7"}));

    // Reading the written lines back must give the same names, types and texts as the first parse.
    clsMultiVar back;
    ASSERT_EQ(S(ReadLines(&back, lines)), "");
    ASSERT_EQ(back.VarContainer.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(S(At(back, i).Name), expected[i].name) << i;
        EXPECT_EQ(At(back, i).Type, expected[i].type) << i;
        EXPECT_EQ(S(At(back, i).GetAsText()), expected[i].text) << i;
    }
}

// One parser failure: the input, the addNew flag passed to ParseVariablesString, and the exact
// expected error text.
struct ErrorCase {
    const char* text;
    bool addNew;
    const char* error;
    std::size_t stored;  // items stored before the error
};

TEST(ValueTextForm, ParserErrorTexts) {
    // The parser appends this list of forbidden characters after any invalid-name message, so the
    // loop adds it to each expected text that starts with "Invalid".
    const std::string invalid = "; Variable Names cannot contain the following: \",',$,{,},;";
    // Unnamed messages quote the start of the value. The duplicate error appears only with addNew
    // true and names the later spelling "A", because names match regardless of case.
    const ErrorCase cases[] = {
        {"Note='a;b'", false, "Ending Quote not Found for Variable named Note.", 0},
        {"x=1; 'a;b'", false, "Ending Quote not Found for Unnamed Variable 'a.", 1},
        {"Tags={x", false,
         "The number of closing Curly Brackets does not Match the number of opening Curly Brackets for "
         "Variable "
         "named Tags.",
         0},
        {"{x", false,
         "The number of closing Curly Brackets does not Match the number of opening Curly Brackets for "
         "Unnamed "
         "Variable {x .",
         0},
        {"a='x' y", false, "Expected a Semicolon after the Value for the Variable named a.", 0},
        {"'x' y", false, "Expected a Delimiter after the Value 'x'.", 0},
        {"a='x'=5", false, "Unexpected Equals after the Value for the Variable named a.", 0},
        {"a=1; A=2", true, "Duplicate Variable Name: A", 1},
        {"a$b=1", false, "Invalid Variable Name: a$b", 0},
        {"a= \"x", false, "Ending Quote Not Found or Not Matched for String Variable named a.", 0},
        {"a= {x", false, "Closing Curly Bracket Not Found for Array Variable named a.", 0},
        // A value behind the mark takes no second one and becomes no name.
        {"x=1; $=\"a\\nb\"='v'", false, "Expected a Delimiter after the Value \"a\nb\".", 1},
        {"$='a'$=1", false, "Expected a Delimiter after the Value 'a'.", 0},
    };
    for (const ErrorCase& c : cases) {
        clsMultiVar vars;
        std::string expected = c.error;
        // rfind at position 0 serves as a starts-with test.
        if (expected.rfind("Invalid", 0) == 0) expected += invalid;
        EXPECT_EQ(S(ParseVariablesString(&vars, U(c.text), c.addNew, false, false)), expected) << c.text;
        // Items before the failing one stay stored; for example "x=1; 'a;b'" keeps x, so the count
        // is 1.
        EXPECT_EQ(vars.VarContainer.size(), c.stored) << c.text;
    }
}

// A number is an optional leading minus, digits and at most one dot. No dot gives vtInteger, and a
// dot gives vtNumber printed with four decimals. A plus sign, hex, an exponent, a second dot or a
// trailing minus leave text. Surrounding blanks are trimmed (" 42 " gives 42), and leading zeros
// drop ("007" gives 7).
TEST(ValueTextForm, NumberShapes) {
    struct Case {
        const char* value;
        enumVarType type;
        const char* text;
    };
    const Case cases[] = {
        {"-5", vtInteger, "-5"},    {"007", vtInteger, "7"},   {"-.5", vtNumber, "-0.5000"},
        {"1.", vtNumber, "1.0000"}, {".", vtNumber, "0.0000"}, {"1.2.3", vtText, "1.2.3"},
        {"0x1F", vtText, "0x1F"},   {"+5", vtText, "+5"},      {"-", vtText, "-"},
        {"1e5", vtText, "1e5"},     {"5-", vtText, "5-"},      {" 42 ", vtInteger, "42"},
    };
    for (const Case& c : cases) {
        clsMultiVar vars;
        // AddParsedValue and SetParsedValue must classify each shape the same way.
        ASSERT_EQ(S(vars.AddParsedValue(U("v"), U(c.value), false)), "") << c.value;
        EXPECT_EQ(At(vars, 0).Type, c.type) << c.value;
        EXPECT_EQ(S(At(vars, 0).GetAsText()), c.text) << c.value;
        clsMultiVar set;
        ASSERT_EQ(S(set.SetParsedValue(U("v"), U(c.value))), "") << c.value;
        EXPECT_EQ(At(set, 0).Type, c.type) << c.value;
    }
}

TEST(ValueTextForm, ScannerShapes) {
    clsMultiVar vars;
    ASSERT_EQ(S(ReadLines(&vars, {"a={x;", "  y}", "", "b=1;", "'x' = 5", "c=1=2", "d={}", "e=\"\"", "f="})),
              "");
    // Nine items from the trace: the array across two lines, an unnamed empty text for the blank
    // line, b=1, another unnamed empty text after b's semicolon, the quoted name 'x', c, d, e and
    // f.
    ASSERT_EQ(vars.VarContainer.size(), 9u);
    // A bracketed value runs over lines; an empty line and a line ending in a delimiter each add an
    // unnamed empty text.
    EXPECT_EQ(S(At(vars, 0).GetAsText()), "{x; y}");
    EXPECT_EQ(At(vars, 1).Type, vtText);
    EXPECT_EQ(S(At(vars, 1).Name), "");
    EXPECT_EQ(At(vars, 2).Integer, 1);
    EXPECT_EQ(At(vars, 3).Type, vtText);
    EXPECT_EQ(S(At(vars, 3).Name), "");
    // A quoted name makes a vtQuotedText whose value stays text even though it looks like an
    // integer.
    EXPECT_EQ(At(vars, 4).Type, vtQuotedText);
    EXPECT_EQ(S(At(vars, 4).Name), "'x'");
    EXPECT_EQ(S(At(vars, 4).Text), "5");
    // In an unquoted value only the first equals divides name from value, so the rest "1=2" is the
    // text.
    EXPECT_EQ(S(At(vars, 5).Text), "1=2");
    // "{}" yields an allocated empty array, not a null Array pointer.
    ASSERT_NE(At(vars, 6).Array, nullptr);
    EXPECT_TRUE(At(vars, 6).Array->VarContainer.empty());
    EXPECT_EQ(At(vars, 7).Type, vtText);
    EXPECT_EQ(At(vars, 8).Type, vtText);
    EXPECT_EQ(S(At(vars, 8).Name), "f");

    clsMultiVar quoted;
    // Unlike curly brackets, a double-quoted value cannot continue onto the next line in line
    // mode.
    EXPECT_EQ(S(ReadLines(&quoted, {"a=\"x", "y\""})), "Ending Quote not Found for Variable named a.");

    clsMultiVar replaced;
    // With addNew false, a case-insensitive name match replaces the earlier item in place, and the
    // stored name takes the later spelling.
    EXPECT_EQ(S(ParseVariablesString(&replaced, U("a=1; A=2"), false, false, false)), "");
    ASSERT_EQ(replaced.VarContainer.size(), 1u);
    EXPECT_EQ(S(At(replaced, 0).Name), "A");
    EXPECT_EQ(At(replaced, 0).Integer, 2);

    clsMultiVar commas;
    // With the fourth flag true, commas delimit items, and a backslash-escaped comma stays in the
    // value as a plain comma.
    EXPECT_EQ(S(ParseVariablesString(&commas, U("a=1, b=x\\,y"), true, true, false)), "");
    ASSERT_EQ(commas.VarContainer.size(), 2u);
    EXPECT_EQ(S(At(commas, 1).Text), "x,y");

    clsMultiVar blanks;
    // Empty input stores nothing, but input of only blanks stores one unnamed empty text.
    EXPECT_EQ(S(ParseVariablesString(&blanks, U(""), true, false, false)), "");
    EXPECT_TRUE(blanks.VarContainer.empty());
    EXPECT_EQ(S(ParseVariablesString(&blanks, U("  \t "), true, false, false)), "");
    ASSERT_EQ(blanks.VarContainer.size(), 1u);
    EXPECT_EQ(At(blanks, 0).Type, vtText);
    EXPECT_EQ(At(blanks, 0).Text.Length, 0);
    // An unquoted value keeps its inner blanks but not the one ending the last line.
    EXPECT_EQ(S(ParseVariablesString(&blanks, U("g=a  b"), true, false, false)), "");
    EXPECT_EQ(S(At(blanks, 1).Text), "a  b");
}

// Every text comes back exactly through the writer and the line-mode reader, even after the lines
// are joined with CR LF and split again as a file would be.
TEST(ValueTextForm, EveryTextRoundTripsThroughTheLineForm) {
    // Covers each delimiter, quote, backslash, bracket and mark character, CR and LF alone and
    // combined, characters outside the basic plane, and NUL units. The NUL entries are built with
    // explicit lengths, because construction from a pointer alone would stop at the first NUL.
    const std::u16string texts[] = {
        u"",
        u";",
        u"a;b",
        u"\\",
        u"ends\\",
        u"\\\\",
        u"a\\b",
        u"\"",
        u"'",
        u"'quoted'",
        u"\"dq\"",
        u"  padded\t ",
        u"a=b",
        u"{braces}",
        u"$",
        u"line1\r\nline2",
        u"\r",
        u"\n",
        u"\n\n",
        u"cr\rlf\n",
        u"\\r literal",
        u"\\n",
        u"x\\\r",
        u"\r\n  lead",
        u"\u00e9\u20ac\U0001F600",
        u";\\\r\n\"'{}$=,",
        std::u16string(u"nul\0in", 6),
        std::u16string(u"\0", 1),
    };
    // Each text is tried under a name "KeyN" and again without a name.
    for (bool named : {true, false}) {
        clsMultiVar vars;
        for (std::size_t i = 0; i < std::size(texts); ++i) {
            const std::string name = named ? "Key" + std::to_string(i) : "";
            clsSingleVar var = Named(name.c_str(), vtText);
            var.Text = U(texts[i]);
            vars.Add(&var, true);
        }
        UniStringList written;
        WriteVariablesText(vars, &written, true, true);
        UniStringList file;
        // Joining with CR LF and splitting again through AppendText mimics a saved file. A raw
        // line break in any written line would raise the line count and fail the next assert.
        file.AppendText(written.Join(leCRLF, UniString()));
        ASSERT_EQ(file.Items.size(), written.Items.size()) << "a line break escaped the quotes";

        clsMultiVar back;
        ASSERT_EQ(S(ParseVariablesText(&back, &file, true, false, true)), "")
            << S(file.Join(leCRLF, U("\n")));
        ASSERT_EQ(back.VarContainer.size(), std::size(texts));
        // The whole-set comparison is asserted only for the named pass; both passes then compare
        // item by item.
        if (named) {
            EXPECT_TRUE(back.IsEqual(vars));
        }
        for (std::size_t i = 0; i < std::size(texts); ++i) {
            EXPECT_EQ(At(back, i).Type, vtText) << i;
            EXPECT_TRUE(At(back, i).Name == At(vars, i).Name) << i;
            // UniString equality counts NUL units; a failure prints the written line.
            EXPECT_TRUE(At(back, i).Text == U(texts[i])) << S(file.Items[i]);
        }
    }
}

// Writes `vars` in the preference form, joins the lines with CR LF and splits them again as a file
// would be, and reads them back in line mode.
void ExpectRoundTrip(const clsMultiVar& vars) {
    UniStringList written;
    WriteVariablesText(vars, &written, true, true);
    UniStringList file;
    file.AppendText(written.Join(leCRLF, UniString()));
    ASSERT_EQ(file.Items.size(), written.Items.size()) << "a line break escaped the quotes";
    clsMultiVar back;
    ASSERT_EQ(S(ParseVariablesText(&back, &file, true, false, true)), "") << S(file.Join(leCRLF, U("\n")));
    ASSERT_EQ(back.VarContainer.size(), vars.VarContainer.size());
    for (std::size_t i = 0; i < vars.VarContainer.size(); ++i) {
        // Items are compared pairwise in order, and a failure shows the written line.
        EXPECT_TRUE(SameValue(At(back, i), At(vars, i))) << S(file.Items[i]);
    }
}

// Array items, the texts of quoted names and numbers of any precision come back as they were.
TEST(ValueTextForm, ArraysQuotedNamesAndNumbersRoundTrip) {
    const std::u16string texts[] = {
        u"", u";", u"a;b", u"\\", u"ends\\", u"\"", u"'", u"'q'", u"=", u"a=b", u"{", u"}", u"{x}",
        u"}{", std::u16string(u"a\0b", 3), u"line1\r\nline2", u"\n", u"\\r", u"\\(", u"$", u",", u"  padded ", u"\u00e9\u20ac",
    };
    clsMultiVar vars;
    // Both arrays go to AddArray with the last flag true. As ListsAndArraysAdoptedOrCopied shows,
    // that flag makes vars hold these pointers, so they are not deleted here.
    clsMultiVar* unnamed = new clsMultiVar;
    clsMultiVar* named = new clsMultiVar;
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        clsSingleVar item = Named("", vtText);
        item.Text = U(texts[i]);
        unnamed->Add(&item, true);
        // One item is reused: it is added unnamed first, then renamed "kN" and added to the named
        // array.
        item.SetName(U(("k" + std::to_string(i)).c_str()));
        named->Add(&item, true);
    }
    // An array inside an array, with a text that holds a bracket.
    clsMultiVar* inner = new clsMultiVar;
    inner->AddText(U("deep"), U("}\"{;"), false);
    inner->AddNumber(U("n"), 0.1, false);
    // "inner" nests an array with a number; "none" is an empty array.
    named->AddArray(U("inner"), inner, false, true);
    named->AddArray(U("none"), new clsMultiVar, false, true);
    // A quoted name inside an array may hold a curly bracket of its own.
    named->AddQuotedText(U("'a{'"), U("}"));
    vars.AddArray(U("unnamed"), unnamed, false, true);
    vars.AddArray(U("named"), named, false, true);
    // Quoted names keep a trimmed text; any other character comes back, in the name as well.
    for (const std::u16string& text : {u"x;y", u"\"q\"", u"'a", u"{b}", u"a\\b\\", u"two\r\nlines", u""}) {
        clsSingleVar quoted = Named("'q'", vtQuotedText);
        quoted.Text = U(text);
        vars.Add(&quoted, true);
    }
    // Quoted names with line breaks, at the top and inside an array, beside a backslash and an r.
    for (const char* name : {"'two\r\nlines'", "'a\rb'", "'\\r\n'", "'{\n}'"}) {
        clsSingleVar quoted = Named(name, vtQuotedText);
        quoted.Text = U("w");
        vars.Add(&quoted, true);
        // "named" is already held by vars, so these items reach the output inside that array.
        named->Add(&quoted, true);
    }
    // Names holding a semicolon, an inner apostrophe, a double-quoted name ending in a backslash,
    // brackets, and a closing bracket beside the old escape sequence.
    for (const char* name : {"'a;b'", "'it's'", "\"back\\\"", "'{x}'", "'}\\('"}) {
        clsSingleVar quoted = Named(name, vtQuotedText);
        quoted.Text = U("v");
        vars.Add(&quoted, true);
    }
    int count = 0;
    // Values that four decimals cannot hold, such as 1/3, -2.5e-7 and 1e300, must come back
    // unchanged.
    for (double number : {0.1, 1.0 / 3, -2.5e-7, 123456.78901234, 1e300, 0.5}) {
        vars.AddNumber(U(("n" + std::to_string(++count)).c_str()), number, true);
    }
    ExpectRoundTrip(vars);

    // Numbers that four decimals hold are written as before.
    clsMultiVar half;
    half.AddNumber(U("h"), 0.5, false);
    half.AddNumber(U("t"), 1.0 / 3, false);
    // 0.5 is still written with four decimals, while 1/3 gets the digits it needs,
    // 0.3333333333333333 here.
    EXPECT_EQ(WriteLines(half), (std::vector<std::string>{"h=0.5000", "t=0.3333333333333333"}));
}

// Curly brackets nest at most 32 levels; deeper input is refused at once, without deep recursion.
TEST(ValueTextForm, NestingHasALimit) {
    // Builds "X=" followed by depth opening and then depth closing curly brackets.
    auto nested = [](int depth) {
        return "X=" + std::string(static_cast<std::size_t>(depth), '{') + std::string(static_cast<std::size_t>(depth), '}');
    };
    clsMultiVar vars;
    // Exactly 32 levels is accepted.
    EXPECT_EQ(S(ReadLines(&vars, {nested(32)})), "");
    EXPECT_EQ(At(vars, 0).Type, vtArray);
    // Both 33 and 20000 levels give the same message, and the earlier "a=1" line stays stored.
    for (int depth : {33, 20000}) {
        clsMultiVar deep;
        EXPECT_EQ(S(ReadLines(&deep, {"a=1", nested(depth)})),
                  "Curly Brackets nest more than 32 levels deep for the Variable named X.");
        EXPECT_EQ(deep.VarContainer.size(), 1u);
    }
    clsMultiVar unnamed;
    // Forty unclosed brackets with no name give the unnamed form of the depth message, not a
    // bracket-count error.
    EXPECT_EQ(S(ParseVariablesString(&unnamed, U(std::string(40, '{').c_str()), false, false, false)),
              "Curly Brackets nest more than 32 levels deep for an Unnamed Variable.");
}

TEST(ValueTextForm, LinesInTheEarlierFormReadAsBefore) {
    struct Case {
        const char* line;
        std::u16string text;
    };
    // Without the mark, backslashes before other characters are kept, "\;" gives ";" and "\\"
    // gives "\". After the "$" mark, \r and \n become CR and LF; for example "two\\n" gives a
    // backslash followed by n.
    const Case cases[] = {
        {"a=\"x\\y\"", u"x\\y"},
        {"a=\"p\\;q\"", u"p;q"},
        {"a=\"two \\\\ one\"", u"two \\ one"},
        {"a=\"no\\nbreak\\r\"", u"no\\nbreak\\r"},
        {"a=plain \\n text", u"plain \\n text"},
        // The mark: only behind it are \r and \n line breaks.
        {"a$=\"one\\r\\ntwo\\\\n\"", u"one\r\ntwo\\n"},
        {"$=\"x\\ny\"", u"x\ny"},
        // \( and \) are curly brackets only behind the mark.
        {"a=\"\\(\\)\"", u"\\(\\)"},
        {"a$=\"\\(\\)\"", u"{}"},
    };
    for (const Case& c : cases) {
        clsMultiVar vars;
        ASSERT_EQ(S(ReadLines(&vars, {c.line})), "") << c.line;
        ASSERT_EQ(vars.VarContainer.size(), 1u) << c.line;
        EXPECT_EQ(At(vars, 0).Type, vtText) << c.line;
        EXPECT_TRUE(At(vars, 0).Text == U(c.text)) << c.line << " gave " << S(At(vars, 0).Text);
    }
    // A text without a line break carries no mark.
    clsMultiVar plain;
    // The writer adds the mark only when a text holds a line break.
    plain.AddText(U("plain"), U("no break"), false);
    EXPECT_EQ(WriteLines(plain), std::vector<std::string>{"plain=\"no break\""});
}

TEST(ValueTextForm, WriterFormsOfOtherTypes) {
    clsMultiVar vars;
    vars.AddList(U("skipped"), NewList({"a", "b"}), false, true);
    vars.AddInteger(U("i"), -3, false);
    vars.AddDateTime(U("d"), 0.5, false);
    vars.AddQuotedText(U("'q'"), U("v"));
    clsSingleVar empty = Named("e", vtEmpty);
    vars.Add(&empty, true);
    // With both flags true the list is skipped, the integer is written bare, the date-time 0.5
    // becomes date and time text, the quoted-text item is written unquoted, and the empty type
    // writes "e=".
    EXPECT_EQ(WriteLines(vars), (std::vector<std::string>{"i=-3", "d=12/30/1899 12:00:00", "'q'=v", "e="}));
    // Arrays in the earlier form read as before.
    clsMultiVar old;
    // An array in the unquoted earlier form keeps its text on reading; rewriting quotes each text
    // item, the nested array included.
    ASSERT_EQ(S(ReadLines(&old, {"Tags={red; big one; n=2; {x}}", "E={}"})), "");
    EXPECT_EQ(S(At(old, 0).GetAsText()), "{red; big one; n=2; {x}}");
    EXPECT_EQ(WriteLines(old), (std::vector<std::string>{"Tags={\"red\"; \"big one\"; n=2; {\"x\"}}", "E={}"}));

    UniStringList lines;
    // Five lines result from five items, so the writer replaces the stale contents rather than
    // appending to them.
    lines.Add(U("stale"));
    WriteVariablesText(vars, &lines, false, false);
    ASSERT_EQ(lines.Items.size(), 5u);
    // With both flags false the list is written, and its items are joined by CR.
    EXPECT_EQ(S(lines.Items[0]), "skipped=a\rb");
    // A null output list is passed; the test only requires the call to return.
    WriteVariablesText(vars, nullptr, true, true);

    clsMultiVar plain;
    plain.AddText(U("t"), U("a\"b"), false);
    // With the first flag false the text is written unquoted, and its double quote is left raw.
    WriteVariablesText(plain, &lines, false, true);
    EXPECT_EQ(S(lines.Items[0]), "t=a\"b");
}

}  // namespace
