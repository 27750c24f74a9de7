// Cutting encoded text into lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessageTestSupport.h"
#include "message/ISO2022JP.h"
#include "message/LineWrap.h"

namespace {

using Wrapper = void (*)(std::string&, std::size_t&, int, std::string&);

std::vector<std::string> WrapAll(Wrapper wrap, std::string text, int width) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::string line;
    while (start < text.size()) {
        wrap(text, start, width, line);
        lines.push_back(line);
        if (lines.size() > 10000) break;
    }
    return lines;
}

std::vector<std::size_t> Lengths(const std::vector<std::string>& lines) {
    std::vector<std::size_t> out;
    for (const auto& line : lines) out.push_back(line.size());
    return out;
}

const std::string kDB = std::string(kJISDoubleByteEscape);
const std::string kSB = std::string(kJISSingleByteEscape);

}  // namespace

TEST(WrapEncodedLine, CutsAtSpaces) {
    struct Case {
        std::string text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"short", 10, {"short"}},
        {"exactly 10", 10, {"exactly 10"}},
        {"aaaa bbbb cccc", 5, {"aaaa", "bbbb", "cccc"}},       // space at the width
        {"aa bb cc dd", 7, {"aa bb", "cc dd"}},                // last space before the width
        {"aaaaaaaaaa bb", 5, {"aaaaaaaaaa", "bb"}},            // first space after the width
        {"a  b", 2, {"a", " b"}},                              // the space at the cut belongs to neither
        {std::string(200, 'x'), 78, {std::string(200, 'x')}},  // a run is not cut below 990
    };
    for (const Case& c : cases) EXPECT_EQ(WrapAll(WrapEncodedLine, c.text, c.width), c.lines) << c.text;
}

TEST(WrapEncodedLine, NoLineLongerThan990WithoutSpace) {
    EXPECT_EQ(Lengths(WrapAll(WrapEncodedLine, std::string(2500, 'x'), 998)),
              (std::vector<std::size_t>{990, 990, 520}));
    EXPECT_EQ(Lengths(WrapAll(WrapEncodedLine, std::string(2500, 'x'), 78)),
              (std::vector<std::size_t>{990, 990, 520}));
    // A first space far beyond the width gives no line past 990 either.
    EXPECT_EQ(Lengths(WrapAll(WrapEncodedLine, std::string(1500, 'x') + " y", 78)),
              (std::vector<std::size_t>{990, 510, 1}));
    EXPECT_EQ(Lengths(WrapAll(WrapEncodedLine, std::string(995, 'x') + " yyyy", 997)),
              (std::vector<std::size_t>{995, 4}));
}

TEST(LineNeedsQuotedPrintable, ControlsAndRunsTheWrappersWouldCut) {
    const std::u16string run989(989, u'x');
    const std::u16string kanji(400, u'\u65e5');  // 800 bytes of pairs and one escape
    struct Case {
        std::u16string line;
        bool jis;
        bool needs;
        bool whole = false;
    } cases[] = {
        {u"plain words \f and a form feed", false, false},
        {std::u16string(u"a\0b", 3), false, true},
        {u"bare\rCR", false, true},
        {u"bare\nLF", true, true},
        {run989, false, false},
        {u"." + run989, false, true},  // a "." in front would make it 990
        {run989 + u" " + run989, false, false},
        {run989, true, true},  // the wrapper takes 988 bytes, a "." and the space at most
        {kanji, true, false},
        {kanji + kanji, true, true},
        {kanji + u" " + kanji, true, false},
        {u"", false, false},
        // Every boundary line begins with "--=": text holding it anywhere could begin a line with it.
        {u"--= Multipart Mixed Boundary x", false, true},
        {u"see --=here", true, true},
        {u"-- signature - = --", false, false},
        // Text kept whole (not flowed): the whole line counts, not only its runs.
        {run989 + u" " + run989, false, true, true},
        {std::u16string(300, u'\u00e9'), false, false, true},  // at most 900 bytes
        {std::u16string(330, u'\u00e9'), false, true, true},
        {kanji + u" " + kanji, true, true, true},
        {kanji, true, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LineNeedsQuotedPrintable(UniString(c.line.data(), static_cast<int>(c.line.size())), c.jis,
                                           c.whole),
                  c.needs)
            << c.line.size() << " jis=" << c.jis << " whole=" << c.whole;
    }
}

