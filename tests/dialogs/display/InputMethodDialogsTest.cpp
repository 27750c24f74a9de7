// The dialogs typed in through a real input method: ibus over XIM with its Hangul engine, in a D-Bus
// session of its own on the suite's Xvfb display. "gksrmf" on the keys composes "한글": "한" is committed
// at the fifth key and "글" is still being composed after the last, so each row shows whether the
// syllable still in the input method reaches its own field when the user moves on by Tab, by a click on
// another field, or by a click on Send or OK. The program's own locale stays "C", as a host's that never
// set one; the user's is C.UTF-8.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "PeerProcess.h"
#include "functions/SendMessageHandler.h"
#include "functions/ShowMessageDialogHandler.h"
#include "host/clsPluginVars.h"
#include "hostsim/Host.h"
#include "message/clsSMTPEmail.h"
#include "os/CrashGuard.h"
#include "os/SystemCodePage.h"
#include "protocol/StatusSink.h"
#include "support/FolderEntries.h"
#include "support/LazyLibrary.h"
#include "support/ScopedEnvironment.h"
#include "windows/DialogServices.h"
#include "windows/clsDynamicWindow.h"
#include "windows/clsNewCfgDlg.h"
#include "windows/clsSimpleEmailDialogHelper.h"
#include "windows/clsStatusWindow.h"

// Last: Xlib's macros must not reach the other headers.
#include "ClipboardOwner.h"
#include "DialogDisplayTest.h"
#include "gui/Backend.h"
#include "gui/FltkBackendImpl.h"
#include "gui/Timer.h"

// A connection's own range of resource ids (the windows it makes).
#include <X11/Xlibint.h>
#undef min
#undef max

// The toolkit's connection (null until it opens the display), its hidden window, and its input context.
extern Display* fl_display;
extern Window fl_message_window;
extern XIC fl_xim_ic;

namespace {

// ibus-daemon serving XIM with one engine on (Hangul unless told), and the D-Bus session it runs on.
class IbusSession {
public:
    // "" once the input method is announced on the display with `engine` on; else why it is not.
    static std::string Start(const std::string& engine = "hangul") {
        for (const std::string& program : {std::string("/usr/bin/ibus-daemon"), std::string("/usr/bin/ibus"),
                                           std::string("/usr/bin/dbus-daemon"), "/usr/libexec/ibus-engine-" + engine})
            if (access(program.c_str(), X_OK) != 0) return program + " is not installed";
        // Hangul from the first key, without the switch key.
        std::filesystem::path settings = XvfbDisplay::sandbox / "glib-2.0" / "settings";
        std::filesystem::create_directories(settings);
        std::ofstream keyfile(settings / "keyfile");
        keyfile << "[org/freedesktop/ibus/engine/hangul]\ndisable-latin-mode=true\n";
        // An engine with no keyboard layout of its own: the command that sets it would answer a failure
        // (it has no layout to switch to) unless the system's layout is kept.
        if (engine != "hangul") keyfile << "[desktop/ibus/general]\nuse-system-keyboard-layout=true\n";
        keyfile.close();
        environment.Set("GSETTINGS_BACKEND", "keyfile");
        environment.Set("NO_AT_BRIDGE", "1");
        environment.Set("XMODIFIERS", "@im=ibus");
        environment.Unset("LC_ALL");
        environment.Set("LC_CTYPE", "C.UTF-8");

        int printed[2];
        if (pipe(printed) != 0) return "no pipe for the bus's address";
        bus = Spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(printed[1])},
                    printed[1]);
        close(printed[1]);
        std::string line = ReadLine(printed[0]);
        close(printed[0]);
        if (line.empty()) return "the session bus did not start";
        environment.Set("DBUS_SESSION_BUS_ADDRESS", line);
        address = line;

        daemon = Spawn({"/usr/bin/ibus-daemon", "--xim", "--panel=disable", "--replace"}, -1);
        // The daemon announces itself when it is ready; the engine is set through it.
        for (int tries = 0; tries < 300; ++tries) {
            if (Announced() && Run({"/usr/bin/ibus", "engine", engine})) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return "ibus-daemon did not come up on the display within a minute";
    }
    static pid_t Daemon() { return daemon; }
    // The input method's XIM bridge for this session, or 0. The daemon starts it, but it need not stay
    // the daemon's child (it may be re-parented to init or a subreaper): it is known by the session bus it
    // was started on, which is this session's own.
    static pid_t Bridge() {
        if (address.empty()) return 0;
        const std::string mine = "DBUS_SESSION_BUS_ADDRESS=" + address;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // "pid (comm) state ppid ..."
            const auto open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            if (line.substr(open + 1, close - open - 1) != "ibus-x11") continue;
            std::ifstream environ(entry.path() / "environ", std::ios::binary);
            for (std::string variable; std::getline(environ, variable, '\0');)
                if (variable == mine) return static_cast<pid_t>(std::stoi(line));
        }
        return 0;
    }
    // The daemon ends as asked (SIGTERM), with its bridge.
    static void Quit() {
        if (daemon <= 0) return;
        kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
        daemon = 0;
    }
    // Quit, and the bridge, which ends after the daemon, waited for (bounded) until its server's selection
    // has no owner: for another input method to serve in its place. A call that opened its input method
    // meanwhile would find ibus still serving and see it go later (and take the input method up again).
    static void QuitForAnother() {
        Quit();
        for (int tries = 0; tries < 300 && XvfbDisplay::display && Announced(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    static void Stop() {
        // The daemon's engines end with it, and one may still write its user data into the sandbox as it
        // goes (the pinyin engine does): their ends are waited for (bounded), before the sandbox goes.
        std::vector<int> engines;
        for (pid_t engine : ChildrenOf(daemon))
            if (int fd = static_cast<int>(syscall(SYS_pidfd_open, engine, 0)); fd >= 0) engines.push_back(fd);
        for (pid_t* child : {&daemon, &bus}) {
            if (*child > 0) {
                kill(*child, SIGTERM);
                waitpid(*child, nullptr, 0);
            }
            *child = 0;
        }
        for (int fd : engines) {
            pollfd ended{fd, POLLIN, 0};
            poll(&ended, 1, 10000);
            close(fd);
        }
        environment.Restore();
    }

private:
    // The processes whose parent is `parent` (none for 0).
    static std::vector<pid_t> ChildrenOf(pid_t parent) {
        std::vector<pid_t> children;
        if (parent <= 0) return children;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // "pid (comm) state ppid ..."
            const auto close = line.rfind(')');
            int ppid = 0;
            char state = 0;
            if (close == std::string::npos || std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
            if (ppid == parent) children.push_back(static_cast<pid_t>(std::stoi(line)));
        }
        return children;
    }
    // A child that dies with the test program; its output goes to the sandbox's ibus.log, but for the
    // descriptor `keep`.
    static pid_t Spawn(const std::vector<std::string>& args, int keep) {
        std::string log = (XvfbDisplay::sandbox / "ibus.log").string();
        pid_t child = fork();
        if (child != 0) return child;
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        for (int fd = 3; fd < 256; ++fd)
            if (fd != keep) close(fd);
        execv(argv[0], argv.data());
        _exit(127);
    }
    static bool Run(const std::vector<std::string>& args) {
        pid_t child = Spawn(args, -1);
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // A line from `fd` within 30 seconds ("" when none came).
    static std::string ReadLine(int fd) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (char ch = 0;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return "";
            if (read(fd, &ch, 1) != 1) return "";
            if (ch == '\n') return line;
            line += ch;
        }
    }
    // The root window's list of input method servers names ibus.
    static bool Announced() {
        Display* display = XvfbDisplay::display;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "XIM_SERVERS", False), 0,
                               64, False, XA_ATOM, &type, &format, &count, &after, &data) != Success)
            return false;
        bool named = false;
        for (unsigned long i = 0; data && format == 32 && i < count; ++i) {
            const Atom atom = reinterpret_cast<Atom*>(data)[i];
            char* name = XGetAtomName(display, atom);
            // A server that went away may leave its name behind: the selection has an owner while it serves.
            named = named || (name && std::string(name) == "@server=ibus" && XGetSelectionOwner(display, atom) != None);
            if (name) XFree(name);
        }
        if (data) XFree(data);
        return named;
    }
    static inline pid_t bus = 0, daemon = 0;
    // The session bus's address ("" until it started).
    static inline std::string address;
    static inline test_support::ScopedEnvironment environment;
    friend class Fcitx5Session;
};

// fcitx5 serving XIM with its Hangul engine on from the first key, on the D-Bus session of IbusSession
// (whose daemon has quit). One process: it is its own XIM server.
class Fcitx5Session {
public:
    // "" once the input method is announced on the display with Hangul loaded; else why it is not.
    static std::string Start() {
        for (const char* program : {"/usr/bin/fcitx5", "/usr/share/fcitx5/addon/xim.conf",
                                    "/usr/share/fcitx5/addon/hangul.conf"})
            if (access(program, R_OK) != 0) return std::string(program) + " is not installed";
        std::filesystem::path settings = XvfbDisplay::sandbox / "fcitx5";
        std::filesystem::create_directories(settings);
        std::ofstream(settings / "profile") << "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=hangul\n"
                                               "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n"
                                               "[Groups/0/Items/1]\nName=hangul\nLayout=\n"
                                               "[GroupOrder]\n0=Default\n";
        std::ofstream(settings / "config") << "[Behavior]\nActiveByDefault=True\nShareInputState=All\n";
        environment.Set("XMODIFIERS", "@im=fcitx");
        // Its engines load after it announces itself: the log says when Hangul has.
        const std::size_t loaded = Said("Loaded addon hangul");
        daemon = IbusSession::Spawn({"/usr/bin/fcitx5", "--replace", "--disable=wayland,waylandim,classicui"}, -1);
        for (int tries = 0; tries < 300; ++tries) {
            if (Said("Loaded addon hangul") > loaded && Announced()) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return "fcitx5 did not come up on the display within a minute";
    }
    static pid_t Process() { return daemon; }
    // Ends as asked (SIGTERM).
    static void Quit() {
        if (daemon <= 0) return;
        kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
        daemon = 0;
    }
    static void Stop() {
        if (daemon > 0) {
            kill(daemon, SIGKILL);
            waitpid(daemon, nullptr, 0);
        }
        daemon = 0;
        environment.Restore();
    }

private:
    static std::size_t Said(const std::string& what) {
        std::ifstream in(XvfbDisplay::sandbox / "ibus.log");
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) count += line.find(what) != std::string::npos;
        return count;
    }
    static bool Announced() {
        Display* display = XvfbDisplay::display;
        Atom server = XInternAtom(display, "@server=fcitx", False);
        return XGetSelectionOwner(display, server) != None;
    }
    static inline pid_t daemon = 0;
    static inline test_support::ScopedEnvironment environment;
};

class InputMethodDialogsTest : public DialogDisplayTest {
protected:
    static void SetUpTestSuite() {
        DialogDisplayTest::SetUpTestSuite();
        if (XvfbDisplay::display) unavailable = IbusSession::Start();
    }
    static void TearDownTestSuite() {
        IbusSession::Stop();
        DialogDisplayTest::TearDownTestSuite();
    }
    void SetUp() override {
        DialogDisplayTest::SetUp();
        if (IsSkipped()) return;
        if (!unavailable.empty()) GTEST_SKIP() << "No input method to type with: " << unavailable;
    }

    static void TypeHangul() {
        for (KeySym key : {XK_g, XK_k, XK_s, XK_r, XK_m, XK_f}) XvfbDisplay::Key(key);
    }
    std::string Text(int id) {
        auto* edit = dynamic_cast<gui::CustomEdit*>(clsDynamicWindow::FindControl(window, id));
        return edit ? os::SystemCodePage::FromWide(edit->Text()) : std::string("?");
    }
    bool Focused(int id) { return gui::CurrentBackend().ToolkitFocus() == clsDynamicWindow::FindControl(window, id); }
    void Click(int id) { XvfbDisplay::Click(*clsDynamicWindow::FindControl(window, id)); }
    bool Shown(const char* file) {
        window = dynamic_cast<clsDynamicWindow*>(gui::ActiveForm());
        return window && XvfbDisplay::Screenshot(XvfbDisplay::ClientArea(*window), file) > 3;
    }
    // After the last step: a window still open is cancelled, so that the run ends. The last step's
    // click on Send or OK may first wait for the input method to commit what it holds, a round trip
    // that takes its time on a busy machine: the window gets as long to close on it as any step of
    // the walk gets to come true (a walk whose end may leave the window open asks for less).
    void CancelLeftOver(int ticks = 600) {
        if (++ticksAfterLastStep < ticks) return;
        if (window && gui::ActiveForm() == window) {
            if (gui::Control* cancel = clsDynamicWindow::FindControl(window, 201)) XvfbDisplay::Click(*cancel);
            cancelledLeftOver = true;
        }
    }

    // Types into the configuration dialog's From Name and clicks OK: the From preference then.
    UniString FromNameTypedAndOK() {
        return FromNameCall([&](ScriptedSteps& steps) {
            steps.Then("name focused", [&] { return Focused(316); }, [] { TypeHangul(); });
            steps.Then("name composed", [&] { return Text(316) == "한"; }, [&] { Click(200); });
        });
    }
    // The configuration dialog, its From Name cleared and clicked, then the steps `then` adds (the last
    // one answers it): the From preference then.
    UniString FromNameCall(const std::function<void(ScriptedSteps&)>& then) {
        gPrefs.SetText(UniString("Host"), UniString("smtp.example.org"));
        gPrefs.SetText(UniString("From"), UniString("\"Jo Doe\" <jo@example.org>"));
        ScriptedSteps steps;
        steps.Then("shown", [&] { return Shown("configuration-input-method.ppm"); },
                   [&] {
                       window->SetObjectText(316, UniString());
                       Click(316);
                   },
                   true);
        then(steps);
        ticksAfterLastStep = 0;
        steps.Start([&] { CancelLeftOver(); });
        clsNewCfgDlg sink;
        ShowConfigDialog(&sink, UniString("Basics"));
        steps.Stop();
        window = nullptr;
        EXPECT_EQ(steps.StoppedAt, "");
        EXPECT_TRUE(sink.OKPressed);
        return gPrefs.GetText(UniString("From"), UniString());
    }

    static inline std::string unavailable;
    // fcitx5 in ibus's place (why not, when it cannot start), and ibus back after it.
    static std::string Fcitx5InsteadOfIbus() {
        IbusSession::QuitForAnother();
        return Fcitx5Session::Start();
    }
    static void IbusBack() {
        Fcitx5Session::Stop();
        IbusSession::Stop();
        if (XvfbDisplay::display && unavailable.empty()) unavailable = IbusSession::Start();
    }
    struct IbusBackAtTheEnd {
        ~IbusBackAtTheEnd() { IbusBack(); }
    };
    clsDynamicWindow* window = nullptr;
    int ticksAfterLastStep = 0;
    // The last window was cancelled here, not by the user's own last step.
    bool cancelledLeftOver = false;
    std::vector<std::string> log;
};

// The compose dialog: Subject committed by Tab, the body by a click on Subject, Subject again by a
// click on Send.
TEST_F(InputMethodDialogsTest, ComposeDialogKeepsWhatWasComposed) {
    ScriptedSteps steps;
    steps.Then("shown", [&] { return Shown("compose-input-method.ppm"); },
               [&] {
                   window->SetObjectText(306, UniString("jo@example.org"));
                   Click(301);
               },
               true);
    steps.Then("subject focused", [&] { return Focused(301); }, [] { TypeHangul(); });
    steps.Then("subject composed", [&] { return Text(301) == "한"; }, [] { XvfbDisplay::Key(XK_Tab); });
    steps.Then("tabbed on", [&] { return !Focused(301); },
               [&] {
                   log.push_back("tab: " + Text(301));
                   Click(305);
               });
    steps.Then("body focused", [&] { return Focused(305); }, [] { TypeHangul(); });
    steps.Then("body composed", [&] { return Text(305) == "한"; }, [&] { Click(301); });
    steps.Then("subject clicked", [&] { return Focused(301); },
               [&] {
                   log.push_back("click: " + Text(305) + " | " + Text(301));
                   window->SetObjectText(301, UniString());
                   TypeHangul();
               });
    steps.Then("subject composed again", [&] { return Text(301) == "한"; }, [&] { Click(200); });
    steps.Start([&] { CancelLeftOver(); });
    clsSMTPEmail message;
    const bool sent = RunSimpleEmailDialog(&message, nullptr, nullptr, nullptr);
    steps.Stop();
    EXPECT_EQ(steps.StoppedAt, "");
    EXPECT_TRUE(sent);
    EXPECT_EQ(log, (std::vector<std::string>{"tab: 한글", "click: 한글 | 한글"}));
    EXPECT_EQ(message.OwnSubject, UniString(u"한글"));
}

// The configuration dialog: From Name committed by a click on OK.
TEST_F(InputMethodDialogsTest, ConfigurationDialogKeepsWhatWasComposed) {
    EXPECT_EQ(FromNameTypedAndOK(), UniString(u"\"한글\" <jo@example.org>"));
}

// The display's server restarted between two calls (and the input method with it, on the new one): the
// next dialog opens the input method on the new connection.
TEST_F(InputMethodDialogsTest, TheInputMethodComesBackWithTheDisplay) {
    EXPECT_EQ(FromNameTypedAndOK(), UniString(u"\"한글\" <jo@example.org>"));
    IbusSession::Stop();
    ASSERT_TRUE(XvfbDisplay::RestartServer());
    const std::string again = IbusSession::Start();
    if (!again.empty()) GTEST_SKIP() << "No input method on the new display: " << again;
    EXPECT_EQ(FromNameTypedAndOK(), UniString(u"\"한글\" <jo@example.org>"));
}

// ibus's pinyin engine: the letters are held in the input method as pinyin until a candidate is chosen
// (space takes the first), and nothing shows in the field meanwhile. "nihao" and space put the first
// candidate in the field; "zaijian" is then still pinyin when the user clicks on: Send, another field
// (then Send), or the configuration dialog's OK. Each row: what was typed is in the field, the sent
// Subject or the saved name, the pinyin converted or as typed (with the user's own corrections), never
// dropped.
enum class Dialog { Compose, Configuration };
struct PinyinRow {
    const char* name;
    Dialog dialog;
    const char* pinyin;    // typed after the first candidate; '\b' is BackSpace
    bool otherFieldFirst;  // a click on another field before the click that closes
};

class PinyinDialogsTest : public InputMethodDialogsTest, public ::testing::WithParamInterface<PinyinRow> {
protected:
    static void SetUpTestSuite() {
        DialogDisplayTest::SetUpTestSuite();
        if (XvfbDisplay::display) unavailable = IbusSession::Start("libpinyin");
    }
    static void Type(const char* keys) {
        for (const char* c = keys; *c; ++c) XvfbDisplay::Key(*c == '\b' ? XK_BackSpace : static_cast<KeySym>(*c));
    }
    // Whether `text` holds what was typed: the first candidate, then "zaijian" as typed or converted.
    bool Kept(const std::string& text) const {
        return text == converted + "zaijian" || text == converted + "再见";
    }
    // Types into `field` and clicks on, as the row says: the dialog's answer.
    bool TypedAndClicked(int field, int other, const PinyinRow& row) {
        ScriptedSteps steps;
        steps.Then("shown", [&] { return Shown("pinyin-input-method.ppm"); },
                   [&] {
                       if (row.dialog == Dialog::Compose) window->SetObjectText(306, UniString("jo@example.org"));
                       window->SetObjectText(field, UniString());
                       Click(field);
                   },
                   true);
        steps.Then("focused", [&] { return Focused(field); }, [] { Type("nihao "); });
        steps.Then("converted", [&] { return !Text(field).empty(); },
                   [&] {
                       converted = Text(field);
                       Type(row.pinyin);
                       Click(row.otherFieldFirst ? other : 200);
                   });
        if (row.otherFieldFirst)
            steps.Then("other field", [&] { return Focused(other); },
                       [&] {
                           clicked = Text(field);
                           Click(200);
                       });
        ticksAfterLastStep = 0;
        steps.Start([&] { CancelLeftOver(); });
        bool answered = false;
        if (row.dialog == Dialog::Compose) {
            answered = RunSimpleEmailDialog(message.get(), nullptr, nullptr, nullptr);
        } else {
            clsNewCfgDlg sink;
            ShowConfigDialog(&sink, UniString("Basics"));
            answered = sink.OKPressed;
        }
        steps.Stop();
        window = nullptr;
        EXPECT_EQ(steps.StoppedAt, "");
        return answered;
    }

