#include "os/CrashGuard.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>

namespace os {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// The report writer builds texts and writes a file, so the alternate stack is generous.
constexpr std::size_t kAltStackSize = 256 * 1024;

std::atomic<CrashReporter> gReporter{nullptr};
std::atomic<CrashHook> gRefresh{nullptr};
std::atomic<CrashHook> gRecover{nullptr};
struct sigaction gPrevious[std::size(kSignals)];
// Whether our handlers are installed; Install and Uninstall change it under the mutex.
std::mutex gInstallMutex;
std::atomic<bool> gInstalled{false};
// The handlers Uninstall found installed over ours and left in place, one per signal (null: none). Such a
// handler passes its faults on to ours (the action it replaced), so a new Install leaves it on top
// instead of putting ours over it, which would pass faults back and forth between the two for ever.
void* gLeftOnTop[std::size(kSignals)] = {};
// Set when the module unloads: nothing installs the handlers again from then on.
std::atomic<bool> gModuleEnding{false};
// A pipe for testing readability where process_vm_readv is not allowed (some sandboxes filter it).
int gProbePipe[2] = {-1, -1};
std::atomic<bool> gUsePipeProbe{false};
// Set while a fault outside any guard is being reported: a second one meanwhile writes no report.
std::atomic<bool> gUnguardedReporting{false};

// The threads the plug-in started itself that are running now (BeginThreadAltStack to
// EndThreadAltStack): a fault on one of them outside any guard is still the plug-in's. Any other
// thread's fault outside a guard is the host's. A fixed table, read by the fault handler.
std::atomic<pthread_t> gOwnThreads[CrashGuard::kThreadSlots];
std::atomic<std::size_t> gOwnThreadsUsed{0};

void AddOwnThread() {
    const pthread_t self = pthread_self();
    for (std::size_t i = 0; i < CrashGuard::kThreadSlots; ++i) {
        pthread_t free{};
        if (!gOwnThreads[i].compare_exchange_strong(free, self, std::memory_order_acq_rel)) continue;
        for (std::size_t used = gOwnThreadsUsed.load();
             used <= i && !gOwnThreadsUsed.compare_exchange_weak(used, i + 1);) {
        }
        return;
    }
}

void RemoveOwnThread() {
    const pthread_t self = pthread_self();
    const std::size_t used = gOwnThreadsUsed.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < used; ++i)
        if (pthread_equal(gOwnThreads[i].load(std::memory_order_acquire), self)) {
            gOwnThreads[i].store(pthread_t{}, std::memory_order_release);
            return;
        }
}

// Async-signal-safe.
bool IsOwnThread() {
    const pthread_t self = pthread_self();
    const std::size_t used = gOwnThreadsUsed.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < used; ++i)
        if (pthread_equal(gOwnThreads[i].load(std::memory_order_acquire), self)) return true;
    return false;
}

// The last processor fault outside any guard whose previous handler returned: when the same fault
// comes back at once, that handler did not mend it, and it is left to that handler alone.
struct PassedFault {
    std::atomic<pthread_t> thread{};
    std::atomic<int> signal{0};
    std::atomic<std::uintptr_t> address{0};
    std::atomic<std::uint64_t> ip{0};
};
PassedFault gPassed;

struct LedgerEntry {
    CrashRelease release;
    void* object;
};

// The guard state of one thread while it is inside a guard. Only its own thread touches it, in
// ordinary context or in the fault handler that interrupted that thread.
struct ThreadSlot {
    std::atomic<sigjmp_buf*> active{nullptr};  // the innermost guard's jump target
    std::atomic<const char*> label{nullptr};   // the innermost guard's label
    std::atomic<bool> inReport{false};         // a report for this thread is being written
    std::uintptr_t stackLow = 0, stackHigh = 0;
    std::size_t held = 0;   // entries in use, the newest last
    std::size_t floor = 0;  // the innermost guard's first entry: emptied entries below it stay
    LedgerEntry entries[CrashGuard::kLedgerSize];
    // The alternate signal stack of the thread inside its outermost guard: made the first time the
    // slot is claimed, kept for the threads that claim it later, unmapped when the module unloads.
    void* altStack = nullptr;
};

// Which thread owns each slot (0: free). A thread claims a slot when it enters its outermost guard
// and frees it when it leaves that guard.
std::atomic<pthread_t> gSlotOwner[CrashGuard::kThreadSlots];
ThreadSlot gSlots[CrashGuard::kThreadSlots];
// One past the highest slot ever claimed: lookups go no further.
std::atomic<std::size_t> gSlotsUsed{0};

