// Real FLTK windows on a private Xvfb display: the user's clicks and keys, sent through XTest, reach
// the model as User... operations, and the window shows what the model holds; the file chooser runs
// on screen.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>
#include <time.h>
#include <functional>
#include <initializer_list>

#include "gui/Backend.h"
#include "gui/Controls.h"
#include "gui/FileChooser.h"
#include "gui/FileDialogs.h"
#include "gui/Form.h"
#include "gui/Menu.h"
#include "gui/Timer.h"

// Last: Xlib's macros must not reach the other headers.
#include <FL/fl_draw.H>
#include <FL/fl_utf8.h>
#include <FL/x.H>
#include "XvfbDisplay.h"
// Another program's clipboard.
#include "ClipboardOwner.h"
#include "support/FolderEntries.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

// The toolkit's hidden window that owns what it copied (declared only in its internal headers).
extern Window fl_message_window;

namespace {

class RealWindowTest : public XvfbDisplayTest {
protected:
    // A 300 x 120 form in the middle of the screen.
    static void Place(gui::Form& form) {
        form.Position = gui::FormPosition::ScreenCenter;
        form.SetClientSize(300, 120);
    }
    // A button that Return presses.
    static gui::Button* AddDefault(gui::Form& form, const char16_t* caption) {
        auto* button = new gui::Button;
        button->SetParent(&form);
        button->SetCaption(caption);
        button->Default = true;
        button->SetBounds(100, 60, 100, 24);
        return button;
    }
    // An OK button that Return presses, answering `result`.
    static void AddOk(gui::Form& form, int result) {
        AddDefault(form, u"OK")->OnClick = [&form, result](gui::Control*) { form.ModalResult = result; };
    }
    // Waits (5 s at most) until the toolkit's connection has at least `count` events waiting unread: a
    // burst sent at once is then read in one pass, without a pause in which a window's run could end.
    static void AwaitQueued(int count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (true) {
            // A round trip reads every event the server sent before its answer.
            XSync(fl_display, False);
            if (XEventsQueued(fl_display, QueuedAlready) >= count || std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // A button pressed by Escape, answering `result`.
    static void AddCancel(gui::Form& form, int result, int left) {
        auto* cancel = new gui::Button;
        cancel->SetParent(&form);
        cancel->SetCaption(u"Cancel");
        cancel->Cancel = true;
        cancel->SetBounds(left, 60, 80, 24);
        cancel->OnClick = [&form, result](gui::Control*) { form.ModalResult = result; };
    }
    // Once the form beneath is `up`, `open` runs from `opener`, after an "x" typed into that form where
    // `typeBeneath` asks.
    static void OpenOnceUp(gui::Timer& opener, const bool& up, bool typeBeneath, std::function<void()> open) {
        opener.Interval = 100;
        opener.OnTimer = [&opener, &up, typeBeneath, open = std::move(open)](gui::Timer*) {
            if (!up) return;
            opener.SetEnabled(false);
            if (typeBeneath) {
                XvfbDisplay::Key(XK_x);
                XSync(XvfbDisplay::display, False);
            }
            open();
        };
    }
    // The user types a letter and Return.
    static void TypeWithReturn(KeySym letter) {
        XvfbDisplay::Key(letter);
        XvfbDisplay::Key(XK_Return);
        XSync(XvfbDisplay::display, False);
    }
    // A box that was shown and runs, its answer still to come.
    static bool Running(gui::Form& box, bool up) {
        return up && box.Showing() && box.ModalResult == gui::mrNone;
    }
    struct Answers {
        int outer = 0, box = 0;
    };
    // Shows `box` over `outer` (from a timer of outer's run); once it is up the user answers it with
    // Return and types on at once (`typeOn`, `events` events, all at the server before the box reads the
    // Return). `done` (asked every 50 ms, 20 s at most) ends outer's run with 1.
    static Answers AnswerABoxAndTypeOn(gui::Form& outer, gui::Form& box, const std::function<void()>& typeOn,
                                       int events, const std::function<bool()>& done) {
        Answers answers;
        gui::Timer opener;
        opener.Interval = 100;
        opener.OnTimer = [&](gui::Timer*) {
            opener.SetEnabled(false);
            answers.box = box.ShowModal();
        };
        gui::Timer user;
        user.Interval = 50;
        int ticks = 0;
        bool sent = false;
        user.OnTimer = [&](gui::Timer*) {
            ++ticks;
            if (!sent && box.Showing() && box.ModalResult == gui::mrNone && ticks % 4 == 0) {
                sent = true;
                XvfbDisplay::Key(XK_Return);
                typeOn();
                XSync(XvfbDisplay::display, False);
                AwaitQueued(2 + events);
            }
            if (sent && done()) outer.ModalResult = 1;
            if (ticks > 400) {
                if (box.Showing()) box.ModalResult = 9;
                outer.ModalResult = 9;
            }
        };
        user.SetEnabled(true);
        opener.SetEnabled(true);
        answers.outer = outer.ShowModal();
        user.SetEnabled(false);
        return answers;
    }
    // A placed form with an edit (focused first) and an OK button answering `result`; answers the edit.
    static gui::Edit* PlaceWithEditAndOk(gui::Form& form, int result) {
        Place(form);
        gui::Edit* edit = AddEdit(form, 10);
        AddOk(form, result);
        return edit;
    }
    // The user's part while a timer drives a call's window: Return in it once it is up, unanswered (every
    // fourth tick); past 200 ticks it is ended here (`gaveUp`), and the test fails.
    static void AnswerWithReturn(gui::Form& form, int ticks, bool& gaveUp) {
        if (form.Showing() && form.ModalResult == gui::mrNone && ticks % 4 == 0) XvfbDisplay::Key(XK_Return);
        if (ticks > 200) {
            gaveUp = true;
            if (form.Showing()) form.ModalResult = 9;
        }
    }
    struct CallAnswers {
        int outer = 0, nested = 0;
        bool gaveUp = false;
    };
    // The host's call, made with `keys` on their way (the server has them, the toolkit has not read them):
    // `nested` is run over `outer` and answered with Return. Once it is gone and `handled` (ticks given),
    // the run of `outer` is ended here (answering 9), unless its keys ended it.
    static CallAnswers CallWithKeysOnTheirWay(gui::Form& outer, gui::Form& nested,
                                              std::initializer_list<KeySym> keys,
                                              const std::function<bool(int)>& handled) {
        CallAnswers answers;
        bool nestedRan = false;
        gui::Timer host;
        host.Interval = 200;
        host.OnTimer = [&](gui::Timer*) {
            host.SetEnabled(false);
            for (KeySym key : keys) XvfbDisplay::Key(key);
            XSync(XvfbDisplay::display, False);
            nestedRan = true;
            answers.nested = nested.ShowModal();
        };
        gui::Timer user;
        user.Interval = 50;
        int ticks = 0;
        user.OnTimer = [&](gui::Timer*) {
            AnswerWithReturn(nested, ++ticks, answers.gaveUp);
            if (nestedRan && !nested.Showing() && outer.ModalResult == gui::mrNone && handled(ticks))
                outer.ModalResult = 9;
        };
        user.SetEnabled(true);
        host.SetEnabled(true);
        answers.outer = outer.ShowModal();
        user.SetEnabled(false);
        return answers;
    }
    static gui::Edit* AddEdit(gui::Form& form, int top) {
        auto* edit = new gui::Edit;
        edit->SetParent(&form);
        edit->SetBounds(10, top, 200, 22);
        return edit;
    }
    // Shows a placed form and waits until it is drawn (`shot` keeps the screen grab); answers where its
    // client area starts on the screen.
    static gui::Point ShowDrawn(gui::Form& form, const char* shot) {
        form.Show();
        gui::Point origin = form.ClientToScreen({0, 0});
        EXPECT_TRUE(XvfbDisplay::PumpUntil([&] {
            return XvfbDisplay::Screenshot({origin.X, origin.Y, origin.X + 300, origin.Y + 120}, shot) > 2;
        }));
        return origin;
    }
    // Places the form with an edit, shows it and clicks into the edit; answers the edit once it has the
    // keyboard (the caller checks that it has).
    static gui::Edit* ShowFocusedEdit(gui::Form& form, const char* shot) {
        Place(form);
        gui::Edit* edit = AddEdit(form, 50);
        ShowDrawn(form, shot);
        XvfbDisplay::Click(*edit);
        XvfbDisplay::PumpUntil([&] { return gui::CurrentBackend().ToolkitFocus() == edit; });
        return edit;
    }
    // In a host that ends on a failed check (a death test's child): says what failed and ends the program.
    static void CheckOrEnd(bool ok, const std::string& what) {
        if (ok) return;
        std::fprintf(stderr, "check failed: %s\n", what.c_str());
        std::fflush(stderr);
        _exit(1);
    }
    // The host's error handler in a test that counts what it hears (each death test's child has its own):
    // the refusals of its own gone window (`hostsGone`) apart from all others.
    struct HeardRefusals {
        static inline Window hostsGone = 0;
        static inline std::atomic<int> hosts{0};
        static inline std::atomic<int> others{0};
        static inline char firstOther[200] = "";
        static int Record(Display*, XErrorEvent* error) {
            if (hostsGone && error->resourceid == hostsGone) {
                ++hosts;
            } else if (others++ == 0) {
                std::snprintf(firstOther, sizeof firstOther, "X error %d (request %d.%d, resource %lx)",
                              error->error_code, error->request_code, error->minor_code, error->resourceid);
            }
            return 0;
        }
        static std::string Others() {
            return std::to_string(others.load()) + " refusals not its own, the first " + firstOther;
        }
    };
    // The host's error handler as Xlib's own is: it ends the host on any refusal but those of its own gone
    // window (`HeardRefusals::hostsGone`), which it counts.
    struct EndsOnRefusals {
        static inline std::atomic<int> hosts{0};
        static int Handle(Display*, XErrorEvent* error) {
            if (error->resourceid == HeardRefusals::hostsGone) {
                ++hosts;
                return 0;
            }
            std::fprintf(stderr, "the host ended on X error %d (request %d.%d, resource %lx)\n",
                         error->error_code, error->request_code, error->minor_code, error->resourceid);
            std::fflush(stderr);
            _exit(3);
        }
    };
    // A death test's child that got through: says so and ends.
    static void EndAnswered() {
        std::fprintf(stderr, "answered\n");
        std::fflush(stderr);
        _exit(0);
    }
    // A window of the host's own on the toolkit's connection, destroyed: the refusal of a request naming it
    // is the host's to hear, during our call too.
    static Window HostsGoneWindow() {
        const Window gone =
            XCreateSimpleWindow(fl_display, RootWindow(fl_display, fl_screen), 0, 0, 10, 10, 0, 0, 0);
        XDestroyWindow(fl_display, gone);
        XSync(fl_display, False);
        return gone;
    }
    // A host on the toolkit's connection with its own gone window (HostsGoneWindow, noted for the handlers
    // that count) and `handler` put in.
    static void HostWithAGoneWindow(XErrorHandler handler) {
        fl_open_display();
        HeardRefusals::hostsGone = HostsGoneWindow();
        XSetErrorHandler(handler);
    }
    // What the toolkit may send about a window before it hears that another program destroyed it, by kind.
    using WindowRequests = std::vector<std::pair<std::string, std::function<void(Fl_Window&)>>>;
    static WindowRequests RequestsOnAGoneWindow() {
        return {
            {"draw",
             [](Fl_Window& w) {
                 w.redraw();
                 Fl::flush();
             }},
            {"configure",
             [](Fl_Window& w) {
                 w.resize(w.x() + 5, w.y() + 5, w.w() + 10, w.h() + 10);
                 Fl::flush();
             }},
            {"property", [](Fl_Window& w) { w.copy_label("renamed"); }},
            {"cursor", [](Fl_Window& w) { w.cursor(FL_CURSOR_WAIT); }},
            {"raise", [](Fl_Window& w) { w.show(); }},
            {"focus",
             [](Fl_Window& w) { XSetInputFocus(fl_display, fl_xid(&w), RevertToParent, CurrentTime); }},
            {"none", [](Fl_Window&) {}},
        };
    }
    // Runs the form modally; once it shows (and `first` ran at a tick before, when given), another program
    // destroys its window, `request` is made about the window, and `answer` has the answers read; the run
    // must end with the error for the window.
    static void RunDestroyedByAnotherProgram(gui::Form& form, std::vector<std::string>& log,
                                             const std::string& kind,
                                             const std::function<void(Fl_Window&)>& request,
                                             const std::function<void()>& answer,
                                             const std::function<void()>& first = nullptr) {
        ScriptedSteps destroy;
        if (first)
            destroy.Then(
                "shown before the first step", [&] { return XvfbDisplay::WindowOf(form) != 0; }, first);
        destroy.Then(
            "shown before " + kind, [&] { return XvfbDisplay::WindowOf(form) != 0; },
            [&] {
                log.push_back("destroyed by another program, then " + kind);
                const Window xid = XvfbDisplay::WindowOf(form);
                Fl_Window* window = fl_find(xid);
                CheckOrEnd(window != nullptr, "no window of the toolkit's for the form");
                XDestroyWindow(XvfbDisplay::display, xid);
                XSync(XvfbDisplay::display, False);
                request(*window);
                answer();
            });
        destroy.Start([] {});
        std::string error = "no error";
        try {
            form.ShowModal();
        } catch (const gui::Error& failed) {
            error = failed.what();
        }
        destroy.Stop();
        CheckOrEnd(destroy.StoppedAt.empty(), "stopped at " + destroy.StoppedAt);
        CheckOrEnd(error == "The window was destroyed by another program while it was shown.",
                   kind + ": " + error);
        CheckOrEnd(!form.Showing(), kind + ": the form is still up");
    }
    // The server's time now: that of a change of a property of a window of our own, on a connection of
    // our own (the toolkit's events are not read here).
    static Time ServerTimeNow() {
        Display* display = XOpenDisplay(std::getenv("DISPLAY"));
        if (!display) return CurrentTime;
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, window, PropertyChangeMask);
        XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        XWindowEvent(display, window, PropertyChangeMask, &event);
        XCloseDisplay(display);
        return event.xproperty.time;
    }
    // Runs the form modally, its edit's whole text copied with the edit command once it shows; answers
    // the step the run stopped at (empty when all went through).
    // The command follows a click, as a user's choice of it does: the toolkit owns the clipboard with the
    // time of the last event it read, and one read before another program took the clipboard over (a
    // clipboard manager saving the run before) is older than that program's, which the server keeps.
    static std::string RunCopyingAll(gui::Form& form, gui::Edit& edit) {
        ScriptedSteps steps;
        Time clicked = CurrentTime;
        steps.Then(
            "shown", [&] { return form.Showing(); },
            [&] {
                clicked = ServerTimeNow();
                XvfbDisplay::Click(edit);
            });
        steps.Then(
            "clicked", [&] { return clicked != CurrentTime && fl_event_time >= clicked; },
            [&] {
                edit.SelectAll();
                edit.CopyToClipboard();
            });
        return RunUntilCopied(form, steps);
    }
    // Runs the form modally through `steps` (which copy), and ends the run once the toolkit owns the
    // clipboard, or once a step was given up; answers the step the run stopped at (empty when all went
    // through).
    static std::string RunUntilCopied(gui::Form& form, ScriptedSteps& steps) {
        const Atom clipboard = XInternAtom(XvfbDisplay::display, "CLIPBOARD", False);
        steps.Then(
            "copied",
            [clipboard] { return XGetSelectionOwner(XvfbDisplay::display, clipboard) == fl_message_window; },
            [&form] { form.ModalResult = 1; });
        steps.Start([&form] { form.ModalResult = 1; });
        form.ShowModal();
        steps.Stop();
        return steps.StoppedAt;
    }
};

TEST_F(RealWindowTest, ClicksAndTypingReachTheModel) {
    gui::Form form(0);
    form.SetCaption(u"Real window");
    form.Position = gui::FormPosition::ScreenCenter;
    form.SetClientSize(300, 120);
    auto* button = new gui::Button;
    button->SetParent(&form);
    button->SetCaption(u"Press");
    button->SetBounds(10, 10, 100, 24);
    int clicks = 0;
    button->OnClick = [&](gui::Control*) { ++clicks; };
    auto* edit = new gui::Edit;
    edit->SetParent(&form);
    edit->SetBounds(10, 50, 200, 22);
    auto* other = new gui::Edit;
    other->SetParent(&form);
    other->SetBounds(10, 80, 200, 22);
    int exits = 0;
    edit->OnExit = [&](gui::Control*) { ++exits; };
    form.Show();
    gui::Point origin = form.ClientToScreen({0, 0});
    ASSERT_TRUE(XvfbDisplay::PumpUntil([&] {
        return XvfbDisplay::Screenshot({origin.X, origin.Y, origin.X + 300, origin.Y + 120},
                                       "real-window-before.ppm") > 2;
    }));

    XvfbDisplay::Click(*button);
    EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return clicks == 1; }));
    XvfbDisplay::Click(*edit);
    ASSERT_TRUE(XvfbDisplay::PumpUntil([&] { return form.ActiveControl() == edit; }));
    XvfbDisplay::Key(XK_h);
    XvfbDisplay::Key(XK_i);
    XvfbDisplay::Key(XK_x);
    XvfbDisplay::Key(XK_BackSpace);
    EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return edit->Text() == u"hi"; }));
    XvfbDisplay::Click(*other);
    EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return exits == 1; }));
    // The edit's area now shows text.
    EXPECT_TRUE(XvfbDisplay::PumpUntil([&] {
        return XvfbDisplay::Screenshot({origin.X + 10, origin.Y + 50, origin.X + 210, origin.Y + 72},
                                       "real-window-after.ppm") > 2;
    }));
}

