// Converting texts to the bytes of a message charset, through the host for most charsets.

#include <gtest/gtest.h>

#include <string>

#include "MessageTestSupport.h"
#include "hostsim/Host.h"
#include "message/CharsetConversion.h"
#include "message/HeaderText.h"
#include "message/ISO2022JP.h"
#include "message/clsSMTPEmailPart.h"

using message_test::RunPython;

namespace {

UniString Utf8Text(const std::string& utf8) {
    return UniString(utf8.c_str(), ucsUTF8);
}

// Python's name for the charset that the host's encoding of a message charset stands for.
struct CharsetCase {
    const char16_t* name;
    const char* codec;
};

}  // namespace

TEST(ConvertToCharSet, NamesAndTheirEncodings) {
    clsSMTPEmailPart part;
    const UniString text = Utf8Text("Grüße, Ελλάδα, Россия, שלום, Çay €");
    // The name is trimmed and upper-cased; an unknown one converts as ISO-8859-1.
    EXPECT_EQ(ConvertToCharSet(&part, text, UniString(u" utf-8 ")),
              ConvertToCharSet(&part, text, UniString(u"UTF-8")));
    EXPECT_EQ(ConvertToCharSet(&part, text, UniString(u"X-UNKNOWN")),
              ConvertToCharSet(&part, text, UniString(u"ISO-8859-1")));
    EXPECT_EQ(ConvertToCharSet(&part, UniString(), UniString(u"ISO-8859-1")), "");

    const CharsetCase cases[] = {
        {u"UTF-8", "utf-8"},           {u"ISO-8859-1", "iso-8859-1"}, {u"iso-8859-2", "iso-8859-2"},
        {u"ISO-8859-3", "iso-8859-3"}, {u"ISO-8859-4", "iso-8859-4"}, {u"ISO-8859-5", "iso-8859-5"},
        {u"ISO-8859-6", "iso-8859-6"}, {u"ISO-8859-9", "iso-8859-9"}, {u"ISO-8859-15", "iso-8859-15"},
        {u"WINDOWS-1250", "cp1250"},   {u"Windows-1251", "cp1251"},   {u"WINDOWS-1252", "cp1252"},
        {u"WINDOWS-1253", "cp1253"},   {u"WINDOWS-1254", "cp1254"},   {u"WINDOWS-1255", "cp1255"},
        {u"WINDOWS-1256", "cp1256"},   {u"WINDOWS-1257", "cp1257"},   {u"koi8-r", "koi8_r"},
    };
    std::string script = "import sys\nt=open(sys.argv[1],'rb').read().decode('utf-8')\n";
    std::string expected;
    for (const CharsetCase& c : cases) {
        const std::string bytes = ConvertToCharSet(&part, text, UniString(c.name));
        std::string hex;
        for (unsigned char b : bytes) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
        script += "print(t.encode('" + std::string(c.codec) + "','replace').hex()=='" + hex + "')\n";
        expected += "True\n";
    }
    EXPECT_EQ(RunPython(script, text.ToAnsiString(ucsUTF8).Bytes()), expected);
    // KOI8-R keeps its own bytes: it is not Windows-1251.
    const UniString russian = Utf8Text("Россия");
    EXPECT_NE(ConvertToCharSet(&part, russian, UniString(u"KOI8-R")),
              ConvertToCharSet(&part, russian, UniString(u"WINDOWS-1251")));
}

// Every name stands for the charset its texts are converted with, and labels name that charset.
TEST(ConvertToCharSet, NamesResolveToTheCharsetConvertedWith) {
    const struct {
        const char16_t* given;
        const char16_t* name;
        const char* label;
    } cases[] = {
        {u" iso-8859-1 ", u"ISO-8859-1", "iso-8859-1"},  // a table name keeps the case it was given in
        {u"Windows-1251", u"WINDOWS-1251", "Windows-1251"},
        {u"utf8", u"UTF-8", "UTF-8"},
        {u"UTF-16", u"UTF-8", "UTF-8"},
        {u"utf-32le", u"UTF-8", "UTF-8"},
        {u"latin1", u"ISO-8859-1", "ISO-8859-1"},
        {u"L1", u"ISO-8859-1", "ISO-8859-1"},
        {u"iso8859-1", u"ISO-8859-1", "ISO-8859-1"},
        {u"latin-9", u"ISO-8859-15", "ISO-8859-15"},
        {u"cp1252", u"WINDOWS-1252", "WINDOWS-1252"},
        {u"ascii", u"US-ASCII", "US-ASCII"},
        {u"us-ascii", u"US-ASCII", "us-ascii"},
        {u"x-unknown", u"ISO-8859-1", "ISO-8859-1"},
        {u"x?Q?", u"ISO-8859-1", "ISO-8859-1"},
    };
    clsSMTPEmailPart part;
    const UniString text = Utf8Text("Gr\u00fc\u00dfe");
    for (const auto& c : cases) {
        SCOPED_TRACE(UniString(c.given).ToAnsiString(ucsUTF8).Bytes());
        EXPECT_TRUE(NormalizeCharSetName(UniString(c.given)) == UniString(c.name));
        EXPECT_EQ(CharSetLabel(UniString(c.given)), c.label);
        EXPECT_EQ(ConvertToCharSet(&part, text, UniString(c.given)),
                  ConvertToCharSet(&part, text, UniString(c.name)));
    }
}

