/*
 * Tests that exceptions and real faults inside the plugin's callback handlers are caught, written
 * to a crash log labelled with the failing step, and returned to the host as an error text while
 * the host still gets error code 0. Each test starts with the crash log reporter installed and the
 * crash log path cleared, and clears it again at the end. A handler is made to fail through
 * gInsideHandler, or a simulated host call is made to fail once. When the error text cannot be
 * stored as the result, the message goes to the message box hook, or to the debug log when no hook
 * is set. A real access violation runs in a forked child, which reports back through a pipe.
 */
#include "host/CallbackCrashGuard.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "CallbackTestSupport.h"
#include "files/CrashLog.h"
#include "files/clsFuncDebug.h"
#include "host/PluginRequests.h"
#include "os/CrashGuard.h"

using namespace host_test;

namespace {

// Counts overlapping matches too, since each search restarts one character after the last match:
// "aaa" holds "aa" twice.
int CountOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// What the message box was asked to show.
std::string gShown;
// Installed as the message box hook so a test can compare what would have been shown.
void ShowMessage(const UniString& message) {
    gShown = Utf8(message);
}

void Throw() {
    throw std::runtime_error("handler failed");
}

class CallbackCrash : public CallbackTest {
protected:
    void SetUp() override {
        CallbackTest::SetUp();
        InstallCrashLogReporter();
        SetCrashLogPath(UniString());
        gShown.clear();
    }
    void TearDown() override {
        SetCrashLogPath(UniString());
        CallbackTest::TearDown();
    }

    std::string CrashPath() const { return Utf8(GetCrashLogPath()); }
};

TEST_F(CallbackCrash, ExceptionsAreReportedUnderTheStepsLabel) {
    // Cases without a handler action make a host call fail instead, so the fault happens outside
    // the handler and is labelled by the step or by the callback's main try/catch.
    struct Case {
        const char* expression;
        void (*inside)();
        const char* failingCall;  // a host call made to fail once, or null
        const char* prefix;
        const char* label;
    } cases[] = {
        {"D_SendMessage(\"a\"; \"s\")", &Throw, nullptr, "PluginFunctionCallback", "SendMessage"},
        {"D_GetDialogValue(\"To\")", nullptr, "FM_Data_GetNativeType", "PluginFunctionCallback",
         "GetDialogValue"},
        {"D_Unknown", nullptr, "FM_Data_SetAsText", "PluginFunctionCallback",
         "PluginFunctionCallback main try/catch"},
        {"D_ShowMessageDialog", &Throw, nullptr, "PluginFunctionCallback", "ShowMessageDialog"},
        {"D_Version(\"x\")", &Throw, nullptr, "VersionCallback", "VersionCallback main try/catch"},
        {"D_VersionAutoUpdate", &Throw, nullptr, "VersionCallback", "VersionCallback main try/catch"},
        {"D_Configure(\"Get\"; \"Port\")", &Throw, nullptr, "ConfigureCallback", "Configure"},
        {"D_Configure(\"Get\")", nullptr, "FM_Data_GetNativeType", "ConfigureCallback", "Configure"},
    };
    for (const auto& c : cases) {
        // Each case's report on its own (the same fault as the case before would be counted in its report).
        std::remove(CrashLogFile().c_str());
        gInsideHandler = c.inside;
        // The count 1 makes only the next call of that host function fail.
        if (c.failingCall != nullptr) hostsim::Host::FailCall(c.failingCall, fmx::kErrorGeneral, 1);
        std::string result = Call(c.expression);
        ASSERT_FALSE(CrashPath().empty()) << c.expression;
        EXPECT_EQ(result, "text: ERROR: " + std::string(c.prefix) + ": Crash Log Generated: " + CrashPath())
            << c.expression;
        std::string log = ReadFile(CrashLogFile());
        EXPECT_EQ(CountOf(log, "CrashingFunction: "), 1) << c.expression;
        // The label runs from the last "CrashingFunction: " to the "\r\n" that ends the log line.
        size_t at = log.rfind("CrashingFunction: ");
        EXPECT_EQ(log.substr(at, log.find("\r\n", at) - at), "CrashingFunction: " + std::string(c.label))
            << c.expression;
        // A failure that was set but not triggered would otherwise carry over into the next case.
        hostsim::Host::ClearFailures();
    }
    // The generated crash log path lies under a Desktop folder.
    EXPECT_NE(CrashPath().find("Desktop"), std::string::npos);
}

TEST_F(CallbackCrash, CrashedCallWritesOnlyTheScopesExitLine) {
    SetDebugLevel(dlFull);
    gInsideHandler = &Throw;
    Call("D_GetDialogValue(\"To\")");
    std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    // Only the entry and exit lines of the outermost scope are logged; the exception skips the
    // result and error lines.
    EXPECT_EQ(lines.front(), "Full: ==>> PluginFunctionCallback");
    EXPECT_EQ(lines.back(), "Full: <<== PluginFunctionCallback");
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("Res :"), std::string::npos) << line;
        EXPECT_EQ(line.find("Err :"), std::string::npos) << line;
    }
    // A scope left by unwinding must still bring the call depth back to 0.
    EXPECT_EQ(gDebugCallDepth.load(), 0);
}

