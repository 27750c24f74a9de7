// A host whose own timers and calculations call the plug-in while one of its calls runs: while a send
// waits for the server (the host's work posted to its thread's dispatcher, which the wait pumps),
// while the compose dialog, the configuration dialog or a file chooser is open (the toolkit's modal
// loop), and while a merge field is evaluated (a calculation field of the host). The plug-in's
// libraries are linked in and driven through the entry point and the registered functions as the host
// drives the plug-in file; windows are in memory; the SMTP server is aiosmtpd on loopback, storing what
// it takes, and Python's email package reads what it stored.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/DialogsSandbox.h"
#include "filefunctions/FileFuncsRegistry.h"
#include "gui/FileChooser.h"
#include "host/EntryPoint.h"
#include "hostsdk/CallBlock.h"
#include "hostsim/Host.h"
#include "hostsim/HostObjects.h"
#include "hostsim/TextForms.h"
#include "integration/PeerProcess.h"
#include "os/Dispatcher.h"
#include "plugin/PluginWiring.h"
#include "windows/clsStatusWindow.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSent[] = "Email Sent Successfully.";
constexpr char kBusyTail[] =
    ": Busy: another call of the plug-in is still running; try again when it has ended.";

bool IsBusy(const std::string& answer) {
    return answer.size() > sizeof kBusyTail && answer.rfind("ERROR: ", 0) == 0 &&
           answer.compare(answer.size() - (sizeof kBusyTail - 1), std::string::npos, kBusyTail) == 0;
}

void Touch(const std::string& path) {
    std::ofstream(path).put('\n');
}

// Evaluates a calculation as the host does; the answer's text form, or "error: <code>".
std::string Eval(const std::string& expression) {
    hostsim::DataObj result;
    const fmx::ErrorCode code = hostsim::Host::Instance().Evaluate(hostsim::Utf16(expression), result);
    return code != 0 ? "error: " + std::to_string(code) : hostsim::Utf8(hostsim::TextFormOf(result));
}

// One nested call of the sweep: the function it reaches, the calculation, and whether it would change
// what the running call holds (a send, a dialog, a preference set), so that it must answer busy.
struct stcProbe {
    std::string Function;
    std::string Expression;
    bool Changes;
};

// Whether the thread sleeps in a futex wait (a lock or a condition), as a call waiting at the gate does.
bool WaitsOnFutex(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    in >> number;
    return number == SYS_futex;
}

// A registered function of the host that runs the current test's nested calls, for calculation fields.
fmx::ErrorCode RunNestedWork(int16_t, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result);

class NestedCalls : public dialogs_test::DialogTest {
protected:
    static void SetUpTestSuite() {
        WirePluginLayers();
        SetFileFuncsMaskOverride(0x3FFF);
    }

    void SetUp() override {
        DialogTest::SetUp();
        current_ = this;
        hostsim::Host::Instance().Reset();
        mail_ = root_ + "/mail";
        files_ = root_ + "/files";
        fs::create_directories(mail_);
        Touch(mail_ + "/release");  // a test that wants the first message held removes it
        server_ = std::make_unique<integration::PeerProcess>(
            "mail_sink.py", std::vector<std::string>{mail_, "--hold-first-until-release"});
        // The test's step runs in the first pass of the next window; the window is then closed as the
        // user closes it. Any other window is counted and closed at once.
        backend.ModalDriver = [this](gui::Form& form) {
            if (!inModal_) {
                if (&form != stepForm_) ++otherWindows_;
                return false;
            }
            auto step = std::move(inModal_);
            inModal_ = nullptr;
            stepForm_ = &form;
            step(form);
            return true;
        };
        hostsim::RegisteredFunction probe;
        probe.pluginId = "Test";
        probe.id = 1;
        probe.name = u"NestedWork";
        probe.prototype = u"NestedWork";
        probe.function = &RunNestedWork;
        ASSERT_EQ(hostsim::Host::Instance().Register(probe), 0);
        block_.apiVersion = 57;
        block_.currentEnv = &hostsim::Host::CurrentEnvironment;
        Call(fmx::kFMXT_Init, reinterpret_cast<intptr_t>(u"Host 11.0v3"));
        ASSERT_EQ(block_.result, fmx::kInitAccepted);
        for (const auto& [key, value] :
             std::vector<std::pair<std::string, std::string>>{{"Host", "127.0.0.1"},
                                                              {"Port", std::to_string(server_->Port())},
                                                              {"From", "pat@example.test"},
                                                              {"Timeout", "10"},
                                                              {"Subject", "Preset"}})
            ASSERT_EQ(Eval("Dovrane_Configure(\"Set\"; \"" + key + "\"; \"" + value + "\")"),
                      "Preference Set.");
        hostsim::Host::Instance().SetLayoutTable("T");
        ASSERT_EQ(
            hostsim::Host::Instance().SetContainerFromStreams("T::Doc", {{"FILE", "exported"}}, "doc.txt"),
            "");
        MakeFiles();
    }

