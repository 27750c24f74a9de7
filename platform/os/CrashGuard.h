#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace os {

// The state of a failure as a crash report shows it.
struct CrashContext {
    // Windows-style exception code (0xC0000005 for an access violation, kCppExceptionCode for a C++
    // exception that escaped).
    std::uint32_t code = 0;
    // Set for C++ exceptions: a name of their own ("C++ Exception: " and what() where known). Null
    // for hardware faults, whose name comes from the code.
    const char* name = nullptr;
    // Registers of the faulting thread; only meaningful when hasRegisters is true (hardware faults).
    bool hasRegisters = false;
    std::uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0;
    std::uint64_t rsi = 0, rdi = 0;
    std::uint64_t rbp = 0, rsp = 0, rip = 0;
    // True when the report runs inside the fault's signal handler: only async-signal-safe calls
    // may be made (no heap, no locks, no localtime).
    bool inSignalHandler = false;
    // The faulting thread's stack area, taken when the thread entered its first guard; both 0 when
    // it is not known (a fault on a thread that never entered a guard, or a C++ exception).
    std::uintptr_t stackLow = 0, stackHigh = 0;
};

// Writes one report. Runs on the failing thread; for a hardware fault it runs inside the signal
// handler on the thread's alternate stack, before the stack is unwound.
using CrashReporter = void (*)(const CrashContext& context, const char* label);

// A step the reporter's side runs outside any fault: to refresh what a report made inside a signal
// handler needs, or to release what code abandoned by a fault held.
using CrashHook = void (*)();

// Guards calls into the plug-in: a C++ exception or a hardware fault (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL) that escapes the guarded body is reported once through the reporter and the guard
// returns normally. A fault outside any guard is reported and then takes its previous action
// (normally the default: the process ends). Any thread may use it; guards nest.
class CrashGuard {
public:
    static constexpr std::uint32_t kCppExceptionCode = 0xE06D7363;

    // Sets the reporter and installs the signal handlers (once per process). A null reporter
    // keeps the handlers but writes no reports. `refresh`, when given, runs on the calling thread
    // whenever an outermost guard begins (it keeps its own pace); `recover` runs on the guarded
    // thread after a fault has brought it back to its guard, before Run answers, to release what
    // the abandoned code held.
    static void SetReporter(CrashReporter reporter, CrashHook refresh = nullptr, CrashHook recover = nullptr);

    // Runs body(arg) under a guard. Returns true when it ended normally, false when an exception
    // or a fault was caught and reported. Objects of the body's frames are not destroyed when a
    // fault unwinds them: keep guarded bodies free of locks held across the call.
    static bool Run(const char* label, void (*body)(void*), void* arg);

    template <class F>
    static bool Run(const char* label, F&& body) {
        return Run(
            label, [](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); },
            const_cast<void*>(static_cast<const void*>(&body)));
    }

    // Whether length bytes at address can be read by this process, tested without touching them.
    // Safe inside a signal handler.
    static bool IsReadable(const void* address, std::size_t length);
};

}  // namespace os