// A drag across part of an edit's text selects what it crossed, whichever way it went, as a text field
// does: the edit command copies exactly that, a typed character replaces it and Delete removes it.
TEST_F(RealWindowTest, ADragInAnEditSelectsTheTextItCrossed) {
    gui::Form form(0);
    Place(form);
    gui::Edit* edit = AddEdit(form, 50);
    gui::Edit* other = AddEdit(form, 80);
    const std::u16string text = u"the quick brown fox jumps over";
    edit->SetText(text);
    ShowDrawn(form, "edit-drag.ppm");
    // Two points inside the text; where a plain click there puts the caret is the drag's oracle.
    const gui::Point left = form.ClientToScreen({10 + 40, 50 + 11});
    const gui::Point right = form.ClientToScreen({10 + 130, 50 + 11});
    // The server has made the events of what was sent, and the window has handled them.
    auto settle = [] {
        XSync(XvfbDisplay::display, False);
        gui::CurrentBackend().ProcessEvents();
    };
    auto caretAt = [&](gui::Point p) {
        XvfbDisplay::Click(*other);
        EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return form.ActiveControl() == other; }));
        XvfbDisplay::MoveTo(p);
        XvfbDisplay::Button(true);
        XvfbDisplay::Button(false);
        EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return form.ActiveControl() == edit; }));
        settle();
        EXPECT_EQ(edit->SelLength(), 0);
        return edit->SelStart();
    };
    const int from = caretAt(left), to = caretAt(right);
    ASSERT_GT(from, 0);
    ASSERT_GT(to, from + 3);
    ASSERT_LT(to, static_cast<int>(text.size()));
    const std::u16string before = text.substr(0, from), crossed = text.substr(from, to - from),
                         after = text.substr(to);

    enum class Then { Copy, Type, Delete };
    struct Case {
        bool rightToLeft;
        Then then;
    };
    for (const Case& c : {Case{true, Then::Copy}, Case{false, Then::Copy}, Case{true, Then::Type},
                          Case{false, Then::Type}, Case{true, Then::Delete}, Case{false, Then::Delete}}) {
        SCOPED_TRACE(std::string(c.rightToLeft ? "right to left, " : "left to right, ") +
                     (c.then == Then::Copy ? "copy" : c.then == Then::Type ? "type" : "delete"));
        // A click elsewhere first: the press below is no second click of an earlier one.
        XvfbDisplay::Click(*other);
        EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return form.ActiveControl() == other; }));
        edit->SetText(text);
        const gui::Point start = c.rightToLeft ? right : left, end = c.rightToLeft ? left : right;
        XvfbDisplay::MoveTo(start);
        XvfbDisplay::Button(true);
        // The pointer moves in steps, each handled before the next, as a hand's drag arrives.
        for (int step = 1; step <= 6; ++step) {
            XvfbDisplay::MoveTo({start.X + (end.X - start.X) * step / 6, start.Y});
            settle();
        }
        XvfbDisplay::Button(false);
        EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return edit->SelText() == crossed; }))
            << "selected: " << testing::PrintToString(edit->SelText());
        switch (c.then) {
            case Then::Copy: {
                XvfbDisplay::KeyWith(XK_Control_L, XK_c);
                const Atom clipboard = XInternAtom(XvfbDisplay::display, "CLIPBOARD", False);
                EXPECT_TRUE(XvfbDisplay::PumpUntil(
                    [&] { return XGetSelectionOwner(XvfbDisplay::display, clipboard) == fl_message_window; }));
                // The window answers the other program's request while it shows.
                std::string pasted;
                std::atomic<int> read{-1};
                std::thread paster([&] { read = PasteAsAnotherProgram(&pasted, 5000) ? 1 : 0; });
                XvfbDisplay::PumpUntil([&] { return read >= 0; });
                paster.join();
                EXPECT_EQ(read, 1);
                EXPECT_EQ(pasted, std::string(crossed.begin(), crossed.end()));
                EXPECT_EQ(edit->Text(), text);
                break;
            }
            case Then::Type:
                XvfbDisplay::Key(XK_x);
                EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return edit->Text() != text; }));
                EXPECT_EQ(edit->Text(), before + u"x" + after);
                break;
            case Then::Delete:
                XvfbDisplay::Key(XK_Delete);
                EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return edit->Text() != text; }));
                EXPECT_EQ(edit->Text(), before + after);
                break;
        }
    }
    // The keyboard's way leftwards: each Shift+Left goes on from the same anchor.
    edit->SetText(text);
    EXPECT_EQ(caretAt(right), to);
    for (int i = from; i < to; ++i) XvfbDisplay::KeyWith(XK_Shift_L, XK_Left);
    EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return edit->SelText() == crossed; }))
        << "selected: " << testing::PrintToString(edit->SelText());
}

TEST_F(RealWindowTest, EscapeEndsAModalRunThroughTheCancelButton) {
    gui::Form form(0);
    form.Position = gui::FormPosition::ScreenCenter;
    form.SetClientSize(200, 80);
    auto* cancel = new gui::Button;
    cancel->SetParent(&form);
    cancel->SetCaption(u"Cancel");
    cancel->Cancel = true;
    cancel->SetBounds(50, 30, 100, 24);
    cancel->OnClick = [&](gui::Control*) { form.ModalResult = 7; };
    gui::Timer timer;
    timer.Interval = 300;
    timer.OnTimer = [&](gui::Timer*) {
        // Pressed on each tick until the run has ended: a key that reaches a window the server has
        // not yet shown is lost.
        XvfbDisplay::MoveTo(form.ClientToScreen({100, 40}));
        XvfbDisplay::Key(XK_Escape);
    };
    timer.SetEnabled(true);
    EXPECT_EQ(form.ShowModal(), 7);
    EXPECT_FALSE(form.Showing());
}

// A box over a form is answered with Return, and while the box is being hidden the host's timer makes a
// call that runs a window of its own (a nested call): that window is answered by the user's Return too.
// The keys typed after the box's answer were typed before that window was shown: they are the form
// beneath's, however late they are read. (The race is narrow: a few rounds in one process.)
TEST_F(RealWindowTest, AWindowACallRunsWhileABoxIsHiddenTakesTheUsersAnswer) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        gui::Form outer(0), box(0), nested(0);
        gui::Edit* outerEdit = PlaceWithEditAndOk(outer, 1);
        gui::Edit* boxEdit = PlaceWithEditAndOk(box, 2);
        gui::Edit* nestedEdit = PlaceWithEditAndOk(nested, 3);
        int boxResult = 0, nestedResult = 0;
        bool nestedRan = false, gaveUp = false;
        // The host's call: as soon as the box has its answer.
        gui::Timer host;
        host.Interval = 1;
        host.OnTimer = [&](gui::Timer*) {
            if (nestedRan || box.ModalResult != 2) return;
            nestedRan = true;
            nestedResult = nested.ShowModal();
        };
        // The host's box, over the form.
        gui::Timer opener;
        opener.Interval = 100;
        opener.OnTimer = [&](gui::Timer*) {
            opener.SetEnabled(false);
            host.SetEnabled(true);
            boxResult = box.ShowModal();
        };
        // The user: Return and "ab" in the box, Return in the nested window.
        gui::Timer user;
        user.Interval = 50;
        int ticks = 0;
        user.OnTimer = [&](gui::Timer*) {
            ++ticks;
            if (box.Showing() && box.ModalResult == gui::mrNone && ticks % 4 == 0) {
                XvfbDisplay::Key(XK_Return);
                XvfbDisplay::Key(XK_a);
                XvfbDisplay::Key(XK_b);
                // At the server before the host's call can show its window (flushed only, they could
                // come after it, and be that window's).
                XSync(XvfbDisplay::display, False);
            } else {
                AnswerWithReturn(nested, ticks, gaveUp);
            }
            // Once the keys typed after the box's answer are typed (or not, after a while).
            if (nestedRan && !nested.Showing() && !box.Showing() &&
                (outerEdit->Text() + nestedEdit->Text() == u"ab" || ticks > 100))
                outer.ModalResult = 1;
        };
        user.SetEnabled(true);
        opener.SetEnabled(true);
        outer.ShowModal();
        user.SetEnabled(false);
        host.SetEnabled(false);
        EXPECT_EQ(boxResult, 2);
        EXPECT_TRUE(nestedRan);
        EXPECT_EQ(nestedResult, 3);
        EXPECT_FALSE(gaveUp);
        // The keys typed after the box's answer are typed neither into the box nor into the window shown
        // after them; none is lost.
        EXPECT_EQ(boxEdit->Text(), u"");
        EXPECT_EQ(nestedEdit->Text(), u"");
        EXPECT_EQ(outerEdit->Text(), u"ab");
        if (HasFailure()) break;
    }
}