    void TearDown() override {
        if (helper_.joinable()) helper_.join();
        Call(fmx::kFMXT_Shutdown);
        // The status window outlives the plug-in's calls; its form belongs to this test's backend.
        delete gStatusWindow.Window;
        gStatusWindow.Window = nullptr;
        gStatusWindow.Shown = false;
        server_.reset();
        hostsim::Host::Instance().Reset();
        current_ = nullptr;
        DialogTest::TearDown();
    }

    void Call(uint8_t kind, intptr_t parm2 = 0) {
        block_.whichCall = kind;
        block_.parm1 = 0;
        block_.parm2 = parm2;
        FMExternCallProc(&block_);
    }

    // The files the File_ probes work on, made afresh.
    void MakeFiles() {
        fs::remove_all(files_);
        fs::create_directories(files_ + "/sub");
        fs::create_directories(files_ + "/gone");
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) Touch(files_ + "/" + name);
    }

    // One call of every function the plug-in registered, with valid parameters; the calls that change
    // what a running call holds come last, so that the others read the same state nested and alone.
    std::vector<stcProbe> Probes() const {
        const std::string f = files_;
        auto q = [](const std::string& text) { return "\"" + text + "\""; };
        return {
            {"GetDialogValue", "Dovrane_GetDialogValue(\"Attachment3\")", false},
            {"Version", "Dovrane_Version", false},
            {"Version", "Dovrane_Version(\"Get\"; \"Subject\")", false},
            {"VersionAutoUpdate", "Dovrane_VersionAutoUpdate", false},
            {"Configure", "Dovrane_Configure(\"Get\"; \"Subject\")", false},
            {"File_Copy", "Dovrane_File_Copy(" + q(f + "/a.txt") + "; " + q(f + "/copy.txt") + ")", false},
            {"File_CreateFolder", "Dovrane_File_CreateFolder(" + q(f + "/made") + ")", false},
            {"File_Delete", "Dovrane_File_Delete(" + q(f + "/b.txt") + ")", false},
            {"File_DeleteFolder", "Dovrane_File_DeleteFolder(" + q(f + "/gone") + ")", false},
            {"File_Exists", "Dovrane_File_Exists(" + q(f + "/a.txt") + ")", false},
            {"File_Export", "Dovrane_File_Export(GetField(\"T::Doc\"); " + q(f) + "; \"export.txt\")", false},
            {"File_FolderExists", "Dovrane_File_FolderExists(" + q(f) + ")", false},
            {"File_GetPath", "Dovrane_File_GetPath(\"Temporary\")", false},
            {"File_GetPathToDB", "Dovrane_File_GetPathToDB", false},
            {"File_GetPathToFM", "Dovrane_File_GetPathToFM", false},
            {"File_GetRoot", "Dovrane_File_GetRoot", false},
            {"File_Import", "Dovrane_File_Import(" + q(f + "/a.txt") + ")", false},
            {"File_Move", "Dovrane_File_Move(" + q(f + "/c.txt") + "; " + q(f + "/sub") + ")", false},
            {"File_Rename", "Dovrane_File_Rename(" + q(f + "/d.txt") + "; \"e.txt\")", false},
            {"File_Size", "Dovrane_File_Size(" + q(f + "/a.txt") + ")", false},
            {"SendMessage", "Dovrane_SendMessage(\"inner@example.test\"; \"Inner\"; \"Inner body\")", true},
            {"ShowMessageDialog", "Dovrane_ShowMessageDialog(\"inner@example.test\"; \"Inner\")", true},
            {"Configure", "Dovrane_Configure", true},
            {"Configure", "Dovrane_Configure(\"Basics\")", true},
            {"Configure", "Dovrane_Configure(\"Set\"; \"Subject\"; \"Nested\")", true},
            {"Version", "Dovrane_Version(\"About\")", true},
            {"Version", "Dovrane_Version(\"Set\"; \"Subject\"; \"Nested\")", true},
            {"File_SelectFileWithDialog", "Dovrane_File_SelectFileWithDialog(" + q(f) + ")", true},
            {"File_SelectFolderWithDialog", "Dovrane_File_SelectFolderWithDialog(" + q(f) + ")", true},
        };
    }

    // Runs every probe (on fresh files) and keeps the answers.
    void RunProbes() {
        MakeFiles();
        for (const stcProbe& probe : Probes()) nestedAnswers_.push_back(Eval(probe.Expression));
    }

    // After the running call: each probe that changes state answered busy, and each other one answered
    // what it answers alone, on the same files in the same order.
    void ExpectProbesAnsweredNormallyOrBusy() {
        const std::vector<stcProbe> probes = Probes();
        ASSERT_EQ(nestedAnswers_.size(), probes.size());
        MakeFiles();
        for (size_t i = 0; i < probes.size(); ++i) {
            SCOPED_TRACE(probes[i].Expression);
            if (probes[i].Changes) {
                EXPECT_TRUE(IsBusy(nestedAnswers_[i])) << nestedAnswers_[i];
                EXPECT_EQ(nestedAnswers_[i].rfind("ERROR: " + probes[i].Function + ":", 0), 0u);
            } else {
                EXPECT_EQ(nestedAnswers_[i], Eval(probes[i].Expression));
            }
        }
        // The sets were refused: a fresh reader reads the value from before.
        EXPECT_EQ(Eval("Dovrane_Configure(\"Get\"; \"Subject\")"), "Preset");
        nestedAnswers_.clear();
    }

    // Runs `work` on the host's thread while the server holds the first message after its end: a helper
    // thread waits for the server's mark and posts the work to the host thread's dispatcher, which the
    // send's wait pumps; the server answers once the work is done.
    void DuringHeldSend(std::function<void()> work) {
        fs::remove(mail_ + "/release");
        std::shared_ptr<os::Dispatcher> host = os::Dispatcher::Current();
        const std::string held = mail_ + "/held", release = mail_ + "/release";
        helper_ = std::thread([host, held, release, work] {
            for (int waited = 0; !fs::exists(held); ++waited) {
                if (waited > 60000) return;  // the send never got there: the test fails on its answers
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            host->Post([work, release] {
                work();
                Touch(release);
            });
        });
    }

    // What the server stored, one line per message: its recipients and subject, as Python's email reads
    // them (and finds no defect).
    std::vector<std::string> Delivered() {
        std::vector<std::string> out;
        for (int n = 1; fs::exists(mail_ + "/msg-" + std::to_string(n) + ".eml"); ++n) {
            const std::string base = mail_ + "/msg-" + std::to_string(n);
            std::string summary;
            EXPECT_EQ(
                integration::RunPythonScript("check_received.py", {base + ".eml", "--summary"}, &summary), 0)
                << summary;
            std::string envelope = ReadFile(base + ".json");
            const size_t to = envelope.find("\"rcpt_tos\"");
            out.push_back(envelope.substr(to == std::string::npos ? 0 : to) + " " + summary);
        }
        return out;
    }

    static std::string Message(const std::string& to, const std::string& subject) {
        return "\"rcpt_tos\": [\"" + to + "\"]} Subject: " + subject;
    }

    static inline NestedCalls* current_ = nullptr;
    std::function<void()> nestedWork_;
    std::function<void(gui::Form&)> inModal_;
    gui::Form* stepForm_ = nullptr;
    int otherWindows_ = 0;
    std::vector<std::string> nestedAnswers_;
    std::unique_ptr<integration::PeerProcess> server_;
    std::string mail_;
    std::string files_;
    std::thread helper_;
    fmx::CallBlock block_{};

    friend fmx::ErrorCode RunNestedWork(int16_t, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data&);
};

