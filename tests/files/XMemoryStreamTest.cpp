/*
 * Checks XMemoryStream, an in-memory byte stream that grows its capacity in whole 1024-byte
 * blocks, across its reading, writing, resizing, searching and editing calls. Most tests are case
 * tables run on a fresh stream filled by Fill. Each compares the returned value, Content,
 * Position, Size, capacity and the ErrorText and NoteText left behind. Null buffers leave a
 * message in ErrorText, while empty or out-of-range requests leave one in NoteText. A call clears
 * any message an earlier call left.
 */
#include "files/XMemoryStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

namespace {

// Converts through a wide string and os::AnsiString to bytes, so messages compare with plain
// literals.
std::string Text(const UniString& text) {
    return os::AnsiString(text.ToWideString()).Bytes();
}

// A stream that never allocated has a null buffer; this returns "" instead of building a string
// from null.
std::string Content(const XMemoryStream& stream) {
    if (stream.GetBuffer() == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(stream.GetBuffer()),
                       static_cast<std::size_t>(stream.Size));
}

// A stream holding `content`, positioned at its end.
void Fill(XMemoryStream& stream, const std::string& content) {
    // Skipping empty content keeps the stream unallocated and avoids the "Nothing to Write" note
    // an empty write leaves.
    if (!content.empty()) stream.WriteBytes(content.data(), static_cast<int>(content.size()));
}

// Sizes round up to the next multiple of 1024, so 1025 gives 2048, and zero or negative sizes give
// 0. INT32_MAX would round to 2147483648, which an int32 cannot hold, and gives -1.
TEST(XMemoryStream, RoundsCapacityToWholeBlocks) {
    const struct {
        std::int64_t n;
        std::int32_t expected;
    } cases[] = {{1, 1024}, {1024, 1024}, {1025, 2048}, {0, 0}, {-7, 0}, {INT32_MAX, -1}};
    for (const auto& c : cases) EXPECT_EQ(XMemoryStream::RoundUp(c.n), c.expected) << c.n;
}

TEST(XMemoryStream, WritesSeeksAndReads) {
    XMemoryStream stream;
    EXPECT_EQ(stream.GetBuffer(), nullptr);
    EXPECT_EQ(stream.WriteBytes("0123456789", 10), 10);
    EXPECT_EQ(stream.Size, 10);
    EXPECT_EQ(stream.Position, 10);
    // The first write of 10 bytes allocates a single block.
    EXPECT_EQ(stream.GetCapacity(), 1024);

    char out[20] = {};
    EXPECT_TRUE(stream.Seek(0, 0));
    EXPECT_EQ(stream.PeekBytes(out, 4), 4);
    EXPECT_EQ(stream.Position, 0);
    EXPECT_EQ(stream.ReadBytes(out, 20), 10);
    EXPECT_EQ(std::string(out, 10), "0123456789");
    EXPECT_EQ(stream.Position, 10);
    // At the end a read gives nothing and no message.
    EXPECT_EQ(stream.ReadBytes(out, 1), 0);
    EXPECT_EQ(stream.ErrorText.Length + stream.NoteText.Length, 0);

    // Overwriting in the middle, then growing past the first block, keeps every byte.
    stream.Seek(8, 0);
    const std::string big(2000, 'x');
    EXPECT_EQ(stream.WriteBytes(big.data(), static_cast<int>(big.size())), 2000);
    // Writing at 8 overwrites bytes 8 and 9 and extends the stream. That gives 8 + 2000 = 2008
    // bytes, which round up to two blocks.
    EXPECT_EQ(stream.Size, 2008);
    EXPECT_EQ(stream.GetCapacity(), 2048);
    EXPECT_EQ(Content(stream), "01234567" + big);
}

// Each case runs on an unallocated stream whose NoteText holds "stale", so an expected note of ""
// shows the call cleared it. Size stays 0 in every case.
TEST(XMemoryStream, BadArgumentsLeaveTheirMessages) {
    char byte = 0;
    const struct {
        const char* name;
        std::function<int(XMemoryStream&)> call;
        int expected;
        const char* error;
        const char* note;
    } cases[] = {
        {"read null", [](XMemoryStream& s) { return s.ReadBytes(nullptr, 1); }, 0, "Output Buffer is NULL!",
         ""},
        {"read none", [&](XMemoryStream& s) { return s.ReadBytes(&byte, 0); }, 0, "", "Nothing to Read"},
        {"read unallocated", [&](XMemoryStream& s) { return s.ReadBytes(&byte, 1); }, 0, "",
         "No Buffer to Read"},
        {"peek null", [](XMemoryStream& s) { return s.PeekBytes(nullptr, 1); }, 0, "Output Buffer is NULL!",
         ""},
        {"peek negative", [&](XMemoryStream& s) { return s.PeekBytes(&byte, -3); }, 0, "", "Nothing to Read"},
        {"write null", [](XMemoryStream& s) { return s.WriteBytes(nullptr, 1); }, 0, "Input Buffer is NULL!",
         ""},
        {"write none", [&](XMemoryStream& s) { return s.WriteBytes(&byte, 0); }, 0, "", "Nothing to Write"},
        {"find null", [](XMemoryStream& s) { return s.Find(nullptr, 1, false, 0, 1); }, -1,
         "Find Buffer is NULL or has Zero Length!", ""},
        {"find zero length", [](XMemoryStream& s) { return s.Find("a", 0, true, 0, 1); }, -1,
         "Find Buffer is NULL or has Zero Length!", ""},
        {"find unallocated", [](XMemoryStream& s) { return s.Find("a", 1, false, 0, 1); }, -1, "",
         "No Buffer to Search"},
        {"insert null", [](XMemoryStream& s) { return s.Insert(nullptr, 1, 0, 0); }, 0,
         "Data Buffer is NULL or has Zero Length!", ""},
        {"insert none", [](XMemoryStream& s) { return s.Insert("a", 0, 0, 0); }, 0,
         "Data Buffer is NULL or has Zero Length!", ""},
        {"remove none", [](XMemoryStream& s) { return s.Remove(0, 0); }, 0, "", "Remove Length was Zero"},
        {"remove unallocated", [](XMemoryStream& s) { return s.Remove(0, 1); }, 0, "", "Buffer is empty"},
        {"match empty", [](XMemoryStream& s) { return int(s.Match(nullptr, 0)); }, 1, "", ""},
        {"match null", [](XMemoryStream& s) { return int(s.Match(nullptr, 1)); }, 0,
         "Match Buffer Length does not match.", ""},
        {"replace null", [](XMemoryStream& s) { return (s.Replace(nullptr, 1, "b", 1), 0); }, 0,
         "Find Buffer is NULL or has Zero Length!", ""},
        {"replace unallocated", [](XMemoryStream& s) { return (s.Replace("a", 1, "b", 1), 0); }, 0, "",
         "No Buffer to Search"},
    };
    // Match(nullptr, 0) returns true because a zero length equals the empty content.
    // Match(nullptr, 1) reports the length mismatch before any null check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XMemoryStream stream;
        stream.NoteText = UniString(u"stale");
        EXPECT_EQ(c.call(stream), c.expected);
        EXPECT_EQ(Text(stream.ErrorText), c.error);
        EXPECT_EQ(Text(stream.NoteText), c.note);
        EXPECT_EQ(stream.Size, 0);
    }
}

