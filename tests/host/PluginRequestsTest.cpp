/*
 * Tests how the entry point handles each kind of host call: string requests, idle, the preferences
 * command and unknown kinds. String requests are checked for truncation into the host's buffer,
 * and idle for when it asks the host for the current environment. CrashGuard is checked for the
 * label under which a fault or exception in a handler is reported, while the plug-in keeps
 * answering afterwards. The preferences tests route the configuration dialog through static hooks
 * whose counters record what the command did, and the default hooks are restored after each test.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "host/FunctionRegistration.h"
#include "host/HostGlobals.h"
#include "host/PluginRequests.h"
#include "os/CrashGuard.h"

namespace {

using PluginRequestsTest = HostFrameTest;

TEST_F(PluginRequestsTest, StringRequestsFitTheBufferAndAlwaysTerminate) {
    const std::string description = "Dovrane 1.1.4 - An easy to use Email Plug-in for FileMaker Pro.";
    struct Case {
        uint8_t id;
        uint32_t size;
        std::string expected;
    };
    // The size includes the terminator. Size 8 fits the 7-unit name plus its terminator, size 7
    // keeps 6 units, size 1 writes only the terminator, and size 0 writes nothing.
    const Case cases[] = {
        {128, 256, "Dovrane"},
        {128, 8, "Dovrane"},
        {128, 7, "Dovran"},
        {128, 1, ""},
        {128, 0, "(untouched)"},
        {129, 64, description},
        {129, 63, description.substr(0, 62)},
        {131, 64, "QVXe1YnYYnn"},
        {131, 5, "QVXe"},
        {130, 64, "(untouched)"},
        {0, 64, "(untouched)"},
        {255, 64, "(untouched)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id) + ", size " + std::to_string(c.size));
        EXPECT_EQ(Request(c.id, c.size), c.expected);
    }
}

TEST_F(PluginRequestsTest, AStringRequestBeforeStartUpRecordsTheAPIVersion) {
    block_.apiVersion = 61;
    block_.parm1 = 128;
    block_.parm3 = 0;
    block_.result = 0;  // no buffer at all: nothing is written
    // Even with no buffer and before start-up, the request stores the API version and the call
    // block.
    Call(fmx::kFMXT_GetString);
    EXPECT_EQ(gHostAPIVersion, 61);
    EXPECT_EQ(gCallBlock, &block_);
}

TEST_F(PluginRequestsTest, UnknownCallKindsOnlyKeepTheCallBlock) {
    ASSERT_EQ(Init(), 52);
    // Call kinds that are not handled still record the block as the current one, but they leave
    // its result and the registered functions as they were.
    for (uint8_t kind : {2, 3, 6, 8, 255}) {
        fmx::CallBlock other{};
        other.whichCall = kind;
        other.result = 1234;
        FMExternCallProc(&other);
        EXPECT_EQ(gCallBlock, &other);
        EXPECT_EQ(other.result, 1234);
        EXPECT_EQ(Registered().size(), 6u);
    }
}

// Counts the current-environment call-backs and answers the code set for the test.
int gEnvironmentCalls = 0;
// The value handed back to the idle handler. Answers 0 and 3 give the same number of calls, so the
// answer does not change which levels ask.
fmx::ErrorCode gEnvironmentAnswer = 0;
fmx::ErrorCode CountingEnvironment(fmx::ExprEnv*) {
    ++gEnvironmentCalls;
    return gEnvironmentAnswer;
}

TEST_F(PluginRequestsTest, IdleAsksForTheEnvironmentBelowLevelFourOnly) {
    ASSERT_EQ(Init(), 52);
    block_.currentEnv = &CountingEnvironment;
    for (fmx::ErrorCode answer : {0, 3}) {
        gEnvironmentAnswer = answer;
        gEnvironmentCalls = 0;
        // Of these seven levels only 0 to 3 ask for the environment, so four calls are counted for
        // each answer.
        for (uint8_t level : {0, 1, 2, 3, 4, 5, 255}) {
            block_.parm1 = level;
            Call(fmx::kFMXT_Idle);
        }
        EXPECT_EQ(gEnvironmentCalls, 4);
    }
    block_.currentEnv = nullptr;  // a host without the call-back
    block_.parm1 = 0;
    // The test passes only if idle at level 0 skips the missing call-back.
    Call(fmx::kFMXT_Idle);
}

// Records the labels of the crash reports.
std::vector<std::string> gReports;
void RecordReport(const os::CrashContext&, const char* label) {
    gReports.push_back(label);
}

// An address whose page cannot be read or written.
void* NoAccessPage() {
    // Mapped once and kept for the whole process; PROT_NONE makes any read or write of it fault.
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page;
}

fmx::ErrorCode FaultingEnvironment(fmx::ExprEnv*) {
    volatile int* bad = static_cast<volatile int*>(NoAccessPage());
    *bad = 1;
    return 0;
}

class CrashLabelTest : public HostFrameTest {
protected:
    void SetUp() override {
        HostFrameTest::SetUp();
        Call(2);  // the entry point installs its reporter on its first call; ours replaces it
        os::CrashGuard::SetReporter(&RecordReport);
        gReports.clear();
    }
    void TearDown() override {
        HostFrameTest::TearDown();
        os::CrashGuard::SetReporter(nullptr);
    }
};

TEST_F(CrashLabelTest, AnExceptionInTheIdleHandlerIsReportedOnceUnderItsKind) {
    ASSERT_EQ(Init(), 52);
    // Failing the host's environment constructor makes the idle handler throw, and the guard
    // reports this once under the call kind.
    hostsim::Host::FailCall("FM_ExprEnv_Constructor1", 2, 1);
    block_.parm1 = 0;
    Call(fmx::kFMXT_Idle);
    EXPECT_EQ(gReports, std::vector<std::string>{"kFMXT_Idle"});
    // The plug-in goes on working.
    EXPECT_EQ(Request(128, 16), "Dovrane");
    EXPECT_EQ(gReports.size(), 1u);
}

TEST_F(CrashLabelTest, AFaultInTheIdleHandlerIsReportedOnceUnderItsKind) {
    ASSERT_EQ(Init(), 52);
    // In a child process: the fault abandons the handler's frames and what they held.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        block_.currentEnv = &FaultingEnvironment;
        block_.parm1 = 1;
        Call(fmx::kFMXT_Idle);
        // The child reports both checks through its exit status, because gtest results inside it
        // never reach the parent. _exit skips the parent's exit handlers.
        bool reported = gReports == std::vector<std::string>{"kFMXT_Idle"};
        // The plug-in still answers after the fault.
        bool answers = Request(128, 16) == "Dovrane";
        _exit(reported && answers ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CrashLabelTest, AFaultBeforeTheKindIsKnownCarriesTheMainLabel) {
    // Reading the block pointer itself faults before the call kind is known, so the report carries
    // the entry point's own label.
    FMExternCallProc(static_cast<fmx::CallBlock*>(NoAccessPage()));
    EXPECT_EQ(gReports, std::vector<std::string>{"FMExternCallProc main try/__except"});
}

TEST_F(CrashLabelTest, AnExceptionInAStringRequestIsReportedUnderItsKind) {
    // Failing the text constructor makes the string request throw, so the buffer stays untouched
    // and the report names the string kind.
    hostsim::Host::FailCall("FM_Text_Constructor1", 2, 1);
    EXPECT_EQ(Request(128, 16), "(untouched)");
    EXPECT_EQ(gReports, std::vector<std::string>{"kFMXT_GetString"});
}

// A configuration dialog stand-in: records what the preferences command asks of it.
struct FakeDialog {
    // Counts of dialogs made, shown and freed, checked after each preferences command.
    static inline int created = 0, shown = 0, freed = 0;
    static inline std::vector<std::string> messages;
    static inline bool failCreate = false;
    static inline bool toggleAddHelp = false;
    // Create returns this member's address as a non-null dialog handle, and the fake's own
    // functions never read through it.
    static inline char token;

    static void Reset() {
        created = shown = freed = 0;
        messages.clear();
        failCreate = toggleAddHelp = false;
    }
    static clsNewCfgDlg* Create() {
        if (failCreate) return nullptr;
        ++created;
        return reinterpret_cast<clsNewCfgDlg*>(&token);
    }
    static void Free(clsNewCfgDlg*) { ++freed; }
    static UniString Show(clsNewCfgDlg*, const UniString&) {
        ++shown;
        // Flipping AddHelp inside Show lets the command find a changed preference once the dialog
        // returns.
        if (toggleAddHelp)
            gPrefs.SetBoolean(UniString("AddHelp"), !gPrefs.GetBoolean(UniString("AddHelp"), true));
        return UniString();
    }
    static void Message(const UniString& text) { messages.push_back(text.ToAnsiString(1).c_str()); }
};

class AppPrefsTest : public HostFrameTest {
protected:
    void SetUp() override {
        HostFrameTest::SetUp();
        FakeDialog::Reset();
        gConfigDialogHooks = {&FakeDialog::Create, &FakeDialog::Free, &FakeDialog::Show,
                              &FakeDialog::Message};
        // AddHelp starts on here and is set on again in TearDown, so every test begins with help
        // in the prototypes.
        gPrefs.SetBoolean(UniString("AddHelp"), true);
    }
    void TearDown() override {
        gConfigDialogHooks = stcConfigDialogHooks{};
        gPrefs.SetBoolean(UniString("AddHelp"), true);
        HostFrameTest::TearDown();
    }
    static std::u16string Prototype(size_t index) {
        return hostsim::Host::Instance().Functions()[index].prototype;
    }
};

TEST_F(AppPrefsTest, ChangingAddHelpRegistersTheFunctionsAgain) {
    ASSERT_EQ(Init(), 52);
    std::u16string withHelp = Prototype(0);
    // An unchanged preference leaves the registrations as they were; the dialog is still freed and
    // the global pointer cleared.
    Call(fmx::kFMXT_DoAppPreferences);
    EXPECT_EQ(FakeDialog::shown, 1);
    EXPECT_EQ(FakeDialog::freed, 1);
    EXPECT_EQ(gConfigDialog, nullptr);
    EXPECT_EQ(Prototype(0), withHelp);

    FakeDialog::toggleAddHelp = true;
    // After the flip all six functions are registered again with prototypes that lack help, and a
    // second flip brings the help back.
    Call(fmx::kFMXT_DoAppPreferences);
    EXPECT_EQ(Registered().size(), 6u);
    EXPECT_TRUE(Prototype(0) == u"Dovrane_GetDialogValue( Which )");
    Call(fmx::kFMXT_DoAppPreferences);
    EXPECT_EQ(Prototype(0), withHelp);
}

TEST_F(AppPrefsTest, ADialogThatCannotBeMadeShowsTheMessage) {
    ASSERT_EQ(Init(), 52);
    FakeDialog::failCreate = true;
    // When Create returns null, the message is shown instead and no dialog is shown.
    Call(fmx::kFMXT_DoAppPreferences);
    EXPECT_EQ(FakeDialog::messages,
              std::vector<std::string>{"Error Showing Configuration Dialog: Could not allocate memory."});
    EXPECT_EQ(FakeDialog::shown, 0);
}

TEST_F(AppPrefsTest, AServerHostShowsNothing) {
    // On a server host the command makes, shows and frees no dialog and shows no message.
    gHostAppType = 3;
    Call(fmx::kFMXT_DoAppPreferences);
    gHostAppType = 0;
    EXPECT_EQ(FakeDialog::created + FakeDialog::shown + FakeDialog::freed, 0);
    EXPECT_TRUE(FakeDialog::messages.empty());
}

}  // namespace
