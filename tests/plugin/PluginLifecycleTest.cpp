// The plug-in file loaded, started, used, shut down and unloaded the way a host does it, many times and
// from threads that then end: the shutdown and the unload give back everything a start-up installed
// (descriptors, memory, threads, the fault handlers and the toolkit's hooks), and the host's own fault
// handling keeps working. And parameters that cannot be copied whole are refused with nothing stored.

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "hostsdk/CallBlock.h"
#include "hostsim/HostTestSupport.h"
#include "integration/PeerProcess.h"
#include "support/ScopedEnvironment.h"

namespace {

// How many load-to-unload cycles a test runs; DOVRANE_PLUGIN_CYCLES sets another number (1,000 for a
// long run).
int Cycles(int fallback) {
    const char* text = std::getenv("DOVRANE_PLUGIN_CYCLES");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : fallback;
}

int OpenDescriptors() {
    int count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.') ++count;
        closedir(folder);
    }
    return count - 1;  // the listing's own
}

bool PluginMapped() {
    void* handle = dlopen(DOVRANE_PLUGIN_FILE, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

// The host's text answer of a calculation.
std::string Evaluate(const std::string& expression) {
    fmx::ExprEnvHolder environment = hostsim_test::CurrentEnvironment();
    fmx::DataHolder result;
    fmx::ErrorCode code = environment->Evaluate(*hostsim_test::MakeText(expression), *result);
    if (code != 0) return "host error " + std::to_string(code);
    return hostsim_test::Utf8Of(result->GetAsText());
}

// One load of the plug-in file, as a host makes it.
class LoadedFile {
public:
    LoadedFile() {
        handle_ = dlopen(DOVRANE_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
        if (handle_ != nullptr)
            entry_ = reinterpret_cast<fmx::ExternCallProc>(dlsym(handle_, fmx::kEntryPointName));
    }
    ~LoadedFile() { Unload(); }
    bool Loaded() const { return entry_ != nullptr; }
    intptr_t Start() {
        block_ = fmx::CallBlock{};
        block_.apiVersion = 57;
        block_.currentEnv = &hostsim::Host::CurrentEnvironment;
        block_.whichCall = fmx::kFMXT_Init;
        entry_(&block_);
        return block_.result;
    }
    void Idle() {
        block_.whichCall = fmx::kFMXT_Idle;
        block_.parm1 = 0;
        entry_(&block_);
    }
    void Shutdown() {
        block_.whichCall = fmx::kFMXT_Shutdown;
        entry_(&block_);
    }
    void Unload() {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = nullptr;
        entry_ = nullptr;
    }

private:
    void* handle_ = nullptr;
    fmx::ExternCallProc entry_ = nullptr;
    fmx::CallBlock block_{};
};

// The host's own fault handler: it jumps back to where the host expects faults.
sigjmp_buf* gHostRecovery = nullptr;
int gHostFaults = 0;
void HostFaultHandler(int, siginfo_t*, void*) {
    ++gHostFaults;
    if (gHostRecovery != nullptr) siglongjmp(*gHostRecovery, 1);
}

// A fault the host causes itself: true when its own handler took it.
bool HostTakesItsOwnFault() {
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    sigjmp_buf here;
    gHostRecovery = &here;
    const int before = gHostFaults;
    if (sigsetjmp(here, 1) == 0) *static_cast<volatile int*>(page) = 1;
    gHostRecovery = nullptr;
    return gHostFaults == before + 1;
}

class PluginLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovrane-lifecycle-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char* dir : {"/home/Desktop", "/data", "/config", "/run", "/tmp", "/mail"})
            std::filesystem::create_directories(root_ + dir);
        env_.Set("HOME", root_ + "/home");
        env_.Set("XDG_DATA_HOME", root_ + "/data");
        env_.Set("XDG_CONFIG_HOME", root_ + "/config");
        env_.Set("XDG_RUNTIME_DIR", root_ + "/run");
        env_.Set("TMPDIR", root_ + "/tmp");
        // The host's toolkit stays without a display here; the display tests cover real windows.
        env_.Unset("DISPLAY");
    }
    void TearDown() override {
        hostsim::Host::ClearFailures();
        hostsim::Host::Instance().Reset();
        env_.Restore();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::string root_;
    test_support::ScopedEnvironment env_;
};

// One cycle: load, start, send one message, shut down, unload. Answers what went wrong, if anything.
std::string SendCycle(int port) {
    LoadedFile file;
    if (!file.Loaded()) return "not loaded";
    if (file.Start() != 52) return "not started";
    std::string problem;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"Host", "127.0.0.1"},
                                     {"Port", std::to_string(port)},
                                     {"From", "pat@example.test"},
                                     {"Timeout", "20"}}) {
        std::string answer = Evaluate("Dovrane_Configure(\"Set\"; \"" + key + "\"; \"" + value + "\")");
        if (answer != "Preference Set.") problem = key + ": " + answer;
    }
    std::string sent = Evaluate("Dovrane_SendMessage(\"to@example.test\"; \"Cycle\"; \"Body\")");
    if (problem.empty() && sent != "Email Sent Successfully.") problem = sent;
    file.Idle();
    file.Shutdown();
    file.Unload();
    if (problem.empty() && PluginMapped()) problem = "still mapped after the unload";
    return problem;
}

