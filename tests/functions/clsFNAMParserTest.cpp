#include "functions/clsFNAMParser.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FunctionsTestSupport.h"

using namespace functions_test;

namespace {

using Bytes = std::vector<uint8_t>;

class FNAMParserTest : public FunctionsTest {
protected:
    // Builds a stream from three texts.
    static Bytes Build(const std::u16string& protocol, const std::u16string& path,
                       const std::u16string& name) {
        clsFNAMParser parser;
        SetText(*parser.Protocol, protocol);
        SetText(*parser.Path, path);
        SetText(*parser.FileName, name);
        int size = -1;
        std::unique_ptr<uint8_t[]> stream(parser.BuildStream(&size));
        EXPECT_TRUE(stream) << parser.ErrorText.c_str();
        if (!stream) return {};
        return Bytes(stream.get(), stream.get() + size);
    }

    // Parses a stream from an exactly sized copy, so that a read beyond its end is caught by the
    // address checker; answers the three texts joined by "|", or "!" and the error text.
    static std::u16string Parse(const Bytes& stream) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[stream.size() ? stream.size() : 1]);
        std::copy(stream.begin(), stream.end(), copy.get());
        clsFNAMParser parser;
        if (!parser.ParseStream(copy.get(), static_cast<int>(stream.size()))) {
            return u"!" + hostsim::Utf16(parser.ErrorText.Bytes());
        }
        return Units(*parser.Protocol) + u"|" + Units(*parser.Path) + u"|" + Units(*parser.FileName);
    }

    // One text field: count byte, then the given (already compressed) bytes XORed.
    static Bytes Field(uint8_t units, const Bytes& plain) {
        Bytes out{units};
        for (uint8_t b : plain) out.push_back(b ^ 0x5A);
        return out;
    }

    // A stream of one reference whose protocol and path are "p" and "/" and whose file name field is
    // given in compressed, unXORed form.
    static Bytes WithFileName(uint8_t units, const Bytes& plain) {
        Bytes out{0, 0, 0, 1};
        for (const Bytes& f : {Field(1, {'p'}), Field(1, {'/'}), Field(units, plain)})
            out.insert(out.end(), f.begin(), f.end());
        return out;
    }
};

const Bytes kWorkedExample = {0x00, 0x00, 0x00, 0x01, 0x07, 0x3C, 0x33, 0x36, 0x3F, 0x2D,
                              0x33, 0x34, 0x09, 0x41, 0x32, 0xDA, 0x19, 0x60, 0xDA, 0x1E,
                              0x3B, 0x2E, 0x3B, 0xDA, 0x05, 0x3B, 0x74, 0x2E, 0x22, 0x2E};

TEST_F(FNAMParserTest, WorkedExampleBuildsAndReadsBack) {
    EXPECT_EQ(Build(u"filewin", u"/C:/Data/", u"a.txt"), kWorkedExample);
    EXPECT_EQ(Parse(kWorkedExample), u"filewin|/C:/Data/|a.txt");
}

// Texts the writer must code so that the reader gives them back unchanged, with the exact bytes of the
// file-name field where they are fixed.
TEST_F(FNAMParserTest, TextsRoundTrip) {
    struct Case {
        std::u16string path, name;
        Bytes nameField;  // empty: not checked
    } cases[] = {
        {u"/", u"\u00E9", {0x01, 0xB3}},
        {u"/", u"\u0416", {0x01, 0x54, 0x5E, 0x4C}},
        {u"/C:/Caf\u00E9/\u00FF/",
         u"r\u00E9sum\u00E9.pdf",
         {}},  // Latin-1 in the path, where window 3 is active
        {u"/C:/\u65E5\u672C/", u"\u65E5\u672C.txt", {}},
        {u"/", u"tab\there\x01\x1F.txt", {}},  // units that are tags in single-byte mode
        {u"/", u"emoji \U0001F600.png", {}},   // a surrogate pair, each half by itself
        {u"/C:/", std::u16string(255, u'x'), {}},
        {u"", u"no folder", {}},
    };
    for (const Case& c : cases) {
        Bytes stream = Build(u"filewin", c.path, c.name);
        EXPECT_EQ(Parse(stream), u"filewin|" + c.path + u"|" + c.name) << hostsim::Utf8(c.name);
        if (!c.nameField.empty()) {
            Bytes tail(stream.end() - static_cast<long>(c.nameField.size()), stream.end());
            EXPECT_EQ(tail, c.nameField) << hostsim::Utf8(c.name);
        }
    }
}

TEST_F(FNAMParserTest, ReadsTheHostsOwnStreams) {
    std::string stream =
        hostsim::BuildFileReferenceStream(u"imagewin", u"/C:/Pictures/\u00C5r/", u"caf\u00E9 \u0416.jpg");
    EXPECT_EQ(Parse(Bytes(stream.begin(), stream.end())),
              u"imagewin|/C:/Pictures/\u00C5r/|caf\u00E9 \u0416.jpg");
}

