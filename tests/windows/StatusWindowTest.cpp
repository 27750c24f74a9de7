// The status window's controller on the headless backend.
#include "WindowsTestSupport.h"
#include "text/clsMultiVar.h"
#include "windows/clsDynamicWindow.h"
#include "windows/clsStatusWindow.h"

namespace {

// TearDown clears the static HostCanShowWindows hook so that a test which sets it cannot affect
// the next one. Label 101 holds the text, 103 the percentage, and 102 is the progress bar. Record
// builds a record with an optional Text and Progress.
class StatusWindowTest : public HeadlessWindowsTest {
protected:
    void TearDown() override {
        clsStatusWindow::HostCanShowWindows = nullptr;
        HeadlessWindowsTest::TearDown();
    }
    std::u16string LabelText(int id) {
        return static_cast<gui::Label*>(clsDynamicWindow::FindControl(status.Window, id))->Caption();
    }
    int BarPosition() {
        return static_cast<gui::ProgressBar*>(clsDynamicWindow::FindControl(status.Window, 102))->Position();
    }
    static clsMultiVar Record(const char* text, int progress, bool withProgress = true) {
        clsMultiVar record;
        if (text) record.AddText(U("Text"), U(text), true);
        if (withProgress) record.AddInteger(U("Progress"), progress, true);
        return record;
    }
    clsStatusWindow status;
};

// Before Show, Hide and Update do nothing. Show builds the window once and reuses it after that,
// and Hide only hides it.
TEST_F(StatusWindowTest, ShowsBuildsOnceAndHidesKeepingTheWindow) {
    status.Hide();  // nothing to hide
    clsMultiVar early = Record("early", 40);
    status.Update(&early);  // not shown: nothing changes
    EXPECT_TRUE(status.StatusText == U("Idle."));
    EXPECT_EQ(status.ProgressValue, 0);
    status.Show();
    ASSERT_NE(status.Window, nullptr);
    clsDynamicWindow* window = status.Window;
    status.Show();
    EXPECT_EQ(status.Window, window);
    EXPECT_TRUE(status.Shown);
    EXPECT_TRUE(window->Showing());
    EXPECT_EQ(window->WindowKind, dwwStatus);
    EXPECT_TRUE(window->Caption() == u"Dovrane Status");
    EXPECT_TRUE(LabelText(101) == u"Idle.");
    EXPECT_TRUE(LabelText(103) == u"0%");
    status.Hide();
    EXPECT_FALSE(window->Showing());
    EXPECT_EQ(status.Window, window);
}

// Apply returns the log line for a record, with the set fields joined by '; '. A zero progress
// without text logs nothing. -1 logs "indeterminate", puts the bar at 50 and blanks the
// percentage. 150 caps the bar at 100 but shows 150%, and a record without Progress leaves both as
// they were.
TEST_F(StatusWindowTest, RecordsSetTextProgressAndTheLogLine) {
    status.Show();
    struct Case {
        const char* text;
        int progress;
        bool withProgress;
        int bar;
        std::u16string percent;
        const char* log;
    } cases[] = {
        {"Connecting...", 40, true, 40, u"40%", "Text: Connecting...; Progress: 40%"},
        {nullptr, 0, true, 0, u"0%", ""},
        {nullptr, -1, true, 50, u"", "Progress: indeterminate"},
        {nullptr, 150, true, 100, u"150%", "Progress: 150%"},
        {"Only text", 0, false, 100, u"150%", "Text: Only text"},
        {nullptr, 0, false, 100, u"150%", ""},
    };
    for (const Case& c : cases) {
        clsMultiVar record = Record(c.text, c.progress, c.withProgress);
        UniString log = status.Apply(&record);
        EXPECT_TRUE(log == U(c.log)) << c.log;
        EXPECT_EQ(BarPosition(), c.bar) << c.log;
        EXPECT_TRUE(LabelText(103) == c.percent) << c.log;
    }
    EXPECT_TRUE(LabelText(101) == u"Only text");
    // A null record gives an empty line.
    EXPECT_TRUE(status.Apply(nullptr) == U(""));
}

// Titles are trimmed. A title of only whitespace becomes empty, and the window falls back to its
// default caption.
TEST_F(StatusWindowTest, TitlesAreTrimmedAndEmptyMeansTheDefault) {
    status.SetTitle(U("  Sending to smtp.example.org "));
    EXPECT_TRUE(status.Title == U("Sending to smtp.example.org"));
    status.Show();
    EXPECT_TRUE(status.Window->Caption() == u"Sending to smtp.example.org");
    status.SetTitle(U(" \t "));
    EXPECT_TRUE(status.Title == U(""));
    EXPECT_TRUE(status.Window->Caption() == u"Dovrane Status");
}

TEST_F(StatusWindowTest, ServerHostsAndMissingDisplaysShowNothing) {
    // A host that cannot show windows gets no window. A failed open leaves Shown false, and the
    // next Show tries again.
    clsStatusWindow::HostCanShowWindows = [] { return false; };
    status.Show();
    EXPECT_EQ(status.Window, nullptr);
    EXPECT_FALSE(status.Shown);
    clsStatusWindow::HostCanShowWindows = nullptr;
    backend.FailOpen = true;  // the window and the message box about it both fail
    status.Show();
    EXPECT_EQ(status.Window, nullptr);
    EXPECT_FALSE(status.Shown);
    backend.FailOpen = false;
    status.Show();  // the next Show tries again
    EXPECT_TRUE(status.Shown);
}

}  // namespace
