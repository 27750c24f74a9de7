// The send functions with their windows shown for real on a private Xvfb display and aiosmtpd on
// loopback: a name-and-address block pasted into the compose dialog's To field by another program
// reaches the server as that name and address, and the status window of a send whose server holds its
// reply is drawn and stops the send on Escape, also when it is shown over one of our modal forms; an
// attachment whose file system stops answering holds the host only until Escape or the time-out.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "PeerProcess.h"
#include "ReadStall.h"
#include "files/clsPrefs.h"
#include "functions/ConfigureHandler.h"
#include "functions/SendMessageHandler.h"
#include "functions/ShowMessageDialogHandler.h"
#include "host/clsPluginVars.h"
#include "hostsim/Host.h"
#include "message/clsSMTPEmail.h"
#include "os/SystemCodePage.h"
#include "protocol/StatusSink.h"
#include "windows/ConfigDialogHooks.h"
#include "windows/DWMessageDialog.h"
#include "windows/clsDynamicWindow.h"
#include "windows/clsStatusWindow.h"

// Last: Xlib's macros must not reach the other headers.
#include "DialogDisplayTest.h"
#include "ClipboardOwner.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Utf8(const UniString& text) {
    return text.ToAnsiString(ucsUTF8).Bytes();
}

// ShowMessageDialog called as the host calls it, with no parameters: its answer.
std::string ShowMessageDialogAnswer() {
    clsMultiVar parameters;
    fmx::DataHolder a1, a2, a3;
    fmx::ExprEnvHolder environment;
    hostsim::Host::CurrentEnvironment(environment.get());
    return Utf8(DoShowMessageDialog(&parameters, &*a1, &*a2, &*a3, *environment).Text);
}

// What a window manager sends to a window when its close box is clicked.
void CloseAsTheWindowManagerDoes(const gui::Form& form) {
    Display* display = XvfbDisplay::display;
    const Window window = XvfbDisplay::WindowOf(form);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &close);
    XFlush(display);
}

// SendMessage to ann@example.test with a subject, called as the host calls it: its answer.
// A step that waits for the compose dialog (its Subject field made and its window shown), then fills
// To and focuses Subject.
void ThenComposeShown(ScriptedSteps& steps, clsDynamicWindow*& form) {
    steps.Then(
        "compose dialog shown",
        [&form] {
            form = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
            return form && dynamic_cast<gui::CustomEdit*>(clsDynamicWindow::FindControl(form, 301)) &&
                   XvfbDisplay::WindowOf(*form) != 0;
        },
        [&form] {
            form->SetObjectText(306, UniString("ann@example.test"));
            form->FocusObject(301);
        });
}

std::string SendMessageAnswer(const char* subject) {
    clsMultiVar parameters;
    parameters.AddListText(UniString("To"), UniString("ann@example.test"), true);
    parameters.AddText(UniString("Subject"), UniString(subject), true);
    fmx::DataHolder a1, a2, a3;
    fmx::ExprEnvHolder environment;
    hostsim::Host::CurrentEnvironment(environment.get());
    return Utf8(DoSendMessage(&parameters, &*a1, &*a2, &*a3, *environment).Text);
}

class SendWithWindowsTest : public DialogDisplayTest {
protected:
    void SetUp() override {
        DialogDisplayTest::SetUp();
        if (IsSkipped()) return;
        hostsim::Host::Instance().Reset();
        savedMakers_ = gPluginVarsMakers;
        gPluginVarsMakers.MakeEmail = [] { return new clsSMTPEmail; };
        gPluginVarsMakers.FreeEmail = [](clsSMTPEmail* email) { delete email; };
        gPluginVars = new clsPluginVars;
        // Empty for each test: what a test before it in the process left there (its "held" and "release"
        // marks, its messages) would answer for this one's server.
        mail_ = (XvfbDisplay::sandbox / "mail").string();
        std::filesystem::remove_all(mail_);
        std::filesystem::create_directories(mail_);
    }

    void TearDown() override {
        if (!IsSkipped()) {
            delete gPluginVars;  // also shuts the SMTP controller's worker down
            gPluginVars = nullptr;
            gPluginVarsMakers = savedMakers_;
            server_.reset();
            delete gStatusWindow.Window;
            gStatusWindow.Window = nullptr;
            gStatusWindow.Shown = false;
            clsStatusWindow::HostCanShowWindows = nullptr;
            SetStatusSink(nullptr);
            hostsim::Host::Instance().Reset();
        }
        DialogDisplayTest::TearDown();
    }

    void StartServer(std::vector<std::string> options) {
        options.insert(options.begin(), mail_);
        server_ = std::make_unique<integration::PeerProcess>("../mail_sink.py", options);
        gPrefs.SetText(UniString("Host"), UniString("127.0.0.1"));
        gPrefs.SetInteger(UniString("Port"), server_->Port());
        gPrefs.SetInteger(UniString("Timeout"), 10);
        gPrefs.SetText(UniString("From"), UniString("Jo <jo@example.test>"));
    }

    std::string mail_;
    std::unique_ptr<integration::PeerProcess> server_;

private:
    stcPluginVarsMakers savedMakers_;
};

