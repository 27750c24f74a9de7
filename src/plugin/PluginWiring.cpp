// Hands the lower layers the operations of the layers above them, once, when the plug-in file is
// loaded and before the host's first call: the database path and the host program's folder for
// relative file references, the process-wide random generator for message identifiers, the maker
// of the global message, and the host's kind for the status window (a server host shows none).

#include "files/XFileSpec.h"
#include "host/HostGlobals.h"
#include "host/clsPluginVars.h"
#include "host/clsRandomGenerator.h"
#include "message/MessageIdentity.h"
#include "message/clsSMTPEmail.h"
#include "text/Locations.h"
#include "windows/clsStatusWindow.h"

namespace {

clsSMTPEmail* MakeEmail() { return new clsSMTPEmail(); }
void FreeEmail(clsSMTPEmail* email) { delete email; }

__attribute__((constructor)) void WireLayers() {
    SetXFileSpecLocationHooks(&GetDatabasePath, &My_GetAppLocationX);
    SetMessageRandomSource(&clsRandomGenerator::Next);
    gPluginVarsMakers.MakeEmail = &MakeEmail;
    gPluginVarsMakers.FreeEmail = &FreeEmail;
    clsStatusWindow::HostCanShowWindows = &HostCanShowWindows;
}

}  // namespace
