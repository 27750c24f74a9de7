// Host texts: editing, and conversion to and from the host's encodings (checked against Python's
// codecs as the independent oracle).

#include <gtest/gtest.h>
#include <array>
#include <cstdio>

#include "HostTestSupport.h"

using namespace hostsim_test;

namespace {

class TextCalls : public ::testing::Test {
protected:
    void SetUp() override { hostsim::Host::Instance().Reset(); }
};

std::string Hex(const std::string& bytes) {
    // Lowercase pairs with no separators, the same form Python's bytes.hex() prints.
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The bytes Python's codec gives for the text, "?" for a character it cannot hold.
std::string PythonEncode(const std::string& utf8, const std::string& codec) {
    // The sample goes to Python as the hex of its UTF-8 bytes, so quotes and non-ASCII text need
    // no shell quoting. Python encodes with 'replace', which writes '?' for a character the codec
    // cannot hold, and prints hex.
    std::string command = std::string(DOVRANE_PYTHON) +
                          " -c \"import sys; print(bytes.fromhex(sys.argv[1]).decode('utf-8')"
                          ".encode(sys.argv[2], 'replace').hex())\" " +
                          Hex(utf8) + " " + codec;
    FILE* pipe = popen(command.c_str(), "r");
    // The failure text is not hex, so it can never equal an expected byte string.
    if (!pipe) return "popen failed";
    std::string out;
    std::array<char, 512> chunk;
    while (fgets(chunk.data(), chunk.size(), pipe)) out += chunk.data();
    // The trailing line end from print is stripped so the result compares with Hex.
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string HostBytes(const fmx::Text& text, int32_t encoding, uint32_t bufferSize = 1024) {
    // The buffer is filled with 0x7f first, and everything up to the first NUL is kept, which is
    // the terminator GetBytes writes.
    std::string buffer(bufferSize, '\x7f');
    text.GetBytes(buffer.data(), bufferSize, 0, fmx::kToEnd, encoding);
    return buffer.substr(0, buffer.find('\0'));
}

}  // namespace

TEST_F(TextCalls, EditingOperations) {
    auto text = MakeText("Hello, World");
    EXPECT_EQ(text->GetSize(), 12u);
    auto world = MakeText("o");
    // Find answers unit offsets, and its start position is included: from 5 it finds the 'o' at 8,
    // and from 9 or past the end it answers kNotFound.
    EXPECT_EQ(text->Find(*world), 4u);
    EXPECT_EQ(text->Find(*world, 5), 8u);
    EXPECT_EQ(text->Find(*world, 9), fmx::kNotFound);
    EXPECT_EQ(text->Find(*world, 99), fmx::kNotFound);

    fmx::TextHolder piece;
    // SetText copies count units from a start position: 7 and 3 give "Wor".
    piece->SetText(*text, 7, 3);
    EXPECT_EQ(Utf8Of(*piece), "Wor");
    piece->SetText(*text, 7);  // to the end
    EXPECT_EQ(Utf8Of(*piece), "World");
    // Appending a text to itself doubles it.
    piece->AppendText(*piece);
    EXPECT_EQ(Utf8Of(*piece), "WorldWorld");
    // From "WorldWorld", six units starting at 2 are "rldWor", which leaves "Wold"; with no count,
    // DeleteText removes to the end.
    piece->DeleteText(2, 6);
    EXPECT_EQ(Utf8Of(*piece), "Wold");
    piece->DeleteText(2);
    EXPECT_EQ(Utf8Of(*piece), "Wo");

    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    // From position 10 the 12-unit text has only two units left.
    text->GetUnicode(buffer, 10, fmx::kToEnd);  // copies "ld", writes no terminator
    EXPECT_EQ(std::u16string(buffer, 4), u"ldxx");

    // A null pointer empties the text.
    text->AssignUnicode(nullptr);
    EXPECT_EQ(text->GetSize(), 0u);
}

TEST_F(TextCalls, AssignReadsEncodedBytes) {
    fmx::TextHolder text;
    text->Assign("caf\xc3\xa9", fmx::kEncodingNative);
    EXPECT_EQ(Units(*text), u"caf\u00e9");
    text->Assign("caf\xe9", 5);  // ISO-8859-1
    EXPECT_EQ(Units(*text), u"caf\u00e9");
    text->Assign(
        "a\xff"
        "b",
        fmx::kEncodingUTF8);  // a byte that starts no character
    // The invalid byte becomes U+FFFD and the bytes around it are kept.
    EXPECT_EQ(Units(*text), u"a\ufffdb");
    text->Assign("\x93\xfa\x96\x7b", 7);  // Shift-JIS
    EXPECT_EQ(Units(*text), u"\u65e5\u672c");
    // A null pointer empties the text here as well.
    text->Assign(nullptr, 0);
    EXPECT_EQ(text->GetSize(), 0u);
}

TEST_F(TextCalls, EveryHostEncodingMatchesPython) {
    struct Case {
        int32_t encoding;
        const char* codec;
        const char* sample;
    };
    // Each host encoding number is paired with the Python codec that should give the same bytes.
    const Case cases[] = {
        {1, "utf-8", "Grüße 日本 😀"},
        {3, "cp1252", "Grüße – €5 “quoted”"},
        {5, "latin-1", "Grüße café ÿ"},
        {7, "cp932", "日本語のテキスト ｶﾀｶﾅ"},
        {9, "cp949", "한국어 텍스트"},
        {12, "cp950", "中文繁體字"},
        {14, "cp936", "中文简体字"},
        {16, "cp1251", "Привет, мир"},
        {17, "iso8859-5", "Привет, мир"},
        {19, "cp1250", "Příliš žluťoučký kůň"},
        {20, "iso8859-2", "Příliš žluťoučký kůň"},
        {22, "cp1254", "Türkçe ğüşıöç"},
        {23, "iso8859-3", "ĉĝĥĵŝŭ Ġċħ"},
        {24, "iso8859-9", "Türkçe ğüşıöç"},
        {25, "cp1257", "Lietuvių ąčęėįšųūž"},
        {26, "iso8859-4", "Latviešu āčēģīķļņšūž"},
        {28, "cp1256", "مرحبا بالعالم"},
        {29, "iso8859-6", "مرحبا بالعالم"},
        {31, "cp1253", "Καλημέρα κόσμε"},
        {34, "cp1255", "שלום עולם"},
        {36, "iso8859-15", "Œuvre €5 ŠŽ"},
    };
    for (const auto& c : cases) {
        // A snowman fits none of the 8-bit encodings: it becomes "?" on both sides.
        std::string sample = std::string(c.sample) + (c.encoding == 1 ? "" : " ☃");
        auto text = MakeText(sample);
        std::string bytes = HostBytes(*text, c.encoding);
        EXPECT_EQ(Hex(bytes), PythonEncode(sample, c.codec)) << "encoding " << c.encoding;
        fmx::TextHolder back;
        // Assigning the bytes back should restore the sample, with the snowman returning as '?' in
        // every 8-bit encoding.
        back->Assign(bytes.c_str(), c.encoding);
        std::string expected = c.encoding == 1 ? sample : std::string(c.sample) + " ?";
        EXPECT_EQ(Utf8Of(*back), expected) << "encoding " << c.encoding;
    }
}

TEST_F(TextCalls, GetBytesStaysInsideTheBufferAndKeepsCharactersWhole) {
    auto text = MakeText("日本");
    char buffer[8];

    std::fill(std::begin(buffer), std::end(buffer), 'X');
    // The arguments are buffer, buffer size, start, count and encoding. With size 0 not even a
    // terminator is written.
    text->GetBytes(buffer, 0, 0, fmx::kToEnd, 7);  // no room at all: nothing written
    EXPECT_EQ(buffer[0], 'X');

    text->GetBytes(buffer, 1, 0, fmx::kToEnd, 7);  // room for the terminator only
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'X');

    std::fill(std::begin(buffer), std::end(buffer), 'X');
    // Size 4 holds the first two-byte character and its terminator; the second character would
    // need bytes 2 and 3 and then a fifth byte for the terminator, so it is left out and byte 3 is
    // untouched.
    text->GetBytes(buffer, 4, 0, fmx::kToEnd, 7);  // the second character would need a fifth byte
    EXPECT_EQ(std::string(buffer, 3), std::string("\x93\xfa\0", 3));
    EXPECT_EQ(buffer[3], 'X');

    // Five bytes hold both characters and the terminator.
    text->GetBytes(buffer, 5, 0, fmx::kToEnd, 7);
    EXPECT_EQ(std::string(buffer, 5), std::string("\x93\xfa\x96\x7b\0", 5));

    auto emoji = MakeText("a😀");  // a surrogate pair: four UTF-8 bytes or none
    std::fill(std::begin(buffer), std::end(buffer), 'X');
    // 'a', the four-byte emoji and the terminator need 6 bytes, so with 5 only "a" is written.
    emoji->GetBytes(buffer, 5, 0, fmx::kToEnd, fmx::kEncodingUTF8);
    EXPECT_EQ(std::string(buffer, 2), std::string("a\0", 2));
    emoji->GetBytes(buffer, 6, 0, fmx::kToEnd, fmx::kEncodingUTF8);
    EXPECT_EQ(std::string(buffer), "a😀");

    fmx::TextHolder lone;
    // Unpaired surrogates have no character to encode, so each becomes '?' in UTF-8 and in
    // encoding 3 alike.
    const char16_t broken[] = {u'a', 0xD800, u'b', 0xDC00, 0};
    lone->AssignUnicode(broken);
    EXPECT_EQ(HostBytes(*lone, fmx::kEncodingUTF8), "a?b?");
    EXPECT_EQ(HostBytes(*lone, 3), "a?b?");

    // An unknown encoding throws rather than answering a code.
    EXPECT_THROW(text->GetBytes(buffer, sizeof buffer, 0, fmx::kToEnd, 99), fmx::HostException);
}

TEST_F(TextCalls, GetBytesInChunksEndsPastTheText) {
    // The way a caller converts a long text: 64 units at a time into a 128-byte buffer.
    std::string sample(130, 'a');
    // The markers at 64 and 128 mean a lost or repeated chunk would change the joined text.
    sample[64] = 'b';
    sample[128] = 'c';
    auto text = MakeText(sample);
    std::string joined;
    int requests = 0;
    for (uint32_t position = 0;; position += 64) {
        char buffer[128];
        // Each request converts up to 64 units from position into ISO-8859-1. Positions 0, 64 and
        // 128 give 64, 64 and 2 bytes, and position 192 is past the text and gives an empty
        // buffer, which ends the loop on the fourth request.
        text->GetBytes(buffer, sizeof buffer, position, 64, 5);
        ++requests;
        if (buffer[0] == '\0') break;
        joined += buffer;
    }
    EXPECT_EQ(joined, sample);
    EXPECT_EQ(requests, 4);
}