// "Pat Smith", a line break and "pat@example.org", copied in another program and pasted into To with
// Ctrl+V, read "Pat Smith pat@example.org" and go out to pat@example.org under the name Pat Smith.
TEST_F(SendWithWindowsTest, APastedNameAndAddressBlockIsSentToThatAddress) {
    StartServer({});
    ClipboardOwner owner("Pat Smith\npat@example.org");
    std::vector<std::string> log;
    clsDynamicWindow* dialog = nullptr;
    auto to = [&dialog] { return dynamic_cast<gui::CustomEdit*>(clsDynamicWindow::FindControl(dialog, 306)); };
    ScriptedSteps steps;
    steps.Then(
        "compose dialog shown",
        [&] {
            dialog = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
            return owner.Owned() && dialog && to() &&
                   XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*dialog), "send-paste.ppm") > 3;
        },
        [&] {
            dialog->SetObjectText(301, UniString("Pasted"));
            dialog->FocusObject(306);
        });
    // Typed once the server gives the dialog the keyboard: before that, the keys go to whatever lies
    // under the pointer.
    steps.Then("To focused",
               [&] {
                   return gui::CurrentBackend().ToolkitFocus() == to() &&
                          XvfbDisplay::KeyboardWindow() == XvfbDisplay::WindowOf(*dialog);
               },
               [] { XvfbDisplay::KeyWith(XK_Control_L, XK_v); });
    steps.Then(
        "pasted", [&] { return !to()->Text().empty(); },
        [&] {
            log.push_back(os::SystemCodePage::FromWide(to()->Text()));
            XvfbDisplay::Click(*clsDynamicWindow::FindControl(dialog, 200));
        });
    steps.Start([] {});
    clsMultiVar parameters;
    fmx::DataHolder a1, a2, a3;
    fmx::ExprEnvHolder environment;
    hostsim::Host::CurrentEnvironment(environment.get());
    {
        Watchdog watchdog(240, log);
        EXPECT_EQ(Utf8(DoShowMessageDialog(&parameters, &*a1, &*a2, &*a3, *environment).Text),
                  "Email Sent Successfully.");
    }
    steps.Stop();
    EXPECT_EQ(steps.StoppedAt, "");
    EXPECT_EQ(log, std::vector<std::string>{"Pat Smith pat@example.org"});
    server_->Finish();
    EXPECT_EQ(ReadFile(mail_ + "/msg-1.json"), R"({"mail_from": "jo@example.test", "rcpt_tos": ["pat@example.org"]})");
    const std::string message = ReadFile(mail_ + "/msg-1.eml");
    EXPECT_NE(message.find("Pat Smith"), std::string::npos) << message;
    EXPECT_NE(message.find("<pat@example.org>"), std::string::npos) << message;
}

// The server holds its reply to the message's data: meanwhile the status window is drawn (its area is
// not one colour) and takes Escape, which ends the send as cancelled. The next send goes through.
TEST_F(SendWithWindowsTest, TheStatusWindowIsDrawnDuringAHeldReplyAndEscapeStopsTheSend) {
    StartServer({"--hold-first"});
    std::vector<std::string> log;
    int colours = 0;
    ScriptedSteps steps;
    steps.Then(
        "status window drawn while the server holds its reply",
        [&] {
            clsDynamicWindow* window = gStatusWindow.Window;
            if (!gStatusWindow.Shown || !window || !std::filesystem::exists(mail_ + "/held")) return false;
            colours = XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*window), "status-held.ppm");
            return colours > 2;
        },
        [&] {
            log.push_back("drawn");
            gui::Rect area = XvfbDisplay::ClientArea(*gStatusWindow.Window);
            XvfbDisplay::MoveTo({(area.Left + area.Right) / 2, (area.Top + area.Bottom) / 2});
            XvfbDisplay::Key(XK_Escape);
        });
    steps.Start([] {});
    auto send = [] { return SendMessageAnswer("Held"); };
    {
        Watchdog watchdog(240, log);
        const std::string answer = send();
        EXPECT_NE(answer.find("Cancelled by the user."), std::string::npos) << answer;
        EXPECT_EQ(answer.rfind("ERROR: ", 0), 0u) << answer;
        steps.Stop();
        EXPECT_EQ(send(), "Email Sent Successfully.");
    }
    EXPECT_EQ(steps.StoppedAt, "");
    EXPECT_EQ(log, std::vector<std::string>{"drawn"});
    EXPECT_FALSE(gStatusWindow.Shown);
    server_->Finish();
    EXPECT_NE(ReadFile(mail_ + "/msg-1.eml").find("Subject: Held"), std::string::npos);
}

