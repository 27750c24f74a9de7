/*
 * Checks SubstituteMergeFields, which replaces each "<<name>>" or "&lt;&lt;name&gt;&gt;" in a text
 * with the value the simulated host calculates for it, along with MergeFieldExpression, which
 * turns a name into that calculation, and the per-line list form. The fixture gives the host a
 * layout table, user name, record number, fields and a local variable. Substitute runs a text
 * through the host's current environment, and HostText evaluates an expression directly so that
 * date and time results can be compared.
 */
#include "functions/MergeFields.h"

#include "HandlersSandbox.h"
#include "hostsim/TextForms.h"

using namespace handlers_test;

namespace {

class MergeFieldsTest : public HandlerTest {
protected:
    void SetUp() override {
        // The base SetUp resets the simulated host, so the values below must be set after it or
        // they would be wiped.
        HandlerTest::SetUp();
        hostsim::Host& host = hostsim::Host::Instance();
        host.SetLayoutTable("Contacts");
        host.SetUserName("Pat");
        host.SetRecordNumber(7);
        // SetValue answers empty text on success, which makes a failed set stop the test here.
        ASSERT_EQ(host.SetValue("Contacts::FirstName", 1, "Ann"), "");
        ASSERT_EQ(host.SetValue("Contacts::Notes", 1, "one\rtwo"), "");
        ASSERT_EQ(host.SetValue("Orders::Total", 2, "12.5"), "");
        ASSERT_EQ(host.SetValue("$greeting", 1, "Hi"), "");
    }

    std::string Substitute(const std::string& text) {
        auto environment = Environment();
        return Utf8(SubstituteMergeFields(gPluginVars, U(text), *environment));
    }

    // The host's own text of a calculation.
    std::string HostText(const std::string& expression) {
        auto environment = Environment();
        fmx::TextHolder text;
        std::u16string units = hostsim::Utf16(expression);
        text->AssignUnicode(units.c_str());
        fmx::DataHolder result;
        // Evaluate returns 0 when the calculation succeeds.
        EXPECT_EQ(environment->Evaluate(*text, *result), 0);
        const fmx::Text& answer = result->GetAsText();
        // The buffer is sized from the result's unit count, and GetUnicode is called only for a
        // non-empty result.
        std::u16string out(answer.GetSize(), u'\0');
        if (!out.empty()) answer.GetUnicode(out.data(), 0, static_cast<uint32_t>(out.size()));
        return hostsim::Utf8(out);
    }
};

// A bare name takes the layout table, and blanks inside the brackets are trimmed. "||" and "@@"
// give the user name and record number, while empty brackets give nothing. A lone "<<" stays as
// text, an unknown field gives "?", an unset variable gives empty text, and a CR inside a value
// comes out as CR LF.
TEST_F(MergeFieldsTest, FieldsAreReplacedByTheirValues) {
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {"Dear <<FirstName>>,", "Dear Ann,"},
        {"<<  Orders::Total  >> due", "12.5 due"},
        {"<<$greeting>> <<FirstName>>!", "Hi Ann!"},
        {"<<||>> on record <<@@>>", "Pat on record 7"},
        {"a<<>>b<<   >>c", "abc"},
        {"no fields here", "no fields here"},
        {"x << y and more", "x << y and more"},
        {"<<Nope>> and <<Contacts::Nope>>", "? and ?"},
        {"Notes: <<Notes>>.", "Notes: one\r\ntwo."},
        {"<<$missing>>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Substitute(c.text), c.result) << c.text;
    EXPECT_EQ(Substitute("<<//>>"), HostText("Get(CurrentDate)"));
    std::string before = HostText("Get(CurrentTime)");
    std::string time = Substitute("<<::>>");
    // The clock may tick between the two readings, so the substituted time may match the host's
    // time taken either before or after it.
    EXPECT_TRUE(time == before || time == HostText("Get(CurrentTime)")) << time;
}

// A value's line ends are those of a Body parameter: CR and CR LF each end one line (the host cuts its
// text at CR, so the LF of a pair begins the next piece). In one-line use each becomes one blank.
TEST_F(MergeFieldsTest, AValueOfSeveralLinesKeepsOneLineEndPerLine) {
    hostsim::Host& host = hostsim::Host::Instance();
    ASSERT_EQ(host.SetValue("Contacts::Pair", 1, "v1\r\nv2"), "");
    ASSERT_EQ(host.SetValue("Contacts::Mixed", 1, "a\rb\r\n\nc\nd"), "");
    struct Case {
        const char* text;
        const char* lines;
        const char* oneLine;
    } cases[] = {
        {"<<Pair>>", "v1\r\nv2", "v1 v2"},
        {"[<<Notes>>]", "[one\r\ntwo]", "[one two]"},
        // Only the LF right after a CR belongs to it; an LF of its own stays in the text.
        {"<<Mixed>>", "a\r\nb\r\n\nc\nd", "a b \nc\nd"},
    };
    auto environment = Environment();
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8(SubstituteMergeFields(gPluginVars, U(c.text), *environment)), c.lines) << c.text;
        // The fourth argument true asks for the one-line form, in which each line end becomes one
        // blank.
        EXPECT_EQ(Utf8(SubstituteMergeFields(gPluginVars, U(c.text), *environment, true)), c.oneLine) << c.text;
    }
}

