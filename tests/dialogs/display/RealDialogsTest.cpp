// The configuration and compose dialogs as real windows on a private Xvfb display: each is shown,
// photographed and closed with a click on its Cancel button; the compose dialog's To menu shows its
// addresses whole, and Shift with Ctrl held while the configuration dialog opens adds its Debug tab.
#include <gtest/gtest.h>

#include <functional>

#include "files/clsPrefs.h"
#include "gui/Timer.h"
#include "host/HostGlobals.h"
#include "message/clsSMTPEmail.h"
#include "os/SystemCodePage.h"
#include "windows/clsDynamicWindow.h"
#include "windows/clsNewCfgDlg.h"
#include "windows/clsSimpleEmailDialogHelper.h"

// Last: Xlib's macros must not reach the other headers.
#include "XvfbDisplay.h"

namespace {

class RealDialogsTest : public XvfbDisplayTest {
protected:
    void SetUp() override {
        XvfbDisplayTest::SetUp();
        if (IsSkipped()) return;
        gHostAppType = 0;
        std::string folder = "C:" + (XvfbDisplay::sandbox / "plugin").string();
        std::filesystem::create_directories(XvfbDisplay::sandbox / "plugin");
        for (char& c : folder)
            if (c == '/') c = '\\';
        gPrefs.SetPluginFolderLocator([folder](UniString* out) {
            *out = UniString(folder.c_str());
            return true;
        });
    }

    // While the next dialog runs, a timer photographs the shown window into `file` once it is drawn
    // and clicks its Cancel button; answers the number of colours seen.
    void PhotographAndCancel(const std::string& file) {
        timer.Interval = 300;
        timer.OnTimer = [this, file](gui::Timer*) {
            auto* window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
            if (window == nullptr) return;
            if (!photographed) {
                gui::Point origin = window->ClientToScreen({0, 0});
                if (!XvfbDisplay::ShotOnceDrawn(
                        {origin.X, origin.Y, origin.X + window->ClientWidth(), origin.Y + window->ClientHeight()},
                        file, 3, &tries, &colours))
                    return;
                photographed = true;
            }
            ClickCancel(window);
        };
        timer.SetEnabled(true);
    }

    // Clicks the dialog's Cancel button. A timer calls it on each tick until the dialog has closed:
    // a click that reaches a window the server has not yet shown is lost.
    static void ClickCancel(clsDynamicWindow* window) {
        if (gui::Control* cancel = clsDynamicWindow::FindControl(window, 201)) XvfbDisplay::Click(*cancel);
    }

    // While the next dialog runs, a timer clicks the button `id`, waits until its menu has drawn
    // `entries` entries and `look` at them answers that it saw them on the screen (the toolkit draws
    // off screen first), closes the menu with Escape and the dialog with Cancel (clicked on each tick
    // until it has closed).
    void LookAtMenu(int id, size_t entries,
                    std::function<bool(const std::vector<gui::Backend::DrawnLabel>&)> look) {
        step = 0;
        waits = 0;
        timer.Interval = 300;
        timer.OnTimer = [this, id, entries, look](gui::Timer*) {
            auto* window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
            if (window == nullptr) return;
            switch (step++) {
                case 0:
                    XvfbDisplay::Click(*clsDynamicWindow::FindControl(window, id));
                    break;
                case 1: {
                    const bool drawn = gui::CurrentBackend().DrawnMenuLabels.size() >= entries;
                    if ((!drawn || !look(gui::CurrentBackend().DrawnMenuLabels)) && ++waits < 100) {
                        step = 1;  // not on the screen yet
                        // A click that reached a window the server had not yet shown is lost.
                        if (!drawn && waits % 10 == 0) XvfbDisplay::Click(*clsDynamicWindow::FindControl(window, id));
                        break;
                    }
                    XvfbDisplay::Key(XK_Escape);
                    break;
                }
                default:
                    ClickCancel(window);
            }
        };
        timer.SetEnabled(true);
    }

