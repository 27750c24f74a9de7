// The text part: set-up, the line encoder's modes, caches and replay.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessageTestSupport.h"
#include "files/clsPrefs.h"
#include "message/clsSMTPEmailPart.h"

using message_test::JoinCRLF;
using message_test::RunPython;

namespace {

// Each string is read as UTF-8 into a UniString, so the tests can write non-ASCII text straight
// into the source.
UniStringList Lines(const std::vector<std::string>& utf8) {
    UniStringList list;
    for (const std::string& line : utf8) list.Add(UniString(line.c_str(), ucsUTF8));
    return list;
}

using LineOperation = bool (clsSMTPEmailPart::*)(std::string*);

// Every line of one pass; the call that answers false gives the last one.
std::vector<std::string> Pass(clsSMTPEmailPart& part, LineOperation next, std::string passed = "") {
    std::vector<std::string> out;
    for (;;) {
        // Each call starts from the passed text, so a call that leaves the line untouched shows
        // what the caller handed in; the empty-list test relies on this.
        std::string line = passed;
        const bool more = (part.*next)(&line);
        out.push_back(line);
        // The size check ends the loop after 100001 lines if an operation never answers false, so
        // an encoder that never finishes fails its test instead of hanging it.
        if (!more || out.size() > 100000) return out;
    }
}

// A fresh part is set up on every call, so no cache carries over between calls; an empty content
// type lets the part write its own header, which the setup cases show carries format=flowed.
std::vector<std::string> BodyLines(UniStringList& body, int lineLength, bool quotedPrintable,
                                   const char16_t* charSet = u"UTF-8", const char16_t* contentType = u"") {
    clsSMTPEmailPart part;
    part.SetupTextPart(UniString(charSet), UniString(contentType), UniString(), lineLength, quotedPrintable);
    part.SetTextBodySource(&body);
    return Pass(part, &clsSMTPEmailPart::GetNextTextBodyLine);
}

std::vector<std::size_t> Lengths(const std::vector<std::string>& lines) {
    std::vector<std::size_t> out;
    for (const auto& line : lines) out.push_back(line.size());
    return out;
}

// Python's reading of the lines as a receiver sees them: one "." of a leading ".." removed (the
// server's transparency), then quoted-printable decoded when asked, then format=flowed put together
// (space-stuffing removed, lines ending in a space joined with the next). A line that begins with ">"
// is a quotation to a reader: it comes back marked as one.
const char* const kReceiver =
    "import sys,quopri\n"
    "data=open(sys.argv[1],'rb').read()\n"
    "qp=data.startswith(b'Q')\n"
    "lines=[l[1:] if l.startswith(b'.') else l for l in data[1:].split(b'\\r\\n')[:-1]]\n"
    "if qp: lines=quopri.decodestring(b'\\r\\n'.join(lines)+b'\\r\\n').split(b'\\r\\n')[:-1]\n"
    "out=[];cur=None\n"
    "for l in lines:\n"
    "  if l.startswith(b'>'): l=b'[quoted]'+l\n"
    "  if l.startswith(b' '): l=l[1:]\n"
    "  soft=l.endswith(b' ') and l!=b'-- '\n"
    "  cur=(cur or b'')+l\n"
    "  if not soft: out.append(cur);cur=None\n"
    "if cur is not None: out.append(cur)\n"
    "sys.stdout.buffer.write(b'\\n'.join(out))\n";

// The first byte tells the script the mode: "Q" turns on quoted-printable decoding and "P" leaves
// it off; the script drops that byte before splitting the rest on CR LF.
std::string Receive(const std::vector<std::string>& lines, bool quotedPrintable) {
    return RunPython(kReceiver, (quotedPrintable ? "Q" : "P") + JoinCRLF(lines));
}

// Unlike message_test::JoinLF, this puts LF only between lines, matching the script, which joins
// its output with a newline and adds none at the end.
std::string JoinLF(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

}  // namespace

// A content type without a caller's value becomes text/plain with the charset trimmed, upper-cased
// and quoted, so " iso-8859-1 " turns into "ISO-8859-1"; a caller's type is kept as written, with
// [[CHARSET]] replaced by the bare charset name.
TEST(TextPartSetup, HeaderLinesAndFlags) {
    struct Case {
        const char16_t* charSet;
        const char16_t* contentType;
        const char16_t* transferEncoding;
        bool quotedPrintable;
        std::string line1, line2;
        bool flowed, qpAfter;
    } cases[] = {
        {u" iso-8859-1 ", u"", u"", false, "Content-Type: text/plain; charset=\"ISO-8859-1\"; format=flowed",
         "Content-Transfer-Encoding: 7bit", true, false},
        {u"UTF-8", u"text/plain; charset=[[CHARSET]]", u"", true, "Content-Type: text/plain; charset=UTF-8",
         "Content-Transfer-Encoding: quoted-printable", false, true},
        {u"UTF-8", u"text/plain; format=flowed", u"", false, "Content-Type: text/plain; format=flowed",
         "Content-Transfer-Encoding: 7bit", true, false},
        {u"UTF-8", u"text/plain; flowed=no", u"", false, "Content-Type: text/plain; flowed=no",
         "Content-Transfer-Encoding: 7bit", true, false},
        {u"UTF-8", u"", u"Quoted-Printable", false,
         "Content-Type: text/plain; charset=\"UTF-8\"; format=flowed",
         "Content-Transfer-Encoding: Quoted-Printable", true, true},
        {u"iso-2022-jp", u"", u"", true, "Content-Type: text/plain; charset=\"ISO-2022-JP\"; format=flowed",
         "Content-Transfer-Encoding: 7bit", true, true},
        {u"UTF-8", u"", u"8bit", false, "Content-Type: text/plain; charset=\"UTF-8\"; format=flowed",
         "Content-Transfer-Encoding: 8bit", true, false},
        // An override labels the lines as they go: not quoted-printable lines as quoted-printable, nor
        // any as base64.
        {u"UTF-8", u"", u"8bit", true, "Content-Type: text/plain; charset=\"UTF-8\"; format=flowed",
         "Content-Transfer-Encoding: quoted-printable", true, true},
        {u"UTF-8", u"", u"Base64", false, "Content-Type: text/plain; charset=\"UTF-8\"; format=flowed",
         "Content-Transfer-Encoding: 7bit", true, false},
        {u"ISO-2022-JP", u"", u"8BIT (JIS)", true,
         "Content-Type: text/plain; charset=\"ISO-2022-JP\"; format=flowed", "Content-Transfer-Encoding: 8BIT (JIS)",
         true, true},
        // ISO-2022-JP lines are 7bit JIS, and labelled so, whatever quoted-printable an override names.
        {u"ISO-2022-JP", u"", u"quoted-printable", false,
         "Content-Type: text/plain; charset=\"ISO-2022-JP\"; format=flowed", "Content-Transfer-Encoding: 7bit",
         true, false},
    };
    for (const Case& c : cases) {
        clsSMTPEmailPart part;
        part.SetupTextPart(UniString(c.charSet), UniString(c.contentType), UniString(c.transferEncoding), 80,
                           c.quotedPrintable);
        ASSERT_NE(part.HeaderLines, nullptr);
        EXPECT_EQ(*part.HeaderLines, (TStringList{c.line1, c.line2}));
        EXPECT_EQ(part.Flowed, c.flowed) << c.line1;
        EXPECT_EQ(part.QuotedPrintable, c.qpAfter) << c.line2;
        EXPECT_EQ(part.Kind, spkText);
    }
    clsSMTPEmailPart part;
    part.SetupTextPart(UniString(u"UTF-8"), UniString(), UniString(), 5000, false);
    // A requested length above 1000 is clamped to 1000.
    EXPECT_EQ(part.LineLength, 1000);
    // A LineBreak that leaves no room for a character of the part's mode (blank or not a number reads
    // as 0) wraps at the default width.
    const struct {
        const char16_t* charSet;
        bool quotedPrintable;
        int lineLength, used;
    } widths[] = {
        {u"UTF-8", false, 0, 80},        {u"UTF-8", false, -5, 80},      {u"UTF-8", false, 4, 80},
        {u"UTF-8", false, 5, 5},         {u"UTF-8", true, 6, 80},        {u"UTF-8", true, 7, 7},
        {u"ISO-2022-JP", false, 12, 80}, {u"ISO-2022-JP", false, 13, 13}, {u"UTF-8", false, 76, 76},
    };
    // The smallest width kept is 5 for plain UTF-8, 7 with quoted-printable and 13 for
    // ISO-2022-JP; one below each, 4, 6 or 12, falls back to 80, as do 0 and negatives.
    for (const auto& w : widths) {
        part.SetupTextPart(UniString(w.charSet), UniString(), UniString(), w.lineLength, w.quotedPrintable);
        EXPECT_EQ(part.LineLength, w.used) << w.lineLength;
    }
}

TEST(TextPartSetup, TextThatMustStayWholeGoesQuotedPrintable) {
    // Whatever the charset, the message's flag or an override that names another encoding.
    const struct {
        const char16_t* charSet;
        const char16_t* transferEncoding;
        std::string line2;
    } cases[] = {
        {u"ISO-2022-JP", u"", "Content-Transfer-Encoding: quoted-printable"},
        {u"US-ASCII", u"7bit", "Content-Transfer-Encoding: quoted-printable"},
        {u"UTF-8", u"quoted-printable", "Content-Transfer-Encoding: quoted-printable"},
    };
    for (const auto& c : cases) {
        clsSMTPEmailPart part;
        // The sixth argument asks that the text stay whole; every case ends up labelled
        // quoted-printable with QuotedPrintable set, even when 7bit is named or the fifth argument
        // is false.
        part.SetupTextPart(UniString(c.charSet), UniString(), UniString(c.transferEncoding), 80, false, true);
        ASSERT_NE(part.HeaderLines, nullptr);
        EXPECT_EQ((*part.HeaderLines)[1], c.line2);
        EXPECT_TRUE(part.QuotedPrintable);
    }
    // ISO-2022-JP text is escaped first, then quoted-printable: a 0 byte never goes out as it is.
    clsSMTPEmailPart part;
    part.SetupTextPart(UniString(u"ISO-2022-JP"), UniString(), UniString(), 80, true, true);
    UniStringList body;
    // Three UTF-16 units, a double-byte character, a NUL and "x"; the explicit length keeps the
    // NUL from ending the string. In the expected line, the ESC bytes of the JIS shift sequences
    // show as =1B and the NUL as =00.
    body.Add(UniString(std::u16string(u"\u65e5\0x", 3).c_str(), 3));
    part.SetTextBodySource(&body);
    const std::vector<std::string> lines = Pass(part, &clsSMTPEmailPart::GetNextTextBodyLine);
    EXPECT_EQ(lines, (std::vector<std::string>{"=1B$BF|=1B(B=00x"}));
}

TEST(TextPartEncoder, EachModeWrapsWithinItsWidthAndNoLineOutgrowsTheLimit) {
    std::string words;
    while (words.size() < 100) words += "word ";
    words.resize(99);  // 100 characters would end in a space
    words += "x";
    UniStringList flowed = Lines({words});
    // At width 80 the flowed first line holds at most 77 octets and ends in the space that marks a
    // soft break, while the last line ends hard.
    const auto flowedLines = BodyLines(flowed, 80, false);
    ASSERT_EQ(flowedLines.size(), 2u);
    EXPECT_LE(flowedLines[0].size(), 77u);
    EXPECT_EQ(flowedLines[0].back(), ' ');
    EXPECT_NE(flowedLines[1].back(), ' ');

    UniStringList qp = Lines({words + " " + words});
    const auto qpLines = BodyLines(qp, 80, true);
    // Every quoted-printable line but the last ends in a space followed by the soft-break "=", and
    // none passes 77 octets.
    for (std::size_t i = 0; i + 1 < qpLines.size(); ++i) {
        EXPECT_EQ(qpLines[i].substr(qpLines[i].size() - 2), " =");
        EXPECT_LE(qpLines[i].size(), 77u);
    }
    EXPECT_NE(qpLines.back().back(), '=');

    UniStringList plain = Lines({std::string(200, 'x')});
    // Under a caller's text/plain type no flowed wrap happens, so the 200-octet run stays one
    // line; only the 998-octet ceiling cuts it.
    EXPECT_EQ(Lengths(BodyLines(plain, 80, false, u"UTF-8", u"text/plain")), (std::vector<std::size_t>{200}));
    UniStringList wide = Lines({std::string(2500, 'x')});
    EXPECT_EQ(Lengths(BodyLines(wide, 1000, false, u"UTF-8", u"text/plain")),
              (std::vector<std::size_t>{990, 990, 520}));
    // No line of any mode goes past 998 octets, even with a narrow line length.
    EXPECT_EQ(Lengths(BodyLines(wide, 80, false, u"UTF-8", u"text/plain")),
              (std::vector<std::size_t>{990, 990, 520}));
    // 2500 = 990 + 990 + 520, so in flowed mode each cut line carries one octet more than the text
    // it holds.
    EXPECT_EQ(Lengths(BodyLines(wide, 80, false)), (std::vector<std::size_t>{991, 991, 520}));

    // "-- " survives as the signature separator, "--  " and "   " lose their trailing spaces,
    // ".dot" is dot-doubled, and the long line breaks after its space so ".z" starts a line and is
    // doubled too.
    UniStringList special = Lines({"-- ", "--  ", "", "   ", ".dot", std::string(76, 'y') + " .z"});
    EXPECT_EQ(BodyLines(special, 80, false),
              (std::vector<std::string>{"-- ", "--", "", "", "..dot", std::string(76, 'y') + " ", "..z"}));
}

TEST(TextPartEncoder, QuotedPrintableNeverSplitsAnEscape) {
    std::string run;
    // Each "é=" is two UTF-8 octets and an "=", nine octets once escaped (=C3=A9=3D), so 300 pairs
    // force many breaks with escapes on every side.
    for (int i = 0; i < 300; ++i) run += "é=";
    UniStringList body = Lines({run, "trailing space  ", "tab\t", "From here", " indented", ".", "x=y"});
    const auto lines = BodyLines(body, 80, true);
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 77u);
        // A soft break is the line's last "="; an escape is never cut in two.
        const std::size_t eq = line.rfind('=');
        // An "=" that is not the line's last octet starts an escape; eq + 3 <= size means it and
        // both hex digits sit on the same line.
        if (eq != std::string::npos && eq + 1 < line.size()) {
            EXPECT_LE(eq + 3, line.size()) << line;
        }
        // A bare trailing space would make the receiver's script join the line with the next, so
        // no quoted-printable line may end in white space.
        EXPECT_NE(line.back(), ' ');
        EXPECT_NE(line.back(), '\t');
    }
    // Trailing white space goes (format=flowed); the rest comes back as written.
    EXPECT_EQ(Receive(lines, true),
              JoinLF({run, "trailing space", "tab", "From here", " indented", ".", "x=y"}));
}

