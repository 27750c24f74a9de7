#include "host/EntryPoint.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "files/CrashLog.h"
#include "files/DebugLog.h"
#include "files/ShutdownHooks.h"
#include "files/XFileSpec.h"
#include "host/HostGlobals.h"
#include "host/PluginRequests.h"
#include "host/PluginStartup.h"
#include "host/clsCallGate.h"
#include "os/CrashGuard.h"
#include "os/ProcessInfo.h"
#include "text/UniConverter.h"

namespace {

constexpr char kMainLabel[] = "FMExternCallProc main try/__except";

// The crash label of one call: what the call is doing, read by the guard when it reports.
struct stcCrashLabel {
    char Text[48];
    void Set(const char* text) {
        std::strncpy(Text, text, sizeof Text - 1);
        Text[sizeof Text - 1] = '\0';
    }
};

// Runs a guarded call and puts the debug log's indentation back when a fault skipped the exits of
// the debug scopes it left.
template <class F>
void RunGuarded(const char* label, F&& work) {
    int depth = gDebugCallDepth.load();
    if (!os::CrashGuard::Run(label, std::forward<F>(work))) gDebugCallDepth.store(depth);
}

// A shutdown that arrived while a call ran, carried out when the outermost call has returned.
void RunHeldShutdown() {
    stcCrashLabel label;
    label.Set("kFMXT_Shutdown");
    RunGuarded(label.Text, [] { PluginShutdown(); });
}

// Carries out the host's shutdown now, or holds it while a call of this thread runs. A held
// shutdown has already been answered to the host, which may unload the plug-in at once while the
// call that holds it still runs in the plug-in's code: the plug-in's file then stays mapped until
// the process ends, and a later load finds it as it was left.
void ShutdownOrHold(clsCallGate& gate) {
    if (!gate.HoldShutdown(&RunHeldShutdown)) {
        PluginShutdown();
        return;
    }
    if (!os::ProcessInfo::KeepModuleLoaded(reinterpret_cast<const void*>(&RunHeldShutdown)))
        WriteDebugLog(dlError,
                      u"PluginShutdown: the plug-in could not be kept loaded until its running call ends.");
}

void Dispatch(fmx::CallBlock* block, stcCrashLabel& label, clsCallGate& gate) {
    gCallBlock = block;
    switch (block->whichCall) {
        case fmx::kFMXT_Init: {
            label.Set("kFMXT_Init");
            OpenDebugLog();
            int32_t result = static_cast<int32_t>(fmx::kInitFailed);
            if (gate.Nested()) {
                // A start-up while a call runs would reload and re-register under it: refused.
                WriteDebugLog(dlError, u"PluginInit: Busy: another call of the plug-in is still running.");
            } else {
                result = PluginInit(block->apiVersion, block->parm1,
                                    reinterpret_cast<const char16_t*>(block->parm2));
            }
            block->result = result;
            if (result != fmx::kInitAccepted) ShutdownOrHold(gate);
            break;
        }
        case fmx::kFMXT_Idle:
            label.Set("kFMXT_Idle");
            // The host's queues are not run again from inside their own processing.
            if (gate.EnterIdle()) PluginIdle(block->parm1);
            break;
        case fmx::kFMXT_Shutdown:
            label.Set("kFMXT_Shutdown");
            ShutdownOrHold(gate);
            break;
        case fmx::kFMXT_DoAppPreferences:
            label.Set("kFMXT_DoAppPreferences");
            if (gate.Hold()) {
                PluginAppPrefs();
            } else {
                WriteDebugLog(dlError,
                              u"PluginAppPrefs: Busy: another call of the plug-in is still running.");
            }
            break;
        case fmx::kFMXT_GetString:
            label.Set("kFMXT_GetString");
            OpenDebugLog();
            PluginGetString(block->apiVersion, block->parm1, block->parm2, block->parm3,
                            reinterpret_cast<char16_t*>(block->result));
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" void FMExternCallProc(fmx::CallBlock* block) {
    static std::once_flag processSetUp;
    std::call_once(processSetUp, [] {
        InstallCrashLogReporter();
        RegisterShutdownStep(ssFileSpecCleanup, &CleanUpXFileSpec);
        RegisterShutdownStep(ssUniConverters, &FreeUniConverters);
    });
    stcCrashLabel label;
    label.Set(kMainLabel);
    // The call kind is read under the guard too: a block that cannot be read is reported once.
    bool idle = false;
    bool readable = false;
    RunGuarded(label.Text, [block, &idle, &readable] {
        idle = block->whichCall == fmx::kFMXT_Idle;
        readable = true;
    });
    if (!readable) return;
    // Idle ticks of another thread are skipped while calls run; its other calls wait for them.
    clsCallGate gate(idle ? clsCallGate::otRefuse : clsCallGate::otWait);
    if (!gate.Admitted()) return;
    RunGuarded(label.Text, [block, &label, &gate] { Dispatch(block, label, gate); });
}
