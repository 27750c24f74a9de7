// The plug-in file loaded, started, used, shut down and unloaded the way a host does it, many times and
// from threads that then end: the shutdown gives back everything a start-up installed (descriptors,
// memory, threads, the fault handlers and the toolkit's hooks), the file stays mapped where it was
// first loaded (a thread's last steps run in it), each load starts again from a clean state, and the
// host's own fault handling keeps working. And parameters that cannot be copied whole are refused
// with nothing stored.

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hostsdk/CallBlock.h"
#include "hostsim/HostTestSupport.h"
#include "integration/PeerProcess.h"
#include "support/ChildProcess.h"
#include "support/FolderEntries.h"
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
    return test_support::EntriesOf("/proc/self/fd") - 1;  // the listing's own
}

// The lines of /proc/self/maps that map the plug-in file.
std::vector<std::string> PluginMappings() {
    std::vector<std::string> lines;
    const std::string file = std::filesystem::canonical(DOVRANE_PLUGIN_FILE).string();
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.size() > file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0)
            lines.push_back(line);
    return lines;
}

// How many threads the process has.
int ThreadCount() {
    return test_support::EntriesOf("/proc/self/task");
}

// Waits a little for the process's threads to come down to `count` (a thread that was joined may still
// be listed for a moment); the count at the end.
int SettledThreadCount(int count) {
    for (int i = 0; i < 500 && ThreadCount() > count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ThreadCount();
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
    // A host call a test armed to fail and the plug-in did not reach stays out of the reading here.
    hostsim::Host::ClearFailures();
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
        // The peers' sandbox sets its own home and folders the first time a peer starts: it comes
        // first, so that this test's own stand (its desktop for the log) holds under the peers too.
        integration::UseSandbox();
        for (const char* dir : {"/home/Desktop", "/data", "/config", "/run", "/tmp", "/mail"})
            std::filesystem::create_directories(root_ + dir);
        env_.Set("HOME", root_ + "/home");
        env_.Set("XDG_DATA_HOME", root_ + "/data");
        env_.Set("XDG_CONFIG_HOME", root_ + "/config");
        env_.Set("XDG_RUNTIME_DIR", root_ + "/run");
        env_.Set("TMPDIR", root_ + "/tmp");
        // The host's toolkit stays without a display here; the display tests cover real windows.
        env_.Unset("DISPLAY");
        // A cycle's message carries it: written to a temporary file whose removal is due at the shutdown.
        ASSERT_EQ(
            hostsim::Host::Instance().SetContainerFromStreams("T::Scan", {{"PDF ", "%PDF"}}, "scan.pdf"), "");
    }
    void TearDown() override {
        hostsim::Host::ClearFailures();
        hostsim::Host::Instance().Reset();
        env_.Restore();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::string Desktop() const { return root_ + "/home/Desktop"; }

    std::string root_;
    test_support::ScopedEnvironment env_;
};

// A native path as the plug-in shows it, after its volume's name: with backslashes.
std::string Backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// One cycle: load, start, send one message, shut down, unload. The send leaves every thread of the
// plug-in running at the shutdown: the worker (its connection kept), the store's (the Sets), the log's
// (the log at Full), the name look-up's (the server named, not given as an address) and the temporary
// file's removal (the container the message carries). Answers what went wrong, if anything.
std::string SendCycle(int port, const std::string& desktop) {
    LoadedFile file;
    if (!file.Loaded()) return "not loaded";
    if (file.Start() != 52) return "not started";
    std::string problem;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"Host", "localhost"},
                                     {"Port", std::to_string(port)},
                                     {"From", "pat@example.test"},
                                     {"DebugLevel", "Full"},
                                     {"Timeout", "20"}}) {
        std::string answer = Evaluate("Dovrane_Configure(\"Set\"; \"" + key + "\"; \"" + value + "\")");
        // The level's answer names where the log goes: the desktop, in every run of the file.
        const bool level = key == "DebugLevel";
        const std::string set = level ? "Debug Level Set to \"Full\"; File Location=" : "Preference Set.";
        const std::string place = level ? Backslashed(desktop) + "\\Dovrane Debug Log.txt" : "";
        if (answer.rfind(set, 0) != 0 || !answer.ends_with(place)) problem = key + ": " + answer;
    }
    std::string sent =
        Evaluate("Dovrane_SendMessage(\"to@example.test\"; \"Cycle\"; \"Body\"; GetField(\"T::Scan\"))");
    if (problem.empty() && sent != "Email Sent Successfully.") problem = sent;
    file.Idle();
    file.Shutdown();
    file.Unload();
    return problem;
}

