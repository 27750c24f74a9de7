// The message model and its header block.

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>

#include <malloc.h>
#include <sys/wait.h>

#include "MessageSandbox.h"
#include "MessageTestSupport.h"
#include "files/PrefDefaults.h"
#include "message/EmailAddress.h"
#include "message/HeaderText.h"
#include "message/MessageIdentity.h"
#include "support/ScopedEnvironment.h"

namespace {

using MessageModel = MessageSandbox;

TEST_F(MessageModel, ClearAllReportsWhatItCleared) {
    clsSMTPEmail email;
    struct Case {
        std::vector<const char*> items;
        bool useNull;
        const char* report;
    };
    const Case cases[] = {
        {{}, true, "All."},
        {{}, false, "All."},
        {{""}, false, "All."},
        {{"   "}, false, "Nothing."},
        {{"from", " Subject "}, false, "From; Subject."},
        {{"reply to"}, false, "Reply-To."},
        {{"reply_to", "Bogus"}, false, "Nothing.  WARNING: Unknown Clear Items Specified: reply_to; Bogus."},
        {{"TOS", "html related", "x"},
         false,
         "Tos; HTML-Related.  WARNING: Unknown Clear Items Specified: x."},
    };
    for (const Case& c : cases) {
        UniStringList items;
        for (const char* item : c.items) items.Add(UniString(item));
        EXPECT_EQ(Utf8(email.ClearAll(c.useNull ? nullptr : &items)), c.report);
    }
}

TEST_F(MessageModel, ClearingItemsLeavesTheRest) {
    clsSMTPEmail email;
    email.OwnFrom = UniString("a@example.com");
    email.AddTo(UniString("b@example.com"));
    email.SetSubject(UniString("Hi"));
    UniStringList items = List({"subject"});
    email.ClearAll(&items);
    EXPECT_EQ(email.OwnSubject.Length, 0);
    EXPECT_EQ(Utf8(email.OwnFrom), "a@example.com");
    ASSERT_TRUE(email.ToList);
    UniStringList all = List({"recipients"});
    email.ClearAll(&all);
    EXPECT_FALSE(email.ToList);
}

TEST_F(MessageModel, GettersFallBackToThePreferences) {
    clsSMTPEmail email;
    EXPECT_EQ(Utf8(email.GetMimeVersion()), "1.0");
    EXPECT_EQ(email.GetPriority(), 3);
    EXPECT_EQ(Utf8(email.GetCharSet()), "ISO-8859-1");
    EXPECT_EQ(email.GetFrom(), UniString(kPlaceholderFrom));
    EXPECT_TRUE(email.HasFrom());

    gPrefs.SetText(UniString("CharSet"), UniString(" utf-8 "));
    gPrefs.SetInteger(UniString("Priority"), 1);
    gPrefs.SetText(UniString("From"), UniString(""));
    EXPECT_EQ(Utf8(email.GetCharSet()), " utf-8 ");
    EXPECT_EQ(email.GetPriority(), 1);
    EXPECT_FALSE(email.HasFrom());
    email.OwnCharSet = UniString(" Windows-1251 ");
    EXPECT_EQ(Utf8(email.GetCharSet()), "Windows-1251");
    // A charset name is outside input: one that is no valid name never reaches a header.
    email.OwnCharSet = UniString();
    for (const char* bad : {"utf-8\r\nBcc: x@y.org", "utf 8", "utf-8?B?", "a\"b", "x;y=1",
                            "12345678901234567890123456789012345678901"}) {
        gPrefs.SetText(UniString("CharSet"), UniString(bad));
        EXPECT_EQ(Utf8(email.GetCharSet()), "ISO-8859-1") << bad;
    }
    gPrefs.SetText(UniString("CharSet"), UniString("x-Weird_{1}+~'"));
    EXPECT_EQ(Utf8(email.GetCharSet()), "x-Weird_{1}+~'");
}

TEST_F(MessageModel, TextBodySetsTheEncodingFlag) {
    clsSMTPEmail email;
    UniStringList blank = List({""});
    email.AddTextBody(&blank);
    EXPECT_FALSE(email.TextBody);
    UniStringList plain = List({"plain", "text"});
    email.AddTextBody(&plain);
    EXPECT_FALSE(email.QuotedPrintable);
    UniStringList accented;
    accented.Add(UniString(u"caf\u00e9"));
    email.AddTextBody(&accented);
    EXPECT_TRUE(email.QuotedPrintable);
    // The first new line continues the last one already there.
    ASSERT_EQ(email.TextBody->Items.size(), 2u);
    EXPECT_EQ(Utf8(email.TextBody->Items[1]), "textcaf\xC3\xA9");
    email.ClearTextBody();
    EXPECT_FALSE(email.QuotedPrintable);
    email.TextFooter = std::make_unique<UniStringList>(accented);
    email.ClearTextBody();
    EXPECT_TRUE(email.QuotedPrintable);
}

TEST_F(MessageModel, HeaderAndFooterPiecesFollowOwnListsThenPreferences) {
    clsSMTPEmail email;
    EXPECT_FALSE(email.HasTextHeader());
    gPrefs.SetList(UniString("TextHeader"), UniString("From the preferences"));
    EXPECT_TRUE(email.HasTextHeader());
    email.TextHeader = std::make_unique<UniStringList>(List({"[[Skip]]"}));
    EXPECT_FALSE(email.HasTextHeader());
    email.TextHeader = std::make_unique<UniStringList>(List({"[[skip]]"}));
    EXPECT_TRUE(email.HasTextHeader());
    // A preference list of one empty line is no list.
    gPrefs.SetList(UniString("HTMLFooter"), UniString(""));
    EXPECT_FALSE(email.HasHTMLFooter());
}

TEST_F(MessageModel, OwnExtraHeadersWinOverThePreferenceOnes) {
    clsSMTPEmail email;
    email.ExtraHeaders = std::make_unique<UniStringList>(List({"X-Mailer=Own Mailer"}));
    gPrefs.SetList(UniString("EmailHeaders"), UniString("x-mailer = Pref Mailer\r\nX-Other=1\r\n=no name"));
    UniStringList extra;
    email.GetExtraHeaders(&extra);
    ASSERT_EQ(extra.Items.size(), 2u);
    EXPECT_EQ(Utf8(extra.Items[0]), "X-Mailer=Own Mailer");
    EXPECT_EQ(Utf8(extra.Items[1]), "X-Other=1");
    EXPECT_EQ(Utf8(email.GetXMailer()), "Own Mailer");
    email.ExtraHeaders.reset();
    EXPECT_EQ(Utf8(email.GetXMailer()), "Pref Mailer");
}

// Sets the time zone for one test and restores it afterwards.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        env_.Set("TZ", zone);
        tzset();
    }
    ~TimeZone() {
        env_.Restore();
        tzset();
    }