TEST(TextPartEncoder, FlowedTextComesBackAsWritten) {
    const std::vector<std::string> source = {
        "A paragraph long enough to be wrapped several times at a narrow width, with  two spaces.",
        "From the start of a line, which a gateway would otherwise mangle.",
        "   indented by three spaces and wrapped once or twice at this width",
        "-- ",
        "Ünïcödé letters wrap by bytes, dots too: a sentence.followed.by.dots ...",
        "",
        ".leading dot",
        // Neither a line of the writer's own nor the rest of a cut line may read as a quotation.
        "> not a quotation",
        "signs > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > > end",
    };
    UniStringList body = Lines(source);
    // Width 30 makes most lines wrap several times; both widths in both modes must rebuild the
    // source exactly after dot removal, decoding and flowed joining.
    for (int lineLength : {30, 80}) {
        const auto lines = BodyLines(body, lineLength, false);
        // The "> not a quotation" line comes back unmarked only if the encoder stuffs it with a
        // leading space, because the script checks for ">" before it removes that space.
        EXPECT_EQ(Receive(lines, false), JoinLF(source)) << lineLength;
        const auto qpLines = BodyLines(body, lineLength, true);
        EXPECT_EQ(Receive(qpLines, true), JoinLF(source)) << lineLength;
    }
}