TEST_F(PluginLifecycle, CyclesFromThreadsGiveBackDescriptorsMemoryAndHandlers) {
    integration::PeerProcess server("../integration/mail_sink.py", {root_ + "/mail"});

    // The host's fault handling, set before any load: its handler and its alternate stack.
    std::vector<char> hostStack(64 * 1024);
    stack_t hostAlt{};
    hostAlt.ss_sp = hostStack.data();
    hostAlt.ss_size = hostStack.size();
    ASSERT_EQ(sigaltstack(&hostAlt, nullptr), 0);
    struct sigaction host {
    }, previous[2]{};
    host.sa_sigaction = HostFaultHandler;
    host.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&host.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &host, &previous[0]), 0);
    ASSERT_EQ(sigaction(SIGBUS, &host, &previous[1]), 0);

    // The first cycles make what a process keeps once (the host's own objects, the C library's caches).
    for (int i = 0; i < 3; ++i) ASSERT_EQ(SendCycle(server.Port(), Desktop()), "") << "warm-up " << i;
    const int descriptors = OpenDescriptors();
    const int threads = ThreadCount();
    // The file stays mapped once, where it was first loaded: an unload never takes it from under a
    // thread's last steps, and no later load maps a second copy.
    const std::vector<std::string> mapped = PluginMappings();
    ASSERT_FALSE(mapped.empty()) << "the plug-in file was unmapped after its threads ran";

    // Memory is compared between the two halves of the run: the allocator and the loader settle in
    // during the first (their tables grow in steps); a leak goes on growing in the second.
    const int cycles = Cycles(40);
    const int half = cycles / 2;
    size_t memory = 0;
    for (int i = 0; i < cycles; ++i) {
        if (i == half) memory = mallinfo2().uordblks;
        std::string problem;
        if (i % 2 == 0) {
            problem = SendCycle(server.Port(), Desktop());
        } else {
            // The host calls from a thread of its own that ends after the unload.
            std::thread([&] { problem = SendCycle(server.Port(), Desktop()); }).join();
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
        ASSERT_EQ(PluginMappings(), mapped) << "cycle " << i;
        // Every thread of the last run has ended: none is kept or piles up from run to run.
        ASSERT_LE(SettledThreadCount(threads), threads) << "cycle " << i;
    }
    // Flat: the allocator's own spread stays within a few kilobytes, so the default run catches a leak
    // of a few hundred bytes a cycle and a long run (DOVRANE_PLUGIN_CYCLES=1000) one of a few dozen.
    const long grown = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(memory);
    EXPECT_LT(grown, 32L * (cycles - half) + 8192) << "bytes kept by the last " << cycles - half << " cycles";
    // Every message reached the server.
    size_t stored = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/mail")) {
        if (entry.path().extension() != ".eml") continue;
        ++stored;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_NE(text.find("scan.pdf"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(stored, static_cast<size_t>(cycles + 3));

    // The host's handler takes the host's own faults again.
    EXPECT_TRUE(HostTakesItsOwnFault());
    sigaction(SIGSEGV, &previous[0], nullptr);
    sigaction(SIGBUS, &previous[1], nullptr);
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
}

// A start and one send, as a host makes them; what went wrong, if anything.
std::string StartAndSend(LoadedFile& file, int port, const std::string& subject) {
    if (!file.Loaded()) return "not loaded";
    if (file.Start() != 52) return "not started";
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"Host", "127.0.0.1"},
                                     {"Port", std::to_string(port)},
                                     {"From", "pat@example.test"},
                                     {"Timeout", "20"}}) {
        std::string answer = Evaluate("Dovrane_Configure(\"Set\"; \"" + key + "\"; \"" + value + "\")");
        if (answer != "Preference Set.") return key + ": " + answer;
    }
    const std::string sent =
        Evaluate("Dovrane_SendMessage(\"to@example.test\"; \"" + subject + "\"; \"Body\")");
    return sent == "Email Sent Successfully." ? "" : sent;
}

