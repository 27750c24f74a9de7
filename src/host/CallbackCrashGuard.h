#pragma once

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
class CallbackCrashGuard {
public:
    // `callbackName` ("PluginFunctionCallback", ...) must outlive the guard; the label starts as
    // the callback's name followed by " main try/catch".
    explicit CallbackCrashGuard(const char* callbackName);
    CallbackCrashGuard(const CallbackCrashGuard&) = delete;
    CallbackCrashGuard& operator=(const CallbackCrashGuard&) = delete;

    // Names the step in progress for a crash report; plain ASCII, cut to 63 characters.
    void SetLabel(const char* label);
    const char* Label() const { return label_; }

    // Runs work(); true when it ended normally, false when a crash was caught and reported. Objects
    // of the work's frames are released when an exception unwinds them, not when a fault does: the
    // state the callback needs afterwards lives outside the work, and the locks and sessions the work
    // held are given back through the crash guard's ledger (os::CrashGuard).
    template <class F>
    bool Run(F&& work) {
        return Finish(os::CrashGuard::Run(label_, std::forward<F>(work)));
    }

    // After a crash: stores the crash result in `result` with `locale` (the host's system locale when
    // null), or falls back on the message box. Never throws.
    void StoreCrashResult(fmx::Data& result, const fmx::Locale* locale);

private:
    // Puts the debug log's call depth back where it was when a fault skipped the scopes' exits.
    bool Finish(bool completed);

    const char* callbackName_;
    int depthAtStart_;
    char label_[64];
};
