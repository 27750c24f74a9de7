#pragma once

#include <cstdint>

#include "text/UniString.h"

class clsNewCfgDlg;

// The host's calls besides start-up and shutdown: idle ticks, the preferences command and string
// requests. Host's thread only.

// The configuration dialog's event sink while the preferences command or the Configure function
// shows it; null otherwise. Whoever shows the dialog first frees an object still held here.
extern clsNewCfgDlg* gConfigDialog;

// What the preferences command needs of the dialog layer. The plug-in's wiring fills it at load; while
// Create is null the command behaves as on a host that cannot show windows and shows nothing.
struct stcConfigDialogHooks {
    // A new dialog sink with no window; may answer null or throw when it cannot be made.
    clsNewCfgDlg* (*Create)() = nullptr;
    // Frees a sink made by Create.
    void (*Free)(clsNewCfgDlg* dialog) = nullptr;
    // Runs the dialog modally opened on the named tab (empty: the first) and saves the preferences
    // when the user pressed OK; answers an error text, empty on success.
    UniString (*Show)(clsNewCfgDlg* dialog, const UniString& initialTab) = nullptr;
    // The program's message box with the OK button alone.
    void (*Message)(const UniString& text) = nullptr;
};
extern stcConfigDialogHooks gConfigDialogHooks;

// Passes the idle level to InternalPluginIdle.
void PluginIdle(uint8_t idleLevel);

// At an idle level below 4: runs the host-script queue, then, when the host's current environment
// can be had through the call block, the SQL queue. A level of 4 or more does nothing.
void InternalPluginIdle(uint8_t idleLevel);

// The host's command to open the plug-in's preferences: on a client host, shows the configuration
// dialog and, when the user changed "AddHelp", registers the calculation functions again with the
// new prototypes. On a server host it does nothing.
void PluginAppPrefs();

// Answers the host's request for one of the plug-in's texts (128 the name, 129 the description, 131
// the options) into the host's buffer of `bufferSize` UTF-16 units, its terminator included: a text
// that does not fit is cut, and the buffer is always terminated. Another id, a null buffer or a size
// of 0 leaves the buffer untouched. Records the API version. `parameter2` is not used.
void PluginGetString(int16_t apiVersion, uint8_t stringId, intptr_t parameter2, uint32_t bufferSize,
                     char16_t* buffer);
