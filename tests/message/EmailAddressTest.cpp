// Cleaning, balancing and splitting e-mail addresses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessageTestSupport.h"
#include "files/clsPrefs.h"
#include "message/EmailAddress.h"

using message_test::RunPython;

namespace {

UniString Text(const std::string& utf8) {
    return UniString(utf8.c_str(), ucsUTF8);
}
std::string Utf8(const UniString& text) {
    return text.ToAnsiString(ucsUTF8).Bytes();
}

struct Cleaned {
    std::string valid, invalid;
};

Cleaned Clean(const std::string& address) {
    UniString valid(u"stale"), invalid(u"stale");
    CleanOneEmailAddress(Text(address), &valid, &invalid);
    return {Utf8(valid), Utf8(invalid)};
}

// Switches address validation off for the length of a scope.
struct ValidationOff {
    ValidationOff() { gPrefs.SetBoolean(UniString(u"DisableEmailValidation"), true); }
    ~ValidationOff() { gPrefs.SetBoolean(UniString(u"DisableEmailValidation"), false); }
};

}  // namespace

TEST(CleanOneEmailAddress, NormalFormsCheckedByPython) {
    struct Case {
        std::string in, out, addrSpec;
    } cases[] = {
        {"a@b.com", "a@b.com", "a@b.com"},
        {"  <a@b.com>  ", "<a@b.com>", "a@b.com"},
        {"<a@b.com", "<a@b.com>", "a@b.com"},
        {"a@b.com>", "<a@b.com>", "a@b.com"},
        {"[a@b.com]", "[a@b.com]", ""},
        {"John Smith <john@example.com>", "John Smith <john@example.com>", "john@example.com"},
        {"John Smith<john@example.com>", "John Smith <john@example.com>", "john@example.com"},
        {"Smith, John <j@x.org>", "\"Smith, John\" <j@x.org>", "j@x.org"},
        {"José Núñez <j@x.org>", "\"José Núñez\" <j@x.org>", "j@x.org"},
        {"J. Smith 3rd <j@x.org>", "\"J. Smith 3rd\" <j@x.org>", "j@x.org"},
        {"(John Smith) <j@x.org>", "(John Smith) <j@x.org>", "j@x.org"},
        // Brackets that already pair up are the name as written.
        {"Pat (the boss) <pat@x.org>", "\"Pat (the boss)\" <pat@x.org>", "pat@x.org"},
        {"(c) Pat <pat@x.org>", "(c) Pat <pat@x.org>", "pat@x.org"},
        {"Pat \"P\" Doe <pat@x.org>", "\"Pat \\\"P\\\" Doe\" <pat@x.org>", "pat@x.org"},
        {"j@x.org (John Smith)", "<j@x.org> (John Smith)", "j@x.org"},
        {"j@x.org John", "<j@x.org> (John)", "j@x.org"},
        {"j@x.org \"Smith, John\"", "<j@x.org> (\"Smith, John\")", "j@x.org"},
        {"John j@x.org", "John <j@x.org>", "j@x.org"},
        {"\"a..b\"@x.org", "\"a..b\"@x.org", "\"a..b\"@x.org"},
        // A quoted local part stays whole, blanks, "<" and "@" included.
        {"\"a b\"@x.org", "\"a b\"@x.org", "\"a b\"@x.org"},
        {"John <\"a b\"@x.org>", "John <\"a b\"@x.org>", "\"a b\"@x.org"},
        {"\"Smith, J\" < \"a<@ b\"@x.org> note", "\"Smith, J\" <\"a<@ b\"@x.org> (note)", "\"a<@ b\"@x.org"},
        {"first.o'neil+tag@mail.sub-domain.example.co", "first.o'neil+tag@mail.sub-domain.example.co",
         "first.o'neil+tag@mail.sub-domain.example.co"},
        // The address is the angle address outside quotes and comments; a "<" inside them is name.
        {"\"a <b@x.org> c\" <c1@example.test>", "\"a <b@x.org> c\" <c1@example.test>", "c1@example.test"},
        {"\"Doe <Pat>\" <c5@example.test>", "\"Doe <Pat>\" <c5@example.test>", "c5@example.test"},
        {"\"Pat <>\" <c3@example.test>", "\"Pat <>\" <c3@example.test>", "c3@example.test"},
        {"(Pat <b@x.org>) <c4@example.test>", "(Pat <b@x.org>) <c4@example.test>", "c4@example.test"},
        {"c4@example.test (Pat <b@x.org>)", "<c4@example.test> (Pat <b@x.org>)", "c4@example.test"},
        {"\"Sales <boss@example.org>\" <f1@example.test>", "\"Sales <boss@example.org>\" <f1@example.test>",
         "f1@example.test"},
    };
    std::string input, expected;
    for (const Case& c : cases) {
        const Cleaned got = Clean(c.in);
        EXPECT_EQ(got.valid, c.out) << c.in;
        EXPECT_EQ(got.invalid, "") << c.in;
        EXPECT_EQ(Clean(got.valid).valid, got.valid) << "cleaning again changed " << c.in;
        input += got.valid + "\n";
        expected += c.addrSpec + "\n";
    }
    // A receiver reads the address proper out of each normal form.
    EXPECT_EQ(
        RunPython("import sys\nfrom email.utils import parseaddr\n"
                  "for l in open(sys.argv[1],encoding='utf-8').read().splitlines(): print(parseaddr(l)[1])",
                  input),
        expected);
}

