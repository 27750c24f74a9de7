#include "files/ShutdownHooks.h"

#include <atomic>

#include "files/DebugLog.h"

namespace {

// Plain atomics: they need no destructor, so a late shutdown after static destruction still works.
std::atomic<ShutdownStepProc> gShutdownSteps[ssStepCount];

}  // namespace

void RegisterShutdownStep(int step, ShutdownStepProc proc) {
    if (step < 0 || step >= ssStepCount) return;
    gShutdownSteps[step].store(proc);
}

void StartupCommon() {}

void ShutdownCommon() {
    for (auto& slot : gShutdownSteps) {
        ShutdownStepProc proc = slot.load();
        if (!proc) continue;
        try {
            proc();
        } catch (...) {
            // A step that fails must not keep the others from running.
        }
    }
    CloseDebugLog();
}