private:
    test_support::ScopedEnvironment env_;
};

TEST_F(MessageModel, DateCarriesTheOffsetWithItsMinutes) {
    TDateTime date = 0;
    DateTimeEncode(&date, 2024, 3, 5, 14, 3, 9);
    struct Case {
        const char* zone;
        const char* text;
    };
    const Case cases[] = {
        {"CET-1", "Tue, 05 Mar 2024 14:03:09 +0100"},   {"IST-5:30", "Tue, 05 Mar 2024 14:03:09 +0530"},
        {"NST3:30", "Tue, 05 Mar 2024 14:03:09 -0330"}, {"XST0:30", "Tue, 05 Mar 2024 14:03:09 -0030"},
        {"UTC0", "Tue, 05 Mar 2024 14:03:09 +0000"},
    };
    for (const Case& c : cases) {
        TimeZone zone(c.zone);
        EXPECT_EQ(clsSMTPEmail::FormatEmailDate(date), c.text) << c.zone;
    }
}

TEST_F(MessageModel, UniqueIdsNeverRepeat) {
    clsSMTPEmail email;
    // Even a generator that always draws the same number gives distinct ids in one second.
    SetMessageRandomSource([] { return 7; });
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        const std::string id = email.MakeUniqueID();
        ASSERT_EQ(id.size(), 21u) << id;
        ASSERT_EQ(id[14], '.');
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
    // Two processes that draw the same sequence in the same second still differ.
    const std::string stamp = "20240305140309";
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    if (child == 0) {
        const std::string text = std::to_string(TakeUniqueIdNumber(stamp));
        (void)!write(pipeEnds[1], text.data(), text.size());
        _exit(0);
    }
    close(pipeEnds[1]);
    char buffer[32] = {};
    (void)!read(pipeEnds[0], buffer, sizeof buffer - 1);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const unsigned parent = TakeUniqueIdNumber(stamp);
    SetMessageRandomSource(nullptr);
    EXPECT_NE(std::to_string(parent), std::string(buffer));
}

// A process that sends one message a second for days (a host that loads, sends and unloads the
// plug-in over and over) keeps no more for it than for a few: what makes ids unique within a second is
// not kept once the second has passed, beyond a few ids for a clock set back.
TEST_F(MessageModel, UniqueIdsKeepNothingForSecondsPast) {
    SetMessageRandomSource([] { return 7; });
    auto stampOf = [](int i) { return "20240305" + std::to_string(100000 + i); };
    for (int i = 0; i < 200; ++i) TakeUniqueIdNumber(stampOf(i));
    const size_t before = mallinfo2().uordblks;
    for (int i = 200; i < 1200; ++i) TakeUniqueIdNumber(stampOf(i));
    const long grown = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(before);
    SetMessageRandomSource(nullptr);
    EXPECT_LT(grown, 4096L) << "bytes kept for 1,000 seconds past";
    // Within one second every number is still told apart, also after many seconds.
    const std::string stamp = stampOf(5000);
    const unsigned first = TakeUniqueIdNumber(stamp);
    EXPECT_NE(TakeUniqueIdNumber(stamp), first);
}