// The quoted local part in angle brackets is the address, whatever quotes and "@" the name holds, so
// that cleaning a result again gives it back; a form that would not come back is refused.
TEST(CleanOneEmailAddress, ResultsCleanToThemselves) {
    const std::string cleaned = "\"x@y\" \"n\" <\"d e\"@x.org>";
    EXPECT_EQ(Clean(cleaned).valid, cleaned);
    // A quoted string left open runs to the end, whatever address it seems to hold, and is closed
    // there in the comment.
    EXPECT_EQ(Clean(" x.> a@b.org b\"@xo> a@b.org b ").valid, "\"x.>\" <a@b.org> (b\"@xo> a@b.org b\")");
    EXPECT_EQ(Clean("a@b.org ((x\\").valid, "<a@b.org> ((x\\\\))");
    // A name put in quotes has its own quotes and backslashes escaped: a backslash at its end does
    // not escape the closing quote, and a quoted string in it does not end the name early, so that
    // what it holds stays name.
    EXPECT_EQ(Clean(" x\\ \"ba\"@x.org> ").valid, "\"x\\\\\" <\"ba\"@x.org>");
    EXPECT_EQ(Clean("Doe: \"x <j@z.org> \\\" \\\\ \" <j@y.org>").valid,
              "\"Doe: \\\"x <j@z.org> \\\\\\\" \\\\\\\\ \\\"\" <j@y.org>");
}

// A TAB inside a quoted display name (a name pasted from a spreadsheet) is a blank; elsewhere it is
// still refused.
TEST(CleanOneEmailAddress, ATabInsideAQuotedNameIsABlank) {
    const struct {
        const char* address;
        const char* valid;
    } cases[] = {
        {"\"Ann\tDoe\" <ann@example.test>", "\"Ann Doe\" <ann@example.test>"},
        {"\"Ann\\\tDoe\" <ann@example.test>", "\"Ann\\ Doe\" <ann@example.test>"},
        {"\"a\tb\"@example.test", ""},
        {"Ann\tDoe <ann@example.test>", ""},
    };
    for (const auto& c : cases) {
        UniString valid, invalid;
        CleanOneEmailAddress(UniString(c.address), &valid, &invalid);
        EXPECT_EQ(valid.ToAnsiString(ucsUTF8).Bytes(), c.valid) << c.address;
    }
}

TEST(CleanOneEmailAddress, InvalidAddressesComeBackTrimmed) {
    const std::vector<std::string> invalid = {
        "no at sign",
        "a..b@x.com",
        ".a@x.com",
        "a.@x.com",
        "a@localhost",
        "a@x.c0m",
        "a@[192.168.0.1]",
        "a@b@c.com",
        "<>@x.com",
        "a@.com",
        "@x.com",
        "a@",
        "a(b)@x.com",
        // No SMTPUTF8: the address proper is ASCII, a quoted local part too.
        "\"j\u00fcrgen\"@x.com",
        // Line breaks and other control characters never reach a header or a command.
        "a@b.com\r\nBcc: victim@x.com",
        "John\tSmith <j@x.org>",
        "a@b.com\x7F",
        // An address that stands only inside a quoted name or a comment is no address.
        "\"Pat <b@x.org>\" Sales",
        "(b@x.org) Sales",
        // A quote or comment that is never closed runs to the end of the text.
        "\"John Smith <j@x.org>",
        "(x <evil@z.org> <good@y.org>",
        // More than one mailbox, however it is written.
        "a@x.org, Jo <b@y.org>",
        "<a@x.org>, <b@y.org>",
        "<a@x.org>;;b@y.org",
        "a@x.org b@y.org",
        "\"x\"@y \"n\" <\"d e\"@x.org>",
        "<good@y.org (x <evil@z.org>",
        "a> <b@x.org>",
        "\"Pat\" <Sales>",
        "Pat <>",
        // Too long to examine.
        std::string(2000, 'a') + "@x.com",
    };
    for (const std::string& address : invalid) {
        const Cleaned got = Clean("  " + address + "\t");
        EXPECT_EQ(got.valid, "") << address;
        EXPECT_EQ(got.invalid, address) << address;
    }
    const Cleaned blank = Clean(" \t ");
    EXPECT_EQ(blank.valid, "");
    EXPECT_EQ(blank.invalid, "");
    CleanOneEmailAddress(Text("a@b.com"), nullptr, nullptr);  // outputs may be absent
}