fmx::ErrorCode RunNestedWork(int16_t, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
    if (NestedCalls::current_ != nullptr && NestedCalls::current_->nestedWork_)
        NestedCalls::current_->nestedWork_();
    fmx::TextHolder text;
    text->Assign("merged", fmx::kEncodingUTF8);
    fmx::LocaleHolder locale(1);
    result.SetAsText(*text, *locale, fmx::kDTText);
    return 0;
}

// Every function the plug-in registered has a probe in the sweep.
TEST_F(NestedCalls, TheSweepReachesEveryRegisteredFunction) {
    std::set<std::string> probed;
    for (const stcProbe& probe : Probes()) probed.insert("Dovrane_" + probe.Function);
    int registered = 0;
    for (const hostsim::RegisteredFunction& function : hostsim::Host::Instance().Functions()) {
        if (function.pluginId != "QVXe") continue;
        ++registered;
        EXPECT_EQ(probed.count(hostsim::Utf8(function.name)), 1u) << hostsim::Utf8(function.name);
    }
    EXPECT_EQ(registered, static_cast<int>(probed.size()));
}

// Every function called while a send waits for the server's answer to its message: the send answers
// what the server did, and the server got the outer message only.
TEST_F(NestedCalls, EveryFunctionDuringASendsWait) {
    DuringHeldSend([this] { RunProbes(); });
    EXPECT_EQ(Eval("Dovrane_SendMessage(\"ann@example.test\"; \"Outer\"; \"Outer body\")"), kSent);
    helper_.join();
    EXPECT_EQ(Delivered(), std::vector<std::string>{Message("ann@example.test", "Outer")});
    ExpectProbesAnsweredNormallyOrBusy();
}