// The display's server restarts between two calls (its connection, the plug-in's windows' too, breaks),
// then while the compose dialog is shown, while the menu of its attachment's "+" button is open, and while
// the configuration dialog's list of character sets is dropped down (each of these calls answers the
// display's error within seconds): the host lives and the next call opens the display again. The next SendMessage shows its status
// window on the new server, its text drawn, and sends; the compose dialog shows there, takes typed keys,
// draws them and sends. With the server gone and none started (the display cannot be opened again), a
// send goes out without its status window and a dialog answers without a window; once a server runs
// again, the next dialog shows there. The server holds each message until the status window was seen
// (so that it is seen while the send waits). The host is a child process; it ends with the number of the
// first check that failed, and lives to end at all.
TEST_F(SendWithWindowsTest, TheNextCallAfterTheDisplayServerRestartedOpensTheDisplayAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartServer({"--hold-each-until-release"});
    auto host = [&] {
        std::vector<std::string> log;
        Watchdog watchdog(500, log);
        auto check = [](bool ok, int number, const std::string& what) {
            if (ok) return;
            std::fprintf(stderr, "check %d failed: %s\n", number, what.c_str());
            std::fflush(stderr);
            _exit(10 + number);
        };
        // The width of what is drawn inside a control (a field's text, a label's), read from the server.
        auto ink = [](gui::Control& control) {
            gui::Point at = control.Parent()->ClientToScreen({control.Left(), control.Top()});
            return XvfbDisplay::InkWidth(
                {at.X + 3, at.Y + 3, at.X + control.Width() - 3, at.Y + control.Height() - 3});
        };
        // The colour most of a form's client area shows (its background, once it is drawn).
        auto background = [](const gui::Form& form) {
            gui::Rect r = XvfbDisplay::ClientArea(form);
            XImage* image = XGetImage(XvfbDisplay::display, DefaultRootWindow(XvfbDisplay::display), r.Left,
                                      r.Top, r.Right - r.Left, r.Bottom - r.Top, AllPlanes, ZPixmap);
            if (!image) return ~0ul;
            std::map<unsigned long, int> counts;
            for (int y = 0; y < image->height; ++y)
                for (int x = 0; x < image->width; ++x) ++counts[XGetPixel(image, x, y)];
            XDestroyImage(image);
            return std::max_element(counts.begin(), counts.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; })
                ->first;
        };
        unsigned long firstBackground = ~0ul;
        int messages = 0;
        // Lets the server answer the next message once it holds it and `seen` is set (30 seconds at most).
        auto releaser = [this, &messages](std::atomic<bool>& seen) {
            const std::string number = std::to_string(++messages);
            return std::thread([this, number, &seen] {
                auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!(seen && std::filesystem::exists(mail_ + "/held-" + number)) &&
                       std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                std::ofstream(mail_ + "/release-" + number).close();
            });
        };
        // A send; `window`: its status window must be seen on the server, drawn (its background as on the
        // first server) with its text.
        auto send = [&](const std::string& subject, bool window) {
            std::atomic<bool> seen{!window};
            std::thread release = releaser(seen);
            ScriptedSteps steps;
            steps.Then(
                "status window drawn",
                [&] {
                    clsDynamicWindow* status = gStatusWindow.Window;
                    gui::Control* text = status ? clsDynamicWindow::FindControl(status, 101) : nullptr;
                    if (!gStatusWindow.Shown || !text || !XvfbDisplay::WindowOf(*status) || ink(*text) <= 10)
                        return false;
                    if (firstBackground == ~0ul) firstBackground = background(*status);
                    return background(*status) == firstBackground;
                },
                [&] { seen = true; });
            if (window) steps.Start([] {});
            clsMultiVar parameters;
            parameters.AddListText(UniString("To"), UniString("ann@example.test"), true);
            parameters.AddText(UniString("Subject"), UniString(subject.c_str()), true);
            fmx::DataHolder a1, a2, a3;
            fmx::ExprEnvHolder environment;
            hostsim::Host::CurrentEnvironment(environment.get());
            std::string answer = Utf8(DoSendMessage(&parameters, &*a1, &*a2, &*a3, *environment).Text);
            steps.Stop();
            release.join();
            return seen ? answer : answer + " (status window not seen)";
        };
        auto dialog = [] { return ShowMessageDialogAnswer(); };
        // The compose dialog: the subject typed (lower-case letters), then Send.
        auto compose = [&](const std::string& subject) {
            std::atomic<bool> seen{true};
            std::thread release = releaser(seen);
            clsDynamicWindow* form = nullptr;
            auto field = [&form](int id) {
                return dynamic_cast<gui::CustomEdit*>(clsDynamicWindow::FindControl(form, id));
            };
            ScriptedSteps steps;
            steps.Then(
                "compose dialog on the server",
                [&] {
                    form = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
                    return form && field(301) && field(306) && XvfbDisplay::WindowOf(*form);
                },
                [&] {
                    form->SetObjectText(306, UniString("ann@example.test"));
                    form->FocusObject(301);
                });
            steps.Then(
                "subject focused", [&] { return gui::CurrentBackend().ToolkitFocus() == field(301); },
                [&] {
                    for (char letter : subject) XvfbDisplay::Key(XK_a + (letter - 'a'));
                });
            steps.Then(
                "subject typed and drawn",
                [&] {
                    return os::SystemCodePage::FromWide(field(301)->Text()) == subject &&
                           ink(*field(301)) > 10;
                },
                [&] { XvfbDisplay::Click(*clsDynamicWindow::FindControl(form, 200)); });
            steps.Start([] {});
            std::string answer = dialog();
            steps.Stop();
            release.join();
            return steps.StoppedAt.empty() ? answer : answer + " (stopped at " + steps.StoppedAt + ")";
        };
        // The mapped top-level windows that no window manager would frame (a menu's, a drop-down list's).
        auto unframed = [] {
            std::vector<std::pair<Window, XWindowAttributes>> found;
            for (const auto& [window, a] : XvfbDisplay::MappedTopWindows())
                if (a.override_redirect) found.emplace_back(window, a);
            return found;
        };
        // A dialog is shown by `call`; the server restarts once `open` (run when the dialog is on the server)
        // has brought up what `up` looks for. The call answers `expected` within seconds of the restart.
        auto breakWhile = [&](const std::function<std::string()>& call, const std::function<void()>& open,
                              const std::function<bool()>& up, const std::string& expected, int number) {
            using Clock = std::chrono::steady_clock;
            bool restarted = false;
            Clock::time_point restartedAt{};
            ScriptedSteps steps;
            steps.Then(
                "dialog shown",
                [] {
                    auto* form = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
                    return form && XvfbDisplay::WindowOf(*form) &&
                           XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*form), "restart-dialog.ppm") > 3;
                },
                open);
            steps.Then("up", up, [&] {
                restarted = XvfbDisplay::RestartServer();
                restartedAt = Clock::now();
            });
            steps.Start([] {});
            const std::string answer = call();
            const auto took = Clock::now() - restartedAt;
            steps.Stop();
            std::fprintf(stderr, "dialog broken off answered: %s\n", answer.c_str());
            check(restarted && steps.StoppedAt.empty(), 2, "no new server: " + steps.StoppedAt);
            check(answer == expected, number, answer);
            check(took < std::chrono::seconds(10), number, "answered only after " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(took).count()) + " s");
        };
        const std::string lost = "The connection to the display was lost while a window was shown.";
        auto configure = [] {
            clsMultiVar parameters;
            parameters.AddText(UniString("Option"), UniString("Advanced"), true);
            clsSingleVar result;
            fmx::ExprEnvHolder environment;
            hostsim::Host::CurrentEnvironment(environment.get());
            return Utf8(DoConfigure(&result, &parameters, *environment).GetAsText());
        };
        InstallConfigDialogHooks();
        std::vector<std::string> subjects;
        std::string answer = send("before", true);
        subjects.push_back("before");
        check(answer == "Email Sent Successfully.", 1, answer);
        std::vector<std::pair<Window, XWindowAttributes>> before;
        gui::Control* opener = nullptr;
        // Clicks `id` of the active form once the windows without a frame have been noted.
        auto clickOn = [&](int id) {
            return [&, id] {
                before = unframed();
                opener = clsDynamicWindow::FindControl(dynamic_cast<clsDynamicWindow*>(gui::ActiveForm()), id);
                if (opener) XvfbDisplay::Click(*opener);
            };
        };
        // A window without a frame that was not there before the click, at least `height` pixels high.
        auto newUnframed = [&](int height) {
            for (const auto& [window, a] : unframed())
                if (a.height >= height && std::none_of(before.begin(), before.end(),
                                                       [w = window](const auto& b) { return b.first == w; }))
                    return true;
            return false;
        };
        for (const std::string round : {"one", "two", "three", "four"}) {
            if (round == "one") {
                check(XvfbDisplay::RestartServer(), 2, "no new server");
            } else if (round == "two") {
                // The server restarts while the compose dialog is shown: that call answers an error.
                breakWhile(dialog, [] {}, [] { return true; }, "ERROR: ShowMessageDialog: " + lost, 10);
            } else if (round == "three") {
                // ... while the menu of its attachment's "+" button is open, its entries drawn.
                breakWhile(
                    dialog, clickOn(202),
                    [&] { return newUnframed(10) && !gui::CurrentBackend().DrawnMenuLabels.empty(); },
                    "ERROR: ShowMessageDialog: " + lost, 11);
            } else {
                // ... while the configuration dialog's drop-down list of character sets is open.
                breakWhile(configure, clickOn(315), [&] { return opener && newUnframed(3 * opener->Height()); },
                           "ERROR: Configure: " + lost, 12);
            }
            answer = send("after" + round, true);
            subjects.push_back("after" + round);
            check(answer == "Email Sent Successfully.", 3, round + ": " + answer);
            answer = compose("composed" + round);
            subjects.push_back("composed" + round);
            check(answer == "Email Sent Successfully.", 4, round + ": " + answer);
        }
        // No server: the call that needs a window answers without one, and the next call tries again.
        XvfbDisplay::StopServer();
        answer = send("without", false);
        subjects.push_back("without");
        check(answer == "Email Sent Successfully." && !gStatusWindow.Shown, 5, answer);
        answer = dialog();
        std::fprintf(stderr, "dialog answered: %s\n", answer.c_str());
        check(answer != "Email Sent Successfully.", 6, answer);
        check(XvfbDisplay::StartServer(), 7, "no server");
        answer = compose("composedthree");
        subjects.push_back("composedthree");
        check(answer == "Email Sent Successfully.", 8, answer);
        server_->Finish();
        for (std::size_t i = 0; i < subjects.size(); ++i) {
            const std::string eml = ReadFile(mail_ + "/msg-" + std::to_string(i + 1) + ".eml");
            check(eml.find("Subject: " + subjects[i] + "\r\n") != std::string::npos, 9, subjects[i]);
        }
        std::fflush(stderr);
        _exit(0);
    };
    EXPECT_EXIT(host(), ::testing::ExitedWithCode(0), "dialog answered: ");
}

