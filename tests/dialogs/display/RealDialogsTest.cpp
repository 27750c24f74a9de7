// The configuration and compose dialogs as real windows on a private Xvfb display: each is shown,
// photographed and closed with a click on its Cancel button; the compose dialog's To menu shows its
// addresses whole, and Shift with Ctrl held while the configuration dialog opens adds its Debug tab.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "gui/Timer.h"
#include "message/clsSMTPEmail.h"
#include "os/SystemCodePage.h"
#include "windows/clsDynamicWindow.h"
#include "windows/clsNewCfgDlg.h"
#include "windows/clsControlTag.h"
#include "windows/clsSimpleEmailDialogHelper.h"

// Last: Xlib's macros must not reach the other headers.
#include "DialogDisplayTest.h"
#include "ClipboardOwner.h"

namespace {

class RealDialogsTest : public DialogDisplayTest {
protected:

    // While the next dialog runs, a timer photographs the shown window into `file` once it is drawn
    // and clicks its Cancel button; answers the number of colours seen.
    void PhotographAndCancel(const std::string& file) {
        timer.Interval = 300;
        timer.OnTimer = [this, file](gui::Timer*) {
            auto* window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
            if (window == nullptr) return;
            if (!photographed) {
                if (!XvfbDisplay::ShotOnceDrawn(XvfbDisplay::ClientArea(*window), file, 3, &tries, &colours))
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

// The configuration dialog driven from the keyboard: from SMTP Host, Tab goes round From Name, From
// Email, OK, Cancel and the tabs back to SMTP Host, and Shift+Tab round the other way; the toolkit's focus
// is on each control in turn and a letter typed at each stop lands there (an edit's text, selected on
// entry, is replaced; buttons and tabs take none), so SMTP Host is never touched. With the tabs
// focused, the Right key shows the Authentication page, whose round skips the disabled fields and
// passes the CA file and the certificate check box untouched.
TEST_F(RealDialogsTest, ConfigurationDialogTabRound) {
    gPrefs.SetText(UniString("Host"), UniString("smtp.example.org"));
    gPrefs.SetText(UniString("From"), UniString("\"Jo Doe\" <jo@example.org>"));
    gPrefs.SetText(UniString("AuthType"), UniString("None"));
    clsDynamicWindow* window = nullptr;
    gui::Backend& backend = gui::CurrentBackend();
    auto control = [&window](int id) { return clsDynamicWindow::FindControl(window, id); };
    auto text = [&](int id) {
        auto* edit = dynamic_cast<gui::CustomEdit*>(control(id));
        return edit ? os::SystemCodePage::FromWide(edit->Text()) : std::string("?");
    };
    auto focusIs = [&](int id) {
        gui::Control* focus = backend.ToolkitFocus();
        return focus && focus == control(id) && window->ActiveControl() == focus;
    };
    std::vector<std::string> log;  // each stop: the focused control's id and the three fields
    auto note = [&](const std::string& stop) {
        gui::Control* focus = backend.ToolkitFocus();
        log.push_back(stop + ": " + std::to_string(focus ? GetControlTagID(focus) : 0) + " " + text(308) + " | " +
                      text(316) + " | " + text(309));
    };
    ScriptedSteps steps;
    auto tabTo = [&](int id, KeySym letter, bool back = false) {
        std::string stop = (back ? "back to " : "to ") + std::to_string(id);
        steps.Then(
            stop, [] { return true; },
            [back] { back ? XvfbDisplay::KeyWith(XK_Shift_L, XK_Tab) : XvfbDisplay::Key(XK_Tab); });
        steps.Then(
            stop + " focused", [&, id] { return focusIs(id); },
            [&, stop, letter] {
                note(stop);
                if (letter) XvfbDisplay::Key(letter);
            });
    };
    steps.Then(
        "shown",
        [&] {
            window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
            if (!window) return false;
            return XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*window), "configuration-round.ppm") > 3;
        },
        [&] { XvfbDisplay::Click(*control(308)); }, true);
    steps.Then("host clicked", [&] { return focusIs(308); }, [] {});
    for (auto [id, letter] : {std::pair<int, KeySym>{316, XK_n}, {309, XK_e}, {200, XK_o}, {201, XK_c},
                              {101, XK_p}, {308, 0}})
        tabTo(id, letter);
    for (int id : {101, 201, 200, 309, 316, 308}) tabTo(id, 0, true);
    tabTo(101, 0, true);
    int authType = -1, tlsType = -1;
    steps.Then("tabs focused", [] { return true; }, [] { XvfbDisplay::Key(XK_Right); });
    steps.Then(
        "authentication shown",
        [&] {
            auto* pages = dynamic_cast<gui::PageControl*>(control(101));
            return pages && pages->ActivePage() == control(106);
        },
        [&] {
            note("right");
            authType = dynamic_cast<gui::ComboBox&>(*control(310)).ItemIndex();
            tlsType = dynamic_cast<gui::ComboBox&>(*control(317)).ItemIndex();
        });
    for (auto [id, letter] : {std::pair<int, KeySym>{310, XK_x},
                              {317, XK_y},
                              {320, 0},
                              {319, 0},
                              {200, XK_o},
                              {201, XK_c},
                              {101, 0}})
        tabTo(id, letter);
    int authAtEnd = -2, tlsAtEnd = -2;
    steps.Start([&] {
        if (!window) return;
        authAtEnd = dynamic_cast<gui::ComboBox&>(*control(310)).ItemIndex();
        tlsAtEnd = dynamic_cast<gui::ComboBox&>(*control(317)).ItemIndex();
        ClickCancel(window);
    });
    clsNewCfgDlg sink;
    ShowConfigDialog(&sink, UniString("Basics"));
    steps.Stop();
    EXPECT_EQ(steps.StoppedAt, "");
    EXPECT_FALSE(sink.OKPressed);
    const std::string host = "smtp.example.org";
    EXPECT_EQ(log, (std::vector<std::string>{
                       "to 316: 316 " + host + " | Jo Doe | jo@example.org",
                       "to 309: 309 " + host + " | n | jo@example.org",
                       "to 200: 200 " + host + " | n | e",
                       "to 201: 201 " + host + " | n | e",
                       "to 101: 101 " + host + " | n | e",
                       "to 308: 308 " + host + " | n | e",
                       "back to 101: 101 " + host + " | n | e",
                       "back to 201: 201 " + host + " | n | e",
                       "back to 200: 200 " + host + " | n | e",
                       "back to 309: 309 " + host + " | n | e",
                       "back to 316: 316 " + host + " | n | e",
                       "back to 308: 308 " + host + " | n | e",
                       "back to 101: 101 " + host + " | n | e",
                       "right: 101 " + host + " | n | e",
                       "to 310: 310 " + host + " | n | e",
                       "to 317: 317 " + host + " | n | e",
                       "to 320: 320 " + host + " | n | e",
                       "to 319: 319 " + host + " | n | e",
                       "to 200: 200 " + host + " | n | e",
                       "to 201: 201 " + host + " | n | e",
                       "to 101: 101 " + host + " | n | e",
                   }));
    EXPECT_EQ(authAtEnd, authType);
    EXPECT_EQ(tlsAtEnd, tlsType);
    EXPECT_EQ(gPrefs.GetText(UniString("Host"), UniString()), UniString("smtp.example.org"));
}

// OK refused by a message box (the address has no '@'), which the user answers with Return and goes on
// typing at once: Home, Right and '@' mend the address (the dialog focuses it after the box), and OK is
// clicked. The keys come at each moment around the box's close: typed ahead in one burst with the Return
// (the box reads them all at once), and as soon as the box is gone (the dialog takes the keyboard back).
// Each one reaches the address, in order, and the second OK saves it.
TEST_F(RealDialogsTest, KeysTypedAsAMessageBoxClosesGoToTheFieldTheDialogFocuses) {
    for (const bool ahead : {true, false}) {
        SCOPED_TRACE(ahead ? "typed ahead with the Return" : "typed as the box goes");
        gPrefs.SetText(UniString("Host"), UniString("smtp.example.org"));
        gPrefs.SetText(UniString("From"), UniString("\"Jo Doe\" <jo@example.org>"));
        clsDynamicWindow* window = nullptr;
        auto control = [&window](int id) { return clsDynamicWindow::FindControl(window, id); };
        auto mend = [&] {
            XvfbDisplay::Key(XK_Home);
            XvfbDisplay::Key(XK_Right);
            XvfbDisplay::KeyWith(XK_Shift_L, XK_2);
            XvfbDisplay::Click(*control(200));
            XSync(XvfbDisplay::display, False);
        };
        auto boxShown = [&] { return gui::ActiveForm() && gui::ActiveForm() != window; };
        ScriptedSteps steps;
        steps.Then(
            "shown",
            [&] {
                window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
                return window && XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*window), "configuration-mend.ppm") > 3;
            },
            [&] {
                window->SetObjectText(309, UniString("xexample.org"));
                XvfbDisplay::Click(*control(200));
            },
            true);
        steps.Then("refused", boxShown, [&] {
            XvfbDisplay::Key(XK_Return);
            if (ahead) mend();
        });
        if (!ahead) steps.Then("box gone", [&] { return !boxShown(); }, mend);
        steps.Then("dialog answered", [] { return gui::ActiveForm() == nullptr; }, [] {});
        int ticks = 0;
        steps.Start([&] {
            // Left open (a key lost): the box is answered and the dialog cancelled.
            if (++ticks < 40 || !window) return;
            if (boxShown()) XvfbDisplay::Key(XK_Return);
            else if (gui::ActiveForm() == window) ClickCancel(window);
        });
        clsNewCfgDlg sink;
        ShowConfigDialog(&sink, UniString("Basics"));
        steps.Stop();
        EXPECT_EQ(steps.StoppedAt, "");
        EXPECT_TRUE(sink.OKPressed);
        EXPECT_EQ(gPrefs.GetText(UniString("From"), UniString()), UniString("\"Jo Doe\" <x@example.org>"));
    }
}

// Reopened at the larger size the user left it at, the compose dialog lays out for that size: the body
// and the button row reach the window's right and bottom margins, and the size grip sits (and is drawn) in
// the bottom-right corner.
TEST_F(RealDialogsTest, ComposeDialogReopenedAtASavedSizeFillsIt) {
    gPrefs.SetInteger(UniString("LastSimpleDialogLeft"), 40);
    gPrefs.SetInteger(UniString("LastSimpleDialogTop"), 30);
    gPrefs.SetInteger(UniString("LastSimpleDialogWidth"), 900);
    gPrefs.SetInteger(UniString("LastSimpleDialogHeight"), 700);
    gui::Rect body, cancel, grip;
    gui::Point client;
    int size[2] = {0, 0};
    int gripInk = 0;
    ScriptedSteps steps;
    steps.Then(
        "shown",
        [&] {
            auto* window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
            if (!window) return false;
            return XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*window), "compose-saved-size.ppm") > 3;
        },
        [&] {
            auto* window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
            auto bounds = [](gui::Control* c) {
                return gui::Rect{c->Left(), c->Top(), c->Left() + c->Width(), c->Top() + c->Height()};
            };
            size[0] = window->Width(), size[1] = window->Height();
            client = {window->ClientWidth(), window->ClientHeight()};
            body = bounds(clsDynamicWindow::FindControl(window, 305));
            cancel = bounds(clsDynamicWindow::FindControl(window, 201));
            grip = window->GripRect;
            gui::Point corner = window->ClientToScreen({grip.Left, grip.Top});
            gripInk = XvfbDisplay::InkWidth(
                {corner.X, corner.Y, corner.X + grip.Right - grip.Left, corner.Y + grip.Bottom - grip.Top});
        });
    steps.Start([] {
        if (auto* window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm())) ClickCancel(window);
    });
    clsSMTPEmail message;
    EXPECT_FALSE(RunSimpleEmailDialog(&message, nullptr, nullptr, nullptr));
    steps.Stop();
    EXPECT_EQ(steps.StoppedAt, "");
    EXPECT_EQ(size[0], 900);
    EXPECT_EQ(size[1], 700);
    EXPECT_EQ(body.Right, client.X - 14);
    EXPECT_EQ(cancel.Right, client.X - 14);
    EXPECT_EQ(cancel.Bottom, client.Y - 14);
    EXPECT_GT(body.Bottom, client.Y - 100);
    EXPECT_EQ(grip.Right, client.X);
    EXPECT_EQ(grip.Bottom, client.Y);
    EXPECT_GT(gripInk, 4);
}