// Origin 0 sets the size outright. Origin 1 shortens from the end by the offset's magnitude: 3 or
// -3 on 10 bytes gives 7, and 20 gives 0. Origin 2 counts from Position: from 5, -2 gives 3 and 4
// gives 9. Position is pulled back to the new size when it would lie past it, and an unchanged
// size only leaves a note.
TEST(XMemoryStream, SetSizeByOrigin) {
    const struct {
        int newSize, origin, position;  // on a stream of 10 bytes whose Position is `position`
        int size, expectedPosition;
        const char* note;
    } cases[] = {
        {10, 0, 10, 10, 10, "New Size equals Old Size"},
        {3, 1, 10, 7, 7, ""},
        {-3, 1, 4, 7, 4, ""},
        {20, 1, 10, 0, 0, ""},
        {-2, 2, 5, 3, 3, ""},
        {4, 2, 5, 9, 5, ""},
        {-5, 0, 5, 0, 0, ""},
        {4, 7, 5, 10, 5, ""},  // an unknown origin changes nothing
        {3000, 0, 2, 3000, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.newSize << "," << c.origin);
        XMemoryStream stream;
        Fill(stream, "abcdefghij");
        stream.Seek(c.position, 0);
        EXPECT_TRUE(stream.SetSize(c.newSize, c.origin));
        EXPECT_EQ(stream.Size, c.size);
        EXPECT_EQ(stream.Position, c.expectedPosition);
        EXPECT_EQ(Text(stream.NoteText), c.note);
        EXPECT_EQ(Text(stream.ErrorText), "");
    }
}

