/*
 * Tests XStream's line reading, line writing and base-class fallbacks against in-memory streams.
 * Source fills an XMemoryStream and rewinds it, and Widen turns ASCII into UTF-16 so one case
 * table can run in every form. ReadAll calls ReadLine until Position reaches Size, collecting each
 * line and its result. It then checks that one more read returns 0, empties its output and sets
 * NoteText. FailingStream overrides ReadBytes to inject a device error partway through, and
 * Content turns a written stream back into bytes for comparison.
 */
#include "files/XStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "files/XMemoryStream.h"

namespace {

std::string Utf8(const UniString& text) {
    // The tests give this function's results as UTF-8 bytes, for example é as C3 A9, so decoded
    // text of any charset can be compared as plain strings.
    return os::AnsiString(text.ToWideString()).Bytes();
}

std::string Content(const XMemoryStream& stream) {
    // A stream that was never written has no buffer, so cases that write nothing compare equal to
    // the empty string.
    if (stream.GetBuffer() == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(stream.GetBuffer()),
                       static_cast<std::size_t>(stream.Size));
}

// A memory stream holding `bytes`, positioned at its start.
struct Source : XMemoryStream {
    explicit Source(const std::string& bytes) {
        // Writing leaves the position at the end, so the Seek(0, 0) that follows is what lets
        // reads start at byte 0; empty input skips the write altogether.
        if (!bytes.empty()) WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
        Seek(0, 0);
    }
};

// ASCII bytes as UTF-16 in the given byte order.
std::string Widen(const std::string& ascii, bool littleEndian) {
    std::string out;
    for (char c : ascii) {
        // For example, "ab" becomes 'a',0,'b',0 little-endian and 0,'a',0,'b' big-endian.
        out += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
}

struct ReadOutcome {
    std::vector<std::string> lines;
    std::vector<int> results;
};

// Reads every line of `bytes` with the given form; checks the note that follows the last line.
enum class Form { Ansi, Utf8, Utf16Le, Utf16Be };
// The 100-line cap ends the loop if ReadLine ever stops advancing Position, which would otherwise
// spin forever.
ReadOutcome ReadAll(const std::string& ascii, Form form, int lineEnd, bool strip) {
    const bool wide = form == Form::Utf16Le || form == Form::Utf16Be;
    Source stream(wide ? Widen(ascii, form == Form::Utf16Le) : ascii);
    ReadOutcome out;
    while (stream.Position < stream.Size) {
        if (form == Form::Ansi) {
            os::AnsiString line;
            out.results.push_back(stream.ReadLine(&line, lineEnd, strip));
            out.lines.push_back(line.Bytes());
        } else {
            UniString line;
            // Both UTF-16 forms pass ucsUTF16 and tell the byte order through the little-endian
            // flag; the UTF-8 form passes false there.
            const int charset = wide ? ucsUTF16 : ucsUTF8;
            out.results.push_back(stream.ReadLine(&line, lineEnd, charset, form == Form::Utf16Le, strip));
            out.lines.push_back(Utf8(line));
        }
        // A normal line read, including the last one without a line end, must leave no error text.
        EXPECT_EQ(Utf8(stream.GetErrorText()), "");
        if (out.lines.size() > 100) break;
    }
    os::AnsiString after("left over");
    // The extra read goes through the ANSI overload in every form, so "left over" must be cleared
    // even when nothing is left to read.
    EXPECT_EQ(stream.ReadLine(&after, lineEnd, strip), 0);
    EXPECT_EQ(after.Bytes(), "");
    EXPECT_EQ(Utf8(stream.NoteText), "No lines left to read");
    return out;
}

TEST(XStreamReadLine, LineEndsWithAndWithoutStripping) {
    const struct {
        const char* bytes;
        int lineEnd;
        bool strip;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\rc\n", leNone, true, {"a", "b", "c"}},
        {"a\r\nb\rc\n", leNone, false, {"a\r\n", "b\r", "c\n"}},
        {"a\r\nb\rc\n", 9, true, {"a", "b", "c"}},  // an unknown kind reads like leNone
        {"a\r\nb\rc\n", leLF, true, {"a", "bc"}},   // the lone CR is dropped
        {"a\r\nb\rc\n", leLF, false, {"a\r\n", "b\rc\n"}},
        {"a\r\nb\rc\n", leCRLF, true, {"a", "bc\n"}},
        {"a\r\nb\rc\n", leCRLF, false, {"a\r\n", "b\rc\n"}},
        {"a\r\nb", leCR, true, {"a", "\nb"}},
        {"a\r\nb", leCR, false, {"a\r", "\nb"}},
        {"a\n\r\n\rz", leNone, true, {"a", "", "", "z"}},
        {"last", leNone, true, {"last"}},
        {"x\r", leLF, true, {"x"}},
        {"x\r", leLF, false, {"x\r"}},
        {"x\r", leCRLF, true, {"x"}},
        {"x\r", leCR, true, {"x"}},
    };
    // Each case runs in all four forms. Because the expected lines are ASCII, one UTF-16 unit
    // matches one byte and a single result table serves them all. For instance, leCRLF with strip
    // turns "b\rc\n" into "bc\n": the lone CR is dropped and the LF stays, since it is no CRLF.
    for (const auto& c : cases) {
        for (Form form : {Form::Ansi, Form::Utf8, Form::Utf16Le, Form::Utf16Be}) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(std::string(c.bytes)) << " lineEnd "
                                            << c.lineEnd << " strip " << c.strip << " form " << int(form));
            const ReadOutcome out = ReadAll(c.bytes, form, c.lineEnd, c.strip);
            EXPECT_EQ(out.lines, c.lines);
            ASSERT_EQ(out.results.size(), c.lines.size());
            // The result counts what went into the line: bytes, or units for UTF-16.
            for (std::size_t i = 0; i < c.lines.size(); ++i)
                EXPECT_EQ(out.results[i], int(c.lines[i].size()));
        }
    }
}