TEST(TextPartEncoder, ISO2022JPLines) {
    UniStringList body =
        Lines({"日本語のテキストです。ｶﾀｶﾅ 半角 and ASCII words to wrap at a short width here"});
    // Width 20 forces breaks inside the mixed text, and every octet of every line must stay below
    // 128.
    const auto lines = BodyLines(body, 20, false, u"ISO-2022-JP");
    ASSERT_GT(lines.size(), 1u);
    std::string all;
    for (const std::string& line : lines) {
        for (char c : line) ASSERT_LT(static_cast<unsigned char>(c), 128);
        all += line + "\n";
    }
    // Each line is decoded on its own, so each must leave the double-byte mode before it ends;
    // joining the pieces with nothing between them works because each cut keeps its space at the
    // end of the line.
    const std::string back = RunPython(
        "import sys\nls=open(sys.argv[1],'rb').read().split(b'\\n')[:-1]\n"
        "sys.stdout.buffer.write(''.join(l.decode('iso2022_jp') for l in ls).encode('utf-8'))",
        all);
    // The half-width katakana come back full-width, as ISO-2022-JP has no half-width set.
    EXPECT_EQ(back, "日本語のテキストです。カタカナ 半角 and ASCII words to wrap at a short width here");
    // Without a space outside the double-byte run the line stays whole below 990.
    UniStringList run = Lines({"日本語のテキストです日本語のテキストです"});
    EXPECT_EQ(BodyLines(run, 20, false, u"ISO-2022-JP").size(), 1u);
}

