// The message part object: its cleared state, progress, and its temporary file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "message/clsSMTPEmailPart.h"

namespace {

bool FileExists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// A file in the sandboxed temporary folder, and a part whose temporary file it is.
std::string MakeTempFile(clsSMTPEmailPart& part, const std::string& name) {
    const std::string path = std::string(std::getenv("TMPDIR")) + "/" + name;
    std::ofstream(path) << "encoded lines\r\n";
    EXPECT_TRUE(part.TempLocation.SetPath(UniString(path.c_str(), ucsUTF8)));
    return path;
}

}  // namespace

TEST(clsSMTPEmailPart, NewPartIsCleared) {
    clsSMTPEmailPart part;
    EXPECT_EQ(part.Kind, spkNone);
    EXPECT_EQ(part.WorkBufferSize, 128);
    EXPECT_EQ(part.WorkBuffer, nullptr);
    EXPECT_EQ(part.HeaderLines, nullptr);
    for (int list = splHeader; list <= splRelated; ++list) {
        EXPECT_EQ(part.Cache[list], nullptr);
        EXPECT_FALSE(part.Cached[list]);
    }
    EXPECT_EQ(part.SourceList, nullptr);
    EXPECT_EQ(part.SourceStream, nullptr);
    EXPECT_EQ(part.TempStream, nullptr);
    EXPECT_EQ(
        part.ProgressText.Length + part.DisplayName.Length + part.CharSet.Length + part.ErrorText.Length, 0);
    EXPECT_EQ(part.Percent, 0);
    EXPECT_FALSE(part.HasPendingText());
    // The encoders' buffer holds the output of a whole conversion chunk.
    ASSERT_NE(part.GetWorkBuffer(), nullptr);
    EXPECT_GE(part.WorkBufferAllocation(), 64 * 4 + 1);
}

TEST(clsSMTPEmailPart, Progress) {
    struct Case {
        int done, total, percent;
    } cases[] = {{0, 0, 0}, {5, 0, 0}, {1, 3, 33}, {2, 3, 66}, {100, 100, 100}, {250, 100, 100}};
    clsSMTPEmailPart part;
    for (const Case& c : cases) {
        part.Done = c.done;
        part.Total = c.total;
        part.SetProgress(UniString(u"Encoding Text Body..."));
        EXPECT_EQ(part.Percent, c.percent) << c.done << "/" << c.total;
        EXPECT_EQ(part.ProgressText, UniString(u"Encoding Text Body..."));
    }
}

TEST(clsSMTPEmailPart, ClearingKeepsSettingsAndRemovesTheTemporaryFile) {
    clsSMTPEmailPart part;
    part.SetupTextPart(UniString(u"utf-8"), UniString(), UniString(), 72, true);
    UniStringList body;
    body.Add(UniString(u"line"));
    part.SetTextBodySource(&body);
    std::string line;
    part.GetNextTextBodyLine(&line);
    part.GetWorkBuffer();
    const std::string path = MakeTempFile(part, "part-clear.att");
    part.AttachmentCopyComplete = true;
    part.Clear();
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(part.Kind, spkNone);
    EXPECT_EQ(part.WorkBuffer, nullptr);
    EXPECT_EQ(part.HeaderLines, nullptr);
    EXPECT_EQ(part.Cache[splBody], nullptr);
    EXPECT_FALSE(part.Cached[splBody]);
    EXPECT_FALSE(part.AttachmentCopyComplete);
    EXPECT_EQ(part.CharSet, UniString(u"UTF-8"));
    EXPECT_EQ(part.LineLength, 72);
    EXPECT_TRUE(part.QuotedPrintable);
}

TEST(clsSMTPEmailPart, DeletingRemovesTheTemporaryFileOnce) {
    std::string path;
    {
        clsSMTPEmailPart part;
        path = MakeTempFile(part, "part-delete.att");
    }
    EXPECT_FALSE(FileExists(path));
    {
        clsSMTPEmailPart part;
        path = MakeTempFile(part, "part-gone.att");
        std::remove(path.c_str());  // removed by someone else first
    }
    EXPECT_FALSE(FileExists(path));
}