std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

// The file stays mapped after the unload, but the next load starts as a first one: it reads the
// preference folders of its own time (here another user's home), never what the last run had read.
TEST_F(PluginLifecycle, ALoadAfterAnUnloadReadsItsFoldersAnew) {
    integration::PeerProcess server("../integration/mail_sink.py", {root_ + "/mail"});
    ASSERT_EQ(SendCycle(server.Port(), Desktop()), "");
    ASSERT_TRUE(PluginMapped());
    const std::string other = root_ + "/other";
    for (const char* dir : {"/home/Desktop", "/data", "/config"})
        std::filesystem::create_directories(other + dir);
    env_.Set("HOME", other + "/home");
    env_.Set("XDG_DATA_HOME", other + "/data");
    env_.Set("XDG_CONFIG_HOME", other + "/config");
    LoadedFile file;
    ASSERT_TRUE(file.Loaded());
    ASSERT_EQ(file.Start(), 52);
    EXPECT_EQ(Evaluate("Dovrane_Configure(\"Get\"; \"Host\")"),
              "ERROR: Configure: Could not Get Preference: Unknown Preference Name: Host");
    EXPECT_EQ(Evaluate("Dovrane_Configure(\"Get\"; \"DebugLevel\")"), "Debug Level Set to \"None\"");
    file.Shutdown();
}

// The host unloads the file after a send without shutting the plug-in down: the plug-in's threads
// (the worker, the store's, the log's, the timers') go on in a file that stays loaded, and the host
// lives on. (In a child process: the file stays loaded there for good.)
TEST_F(PluginLifecycle, AnUnloadWithoutAShutdownLeavesTheFileLoadedUnderItsThreads) {
    integration::PeerProcess server("../integration/mail_sink.py", {root_ + "/mail"});
    const std::string answer = test_support::AnswerOfChild([&] {
        LoadedFile file;
        const std::string problem = StartAndSend(file, server.Port(), "Before the unload");
        if (!problem.empty()) return problem;
        file.Unload();
        if (!PluginMapped()) return std::string("unmapped under its threads");
        // The worker's idle time-out and the timers come due meanwhile.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        return std::string("alive");
    });
    EXPECT_EQ(answer, "alive");
}

// A host that shuts the plug-in down from one thread while a send runs on another, the server holding
// the message (the plug-in waits for the answer to its end): the send answers, the shutdown returns,
// and the unload and a new start follow. (In a child process: a fault there is the answer.)
TEST_F(PluginLifecycle, AShutdownFromAnotherThreadDuringASendEndsBoth) {
    const std::string mail = root_ + "/mail";
    integration::PeerProcess server("../integration/mail_sink.py", {mail, "--hold-each-until-release"});
    auto release = [&](int number) { std::ofstream(mail + "/release-" + std::to_string(number)); };
    const std::string answer = test_support::AnswerOfChild([&] {
        std::string answers;
        for (int round = 0; round < 3; ++round) {
            const int held = 2 * round + 2;
            release(held - 1);
            LoadedFile file;
            const std::string problem = StartAndSend(file, server.Port(), "Before");
            if (!problem.empty()) return problem;
            std::string sent;
            std::thread sender(
                [&] { sent = Evaluate("Dovrane_SendMessage(\"to@example.test\"; \"During\"; \"Body\")"); });
            const std::string heldFile = mail + "/held-" + std::to_string(held);
            const auto start = std::chrono::steady_clock::now();
            while (!std::filesystem::exists(heldFile) && ElapsedMs(start) < 30000)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The server answers while the shutdown runs (or once it gave the send up).
            std::thread releaser([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100 * round));
                release(held);
            });
            file.Shutdown();
            sender.join();
            releaser.join();
            if (sent != "Email Sent Successfully." && sent.rfind("ERROR: SendMessage: ", 0) != 0) return sent;
            file.Unload();
        }
        LoadedFile last;
        if (!last.Loaded() || last.Start() != 52) return std::string("no start after the rounds");
        last.Shutdown();
        return std::string("ended");
    });
    EXPECT_EQ(answer, "ended");
}