TEST(TextPartCaches, ReplayAndDrop) {
    UniStringList header = Lines({"Header line"});
    UniStringList body = Lines({"Body line one", "Body line two"});
    UniStringList footer = Lines({"Footer"});
    UniStringList related = Lines({"Related"});
    clsSMTPEmailPart part;
    // The caches live in the one part shared by every call, and each source is set just before its
    // own pass; that is what the replay checks below depend on.
    auto generate = [&](int lineLength) {
        part.SetupTextPart(UniString(u"UTF-8"), UniString(), UniString(), lineLength, false);
        std::vector<std::string> all;
        part.SetTextHeaderSource(&header);
        for (auto& l : Pass(part, &clsSMTPEmailPart::GetNextTextHeaderLine)) all.push_back(l);
        part.SetTextBodySource(&body);
        for (auto& l : Pass(part, &clsSMTPEmailPart::GetNextTextBodyLine)) all.push_back(l);
        part.SetTextFooterSource(&footer);
        for (auto& l : Pass(part, &clsSMTPEmailPart::GetNextTextFooterLine)) all.push_back(l);
        part.SetTextRelatedSource(&related);
        for (auto& l : Pass(part, &clsSMTPEmailPart::GetNextTextRelatedLine)) all.push_back(l);
        return all;
    };
    const std::vector<std::string> first = {"Header line", "Body line one", "Body line two", "Footer",
                                            "Related"};
    EXPECT_EQ(generate(80), first);
    // After a full pass all four caches are filled and the progress state is back to nothing.
    EXPECT_TRUE(part.Cached[splHeader] && part.Cached[splBody] && part.Cached[splFooter] &&
                part.Cached[splRelated]);
    EXPECT_EQ(part.Total, 0);
    EXPECT_EQ(part.ProgressText, UniString());

    // Unchanged settings: every list is replayed, so a change made behind the part's back does not show.
    header.Items[0] = UniString(u"Changed header");
    related.Items[0] = UniString(u"Changed related");
    EXPECT_EQ(generate(80), first);
    // A new line length encodes header, body and footer again; the related lines are replayed.
    EXPECT_EQ(generate(60), (std::vector<std::string>{"Changed header", "Body line one", "Body line two",
                                                      "Footer", "Related"}));
    // A changed body drops only the body cache.
    header.Items[0] = UniString(u"Header again");
    // The header edit does not show below because only the body cache is cleared.
    body.Add(UniString(u"Body line three"));
    part.ClearTextBodyCache();
    EXPECT_EQ(generate(60), (std::vector<std::string>{"Changed header", "Body line one", "Body line two",
                                                      "Body line three", "Footer", "Related"}));
    // Only clearing the related cache shows its edit, since a new line length did not encode those
    // lines again.
    part.ClearTextRelatedCache();
    EXPECT_EQ(generate(60).back(), "Changed related");
}