TEST(XStreamReadLine, LongLinesComeBackWhole) {
    std::string line;
    for (int i = 0; i < 200; ++i) line += char('a' + i % 26);
    for (Form form : {Form::Ansi, Form::Utf8, Form::Utf16Le}) {
        // The 200-character line spans several 64-byte chunks. Its result of 200 counts only the
        // stripped text, not the CRLF after it.
        const ReadOutcome out = ReadAll(line + "\r\nnext", form, leNone, true);
        EXPECT_EQ(out.lines, (std::vector<std::string>{line, "next"}));
        EXPECT_EQ(out.results.front(), 200);
    }
}

TEST(XStreamReadLine, Utf8DecodesAsOnePieceAcrossChunks) {
    // Multi-byte characters, and malformed bytes, placed so that 64-byte chunk ends cut through them.
    const std::string pieces[] = {"\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3\xA9", "\xE2\x82", "\xE9", "\xC3"};
    for (const std::string& piece : pieces) {
        // These offsets cut the piece across the 64- and 128-byte chunk ends. For example, 62 puts
        // the 4-byte emoji at bytes 62 to 65, across the first chunk end.
        for (int before : {60, 61, 62, 63, 64, 124, 126, 127}) {
            const std::string line = std::string(before, 'x') + piece + "yz" + piece;
            for (int charset : {int(ucsUTF8), int(ucsUTF8Lenient)}) {
                SCOPED_TRACE(testing::Message()
                             << testing::PrintToString(piece) << " at " << before << " charset " << charset);
                Source stream(line + "\n");
                UniString read;
                EXPECT_EQ(stream.ReadLine(&read, leNone, charset, false, true), int(line.size()));
                // The expected text decodes the whole line in one call, so reading in chunks must
                // give the same characters, malformed bytes included, under both strict and
                // lenient UTF-8.
                const UniString whole(line.data(), charset, static_cast<int>(line.size()));
                EXPECT_TRUE(read == whole) << Utf8(read);
            }
        }
    }
}