// A host that forks after a send and goes on in the child: the child's send answers at once (the
// worker stayed in the parent) and its shutdown returns at once; the parent goes on sending.
TEST_F(PluginLifecycle, AForkedChildIsAnsweredAtOnceAndShutsDownAtOnce) {
    integration::PeerProcess server("../integration/mail_sink.py", {root_ + "/mail"});
    LoadedFile file;
    ASSERT_EQ(StartAndSend(file, server.Port(), "Before the fork"), "");
    const std::string answer = test_support::AnswerOfChild([&] {
        auto start = std::chrono::steady_clock::now();
        const std::string sent =
            Evaluate("Dovrane_SendMessage(\"to@example.test\"; \"In the child\"; \"Body\")");
        const std::int64_t sendMs = ElapsedMs(start);
        start = std::chrono::steady_clock::now();
        file.Shutdown();
        const std::int64_t shutdownMs = ElapsedMs(start);
        // The child's host unloads the file too: it stays mapped (threads of it ran in the parent), and
        // a load after it starts and shuts down again.
        file.Unload();
        std::string reload;
        if (!PluginMapped()) reload = " (unmapped in the child)";
        LoadedFile again;
        if (!again.Loaded() || again.Start() != 52) reload += " (no start after the unload)";
        again.Shutdown();
        // A slow machine has plenty of room: a wait for a thread that is not there takes 10 s and more.
        return sent + (sendMs < 3000 ? "" : " (send took " + std::to_string(sendMs) + " ms)") +
               (shutdownMs < 3000 ? "" : " (shutdown took " + std::to_string(shutdownMs) + " ms)") + reload;
    });
    EXPECT_EQ(
        answer,
        "ERROR: SendMessage: Connect: The Protocol Thread runs in the parent process: it cannot be used "
        "in a child process made by fork().");
    EXPECT_EQ(Evaluate("Dovrane_SendMessage(\"to@example.test\"; \"After the fork\"; \"Body\")"),
              "Email Sent Successfully.");
    file.Shutdown();
}

}  // namespace