// Every function called from inside each modal window: the compose dialog (then sent), the
// configuration dialog from Configure, from Version's About and from the host's preferences command,
// and a file chooser. Each window's own answer stands.
TEST_F(NestedCalls, EveryFunctionInsideEachModalWindow) {
    auto probeThenSend = [this](gui::Form& form) {
        RunProbes();
        auto& window = dynamic_cast<clsDynamicWindow&>(form);
        TypeInto(window, 306, u"ann@example.test");
        Click(window, 200);
    };
    auto probeThenClose = [this](gui::Form&) { RunProbes(); };
    const std::string chooser = "Dovrane_File_SelectFileWithDialog(\"" + files_ + "\")";
    const std::string chooserAlone = Eval(chooser);
    struct stcCase {
        const char* Name;
        std::function<void(gui::Form&)> InModal;
        std::function<std::string()> Outer;
        std::string Answer;
    } cases[] = {
        {"compose dialog", probeThenSend,
         [] { return Eval("Dovrane_ShowMessageDialog(\"ann@example.test\"; \"Outer\"; \"Outer body\")"); },
         kSent},
        {"configuration dialog", probeThenClose, [] { return Eval("Dovrane_Configure"); },
         "Configuration Dialog Shown."},
        {"about box", probeThenClose, [] { return Eval("Dovrane_Version(\"About\")"); },
         "Configuration Dialog Shown. (Initial Tab: ABOUT)"},
        {"preferences command", probeThenClose,
         [this] {
             Call(fmx::kFMXT_DoAppPreferences);
             return std::string("done");
         },
         "done"},
        {"file chooser", probeThenClose, [&] { return Eval(chooser); }, chooserAlone},
    };
    for (stcCase& c : cases) {
        SCOPED_TRACE(c.Name);
        inModal_ = c.InModal;
        otherWindows_ = 0;
        EXPECT_EQ(c.Outer(), c.Answer);
        EXPECT_FALSE(inModal_) << "no window was shown";
        EXPECT_EQ(otherWindows_, 0) << "a nested call showed a window";
        inModal_ = nullptr;
        ExpectProbesAnsweredNormallyOrBusy();
    }
    EXPECT_EQ(Delivered(), std::vector<std::string>{Message("ann@example.test", "Outer")});
}

