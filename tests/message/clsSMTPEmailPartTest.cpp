// The message part object: its cleared state and progress.

#include <gtest/gtest.h>

#include <string>

#include "message/clsSMTPEmailPart.h"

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
        // The same part is reused across rows, so each SetProgress call must recompute Percent
        // from the current Done and Total.
        part.SetProgress(UniString(u"Encoding Text Body..."));
        EXPECT_EQ(part.Percent, c.percent) << c.done << "/" << c.total;
        EXPECT_EQ(part.ProgressText, UniString(u"Encoding Text Body..."));
    }
}

// Clear drops per-send state but keeps the settings SetupTextPart stored.
TEST(clsSMTPEmailPart, ClearingKeepsSettings) {
    clsSMTPEmailPart part;
    part.SetupTextPart(UniString(u"utf-8"), UniString(), UniString(), 72, true);
    UniStringList body;
    body.Add(UniString(u"line"));
    part.SetTextBodySource(&body);
    std::string line;
    // Reading a line and asking for the buffer give Clear some state to drop.
    part.GetNextTextBodyLine(&line);
    part.GetWorkBuffer();
    part.Clear();
    EXPECT_EQ(part.Kind, spkNone);
    EXPECT_EQ(part.WorkBuffer, nullptr);
    EXPECT_EQ(part.HeaderLines, nullptr);
    EXPECT_EQ(part.Cache[splBody], nullptr);
    EXPECT_FALSE(part.Cached[splBody]);
    // The charset passed as "utf-8" reads back as "UTF-8", so SetupTextPart stores it upper-cased.
    EXPECT_EQ(part.CharSet, UniString(u"UTF-8"));
    EXPECT_EQ(part.LineLength, 72);
    EXPECT_TRUE(part.QuotedPrintable);
}