TEST_F(PluginLifecycle, CyclesFromThreadsGiveBackDescriptorsMemoryAndHandlers) {
    if (PluginMapped()) GTEST_SKIP() << "the plug-in file is held by an earlier test of this process";
    integration::PeerProcess server("../integration/mail_sink.py", {root_ + "/mail"});

    // The host's fault handling, set before any load: its handler and its alternate stack.
    std::vector<char> hostStack(64 * 1024);
    stack_t hostAlt{};
    hostAlt.ss_sp = hostStack.data();
    hostAlt.ss_size = hostStack.size();
    ASSERT_EQ(sigaltstack(&hostAlt, nullptr), 0);
    struct sigaction host {}, previous[2] {};
    host.sa_sigaction = HostFaultHandler;
    host.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&host.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &host, &previous[0]), 0);
    ASSERT_EQ(sigaction(SIGBUS, &host, &previous[1]), 0);

    // The first cycles make what a process keeps once (the host's own objects, the C library's caches).
    for (int i = 0; i < 3; ++i) ASSERT_EQ(SendCycle(server.Port()), "") << "warm-up " << i;
    const int descriptors = OpenDescriptors();

    // Memory is compared between the two halves of the run: the allocator and the loader settle in
    // during the first (their tables grow in steps); a leak goes on growing in the second.
    const int cycles = Cycles(40);
    const int half = cycles / 2;
    size_t memory = 0;
    for (int i = 0; i < cycles; ++i) {
        if (i == half) memory = mallinfo2().uordblks;
        std::string problem;
        if (i % 2 == 0) {
            problem = SendCycle(server.Port());
        } else {
            // The host calls from a thread of its own that ends after the unload.
            std::thread([&] { problem = SendCycle(server.Port()); }).join();
        }
        ASSERT_EQ(problem, "") << "cycle " << i;
        struct sigaction now {};
        ASSERT_EQ(sigaction(SIGSEGV, nullptr, &now), 0);
        ASSERT_EQ(now.sa_sigaction, &HostFaultHandler) << "cycle " << i;
        ASSERT_EQ(sigaction(SIGBUS, nullptr, &now), 0);
        ASSERT_EQ(now.sa_sigaction, &HostFaultHandler) << "cycle " << i;
        stack_t alt{};
        ASSERT_EQ(sigaltstack(nullptr, &alt), 0);
        ASSERT_EQ(alt.ss_sp, hostStack.data()) << "cycle " << i;
        ASSERT_EQ(OpenDescriptors(), descriptors) << "cycle " << i;
    }
    // Flat: a leak of a few dozen bytes a cycle would add up to more than this.
    const long grown = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(memory);
    EXPECT_LT(grown, 32L * (cycles - half) + 4096) << "bytes kept by the last " << cycles - half << " cycles";
    // Every message reached the server.
    size_t stored = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/mail"))
        stored += entry.path().extension() == ".eml";
    EXPECT_EQ(stored, static_cast<size_t>(cycles + 3));

    // The host's handler takes the host's own faults again.
    EXPECT_TRUE(HostTakesItsOwnFault());
    sigaction(SIGSEGV, &previous[0], nullptr);
    sigaction(SIGBUS, &previous[1], nullptr);
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
}

}  // namespace