TEST(CleanOneEmailAddress, ValidationSwitchedOff) {
    ValidationOff off;
    EXPECT_EQ(Clean("  postmaster  ").valid, "postmaster");
    EXPECT_EQ(Clean("a..b@x").valid, "a..b@x");
    const Cleaned injected = Clean("a@b.com\r\nRCPT TO:<x@y.com>");
    EXPECT_EQ(injected.valid, "");
    EXPECT_EQ(injected.invalid, "a@b.com\r\nRCPT TO:<x@y.com>");
    // What goes into a command stays ASCII; a name beside it need not.
    for (const std::string address : {"j\u00fcrgen@x.org", "Pat <p@\u00e9x.org>", "<\u20ac@x.org"}) {
        const Cleaned raw = Clean(" " + address + " ");
        EXPECT_EQ(raw.valid, "") << address;
        EXPECT_EQ(raw.invalid, address) << address;
    }
    EXPECT_EQ(Clean("J\u00fcrgen <j@x.org> (\u00e9)").valid, "J\u00fcrgen <j@x.org> (\u00e9)");
    // The part checked is the one the envelope sends: the address proper, not the comment.
    EXPECT_EQ(Clean("j@x.org> (\u00e9)").valid, "j@x.org> (\u00e9)");
    EXPECT_EQ(Clean("p@x.org (J\u00fcrgen)").valid, "p@x.org (J\u00fcrgen)");
    // Unchecked is not unread: a text that names more than one mailbox cannot go to all of them
    // (the envelope takes one), so it is refused rather than sent to the first alone.
    for (const std::string address : {"a@x.org, b@y.org", "a@x.org;b@y.org", "a@x.org b@y.org",
                                      "<good@y.org> <other@z.org>", "Jo <a@x.org>, <b@y.org>",
                                      "\"x <evil@z.org>\" <good@y.org> <other@z.org>", "a@x.org <postmaster>",
                                      "a@x.org, postmaster", "Jo <a@x.org>; postmaster", "a@x.org,; b"}) {
        const Cleaned list = Clean(" " + address + " ");
        EXPECT_EQ(list.valid, "") << address;
        EXPECT_EQ(list.invalid, address) << address;
    }
    // An address proper that the SMTP layer, reading it again, would cut elsewhere is refused too.
    for (const std::string address : {"o'>neil@y.org>", "(Pat) pat>@localhost", "[first>@z.org]"}) {
        const Cleaned cut = Clean(address);
        EXPECT_EQ(cut.valid, "") << address;
        EXPECT_EQ(cut.invalid, address) << address;
    }
    // One mailbox, however odd, stays as written: a name with a comma, an address literal, a route, a
    // separator left at the end.
    for (const std::string address : {"Smith, John <j@x.org>", "a@[127.0.0.1]", "Pat <@relay.org:u@x.org>",
                                      "postmaster", "\"a, b@c\" <x@y> (d; e@f)", "a@x.org;", "Jo <a@x.org> , (x)"})
        EXPECT_EQ(Clean(address).valid, address) << address;
}

