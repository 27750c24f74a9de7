// A seeded search over address texts: each generated text is cleaned as the e-mail functions clean a
// recipient, and a text that is accepted goes through the message writer and the envelope as the To
// address and as the sender; Python's email package then reads the headers back (address_search.py).
// The texts hold obsolete forms (blanks and comments around dots, source routes, groups), line
// separators and Unicode spaces, separators inside the domain and parts longer than SMTP allows. The
// answer must be the invalid-address error, or exactly one mailbox, the same in the envelope and in
// the header, and the one the text names whole (as Python reads the text when it is a valid address
// list, else standing whole outside quoted strings and comments). The same texts with validation
// switched off must give the error or one SMTP path naming that mailbox in the header and the
// envelope alike.
//
// DOVRANE_ADDRESS_SEED sets the seed (printed by every run), DOVRANE_ADDRESS_COUNT the number of texts.

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "MessageSandbox.h"
#include "MessageTestSupport.h"
#include "message/EmailAddress.h"
#include "smtp/ExtractAngleAddress.h"

namespace {

using AddressSearch = MessageSandbox;

// Texts made of the pieces a user or a script may put into an address field.
class AddressTextGenerator {
public:
    explicit AddressTextGenerator(std::uint64_t seed) : random_(seed) {}

    std::u16string Text() {
        std::u16string text;
        switch (Pick(10)) {
            case 0:
            case 1:
                text = List();
                break;
            case 2:
                text = Word() + u": " + Mailbox() + u", " + Mailbox() + u";";
                break;
            default:
                text = Mailbox();
        }
        // Damage: a special character, a line separator or a Unicode space put anywhere, or the end
        // cut off (openers left unclosed).
        if (Pick(4) == 0) text.insert(Pick(static_cast<int>(text.size()) + 1), 1, Special());
        if (Pick(8) == 0) text.insert(Pick(static_cast<int>(text.size()) + 1), 1, Separator());
        if (Pick(6) == 0 && text.size() > 1) text.resize(static_cast<std::size_t>(Pick(static_cast<int>(text.size()))));
        if (Pick(8) == 0) text = u"  " + text + u" \t";
        return text;
    }

    // A charset of the message, so that names go out converted and as encoded words.
    const char16_t* CharSet() {
        static const char16_t* const charsets[] = {u"ISO-8859-1", u"UTF-8", u"ISO-2022-JP", u"BIG5", u"WINDOWS-1251"};
        return charsets[Pick(5)];
    }

private:
    int Pick(int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(random_)); }

    template <std::size_t N>
    std::u16string OneOf(const char16_t* const (&items)[N]) {
        return items[Pick(static_cast<int>(N))];
    }

    char16_t Special() {
        static const char16_t specials[] = u"\"()<>@,;:\\[] .";
        return specials[Pick(static_cast<int>(sizeof specials / sizeof specials[0]) - 1)];
    }

    // A line separator of the regular expression engine, or any Unicode space.
    char16_t Separator() {
        static const char16_t separators[] = u"\u0085\u2028\u2029\u00a0\u1680\u2000\u2001\u2002\u2003\u2004"
                                             u"\u2005\u2006\u2007\u2008\u2009\u200a\u202f\u205f\u3000";
        return separators[Pick(static_cast<int>(sizeof separators / sizeof separators[0]) - 1)];
    }

    // A run of letters from 1 to n long, so that some parts reach and pass the lengths of SMTP.
    std::u16string Long(int n) {
        std::u16string run(static_cast<std::size_t>(1 + Pick(n)), u'x');
        for (char16_t& unit : run) unit = static_cast<char16_t>(u'a' + Pick(26));
        return run;
    }

