/*
 * Holds the File_ family's enable mask and a test override, and registers or withdraws the table's
 * functions under one fixed plug-in id. InstallFileFuncsHooks hands MaskHook and the two
 * registration operations to the host bridge. A mask request therefore passes through
 * EffectiveFileFuncsMask into gFileFuncsMask, which registration then reads. The mask must be set
 * before RegisterFileFuncsWithHost runs, or nothing registers.
 */
#include "filefunctions/FileFuncsRegistry.h"


#include "filefunctions/FileFuncCallback.h"
#include "filefunctions/FileFuncTable.h"
#include "files/clsFuncDebug.h"
#include "host/FileFuncsRegistration.h"
#include "host/HostValueConversions.h"

uint32_t gFileFuncsMask = 0;

namespace {

fmx::QuadCharHolder PluginId() {
    return fmx::QuadCharHolder('Q', 'V', 'X', 'e');
}

// The override wins over the request. For example, a request of 0 with an override of 0x3FFF
// stores 0x3FFF.
void MaskHook(uint32_t requested) {
    SetFileFuncsEnableMask(EffectiveFileFuncsMask(requested));
}

}  // namespace

void SetFileFuncsEnableMask(uint32_t mask) {
    gFileFuncsMask = mask;
}

namespace {
std::optional<uint32_t> gMaskOverride;
}  // namespace

void SetFileFuncsMaskOverride(std::optional<uint32_t> mask) {
    gMaskOverride = mask;
}

uint32_t EffectiveFileFuncsMask(uint32_t requested) {
    return gMaskOverride.value_or(requested);
}

fmx::ErrorCode RegisterFileFuncsWithHost(bool addHelp, bool listInDialogs) {
    clsFuncDebug debug(u"RegisterFileFuncs", dlFull);
    fmx::ErrorCode error = 0;
    fmx::QuadCharHolder pluginId = PluginId();
    fmx::TextHolder name;
    fmx::TextHolder prototype;
    for (const stcFileFuncEntry& entry : kFileFuncTable) {
        // Tested before each row, so a non-zero answer stops the loop before the next row reaches
        // the host.
        if (error != 0) break;
        // Rows whose bit is clear never reach the host; with mask 0 the loop registers nothing and
        // answers 0.
        if ((gFileFuncsMask & entry.MaskBit) == 0) continue;
        debug.Log(dlInfo, UniString("Adding ") + UniString(entry.BaseName) + UniString(" Function"));
        AssignUniStringToFMText(UniString(FileFuncName(entry).c_str()), *name);
        AssignUniStringToFMText(UniString(FileFuncPrototype(entry, addHelp).c_str()), *prototype);
        error = fmx::ExprEnv::RegisterExternalFunction(*pluginId, entry.Id, *name, *prototype, entry.MinArgs,
                                                       entry.MaxArgs, FileFuncFlags(entry, listInDialogs),
                                                       &FileFuncCallback);
    }
    return error;
}

void UnregisterFileFuncsFromHost() {
    clsFuncDebug debug(u"UnregisterFileFuncs", dlFull);
    // The outer catch also covers getting the plug-in id. The inner one keeps a failing withdrawal
    // from stopping the remaining ids.
    try {
        fmx::QuadCharHolder pluginId = PluginId();
        for (const stcFileFuncEntry& entry : kFileFuncTable) {
            try {
                fmx::ExprEnv::UnRegisterExternalFunction(*pluginId, entry.Id);
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

void InstallFileFuncsHooks() {
    gFileFuncsHooks.SetMask = &MaskHook;
    gFileFuncsHooks.Register = &RegisterFileFuncsWithHost;
    gFileFuncsHooks.Unregister = &UnregisterFileFuncsFromHost;
}
