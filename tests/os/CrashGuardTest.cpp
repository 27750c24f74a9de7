#include "os/CrashGuard.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/ProcessLock.h"
#include "os/RecordedMutex.h"
#include "os/Thread.h"

namespace {

struct Seen {
    int reports = 0;
    std::uint32_t code = 0;
    std::string name;
    std::string label;
    bool hasRegisters = false;
    std::uint64_t rip = 0;
};
thread_local Seen tSeen;

void Record(const os::CrashContext& ctx, const char* label) {
    ++tSeen.reports;
    tSeen.code = ctx.code;
    tSeen.name = ctx.name != nullptr ? ctx.name : "";
    tSeen.label = label;
    tSeen.hasRegisters = ctx.hasRegisters;
    tSeen.rip = ctx.rip;
}

class CrashGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        os::CrashGuard::SetReporter(Record);
        tSeen = Seen{};
    }
};

// A page that can be neither read nor written: a write to it is a real access violation that no
// compiler or sanitizer check gets in the way of.
volatile int* ClosedPage() {
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<volatile int*>(page);
}

[[gnu::noinline]] void WriteToClosedPage() { *ClosedPage() = 42; }

// An integer division by zero done by the processor itself.
[[gnu::noinline]] void DivideByZero() {
    int quotient = 100, divisor = 0;
    asm volatile("cltd\n\tidivl %1" : "+a"(quotient) : "r"(divisor) : "edx", "cc");
}