// Another program destroys the window of the shown compose or configuration dialog (as tools that close
// a window by force do): the call answers an error within seconds, the host goes on, and the next call
// shows its window and answers the user's Cancel.
TEST_F(SendWithWindowsTest, ADialogWhoseWindowAnotherProgramDestroysAnswersAnError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using Clock = std::chrono::steady_clock;
    gPrefs.SetText(UniString("Host"), UniString("127.0.0.1"));
    gPrefs.SetText(UniString("From"), UniString("Jo <jo@example.test>"));
    auto host = [] {
        std::vector<std::string> log;
        Watchdog watchdog(300, log);
        auto check = [](bool ok, const std::string& what) {
            if (ok) return;
            std::fprintf(stderr, "check failed: %s\n", what.c_str());
            std::fflush(stderr);
            _exit(1);
        };
        auto dialog = [] { return ShowMessageDialogAnswer(); };
        auto configure = [] {
            clsMultiVar parameters;
            clsSingleVar result;
            fmx::ExprEnvHolder environment;
            hostsim::Host::CurrentEnvironment(environment.get());
            return Utf8(DoConfigure(&result, &parameters, *environment).GetAsText());
        };
        // The program's message box with OK and Cancel: the button clicked, or the error it ended with.
        auto box = [] {
            try {
                return std::to_string(
                    DWMessageDialog(UniString("Go on?"), 2, UniString(), nullptr, UniString(), 0));
            } catch (const gui::Error& error) {
                return "ERROR: message box: " + std::string(error.what());
            }
        };
        InstallConfigDialogHooks();
        struct Row {
            const char* name;
            std::function<std::string()> call;
            int cancel;  // the id of its Cancel button
            std::string cancelled;
            int menu;  // the id of a button whose menu is open when the window goes (0: none)
        };
        const std::vector<Row> rows = {
            {"ShowMessageDialog", dialog, 201, "Message Dialog was Cancelled.", 0},
            {"ShowMessageDialog", dialog, 201, "Message Dialog was Cancelled.", 202},
            {"Configure", configure, 201, "Configuration Dialog Shown.", 0},
            {"message box", box, dmbCancel, std::to_string(dmbCancel), 0},
        };
        for (const Row& row : rows) {
            const std::string label = row.name + std::string(row.menu ? " with a menu open" : "");
            // The shown dialog's window on the server (0: not yet).
            auto shown = [&row] {
                auto* form = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
                return form && clsDynamicWindow::FindControl(form, row.cancel) ? XvfbDisplay::WindowOf(*form)
                                                                               : 0;
            };
            log.push_back(label + ": destroyed");
            Clock::time_point destroyedAt{};
            Window target = 0;
            ScriptedSteps destroy;
            destroy.Then(
                "dialog shown", [&] { return (target = shown()) != 0; },
                [&] {
                    if (row.menu) {
                        gui::CurrentBackend().DrawnMenuLabels.clear();
                        XvfbDisplay::Click(*clsDynamicWindow::FindControl(
                            dynamic_cast<clsDynamicWindow*>(gui::ActiveForm()), row.menu));
                    }
                },
                true);
            destroy.Then(
                "menu drawn", [&] { return !row.menu || !gui::CurrentBackend().DrawnMenuLabels.empty(); },
                [&] {
                    XDestroyWindow(XvfbDisplay::display, target);
                    XSync(XvfbDisplay::display, False);
                    destroyedAt = Clock::now();
                });
            destroy.Start([] {});
            std::string answer = row.call();
            const auto took = Clock::now() - destroyedAt;
            destroy.Stop();
            std::fprintf(stderr, "%s answered: %s\n", label.c_str(), answer.c_str());
            check(destroy.StoppedAt.empty(), label + ": stopped at " + destroy.StoppedAt);
            check(answer == "ERROR: " + std::string(row.name) + ": " +
                                "The window was destroyed by another program while it was shown.",
                  label + ": " + answer);
            check(took < std::chrono::seconds(10), label + ": answered late");
            // The next call shows its window, which takes the user's Cancel.
            log.push_back(label + ": next call");
            ScriptedSteps cancel;
            cancel.Then(
                "shown again", [&] { return shown() != 0; },
                [&row] {
                    XvfbDisplay::Click(*clsDynamicWindow::FindControl(
                        dynamic_cast<clsDynamicWindow*>(gui::ActiveForm()), row.cancel));
                },
                true);
            cancel.Then(
                "closed", [&] { return shown() == 0; }, [] {});
            cancel.Start([] {});
            answer = row.call();
            cancel.Stop();
            check(cancel.StoppedAt.empty(), label + ": stopped at " + cancel.StoppedAt);
            check(answer == row.cancelled, label + ": " + answer);
        }
        std::fprintf(stderr, "all answered\n");
        std::fflush(stderr);
        _exit(0);
    };
    EXPECT_EXIT(host(), ::testing::ExitedWithCode(0), "all answered");
}