// The user types into a form while the host's timer makes a call that shows a window over it: the keys
// the server had before that window was shown were typed into the form, and reach it once the call's
// window is answered, not that window's field.
TEST_F(RealWindowTest, KeysTypedBeforeACallsWindowWasShownReachTheFormBeneath) {
    gui::Form outer(0), nested(0);
    gui::Edit* outerEdit = PlaceWithEditAndOk(outer, 1);
    gui::Edit* nestedEdit = PlaceWithEditAndOk(nested, 3);
    const CallAnswers answers = CallWithKeysOnTheirWay(outer, nested, {XK_a, XK_b}, [&](int ticks) {
        return outerEdit->Text() + nestedEdit->Text() == u"ab" || ticks > 100;
    });
    EXPECT_FALSE(answers.gaveUp);
    EXPECT_EQ(answers.nested, 3);
    EXPECT_EQ(nestedEdit->Text(), u"");
    EXPECT_EQ(outerEdit->Text(), u"ab");
}

// Escape typed into a form before a call's window was shown over it is the form's: it does not cancel
// the call's window (answered with Return), and it cancels the form once that window is gone, once.
TEST_F(RealWindowTest, EscapeTypedBeforeACallsWindowWasShownCancelsTheFormBeneathOnly) {
    auto addCancel = [](gui::Form& form, int result) {
        auto* cancel = new gui::Button;
        cancel->SetParent(&form);
        cancel->SetCaption(u"Cancel");
        cancel->Cancel = true;
        cancel->SetBounds(100, 90, 100, 24);
        cancel->OnClick = [&form, result](gui::Control*) { form.ModalResult = result; };
    };
    gui::Form outer(0), nested(0);
    PlaceWithEditAndOk(outer, 1);
    PlaceWithEditAndOk(nested, 3);
    addCancel(outer, 5);
    addCancel(nested, 7);
    // Not ended here until the Escape had its time.
    const CallAnswers answers =
        CallWithKeysOnTheirWay(outer, nested, {XK_Escape}, [](int ticks) { return ticks > 100; });
    EXPECT_FALSE(answers.gaveUp);
    EXPECT_EQ(answers.nested, 3);
    EXPECT_EQ(answers.outer, 5);
}

// A box is answered with Return and the user goes on typing at once, more than a moment's worth: the
// keys typed after the answer (read while the box ends) all reach the form beneath, each once, in order,
// and none is typed into the box, also past the events held at once (those are handled as they come
// while the box's run is still ending).
TEST_F(RealWindowTest, ALongBurstTypedAfterABoxsAnswerReachesTheFormBeneathInOrder) {
    // Fewer events than are held at once, and more.
    for (const int keys : {300, 2600}) {
        SCOPED_TRACE(keys);
        gui::Form outer(0), box(0);
        Place(outer);
        Place(box);
        gui::Edit* outerEdit = AddEdit(outer, 10);
        gui::Edit* boxEdit = AddEdit(box, 10);
        AddOk(outer, 1);
        AddOk(box, 2);
        std::u16string typed;
        for (int i = 0; i < keys; ++i) typed += static_cast<char16_t>(u'a' + i % 26);
        const Answers answers = AnswerABoxAndTypeOn(
            outer, box, [&] { for (char16_t c : typed) XvfbDisplay::Key(XK_a + (c - u'a')); }, 2 * keys,
            [&] { return !box.Showing() && boxEdit->Text().size() + outerEdit->Text().size() >= typed.size(); });
        EXPECT_EQ(answers.box, 2);
        const std::u16string& reached = outerEdit->Text();
        EXPECT_EQ(boxEdit->Text().size(), 0u);
        EXPECT_EQ(reached.size(), typed.size());
        EXPECT_TRUE(reached == typed)
            << "first difference at "
            << std::mismatch(typed.begin(), typed.end(), reached.begin(), reached.end()).first -
                   typed.begin();
    }
}