TEST_F(CrashGuardTest, NormalBodyRunsWithoutReport) {
    int ran = 0;
    EXPECT_TRUE(os::CrashGuard::Run("idle", [&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(tSeen.reports, 0);
}

TEST_F(CrashGuardTest, HardwareFaultsAreReportedOnceAndTheGuardReturns) {
    struct Case {
        const char* label;
        void (*body)();
        std::uint32_t code;
    } cases[] = {
        {"null write", [] { WriteToClosedPage(); }, 0xC0000005},
        {"divide", [] { DivideByZero(); }, 0xC0000094},
    };
    for (const auto& c : cases) {
        tSeen = Seen{};
        EXPECT_FALSE(os::CrashGuard::Run(c.label, [&] { c.body(); })) << c.label;
        EXPECT_EQ(tSeen.reports, 1) << c.label;
        EXPECT_EQ(tSeen.code, c.code) << c.label;
        EXPECT_EQ(tSeen.label, c.label);
        EXPECT_TRUE(tSeen.hasRegisters);
        EXPECT_NE(tSeen.rip, 0u);
        EXPECT_TRUE(tSeen.name.empty());
    }
    // The guard is usable again after a fault.
    EXPECT_TRUE(os::CrashGuard::Run("after", [] {}));
}

TEST_F(CrashGuardTest, EscapingExceptionsHaveTheirOwnCodeAndName) {
    EXPECT_FALSE(os::CrashGuard::Run("kFMXT_Idle", [] { throw std::runtime_error("boom"); }));
    EXPECT_EQ(tSeen.reports, 1);
    EXPECT_EQ(tSeen.code, os::CrashGuard::kCppExceptionCode);
    EXPECT_EQ(tSeen.name, "C++ Exception: boom");
    EXPECT_FALSE(tSeen.hasRegisters);

    tSeen = Seen{};
    EXPECT_FALSE(os::CrashGuard::Run("other", [] { throw 7; }));
    EXPECT_EQ(tSeen.name, "C++ Exception");
}

TEST_F(CrashGuardTest, NestedGuardsReportToTheInnermost) {
    bool innerResult = true;
    EXPECT_TRUE(os::CrashGuard::Run("outer", [&] {
        innerResult = os::CrashGuard::Run("inner", [] { WriteToClosedPage(); });
    }));
    EXPECT_FALSE(innerResult);
    EXPECT_EQ(tSeen.reports, 1);
    EXPECT_EQ(tSeen.label, "inner");
}

TEST_F(CrashGuardTest, GuardsWorkOnOtherThreads) {
    bool result = true;
    int reports = 0;
    std::thread t([&] {
        result = os::CrashGuard::Run("worker", [] { WriteToClosedPage(); });
        reports = tSeen.reports;
    });
    t.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(reports, 1);
}

// A thread's own alternate stack, with the flag that disarms it while a handler runs on it (which
// the C library's headers do not name), is the same after a guard as before, a fault or not.
TEST_F(CrashGuardTest, AGuardGivesTheThreadItsOwnAlternateStackBackAsItWas) {
    constexpr int kAutoDisarm = static_cast<int>(1u << 31);
    std::vector<char> memory(64 * 1024);
    std::thread([&] {
        for (int flags : {0, kAutoDisarm}) {
            stack_t own{};
            own.ss_sp = memory.data();
            own.ss_size = memory.size();
            own.ss_flags = flags;
            ASSERT_EQ(sigaltstack(&own, nullptr), 0);
            for (bool fault : {false, true}) {
                os::CrashGuard::Run("worker", [fault] {
                    if (fault) WriteToClosedPage();
                });
                stack_t now{};
                ASSERT_EQ(sigaltstack(nullptr, &now), 0);
                EXPECT_EQ(now.ss_sp, own.ss_sp) << "flags " << flags << " fault " << fault;
                EXPECT_EQ(now.ss_size, own.ss_size);
                EXPECT_EQ(now.ss_flags, flags) << "fault " << fault;
            }
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
    }).join();
}

std::vector<std::string> gReleased;

void Released(void* name) {
    gReleased.emplace_back(static_cast<const char*>(name));
}

void HoldNamed(const char* name) {
    os::CrashGuard::Hold(&Released, const_cast<char*>(name));
}

void DropNamed(const char* name) {
    os::CrashGuard::Drop(&Released, const_cast<char*>(name));
}

// What an inner guard's body still holds when a fault or an exception ends it is given back, newest
// first; what was given back in the ordinary way, and what the outer body held, is not.
TEST_F(CrashGuardTest, AnAbandonedBodyGivesBackWhatItStillHeldNewestFirst) {
    struct Case {
        const char* label;
        void (*end)();
        bool completes;
        std::vector<std::string> released;
    } cases[] = {
        {"fault", [] { WriteToClosedPage(); }, false, {"third", "second"}},
        {"exception", [] { throw std::runtime_error("boom"); }, false, {"third", "second"}},
        {"normal end", [] {}, true, {}},
    };
    for (const Case& c : cases) {
        gReleased.clear();
        bool inner = !c.completes;
        EXPECT_TRUE(os::CrashGuard::Run("outer", [&] {
            HoldNamed("first");
            inner = os::CrashGuard::Run(c.label, [&] {
                HoldNamed("second");
                HoldNamed("given back");
                HoldNamed("third");
                DropNamed("given back");
                c.end();
            });
            DropNamed("first");
        }));
        EXPECT_EQ(inner, c.completes) << c.label;
        EXPECT_EQ(gReleased, c.released) << c.label;
    }
    // Outside a guard nothing is recorded.
    gReleased.clear();
    HoldNamed("unguarded");
    EXPECT_FALSE(os::CrashGuard::Run("later", [] { WriteToClosedPage(); }));
    EXPECT_TRUE(gReleased.empty());
}

// Locks held when a fault hits are free afterwards for every other thread.
TEST_F(CrashGuardTest, LocksHeldAtAFaultAreGivenBack) {
    os::Mutex plain;
    os::RecursiveMutex recursive;
    os::ProcessLock mailbox;
    EXPECT_FALSE(os::CrashGuard::Run("locked", [&] {
        plain.lock();
        recursive.lock();
        std::lock_guard level(recursive);
        ASSERT_TRUE(os::ProcessLock::Taken(mailbox.Wait(0)));
        WriteToClosedPage();
    }));
    bool plainFree = false, recursiveFree = false, mailboxFree = false;
    std::thread other([&] {
        if ((plainFree = plain.try_lock())) plain.unlock();
        if ((recursiveFree = recursive.try_lock())) recursive.unlock();
        if ((mailboxFree = os::ProcessLock::Taken(mailbox.TryLock()))) mailbox.Release();
    });
    other.join();
    EXPECT_TRUE(plainFree);
    EXPECT_TRUE(recursiveFree);
    EXPECT_TRUE(mailboxFree);
}

TEST_F(CrashGuardTest, ReadabilityProbe) {
    std::vector<char> data(64, 'x');
    EXPECT_TRUE(os::CrashGuard::IsReadable(data.data(), data.size()));
    EXPECT_FALSE(os::CrashGuard::IsReadable(nullptr, 8));
    long page = sysconf(_SC_PAGESIZE);
    void* m = mmap(nullptr, page * 2, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    char* second = static_cast<char*>(m) + page;
    ASSERT_EQ(mprotect(second, page, PROT_NONE), 0);
    EXPECT_TRUE(os::CrashGuard::IsReadable(second - 8, 8));
    EXPECT_FALSE(os::CrashGuard::IsReadable(second - 8, 16));  // runs into the closed page
    EXPECT_FALSE(os::CrashGuard::IsReadable(second, 1));
    munmap(m, page * 2);
}

// The crash log probes memory inside the fault handler, which still runs after a shutdown when a
// handler installed over ours passes a fault on to it: the probe takes no signal back from the host.
TEST_F(CrashGuardTest, AProbeAfterAShutdownInstallsNothing) {
    os::CrashGuard::Uninstall();
    struct sigaction before[4] {}, after[4] {};
    const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    for (int i = 0; i < 4; ++i) sigaction(signals[i], nullptr, &before[i]);
    int x = 0;
    EXPECT_TRUE(os::CrashGuard::IsReadable(&x, sizeof x));
    for (int i = 0; i < 4; ++i) {
        sigaction(signals[i], nullptr, &after[i]);
        EXPECT_EQ(reinterpret_cast<void*>(after[i].sa_sigaction), reinterpret_cast<void*>(before[i].sa_sigaction))
            << "signal " << signals[i];
    }
}

// Where a child process of the tests below writes what it sees, one character for each event.
int gChildOut = -1;

// Runs `work` in a child process; answers what it wrote to gChildOut and how the child ended.
std::pair<std::string, int> SeenInAChild(void (*work)()) {
    int fds[2];
    if (pipe(fds) != 0) return {"no pipe", 0};
    pid_t child = fork();
    if (child < 0) return {"no child", 0};
    if (child == 0) {
        gChildOut = fds[1];
        work();
        _exit(0);
    }
    close(fds[1]);
    std::string seen;
    char buffer[64];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, got);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return {seen, status};
}

void Put(char c) { (void)!write(gChildOut, &c, 1); }

// Writes 'R' for a report of an access violation.
void ReportAccessViolation(const os::CrashContext& ctx, const char*) { Put(ctx.code == 0xC0000005 ? 'R' : '?'); }

// A fault of the host's own, outside every guard and on a thread the plug-in did not start, is not
// reported: it takes the default action.
TEST_F(CrashGuardTest, AHostFaultOutsideAnyGuardIsNotReportedAndTakesTheDefaultAction) {
    const auto [seen, status] = SeenInAChild([] {
        os::CrashGuard::SetReporter(ReportAccessViolation);
        WriteToClosedPage();
    });
    EXPECT_EQ(seen, "");
    // The previous action ends the child: the default one by the signal, a sanitizer's by its exit code.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A host that mends its own faults (a virtual machine's null checks, a collector's write barrier that
// opens a closed page and lets the write run again) outside the plug-in's calls: its handler, installed
// before the plug-in's, sees every fault, on any thread, and nothing is reported; a fault inside a
// guard is still the plug-in's. The same write faults again and again, as a barrier's does.
void BarrierFaultsOutsideTheCalls() {
    static volatile int* page = static_cast<volatile int*>(
        mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    static std::atomic<int> mended{0};
    os::CrashGuard::Uninstall();
    struct sigaction barrier {};
    barrier.sa_sigaction = [](int, siginfo_t* info, void*) {
        if (info->si_addr != page) _exit(7);  // not the barrier's: the guarded fault came here
        ++mended;
        mprotect(const_cast<int*>(page), 4096, PROT_READ | PROT_WRITE);
    };
    barrier.sa_flags = SA_SIGINFO;
    sigemptyset(&barrier.sa_mask);
    sigaction(SIGSEGV, &barrier, nullptr);
    os::CrashGuard::SetReporter(ReportAccessViolation);
    constexpr int kFaults = 200;
    auto faults = [] {
        for (int i = 0; i < kFaults; ++i) {
            mprotect(const_cast<int*>(page), 4096, PROT_NONE);
            *page = i;
        }
    };
    faults();
    std::thread other(faults);
    other.join();
    if (mended.load() != 2 * kFaults) _exit(8);
    Put('M');
    if (os::CrashGuard::Run("guarded", [] { WriteToClosedPage(); })) _exit(9);
    faults();  // still the host's after a guarded fault
    if (mended.load() != 3 * kFaults) _exit(10);
    Put('M');
}

TEST_F(CrashGuardTest, FaultsAHostHandlerMendsOutsideAnyGuardGoToItUnreported) {
    const auto [seen, status] = SeenInAChild(BarrierFaultsOutsideTheCalls);
    EXPECT_EQ(seen, "MRM");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// What a host can do after the plug-in's shutdown.
enum class AfterShutdown { Nothing, Restart, RemoveHandler };

// What the host of the child below does after the plug-in's shutdown.
AfterShutdown gAfter = AfterShutdown::Nothing;

// A child process whose host has a handler of its own before the plug-in starts (P: it ends the child
// with status 6), then installs, after ours, one that passes its faults on to the one it replaced
// (ours), as handlers that chain do (H). The plug-in shuts down, which leaves that handler in place;
// the host then does gAfter (removing its handler puts ours back on top), and a guarded fault (whose
// guard installs ours again) and an unguarded one of the host's (not reported) follow, the guarded one
// left out for Nothing.
// It writes what it sees in order (R: our report, which also probes memory as the crash log does).
void FaultsUnderAChainingHostHandler() {
    static struct sigaction beneath;
    static std::atomic<int> calls{0};
    struct sigaction first {};
    first.sa_handler = [](int) {
        Put('P');
        _exit(6);
    };
    sigemptyset(&first.sa_mask);
    os::CrashGuard::Uninstall();  // the test's own set-up installed ours
    sigaction(SIGSEGV, &first, nullptr);
    auto reporter = [](const os::CrashContext& ctx, const char*) {
        Put(os::CrashGuard::IsReadable(reinterpret_cast<const void*>(ctx.rsp), 8) ? 'R' : 'r');
    };
    os::CrashGuard::SetReporter(reporter);
    struct sigaction host {};
    host.sa_sigaction = [](int sig, siginfo_t* info, void* uc) {
        Put('H');
        if (calls.fetch_add(1) >= 3) _exit(3);  // passed back and forth: it would never end
        beneath.sa_sigaction(sig, info, uc);
    };
    host.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&host.sa_mask);
    sigaction(SIGSEGV, &host, &beneath);
    if ((beneath.sa_flags & SA_SIGINFO) == 0) _exit(4);
    os::CrashGuard::Uninstall();
    if (gAfter == AfterShutdown::RemoveHandler) sigaction(SIGSEGV, &beneath, nullptr);
    if (gAfter != AfterShutdown::Nothing && os::CrashGuard::Run("guarded", [] { WriteToClosedPage(); })) _exit(5);
    calls.store(0);
    WriteToClosedPage();
}

// Neither a new start nor a report written after the shutdown makes ours pass a fault on to a handler
// that passes it back, or to ours itself: each guarded fault is reported once, and the host's fault
// reaches the host's first handler.
TEST_F(CrashGuardTest, AHandlerThatChainsToOursIsCalledOnceAfterAShutdown) {
    const struct {
        AfterShutdown after;
        const char* seen;
    } cases[] = {
        {AfterShutdown::Nothing, "HP"},
        {AfterShutdown::Restart, "HRHP"},
        {AfterShutdown::RemoveHandler, "RP"},
    };
    for (const auto& c : cases) {
        gAfter = c.after;
        const auto [seen, status] = SeenInAChild(FaultsUnderAChainingHostHandler);
        EXPECT_EQ(seen.size() > 16 ? seen.substr(0, 16) + "..." : seen, c.seen);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 6) << c.seen << ": status " << status;
    }
}

// Recursion that no compiler can turn into a loop: each frame is used after the call returns.
[[gnu::noinline]] int Overflow(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth < 0) return 0;
    return Overflow(depth + 1) + frame[0];
}

// A thread the plug-in starts runs outside any guard; when it overflows its stack, the handler needs a
// stack of its own to write the report on, or the process ends without one.
TEST_F(CrashGuardTest, AStackOverflowOnAThreadOfOursOutsideAGuardIsReported) {
    const auto [seen, status] = SeenInAChild([] {
        os::CrashGuard::SetReporter(ReportAccessViolation);
        os::Thread worker([] { (void)Overflow(0); });
        worker.Start();
        worker.Join();
    });
    EXPECT_EQ(seen, "R");
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