// The attachment's file system stops answering (its reads hang): Escape on the status window while the
// message goes out, and the time-out while the file is checked before the session, each give the host
// its thread back within seconds with their own answer, though the read is still held. Once the file
// answers again, the next send delivers it.
TEST_F(SendWithWindowsTest, EscapeAndTheTimeOutEndASendWhoseAttachmentReadHangs) {
    using Clock = std::chrono::steady_clock;
    StartServer({});
    const std::string path = (XvfbDisplay::sandbox / "stalled.bin").string();
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < (1 << 20); ++i) out.put(static_cast<char>(i * 7));
    }
    auto send = [&path] {
        clsMultiVar parameters;
        parameters.AddListText(UniString("To"), UniString("ann@example.test"), true);
        parameters.AddText(UniString("Subject"), UniString("Stalled"), true);
        fmx::DataHolder a1, a2, a3;
        fmx::LocaleHolder locale(1);
        fmx::TextHolder units;
        const std::u16string utf16(path.begin(), path.end());
        units->AssignUnicode(utf16.c_str());
        a1->SetAsText(*units, *locale, fmx::kDTText);
        fmx::ExprEnvHolder environment;
        hostsim::Host::CurrentEnvironment(environment.get());
        return Utf8(DoSendMessage(&parameters, &*a1, &*a2, &*a3, *environment).Text);
    };
    std::vector<std::string> log;
    {
        // Escape while the message goes out: its reads from 512 KiB on hang (past the first of the
        // encoding's large reads).
        smtptest::ReadStall stall(path, 512 << 10);
        Clock::time_point pressed{};
        ScriptedSteps steps;
        steps.Then(
            "status window shown while the attachment's read hangs",
            [&] { return gStatusWindow.Shown && gStatusWindow.Window && stall.Stalled(); },
            [&] {
                log.push_back("held");
                gui::Rect area = XvfbDisplay::ClientArea(*gStatusWindow.Window);
                XvfbDisplay::MoveTo({(area.Left + area.Right) / 2, (area.Top + area.Bottom) / 2});
                pressed = Clock::now();
                XvfbDisplay::Key(XK_Escape);
            });
        steps.Start([] {});
        Watchdog watchdog(240, log);
        const std::string answer = send();
        const Clock::time_point returned = Clock::now();
        steps.Stop();
        EXPECT_EQ(answer, "ERROR: SendMessage: SendOneEmail: Cancelled by the user.");
        EXPECT_EQ(steps.StoppedAt, "");
        EXPECT_TRUE(stall.Stalled()) << "the read is still held";
        EXPECT_LT(returned - pressed, std::chrono::seconds(3));
    }
    {
        // The time-out while the file is checked: its first read hangs.
        gPrefs.SetInteger(UniString("Timeout"), 2);
        smtptest::ReadStall stall(path, 0);
        const Clock::time_point start = Clock::now();
        Watchdog watchdog(240, log);
        const std::string answer = send();
        EXPECT_EQ(answer, "ERROR: SendMessage: CheckAttachments: Timed Out waiting for Thread to Respond.");
        EXPECT_TRUE(stall.Stalled()) << "the read is still held";
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2 + 2 + 4));
        gPrefs.SetInteger(UniString("Timeout"), 10);
    }
    {
        Watchdog watchdog(240, log);
        EXPECT_EQ(send(), "Email Sent Successfully.");
    }
    EXPECT_EQ(log, std::vector<std::string>{"held"});
    EXPECT_FALSE(gStatusWindow.Shown);
    server_->Finish();
    EXPECT_NE(ReadFile(mail_ + "/msg-1.eml").find("Subject: Stalled"), std::string::npos);
    EXPECT_NE(ReadFile(mail_ + "/msg-1.eml").find("stalled.bin"), std::string::npos);
}