void ThrowAfterBreakingTheResult() {
    // Breaks the storing of the result, so the callback cannot return its error text and must use
    // another channel.
    hostsim::Host::FailCall("FM_Data_SetAsText", fmx::kErrorGeneral, 1);
    Throw();
}

TEST_F(CallbackCrash, UnstoredResultFallsBackOnTheMessageBoxOnClientsOnly) {
    gInsideHandler = &ThrowAfterBreakingTheResult;
    stcConfigDialogHooks saved = gConfigDialogHooks;
    gConfigDialogHooks.Message = &ShowMessage;

    EXPECT_EQ(Call("D_Configure(\"Get\"; \"Port\")"), "text: ");
    EXPECT_EQ(gShown,
              "Dovrane caught an error in the ConfigureCallback Function.\nA Crash Log was created:\n" +
                  CrashPath());

    gShown.clear();
    // With host app type 3, nothing is shown in the message box.
    gHostAppType = 3;
    EXPECT_EQ(Call("D_Version"), "text: ");
    EXPECT_EQ(gShown, "");

    // Without the program's message box its text goes to the debug log, as one line of it: the line
    // breaks are escaped there as any text's are.
    gHostAppType = 2;
    gConfigDialogHooks = saved;
    SetDebugLevel(dlError);
    // The two line breaks in the message appear as \x0A in the logged line.
    EXPECT_EQ(Call("D_SendMessage(\"a\"; \"s\")"), "text: ");
    std::vector<std::string> expected = {
        "Err : Dovrane caught an error in the PluginFunctionCallback Function.\\x0AA Crash Log was created:\\x0A" +
        CrashPath()};
    EXPECT_EQ(LogLines(), expected);
}

// A write to a page that can be neither read nor written: a real access violation.
__attribute__((noinline, no_sanitize("undefined", "address"))) void WriteToClosedPage() {
    // Maps one anonymous page with no access once, so the write below raises a real segmentation
    // fault.
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 42;
}

void FaultInsideAScope() {
    // The open debug scope lets the test check that the fault path also returns the call depth to
    // 0.
    clsFuncDebug scope(u"DoSendMessage");
    WriteToClosedPage();
}

TEST_F(CallbackCrash, RealFaultInAHandlerIsReportedInAChildProcess) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child runs the faulting call and reports "code|depth|result text|crash path" through the
    // pipe.
    if (child == 0) {
        close(pipeFds[0]);
        gInsideHandler = &FaultInsideAScope;
        fmx::ErrorCode code = 1;
        fmx::DataHolder result = Evaluate("D_SendMessage(\"a@x\"; \"Hello\")", &code);
        std::string report = std::to_string(code) + "|" + std::to_string(gDebugCallDepth.load()) + "|" +
                             hostsim::Utf8(Units(result->GetAsText())) + "|" + CrashPath();
        ssize_t written = write(pipeFds[1], report.data(), report.size());
        // _exit skips the test framework's teardown and exit handlers in the child, and the exit
        // status tells the parent whether the whole report was written.
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(pipeFds[1]);
    std::string report;
    char buffer[512];
    // Reads until end of file, which comes once the child exits and its write end closes.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    size_t last = report.rfind('|');
    ASSERT_NE(last, std::string::npos) << report;
    std::string path = report.substr(last + 1);
    ASSERT_FALSE(path.empty());
    // The parent expects error code 0 and depth 0, and the result text must carry the same path
    // the child saw.
    EXPECT_EQ(report, "0|0|ERROR: PluginFunctionCallback: Crash Log Generated: " + path + "|" + path);
    std::string log = ReadFile(CrashLogFile());
    EXPECT_EQ(CountOf(log, "CrashingFunction: "), 1);
    EXPECT_NE(log.find("CrashingFunction: SendMessage\r\n"), std::string::npos);
    // The crash log names the fault as EXCEPTION_ACCESS_VIOLATION even though a segmentation fault
    // raised it.
    EXPECT_NE(log.find("Exception Name: EXCEPTION_ACCESS_VIOLATION"), std::string::npos);
}

}  // namespace