// The calling thread's slot; null outside a guard. Async-signal-safe.
ThreadSlot* FindSlot() {
    const pthread_t self = pthread_self();
    const std::size_t used = gSlotsUsed.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < used; ++i)
        if (pthread_equal(gSlotOwner[i].load(std::memory_order_acquire), self)) return &gSlots[i];
    return nullptr;
}

ThreadSlot* ClaimSlot() {
    const pthread_t self = pthread_self();
    for (std::size_t i = 0; i < CrashGuard::kThreadSlots; ++i) {
        pthread_t free{};
        if (!gSlotOwner[i].compare_exchange_strong(free, self, std::memory_order_acq_rel)) continue;
        for (std::size_t used = gSlotsUsed.load(); used <= i && !gSlotsUsed.compare_exchange_weak(used, i + 1);) {
        }
        ThreadSlot& slot = gSlots[i];
        slot.active.store(nullptr);
        slot.label.store(nullptr);
        slot.inReport.store(false);
        slot.held = 0;
        slot.floor = 0;
        return &slot;
    }
    return nullptr;
}

void FreeSlot(ThreadSlot* slot) {
    slot->held = 0;
    slot->floor = 0;
    gSlotOwner[slot - gSlots].store(pthread_t{}, std::memory_order_release);
}

// Releases the slot's entries from the newest down to `mark`. Each entry leaves the ledger before
// its release runs, so a release that faults is not run twice; what a release records and drops
// itself comes and goes above it.
void ReleaseHeld(ThreadSlot* slot, std::size_t mark) {
    while (slot->held > mark) {
        const std::size_t i = slot->held - 1;
        const LedgerEntry entry = slot->entries[i];
        slot->entries[i] = LedgerEntry{};
        slot->held = i;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (entry.release != nullptr) entry.release(entry.object);
    }
}

// The thread's stack area, taken in ordinary context when the thread enters its first guard, so that
// the fault handler need not ask for it (which reads files and allocates).
thread_local std::uintptr_t tStackLow = 0;
thread_local std::uintptr_t tStackHigh = 0;

void TakeStackArea() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* base = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &base, &size) == 0 && base != nullptr) {
        tStackLow = reinterpret_cast<std::uintptr_t>(base);
        tStackHigh = tStackLow + size;
    }
    pthread_attr_destroy(&attributes);
}

// Puts the slot's alternate signal stack in place for the calling thread, keeping the one it had (the
// host's, or none) in *saved; false when it could not (no memory, or the thread is running on its
// alternate stack right now).
bool UseSlotAltStack(ThreadSlot* slot, stack_t* saved) {
    if (slot->altStack == nullptr) {
        void* m = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return false;
        slot->altStack = m;
    }
    stack_t st{};
    st.ss_sp = slot->altStack;
    st.ss_size = kAltStackSize;
    return sigaltstack(&st, saved) == 0;
}

// Gives the thread back the alternate stack it had before its outermost guard.
void RestoreAltStack(const stack_t& saved) {
    stack_t back = saved;
    // As it was, with its flags (SS_DISABLE, or the one that disarms it inside a handler); only the
    // report that the thread was running on it then is not a setting.
    back.ss_flags &= ~SS_ONSTACK;
    sigaltstack(&back, nullptr);
}

std::uintptr_t ParseHex(const char*& p, const char* end) {
    std::uintptr_t value = 0;
    for (; p < end; ++p) {
        const char c = *p;
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) break;
        value = value * 16 + static_cast<std::uintptr_t>(digit);
    }
    return value;
}

// The mapping of the process that holds `address`, read from /proc/self/maps with plain system
// calls into a buffer on the stack. For a fault on a thread that never entered a guard. Async-signal-
// safe; false when no mapping holds it.
bool FindMappingOf(std::uintptr_t address, std::uintptr_t* low, std::uintptr_t* high) {
    if (address == 0) return false;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    std::size_t kept = 0;  // the start of an unfinished line, moved to the buffer's front
    bool found = false;
    for (;;) {
        const ssize_t got = ::read(fd, buffer + kept, sizeof buffer - kept);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const char* line = buffer;
        const char* end = buffer + kept + static_cast<std::size_t>(got);
        for (const char* nl; !found && (nl = static_cast<const char*>(std::memchr(line, '\n', end - line)));
             line = nl + 1) {
            const char* p = line;
            const std::uintptr_t start = ParseHex(p, nl);
            if (p >= nl || *p != '-') continue;
            ++p;
            const std::uintptr_t stop = ParseHex(p, nl);
            if (address >= start && address < stop) {
                *low = start;
                *high = stop;
                found = true;
            }
        }
        if (found) break;
        kept = static_cast<std::size_t>(end - line);
        if (kept == sizeof buffer) kept = 0;  // a line longer than the buffer: skip it
        std::memmove(buffer, line, kept);
    }
    ::close(fd);
    return found;
}