    std::unique_ptr<clsSMTPEmail> message;
    std::string converted, clicked;
};

TEST_P(PinyinDialogsTest, UnconvertedPinyinIsKept) {
    const PinyinRow& row = GetParam();
    Watchdog dog(90, log);
    std::string saved;
    // The host's connection is kept from the tests before, whose input method went away: the first call
    // may find that out and go on with plain keys; the next one takes up the pinyin engine.
    for (int call = 0; call < 2 && (call == 0 || converted.find("nihao") != std::string::npos); ++call) {
        if (row.dialog == Dialog::Compose) {
            message = std::make_unique<clsSMTPEmail>();
            ASSERT_TRUE(TypedAndClicked(301, 305, row));
            saved = os::SystemCodePage::FromWide(message->OwnSubject.ToWideString().Units());
        } else {
            gPrefs.SetText(UniString("Host"), UniString("smtp.example.org"));
            gPrefs.SetText(UniString("From"), UniString("\"Jo Doe\" <jo@example.org>"));
            ASSERT_TRUE(TypedAndClicked(316, 309, row));
            const std::string from =
                os::SystemCodePage::FromWide(gPrefs.GetText(UniString("From"), UniString()).ToWideString().Units());
            const std::string address = " <jo@example.org>";
            saved = from.size() > address.size() + 2 && from.front() == '"'
                        ? from.substr(1, from.size() - address.size() - 2)
                        : from;
        }
    }
    // The engine composed (no plain letters went in): the first candidate is what the user chose.
    EXPECT_FALSE(converted.empty());
    EXPECT_EQ(converted.find("nihao"), std::string::npos) << converted;
    EXPECT_TRUE(Kept(saved)) << saved;
    if (row.otherFieldFirst) {
        EXPECT_TRUE(Kept(clicked)) << "in the field after the click on another: " << clicked;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pinyin, PinyinDialogsTest,
    ::testing::Values(PinyinRow{"ComposeSend", Dialog::Compose, "zaijian", false},
                      PinyinRow{"ComposeOtherFieldThenSend", Dialog::Compose, "zaijian", true},
                      PinyinRow{"ConfigurationOKAfterACorrection", Dialog::Configuration, "zaijiann\b", false}),
    [](const ::testing::TestParamInfo<PinyinRow>& info) { return std::string(info.param.name); });

// The input method stops serving at each moment of a dialog's life, in every way it can: its daemon
// restarted or quit, its XIM bridge killed or stopped (SIGSTOP, as one that hangs). The host keeps its
// connection from one call to the next. Each row: the dialog answers (OK) within its bound, what was
// typed before the fault is in the saved name, and the next call shows its window and answers too.
// HangDaemon: ibus-daemon stopped, its XIM bridge alive (it answers what it holds itself, and waits for
// the daemon on the rest: a new input context, a key).
enum class Fault { Restart, Quit, Kill, Hang, HangDaemon };
enum class Moment { BetweenCalls, WhileOpen, WhileComposing, BeforeFirstWindow, BeforeSend, DuringSend };
enum class Engine { Ibus, Fcitx5 };
struct FaultRow {
    const char* name;
    Fault fault;
    Moment moment;
    Engine engine = Engine::Ibus;
};

// Rows that each name their input method: fcitx5 serves in ibus's place for its rows, and ibus serves again
// after every row (each row starts with an input method that serves).
template <typename Row>
class InputMethodRowsTest : public InputMethodDialogsTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        InputMethodDialogsTest::SetUp();
        if (this->IsSkipped() || this->GetParam().engine != Engine::Fcitx5) return;
        if (std::string why = Fcitx5InsteadOfIbus(); !why.empty())
            GTEST_SKIP() << "No fcitx5 to type with: " << why;
    }
    void TearDown() override {
        IbusBack();
        InputMethodDialogsTest::TearDown();
    }
};

class InputMethodFaultsTest : public InputMethodRowsTest<FaultRow> {
protected:
    void TearDown() override {
        if (stopped > 0) kill(stopped, SIGCONT);
        stopped = 0;
        InputMethodRowsTest::TearDown();
    }
    void Inject(Fault fault) {
        log.push_back("fault");
        if (GetParam().engine == Engine::Fcitx5) return InjectFcitx5(fault);
        switch (fault) {
            case Fault::Restart:
                IbusSession::Stop();
                restarted = IbusSession::Start();
                break;
            case Fault::Quit:
                IbusSession::Quit();
                break;
            case Fault::HangDaemon: {
                const pid_t server = IbusSession::Daemon();
                ASSERT_GT(server, 0) << "no ibus-daemon of this session to stop";
                kill(server, SIGSTOP);
                stopped = server;
                break;
            }
            case Fault::Kill:
            case Fault::Hang: {
                // A row whose fault was never injected would pass for nothing.
                const pid_t bridge = IbusSession::Bridge();
                ASSERT_GT(bridge, 0) << "no XIM bridge of this session's ibus to fault";
                if (fault == Fault::Kill) {
                    kill(bridge, SIGKILL);
                } else {
                    kill(bridge, SIGSTOP);
                    stopped = bridge;
                }
                break;
            }
        }
    }
    // fcitx5 is its own XIM server: the process itself is killed or stopped.
    void InjectFcitx5(Fault fault) {
        switch (fault) {
            case Fault::Restart:
                Fcitx5Session::Stop();
                restarted = Fcitx5Session::Start();
                break;
            case Fault::Quit:
                Fcitx5Session::Quit();
                break;
            case Fault::Kill:
                if (pid_t server = Fcitx5Session::Process(); server > 0) kill(server, SIGKILL);
                break;
            case Fault::Hang:
            case Fault::HangDaemon:
                if (pid_t server = Fcitx5Session::Process(); server > 0) {
                    kill(server, SIGSTOP);
                    stopped = server;
                }
                break;
        }
    }
    // The configuration dialog: From Name cleared, typed into ("gksrm" then "f"; `between` runs after the
    // first five keys have shown), OK clicked. What the From preference holds then, and whether OK answered.
    std::string TypedAndOK(const std::function<void()>& atOpen, const std::function<void()>& between, bool* ok) {
        gPrefs.SetText(UniString("Host"), UniString("smtp.example.org"));
        gPrefs.SetText(UniString("From"), UniString("\"Jo Doe\" <jo@example.org>"));
        ScriptedSteps steps;
        steps.Then("shown", [&] { return Shown("configuration-input-method-fault.ppm"); },
                   [&] {
                       window->SetObjectText(316, UniString());
                       Click(316);
                   },
                   true);
        steps.Then("name focused", [&] { return Focused(316); },
                   [&] {
                       atOpen();
                       for (KeySym key : {XK_g, XK_k, XK_s, XK_r, XK_m}) XvfbDisplay::Key(key);
                   });
        // Hangul commits its first syllable at the fifth key; plain keys show at once.
        steps.Then("name typed", [&] { return Text(316).size() >= 3; },
                   [&] {
                       before = Text(316);
                       between();
                       XvfbDisplay::Key(XK_f);
                   });
        steps.Then("last key", [&] { return true; }, [&] { Click(200); });
        ticksAfterLastStep = 0;
        steps.Start([&] { CancelLeftOver(); });
        clsNewCfgDlg sink;
        ShowConfigDialog(&sink, UniString("Basics"));
        steps.Stop();
        window = nullptr;
        EXPECT_EQ(steps.StoppedAt, "");
        *ok = sink.OKPressed;
        return os::SystemCodePage::FromWide(gPrefs.GetText(UniString("From"), UniString()).ToWideString().Units());
    }

    pid_t stopped = 0;
    std::string restarted, before;
};

