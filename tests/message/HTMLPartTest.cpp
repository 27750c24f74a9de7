// The HTML part: header lines, image references rewritten into "cid:" addresses, encoded lines.

#include <gtest/gtest.h>

#include <random>

#include "message/HTMLImageRefs.h"
#include "message/clsSMTPEmailPart.h"

namespace {

const std::string kId = "20261213105500.000042";

TEST(HTMLImageReferences, ValuesNamingInlineImagesBecomeContentIdAddresses) {
    const TStringList names{"logo.gif", "photo.jpg"};
    struct Case {
        const char* line;
        std::string rewritten;
    };
    const Case cases[] = {
        {"<img src='images/Logo.GIF'>", "<img src=\"cid:" + kId + ".0.logo.gif@local\">"},
        {"<body background=CID:PART2 bgcolor=red>",
         "<body background=\"cid:" + kId + ".1.photo.jpg@local\" bgcolor=red>"},
        {"<IMG alt=x src = \"C:\\pics\\photo.jpg\" >",
         "<IMG alt=x src = \"cid:" + kId + ".1.photo.jpg@local\" >"},
        {"<img src=https://x.test/logo.gif>", "<img src=\"cid:" + kId + ".0.logo.gif@local\">"},
        // Values that name no inline image stay exactly as written, quotes and all.
        {"<img src=other.png>", "<img src=other.png>"},
        {"<img src='http://x.test/logo.gif'>", "<img src='http://x.test/logo.gif'>"},
        {"<td background=CID:PART0><td background=CID:PARTX><td background=CID:PART99>",
         "<td background=CID:PART0><td background=CID:PARTX><td background=CID:PART99>"},
        {"<img>logo.gif</img>", "<img>logo.gif</img>"},
        {"<p>a < b</p><img src=logo.gif>", "<p>a < b</p><img src=\"cid:" + kId + ".0.logo.gif@local\">"},
        {"<a href=logo.gif>x</a>", "<a href=logo.gif>x</a>"},
        // A ">" inside a quoted value does not end the tag; a name inside another value is no attribute.
        {"<img alt=\"a > b\" src=logo.gif>", "<img alt=\"a > b\" src=\"cid:" + kId + ".0.logo.gif@local\">"},
        {"<img alt='x src=logo.gif' data-src=logo.gif title=\"it's\">",
         "<img alt='x src=logo.gif' data-src=logo.gif title=\"it's\">"},
        {"<img title='say \"hi\"' src='photo.jpg'>t>",
         "<img title='say \"hi\"' src=\"cid:" + kId + ".1.photo.jpg@local\">t>"},
        {"<img\tsrc=logo.gif />", "<img\tsrc=\"cid:" + kId + ".0.logo.gif@local\" />"},
        {"<img src=\"other>.png\" alt=logo.gif>", "<img src=\"other>.png\" alt=logo.gif>"},
    };
    for (const Case& c : cases) {
        bool continues = false;
        int kind = 0;
        EXPECT_EQ(RewriteImageReferences(c.line, names, kId, &continues, &kind), c.rewritten) << c.line;
        EXPECT_FALSE(continues) << c.line;
    }
}

TEST(HTMLImageReferences, ATagOpenAtTheEndOfALineContinuesOnTheNext) {
    const TStringList names{"logo.gif"};
    const std::string address = "\"cid:" + kId + ".0.logo.gif@local\"";
    // Lines in a row, and each as rewritten. A quoted value that goes on over lines is text up to its
    // closing quote, and is not rewritten itself.
    const struct {
        std::vector<std::string> lines;
        std::vector<std::string> rewritten;
    } cases[] = {
        {{"text <img", "  src=logo.gif alt=1>rest"}, {"text <img", "  src=" + address + " alt=1>rest"}},
        {{"<img alt=\"see", " src=logo.gif here\" src=logo.gif>"},
         {"<img alt=\"see", " src=logo.gif here\" src=" + address + ">"}},
        {{"<IMG SRC='logo.gif", "'>", "<img src = logo.gif>"}, {"<IMG SRC='logo.gif", "'>", "<img src = " + address + ">"}},
        {{"<img title='a", "b > src=logo.gif", "c' src=\"logo.gif\">"},
         {"<img title='a", "b > src=logo.gif", "c' src=" + address + ">"}},
    };
    for (const auto& c : cases) {
        bool continues = false;
        int kind = 0;
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(RewriteImageReferences(c.lines[i], names, kId, &continues, &kind), c.rewritten[i]) << c.lines[i];
        EXPECT_FALSE(continues) << c.lines.back();
    }
}

// Lines of random tag pieces (quotes left open, ">" in quotes, comments, scripts, tags over lines):
// a line that names no inline image goes out byte for byte as it came, and the reader ends on every
// line; with an image, each address stands for one reference.
TEST(HTMLImageReferences, RandomMarkupIsCopiedExactlyOutsideTheValuesItRewrites) {
    const char* pieces[] = {"<img", "<IMG", "<td", " background", " src", " SRC", "=", " = ", "\"", "'", ">", "<",
                            "logo.gif", "x", " ", "\t", "/", "<!--", "-->", "<script>", "</script>", "\\", "CID:PART1",
                            "<v:imagedata", "\x83\x5C", "alt", "=\"a > b\""};
    const std::uint32_t seed = 20261213;
    std::mt19937 random(seed);
    const TStringList none{"none.png"}, logo{"logo.gif"};
    for (int sequence = 0; sequence < 3000; ++sequence) {
        bool continuesNone = false, continuesLogo = false;
        int kindNone = 0, kindLogo = 0;
        for (int l = static_cast<int>(random() % 4) + 1; l > 0; --l) {
            std::string line;
            for (int n = static_cast<int>(random() % 24); n > 0; --n) line += pieces[random() % std::size(pieces)];
            // CID:PART2 names no image of one.
            std::string plain = line;
            for (std::size_t at = plain.find("CID:PART1"); at != std::string::npos; at = plain.find("CID:PART1", at))
                plain[at + 8] = '2';
            EXPECT_EQ(RewriteImageReferences(plain, none, kId, &continuesNone, &kindNone), plain)
                << "seed " << seed << ", sequence " << sequence;
            // Each address stands for one value that names the image.
            const std::string out = RewriteImageReferences(line, logo, kId, &continuesLogo, &kindLogo);
            auto count = [](const std::string& text, std::string_view what) {
                int found = 0;
                for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
                return found;
            };
            EXPECT_LE(count(out, "\"cid:" + kId + ".0.logo.gif@local\""),
                      count(line, "logo.gif") + count(line, "CID:PART1"))
                << "seed " << seed << ", sequence " << sequence << ": " << line;
        }
    }
}

// In Shift-JIS and Big5 the second byte of a character may be a letter or "\\" (0x5C): names are
// matched and Content-ID names made on characters, so the address is the one the image part names.
TEST(HTMLImageReferences, DoubleByteNamesAreReadOnCharacters) {
    const std::string ai = "\x83\x41\x83\x43.gif";  // katakana A I in Shift-JIS: 83 41 83 43
    const std::string nou = "\x94\x5C.gif";           // a kanji whose second byte is 0x5C
    const TStringList names{ai, nou};
    const struct {
        std::string line, rewritten;
    } cases[] = {
        {"<img src=\"" + ai + "\">", "<img src=\"cid:" + kId + ".0.gif@local\">"},
        {"<img src=\"" + nou + "\">", "<img src=\"cid:" + kId + ".1.gif@local\">"},
        {"<img src=\"c:\\pics\\" + nou + "\">", "<img src=\"cid:" + kId + ".1.gif@local\">"},
        {"<img src=CID:PART1>", "<img src=\"cid:" + kId + ".0.gif@local\">"},
        // A lower-case letter is another character as a second byte: 83 61 is not 83 41.
        {"<img src=\"\x83\x61\x83\x43.gif\">", "<img src=\"\x83\x61\x83\x43.gif\">"},
    };
    for (const auto& c : cases) {
        bool continues = false;
        int kind = 0;
        EXPECT_EQ(RewriteImageReferences(c.line, names, kId, &continues, &kind, nullptr, csShiftJIS), c.rewritten);
    }
    EXPECT_EQ(ContentIDName(ai, csShiftJIS), ContentIDName("\xE3\x82\xA2\xE3\x82\xA4.gif"));
}

TEST(HTMLPart, SetUpHeaderLinesAndEncodedLines) {
    clsSMTPEmailPart part;
    part.SetupHTMLPart(UniString(" utf-8 "), UniString(), UniString(), 5000);
    EXPECT_EQ(part.LineLength, 1000);
    ASSERT_TRUE(part.HeaderLines);
    EXPECT_EQ(*part.HeaderLines, (TStringList{"Content-Type: text/html; charset=\"UTF-8\"",
                                              "Content-Transfer-Encoding: quoted-printable"}));
    part.SetupHTMLPart(UniString("ISO-2022-JP"), UniString("text/html; charset=[[CHARSET]]"), UniString(),
                       80);
    EXPECT_EQ(*part.HeaderLines, (TStringList{"Content-Type: text/html; charset=ISO-2022-JP",
                                              "Content-Transfer-Encoding: 7bit"}));
    // The lines stay 7bit JIS under an override that names quoted-printable: so does the label.
    part.SetupHTMLPart(UniString("ISO-2022-JP"), UniString(), UniString("quoted-printable"), 80);
    EXPECT_EQ((*part.HeaderLines)[1], "Content-Transfer-Encoding: 7bit");
    // Other lines are quoted-printable, and labelled so whatever other encoding an override names;
    // JIS lines take a label that leaves them as they are.
    for (const char16_t* other : {u"8bit", u"base64", u"binary"}) {
        part.SetupHTMLPart(UniString("UTF-8"), UniString(), UniString(other), 80);
        EXPECT_EQ((*part.HeaderLines)[1], "Content-Transfer-Encoding: quoted-printable");
    }
    part.SetupHTMLPart(UniString("ISO-2022-JP"), UniString(), UniString(u"8bit"), 80);
    EXPECT_EQ((*part.HeaderLines)[1], "Content-Transfer-Encoding: 8bit");
    part.SetupHTMLPart(UniString("ISO-2022-JP"), UniString(), UniString(u"base64"), 80);
    EXPECT_EQ((*part.HeaderLines)[1], "Content-Transfer-Encoding: 7bit");

    part.SetupHTMLPart(UniString("UTF-8"), UniString(), UniString(), 40);
    UniStringList body;
    body.Add(UniString(u".caf\u00e9 <img src=Logo.gif>   \t"));
    body.Add(UniString("one two three four five six seven eight nine ten"));
    TStringList names{"logo.gif"};
    part.SetUniqueID(kId);
    part.SetHTMLBodySource(&body);
    std::vector<std::string> lines;
    std::string line;
    bool more = true;
    while (more) {
        line.clear();
        more = part.GetNextHTMLBodyLine(&line, &names);
        lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 3u);
    for (const std::string& l : lines) EXPECT_LE(l.size(), 40u) << l;
    // Cut lines end with a soft break; the last piece of each source line has none.
    std::string joined;
    for (const std::string& l : lines) {
        joined += l.back() == '=' ? l.substr(0, l.size() - 1) : l + "\n";
    }
    EXPECT_EQ(joined, "..caf=C3=A9 <img src=3D\"cid:" + kId +
                          ".0.logo.gif@local\">\none two three four five six seven eight nine ten\n");
}

// A Content-ID name leaves no dot at either end and none after another, so that the Content-ID
// "<id.n.name@local>" is a valid msg-id; a name with nothing left gets a stand-in.
TEST(HTMLImageReferences, ContentIDNamesMakeValidMessageIds) {
    const struct {
        std::string name, id;
    } cases[] = {
        {"Logo.GIF", "logo.gif"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.png", "png"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", kContentIDStandIn},
        {"", kContentIDStandIn},
        {"...", kContentIDStandIn},
        {"noext", "noext"},
        {".a..b. .png.", "a.b.png"},
        {"\xE5\x86\x99\xE7\x9C\x9F 1 (2).jpg", "12.jpg"},
        {std::string(99, 'a') + "..b", std::string(99, 'a')},
    };
    for (const auto& c : cases) EXPECT_EQ(ContentIDName(c.name, csUTF8), c.id) << c.name;
}

}  // namespace
