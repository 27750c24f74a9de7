#include "host/clsCallGate.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "os/CrashGuard.h"

namespace {

// The running calls: all of them belong to one thread, the owner, while Depth is above 0. A call's
// claims are kept here by its depth (1 for the outermost call), so that a call a fault abandoned can
// be left without reading its frame.
struct stcGateState {
    std::mutex Mutex;
    std::condition_variable Freed;  // signalled when the owner's outermost call has left
    std::thread::id Owner;
    int Depth = 0;
    int HoldDepth = 0;      // the running call that holds the shared state; 0 for none
    int IdleDepth = 0;      // the running idle call; 0 for none
    int ShutdownDepth = 0;  // the running call that carries out a shutdown; 0 for none
    void (*HeldShutdown)() = nullptr;
};

stcGateState gGate;

stcGateState& State() {
    return gGate;
}

// Leaves the calls from `depth` up, with their claims. The outermost call's leaving carries out a
// shutdown held meanwhile first, still inside that call, so that no other thread's call enters
// before it has ended.
void LeaveFrom(std::unique_lock<std::mutex>& lock, int depth) {
    stcGateState& s = State();
    if (s.Depth < depth) return;
    if (s.HoldDepth >= depth) s.HoldDepth = 0;
    if (s.IdleDepth >= depth) s.IdleDepth = 0;
    if (s.ShutdownDepth >= depth) s.ShutdownDepth = 0;
    if (depth == 1 && s.HeldShutdown != nullptr) {
        void (*run)() = s.HeldShutdown;
        s.HeldShutdown = nullptr;
        s.HoldDepth = 1;
        s.ShutdownDepth = 1;
        lock.unlock();
        run();
        lock.lock();
        s.HoldDepth = 0;
        s.ShutdownDepth = 0;
    }
    s.Depth = depth - 1;
    if (s.Depth == 0) {
        s.Owner = std::thread::id();
        s.Freed.notify_all();
    }
}

// The crash guard's release of a call whose frame a fault abandoned (its destructor skipped); the
// object stands for the call's depth.
void LeaveAbandoned(void* depth) {
    std::unique_lock<std::mutex> lock(State().Mutex);
    LeaveFrom(lock, static_cast<int>(reinterpret_cast<std::uintptr_t>(depth)));
}

void* DepthKey(int depth) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(depth));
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
    depth_ = ++s.Depth;
    admitted_ = true;
    // A fault in a call below may jump over this call's leaving: the guard it returns to leaves it.
    os::CrashGuard::Hold(&LeaveAbandoned, DepthKey(depth_));
}

clsCallGate::~clsCallGate() {
    if (!admitted_) return;
    os::CrashGuard::Drop(&LeaveAbandoned, DepthKey(depth_));
    std::unique_lock<std::mutex> lock(State().Mutex);
    LeaveFrom(lock, depth_);
}

bool clsCallGate::Hold() {
    if (!admitted_) return false;
    stcGateState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    if (s.HoldDepth == depth_) return true;
    if (s.HoldDepth != 0) return false;
    s.HoldDepth = depth_;
    return true;
}

bool clsCallGate::EnterIdle() {
    if (!admitted_) return false;
    stcGateState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    if (s.IdleDepth != 0) return false;
    s.IdleDepth = depth_;
    return true;
}

bool clsCallGate::HoldShutdown(void (*run)()) {
    stcGateState& s = State();
    std::lock_guard<std::mutex> lock(s.Mutex);
    if (nested_) {
        if (s.ShutdownDepth == 0) s.HeldShutdown = run;
        return true;
    }
    // Nothing runs below: this call carries the shutdown out and holds the shared state meanwhile.
    s.HeldShutdown = nullptr;
    s.ShutdownDepth = depth_;
    if (s.HoldDepth == 0) s.HoldDepth = depth_;
    return false;
}

UniString clsCallGate::BusyText(const UniString& functionName) {
    return UniString(u"ERROR: ") + functionName +
           UniString(u": Busy: another call of the plug-in is still running; try again when it has ended.");
}