std::uint32_t CodeFor(int sig, const siginfo_t* info) {
    switch (sig) {
        case SIGSEGV:
            return 0xC0000005;  // access violation
        case SIGBUS:
            return info->si_code == BUS_ADRALN ? 0x80000002 : 0xC0000006;  // misalignment, in-page error
        case SIGILL:
            return info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
        case SIGFPE:
            switch (info->si_code) {
                case FPE_INTDIV: return 0xC0000094;
                case FPE_INTOVF: return 0xC0000095;
                case FPE_FLTDIV: return 0xC000008E;
                case FPE_FLTOVF: return 0xC0000091;
                case FPE_FLTUND: return 0xC0000093;
                case FPE_FLTRES: return 0xC000008F;
                case FPE_FLTINV: return 0xC0000090;
                case FPE_FLTSUB: return 0xC000008C;
                default: return 0xC0000090;
            }
        default:
            return 0;
    }
}

void FillRegisters(CrashContext& ctx, const void* uc) {
#if defined(__x86_64__)
    const auto* gregs = static_cast<const ucontext_t*>(uc)->uc_mcontext.gregs;
    ctx.hasRegisters = true;
    ctx.rax = static_cast<std::uint64_t>(gregs[REG_RAX]);
    ctx.rbx = static_cast<std::uint64_t>(gregs[REG_RBX]);
    ctx.rcx = static_cast<std::uint64_t>(gregs[REG_RCX]);
    ctx.rdx = static_cast<std::uint64_t>(gregs[REG_RDX]);
    ctx.rsi = static_cast<std::uint64_t>(gregs[REG_RSI]);
    ctx.rdi = static_cast<std::uint64_t>(gregs[REG_RDI]);
    ctx.rbp = static_cast<std::uint64_t>(gregs[REG_RBP]);
    ctx.rsp = static_cast<std::uint64_t>(gregs[REG_RSP]);
    ctx.rip = static_cast<std::uint64_t>(gregs[REG_RIP]);
#elif defined(__i386__)
    // The 32-bit registers in the same places (a register is an int here: no sign is carried over).
    const auto* gregs = static_cast<const ucontext_t*>(uc)->uc_mcontext.gregs;
    auto value = [gregs](int index) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(gregs[index])); };
    ctx.hasRegisters = true;
    ctx.rax = value(REG_EAX);
    ctx.rbx = value(REG_EBX);
    ctx.rcx = value(REG_ECX);
    ctx.rdx = value(REG_EDX);
    ctx.rsi = value(REG_ESI);
    ctx.rdi = value(REG_EDI);
    ctx.rbp = value(REG_EBP);
    ctx.rsp = value(REG_ESP);
    ctx.rip = value(REG_EIP);
#else
    (void)ctx;
    (void)uc;
#endif
}

// Hands one report to the reporter. `inReport` is the flag that keeps a fault inside the report from
// starting a second one.
void Report(const CrashContext& ctx, const char* label, std::atomic<bool>& inReport) {
    CrashReporter reporter = gReporter.load();
    if (reporter == nullptr || inReport.exchange(true)) return;
    reporter(ctx, label != nullptr ? label : "");
    inReport.store(false);
}

std::size_t SignalIndex(int sig) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        if (kSignals[i] == sig) return i;
    return 0;
}

// A fault outside any guard goes on to the action installed before ours, which sees it as if it were
// the only handler. Ours stays installed, except when that action is the default one, which ends the
// process, or when the previous handler returned and the same fault came back (OnFault).
void PassOn(int sig, siginfo_t* info, void* uc) {
    const struct sigaction& prev = gPrevious[SignalIndex(sig)];
    const bool sent = info->si_code <= 0;  // sent by a process, not raised by the processor
    if ((prev.sa_flags & SA_SIGINFO) != 0) {
        if (prev.sa_sigaction != nullptr) {
            prev.sa_sigaction(sig, info, uc);
            return;
        }
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
        return;
    } else if (prev.sa_handler == SIG_IGN && sent) {
        return;
    }
    // The default action (a processor fault cannot be ignored): let the fault happen again under it.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    if (sent) raise(sig);
}

