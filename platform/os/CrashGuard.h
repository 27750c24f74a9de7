#pragma once

#include <csignal>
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
    // The faulting thread's stack area: taken when the thread entered its outermost guard, or for a
    // fault outside any guard found from the stack pointer in the process's memory map; both 0 when
    // it is not known (a C++ exception, or no mapping holds the stack pointer).
    std::uintptr_t stackLow = 0, stackHigh = 0;
};

// Writes one report. Runs on the failing thread; for a hardware fault it runs inside the signal
// handler (on the thread's alternate stack when it is inside a guard), before the stack is unwound.
using CrashReporter = void (*)(const CrashContext& context, const char* label);

// A step the reporter's side runs outside any fault: to refresh what a report made inside a signal
// handler needs, or to give back what the report writer held when a fault hit it.
using CrashHook = void (*)();

// Gives back one thing a guarded call held (a lock, a session) when the call was abandoned.
using CrashRelease = void (*)(void* object);

// Guards calls into the plug-in: a C++ exception or a hardware fault (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL) that escapes the guarded body is reported once through the reporter and the guard
// returns normally. Any thread may use it; guards nest.
//
// What a fault abandons is given back through a ledger. A fault returns to the guard with a jump
// that skips every destructor and release of the abandoned frames, so whatever a guarded call can
// hold at a fault records itself while it is held: Hold(release, object) when taken, Drop(release,
// object) when given back in the ordinary way (CrashHold does both for a scope). Each thread inside
// a guard has a ledger of kLedgerSize entries in a fixed table (no allocation, no lock). When a
// guard's body ends by a fault or by an escaping exception, the entries recorded since the guard
// began are released newest first (each is taken off the ledger before its release runs), after the
// report writer's own recovery step; then the guard returns false. Entries recorded outside any
// guard, or past a full ledger, are not kept: nothing would come back to release them. The objects
// must outlive the guarded call (never on the guarded body's own stack: recovery runs over it).
//
// Per-thread guard state (the jump target, the label, the stack area, the ledger) lives in a fixed
// table of kThreadSlots entries keyed by the thread's id, claimed when a thread enters its
// outermost guard and given back when it leaves it. The fault handler finds it there: it never uses
// thread-local storage (which a dynamically loaded module reaches through the allocator), never
// allocates and never takes a lock. A thread beyond the table's size still gets C++ exceptions
// caught, but its hardware faults count as outside any guard.
//
// While a thread is inside its outermost guard it runs with an alternate signal stack of the guard's
// own; the stack it had before (the host's, or none) is back when that guard ends.
//
// A fault outside any guard on a thread that the plug-in did not start is the host's (a virtual
// machine or a collector may fault on purpose and mend it): it goes on to the action that was
// installed before, unreported. One outside any guard on a thread of the plug-in's own (between
// BeginThreadAltStack and EndThreadAltStack) is reported, then passed on the same way (a handler of
// the host's is called as it would have been; the default ends the process); the plug-in's handler
// stays installed for the guarded calls that follow. When that handler returns and the same fault
// comes back at once, it did not mend the fault: its action is restored and the fault goes to it
// alone, so one fault gives one report.
class CrashGuard {
public:
    static constexpr std::uint32_t kCppExceptionCode = 0xE06D7363;
    // How many things one thread can record as held at once.
    static constexpr std::size_t kLedgerSize = 64;
    // How many threads can be inside guards at once with their hardware faults caught.
    static constexpr std::size_t kThreadSlots = 128;

    // Sets the reporter and installs the signal handlers (until Uninstall). A null reporter
    // keeps the handlers but writes no reports. `refresh`, when given, runs on the calling thread
    // whenever an outermost guard begins (it keeps its own pace); `recover` runs on the guarded
    // thread after a fault has brought it back to its guard, before the ledger is released, to give
    // back what the report writer held when the fault hit it.
    static void SetReporter(CrashReporter reporter, CrashHook refresh = nullptr, CrashHook recover = nullptr);

    // Gives the signals back to the actions installed before ours (a handler installed after ours
    // keeps its place) and closes what the handlers kept open. The next guard installs them again. Run
    // by the plug-in's shutdown and when the module unloads; never inside a signal handler.
    static void Uninstall();

    // Marks the calling thread as one of the plug-in's own (its faults outside any guard are reported)
    // and gives it an alternate signal stack of its own for as long as it runs the plug-in's work, so
    // that a fault outside any guard that overflowed the thread's stack is still reported; the stack it
    // had before is kept in *saved. Returns the new stack (null when none could be made) for
    // EndThreadAltStack. For the threads the plug-in starts itself, at their start.
    static void* BeginThreadAltStack(stack_t* saved);
    // Puts back the alternate stack kept in `saved`, frees `stack` and ends the thread's mark as the
    // plug-in's own. On the same thread, at its end.
    static void EndThreadAltStack(void* stack, const stack_t& saved);

    // Runs body(arg) under a guard. Returns true when it ended normally, false when an exception
    // or a fault was caught, reported and what the body held given back. A std::bad_alloc ends the
    // body the same way but is not reported: a failed allocation is the guarded call's error.
    static bool Run(const char* label, void (*body)(void*), void* arg);

    template <class F>
    static bool Run(const char* label, F&& body) {
        return Run(
            label, [](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); },
            const_cast<void*>(static_cast<const void*>(&body)));
    }

    // Records that the calling thread now holds `object`, to be given back by release(object) when
    // a fault or an exception abandons the guarded call. Does nothing outside a guard or when the
    // thread's ledger is full. Never allocates; safe inside a signal handler.
    static void Hold(CrashRelease release, void* object) noexcept;
    // Takes the newest entry of that pair off the calling thread's ledger (the holder gave the
    // object back itself); nothing when there is none. Never allocates; safe inside a signal handler.
    static void Drop(CrashRelease release, void* object) noexcept;

    // Whether length bytes at address can be read by this process, tested without touching them.
    // Safe inside a signal handler; installs nothing. Where the kernel does not let the process read
    // its own memory through it (some sandboxes), the test needs the handlers installed, and answers
    // false otherwise.
    static bool IsReadable(const void* address, std::size_t length);
};

}  // namespace os