// Compressed forms the writer never produces but the host may: each decodes to the given units.
TEST_F(FNAMParserTest, DecodesEveryForm) {
    struct Case {
        const char* what;
        uint8_t units;
        Bytes plain;
        std::u16string expected;
    } cases[] = {
        {"SC1 selects window 1 (U+00C0)", 3, {0x11, 0x80, 0x81, 0xBF}, u"\u00C0\u00C1\u00FF"},
        {"SQ2 quotes from static and dynamic window 2", 2, {0x03, 0x05, 0x03, 0x81}, u"\u0105\u0401"},
        {"SD0 with offset byte 0x08 (U+0400)", 2, {0x18, 0x08, 0x96, 0x41}, u"\u0416A"},
        {"SD1 with the special offset 0xFD (hiragana)", 1, {0x19, 0xFD, 0x82}, u"\u3042"},
        {"reserved offset byte keeps the window", 1, {0x19, 0x00, 0x80}, u"\u00C0"},
        {"reserved tag 0x0C skipped", 2, {0x0C, 'a', 0x0C, 'b'}, u"ab"},
        {"SCU, unit pairs, UC0 back", 3, {0x0F, 0x65, 0xE5, 0x67, 0x2C, 0xE0, 'x'}, u"\u65E5\u672Cx"},
        {"UQU quotes a tag-valued high byte", 1, {0x0F, 0xF0, 0xE0, 0x01}, u"\uE001"},
        {"UD2 defines and returns", 1, {0x0F, 0xEA, 0x08, 0x96}, u"\u0416"},
        {"Unicode reserved 0xF2 skipped", 1, {0x0F, 0xF2, 0x00, 0x41}, u"A"},
        {"SDX extended window gives a surrogate pair", 2, {0x0B, 0x00, 0x00, 0x80}, u"\U00010000"},
        {"UDX extended window 7", 2, {0x0F, 0xF1, 0xE0, 0x01, 0x81}, u"\U00010081"},
        {"SQU", 1, {0x0E, 0x20, 0xAC}, u"\u20AC"},
        {"count 0 reads nothing", 0, {}, u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(WithFileName(c.units, c.plain)), u"p|/|" + c.expected) << c.what;
    }
}

TEST_F(FNAMParserTest, TagBytesCountTowardsTheNextField) {
    // The protocol uses SC1 and window 1; the path that follows must be found after those bytes.
    Bytes stream{0, 0, 0, 1};
    for (const Bytes& f : {Field(2, {0x11, 0x80, 0x81}), Field(1, {'/'}), Field(1, {'n'})})
        stream.insert(stream.end(), f.begin(), f.end());
    EXPECT_EQ(Parse(stream), u"\u00C0\u00C1|/|n");
}

TEST_F(FNAMParserTest, LongTextGrowsTheBuffer) {
    EXPECT_EQ(Parse(WithFileName(200, Bytes(200, 'z'))), u"p|/|" + std::u16string(200, u'z'));
}

TEST_F(FNAMParserTest, ReferenceCount) {
    Bytes none = kWorkedExample;
    none[3] = 0;
    EXPECT_EQ(Parse(none), u"!The FileName Stream did not contain any File References.");

    Bytes two = kWorkedExample;
    two[3] = 2;
    Bytes second = Build(u"filemac", u"/x/", u"b.txt");
    two.insert(two.end(), second.begin() + 4, second.end());
    EXPECT_EQ(Parse(two), u"filewin|/C:/Data/|a.txt");
}

TEST_F(FNAMParserTest, TruncatedStreamsFailAndKeepTheTexts) {
    for (size_t size = 0; size < kWorkedExample.size(); ++size) {
        Bytes cut(kWorkedExample.begin(), kWorkedExample.begin() + static_cast<long>(size));
        EXPECT_EQ(Parse(cut), u"!The FileName Stream is incomplete.") << size;
    }
    clsFNAMParser parser;
    SetText(*parser.FileName, u"kept");
    EXPECT_FALSE(parser.ParseStream(kWorkedExample.data(), 20));
    EXPECT_EQ(Units(*parser.FileName), u"kept");
    EXPECT_FALSE(parser.ParseStream(nullptr, 0));
}

TEST_F(FNAMParserTest, HostileCountsAndTagsStayInsideTheStream) {
    EXPECT_EQ(Parse(WithFileName(255, {'a', 'b'})), u"!The FileName Stream is incomplete.");
    EXPECT_EQ(Parse(WithFileName(1, {0x0E, 0x20})), u"!The FileName Stream is incomplete.");  // SQU cut
    EXPECT_EQ(Parse(WithFileName(1, {0x0B, 0x00})), u"!The FileName Stream is incomplete.");  // SDX cut
    EXPECT_EQ(Parse(WithFileName(1, {0x19})), u"!The FileName Stream is incomplete.");        // SD1 cut
    EXPECT_EQ(Parse(WithFileName(3, Bytes(1000, 0x0C))), u"!The FileName Stream is incomplete.");

    // Random streams: every answer is a clean success or failure.
    std::mt19937 random(20261212);
    for (int round = 0; round < 3000; ++round) {
        Bytes stream(4 + random() % 60);
        for (uint8_t& b : stream) b = static_cast<uint8_t>(random());
        stream[3] |= 1;
        std::u16string answer = Parse(stream);
        EXPECT_FALSE(answer.empty());
    }
}

TEST_F(FNAMParserTest, BuildRefusesTextsBeyondTheCountByte) {
    clsFNAMParser parser;
    SetText(*parser.Protocol, u"filewin");
    SetText(*parser.Path, u"/" + std::u16string(256, u'd'));
    SetText(*parser.FileName, u"a.txt");
    int size = -1;
    EXPECT_EQ(parser.BuildStream(&size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(parser.ErrorText.Bytes(),
              "Path is longer than 255 characters and does not fit the FileName Stream.");
}

}  // namespace
