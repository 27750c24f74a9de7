// The message box and the status window as real windows on a private Xvfb display.
#include <gtest/gtest.h>

#include <set>

#include "gui/Backend.h"
#include "gui/Timer.h"
#include "windows/DWMessageDialog.h"
#include "windows/clsControlTag.h"
#include "windows/clsDynamicWindow.h"
#include "windows/clsStatusWindow.h"

// Last: Xlib's macros must not reach the other headers.
#include <FL/Fl.H>
#include <FL/x.H>

#include "XvfbDisplay.h"

namespace {

class RealDialogTest : public XvfbDisplayTest {};

TEST_F(RealDialogTest, MessageBoxAnswersTheButtonClickedOnScreen) {
    // While the dialog runs, a timer finds the No button of the shown window and clicks it.
    gui::Timer timer;
    timer.Interval = 200;
    int shots = 0;
    int tries = 0;
    timer.OnTimer = [&](gui::Timer*) {
        for (auto* window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm()); window;) {
            gui::Control* no = clsDynamicWindow::FindControl(window, dmbNo);
            if (!XvfbDisplay::ShotOnceDrawn(XvfbDisplay::ClientArea(*window), "message-box.ppm", 2, &tries, &shots))
                return;
            // Clicked again on each tick until the box has closed: a click that reaches a window the
            // server has not yet shown is lost.
            if (no) XvfbDisplay::Click(*no);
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

// A question whose lines are broken by a CR, with No as its default: the label draws two lines (the
// toolkit breaks lines at LF only and would draw the CR as "^M" on one line), and the box opens with the
// toolkit's focus on No, so Space answers what Enter would. Tab goes round the check box, Yes and No,
// Shift+Tab back.
TEST_F(RealDialogTest, MessageLinesAndFocusOnTheDefaultButton) {
    const std::u16string first = u"Are you sure you want to remove the Attachment:", second = u"report.pdf";
    int ink = 0;
    clsDynamicWindow* window = nullptr;
    std::vector<int> focused;  // the id of the control with the toolkit's focus, at each step
    auto note = [&] {
        gui::Control* focus = gui::CurrentBackend().ToolkitFocus();
        focused.push_back(focus && focus == window->ActiveControl() ? GetControlTagID(focus) : 0);
    };
    auto focusIs = [&](int id) {
        gui::Control* focus = gui::CurrentBackend().ToolkitFocus();
        return focus && focus == clsDynamicWindow::FindControl(window, id) && focus == window->ActiveControl();
    };
    ScriptedSteps steps;
    steps.Then(
        "shown",
        [&] {
            window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
            if (!window) return false;
            return XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*window), "message-lines.ppm") > 2;
        },
        [&] {
            gui::Control* label = clsDynamicWindow::FindControl(window, 101);
            gui::Point at = window->ClientToScreen({label->Left(), label->Top()});
            // From the label's left edge to the window's right edge: a one-line text runs past the label.
            ink = XvfbDisplay::InkWidth({at.X, at.Y, window->ClientToScreen({window->ClientWidth(), 0}).X,
                                         at.Y + label->Height()});
            note();
            XvfbDisplay::MoveTo(window->ClientToScreen({window->ClientWidth() / 2, window->ClientHeight() / 2}));
            XvfbDisplay::Key(XK_Tab);
        });
    steps.Then("check box", [&] { return focusIs(90); }, [&] { note(), XvfbDisplay::Key(XK_Tab); });
    steps.Then("yes", [&] { return focusIs(dmbYes); }, [&] { note(), XvfbDisplay::Key(XK_Tab); });
    steps.Then("no", [&] { return focusIs(dmbNo); }, [&] { note(), XvfbDisplay::KeyWith(XK_Shift_L, XK_Tab); });
    steps.Then("back to yes", [&] { return focusIs(dmbYes); }, [&] { note(), XvfbDisplay::Key(XK_Tab); });
    steps.Then("no again", [&] { return focusIs(dmbNo); }, [&] { note(), XvfbDisplay::Key(XK_space); });
    steps.Then("answered", [&] { return gui::ActiveForm() != window; }, [] {});
    // A box the walk did not end (a step that never came true) is closed without an answer.
    steps.Start([&] {
        if (window && gui::ActiveForm() == window) window->CloseWindow();
    });
    bool flag = true;
    int answer = DWMessageDialog(os::WideString(first + u"\r" + second), 5, UniString(), &flag, UniString(), 0);
    steps.Stop();
    EXPECT_EQ(steps.StoppedAt, "");
    EXPECT_EQ(answer, dmbNo);
    EXPECT_EQ(focused, (std::vector<int>{dmbNo, 90, dmbYes, dmbNo, dmbYes, dmbNo}));
    int lines = gui::CurrentBackend().Measurer().Measure(first + u"\r\n" + second, 0).Width;
    EXPECT_NEAR(ink, lines, 3);
}

TEST_F(RealDialogTest, StatusWindowShowsProgressModelessly) {
    clsStatusWindow status;
    status.Show();
    ASSERT_NE(status.Window, nullptr);
    clsMultiVar record;
    record.AddText(UniString("Text"), UniString("Sending..."), true);
    record.AddInteger(UniString("Progress"), 60, true);
    status.Update(&record);
    EXPECT_TRUE(XvfbDisplay::PumpUntil([&] {
        return XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*status.Window), "status-window.ppm") > 3;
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

TEST_F(RealDialogTest, EveryKindOfControlIsShownAndFreed) {
    clsDWLayout layout;
    layout.SetTitle(UniString("All controls"));
    layout.ResizableH = layout.ResizableV = true;
    clsDWLayoutObject& root = layout.Root;
    root.MakeRoot(100, UniString(), 0, false);
    clsDWLayoutObject& top = root.AddHorizontalGroup(1, UniString(), 0, false);
    top.AddImage(2, 0, 0, 0, 0, 0).Text = UniString("ID_LOGO");
    top.Children.back().Flags = 1;
    top.AddLabel(3, UniString("https://example.org/"), 0, 0, 0, 0).Flags = 1;
    top.AddSeparator(4, 40);
    top.AddCheckBox(5, UniString("Check"), 0, 0, true);
    clsDWLayoutObject& box = root.AddVerticalGroup(6, UniString("Framed"), 0, true);
    box.AddEdit(7, UniString("single"), 0, 0, false, false, false, true);
    box.AddEdit(8, UniString(""), 0, 60, false, false, true, false).AddItem(UniString("memo line"));
    box.AddEdit(9, UniString("secret"), 0, 0, true, false, false, false);
    clsDWLayoutObject& tabs = root.AddTabControl(10, 0, 0);
    clsDWLayoutObject& page1 = tabs.AddTabSheet(11, UniString("Lists"), false, 0, 0);
    clsDWLayoutObject& list = page1.AddEdit(12, UniString(""), 0, 0, false, false, false, false);
    list.Kind = dwkList;
    list.Flags = 2;
    for (const char* row : {"pear", "apple", "fig"}) list.AddItem(UniString(row));
    clsDWLayoutObject& radios = page1.AddEdit(13, UniString("Pick"), 0, 0, false, false, false, false);
    radios.Kind = dwkRadioGroup;
    radios.Flags = 0;
    radios.AddItem(UniString("One"));
    radios.AddItem(UniString("Two"));
    radios.Value = 1;
    clsDWLayoutObject& page2 = tabs.AddTabSheet(14, UniString("Other"), true, 0, 0);
    page2.AddPopup(15, UniString("typed"), 0, true, false).AddItem(UniString("choice"));
    page2.AddPopup(16, UniString(""), 0, false, true).AddItem(UniString("only"));
    clsDWLayoutObject& slider = page2.AddProgressBar(17, 0);
    slider.Kind = dwkSlider;
    page2.AddProgressBar(18, 0).Value = 30;
    clsDWLayoutObject& web = page2.AddProgressBar(19, 0);
    web.Kind = dwkWebBrowser;
    root.AddButton(20, UniString("Close"), 0, 0, true, false, true);

    clsDynamicWindow window(0);
    window.WindowKind = dwwDialog;
    ASSERT_TRUE(window.SetLayout(layout, 0, 0, 0, 0));
    gui::Timer timer;
    timer.Interval = 300;
    int colours = 0;
    int ticks = 0;
    int tries = 0;
    timer.OnTimer = [&](gui::Timer*) {
        // First show the second page, then, once it is drawn, take the picture and close.
        if (++ticks == 1) {
            window.SetObjectValue(10, 2);
            return;
        }
        if (!XvfbDisplay::ShotOnceDrawn(XvfbDisplay::ClientArea(window), "all-controls.ppm", 5, &tries, &colours))
            return;
        // Clicked on each tick until the window has closed (a click may be lost on a window not yet shown).
        XvfbDisplay::Click(*clsDynamicWindow::FindControl(&window, 20));
    };
    timer.SetEnabled(true);
    window.ShowModalAndCollect();
    EXPECT_GT(colours, 5);
    EXPECT_TRUE(clsDWLayout::FindObjectByID(window.Layout.Root, 7)->Text == UniString("single"));
}

// Under a real window manager with a panel that keeps part of the screen: a window asked to sit at the
// bottom edge of the work area, wholly below it, past its far corner or at its top left is shown with
// the manager's whole frame (title bar and borders, as the server has it) inside the work area; a
// resizable window and a fixed one, which a manager frames differently (a fixed one has no handle to
// drag). The managers' frames: openbox's and fluxbox's own, and fluxbox's with a thick handle and
// borders, as some of its styles have.
class FramedPlacementTest : public XvfbDisplayTest {
protected:
    void TearDown() override {
        StopPanel();
        XvfbDisplay::StopWindowManager();
    }
    void StopPanel() {
        if (panel > 0) {
            kill(panel, SIGTERM);
            waitpid(panel, nullptr, 0);
        }
        panel = 0;
    }
    static std::string Text(const gui::Rect& r) {
        return std::to_string(r.Left) + "," + std::to_string(r.Top) + " to " + std::to_string(r.Right) + "," +
               std::to_string(r.Bottom);
    }
    static bool Inside(const gui::Rect& r, const gui::Rect& area) {
        return r.Left >= area.Left && r.Top >= area.Top && r.Right <= area.Right && r.Bottom <= area.Bottom;
    }
    static void SetUpWindow(clsDynamicWindow& window, clsDWLayout& layout, bool resizable) {
        layout.SetTitle(UniString("Placed"));
        layout.ResizableH = layout.ResizableV = resizable;
        layout.Root.MakeRoot(100, UniString(), 0, false);
        layout.Root.AddLabel(1, UniString("Where the window manager frames it"), 0, 0, 0, 0);
        layout.Root.AddButton(2, UniString("Close"), 0, 0, true, false, true);
        window.WindowKind = resizable ? dwwDialog : dwwStatus;
        ASSERT_TRUE(window.SetLayout(layout, 0, 0, 0, 0));
    }
    // The manager has taken every question about frames asked before this call (ours among them).
    static void ManagerCaughtUp() {
        const Window marker = XvfbDisplay::RequestFrameExtents();
        EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return XvfbDisplay::FrameExtentsSet(marker); }))
            << XvfbDisplay::ManagerSaid();
        XDestroyWindow(XvfbDisplay::display, marker);
        XFlush(XvfbDisplay::display);
    }
    // Shows the window and answers the frame the manager put around it (its outer bounds on the
    // screen), and the extents it told on the window (left, right, top, bottom).
    static gui::Rect Outer(Window frame) {
        XWindowAttributes a{};
        XvfbDisplay::IgnoringGoneWindows([&] { XGetWindowAttributes(XvfbDisplay::display, frame, &a); });
        return {a.x, a.y, a.x + a.width + 2 * a.border_width, a.y + a.height + 2 * a.border_width};
    }
    static void ShowFramed(clsDynamicWindow& window, gui::Rect* outer, std::vector<long>* extents,
                           Window* framed = nullptr) {
        window.PrepareToShow();
        window.Show();
        Window own = 0, frame = 0;
        ASSERT_TRUE(XvfbDisplay::PumpUntil([&] {
            own = XvfbDisplay::WindowOf(window);
            frame = own ? XvfbDisplay::TopLevelOf(own) : 0;
            return frame && frame != own && XvfbDisplay::Viewable(frame) && XvfbDisplay::FrameExtentsSet(own);
        })) << XvfbDisplay::ManagerSaid();
        XvfbDisplay::IgnoringGoneWindows([&] {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(XvfbDisplay::display, own,
                                   XInternAtom(XvfbDisplay::display, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                                   XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
                data && format == 32 && count == 4)
                extents->assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + 4);
            if (data) XFree(data);
        });
        *outer = Outer(frame);
        if (framed) *framed = frame;
        ASSERT_EQ(extents->size(), 4u);
    }
    // Where the window was placed before it is shown lies inside the area with the frame the manager
    // then puts around it, and so does that frame once the window is shown.
    static void ExpectPlacedInside(clsDynamicWindow& window, const gui::Rect& area) {
        const gui::Point client = window.ClientOrigin();
        const int clientLeft = window.Left() + client.X, clientTop = window.Top() + client.Y;
        const int clientWidth = window.ClientWidth(), clientHeight = window.ClientHeight();
        gui::Rect outer;
        std::vector<long> extents;
        ASSERT_NO_FATAL_FAILURE(ShowFramed(window, &outer, &extents));
        const gui::Rect placed{clientLeft - static_cast<int>(extents[0]), clientTop - static_cast<int>(extents[2]),
                               clientLeft + clientWidth + static_cast<int>(extents[1]),
                               clientTop + clientHeight + static_cast<int>(extents[3])};
        EXPECT_TRUE(Inside(placed, area)) << "placed as " << Text(placed) << " in the work area " << Text(area);
        EXPECT_TRUE(Inside(outer, area)) << "the frame " << Text(outer) << " in the work area " << Text(area);
        window.Hide();
    }
    pid_t panel = 0;
};