    gui::Timer timer;
    int colours = 0;
    int tries = 0;
    bool photographed = false;
    int step = 0, waits = 0;
};

TEST_F(RealDialogsTest, ConfigurationDialog) {
    gPrefs.SetText(UniString("Host"), UniString("smtp.example.org"));
    PhotographAndCancel("configuration-dialog.ppm");
    clsNewCfgDlg sink;
    EXPECT_EQ(ShowConfigDialog(&sink, UniString("Basics")), UniString("Basics"));
    EXPECT_GT(colours, 3);
    EXPECT_FALSE(sink.OKPressed);
}

TEST_F(RealDialogsTest, ComposeDialog) {
    clsSMTPEmail message;
    message.OwnSubject = UniString("Quarterly report");
    message.AddTo(UniString("jo@example.org"));
    UniStringList body;
    body.Add(UniString("Dear <<Name>>,"));
    body.Add(UniString("please find the report attached."));
    message.AddTextBody(&body);
    UniStringList addresses;
    addresses.Add(UniString("Jo Doe <jo@example.org>"));
    PhotographAndCancel("compose-dialog.ppm");
    EXPECT_FALSE(RunSimpleEmailDialog(&message, &addresses, nullptr, nullptr));
    EXPECT_GT(colours, 3);
    EXPECT_EQ(message.OwnSubject, UniString("Quarterly report"));
}

TEST_F(RealDialogsTest, ShiftAndCtrlHeldAddTheDebugTab) {
    for (bool held : {false, true}) {
        SCOPED_TRACE(held);
        bool debugTab = !held;
        timer.Interval = 300;
        timer.OnTimer = [&debugTab](gui::Timer*) {
            auto* window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
            if (window == nullptr) return;
            debugTab = clsDynamicWindow::FindControl(window, 105) != nullptr;
            ClickCancel(window);
        };
        timer.SetEnabled(true);
        if (held) {
            XvfbDisplay::HoldKey(XK_Shift_L, true);
            XvfbDisplay::HoldKey(XK_Control_R, true);
        }
        clsNewCfgDlg sink;
        EXPECT_EQ(ShowConfigDialog(&sink, UniString("")), UniString(""));
        timer.SetEnabled(false);
        XvfbDisplay::HoldKey(XK_Shift_L, false);
        XvfbDisplay::HoldKey(XK_Control_R, false);
        EXPECT_EQ(debugTab, held);
    }
}

// The To menu's entries are drawn as wide as their texts: no character is read as a symbol, a
// shortcut mark, a sub-menu path or a divider.
TEST_F(RealDialogsTest, ComposeToMenuShowsEveryCharacter) {
    const std::vector<std::string> shown = {"one@example.org", "Tom & Jerry <tj@example.org>",
                                            "sales/north@example.org", "_first_last@example.org", "@home"};
    UniStringList addresses;
    for (const std::string& address : shown) addresses.Add(UniString(address.c_str()));
    clsSMTPEmail message;
    std::vector<std::pair<std::string, int>> drawn;  // label handed to the toolkit, width drawn
    LookAtMenu(205, shown.size(), [&drawn](const std::vector<gui::Backend::DrawnLabel>& labels) {
        // Two pixels off the top keep the menu's frame out.
        drawn.clear();
        bool seen = true;
        for (const auto& label : labels) {
            gui::Rect text = label.Bounds;
            text.Top += 2;
            drawn.push_back({label.Label, XvfbDisplay::InkWidth(text)});
            seen = seen && drawn.back().second > 0;
        }
        return seen;
    });
    EXPECT_FALSE(RunSimpleEmailDialog(&message, &addresses, nullptr, nullptr));
    ASSERT_EQ(drawn.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
        int width = gui::CurrentBackend().Measurer().Measure(os::SystemCodePage::ToWide(shown[i]), 0).Width;
        EXPECT_NEAR(drawn[i].second, width, 3) << shown[i] << " drawn from " << drawn[i].first;
    }
}

// The attachment menu's separator is a row of its own between "Clear" and "Select File...", with a line
// drawn across it.
TEST_F(RealDialogsTest, AttachmentMenuDrawsItsSeparator) {
    clsSMTPEmail message;
    std::vector<gui::Backend::DrawnLabel> drawn;
    int ink = 0;
    LookAtMenu(202, 2, [&](const std::vector<gui::Backend::DrawnLabel>& labels) {
        drawn = labels;
        if (drawn.size() == 2)
            ink = XvfbDisplay::InkWidth(
                {drawn[0].Bounds.Left, drawn[0].Bounds.Bottom, drawn[0].Bounds.Right, drawn[1].Bounds.Top});
        return ink > 0;
    });
    EXPECT_FALSE(RunSimpleEmailDialog(&message, nullptr, nullptr, nullptr));
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].Label, "Clear");
    EXPECT_EQ(drawn[1].Label, "Select File...");
    int rowHeight = drawn[0].Bounds.Bottom - drawn[0].Bounds.Top;
    EXPECT_GE(drawn[1].Bounds.Top - drawn[0].Bounds.Bottom, rowHeight);
    EXPECT_GE(ink, (drawn[0].Bounds.Right - drawn[0].Bounds.Left) * 9 / 10);
}

}  // namespace