namespace {

// Each host call that copies a parameter's text fails in turn (out of memory, then a general failure):
// the answer names the parameter that could not be copied, and nothing is stored or sent from it.
TEST_F(PluginLifecycle, AParameterThatCannotBeCopiedIsRefusedAndNothingIsStored) {
    LoadedFile file;
    ASSERT_TRUE(file.Loaded());
    ASSERT_EQ(file.Start(), 52);
    ASSERT_EQ(Evaluate("Dovrane_Configure(\"Set\"; \"Subject\"; \"kept\")"), "Preference Set.");
    std::string stored = "kept";
    const std::string noHost =
        "ERROR: SendMessage: Missing or Invalid SMTP Host. (Please use Dovrane's "
        "Configuration Dialog to define a Host.)";
    for (const char* call : {"FM_Data_GetAsText", "FM_Text_GetSize", "FM_Text_GetUnicode"}) {
        for (int32_t code : {fmx::kErrorOutOfMemory, fmx::kErrorGeneral}) {
            std::set<std::string> named;
            for (int after = 0;; ++after) {
                SCOPED_TRACE(std::string(call) + " code " + std::to_string(code) + " after " +
                             std::to_string(after));
                ASSERT_LT(after, 50);
                const std::string value = "new value " + std::to_string(after) + "\r(line two)";
                hostsim::Host::FailCall(call, code, 1, after);
                const std::string answer =
                    Evaluate("Dovrane_Configure(\"Set\"; \"Subject\"; \"" + value + "\")");
                hostsim::Host::ClearFailures();
                if (answer == "Preference Set.") {
                    stored = value;
                    break;
                }
                named.insert(answer);
                EXPECT_TRUE(answer == "ERROR: Configure: The 'Option' parameter could not be copied." ||
                            answer == "ERROR: Configure: The 'PrefName' parameter could not be copied." ||
                            answer == "ERROR: Configure: The 'PrefValue' parameter could not be copied.")
                    << answer;
                EXPECT_EQ(Evaluate("Dovrane_Configure(\"Get\"; \"Subject\")"), stored);
            }
            EXPECT_EQ(named.size(), 3u) << "every parameter's copy failed once";

            // A send stops at the parameter it cannot copy, before any setting is read.
            named.clear();
            for (int after = 0;; ++after) {
                SCOPED_TRACE(std::string(call) + " code " + std::to_string(code) + " send after " +
                             std::to_string(after));
                ASSERT_LT(after, 50);
                hostsim::Host::FailCall(call, code, 1, after);
                const std::string answer =
                    Evaluate("Dovrane_SendMessage(\"to@example.test\"; \"Subject\"; \"Body\")");
                hostsim::Host::ClearFailures();
                if (answer == noHost) break;
                named.insert(answer);
                EXPECT_TRUE(answer == "ERROR: SendMessage: The 'To' parameter could not be copied." ||
                            answer == "ERROR: SendMessage: The 'Subject' parameter could not be copied." ||
                            answer == "ERROR: SendMessage: The 'Body' parameter could not be copied.")
                    << answer;
            }
            EXPECT_EQ(named.size(), 3u) << "every parameter's copy failed once";
        }
    }
    file.Shutdown();
}

#if !defined(__SANITIZE_ADDRESS__)
// The process runs out of address space while a long list is set: each child process is given a
// little more room, so that the copies give out at every step in turn. The answer is either a set that
// stored the whole list or the error naming the value; the old list stays otherwise.
TEST_F(PluginLifecycle, ASetThatRunsOutOfMemoryStoresTheWholeValueOrNothing) {
    LoadedFile file;
    ASSERT_TRUE(file.Loaded());
    ASSERT_EQ(file.Start(), 52);
    ASSERT_EQ(Evaluate("Dovrane_Configure(\"Set\"; \"Attachments\"; \"old.pdf\")"), "Preference Set.");
    std::string list;
    while (list.size() < 3600000)
        list += "/home/pat/documents/report-" + std::to_string(list.size()) + ".pdf\r";
    ASSERT_EQ(hostsim::Host::Instance().SetValue("T::Big", fmx::kDTText, list), "");
    std::set<std::string> answers;
    for (int margin = 0; margin <= 64; margin += 4) {
        const std::string answer = test_support::AnswerOfChild([&] {
            long pages = 0;
            if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
                std::fclose(statm);
            }
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * 4096 + margin * 1024L * 1024L;
            const std::string set = "Dovrane_Configure(\"Set\"; \"Attachments\"; GetField(\"T::Big\"))";
            std::string answer;
            answer.reserve(4096);
            setrlimit(RLIMIT_AS, &limit);
            try {
                answer = Evaluate(set);
            } catch (...) {
                // The host itself ran out before it reached the plug-in, or after it answered.
                answer = "host: out of memory";
            }
            limit.rlim_cur = limit.rlim_max = RLIM_INFINITY;
            setrlimit(RLIMIT_AS, &limit);
            const std::string kept = Evaluate("Dovrane_Configure(\"Get\"; \"Attachments\")");
            const bool whole = kept.size() + 1 == list.size() || kept == "old.pdf";
            return answer + (whole ? "" : " (kept " + std::to_string(kept.size()) + " bytes)");
        });
        answers.insert(answer);
        // Later failures (the store, the file) answer an error of their own: never a set that kept less.
        EXPECT_TRUE(answer == "Preference Set." || answer == "host: out of memory" ||
                    answer == "ERROR: Configure: The 'PrefValue' parameter could not be copied." ||
                    answer.rfind("ERROR: Configure: Could not Set Preference: ", 0) == 0 ||
                    answer == "ERROR: Configure: Out of memory." ||
                    answer.rfind("ERROR: ConfigureCallback: Crash Log Generated: ", 0) == 0)
            << "margin " << margin << " MB: " << answer;
    }
    // (Run alone, the margins also stop the value's own copy: "The 'PrefValue' parameter could not
    // be copied."; after other tests the heap may hold enough free room for it.)
    EXPECT_GT(answers.size(), 1u) << "the limit should stop the set at some margin";
    file.Shutdown();
}
#endif

}  // namespace