// After shrinking to 0 and growing back to 6, the bytes read as zeros rather than the earlier
// "secret".
TEST(XMemoryStream, BytesGainedAreZeroNotOldContent) {
    XMemoryStream stream;
    Fill(stream, "secret");
    stream.SetSize(0, 0);
    stream.SetSize(6, 0);
    EXPECT_EQ(Content(stream), std::string(6, '\0'));
    EXPECT_EQ(stream.GetCapacity(), 1024);  // shrinking keeps the buffer

    // A size given to the constructor yields that many zeroed bytes, with Position at 0.
    XMemoryStream sized(5);
    EXPECT_EQ(sized.Size, 5);
    EXPECT_EQ(sized.Position, 0);
    EXPECT_EQ(Content(sized), std::string(5, '\0'));

    // A size that cannot be held is refused and changes nothing.
    EXPECT_FALSE(stream.SetSize(INT_MAX, 0));
    EXPECT_EQ(Text(stream.ErrorText), "Could not resize Memory Stream.");
    EXPECT_EQ(stream.Size, 6);
}

// Reserve rounds up to whole blocks (3000 gives 3072), never shrinks, and leaves Size alone. A
// request too large to hold leaves a message and keeps the stored bytes.
TEST(XMemoryStream, ReserveGrowsCapacityOnly) {
    XMemoryStream stream;
    stream.Reserve(3000);
    EXPECT_EQ(stream.GetCapacity(), 3072);
    EXPECT_EQ(stream.Size, 0);
    Fill(stream, "abc");
    stream.Reserve(10);
    EXPECT_EQ(stream.GetCapacity(), 3072);
    stream.Reserve(INT_MAX);
    EXPECT_EQ(Text(stream.ErrorText), "Could not Reserve more memory for Memory Stream.");
    EXPECT_EQ(Content(stream), "abc");
}

