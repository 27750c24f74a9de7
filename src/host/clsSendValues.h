#pragma once

#include "text/UniString.h"
#include "text/UniStringList.h"

// The values of the last message sent or shown in the compose dialog, which GetDialogValue reads back.
// The e-mail functions create it on first use, clear it before each new message and fill its members
// directly; the global plug-in state owns it. Host's thread only.
class clsSendValues {
public:
    // Empty texts, no lists.
    clsSendValues();
    // Frees both lists.
    ~clsSendValues();
    clsSendValues(const clsSendValues&) = delete;
    clsSendValues& operator=(const clsSendValues&) = delete;

    // Empties the three texts and the lines of both lists; lists that exist stay allocated, lists that
    // do not stay null.
    void Clear();

    UniStringList* Body = nullptr;         // owned; the body lines of the last message
    UniStringList* Attachments = nullptr;  // owned; the attachment paths of the last message
    UniString To;                          // the recipient text of the last message
    UniString From;                        // the sender of the last message
    UniString Subject;                     // the subject of the last message
};