TEST_P(InputMethodFaultsTest, TheDialogAnswersAndKeepsWhatWasTyped) {
    const FaultRow& row = GetParam();
    // A host held past the bound ends the program here with what the row did (no hang of the suite).
    Watchdog dog(90, log);
    auto none = [] {};
    bool ok = false;
    if (row.moment == Moment::BetweenCalls) {
        // Typed through the input method, or as plain keys where the one before this row left none.
        const std::string first = TypedAndOK(none, none, &ok);
        EXPECT_TRUE(first == "\"한글\" <jo@example.org>" || first == "\"gksrmf\" <jo@example.org>") << first;
        EXPECT_TRUE(ok);
        Inject(row.fault);
    }
    const auto start = std::chrono::steady_clock::now();
    std::string from = TypedAndOK([&] { if (row.moment == Moment::WhileOpen) Inject(row.fault); },
                                  [&] { if (row.moment == Moment::WhileComposing) Inject(row.fault); }, &ok);
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(ok) << from;
    // What the field held before the fault is kept (the syllable then composed may go with the input method).
    EXPECT_NE(from.find(before), std::string::npos) << "typed before the fault: " << before << "; saved: " << from;
    EXPECT_FALSE(before.empty());
    // The user's steps take a few seconds; the input method's part of it is bounded at a few more.
    EXPECT_LT(took.count(), 25) << from;
    // The next call shows its window and answers.
    ok = false;
    from = TypedAndOK(none, none, &ok);
    EXPECT_TRUE(ok) << from;
    EXPECT_NE(from, "\"\" <jo@example.org>");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InputMethodFaultsTest,
    ::testing::Values(FaultRow{"RestartedBetweenCalls", Fault::Restart, Moment::BetweenCalls},
                      FaultRow{"QuitBetweenCalls", Fault::Quit, Moment::BetweenCalls},
                      FaultRow{"KilledBetweenCalls", Fault::Kill, Moment::BetweenCalls},
                      FaultRow{"HungBetweenCalls", Fault::Hang, Moment::BetweenCalls},
                      FaultRow{"RestartedWhileOpen", Fault::Restart, Moment::WhileOpen},
                      FaultRow{"KilledWhileOpen", Fault::Kill, Moment::WhileOpen},
                      FaultRow{"HungWhileOpen", Fault::Hang, Moment::WhileOpen},
                      FaultRow{"QuitWhileComposing", Fault::Quit, Moment::WhileComposing},
                      FaultRow{"KilledWhileComposing", Fault::Kill, Moment::WhileComposing},
                      FaultRow{"HungWhileComposing", Fault::Hang, Moment::WhileComposing},
                      FaultRow{"DaemonHungBetweenCalls", Fault::HangDaemon, Moment::BetweenCalls},
                      FaultRow{"DaemonHungWhileOpen", Fault::HangDaemon, Moment::WhileOpen}),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// The same faults with fcitx5 over XIM, between two calls and while the dialog is open.
INSTANTIATE_TEST_SUITE_P(
    FaultsFcitx5, InputMethodFaultsTest,
    ::testing::Values(FaultRow{"RestartedBetweenCalls", Fault::Restart, Moment::BetweenCalls, Engine::Fcitx5},
                      FaultRow{"QuitBetweenCalls", Fault::Quit, Moment::BetweenCalls, Engine::Fcitx5},
                      FaultRow{"KilledBetweenCalls", Fault::Kill, Moment::BetweenCalls, Engine::Fcitx5},
                      FaultRow{"HungBetweenCalls", Fault::Hang, Moment::BetweenCalls, Engine::Fcitx5},
                      FaultRow{"RestartedWhileOpen", Fault::Restart, Moment::WhileOpen, Engine::Fcitx5},
                      FaultRow{"QuitWhileOpen", Fault::Quit, Moment::WhileOpen, Engine::Fcitx5},
                      FaultRow{"KilledWhileOpen", Fault::Kill, Moment::WhileOpen, Engine::Fcitx5},
                      FaultRow{"HungWhileOpen", Fault::Hang, Moment::WhileOpen, Engine::Fcitx5}),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// Before the first window of the process: the host's first call opens the display and the input method
// that has just stopped serving. A process of its own (a display and an input method of its own, the
// toolkit not yet opened); it ends with the number of the first check that failed.
class InputMethodFirstWindowFaultsTest : public InputMethodFaultsTest {};

TEST_P(InputMethodFirstWindowFaultsTest, TheFirstWindowShowsAndAnswers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto host = [this] {
        Watchdog dog(90, log);
        auto check = [this](bool ok, int number, const std::string& what) {
            if (ok) return;
            std::fprintf(stderr, "check %d failed: %s\n", number, what.c_str());
            std::fflush(stderr);
            _exit(10 + number);
        };
        check(!fl_display, 1, "the toolkit was open before the first call");
        Inject(GetParam().fault);
        auto none = [] {};
        bool ok = false;
        const auto start = std::chrono::steady_clock::now();
        std::string from = TypedAndOK(none, none, &ok);
        const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        check(ok, 2, "the first dialog did not answer OK: " + from);
        // Typed through the input method, or as plain keys.
        check(from == "\"한글\" <jo@example.org>" || from == "\"gksrmf\" <jo@example.org>", 3, from);
        check(took.count() < 25, 4, std::to_string(took.count()) + " s");
        ok = false;
        from = TypedAndOK(none, none, &ok);
        check(ok && from != "\"\" <jo@example.org>", 5, "the next dialog: " + from);
        if (stopped > 0) kill(stopped, SIGCONT);
        IbusSession::Stop();
        std::fprintf(stderr, "both dialogs answered\n");
        std::fflush(stderr);
        _exit(0);
    };
    EXPECT_EXIT(host(), ::testing::ExitedWithCode(0), "both dialogs answered");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InputMethodFirstWindowFaultsTest,
    ::testing::Values(FaultRow{"RestartedBeforeFirstWindow", Fault::Restart, Moment::BeforeFirstWindow},
                      FaultRow{"KilledBeforeFirstWindow", Fault::Kill, Moment::BeforeFirstWindow},
                      FaultRow{"HungBeforeFirstWindow", Fault::Hang, Moment::BeforeFirstWindow}),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// aiosmtpd on loopback, holding each message it is sent until the test releases it, and writing each it
// took into a folder of the sandbox; with the plug-in's state for sends (the host's makers of messages).
class HeldMailSink {
public:
    void Start(const std::string& name) {
        hostsim::Host::Instance().Reset();
        savedMakers = gPluginVarsMakers;
        gPluginVarsMakers.MakeEmail = [] { return new clsSMTPEmail; };
        gPluginVarsMakers.FreeEmail = [](clsSMTPEmail* email) { delete email; };
        gPluginVars = new clsPluginVars;
        mail = (XvfbDisplay::sandbox / ("mail-" + name)).string();
        std::filesystem::create_directories(mail);
        server = std::make_unique<integration::PeerProcess>(
            "../../integration/mail_sink.py", std::vector<std::string>{mail, "--hold-each-until-release"});
    }
    void Stop() {
        if (!gPluginVars) return;
        delete gPluginVars;  // also shuts the SMTP controller's worker down
        gPluginVars = nullptr;
        gPluginVarsMakers = savedMakers;
        server.reset();
        SetStatusSink(nullptr);
        hostsim::Host::Instance().Reset();
    }
    // The next send goes to it: its number.
    int Next() {
        gPrefs.SetText(UniString("Host"), UniString("127.0.0.1"));
        gPrefs.SetInteger(UniString("Port"), server->Port());
        gPrefs.SetInteger(UniString("Timeout"), 10);
        return ++sends;
    }
    bool Held(int number) const { return std::filesystem::exists(mail + "/held-" + std::to_string(number)); }
    void Release(int number) const { std::ofstream(mail + "/release-" + std::to_string(number)).close(); }
    // What Python's reader reads in the n-th message the server took ("" when none): `expression` of the
    // message `m`, printed.
    std::string Read(int number, const std::string& expression) const {
        const std::string file = mail + "/msg-" + std::to_string(number) + ".eml";
        if (!std::filesystem::exists(file)) return "";
        const std::string command = std::string(DOVRANE_PYTHON) +
                                    " -c 'import sys, email, email.policy; m = email.message_from_binary_file("
                                    "open(sys.argv[1], \"rb\"), policy=email.policy.default); sys.stdout.write(" +
                                    expression + ")' '" + file + "'";
        std::string text;
        if (FILE* out = popen(command.c_str(), "r")) {
            for (int ch; (ch = std::fgetc(out)) != EOF;) text += static_cast<char>(ch);
            pclose(out);
        }
        return text;
    }

private:
    stcPluginVarsMakers savedMakers;
    std::string mail;
    std::unique_ptr<integration::PeerProcess> server;
    int sends = 0;
};

// A send and its status window (aiosmtpd on loopback holds each message until the status window was seen
// on the display): the input method stops serving after a dialog and before the send, or while the status
// window is shown. Each row: the send answers within its bound, truly (sent: the server holds the
// message), the name typed in the dialog before the fault is in that message, and the next send shows its
// status window and goes out.
class InputMethodSendFaultsTest : public InputMethodFaultsTest {
protected:
    void SetUp() override {
        InputMethodFaultsTest::SetUp();
        if (IsSkipped()) return;
        sink.Start(GetParam().name);
    }
    void TearDown() override {
        sink.Stop();
        InputMethodFaultsTest::TearDown();
    }

    // A send to ann@example.test; `atShown` runs once its status window is on the display while the server
    // holds the message, which the server then takes. The answer, and whether the window was seen.
    std::string Send(const std::function<void()>& atShown, bool* seen) {
        const int number = sink.Next();
        *seen = false;
        ScriptedSteps steps;
        steps.Then("status window shown while the server holds the message",
                   [&] {
                       clsDynamicWindow* status = gStatusWindow.Window;
                       return gStatusWindow.Shown && status && XvfbDisplay::WindowOf(*status) &&
                              sink.Held(number);
                   },
                   [&] {
                       *seen = true;
                       atShown();
                       sink.Release(number);
                   });
        steps.Start([] {});
        clsMultiVar parameters;
        parameters.AddListText(UniString("To"), UniString("ann@example.test"), true);
        parameters.AddText(UniString("Subject"), UniString("Status"), true);
        fmx::DataHolder a1, a2, a3;
        fmx::ExprEnvHolder environment;
        hostsim::Host::CurrentEnvironment(environment.get());
        const std::string answer =
            DoSendMessage(&parameters, &*a1, &*a2, &*a3, *environment).Text.ToAnsiString(ucsUTF8).Bytes();
        steps.Stop();
        return answer;
    }
    // The sender's name of the n-th message the server took, as Python's reader reads it ("" when none).
    std::string SenderName(int number) { return sink.Read(number, "m[\"From\"].addresses[0].display_name"); }

    HeldMailSink sink;
};

TEST_P(InputMethodSendFaultsTest, TheSendAnswersTrulyAndKeepsWhatWasTyped) {
    const FaultRow& row = GetParam();
    Watchdog dog(120, log);
    auto none = [] {};
    bool ok = false;
    const std::string from = TypedAndOK(none, none, &ok);
    ASSERT_TRUE(ok) << from;
    // The name typed, through the input method or as plain keys.
    const std::string name = from.substr(1, from.find('"', 1) - 1);
    ASSERT_TRUE(name == "한글" || name == "gksrmf") << from;
    if (row.moment == Moment::BeforeSend) Inject(row.fault);
    bool seen = false;
    const auto start = std::chrono::steady_clock::now();
    std::string answer = Send(
        [&] {
            if (row.moment != Moment::DuringSend) return;
            Inject(row.fault);
            // The user clicks into the status window: the keyboard comes to it.
            XvfbDisplay::Click(*clsDynamicWindow::FindControl(gStatusWindow.Window, 101));
        },
        &seen);
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(answer, "Email Sent Successfully.");
    EXPECT_TRUE(seen);
    EXPECT_LT(took.count(), 25);
    EXPECT_EQ(SenderName(1), name);
    // The next send shows its status window and goes out.
    answer = Send(none, &seen);
    EXPECT_EQ(answer, "Email Sent Successfully.");
    EXPECT_TRUE(seen);
    EXPECT_EQ(SenderName(2), name);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InputMethodSendFaultsTest,
    ::testing::Values(FaultRow{"RestartedBeforeSend", Fault::Restart, Moment::BeforeSend},
                      FaultRow{"KilledBeforeSend", Fault::Kill, Moment::BeforeSend},
                      FaultRow{"HungBeforeSend", Fault::Hang, Moment::BeforeSend},
                      FaultRow{"RestartedDuringSend", Fault::Restart, Moment::DuringSend},
                      FaultRow{"QuitDuringSend", Fault::Quit, Moment::DuringSend},
                      FaultRow{"KilledDuringSend", Fault::Kill, Moment::DuringSend},
                      FaultRow{"HungDuringSend", Fault::Hang, Moment::DuringSend}),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// The input method stops answering for a while and then answers again, as one does on a loaded desktop
// (its XIM bridge stopped with SIGSTOP, resumed with SIGCONT): shorter or longer than the bound on an
// exchange, from a moment of the dialog (while keys are typed, at the click into another field, at OK)
// until a later moment (in the same window, in the next window, between two calls), repeated in one
// process. The keys are digits (which the Hangul engine and plain keys type alike) and Home, after a
// Hangul syllable in some rows (the first digit commits it); one row has no stall and answers each window
// by Return, a key the input method hands back like the others. Each row checks that every call answers
// OK with exactly the keys typed, each in the field it was typed in.
// KeysAndOK: the input method stops after the click into From Email, and Home, "45" and OK go to it
// stopped (keys it took and never answered when the click at OK asks for its composition).
// Idle: it stops once the window is shown and From Name clicked, before any key; in the same window the
// keys are typed once it answers again. Escape: it stops after the keys and Escape goes to it stopped:
// the window ends as cancelled (nothing saved) by that Escape, once, and the next window is not touched.
// Send and KeysAndSend: a send through the compose dialog (to aiosmtpd on loopback), Subject and body
// typed; the input method stops once the body's keys show, or at once after them (keys it has not
// answered), and Send is clicked. Resumed in the next window is in the send's status window. The
// message holds exactly what was typed in each field.
// Box: From Email invalid at OK, so that a message box takes the keyboard, is answered by Return and
// gives it back to From Email, which is then set right and typed into; the input method stops at the
// click on OK, before the box takes the keyboard (none stops in a row of no length: the keyboard goes
// to the box and back with the input method serving).
enum class StallAt { Typing, Click, OK, KeysAndOK, Never, Idle, Escape, Send, KeysAndSend, Box };
enum class ResumeIn { SameWindow, NextWindow, BetweenCalls };
// A stall while a syllable is composed, short of the 2 s bound by enough for the input method's own
// answers after it to come within the bound on a loaded machine (after a second's stall they did not
// always: the keys then went in plain, as the bound intends).
constexpr std::chrono::milliseconds kShortWhileComposing{500};

struct StallRow {
    const char* name;
    StallAt at;
    std::chrono::milliseconds length;
    ResumeIn resume;
    int episodes;
    Engine engine = Engine::Ibus;
    // Run only with DOVRANE_IM_STALLS=all: still loses or moves a key at times.
    bool keyLostAtTimes = false;
    // The keys typed into From Name ('|': the stall while typing) and the name they type: digits alike
    // through the Hangul engine and as plain keys; letters before them compose a syllable the digit commits.
    const char* nameKeys = "12|3";
    const char* typed = "123";
    // OK by Return (the window closes on a key the input method hands back) instead of a click.
    bool okByReturn = false;
    // The name in a call with a stall when the input method is given up, also accepted there. A stall as
    // long as the bound while a syllable is composed: the click into From Email waits for the input
    // method's answers to the keys before it and gives it up when none comes within the bound; the keys it
    // held, those of the syllable too, go into From Name as plain keys, in order ("gks123"). On a machine
    // so slow that the host reaches the click more than a second into the stall, the input method answers
    // within that wait and composes `typed`. The next call has it again.
    const char* typedInAStall = nullptr;
    // What From Name shows before the click when its last keys are still being composed (the click
    // commits them).
    const char* shownWhileComposing = nullptr;
    // OK is clicked once From Name is typed (its last keys still composed), From Email left as set.
    bool okAfterName = false;
};

class InputMethodStallsTest : public InputMethodDialogsTest, public ::testing::WithParamInterface<StallRow> {
protected:
    void SetUp() override {
        InputMethodDialogsTest::SetUp();
        if (IsSkipped()) return;
        if (GetParam().engine == Engine::Fcitx5) {
            if (std::string why = Fcitx5InsteadOfIbus(); !why.empty())
                GTEST_SKIP() << "No fcitx5 to type with: " << why;
        }
        if (Sends()) sink.Start(std::string(GetParam().name) + (GetParam().engine == Engine::Fcitx5 ? "-fcitx5" : ""));
    }
    void TearDown() override {
        Resume();
        sink.Stop();
        IbusBack();
        InputMethodDialogsTest::TearDown();
    }
    bool Sends() const { return GetParam().at == StallAt::Send || GetParam().at == StallAt::KeysAndSend; }
    pid_t Server() {
        return GetParam().engine == Engine::Fcitx5 ? Fcitx5Session::Process() : IbusSession::Bridge();
    }
    void Stall() {
        log.push_back("stall");
        stopped = Server();
        ASSERT_GT(stopped, 0) << "no input method server to stop";
        kill(stopped, SIGSTOP);
        stalledAt = std::chrono::steady_clock::now();
        // In the same window: resumed once due, also while the host's thread waits inside Xlib for it.
        if (resumer.joinable()) resumer.join();
        if (GetParam().resume == ResumeIn::SameWindow)
            resumer = std::thread([server = stopped, length = GetParam().length] {
                std::this_thread::sleep_for(length);
                kill(server, SIGCONT);
            });
    }
    void Resume() {
        if (resumer.joinable()) resumer.join();
        if (stopped <= 0) return;
        log.push_back("resume");
        kill(stopped, SIGCONT);
        stopped = 0;
    }
    // In the same window: once the stall has lasted its length.
    void ResumeWhenDue() {
        if (stopped > 0 && GetParam().resume == ResumeIn::SameWindow &&
            std::chrono::steady_clock::now() - stalledAt >= GetParam().length)
            Resume();
    }
    // One call: From Name cleared and typed "123", From Email set to "x@example.org", clicked, Home,
    // typed "45", OK; the input method stalled at the row's moment when `stall`. The From preference then.
    std::string Call(bool stall, bool* ok) {
        const StallRow& row = GetParam();
        gPrefs.SetText(UniString("Host"), UniString("smtp.example.org"));
        gPrefs.SetText(UniString("From"), UniString("\"Jo Doe\" <jo@example.org>"));
        auto due = [this](bool ready) {
            ResumeWhenDue();
            return ready;
        };
        ScriptedSteps steps;
        steps.Then("shown", [&] { return Shown("configuration-input-method-stall.ppm"); },
                   [&] {
                       if (row.resume == ResumeIn::NextWindow) Resume();
                       window->SetObjectText(316, UniString());
                       window->SetObjectText(309, UniString(row.at == StallAt::Box ? "x" : "x@example.org"));
                       Click(316);
                       if (stall && row.at == StallAt::Idle) Stall();
                   },
                   true);
        // Idle in the same window: nothing is typed until the input method answers again.
        const bool idleUntilResumed = stall && row.at == StallAt::Idle && row.resume == ResumeIn::SameWindow;
        steps.Then(
            "name focused", [&] { return due(Focused(316)) && (!idleUntilResumed || stopped <= 0); },
            [&] {
                for (const char* key = row.nameKeys; *key; ++key) {
                    if (*key != '|')
                        XvfbDisplay::Key(static_cast<KeySym>(*key));
                    else if (stall && row.at == StallAt::Typing)
                        Stall();
                }
            });
        std::string name;
        steps.Then("name typed",
                   [&] {
                       name = Text(316);
                       return due(name == row.typed || (stall && row.at == StallAt::Typing) ||
                                  (row.shownWhileComposing && name == row.shownWhileComposing));
                   },
                   [&] {
                       if (row.at == StallAt::Box) {
                           if (stall && row.length.count() > 0) Stall();
                           return Click(200);
                       }
                       if (row.okAfterName) return Click(200);
                       if (stall && row.at == StallAt::Click) Stall();
                       Click(309);
                       if (stall && row.at == StallAt::KeysAndOK) return;
                       XvfbDisplay::Key(XK_Home);
                       XvfbDisplay::Key(XK_4);
                       XvfbDisplay::Key(XK_5);
                   });
        if (row.at == StallAt::Box) {
            steps.Then(
                "box shown",
                [&] {
                    gui::Form* active = gui::ActiveForm();
                    gui::Control* focus = gui::CurrentBackend().ToolkitFocus();
                    return due(active && active != window && focus && focus->GetForm() == active);
                },
                [] { XvfbDisplay::Key(XK_Return); });
            steps.Then(
                "box answered",
                [&] {
                    // The keys typed next go to the dialog once the server has given it the keyboard.
                    return due(gui::ActiveForm() == window && Focused(309) &&
                               XvfbDisplay::KeyboardWindow() == XvfbDisplay::WindowOf(*window));
                },
                [&] {
                    window->SetObjectText(309, UniString("x@example.org"));
                    XvfbDisplay::Key(XK_Home);
                    XvfbDisplay::Key(XK_4);
                    XvfbDisplay::Key(XK_5);
                });
        }
        if (stall && row.at == StallAt::KeysAndOK) {
            steps.Then(
                "address focused", [&] { return due(Focused(309)); },
                [&] {
                    Stall();
                    XvfbDisplay::Key(XK_Home);
                    XvfbDisplay::Key(XK_4);
                    XvfbDisplay::Key(XK_5);
                    Click(200);
                });
        } else if (stall && row.at == StallAt::Escape) {
            steps.Then("address typed", [&] { return due(Text(309) == "45x@example.org"); },
                       [&] {
                           Stall();
                           XvfbDisplay::Key(XK_Escape);
                       });
        } else if (!row.okAfterName) {
            steps.Then(
                "address typed", [&] { return due(Text(309) == "45x@example.org" || stall); },
                [&] {
                    if (stall && row.at == StallAt::OK) Stall();
                });
            // A stall resumed in the same window: the window is answered after the input method answers
            // again.
            steps.Then(
                "resumed",
                [&] {
                    return due((!stall || row.resume != ResumeIn::SameWindow || stopped <= 0) &&
                               (row.at != StallAt::Box || Text(309) == "45x@example.org"));
                },
                [&] {
                    if (row.okByReturn)
                        XvfbDisplay::Key(XK_Return);
                    else
                        Click(200);
                });
        }
        ticksAfterLastStep = 0;
        cancelledLeftOver = false;
        steps.Start([&] {
            ResumeWhenDue();
            CancelLeftOver();
        });
        clsNewCfgDlg sink;
        ShowConfigDialog(&sink, UniString("Basics"));
        steps.Stop();
        window = nullptr;
        EXPECT_EQ(steps.StoppedAt, "") << "From Name held \"" << name << "\"";
        EXPECT_FALSE(cancelledLeftOver) << "the window's last step did not end it";
        *ok = sink.OKPressed;
        ResumeBetweenCalls();
        return os::SystemCodePage::FromWide(gPrefs.GetText(UniString("From"), UniString()).ToWideString().Units());
    }
    void ResumeBetweenCalls() {
        if (GetParam().resume != ResumeIn::BetweenCalls) return;
        // The call has returned: the input method answers while the host does not read its connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Resume();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // One send through the compose dialog: the recipient set, Subject clicked and typed "12", the body
    // clicked and typed "34", Send clicked; the input method stalled at Send when `stall`. The call's
    // answer, then the Subject and body of the message the server took, as Python's reader reads them.
    std::string Compose(bool stall, bool* ok) {
        const StallRow& row = GetParam();
        const int number = sink.Next();
        gPrefs.SetText(UniString("From"), UniString("\"Jo Doe\" <jo@example.org>"));
        auto due = [this](bool ready) {
            ResumeWhenDue();
            return ready;
        };
        auto typeAndSend = [this, stall] {
            if (stall) Stall();
            Click(200);
        };
        ScriptedSteps steps;
        steps.Then("shown", [&] { return Shown("compose-input-method-stall.ppm"); },
                   [&] {
                       window->SetObjectText(306, UniString("ann@example.test"));
                       Click(301);
                   },
                   true);
        steps.Then("subject focused", [&] { return due(Focused(301)); },
                   [] {
                       XvfbDisplay::Key(XK_1);
                       XvfbDisplay::Key(XK_2);
                   });
        steps.Then("subject typed", [&] { return due(Text(301) == "12"); }, [&] { Click(305); });
        steps.Then("body focused", [&] { return due(Focused(305)); },
                   [&] {
                       XvfbDisplay::Key(XK_3);
                       XvfbDisplay::Key(XK_4);
                       if (stall && row.at == StallAt::KeysAndSend) typeAndSend();
                   });
        if (!stall || row.at != StallAt::KeysAndSend)
            steps.Then("body typed", [&] { return due(Text(305) == "34"); }, typeAndSend);
        steps.Then("status window shown while the server holds the message",
                   [&] {
                       clsDynamicWindow* status = gStatusWindow.Window;
                       return due(gStatusWindow.Shown && status && XvfbDisplay::WindowOf(*status) &&
                                  sink.Held(number));
                   },
                   [&] {
                       if (row.resume == ResumeIn::NextWindow) Resume();
                       sink.Release(number);
                   });
        ticksAfterLastStep = 0;
        cancelledLeftOver = false;
        steps.Start([&] {
            ResumeWhenDue();
            CancelLeftOver();
        });
        clsMultiVar parameters;
        fmx::DataHolder a1, a2, a3;
        fmx::ExprEnvHolder environment;
        hostsim::Host::CurrentEnvironment(environment.get());
        const std::string answer =
            DoShowMessageDialog(&parameters, &*a1, &*a2, &*a3, *environment).Text.ToAnsiString(ucsUTF8).Bytes();
        steps.Stop();
        window = nullptr;
        EXPECT_EQ(steps.StoppedAt, "");
        EXPECT_FALSE(cancelledLeftOver) << "the window's last step did not end it";
        *ok = answer == "Email Sent Successfully.";
        ResumeBetweenCalls();
        return answer + " | " + sink.Read(number, "m[\"Subject\"] + \" | \" + m.get_body().get_content()");
    }

    pid_t stopped = 0;
    std::chrono::steady_clock::time_point stalledAt;
    std::thread resumer;
    HeldMailSink sink;
};

TEST_P(InputMethodStallsTest, EveryCallAnswersWithTheKeysInTheirFields) {
    const StallRow& row = GetParam();
    Watchdog dog(40 * (row.episodes + 1), log);
    for (int call = 0; call <= row.episodes; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        log.push_back("call " + std::to_string(call + 1));
        bool ok = false;
        if (Sends()) {
            const std::string sent = Compose(call < row.episodes, &ok);
            EXPECT_TRUE(ok) << sent;
            EXPECT_EQ(sent, "Email Sent Successfully. | 12 | 34\n");
            continue;
        }
        const bool stall = call < row.episodes;
        const std::string from = Call(stall, &ok);
        // A window escaped saves nothing.
        const bool escaped = stall && row.at == StallAt::Escape;
        EXPECT_EQ(ok, !escaped) << from;
        const std::string composed =
            "\"" + std::string(row.typed) + "\" <" + (row.okAfterName ? "" : "45") + "x@example.org>";
        if (escaped)
            EXPECT_EQ(from, "\"Jo Doe\" <jo@example.org>");
        else if (stall && row.typedInAStall)
            EXPECT_TRUE(from == "\"" + std::string(row.typedInAStall) + "\" <45x@example.org>" || from == composed)
                << from;
        else
            EXPECT_EQ(from, composed);
    }
}

// The rows that run: those that still lose or move a key at times only with DOVRANE_IM_STALLS=all (left
// out of the list otherwise, so that they cost nothing).
template <class Row>
std::vector<Row> Rows(std::initializer_list<Row> all) {
    const char* wanted = std::getenv("DOVRANE_IM_STALLS");
    const bool every = wanted && std::string(wanted) == "all";
    std::vector<Row> rows;
    for (const Row& row : all)
        if (every || !row.keyLostAtTimes) rows.push_back(row);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, InputMethodStallsTest,
    ::testing::ValuesIn(
        Rows({StallRow{"ShortWhileTyping", StallAt::Typing, std::chrono::milliseconds(1000),
                       ResumeIn::SameWindow, 2, Engine::Ibus},
              StallRow{"ShortAtAClick", StallAt::Click, std::chrono::milliseconds(1000), ResumeIn::SameWindow,
                       2, Engine::Ibus},
              StallRow{"LongWhileTypingResumedInTheSameWindow", StallAt::Typing,
                       std::chrono::milliseconds(3500), ResumeIn::SameWindow, 2},
              StallRow{"LongAtAClickResumedInTheNextWindow", StallAt::Click, std::chrono::milliseconds(3500),
                       ResumeIn::NextWindow, 2},
              StallRow{"LongWhileTypingResumedInTheNextWindow", StallAt::Typing,
                       std::chrono::milliseconds(3500), ResumeIn::NextWindow, 3},
              StallRow{"LongAtOKResumedBetweenCalls", StallAt::OK, std::chrono::milliseconds(3500),
                       ResumeIn::BetweenCalls, 3},
              StallRow{"LongAtKeysAndOKResumedBetweenCalls", StallAt::KeysAndOK,
                       std::chrono::milliseconds(3500), ResumeIn::BetweenCalls, 2},
              StallRow{"NoStallOKByReturn", StallAt::Never, std::chrono::milliseconds(0),
                       ResumeIn::SameWindow, 2, Engine::Ibus, false, "gks123", "한123", true},
              StallRow{"ShortWhileComposing", StallAt::Typing, kShortWhileComposing,
                       ResumeIn::SameWindow, 2, Engine::Ibus, false, "gk|s123", "한123"},
              StallRow{"AsLongAsTheBoundWhileComposing", StallAt::Typing, std::chrono::milliseconds(3000),
                       ResumeIn::SameWindow, 2, Engine::Ibus, false, "gk|s123", "한123", false, "gks123"},
              StallRow{"ShortWhileComposingAfterDigits", StallAt::Typing, kShortWhileComposing,
                       ResumeIn::SameWindow, 2, Engine::Ibus, false, "|12gk", "12하", false, nullptr, "12"},
              StallRow{"ShortWhileComposingAfterDigitsThenOK", StallAt::Typing, kShortWhileComposing,
                       ResumeIn::SameWindow, 2, Engine::Ibus, false, "|12gk", "12하", false, nullptr, "12", true},
              StallRow{"ShortWhileIdle", StallAt::Idle, std::chrono::milliseconds(1000), ResumeIn::SameWindow, 2},
              StallRow{"NoStallToABoxAndBack", StallAt::Box, std::chrono::milliseconds(0), ResumeIn::SameWindow, 2},
              StallRow{"ShortAtABox", StallAt::Box, std::chrono::milliseconds(1000), ResumeIn::SameWindow, 2},
              StallRow{"LongAtABoxResumedInTheNextWindow", StallAt::Box, std::chrono::milliseconds(3500),
                       ResumeIn::NextWindow, 2},
              StallRow{"LongWhileIdleResumedInTheSameWindow", StallAt::Idle, std::chrono::milliseconds(3500),
                       ResumeIn::SameWindow, 2},
              StallRow{"LongWhileIdleResumedInTheNextWindow", StallAt::Idle, std::chrono::milliseconds(3500),
                       ResumeIn::NextWindow, 2},
              StallRow{"LongWhileIdleResumedBetweenCalls", StallAt::Idle, std::chrono::milliseconds(3500),
                       ResumeIn::BetweenCalls, 2},
              StallRow{"ShortAtEscape", StallAt::Escape, std::chrono::milliseconds(1000), ResumeIn::SameWindow, 2},
              StallRow{"LongAtEscapeResumedInTheNextWindow", StallAt::Escape, std::chrono::milliseconds(3500),
                       ResumeIn::NextWindow, 3},
              StallRow{"LongAtEscapeResumedBetweenCalls", StallAt::Escape, std::chrono::milliseconds(3500),
                       ResumeIn::BetweenCalls, 2},
              StallRow{"ShortAtSend", StallAt::Send, std::chrono::milliseconds(1000), ResumeIn::SameWindow, 2},
              StallRow{"ShortAtKeysAndSend", StallAt::KeysAndSend, std::chrono::milliseconds(1000),
                       ResumeIn::SameWindow, 2},
              StallRow{"LongAtSendResumedInTheStatusWindow", StallAt::Send, std::chrono::milliseconds(3500),
                       ResumeIn::NextWindow, 2},
              StallRow{"LongAtKeysAndSendResumedInTheStatusWindow", StallAt::KeysAndSend,
                       std::chrono::milliseconds(3500), ResumeIn::NextWindow, 2},
              StallRow{"LongAtKeysAndSendResumedBetweenCalls", StallAt::KeysAndSend, std::chrono::milliseconds(3500),
                       ResumeIn::BetweenCalls, 2}})),
    [](const ::testing::TestParamInfo<StallRow>& info) { return std::string(info.param.name); });

// The same with fcitx5, its own XIM server.
INSTANTIATE_TEST_SUITE_P(
    StallsFcitx5, InputMethodStallsTest,
    ::testing::ValuesIn(
        Rows({StallRow{"ShortWhileTyping", StallAt::Typing, std::chrono::milliseconds(1000),
                       ResumeIn::SameWindow, 2, Engine::Fcitx5},
              StallRow{"ShortAtAClick", StallAt::Click, std::chrono::milliseconds(1000), ResumeIn::SameWindow,
                       2, Engine::Fcitx5},
              StallRow{"LongWhileTypingResumedInTheNextWindow", StallAt::Typing,
                       std::chrono::milliseconds(3500), ResumeIn::NextWindow, 2, Engine::Fcitx5},
              StallRow{"LongAtAClickResumedBetweenCalls", StallAt::Click, std::chrono::milliseconds(3500),
                       ResumeIn::BetweenCalls, 2, Engine::Fcitx5},
              StallRow{"ShortWhileComposing", StallAt::Typing, kShortWhileComposing,
                       ResumeIn::SameWindow, 2, Engine::Fcitx5, false, "gk|s123", "한123"},
              StallRow{"NoStallOKByReturn", StallAt::Never, std::chrono::milliseconds(0),
                       ResumeIn::SameWindow, 2, Engine::Fcitx5, false, "gks123", "한123", true},
              StallRow{"AsLongAsTheBoundWhileComposing", StallAt::Typing, std::chrono::milliseconds(3000),
                       ResumeIn::SameWindow, 2, Engine::Fcitx5, false, "gk|s123", "한123", false, "gks123"},
              // fcitx5 drops a syllable still being composed on the click's reset (here "하" of "12gk"):
              // it commits it on the key handed over before.
              StallRow{"ShortWhileComposingAfterDigits", StallAt::Typing, kShortWhileComposing,
                       ResumeIn::SameWindow, 2, Engine::Fcitx5, false, "|12gk", "12하", false, nullptr, "12"},
              StallRow{"ShortWhileComposingAfterDigitsThenOK", StallAt::Typing, kShortWhileComposing,
                       ResumeIn::SameWindow, 2, Engine::Fcitx5, false, "|12gk", "12하", false, nullptr, "12", true},
              StallRow{"ShortWhileIdle", StallAt::Idle, std::chrono::milliseconds(1000), ResumeIn::SameWindow, 2,
                       Engine::Fcitx5},
              StallRow{"LongWhileIdleResumedInTheNextWindow", StallAt::Idle, std::chrono::milliseconds(3500),
                       ResumeIn::NextWindow, 2, Engine::Fcitx5},
              StallRow{"ShortAtEscape", StallAt::Escape, std::chrono::milliseconds(1000), ResumeIn::SameWindow, 2,
                       Engine::Fcitx5},
              StallRow{"NoStallToABoxAndBack", StallAt::Box, std::chrono::milliseconds(0), ResumeIn::SameWindow, 2,
                       Engine::Fcitx5},
              StallRow{"LongAtABoxResumedInTheNextWindow", StallAt::Box, std::chrono::milliseconds(3500),
                       ResumeIn::NextWindow, 2, Engine::Fcitx5},
              StallRow{"LongAtEscapeResumedInTheNextWindow", StallAt::Escape, std::chrono::milliseconds(3500),
                       ResumeIn::NextWindow, 2, Engine::Fcitx5},
              StallRow{"LongAtEscapeResumedBetweenCalls", StallAt::Escape, std::chrono::milliseconds(3500),
                       ResumeIn::BetweenCalls, 2, Engine::Fcitx5},
              StallRow{"ShortAtKeysAndSend", StallAt::KeysAndSend, std::chrono::milliseconds(1000),
                       ResumeIn::SameWindow, 2, Engine::Fcitx5},
              StallRow{"LongAtKeysAndSendResumedInTheStatusWindow", StallAt::KeysAndSend,
                       std::chrono::milliseconds(3500), ResumeIn::NextWindow, 2, Engine::Fcitx5},
              StallRow{"LongAtSendResumedBetweenCalls", StallAt::Send, std::chrono::milliseconds(3500),
                       ResumeIn::BetweenCalls, 2, Engine::Fcitx5}})),
    [](const ::testing::TestParamInfo<StallRow>& info) { return std::string(info.param.name); });

// Openings of an input method by the plug-in, seen from a connection of the test's own: Xlib makes a
// 1x1 window at the top of the screen's tree for each server it asks (and one for the transport), on the
// connection it opens the input method for.
class OpeningsSeen {
public:
    OpeningsSeen() : display_(XOpenDisplay(DisplayString(XvfbDisplay::display))) {
        if (!display_) return;
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~OpeningsSeen() {
        if (display_) XCloseDisplay(display_);
    }
    OpeningsSeen(const OpeningsSeen&) = delete;
    OpeningsSeen& operator=(const OpeningsSeen&) = delete;
    // How many windows such as those `plugin` made since the last look (-1: nothing to look with).
    int Since(Display* plugin) {
        if (!display_ || !plugin) return -1;
        XSync(display_, False);
        int count = 0;
        XEvent event;
        while (XCheckTypedEvent(display_, CreateNotify, &event)) {
            const XCreateWindowEvent& made = event.xcreatewindow;
            count += (made.window & ~plugin->resource_mask) == plugin->resource_base && made.width == 1 &&
                     made.height == 1 && !made.override_redirect && made.window != fl_message_window;
        }
        return count;
    }

private:
    Display* display_;
};

// The input method's XIM bridge stops (SIGSTOP) after a first key went through it, and stays stopped for
// the rest of that window and for the whole next call. It is given up once, after the bound, and the
// keys go on as plain keys; it is not opened again while it does not answer (an opening would wait for it
// the whole bound, with the window frozen): the next call shows its window and takes its keys at once,
// with no opening made. Resumed while a window is shown, it is taken up in that window, and the keys
// typed then compose, as in the next call. (The times are printed, not checked: each wait is the bound's.)
TEST_F(InputMethodDialogsTest, AStoppedInputMethodIsNotOpenedAgainUntilItAnswers) {
    Watchdog dog(120, log);
    const pid_t bridge = IbusSession::Bridge();
    ASSERT_GT(bridge, 0) << "no XIM bridge of this session's ibus to stop";
    struct Resumed {
        pid_t stopped = 0;
        ~Resumed() {
            if (stopped > 0) kill(stopped, SIGCONT);
        }
    } resumed;
    OpeningsSeen openings;
    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    Clock::time_point start;
    long givenUp = 0, plainKey = 0, shownAfter = 0, nextKey = 0;
    // A step once From Name holds `text`: the time since the step before acted is kept in `took`.
    auto timed = [&](ScriptedSteps& steps, const char* name, std::string text, long& took,
                     std::function<void()> act) {
        steps.Then(
            name, [this, text] { return Text(316) == text; },
            [&, act] {
                took = since(start);
                start = Clock::now();
                act();
            });
    };
    int openedWhileStopped = 0;
    auto call = [&](const std::function<void(ScriptedSteps&)>& then) {
        return os::SystemCodePage::FromWide(FromNameCall(then).ToWideString().Units());
    };

    log.push_back("call 1");
    std::string from = call([&](ScriptedSteps& steps) {
        steps.Then("name focused", [&] { return Focused(316); }, [] { XvfbDisplay::Key(XK_1); });
        steps.Then("through the input method", [&] { return Text(316) == "1"; },
                   [&] {
                       log.push_back("stall");
                       kill(bridge, SIGSTOP);
                       resumed.stopped = bridge;
                       start = Clock::now();
                       XvfbDisplay::Key(XK_2);
                   });
        timed(steps, "given up", "12", givenUp, [] { XvfbDisplay::Key(XK_3); });
        timed(steps, "a plain key", "123", plainKey, [&] { Click(200); });
    });
    EXPECT_EQ(from, "\"123\" <jo@example.org>");

    // Given up, the input method was let go of (the toolkit made to let go of it too, within a short
    // bound): from here on, while it does not answer, nothing opens it again.
    log.push_back("call 2");
    openings.Since(fl_display);
    start = Clock::now();
    from = call([&](ScriptedSteps& steps) {
        steps.Then("name focused", [&] { return Focused(316); },
                   [&] {
                       shownAfter = since(start);
                       start = Clock::now();
                       XvfbDisplay::Key(XK_4);
                   });
        timed(steps, "a plain key", "4", nextKey, [&] { Click(200); });
    });
    EXPECT_EQ(from, "\"4\" <jo@example.org>");
    openedWhileStopped = openings.Since(fl_display);
    std::fprintf(stderr,
                 "given up after %ld ms; a plain key after %ld ms; the next call focused its field after %ld ms "
                 "and took a key after %ld ms; openings' windows in that call: %d\n",
                 givenUp, plainKey, shownAfter, nextKey, openedWhileStopped);
    EXPECT_EQ(openedWhileStopped, 0) << "the next call opened the input method again while it did not answer";

    // Resumed while the next window is shown: it is taken up in that window (it opens the input method
    // again), and the keys typed after that compose.
    log.push_back("call 3");
    from = call([&](ScriptedSteps& steps) {
        steps.Then("name focused", [&] { return Focused(316); },
                   [&] {
                       log.push_back("resume");
                       kill(bridge, SIGCONT);
                       resumed.stopped = 0;
                   });
        steps.Then("taken up", [&] { return openings.Since(fl_display) > 0; }, [] { TypeHangul(); });
        steps.Then("composed", [&] { return Text(316) == "한"; }, [&] { Click(200); });
    });
    EXPECT_EQ(from, "\"한글\" <jo@example.org>");

    log.push_back("call 4");
    EXPECT_EQ(FromNameTypedAndOK(), UniString(u"\"한글\" <jo@example.org>"));
}

}  // namespace

namespace {

// What the user does while the input method has stopped, besides typing into the field that has the
// keyboard: clicks back and forth between two fields, a double click, the window closed by the click (OK,
// Cancel), OK refused by a message box, the host calling in again from a timer. Each row is a script played
// into the configuration dialog (From Name cleared and focused, From Email "x@example.org"), the input
// method stopped at '|' and resumed by the clock after the row's length, also at about the bound (an
// answer that crosses the give-up). A plain call follows the row's calls: nothing the input method held
// reaches it.
// The script: a digit or lower-case letter is that key (g and k compose a Hangul syllable); H Home, E End,
// F Right, X Delete, R Return, S Shift+2 ('@'); N a click into From Name, A into From Email, D a double
// click into From Email, J and K a click into From Email with Shift and Control held, O a click on OK, C on
// Cancel; P the host's timer runs the toolkit's events itself; '~' waits until the input method runs again,
// '^' until a message box is shown, '_' until none is.
struct GestureRow {
    const char* name;
    Engine engine;
    std::chrono::milliseconds length;
    const char* script;
    // From Name and From Email at OK; no address: the window was cancelled (the preference is kept).
    const char* fromName;
    const char* address;
    int calls = 2;
    // Run only with DOVRANE_IM_STALLS=all: a row that still loses a key at times.
    bool keyLostAtTimes = false;
};
void PrintTo(const GestureRow& row, std::ostream* out) {
    *out << row.name;
}

class InputMethodStallGesturesTest : public InputMethodRowsTest<GestureRow> {
protected:
    void TearDown() override {
        if (resumer.joinable()) resumer.join();
        InputMethodRowsTest::TearDown();
    }
    void Stall() {
        const pid_t server =
            GetParam().engine == Engine::Fcitx5 ? Fcitx5Session::Process() : IbusSession::Bridge();
        ASSERT_GT(server, 0) << "no input method server to stop";
        if (resumer.joinable()) resumer.join();
        log.push_back("stall");
        stalled = true;
        kill(server, SIGSTOP);
        resumer = std::thread([this, server, length = GetParam().length] {
            std::this_thread::sleep_for(length);
            kill(server, SIGCONT);
            stalled = false;
        });
    }
    void Play(const std::string& part) {
        static const std::map<char, KeySym> keys{
            {'H', XK_Home}, {'E', XK_End}, {'F', XK_Right}, {'X', XK_Delete}, {'R', XK_Return}};
        static const std::map<char, int> clicks{{'N', 316}, {'A', 309}, {'O', 200}, {'C', 201}};
        for (char one : part) {
            if (one == '|') {
                Stall();
            } else if (auto key = keys.find(one); key != keys.end()) {
                XvfbDisplay::Key(key->second);
            } else if (auto click = clicks.find(one); click != clicks.end()) {
                Click(click->second);
            } else if (one == 'S') {
                XvfbDisplay::KeyWith(XK_Shift_L, XK_2);
            } else if (one == 'J' || one == 'K') {
                const KeySym held = one == 'J' ? XK_Shift_L : XK_Control_L;
                XvfbDisplay::HoldKey(held, true);
                Click(309);
                XvfbDisplay::HoldKey(held, false);
            } else if (one == 'D') {
                Click(309);
                Click(309);
            } else if (one == 'P') {
                // Once what was played has reached the server.
                XSync(XvfbDisplay::display, False);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                for (int pass = 0; pass < 3; ++pass) gui::CurrentBackend().ProcessEvents();
            } else {
                XvfbDisplay::Key(static_cast<KeySym>(one));
            }
            // A key is known by its time: no two presses of one key in the same millisecond (no hand
            // does that; the server's clock counts milliseconds).
            XSync(XvfbDisplay::display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool Waited(char wait) {
        if (wait == '~') return !stalled;
        const bool box = gui::ActiveForm() && gui::ActiveForm() != window;
        return wait == '^' ? box : !box;
    }
    // One call played by `script`: the From preference then.
    std::string Call(const char* script, bool* ok) {
        gPrefs.SetText(UniString("Host"), UniString("smtp.example.org"));
        gPrefs.SetText(UniString("From"), UniString("\"Jo Doe\" <jo@example.org>"));
        ScriptedSteps steps;
        steps.Then(
            "shown", [&] { return Shown("configuration-input-method-gesture.ppm"); },
            [&] {
                window->SetObjectText(316, UniString());
                window->SetObjectText(309, UniString("x@example.org"));
                Click(316);
            },
            true);
        std::vector<std::pair<char, std::string>> parts{{'\0', ""}};
        for (const char* one = script; *one; ++one) {
            if (std::strchr("~^_", *one))
                parts.emplace_back(*one, "");
            else
                parts.back().second += *one;
        }
        steps.Then(
            "name focused", [&] { return Focused(316); }, [this, part = parts[0].second] { Play(part); });
        for (std::size_t i = 1; i < parts.size(); ++i)
            steps.Then(
                std::string("wait ") + parts[i].first, [this, wait = parts[i].first] { return Waited(wait); },
                [this, part = parts[i].second] { Play(part); });
        ticksAfterLastStep = 0;
        // What the fields held last; a message box still shown at the end (an address refused) is answered.
        std::string held;
        steps.Start([&] {
            if (gui::ActiveForm() == window) held = "\"" + Text(316) + "\" <" + Text(309) + ">";
            if (ticksAfterLastStep >= 100 && ticksAfterLastStep % 20 == 0 && Waited('^'))
                XvfbDisplay::Key(XK_Return);
            CancelLeftOver(200);
        });
        clsNewCfgDlg sink;
        ShowConfigDialog(&sink, UniString("Basics"));
        steps.Stop();
        window = nullptr;
        EXPECT_EQ(steps.StoppedAt, "") << held;
        *ok = sink.OKPressed;
        if (resumer.joinable()) resumer.join();
        log.push_back("the fields held " + held);
        return os::SystemCodePage::FromWide(
            gPrefs.GetText(UniString("From"), UniString()).ToWideString().Units());
    }

    std::atomic<bool> stalled{false};
    std::thread resumer;
};

TEST_P(InputMethodStallGesturesTest, EveryKeyGoesWhereTheUserPutIt) {
    const GestureRow& row = GetParam();
    Watchdog dog(40 * (row.calls + 1), log);
    const bool cancelled = std::string(row.address).empty();
    const std::string kept = "\"Jo Doe\" <jo@example.org>";
    int threads = 0, descriptors = 0;
    for (int call = 0; call <= row.calls; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        log.push_back("call " + std::to_string(call + 1));
        const bool plain = call == row.calls;
        bool ok = false;
        const std::string from = Call(plain ? "123AH45O" : row.script, &ok);
        if (plain)
            EXPECT_EQ(from, "\"123\" <45x@example.org>") << log.back();
        else
            EXPECT_EQ(from, cancelled ? kept : "\"" + std::string(row.fromName) + "\" <" + row.address + ">")
                << log.back();
        EXPECT_EQ(ok, plain || !cancelled) << log.back();
        // What a call keeps does not grow with their number.
        if (call == 1) {
            threads = test_support::EntriesOf("/proc/self/task");
            descriptors = test_support::EntriesOf("/proc/self/fd");
        }
    }
    if (row.calls > 2) {
        EXPECT_LE(test_support::EntriesOf("/proc/self/task"), threads);
        EXPECT_LE(test_support::EntriesOf("/proc/self/fd"), descriptors);
    }
}

using namespace std::chrono_literals;
INSTANTIATE_TEST_SUITE_P(
    StallGestures, InputMethodStallGesturesTest,
    ::testing::ValuesIn(Rows({
        GestureRow{"BackAndForth", Engine::Ibus, 1000ms, "12|3AH4NE6AH5~O", "1236", "54x@example.org"},
        GestureRow{"DoubleClick", Engine::Ibus, 1000ms, "12|3DH45~O", "123", "45x@example.org"},
        GestureRow{"OKWhileStopped", Engine::Ibus, 1000ms, "12|3AH45O", "123", "45x@example.org"},
        GestureRow{"CancelWhileStopped", Engine::Ibus, 1000ms, "12|3C", "", ""},
        GestureRow{"MessageBoxPastTheBound", Engine::Ibus, 3500ms, "123AHFX|O^~R_HFSO", "123",
                   "x@example.org"},
        GestureRow{"HostCallsInPastTheBound", Engine::Ibus, 3500ms, "12|3APH45~O", "123", "45x@example.org"},
        GestureRow{"AtTheBound", Engine::Ibus, 2000ms, "12|3AH45~O", "123", "45x@example.org", 3},
        GestureRow{"ManyCalls", Engine::Ibus, 0ms, "123AH45O", "123", "45x@example.org", 50},
        GestureRow{"BackAndForthFcitx5", Engine::Fcitx5, 1000ms, "12|3AH4NE6AH5~O", "1236",
                   "54x@example.org"},
        GestureRow{"CancelWhileStoppedFcitx5", Engine::Fcitx5, 1000ms, "12|3C", "", ""},
        GestureRow{"MessageBoxPastTheBoundFcitx5", Engine::Fcitx5, 3500ms, "123AHFX|O^~R_HFSO", "123",
                   "x@example.org"},
        GestureRow{"HostCallsInFcitx5", Engine::Fcitx5, 1000ms, "12|3APH45~O", "123", "45x@example.org"},
        GestureRow{"AtTheBoundFcitx5", Engine::Fcitx5, 2000ms, "12|3AH45~O", "123", "45x@example.org", 3},
        GestureRow{"JustPastTheBoundFcitx5", Engine::Fcitx5, 2050ms, "12|3AH45~O", "123", "45x@example.org",
                   3},
        GestureRow{"ManyCallsFcitx5", Engine::Fcitx5, 0ms, "123AH45O", "123", "45x@example.org", 50},
        // A syllable still composed when From Email is clicked with Shift or Control held: the input
        // method hands the modifier back while it composes.
        GestureRow{"ComposingAtAShiftClick", Engine::Ibus, 0ms, "12gkJH45O", "12하", "45x@example.org"},
        GestureRow{"ComposingAtAControlClick", Engine::Ibus, 0ms, "12gkKH45O", "12하", "45x@example.org"},
        GestureRow{"ComposingAtAShiftClickFcitx5", Engine::Fcitx5, 0ms, "12gkJH45O", "12하", "45x@example.org"},
        GestureRow{"ComposingAtAControlClickFcitx5", Engine::Fcitx5, 0ms, "12gkKH45O", "12하",
                   "45x@example.org"}})),
    [](const ::testing::TestParamInfo<GestureRow>& info) { return std::string(info.param.name); });

// An input method that answers the question put to it and stops again at once, before it answers the
// opening that follows (or while it answers the keys): several such episodes in one window, each stopped
// again after another delay. Each key is typed once the window has it, within the bounds.
class StoppedAgainTest : public InputMethodDialogsTest {
protected:
    // Episodes with the input method server `bridge`: From Name then holds every key typed, in order.
    void Episodes(pid_t bridge) {
        std::thread stopper;
        std::atomic<bool> stopped{false};
        struct Resumed {
            pid_t bridge;
            std::thread& stopper;
            ~Resumed() {
                if (stopper.joinable()) stopper.join();
                kill(bridge, SIGCONT);
            }
        } resumed{bridge, stopper};
        using Clock = std::chrono::steady_clock;
        const std::string keys = "12345678";
        // How long the input method runs between episodes: from too short to answer the question to long
        // enough to answer it and begin the opening that follows.
        const int runs[] = {10, 25, 40, 60, 90, 150};
        std::vector<long> took;
        Clock::time_point start;
        auto stopAfter = [&](int ms) {
            if (stopper.joinable()) stopper.join();
            stopped = false;
            stopper = std::thread([&, ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                kill(bridge, SIGSTOP);
                stopped = true;
            });
        };
        const std::string from = os::SystemCodePage::FromWide(FromNameCall([&](ScriptedSteps& steps) {
            steps.Then("name focused", [&] { return Focused(316); }, [&] { XvfbDisplay::Key(XK_1); });
            steps.Then("composed", [&] { return Text(316) == "1"; }, [&] { stopAfter(0); });
            for (std::size_t i = 1; i < keys.size(); ++i) {
                steps.Then("stopped", [&] { return stopped.load(); },
                           [&, i] {
                               log.push_back("stalled before key " + std::to_string(i));
                               start = Clock::now();
                               XvfbDisplay::Key(static_cast<KeySym>(keys[i]));
                           });
                steps.Then(
                    "typed", [&, i] { return Text(316) == keys.substr(0, i + 1); },
                    [&, i] {
                        took.push_back(
                            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
                        kill(bridge, SIGCONT);
                        if (i + 1 < keys.size()) stopAfter(runs[i - 1]);
                    });
            }
            steps.Then("all typed", [&] { return Text(316) == keys; }, [&] { Click(200); });
        }).ToWideString().Units());
        EXPECT_EQ(from, "\"" + keys + "\" <jo@example.org>");
        for (long ms : took) {
            std::fprintf(stderr, "episode: the key typed after %ld ms\n", ms);
            EXPECT_LT(ms, 7000) << "an episode waited for the stopped input method past its bounds";
        }
    }
};

TEST_F(StoppedAgainTest, AnInputMethodStoppedAgainAsItAnswersIsGivenUpEachTimeWithinTheBound) {
    Watchdog dog(150, log);
    const pid_t bridge = IbusSession::Bridge();
    ASSERT_GT(bridge, 0) << "no XIM bridge of this session's ibus to stop";
    Episodes(bridge);
    // It answers again: the next call composes.
    EXPECT_EQ(FromNameTypedAndOK(), UniString(u"\"한글\" <jo@example.org>"));
}

TEST_F(StoppedAgainTest, Fcitx5StoppedAgainAsItAnswersIsGivenUpEachTimeWithinTheBound) {
    Watchdog dog(150, log);
    IbusBackAtTheEnd restored;
    if (std::string why = Fcitx5InsteadOfIbus(); !why.empty()) GTEST_SKIP() << "No fcitx5 to type with: " << why;
    const pid_t server = Fcitx5Session::Process();
    ASSERT_GT(server, 0) << "no fcitx5 to stop";
    Episodes(server);
}

// An input method server that answers the first questions of an opening and then nothing more, as one
// that stops midway through it: announced as "mute" on the display (first among the servers), served
// from a connection and a thread of the test's own. It answers the questions about its selection (the locales it serves, then its transport,
// X); the messages of the transport it never answers. Its connection serves (xcb, for the threads).
class MuteServer {
public:
    MuteServer() {
        connection_ = xcb_connect(DisplayString(XvfbDisplay::display), nullptr);
        if (xcb_connection_has_error(connection_)) return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        server_ = Intern("@server=mute");
        locales_ = Intern("LOCALES");
        transport_ = Intern("TRANSPORT");
        servers_ = Intern("XIM_SERVERS");
        connect_ = Intern("_XIM_XCONNECT");
        protocol_ = Intern("_XIM_PROTOCOL");
        moreData_ = Intern("_XIM_MOREDATA");
        // The announced servers, kept to be put back as they were.
        xcb_get_property_reply_t* before = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, root, servers_, XCB_ATOM_ATOM, 0, 64), nullptr);
        if (before) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(before));
            announced_.assign(atoms, atoms + xcb_get_property_value_length(before) / 4);
            free(before);
        }
        std::vector<xcb_atom_t> servers{server_};
        servers.insert(servers.end(), announced_.begin(), announced_.end());
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root, servers_, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(servers.size()), servers.data());
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        thread_ = std::thread([this] { Serve(); });
    }
    ~MuteServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        CloseSocket();
        if (!xcb_connection_has_error(connection_)) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root, servers_, XCB_ATOM_ATOM, 32,
                                static_cast<uint32_t>(announced_.size()), announced_.data());
            free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        }
        // Its window and selection go with its connection.
        xcb_disconnect(connection_);
    }
    MuteServer(const MuteServer&) = delete;
    MuteServer& operator=(const MuteServer&) = delete;
    bool Runs() const { return thread_.joinable(); }
    // Starts again (as a new process would, its selection held by a new window) and answers the first
    // `answers` questions. `sameWindow`: the new window has the number of the one before (as the display
    // gives a client that replaces one that ended the same numbers).
    // `late`: the request of that number (from 1) is answered after the bound, the others at once.
    void Restart(int answers, bool sameWindow = false, int late = 0) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const xcb_window_t before = window_;
        if (before) xcb_destroy_window(connection_, before);
        window_ = sameWindow && before ? before : xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        answers_ = answers;
        asked_ = 0;
        late_ = late;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.clear();
            contextUnmade_ = false;
            heldKey_.clear();
            composed_.clear();
            turns_.clear();
        }
        xcb_set_selection_owner(connection_, window_, server_, XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    // Offers only a socket transport from now on: one it listens on and never answers (`listening`), or
    // one nothing listens on. `tcp`: on loopback, else a socket of a folder it makes.
    // Takes effect at the next Restart.
    void OfferSocket(bool tcp, bool listening) {
        CloseSocket();
        std::string offered;
        int listener = socket(tcp ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        if (tcp) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
            offered = "@transport=tcp/127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        } else {
            char folder[] = "/tmp/dovrane-im-XXXXXX";
            ASSERT_NE(mkdtemp(folder), nullptr);
            folder_ = folder;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = folder_ + "/im";
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            offered = "@transport=local/:" + path;
        }
        if (listening) {
            ASSERT_EQ(listen(listener, 8), 0);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        offered_ = offered;
        if (listening) {
            listener_ = listener;
        } else {
            close(listener);
        }
    }
    // Offers `text` as its transports (the X transport: "@transport=X/").
    void OfferTransports(const std::string& text) {
        CloseSocket();
        std::lock_guard<std::mutex> lock(mutex_);
        offered_ = text;
    }
    // Composes from the next Restart on, as an engine that answers keys out of turn: the keys of
    // `letters` (keycode, letter) make a syllable it commits in capitals; the key `held` it keeps until
    // the click's commit key or reset comes; it hands every other key back at once. What it sends when
    // the commit key comes, and when the reset comes, in turn: 'k' the held key handed back, 'c' the
    // commit (of what it composes), 'x' the commit key handed back, 'r' the reset's answer. Keys are
    // handed to it as they are pressed (no release).
    void Compose(std::map<unsigned, char> letters, unsigned held, std::string atCommitKey, std::string atReset) {
        std::lock_guard<std::mutex> lock(mutex_);
        letters_ = std::move(letters);
        heldKeycode_ = held;
        atCommitKey_ = std::move(atCommitKey);
        atReset_ = std::move(atReset);
        composing_ = true;
    }
    // Hands keys back as ibus and fcitx5 do over XIM, from the next Restart on (with Compose): one at a
    // time, each synchronously (the next only once the client's filter has taken the one before, which
    // Xlib answers with XIM_SYNC_REPLY), the first once `gather` keys were handed to it, each `delay` after
    // it may. After `stallAfter` keys (-1: never) it hands back no more for that input context: the rest
    // `resumeAfter` later, all at once, to the connection it spoke to then (zero: never).
    void HandBackInTurn(std::size_t gather, std::chrono::milliseconds delay, int stallAfter,
                        std::chrono::milliseconds resumeAfter) {
        std::lock_guard<std::mutex> lock(mutex_);
        inTurn_ = true;
        gather_ = gather;
        delay_ = delay;
        stallAfter_ = stallAfter;
        resumeAfter_ = resumeAfter;
    }
    // With Compose: what it sends at the commit key goes `by` late, and the input context asked for next
    // after that is never made (its request unanswered).
    void SlowAtTheCommitKey(std::chrono::milliseconds by) {
        std::lock_guard<std::mutex> lock(mutex_);
        slowBy_ = by;
    }
    // The connections made to its socket.
    int SocketConnections() const { return accepted_; }
    // The requests it was sent so far.
    int Asked() const { return asked_; }
    // Their kinds: -1 a question about its selection, 0 the transport's connection, an XIM request's
    // major opcode.
    std::vector<int> Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    xcb_atom_t Intern(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(reply);
        return atom;
    }
    void Serve() {
        while (!stop_) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST)
                    Answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
                else if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE)
                    Take(*reinterpret_cast<xcb_client_message_event_t*>(event));
                free(event);
            }
            // Answers held back, once their time came.
            while (!deferred_.empty() && deferred_.front().due <= std::chrono::steady_clock::now()) {
                const Deferred& held = deferred_.front();
                xcb_send_event(connection_, 0, held.to, XCB_EVENT_MASK_NO_EVENT, held.message.data());
                xcb_flush(connection_);
                deferred_.erase(deferred_.begin());
            }
            if (xcb_connection_has_error(connection_)) return;
            // Connections to its socket are taken and held, never answered.
            if (const int listener = listener_; listener >= 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                while (listener_ >= 0) {
                    pollfd waiting{listener_, POLLIN, 0};
                    if (poll(&waiting, 1, 0) != 1) break;
                    const int taken = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (taken < 0) break;
                    held_.push_back(taken);
                    ++accepted_;
                }
            }
            pollfd ready{xcb_get_file_descriptor(connection_), POLLIN, 0};
            poll(&ready, 1, 20);
        }
    }
    // A message of the transport: the connection's request, or a piece of an XIM request (answered once
    // it is whole).
    void Take(const xcb_client_message_event_t& message) {
        if (message.type == connect_) {
            client_ = message.data.data32[0];
            Note(0);
            // One that offers only a socket does not speak on the display.
            const std::string offered = Offered();
            if (asked_ > answers_ || (offered.rfind("@transport=X/", 0) != 0 && offered.find(",X/") == std::string::npos))
                return;
            // Requests come to the server's window, as messages of 20 bytes at most (major 0, minor 0).
            xcb_client_message_event_t answer{};
            answer.response_type = XCB_CLIENT_MESSAGE;
            answer.format = 32;
            answer.window = client_;
            answer.type = connect_;
            answer.data.data32[0] = window_;
            Send(answer, client_);
        } else if (message.type == moreData_ && message.format == 8) {
            request_.append(reinterpret_cast<const char*>(message.data.data8), 20);
        } else if (message.type == protocol_) {
            if (message.format == 8) {
                request_.append(reinterpret_cast<const char*>(message.data.data8), 20);
            } else {
                // Handed over in a property of the server's window.
                const uint32_t length = message.data.data32[0];
                xcb_get_property_reply_t* data = xcb_get_property_reply(
                    connection_,
                    xcb_get_property(connection_, 1, window_, message.data.data32[1], XCB_GET_PROPERTY_TYPE_ANY, 0,
                                     (length + 3) / 4),
                    nullptr);
                if (data)
                    request_.append(static_cast<const char*>(xcb_get_property_value(data)),
                                    std::min<std::size_t>(length, xcb_get_property_value_length(data)));
                free(data);
            }
            if (request_.size() >= 4) Handle(request_);
            request_.clear();
        }
    }
    // Answers an XIM request as a server that serves no composing at all does (the client's byte order).
    void Handle(const std::string& request) {
        const auto opcode = static_cast<uint8_t>(request[0]);
        Note(opcode);
        if (asked_ > answers_) return;
        uint16_t im = 0, ic = 0;
        if (request.size() >= 6) std::memcpy(&im, request.data() + 4, 2);
        if (request.size() >= 8) std::memcpy(&ic, request.data() + 6, 2);
        std::string body;
        auto add16 = [&body](uint16_t value) { body.append(reinterpret_cast<const char*>(&value), 2); };
        auto add32 = [&body](uint32_t value) { body.append(reinterpret_cast<const char*>(&value), 4); };
        auto attribute = [&](uint16_t id, uint16_t type, const std::string& name) {
            add16(id);
            add16(type);
            add16(static_cast<uint16_t>(name.size()));
            body += name;
            body.append((4 - (2 + name.size()) % 4) % 4, '\0');
        };
        if (composing_ && Composes(opcode, im, ic, request)) return;
        switch (opcode) {
            case 1:  // CONNECT: protocol 1.0
                add16(1);
                add16(0);
                return Reply(2, body);
            case 3:  // DISCONNECT
                return Reply(4, body);
            case 30: {  // OPEN: its input styles, and the values of an input context
                add16(1);
                std::string imAttributes;
                body.swap(imAttributes);
                attribute(0, 10, "queryInputStyle");
                body.swap(imAttributes);
                add16(static_cast<uint16_t>(imAttributes.size()));
                body += imAttributes;
                std::string icAttributes;
                body.swap(icAttributes);
                attribute(0, 3, "inputStyle");
                attribute(1, 5, "clientWindow");
                attribute(2, 5, "focusWindow");
                attribute(3, 3, "filterEvents");
                body.swap(icAttributes);
                add16(static_cast<uint16_t>(icAttributes.size()));
                add16(0);
                body += icAttributes;
                return Reply(31, body);
            }
            case 32:  // CLOSE
                add16(im);
                add16(0);
                return Reply(33, body);
            case 38:  // ENCODING_NEGOTIATION: the first one offered
                add16(im);
                add16(0);
                add16(0);
                add16(0);
                return Reply(39, body);
            case 40:  // QUERY_EXTENSION: none
                add16(im);
                add16(0);
                return Reply(41, body);
            case 44:  // GET_IM_VALUES: the one style, no preedit and no status
                add16(im);
                add16(12);
                add16(0);
                add16(8);
                add16(1);
                add16(0);
                add32(0x0008 | 0x0400);
                return Reply(45, body);
            case 50:  // CREATE_IC
                add16(im);
                add16(1);
                return Reply(51, body);
            case 52:  // DESTROY_IC
            case 54:  // SET_IC_VALUES
                add16(im);
                add16(ic);
                return Reply(static_cast<uint8_t>(opcode + 1), body);
            case 56:  // GET_IC_VALUES: none
                add16(im);
                add16(ic);
                add16(0);
                add16(0);
                return Reply(57, body);
            case 64:  // RESET_IC: nothing was composed
                add16(im);
                add16(ic);
                add16(0);
                add16(0);
                return Reply(65, body);
            default:  // needs no answer
                return;
        }
    }
    // The requests a composing server answers otherwise: true when answered.
    bool Composes(uint8_t opcode, uint16_t im, uint16_t ic, const std::string& request) {
        std::string body;
        auto add16 = [&body](uint16_t value) { body.append(reinterpret_cast<const char*>(&value), 2); };
        auto add32 = [&body](uint32_t value) { body.append(reinterpret_cast<const char*>(&value), 4); };
        std::lock_guard<std::mutex> lock(mutex_);
        if (opcode == 50 && std::exchange(contextUnmade_, false)) return true;
        if (opcode == 50) {  // CREATE_IC: a context of its own, then the keys it is handed (presses)
            const auto made = ++contexts_;
            add16(im);
            add16(made);
            Reply(51, body);
            body.clear();
            add16(im);
            add16(made);
            add32(1);  // KeyPressMask
            add32(0);  // none waited for
            Reply(37, body);
            return true;
        }
        if (inTurn_ && opcode == 62) {  // SYNC_REPLY: the key handed back last was taken
            InTurn& turn = turns_[ic];
            turn.waited = false;
            NextInTurn(im, ic, turn);
            return true;
        }
        // FORWARD_EVENT: im, ic, flag, serial, then the key in the wire's form.
        if (inTurn_ && opcode == 60 && request.size() >= 44) {
            InTurn& turn = turns_[ic];
            turn.keys.push_back(request.substr(10, 34));
            ++turn.gathered;
            NextInTurn(im, ic, turn);
            return true;
        }
        if (opcode == 60 && request.size() >= 44) {
            const std::string key = request.substr(10, 34);
            const auto keycode = static_cast<unsigned char>(key[3]);
            uint16_t state = 0;
            std::memcpy(&state, key.data() + 2 + 28, 2);
            if (auto letter = letters_.find(keycode); letter != letters_.end()) {
                composed_ += static_cast<char>(std::toupper(letter->second));
            } else if (keycode == heldKeycode_ && heldKey_.empty()) {
                heldKey_ = key;
            } else if (state & 4) {  // Control: the click's commit key
                if (slowBy_.count() > 0) {
                    sentFrom_ = std::chrono::steady_clock::now() + slowBy_;
                    contextUnmade_ = true;
                }
                Play(atCommitKey_, im, ic, key);
                sentFrom_ = {};
            } else {
                HandBack(im, ic, key);
            }
            return true;
        }
        if (opcode == 64) {  // RESET_IC
            Play(atReset_, im, ic, {});
            return true;
        }
        return false;
    }
    void HandBack(uint16_t im, uint16_t ic, const std::string& key, uint16_t flag = 0,
                  std::chrono::steady_clock::time_point due = {}) {
        std::string body;
        body.append(reinterpret_cast<const char*>(&im), 2);
        body.append(reinterpret_cast<const char*>(&ic), 2);
        body.append(reinterpret_cast<const char*>(&flag), 2);  // 1: synchronous (the client answers)
        body += key;                                           // serial, then the event
        Reply(60, body, due);
    }
    // An input context's keys handed back in turn (HandBackInTurn).
    struct InTurn {
        std::deque<std::string> keys;  // handed to it, not handed back yet
        std::size_t gathered = 0;
        int handedBack = 0;
        bool waited = false;  // for the client's answer to the last one
        bool stalled = false;
    };
    // Letters it composes with (Compose) it takes in turn and never hands back; the commit key (with
    // Control) plays what Compose set for it (its commit, its copy handed back) and is not waited for.
    void NextInTurn(uint16_t im, uint16_t ic, InTurn& turn) {
        while (!turn.waited && !turn.stalled && !turn.keys.empty() && turn.gathered >= gather_) {
            const std::string key = turn.keys.front();
            const auto keycode = static_cast<unsigned char>(key[3]);
            uint16_t state = 0;
            std::memcpy(&state, key.data() + 2 + 28, 2);
            if (auto letter = letters_.find(keycode); letter != letters_.end()) {
                composed_ += static_cast<char>(std::toupper(letter->second));
                turn.keys.pop_front();
                continue;
            }
            if (state & 4) {
                turn.keys.pop_front();
                Play(atCommitKey_, im, ic, key);
                continue;
            }
            if (stallAfter_ >= 0 && turn.handedBack == stallAfter_) {
                turn.stalled = true;
                stalls_.fetch_add(1);
                if (resumeAfter_.count() == 0) return;
                const auto due = std::chrono::steady_clock::now() + resumeAfter_;
                for (const std::string& left : turn.keys) HandBack(im, ic, left, 0, due);
                turn.keys.clear();
                return;
            }
            HandBack(im, ic, key, 1, std::chrono::steady_clock::now() + delay_);
            turn.keys.pop_front();
            ++turn.handedBack;
            turn.waited = true;
        }
    }
    void Play(const std::string& script, uint16_t im, uint16_t ic, const std::string& commitKey) {
        for (char step : script) {
            std::string body;
            body.append(reinterpret_cast<const char*>(&im), 2);
            body.append(reinterpret_cast<const char*>(&ic), 2);
            if (step == 'k' && !heldKey_.empty()) {
                HandBack(im, ic, heldKey_);
                heldKey_.clear();
            } else if (step == 'c' && !composed_.empty()) {
                const uint16_t flag = 2, length = static_cast<uint16_t>(composed_.size());  // XLookupChars
                body.append(reinterpret_cast<const char*>(&flag), 2);
                body.append(reinterpret_cast<const char*>(&length), 2);
                body += composed_;
                body.append((4 - composed_.size() % 4) % 4, '\0');
                composed_.clear();
                Reply(63, body);
            } else if (step == 'x' && !commitKey.empty()) {
                HandBack(im, ic, commitKey);
            } else if (step == 'r') {
                body.append(4, '\0');  // nothing composed, as the commit took it
                Reply(65, body);
            }
        }
    }
    void Reply(uint8_t opcode, const std::string& body, std::chrono::steady_clock::time_point due = {}) {
        std::string packet{static_cast<char>(opcode), '\0'};
        const auto words = static_cast<uint16_t>(body.size() / 4);
        packet.append(reinterpret_cast<const char*>(&words), 2);
        packet += body;
        for (std::size_t at = 0; at < packet.size(); at += 20) {
            xcb_client_message_event_t piece{};
            piece.response_type = XCB_CLIENT_MESSAGE;
            piece.format = 8;
            piece.window = client_;
            piece.type = at + 20 >= packet.size() ? protocol_ : moreData_;
            std::memcpy(piece.data.data8, packet.data() + at, std::min<std::size_t>(20, packet.size() - at));
            Send(piece, client_, due);
        }
    }
    // Sends an event to `to`, or holds it back past the bound.
    // (The server reads 32 bytes: a selection answer's structure is shorter.)
    // `due`: not before then (the messages held so go in the order they were held).
    template <class Event>
    void Send(const Event& event, xcb_window_t to, std::chrono::steady_clock::time_point due = {}) {
        std::array<char, 32> message{};
        std::memcpy(message.data(), &event, std::min(sizeof event, message.size()));
        if (deferring_) due = std::chrono::steady_clock::now() + std::chrono::milliseconds(2600);
        if (due == std::chrono::steady_clock::time_point{}) due = sentFrom_;
        if (due != std::chrono::steady_clock::time_point{}) {
            if (!deferred_.empty()) due = std::max(due, deferred_.back().due);
            deferred_.push_back({due, to, message});
            return;
        }
        xcb_send_event(connection_, 0, to, XCB_EVENT_MASK_NO_EVENT, message.data());
        xcb_flush(connection_);
    }
    // One more request (0: the transport's connection), noted by its kind.
    void Note(int kind) {
        ++asked_;
        deferring_ = asked_ == late_;
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(kind);
    }

    void Answer(const xcb_selection_request_event_t& request) {
        Note(-1);
        if (asked_ > answers_) return;
        const std::string text = request.target == locales_     ? "@locale=C,C.UTF-8,en_US.UTF-8,POSIX"
                                 : request.target == transport_ ? Offered()
                                                                : "";
        xcb_selection_notify_event_t answer{};
        answer.response_type = XCB_SELECTION_NOTIFY;
        answer.time = request.time;
        answer.requestor = request.requestor;
        answer.selection = request.selection;
        answer.target = request.target;
        answer.property = text.empty() ? xcb_atom_t{XCB_ATOM_NONE} : request.property;
        if (!text.empty())
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                request.target, 8, static_cast<uint32_t>(text.size()), text.data());
        Send(answer, request.requestor);
    }

    std::string Offered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return offered_;
    }
    void CloseSocket() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int held : held_) close(held);
        held_.clear();
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
        if (!folder_.empty()) {
            unlink((folder_ + "/im").c_str());
            rmdir(folder_.c_str());
        }
        folder_.clear();
        offered_ = "@transport=X/";
    }

    std::string offered_ = "@transport=X/";  // its answer to the transport question
    std::atomic<int> listener_{-1};
    std::vector<int> held_;  // connections taken from its socket
    std::atomic<int> accepted_{0};
    std::string folder_;  // of its socket
    std::atomic<int> answers_{0};
    std::atomic<int> late_{0};
    bool deferring_ = false;  // the request being answered is the late one
    // SlowAtTheCommitKey: how late, what is sent not before then (none: at once), the next context unmade.
    std::chrono::milliseconds slowBy_{0};
    std::chrono::steady_clock::time_point sentFrom_;
    bool contextUnmade_ = false;
    struct Deferred {
        std::chrono::steady_clock::time_point due;
        xcb_window_t to;
        std::array<char, 32> message;
    };
    std::vector<Deferred> deferred_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;  // the selection's owner
    xcb_atom_t server_ = 0, locales_ = 0, transport_ = 0, servers_ = 0, connect_ = 0, protocol_ = 0, moreData_ = 0;
    xcb_window_t client_ = 0;  // the client's window of the transport
    std::string request_;      // the pieces of a request so far
    std::mutex mutex_;
    std::vector<int> received_;  // the kinds of the requests (-1: a question about the selection)
    std::vector<xcb_atom_t> announced_;
    // Composing (Compose): its keys, the one it holds, its scripts, what it holds and composes now.
    std::atomic<bool> composing_{false};
    std::map<unsigned, char> letters_;
    unsigned heldKeycode_ = 0;
    std::string atCommitKey_, atReset_;
    std::string heldKey_, composed_;  // the held key as the wire holds it, and the syllable
    uint16_t contexts_ = 0;
    // Handing back in turn (HandBackInTurn), and each input context's keys.
    bool inTurn_ = false;
    std::size_t gather_ = 0;
    std::chrono::milliseconds delay_{0}, resumeAfter_{0};
    int stallAfter_ = -1;
    std::map<uint16_t, InTurn> turns_;