TEST_F(FramedPlacementTest, TheWholeFrameLiesInsideTheWorkArea) {
    struct Manager {
        const char* name;
        std::vector<std::string> command;  // empty: openbox with the tests' settings
        std::vector<std::string> panel;    // a panel started beside it; empty: the manager's own
        std::string style;                 // what fluxbox lays over its style
        bool answers;                      // it answers questions about frames (before a window is shown)
    } managers[] = {
        {"openbox with a tint2 panel at the bottom", {}, {"/usr/bin/tint2"}, "", true},
        {"fluxbox with its toolbar at the bottom", {"/usr/bin/fluxbox"}, {}, "", false},
        {"fluxbox with a thick frame",
         {"/usr/bin/fluxbox"},
         {},
         "window.handleWidth: 12\nwindow.borderWidth: 6\n",
         false},
    };
    struct Place {
        const char* name;
        int left, top;  // kBottomEdge: the window's bottom on the work area's bottom
    };
    constexpr int kBottomEdge = -2;
    const Place places[] = {
        {"at the bottom edge", 100, kBottomEdge},
        {"wholly below, centred", -1, 5000},
        {"past the far corner", 5000, 5000},
        {"at the top left", 1, 1},
    };
    const int screenHeight = DisplayHeight(XvfbDisplay::display, DefaultScreen(XvfbDisplay::display));
    int tried = 0;
    for (const Manager& manager : managers) {
        SCOPED_TRACE(manager.name);
        const std::string& program = manager.command.empty() ? "/usr/bin/openbox" : manager.command[0];
        if (access(program.c_str(), X_OK) != 0 ||
            (!manager.panel.empty() && access(manager.panel[0].c_str(), X_OK) != 0)) {
            std::printf("Skipped: %s (not installed)\n", manager.name);
            continue;
        }
        std::filesystem::create_directories(XvfbDisplay::sandbox / ".fluxbox");
        std::ofstream(XvfbDisplay::sandbox / ".fluxbox" / "overlay") << manager.style;
        ASSERT_TRUE(manager.command.empty() ? XvfbDisplay::StartWindowManager()
                                            : XvfbDisplay::StartWindowManager(manager.command));
        if (!manager.panel.empty())
            panel = XvfbDisplay::Spawn(manager.panel, XvfbDisplay::sandbox / "panel.log");
        // The panel (or toolbar) has taken its strip of the screen.
        ASSERT_TRUE(XvfbDisplay::PumpUntil([&] {
            gui::Rect area = XvfbDisplay::WorkArea();
            return area.Bottom > 0 && area.Bottom < screenHeight;
        })) << XvfbDisplay::ManagerSaid();
        const gui::Rect area = XvfbDisplay::WorkArea();
        ++tried;
        for (bool resizable : {true, false}) {
            for (const Place& p : places) {
                SCOPED_TRACE(std::string(resizable ? "resizable, " : "fixed, ") + p.name);
                clsDWLayout layout;
                clsDynamicWindow window(0);
                ASSERT_NO_FATAL_FAILURE(SetUpWindow(window, layout, resizable));
                auto place = [&] {
                    window.MoveTo(p.left, p.top == kBottomEdge ? area.Bottom - window.Height() : p.top);
                };
                place();
                // A busy desktop (the manager slow for a moment) may leave the frame untold in time: the
                // window is placed again with the frame the manager told since. One that answers questions
                // has answered them all once it answers a later one; fluxbox tells frames on shown windows
                // only (the first window of a kind learns it when shown, within a bounded wait).
                bool known = window.GetBackend().WindowFrame(window).has_value();
                if (!known && manager.answers) {
                    ManagerCaughtUp();
                    place();
                    known = window.GetBackend().WindowFrame(window).has_value();
                    ASSERT_TRUE(known) << "the frame the manager told late";
                }
                gui::Rect outer;
                std::vector<long> extents;
                Window frame = 0;
                ASSERT_NO_FATAL_FAILURE(ShowFramed(window, &outer, &extents, &frame));
                if (!known) {
                    ASSERT_TRUE(window.GetBackend().WindowFrame(window)) << "the frame on the shown window";
                    place();
                    XvfbDisplay::PumpUntil([&] { return Inside(outer = Outer(frame), area); });
                }
                EXPECT_TRUE(Inside(outer, area)) << "the frame " << Text(outer) << " in the work area " << Text(area);
                window.Hide();
            }
        }
        StopPanel();
        XvfbDisplay::StopWindowManager();
        // The next manager may have the check window of the same number (fluxbox's does): what the
        // plug-in learned of this one's frames goes with the toolkit's release.
        gui::ReleaseToolkit();
    }
    if (tried == 0) GTEST_SKIP() << "neither openbox with tint2 nor fluxbox is installed";
}

