/*
 * Answers the host's idle ticks, its preferences command and its string requests. Idle ticks drain
 * the two idle queues. The preferences command runs the configuration dialog through
 * gConfigDialogHooks, holding the sink in gConfigDialog only while it is shown, and registers the
 * functions again when the help preference changed. String requests copy one of three fixed texts
 * into the host's buffer.
 */
#include "host/PluginRequests.h"

#include "files/clsFuncDebug.h"
#include "files/clsPrefs.h"
#include "host/FunctionRegistration.h"
#include "host/HostGlobals.h"
#include "host/IdleQueues.h"
#include "hostsdk/Fmx.h"

clsNewCfgDlg* gConfigDialog = nullptr;
stcConfigDialogHooks gConfigDialogHooks;

namespace {

struct stcPluginString {
    uint8_t Id;
    const char16_t* Label;
    const char* Text;
};

constexpr stcPluginString kPluginStrings[] = {
    {128, u"Name String", "Dovrane"},
    {129, u"App Config String", "Dovrane 1.1.4 - An easy to use Email Plug-in for FileMaker Pro."},
    {131, u"Options String", "QVXe1YnYYnn"},
};

// The global is nulled before Free runs, so it never holds a freed sink; a null sink or a missing
// hook frees nothing.
void FreeConfigDialog() {
    clsNewCfgDlg* dialog = gConfigDialog;
    gConfigDialog = nullptr;
    if (dialog && gConfigDialogHooks.Free) gConfigDialogHooks.Free(dialog);
}

bool ReadAddHelp() {
    return gPrefs.GetBoolean(UniString("AddHelp"), true);
}

}  // namespace

void PluginIdle(uint8_t idleLevel) {
    InternalPluginIdle(idleLevel);
}

void InternalPluginIdle(uint8_t idleLevel) {
    fmx::ExprEnvHolder environment;
    if (idleLevel < 4) {
        ProcessFMPScripts(true, 0, 0);
        fmx::CallBlock* block = gCallBlock;
        // The environment is filled through the host call-back of the latest call block; a
        // non-zero answer skips the SQL queue for this tick.
        if (block && block->currentEnv && block->currentEnv(environment.get()) == 0)
            ProcessSQLQueue(*environment);
    }
}

void PluginAppPrefs() {
    clsFuncDebug debug(u"PluginAppPrefs", dlFull);
    if (!HostCanShowWindows()) return;
    if (!gConfigDialogHooks.Create) return;  // no dialog in this build: as on a host without windows

    FreeConfigDialog();
    debug.Log(dlInfo, u"Load Prefs");
    gPrefs.LoadPrefs();
    // Read right after the preferences are loaded, so this is the value from before the dialog.
    // Show saves on OK, and the second read compares against it.
    bool oldAddHelp = ReadAddHelp();

    debug.Log(dlInfo, u"Creating Config Dialog");
    try {
        gConfigDialog = gConfigDialogHooks.Create();
    } catch (...) {
        gConfigDialog = nullptr;
    }
    if (!gConfigDialog) {
        if (gConfigDialogHooks.Message)
            gConfigDialogHooks.Message(
                UniString("Error Showing Configuration Dialog: Could not allocate memory."));
    } else {
        debug.Log(dlInfo, u"Showing Config Dialog");
        if (gConfigDialogHooks.Show) gConfigDialogHooks.Show(gConfigDialog, UniString());
        if (ReadAddHelp() != oldAddHelp) {
            debug.Log(dlInfo,
                      u"User changed the 'Add Help' setting; unregistering and reregistering functions");
            InternalUnregisterFunctions();
            InternalRegisterFunctions();
        }
    }
    FreeConfigDialog();
}

void PluginGetString(int16_t apiVersion, uint8_t stringId, intptr_t, uint32_t bufferSize, char16_t* buffer) {
    clsFuncDebug debug(u"PluginGetString", dlFull);
    if (apiVersion != gHostAPIVersion) gHostAPIVersion = apiVersion;

    const stcPluginString* entry = nullptr;
    for (const stcPluginString& s : kPluginStrings)
        if (s.Id == stringId) entry = &s;
    if (!entry) {
        debug.Log(dlFull, UniString("Unknown ID: ") + UniString(static_cast<int>(stringId)));
        return;
    }
    debug.Log(dlFull, entry->Label);
    if (!buffer || bufferSize == 0) return;

    fmx::TextHolder text;
    text->Assign(entry->Text, fmx::kEncodingUTF8);
    uint32_t count = text->GetSize();
    // bufferSize is at least 1 here, so the subtraction cannot wrap. A 63-unit text in a 10-unit
    // buffer copies 9 units and writes the terminator at index 9; a 1-unit buffer gets only the
    // terminator.
    if (count > bufferSize - 1) count = bufferSize - 1;
    if (count > 0) text->GetUnicode(buffer, 0, count);
    buffer[count] = u'\0';
}
