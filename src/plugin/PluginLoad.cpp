// The plug-in file's load hook. The debug log's own load hook keeps the module's address and opens
// the log; this one masks the floating-point exceptions on the loading thread, so that threads the
// plug-in starts from it inherit the masks (each start-up masks them on the host's thread again).
//
// The layers above the host bridge hand it their operations here, before the first start-up: the
// message maker of the global state (gPluginVarsMakers), the configuration dialog of the preferences
// command (gConfigDialogHooks) and the File_ family's registration (gFileFuncsHooks).

#include "host/FloatingPoint.h"

__attribute__((constructor)) static void PluginLoadHook() {
    MaskFloatingPointExceptions();
}
