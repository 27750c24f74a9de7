/*
 * Exercises XFileStream on sandbox files reached through drive-letter paths, where C:\big.bin
 * names the file written as /c/big.bin. A stream is built with a buffer size, where 0 means
 * unbuffered, and opened on a spec in omRead or omWrite with the kFork name. It is then read,
 * peeked, sought, written, resized and closed. The tests check Size, Position, the bytes stored on
 * disk and the error or note texts left after refused calls. Other tests cover which files may be
 * opened at all, and a close whose pending writes fail.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "FilesSandbox.h"
#include "files/XFileStream.h"

namespace {

// Every Open in this file passes this fork name.
const UniString kFork(u"XFSDataFork");

class XFileStreamTest : public FilesSandbox {
protected:
    // A file of `size` bytes whose byte i is (i * 7 + i / 256) & 0xFF, so that neighbouring windows differ.
    static std::string Pattern(int size) {
        std::string bytes(static_cast<size_t>(size), '\0');
        for (int i = 0; i < size; ++i)
            bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + i / 256) & 0xFF);
        return bytes;
    }
    static std::string Error(const XStream& stream) { return Utf8(stream.GetErrorText()); }
};

// With a 16384-byte buffer the 40000 bytes span three windows: 0–16383, 16384–32767 and
// 32768–39999. Reading one byte at a time therefore crosses each window edge. The later seeks jump
// forward and back into windows already left.
TEST_F(XFileStreamTest, BufferedReadsGiveEveryByteAcrossWindowsAndSeeks) {
    const std::string bytes = Pattern(40000);
    WriteFile("/c/big.bin", bytes);
    XFileStream stream(16384);
    ASSERT_TRUE(stream.Open(Spec(u"C:\\big.bin"), omRead, kFork)) << Error(stream);
    EXPECT_EQ(stream.Size, 40000);
    for (int i = 0; i < 40000; ++i) {
        unsigned char byte = 0;
        ASSERT_EQ(stream.ReadBytes(&byte, 1), 1) << "at " << i;
        ASSERT_EQ(byte, static_cast<unsigned char>(bytes[static_cast<size_t>(i)])) << "at " << i;
    }
    unsigned char byte = 0;
    // At the end a read returns 0 and leaves a note rather than an error.
    EXPECT_EQ(stream.ReadBytes(&byte, 1), 0);
    EXPECT_EQ(Utf8(stream.NoteText), "No bytes left to read");

    ASSERT_TRUE(stream.Seek(20000, 0));
    ASSERT_EQ(stream.ReadBytes(&byte, 1), 1);
    EXPECT_EQ(byte, static_cast<unsigned char>(bytes[20000]));
    ASSERT_TRUE(stream.Seek(100, 0));
    ASSERT_EQ(stream.ReadBytes(&byte, 1), 1);
    EXPECT_EQ(byte, static_cast<unsigned char>(bytes[100]));

    // A read larger than the buffer goes partly straight into the caller's memory.
    std::string chunk(39000, '\0');
    ASSERT_TRUE(stream.Seek(16000, 0));
    std::string peeked(1000, '\0');
    // PeekBytes copies without moving Position, as the following check shows.
    EXPECT_EQ(stream.PeekBytes(peeked.data(), 1000), 1000);
    EXPECT_EQ(peeked, bytes.substr(16000, 1000));
    EXPECT_EQ(stream.Position, 16000);
    // From 16000 only 24000 bytes remain, so the 39000-byte request returns the short count and
    // leaves Position at the end.
    EXPECT_EQ(stream.ReadBytes(chunk.data(), 39000), 24000);
    EXPECT_EQ(chunk.substr(0, 24000), bytes.substr(16000));
    EXPECT_EQ(stream.Position, 40000);

    // Origin 1 counts back from the end, so Seek(5, 1) lands on byte 39995.
    ASSERT_TRUE(stream.Seek(5, 1));
    std::string tail(5, '\0');
    EXPECT_EQ(stream.ReadBytes(tail.data(), 5), 5);
    EXPECT_EQ(tail, bytes.substr(39995));
}

// With a buffer size of 0 the same ten bytes come back twice, because only ReadBytes advances
// Position.
TEST_F(XFileStreamTest, UnbufferedReadsAndPeeks) {
    const std::string bytes = Pattern(1000);
    WriteFile("/c/small.bin", bytes);
    XFileStream stream(0);
    ASSERT_TRUE(stream.Open(Spec(u"C:\\small.bin"), omRead, kFork));
    std::string part(10, '\0');
    ASSERT_TRUE(stream.Seek(500, 0));
    EXPECT_EQ(stream.PeekBytes(part.data(), 10), 10);
    EXPECT_EQ(part, bytes.substr(500, 10));
    EXPECT_EQ(stream.ReadBytes(part.data(), 10), 10);
    EXPECT_EQ(part, bytes.substr(500, 10));
    EXPECT_EQ(stream.Position, 510);
}

// omWrite opens an existing file at position 0 without truncating it, so writing three bytes over
// "abcdef" gives "XYZdef". Only SetSize shortens the file.
TEST_F(XFileStreamTest, WritingOverwritesWithoutTruncating) {
    WriteFile("/c/text.txt", "abcdef");
    {
        XFileStream stream(16384);
        ASSERT_TRUE(stream.Open(Spec(u"C:\\text.txt"), omWrite, kFork)) << Error(stream);
        EXPECT_EQ(stream.Size, 6);
        EXPECT_EQ(stream.Position, 0);
        EXPECT_EQ(stream.WriteBytes("XYZ", 3), 3);
        // The bytes wait in the buffer until the stream is closed.
        EXPECT_EQ(ReadFile("/c/text.txt"), "abcdef");
        EXPECT_TRUE(stream.Close()) << Error(stream);
    }
    EXPECT_EQ(ReadFile("/c/text.txt"), "XYZdef");
    {
        XFileStream stream(16384);
        ASSERT_TRUE(stream.Open(Spec(u"C:\\text.txt"), omWrite, kFork));
        // Offset 0 from origin 1 is the end of the file, so the next write appends.
        ASSERT_TRUE(stream.Seek(0, 1));
        EXPECT_EQ(stream.Position, 6);
        EXPECT_EQ(stream.WriteBytes("GH", 2), 2);
    }  // destruction writes what waits
    EXPECT_EQ(ReadFile("/c/text.txt"), "XYZdefGH");
    {
        XFileStream stream(0);
        ASSERT_TRUE(stream.Open(Spec(u"C:\\text.txt"), omWrite, kFork));
        // SetSize with origin 0 sets the size outright; here it truncates to nothing.
        ASSERT_TRUE(stream.SetSize(0, 0)) << Error(stream);
        EXPECT_EQ(stream.Size, 0);
        EXPECT_EQ(stream.WriteBytes("new", 3), 3);  // unbuffered: straight to the file
        EXPECT_EQ(ReadFile("/c/text.txt"), "new");
    }
}

// Reading a missing file fails without creating it. Writing creates it with permission bits 0600.
// Writing into a missing folder fails with a message that begins "Could not create file: ",
// checked with rfind at 0.
TEST_F(XFileStreamTest, OpeningMissingFiles) {
    XFileStream reader(16384);
    EXPECT_FALSE(reader.Open(Spec(u"C:\\missing.txt"), omRead, kFork));
    EXPECT_EQ(Error(reader), "File does not exist.");
    EXPECT_FALSE(Exists("/c/missing.txt"));

    XFileStream writer(16384);
    ASSERT_TRUE(writer.Open(Spec(u"C:\\missing.txt"), omWrite, kFork)) << Error(writer);
    EXPECT_EQ(writer.Size, 0);
    EXPECT_TRUE(Exists("/c/missing.txt"));
    struct stat info {};
    ASSERT_EQ(stat(Native("/c/missing.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    XFileStream inMissingFolder(0);
    EXPECT_FALSE(inMissingFolder.Open(Spec(u"C:\\nowhere\\a.txt"), omWrite, kFork));
    EXPECT_EQ(Error(inMissingFolder).rfind("Could not create file: ", 0), 0u) << Error(inMissingFolder);
}

// Only regular files are opened, and the open never waits: a pipe nobody writes to or reads from (whose
// open would block), a device, and a file whose size reads 0 although it holds bytes (a reader going by
// the size would take it for empty) are refused. An empty file opens.
TEST_F(XFileStreamTest, OnlyRegularFilesWithATrueSizeOpenAndNothingWaits) {
    ASSERT_EQ(::mkfifo(Native("/c/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", Native("/c/device").c_str()), 0);
    ASSERT_EQ(::symlink("/proc/self/status", Native("/c/status").c_str()), 0);
    WriteFile("/c/empty.txt", "");
    struct Case {
        const char16_t* path;
        int mode;
        bool opens;
    } cases[] = {
        {u"C:\\pipe", omRead, false},   {u"C:\\pipe", omWrite, false},  {u"C:\\device", omRead, false},
        {u"C:\\device", omWrite, false}, {u"C:\\status", omRead, false}, {u"C:\\empty.txt", omRead, true},
    };
    for (const Case& c : cases) {
        XFileStream stream(16384);
        // Only the start of each failure message is checked.
        EXPECT_EQ(stream.Open(Spec(c.path), c.mode, kFork), c.opens) << Utf8(UniString(c.path)) << " " << c.mode;
        if (!c.opens) EXPECT_EQ(Error(stream).rfind("Could not open file.", 0), 0u) << Error(stream);
    }
}

// A stream never opened answers every call with "Not attached to any file.". An open stream
// refuses calls its mode forbids and checks for null buffers. The base Find reports that it is not
// overridden.
TEST_F(XFileStreamTest, OperationsRefusedByModeOrState) {
    WriteFile("/c/a.txt", "abc");
    XFileStream closed(16384);
    char byte = 0;
    EXPECT_EQ(closed.ReadBytes(&byte, 1), 0);
    EXPECT_EQ(Error(closed), "Not attached to any file.");
    EXPECT_EQ(closed.WriteBytes("x", 1), 0);
    EXPECT_EQ(Error(closed), "Not attached to any file.");
    EXPECT_FALSE(closed.Seek(0, 0));
    EXPECT_EQ(Error(closed), "Not attached to any file.");
    EXPECT_FALSE(closed.SetSize(0, 0));
    EXPECT_EQ(Error(closed), "Not attached to any file.");

    XFileStream reader(16384);
    ASSERT_TRUE(reader.Open(Spec(u"C:\\a.txt"), omRead, kFork));
    EXPECT_FALSE(reader.SetSize(0, 0));
    EXPECT_EQ(Error(reader), "Can only set the File size in Write Mode.");
    EXPECT_EQ(reader.WriteBytes("x", 1), 0);
    EXPECT_EQ(Error(reader), "File is not in Write or Read/Write Mode.");
    EXPECT_EQ(reader.ReadBytes(nullptr, 1), 0);
    EXPECT_EQ(Error(reader), "Output Buffer is NULL!");

    XFileStream writer(16384);
    ASSERT_TRUE(writer.Open(Spec(u"C:\\a.txt"), omWrite, kFork));
    EXPECT_EQ(writer.ReadBytes(&byte, 1), 0);
    EXPECT_EQ(Error(writer), "File is not in Read or Read/Write Mode.");
    EXPECT_EQ(writer.WriteBytes(nullptr, 1), 0);
    EXPECT_EQ(Error(writer), "Input Buffer is NULL!");
    EXPECT_EQ(writer.Find("a", 1, false, 0, 1), -1);
    EXPECT_EQ(Error(writer), "Find() Base Function is not overridden!");

    XFileStream both(0);
    // omReadWrite is refused by Open, and the stream stays detached.
    EXPECT_FALSE(both.Open(Spec(u"C:\\a.txt"), omReadWrite, kFork));
    EXPECT_FALSE(both.Attached);
}

TEST_F(XFileStreamTest, FilesBeyondTwoGigabytesAreRefused) {
    WriteFile("/c/huge.bin", "");
    // 3 << 30 is 3,221,225,472 bytes, past two gigabytes; resize_file sets that size without
    // writing data.
    std::filesystem::resize_file(Native("/c/huge.bin"), std::uintmax_t{3} << 30);
    for (int mode : {omRead, omWrite}) {
        XFileStream stream(16384);
        EXPECT_FALSE(stream.Open(Spec(u"C:\\huge.bin"), mode, kFork));
        EXPECT_EQ(Error(stream), "File is too large.");
        EXPECT_FALSE(stream.Attached);
    }
}

// The whole test body must run before any ASSERT. A failing ASSERT returns at once and would leave
// the 100-byte file-size limit and the ignored signal in place, so every result goes into a local
// first.
TEST_F(XFileStreamTest, CloseReportsBytesThatCouldNotBeWritten) {
    // The file-size limit makes the write of the waiting bytes fail with EFBIG.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, going past the limit makes the write fail with EFBIG instead of ending
    // the process.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    XFileStream stream(16384);
    bool opened = stream.Open(Spec(u"C:\\limited.txt"), omWrite, kFork);
    const std::string bytes = Pattern(200);
    // The 200 bytes fit in the 16384-byte buffer, so the write reports success. Only Close tries
    // to put them in the file, past the limit.
    int written = stream.WriteBytes(bytes.data(), 200);
    bool closed = stream.Close();
    std::string error = Error(stream);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(opened);
    EXPECT_EQ(written, 200);  // buffered
    EXPECT_FALSE(closed);
    EXPECT_EQ(error.rfind("Could not write to file; WinError: ", 0), 0u) << error;
    // The stream detaches even though Close failed.
    EXPECT_FALSE(stream.Attached);
}

}  // namespace
