#include <string>

#include "FunctionsTestSupport.h"
#include "functions/CleanContainers.h"
#include "functions/CleanEmailAddresses.h"
#include "message/EmailAddress.h"

using namespace functions_test;

namespace {

using Lines = std::vector<std::string>;

UniStringList List(const Lines& lines) {
    UniStringList list;
    for (const std::string& line : lines) list.Add(U(line));
    return list;
}

// What the address check makes of one address: the valid form, or "!" and the invalid output.
std::string Checked(const std::string& address) {
    UniString valid, invalid;
    CleanOneEmailAddress(U(address), &valid, &invalid);
    return valid.Length > 0 ? Utf8(valid) : "!" + Utf8(invalid);
}

class AddressListTest : public FunctionsTest {
protected:
    // Runs the sorting; answers the valid entries and, after them, the problems with "!" in front.
    static Lines Clean(const Lines& input) {
        UniStringList in = List(input), valid = List({"stale"}), problems = List({"stale"});
        CleanEmailAddresses(&in, &valid, &problems);
        Lines out = Items(valid);
        for (const std::string& problem : Items(problems)) out.push_back("!" + problem);
        return out;
    }
};

// Each entry is menu text: sub-menu names before a ">", a caption before a ";". What the menu hands
// back (the value, else the caption) is checked as a send checks its recipient; an entry that makes
// no item, or that the menu would cut inside a quoted name or comment, is reported.
TEST_F(AddressListTest, EntriesAreReadAsTheMenuReadsThem) {
    const std::string pat = Checked("Pat Smith <pat@example.com>");
    ASSERT_EQ(pat.rfind("Pat", 0), 0u);
    struct Case {
        std::string entry;
        Lines expected;
    } cases[] = {
        {"Pat Smith <pat@example.com>", {pat}},
        {"a@example.com;", {"a@example.com"}},
        {" <a@example.com> ", {"<a@example.com>"}},
        {"<a@example.com", {"<a@example.com>"}},
        {"a@example.com; b@example.com", {"a@example.com;b@example.com"}},
        {"Team>Pat;pat@example.com (Pat)", {"Team>Pat;<pat@example.com> (Pat)"}},
        {"x> y@example.com", {"x>y@example.com"}},
        {"<a> b> c@example.com", {"<a> b>c@example.com"}},
        {"x> not an address", {"!x>not an address"}},
        {"not an address", {"!not an address"}},
        {"a@example.com, b", {"!a@example.com, b"}},
        {"", {}},
        {"  ", {}},
        // No item to pick, or one the menu would cut out of a quoted name or comment: reported.
        {"a@example.com>", {"!a@example.com>"}},
        {"Sales>", {"!Sales>"}},
        {";a@example.com", {"!;a@example.com"}},
        {"\"Doe; Pat\" <pat@example.com>", {"!\"Doe; Pat\" <pat@example.com>"}},
        {"\"a > b\" <c1@example.com>", {"!\"a > b\" <c1@example.com>"}},
        {"(x; y>) c@example.com", {"!(x; y>) c@example.com"}},
        // A ";" at the end leaves the caption as the pick.
        {"x>Pat <a@example.com>;", {"x>Pat <a@example.com>"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Clean({c.entry}), c.expected) << c.entry;

    // Order is kept; valid entries first, then the problems.
    EXPECT_EQ(Clean({"b@example.com", "bad", "a@example.com"}),
              (Lines{Checked("b@example.com"), Checked("a@example.com"), Checked("bad")}));
}

// Unchecked, what the menu hands back is offered as it stands unless a send would refuse it: it must
// still be one path for the commands.
TEST_F(AddressListTest, ValidationSwitchedOff) {
    gPrefs.SetBoolean(UniString(u"DisableEmailValidation"), true);
    EXPECT_EQ(Clean({"postmaster", "", " a..b@x ", "x> y", "a@x.org, b@y.org", "Pat:a@x.org"}),
              (Lines{"postmaster", "a..b@x", "x>y", "!a@x.org, b@y.org", "!Pat:a@x.org"}));
}

TEST_F(AddressListTest, MissingLists) {
    UniStringList in = List({"a@example.com"}), valid, problems;
    CleanEmailAddresses(&in, &valid, nullptr);
    EXPECT_TRUE(valid.Items.empty());
    CleanEmailAddresses(nullptr, &valid, &problems);
    CleanEmailAddresses(&in, nullptr, &problems);
    EXPECT_EQ(Items(problems), (Lines{"ERROR: CleanEmailAddresses: Memory not allocated!",
                                      "ERROR: CleanEmailAddresses: Memory not allocated!"}));
}

class ContainerListTest : public FunctionsTest {
protected:
    static Lines Clean(const Lines& input) {
        UniStringList in = List(input), containers = List({"stale"}), problems = List({"stale"});
        fmx::ExprEnvHolder environment;
        hostsim::Host::CurrentEnvironment(environment.get());
        CleanContainers(&in, &containers, &problems, *environment);
        Lines out = Items(containers);
        for (const std::string& problem : Items(problems)) out.push_back("!" + problem);
        return out;
    }
};

TEST_F(ContainerListTest, OnlyFilledContainersStay) {
    auto& host = hostsim::Host::Instance();
    host.SetLayoutTable("Photos");
    ASSERT_EQ(host.SetContainerFromStreams("Photos::Picture", {{"JPEG", "x"}}, "p.jpg"), "");
    ASSERT_EQ(host.SetContainerFromStreams("Photos::Blank", {}), "");
    ASSERT_EQ(host.SetValue("Photos::Caption", fmx::kDTText, "a caption"), "");
    host.SetContainerReference("Other::Ref", "filewin:/C:/a.pdf");
    // Quotes and backslashes in a name stay inside the text of the look-up.
    ASSERT_EQ(host.SetContainerFromStreams("Photos::Odd \"name\" \\ here", {{"PDF ", "x"}}), "");

    EXPECT_EQ(Clean({"Picture", "Caption", "", "Blank", "Nothing", "Other::Ref", "Odd \"name\" \\ here"}),
              (Lines{"Picture", "Other::Ref", "Odd \"name\" \\ here", "!Field was not a container: Caption",
                     "!Container was empty: Blank"}));

    // Entries are not trimmed.
    EXPECT_EQ(Clean({" Picture"}), Lines{});
}

TEST_F(ContainerListTest, MissingLists) {
    fmx::ExprEnvHolder environment;
    UniStringList in = List({"Picture"}), containers, problems;
    CleanContainers(&in, &containers, nullptr, *environment);
    CleanContainers(nullptr, &containers, &problems, *environment);
    EXPECT_EQ(Items(problems), Lines{"ERROR: CleanContainers: Memory not allocated!"});
}

}  // namespace