// Every function called from a merge field's calculation while a send fills its message.
TEST_F(NestedCalls, EveryFunctionFromAMergeFieldOfASend) {
    hostsim::Host::Instance().SetCalculation("T::Probe", u"NestedWork");
    nestedWork_ = [this] { RunProbes(); };
    EXPECT_EQ(Eval("Dovrane_SendMessage(\"ann@example.test\"; \"Outer <<Probe>>\"; \"Outer body\")"), kSent);
    nestedWork_ = nullptr;
    EXPECT_EQ(Delivered(), std::vector<std::string>{Message("ann@example.test", "Outer merged")});
    ExpectProbesAnsweredNormallyOrBusy();
}

// A merge field whose calculation sends a message of its own: the inner send is refused (its busy text
// is the field's value) and the outer message goes out whole to its own recipient.
TEST_F(NestedCalls, AMergeFieldThatSendsLeavesTheOuterMessageWhole) {
    hostsim::Host::Instance().SetCalculation(
        "T::Inner", u"Dovrane_SendMessage(\"inner@example.test\"; \"Inner\"; \"Inner body\")");
    EXPECT_EQ(Eval("Dovrane_SendMessage(\"ann@example.test\"; \"Outer <<Inner>>\"; \"Outer body\")"), kSent);
    EXPECT_EQ(Delivered(), std::vector<std::string>{Message(
                               "ann@example.test", "Outer ERROR: SendMessage" + std::string(kBusyTail))});
    std::string check;
    EXPECT_EQ(integration::RunPythonScript("check_received.py",
                                           {mail_ + "/msg-1.eml", "--body-line", "Outer body"}, &check),
              0)
        << check;
}

// The host's shutdown while a send waits, while the compose dialog is open and while the configuration
// dialog is open: the running call ends with its true answer, then the plug-in is shut down (its
// functions withdrawn); a later start-up works again.
TEST_F(NestedCalls, AShutdownDuringACallWaitsForTheOutermostCall) {
    auto registered = [] { return hostsim::Host::Instance().FindFunction(u"Dovrane_Version") != nullptr; };
    auto shutdownFromHost = [this, registered] {
        Call(fmx::kFMXT_Shutdown);
        nestedAnswers_.push_back(registered() ? "still registered" : "withdrawn");
        nestedAnswers_.push_back(Eval("Dovrane_Configure(\"Get\"; \"Host\")"));
    };
    DuringHeldSend(shutdownFromHost);
    EXPECT_EQ(Eval("Dovrane_SendMessage(\"ann@example.test\"; \"Outer\"; \"Outer body\")"), kSent);
    helper_.join();
    EXPECT_EQ(nestedAnswers_, (std::vector<std::string>{"still registered", "127.0.0.1"}));
    EXPECT_FALSE(registered());
    EXPECT_EQ(Delivered(), std::vector<std::string>{Message("ann@example.test", "Outer")});

    struct stcCase {
        const char* Name;
        std::string Expression;
        bool Send;
        std::string Answer;
    } cases[] = {
        {"compose dialog", "Dovrane_ShowMessageDialog(\"bob@example.test\"; \"Second\"; \"Body\")", true,
         kSent},
        {"configuration dialog", "Dovrane_Configure", false, "Configuration Dialog Shown."},
    };
    for (const stcCase& c : cases) {
        SCOPED_TRACE(c.Name);
        nestedAnswers_.clear();
        Call(fmx::kFMXT_Init, reinterpret_cast<intptr_t>(u"Host 11.0v3"));
        ASSERT_EQ(block_.result, fmx::kInitAccepted);
        inModal_ = [&](gui::Form& form) {
            shutdownFromHost();
            if (!c.Send) return;
            auto& window = dynamic_cast<clsDynamicWindow&>(form);
            TypeInto(window, 306, u"bob@example.test");
            Click(window, 200);
        };
        EXPECT_EQ(Eval(c.Expression), c.Answer);
        EXPECT_EQ(nestedAnswers_, (std::vector<std::string>{"still registered", "127.0.0.1"}));
        EXPECT_FALSE(registered());
    }
    EXPECT_EQ(Delivered(), (std::vector<std::string>{Message("ann@example.test", "Outer"),
                                                     Message("bob@example.test", "Second")}));
    Call(fmx::kFMXT_Init, reinterpret_cast<intptr_t>(u"Host 11.0v3"));
    ASSERT_EQ(block_.result, fmx::kInitAccepted);
    EXPECT_EQ(Eval("Dovrane_SendMessage(\"cy@example.test\"; \"After\"; \"Body\")"), kSent);
}