public:
    // How many times it stopped handing keys back.
    std::atomic<int> stalls_{0};

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0};
    std::thread thread_;
};

// `run` in the user's locale, in which the input method is opened; the locale of the moment after it.
template <class Run>
auto InUserLocale(Run run) {
    const std::string host = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "");
    struct Back {
        const std::string& host;
        ~Back() { std::setlocale(LC_CTYPE, host.c_str()); }
    } back{host};
    return run();
}

// The modifiers of the user's locale.
std::string UserLocaleModifiers() {
    return InUserLocale([] {
        const char* set = XSetLocaleModifiers(nullptr);
        return std::string(set ? set : "");
    });
}

// The plug-in with the mute server for its input method (ibus quits meanwhile, and serves again after).
class MuteServerTest : public InputMethodDialogsTest {
protected:
    void SetUp() override {
        InputMethodDialogsTest::SetUp();
        if (IsSkipped()) return;
        IbusSession::QuitForAnother();
        modifiers.Set("XMODIFIERS", "@im=mute");
        server.emplace();
        ASSERT_TRUE(server->Runs()) << "no connection for the server";
    }
    void TearDown() override {
        // However often the input method was taken up again, the modifiers (those of the user's locale, in
        // which it is opened) name it once: they do not grow with the take-ups.
        if (!IsSkipped()) {
            const std::string set = UserLocaleModifiers();
            EXPECT_EQ(set.find("@im=mute"), set.rfind("@im=mute")) << set;
        }
        server.reset();
        modifiers.Restore();
        IbusSession::Stop();
        if (XvfbDisplay::display && unavailable.empty()) unavailable = IbusSession::Start();
        InputMethodDialogsTest::TearDown();
    }
    // A call that types `keys` into From Name and clicks OK: the From preference then.
    std::string Typed(const std::string& keys) {
        return os::SystemCodePage::FromWide(FromNameCall([&](ScriptedSteps& steps) {
            steps.Then("name focused", [&] { return Focused(316); },
                       [&] {
                           for (char key : keys) XvfbDisplay::Key(static_cast<KeySym>(key));
                       });
            steps.Then("typed", [&] { return Text(316) == keys; }, [&] { Click(200); });
        }).ToWideString().Units());
    }