// A positive occurrence counts hits forward from the start index and a negative one counts
// backward. The start is clamped into the content, so -9 acts as 0 and 99 as the end. With anyByte
// set, a hit is any single byte of the pattern. In "abyx" with "xy", the second forward hit is x
// at 3, and the second backward hit from 3 is y at 2.
TEST(XMemoryStream, FindsOccurrencesBothWays) {
    const struct {
        const char* content;
        const char* pattern;
        bool anyByte;
        int start, occurrence, expected;
        const char* note;
    } cases[] = {
        {"abcdab", "ab", false, 5, -1, 4, ""},  // the pattern that ends the content, scanning back
        {"abcdab", "ab", false, 0, 2, 4, ""},
        {"abcdab", "ab", false, 0, 3, -1, ""},
        {"abcdab", "ab", false, 3, -1, 0, ""},
        {"abcdab", "ab", false, -9, 1, 0, ""},
        {"abcdab", "ab", false, 99, -2, 0, ""},
        {"abyx", "xy", true, 0, 2, 3, ""},
        {"abyx", "xy", true, 3, -2, 2, ""},
        {"abyx", "xy", true, 0, 3, -1, ""},
        {"abyx", "q", true, 0, 1, -1, ""},
        {"abc", "abcd", false, 0, 1, -1, "Length of Find was greater than Length of Bytes"},
        {"abc", "a", false, 0, 0, -1, "Occurrence 0 does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.content << " " << c.pattern << " " << c.start << " " << c.occurrence);
        XMemoryStream stream;
        Fill(stream, c.content);
        // Position is set to 1 first so each case can show that Find leaves it unchanged.
        stream.Seek(1, 0);
        EXPECT_EQ(stream.Find(c.pattern, static_cast<int>(std::string(c.pattern).size()), c.anyByte, c.start,
                              c.occurrence),
                  c.expected);
        EXPECT_EQ(Text(stream.NoteText), c.note);
        EXPECT_EQ(stream.Position, 1);
    }
}

// Insert puts the data at the offset in place of replaceCount bytes and leaves Position just past
// the inserted data. For example, "XY" at 1 over one byte turns "abc" into "aXYc" with Position 3.
// An offset of -1 or one past the end appends.
TEST(XMemoryStream, InsertsInPlaceOfReplacedBytes) {
    const struct {
        const char* data;
        int offset, replaceCount;
        const char* expected;
        int position;
    } cases[] =
        {
            {"XY", 1, 0, "aXYbc", 3},  {"XY", 1, 1, "aXYc", 3},   {"XY", 1, 2, "aXY", 3},
            {"X", 0, 2, "Xc", 1},      {"XY", -1, 0, "abcXY", 5}, {"XY", 9, 0, "abcXY", 5},
            {"XY", -7, 0, "XYabc", 2},  // other negative offsets count as the start
            {"XY", 1, -4, "aXYbc", 3},  // a negative count replaces nothing
            {"XY", 2, 50, "abXY", 4},   // the replaced range ends with the content
            {"XY", -1, 5, "abcXY", 5},  // at the end there is nothing to replace
        };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.data << " " << c.offset << " " << c.replaceCount);
        XMemoryStream stream;
        Fill(stream, "abc");
        const int length = static_cast<int>(std::string(c.data).size());
        EXPECT_EQ(stream.Insert(c.data, length, c.offset, c.replaceCount), length);
        EXPECT_EQ(Content(stream), c.expected);
        EXPECT_EQ(stream.Position, c.position);
    }

    // Inserting into an empty stream allocates; a long insert moves the tail across a block boundary.
    XMemoryStream stream;
    EXPECT_EQ(stream.Insert("ab", 2, 0, 0), 2);
    const std::string big(1500, 'z');
    // 1500 bytes into a 2-byte stream make 1502, past one block, so the trailing "b" must land in
    // the grown buffer.
    EXPECT_EQ(stream.Insert(big.data(), 1500, 1, 0), 1500);
    EXPECT_EQ(Content(stream), "a" + big + "b");
}

// A positive count removes forward from the offset. A negative count removes the bytes ending at
// the offset, so {2,-2} drops indices 1 and 2 and leaves "ad". Ranges are cut at both ends of the
// content, and the return is the number removed. For example, {9,-2} acts on the last two bytes.
// An offset at or past the end with a positive count, or -1 with a negative count, removes
// nothing.
TEST(XMemoryStream, RemovesForwardsAndBackwards) {
    const struct {
        int offset, count, expected;
        const char* content;
    } cases[] = {
        {1, 2, 2, "ad"},  {2, -2, 2, "ad"},    {2, 10, 2, "ab"},  {0, 4, 4, ""},
        {1, -5, 2, "cd"}, {-3, 2, 2, "cd"},    {4, 1, 0, "abcd"}, {9, 1, 0, "abcd"},
        {9, -2, 2, "ab"}, {-1, -2, 0, "abcd"}, {3, 1, 1, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "," << c.count);
        XMemoryStream stream;
        Fill(stream, "abcd");
        EXPECT_EQ(stream.Remove(c.offset, c.count), c.expected);
        EXPECT_EQ(Content(stream), c.content);
        EXPECT_LE(stream.Position, stream.Size);
    }
}