// Bounds saved on a larger monitor (1192x973) are kept inside the work area of the screen the compose
// dialog opens on: a single small screen; the second, smaller screen of two, which DISPLAY names (the
// toolkit counts a display's screens as its own and measures the first for any of them); the first of
// them; the second with a panel of the window manager's along its top; a screen where a window manager
// (openbox) frames the dialog and a panel (tint2) keeps its bottom, where the whole frame fits. Each row
// runs in a process of its own on a server of its own (the toolkit keeps the display it opened first);
// the process ends with the number of the check that failed.
TEST_F(RealDialogsTest, ComposeDialogRestoredFromLargerBoundsFitsTheScreenItOpensOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::string> two = {"-screen", "0", "1280x1024x24", "-screen", "1", "800x600x24"};
    struct Row {
        const char* name;
        std::vector<std::string> screens;
        int screen;
        std::vector<long> workArea;  // _NET_WORKAREA set on the screen's root (x, y, width, height)
        gui::Rect fits;
        long desktop = -1;  // _NET_CURRENT_DESKTOP set on the root, when not negative
        bool framed = false;  // openbox and tint2 run: the work area is theirs, the frame is measured
    } rows[] = {
        {"one 640x480 screen", {"-screen", "0", "640x480x24"}, 0, {}, {0, 0, 640, 480}},
        {"the second, smaller screen of two", two, 1, {}, {0, 0, 800, 600}},
        {"the first, larger screen of two", two, 0, {}, {0, 0, 1280, 1024}},
        {"the second screen with a panel along its top", two, 1, {0, 40, 800, 560}, {0, 40, 800, 600}},
        // A window manager that publishes one rectangle for all its desktops.
        {"the panel's one rectangle, on the third desktop", two, 1, {0, 40, 800, 560}, {0, 40, 800, 600}, 2},
        {"framed by openbox, with a tint2 panel", {"-screen", "0", "1024x768x24"}, 0, {}, {}, -1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.framed && (access("/usr/bin/openbox", X_OK) != 0 || access("/usr/bin/tint2", X_OK) != 0)) {
            std::printf("Skipped: %s (openbox or tint2 is not installed)\n", row.name);
            continue;
        }
        auto host = [&row] {
            auto check = [](bool ok, int number, const std::string& what) {
                if (ok) return;
                std::fprintf(stderr, "check %d failed: %s\n", number, what.c_str());
                std::fflush(stderr);
                _exit(10 + number);
            };
            XvfbDisplay::StopServer();
            check(XvfbDisplay::StartServer(row.screens, row.screen), 1, "no server");
            if (!row.workArea.empty()) {
                XChangeProperty(XvfbDisplay::display, DefaultRootWindow(XvfbDisplay::display),
                                XInternAtom(XvfbDisplay::display, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(row.workArea.data()),
                                static_cast<int>(row.workArea.size()));
                XSync(XvfbDisplay::display, False);
            }
            if (row.desktop >= 0) {
                XChangeProperty(XvfbDisplay::display, DefaultRootWindow(XvfbDisplay::display),
                                XInternAtom(XvfbDisplay::display, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL, 32,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(&row.desktop), 1);
                XSync(XvfbDisplay::display, False);
            }
            gui::Rect fits = row.fits;
            if (row.framed) {
                check(XvfbDisplay::StartWindowManager(), 5, "openbox did not start");
                XvfbDisplay::Spawn({"/usr/bin/tint2"}, XvfbDisplay::sandbox / "tint2.log");
                // The panel has taken its strip of the screen.
                check(XvfbDisplay::PumpUntil([] {
                          gui::Rect area = XvfbDisplay::WorkArea();
                          return area.Bottom > 0 && area.Bottom < 768;
                      }),
                      6, "the panel took no strip of the screen");
                fits = XvfbDisplay::WorkArea();
            }
            gPrefs.SetInteger(UniString("LastSimpleDialogLeft"), 40);
            gPrefs.SetInteger(UniString("LastSimpleDialogTop"), 30);
            gPrefs.SetInteger(UniString("LastSimpleDialogWidth"), 1192);
            gPrefs.SetInteger(UniString("LastSimpleDialogHeight"), 973);
            std::vector<std::string> log;
            gui::Rect shown;
            bool onScreen = false;
            ScriptedSteps steps;
            steps.Then(
                "shown",
                [&row] {
                    auto* window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
                    if (!window ||
                        XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*window), "compose-fits.ppm") <= 3)
                        return false;
                    // Framed, with the frame's extents told.
                    Window own = XvfbDisplay::WindowOf(*window);
                    return !row.framed ||
                           (own && XvfbDisplay::TopLevelOf(own) != own && XvfbDisplay::FrameExtentsSet(own));
                },
                [&] {
                    auto* window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
                    shown = {window->Left(), window->Top(), window->Left() + window->Width(),
                             window->Top() + window->Height()};
                    // Where the frame is, the server tells.
                    if (row.framed) {
                        XWindowAttributes a{};
                        Window frame = XvfbDisplay::TopLevelOf(XvfbDisplay::WindowOf(*window));
                        XvfbDisplay::IgnoringGoneWindows(
                            [&] { XGetWindowAttributes(XvfbDisplay::display, frame, &a); });
                        shown = {a.x, a.y, a.x + a.width + 2 * a.border_width,
                                 a.y + a.height + 2 * a.border_width};
                    }
                    // Its window is on that screen, at the place and size the dialog has.
                    onScreen = XvfbDisplay::WindowOf(*window) != 0;
                });
            // Closed as the window manager closes it: the place is all this looks at.
            steps.Start([] {
                if (gui::Form* window = gui::ActiveForm()) window->Close();
            });
            {
                Watchdog watchdog(240, log);
                clsSMTPEmail message;
                RunSimpleEmailDialog(&message, nullptr, nullptr, nullptr);
            }
            steps.Stop();
            check(steps.StoppedAt.empty(), 2, "stopped at " + steps.StoppedAt);
            check(onScreen, 3, "no window of the dialog's place and size on the screen");
            auto text = [](const gui::Rect& r) {
                return std::to_string(r.Left) + "," + std::to_string(r.Top) + " to " + std::to_string(r.Right) +
                       "," + std::to_string(r.Bottom);
            };
            check(shown.Left >= fits.Left && shown.Top >= fits.Top && shown.Right <= fits.Right &&
                      shown.Bottom <= fits.Bottom,
                  4, "shown at " + text(shown) + ", beyond " + text(fits));
            _exit(0);
        };
        EXPECT_EXIT(host(), ::testing::ExitedWithCode(0), "");
    }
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

// 1 MB pasted into the compose dialog's body through the toolkit arrives whole, and the dialog then
// closes: the body is given 1 MB by the program, copied with Ctrl+A and Ctrl+C, emptied and pasted
// back with Ctrl+V. Unit by unit such a paste never ended; the watchdog's bound is generous, so a slow
// machine passes and only a freeze fails.
TEST_F(RealDialogsTest, ComposeBodyTakesAOneMegabytePaste) {
    std::u16string lines;
    while (lines.size() < (1u << 20)) {
        for (int i = 0; i < 70; ++i) lines += static_cast<char16_t>(u'a' + (lines.size() * 7) % 26);
        lines += u"\r\n";
    }
    std::vector<std::string> log;
    clsDynamicWindow* window = nullptr;
    auto body = [&window] { return dynamic_cast<gui::Memo*>(clsDynamicWindow::FindControl(window, 305)); };
    Atom clipboard = XInternAtom(XvfbDisplay::display, "CLIPBOARD", False);
    ScriptedSteps steps;
    steps.Then(
        "shown",
        [&] {
            window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
            return window && XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*window), "compose-paste.ppm") > 3;
        },
        [&] {
            window->SetObjectText(305, UniString(os::WideString(lines)));
            window->FocusObject(305);
            log.push_back("1 MB set into the body");
        });
    steps.Then(
        "body focused", [&] { return gui::CurrentBackend().ToolkitFocus() == body(); },
        [&] {
            XvfbDisplay::KeyWith(XK_Control_L, XK_a);
            XvfbDisplay::KeyWith(XK_Control_L, XK_c);
        });
    steps.Then(
        "copied", [&] { return XGetSelectionOwner(XvfbDisplay::display, clipboard) != 0; },
        [&] {
            log.push_back("copied");
            window->SetObjectText(305, UniString());
            XvfbDisplay::KeyWith(XK_Control_L, XK_v);
        });
    steps.Then(
        "pasted", [&] { return body()->Text().size() == lines.size(); },
        [&] {
            log.push_back("pasted");
            ClickCancel(window);
        });
    steps.Start([&] {
        if (window) ClickCancel(window);
    });
    clsSMTPEmail message;
    {
        Watchdog watchdog(240, log);
        EXPECT_FALSE(RunSimpleEmailDialog(&message, nullptr, nullptr, nullptr));
    }
    steps.Stop();
    EXPECT_EQ(steps.StoppedAt, "");
    EXPECT_EQ(log, (std::vector<std::string>{"1 MB set into the body", "copied", "pasted"}));
    // The copied megabyte stays pasteable by other programs once the call returned, with no window of
    // ours running (in pieces, as large selections are handed over).
    std::string pastedByOthers;
    EXPECT_TRUE(PasteAsAnotherProgram(&pastedByOthers, 5000));
    std::erase(pastedByOthers, '\r');
    std::string expected(lines.begin(), lines.end());
    std::erase(expected, '\r');
    EXPECT_EQ(pastedByOthers.size(), expected.size());
    EXPECT_TRUE(pastedByOthers == expected);
}

