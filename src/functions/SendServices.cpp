#include "functions/SendServices.h"

#include <new>

#include "files/DebugLog.h"
#include "host/clsPluginVars.h"
#include "message/clsSMTPEmail.h"
#include "smtp/clsSMTPProt.h"

namespace {

// The SMTP controller that goes with the global state's message: made and freed with it, so that its
// worker is shut down when the global state goes at the plug-in's shutdown.
clsSMTPProt* gOwnSMTP = nullptr;

clsSMTPEmail* MakeMessageAndController() {
    auto* email = new clsSMTPEmail;
    delete gOwnSMTP;
    gOwnSMTP = new (std::nothrow) clsSMTPProt;
    return email;
}

void FreeMessageAndController(clsSMTPEmail* email) {
    delete gOwnSMTP;
    gOwnSMTP = nullptr;
    delete email;
}

clsSMTPProt* OwnSMTP(clsPluginVars* vars) {
    return vars != nullptr && vars->Email != nullptr ? gOwnSMTP : nullptr;
}

// Without a windows layer in the build the status window is never shown.
void NoShow() {}
bool NotShown() {
    return false;
}
UniString NoTitle() {
    return UniString();
}
void NoSetTitle(const UniString&) {}
void NoHide() {}

bool NoComposeDialog(clsSMTPEmail*, UniStringList*, UniStringList*, UniStringList*) {
    WriteDebugLog(dlError, UniString(u"Could not create Simple Email Dialog!"));
    return false;
}

stcSendServices gServices = DefaultSendServices();

// The global state's message and its controller, unless the plug-in's wiring brings makers of its own.
__attribute__((constructor)) void InstallMessageMakers() {
    if (gPluginVarsMakers.MakeEmail == nullptr && gPluginVarsMakers.FreeEmail == nullptr) {
        gPluginVarsMakers.MakeEmail = MakeMessageAndController;
        gPluginVarsMakers.FreeEmail = FreeMessageAndController;
    }
}

}  // namespace

stcSendServices DefaultSendServices() {
    stcSendServices services;
    services.SMTP = OwnSMTP;
    services.ShowStatus = NoShow;
    services.StatusShown = NotShown;
    services.StatusTitle = NoTitle;
    services.SetStatusTitle = NoSetTitle;
    services.HideStatus = NoHide;
    services.RunComposeDialog = NoComposeDialog;
    return services;
}

const stcSendServices& GetSendServices() {
    return gServices;
}

stcSendServices SetSendServices(const stcSendServices& services) {
    stcSendServices previous = gServices;
    const stcSendServices defaults = DefaultSendServices();
    gServices = services;
    if (!gServices.SMTP) gServices.SMTP = defaults.SMTP;
    if (!gServices.ShowStatus) gServices.ShowStatus = defaults.ShowStatus;
    if (!gServices.StatusShown) gServices.StatusShown = defaults.StatusShown;
    if (!gServices.StatusTitle) gServices.StatusTitle = defaults.StatusTitle;
    if (!gServices.SetStatusTitle) gServices.SetStatusTitle = defaults.SetStatusTitle;
    if (!gServices.HideStatus) gServices.HideStatus = defaults.HideStatus;
    if (!gServices.RunComposeDialog) gServices.RunComposeDialog = defaults.RunComposeDialog;
    return previous;
}