    std::u16string Local() {
        static const char16_t* const locals[] = {u"pat", u"a.b", u"o'neil+tag", u"x_y", u"j", u"first.last",
                                                 u"\"a b\"", u"\"a<@ b\"", u"\"a\\\"b\"", u"\"ab\"", u"a..b",
                                                 u".a", u"a(b)", u"\"a>b\""};
        // Obsolete forms (blanks and comments around the dots), a Unicode space, long ones.
        static const char16_t* const odd[] = {u"first. last", u"a . b", u"a.(c)b", u"a .b", u"\"a\". b",
                                              u"a(c)", u"a\u00a0b", u"a\u2028b"};
        switch (Pick(12)) {
            case 0:
                return Long(70);
            case 1:
            case 2:
                return OneOf(odd);
            default:
                return OneOf(locals);
        }
    }

    std::u16string Domain() {
        static const char16_t* const domains[] = {u"example.org", u"x.y.org", u"mail.example.test", u"y.org",
                                                  u"z.org", u"localhost", u"x.c0m", u"a-b.example.co",
                                                  u"[127.0.0.1]"};
        // Blanks and comments around the dots, separators inside, an IPv6 literal, long ones.
        static const char16_t* const odd[] = {u"x (c).org", u"x .org", u"x.y(c).org", u"company.co,uk",
                                              u"mail.example;com", u"company.co, uk", u"[IPv6:::1]", u"x. org",
                                              u"evil\u2028x.org"};
        switch (Pick(12)) {
            case 0:
                return Long(260) + u".org";
            case 1:
            case 2:
                return OneOf(odd);
            default:
                return OneOf(domains);
        }
    }

    std::u16string Address() { return Local() + u"@" + Domain(); }

    std::u16string Word() {
        static const char16_t* const words[] = {u"Pat", u"Doe", u"Smith,", u"J.", u"J\u00fcrgen", u"\u8a31\u529f\u84cb",
                                                u"\u041f\u0440\u0438\u0432\u0435\u0442", u"\u30bd\u30d5\u30c8",
                                                u"O'Neil", u"a@b", u"x<y", u"Sales", u"3rd", u"=?utf-8?q?x?=",
                                                u"see", u"\\", u"\u00e9t\u00e9", u"G:", u"x."};
        if (Pick(40) == 0) return Long(400);
        return OneOf(words);
    }

    // Words, now and then with an address or an angle address among them.
    std::u16string Words(int depth) {
        std::u16string text = Word();
        for (int n = Pick(3); n > 0; --n) {
            text += u" ";
            switch (Pick(8)) {
                case 0:
                    text += Address();
                    break;
                case 1:
                    text += u"<" + Address() + u">";
                    break;
                case 2:
                    text += depth < 3 ? Comment(depth + 1) : Word();
                    break;
                case 3:
                    text += u"\\\"";
                    break;
                default:
                    text += Word();
            }
        }
        return text;
    }

    std::u16string Quoted(int depth) {
        std::u16string text = u"\"" + Words(depth);
        if (Pick(3) == 0) text += u" \\\" \\\\ ";
        return Pick(6) == 0 ? text : text + u"\"";
    }

    std::u16string Comment(int depth) {
        std::u16string text = u"(" + Words(depth);
        return Pick(6) == 0 ? text : text + u")";
    }

    std::u16string Name() {
        switch (Pick(4)) {
            case 0:
                return Quoted(0);
            case 1:
                return Comment(0);
            default:
                return Words(0);
        }
    }

    std::u16string Mailbox() {
        switch (Pick(16)) {
            case 10:
                // A source route (obsolete).
                return Name() + u" <@relay.org" + (Pick(2) ? u",@b.org:" : u":") + Address() + u">";
            case 11:
                // A group of one (or, left open, one and another).
                return Word() + (Pick(2) ? u": " : u":") + Address() + (Pick(3) ? u";" : u", " + Address() + u";");
            case 12:
                return u"@relay.org:" + Address();
            case 0:
                return Address();
            case 1:
                return u"<" + Address() + u">";
            case 2:
                return Name() + u"<" + Address() + u">";
            case 3:
                return Address() + u" " + (Pick(2) ? Comment(0) : Quoted(0));
            case 4:
                return Name() + u" <" + Address() + u"> " + (Pick(2) ? Comment(0) : Quoted(0));
            case 5:
                return Pick(2) ? u"<" + Address() : Address() + u">";
            case 6:
                return u"[" + Address() + u"]";
            case 7:
                return Name() + u" " + Address();
            default:
                return Name() + u" <" + Address() + u">";
        }
    }