TEST(TextPartCaches, EmptyListAndProgress) {
    clsSMTPEmailPart part;
    part.SetupTextPart(UniString(u"UTF-8"), UniString(), UniString(), 80, false);
    UniStringList empty;
    part.SetTextBodySource(&empty);
    std::string line = "as passed";
    // An empty source answers false at once, leaves the line as passed, and still caches that one
    // line.
    EXPECT_FALSE(part.GetNextTextBodyLine(&line));
    EXPECT_EQ(line, "as passed");
    ASSERT_NE(part.Cache[splBody], nullptr);
    EXPECT_EQ(*part.Cache[splBody], (TStringList{"as passed"}));

    UniStringList body = Lines({"0123456789", "0123456789"});
    part.SetTextHeaderSource(&body);
    // Total counts the 20 characters of the two ten-character lines, and after the first line
    // Percent reads 10 of 20, which is 50.
    EXPECT_EQ(part.Total, 20);
    EXPECT_TRUE(part.GetNextTextHeaderLine(&line));
    EXPECT_EQ(part.ProgressText, UniString(u"Encoding Text Header..."));
    EXPECT_EQ(part.Percent, 50);
    EXPECT_FALSE(part.GetNextTextHeaderLine(&line));
    // After the last line the progress is reset to 0 and an empty text.
    EXPECT_EQ(part.Percent, 0);
    EXPECT_EQ(part.ProgressText, UniString());
}