// The captions of a form's controls, joined.
std::string CaptionsOf(gui::Control& control) {
    std::string all = os::SystemCodePage::FromWide(control.Caption()) + "\n";
    for (gui::Control* child : control.Children()) all += CaptionsOf(*child);
    return all;
}

// 3 MB that another program holds on the clipboard, handed over in pieces as large selections are,
// arrive whole in the compose dialog's body with Ctrl+V, line for line. When the program stops in the
// middle of the hand-over the user is told so in a box, and the body stays as it was (empty): never a
// part of the text, never nothing without a word.
TEST_F(RealDialogsTest, ALargePasteArrivesWholeOrTheUserIsTold) {
    std::string pasted;
    std::u16string expected;
    while (pasted.size() < 3u * (1u << 20)) {
        std::string line;
        for (int i = 0; i < 70; ++i) line += static_cast<char>('a' + (pasted.size() * 7 + i) % 26);
        pasted += line + "\n";
        expected += std::u16string(line.begin(), line.end()) + u"\r\n";
    }
    // The program stopped handing its text over: that is what the user is told, not a size.
    const std::string told =
        "told: The program holding the clipboard did not hand its text over in time; nothing was pasted.";
    struct Case {
        std::size_t stopAt;
        std::vector<std::string> outcomes;  // any one of them
    } cases[] = {
        {std::string::npos, {"pasted whole"}},
        {1u << 20, {told}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopAt);
        ClipboardOwner owner(pasted, 64 * 1024, c.stopAt);
        std::vector<std::string> log;
        clsDynamicWindow* window = nullptr;
        auto body = [&window] { return dynamic_cast<gui::Memo*>(clsDynamicWindow::FindControl(window, 305)); };
        ScriptedSteps steps;
        steps.Then(
            "shown",
            [&] {
                window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
                return owner.Owned() && window &&
                       XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*window), "compose-large-paste.ppm") > 3;
            },
            [&] {
                window->SetObjectText(305, UniString());
                window->FocusObject(305);
            });
        steps.Then("body focused", [&] { return gui::CurrentBackend().ToolkitFocus() == body(); },
                   [&] { XvfbDisplay::KeyWith(XK_Control_L, XK_v); });
        steps.Then(
            "pasted or told",
            [&] { return !body()->Text().empty() || (gui::ActiveForm() && gui::ActiveForm() != window); },
            [&] {
                gui::Form* box = gui::ActiveForm();
                if (box == window) {
                    log.push_back(body()->Text() == expected ? "pasted whole" : "pasted otherwise: " + std::to_string(body()->Text().size()) + " units of " + std::to_string(expected.size()));
                    return;
                }
                std::string captions = CaptionsOf(*box);
                log.push_back(captions.find(told.substr(6)) != std::string::npos ? told : "a box: " + captions);
                XvfbDisplay::Key(XK_Return);
            });
        steps.Then("dialog again", [&] { return gui::ActiveForm() == window; },
                   [&] {
                       if (log.back() == told) log.push_back("body: " + os::SystemCodePage::FromWide(body()->Text()));
                       ClickCancel(window);
                   });
        steps.Start([&] {
            if (window && gui::ActiveForm() == window) ClickCancel(window);
        });
        clsSMTPEmail message;
        {
            Watchdog watchdog(240, log);
            EXPECT_FALSE(RunSimpleEmailDialog(&message, nullptr, nullptr, nullptr));
        }
        steps.Stop();
        EXPECT_EQ(steps.StoppedAt, "");
        ASSERT_FALSE(log.empty());
        EXPECT_NE(std::find(c.outcomes.begin(), c.outcomes.end(), log[0]), c.outcomes.end()) << log[0];
        if (log[0] == told) {
            EXPECT_EQ(log, (std::vector<std::string>{told, "body: "}));
        }
    }
}

