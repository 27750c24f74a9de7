#include "functions/SendServices.h"

#include <new>
#include <typeinfo>

#include "host/HostGlobals.h"
#include "host/clsPluginVars.h"
#include "message/clsSMTPEmail.h"
#include "protocol/StatusSink.h"
#include "smtp/clsSMTPProt.h"
#include "windows/clsSimpleEmailDialogHelper.h"
#include "windows/clsStatusWindow.h"

namespace {

// The SMTP controller of the global state: made on first use and freed with the global state's
// message, so that its worker is shut down when the global state goes at the plug-in's shutdown.
clsSMTPProt* gOwnSMTP = nullptr;
const clsPluginVars* gOwnSMTPState = nullptr;
// The message's own freeing, which runs after the controller has gone.
void (*gFreeMessage)(clsSMTPEmail*) = nullptr;

void FreeControllerAndMessage(clsSMTPEmail* email) {
    delete gOwnSMTP;
    gOwnSMTP = nullptr;
    gOwnSMTPState = nullptr;
    void (*freeMessage)(clsSMTPEmail*) = gFreeMessage;
    gFreeMessage = nullptr;
    gPluginVarsMakers.FreeEmail = freeMessage;
    if (freeMessage != nullptr) freeMessage(email);
}

clsSMTPProt* OwnSMTP(clsPluginVars* vars) {
    if (vars == nullptr || vars->Email == nullptr) return nullptr;
    if (gOwnSMTP != nullptr && gOwnSMTPState == vars) return gOwnSMTP;
    delete gOwnSMTP;
    gOwnSMTP = new (std::nothrow) clsSMTPProt;
    gOwnSMTPState = vars;
    if (gPluginVarsMakers.FreeEmail != FreeControllerAndMessage) {
        gFreeMessage = gPluginVarsMakers.FreeEmail;
        gPluginVarsMakers.FreeEmail = FreeControllerAndMessage;
    }
    return gOwnSMTP;
}

// Hands the worker's status records to the status window while a send waits.
class clsStatusWindowSink : public clsStatusSink {
public:
    bool IsShown() const override { return gStatusWindow.Shown; }
    void Update(const clsMultiVar* record) override { gStatusWindow.Update(record); }
    void KeepResponsive() override { gStatusWindow.KeepResponsive(); }
    bool CancelRequested() const override { return gStatusWindow.CancelRequested; }
};
clsStatusWindowSink gStatusWindowSink;

void ShowStatusWindow() {
    // The window asks the host whether it may show itself, and the protocol engine's waits report
    // into it, unless the plug-in's wiring arranged both already.
    if (clsStatusWindow::HostCanShowWindows == nullptr)
        clsStatusWindow::HostCanShowWindows = HostCanShowWindows;
    if (typeid(GetStatusSink()) == typeid(clsStatusSink)) SetStatusSink(&gStatusWindowSink);
    gStatusWindow.Show();
}
bool StatusWindowShown() {
    return gStatusWindow.Shown;
}
UniString StatusWindowTitle() {
    return gStatusWindow.Title;
}
void SetStatusWindowTitle(const UniString& title) {
    gStatusWindow.SetTitle(title);
}
void HideStatusWindow() {
    gStatusWindow.Hide();
}

stcSendServices gServices = DefaultSendServices();

}  // namespace

stcSendServices DefaultSendServices() {
    stcSendServices services;
    services.SMTP = OwnSMTP;
    services.ShowStatus = ShowStatusWindow;
    services.StatusShown = StatusWindowShown;
    services.StatusTitle = StatusWindowTitle;
    services.SetStatusTitle = SetStatusWindowTitle;
    services.HideStatus = HideStatusWindow;
    services.RunComposeDialog = RunSimpleEmailDialog;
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
