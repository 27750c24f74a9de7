#pragma once

#include <memory>
#include <string>
#include <vector>

#include "files/TempFileRemoval.h"
#include "hostsdk/Fmx.h"
#include "message/clsSMTPEmail.h"
#include "text/UniString.h"
#include "text/UniStringList.h"
#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

class clsSMTPProt;

// The placeholder addresses that stand for "no sender configured yet": the address of the default
// sender and a second one. A sender whose address is either, in any case, is refused, with or
// without a display name around it.
inline constexpr char16_t kPlaceholderFromAddress[] = u"yourname@yourserver.com";
inline constexpr char16_t kSecondPlaceholderFromAddress[] = u"you@yourserver.com";
// The X-Mailer of a message that neither the caller nor the "EmailHeaders" preference names.
inline constexpr char16_t kDefaultXMailer[] = u"Dovrane (WIN 1.1.4)";

// Whether a list counts as not given: missing, no items, or exactly one empty item. Pure.
bool IsBlankParameterList(const UniStringList* list);

// The list of the parameter of that name when it is a list value that is not blank; else null. The
// collection keeps owning the list.
UniStringList* TakenListParameter(clsMultiVar* parameters, const char16_t* name);

// One call of SendMessage or ShowMessageDialog: the steps the two share, from reading the subject to
// closing the connection, with the call's error text and what it holds until the end. Every step that
// can fail answers false with ErrorText set to "ERROR: " + the function's name + ": " + the reason.
// Host's thread only; lives for one call.
class clsSendSequence {
public:
    // functionName: "SendMessage" or "ShowMessageDialog".
    explicit clsSendSequence(const char16_t* functionName);
    ~clsSendSequence();
    clsSendSequence(const clsSendSequence&) = delete;
    clsSendSequence& operator=(const clsSendSequence&) = delete;

    // Sets ErrorText to the prefix and the reason; answers false.
    bool Fail(const UniString& reason);
    // True when the global state with its message and SMTP controller exists; else "Plug-in Variables
    // Class is NULL.".
    bool HavePluginState();
    // "Subject" (its text form; missing = empty) and "Body" (when a list that is not blank).
    void ReadSubjectAndBody(clsMultiVar* parameters);
    // Turns each attachment value into a file; each gives at most its first entry. The files that the
    // values name are not looked for here, and a container's data is only taken from the host: the
    // worker writes its file (NamedFiles) into the call's own folder (Files, reserved here). Errors:
    // "Could not allocate memory for Attachments.", the attachment code's error texts.
    bool CollectAttachments(fmx::Data* attachment1, fmx::Data* attachment2, fmx::Data* attachment3);
    // Resets the message and fills it: the recipient (when not empty), the subject, the body, the
    // attachment paths and the named files to look for.
    void FillMessage(const UniString& to);
    // Has the worker look for the message's named files now, under the status window with its cancel
    // and the time-out (for a dialog that is to be shown only when they exist, for the containers
    // chosen in it); once looked for, the send's own check does not look for them again. Nothing when
    // there are none. Errors: the named files' texts, the controller's own.
    bool CheckNamedFiles();
    // Reads and checks the server, port, time-out and sender. Errors: "Missing or Invalid SMTP
    // Host. ...", "Missing or Invalid From Email Address. ...".
    bool CheckSettings();
    // Substitutes merge fields in the message's subject (a "<<" field) and in its text body lines.
    void MergeFields(const fmx::ExprEnv& environment);
    // Cleans the message's sender and reply address (clsSMTPEmail::CleanSenders), starts the
    // controller's worker when needed, shows the status window, has the worker check that every
    // attachment and inline image is a regular file that opens (clsSMTPProt::CheckFiles, where the
    // status window's cancel and the time-out apply), stores the connection options and connects; on
    // success the connection title is set. Errors: the sender texts, the file checks' texts, the
    // controller's own.
    bool Connect();
    // Sends the message over the open connection. Errors: the controller's own.
    bool SendMessage();
    // After a request that left its worker behind with the message (clsSMTPProt::MessageLeftBehind):
    // the message stays with that worker, and the plug-in state gets a new one (none when it cannot
    // be made, so that nothing touches the old one again).
    void LeaveMessageBehind();
    // Keeps what the message holds for GetDialogValue, when the kept values exist, in place of what
    // they held.
    void KeepValues();
    // Creates the kept values when missing (an allocation failure leaves them missing), else clears
    // them.
    void ResetKeptValues();
    // The end of every call: disconnects when connected and restores the status window's title (a
    // disconnect that reports the server's replies out of step after the message fails the call with
    // its warning), turns an error text into the result and clears the kept values then (unless
    // KeepValuesOnFailure), hides the status window.
    clsSingleVar Finish(const UniString& successText);

    UniString ErrorText;
    bool Connected = false;
    // The folder of the call's temporary files: it goes when the call ends and no worker still writes
    // to it (TempSendFolder), unless kept for the caller (TempSendFolder::Hold).
    std::shared_ptr<TempSendFolder> Files;
    // Set once the user pressed Send in the compose dialog: a failure after that leaves the kept
    // values as they are.
    bool KeepValuesOnFailure = false;
    UniString Subject;
    UniStringList* Body = nullptr;  // the parameter's list; the collection owns it
    std::unique_ptr<UniStringList> PathList;
    // The files that the attachment values name, to be looked for by the worker (clsSMTPEmail).
    std::vector<stcNamedFile> NamedFiles;
    UniString AttachmentPath[3];
    clsSMTPEmail* Email = nullptr;
    clsSMTPProt* SMTP = nullptr;

private:
    UniString FunctionName;
    std::string Host;
    int Port = 0;
    int Timeout = 0;
    std::string From;
};