TEST(WrapQuotedPrintableLine, SoftBreaks) {
    struct Case {
        std::string text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"aa bb cc dd", 7, {"aa bb =", "cc dd"}},
        {"aaaaaaaaaa", 4, {"aaaa=", "aaaa=", "aa"}},
        // The break never falls inside an escape.
        {"abc=E9def", 4, {"abc=", "=E9d=", "ef"}},
        {"ab=E9def", 4, {"ab=", "=E9d=", "ef"}},
        {"a=E9=E9", 4, {"a=E9=", "=E9"}},
        {"=E9=E9=E9", 1, {"=E9=", "=E9=", "=E9"}},
        // No line begins with "From ", which mailbox stores would change: its "F" goes escaped.
        {"From x", 10, {"=46rom x"}},
        {"aa From bb", 6, {"aa =", "=46rom=", " bb"}},
        {"xFrom y", 10, {"xFrom y"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrapAll(WrapQuotedPrintableLine, c.text, c.width), c.lines) << c.text;
}

TEST(WrapJISLine, CutsOnlyBetweenCharacters) {
    const std::string run = kDB + "$\"$ $&" + kSB;  // a space inside the double-byte run is no break
    struct Case {
        std::string text;
        int width;
        std::vector<std::string> lines;
    } cases[] = {
        {"ab cd", 10, {"ab cd"}},
        {"ab cd ef", 4, {"ab ", "cd ", "ef"}},
        {run + "x", 5, {run + "x"}},  // no break outside the run: whole below 990
        {"a " + run + " z", 5, {"a ", run + " ", "z"}},
        {"abc def", 3, {"abc ", "def"}},  // a space one past the width: the first after it
        {"ab cde fg", 4, {"ab ", "cde ", "fg"}},
        {"ab " + run + " z", 3 + static_cast<int>(run.size()), {"ab ", run + " z"}},
    };
    for (const Case& c : cases) EXPECT_EQ(WrapAll(WrapJISLine, c.text, c.width), c.lines) << c.text;
}

// Widths near and above the longest run the wrapper keeps whole: the space that would end a line
// one byte past the width is no break when an earlier one fits, and a line is never cut in a word.
TEST(WrapJISLine, WideWidthsCutOnlyAtSpaces) {
    for (int width : {985, 989, 990, 991, 994, 995, 996}) {
        for (int shift = 0; shift < 10; ++shift) {
            std::string text = std::string(static_cast<std::size_t>(shift), 'a') + " ";
            for (int i = 0; i < 300; ++i)
                text += (i % 7 == 3 ? kDB + "$\"$$" + kSB : "bbbbbbbbb") + std::string(" ");
            text += "end";
            const auto lines = WrapAll(WrapJISLine, text, width);
            std::string rebuilt;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                SCOPED_TRACE(std::to_string(width) + "/" + std::to_string(shift) + " line " +
                             std::to_string(i));
                EXPECT_LE(lines[i].size(), static_cast<std::size_t>(width));
                if (i + 1 < lines.size()) EXPECT_EQ(lines[i].back(), ' ');
                rebuilt += lines[i];
            }
            EXPECT_EQ(rebuilt, text);
        }
    }
}

TEST(WrapJISLine, LongRunsClosedAndReopened) {
    std::string text = "ab";
    for (int i = 0; i < 1500; ++i) text += (i % 500 == 0 ? kDB : "") + "$\"" + (i % 500 == 499 ? kSB : "");
    const auto lines = WrapAll(WrapJISLine, text, 75);
    ASSERT_GE(lines.size(), 3u);
    std::string rebuilt;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        EXPECT_LE(line.size(), 998u);
        // Every line is balanced: it leaves double-byte mode before it ends.
        int open = 0;
        for (std::size_t at = 0; (at = line.find('\x1B', at)) != std::string::npos; at += 3)
            open = line.compare(at, 3, kDB) == 0 ? 1 : 0;
        EXPECT_EQ(open, 0) << "line " << i;
        rebuilt += line;
    }
    // Each line decodes on its own, and together they give the text back.
    const std::string verdict = message_test::RunPython(
        "import sys\n"
        "*lines,whole=open(sys.argv[1],'rb').read().split(b'\\n')\n"
        "print(''.join(l.decode('iso2022_jp') for l in lines)==whole.decode('iso2022_jp'))",
        message_test::JoinLF(lines) + text);
    EXPECT_EQ(verdict, "True\n");
    (void)rebuilt;
}
