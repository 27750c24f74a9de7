// Quoted-printable, ISO-2022-JP and encoded words.

#include <gtest/gtest.h>

#include <string>

#include "MessageTestSupport.h"
#include "message/EncodedWord.h"
#include "message/ISO2022JP.h"
#include "message/QuotedPrintable.h"
#include "message/clsSMTPEmailPart.h"

using message_test::RunPython;

TEST(QuotedPrintable, BodyAndQForms) {
    struct Case {
        std::string in;
        bool q;
        std::string out;
    } cases[] = {
        {"a=b", false, "a=3Db"},
        {"a=b", true, "a=3Db"},
        {"a b?", true, "a_b=3F"},
        {"a_b", true, "a=5Fb"},
        {"a b?_", false, "a b?_"},
        {"caf\xE9", false, "caf=E9"},
        {"\xFF\x80", true, "=FF=80"},
        {"tab\tin", false, "tab\tin"},
        // Control characters other than TAB are never sent as they are, in either form.
        {std::string("a\0b\x0c" "c\x7f" "d\re\nf", 11), false, "a=00b=0Cc=7Fd=0De=0Af"},
        {std::string("\x01\x1b", 2), true, "=01=1B"},
        // White space at the end of a body line is encoded so that nothing strips it.
        {"end  ", false, "end=20=20"},
        {"end\t", false, "end=09"},
        {"   ", false, "=20=20=20"},
        // An encoded word holds no white space or control character.
        {"a\tb\r\n", true, "a=09b=0D=0A"},
        {"", false, ""},
    };
    clsSMTPEmailPart part;
    for (const Case& c : cases)
        EXPECT_EQ(QuotedPrintableEncode(&part, c.in, c.q), c.out) << c.in << " q=" << c.q;
}

TEST(QuotedPrintable, PythonDecodesEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        if (b != '\r' && b != '\n') all.push_back(static_cast<char>(b));
    all += " \t ";
    clsSMTPEmailPart part;
    const std::string encoded = QuotedPrintableEncode(&part, all, false);
    const std::string decoded = RunPython(
        "import sys,quopri\nd=open(sys.argv[1],'rb').read()\nsys.stdout.buffer.write(quopri.decodestring(d))",
        encoded);
    EXPECT_EQ(decoded, all);
}

TEST(ShiftJISToISO2022JP, PairsEscapesAndSingleBytes) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"\x82\xA0", "\x1B$B$\"\x1B(B"},
        {"\x82\xA0\x82\xA2", "\x1B$B$\"$$\x1B(B"},
        {"a\x82\xA0z", "a\x1B$B$\"\x1B(Bz"},
        {"ab\x82", "ab\x82"},  // a lone lead byte at the end passes unchanged
        {"\x82 ", "\x82 "},    // a lead byte before a byte that cannot follow it
        {"plain ASCII", "plain ASCII"},
        // Half-width katakana become full-width, a sound mark merges with its kana.
        {"\xB1", "\x1B$B%\"\x1B(B"},
        {"\xB6\xDE", "\x1B$B%,\x1B(B"},
        {"\xCA\xDF", "\x1B$B%Q\x1B(B"},
        {"\xB1\xDE", "\x1B$B%\"!+\x1B(B"},
    };
    clsSMTPEmailPart part;
    for (const Case& c : cases) EXPECT_EQ(ShiftJISToISO2022JP(&part, c.in), c.out);
}