// A text its charset holds keeps the charset and its bytes; one with a character the charset lacks
// goes out in UTF-8 whole, a "?" of its own not counted as lost.
TEST(ConvertToCharSet, TextsTheCharsetCannotHoldGoOutInUTF8) {
    const struct {
        const char* text;
        const char16_t* charset;
        const char16_t* used;
    } cases[] = {
        {"Gr\u00fc\u00dfe? \u00f1", u"ISO-8859-1", u"ISO-8859-1"},
        {"Preis 5 \u20ac", u"ISO-8859-1", u"UTF-8"},
        {"Preis 5 \u20ac", u"WINDOWS-1252", u"WINDOWS-1252"},
        {"\U0001F600", u"WINDOWS-1252", u"UTF-8"},
        {"\u041f\u0440\u0438\u0432\u0435\u0442?", u"KOI8-R", u"KOI8-R"},
        {"\u041f\u0440\u0438 \u20ac", u"KOI8-R", u"UTF-8"},
        {"\u65e5\u672c\u8a9e", u"ISO-2022-JP", u"ISO-2022-JP"},
        {"\u65e5\u672c \U0001F600", u"ISO-2022-JP", u"UTF-8"},
        {"plain?", u"US-ASCII", u"US-ASCII"},
        {"caf\u00e9", u"us-ascii", u"UTF-8"},
        // The code page's extensions, which JIS X 0208 lacks (NEC row 13, the NEC-selected and IBM
        // rows), and characters the code page writes with another's code: UTF-8, as for EUC-JP.
        {"\u9ad9\u6a4b", u"ISO-2022-JP", u"UTF-8"},
        {"\ufa11", u"ISO-2022-JP", u"UTF-8"},
        {"\u2170", u"ISO-2022-JP", u"UTF-8"},
        {"\u2460", u"ISO-2022-JP", u"UTF-8"},
        {"\u7e8a", u"ISO-2022-JP", u"UTF-8"},
        {"\uff76", u"ISO-2022-JP", u"UTF-8"},
        {"\u65e5 \uff5e \u00a5", u"ISO-2022-JP", u"UTF-8"},
        {"\u9ad9", u"EUC-JP", u"UTF-8"},
        {"\u5143 \\ ~", u"ISO-2022-JP", u"ISO-2022-JP"},
        // The host's Windows code pages hold more than the standard charsets their labels name.
        {"\u4e2d\u6587", u"GB2312", u"GB2312"},
        {"\u4e2d \u20ac", u"GB2312", u"UTF-8"},
        {"\u4e2d\u6587", u"BIG5", u"BIG5"},
        {"\u4e2d \u20ac", u"BIG5", u"UTF-8"},
        {"\ud55c\uad6d", u"KS_C_5601-1987", u"KS_C_5601-1987"},
        {"\uac02", u"KS_C_5601-1987", u"UTF-8"},
    };
    clsSMTPEmailPart part;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const UniString text = Utf8Text(c.text);
        UniString used;
        const std::string bytes = ConvertToCharSetOrUTF8(&part, text, UniString(c.charset), &used);
        EXPECT_TRUE(used == UniString(c.used)) << used.ToAnsiString(ucsUTF8).Bytes();
        EXPECT_EQ(bytes, ConvertToCharSet(&part, text, used));
        UniStringList lines;
        lines.Add(UniString(u"ascii"));
        lines.Add(text);
        EXPECT_TRUE(CharSetForLines(&part, {nullptr, &lines}, UniString(c.charset)) == used);
    }
}

TEST(ConvertToCharSet, DoubleByteCharsetsLoseNothing) {
    clsSMTPEmailPart part;
    // Long enough for many chunks, with every chunk's output wider than the nominal buffer.
    std::string chinese, japanese, korean;
    for (int i = 0; i < 30; ++i)
        chinese += "中文測試漢字", japanese += "日本語のテキスト", korean += "한국어텍스트";
    const struct {
        const char16_t* name;
        const char* codec;
        std::string utf8;
    } cases[] = {
        {u"BIG5", "cp950", "繁體" + chinese},
        {u"GB2312", "gbk", "简体" + chinese},
        {u"ISO-2022-JP", "cp932", japanese},
        {u"KS_C_5601-1987", "cp949", korean},
    };
    for (const auto& c : cases) {
        const std::string bytes = ConvertToCharSet(&part, Utf8Text(c.utf8), UniString(c.name));
        const std::string back =
            RunPython("import sys\nsys.stdout.buffer.write(open(sys.argv[1],'rb').read().decode('" +
                          std::string(c.codec) + "').encode('utf-8'))",
                      bytes);
        EXPECT_EQ(back, c.utf8) << c.codec;
    }
}

