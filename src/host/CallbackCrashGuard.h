#pragma once

#include <new>
#include <utility>

#include "hostsdk/Fmx.h"
#include "os/CrashGuard.h"

// The crash guard of a calculation-function callback. The callback runs its work through Run; an
// exception of any kind or a processor fault that escapes the work is reported to the crash log
// under the current label while the failing frames are still on the stack, and the work is
// abandoned. The callback then calls StoreCrashResult, which stores "ERROR: <callback>: Crash Log
// Generated: " and the crash log's path as the host's result; when even that fails, a client host
// shows the program's message box with the product, the callback's name and the path on three lines
// (a server host shows nothing). Nothing leaves either call. Host's thread; one guard per call.
//
// A failed allocation (std::bad_alloc, the host's fmx::OutOfMemory among them) is the call's error, not
// a crash: Run answers false without a crash report, and StoreCrashResult stores "ERROR: <function>:
// Out of memory." (the function named by SetLabel, else the callback). Once the call's work is done
// (a message taken by the server, a value saved: NoteCallDone), whatever fails afterwards answers the
// call's success text.
class CallbackCrashGuard {
public:
    // `callbackName` ("PluginFunctionCallback", ...) must outlive the guard; the label starts as
    // the callback's name followed by " main try/catch".
    explicit CallbackCrashGuard(const char* callbackName);
    // Puts back the done note of the call this one is nested in.
    ~CallbackCrashGuard();
    CallbackCrashGuard(const CallbackCrashGuard&) = delete;
    CallbackCrashGuard& operator=(const CallbackCrashGuard&) = delete;

    // Names the step in progress for a crash report; plain ASCII, cut to 63 characters. It also names
    // the function in the out-of-memory answer.
    void SetLabel(const char* label);
    const char* Label() const { return label_; }

    // Runs work(); true when it ended normally, false when a crash was caught and reported. Objects
    // of the work's frames are released when an exception unwinds them, not when a fault does: the
    // state the callback needs afterwards lives outside the work, and the locks and sessions the work
    // held are given back through the crash guard's ledger (os::CrashGuard).
    template <class F>
    bool Run(F&& work) {
        return Finish(os::CrashGuard::Run(label_, [&] {
            try {
                work();
            } catch (const std::bad_alloc&) {
                // On to the crash guard, which gives back what the work held; no report is made.
                outOfMemory_ = true;
                throw;
            }
        }));
    }

    // Whether the work ended on a failed allocation.
    bool OutOfMemory() const { return outOfMemory_; }

    // Stores "ERROR: <function>: Out of memory." (made without the heap) as the result, for a failed
    // allocation before the guard runs, and logs it. Never throws.
    static void StoreOutOfMemoryResult(const char* function, fmx::Data& result,
                                       const fmx::Locale* locale) noexcept;

    // Notes that the running call's work is done (its message taken by the server, its value saved):
    // from here on the call answers `answer` (a static text) whatever fails. Host's thread.
    static void NoteCallDone(const char16_t* answer) noexcept;

    // After a crash: stores the crash result in `result` with `locale` (the host's system locale when
    // null), or falls back on the message box; after a failed allocation the out-of-memory answer; once
    // the call's work is done, its success text. Never throws.
    void StoreCrashResult(fmx::Data& result, const fmx::Locale* locale);

private:
    // Puts the debug log's call depth back where it was when a fault skipped the scopes' exits.
    bool Finish(bool completed);

    // The crash answer proper (or the message box); throws when memory runs out.
    void StoreCrashText(fmx::Data& result, const fmx::Locale* locale);
    // Stores a text result; false when the host could not take it.
    static bool StoreText(const char16_t* text, fmx::Data& result, const fmx::Locale* locale) noexcept;

    const char* callbackName_;
    int depthAtStart_;
    char label_[64];
    bool labelSet_ = false;
    bool outOfMemory_ = false;
    // The done note of the call this one is nested in.
    const char16_t* outerDone_;
};