// The process ends while keys the toolkit's connection has read wait unhandled (many of them): the
// toolkit's release at the end runs before what it lets go of is destroyed, and the process ends
// cleanly. Run in a process of its own (this test binary again, told so by the environment).
TEST_F(RealWindowTest, TheProcessEndsCleanlyWithManyKeysReadButNotHandled) {
    if (std::getenv("DOVRANE_TEST_EXIT_WITH_KEYS_UNREAD")) {
        gui::Form form(0);
        Place(form);
        AddEdit(form, 10);
        ShowDrawn(form, "exit-keys");
        for (int i = 0; i < 3000; ++i) XvfbDisplay::Key(XK_a);
        XSync(XvfbDisplay::display, False);
        AwaitQueued(6000);
        std::exit(0);
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        "DOVRANE_TEST_EXIT_WITH_KEYS_UNREAD=1 '" + self +
        "' --gtest_filter=RealWindowTest.TheProcessEndsCleanlyWithManyKeysReadButNotHandled >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// After a box's answer the user goes on in the form beneath with editing keys among the letters: Tab to
// its next field, BackSpace, Ctrl+A, and Return at the end. Held or past the held store, each keeps the
// meaning it has in the form beneath: the same fields get the same text, and Return presses that form's
// default button.
TEST_F(RealWindowTest, EditingKeysTypedAfterABoxsAnswerKeepTheirMeaningInTheFormBeneath) {
    // Fewer events than are held at once, and more (the editing keys among those put back when full).
    for (const int letters : {40, 1000}) {
        SCOPED_TRACE(letters);
        gui::Form outer(0), box(0);
        Place(outer);
        Place(box);
        gui::Edit* first = AddEdit(outer, 4);
        gui::Edit* second = AddEdit(outer, 30);
        AddOk(outer, 1);
        gui::Edit* boxEdit = AddEdit(box, 10);
        AddOk(box, 2);
        AddCancel(box, gui::mrCancel, 210);
        const auto typeOn = [letters] {
            for (int i = 0; i < letters; ++i) XvfbDisplay::Key(XK_a);
            XvfbDisplay::Key(XK_Tab);
            XvfbDisplay::Key(XK_b);
            XvfbDisplay::Key(XK_c);
            XvfbDisplay::Key(XK_BackSpace);
            XvfbDisplay::KeyWith(XK_Control_L, XK_a);
            for (int i = 0; i < letters * 3 / 2; ++i) XvfbDisplay::Key(XK_d);
            XvfbDisplay::Key(XK_Return);
        };
        // Return in the form beneath ends it.
        const Answers answers =
            AnswerABoxAndTypeOn(outer, box, typeOn, 2 * (letters * 5 / 2 + 5), [] { return false; });
        EXPECT_EQ(answers.box, 2);
        EXPECT_EQ(answers.outer, 1);
        EXPECT_EQ(boxEdit->Text(), u"");
        EXPECT_EQ(first->Text(), std::u16string(letters, u'a'));
        EXPECT_EQ(second->Text(), std::u16string(letters * 3 / 2, u'd'));
    }
}

// A burst past the held store after a box's answer, with an Escape inside it, where the form beneath
// focuses nothing (the keys are its shortcuts) and where no form of ours is beneath (the host's own
// window); and a burst after an answer the box refuses once (it goes on): no key of the burst reaches the
// answered box, neither its field nor its shortcuts (the Escape does not take its answer back); the box
// that refused its answer takes the keyboard back.
TEST_F(RealWindowTest, ABurstPastTheHeldStoreAfterABoxsAnswerNeverReachesTheBox) {
    constexpr int kBurst = 2600;
    enum class Beneath { NothingFocused, Host, EditRefusedOnce };
    for (const Beneath beneath : {Beneath::NothingFocused, Beneath::Host, Beneath::EditRefusedOnce}) {
        SCOPED_TRACE(static_cast<int>(beneath));
        const bool refused = beneath == Beneath::EditRefusedOnce;
        gui::Form outer(0), box(0);
        Place(outer);
        Place(box);
        gui::Edit* outerEdit = refused ? AddEdit(outer, 10) : nullptr;
        gui::Edit* boxEdit = AddEdit(box, 10);
        AddOk(box, 5);
        AddCancel(box, gui::mrCancel, 10);
        int refusals = refused ? 1 : 0;
        box.OnCloseQuery = [&refusals](gui::Control*, bool& canClose) { canClose = refusals-- <= 0; };
        int boxResult = 0;
        gui::Timer user;
        user.Interval = 50;
        int ticks = 0, phase = 0;
        user.OnTimer = [&](gui::Timer*) {
            ++ticks;
            const std::size_t typed = boxEdit->Text().size() + (outerEdit ? outerEdit->Text().size() : 0);
            if (phase == 0 && box.Showing() && box.ModalResult == gui::mrNone && ticks % 4 == 0) {
                phase = 1;
                XvfbDisplay::Key(XK_Return);
                for (int i = 0; i < kBurst; ++i) {
                    if (i == kBurst / 2 && !refused) XvfbDisplay::Key(XK_Escape);
                    XvfbDisplay::Key(XK_a);
                }
                XSync(XvfbDisplay::display, False);
                AwaitQueued(2 + 2 * kBurst);
            } else if (phase == 1 && refused && box.Showing() && typed >= static_cast<std::size_t>(kBurst)) {
                // Refused: the box goes on, and what is typed now is its own.
                phase = 2;
                TypeWithReturn(XK_z);
            }
            if ((phase >= 1 && !box.Showing()) || ticks > 400) {
                if (box.Showing()) box.ModalResult = 9;
                if (outer.Showing()) outer.ModalResult = 1;
            }
        };
        user.SetEnabled(true);
        if (beneath == Beneath::Host) {
            boxResult = box.ShowModal();
        } else {
            gui::Timer opener;
            opener.Interval = 100;
            opener.OnTimer = [&](gui::Timer*) {
                opener.SetEnabled(false);
                boxResult = box.ShowModal();
            };
            opener.SetEnabled(true);
            outer.ShowModal();
        }
        user.SetEnabled(false);
        for (int i = 0; i < 5; ++i) Fl::check();
        EXPECT_EQ(boxResult, 5);
        if (refused) {
            // Typed after an answer that was refused: the keys let through while the box's run went on
            // reached the form beneath, the rest the box; none lost, none twice, in order.
            EXPECT_EQ(outerEdit->Text() + boxEdit->Text(), std::u16string(kBurst, u'a') + u"z");
            EXPECT_EQ(boxEdit->Text().back(), u'z');
        } else {
            EXPECT_EQ(boxEdit->Text(), u"");
        }
    }
}

// A long burst of one key after a box's answer (the toolkit takes a release and the press behind it at the
// same time as one repeating key) goes past the held store; a later box in the same window is answered
// and the user types on at once: those keys too reach the form beneath, none the box.
TEST_F(RealWindowTest, KeysAfterALaterBoxsAnswerReachTheFormBeneathAfterABurstPastTheHeldStore) {
    constexpr int kBurst = 2600;
    gui::Form outer(0), first(0), second(0);
    Place(outer);
    Place(first);
    Place(second);
    gui::Edit* outerEdit = AddEdit(outer, 10);
    gui::Edit* firstEdit = AddEdit(first, 10);
    gui::Edit* secondEdit = AddEdit(second, 10);
    AddOk(outer, 1);
    AddOk(first, 2);
    AddOk(second, 3);
    int firstResult = 0, secondResult = 0;
    gui::Timer opener;
    opener.Interval = 100;
    opener.OnTimer = [&](gui::Timer*) {
        opener.SetEnabled(false);
        firstResult = first.ShowModal();
    };
    gui::Timer later;
    later.Interval = 100;
    later.OnTimer = [&](gui::Timer*) {
        later.SetEnabled(false);
        secondResult = second.ShowModal();
    };
    gui::Timer user;
    user.Interval = 50;
    int ticks = 0, phase = 0;
    user.OnTimer = [&](gui::Timer*) {
        ++ticks;
        const std::size_t burst = firstEdit->Text().size() + outerEdit->Text().size();
        if (phase == 0 && first.Showing() && first.ModalResult == gui::mrNone && ticks % 4 == 0) {
            phase = 1;
            XvfbDisplay::Key(XK_Return);
            for (int i = 0; i < kBurst; ++i) XvfbDisplay::Key(XK_a);
            XSync(XvfbDisplay::display, False);
            AwaitQueued(2 + 2 * kBurst);
        } else if (phase == 1 && firstResult != 0 && burst >= static_cast<std::size_t>(kBurst)) {
            phase = 2;
            later.SetEnabled(true);
        } else if (phase == 2 && second.Showing() && second.ModalResult == gui::mrNone) {
            phase = 3;
            XvfbDisplay::Key(XK_Return);
            for (KeySym key : {XK_x, XK_y, XK_z}) XvfbDisplay::Key(key);
            XSync(XvfbDisplay::display, False);
        }
        if ((phase == 3 && !second.Showing() && burst >= static_cast<std::size_t>(kBurst) + 3) || ticks > 600)
            outer.ModalResult = 1;
    };
    user.SetEnabled(true);
    opener.SetEnabled(true);
    outer.ShowModal();
    user.SetEnabled(false);
    later.SetEnabled(false);
    EXPECT_EQ(firstResult, 2);
    EXPECT_EQ(secondResult, 3);
    EXPECT_EQ(secondEdit->Text(), u"");
    EXPECT_EQ(firstEdit->Text().size(), 0u);
    EXPECT_EQ(outerEdit->Text(), std::u16string(kBurst, u'a') + u"xyz");
}

// After a box's answer the user types on, and a Return among the keys presses the form beneath's button,
// which shows a box of its own. Held or past the held store, what was typed after that Return is typed
// ahead into the new box (and what the user types once it is up), and the form beneath keeps only what
// was typed before the Return.
TEST_F(RealWindowTest, ABoxShownByAKeyTypedAfterAnAnswerTakesTheKeysTypedIntoIt) {
    for (const int letters : {40, 1500}) {
        SCOPED_TRACE(letters);
        gui::Form outer(0), box(0), nested(0);
        Place(outer);
        Place(box);
        Place(nested);
        gui::Edit* outerEdit = AddEdit(outer, 10);
        gui::Edit* boxEdit = AddEdit(box, 10);
        gui::Edit* nestedEdit = AddEdit(nested, 10);
        AddOk(box, 2);
        AddOk(nested, 3);
        int nestedResult = 0;
        AddDefault(outer, u"Show")->OnClick = [&](gui::Control*) {
            nestedResult = nested.ShowModal();
            outer.ModalResult = 1;
        };
        int boxResult = 0;
        gui::Timer opener;
        opener.Interval = 100;
        opener.OnTimer = [&](gui::Timer*) {
            opener.SetEnabled(false);
            boxResult = box.ShowModal();
        };
        gui::Timer user;
        user.Interval = 50;
        int ticks = 0, phase = 0;
        user.OnTimer = [&](gui::Timer*) {
            ++ticks;
            if (phase == 0 && box.Showing() && box.ModalResult == gui::mrNone && ticks % 4 == 0) {
                phase = 1;
                XvfbDisplay::Key(XK_Return);
                for (int i = 0; i < letters; ++i) XvfbDisplay::Key(XK_a);
                XvfbDisplay::Key(XK_Return);
                for (int i = 0; i < letters; ++i) XvfbDisplay::Key(XK_b);
                XSync(XvfbDisplay::display, False);
                AwaitQueued(2 + 2 * (2 * letters + 1));
            } else if (phase == 1 && nested.Showing() &&
                       outerEdit->Text().size() + nestedEdit->Text().size() + boxEdit->Text().size() >=
                           static_cast<std::size_t>(2 * letters)) {
                // Typed into the new box once it is up and all before has been handled.
                phase = 2;
                TypeWithReturn(XK_z);
            }
            if (ticks > 400) {
                if (nested.Showing()) nested.ModalResult = 9;
                if (box.Showing()) box.ModalResult = 9;
                outer.ModalResult = 9;
            }
        };
        user.SetEnabled(true);
        opener.SetEnabled(true);
        const int outerResult = outer.ShowModal();
        user.SetEnabled(false);
        EXPECT_EQ(boxResult, 2);
        EXPECT_EQ(nestedResult, 3);
        EXPECT_EQ(outerResult, 1);
        EXPECT_EQ(boxEdit->Text(), u"");
        EXPECT_EQ(outerEdit->Text(), std::u16string(letters, u'a'));
        EXPECT_EQ(nestedEdit->Text(), std::u16string(letters, u'b') + u"z");
    }
}

// The user's Return presses a button whose code shows a window of its own; a timer comes due meanwhile
// and shows a box. The box was not there when the user typed on after the Return: those keys are the
// running form's, not the box's.
TEST_F(RealWindowTest, ABoxATimerShowsWhileAKeyIsHandledTakesNoKeysTypedBeforeIt) {
    constexpr int letters = 40;
    gui::Form outer(0), panel(0), box(0);
    Place(outer);
    Place(panel);
    Place(box);
    gui::Edit* outerEdit = AddEdit(outer, 10);
    gui::Edit* boxEdit = AddEdit(box, 10);
    AddOk(box, 2);
    int boxResult = 0;
    gui::Timer opener;
    opener.Interval = 1;
    opener.OnTimer = [&](gui::Timer*) {
        opener.SetEnabled(false);
        boxResult = box.ShowModal();
    };
    AddDefault(outer, u"Show")->OnClick = [&](gui::Control*) {
        opener.SetEnabled(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        panel.Show();
    };
    gui::Timer user;
    user.Interval = 50;
    int ticks = 0, phase = 0, answerAt = 0;
    user.OnTimer = [&](gui::Timer*) {
        ++ticks;
        if (phase == 0 && outer.Showing() && ticks % 4 == 0) {
            phase = 1;
            XvfbDisplay::Key(XK_Return);
            for (int i = 0; i < letters; ++i) XvfbDisplay::Key(XK_a);
            XSync(XvfbDisplay::display, False);
            AwaitQueued(2 * (1 + letters));
        } else if (phase == 1 && box.Showing() && box.ModalResult == gui::mrNone) {
            if (answerAt == 0) answerAt = ticks + 4;
            if (ticks >= answerAt) {
                phase = 2;
                box.ModalResult = 2;
            }
        } else if (phase == 2 && !box.Showing() &&
                   outerEdit->Text().size() + boxEdit->Text().size() >= static_cast<std::size_t>(letters)) {
            outer.ModalResult = 1;
        }
        if (ticks > 400) {
            if (box.Showing()) box.ModalResult = 9;
            outer.ModalResult = 9;
        }
    };
    user.SetEnabled(true);
    const int outerResult = outer.ShowModal();
    user.SetEnabled(false);
    opener.SetEnabled(false);
    panel.Hide();
    EXPECT_EQ(outerResult, 1);
    EXPECT_EQ(boxResult, 2);
    EXPECT_EQ(boxEdit->Text(), u"");
    EXPECT_EQ(outerEdit->Text(), std::u16string(letters, u'a'));
}

// A timer (or the host's handler of the box's showing) shows a second box while the first one is being
// shown, before its run begins; the user had typed into the form beneath before the first box came up (or
// not), into the first box before the second came up, and into the second before its run began (read
// then). Each key reaches the form whose window was the newest one up when it was typed: the form
// beneath, the first box, the second box; once each, in order.
TEST_F(RealWindowTest, KeysTypedIntoABoxBeforeABoxShownDuringItsShowingReachIt) {
    for (const bool fromTimer : {true, false})
        for (const bool typedBeneath : {false, true}) {
            SCOPED_TRACE(std::string(fromTimer ? "timer" : "handler") +
                         (typedBeneath ? ", typed beneath" : ""));
            gui::Form outer(0), first(0), second(0);
            gui::Edit* outerEdit = PlaceWithEditAndOk(outer, 1);
            gui::Edit* firstEdit = PlaceWithEditAndOk(first, 2);
            gui::Edit* secondEdit = PlaceWithEditAndOk(second, 3);
            int firstResult = 0, secondResult = 0;
            // Up: shown, and its run about to begin (each form's showing ends with a pass of the toolkit's,
            // in which a timer may come due).
            bool outerUp = false, firstUp = false, secondUp = false;
            outer.OnShow = [&](gui::Control*) { outerUp = true; };
            second.OnShow = [&](gui::Control*) { secondUp = true; };
            bool secondDuringShowing = false, typedWhileSecondShown = false;
            // Due once the second box's window has been shown: the user types into it, and the toolkit
            // reads the key before the box's run begins.
            gui::Timer typist;
            typist.Interval = 1;
            typist.OnTimer = [&](gui::Timer*) {
                typist.SetEnabled(false);
                typedWhileSecondShown = gui::CurrentBackend().ToolkitFocus() == secondEdit;
                XvfbDisplay::Key(XK_d);
                XSync(XvfbDisplay::display, False);
                AwaitQueued(2);
            };
            // The user types into the first box once it is up (the keys are at the server, not read), and
            // the second one is shown.
            auto showSecond = [&] {
                secondDuringShowing = !firstUp && gui::CurrentBackend().ToolkitFocus() == firstEdit;
                XvfbDisplay::Key(XK_a);
                XvfbDisplay::Key(XK_b);
                XSync(XvfbDisplay::display, False);
                typist.SetEnabled(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                secondResult = second.ShowModal();
            };
            gui::Timer host;
            host.Interval = 1;
            host.OnTimer = [&](gui::Timer*) {
                host.SetEnabled(false);
                showSecond();
            };
            first.OnShow = [&](gui::Control*) {
                if (!fromTimer) showSecond();
                firstUp = true;
            };
            gui::Timer opener;
            OpenOnceUp(opener, outerUp, typedBeneath, [&] {
                // Due when the first box's window has been shown.
                if (fromTimer) {
                    host.SetEnabled(true);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                firstResult = first.ShowModal();
            });
            // The user: "c" and Return in the second box; Return in the first once what was typed into it
            // had its time; the form beneath ends once every key has reached a field (or had its time).
            const std::u16string beneath = typedBeneath ? u"x" : u"";
            gui::Timer user;
            user.Interval = 50;
            int ticks = 0, phase = 0, since = 0;
            user.OnTimer = [&](gui::Timer*) {
                ++ticks;
                if (phase == 0 && Running(second, secondUp) && ticks % 4 == 0) {
                    phase = 1;
                    since = ticks;
                    TypeWithReturn(XK_c);
                } else if (phase == 1 && !second.Showing() && first.Showing() &&
                           first.ModalResult == gui::mrNone &&
                           (firstEdit->Text() == u"ab" || ticks > since + 40)) {
                    phase = 2;
                    since = ticks;
                    XvfbDisplay::Key(XK_Return);
                    XSync(XvfbDisplay::display, False);
                } else if (phase == 2 && !first.Showing() &&
                           (outerEdit->Text().size() + firstEdit->Text().size() + secondEdit->Text().size() >=
                                beneath.size() + 4 ||
                            ticks > since + 40)) {
                    outer.ModalResult = 1;
                }
                if (ticks > 400) {
                    if (second.Showing()) second.ModalResult = 9;
                    if (first.Showing()) first.ModalResult = 9;
                    outer.ModalResult = 9;
                }
            };
            user.SetEnabled(true);
            opener.SetEnabled(true);
            const int outerResult = outer.ShowModal();
            user.SetEnabled(false);
            host.SetEnabled(false);
            typist.SetEnabled(false);
            EXPECT_TRUE(secondDuringShowing);
            EXPECT_TRUE(typedWhileSecondShown);
            EXPECT_EQ(outerResult, 1);
            EXPECT_EQ(firstResult, 2);
            EXPECT_EQ(secondResult, 3);
            EXPECT_EQ(secondEdit->Text(), u"dc");
            EXPECT_EQ(firstEdit->Text(), u"ab");
            EXPECT_EQ(outerEdit->Text(), beneath);
        }
}

// Three boxes, each shown from the showing of the one before it (before its run begins). In the gap
// before the next box comes up the user types into the newest one a letter and its answer (Escape or
// Return); into the third, once it runs, a letter and Return. Each box takes its own letter and answer,
// never one meant for a box above or beneath it; what was typed into the form beneath before the first
// box came up stays there. A box taken down by its code before its run begins loses nothing typed
// into it: the keys go to the form the keyboard goes back to.
TEST_F(RealWindowTest, KeysAndAnswersTypedIntoEachOfThreeBoxesShownInTurnReachThatBox) {
    struct Case {
        const char* name;
        KeySym firstAnswer;
        int firstResult;
        bool firstTakenDown;
    };
    for (const Case& c : {Case{"Escape", XK_Escape, 7, false}, Case{"Return", XK_Return, 2, false},
                          Case{"taken down", NoSymbol, 0, true}})
        for (const bool typedBeneath : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (typedBeneath ? ", typed beneath" : ""));
            gui::Form outer(0), first(0), second(0), third(0);
            gui::Edit* outerEdit = PlaceWithEditAndOk(outer, 1);
            gui::Edit* firstEdit = PlaceWithEditAndOk(first, 2);
            gui::Edit* secondEdit = PlaceWithEditAndOk(second, 3);
            gui::Edit* thirdEdit = PlaceWithEditAndOk(third, 4);
            AddCancel(first, 7, 10);
            AddCancel(second, 8, 10);
            AddCancel(third, 9, 10);
            int firstResult = -1, secondResult = -1, thirdResult = -1;
            bool outerUp = false, thirdUp = false;
            outer.OnShow = [&](gui::Control*) { outerUp = true; };
            third.OnShow = [&](gui::Control*) { thirdUp = true; };
            first.OnShow = [&](gui::Control*) {
                XvfbDisplay::Key(XK_a);
                if (c.firstAnswer != NoSymbol) XvfbDisplay::Key(c.firstAnswer);
                XSync(XvfbDisplay::display, False);
                secondResult = second.ShowModal();
                if (c.firstTakenDown) first.Hide();
            };
            second.OnShow = [&](gui::Control*) {
                TypeWithReturn(XK_b);
                thirdResult = third.ShowModal();
            };
            gui::Timer opener;
            OpenOnceUp(opener, outerUp, typedBeneath, [&] { firstResult = first.ShowModal(); });
            const std::u16string beneath = typedBeneath ? u"x" : u"";
            const std::u16string expectBeneath = beneath + (c.firstTakenDown ? u"a" : u"");
            gui::Timer user;
            user.Interval = 50;
            int ticks = 0, phase = 0, since = 0;
            user.OnTimer = [&](gui::Timer*) {
                ++ticks;
                if (phase == 0 && Running(third, thirdUp) && ticks % 4 == 0) {
                    phase = 1;
                    since = ticks;
                    TypeWithReturn(XK_c);
                } else if (phase == 1 && !first.Showing() && !second.Showing() && !third.Showing() &&
                           (outerEdit->Text().size() + firstEdit->Text().size() + secondEdit->Text().size() +
                                    thirdEdit->Text().size() >=
                                beneath.size() + 3 ||
                            ticks > since + 40)) {
                    outer.ModalResult = 1;
                }
                if (ticks > 400) {
                    for (gui::Form* form : {&third, &second, &first})
                        if (form->Showing()) form->ModalResult = 99;
                    outer.ModalResult = 99;
                }
            };
            user.SetEnabled(true);
            opener.SetEnabled(true);
            const int outerResult = outer.ShowModal();
            user.SetEnabled(false);
            opener.SetEnabled(false);
            EXPECT_EQ(outerResult, 1);
            EXPECT_EQ(thirdResult, 4);
            EXPECT_EQ(secondResult, 3);
            EXPECT_EQ(firstResult, c.firstResult);
            EXPECT_EQ(thirdEdit->Text(), u"c");
            EXPECT_EQ(secondEdit->Text(), u"b");
            EXPECT_EQ(firstEdit->Text(), c.firstTakenDown ? u"" : u"a");
            EXPECT_EQ(outerEdit->Text(), expectBeneath);
        }
}

// A host's script closes the window it runs from and goes on at once with a box of its own: the box takes
// the user's Return while the closed window's run has yet to end.
TEST_F(RealWindowTest, ABoxAScriptShowsAfterClosingItsWindowTakesTheUsersAnswer) {
    gui::Form closed(0), box(0);
    Place(closed);
    Place(box);
    AddOk(box, 3);
    int boxResult = 0;
    gui::Timer script;
    script.Interval = 200;
    script.OnTimer = [&](gui::Timer*) {
        script.SetEnabled(false);
        closed.ModalResult = 1;
        boxResult = box.ShowModal();
    };
    gui::Timer user;
    user.Interval = 50;
    int ticks = 0;
    user.OnTimer = [&](gui::Timer*) {
        if (!box.Showing()) return;
        if (++ticks % 4 == 0) XvfbDisplay::Key(XK_Return);
        // Left unanswered: ended here, and the test fails.
        if (ticks > 200) box.ModalResult = 9;
    };
    script.SetEnabled(true);
    user.SetEnabled(true);
    EXPECT_EQ(closed.ShowModal(), 1);
    EXPECT_EQ(boxResult, 3);
}

// A host's call shows a box over a window of ours shown without a modal run (one a script keeps up): the
// keys typed right after the box's Return reach that window's focused field once the box is gone, once
// and in order. They come with the Return (read while the box's run goes on), or reach the server only
// as the run ends, as its answer is taken (read after the run, still addressed to the box's window,
// which is gone by then).
TEST_F(RealWindowTest, KeysTypedAfterABoxsAnswerReachTheWindowBeneathWithoutARun) {
    for (bool asTheRunEnds : {false, true}) {
        SCOPED_TRACE(asTheRunEnds ? "typed as the run ends" : "typed with the Return");
        gui::Form window(0), box(0);
        Place(window);
        gui::Edit* edit = AddEdit(window, 10);
        window.Show();
        Place(box);
        AddOk(box, 2);
        auto type = [] {
            XvfbDisplay::Key(XK_a);
            XvfbDisplay::Key(XK_b);
            XvfbDisplay::Key(XK_c);
        };
        gui::Timer user;
        user.Interval = 50;
        int ticks = 0;
        user.OnTimer = [&](gui::Timer*) {
            if (box.Showing() && box.ModalResult == gui::mrNone && ++ticks % 4 == 0) {
                XvfbDisplay::Key(XK_Return);
                if (!asTheRunEnds) type();
            }
            if (ticks > 200 && box.Showing()) box.ModalResult = 9;
        };
        bool typed = false;
        box.OnCloseQuery = [&](gui::Control*, bool&) {
            if (!asTheRunEnds || std::exchange(typed, true)) return;
            type();
            XSync(XvfbDisplay::display, False);
        };
        user.SetEnabled(true);
        EXPECT_EQ(box.ShowModal(), 2);
        user.SetEnabled(false);
        EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return edit->Text() == u"abc"; }));
        EXPECT_EQ(edit->Text(), u"abc");
        window.Hide();
    }
}

// A window kept across a release of the toolkit (a shutdown and a new start in the same process keep
// the status window) is drawn and takes the user's keys again when it is shown after the release.
TEST_F(RealWindowTest, AFormShownAfterTheToolkitsReleaseIsDrawnAndTyped) {
    gui::Form form(0);
    Place(form);
    gui::Edit* edit = AddEdit(form, 10);
    ShowDrawn(form, "released-before.ppm");
    form.Hide();
    gui::ReleaseToolkit();

    gui::Point origin = ShowDrawn(form, "released-after.ppm");
    XvfbDisplay::Click(*edit);
    ASSERT_TRUE(XvfbDisplay::PumpUntil([&] { return form.ActiveControl() == edit; }));
    XvfbDisplay::Key(XK_o);
    XvfbDisplay::Key(XK_k);
    EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return edit->Text() == u"ok"; }));
    EXPECT_TRUE(XvfbDisplay::PumpUntil([&] {
        return XvfbDisplay::Screenshot({origin.X + 10, origin.Y + 10, origin.X + 210, origin.Y + 32},
                                       "released-typed.ppm") > 2;
    }));
    form.Hide();
}