CrashContext FaultContext(int sig, const siginfo_t* info, const void* uc) {
    CrashContext ctx;
    ctx.code = CodeFor(sig, info);
    FillRegisters(ctx, uc);
    ctx.inSignalHandler = true;
    return ctx;
}

std::uint64_t FaultIp(const void* uc) {
#if defined(__x86_64__)
    return static_cast<std::uint64_t>(static_cast<const ucontext_t*>(uc)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<std::uint32_t>(static_cast<const ucontext_t*>(uc)->uc_mcontext.gregs[REG_EIP]);
#else
    (void)uc;
    return 0;
#endif
}

bool IsPassedFault(int sig, const siginfo_t* info, const void* uc) {
    return info->si_code > 0 && gPassed.signal.load() == sig &&
           pthread_equal(gPassed.thread.load(), pthread_self()) &&
           gPassed.address.load() == reinterpret_cast<std::uintptr_t>(info->si_addr) &&
           gPassed.ip.load() == FaultIp(uc);
}

void NotePassedFault(int sig, const siginfo_t* info, const void* uc) {
    gPassed.signal.store(0);
    if (info->si_code <= 0) return;
    gPassed.thread.store(pthread_self());
    gPassed.address.store(reinterpret_cast<std::uintptr_t>(info->si_addr));
    gPassed.ip.store(FaultIp(uc));
    gPassed.signal.store(sig);
}

void OnFault(int sig, siginfo_t* info, void* uc) {
    const int savedErrno = errno;
    ThreadSlot* slot = FindSlot();
    sigjmp_buf* guard = slot != nullptr ? slot->active.load(std::memory_order_relaxed) : nullptr;
    if (guard != nullptr) {
        // A fault inside the report writer itself gives up on the report and keeps the guard's promise.
        if (!slot->inReport.load()) {
            CrashContext ctx = FaultContext(sig, info, uc);
            ctx.stackLow = slot->stackLow;
            ctx.stackHigh = slot->stackHigh;
            Report(ctx, slot->label.load(std::memory_order_relaxed), slot->inReport);
        }
        slot->inReport.store(false);
        siglongjmp(*guard, 1);
    }
    if (!IsOwnThread()) {
        // Outside the plug-in's calls and threads: the host's fault (a virtual machine's null check, a
        // collector's write barrier), which its own handler may mend. It goes on untouched, unreported.
        errno = savedErrno;
        PassOn(sig, info, uc);
        return;
    }
    if (IsPassedFault(sig, info, uc)) {
        // The same fault again after the previous handler returned: one report was written for it.
        // The previous action takes the signal back, and the fault happens again under it alone.
        gPassed.signal.store(0);
        sigaction(sig, &gPrevious[SignalIndex(sig)], nullptr);
        errno = savedErrno;
        return;
    }
    CrashContext ctx = FaultContext(sig, info, uc);
    if (!FindMappingOf(static_cast<std::uintptr_t>(ctx.rsp), &ctx.stackLow, &ctx.stackHigh))
        ctx.stackLow = ctx.stackHigh = 0;
    Report(ctx, "unguarded fault", gUnguardedReporting);
    errno = savedErrno;
    PassOn(sig, info, uc);
    // The previous handler returned: the faulting instruction runs again.
    NotePassedFault(sig, info, uc);
}

// The function an action calls, whichever form it takes.
void* HandlerOf(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(action.sa_sigaction)
                                                : reinterpret_cast<void*>(action.sa_handler);
}

void Install() {
    if (gInstalled.load(std::memory_order_acquire) || gModuleEnding.load()) return;
    std::lock_guard<std::mutex> lock(gInstallMutex);
    if (gInstalled.load(std::memory_order_relaxed) || gModuleEnding.load()) return;
    if (pipe2(gProbePipe, O_CLOEXEC | O_NONBLOCK) != 0) gProbePipe[0] = gProbePipe[1] = -1;
    struct sigaction sa {};
    sa.sa_sigaction = OnFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction now {};
        if (sigaction(kSignals[i], nullptr, &now) == 0) {
            if (gLeftOnTop[i] != nullptr && HandlerOf(now) == gLeftOnTop[i]) continue;
            // Ours is on top again (the host took its own handler out): what comes after ours stays
            // what it was, never ours itself.
            if (HandlerOf(now) == reinterpret_cast<void*>(&OnFault)) {
                gLeftOnTop[i] = nullptr;
                continue;
            }
        }
        gLeftOnTop[i] = nullptr;
        sigaction(kSignals[i], &sa, &gPrevious[i]);
    }
    gInstalled.store(true, std::memory_order_release);
}

