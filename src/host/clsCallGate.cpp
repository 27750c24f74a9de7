#include "host/clsCallGate.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The running calls: all of them belong to one thread, the owner, while Depth is above 0.
struct stcGateState {
    std::mutex Mutex;
    std::condition_variable Freed;  // signalled when the owner's outermost call has left
    std::thread::id Owner;
    int Depth = 0;
    int Holders = 0;   // running calls that hold the shared state
    int IdleRuns = 0;  // running idle calls
    bool ShuttingDown = false;
    void (*HeldShutdown)() = nullptr;
};

stcGateState gGate;

stcGateState& State() {
    return gGate;
}

}  // namespace

clsCallGate::clsCallGate(enumOtherThread otherThread) {
    stcGateState& s = State();
    std::unique_lock<std::mutex> lock(s.Mutex);
    const std::thread::id self = std::this_thread::get_id();
    if (s.Depth > 0 && s.Owner != self) {
        if (otherThread == otRefuse) return;
        s.Freed.wait(lock, [&] { return s.Depth == 0; });
    }
    s.Owner = self;
    nested_ = s.Depth > 0;
    ++s.Depth;
    admitted_ = true;
}

clsCallGate::~clsCallGate() {
    if (!admitted_) return;
    stcGateState& s = State();
    std::unique_lock<std::mutex> lock(s.Mutex);
    if (holds_) --s.Holders;
    if (idle_) --s.IdleRuns;
    if (shutdown_) s.ShuttingDown = false;
    if (s.Depth == 1 && s.HeldShutdown != nullptr) {
        // The outermost call is done: the shutdown held meanwhile runs now, still inside this call, so
        // that no other thread's call enters before it has ended.
        void (*run)() = s.HeldShutdown;
        s.HeldShutdown = nullptr;
        ++s.Holders;
        s.ShuttingDown = true;
        lock.unlock();
        run();
        lock.lock();
        --s.Holders;
        s.ShuttingDown = false;
    }
    if (--s.Depth == 0) {
        s.Owner = std::thread::id();
        s.Freed.notify_all();
    }
}

bool clsCallGate::Hold() {
    if (!admitted_) return false;
    if (holds_) return true;
    stcGateState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    if (s.Holders > 0) return false;
    ++s.Holders;
    holds_ = true;
    return true;
}

bool clsCallGate::EnterIdle() {
    if (!admitted_) return false;
    stcGateState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    if (s.IdleRuns > 0) return false;
    ++s.IdleRuns;
    idle_ = true;
    return true;
}

bool clsCallGate::HoldShutdown(void (*run)()) {
    stcGateState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    if (nested_) {
        if (!s.ShuttingDown) s.HeldShutdown = run;
        return true;
    }
    // Nothing runs below: this call carries the shutdown out and holds the shared state meanwhile.
    s.HeldShutdown = nullptr;
    s.ShuttingDown = true;
    shutdown_ = true;
    if (!holds_) {
        ++s.Holders;
        holds_ = true;
    }
    return false;
}

UniString clsCallGate::BusyText(const UniString& functionName) {
    return UniString(u"ERROR: ") + functionName +
           UniString(u": Busy: another call of the plug-in is still running; try again when it has ended.");
}