// A window manager that tells frames only on shown windows (fluxbox), stopped while the first window of
// a kind is shown, frames it late: that frame places the next window of the kind before it is shown.
TEST_F(FramedPlacementTest, AFramePutLateAroundAShownWindowPlacesTheNextOne) {
    if (access("/usr/bin/fluxbox", X_OK) != 0) GTEST_SKIP() << "fluxbox is not installed";
    std::filesystem::create_directories(XvfbDisplay::sandbox / ".fluxbox");
    std::ofstream(XvfbDisplay::sandbox / ".fluxbox" / "overlay") << "window.handleWidth: 12\nwindow.borderWidth: 6\n";
    ASSERT_TRUE(XvfbDisplay::StartWindowManager({"/usr/bin/fluxbox"}));
    const int screenHeight = DisplayHeight(XvfbDisplay::display, DefaultScreen(XvfbDisplay::display));
    ASSERT_TRUE(XvfbDisplay::PumpUntil([&] {
        gui::Rect area = XvfbDisplay::WorkArea();
        return area.Bottom > 0 && area.Bottom < screenHeight;
    })) << XvfbDisplay::ManagerSaid();
    const gui::Rect area = XvfbDisplay::WorkArea();
    for (bool resizable : {false, true}) {
        SCOPED_TRACE(resizable ? "resizable" : "fixed");
        {
            clsDWLayout layout;
            clsDynamicWindow first(0);
            ASSERT_NO_FATAL_FAILURE(SetUpWindow(first, layout, resizable));
            first.MoveTo(100, area.Bottom - first.Height());
            first.PrepareToShow();
            ASSERT_TRUE(XvfbDisplay::StopWindowManagerOutsideAGrab()) << XvfbDisplay::ManagerGone();
            first.Show();
            ASSERT_EQ(kill(XvfbDisplay::manager, SIGCONT), 0);
            ASSERT_TRUE(XvfbDisplay::PumpUntil([&] {
                const Window own = XvfbDisplay::WindowOf(first);
                return own && XvfbDisplay::FrameExtentsSet(own);
            })) << XvfbDisplay::ManagerSaid();
            first.Hide();
        }
        clsDWLayout layout;
        clsDynamicWindow second(0);
        ASSERT_NO_FATAL_FAILURE(SetUpWindow(second, layout, resizable));
        second.MoveTo(100, area.Bottom - second.Height());
        ASSERT_NO_FATAL_FAILURE(ExpectPlacedInside(second, area));
    }
}