TEST(ConvertToCharSet, ChunksKeepSurrogatePairsWhole) {
    clsSMTPEmailPart part;
    // 63 letters put a surrogate pair across the end of the first 64-unit chunk.
    const UniString text = Utf8Text(std::string(63, 'a') + "\xF0\x9F\x98\x80" + "b");
    EXPECT_EQ(ConvertToCharSet(&part, text, UniString(u"ISO-8859-1")), std::string(63, 'a') + "?b");
    EXPECT_EQ(ConvertToCharSet(&part, text, UniString(u"UTF-8")), text.ToAnsiString(ucsUTF8).Bytes());
    // 130 units in three chunks.
    const UniString long130 = Utf8Text(std::string(130, 'x'));
    EXPECT_EQ(ConvertToCharSet(&part, long130, UniString(u"WINDOWS-1252")), std::string(130, 'x'));
}

TEST(ConvertToCharSet, AZeroUnitNeverEndsTheText) {
    clsSMTPEmailPart part;
    std::u16string text(u"a\0b", 3);
    text += std::u16string(100, u'c') + u'\0' + u'\0' + u"\u00e9";
    const UniString source(text.data(), static_cast<int>(text.size()));
    const std::string ascii = std::string("a\0b", 3) + std::string(100, 'c') + std::string(2, '\0');
    for (const char16_t* name : {u"ISO-8859-1", u"WINDOWS-1252", u"KOI8-R", u"ISO-2022-JP", u"UTF-8"}) {
        const std::string bytes = ConvertToCharSet(&part, source, UniString(name));
        EXPECT_EQ(bytes.substr(0, ascii.size()), ascii) << static_cast<int>(name[0]);
        EXPECT_GT(bytes.size(), ascii.size()) << static_cast<int>(name[0]);
    }
}

// A chunk the host cannot convert fails the whole text, wherever it comes: nothing partly converted is
// answered.
TEST(ConvertToCharSet, AHostErrorFailsTheWholeText) {
    clsSMTPEmailPart part;
    const UniString text = Utf8Text(std::string(3 * kSMTPEmailPartWorkBufferSize, 'x'));
    ASSERT_EQ(ConvertToCharSet(&part, text, UniString(u"ISO-8859-1")).size(),
              static_cast<std::size_t>(text.Length));
    for (int after = 0; after < 8; ++after) {
        hostsim::Host::FailCall("FM_Text_GetBytes", 2, 1, after);
        std::string bytes;
        try {
            bytes = ConvertToCharSet(&part, text, UniString(u"ISO-8859-1"));
        } catch (const fmx::HostException&) {
            bytes = "thrown";
        }
        hostsim::Host::ClearFailures();
        EXPECT_TRUE(bytes == "thrown" || bytes.size() == static_cast<std::size_t>(text.Length))
            << after << ": " << bytes.size();
    }
    hostsim::Host::FailCall("FM_Text_GetBytes", 2, 1);
    EXPECT_THROW(ConvertToCharSet(&part, text, UniString(u"ISO-8859-1")), fmx::HostException);
    hostsim::Host::ClearFailures();
    hostsim::Host::FailCall("FM_Text_Constructor1", 1, 1);
    EXPECT_ANY_THROW(ConvertToCharSet(&part, Utf8Text("abc"), UniString(u"ISO-8859-1")));
    hostsim::Host::ClearFailures();
    EXPECT_EQ(ConvertToCharSet(&part, Utf8Text("abc"), UniString(u"ISO-8859-1")), "abc");
}

TEST(ConvertToCharSet, JapaneseBecomesISO2022JP) {
    clsSMTPEmailPart part;
    const std::string source = "件名 ｶﾞｲﾄﾞ テスト abc";
    const std::string jis =
        ShiftJISToISO2022JP(&part, ConvertToCharSet(&part, Utf8Text(source), UniString(u"ISO-2022-JP")));
    for (char c : jis) ASSERT_LT(static_cast<unsigned char>(c), 128);
    const std::string back = RunPython(
        "import sys,unicodedata\nt=open(sys.argv[1],'rb').read().decode('iso2022_jp')\n"
        "sys.stdout.buffer.write(t.encode('utf-8'))",
        jis);
    EXPECT_EQ(back, "件名 ガイド テスト abc");
}