// The host's other calls while a call runs: a start-up is refused and the plug-in shuts down when the
// running call has ended; an idle tick inside the idle processing and the preferences command inside a
// dialog do nothing; a string request is answered.
TEST_F(NestedCalls, TheEntryPointsOtherCallsDuringACall) {
    char16_t name[32] = u"(untouched)";
    inModal_ = [&](gui::Form&) {
        Call(fmx::kFMXT_DoAppPreferences);  // refused: the configuration dialog is already open
        block_.parm1 = 128;
        block_.whichCall = fmx::kFMXT_GetString;
        block_.parm2 = 0;
        block_.parm3 = 32;
        block_.result = reinterpret_cast<intptr_t>(name);
        FMExternCallProc(&block_);
        Call(fmx::kFMXT_Init, reinterpret_cast<intptr_t>(u"Host 11.0v3"));
        nestedAnswers_.push_back(std::to_string(block_.result));
    };
    EXPECT_EQ(Eval("Dovrane_Configure"), "Configuration Dialog Shown.");
    EXPECT_EQ(otherWindows_, 0) << "the preferences command showed a second dialog";
    EXPECT_EQ(hostsim::Utf8(name), "Dovrane");
    EXPECT_EQ(nestedAnswers_, std::vector<std::string>{std::to_string(fmx::kInitFailed)});
    EXPECT_EQ(hostsim::Host::Instance().FindFunction(u"Dovrane_Version"), nullptr);
}

// A call from a second host thread while a send waits: a function answers busy at once, a shutdown
// waits for the send, which ends with its true answer.
TEST_F(NestedCalls, ASecondHostThreadWaitsOrIsRefused) {
    const hostsim::RegisteredFunction* found = hostsim::Host::Instance().FindFunction(u"Dovrane_Configure");
    ASSERT_NE(found, nullptr);
    const hostsim::RegisteredFunction configure = *found;
    std::atomic<bool> sendReturned{false};
    std::atomic<bool> returnedFirst{false};
    std::thread second;
    DuringHeldSend([&] {
        std::string busy;
        std::thread refused([&] {
            fmx::DataVectHolder parameters;
            fmx::DataHolder option, result;
            fmx::TextHolder text;
            fmx::LocaleHolder locale(1);
            text->Assign("Set", fmx::kEncodingUTF8);
            option->SetAsText(*text, *locale, fmx::kDTText);
            parameters->PushBack(*option);
            fmx::ExprEnvHolder environment;
            configure.function(configure.id, *environment, *parameters, *result);
            busy = hostsim::Utf8(hostsim::TextFormOf(*hostsim::Of(result.get())));
        });
        refused.join();
        nestedAnswers_.push_back(busy);
        std::atomic<pid_t> tid{0};
        second = std::thread([&] {
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
            fmx::CallBlock block = block_;
            block.whichCall = fmx::kFMXT_Shutdown;
            FMExternCallProc(&block);
            returnedFirst = !sendReturned.load();
        });
        // The shutdown waits at the gate before the send goes on.
        for (int waited = 0; tid.load() == 0 || !WaitsOnFutex(tid.load()); ++waited) {
            if (waited > 60000) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(Eval("Dovrane_SendMessage(\"ann@example.test\"; \"Outer\"; \"Outer body\")"), kSent);
    sendReturned = true;
    helper_.join();
    second.join();
    EXPECT_FALSE(returnedFirst.load());
    ASSERT_EQ(nestedAnswers_.size(), 1u);
    EXPECT_TRUE(IsBusy(nestedAnswers_[0])) << nestedAnswers_[0];
    EXPECT_EQ(hostsim::Host::Instance().FindFunction(u"Dovrane_Version"), nullptr);
    EXPECT_EQ(Delivered(), std::vector<std::string>{Message("ann@example.test", "Outer")});
}

}  // namespace