TEST(XStreamReadLine, TableCharsetsDecodeEachChunk) {
    // The two high bytes sit at offsets 70 and 71, inside the second chunk; the result of 72
    // counts them.
    Source stream(std::string(70, 'a') + "\xE9\x8E\r\n");
    UniString line;
    EXPECT_EQ(stream.ReadLine(&line, leNone, ucsISO_8859_1, false, true), 72);
    EXPECT_EQ(Utf8(line), std::string(70, 'a') + "\xC3\xA9\xC2\x8E");
    // The second read reuses the same line object, and the expected text shows it replaced rather
    // than appended to.
    stream.Seek(0, 0);
    stream.ReadLine(&line, leNone, ucsMacRoman, false, true);
    // The same two bytes decode to different characters under MacRoman than under Latin-1.
    EXPECT_EQ(Utf8(line), std::string(70, 'a') + "\xC3\x88\xC3\xA9");
}

TEST(XStreamReadLine, AZeroEndsTheTextOfItsChunk) {
    // Lines are text: the rest of the 64-byte chunk after a 0 is not part of the line.
    const std::string bytes = std::string("ab\0cd", 5) + std::string(70, 'x');
    // Chunk one holds "ab", the 0, "cd" and 59 x's, of which only "ab" is kept. Chunk two holds
    // the remaining 11 x's. The result of 75 (5 + 70) still counts every byte consumed.
    Source stream(bytes);
    os::AnsiString line;
    EXPECT_EQ(stream.ReadLine(&line, leNone, true), 75);
    EXPECT_EQ(line.Bytes(), "ab" + std::string(11, 'x'));
}

// A memory stream whose reads fail once `failAfter` bytes have been read.
struct FailingStream : Source {
    FailingStream(const std::string& bytes, int failAfter) : Source(bytes), failAfter(failAfter) {}
    int ReadBytes(void* buffer, int count) override {
        // The check runs before each read, so reads starting before failAfter still succeed in
        // full.
        if (Position >= failAfter) {
            ClearMessages();
            ErrorText = UniString(u"Device is not ready.");
            return 0;
        }
        return XMemoryStream::ReadBytes(buffer, count);
    }
    int failAfter;
};

TEST(XStreamReadLine, AFailedReadKeepsTheLineAndReportsTheError) {
    FailingStream stream(std::string(100, 'q') + "\n", 80);
    UniString line(u"old");
    // The result is 0 even though part of the line was appended, and the earlier "old" content is
    // gone.
    EXPECT_EQ(stream.ReadLine(&line, leNone, ucsUTF8, false, true), 0);
    EXPECT_EQ(Utf8(line), std::string(64, 'q'));  // the chunk appended before the failure
    EXPECT_EQ(Utf8(stream.GetErrorText()), "Device is not ready.");

    // Both overloads report a null output line through the error text and return 0.
    EXPECT_EQ(stream.ReadLine(static_cast<UniString*>(nullptr), leNone, ucsUTF8, false, true), 0);
    EXPECT_EQ(Utf8(stream.GetErrorText()), "Output Line is NULL!");
    EXPECT_EQ(stream.ReadLine(static_cast<os::AnsiString*>(nullptr), leNone, true), 0);
    EXPECT_EQ(Utf8(stream.GetErrorText()), "Output Line is NULL!");
}