// A send started while one of our modal forms runs (from a timer, as a host's timer may start one while
// the compose dialog or a message box waits for the user): its status window is the window that takes
// the user's input while it is up. A click on it and Escape, Escape alone, or the window manager's close
// (its message, or Alt+F4 under openbox) cancel the send; a click on the compose dialog and a key typed
// meanwhile change nothing there; the form beneath keeps what was typed in it, takes the keys again once
// the status window has gone, and answers as the user then says.
TEST_F(SendWithWindowsTest, TheStatusWindowOverAModalFormTakesTheUsersCancel) {
    enum class Stop { ClickAndEscape, Escape, WindowManagerClose, ClickAndAltF4 };
    struct Row {
        const char* name;
        bool compose;  // the compose dialog beneath, else a message box
        Stop stop;
        bool manager;  // under openbox
    };
    const Row rows[] = {
        {"compose dialog, a click on the status window and Escape", true, Stop::ClickAndEscape, false},
        {"compose dialog, the window manager's close", true, Stop::WindowManagerClose, false},
        {"message box, Escape", false, Stop::Escape, false},
        {"message box, the window manager's close", false, Stop::WindowManagerClose, false},
        {"openbox, compose dialog, a click on the status window and Escape", true, Stop::ClickAndEscape, true},
        {"openbox, compose dialog, a click on the status window and Alt+F4", true, Stop::ClickAndAltF4, true},
    };
    const std::string mailRoot = mail_;
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.manager && !XvfbDisplay::StartWindowManager()) {
            std::printf("Skipped: %s (openbox is not available)\n", row.name);
            continue;
        }
        struct ManagerStopped {
            bool started;
            ~ManagerStopped() {
                if (started) XvfbDisplay::StopWindowManager();
            }
        } managerStopped{row.manager};
        mail_ = mailRoot + "/" + std::to_string(++number);
        std::filesystem::create_directories(mail_);
        StartServer({"--hold-first"});
        std::vector<std::string> log;
        std::string nestedAnswer;
        clsDynamicWindow* form = nullptr;
        ScriptedSteps status;
        status.Then(
            "status window shown over the form while the server holds the message",
            [&] {
                return gStatusWindow.Shown && gStatusWindow.Window && std::filesystem::exists(mail_ + "/held") &&
                       XvfbDisplay::WindowOf(*gStatusWindow.Window) != 0;
            },
            [&] {
                log.push_back("held");
                // Input for the compose dialog beneath while the status window is up: none reaches it. (A
                // window manager hands a click on another window on only once it has focused that one, in
                // an order of its own: not under openbox.)
                if (row.compose && !row.manager) {
                    if (gui::Control* body = clsDynamicWindow::FindControl(form, 305)) XvfbDisplay::Click(*body);
                    XvfbDisplay::Key(XK_x);
                }
                gui::Rect area = XvfbDisplay::ClientArea(*gStatusWindow.Window);
                XvfbDisplay::MoveTo({(area.Left + area.Right) / 2, (area.Top + area.Bottom) / 2});
                if (row.stop == Stop::WindowManagerClose) {
                    CloseAsTheWindowManagerDoes(*gStatusWindow.Window);
                } else if (row.stop == Stop::Escape) {
                    XvfbDisplay::Key(XK_Escape);
                } else {
                    XvfbDisplay::Button(true);
                    XvfbDisplay::Button(false);
                }
            });
        if (row.stop == Stop::ClickAndEscape || row.stop == Stop::ClickAndAltF4)
            status.Then(
                "status window clicked",
                [&] {
                    // A window manager focuses the window it was clicked on (Alt+F4 closes the focused one).
                    if (!row.manager) return true;
                    return gStatusWindow.Window &&
                           XvfbDisplay::KeyboardWindow() == XvfbDisplay::WindowOf(*gStatusWindow.Window);
                },
                [&] {
                    if (row.stop == Stop::ClickAndAltF4)
                        XvfbDisplay::KeyWith(XK_Alt_L, XK_F4);
                    else
                        XvfbDisplay::Key(XK_Escape);
                });
        auto sendNested = [&] {
            status.Start([] {});
            nestedAnswer = SendMessageAnswer("Nested");
            status.Stop();
            log.push_back("nested send answered");
        };
        auto control = [&form](int id) { return clsDynamicWindow::FindControl(form, id); };
        auto subject = [&] { return dynamic_cast<gui::CustomEdit*>(control(301)); };
        auto focused = [](gui::Control* control) {
            return control && gui::CurrentBackend().ToolkitFocus() == control;
        };
        ScriptedSteps steps;
        if (row.compose) {
            ThenComposeShown(steps, form);
            steps.Then("Subject focused", [&] { return focused(subject()); },
                       [] {
                           XvfbDisplay::Key(XK_a);
                           XvfbDisplay::Key(XK_b);
                       });
            steps.Then("typed", [&] { return subject()->Text() == u"ab"; }, sendNested);
            steps.Then("status window gone, Subject focused again",
                       [&] { return !gStatusWindow.Shown && focused(subject()); },
                       [] { XvfbDisplay::Key(XK_c); });
            steps.Then("typed after", [&] { return subject()->Text() == u"abc"; },
                       [&] { XvfbDisplay::Click(*control(200)); });
        } else {
            steps.Then(
                "message box shown",
                [&] {
                    form = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
                    return form && control(dmbOK) && XvfbDisplay::WindowOf(*form) != 0;
                },
                sendNested);
            steps.Then("status window gone", [&] { return !gStatusWindow.Shown && gui::ActiveForm() == form; },
                       [&] { XvfbDisplay::Click(*control(dmbOK)); });
        }
        // The click on Send or OK is handled before the walk ends (later on a busy machine).
        steps.Then("form answered", [&] { return gui::ActiveForm() != form; }, [] {});
        // A walk that stopped ends the form (its Cancel), so that the expectations say where.
        steps.Start([&] {
            if (form && gui::ActiveForm() == form)
                if (gui::Control* cancel = control(row.compose ? 201 : dmbCancel)) XvfbDisplay::Click(*cancel);
        });
        {
            Watchdog watchdog(240, log);
            if (row.compose) {
                EXPECT_EQ(ShowMessageDialogAnswer(), "Email Sent Successfully.");
            } else {
                EXPECT_EQ(DWMessageDialog(UniString("Beneath"), 2, UniString(), nullptr, UniString(), 0), dmbOK);
            }
        }
        steps.Stop();
        EXPECT_EQ(steps.StoppedAt, "");
        EXPECT_EQ(status.StoppedAt, "");
        // The message's data went out before the cancel: the answer says that it may have been sent.
        EXPECT_EQ(nestedAnswer.rfind("ERROR: SendMessage: SendOneEmail: Cancelled by the user.", 0), 0u)
            << nestedAnswer;
        EXPECT_EQ(log, (std::vector<std::string>{"held", "nested send answered"}));
        EXPECT_FALSE(gStatusWindow.Shown);
        server_->Finish();
        // The held message was not taken; the compose dialog's is the first the server stored.
        const std::string stored = ReadFile(mail_ + "/msg-1.eml");
        if (row.compose) {
            EXPECT_NE(stored.find("Subject: abc\r\n"), std::string::npos) << stored;
        } else {
            EXPECT_EQ(stored, "");
        }
        server_.reset();
    }
    // The next send with no modal form beneath: its status window takes the input from no other window of
    // the toolkit (one of the host's, here a modeless form with a button), which is clicked meanwhile.
    mail_ = mailRoot + "/modeless";
    std::filesystem::create_directories(mail_);
    StartServer({"--hold-first"});
    gui::Form other(0);
    other.SetCaption(u"Another window");
    other.SetClientSize(200, 60);
    auto* button = new gui::Button;
    button->SetParent(&other);
    button->SetCaption(u"Press");
    button->SetBounds(10, 10, 100, 24);
    int clicks = 0;
    button->OnClick = [&clicks](gui::Control*) { ++clicks; };
    other.Show();
    ScriptedSteps steps;
    steps.Then(
        "status window shown beside another window while the server holds the message",
        [&] {
            return gStatusWindow.Shown && gStatusWindow.Window && std::filesystem::exists(mail_ + "/held") &&
                   XvfbDisplay::WindowOf(*gStatusWindow.Window) != 0 && XvfbDisplay::WindowOf(other) != 0;
        },
        [&] { XvfbDisplay::Click(*button); });
    // The keys follow the focus to the other window (no window manager gives it to the status window on a
    // click): the close ends the send.
    steps.Then("the other window's button clicked", [&clicks] { return clicks == 1; },
               [] { CloseAsTheWindowManagerDoes(*gStatusWindow.Window); });
    steps.Start([] {
        // A walk that stopped ends the send.
        if (gStatusWindow.Shown && gStatusWindow.Window) CloseAsTheWindowManagerDoes(*gStatusWindow.Window);
    });
    std::vector<std::string> log;
    std::string answer;
    {
        Watchdog watchdog(240, log);
        answer = SendMessageAnswer("Beside");
    }
    steps.Stop();
    EXPECT_EQ(steps.StoppedAt, "");
    EXPECT_EQ(answer.rfind("ERROR: SendMessage: SendOneEmail: Cancelled by the user.", 0), 0u) << answer;
    EXPECT_EQ(clicks, 1);
}

}  // namespace