// The save chooser on screen: its folder listed, the type box hidden by its show handler, a name typed
// and Enter pressed give the chosen path.
TEST_F(RealWindowTest, FileChooserTakesATypedNameOnScreen) {
    std::filesystem::path folder = XvfbDisplay::sandbox / "chooser";
    std::filesystem::create_directories(folder / "sub");
    std::FILE* file = std::fopen((folder / "a.txt").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    gui::FileDialogOptions options;
    options.Save = true;
    options.Title = u"Save the notes";
    options.Filter = u"Text Files (*.txt)|*.txt";
    const std::string native = folder.string();
    options.InitialDir = std::u16string(native.begin(), native.end());
    options.OnShow = [](gui::FileDialogControls& dialog) { dialog.HideTypeBox(); };
    std::vector<std::u16string> rows;
    bool typeBoxShown = true;
    int colours = 0;
    gui::Timer timer;
    timer.Interval = 300;
    int ticks = 0;
    int tries = 0;
    std::u16string typed, message;
    timer.OnTimer = [&](gui::Timer* t) {
        auto* chooser = dynamic_cast<gui::FileChooser*>(gui::ActiveForm());
        if (chooser == nullptr) return;
        if (ticks == 0 && !XvfbDisplay::ShotOnceDrawn(XvfbDisplay::ClientArea(*chooser), "file-chooser.ppm",
                                                      3, &tries, &colours))
            return;
        if (ticks++ > 0) {
            if (ticks < 100) return;  // the typed keys may still be on their way through the server
            // Still open after half a minute: what went wrong is kept, and the chooser is cancelled.
            typed = chooser->NameBox->Text();
            message = chooser->MessageLine->Caption();
            chooser->ModalResult = gui::mrCancel;
            t->SetEnabled(false);
            return;
        }
        for (int row = 0; row < chooser->List->RowCount(); ++row)
            rows.push_back(chooser->List->RowCaption(row));
        typeBoxShown = chooser->TypeBox->Visible();
        XvfbDisplay::Click(*chooser->NameBox);
        XvfbDisplay::Key(XK_b);
        XvfbDisplay::Key(XK_Return);
    };
    timer.SetEnabled(true);
    ASSERT_TRUE(gui::RunFileDialog(options))
        << std::string(typed.begin(), typed.end()) << " / " << std::string(message.begin(), message.end());
    EXPECT_EQ(options.FileName, options.InitialDir + u"/b");
    EXPECT_EQ(rows, (std::vector<std::u16string>{u"..", u"sub/", u"a.txt"}));
    EXPECT_FALSE(typeBoxShown);
    EXPECT_GT(colours, 3);
}

// The folder chooser on screen: a path typed into "Look in" and Enter show that folder, and typing on
// (without another click) goes on into the field, so a second path and Enter show that one too; Tab then
// moves to the list. Each step waits for the one before to show in the model.
TEST_F(RealWindowTest, LookInTakesTypingAfterEnter) {
    std::filesystem::path base = XvfbDisplay::sandbox / "look";
    std::filesystem::create_directories(base / "sub" / "deeper");
    const std::string native = base.string();
    std::u16string folder(native.begin(), native.end());
    const std::u16string prompt =
        u"Choose the folder that receives the exported pictures, one file for each record of the found set";
    auto keys = [](const char* text) {
        for (const char* c = text; *c; ++c)
            XvfbDisplay::Key(*c == '/' ? XK_slash : XStringToKeysym(std::string(1, *c).c_str()));
        XvfbDisplay::Key(XK_Return);
    };
    int step = 0, ticks = 0;
    std::vector<std::u16string> shown;
    std::u16string title;
    bool tabbedToList = false;
    gui::Timer timer;
    timer.Interval = 100;
    timer.OnTimer = [&](gui::Timer* t) {
        auto* chooser = dynamic_cast<gui::FileChooser*>(gui::ActiveForm());
        if (chooser == nullptr) return;
        if (++ticks > 300) step = 5;  // give up: the expectations below say where it stopped
        switch (step) {
            case 0: {
                // Once the window is on the screen, a click into the path field.
                title = chooser->Caption();
                if (XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*chooser), "folder-chooser.ppm") <= 2)
                    break;
                XvfbDisplay::Click(*chooser->PathBox);
                step = 1;
                break;
            }
            case 1:
                if (chooser->ActiveControl() != chooser->PathBox) {
                    if (ticks % 10 == 0) XvfbDisplay::Click(*chooser->PathBox);  // lost on the way
                    break;
                }
                XvfbDisplay::Key(XK_End);
                keys("/sub");
                step = 2;
                break;
            case 2:
            case 3:
                if (chooser->Folder() == folder + (step == 2 ? u"/sub" : u"/sub/deeper")) {
                    shown.push_back(chooser->Folder());
                    if (step == 2)
                        keys("/deeper");
                    else
                        XvfbDisplay::Key(XK_Tab);
                    ++step;
                }
                break;
            case 4:
                if (chooser->ActiveControl() != chooser->List) break;
                tabbedToList = true;
                step = 5;
                break;
            default:
                chooser->ModalResult = gui::mrCancel;
                t->SetEnabled(false);
        }
    };
    timer.SetEnabled(true);
    EXPECT_FALSE(gui::RunFolderDialog(prompt, folder));
    EXPECT_EQ(title, prompt);
    EXPECT_EQ(shown, (std::vector<std::u16string>{folder + u"/sub", folder + u"/sub/deeper"}));
    EXPECT_TRUE(tabbedToList);
}