    std::u16string List() {
        static const char16_t* const separators[] = {u", ", u",", u";", u";;", u" ", u"; "};
        std::u16string text = Mailbox();
        for (int n = 1 + Pick(2); n > 0; --n) text += OneOf(separators) + Mailbox();
        return text;
    }

    std::mt19937_64 random_;
};

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

std::uint64_t EnvironmentNumber(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// One message with the text as recipient and sender: its header block, RCPT TO and MAIL FROM.
struct stcWritten {
    std::string Headers, Recipient, Sender, Error;
};

stcWritten Write(const UniString& to, const UniString& from, const char16_t* charset) {
    stcWritten out;
    clsSMTPEmail email;
    email.OwnCharSet = UniString(charset);
    email.MessageID = "<id@example.test>";
    email.AddTo(to);
    email.OwnFrom = from;
    out.Error = Utf8(email.PrepareToSend());
    if (!out.Error.empty()) return out;
    email.CreateHeaders();
    for (const std::string& line : *email.HeaderList) out.Headers += line + "\r\n";
    TStringList recipients;
    email.GetEnvelopeRecipients(&recipients);
    if (recipients.size() != 1) {
        out.Error = "envelope recipients: " + std::to_string(recipients.size());
        return out;
    }
    out.Recipient = ExtractAngleAddress(recipients[0]);
    out.Sender = ExtractAngleAddress(email.GetEnvelopeFrom());
    return out;
}

TEST_F(AddressSearch, EveryTextIsRefusedOrNamesOneMailboxInHeaderAndEnvelope) {
    const std::uint64_t seed = EnvironmentNumber("DOVRANE_ADDRESS_SEED", static_cast<std::uint64_t>(std::time(nullptr)));
    const std::uint64_t count = EnvironmentNumber("DOVRANE_ADDRESS_COUNT", 3000);
    std::printf("address search: DOVRANE_ADDRESS_SEED=%llu DOVRANE_ADDRESS_COUNT=%llu\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(count));
    std::fflush(stdout);
    AddressTextGenerator generator(seed);
    std::string records;
    int accepted = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::u16string units = generator.Text();
        const UniString text(units.data(), static_cast<int>(units.size()));
        const char16_t* charset = generator.CharSet();
        const std::string input = Hex(Utf8(text));

        gPrefs.SetBoolean(UniString(u"DisableEmailValidation"), false);
        UniString valid, invalid;
        CleanOneEmailAddress(text, &valid, &invalid);
        if (valid.Length == 0) {
            records += "R\t" + input + "\n";
        } else {
            ++accepted;
            const stcWritten written = Write(valid, text, charset);
            ASSERT_EQ(written.Error, "") << Utf8(text) << "  (seed " << seed << ")";
            records += "A\t" + input + "\t" + Hex(written.Headers) + "\t" + Hex(written.Recipient) + "\t" +
                       Hex(written.Sender) + "\n";
        }

        gPrefs.SetBoolean(UniString(u"DisableEmailValidation"), true);
        CleanOneEmailAddress(text, &valid, &invalid);
        if (valid.Length > 0) {
            const stcWritten written = Write(valid, text, charset);
            if (written.Error.empty())
                records += "U\t" + input + "\t" + Hex(written.Headers) + "\t" + Hex(written.Recipient) + "\t" +
                           Hex(written.Sender) + "\n";
        }
    }
    gPrefs.SetBoolean(UniString(u"DisableEmailValidation"), false);
    // The search must reach both answers, or it searches nothing.
    EXPECT_GT(accepted, static_cast<int>(count / 10));
    EXPECT_LT(accepted, static_cast<int>(count));

    std::ifstream file(std::string(DOVRANE_TEST_DIR) + "/address_search.py", std::ios::binary);
    const std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(message_test::RunPython(script, records), "") << "seed " << seed;
}

}  // namespace
