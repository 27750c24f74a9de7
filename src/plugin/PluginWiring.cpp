// Each line hands one operation down a layer. The lower layer keeps a hook, a table or a maker and
// calls through it, because including the higher layer's headers would turn the dependency between
// the libraries around (their order is in the top-level CMakeLists.txt).

#include "plugin/PluginWiring.h"

#include "filefunctions/FileFuncsRegistry.h"
#include "files/ShutdownHooks.h"
#include "files/XFileSpec.h"
#include "functions/ConfigureHandler.h"
#include "functions/GetDialogValueHandler.h"
#include "functions/SendMessageHandler.h"
#include "functions/ShowMessageDialogHandler.h"
#include "functions/VersionHandler.h"
#include "gui/Backend.h"
#include "host/FunctionHandlers.h"
#include "host/HostGlobals.h"
#include "host/clsPluginVars.h"
#include "host/clsRandomGenerator.h"
#include "message/MessageIdentity.h"
#include "message/clsSMTPEmail.h"
#include "os/CrashGuard.h"
#include "os/Dispatcher.h"
#include "text/Locations.h"
#include "windows/ConfigDialogHooks.h"
#include "windows/clsStatusWindow.h"

namespace {

clsSMTPEmail* MakeEmail() { return new clsSMTPEmail(); }
void FreeEmail(clsSMTPEmail* email) { delete email; }

// The last step of a shutdown: the toolkit's hooks and the fault handlers point into the plug-in file,
// which the host may unload next, and the host's thread lets go of its dispatcher.
void ReleaseProcessHooks() {
    gui::ReleaseToolkit();
    os::Dispatcher::ReleaseCurrent();
    os::CrashGuard::Uninstall();
}

}  // namespace

void WirePluginLayers() {
    // The host bridge answers the calculation functions; the work behind them is the functions
    // layer, which is built on the bridge.
    stcFunctionHandlers handlers = GetFunctionHandlers();
    handlers.GetDialogValue = &DoGetDialogValue;
    handlers.SendMessage = &DoSendMessage;
    handlers.ShowMessageDialog = &DoShowMessageDialog;
    handlers.Version = &DoVersion;
    handlers.Configure = &DoConfigure;
    SetFunctionHandlers(handlers);

    // The host bridge's registration step registers and withdraws the File_ family, which is built
    // on the bridge.
    InstallFileFuncsHooks();

    // The host bridge's preferences command and the Configure function open the configuration
    // dialog, which the windows layer above the bridge builds.
    InstallConfigDialogHooks();

    // Files resolve relative references against the database and the host program's folder; finding
    // those asks the host (text/Locations), which is built on the file specs themselves.
    SetXFileSpecLocationHooks(&GetDatabasePath, &My_GetAppLocationX);

    // Message identifiers take their random part from the host bridge's process-wide generator; the
    // message layer sits above the bridge.
    SetMessageRandomSource(&clsRandomGenerator::Next);

    // The global state of the host bridge owns the global message, a class of the message layer.
    gPluginVarsMakers.MakeEmail = &MakeEmail;
    gPluginVarsMakers.FreeEmail = &FreeEmail;

    // The status window shows nothing on a host without windows (a server); the host's kind is
    // known to the host bridge only.
    clsStatusWindow::HostCanShowWindows = &HostCanShowWindows;

    // The shutdown of the file layer's common step ends with what the platform layer installed in the
    // host's process.
    RegisterShutdownStep(ssProcessHooks, &ReleaseProcessHooks);
}