TEST(XMemoryStream, CopiesFromItsOwnContent) {
    // The source bytes lie in the buffer that growing replaces.
    XMemoryStream stream;
    const std::string block(1000, 'k');
    Fill(stream, block);
    // Position is 1000 after Fill, so the 1000 source bytes are appended. That needs 2000 bytes
    // and a second block.
    EXPECT_EQ(stream.WriteBytes(stream.GetBuffer(), 1000), 1000);
    EXPECT_EQ(Content(stream), block + block);

    XMemoryStream edited;
    Fill(edited, "abcdef" + std::string(1020, '.'));
    // Fill left 1026 bytes in two blocks, so nothing grows here. The source still overlaps the
    // tail that shifts right by 6. "ababcdefcdef" shows the inserted bytes are those that stood at
    // 0–5 before the shift.
    EXPECT_EQ(edited.Insert(edited.GetBuffer(), 6, 2, 0), 6);
    EXPECT_EQ(Content(edited).substr(0, 14), "ababcdefcdef..");
    EXPECT_EQ(edited.Size, 1032);
}

// A same-length mismatch returns false without a message. A different length is reported before a
// null buffer is.
TEST(XMemoryStream, MatchesTheWholeContent) {
    XMemoryStream stream;
    Fill(stream, "abc");
    EXPECT_TRUE(stream.Match("abc", 3));
    EXPECT_FALSE(stream.Match("abd", 3));
    EXPECT_EQ(Text(stream.ErrorText), "");
    EXPECT_FALSE(stream.Match("ab", 2));
    EXPECT_EQ(Text(stream.ErrorText), "Match Buffer Length does not match.");
    EXPECT_FALSE(stream.Match(nullptr, 3));
    EXPECT_EQ(Text(stream.ErrorText), "Match Buffer is NULL or has Zero Length!");
}

// Replace changes every non-overlapping occurrence from left to right, so "aaaa" with "aa" gives
// "bb". An empty replacement deletes. No match, or a pattern longer than the content, leaves the
// bytes as they were without an error.
TEST(XMemoryStream, ReplacesEveryOccurrence) {
    const struct {
        const char* content;
        const char* find;
        const char* with;
        const char* expected;
    } cases[] = {
        {"a-b-c", "-", "--", "a--b--c"},  // replaced bytes are not scanned again
        {"a--b--c", "--", "+", "a+b+c"}, {"aaaa", "aa", "b", "bb"}, {"xx", "x", "", ""},
        {"abc", "z", "y", "abc"},        {"ab", "abc", "y", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        XMemoryStream stream;
        Fill(stream, c.content);
        stream.Replace(c.find, static_cast<int>(std::string(c.find).size()), c.with,
                       static_cast<int>(std::string(c.with).size()));
        EXPECT_EQ(Content(stream), c.expected);
        EXPECT_EQ(Text(stream.ErrorText), "");
        EXPECT_LE(stream.Position, stream.Size);
        EXPECT_LE(stream.Size, stream.GetCapacity());
    }
    // Growing past the first block.
    XMemoryStream stream;
    const std::string dots(1000, '.');
    Fill(stream, dots);
    stream.Replace(".", 1, "ab", 2);
    // Each of the 1000 one-byte matches becomes 2 bytes, 2000 in all, which round up to 2048.
    EXPECT_EQ(stream.Size, 2000);
    EXPECT_EQ(stream.GetCapacity(), 2048);
    EXPECT_EQ(Content(stream).substr(0, 4), "abab");
}

}  // namespace
