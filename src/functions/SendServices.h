#pragma once

#include "text/UniString.h"
#include "text/UniStringList.h"

class clsPluginVars;
class clsSMTPEmail;
class clsSMTPProt;

// What the send functions use of their neighbours beside the message: the SMTP controller that
// belongs to the global state, the status window and the compose dialog. The table starts with the
// plug-in's own implementations; tests put recorders in their place. Host's thread only.
struct stcSendServices {
    // The SMTP controller of the global state; null without one.
    clsSMTPProt* (*SMTP)(clsPluginVars* vars) = nullptr;
    // The status window: show it (nothing on a server host or when shown), whether it is shown, its
    // title ("" = the default title), set the title (trimmed; "" restores the default), hide it.
    void (*ShowStatus)() = nullptr;
    bool (*StatusShown)() = nullptr;
    UniString (*StatusTitle)() = nullptr;
    void (*SetStatusTitle)(const UniString& title) = nullptr;
    void (*HideStatus)() = nullptr;
    // The modal compose dialog over the message, with the offered addresses, merge-field names and
    // container names (each may be null); true when the user pressed Send and the entered values were
    // written into the message.
    bool (*RunComposeDialog)(clsSMTPEmail* message, UniStringList* addresses, UniStringList* mergeFieldNames,
                             UniStringList* containerNames) = nullptr;
};

// The table in use.
const stcSendServices& GetSendServices();

// Replaces the table and answers the one it replaces; a null entry falls back to the plug-in's own.
stcSendServices SetSendServices(const stcSendServices& services);

// The plug-in's own implementations.
stcSendServices DefaultSendServices();