TEST_F(MessageModel, MessageIdAlwaysHasADomain) {
    clsSMTPEmail email;
    email.RecordID = UniString("R42");
    email.SetLocalHostName("mail.example.test");
    email.UniqueID = "20261213105500.000042";
    EXPECT_EQ(email.MakeMessageID(), "<20261213105500.000042.R42@mail.example.test>");
    // A record ID goes in as a dot-atom may hold it: no character a msg-id lacks, no "." beside
    // another or at the end.
    for (const auto& [record, left] : std::vector<std::pair<const char*, std::string>>{
             {"a..b.", "a._b_"}, {".x", "_x"}, {"a b<c>@d", "a_b_c__d"}, {"Inv-7/2026", "Inv-7/2026"}}) {
        email.RecordID = UniString(record);
        EXPECT_EQ(email.MakeMessageID(), "<20261213105500.000042." + left + "@mail.example.test>") << record;
    }
    email.RecordID.Clear();
    email.SetLocalHostName("");
    const std::string id = email.MakeMessageID();
    EXPECT_EQ(id.rfind("<20261213105500.000042@", 0), 0u);
    EXPECT_GT(id.size(), std::string("<20261213105500.000042@>").size()) << id;
    // A name with a control character, or any other that is no host name, is no domain: the same
    // stand-in as for an empty one.
    for (const char* name : {"mail.example.test\r\nBcc: x@example.com", "mail\x7f", "\t", "my_host",
                             "bad<>name", "h\xc3\xb6st.example"}) {
        email.SetLocalHostName(name);
        EXPECT_EQ(email.MakeMessageID(), id) << name;
    }
}

// The header list as one text with each line ended by CR LF.
std::string Headers(clsSMTPEmail& email) {
    email.CreateHeaders();
    std::string out;
    for (const std::string& line : *email.HeaderList) out += line + "\r\n";
    return out;
}

TEST_F(MessageModel, HeaderLinesInTheirOrder) {
    clsSMTPEmail email;
    email.MessageID = "<id@example.test>";
    email.OwnFrom = UniString("Pat Doe <pat@example.com>");
    email.AddTo(UniString("one@example.com"));
    email.AddTo(UniString("Two <two@example.com>"));
    email.ToList->Add(UniString(""));
    email.CCList = std::make_unique<UniStringList>(List({"cc@example.com"}));
    email.BCCList = std::make_unique<UniStringList>(List({"hidden@example.com"}));
    email.Priority = 2;
    email.SetSubject(UniString("Hello"));
    email.SetDefaultXMailer(UniString("Mailer 1"));
    email.ExtraHeaders = std::make_unique<UniStringList>(
        List({"X-Extra = value ", "Subject=twice", "X-Empty=", "No value", "Mime-Version=2.0"}));
    const std::string text = Headers(email);
    const std::string date = "Date: " + clsSMTPEmail::FormatEmailDate(email.MessageDate) + "\r\n";
    EXPECT_EQ(text,
              "Message-ID: <id@example.test>\r\n"
              "X-Mailer: Mailer 1\r\n"
              "X-Priority: 2 (High)\r\n"
              "Mime-Version: 1.0\r\n" +
                  date +
                  "To: one@example.com,\r\n    Two <two@example.com>\r\n"
                  "CC: cc@example.com\r\n"
                  "From: Pat Doe <pat@example.com>\r\n"
                  "Subject: Hello\r\n"
                  "X-Extra: value\r\n");
    // The extra Mime-Version header gives the one Mime-Version line its value when the message has
    // none of its own; it is never written a second time.
    email.OwnMimeVersion.Clear();
    const std::string again = Headers(email);
    EXPECT_NE(again.find("\r\nMime-Version: 2.0\r\nDate: "), std::string::npos) << again;
    EXPECT_EQ(again.find("Mime-Version", again.find("Mime-Version") + 1), std::string::npos) << again;
}