// An address is read whole or refused, in either mode: a line separator, a dot beyond blanks or
// comments, a separator inside the domain or a list after the address never leave a part of it as the
// address. Unchecked, the address proper must still be one path of the SMTP commands, and in both
// modes it keeps to the lengths of SMTP.
TEST(CleanOneEmailAddress, AnAddressIsReadWholeOrRefused) {
    const std::string local64(64, 'l'), domain(245, 'd');
    const std::vector<std::string> refusedInBothModes = {
        "a@x.org\u2028junk", "a\u2028b@x.org", "a@evil\u2028x.org", "a\u0085@x.org", "a@x.org\u2029",
        "Pat <a@x\u2028.org>", "a@x.org\u00a0x", "first. last@x.org", "a . b@x.org", "a.(c)b@x.org",
        "\"a\". b@x.org", "a@x .org", "a@x(c).org", "a@x.y .org", "a@x.y(c).org", "a@x.org (c) .uk",
        "jo@company.co,uk", "jo@mail.example,com", "jo@company.co, uk", "<a@x.org>, b", "Pat <a@x.org>; b@",
        "a(c)@x.org", "a@ x.org", "a @x.org", "pat@x \u2007(c).org", "a .b@x.org", "\"a\" .b@x.org",
        "a@x. org", local64 + "l@x.org", "p@" + domain + ".abc.org",
        std::string(1001, 'a'),
    };
    const std::vector<std::string> refusedUnchecked = {
        "Pat (c <a@x.org>", "G:a@x.org;", "Pat:a@x.org", "a:b@x.org", ",a@x.org", "<a@x.org, b@y.org",
        ">a@x.org", "<a@x.org (> SIZE=9)>", "not an address", "a\"b@x.org",
        "\"a@x.org", "@x.org", "<@relay.org a@x.org>", "<@relay.org:>", "a@", "a@[1.2.3.4",
        "@relay.org:u@x.org", "a[b@x.org", "a@x.", "a@x..org", "a\\b@x.org",
        "a@[a)b]", "<a@[1.2.3.4;]>", "a@[]",
        "Pat <" + local64 + "l>",
    };
    for (bool unchecked : {false, true}) {
        gPrefs.SetBoolean(UniString(u"DisableEmailValidation"), unchecked);
        for (const std::string& address : refusedInBothModes) {
            const Cleaned got = Clean(address);
            EXPECT_EQ(got.valid, "") << address << (unchecked ? " (unchecked)" : "");
            EXPECT_EQ(got.invalid, address) << address << (unchecked ? " (unchecked)" : "");
        }
    }
    for (const std::string& address : refusedUnchecked) {
        const Cleaned got = Clean(address);
        EXPECT_EQ(got.valid, "") << address;
        EXPECT_EQ(got.invalid, address) << address;
    }
    // What keeps working, at the limits too.
    const struct {
        std::string in, checked, unchecked;  // empty: refused in that mode
    } kept[] = {
        {"Pat Smith <pat@x.org>", "Pat Smith <pat@x.org>", "Pat Smith <pat@x.org>"},
        {"pat@x.org (Pat)", "<pat@x.org> (Pat)", "pat@x.org (Pat)"},
        {"\"Smith, Pat\" <pat@x.org>", "\"Smith, Pat\" <pat@x.org>", "\"Smith, Pat\" <pat@x.org>"},
        {"a@x.org;", "<a@x.org> (;)", "a@x.org;"},
        {"<a@x.org>, (c)", "<a@x.org> (, \\(c\\))", "<a@x.org>, (c)"},
        {"G: a@x.org;", "\"G:\" <a@x.org> (;)", "G: a@x.org;"},
        {"<a @x.org>", "<a@x.org>", ""},
        {"postmaster", "", "postmaster"},
        {"<@relay.org,@b.org:u@x.org>", "", "<@relay.org,@b.org:u@x.org>"},
        {"a@[IPv6:::1]", "", "a@[IPv6:::1]"},
        {"\"a (b) <c>\"@x.org", "\"a (b) <c>\"@x.org", "\"a (b) <c>\"@x.org"},
        {local64 + "@x.org", local64 + "@x.org", local64 + "@x.org"},
        {"p@" + domain + ".ab.cd", "p@" + domain + ".ab.cd", "p@" + domain + ".ab.cd"},
    };
    for (const auto& k : kept) {
        gPrefs.SetBoolean(UniString(u"DisableEmailValidation"), false);
        EXPECT_EQ(Clean(k.in).valid, k.checked) << k.in;
        gPrefs.SetBoolean(UniString(u"DisableEmailValidation"), true);
        EXPECT_EQ(Clean(k.in).valid, k.unchecked) << k.in << " (unchecked)";
    }
    gPrefs.SetBoolean(UniString(u"DisableEmailValidation"), false);
}