TEST_F(MergeFieldsTest, EncodedBracketsAndMixedForms) {
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {"&lt;&lt;FirstName&gt;&gt;, welcome", "Ann, welcome"},
        {"&lt;&lt; FirstName &gt;&gt;&lt;&lt;Orders::Total&gt;&gt;", "Ann12.5"},
        // A plain field anywhere is handled first: an encoded one before it stays as it is.
        {"&lt;&lt;FirstName&gt;&gt; <<FirstName>>", "&lt;&lt;FirstName&gt;&gt; Ann"},
        // The text goes on right after whichever closer ended the field.
        {"<<FirstName&gt;&gt; and more", "Ann and more"},
        {"&lt;&lt;FirstName>> and more", "Ann and more"},
        {"&lt;&lt;FirstName", "&lt;&lt;FirstName"},
    };
    for (const auto& c : cases) EXPECT_EQ(Substitute(c.text), c.result) << c.text;
}

// A plain TEST without the host fixture, because MergeFieldExpression only builds text. The table
// is put in front of an unqualified name, or only "::" when the table is empty, while a "$" name
// passes through only when it is a single variable.
TEST(MergeFieldExpression, EachKindOfNameGivesItsCalculation) {
    struct Case {
        const char* name;
        const char* table;
        const char* expression;
    } cases[] = {
        {"//", "Contacts", "Get(CurrentDate)"},
        {"::", "Contacts", "Get(CurrentTime)"},
        {"||", "Contacts", "Get(UserName)"},
        {"@@", "Contacts", "Get(RecordNumber)"},
        {"FirstName", "Contacts", "GetField(\"Contacts::FirstName\")"},
        {"FirstName", "", "GetField(\"::FirstName\")"},
        {"Orders::Total", "Contacts", "GetField(\"Orders::Total\")"},
        {"$total", "Contacts", "$total"},
        {"$$Run::Count", "Contacts", "$$Run::Count"},
        {"$list[2]", "Contacts", "$list[2]"},
        // Quotes and backslashes stay inside the text literal.
        {"Nope\") & Get(UserName) & (\"x", "Contacts",
         "GetField(\"Contacts::Nope\\\") & Get(UserName) & (\\\"x\")"},
        {"A::B\\", "Contacts", "GetField(\"A::B\\\\\")"},
        // A "$" name that is more than a variable is not evaluated.
        {"$a & Get(UserName)", "Contacts", ""},
        {"$a;1", "Contacts", ""},
        {"$$$a", "Contacts", ""},
        {"$", "Contacts", ""},
        {"$list[x]", "Contacts", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(MergeFieldExpression(U(c.name), U(c.table))), c.expression) << c.name;
}

TEST_F(MergeFieldsTest, ANameCannotCarryACalculationOfItsOwn) {
    // Each name tries to close the quoted literal or add a second calculation, and each comes out
    // as "?" and never as the user name.
    const char* cases[] = {
        "<<Nope\") & Get(UserName) & (\"x>>",
        "<<Contacts::First\\\") & Get(UserName) & (\"Name>>",
        "<<$greeting & Get(UserName)>>",
        "<<$greeting; Get(UserName)>>",
        "<<$>>",
    };
    for (const char* text : cases) EXPECT_EQ(Substitute(text), "?") << text;
    // "$$greeting" is a global variable apart from the local "$greeting" set in SetUp, so it is
    // empty.
    EXPECT_EQ(Substitute("<<$$greeting>>"), "");  // a global variable that is not set
}

// Each line is substituted alone, so a field split across two lines stays unreplaced in both.
TEST_F(MergeFieldsTest, ListLinesAreSubstitutedEachOnItsOwn) {
    UniStringList lines;
    for (const char* line :
         {"Hi <<FirstName>>", "split <<First", "Name>> here", "&lt;&lt;FirstName&gt;&gt;", "plain"})
        lines.Add(U(line));
    auto environment = Environment();
    SubstituteMergeFieldsInList(gPluginVars, &lines, *environment);
    std::vector<std::string> out;
    for (const auto& line : lines.Items) out.push_back(Utf8(line));
    EXPECT_EQ(out, (std::vector<std::string>{"Hi Ann", "split <<First", "Name>> here", "Ann", "plain"}));

    // The scratch list is made once and kept.
    UniStringList* scratch = gPluginVars->MergeFieldList;
    ASSERT_NE(scratch, nullptr);
    Substitute("<<FirstName>>");
    EXPECT_EQ(gPluginVars->MergeFieldList, scratch);

    // A null list is accepted without effect, and a list holding one empty line keeps its one
    // item.
    SubstituteMergeFieldsInList(gPluginVars, nullptr, *environment);
    UniStringList blank;
    blank.Add(UniString());
    SubstituteMergeFieldsInList(gPluginVars, &blank, *environment);
    EXPECT_EQ(blank.Items.size(), 1u);
    // With no plug-in state the text comes back unchanged.
    EXPECT_EQ(Utf8(SubstituteMergeFields(nullptr, U("<<FirstName>>"), *environment)), "<<FirstName>>");
}

TEST_F(MergeFieldsTest, WithoutALayoutTableAnUnqualifiedNameIsLookedUpUnderNoTable) {
    hostsim::Host::Instance().SetLayoutTable("");
    // With no layout table the bare name is looked up as "::FirstName", which finds nothing, while
    // the qualified name still resolves.
    EXPECT_EQ(Substitute("<<FirstName>> / <<Contacts::FirstName>>"), "? / Ann");
}

}  // namespace
