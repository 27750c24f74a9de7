#include "host/EntryPoint.h"

#include <cstring>
#include <mutex>

#include "files/CrashLog.h"
#include "files/DebugLog.h"
#include "files/ShutdownHooks.h"
#include "files/XFileSpec.h"
#include "host/HostGlobals.h"
#include "host/PluginRequests.h"
#include "host/PluginStartup.h"
#include "os/CrashGuard.h"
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

void Dispatch(fmx::CallBlock* block, stcCrashLabel& label) {
    gCallBlock = block;
    switch (block->whichCall) {
        case fmx::kFMXT_Init: {
            label.Set("kFMXT_Init");
            OpenDebugLog();
            int32_t result =
                PluginInit(block->apiVersion, block->parm1, reinterpret_cast<const char16_t*>(block->parm2));
            block->result = result;
            if (result != fmx::kInitAccepted) PluginShutdown();
            break;
        }
        case fmx::kFMXT_Idle:
            label.Set("kFMXT_Idle");
            PluginIdle(block->parm1);
            break;
        case fmx::kFMXT_Shutdown:
            label.Set("kFMXT_Shutdown");
            PluginShutdown();
            break;
        case fmx::kFMXT_DoAppPreferences:
            label.Set("kFMXT_DoAppPreferences");
            PluginAppPrefs();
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
    int depth = gDebugCallDepth.load();
    if (!os::CrashGuard::Run(label.Text, [block, &label] { Dispatch(block, label); })) {
        // A fault skips the exits of the debug scopes it leaves: put the indentation back.
        gDebugCallDepth.store(depth);
    }
}