TEST(XStreamWriteLine, EncodesLineAndLineEnd) {
    const UniString ab(u"ab");
    const UniString euro(u"\u20AC");
    const UniString grin(u"\U0001F600");
    const UniString eacute(u"\u00E9");
    const UniString empty;
    const struct {
        const UniString* line;
        int lineEnd;
        int charset;
        std::string bytes;
    } cases[] = {
        {&ab, leCRLF, ucsUTF16, std::string("\0a\0b\0\r\0\n", 8)},
        {&ab, leCRLF, ucsUTF8, "ab\r\n"},
        {&empty, leNone, ucsUTF8, ""},
        {nullptr, leCRLF, ucsUTF8, "\r\n"},
        {&empty, leLF, ucsUTF16, std::string("\0\n", 2)},
        {&euro, leNone, ucsUTF8, "\xE2\x82\xAC"},  // a line of three-byte characters with no line end
        {&grin, leLF, ucsUTF8, "\xF0\x9F\x98\x80\n"},
        {&grin, leCR, ucsUTF16, std::string("\xD8\x3D\xDE\x00\0\r", 6)},
        {&eacute, leCR, ucsISO_8859_1, "\xE9\r"},
        {&eacute, leCR, ucsMacRoman, "\x8E\r"},
        {&ab, 7, ucsUTF8, "ab"},
        // Charsets that cannot be written give only the line end.
        {&ab, leLF, ucsUTF8Lenient, "\n"},
        {&ab, leLF, ucsSystem, "\n"},
        {&ab, leLF, ucsISO_8859_2, "\n"},
    };
    // Each case uses a fresh stream, and WriteLine returns the bytes written, line end included.
    // UTF-16 comes out big-endian: U+1F600 becomes the surrogate pair D83D DE00, then 00 0D, which
    // is 6 bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.bytes) << " charset " << c.charset);
        XMemoryStream stream;
        EXPECT_EQ(stream.WriteLine(c.line, c.lineEnd, c.charset), int(c.bytes.size()));
        EXPECT_EQ(Content(stream), c.bytes);
        EXPECT_EQ(Utf8(stream.GetErrorText()), "");
    }
}

TEST(XStreamWriteLine, ReusesItsBufferAcrossLines) {
    XMemoryStream stream;
    const UniString longLine(std::u16string(300, u'\u00E9').c_str());
    const UniString shortLine(u"s");
    // A 300-character line (600 UTF-8 bytes) followed by a 1-character one checks that a reused
    // buffer leaves no stale bytes from the longer line.
    stream.WriteLine(&longLine, leLF, ucsUTF8);
    stream.WriteLine(&shortLine, leLF, ucsUTF8);
    stream.WriteLine(&longLine, leNone, ucsUTF16);
    std::string expected;
    for (int i = 0; i < 300; ++i) expected += "\xC3\xA9";
    expected += "\ns\n";
    for (int i = 0; i < 300; ++i) expected += std::string("\x00\xE9", 2);
    EXPECT_EQ(Content(stream), expected);

    // Big-endian UTF-16 lines read back as written.
    XMemoryStream wide;
    wide.WriteLine(&longLine, leCRLF, ucsUTF16);
    wide.WriteLine(&shortLine, leCRLF, ucsUTF16);
    wide.Seek(0, 0);
    UniString line;
    // Big-endian UTF-16 is read back with leNone, so CRLF ends each line. The result of 300 counts
    // UTF-16 units.
    EXPECT_EQ(wide.ReadLine(&line, leNone, ucsUTF16, false, true), 300);
    EXPECT_TRUE(line == longLine);
    wide.ReadLine(&line, leNone, ucsUTF16, false, true);
    EXPECT_TRUE(line == shortLine);
}

TEST(XStreamWriteLine, AnsiLines) {
    XMemoryStream stream;
    const os::AnsiString line("K\xC3\xB6ln");
    // AnsiString bytes pass through unchanged: "K\xC3\xB6ln" is 5 bytes plus the CRLF, giving 7.
    EXPECT_EQ(stream.WriteLine(&line, leCRLF), 7);
    // A null line still writes its line end, so the result is 1.
    EXPECT_EQ(stream.WriteLine(static_cast<const os::AnsiString*>(nullptr), leLF), 1);
    EXPECT_EQ(stream.WriteLine(&line, leNone), 5);
    EXPECT_EQ(Content(stream), "K\xC3\xB6ln\r\n\nK\xC3\xB6ln");
}