TEST(BalanceEnclosingChars, AddsTheMissingSide) {
    struct Case {
        const char16_t* in;
        char16_t open, close;
        const char16_t* out;
    } cases[] = {
        {u"\"", u'"', u'"', u"\"\""},       {u" \"abc ", u'"', u'"', u"\"abc\""},
        {u"abc\"", u'"', u'"', u"\"abc\""}, {u"(abc", u'(', u')', u"(abc)"},
        {u"abc)", u'(', u')', u"(abc)"},    {u"(abc)", u'(', u')', u"(abc)"},
        {u"abc", u'(', u')', u"abc"},       {u"  ", u'(', u')', u""},
        {u"(", u'(', u')', u"()"},
        // Brackets that already pair up stay as they are.
        {u"Pat (the boss)", u'(', u')', u"Pat (the boss)"},
        {u"(c) Pat", u'(', u')', u"(c) Pat"},
        {u"(a) (b", u'(', u')', u"(a) (b)"},
        {u"a) b)", u'(', u')', u"(a) b)"},
        {u"Pat \"P\" Doe", u'"', u'"', u"Pat \"P\" Doe"},
        {u"\"Pat \\\" Doe", u'"', u'"', u"\"Pat \\\" Doe\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(BalanceEnclosingChars(UniString(c.in), c.open, c.close)), Utf8(UniString(c.out)));
}

TEST(SplitEmailAddress, Pieces) {
    struct Case {
        std::string in, name, angle, rest;
    } cases[] = {
        {"a@b.com", "", "a@b.com", ""},
        {"  John Smith  <j@x.org>  (work) \t", "John Smith", "<j@x.org>", "(work)"},
        {"<j@x.org>", "", "<j@x.org>", ""},
        {"\"Smith, J\" <j@x.org>", "\"Smith, J\"", "<j@x.org>", ""},
        {"", "", "", ""},
        // The address is the angle address outside quoted strings and comments, the first when an
        // unchecked text has several; the rest is the comment.
        {"\"a <b@x.org> c\" <c1@x.org>", "\"a <b@x.org> c\"", "<c1@x.org>", ""},
        {"(Pat <b@x.org>) <c4@x.org> (<d@x.org>)", "(Pat <b@x.org>)", "<c4@x.org>", "(<d@x.org>)"},
        {"\"Pat \\\" <b@x.org>\" <c@x.org>", "\"Pat \\\" <b@x.org>\"", "<c@x.org>", ""},
        {"Pat <\"a>b\"@x.org> x", "Pat", "<\"a>b\"@x.org>", "x"},
        {"<a@x.org> <b@x.org>", "", "<a@x.org>", "<b@x.org>"},
        {"Pat <good@y.org> (see <evil@z.org>", "Pat", "<good@y.org>", "(see <evil@z.org>"},
        // Without "<", the run around the first "@"; brackets or a name put it in angle brackets.
        {"good@y.org (<evil@z.org>)", "", "good@y.org", "(<evil@z.org>)"},
        {"[a@b.com]", "", "<a@b.com>", ""},
        {"a@b.com> x", "", "<a@b.com>", "x"},
        {"\"Pat <b@x.org>\" c@x.org", "\"Pat <b@x.org>\"", "<c@x.org>", ""},
        {"a@x.org, b@y.org", "", "a@x.org", ", b@y.org"},
        // The "]" of an address literal is the domain's, not a bracket around the address.
        {"a@[127.0.0.1]", "", "a@[127.0.0.1]", ""},
        {"a@[127.0.0.1]> x", "", "<a@[127.0.0.1]>", "x"},
        {"[a@[127.0.0.1]]", "", "<a@[127.0.0.1]>", ""},
        {"Pat <a@[127.0.0.1]>", "Pat", "<a@[127.0.0.1]>", ""},
        // A quote that is never closed runs to the end: no address outside it.
        {"\"Pat <p@x.org>", "", "\"Pat <p@x.org>", ""},
        // Characters whose bytes in a double-byte charset hold 0x5C are characters here.
        {"\"\u8a31\u529f\" <c2@x.org>", "\"\u8a31\u529f\"", "<c2@x.org>", ""},
    };
    for (const Case& c : cases) {
        UniString name(u"x"), angle(u"x"), rest(u"x");
        SplitEmailAddress(Text(c.in), &name, &angle, &rest);
        EXPECT_EQ(Utf8(name), c.name) << c.in;
        EXPECT_EQ(Utf8(angle), c.angle) << c.in;
        EXPECT_EQ(Utf8(rest), c.rest) << c.in;
    }
    UniString angle;
    SplitEmailAddress(UniString(u"Name <a@b.c> rest"), nullptr, &angle, nullptr);
    EXPECT_EQ(Utf8(angle), "<a@b.c>");
    // Comments nested by the thousand are read in one pass with no limit of depth: an address after
    // them stays inside them, whatever their number.
    const std::string open(20000, '(');
    SplitEmailAddress(Text("<a@b.c> " + open), nullptr, &angle, nullptr);
    EXPECT_EQ(Utf8(angle), "<a@b.c>");
    SplitEmailAddress(Text(open + ")<a@b.c>"), nullptr, &angle, nullptr);
    EXPECT_EQ(Utf8(angle), open + ")<a@b.c>");
}