// The open chooser as the host opens it (no file types, so an empty type box): from "File name", Tab goes
// round Open, Cancel, "Look in", the list and back, the toolkit's focus on each control in turn, and a
// letter typed at each stop lands in that control (the buttons and the list take none); Shift+Tab goes
// back. In "File name" the toolkit's editing keys work: Home, End, Ctrl+A, copy, cut and paste.
TEST_F(RealWindowTest, OpenChooserTabRoundAndEditingKeys) {
    std::filesystem::path folder = XvfbDisplay::sandbox / "round";
    std::filesystem::create_directories(folder);
    std::FILE* file = std::fopen((folder / "a.txt").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    gui::FileDialogOptions options;
    const std::string native = folder.string();
    options.InitialDir = std::u16string(native.begin(), native.end());
    gui::FileChooser* chooser = nullptr;
    gui::Backend& backend = gui::CurrentBackend();
    auto focusIs = [&](gui::Control* control) {
        return backend.ToolkitFocus() == control && chooser->ActiveControl() == control;
    };
    std::vector<std::string> log;  // each stop: where the focus was and what the fields then held
    auto note = [&](const std::string& stop) {
        gui::Control* focus = backend.ToolkitFocus();
        std::string name = focus == chooser->NameBox        ? "name"
                           : focus == chooser->OkButton     ? "open"
                           : focus == chooser->CancelButton ? "cancel"
                           : focus == chooser->PathBox      ? "path"
                           : focus == chooser->List         ? "list"
                           : focus == chooser->TypeBox      ? "type"
                                                            : "?";
        std::u16string path = chooser->PathBox->Text(), nameText = chooser->NameBox->Text();
        log.push_back(stop + ": " + name + " " + std::string(nameText.begin(), nameText.end()) + " | " +
                      std::string(path.begin(), path.end()));
    };
    auto tabTo = [&](ScriptedSteps& steps, const std::string& stop, gui::Control* const* target,
                     KeySym letter, bool back = false) {
        steps.Then(
            stop, [] { return true; },
            [=] {
                if (back)
                    XvfbDisplay::KeyWith(XK_Shift_L, XK_Tab);
                else
                    XvfbDisplay::Key(XK_Tab);
            });
        steps.Then(
            stop + " focused", [&, target] { return focusIs(*target); },
            [&, stop, letter] {
                note(stop);
                if (letter) XvfbDisplay::Key(letter);
            });
    };
    auto nameReads = [&](const char16_t* text) {
        return [&, text] { return chooser->NameBox->Text() == text; };
    };

    ScriptedSteps steps;
    gui::Control *nameBox, *okButton, *cancelButton, *pathBox, *list;
    steps.Then(
        "shown",
        [&] {
            chooser = dynamic_cast<gui::FileChooser*>(gui::ActiveForm());
            if (!chooser) return false;
            nameBox = chooser->NameBox, okButton = chooser->OkButton, cancelButton = chooser->CancelButton;
            pathBox = chooser->PathBox, list = chooser->List;
            return XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*chooser), "open-chooser.ppm") > 2;
        },
        [&] { XvfbDisplay::Click(*chooser->NameBox); }, true);
    steps.Then(
        "name clicked", [&] { return focusIs(nameBox); }, [&] { XvfbDisplay::Key(XK_n); });
    steps.Then("n typed", nameReads(u"n"), [] {});
    tabTo(steps, "open", &okButton, XK_o);
    tabTo(steps, "cancel", &cancelButton, XK_c);
    tabTo(steps, "path", &pathBox, XK_p);
    tabTo(steps, "list", &list, XK_l);
    tabTo(steps, "name", &nameBox, 0);
    tabTo(steps, "back to list", &list, 0, true);
    tabTo(steps, "back to name", &nameBox, 0);
    // The editing keys, each step waiting for the one before.
    steps.Then(
        "name selected on entry", [&] { return chooser->NameBox->SelLength() == 1; },
        [] {
            XvfbDisplay::Key(XK_End), XvfbDisplay::Key(XK_y), XvfbDisplay::Key(XK_Home),
                XvfbDisplay::Key(XK_x);
        });
    steps.Then("home and end", nameReads(u"xny"),
               [] { XvfbDisplay::KeyWith(XK_Control_L, XK_a), XvfbDisplay::Key(XK_z); });
    steps.Then("select all", nameReads(u"z"), [] {
        XvfbDisplay::KeyWith(XK_Control_L, XK_a), XvfbDisplay::KeyWith(XK_Control_L, XK_c);
        XvfbDisplay::Key(XK_End), XvfbDisplay::KeyWith(XK_Control_L, XK_v);
    });
    steps.Then("copy and paste", nameReads(u"zz"),
               [] { XvfbDisplay::KeyWith(XK_Control_L, XK_a), XvfbDisplay::KeyWith(XK_Control_L, XK_x); });
    steps.Then("cut", nameReads(u""), [] { XvfbDisplay::KeyWith(XK_Control_L, XK_v); });
    steps.Then("pasted after the cut", nameReads(u"zz"), [] {});
    std::u16string nameAtEnd;
    steps.Start([&] {
        if (!chooser) return;
        nameAtEnd = chooser->NameBox->Text();
        chooser->ModalResult = gui::mrCancel;
    });
    EXPECT_FALSE(gui::RunFileDialog(options));
    steps.Stop();
    EXPECT_EQ(steps.StoppedAt, "");
    const std::string where = native;
    EXPECT_EQ(log,
              (std::vector<std::string>{"open: open n | " + where, "cancel: cancel n | " + where,
                                        "path: path n | " + where, "list: list n | p", "name: name n | p",
                                        "back to list: list n | p", "back to name: name n | p"}));
    EXPECT_EQ(nameAtEnd, u"zz");
}

// Gives the menu the entries One, Two and Three; the caption of the one picked goes to `picked`.
void AddMenuItems(gui::PopupMenu& popup, std::u16string& picked) {
    for (const char16_t* caption : {u"One", u"Two", u"Three"}) {
        auto* item = popup.Items.Add(new gui::MenuItem);
        item->Caption = caption;
        item->OnClick = [&picked](gui::MenuItem* clicked) { picked = clicked->Caption; };
    }
}

// While a popup menu is open, Tab is the menu's (it moves to the first entry, which Enter then picks);
// the focus of the form beneath stays where it was.
TEST_F(RealWindowTest, TabInAnOpenMenuMovesInTheMenu) {
    gui::Form form(0);
    Place(form);
    gui::Edit* edit = AddEdit(form, 50);
    gui::Edit* other = AddEdit(form, 80);
    gui::Point origin = ShowDrawn(form, "menu-owner.ppm");
    // The focus starts elsewhere, so that the wait below sees the click arrive.
    other->UserFocus();
    XvfbDisplay::Click(*edit);
    ASSERT_TRUE(XvfbDisplay::PumpUntil([&] { return form.ActiveControl() == edit; }));

    gui::PopupMenu popup;
    std::u16string picked;
    AddMenuItems(popup, picked);
    int ticks = 0;
    gui::Timer timer;
    timer.Interval = 200;
    timer.OnTimer = [&](gui::Timer* t) {
        if (++ticks > 100) {
            XvfbDisplay::Key(XK_Escape);  // give up: the expectations below fail
            t->SetEnabled(false);
        } else if (gui::CurrentBackend().DrawnMenuLabels.size() >= 3) {
            XvfbDisplay::Key(XK_Tab);
            XvfbDisplay::Key(XK_Return);
            t->SetEnabled(false);
        }
    };
    timer.SetEnabled(true);
    popup.Popup(origin.X + 20, origin.Y + 20);
    EXPECT_EQ(picked, u"One");
    EXPECT_EQ(form.ActiveControl(), edit);
}

// Another program destroys the window of an open menu: the menu ends with nothing picked, nothing faults,
// and the next menu opens and is picked from.
TEST_F(RealWindowTest, AMenuWhoseWindowAnotherProgramDestroysEnds) {
    gui::Form form(0);
    Place(form);
    AddEdit(form, 50);
    gui::Point origin = ShowDrawn(form, "menu-destroyed.ppm");
    gui::PopupMenu popup;
    std::u16string picked;
    AddMenuItems(popup, picked);
    // The menu's window: a mapped top-level window without a frame.
    auto menuWindow = [] {
        for (const auto& [window, attributes] : XvfbDisplay::MappedTopWindows())
            if (attributes.override_redirect && attributes.height > 20) return window;
        return Window(0);
    };
    std::vector<std::string> log;
    Watchdog watchdog(120, log);
    for (bool destroy : {true, false}) {
        gui::CurrentBackend().DrawnMenuLabels.clear();
        ScriptedSteps steps;
        steps.Then(
            "menu drawn", [&] { return gui::CurrentBackend().DrawnMenuLabels.size() >= 3 && menuWindow(); },
            [&] {
                log.push_back(destroy ? "menu destroyed" : "menu picked");
                if (destroy) {
                    XDestroyWindow(XvfbDisplay::display, menuWindow());
                    XSync(XvfbDisplay::display, False);
                } else {
                    XvfbDisplay::Key(XK_Tab);
                    XvfbDisplay::Key(XK_Return);
                }
            });
        steps.Start([] {});
        popup.Popup(origin.X + 20, origin.Y + 20);
        steps.Stop();
        EXPECT_EQ(steps.StoppedAt, "");
        EXPECT_EQ(picked, destroy ? u"" : u"One");
    }
}

// An older program that hands over its clipboard as Latin-1 (STRING) when asked for UTF-8, in one piece
// or in several: Ctrl+V in an edit gives its letters, not replacement marks.
TEST_F(RealWindowTest, LatinOneClipboardTextIsPastedAsItsLetters) {
    gui::Form form(0);
    gui::Edit* edit = ShowFocusedEdit(form, "latin1-paste.ppm");
    ASSERT_EQ(gui::CurrentBackend().ToolkitFocus(), edit);
    for (std::size_t piece : {std::size_t{1024}, std::size_t{3}}) {
        SCOPED_TRACE(piece);
        ClipboardOwner owner("caf\xE9 cr\xE8me \xBD", piece, std::string::npos, true);
        ASSERT_TRUE(XvfbDisplay::PumpUntil([&] { return owner.Owned(); }));
        edit->SetText(u"");
        XvfbDisplay::KeyWith(XK_Control_L, XK_v);
        ASSERT_TRUE(XvfbDisplay::PumpUntil([&] { return !edit->Text().empty(); }));
        EXPECT_EQ(edit->Text(), u"caf\u00E9 cr\u00E8me \u00BD");
    }
}

// What the user copied in a modal window can be pasted by another program within a second of the run's
// end, while no window of ours runs: from us where no clipboard manager runs (until the toolkit's release,
// which gives the clipboard up), from the manager that took it over where one runs (also after the
// release).
TEST_F(RealWindowTest, TextCopiedInAModalRunStaysPasteableAfterTheRunEnded) {
    const Atom clipboard = XInternAtom(XvfbDisplay::display, "CLIPBOARD", False);
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "a clipboard manager runs" : "no clipboard manager");
        std::optional<ClipboardManager> manager;
        if (managed) {
            manager.emplace();
            ASSERT_TRUE(XvfbDisplay::PumpUntil([&] { return manager->Running(); }));
        }
        const std::string copied = managed ? "saved by the manager \xC3\xA9" : "kept for others \xC3\xA9";
        gui::Form form(0);
        Place(form);
        gui::Edit* edit = AddEdit(form, 50);
        edit->SetText(managed ? u"saved by the manager \u00E9" : u"kept for others \u00E9");
        ScriptedSteps steps;
        steps.Then(
            "shown", [&] { return gui::CurrentBackend().ToolkitFocus() == edit; },
            [&] { XvfbDisplay::Click(*edit); }, true);
        steps.Then(
            "clicked", [] { return true; },
            [] { XvfbDisplay::KeyWith(XK_Control_L, XK_a), XvfbDisplay::KeyWith(XK_Control_L, XK_c); });
        ASSERT_EQ(RunUntilCopied(form, steps), "");
        // No event of ours is handled from here on.
        std::string pasted;
        EXPECT_TRUE(PasteAsAnotherProgram(&pasted, 1000));
        EXPECT_EQ(pasted, copied);
        // The manager takes it over meanwhile (we answer until it has).
        if (managed) {
            EXPECT_TRUE(XvfbDisplay::PumpUntil([&] { return manager->Saves() == 1; }));
        }
        gui::ReleaseToolkit();
        pasted.clear();
        if (managed) {
            EXPECT_TRUE(PasteAsAnotherProgram(&pasted, 1000));
            EXPECT_EQ(pasted, copied);
        } else {
            EXPECT_TRUE(XvfbDisplay::PumpUntil(
                [&] { return XGetSelectionOwner(XvfbDisplay::display, clipboard) == None; }));
        }
    }
}

// A host that ends (releases the toolkit) right after the run in which the user copied: the clipboard
// manager, slow to read it, still gets the text, so that it stays pasteable after the host is gone.
TEST_F(RealWindowTest, TextCopiedRightBeforeTheReleaseIsStillSavedByTheClipboardManager) {
    ClipboardManager manager(300);
    ASSERT_TRUE(XvfbDisplay::PumpUntil([&] { return manager.Running(); }));
    gui::Form form(0);
    Place(form);
    gui::Edit* edit = AddEdit(form, 50);
    edit->SetText(u"copied just before the end");
    ASSERT_EQ(RunCopyingAll(form, *edit), "");
    gui::ReleaseToolkit();
    EXPECT_EQ(manager.Saves(), 1);
    std::string pasted;
    EXPECT_TRUE(PasteAsAnotherProgram(&pasted, 1000));
    EXPECT_EQ(pasted, "copied just before the end");
}

// Run after run, each copying a text of its own (another program pasting after some of them): the newest
// copy is what is pasted, and the threads, descriptors and windows our keepers hold do not grow with the
// number of runs. DOVRANE_CLIPBOARD_RUNS sets another number of runs (2,000 for a long run).
TEST_F(RealWindowTest, ManyRunsThatCopyKeepTheNewestTextAndHoldNoMoreThanOneRunDoes) {
    const char* setting = std::getenv("DOVRANE_CLIPBOARD_RUNS");
    const int runs = setting && std::atoi(setting) > 0 ? std::atoi(setting) : 25;
    auto topWindows = [] {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(XvfbDisplay::display, DefaultRootWindow(XvfbDisplay::display), &root, &parent, &children,
                   &count);
        if (children) XFree(children);
        return static_cast<int>(count);
    };
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "a clipboard manager runs" : "no clipboard manager");
        std::optional<ClipboardManager> manager;
        if (managed) {
            manager.emplace();
            ASSERT_TRUE(XvfbDisplay::PumpUntil([&] { return manager->Running(); }));
        }
        gui::Form form(0);
        Place(form);
        gui::Edit* edit = AddEdit(form, 50);
        int threads = 0, descriptors = 0, windows = 0;
        for (int run = 0; run < runs; ++run) {
            const std::string text = "copy " + std::to_string(run);
            edit->SetText(std::u16string(text.begin(), text.end()));
            // The pointer away from the window: no event of its own (the pointer's entering it) reaches
            // the toolkit before the copy does, as on a busy machine.
            XWarpPointer(XvfbDisplay::display, 0, DefaultRootWindow(XvfbDisplay::display), 0, 0, 0, 0, 1020,
                         760);
            XSync(XvfbDisplay::display, False);
            ASSERT_EQ(RunCopyingAll(form, *edit), "") << run;
            if (managed) {
                ASSERT_TRUE(XvfbDisplay::PumpUntil([&] { return manager->Saves() == run + 1; })) << run;
            }
            if (run % 4 == 1 || run == runs - 1) {
                std::string pasted;
                EXPECT_TRUE(PasteAsAnotherProgram(&pasted, 1000)) << run;
                ASSERT_EQ(pasted, text) << run;
            }
            // Counted once a keeper runs; a keeper that ended may be listed for a moment.
            if (run == 1) {
                threads = test_support::EntriesOf("/proc/self/task");
                descriptors = test_support::EntriesOf("/proc/self/fd");
                windows = topWindows();
            } else if (run == runs - 1) {
                EXPECT_TRUE(XvfbDisplay::PumpUntil([&] {
                    return test_support::EntriesOf("/proc/self/task") <= threads &&
                           test_support::EntriesOf("/proc/self/fd") <= descriptors && topWindows() <= windows;
                }));
            }
        }
        gui::ReleaseToolkit();
    }
}

