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
std::once_flag gInstallOnce;
// A pipe for testing readability where process_vm_readv is not allowed (some sandboxes filter it).
int gProbePipe[2] = {-1, -1};
std::atomic<bool> gUsePipeProbe{false};

// Per-thread guard state. Plain trivially-destructible data, so the signal handler may use it.
thread_local sigjmp_buf* tActiveGuard = nullptr;
thread_local const char* tActiveLabel = nullptr;
thread_local bool tInReport = false;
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

// Gives each thread that enters a guard its own alternate signal stack, released when the thread ends.
class AltStack {
public:
    void Ensure() {
        if (memory_ != nullptr) return;
        if (tStackHigh == 0) TakeStackArea();
        void* m = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        stack_t st{};
        st.ss_sp = m;
        st.ss_size = kAltStackSize;
        if (sigaltstack(&st, nullptr) != 0) {
            munmap(m, kAltStackSize);
            return;
        }
        memory_ = m;
    }
    ~AltStack() {
        if (memory_ == nullptr) return;
        stack_t st{};
        st.ss_flags = SS_DISABLE;
        sigaltstack(&st, nullptr);
        munmap(memory_, kAltStackSize);
    }

private:
    void* memory_ = nullptr;
};
thread_local AltStack tAltStack;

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
#else
    (void)ctx;
    (void)uc;
#endif
}

void Report(const CrashContext& ctx, const char* label) {
    CrashReporter reporter = gReporter.load();
    if (reporter == nullptr || tInReport) return;
    tInReport = true;
    reporter(ctx, label != nullptr ? label : "");
    tInReport = false;
}

std::size_t SignalIndex(int sig) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        if (kSignals[i] == sig) return i;
    return 0;
}

void OnFault(int sig, siginfo_t* info, void* uc) {
    int savedErrno = errno;
    // A fault inside the report writer itself: give up on the report, keep the guard's promise.
    if (!tInReport) {
        CrashContext ctx;
        ctx.code = CodeFor(sig, info);
        FillRegisters(ctx, uc);
        ctx.inSignalHandler = true;
        ctx.stackLow = tStackLow;
        ctx.stackHigh = tStackHigh;
        Report(ctx, tActiveGuard != nullptr ? tActiveLabel : "unguarded fault");
    }
    tInReport = false;
    if (tActiveGuard != nullptr) {
        sigjmp_buf* guard = tActiveGuard;
        siglongjmp(*guard, 1);
    }
    // Outside a guard: restore the previous action and let the fault happen again under it.
    const struct sigaction& prev = gPrevious[SignalIndex(sig)];
    sigaction(sig, &prev, nullptr);
    errno = savedErrno;
    if (info->si_code <= 0) raise(sig);  // sent by a process, not raised by the processor
}

void Install() {
    struct sigaction sa {};
    sa.sa_sigaction = OnFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &gPrevious[i]);
    if (pipe2(gProbePipe, O_CLOEXEC | O_NONBLOCK) != 0) gProbePipe[0] = gProbePipe[1] = -1;
}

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

// Kept out of line so that the jump buffer's frame stays valid for the whole body.
[[gnu::noinline]] bool RunGuarded(const char* label, void (*body)(void*), void* arg) {
    sigjmp_buf here;
    sigjmp_buf* outer = tActiveGuard;
    const char* outerLabel = tActiveLabel;
    if (sigsetjmp(here, 1) != 0) {
        tActiveGuard = outer;
        tActiveLabel = outerLabel;
        if (CrashHook recover = gRecover.load()) recover();
        return false;
    }
    tActiveGuard = &here;
    tActiveLabel = label;
    bool completed = true;
    try {
        body(arg);
    } catch (const std::exception& e) {
        std::string name = std::string("C++ Exception: ") + e.what();
        CrashContext ctx;
        ctx.code = CrashGuard::kCppExceptionCode;
        ctx.name = name.c_str();
        Report(ctx, label);
        completed = false;
    } catch (...) {
        CrashContext ctx;
        ctx.code = CrashGuard::kCppExceptionCode;
        ctx.name = "C++ Exception";
        Report(ctx, label);
        completed = false;
    }
    tActiveGuard = outer;
    tActiveLabel = outerLabel;
    return completed;
}

}  // namespace

void CrashGuard::SetReporter(CrashReporter reporter, CrashHook refresh, CrashHook recover) {
    gRefresh.store(refresh);
    gRecover.store(recover);
    gReporter.store(reporter);
    std::call_once(gInstallOnce, Install);
}

bool CrashGuard::Run(const char* label, void (*body)(void*), void* arg) {
    std::call_once(gInstallOnce, Install);
    tAltStack.Ensure();
    if (tActiveGuard == nullptr) {
        if (CrashHook refresh = gRefresh.load()) refresh();
    }
    return RunGuarded(label, body, arg);
}

bool CrashGuard::IsReadable(const void* address, std::size_t length) {
    if (address == nullptr || length == 0) return length == 0;
    // The kernel reads the range for us: an unreadable byte fails the call instead of faulting.
    std::call_once(gInstallOnce, Install);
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
