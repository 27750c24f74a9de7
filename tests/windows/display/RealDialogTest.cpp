// The message box and the status window as real windows on a private Xvfb display.
#include <gtest/gtest.h>

#include "gui/Timer.h"
#include "windows/DWMessageDialog.h"
#include "windows/clsDynamicWindow.h"
#include "windows/clsStatusWindow.h"

// Last: Xlib's macros must not reach the other headers.
#include "XvfbDisplay.h"

namespace {

class RealDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { XvfbDisplay::Start(); }
    static void TearDownTestSuite() { XvfbDisplay::Stop(); }
    void SetUp() override {
        if (!XvfbDisplay::display) GTEST_SKIP() << "Xvfb is not available";
        gui::SetBackend(nullptr);
    }
};

TEST_F(RealDialogTest, MessageBoxAnswersTheButtonClickedOnScreen) {
    // While the dialog runs, a timer finds the No button of the shown window and clicks it.
    gui::Timer timer;
    timer.Interval = 200;
    int shots = 0;
    timer.OnTimer = [&](gui::Timer* t) {
        for (auto* window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm()); window;) {
            gui::Control* no = clsDynamicWindow::FindControl(window, dmbNo);
            gui::Point origin = window->ClientToScreen({0, 0});
            shots = XvfbDisplay::Screenshot(
                {origin.X, origin.Y, origin.X + window->ClientWidth(), origin.Y + window->ClientHeight()},
                "message-box.ppm");
            if (no) XvfbDisplay::Click(*no);
            t->SetEnabled(false);
            break;
        }
    };
    timer.SetEnabled(true);
    bool flag = true;
    int answer = DWMessageDialog(UniString("Replace the file \"report.pdf\"?"), 5, UniString("Dovrane"),
                                 &flag, UniString(), 0);
    EXPECT_EQ(answer, dmbNo);
    EXPECT_FALSE(flag);
    EXPECT_GT(shots, 2);
}

TEST_F(RealDialogTest, StatusWindowShowsProgressModelessly) {
    clsStatusWindow status;
    status.Show();
    ASSERT_NE(status.Window, nullptr);
    clsMultiVar record;
    record.AddText(UniString("Text"), UniString("Sending..."), true);
    record.AddInteger(UniString("Progress"), 60, true);
    status.Update(&record);
    gui::Point origin = status.Window->ClientToScreen({0, 0});
    EXPECT_TRUE(XvfbDisplay::PumpUntil([&] {
        return XvfbDisplay::Screenshot({origin.X, origin.Y, origin.X + status.Window->ClientWidth(),
                                        origin.Y + status.Window->ClientHeight()},
                                       "status-window.ppm") > 3;
    }));
    // Dragging the size grip widens the window (its height is fixed) and the bar follows.
    int width = status.Window->Width(), height = status.Window->Height();
    int barWidth = clsDynamicWindow::FindControl(status.Window, 102)->Width();
    gui::Point grip =
        status.Window->ClientToScreen({status.Window->ClientWidth() - 3, status.Window->ClientHeight() - 3});
    XvfbDisplay::MoveTo(grip);
    XTestFakeButtonEvent(XvfbDisplay::display, 1, True, 0);
    XvfbDisplay::MoveTo({grip.X + 30, grip.Y + 20});
    XvfbDisplay::MoveTo({grip.X + 60, grip.Y + 40});
    XTestFakeButtonEvent(XvfbDisplay::display, 1, False, 0);
    XFlush(XvfbDisplay::display);
    EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return status.Window->Width() == width + 60; }));
    EXPECT_EQ(status.Window->Height(), height);
    EXPECT_EQ(clsDynamicWindow::FindControl(status.Window, 102)->Width(), barWidth + 60);
    status.Hide();
}

}  // namespace