TEST(ShiftJISToISO2022JP, PythonReadsHalfWidthKanaAsFullWidth) {
    // Every half-width katakana, alone and with both sound marks, between full-width text.
    std::string sjis;
    for (int b = 0xA1; b <= 0xDF; ++b) {
        sjis += "\x82\xA0";  // HIRAGANA LETTER SMALL A
        sjis.push_back(static_cast<char>(b));
        sjis.push_back(static_cast<char>(b));
        sjis += "\xDE";
        sjis.push_back(static_cast<char>(b));
        sjis += "\xDF ";
    }
    clsSMTPEmailPart part;
    const std::string jis = ShiftJISToISO2022JP(&part, sjis);
    for (char c : jis) ASSERT_LT(static_cast<unsigned char>(c), 128);
    const std::string verdict = RunPython(
        "import sys,unicodedata\n"
        "s,j=open(sys.argv[1],'rb').read().split(b'\\n',1)\n"
        "want=unicodedata.normalize('NFKD',s.decode('cp932'))\n"
        "got=unicodedata.normalize('NFKD',j.decode('iso2022_jp'))\n"
        // A spacing sound mark decomposes to a space and the combining mark.
        "got=got.replace(' \\u3099','\\u3099').replace(' \\u309a','\\u309a')\n"
        "print('same' if want==got else 'differ at %d' % next(i for i,(a,b) in "
        "enumerate(zip(want+'#',got+'$')) if a!=b))",
        sjis + "\n" + jis);
    EXPECT_EQ(verdict, "same\n");
}

TEST(EncodeHeaderWord, Forms) {
    clsSMTPEmailPart part;
    const UniString latin1(u"ISO-8859-1");
    EXPECT_EQ(EncodeHeaderWord(&part, "\xE9", latin1, true), "=?ISO-8859-1?B?6Q==?=");
    EXPECT_EQ(EncodeHeaderWord(&part, "R\xE9sum\xE9_1.pdf", latin1, false),
              "=?ISO-8859-1?Q?R=E9sum=E9=5F1.pdf?=");
    EXPECT_EQ(EncodeHeaderWord(&part, "Report 1.pdf", latin1, false), "Report 1.pdf");
    EXPECT_EQ(EncodeHeaderWord(&part, "Report 1.pdf", latin1, true), "Report 1.pdf");
    // The name is written as given (trimmed); ISO-2022-JP in any case gets its escape sequences.
    EXPECT_EQ(EncodeHeaderWord(&part, "\x82\xA0", UniString(u" iso-2022-jp "), true),
              "=?iso-2022-jp?B?GyRCJCIbKEI=?=");
    EXPECT_EQ(EncodeHeaderWord(&part, "\x82\xA0", UniString(u"ISO-2022-JP"), false),
              "=?ISO-2022-JP?Q?=1B$B$\"=1B(B?=");
    // Control characters become blanks, as in every header value; a charset name that is no valid
    // name gives way to the one its bytes were converted by.
    EXPECT_EQ(EncodeHeaderWord(&part, "a\r\nBcc: x@y.org\x7f", latin1, true), "a  Bcc: x@y.org ");
    EXPECT_EQ(EncodeHeaderWord(&part, "\r\n\xE9", latin1, false), "=?ISO-8859-1?Q?__=E9?=");
    EXPECT_EQ(EncodeHeaderWord(&part, "\xE9", UniString(u"x?Q?\r\n"), true), "=?ISO-8859-1?B?6Q==?=");
}

TEST(EncodeHeaderWord, PythonDecodesBothForms) {
    clsSMTPEmailPart part;
    const std::string text = "Ren\xE9 d'Or? _x_ = y, long text " + std::string(100, 'z') + "\xFC";
    std::string input;
    for (bool base64 : {true, false})
        input += EncodeHeaderWord(&part, text, UniString(u"ISO-8859-1"), base64) + "\n";
    input += EncodeHeaderWord(&part, "\x82\xA0\xB6\xDE", UniString(u"ISO-2022-JP"), true) + "\n";
    const std::string decoded = RunPython(
        "import sys\nfrom email.header import decode_header\n"
        "for line in open(sys.argv[1],'rb').read().decode('ascii').splitlines():\n"
        "  [(b,cs)]=decode_header(line)\n"
        "  sys.stdout.buffer.write(b.decode(cs).encode('utf-8')+b'\\n')",
        input);
    const std::string expected =
        std::string(UniString(text.c_str(), ucsISO_8859_1).ToAnsiString(ucsUTF8).Bytes());
    EXPECT_EQ(decoded, expected + "\n" + expected + "\n" + "\xE3\x81\x82\xE3\x82\xAC\n");
}