// A clipboard manager that stalls while it is to take a copy over: we answer pastes meanwhile, the
// copy made in the next run is what is pasted then, and a release does not wait for the stalled manager
// beyond its bound.
TEST_F(RealWindowTest, AStalledClipboardManagerHoldsNeitherPastesNorTheRelease) {
    ClipboardManager manager(3000);
    ASSERT_TRUE(XvfbDisplay::PumpUntil([&] { return manager.Running(); }));
    gui::Form form(0);
    Place(form);
    gui::Edit* edit = AddEdit(form, 50);
    for (const char* text : {"older copy", "newer copy"}) {
        SCOPED_TRACE(text);
        edit->SetText(std::u16string(text, text + std::strlen(text)));
        ASSERT_EQ(RunCopyingAll(form, *edit), "");
        std::string pasted;
        EXPECT_TRUE(PasteAsAnotherProgram(&pasted, 1000));
        EXPECT_EQ(pasted, text);
    }
    const auto start = std::chrono::steady_clock::now();
    gui::ReleaseToolkit();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

// Pastes in pieces of a large copied text as plain Latin-1 (STRING) whose readers never take a piece:
// however many are held at once, the text is held as Latin-1 once, not once for each.
TEST_F(RealWindowTest, ManyStalledLatinOnePastesOfALargeCopyHoldItsTextOnce) {
    constexpr std::size_t kSize = 4u << 20;
    gui::Form form(0);
    Place(form);
    gui::Edit* edit = AddEdit(form, 50);
    edit->SetText(std::u16string(kSize, u'x'));
    ASSERT_EQ(RunCopyingAll(form, *edit), "");
    auto resident = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) * 1024L;
        return 0L;
    };
    const long before = resident();
    Display* display = XOpenDisplay(std::getenv("DISPLAY"));
    ASSERT_NE(display, nullptr);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False),
               incr = XInternAtom(display, "INCR", False), property = XInternAtom(display, "PASTED", False);
    constexpr int kReaders = 16;
    for (int i = 0; i < kReaders; ++i) {
        Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, window, PropertyChangeMask);
        XConvertSelection(display, clipboard, XA_STRING, property, window, CurrentTime);
    }
    XFlush(display);
    int started = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started < kReaders && std::chrono::steady_clock::now() < end) {
        XEvent event;
        if (!XCheckTypedEvent(display, SelectionNotify, &event)) {
            pollfd ready{ConnectionNumber(display), POLLIN, 0};
            poll(&ready, 1, 50);
            continue;
        }
        if (event.xselection.property == None) continue;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, event.xselection.requestor, property, 0, 1, False, AnyPropertyType, &type,
                           &format, &count, &after, &data);
        if (data) XFree(data);
        if (type == incr) ++started;
    }
    const long grown = resident() - before;
    XCloseDisplay(display);
    EXPECT_EQ(started, kReaders);
    EXPECT_LT(grown, static_cast<long>(4 * kSize)) << grown;
    gui::ReleaseToolkit();
}

// The edit commands (the edit menu's Copy and Paste) use the desktop's clipboard: what Copy took is
// pasted by another program (after the run too), and Paste takes another program's text.
TEST_F(RealWindowTest, TheEditCommandsCopyAndPasteThroughTheDesktopsClipboard) {
    gui::Form form(0);
    Place(form);
    gui::Edit* edit = AddEdit(form, 50);
    edit->SetText(u"copied by the command");
    ASSERT_EQ(RunCopyingAll(form, *edit), "");
    std::string pasted;
    EXPECT_TRUE(PasteAsAnotherProgram(&pasted, 1000));
    EXPECT_EQ(pasted, "copied by the command");

    ClipboardOwner other("from another \xC3\xA9 program");
    ASSERT_TRUE(XvfbDisplay::PumpUntil([&] { return other.Owned(); }));
    ShowDrawn(form, "edit-command-paste.ppm");
    edit->SetText(u"");
    edit->PasteFromClipboard();
    EXPECT_EQ(edit->Text(), u"from another \u00E9 program");
}