// A table copied in another program (Windows line ends, columns apart by Tabs) pasted with Ctrl+V into
// the compose dialog: the body keeps its lines (one break for each CR LF, no blank lines between) and its
// Tabs; the subject, a one-line field, takes each line break and each Tab as one blank.
TEST_F(RealDialogsTest, APastedTableKeepsItsLinesAndTabs) {
    const std::string table = "Item\tQty\r\nPen\t2\r\n\r\nInk\t10\r\n";
    struct Case {
        int field;
        std::u16string expected;
    } cases[] = {
        {305, u"Item\tQty\r\nPen\t2\r\n\r\nInk\t10\r\n"},
        {301, u"Item Qty Pen 2  Ink 10 "},
    };
    ClipboardOwner owner(table);
    std::vector<std::string> log;
    clsDynamicWindow* window = nullptr;
    auto edit = [&window](int id) { return dynamic_cast<gui::CustomEdit*>(clsDynamicWindow::FindControl(window, id)); };
    ScriptedSteps steps;
    steps.Then("shown",
               [&] {
                   window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
                   return owner.Owned() && window &&
                          XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*window), "compose-table-paste.ppm") > 3;
               },
               [] {});
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.field);
        steps.Then(name + " emptied", [] { return true; }, [&window, c] {
            window->SetObjectText(c.field, UniString());
            window->FocusObject(c.field);
        });
        steps.Then(name + " focused", [&, c] { return gui::CurrentBackend().ToolkitFocus() == edit(c.field); },
                   [] { XvfbDisplay::KeyWith(XK_Control_L, XK_v); });
        steps.Then(name + " pasted", [&, c] { return !edit(c.field)->Text().empty(); },
                   [&, c] { EXPECT_EQ(edit(c.field)->Text(), c.expected) << c.field; });
    }
    steps.Then("done", [] { return true; }, [&] { log.push_back("pasted"); });
    steps.Start([&] {
        if (window && gui::ActiveForm() == window) ClickCancel(window);
    });
    clsSMTPEmail message;
    {
        Watchdog watchdog(240, log);
        EXPECT_FALSE(RunSimpleEmailDialog(&message, nullptr, nullptr, nullptr));
    }
    steps.Stop();
    EXPECT_EQ(steps.StoppedAt, "");
    EXPECT_EQ(log, std::vector<std::string>{"pasted"});
}