// Ends the fault handling of this module: when the module unloads, or by a shutdown.
struct UnloadRelease {
    ~UnloadRelease() {
        gModuleEnding.store(true);
        CrashGuard::Uninstall();
        // No guard runs any more: the alternate stacks are in no thread's use.
        for (ThreadSlot& slot : gSlots) {
            if (slot.altStack != nullptr) munmap(slot.altStack, kAltStackSize);
            slot.altStack = nullptr;
        }
    }
};
UnloadRelease gUnloadRelease;

// Reads n bytes at start through the kernel; false when any of them cannot be read.
bool ProbeChunk(std::uintptr_t start, std::size_t n) {
    unsigned char buffer[256];
    if (!gUsePipeProbe.load(std::memory_order_relaxed)) {
        iovec local{buffer, n};
        iovec remote{reinterpret_cast<void*>(start), n};
        ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (got == static_cast<ssize_t>(n)) return true;
        if (got >= 0 || errno == EFAULT) return false;
        gUsePipeProbe.store(true);  // ENOSYS or EPERM: the call itself is not available here
    }
    if (gProbePipe[1] < 0) return false;
    ssize_t put = write(gProbePipe[1], reinterpret_cast<const void*>(start), n);
    if (put > 0) {
        while (read(gProbePipe[0], buffer, sizeof buffer) > 0) {
        }
    }
    return put == static_cast<ssize_t>(n);
}

void ReportException(const CrashContext& ctx, const char* label, ThreadSlot* slot) {
    static std::atomic<bool> unslottedReport{false};
    Report(ctx, label, slot != nullptr ? slot->inReport : unslottedReport);
}

// Runs the body with its C++ exceptions caught and reported; false when one was.
bool RunCatching(const char* label, void (*body)(void*), void* arg, ThreadSlot* slot) {
    try {
        body(arg);
        return true;
    } catch (const std::bad_alloc&) {
        // Memory ran out: the call's own error, answered by its caller; not a crash to report.
    } catch (const std::exception& e) {
        std::string name = std::string("C++ Exception: ") + e.what();
        CrashContext ctx;
        ctx.code = CrashGuard::kCppExceptionCode;
        ctx.name = name.c_str();
        ReportException(ctx, label, slot);
    } catch (...) {
        CrashContext ctx;
        ctx.code = CrashGuard::kCppExceptionCode;
        ctx.name = "C++ Exception";
        ReportException(ctx, label, slot);
    }
    return false;
}

// Kept out of line so that the jump buffer's frame stays valid for the whole body. Everything the
// fault path reads is set before sigsetjmp and not changed afterwards.
[[gnu::noinline]] bool RunGuarded(const char* label, void (*body)(void*), void* arg, ThreadSlot* slot) {
    sigjmp_buf here;
    sigjmp_buf* const outer = slot->active.load(std::memory_order_relaxed);
    const char* const outerLabel = slot->label.load(std::memory_order_relaxed);
    const std::size_t outerFloor = slot->floor;
    const std::size_t mark = slot->held;
    if (sigsetjmp(here, 1) != 0) {
        slot->active.store(outer, std::memory_order_relaxed);
        slot->label.store(outerLabel, std::memory_order_relaxed);
        slot->floor = mark;
        if (CrashHook recover = gRecover.load()) recover();
        ReleaseHeld(slot, mark);
        slot->floor = outerFloor;
        return false;
    }
    slot->floor = mark;
    slot->label.store(label, std::memory_order_relaxed);
    slot->active.store(&here, std::memory_order_relaxed);
    const bool completed = RunCatching(label, body, arg, slot);
    slot->active.store(outer, std::memory_order_relaxed);
    slot->label.store(outerLabel, std::memory_order_relaxed);
    // An exception unwound the body's frames; what they held without a destructor to give it back
    // is released here.
    if (!completed) ReleaseHeld(slot, mark);
    slot->floor = outerFloor;
    return completed;
}

}  // namespace