// An Escape the user typed into the compose dialog just before a send started from a timer showed its
// status window over it is the compose dialog's: it cancels the dialog (once the send is done), not the
// send, whose status window was not there when the key was pressed.
TEST_F(SendWithWindowsTest, AnEscapeTypedIntoTheFormBeforeTheStatusWindowCameIsTheForms) {
    StartServer({"--hold-first-until-release"});
    std::vector<std::string> log;
    std::string nestedAnswer;
    clsDynamicWindow* form = nullptr;
    auto subject = [&form] {
        return dynamic_cast<gui::CustomEdit*>(clsDynamicWindow::FindControl(form, 301));
    };
    ScriptedSteps steps;
    ThenComposeShown(steps, form);
    steps.Then(
        "Subject focused", [&] { return subject() && gui::CurrentBackend().ToolkitFocus() == subject(); },
        [&] {
            XvfbDisplay::Key(XK_Escape);
            ScriptedSteps status;
            status.Then(
                "status window shown while the server holds the message",
                [&] {
                    return gStatusWindow.Shown && gStatusWindow.Window &&
                           std::filesystem::exists(mail_ + "/held") &&
                           XvfbDisplay::WindowOf(*gStatusWindow.Window) != 0;
                },
                [&] {
                    log.push_back("held");
                    std::ofstream(mail_ + "/release").close();
                });
            status.Start([&] { std::ofstream(mail_ + "/release").close(); });
            nestedAnswer = SendMessageAnswer("Nested");
            status.Stop();
            if (!status.StoppedAt.empty()) log.push_back("stopped at " + status.StoppedAt);
            log.push_back("nested send answered");
        });
    steps.Start([&] {
        if (form && gui::ActiveForm() == form)
            if (gui::Control* cancel = clsDynamicWindow::FindControl(form, 201)) XvfbDisplay::Click(*cancel);
    });
    std::string answer;
    {
        Watchdog watchdog(240, log);
        answer = ShowMessageDialogAnswer();
    }
    steps.Stop();
    EXPECT_EQ(steps.StoppedAt, "");
    EXPECT_EQ(nestedAnswer, "Email Sent Successfully.");
    EXPECT_EQ(answer, "Message Dialog was Cancelled.");
    EXPECT_EQ(log, (std::vector<std::string>{"held", "nested send answered"}));
    server_->Finish();
    EXPECT_NE(ReadFile(mail_ + "/msg-1.eml").find("Subject: Nested"), std::string::npos);
}