    // The steps of a call that the server is stopped at in turn (the number of requests answered before
    // it): the first request of each kind that waits for an answer, each one with DOVRANE_IM_STALLS=all,
    // the first of one kind only with DOVRANE_IM_STALLS set to that kind's number.
    // Found by a call to a server that answers everything.
    std::vector<int> Steps() {
        server->Restart(1000);
        EXPECT_EQ(Typed("abc"), "\"abc\" <jo@example.org>");
        const std::vector<int> kinds = server->Received();
        const char* wanted = std::getenv("DOVRANE_IM_STALLS");
        const bool all = wanted && std::string(wanted) == "all";
        const int only = wanted && !all ? std::atoi(wanted) : 0;
        std::vector<int> seen, steps;
        for (std::size_t at = 0; at < kinds.size(); ++at) {
            // Focus changes wait for no answer.
            const int kind = kinds[at];
            if (kind == 58 || kind == 59) continue;
            if (!all && kind > 0 && std::find(seen.begin(), seen.end(), kind) != seen.end()) continue;
            seen.push_back(kind);
            if (only == 0 || kind == only) steps.push_back(static_cast<int>(at));
        }
        // The two questions, the connection, and nine kinds of requests.
        if (only == 0) {
            EXPECT_GE(steps.size(), 12u) << "the steps of a call were not all seen";
        }
        EXPECT_FALSE(steps.empty()) << "no request of the kind " << only;
        return steps;
    }

