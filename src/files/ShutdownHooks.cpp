#include "files/ShutdownHooks.h"

#include <atomic>

#include "files/DebugLog.h"
#include "files/XFileSpec.h"
#include "text/UniConverter.h"

namespace {

// Plain atomics: they need no destructor, so a late shutdown after static destruction still works.
// The steps of this library's own caches are there from the start; a registration replaces them.
std::atomic<ShutdownStepProc> gShutdownSteps[ssStepCount] = {nullptr, &CleanUpXFileSpec, &FreeUniConverters,
                                                             nullptr, nullptr};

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