// A window manager that answers the question about its frame only after the plug-in stopped waiting (it
// was busy, here stopped across the question): what it told late places the next window of that kind.
TEST_F(FramedPlacementTest, AFrameToldLatePlacesTheNextWindowOfItsKind) {
    if (access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(XvfbDisplay::StartWindowManager());
    const gui::Rect area{0, 0, DisplayWidth(XvfbDisplay::display, DefaultScreen(XvfbDisplay::display)),
                         DisplayHeight(XvfbDisplay::display, DefaultScreen(XvfbDisplay::display))};
    // The late answer is read from the window asked about: no notice of what the manager did to that
    // window reaches the toolkit's events (nor, on a host's connection, the host's), here counted as the
    // toolkit reads them (the windows the toolkit showed are its own; one shown before this test may
    // still hear its frame taken away).
    static int lateNotices = 0;
    static std::set<Window> shown;
    lateNotices = 0;
    shown.clear();
    auto countLate = [](void* event, void*) {
        const auto* e = static_cast<const XEvent*>(event);
        if (fl_find(e->xany.window)) shown.insert(e->xany.window);
        if (e->type == PropertyNotify && e->xproperty.state == PropertyNewValue &&
            !shown.count(e->xproperty.window) &&
            e->xproperty.atom == XInternAtom(fl_display, "_NET_FRAME_EXTENTS", False))
            ++lateNotices;
        return 0;
    };
    Fl::add_system_handler(countLate, nullptr);
    struct Removed {
        Fl_System_Handler handler;
        ~Removed() { Fl::remove_system_handler(handler); }
    } removed{countLate};
    for (bool resizable : {false, true}) {
        SCOPED_TRACE(resizable ? "resizable" : "fixed");
        {
            clsDWLayout layout;
            clsDynamicWindow first(0);
            ASSERT_NO_FATAL_FAILURE(SetUpWindow(first, layout, resizable));
            // Stopped before the question, let go once the plug-in has given up waiting for the answer.
            ASSERT_TRUE(XvfbDisplay::StopWindowManagerOutsideAGrab()) << XvfbDisplay::ManagerGone();
            first.MoveTo(100, area.Bottom - first.Height());
            ASSERT_EQ(kill(XvfbDisplay::manager, SIGCONT), 0);
        }
        ManagerCaughtUp();
        clsDWLayout layout;
        clsDynamicWindow second(0);
        ASSERT_NO_FATAL_FAILURE(SetUpWindow(second, layout, resizable));
        second.MoveTo(100, area.Bottom - second.Height());
        ASSERT_NO_FATAL_FAILURE(ExpectPlacedInside(second, area));
        EXPECT_EQ(lateNotices, 0);
    }
}

}  // namespace
