/*
 * Tests the built plug-in library: its dynamic symbols must export only the host's entry point,
 * and, loaded as a host loads it, an exception and a memory fault in its idle handler must each
 * add one crash-log report and leave the plug-in working.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hostsdk/CallBlock.h"
#include "hostsim/Host.h"
#include "support/ScopedEnvironment.h"

namespace {

std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

TEST(PluginFileTest, ExportsOnlyTheEntryPoint) {
    std::string symbols = RunCommand(std::string("nm -D --defined-only '") + DOVRANE_PLUGIN_FILE + "'");
    std::istringstream lines(symbols);
    std::string line, exported;
    while (std::getline(lines, line)) {
        // Each nm line ends with the symbol's name after its last space; joined with spaces, one
        // comparison checks the name and that nothing else is exported.
        std::string name = line.substr(line.rfind(' ') + 1);
        exported += (exported.empty() ? "" : " ") + name;
    }
    EXPECT_EQ(exported, "FMExternCallProc");
}

// The plug-in loaded as a host loads it, with its home, data and temporary folders in a sandbox.
class LoadedPluginTest : public ::testing::Test {
protected:
    // Runs once for all the tests: points HOME and the XDG and temporary folders into a fresh
    // temporary root, so the crash log lands on its desktop, and loads the library with every
    // symbol bound at once.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/dovrane-plugin-test-XXXXXX";
        root_ = mkdtemp(pattern);
        for (const char* dir : {"/home/Desktop", "/data", "/run", "/tmp"})
            std::filesystem::create_directories(root_ + dir);
        env_.Set("HOME", root_ + "/home");
        env_.Set("XDG_DATA_HOME", root_ + "/data");
        env_.Set("XDG_RUNTIME_DIR", root_ + "/run");
        env_.Set("TMPDIR", root_ + "/tmp");
        library_ = dlopen(DOVRANE_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        entry_ = reinterpret_cast<fmx::ExternCallProc>(dlsym(library_, fmx::kEntryPointName));
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        env_.Restore();
    }

    // Each test starts with an Init call that must answer 52, and TearDown clears armed failures,
    // shuts the plug-in down and resets the simulated host, so no state carries from test to test.
    void SetUp() override {
        ASSERT_NE(entry_, nullptr);
        block_ = fmx::CallBlock{};
        block_.apiVersion = 57;
        block_.currentEnv = &hostsim::Host::CurrentEnvironment;
        block_.whichCall = fmx::kFMXT_Init;
        entry_(&block_);
        ASSERT_EQ(block_.result, 52);
    }
    void TearDown() override {
        hostsim::Host::ClearFailures();
        block_.whichCall = fmx::kFMXT_Shutdown;
        entry_(&block_);
        hostsim::Host::Instance().Reset();
    }

    void Idle() {
        block_.whichCall = fmx::kFMXT_Idle;
        block_.parm1 = 0;
        entry_(&block_);
    }

    // How many reports in the crash log name the label.
    static int Reports(const std::string& label) {
        std::ifstream in(root_ + "/home/Desktop/Dovrane Crash Log.txt", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        int count = 0;
        std::string wanted = "CrashingFunction: " + label + "\r\n";
        // Lines end in CR LF, so only a label followed by exactly that counts; each search
        // restarts one byte past the last hit.
        for (size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1)) ++count;
        return count;
    }

    static inline std::string root_;
    static inline test_support::ScopedEnvironment env_;
    static inline void* library_ = nullptr;
    static inline fmx::ExternCallProc entry_ = nullptr;
    fmx::CallBlock block_{};
};

// Handed to the plug-in as the host's environment call: it writes to a page mapped with no access,
// so every call faults; the page is mapped on the first call only.
fmx::ErrorCode FaultingEnvironment(fmx::ExprEnv*) {
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    return 0;
}

TEST_F(LoadedPluginTest, AnExceptionAndAFaultInTheIdleHandlerEachGiveOneReport) {
    int before = Reports("kFMXT_Idle");
    hostsim::Host::FailCall("FM_ExprEnv_Constructor1", 2, 1);
    Idle();
    EXPECT_EQ(Reports("kFMXT_Idle"), before + 1);

    // The fault in a child process: it abandons the handler's frames and what they held.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        block_.currentEnv = &FaultingEnvironment;
        Idle();
        block_.currentEnv = &hostsim::Host::CurrentEnvironment;
        bool reported = Reports("kFMXT_Idle") == before + 2;
        // The host saw a normal return and the plug-in goes on working.
        Idle();
        bool quiet = Reports("kFMXT_Idle") == before + 2;
        // _exit skips at-exit handlers and the rest of the test in the child, so only the parent
        // shuts the plug-in down and cleans up.
        _exit(reported && quiet && hostsim::Host::Instance().Functions().size() == 6 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