    test_support::ScopedEnvironment modifiers;
    std::optional<MuteServer> server;
};

// Windows at the top of the screen that `plugin`'s connection made and still holds.
int WindowsOf(Display* plugin) {
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!plugin || !XQueryTree(XvfbDisplay::display, DefaultRootWindow(XvfbDisplay::display), &root, &parent,
                               &children, &count))
        return -1;
    const auto held = std::count_if(children, children + count, [plugin](Window window) {
        return (window & ~plugin->resource_mask) == plugin->resource_base;
    });
    if (children) XFree(children);
    return static_cast<int>(held);
}

// An input method server that stops at each step in turn of what a call asks of it: the questions about
// its selection (its locales, its transport), the transport's connection, then each kind of XIM request
// at its first (connecting, opening, extensions, encoding, the input method's values, an input context
// made, reset, destroyed, given values, asked for them). Each step is given up within the bound and
// leaves nothing behind (Xlib's heap intact: a failed transport question once freed the matched locale
// twice; no window of its transport left), and the keys go on as plain keys in that window. Every request
// of a whole call in turn with DOVRANE_IM_STALLS=all. One given up as the toolkit makes an input context
// for a window leaves the toolkit with none, which it then uses: that use passes as a failed setting. The
// same after the toolkit was given back and taken again, and with a toolkit library the loader binds
// lazily (its entry is not bound yet at that use).
TEST_F(MuteServerTest, AnInputMethodGivenUpAtEachStepLeavesTheProcessWhole) {
    Watchdog dog(240, log);
    const char* lazy = std::getenv(test_support::kLazyToolkit);
    if (lazy) {
        ASSERT_EQ(std::filesystem::path(test_support::ObjectHolding(reinterpret_cast<void*>(&fl_handle)))
                      .parent_path(),
                  lazy)
            << "the copy was not loaded";
    }
    const std::vector<int> steps = Steps();
    const int windows = WindowsOf(fl_display);
    for (int answers : steps) {
        SCOPED_TRACE("stopped before request " + std::to_string(answers + 1));
        log.push_back("a server that answers " + std::to_string(answers) + " requests");
        server->Restart(answers);
        EXPECT_EQ(Typed("abc"), "\"abc\" <jo@example.org>");
        // A call on a busy machine may ask fewer times (the window takes the keyboard once, not twice):
        // the step is tried again once.
        if (server->Asked() <= answers) {
            server->Restart(answers);
            EXPECT_EQ(Typed("abc"), "\"abc\" <jo@example.org>");
        }
        EXPECT_GT(server->Asked(), answers) << "the call did not reach the step";
    }
    // Nothing of the input methods given up is left (its transport's window, the questions' windows).
    EXPECT_LE(WindowsOf(fl_display), windows);
    // A whole server is taken up again and serves.
    server->Restart(1000);
    EXPECT_EQ(Typed("de"), "\"de\" <jo@example.org>");
    // The toolkit's setting of an input context's values passes our guard of a context it failed to make
    // while we use the toolkit; given back, the toolkit calls Xlib directly again (this module may go).
    void** setValues = gui::fltk::ToolkitImportEntry("XSetICValues");
    ASSERT_NE(setValues, nullptr);
    EXPECT_NE(*setValues, reinterpret_cast<void*>(&XSetICValues));
    gui::ReleaseToolkit();
    if (lazy)  // the toolkit's own stub, not bound yet
        EXPECT_EQ(test_support::ObjectHolding(*setValues),
                  test_support::ObjectHolding(reinterpret_cast<void*>(&fl_handle)));
    else
        EXPECT_EQ(*setValues, reinterpret_cast<void*>(&XSetICValues));
    // Used again on the connection we opened before, the exchanges are bounded again: a server that stops
    // in the middle of the call is given up.
    server->Restart(steps.back());
    EXPECT_EQ(Typed("fg"), "\"fg\" <jo@example.org>");
    EXPECT_NE(*setValues, reinterpret_cast<void*>(&XSetICValues));
}

// The step at the first context destroyed (the toolkit then makes one, given up) with a copy of the
// system's toolkit library that the loader binds lazily, as a toolkit may be built: the toolkit's use of
// the context it failed to make, its first call of that setting, passes as a failed setting as well.
TEST(LazilyBoundToolkitTest, AContextGivenUpAtTheToolkitsFirstSettingLeavesTheProcessWhole) {
    if (std::getenv(test_support::kLazyToolkit)) GTEST_SKIP() << "the run with the lazily bound copy";
    char pattern[] = "/tmp/dovrane-lazy-toolkit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    ASSERT_EQ(test_support::WriteLazilyBoundCopy(
                  test_support::ObjectHolding(reinterpret_cast<void*>(&fl_handle)), root),
              "");
    test_support::ScopedEnvironment stalls;
    stalls.Set("DOVRANE_IM_STALLS", "52");  // DESTROY_IC
    const test_support::RunAgain run =
        test_support::RunAgainWith(root, "MuteServerTest.AnInputMethodGivenUpAtEachStepLeavesTheProcessWhole",
                                   test_support::kLazyToolkit, root + "/run.txt", 240000);
    stalls.Restore();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    if (run.Skipped()) GTEST_SKIP() << run.said;
    EXPECT_EQ(run.Failure(), "");
}

// The same server answering each of those steps in turn after the bound (and the others at once): the
// answer comes to what was given up (an input method Xlib freed, its transport's window), and changes
// nothing; the keys go on as plain keys, and the next call takes the server up again.
TEST_F(MuteServerTest, AnInputMethodAnsweringAfterTheBoundAtEachStepLeavesTheProcessWhole) {
    Watchdog dog(240, log);
    const std::vector<int> steps = Steps();
    for (int answers : steps) {
        SCOPED_TRACE("request " + std::to_string(answers + 1) + " answered late");
        log.push_back("a server that answers request " + std::to_string(answers + 1) + " late");
        server->Restart(1000, false, answers + 1);
        EXPECT_EQ(Typed("abc"), "\"abc\" <jo@example.org>");
        EXPECT_EQ(Typed("de"), "\"de\" <jo@example.org>");
    }
}

// A server given up, then started again with its selection held by a window of the number the one before
// had: it is asked again at the next call (the question put to the one before is never answered), and
// taken up once it answers.
TEST_F(MuteServerTest, AServerStartedAgainWithTheSameWindowIsAskedAgain) {
    Watchdog dog(120, log);
    server->Restart(0);
    log.push_back("a server that answers nothing");
    EXPECT_EQ(Typed("abc"), "\"abc\" <jo@example.org>");
    log.push_back("started again, with the same window");
    server->Restart(1, true);
    EXPECT_EQ(Typed("de"), "\"de\" <jo@example.org>");
    // Asked, and opened once it answered (the opening then given up: it answers nothing more).
    EXPECT_GE(server->Asked(), 2) << "the server started again was not asked";
}

// A server that offers no X transport: only a socket (one it takes connections on and never answers,
// one nothing listens on), only transports Xlib does not know, or none (its answer refused). Xlib would
// wait on the socket with no limit, or corrupt its heap or end the process as the opening fails: each is
// given up at once, nothing connects to the socket, it is not opened again for answering its other
// questions, and the keys go on as plain keys in every call (a next call is made after the first offer
// only; after each with DOVRANE_IM_STALLS=all). The same server offering the X transport again (after a
// socket) is taken up and serves.
TEST_F(MuteServerTest, AServerOfferingNoXTransportIsGivenUpAtOnce) {
    Watchdog dog(150, log);
    const char* wanted = std::getenv("DOVRANE_IM_STALLS");
    const bool all = wanted && std::string(wanted) == "all";
    const std::vector<std::pair<std::string, std::function<void()>>> offers{
        {"a loopback port it never answers on", [&] { server->OfferSocket(true, true); }},
        {"a socket file it never answers on", [&] { server->OfferSocket(false, true); }},
        {"a loopback port nothing listens on", [&] { server->OfferSocket(true, false); }},
        {"a socket file nothing listens on", [&] { server->OfferSocket(false, false); }},
        {"a transport Xlib does not know", [&] { server->OfferTransports("@transport=none/"); }},
        {"no transport", [&] { server->OfferTransports(""); }},
    };
    for (const auto& [what, offer] : offers) {
        SCOPED_TRACE(what);
        log.push_back("a server that offers " + what);
        offer();
        server->Restart(1000);
        EXPECT_EQ(Typed("abc"), "\"abc\" <jo@example.org>");
        // Its questions are answered at once, which does not make it one to open again and again.
        const std::vector<int> asked = server->Received();
        EXPECT_LE(std::count(asked.begin(), asked.end(), -1), 10) << "it was opened again and again";
        if (all || what == offers.front().first) {
            EXPECT_EQ(Typed("de"), "\"de\" <jo@example.org>");
        }
        EXPECT_EQ(server->SocketConnections(), 0);
        const std::vector<int> kinds = server->Received();
        EXPECT_GE(std::count(kinds.begin(), kinds.end(), -1), 2) << "its transport was not asked for";
        EXPECT_TRUE(std::none_of(kinds.begin(), kinds.end(), [](int kind) { return kind > 0; }))
            << "an XIM request reached it";
    }
    log.push_back("the X transport offered again");
    server->OfferTransports("@transport=tcp/127.0.0.1:1,X/");
    server->Restart(1000);
    EXPECT_EQ(Typed("fg"), "\"fg\" <jo@example.org>");
    const std::vector<int> kinds = server->Received();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), 1), kinds.end()) << "it was not connected to";
}

// The count of the give-up messages read back, held once for longer than the watchdog takes to send
// its next ones (as a thread the system holds back is) when `gHoldCount` is set.
std::atomic<bool> gHoldCount{false};
std::atomic<bool> gCountHeld{false};
void HoldCountOnce() {
    if (!gHoldCount.exchange(false)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    gCountHeld = true;
}

// The host's thread held past the bound by the host itself (a step of its own that runs long), with no
// wait for the input method: the watchdog sends its give-up messages meanwhile, and again while the
// event that came meanwhile is handled in the same pass, where those sent so far are counted. The count
// is held there once (messages sent then are sent after our connection was read, and before they are
// weighed against those read). No wait took any: the input method is kept, and its one connection serves
// the keys typed after it.
TEST_F(MuteServerTest, AHostHeldPastTheBoundWithNoWaitKeepsTheInputMethod) {
    Watchdog dog(90, log);
    Display* display = XvfbDisplay::display;
    server->Restart(1000);
    gCountHeld = false;
    gui::fltk::gGiveUpsReadHook = &HoldCountOnce;
    struct Unhook {
        ~Unhook() { gui::fltk::gGiveUpsReadHook = nullptr; }
    } unhook;
    const std::string from = os::SystemCodePage::FromWide(FromNameCall([&](ScriptedSteps& steps) {
        steps.Then("name focused", [&] { return Focused(316); },
                   [&] {
                       // Past the bound (2 s) and the watchdog's first messages.
                       const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2600);
                       while (std::chrono::steady_clock::now() < end) {
                       }
                       // An event of no concern to the input method, handled after the step returns.
                       XEvent nudge{};
                       nudge.xclient.type = ClientMessage;
                       nudge.xclient.window = XvfbDisplay::WindowOf(*window);
                       nudge.xclient.message_type = XInternAtom(display, "_DOVRANE_TEST_NUDGE", False);
                       nudge.xclient.format = 32;
                       XSendEvent(display, nudge.xclient.window, False, NoEventMask, &nudge);
                       XSync(display, False);
                       gHoldCount = true;
                   });
        steps.Then("count held", [] { return gCountHeld.load(); },
                   [] {
                       for (char key : std::string("abc")) XvfbDisplay::Key(static_cast<KeySym>(key));
                   });
        steps.Then("typed", [&] { return Text(316) == "abc"; }, [&] { Click(200); });
    }).ToWideString().Units());
    EXPECT_EQ(from, "\"abc\" <jo@example.org>");
    const auto kinds = server->Received();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 1), 1) << "the input method was let go of";
}