// Under a window manager, a send's status window shown over the compose dialog stays above it when the
// user clicks the dialog (which takes no input meanwhile): its Cancel is not hidden beneath the dialog.
TEST_F(SendWithWindowsTest, TheStatusWindowOverAModalFormStaysAboveItWhenTheFormIsClicked) {
    if (!XvfbDisplay::StartWindowManager()) GTEST_SKIP() << "openbox is not available";
    struct ManagerStopped {
        ~ManagerStopped() { XvfbDisplay::StopWindowManager(); }
    } managerStopped;
    StartServer({"--hold-first-until-release"});
    std::vector<std::string> log;
    std::string nestedAnswer;
    clsDynamicWindow* form = nullptr;
    auto control = [&form](int id) { return clsDynamicWindow::FindControl(form, id); };
    auto index = [](Window window) {
        const Window top = XvfbDisplay::TopLevelOf(window);
        const auto mapped = XvfbDisplay::MappedTopWindows();
        for (size_t i = 0; i < mapped.size(); ++i)
            if (mapped[i].first == top) return static_cast<int>(i);
        return -1;
    };
    Window marker = 0;
    ScriptedSteps status;
    status.Then(
        "status window framed over the dialog while the server holds the message",
        [&] {
            if (!gStatusWindow.Shown || !gStatusWindow.Window || !std::filesystem::exists(mail_ + "/held"))
                return false;
            const Window window = XvfbDisplay::WindowOf(*gStatusWindow.Window);
            return window != 0 && XvfbDisplay::TopLevelOf(window) != window &&
                   XvfbDisplay::FrameExtentsSet(window);
        },
        [&] {
            // A point of the dialog well away from the status window (and its frame).
            const gui::Rect dialog = XvfbDisplay::ClientArea(*form);
            const gui::Rect over = XvfbDisplay::ClientArea(*gStatusWindow.Window);
            gui::Point point{dialog.Left + 4, dialog.Top + 4};
            if (point.X >= over.Left - 40 && point.X < over.Right + 40 && point.Y >= over.Top - 60 &&
                point.Y < over.Bottom + 40)
                point = {dialog.Left + 4, dialog.Bottom - 4};
            XvfbDisplay::MoveTo(point);
            XvfbDisplay::Button(true);
            XvfbDisplay::Button(false);
            // The window manager answers this after it handled the click.
            marker = XvfbDisplay::RequestFrameExtents();
        });
    status.Then(
        "the window manager handled the click", [&] { return XvfbDisplay::FrameExtentsSet(marker); },
        [&] {
            const int above = index(XvfbDisplay::WindowOf(*gStatusWindow.Window));
            const int beneath = index(XvfbDisplay::WindowOf(*form));
            log.push_back(above > beneath ? "status window above" : "status window beneath");
            std::ofstream(mail_ + "/release").close();
        });
    ScriptedSteps steps;
    ThenComposeShown(steps, form);
    steps.Then(
        "Subject focused", [&] { return gui::CurrentBackend().ToolkitFocus() == control(301); },
        [&] {
            form->SetObjectText(301, UniString("Beneath"));
            status.Start([&] { std::ofstream(mail_ + "/release").close(); });
            nestedAnswer = SendMessageAnswer("Nested");
            status.Stop();
            log.push_back("nested send answered");
        });
    steps.Then(
        "status window gone", [&] { return !gStatusWindow.Shown && gui::ActiveForm() == form; },
        [&] { XvfbDisplay::Click(*control(200)); });
    steps.Then("dialog answered", [&] { return gui::ActiveForm() != form; }, [] {});
    steps.Start([&] {
        if (form && gui::ActiveForm() == form)
            if (gui::Control* cancel = control(201)) XvfbDisplay::Click(*cancel);
    });
    {
        Watchdog watchdog(240, log);
        EXPECT_EQ(ShowMessageDialogAnswer(), "Email Sent Successfully.");
    }
    steps.Stop();
    if (marker) XDestroyWindow(XvfbDisplay::display, marker);
    EXPECT_EQ(steps.StoppedAt, "");
    EXPECT_EQ(status.StoppedAt, "");
    EXPECT_EQ(nestedAnswer, "Email Sent Successfully.");
    EXPECT_EQ(log, (std::vector<std::string>{"status window above", "nested send answered"}));
}