void CrashGuard::SetReporter(CrashReporter reporter, CrashHook refresh, CrashHook recover) {
    gRefresh.store(refresh);
    gRecover.store(recover);
    gReporter.store(reporter);
    Install();
}

void CrashGuard::Uninstall() {
    std::lock_guard<std::mutex> lock(gInstallMutex);
    if (!gInstalled.load(std::memory_order_relaxed)) return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        // A handler installed after ours stays: it is no longer ours to take back.
        struct sigaction now {};
        if (sigaction(kSignals[i], nullptr, &now) != 0) continue;
        if (HandlerOf(now) == reinterpret_cast<void*>(&OnFault)) {
            sigaction(kSignals[i], &gPrevious[i], nullptr);
            gLeftOnTop[i] = nullptr;
        } else {
            // The action from before ours, put back by its owner, is not one that reaches ours.
            gLeftOnTop[i] = HandlerOf(now) == HandlerOf(gPrevious[i]) ? nullptr : HandlerOf(now);
        }
    }
    for (int& fd : gProbePipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    gPassed.signal.store(0);
    gInstalled.store(false, std::memory_order_release);
}

void* CrashGuard::BeginThreadAltStack(stack_t* saved) {
    AddOwnThread();
    void* m = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    stack_t st{};
    st.ss_sp = m;
    st.ss_size = kAltStackSize;
    if (sigaltstack(&st, saved) != 0) {
        munmap(m, kAltStackSize);
        return nullptr;
    }
    return m;
}

void CrashGuard::EndThreadAltStack(void* stack, const stack_t& saved) {
    RemoveOwnThread();
    if (stack == nullptr) return;
    RestoreAltStack(saved);
    munmap(stack, kAltStackSize);
}

bool CrashGuard::Run(const char* label, void (*body)(void*), void* arg) {
    Install();
    ThreadSlot* slot = FindSlot();
    const bool outermost = slot == nullptr;
    stack_t saved{};
    bool ownStack = false;
    if (outermost) {
        if (CrashHook refresh = gRefresh.load()) refresh();
        slot = ClaimSlot();
        // No slot free: exceptions are still caught, hardware faults count as outside a guard.
        if (slot == nullptr) return RunCatching(label, body, arg, nullptr);
        if (tStackHigh == 0) TakeStackArea();
        slot->stackLow = tStackLow;
        slot->stackHigh = tStackHigh;
        // The thread's own alternate stack (the host's, or none) is back as soon as the call ends.
        ownStack = UseSlotAltStack(slot, &saved);
    }
    const bool completed = RunGuarded(label, body, arg, slot);
    if (outermost) {
        if (ownStack) RestoreAltStack(saved);
        FreeSlot(slot);
    }
    return completed;
}

void CrashGuard::Hold(CrashRelease release, void* object) noexcept {
    ThreadSlot* slot = FindSlot();
    if (slot == nullptr || release == nullptr || slot->held >= kLedgerSize) return;
    slot->entries[slot->held] = LedgerEntry{release, object};
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ++slot->held;
}

void CrashGuard::Drop(CrashRelease release, void* object) noexcept {
    ThreadSlot* slot = FindSlot();
    if (slot == nullptr) return;
    for (std::size_t i = slot->held; i-- > 0;) {
        LedgerEntry& entry = slot->entries[i];
        if (entry.release != release || entry.object != object) continue;
        entry = LedgerEntry{};
        std::atomic_signal_fence(std::memory_order_seq_cst);
        while (slot->held > slot->floor && slot->entries[slot->held - 1].release == nullptr) --slot->held;
        return;
    }
}

bool CrashGuard::IsReadable(const void* address, std::size_t length) {
    if (address == nullptr || length == 0) return length == 0;
    // The kernel reads the range for us: an unreadable byte fails the call instead of faulting. The
    // probe installs nothing: it runs inside the fault handler, also after a shutdown gave the signals
    // back (the pipe it falls back on is open while the handlers are installed).
    auto start = reinterpret_cast<std::uintptr_t>(address);
    while (length > 0) {
        std::size_t n = length < 256 ? length : 256;
        if (!ProbeChunk(start, n)) return false;
        start += n;
        length -= n;
    }
    return true;
}

}  // namespace os