// A fault in a call of the host's (a real access violation, on a page that can be neither read nor
// written) while the input method's watchdog counts, when `gFaultInCount` is set.
std::atomic<bool> gFaultInCount{false};
[[gnu::noinline]] void AccessViolation() {
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}
void FaultInCountOnce() {
    if (gFaultInCount.exchange(false)) AccessViolation();
}

// A fault in a call of the host's jumps back to the call's guard over every end of what the call began:
// one inside an exchange bounded for the input method, and one while the give-up messages are counted
// (Xlib reading our connection). The guard ends both: between calls the watchdog sends nothing (the
// bound of a section that no longer runs), and in the next calls a server that stops answering is given
// up within the bound (the watchdog sends again), and one that answers is kept.
TEST_F(MuteServerTest, AFaultInABoundedExchangeOrItsCountLeavesTheWatchdogWhole) {
    Watchdog dog(90, log);
    server->Restart(1000);
    ASSERT_EQ(Typed("abc"), "\"abc\" <jo@example.org>");
    struct Uninstall {
        ~Uninstall() {
            gui::fltk::gGiveUpsReadHook = nullptr;
            os::CrashGuard::Uninstall();
        }
    } uninstall;

    log.push_back("a fault in a bounded exchange");
    EXPECT_FALSE(os::CrashGuard::Run("a fault in a bounded exchange", [] {
        gui::fltk::InputMethodBound bound;
        AccessViolation();
    }));
    // Past the bound and a few of the watchdog's rounds: none of its messages reached our connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    XSync(fl_display, False);
    const Atom giveUp = XInternAtom(fl_display, "_DOVRANE_INPUT_METHOD_GONE", False);
    int strays = 0;
    std::pair<Atom, int*> seen{giveUp, &strays};
    XEvent event;
    XCheckIfEvent(
        fl_display, &event,
        [](Display*, XEvent* queued, XPointer data) -> Bool {
            auto& [atom, count] = *reinterpret_cast<std::pair<Atom, int*>*>(data);
            if ((queued->type == ClientMessage && static_cast<Atom>(queued->xclient.data.l[4]) == atom) ||
                (queued->type == SelectionNotify && queued->xselection.target == atom))
                ++*count;
            return False;
        },
        reinterpret_cast<XPointer>(&seen));
    EXPECT_EQ(strays, 0) << "give-up messages sent between calls";

    log.push_back("a fault in the count");
    gFaultInCount = true;
    gui::fltk::gGiveUpsReadHook = &FaultInCountOnce;
    EXPECT_FALSE(os::CrashGuard::Run("a fault in the count", [] { gui::fltk::InputMethodBound bound; }));
    EXPECT_FALSE(gFaultInCount) << "the count was not reached";
    gui::fltk::gGiveUpsReadHook = nullptr;

    log.push_back("a server that answers nothing");
    server->Restart(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Typed("de"), "\"de\" <jo@example.org>");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

    log.push_back("a server that answers");
    server->Restart(1000);
    EXPECT_EQ(Typed("fg"), "\"fg\" <jo@example.org>");
    const auto kinds = server->Received();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 1), 1) << "the input method was let go of";
}

// A composing server that hands back a digit typed before a syllable only when the click into another
// field asks for the syllable (its commit key, its reset), in one burst with the syllable's commit: in
// each order and at each moment it may send them (in Xlib's wait for the reset's answer, in the click's
// wait for the commit after it, for the commit key), From Name gets them in the order they came, the
// digit first where it came first. Two calls each, the same server.
struct LateKeyRow {
    const char* name;
    const char* atCommitKey;  // as MuteServer::Compose takes them
    const char* atReset;
    const char* typed;  // From Name: "1", "2" and the syllable "GK"
};
void PrintTo(const LateKeyRow& row, std::ostream* out) {
    *out << row.name;
}

class LateKeyTest : public MuteServerTest, public ::testing::WithParamInterface<LateKeyRow> {};

TEST_P(LateKeyTest, TheFieldGetsTheKeysAndTheCommitInTheOrderTheyCame) {
    const LateKeyRow& row = GetParam();
    Watchdog dog(90, log);
    Display* display = XvfbDisplay::display;
    server->Compose({{XKeysymToKeycode(display, XK_g), 'g'}, {XKeysymToKeycode(display, XK_k), 'k'}},
                    XKeysymToKeycode(display, XK_2), row.atCommitKey, row.atReset);
    server->Restart(1 << 20);
    std::ptrdiff_t handedBefore = 0;
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        const std::string from = os::SystemCodePage::FromWide(FromNameCall([&](ScriptedSteps& steps) {
            steps.Then("name focused", [&] { return Focused(316); },
                       [] {
                           for (KeySym key : {XK_1, XK_2, XK_g, XK_k}) XvfbDisplay::Key(key);
                       });
            // The digit it did not hold is back: the others were handed to it before the click.
            steps.Then("1 back", [&] { return Text(316) == "1"; }, [&] { Click(309); });
            steps.Then("address focused", [&] { return Focused(309); },
                       [&] {
                           log.push_back("name: " + Text(316));
                           Click(200);
                       });
        }).ToWideString().Units());
        EXPECT_EQ(from, "\"" + std::string(row.typed) + "\" <jo@example.org>") << log.back();
        // Where the commit came before the reset's answer (read with it), the click asked for the syllable
        // once: handled again behind the keys, it asks an input method that has nothing left no more
        // (which would hold it for the commit's wait). A commit after the answer may come apart from the
        // key, which is then taken for a key answered late, and the click asks again after it.
        const auto kinds = server->Received();
        const auto handed = std::count(kinds.begin(), kinds.end(), 60);
        const std::string script = std::string(row.atCommitKey) + row.atReset;
        if (script.find('c') < script.find('r')) {
            EXPECT_EQ(handed - handedBefore, 5) << "the four keys and the click's commit key";
        }
        handedBefore = handed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    LateKeys, LateKeyTest,
    ::testing::Values(LateKeyRow{"KeyAndCommitBeforeTheResetsAnswer", "x", "kcr", "12GK"},
                      LateKeyRow{"KeyAndCommitAfterTheResetsAnswer", "x", "rkc", "12GK"},
                      LateKeyRow{"KeyBeforeTheResetsAnswerCommitAfter", "x", "krc", "12GK"},
                      LateKeyRow{"KeyAndCommitOnTheCommitKey", "kcx", "r", "12GK"},
                      LateKeyRow{"KeyOnTheCommitKeyCommitAtTheReset", "kx", "cr", "12GK"},
                      // Committed first, the syllable goes first.
                      LateKeyRow{"CommitBeforeTheKey", "x", "ckr", "1GK2"},
                      LateKeyRow{"CommitOnTheCommitKeyKeyAtTheReset", "cx", "kr", "1GK2"}),
    [](const ::testing::TestParamInfo<LateKeyRow>& info) { return std::string(info.param.name); });

// Keys typed ahead of a message box's Return while the input method hands keys back in turn, the next
// only once the one before passed Xlib's filter (as ibus and fcitx5 do over XIM). From Email "x" is
// refused at OK; over the box, Return, Home and "123" are typed in one burst, all handed to the input
// method before it hands back the Return (the test server waits for them all). The box goes with the
// Return; the keys the input method still holds for it are handed back after it, one at a time. Each
// row: From Email beneath holds exactly "123x" (a key that reached the box, or was dropped with its
// input context, or came twice, shows), in both calls of one process. Rows: handed back at once; slowly
// but within the bound; the server stops after handing back the Return and one key (the rest are typed
// as plain keys once the bound is up); the same, answering with the rest after that give-up. Composing
// rows type Return, Home, "1" and the letters "gk", which the input method composes with and never hands
// back: the syllable is committed for the form beneath as the box goes, after the "1" (From Email
// "1GKx"), with the input method kept (the letters typed as plain keys, "1gkx", show its give-up).
struct TypeAheadRow {
    const char* name;
    std::chrono::milliseconds delay;  // before each key handed back
    int stallAfter;                   // keys handed back before it stops (-1: never)
    std::chrono::milliseconds resumeAfter;
    bool composing = false;
};
void PrintTo(const TypeAheadRow& row, std::ostream* out) {
    *out << row.name;
}

// One call: From Email "x", OK refused by a box, the burst over it: From Email once the box is gone and
// the keys have come (or the steps' bound is up), the dialog then cancelled.
constexpr KeySym kDigitsAhead[] = {XK_Return, XK_Home, XK_1, XK_2, XK_3};
constexpr KeySym kLettersAhead[] = {XK_Return, XK_Home, XK_1, XK_g, XK_k};

// The box over the dialog, shown, focused in the toolkit and given the keyboard by the server; else null.
template <class Test>
gui::Form* ABoxHasTheKeyboard(Test& test) {
    gui::Form* box = gui::ActiveForm();
    gui::Control* focus = gui::CurrentBackend().ToolkitFocus();
    if (box && box != test.window && focus && focus->GetForm() == box &&
        XvfbDisplay::KeyboardWindow() == XvfbDisplay::WindowOf(*box))
        return box;
    return nullptr;
}

// The walk's first steps: a name and "x" in From Email, then OK, which a box refuses (the address has no
// domain).
template <class Test>
void StepsToABoxOverOk(Test& test, ScriptedSteps& steps) {
    steps.Then(
        "shown", [&test] { return test.ShownForTypeAhead(); },
        [&test] {
            test.window->SetObjectText(316, UniString("Jo"));
            test.window->SetObjectText(309, UniString("x"));
            test.ClickControl(309);
        },
        true);
    steps.Then(
        "address focused", [&test] { return test.FocusedOn(309); }, [&test] { test.ClickControl(200); });
}

// The configuration dialog shown for `steps`. A walk given up (a box the key never reached) ends at once:
// the box, then the dialog.
template <class Test>
void WalkTheConfigDialog(Test& test, ScriptedSteps& steps) {
    test.StartSteps(steps, [&steps] {
        if (gui::Form* active = gui::ActiveForm(); !steps.StoppedAt.empty() && active)
            active->ModalResult = gui::mrCancel;
    });
    clsNewCfgDlg sink;
    ShowConfigDialog(&sink, UniString("Basics"));
    steps.Stop();
}

// The walk's last steps: the box answered; From Email read into `field` once it is `expected`, or past the
// bound and a late answer (every key has come by then, or never will); the dialog then cancelled.
template <class Test>
void StepsToTheFieldOnceTheBoxIsAnswered(Test& test, ScriptedSteps& steps, const char* name,
                                         std::string expected, std::string& field,
                                         std::vector<std::string>& log) {
    const auto since = std::make_shared<std::chrono::steady_clock::time_point>();
    steps.Then(
        "box answered",
        [&test, since] {
            *since = std::chrono::steady_clock::now();
            return gui::ActiveForm() == test.window;
        },
        [] {});
    steps.Then(
        name,
        [&test, &field, since, expected = std::move(expected)] {
            field = test.TextOf(309);
            return field == expected || std::chrono::steady_clock::now() - *since > std::chrono::seconds(6);
        },
        [&test, &field, &log] {
            log.push_back("From Email: " + field);
            test.ClickControl(201);
        });
}

template <class Test>
std::string TypedAheadOfABoxsReturn(Test& test, std::vector<std::string>& log, const KeySym (&ahead)[5],
                                    const std::string& expected) {
    std::string field = "?";
    ScriptedSteps steps;
    StepsToABoxOverOk(test, steps);
    steps.Then(
        "box shown", [&] { return ABoxHasTheKeyboard(test); },
        [&] {
            for (KeySym key : ahead) XvfbDisplay::Key(key);
            XSync(XvfbDisplay::display, False);
        });
    StepsToTheFieldOnceTheBoxIsAnswered(test, steps, "keys in", expected, field, log);
    test.StartSteps(steps);
    clsNewCfgDlg sink;
    ShowConfigDialog(&sink, UniString("Basics"));
    steps.Stop();
    test.window = nullptr;
    EXPECT_EQ(steps.StoppedAt, "");
    return field;
}

// What the type-ahead walk asks of its test, over the input-method server it runs with.
template <class Base>
class TypeAheadOn : public Base {
public:
    bool ShownForTypeAhead() { return this->Shown("configuration-type-ahead.ppm"); }
    void ClickControl(int id) { this->Click(id); }
    bool FocusedOn(int id) { return this->Focused(id); }
    std::string TextOf(int id) { return this->Text(id); }
    void StartSteps(ScriptedSteps& steps) {
        this->ticksAfterLastStep = 0;
        steps.Start([this] { this->CancelLeftOver(); });
    }
    void StartSteps(ScriptedSteps& steps, std::function<void()> first) {
        this->ticksAfterLastStep = 0;
        steps.Start([this, first] {
            first();
            this->CancelLeftOver();
        });
    }
    using InputMethodDialogsTest::window;
};

class TypeAheadTest : public TypeAheadOn<MuteServerTest>, public ::testing::WithParamInterface<TypeAheadRow> {};

TEST_P(TypeAheadTest, KeysTypedAheadOfABoxsReturnReachTheFieldBeneath) {
    const TypeAheadRow& row = GetParam();
    Watchdog dog(90, log);
    Display* display = XvfbDisplay::display;
    std::map<unsigned, char> letters;
    if (row.composing) letters = {{XKeysymToKeycode(display, XK_g), 'g'}, {XKeysymToKeycode(display, XK_k), 'k'}};
    server->Compose(letters, 0, "cx", "r");
    server->HandBackInTurn(5, row.delay, row.stallAfter, row.resumeAfter);
    server->Restart(1 << 20);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        if (row.composing) {
            EXPECT_EQ(TypedAheadOfABoxsReturn(*this, log, kLettersAhead, "1GKx"), "1GKx");
        } else {
            EXPECT_EQ(TypedAheadOfABoxsReturn(*this, log, kDigitsAhead, "123x"), "123x");
        }
    }
    const auto kinds = server->Received();
    if (std::getenv("DOVRANE_TRACE_STEPS"))
        for (int kind : kinds) std::cerr << kind << ' ';
    const auto connects = std::count(kinds.begin(), kinds.end(), 1);
    log.push_back("connections: " + std::to_string(connects) +
                  ", keys handed to it: " + std::to_string(std::count(kinds.begin(), kinds.end(), 60)) +
                  ", answers to keys handed back: " + std::to_string(std::count(kinds.begin(), kinds.end(), 62)));
    if (row.stallAfter >= 0) {
        EXPECT_GE(server->stalls_.load(), 1) << "the server never stopped";
    } else {
        // Never given up: the one connection of the process's first opening served every call.
        EXPECT_EQ(connects, 1) << log.back();
    }
    std::cout << log.back() << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    TypeAhead, TypeAheadTest,
    ::testing::Values(TypeAheadRow{"HandedBackAtOnce", 0ms, -1, 0ms},
                      TypeAheadRow{"HandedBackSlowlyWithinTheBound", 250ms, -1, 0ms},
                      TypeAheadRow{"StopsMidway", 0ms, 2, 0ms},
                      TypeAheadRow{"StopsMidwayAndAnswersAfterTheGiveUp", 0ms, 2, 2600ms},
                      TypeAheadRow{"ComposingLettersAtOnce", 0ms, -1, 0ms, true},
                      TypeAheadRow{"ComposingLettersSlowlyWithinTheBound", 250ms, -1, 0ms, true}),
    [](const ::testing::TestParamInfo<TypeAheadRow>& info) { return std::string(info.param.name); });

// A box shown and focused in the toolkit while the server still gives the keyboard to the dialog beneath
// (it moves as the window manager gets to it): a Return typed then goes to the dialog's window and is
// handed to the input method in the dialog's input context, which may still hold it when the box takes
// the keyboard and the toolkit makes a new input context for it. The Return is the box's (where the
// toolkit's focus is, as it would be without an input method): it answers the box. The walk's step that
// never came (none: the box was answered), the dialog then cancelled.
template <class Test>
std::string ReturnAsTheKeyboardMoves(Test& test, const std::function<void()>& beforeReturn = {}) {
    Display* display = XvfbDisplay::display;
    gui::Form* box = nullptr;
    ScriptedSteps steps;
    StepsToABoxOverOk(test, steps);
    steps.Then(
        "box shown", [&] { return (box = ABoxHasTheKeyboard(test)) != nullptr; },
        [&] {
            if (beforeReturn) beforeReturn();
            // The keyboard back on the dialog for the Return, then on the box: the events come in that
            // order.
            XSetInputFocus(display, XvfbDisplay::WindowOf(*test.window), RevertToParent, CurrentTime);
            XvfbDisplay::Key(XK_Return);
            XSetInputFocus(display, XvfbDisplay::WindowOf(*box), RevertToParent, CurrentTime);
            XSync(display, False);
        });
    steps.Then("box answered", [&] { return gui::ActiveForm() == test.window; }, [&] { test.ClickControl(201); });
    WalkTheConfigDialog(test, steps);
    test.window = nullptr;
    return steps.StoppedAt;
}

// With the test server, which keeps the Return (or the "2") until the commit key comes. Rows: it hands
// the key back then; it never hands it back (let go of at the bound, the key typed as a plain key). Both
// calls of one process.
struct FocusMoveRow {
    const char* name;
    const char* atCommitKey;  // as MuteServer::Compose takes it
};
void PrintTo(const FocusMoveRow& row, std::ostream* out) {
    *out << row.name;
}

class FocusMoveTest : public TypeAheadOn<MuteServerTest>, public ::testing::WithParamInterface<FocusMoveRow> {};

TEST_P(FocusMoveTest, AReturnTheInputMethodHeldAsTheKeyboardMovedAnswersTheBox) {
    const FocusMoveRow& row = GetParam();
    Watchdog dog(90, log);
    server->Compose({}, XKeysymToKeycode(XvfbDisplay::display, XK_Return), row.atCommitKey, "r");
    server->Restart(1 << 20);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        EXPECT_EQ(ReturnAsTheKeyboardMoves(*this), "");
    }
    // Handed back at the commit key, it was never given up: the one connection served both calls.
    const auto kinds = server->Received();
    if (*row.atCommitKey) {
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 1), 1) << "the input method was given up";
    }
}

INSTANTIATE_TEST_SUITE_P(FocusMoves, FocusMoveTest,
                         ::testing::Values(FocusMoveRow{"HandedBackAtTheCommitKey", "kx"},
                                           FocusMoveRow{"NeverHandedBack", ""}),
                         [](const ::testing::TestParamInfo<FocusMoveRow>& info) {
                             return std::string(info.param.name);
                         });

// A box the host shows from a timer (not for a key or click of the user's) while the input method still
// holds keys typed into the dialog before it: the keys go to the dialog's field once the box is answered
// (as they do without an input method), never to the box, whose Return (typed after it was shown)
// answers it. `type` types them into From Email ("x"), and the box comes once `typed` holds. From Email
// once it is `expected` (or after a wait), or "?" where the walk stopped; the dialog cancelled.
template <class Test>
std::string KeysBeforeABoxFromATimer(Test& test, const std::function<void()>& type, const std::function<bool()>& typed,
                                     const std::string& expected, std::vector<std::string>& log) {
    std::string field = "?";
    int boxAnswer = -1;
    gui::Timer opener;
    opener.Interval = 1;
    opener.OnTimer = [&](gui::Timer*) {
        opener.SetEnabled(false);
        boxAnswer = ShowDialogMessage(UniString("From a timer"), dbsOK);
    };
    ScriptedSteps steps;
    steps.Then(
        "shown", [&] { return test.ShownForTypeAhead(); },
        [&] {
            test.window->SetObjectText(309, UniString("x"));
            test.ClickControl(309);
        },
        true);
    steps.Then("address focused", [&] { return test.FocusedOn(309); }, type);
    // The keys reached the input method (it holds them): the host's box comes.
    steps.Then("keys handed over", typed, [&] { opener.SetEnabled(true); });
    steps.Then(
        "box shown", [&] { return ABoxHasTheKeyboard(test); }, [&] { XvfbDisplay::Key(XK_Return); });
    StepsToTheFieldOnceTheBoxIsAnswered(test, steps, "keys in", expected, field, log);
    WalkTheConfigDialog(test, steps);
    opener.SetEnabled(false);
    test.window = nullptr;
    EXPECT_EQ(steps.StoppedAt, "");
    EXPECT_EQ(boxAnswer, dbOK);
    return field;
}

