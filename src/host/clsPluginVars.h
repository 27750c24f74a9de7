#pragma once

#include "host/clsSendValues.h"
#include "text/UniStringList.h"

class clsSMTPEmail;

// The plug-in's one process-wide state, from start-up to shutdown: the outgoing message that every
// send reuses, the values of the last message sent or shown, the merge-field scratch list and the
// temporary files still to be removed. The e-mail functions use the members directly. Created,
// used and destroyed on the host's thread; while a send runs, the protocol worker reads the message.
class clsPluginVars {
public:
    // Makes the message (through gPluginVarsMakers); every other member starts null or false.
    // Throws when the message cannot be made.
    clsPluginVars();
    // Deletes the send values and the merge-field list, deletes from disk every file of the
    // temporary-file list (failures are ignored) and frees the list, then frees the message.
    ~clsPluginVars();
    clsPluginVars(const clsPluginVars&) = delete;
    clsPluginVars& operator=(const clsPluginVars&) = delete;

    // Owned; created by the send and dialog functions when null, cleared and filled by them.
    clsSendValues* SendValues = nullptr;
    // Owned; the one outgoing message. Null when no maker is registered.
    clsSMTPEmail* Email = nullptr;
    // Owned; the merge-field substitution's scratch list, created on first use.
    UniStringList* MergeFieldList = nullptr;
    // Owned; paths of temporary files written for attachments, created on first use. What is left at
    // shutdown is deleted from disk.
    UniStringList* TempFileList = nullptr;
    // Set while the status window carries a title of a function's own.
    bool StatusTitleSet = false;
};

// How the global state makes and frees its members that belong to layers above the host bridge. The
// plug-in's wiring fills it once at load, before the first start-up; a member without a maker stays
// null.
struct stcPluginVarsMakers {
    clsSMTPEmail* (*MakeEmail)() = nullptr;
    void (*FreeEmail)(clsSMTPEmail*) = nullptr;
};
extern stcPluginVarsMakers gPluginVarsMakers;

// The one global state; null before start-up, after shutdown and when its creation failed. Every user
// tests it. Host's thread.
extern clsPluginVars* gPluginVars;
