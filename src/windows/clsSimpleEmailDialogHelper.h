#pragma once
#include "text/UniString.h"
#include "text/UniStringList.h"
#include "windows/clsDWEvents.h"

class clsDynamicWindow;
class clsSMTPEmail;

// The compose dialog's event sink: checks the To address when Send is pressed and carries out the
// address menu of the "To:" button, the merge-field menus of the subject and the body, and the menus
// of the three attachment slots. Lives on the stack of one RunSimpleEmailDialog call. Host's thread.
class clsSimpleEmailDialogHelper : public clsDWEvents {
public:
    clsDynamicWindow* Window = nullptr;  // not owned
    // The button that closed the dialog: 200 Send or 201 Cancel.
    int ClosingID = 201;
    // The values of the three attachment slots: a file path, "Container: " and a container name, or
    // an attachment spec taken over from the message; empty for a free slot.
    UniString Slot[3];

    clsSimpleEmailDialogHelper() = default;
    ~clsSimpleEmailDialogHelper() override = default;

    // Send (200) closes only with a To address that passes the address check, which then shows in its
    // normal form; otherwise it shows "You must specify who to send the email to ('To' field)." or
    // "The To Email Address appears to be invalid." and focuses the To field. Cancel (201) closes.
    void OnButton(int id, bool& closeWindow) override;
    // menuID is the id of the object that owns the menu: 205 address menu, 301 and 305 merge-field
    // menus, 202 to 204 the attachment menus of slots 1 to 3.
    void OnMenuItem(int menuID, UniString caption, UniString value) override;

private:
    void AttachmentMenuItem(int slot, const UniString& caption, const UniString& value);
};

// Shows the compose dialog for `message` modally: To (one of `addresses` through the "To:" menu, or
// typed), the From it will be sent from, the subject, three attachment slots (files chosen with the
// file chooser or fields of `containerNames`) and the body; the subject and body offer
// `mergeFieldNames` as merge fields. The merge-field list, when given, is rewritten in place into the
// menu's entries. The window's bounds are remembered in the preferences on every close. On Send the
// entered values replace the message's To, From, subject, attachments and body, and the message gets
// no text header or footer of its own; answers true. Cancel and every failure answer false and leave
// the message as it was ("Could not create Simple Email Dialog!", "Could not build Simple Email
// Dialog!" are shown with the message box). Host's thread only.
bool RunSimpleEmailDialog(clsSMTPEmail* message, UniStringList* addresses, UniStringList* mergeFieldNames,
                          UniStringList* containerNames);
