#pragma once

#include "text/UniString.h"

// The one gate every call from the host passes: the entry point's calls and the calculation-function
// callbacks. The host can call in again while a call runs (its timers and calculations run while a
// send waits, while a dialog is shown and while a merge field is evaluated) and, outside its own
// rules, from a second thread. The gate knows which calls are running and on which thread:
// - a call of another thread waits until the running calls have ended, or is refused (the callbacks
//   are refused, so that a host thread never blocks on a dialog of another);
// - a nested call that would change what a running call uses (a send, a dialog, a preference set)
//   is refused while a call that holds that state runs below it; calls that only read still run;
// - a shutdown that arrives while a call runs on the same thread is held and carried out when the
//   outermost call returns.
// One frame per call, made outside the call's crash guard so that a faulted call still leaves; a
// nested call's frame that a fault jumps over (back to the guard of a call below) is left by that
// guard, through the crash guard's ledger.
// Threads: any; one process-wide lock guards the gate's state and is never held while a call runs.
class clsCallGate {
public:
    // What a call of another thread does while calls run.
    enum enumOtherThread { otRefuse, otWait };

    // Enters a call on the calling thread; with otWait a call of another thread waits until the
    // running calls have ended, with otRefuse it is not admitted.
    explicit clsCallGate(enumOtherThread otherThread);
    // Leaves the call. The outermost call's leaving carries out a shutdown held meanwhile, before
    // another thread's call may enter.
    ~clsCallGate();
    clsCallGate(const clsCallGate&) = delete;
    clsCallGate& operator=(const clsCallGate&) = delete;

    // Whether the call may run: false only for a call of another thread refused while calls run.
    bool Admitted() const { return admitted_; }
    // Whether a call of the same thread was already running when this one entered.
    bool Nested() const { return nested_; }

    // Claims the plug-in's shared state for the whole call (a send, a dialog, a set); false, and
    // nothing claimed, when the call is not admitted or a call below it holds that state.
    bool Hold();
    // Marks the call as the idle processing of the host's queues; false when idle processing (or
    // nothing, for a call not admitted) runs below it.
    bool EnterIdle();
    // For a shutdown call: true when a call of this thread runs below it, which holds the shutdown
    // (`run` is called when the outermost call leaves; a shutdown already running drops it); false
    // when the caller carries it out now, this call holding the shared state meanwhile.
    bool HoldShutdown(void (*run)());

    // "ERROR: " + the function's name + ": Busy: another call of the plug-in is still running; try
    // again when it has ended.": the answer of a refused calculation function.
    static UniString BusyText(const UniString& functionName);

private:
    bool admitted_ = false;
    bool nested_ = false;
    int depth_ = 0;  // 1 for the outermost call of the thread
};