TEST(TextPartEncoder, NoLineOver998Octets) {
    // Widest line length, in every mode, with lines that are stuffed, dot-doubled or escaped.
    std::string words;
    while (words.size() < 3000) words += "From wordy .text ";
    std::string eight;
    // 800 é's are 1600 UTF-8 octets, and 4800 once escaped as quoted-printable.
    for (int i = 0; i < 800; ++i) eight += "é";
    UniStringList body =
        Lines({" " + words, "From " + words, "." + std::string(2000, 'x'), eight, " " + eight});
    for (bool qp : {false, true})
        for (const char16_t* type : {u"", u"text/plain"})
            for (const std::string& line : BodyLines(body, 1000, qp, u"UTF-8", type))
                EXPECT_LE(line.size(), 998u) << "qp=" << qp << " " << line.substr(0, 20);
    // A 1200-octet ASCII run ahead of a double-byte run and more words tests the ISO-2022-JP
    // cutter near the ceiling as well.
    UniStringList japanese = Lines({" " + std::string(1200, 'a') + "日本語 " + words});
    for (const std::string& line : BodyLines(japanese, 1000, false, u"ISO-2022-JP"))
        EXPECT_LE(line.size(), 998u);
}

TEST(TextPartSetup, PreferenceHeaderWithEightBitTextIsNeverSevenBit) {
    // A TextFooter preference with non-ASCII text turns even a 7bit part quoted-printable; the
    // preference is read during SetupTextPart, so clearing it afterwards leaves the first header
    // as it is.
    gPrefs.SetList(UniString(u"TextFooter"), UniString("Grüße aus dem Büro", ucsUTF8));
    clsSMTPEmailPart part;
    part.SetupTextPart(UniString(u"ISO-8859-1"), UniString(), UniString(), 80, false);
    gPrefs.SetList(UniString(u"TextFooter"), UniString());
    EXPECT_EQ((*part.HeaderLines)[1], "Content-Transfer-Encoding: quoted-printable");
    part.SetupTextPart(UniString(u"ISO-8859-1"), UniString(), UniString(), 80, false);
    // With the footer cleared, the same set-up goes back to 7bit.
    EXPECT_EQ((*part.HeaderLines)[1], "Content-Transfer-Encoding: 7bit");
}

TEST(TextPartEncoder, TinyLineLengthsStillEnd) {
    UniStringList body = Lines({"......", "a b c", "é=é"});
    // Widths from -5 to 5, below every minimum, must still finish; the 40-line limit also catches
    // an encoder that emits about one octet per line.
    for (int lineLength : {-5, 0, 1, 2, 3, 4, 5})
        for (bool qp : {false, true})
            for (const char16_t* charSet : {u"UTF-8", u"ISO-2022-JP"})
                EXPECT_LT(BodyLines(body, lineLength, qp, charSet).size(), 40u) << lineLength << " " << qp;
}