TEST(XStreamBase, OperationsNotOverriddenReportIt) {
    const struct {
        const char* error;
        std::function<int(XStream&)> call;
        int expected;
    } cases[] = {
        {"ReadBytes() Base Function is not overridden!",
         [](XStream& s) {
             char b;
             return s.ReadBytes(&b, 1);
         },
         0},
        {"PeekBytes() Base Function is not overridden!",
         [](XStream& s) {
             char b;
             return s.PeekBytes(&b, 1);
         },
         0},
        {"WriteBytes() Base Function is not overridden!", [](XStream& s) { return s.WriteBytes("a", 1); }, 0},
        {"Find() Base Function is not overridden!", [](XStream& s) { return s.Find("a", 1, false, 0, 1); },
         -1},
        {"Insert() Base Function is not overridden!", [](XStream& s) { return s.Insert("a", 1, 0, 0); }, 0},
        {"Match() Base Function is not overridden!", [](XStream& s) { return int(s.Match("a", 1)); }, 0},
        {"Remove() Base Function is not overridden!", [](XStream& s) { return s.Remove(0, 1); }, 0},
        {"Replace() Base Function is not overridden!",
         [](XStream& s) { return (s.Replace("a", 1, "b", 1), 0); }, 0},
    };
    // Each unimplemented operation returns its fallback (0, or -1 for Find) and sets an error
    // naming the function. It also clears NoteText, which the "stale" value set beforehand lets
    // the test see.
    for (const auto& c : cases) {
        XStream stream;
        stream.NoteText = UniString(u"stale");
        EXPECT_EQ(c.call(stream), c.expected) << c.error;
        EXPECT_EQ(Utf8(stream.GetErrorText()), c.error);
        EXPECT_EQ(stream.NoteText.Length, 0) << c.error;
    }

    // The line reader passes the failure of its first read on.
    XStream stream;
    // A base stream of size 5 makes ReadLine attempt a read, and the base ReadBytes failure comes
    // through as the line reader's error.
    stream.SetSize(5, 0);
    os::AnsiString line;
    EXPECT_EQ(stream.ReadLine(&line, leNone, true), 0);
    EXPECT_EQ(Utf8(stream.GetErrorText()), "ReadBytes() Base Function is not overridden!");
}

TEST(XStreamBase, SeekAndSetSizeClampToTheContent) {
    const struct {
        int size, position, offset, origin, expected;
    } cases[] = {
        {3, 1, 5, 1, 0},  {10, 0, -2, 1, 8},  {10, 0, 2, 1, 8},         {10, 5, -20, 2, 0},
        {10, 5, 3, 2, 8}, {10, 5, 20, 2, 10}, {10, 5, 15, 0, 10},       {10, 5, -1, 0, 0},
        {10, 5, 4, 0, 4}, {10, 5, 4, 3, 5},   {10, 5, INT32_MIN, 1, 0}, {10, 5, INT32_MAX, 2, 10},
    };
    // In the table, origin 0 counts from the start and 2 from the current position. Origin 1
    // counts back from the end by the offset's size, so both -2 and 2 give 8. Origin 3 leaves the
    // position alone. Every result, the INT32 extremes included, is clamped to 0..Size.
    for (const auto& c : cases) {
        XStream stream;
        stream.SetSize(c.size, 0);
        stream.Position = c.position;
        EXPECT_TRUE(stream.Seek(c.offset, c.origin));
        EXPECT_EQ(stream.Position, c.expected) << c.size << " " << c.offset << "," << c.origin;
    }

    XStream stream;
    stream.SetSize(10, 0);
    stream.Seek(10, 0);
    // Shrinking below the position pulls Position down to the new size, here from 10 to 4; a
    // negative size becomes 0 and takes Position with it.
    stream.SetSize(4, 2);  // the base version uses only the new size
    EXPECT_EQ(stream.Size, 4);
    EXPECT_EQ(stream.Position, 4);
    stream.SetSize(-3, 0);
    EXPECT_EQ(stream.Size, 0);
    EXPECT_EQ(stream.Position, 0);
}

}  // namespace