// Another program that stops in the middle of handing over a large text: the paste shows that it waits
// (the wait cursor on the dialog) and the user's Escape ends it at once, leaving the body as it was with
// no box; the dialog goes on (Escape did not close it) and is then cancelled by its button. The user's
// hand is a second connection, as another window's would be: the dialog's thread is inside the paste.
TEST_F(RealDialogsTest, AWaitingPasteShowsItAndEscapeCancelsIt) {
    std::string large(1u << 20, 'x');
    ClipboardOwner owner(large, 64 * 1024, 64 * 1024);
    std::vector<std::string> log;
    clsDynamicWindow* window = nullptr;
    auto body = [&window] { return dynamic_cast<gui::Memo*>(clsDynamicWindow::FindControl(window, 305)); };
    std::atomic<bool> pasting{false}, escaped{false}, stop{false};
    std::thread hand([&] {
        // Waits (generously) for the paste to show that it waits, then presses Escape once.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!stop && std::chrono::steady_clock::now() < end) {
            if (pasting && gui::CurrentBackend().WaitingForClipboard) {
                Display* own = XOpenDisplay(std::getenv("DISPLAY"));
                if (!own) return;
                KeyCode code = XKeysymToKeycode(own, XK_Escape);
                XTestFakeKeyEvent(own, code, True, 0);
                XTestFakeKeyEvent(own, code, False, 0);
                XSync(own, False);
                XCloseDisplay(own);
                escaped = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    ScriptedSteps steps;
    steps.Then("shown",
               [&] {
                   window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
                   return owner.Owned() && window &&
                          XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*window), "compose-waiting-paste.ppm") > 3;
               },
               [&] {
                   window->SetObjectText(305, UniString());
                   window->FocusObject(305);
               });
    steps.Then("body focused", [&] { return gui::CurrentBackend().ToolkitFocus() == body(); },
               [&] {
                   pasting = true;
                   XvfbDisplay::KeyWith(XK_Control_L, XK_v);
               });
    // The paste runs inside the next pass; once it has ended the hand has pressed Escape.
    steps.Then("paste ended", [&] { return escaped.load(); },
               [&] {
                   gui::Form* active = gui::ActiveForm();
                   log.push_back(active == window ? "dialog still up" : "another window");
                   log.push_back("body: " + std::to_string(body()->Text().size()));
                   log.push_back(gui::CurrentBackend().WaitingForClipboard ? "still waiting" : "wait over");
               });
    steps.Start([&] {
        if (window && gui::ActiveForm() == window) ClickCancel(window);
    });
    clsSMTPEmail message;
    {
        Watchdog watchdog(240, log);
        EXPECT_FALSE(RunSimpleEmailDialog(&message, nullptr, nullptr, nullptr));
    }
    steps.Stop();
    stop = true;
    hand.join();
    EXPECT_EQ(steps.StoppedAt, "");
    EXPECT_EQ(log, (std::vector<std::string>{"dialog still up", "body: 0", "wait over"}));
}

// Korean and Japanese in the compose dialog's Subject are drawn with glyphs: the field differs from the
// same number of characters no installed font holds (drawn as the font's empty boxes, which look the
// same whatever the characters: the first two rows show it), and the two scripts differ from each other.
TEST_F(RealDialogsTest, KoreanAndJapaneseAreDrawnWithGlyphs) {
    struct Row {
        const char* name;
        std::u16string text;
    } rows[] = {
        {"unheld", u"\uE000\uE001\uE002"},
        {"unheld again", u"\uE010\uE011\uE012"},
        {"Korean", u"\uD55C\uAD6D\uC5B4"},
        {"Japanese", u"\u65E5\u672C\u8A9E"},
    };
    std::map<std::string, std::vector<unsigned long>> drawn;
    clsDynamicWindow* window = nullptr;
    std::vector<unsigned long> last;
    auto subject = [&] {
        gui::Control* field = clsDynamicWindow::FindControl(window, 301);
        gui::Point corner = field->Parent()->ClientToScreen({field->Left(), field->Top()});
        return gui::Rect{corner.X, corner.Y, corner.X + field->Width(), corner.Y + field->Height()};
    };
    // Drawn: the same pixels on two ticks running.
    auto settled = [&] {
        std::vector<unsigned long> now = XvfbDisplay::Pixels(subject());
        bool same = !now.empty() && now == last;
        last = std::move(now);
        return same;
    };
    ScriptedSteps steps;
    steps.Then(
        "shown",
        [&] {
            window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
            return window && XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*window), "compose-scripts.ppm") > 3;
        },
        [&] { window->FocusObject(305); });
    for (const Row& row : rows) {
        steps.Then(std::string(row.name) + " set", [] { return true; }, [&, row] {
            window->SetObjectText(301, UniString(os::WideString(row.text)));
            last.clear();
        });
        steps.Then(std::string(row.name) + " drawn", settled, [&, row] { drawn[row.name] = last; });
    }
    steps.Start([&] {
        if (window && gui::ActiveForm() == window) ClickCancel(window);
    });
    clsSMTPEmail message;
    EXPECT_FALSE(RunSimpleEmailDialog(&message, nullptr, nullptr, nullptr));
    steps.Stop();
    EXPECT_EQ(steps.StoppedAt, "");
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn["unheld"], drawn["unheld again"]);
    EXPECT_NE(drawn["Korean"], drawn["unheld"]);
    EXPECT_NE(drawn["Japanese"], drawn["unheld"]);
    EXPECT_NE(drawn["Korean"], drawn["Japanese"]);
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
