// The plug-in file's load hook. The debug log's own load hook keeps the module's address and opens
// the log; this one masks the floating-point exceptions on the loading thread, so that threads the
// plug-in starts from it inherit the masks (each start-up masks them on the host's thread again).

#include "host/FloatingPoint.h"

__attribute__((constructor)) static void PluginLoadHook() {
    MaskFloatingPointExceptions();
}