// A paste during which another program takes the clipboard over (a clipboard manager, a new copy) takes
// the new owner's whole text; the first owner's pieces, handed over after it lost the clipboard, add
// nothing to it.
TEST_F(RealWindowTest, APasteWhoseClipboardChangesHandsMidwayTakesOneWholeText) {
    gui::Form form(0);
    gui::Edit* edit = ShowFocusedEdit(form, "owner-change-paste.ppm");
    ASSERT_EQ(gui::CurrentBackend().ToolkitFocus(), edit);
    // Hands over two bytes, then hangs until resumed.
    ClipboardOwner slow("a slow text end", 2, 2);
    ASSERT_TRUE(XvfbDisplay::PumpUntil([&] { return slow.Owned(); }));
    std::atomic<bool> pasted{false};
    std::atomic<bool> taken{false};
    // The other program, on its own thread: the paste holds the test's thread meanwhile.
    std::thread other([&] {
        while (slow.Handed() < 2 && !pasted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ClipboardOwner stolen("stolen");
        while (!stolen.Owned() && !pasted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        taken = stolen.Owned();
        slow.Resume();
        while (!pasted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    XvfbDisplay::KeyWith(XK_Control_L, XK_v);
    const bool done = XvfbDisplay::PumpUntil([&] { return !edit->Text().empty(); });
    // The first owner's last pieces have their time to arrive.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    XvfbDisplay::PumpUntil([&] { return std::chrono::steady_clock::now() >= settle; });
    pasted = true;
    other.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(taken);
    EXPECT_EQ(edit->Text(), u"stolen");
}

// Thousands of characters no installed font holds (private use), as a long text of a script without
// a font on the machine: measuring them (as each key press in such a text does) costs about what a
// text the current font holds costs, not a search of every font for each character, again on each
// pass (such a text cost seconds of processor time a key press).
TEST_F(RealWindowTest, ATextOfThousandsOfUncoveredCharactersIsMeasuredInLinearTime) {
    gui::Form form(0);
    Place(form);
    AddEdit(form, 50);
    ShowDrawn(form, "uncovered-characters.ppm");
    Fl_Window* window = Fl::first_window();
    ASSERT_NE(window, nullptr);
    window->make_current();
    fl_font(FL_HELVETICA, 14);
    auto utf8 = [](char32_t from, int count) {
        std::string text;
        for (char32_t c = from; c < from + static_cast<char32_t>(count); ++c) {
            char bytes[8];
            text.append(bytes, fl_utf8encode(static_cast<unsigned>(c), bytes));
        }
        return text;
    };
    const std::string covered = utf8(U'a', 26) + utf8(0xC0, 64);
    std::string latin;
    while (latin.size() < 6000 * 2) latin += covered;
    const std::string uncovered = utf8(0xE000, 6000);
    auto processorSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
    };
    auto measure = [&](const std::string& text) {
        const double start = processorSeconds();
        for (int pass = 0; pass < 3; ++pass) fl_width(text.c_str(), static_cast<int>(text.size()));
        return processorSeconds() - start;
    };
    // Once each, for what a process looks up once; then the passes of key presses.
    measure(latin);
    measure(uncovered);
    const double latinSeconds = measure(latin);
    const double uncoveredSeconds = measure(uncovered);
    RecordProperty("latin_us", static_cast<int>(latinSeconds * 1e6));
    RecordProperty("uncovered_us", static_cast<int>(uncoveredSeconds * 1e6));
    EXPECT_LT(uncoveredSeconds, 10 * latinSeconds + 0.01)
        << uncoveredSeconds << " s for the uncovered text, " << latinSeconds << " s for the Latin one";
}

// A modal run whose window the host takes down (a host that quits hides every window of the toolkit):
// that is the window's close, answered as the window manager's close is; a form that refuses the close
// comes back on the screen and is answered there. The run never goes on without a window.
TEST_F(RealWindowTest, AModalWindowTheHostHidesIsClosedOrShownAgain) {
    for (bool refuseOnce : {false, true}) {
        SCOPED_TRACE(refuseOnce);
        gui::Form form(0);
        form.Position = gui::FormPosition::ScreenCenter;
        form.SetClientSize(200, 80);
        int closeQueries = 0;
        form.OnCloseQuery = [&](gui::Control*, bool& canClose) {
            canClose = !(refuseOnce && closeQueries++ == 0);
        };
        auto onScreen = [] { return Fl::first_window() && Fl::first_window()->visible(); };
        std::vector<std::string> log;
        ScriptedSteps steps;
        steps.Then("shown", onScreen, [&] {
            log.push_back("host hides every window");
            while (Fl_Window* window = Fl::first_window()) window->hide();
        });
        if (refuseOnce) steps.Then("shown again", onScreen, [&] { form.ModalResult = gui::mrOK; });
        steps.Start([] {});
        int result = gui::mrNone;
        {
            Watchdog watchdog(120, log);
            result = form.ShowModal();
        }
        steps.Stop();
        EXPECT_EQ(steps.StoppedAt, "");
        EXPECT_EQ(result, refuseOnce ? gui::mrOK : gui::mrCancel);
        EXPECT_FALSE(form.Showing());
    }
}

// Another program destroys the window of a modal run (as tools that close a window by force do), here on
// the host's own connection, which the host's toolkit opened and where any protocol error ends the host
// (as Xlib's default handler does): the run ends with an error, nothing reaches the host's handler (not the
// refusal of a drawing, a move, a property, a cursor, a raise or a focus the toolkit sent before it heard
// the window was gone), and the form shown anew is on the screen and answered there.
TEST_F(RealWindowTest, AModalWindowAnotherProgramDestroysEndsTheRunWithAnError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto host = [] {
        const XErrorHandler hosts = EndsOnRefusals::Handle;
        HostWithAGoneWindow(hosts);
        static const Window hostsGone = HeardRefusals::hostsGone;
        auto check = CheckOrEnd;
        gui::Form form(0);
        Place(form);
        AddEdit(form, 50);
        std::vector<std::string> log;
        Watchdog watchdog(120, log);
        // Each kind of request in turn is made to follow the destruction surely (the other program's
        // request is done first, ours is answered before the event is handled).
        WindowRequests requests = RequestsOnAGoneWindow();
        requests.emplace_back("the host's", [](Fl_Window&) { XMapWindow(fl_display, hostsGone); });
        for (const auto& [kind, request] : requests) {
            RunDestroyedByAnotherProgram(form, log, kind, request, [] { XSync(fl_display, False); });
            check(XSetErrorHandler(hosts) == hosts, kind + ": the host's error handler was not put back");
        }
        check(EndsOnRefusals::hosts == 1,
              "the host heard " + std::to_string(EndsOnRefusals::hosts) + " refusals of its own request");
        ScriptedSteps answerIt;
        answerIt.Then(
            "shown anew", [&] { return XvfbDisplay::WindowOf(form) != 0; },
            [&] {
                log.push_back("shown anew");
                form.ModalResult = gui::mrOK;
            });
        answerIt.Start([] {});
        const int result = form.ShowModal();
        answerIt.Stop();
        check(answerIt.StoppedAt.empty(), "stopped at " + answerIt.StoppedAt);
        check(result == gui::mrOK, "answered " + std::to_string(result));
        std::fprintf(stderr, "answered\n");
        std::fflush(stderr);
        _exit(0);
    };
    EXPECT_EXIT(host(), ::testing::ExitedWithCode(0), "answered");
}

// A form shown modelessly whose window another program destroys before the toolkit hears of it, then
// hidden or freed by the host: the refusals of what the hiding or the freeing sends about the window are
// read by the call's last sync, and none reaches the host's handler.
TEST_F(RealWindowTest, HidingAWindowAnotherProgramDestroyedSendsTheHostNoRefusal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto host = [] {
        fl_open_display();
        XSetErrorHandler(HeardRefusals::Record);
        for (const bool freed : {false, true}) {
            for (int round = 0; round < 3; ++round) {
                auto form = std::make_unique<gui::Form>(0);
                Place(*form);
                AddEdit(*form, 50);
                form->Show();
                CheckOrEnd(XvfbDisplay::PumpUntil([&] { return XvfbDisplay::WindowOf(*form) != 0; }),
                           "not shown");
                XDestroyWindow(XvfbDisplay::display, XvfbDisplay::WindowOf(*form));
                XSync(XvfbDisplay::display, False);
                if (freed) {
                    form.reset();
                } else {
                    form->Hide();
                }
                XSync(fl_display, False);
                CheckOrEnd(HeardRefusals::others == 0, std::string(freed ? "freed" : "hidden") +
                                                           ": the host heard " + HeardRefusals::Others());
            }
        }
        EndAnswered();
    };
    EXPECT_EXIT(host(), ::testing::ExitedWithCode(0), "answered");
}

// The host reads its connection on a thread of its own too (a host that waits for events or syncs on one
// thread while its main thread calls us): a refusal of a request of ours that names our window, which
// another program destroyed, never reaches the host's handler, whichever thread reads it and whenever; the
// refusal of the host's own request, made on its other thread during our call, still does. The host's
// thread syncs the connection over and over the whole time, and each request of ours is answered on it
// surely (the toolkit's thread waits while the host's thread syncs).
TEST_F(RealWindowTest, RefusalsForOurGoneWindowReadByTheHostsOtherThreadStayOurs) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto host = [] {
        HostWithAGoneWindow(HeardRefusals::Record);
        static const Window hostsGone = HeardRefusals::hostsGone;
        auto check = CheckOrEnd;
        // The host's thread: syncs the connection and reads what came, again and again (under Xlib's own
        // locks: one that held the connection's lock across a wait would meet Xlib's own deadlock when
        // another thread hands on an error meanwhile); asked, it makes a request of its own that is
        // refused first, and says when a sync begun after the asking is done.
        std::mutex mutex;
        std::condition_variable answered;
        unsigned asked = 0, done = 0;
        bool ownRequest = false, stop = false;
        std::thread hostsThread([&] {
            while (true) {
                unsigned round;
                bool own;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (stop) return;
                    round = asked;
                    own = ownRequest;
                    ownRequest = false;
                }
                if (own) XMapWindow(fl_display, hostsGone);
                XSync(fl_display, False);
                XPending(fl_display);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    done = round;
                }
                answered.notify_all();
                std::this_thread::yield();
            }
        });
        auto syncOnTheHostsThread = [&](bool own) {
            std::unique_lock<std::mutex> lock(mutex);
            const unsigned round = ++asked;
            ownRequest = own;
            check(answered.wait_for(lock, std::chrono::seconds(30), [&] { return done >= round; }),
                  "the host's thread did not sync");
        };
        gui::Form form(0);
        Place(form);
        AddEdit(form, 50);
        std::vector<std::string> log;
        Watchdog watchdog(120, log);
        // The host's own request is made on its thread.
        WindowRequests requests = RequestsOnAGoneWindow();
        requests.emplace_back("the host's", [](Fl_Window&) {});
        int hostsAsked = 0;
        for (int round = 0; round < 3; ++round) {
            for (const auto& [kind, request] : requests) {
                const bool hostsOwn = kind == "the host's";
                hostsAsked += hostsOwn;
                RunDestroyedByAnotherProgram(form, log, kind, request,
                                             [&, hostsOwn] { syncOnTheHostsThread(hostsOwn); });
                check(HeardRefusals::others == 0, kind + ": the host heard " + HeardRefusals::Others());
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        hostsThread.join();
        XSync(fl_display, False);
        check(HeardRefusals::others == 0, "the host heard " + HeardRefusals::Others());
        check(HeardRefusals::hosts == hostsAsked, "the host heard " + std::to_string(HeardRefusals::hosts) +
                                                      " of " + std::to_string(hostsAsked) +
                                                      " refusals of its own requests");
        check(XSetErrorHandler(HeardRefusals::Record) == HeardRefusals::Record,
              "the host's error handler was not put back");
        EndAnswered();
    };
    EXPECT_EXIT(host(), ::testing::ExitedWithCode(0), "answered");
}

// The host puts in an error handler of its own while our call runs (from a callback of its own, or from
// another thread: a library it starts late), one that hands on what it does not know to the handler it
// found, ours: the refusals of the host's own requests still reach each handler of the host's once, during
// later calls and between them, never looping between its handler and ours; ours stays in its chain.
TEST_F(RealWindowTest, AHostHandlerPutInDuringOurCallThatCallsOursHearsTheHostsRefusalsOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto host = [] {
        HostWithAGoneWindow(HeardRefusals::Record);
        static const Window hostsGone = HeardRefusals::hostsGone;
        // The late handler: counts the host's refusals and hands on everything to the one it found.
        static XErrorHandler found = nullptr;
        static std::atomic<int> lateHeard{0};
        static const XErrorHandler late = [](Display* display, XErrorEvent* error) -> int {
            if (error->resourceid == hostsGone) ++lateHeard;
            return found ? found(display, error) : 0;
        };
        auto check = CheckOrEnd;
        gui::Form form(0);
        Place(form);
        AddEdit(form, 50);
        std::vector<std::string> log;
        Watchdog watchdog(120, log);
        // Runs the form modally; once it shows, `act` runs (on the toolkit's thread), and the run ends.
        auto runWith = [&](const std::string& name, const std::function<void()>& act) {
            ScriptedSteps steps;
            steps.Then(
                name, [&] { return XvfbDisplay::WindowOf(form) != 0; },
                [&] {
                    log.push_back(name);
                    act();
                    form.ModalResult = gui::mrOK;
                });
            steps.Start([] {});
            const int result = form.ShowModal();
            steps.Stop();
            check(steps.StoppedAt.empty(), name + ": stopped at " + steps.StoppedAt);
            check(result == gui::mrOK, name + ": answered " + std::to_string(result));
        };
        auto hostsRefusal = [] {
            XMapWindow(fl_display, hostsGone);
            XSync(fl_display, False);
        };
        int asked = 0;
        auto heardOnce = [&](const std::string& when) {
            ++asked;
            check(HeardRefusals::hosts == asked && lateHeard == asked,
                  when + ": the host's handlers heard " + std::to_string(HeardRefusals::hosts) + " and " +
                      std::to_string(lateHeard) + " of " + std::to_string(asked) + " refusals");
            check(HeardRefusals::others == 0, when + ": the host heard " + HeardRefusals::Others());
        };
        for (const bool onAnotherThread : {false, true}) {
            const std::string how = onAnotherThread ? "put in on another thread" : "put in in a callback";
            runWith(how, [&] {
                auto putIn = [] { found = XSetErrorHandler(late); };
                if (onAnotherThread) {
                    std::thread(putIn).join();
                } else {
                    putIn();
                }
            });
            check(XSetErrorHandler(late) == late, how + ": the late handler was not left in");
            for (int call = 0; call < 3; ++call) {
                runWith(how + ", a later call", hostsRefusal);
                heardOnce(how + ", during a later call");
                hostsRefusal();
                heardOnce(how + ", between calls");
            }
            // The host takes its late handler out again (putting back the one it found).
            XSetErrorHandler(found);
            runWith(how + ", taken out", hostsRefusal);
            ++lateHeard;
            heardOnce(how + ", once taken out");
        }
        EndAnswered();
    };
    EXPECT_EXIT(host(), ::testing::ExitedWithCode(0), "answered");
}

// The host puts in an error handler of its own during our modal run (from a timer of its own), one that
// ends the host on any refusal it does not know, as Xlib's own does; another program then destroys our
// window: the refusals of what the toolkit sent about it reach ours first, and the host's handler hears
// only the host's own.
TEST_F(RealWindowTest, AHostHandlerPutInDuringOurRunHearsNoRefusalOfOurGoneWindow) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto host = [] {
        HostWithAGoneWindow(HeardRefusals::Record);
        static const Window hostsGone = HeardRefusals::hostsGone;
        static const XErrorHandler strict = EndsOnRefusals::Handle;
        gui::Form form(0);
        Place(form);
        AddEdit(form, 50);
        std::vector<std::string> log;
        Watchdog watchdog(120, log);
        int kinds = 0;
        for (const auto& [kind, request] : RequestsOnAGoneWindow()) {
            ++kinds;
            RunDestroyedByAnotherProgram(
                form, log, kind, request,
                [] {
                    XMapWindow(fl_display, hostsGone);
                    XSync(fl_display, False);
                },
                [&] {
                    log.push_back("the host's handler put in before " + kind);
                    XSetErrorHandler(strict);
                });
            CheckOrEnd(EndsOnRefusals::hosts == kinds, kind + ": the host's handler heard " +
                                                           std::to_string(EndsOnRefusals::hosts) +
                                                           " of its own refusals");
            CheckOrEnd(XSetErrorHandler(HeardRefusals::Record) == strict,
                       kind + ": the host's handler was not left in");
        }
        CheckOrEnd(HeardRefusals::hosts == 0 && HeardRefusals::others == 0,
                   "the handler the host had first heard " + HeardRefusals::Others());
        EndAnswered();
    };
    EXPECT_EXIT(host(), ::testing::ExitedWithCode(0), "answered");
}

}  // namespace

// A window that takes the input over a modal run (a send's status window) is hidden while a key the
// user pressed while it was up is not read yet: the key was that window's, and does not reach the modal
// form beneath (an Escape meant to stop the send does not cancel the form and what was typed in it).
TEST_F(RealWindowTest, AKeyForAWindowOverAModalRunIsNotTheFormsBeneathOnceItIsHidden) {
    gui::Form form(0), over(0);
    gui::Edit* edit = nullptr;
    Place(form);
    edit = AddEdit(form, 10);
    AddOk(form, 1);
    AddCancel(form, 7, 210);
    over.SetCaption(u"Sending");
    over.SetClientSize(160, 60);
    over.TakesInputOverModal = true;
    ScriptedSteps steps;
    steps.Then(
        "form shown", [&] { return XvfbDisplay::WindowOf(form) != 0; }, [&] { over.Show(); });
    steps.Then(
        "window over it shown", [&] { return XvfbDisplay::WindowOf(over) != 0; },
        [&] {
            XvfbDisplay::Key(XK_Escape);
            over.Hide();
        });
    steps.Then(
        "window over it hidden", [&] { return !over.Showing(); }, [] { XvfbDisplay::Key(XK_a); });
    steps.Then(
        "typed into the form", [&] { return edit->Text() == u"a"; }, [] { XvfbDisplay::Key(XK_Return); });
    steps.Then("form answered", [&] { return form.ModalResult != gui::mrNone; }, [] {});
    steps.Start([&] {
        if (form.Showing() && form.ModalResult == gui::mrNone) form.ModalResult = 9;
    });
    EXPECT_EQ(form.ShowModal(), 1);
    steps.Stop();
    EXPECT_EQ(steps.StoppedAt, "");
}

// A box run over a window that takes the input over a modal run (a host's box while a send's status
// window is up over the compose dialog): once the box is answered, that window takes the keys again, and
// once it is hidden the modal form beneath does.
TEST_F(RealWindowTest, AWindowOverAModalRunTakesTheKeysAgainAfterABoxOverIt) {
    gui::Form form(0), over(0), box(0);
    Place(form);
    gui::Edit* edit = AddEdit(form, 10);
    AddOk(form, 1);
    Place(box);
    AddOk(box, 2);
    over.SetCaption(u"Sending");
    over.SetClientSize(160, 60);
    over.TakesInputOverModal = true;
    over.KeyPreview = true;
    int escapes = 0;
    over.OnKeyDown = [&escapes](gui::Control*, int& key, int) {
        if (key == gui::vkEscape) ++escapes;
    };
    int boxResult = 0;
    ScriptedSteps steps;
    steps.Then("form shown", [&] { return XvfbDisplay::WindowOf(form) != 0; }, [&] { over.Show(); });
    steps.Then("window over it shown", [&] { return XvfbDisplay::WindowOf(over) != 0; },
               [&] { boxResult = box.ShowModal(); });
    steps.Then("box answered", [&] { return boxResult == 2 && !box.Showing(); },
               [] { XvfbDisplay::Key(XK_Escape); });
    steps.Then("Escape reached the window over the form", [&] { return escapes == 1; }, [&] { over.Hide(); });
    steps.Then("window over it hidden", [&] { return !over.Showing(); }, [] { XvfbDisplay::Key(XK_a); });
    steps.Then("typed into the form", [&] { return edit->Text() == u"a"; }, [] { XvfbDisplay::Key(XK_Return); });
    steps.Then("form answered", [&] { return form.ModalResult != gui::mrNone; }, [] {});
    // The box's answer: Return, pressed until the box has it (a key that reaches a window the server has
    // not shown yet is lost).
    gui::Timer user;
    user.Interval = 200;
    user.OnTimer = [&](gui::Timer*) {
        if (box.Showing() && box.ModalResult == gui::mrNone && XvfbDisplay::WindowOf(box) != 0)
            XvfbDisplay::Key(XK_Return);
    };
    user.SetEnabled(true);
    steps.Start([&] {
        if (box.Showing()) box.ModalResult = 9;
        if (over.Showing()) over.Hide();
        if (form.Showing() && form.ModalResult == gui::mrNone) form.ModalResult = 9;
    });
    EXPECT_EQ(form.ShowModal(), 1);
    steps.Stop();
    user.SetEnabled(false);
    EXPECT_EQ(steps.StoppedAt, "");
    EXPECT_EQ(escapes, 1);
}
