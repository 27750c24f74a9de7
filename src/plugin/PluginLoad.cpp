// The plug-in file's load hook. It masks the floating-point exceptions on the loading thread, so that
// threads the plug-in starts from it inherit the masks (each start-up masks them on the host's thread
// again); connects the layers (WirePluginLayers); keeps the module's address; and opens the debug log,
// which writes its start lines only when a level has been set already, as after a shutdown and a new
// start in the same process. The toolkit's library stays loaded from here on (KeepToolkitLoaded). The
// libraries register nothing at load: every hand-over between them is in PluginWiring.cpp.

#include "files/DebugLog.h"
#include "gui/Backend.h"
#include "host/FloatingPoint.h"
#include "plugin/PluginWiring.h"
#include "text/Locations.h"

__attribute__((constructor)) static void PluginLoadHook() {
    MaskFloatingPointExceptions();
    WirePluginLayers();
    KeepModuleHandle();
    gui::KeepToolkitLoaded();
    OpenDebugLog();
}