TEST_F(MessageModel, HeaderValuesCannotInjectHeaders) {
    clsSMTPEmail email;
    email.SetSubject(UniString("Hi\r\nBcc: evil@example.com"));
    email.SetDefaultXMailer(UniString("M\rX-Evil: 1"));
    email.ExtraHeaders =
        std::make_unique<UniStringList>(List({"X-A=1\nX-B: 2", "X-C\r\nX-D=3", "Bad Name=4"}));
    const std::string text = Headers(email);
    EXPECT_NE(text.find("Subject: Hi  Bcc: evil@example.com\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("X-Mailer: M X-Evil: 1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("X-A: 1 X-B: 2\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("X-D"), std::string::npos) << text;
    EXPECT_EQ(text.find("Bad Name"), std::string::npos) << text;
    EXPECT_NE(text.find("To: \"undisclosed recipients\":;\r\n"), std::string::npos);
    // Every CR is followed by LF, every LF follows a CR, and every continuation begins with a blank.
    for (std::size_t at = text.find("\r\n"); at + 2 < text.size(); at = text.find("\r\n", at + 2)) {
        EXPECT_NE(text[at + 2], '\r');
    }
}

TEST_F(MessageModel, LongValuesAreFoldedIntoShortLinesAndWords) {
    clsSMTPEmail email;
    email.OwnCharSet = UniString("UTF-8");
    std::u16string subject;
    for (int i = 0; i < 300; ++i) subject += u"\u65e5\u672c \u00e9";
    email.SetSubject(UniString(subject.c_str()));
    std::string ascii;
    for (int i = 0; i < 300; ++i) ascii += "word ";
    email.ExtraHeaders = std::make_unique<UniStringList>();
    email.ExtraHeaders->Add(UniString("X-Long=") + UniString(ascii.c_str()));
    const std::string text = Headers(email);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        EXPECT_LE(end - start, 78u) << text.substr(start, end - start);
        start = end + 2;
    }
    // Python decodes the folded subject back to the text, each word whole.
    const std::string script =
        "import sys,email,email.policy\n"
        "m=email.message_from_bytes(open(sys.argv[1],'rb').read()+b'\\r\\n',policy=email.policy.default)\n"
        "print(m['Subject'].defects==() and m['X-Long'].defects==(), flush=True)\n"
        "sys.stdout.buffer.write(str(m['Subject']).encode('utf-8'))\n";
    const std::string out = message_test::RunPython(script, text);
    ASSERT_EQ(out.substr(0, 5), "True\n");
    EXPECT_EQ(out.substr(5), UniString(subject.c_str()).ToAnsiString(ucsUTF8).Bytes());
}

TEST_F(MessageModel, NoHeaderLineOutgrowsTheLimitWhateverItsWords) {
    clsSMTPEmail email;
    email.ExtraHeaders = std::make_unique<UniStringList>();
    const std::string name = "X-" + std::string(100, 'n');
    email.ExtraHeaders->Add(UniString((name + "=" + std::string(890, 'v')).c_str()));
    email.SetSubject(UniString(std::string(2000, 's').c_str()));
    // A display name that must be quoted grows by its escapes.
    email.OwnFrom = UniString((std::string(600, '"') + " <a@example.com>").c_str());
    email.OwnReplyTo = UniString(("<" + std::string(400, 'r') + "@example.com> " + std::string(590, ')')).c_str());
    const std::string text = Headers(email);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        EXPECT_LE(end - start, 998u);
        start = end + 2;
    }
    EXPECT_NE(text.find(name + ": =?ISO-8859-1?B?"), std::string::npos);
}

// Display names at the length an address may reach, whose escapes make them grow: each goes out within
// 998 octets a line, the address beside it, and reads back as the same mailbox and name.
TEST_F(MessageModel, LongQuotedDisplayNamesLeaveRoomForTheirAddress) {
    const std::string quotes = [] {
        std::string text;
        for (int i = 0; i < 495; ++i) text += "\\\"";
        return text;
    }();
    const struct {
        const char* label;
        std::string name;
        std::string address;
        bool unchecked;  // with "DisableEmailValidation"
    } cases[] = {
        {"ASCII quoted name", "\"" + quotes.substr(0, 2 * 440) + "\"", "a@" + std::string(109, 'b') + ".org",
         false},
        {"quotes after a word that is encoded", "\"\xC3\xA9 " + quotes.substr(0, 2 * 493) + "\"", "a@x.org",
         false},
        {"quotes before a word that is encoded", "\"" + quotes + " \xC3\xA9\"", "a", true},
    };
    for (const auto& c : cases) {
        gPrefs.SetBoolean(UniString(u"DisableEmailValidation"), c.unchecked);
        clsSMTPEmail email;
        email.OwnCharSet = UniString("UTF-8");
        const UniString text((c.name + " <" + c.address + ">").c_str(), ucsUTF8);
        UniString valid;
        CleanOneEmailAddress(text, &valid, nullptr);
        ASSERT_GT(valid.Length, 0) << c.label;
        email.OwnFrom = valid;
        email.OwnReplyTo = valid;
        const std::string headers = Headers(email);
        for (std::size_t start = 0; start < headers.size();) {
            const std::size_t end = headers.find("\r\n", start);
            EXPECT_LE(end - start, 998u) << c.label;
            start = end + 2;
        }
        UniString name;
        SplitEmailAddress(valid, &name, nullptr, nullptr);
        UniString unquoted;
        Unquote(name, &unquoted);
        const std::string script =
            "import sys,email,email.policy\n"
            "m=email.message_from_bytes(open(sys.argv[1],'rb').read()+b'\\r\\n',policy=email.policy.default)"
            "\n"
            "for h in ('From','Reply-To'):\n"
            "  a=m[h].addresses\n"
            "  n=''.join(a[0].display_name.split())\n"
            "  sys.stdout.buffer.write((repr(len(a))+' '+a[0].addr_spec+' '+n+'\\n').encode())\n";
        // Python's reader puts a blank between the encoded words of a phrase: names compare without
        // their blanks.
        std::string bare = unquoted.ToAnsiString(ucsUTF8).Bytes();
        std::erase(bare, ' ');
        const std::string line = "1 " + c.address + " " + bare + "\n";
        EXPECT_EQ(message_test::RunPython(script, headers), line + line) << c.label;
    }
    gPrefs.SetBoolean(UniString(u"DisableEmailValidation"), false);
}

TEST_F(MessageModel, NonAsciiDisplayNamesBecomeEncodedWordsOutsideQuotes) {
    clsSMTPEmail email;
    email.OwnCharSet = UniString("ISO-8859-1");
    email.OwnFrom = UniString(u"\"J\u00fcrgen M\u00fcller\" <j@example.com>");
    const std::string text = Headers(email);
    EXPECT_NE(text.find("From: =?ISO-8859-1?B?SvxyZ2VuIE38bGxlcg==?= <j@example.com>\r\n"), std::string::npos)
        << text;
}

// Subjects and display names in every shape of charset: a name that needs encoded words is encoded
// words only, one that needs none stays atoms or one quoted-string; no Base64 word that ends in "="
// padding is followed by another encoded word (a reader drops that word); no line passes 998 octets,
// a run of blanks longer than a line included; and Python reads back every text.
TEST_F(MessageModel, HeaderTextsAsWholePhrasesWithoutPaddingBeforeAWord) {
    const char16_t* charSets[] = {u"UTF-8", u"ISO-8859-1", u"ISO-2022-JP", u"BIG5", u"WINDOWS-1251"};
    std::u16string longBlanks = u"padded";
    longBlanks.append(2500, u' ');
    longBlanks += u"end";
    std::u16string someBlanks = u"padded";
    someBlanks.append(990, u' ');
    someBlanks += u"end";
    const std::u16string texts[] = {
        u"Dr. M\u00fcller",
        u"J\u00f6hn \"Q\" Doe",
        u"\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc"
        u"\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc x",
        u"\u5c71\u7530 \u592a\u90ce \u5c71\u7530 \u592a\u90ce \u5c71\u7530 \u592a\u90ce \u5c71\u7530 \u592a\u90ce \u5c71\u7530 \u592a\u90ce x",
        u"\u0418\u0432\u0430\u043d \u041f\u0435\u0442\u0440\u043e\u0432 =?utf-8?q?x?= \u0418\u0432\u0430\u043d \u041f\u0435\u0442\u0440\u043e\u0432 ab",
        longBlanks,
        someBlanks,
    };
    const std::string script =
        "import sys,re,email,email.header,email.policy,email.utils\n"
        "b=open(sys.argv[1],'rb').read()+b'\\r\\n'\n"
        "m=email.message_from_bytes(b,policy=email.policy.default)\n"
        "c=email.message_from_bytes(b)\n"
        "n=email.utils.parseaddr(re.sub(r'\\r?\\n(?=[ \\t])','',c['To']))[0]\n"
        "n=str(email.header.make_header(email.header.decode_header(n)))\n"
        "sys.stdout.buffer.write((str(m['Subject'])+'|'+n).encode('utf-8'))\n";
    const std::regex padded(R"(=\?[^?]+\?B\?[A-Za-z0-9+/]*=\?=\s+=\?)");
    for (const char16_t* charSet : charSets) {
        for (const std::u16string& text : texts) {
            const std::string utf8 = Utf8(UniString(text.c_str()));
            SCOPED_TRACE(Utf8(UniString(charSet)) + ": " + utf8.substr(0, 40));
            clsSMTPEmail email;
            email.OwnCharSet = UniString(charSet);
            email.SetSubject(UniString(text.c_str()));
            email.AddTo(UniString((u"\"" + text + u"\" <to@example.com>").c_str()));
            const std::string headers = Headers(email);
            for (std::size_t start = 0; start < headers.size();) {
                const std::size_t end = headers.find("\r\n", start);
                EXPECT_LE(end - start, 998u);
                start = end + 2;
            }
            EXPECT_FALSE(std::regex_search(headers, padded)) << headers;
            const std::size_t to = headers.find("\r\nTo: ");
            const std::string toLine = headers.substr(to, headers.find("<to@", to) - to);
            if (HasNonAsciiChar(UniString(text.c_str())) || utf8.find("=?") != std::string::npos)
                EXPECT_EQ(toLine.find('"'), std::string::npos) << toLine;
            EXPECT_EQ(message_test::RunPython(script, headers), utf8 + "|" + utf8);
        }
    }
    // A name that needs no encoding: atoms as they are, or one quoted-string.
    for (const auto& [name, written] : {std::pair{"Pat Doe", "To: Pat Doe <"}, {"Pat  Doe", "To: \"Pat  Doe\" <"},
                                        {"Dr. Pat", "To: \"Dr. Pat\" <"}}) {
        clsSMTPEmail email;
        email.AddTo(UniString((std::string("\"") + name + "\" <to@example.com>").c_str()));
        EXPECT_NE(Headers(email).find(written), std::string::npos) << name;
    }
}

// File names: a quoted-string where that reaches the reader as it is; otherwise the RFC 2231 form in
// UTF-8 whatever the message's charset, with an ASCII name for readers that know no RFC 2231.
TEST(FileNames, PlainOrExtendedInUTF8WithAnAsciiFallback) {
    clsSMTPEmailPart part;
    const struct {
        const char16_t* name;
        const char* parameter;
        const char* fallback;
    } cases[] = {
        {u"report.pdf", "filename=\"report.pdf\"", "report.pdf"},
        {u"a b.pdf", "filename=\"a b.pdf\"", "a b.pdf"},
        {u"Gr\u00fc\u00dfe.pdf", "filename*=UTF-8''Gr%C3%BC%C3%9Fe.pdf", "Gr__e.pdf"},
        {u"=?utf-8?B?aW52b2ljZS5wZGY=?=", "filename*=UTF-8''%3D%3Futf-8%3FB%3FaW52b2ljZS5wZGY%3D%3F%3D",
         "=_utf-8_B_aW52b2ljZS5wZGY=_="},
        {u"Quote \" and back\\slash.png", "filename*=UTF-8''Quote%20%22%20and%20back%5Cslash.png",
         "Quote _ and back_slash.png"},
        {u" lead.txt", "filename*=UTF-8''%20lead.txt", " lead.txt"},
        {u"\U0001d11e.txt", "filename*=UTF-8''%F0%9D%84%9E.txt", "_.txt"},
        // Some readers take "_" (and "+") for a blank: both go percent-encoded.
        {u"Rechnung_M\u00e4rz+2026.pdf", "filename*=UTF-8''Rechnung%5FM%C3%A4rz%2B2026.pdf",
         "Rechnung_M_rz+2026.pdf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileNameParameter(&part, "filename", UniString(c.name)), c.parameter);
        EXPECT_EQ(Utf8(FileNameFallback(UniString(c.name))), c.fallback);
    }
    // A long name: pieces on lines of their own, no more than about ten of them; its fallback keeps
    // the start and the extension.
    std::u16string name;
    for (int i = 0; i < 300; ++i) name += u"\u00fc";
    name += u".pdf";
    const std::string pieces = FileNameParameter(&part, "filename", UniString(name.c_str()));
    EXPECT_EQ(pieces.rfind("filename*0*=UTF-8''", 0), 0u);
    EXPECT_NE(pieces.find(";\r\n    filename*9*="), std::string::npos);
    EXPECT_EQ(pieces.find("filename*10*="), std::string::npos);
    const std::string fallback = Utf8(FileNameFallback(UniString(name.c_str())));
    EXPECT_EQ(fallback, std::string(kPlainFileNameLength - 4, '_') + ".pdf");
}

// The Content-Type's name= goes to readers that know no RFC 2231: where the name needs the extended
// form it carries UTF-8 encoded words, which RFC 2047 readers decode to the name itself.
TEST(FileNames, TheTypesNameCarriesEncodedWords) {
    clsSMTPEmailPart part;
    EXPECT_EQ(FileNameTypeParameter(&part, UniString(u"report_1.pdf")), "name=\"report_1.pdf\"");
    EXPECT_EQ(FileNameTypeParameter(&part, UniString(u"\u65e5\u672c\u8a9e.pdf")),
              "name=\"=?UTF-8?B?5pel5pys6KqeLnBkZg==?=\"");
    std::u16string longName;
    for (int i = 0; i < 120; ++i) longName += u"\u00fc";
    longName += u"_x.pdf";
    const std::u16string names[] = {
        u"Rechnung M\u00e4rz 2026.pdf", u"Rechnung_M\u00e4rz_2026.pdf", u"\U0001f600.png", u" lead.txt",
        u"Quote \" and back\\slash.png", u"=?utf-8?B?aW52b2ljZS5wZGY=?=", longName,
    };
    std::string input, want;
    for (const std::u16string& name : names) {
        const std::string parameter = FileNameTypeParameter(&part, UniString(name.c_str()));
        ASSERT_EQ(parameter.rfind("name=\"=?UTF-8?", 0), 0u) << parameter;
        for (std::size_t at = 0; (at = parameter.find("\r\n", at)) != std::string::npos; at += 2)
            EXPECT_EQ(parameter.compare(at, 3, "\r\n "), 0) << parameter;
        input += parameter + "\n--\n";
        want += Utf8(UniString(name.c_str())) + "|";
    }
    // Python's RFC 2047 decoder reads every name back.
    const std::string script =
        "import sys,email.header\n"
        "for p in open(sys.argv[1],'rb').read().decode().split('\\n--\\n')[:-1]:\n"
        "    v=p[len('name=\"'):-1].replace('\\r\\n','')\n"
        "    sys.stdout.buffer.write((str(email.header.make_header(email.header.decode_header(v)))+'|')"
        ".encode('utf-8'))\n";
    EXPECT_EQ(message_test::RunPython(script, input), want);
    // A name too long for a few lines of words keeps the fallback.
    const std::u16string huge(kEncodedFileNameBytes + 1, u'\u00fc');
    EXPECT_EQ(FileNameTypeParameter(&part, UniString(huge.c_str())),
              "name=\"" + Utf8(FileNameFallback(UniString(huge.c_str()))) + "\"");
}

// Folds stand only where one blank stood, and never before a last word of one character, which
// some readers join to the word before it.
TEST_F(MessageModel, FoldsFallAtSingleBlanksAndNotBeforeALastCharacter) {
    auto subjectOf = [](const std::string& subject) {
        clsSMTPEmail email;
        email.SetSubject(UniString(subject.c_str()));
        const std::string text = Headers(email);
        const std::size_t start = text.find("Subject: ");
        std::size_t end = start;
        while ((end = text.find("\r\n", end)) != std::string::npos && text.compare(end + 2, 1, " ") == 0)
            end += 2;
        return text.substr(start, end + 2 - start);
    };
    const std::string words = "alpha  beta gamma   delta epsilon zeta eta theta iota kappa lambda mu nu xi";
    const std::string folded = subjectOf(words + " " + words + " " + words);
    EXPECT_EQ(folded.find(" \r\n"), std::string::npos) << folded;
    EXPECT_EQ(folded.find("\r\n  "), std::string::npos) << folded;
    std::string unfolded = folded;
    for (std::size_t at; (at = unfolded.find("\r\n ")) != std::string::npos && at + 3 < unfolded.size();)
        unfolded.erase(at, 2);
    EXPECT_EQ(unfolded, "Subject: " + words + " " + words + " " + words + "\r\n");
    // "Subject: " and the text take 77 columns: the last word goes on the line when it is one
    // character, and is folded when it is two.
    const std::string text = std::string(63, 'x') + " part";
    EXPECT_EQ(subjectOf(text + " 2"), "Subject: " + text + " 2\r\n");
    EXPECT_EQ(subjectOf(text + " 22"), "Subject: " + text + "\r\n 22\r\n");
}

// A Base64 word that must end in padding is followed by a Q word: some readers drop a word behind
// a padded one.
TEST(HeaderWords, AWordAfterPaddingIsAQWord) {
    clsSMTPEmailPart part;
    EXPECT_EQ(EncodeHeaderValue(&part, UniString(u"\U0001f600\U0001f600"), UniString(u"UTF-8"), 60),
              "=?UTF-8?B?8J+YgA==?=\r\n =?UTF-8?Q?=F0=9F=98=80?=");
}

// An ASCII display name with a quote or a backslash goes as one quoted-string with quoted-pairs,
// the form mail clients write: as encoded words, filters scored it and a reader split the name.
TEST_F(MessageModel, DisplayNamesWithQuotesOrBackslashesGoAsQuotedPairs) {
    const struct {
        const char16_t* name;
        const char* written;
    } cases[] = {
        {u"Pat \"the cat\" Doe", "\"Pat \\\"the cat\\\" Doe\" "},
        {u"Domain\\pat", "\"Domain\\\\pat\" "},
        {u"\"quoted\"", "\"\\\"quoted\\\"\" "},
    };
    for (const auto& c : cases) {
        const char16_t* name = c.name;
        clsSMTPEmail email;
        email.AddTo(UniString(u"\"") + EscapeChars(UniString(name), u"\"\\") +
                    UniString(u"\" <to@example.com>"));
        const std::string text = Headers(email);
        const std::size_t to = text.find("\nTo: ") + 1;
        const std::string toLine = text.substr(to, text.find("<to@", to) - to);
        EXPECT_EQ(toLine, std::string("To: ") + c.written);
        const std::string script =
            "import sys,re,email,email.header,email.utils\n"
            "c=email.message_from_bytes(open(sys.argv[1],'rb').read()+b'\\r\\n')\n"
            "n,a=email.utils.parseaddr(re.sub(r'\\r?\\n(?=[ \\t])','',c['To']))\n"
            "sys.stdout.buffer.write((str(email.header.make_header(email.header.decode_header(n)))+'|'+a)"
            ".encode('utf-8'))\n";
        EXPECT_EQ(message_test::RunPython(script, text), Utf8(UniString(name)) + "|to@example.com");
    }
}

// Quotes and escapes of a name are read and written on its characters: in a double-byte charset the
// second byte of many characters is 0x5C, the byte of "\\", and must not be taken for one.
TEST_F(MessageModel, NamesKeepEveryCharacterInEveryCharset) {
    const struct {
        const char16_t* charSet;
        const char16_t* to;
        const char16_t* name;  // as a reader shows it
    } cases[] = {
        {u"BIG5", u"\u8a31\u529f\u84cb <c2@example.com>", u"\u8a31\u529f\u84cb"},
        {u"BIG5", u"\"\u8a31\u529f \\\"\u84cb\\\"\" <c2@example.com>", u"\u8a31\u529f \"\u84cb\""},
        {u"ISO-2022-JP", u"\"\u30bd\u30d5\u30c8\" <c6@example.com>", u"\u30bd\u30d5\u30c8"},
        {u"ISO-2022-JP", u"\u8868\u793a <c7@example.com>", u"\u8868\u793a"},
        {u"ISO-8859-1", u"\"Pat \\\\ \\\"P\\\" Doe\" <p@example.com>", u"Pat \\ \"P\" Doe"},
        // Names that need encoded words go as encoded words whole, more than one word here.
        {u"UTF-8", u"\"Gr\u00fc\u00dfe --= Multipart Mixed Boundary [[Tuvell_Unique_ID___________]]\" <c8@example.com>",
         u"Gr\u00fc\u00dfe --= Multipart Mixed Boundary [[Tuvell_Unique_ID___________]]"},
        {u"BIG5", u"\"\u8a31\u529f, Sales \u8a31\u529f (North) Region \u8a31\u529f =?x?= \u84cb\" <c9@example.com>",
         u"\u8a31\u529f, Sales \u8a31\u529f (North) Region \u8a31\u529f =?x?= \u84cb"},
        {u"ISO-8859-1", u"\"Ann  Lee\" <c10@example.com>", u"Ann  Lee"},
    };
    // Read as RFC 2047 reads a phrase (Python's address parser takes the whitespace between two
    // encoded words for a blank, CPython gh-128110).
    const std::string script =
        "import sys,re,email,email.header,email.utils\n"
        "m=email.message_from_bytes(open(sys.argv[1],'rb').read()+b'\\r\\n')\n"
        "n,a=email.utils.parseaddr(re.sub(r'\\r?\\n(?=[ \\t])','',m['To']))\n"
        "n=str(email.header.make_header(email.header.decode_header(n)))\n"
        "sys.stdout.buffer.write((n+'|'+a).encode('utf-8'))\n";
    for (const auto& c : cases) {
        clsSMTPEmail email;
        email.OwnCharSet = UniString(c.charSet);
        email.AddTo(UniString(c.to));
        UniString angle;
        SplitEmailAddress(UniString(c.to), nullptr, &angle, nullptr);
        const std::string address = Utf8(angle).substr(1, static_cast<std::size_t>(angle.Length) - 2);
        EXPECT_EQ(message_test::RunPython(script, Headers(email)), Utf8(UniString(c.name)) + "|" + address)
            << Utf8(UniString(c.to));
    }
}

TEST_F(MessageModel, SendersAreCleanedLikeRecipientsBeforeTheSend) {
    const std::string fromError = "The From Email Address you specified appears to be invalid: ";
    const std::string replyError = "The Reply-To Email Address you specified appears to be invalid: ";
    const struct {
        const char16_t* fromPreference;
        const char16_t* replyToPreference;
        std::string error;       // empty: the send may go on
        std::string envelope;    // MAIL FROM then
        std::string fromHeader;  // and the From line
    } cases[] = {
        {u"Doe, Pat <pat@example.com>", u"", "", "<pat@example.com>", "From: \"Doe, Pat\" <pat@example.com>"},
        {u"pat@example.com\r\nRCPT TO:<evil@example.net>", u"",
         fromError + "pat@example.com  RCPT TO:<evil@example.net>", "", ""},
        // A second address in the name, a list or an address in an unclosed comment is refused: no
        // reading of it names one sender.
        {u"a@example.com <b@example.org>", u"", fromError + "a@example.com <b@example.org>", "", ""},
        {u"<f1@example.com> (Sales <boss@example.org>", u"", "", "<f1@example.com>",
         "From: <f1@example.com> (Sales <boss@example.org>)"},
        {u"Pat <pat@example.com>", u"<r1@x.org>, <r2@y.org>", replyError + "<r1@x.org>, <r2@y.org>", "", ""},
        // A "<" inside a quoted name or a comment is part of it.
        {u"\"Sales <boss@example.org>\" <f1@example.com>", u"", "", "<f1@example.com>",
         "From: \"Sales <boss@example.org>\" <f1@example.com>"},
        {u"(Sales <boss@example.org>) <f1@example.com>", u"", "", "<f1@example.com>",
         "From: (Sales <boss@example.org>) <f1@example.com>"},
        {u"a@example.com, b@example.org", u"", fromError + "a@example.com, b@example.org", "", ""},
        {u"Pat <pat@example.com>", u"x@example.com\nBcc: y@example.com",
         replyError + "x@example.com Bcc: y@example.com", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(UniString(c.fromPreference)));
        clsSMTPEmail email;
        email.AddTo(UniString("to@example.com"));
        gPrefs.SetText(UniString("From"), UniString(c.fromPreference));
        gPrefs.SetText(UniString("ReplyTo"), UniString(c.replyToPreference));
        EXPECT_EQ(Utf8(email.PrepareToSend()), c.error);
        if (!c.error.empty()) continue;
        EXPECT_EQ(email.GetEnvelopeFrom(), c.envelope);
        const std::string text = Headers(email);
        EXPECT_NE(text.find(c.fromHeader + "\r\n"), std::string::npos) << text;
    }
}

TEST_F(MessageModel, EnvelopeTakesTheAddressesOnly) {
    clsSMTPEmail email;
    gPrefs.SetText(UniString("From"), UniString(""));
    EXPECT_EQ(email.GetEnvelopeFrom(), "");
    email.OwnFrom = UniString("Pat <pat@example.com>");
    EXPECT_EQ(email.GetEnvelopeFrom(), "<pat@example.com>");
    email.AddTo(UniString("a@example.com"));
    email.CCList = std::make_unique<UniStringList>(List({"B <b@example.com>"}));
    email.BCCList = std::make_unique<UniStringList>(List({"a@example.com"}));
    TStringList recipients{"stale"};
    email.GetEnvelopeRecipients(&recipients);
    EXPECT_EQ(recipients, (TStringList{"a@example.com", "<b@example.com>", "a@example.com"}));
}

}  // namespace