// With the test server, which keeps the "2" until the commit key comes (the keyboard's move to the box
// brings it).
template <class Test>
std::string TypedBeforeABoxFromATimer(Test& test, MuteServer& server, std::vector<std::string>& log) {
    std::ptrdiff_t handed = 0;
    const auto handedNow = [&server] {
        const auto kinds = server.Received();
        return std::count(kinds.begin(), kinds.end(), 60);
    };
    return KeysBeforeABoxFromATimer(
        test,
        [&] {
            handed = handedNow();
            XvfbDisplay::Key(XK_2);
        },
        [&] { return handedNow() > handed; }, "x2", log);
}

TEST_P(FocusMoveTest, AKeyTypedBeforeABoxFromATimerReachesTheFieldBeneath) {
    const FocusMoveRow& row = GetParam();
    Watchdog dog(90, log);
    server->Compose({}, XKeysymToKeycode(XvfbDisplay::display, XK_2), row.atCommitKey, "r");
    server->Restart(1 << 20);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        EXPECT_EQ(TypedBeforeABoxFromATimer(*this, *server, log), "x2");
    }
    const auto kinds = server->Received();
    if (*row.atCommitKey) {
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 1), 1) << "the input method was given up";
    }
}

// The longest time the host's thread was held, measured by a timer of its own (the longest time between
// two of its ticks), from the first form's run on (its making is not the input method's).
class LongestHold {
public:
    LongestHold() {
        ticker_.Interval = 20;
        ticker_.OnTimer = [this](gui::Timer*) {
            const auto now = std::chrono::steady_clock::now();
            if (last_) longest_ = std::max(longest_, now - *last_);
            if (last_ || gui::ActiveForm()) last_ = now;
        };
        ticker_.SetEnabled(true);
    }
    long long Milliseconds() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest_).count();
    }
    std::string Said() const { return "the host's thread held at most " + std::to_string(Milliseconds()) + " ms"; }

private:
    gui::Timer ticker_;
    std::optional<std::chrono::steady_clock::time_point> last_;
    std::chrono::steady_clock::duration longest_{};
};

// One focus change holds the host for the input method within one bound (2 s): the test server hands back
// the Return held as the keyboard moves to the box (and the commit key's copy) 1.5 s late, and never makes
// the input context asked for after that. The hand-back's wait and the new context's question share the
// bound (one after the other, each with a bound of its own, they would hold the host 3.5 s). The host's
// thread is measured by a timer of its own: the longest time between two of its ticks.
class FocusMoveBoundTest : public TypeAheadOn<MuteServerTest> {};

TEST_F(FocusMoveBoundTest, OneFocusChangeHoldsTheHostWithinOneBound) {
    Watchdog dog(90, log);
    server->Compose({}, XKeysymToKeycode(XvfbDisplay::display, XK_Return), "kx", "r");
    server->SlowAtTheCommitKey(std::chrono::milliseconds(1500));
    server->Restart(1 << 20);
    LongestHold hold;
    EXPECT_EQ(ReturnAsTheKeyboardMoves(*this), "");
    log.push_back(hold.Said());
    EXPECT_LT(hold.Milliseconds(), 3000) << log.back();
}

// Modifiers left by an earlier call under another XMODIFIERS ("" given, the user's input method then): the
// input method taken up again should be the one XMODIFIERS names now, named once. Not run: the earlier one
// stays first ("@im=ibus@im=mute"), as Xlib hands back what it was given with XMODIFIERS of that time.
TEST_F(FocusMoveBoundTest, DISABLED_TheInputMethodTakenUpIsTheOneXModifiersNamesNow) {
    InUserLocale([] {
        setenv("XMODIFIERS", "@im=ibus", 1);
        XSetLocaleModifiers("");
        setenv("XMODIFIERS", "@im=mute", 1);
    });
    Watchdog dog(90, log);
    server->Compose({}, XKeysymToKeycode(XvfbDisplay::display, XK_Return), "kx", "r");
    server->SlowAtTheCommitKey(std::chrono::milliseconds(1500));
    server->Restart(1 << 20);
    EXPECT_EQ(ReturnAsTheKeyboardMoves(*this), "");
    EXPECT_EQ(UserLocaleModifiers(), "@im=mute");
}

// The same burst with ibus (its Hangul engine hands back Return, Home and digits, in turn).
class IbusTypeAheadTest : public TypeAheadOn<InputMethodDialogsTest> {};

// ibus answers keys from its daemon, after the toolkit has gone on: the box's focus change may come while
// it still has the Return.
TEST_F(IbusTypeAheadTest, AReturnTheInputMethodHeldAsTheKeyboardMovedAnswersTheBox) {
    Watchdog dog(90, log);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        EXPECT_EQ(ReturnAsTheKeyboardMoves(*this), "");
    }
}

TEST_F(IbusTypeAheadTest, KeysTypedAheadOfABoxsReturnReachTheFieldBeneath) {
    Watchdog dog(90, log);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        EXPECT_EQ(TypedAheadOfABoxsReturn(*this, log, kDigitsAhead, "123x"), "123x");
    }
}

// Hangul typed on over the box's Return: the engine composes "하" with the letters and hands back none
// of them. The syllable reaches From Email beneath after the "1", with the input method kept (given up,
// the letters would come as plain keys: "1gkx").
TEST_F(IbusTypeAheadTest, HangulTypedOnOverABoxsReturnIsCommittedInTheFieldBeneath) {
    Watchdog dog(90, log);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        EXPECT_EQ(TypedAheadOfABoxsReturn(*this, log, kLettersAhead, "1하x"), "1하x");
    }
}

TEST_F(IbusTypeAheadTest, Fcitx5HangulTypedOnOverABoxsReturnIsCommittedInTheFieldBeneath) {
    Watchdog dog(90, log);
    IbusBackAtTheEnd restored;
    if (std::string why = Fcitx5InsteadOfIbus(); !why.empty()) GTEST_SKIP() << "No fcitx5 to type with: " << why;
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        EXPECT_EQ(TypedAheadOfABoxsReturn(*this, log, kLettersAhead, "1하x"), "1하x");
        EXPECT_EQ(TypedAheadOfABoxsReturn(*this, log, kDigitsAhead, "123x"), "123x");
    }
}

// ibus's XIM bridge stopped: one move of the keyboard, or one key it took and then a move of the keyboard,
// holds the host within one bound. At the move, the toolkit's own exchange with the input method (as the
// window it leaves loses the keyboard) waits for it and is given up; the input method is let go of then,
// before the window taking the keyboard is handled (waiting for it there, for the key it holds and for
// the new input context, held the host twice as long). What was typed goes where it would have.
class IbusStoppedTest : public IbusTypeAheadTest {
public:
    void Stop() {
        if (bridge > 0) kill(bridge, SIGSTOP);
    }
    using InputMethodDialogsTest::log;

protected:
    void TearDown() override {
        if (bridge > 0) kill(bridge, SIGCONT);
        IbusTypeAheadTest::TearDown();
    }
    pid_t bridge = IbusSession::Bridge();
};

// The keyboard back on the dialog and then on its box with the bridge stopped; the Return typed between
// the moves answers the box.
TEST_F(IbusStoppedTest, AMoveOfTheKeyboardHoldsTheHostWithinOneBound) {
    Watchdog dog(90, log);
    ASSERT_GT(bridge, 0) << "no input method server to stop";
    LongestHold hold;
    EXPECT_EQ(ReturnAsTheKeyboardMoves(*this, [this] { Stop(); }), "");
    log.push_back(hold.Said());
    std::cout << log.back() << std::endl;
    EXPECT_LT(hold.Milliseconds(), 3000) << log.back();
}

// "2" and "3" typed into From Email once `stop` stopped the input method (it took the keys), then a box
// from a timer, whose Return answers it: From Email then (or what it held past a wait for the keys), and
// the host's longest hold.
template <class Test>
std::pair<std::string, long long> KeysItTookThenABoxFromATimer(Test& test, const std::function<void()>& stop) {
    std::uint64_t read = 0;
    LongestHold hold;
    std::string field = KeysBeforeABoxFromATimer(
        test,
        [&] {
            read = gui::fltk::KeyPressesRead();
            stop();
            XvfbDisplay::Key(XK_2);
            XvfbDisplay::Key(XK_3);
            XSync(XvfbDisplay::display, False);
        },
        [&] { return gui::fltk::KeyPressesRead() >= read + 2; }, "x23", test.log);
    test.log.push_back(hold.Said());
    std::cout << test.log.back() << std::endl;
    return {std::move(field), hold.Milliseconds()};
}

// The keys are the dialog's, typed before the box appeared: the input method is let go of as the box
// appears, and the keys it held are typed plain, in From Email, in the order typed.
TEST_F(IbusStoppedTest, KeysItTookThenABoxFromATimerReachTheFieldBeneathInOrderWithinOneBound) {
    Watchdog dog(90, log);
    ASSERT_GT(bridge, 0) << "no input method server to stop";
    const auto [field, held] = KeysItTookThenABoxFromATimer(*this, [this] { Stop(); });
    EXPECT_EQ(field, "x23");
    EXPECT_LT(held, 3000) << log.back();
}

// The bridge stopped and started again at each of several calls of one process: keys typed while it is
// stopped, then a box from a timer; then the keyboard moved with it stopped. The keys reach From Email
// at every call, and once the bridge runs again the input method composes.
TEST_F(IbusStoppedTest, StoppedAndStartedAgainAtEachCallEveryKeyReachesItsField) {
    Watchdog dog(240, log);
    ASSERT_GT(bridge, 0) << "no input method server to stop";
    for (int call = 0; call < 4; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        EXPECT_EQ(KeysItTookThenABoxFromATimer(*this, [this] { Stop(); }).first, "x23");
        kill(bridge, SIGCONT);
        EXPECT_EQ(ReturnAsTheKeyboardMoves(*this, [this] { Stop(); }), "");
        kill(bridge, SIGCONT);
    }
    EXPECT_EQ(FromNameTypedAndOK(), UniString(u"\"한글\" <jo@example.org>"));
}

// The same with fcitx5 stopped and started again.
TEST_F(IbusStoppedTest, Fcitx5StoppedAndStartedAgainAtEachCallEveryKeyReachesItsField) {
    Watchdog dog(240, log);
    IbusBackAtTheEnd restored;
    if (std::string why = Fcitx5InsteadOfIbus(); !why.empty()) GTEST_SKIP() << "No fcitx5 to type with: " << why;
    const pid_t server = Fcitx5Session::Process();
    ASSERT_GT(server, 0) << "no fcitx5 to stop";
    struct Started {
        pid_t server;
        ~Started() { kill(server, SIGCONT); }
    } started{server};
    for (int call = 0; call < 4; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        EXPECT_EQ(KeysItTookThenABoxFromATimer(*this, [server] { kill(server, SIGSTOP); }).first, "x23");
        kill(server, SIGCONT);
    }
}

// Keys `from` to `from` + `count` of `keys`, pressed and released in turn.
inline void TypePiece(std::span<const KeySym> keys, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < std::min(keys.size(), from + count); ++i) {
        XvfbDisplay::Key(keys[i]);
        // In pieces the server's queue of input takes whole.
        if (i % 64 == 63) XSync(XvfbDisplay::display, False);
    }
    XSync(XvfbDisplay::display, False);
}

// A long run of typing with ibus into one field, every key answered (Hangul composed and committed, the
// digit that ends each syllable handed back): more keys than the input method may hold, and it is kept
// throughout (let go of, the letters would come as plain keys).
//
// Under a burst (hundreds of keys read before the first is answered) ibus's XIM bridge itself hands back
// some digits late (after the next syllable's commit), twice, or never: a bare Xlib client reading with
// XFilterEvent and XmbLookupString on the same server and input method gets the same. So at that pace
// every syllable is in the field once and no letter comes plain, and the digits are only counted; at a
// typist's pace every key is in the field once, in order.
class IbusLongRunTest : public IbusTypeAheadTest {
protected:
    // Each run gets an ibus session of its own, and leaves a fresh one to the tests after it. After a
    // burst, ibus's session drops the digits it should hand back for tens of seconds (its processes idle
    // meanwhile), which a test after it in the same process would count as ours.
    void SetUp() override {
        IbusTypeAheadTest::SetUp();
        if (IsSkipped()) return;
        Fresh();
        if (!unavailable.empty()) GTEST_SKIP() << "No input method to type with: " << unavailable;
    }
    void TearDown() override {
        IbusTypeAheadTest::TearDown();
        if (unavailable.empty()) Fresh();
    }
    static void Fresh() {
        IbusSession::QuitForAnother();
        IbusBack();
    }
    // `rounds` rounds typed in pieces of `piece` keys, each once the rounds before it are in the field
    // (or, where the input method lost a digit, once the field stopped changing for a while).
    // `exact`: the field holds every key once, in order.
    void TypeRounds(std::size_t rounds, std::size_t piece, bool exact) {
        std::vector<KeySym> keys;
        std::string expected;
        for (std::size_t i = 0; i < rounds; ++i) {
            keys.insert(keys.end(), {XK_g, XK_k, XK_1});
            expected += "하1";
        }
        // The field's digits, syllables and other bytes, and when it last changed.
        struct Count {
            std::size_t ones = 0, syllables = 0, other = 0;
        };
        std::string body;
        auto changed = std::chrono::steady_clock::now();
        const auto count = [&] {
            std::string text = Text(305);
            if (text != body) changed = std::chrono::steady_clock::now();
            body = std::move(text);
            Count found;
            for (std::size_t at = 0; at < body.size();) {
                if (body[at] == '1') {
                    ++found.ones;
                    ++at;
                } else if (body.compare(at, 3, "하") == 0) {
                    ++found.syllables;
                    at += 3;
                } else {
                    ++found.other;
                    ++at;
                }
            }
            return found;
        };
        const auto still = [&](int seconds) {
            return std::chrono::steady_clock::now() - changed > std::chrono::seconds(seconds);
        };
        auto began = std::chrono::steady_clock::now();
        ScriptedSteps steps;
        steps.Then(
            "shown", [&] { return Shown("compose-input-method.ppm"); },
            [&] {
                window->SetObjectText(306, UniString("jo@example.org"));
                Click(305);
            },
            true);
        steps.Then(
            "body focused", [&] { return Focused(305); },
            [&] {
                began = std::chrono::steady_clock::now();
                TypePiece(keys, 0, piece);
            });
        for (std::size_t from = piece; from < keys.size(); from += piece)
            steps.Then(
                "typed " + std::to_string(from),
                [&, from, exact] {
                    const Count in = count();
                    return in.ones * 3 >= from || (!exact && in.syllables * 3 >= from && still(5));
                },
                [&, from, piece] { TypePiece(keys, from, piece); });
        steps.Then(
            "all in",
            [&, rounds, exact] {
                const Count in = count();
                return in.ones >= rounds || (!exact && in.syllables >= rounds && still(10));
            },
            [&] {
                log.push_back("typed in " +
                              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - began)
                                                 .count()) +
                              " ms");
                count();
                Click(200);
            });
        steps.Start([&] { CancelLeftOver(); });
        clsSMTPEmail message;
        RunSimpleEmailDialog(&message, nullptr, nullptr, nullptr);
        steps.Stop();
        window = nullptr;
        Count in;
        std::string pattern;  // a syllable as H
        for (std::size_t at = 0; at < body.size();) {
            if (body.compare(at, 3, "하") == 0) {
                pattern += 'H';
                ++in.syllables;
                at += 3;
            } else {
                in.ones += body[at] == '1';
                in.other += body[at] != '1';
                pattern += body[at++];
            }
        }
        std::size_t outOfTurn = 0;
        for (std::size_t at = 0; at + 1 < pattern.size(); at += 2) outOfTurn += pattern.compare(at, 2, "H1") != 0;
        log.push_back(std::to_string(in.syllables) + " syllables, " + std::to_string(in.ones) + " digits, " +
                      std::to_string(outOfTurn) + " rounds out of turn");
        std::cout << log.back() << "\n";
        EXPECT_EQ(steps.StoppedAt, "");
        // The input method was kept: every syllable composed once, no letter typed plain.
        EXPECT_EQ(in.syllables, rounds);
        EXPECT_EQ(in.other, 0u) << body.substr(0, 60);
        if (!exact) return;
        EXPECT_EQ(body.size(), expected.size());
        const auto differs = std::mismatch(body.begin(), body.end(), expected.begin(), expected.end());
        const auto at = static_cast<std::size_t>(differs.first - body.begin());
        EXPECT_TRUE(differs.first == body.end()) << "from " << at << ": \"" << body.substr(at, 12)
                                                 << "\" for \"" << expected.substr(at, 12) << "\"";
    }
};

TEST_F(IbusLongRunTest, ABurstOfAnsweredKeysKeepsTheInputMethod) {
    Watchdog dog(600, log);
    TypeRounds(1700, 300, false);
}

// At a typist's pace (each syllable and its digit once the one before is in the field): every key once,
// in order, and the input method never let go of.
TEST_F(IbusLongRunTest, ALongRunTypedAtAPersonsPaceKeepsTheInputMethodAndTheOrder) {
    Watchdog dog(600, log);
    TypeRounds(1400, 3, true);
}

// A paste from a program that answers after the input method's bound (a busy program, a clipboard
// manager under load) takes that program's text: what was sent meanwhile to end the input method's waits
// is not the clipboard's answer, and the text typed with the input method goes on composed.
TEST_F(InputMethodDialogsTest, APasteAnsweredAfterTheInputMethodsBoundTakesTheText) {
    ClipboardOwner late("late text");
    late.HoldAnswers();
    ASSERT_TRUE(XvfbDisplay::PumpUntil([&] { return late.Owned(); }));
    // The answer comes once the paste's window was sent the messages that end the input method's waits
    // (properties put on it), or after a while.
    std::atomic<bool> done{false};
    std::thread answerer([&] {
        xcb_connection_t* connection = xcb_connect(DisplayString(XvfbDisplay::display), nullptr);
        const char name[] = "TRANSPORT";
        xcb_intern_atom_reply_t* interned = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        const xcb_atom_t transport = interned ? interned->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(interned);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (!done && std::chrono::steady_clock::now() < end) {
            if (const Window requestor = late.HeldRequestor()) {
                xcb_get_property_reply_t* reply = xcb_get_property_reply(
                    connection,
                    xcb_get_property(connection, 0, static_cast<xcb_window_t>(requestor), transport,
                                     XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
                    nullptr);
                const bool put = reply && reply->type != XCB_ATOM_NONE;
                free(reply);
                if (put) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        log.push_back(late.HeldRequestor() ? "answered" : "asked nothing");
        late.Resume();
        xcb_disconnect(connection);
    });
    const std::string from = os::SystemCodePage::FromWide(FromNameCall([&](ScriptedSteps& steps) {
        steps.Then("name focused", [&] { return Focused(316); },
                   [&] { XvfbDisplay::KeyWith(XK_Control_L, XK_v); });
        steps.Then("pasted", [&] { return !Text(316).empty(); }, [&] {
            log.push_back("pasted: " + Text(316));
            XvfbDisplay::Key(XK_space);
            TypeHangul();
        });
        steps.Then("composed", [&] { return Text(316) == "late text 한"; }, [&] { Click(200); });
    }).ToWideString().Units());
    done = true;
    answerer.join();
    EXPECT_EQ(log, (std::vector<std::string>{"answered", "pasted: late text"}));
    EXPECT_EQ(from, "\"late text 한글\" <jo@example.org>");
}

}  // namespace
