/*
 * Tests the SMTP client's text helpers: pulling the address out of a mailbox field, building AUTH
 * answers (PLAIN, LOGIN, CRAM-MD5 and its HMAC-MD5), reading the offered AUTH mechanisms from an
 * EHLO reply, assembling reply lines into clsSMTPProtResponse entries, and quoting server bytes as
 * printable text. The Assembly helper feeds lines one by one through AssembleSMTPReplyLine over
 * one shared queue and error string. For each line it records whether a reply was finished and
 * what the line holds after the call. Most tests are tables of cases, so each rule sits next to
 * its example.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smtp/ExtractAngleAddress.h"
#include "smtp/SMTPAuth.h"
#include "smtp/clsSMTPProtResponse.h"
#include "text/Base64.h"

namespace {

using namespace std::string_literals;

TEST(ExtractAngleAddress, Cases) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"pat@example.com", "pat@example.com"},
        {"  pat@example.com \t\r\n", "pat@example.com"},
        {"Pat Doe <pat@example.com>", "pat@example.com"},
        {"Pat <pat@example.com", "pat@example.com"},
        {"<>", ""},
        // The address proper as the message's reader finds it: quotes and comments are no address.
        {"a>b <pat@example.com>", "pat@example.com"},
        {"good@y.org (<evil@z.org>)", "good@y.org"},
        {"<\"a>b\"@x.org>", "\"a>b\"@x.org"},
        {"\"x <evil@z.org>\" <good@y.org>", "good@y.org"},
        {"", ""},
        {"   ", ""},
        {"<pat@example.com> trailing", "pat@example.com"},
    };
    // The input is streamed with each failure, so a failing row names itself.
    for (const Case& c : cases) EXPECT_EQ(ExtractAngleAddress(c.in), c.out) << c.in;
}

TEST(SMTPAuth, PlainMessageHasAnEmptyIdentity) {
    // Base64Decode stops at the first NUL, so compare the encodings instead.
    auto encode = [](const std::string& s) { return Base64Encode(os::AnsiString(s)).Bytes(); };
    EXPECT_EQ(SMTPPlainAuthText("user", "pw"), "AHVzZXIAcHc=");  // "\0user\0pw"
    // The s suffix keeps the embedded NULs; without it the literal would end at its first byte and
    // become empty.
    EXPECT_EQ(SMTPPlainAuthText("", "pw"), encode("\0\0pw"s));
    // An empty LOGIN answer encodes to empty text, with no padding.
    EXPECT_EQ(SMTPLoginAnswer(""), "");
    EXPECT_EQ(SMTPLoginAnswer("tim"), "dGlt");
}

TEST(SMTPAuth, CramMD5MatchesTheWorkedExampleAndHmacVectors) {
    // The worked example of RFC 2195.
    EXPECT_EQ(SMTPCramMD5Answer("tim", "tanstaaftanstaaf",
                                "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n"),
              "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
    // RFC 2104 / RFC 2202 vectors, and the 64/65-byte key boundary (Python's hmac as the oracle).
    EXPECT_EQ(SMTPHmacMD5Hex(std::string(16, '\x0b'), "Hi There"), "9294727a3638bb1c13f48ef8158bfc9d");
    EXPECT_EQ(SMTPHmacMD5Hex("Jefe", "what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738");
    EXPECT_EQ(
        SMTPHmacMD5Hex(std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
        "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
    // A 64-byte key fills exactly one MD5 block and is padded. One byte more, on the next line,
    // exceeds the block, so the key is hashed first, as HMAC requires.
    EXPECT_EQ(SMTPHmacMD5Hex(std::string(64, 'a'), "<1.2@x>"), "1c09971ee4e5558a1059f5e5bfec878c");
    EXPECT_EQ(SMTPHmacMD5Hex(std::string(65, 'a'), "<1.2@x>"), "200b1b5d8fbb7e034a2754c1f74dddd7");
}

// Feeds lines and reports, per line, whether DataReceived was due and what the transcript shows.
struct Assembly {
    // The last entry is the reply being built; lines are appended to it until a line completes it.
    deqSMTPProtResponseDeque queue;
    std::string error;
    std::vector<bool> events;
    std::vector<std::string> shown;
    void Feed(std::vector<std::string> lines) {
        for (std::string& line : lines) {
            // The line is passed by reference and rewritten: after the call it holds the reply
            // text without its code and separator, which is what shown records.
            events.push_back(AssembleSMTPReplyLine(queue, line, error));
            shown.push_back(line);
        }
    }
    // at() throws for a missing reply, so an absent entry fails the test instead of reading past
    // the queue.
    std::vector<std::string> Lines(int i) const { return *queue.at(i).Lines; }
};

TEST(SMTPAuth, OfferedMechanismsComeFromTheAuthLine) {
    using Lines = std::vector<std::string>;
    struct Case {
        Lines ehlo;
        Lines offered;
    } cases[] = {
        {{"mx.example.org", "SIZE 1000", "AUTH PLAIN LOGIN"}, {"PLAIN", "LOGIN"}},
        {{"mx.example.org", "auth\tcram-md5  Login "}, {"CRAM-MD5", "LOGIN"}},
        // The first line is the server's name, whatever it reads.
        {{"AUTH PLAIN"}, {}},
        {{"mx", "AUTH=LOGIN PLAIN", "AUTHX PLAIN", "X-AUTH PLAIN"}, {}},
        {{"mx", "AUTH"}, {}},
        {{}, {}},
    };
    // The first EHLO line is the server's name and is never read as a keyword. Only a line whose
    // first word is AUTH, in any case and followed by blanks or tabs, counts. Its mechanism names
    // come back uppercased, with empty words dropped.
    for (const Case& c : cases) EXPECT_EQ(SMTPOfferedAuthMechanisms(c.ehlo), c.offered);
}

TEST(SMTPReplyAssembly, SingleAndMultiLineReplies) {
    Assembly a;
    a.Feed({"250 OK"});
    ASSERT_EQ(a.queue.size(), 1u);
    EXPECT_TRUE(a.queue[0].Complete);
    EXPECT_EQ(a.queue[0].Code, 250);
    EXPECT_EQ(a.Lines(0), std::vector<std::string>{"OK"});
    EXPECT_EQ(a.events, std::vector<bool>{true});

    Assembly m;
    m.Feed({"250-PIPELINING", "250-SIZE 1000", "250 HELP"});
    ASSERT_EQ(m.queue.size(), 1u);
    EXPECT_EQ(m.Lines(0), (std::vector<std::string>{"PIPELINING", "SIZE 1000", "HELP"}));
    // Only "250 HELP", with a space after the code, completes the reply, so only the third line
    // reports true.
    EXPECT_EQ(m.events, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(m.shown, (std::vector<std::string>{"PIPELINING", "SIZE 1000", "HELP"}));
    // Text ends every line with CR LF, and ServerErrorText prefixes the same text.
    EXPECT_EQ(m.queue[0].Text(), "PIPELINING\r\nSIZE 1000\r\nHELP\r\n");
    EXPECT_EQ(m.queue[0].ServerErrorText(), "SMTP Server Error: PIPELINING\r\nSIZE 1000\r\nHELP\r\n");
    EXPECT_TRUE(m.error.empty());
}

TEST(SMTPReplyAssembly, EdgeCases) {
    Assembly digits;
    digits.Feed({"250"});
    EXPECT_TRUE(digits.queue[0].Complete);
    // A bare three-digit code completes a reply whose one line is empty.
    EXPECT_EQ(digits.Lines(0), std::vector<std::string>{""});

    Assembly middle;
    // A line without a code inside an open reply is kept whole as one of its lines.
    middle.Feed({"250-first", "second line", "250 last"});
    ASSERT_EQ(middle.queue.size(), 1u);
    EXPECT_EQ(middle.Lines(0), (std::vector<std::string>{"first", "second line", "last"}));
    EXPECT_EQ(middle.events, (std::vector<bool>{false, false, true}));

    Assembly bad;
    bad.Feed({"hello"});
    // A line without a code sets error, closes a reply with Code 0 and no lines, and reports true;
    // the line itself stays unchanged.
    EXPECT_EQ(bad.error, "SMTP Server did not respond with a proper status code. It returned: hello");
    ASSERT_EQ(bad.queue.size(), 1u);
    EXPECT_TRUE(bad.queue[0].Complete);
    EXPECT_EQ(bad.queue[0].Code, 0);
    EXPECT_TRUE(bad.Lines(0).empty());
    EXPECT_EQ(bad.events, std::vector<bool>{true});
    EXPECT_EQ(bad.shown, std::vector<std::string>{"hello"});

    Assembly switched;
    // A different code closes the open 250 reply and starts a new one; only the second line
    // reports a finished reply.
    switched.Feed({"250-first", "220 other"});
    ASSERT_EQ(switched.queue.size(), 2u);
    EXPECT_TRUE(switched.queue[0].Complete);
    EXPECT_EQ(switched.queue[1].Code, 220);
    EXPECT_EQ(switched.Lines(1), std::vector<std::string>{"other"});
    EXPECT_EQ(switched.events, (std::vector<bool>{false, true}));

    Assembly shortDigits;
    shortDigits.Feed({"25"});
    // Two digits are treated like "hello": Code 0 and an error.
    EXPECT_EQ(shortDigits.queue[0].Code, 0) << "two digits are no code";
    EXPECT_FALSE(shortDigits.error.empty());

    Assembly blank;
    blank.Feed({""});
    // An empty line adds no reply and reports nothing.
    EXPECT_TRUE(blank.queue.empty());
    EXPECT_EQ(blank.events, std::vector<bool>{false});
}

TEST(SMTPReplyAssembly, ReplyWithoutListAndCopies) {
    clsSMTPProtResponse reply;
    reply.Code = 550;
    // Without a Lines list, ServerErrorText falls back to a fixed text.
    EXPECT_EQ(reply.ServerErrorText(), "SMTP Server Error: Unknown error.");
    reply.Lines = std::make_unique<TStringList>(TStringList{"no such user"});
    // The copy gets its own list: the push_back on reply afterwards does not show in copy.
    clsSMTPProtResponse copy(reply);
    reply.Lines->push_back("changed");
    EXPECT_EQ(copy.Text(), "no such user\r\n");
    // Self-assignment must leave every field as it was.
    copy = copy;
    EXPECT_EQ(copy.Code, 550);
}

}  // namespace

// Printable ASCII, CR LF pairs and well-formed UTF-8 pass through unchanged. Every other byte,
// including a lone CR or LF, becomes an uppercase \xHH escape. At the length bound, an escape that
// would cross it is dropped whole before the cut mark. With 1020 'a's the first four-character
// escape still fits and the second does not; with 1022 'a's neither fits.
TEST(QuoteServerText, ServerBytesAreShownAsPrintableText) {
    const std::string longRun(1100, 'a');
    struct Case {
        std::string in, out;
    } cases[] = {
        {"250 ok\r\n", "250 ok\r\n"},
        {"5.7.1 denied\r\nsee the log\r\n", "5.7.1 denied\r\nsee the log\r\n"},
        // A TLS alert record that came with the STARTTLS go-ahead.
        {"\x15\x03\x03\x00\x02\x02\x28"s, "\\x15\\x03\\x03\\x00\\x02\\x02("},
        // Controls and a line end that is not CR LF.
        {"a\tb\x7f\x1b[31m", "a\\x09b\\x7F\\x1B[31m"},
        {"a\rb\nc\r", "a\\x0Db\\x0Ac\\x0D"},
        // UTF-8 as sent by an SMTPUTF8 server stays; bytes that are not UTF-8 do not.
        {"Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xf0\x9f\x93\xa7", "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xf0\x9f\x93\xa7"},
        {"Gr\xfc\xdf\x65", "Gr\\xFC\\xDFe"},
        {"\xc0\xaf \xed\xa0\x80 \xe2\x82 \xc2\x85", "\\xC0\\xAF \\xED\\xA0\\x80 \\xE2\\x82 \\xC2\\x85"},
        // The quote is cut at its bound, never inside an escaped byte.
        {longRun, longRun.substr(0, kMaxQuotedServerText) + kQuotedTextCutMark},
        {std::string(1022, 'a') + "\x01\x02", std::string(1022, 'a') + kQuotedTextCutMark},
        {std::string(1020, 'a') + "\x01\x02", std::string(1020, 'a') + "\\x01" + kQuotedTextCutMark},
    };
    // PrintableServerText is used for the failure message, so raw control bytes do not garble the
    // test output.
    for (const Case& c : cases) EXPECT_EQ(QuoteServerText(c.in), c.out) << PrintableServerText(c.in);
}
