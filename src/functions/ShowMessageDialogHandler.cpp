#include "functions/ShowMessageDialogHandler.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "files/clsFuncDebug.h"
#include "functions/CleanContainers.h"
#include "functions/CleanEmailAddresses.h"
#include "functions/ContainerAttachments.h"
#include "functions/SendServices.h"
#include "functions/clsSendSequence.h"
#include "gui/Backend.h"
#include "host/FunctionHandlers.h"
#include "host/HostGlobals.h"
#include "host/HostValueConversions.h"
#include "host/clsPluginVars.h"
#include "message/clsSMTPEmail.h"

namespace {

// The lists one call owns until its end.
struct stcDialogLists {
    std::unique_ptr<UniStringList> Addresses;   // the valid addresses offered in the dialog
    std::unique_ptr<UniStringList> Containers;  // the containers offered, then the attachment entries
    std::unique_ptr<UniStringList> Problems;    // what the two checks refuse; read by no one
};

// Evaluates a calculation; true with the value in *result when the host answers 0.
bool Evaluate(const fmx::ExprEnv& environment, const UniString& expression, fmx::Data& result) {
    fmx::TextHolder text;
    AssignUniStringToFMText(expression, *text);
    return environment.Evaluate(*text, result) == 0;
}

// The text as a quoted text of the host's calculation.
UniString QuotedText(const UniString& text) {
    return UniString(u"\"") +
           text.ReplaceAll(UniString(u"\\"), UniString(u"\\\\"))
               .ReplaceAll(UniString(u"\""), UniString(u"\\\"")) +
           UniString(u"\"");
}

// Replaces each "Container: <field>" entry of the message's attachments by the file its content goes
// out as (an empty field gives none, as an empty attachment value does). A field that cannot be read,
// or whose content cannot become a file, fails the call with the reason, as the same value given to
// SendMessage does: what the user chose is never dropped. A file that the field names (by reference,
// or as a path) is looked for later, by the worker (clsSendSequence::CheckNamedFiles), which fails
// the call when it is missing.
UniString ResolveContainerEntries(clsSendSequence& call, UniStringList* entries, const fmx::ExprEnv& environment) {
    clsFuncDebug debug(u"ResolveContainerEntries", dlFull);
    entries->Assign(call.Email->Attachments.get());
    if (IsBlankParameterList(entries)) return UniString();
    UniString table;
    {
        fmx::DataHolder value;
        if (Evaluate(environment, UniString(u"Get(LayoutTableName)"), *value))
            table = FMTextToUniString(value->GetAsText());
    }
    const UniString marker(u"CONTAINER:");
    std::vector<stcNamedFile> named;
    for (UniString& entry : entries->Items) {
        if (entry.UpperCase().SubString(1, marker.Length) != marker) continue;
        UniString field = entry.SubString(marker.Length + 1).Trim();
        if (field.Find(UniString(u"::")) == 0) field = table + UniString(u"::") + field;
        fmx::DataHolder value;
        if (!Evaluate(environment, UniString(u"GetField(") + QuotedText(field) + UniString(u")"), *value)) {
            debug.Log(dlWarning, UniString(u"Couldn't evaluate"));
            return UniString(u"Could not read the Container Field '") + field + UniString(u"'.");
        }
        UniString error = ContainerToAttachmentFiles(*value, call.PathList.get(), &named, nullptr, call.Files);
        debug.Log(dlError, error);
        if (error.Length > 0) return error;
        entry = IsBlankParameterList(call.PathList.get()) ? UniString() : call.PathList->Items[0];
    }
    call.Email->ClearAttachments();
    call.Email->AddAttachments(entries);
    call.Email->NamedFiles = std::move(named);
    return UniString();
}

// Everything up to the end step; false as soon as a step fails or the dialog is cancelled (the
// sequence holds the text). *accepted is set when the user pressed Send but nothing is to be sent.
bool ShowAndSend(clsSendSequence& call, stcDialogLists& lists, clsMultiVar* parameters,
                 fmx::Data* attachment1, fmx::Data* attachment2, fmx::Data* attachment3,
                 const fmx::ExprEnv& environment, bool* accepted) {
    if (gHostAppType > 2) {
        return call.Fail(
            UniString(u"This function is not available from FileMaker Server or the Web Publishing Engine."));
    }
    if (!call.HavePluginState()) return false;
    lists.Addresses.reset(new UniStringList);
    lists.Containers.reset(new UniStringList);
    lists.Problems.reset(new UniStringList);
    if (!lists.Addresses || !lists.Containers || !lists.Problems)
        return call.Fail(UniString(u"Could not allocate memory for To Email Addresses or Containers."));

    if (UniStringList* addresses = TakenListParameter(parameters, u"Addresses"))
        CleanEmailAddresses(addresses, lists.Addresses.get(), lists.Problems.get());
    call.ReadSubjectAndBody(parameters);
    if (!call.CollectAttachments(attachment1, attachment2, attachment3)) return false;
    UniStringList* mergeFields = TakenListParameter(parameters, u"MergeFields");
    if (UniStringList* containers = TakenListParameter(parameters, u"Containers"))
        CleanContainers(containers, lists.Containers.get(), lists.Problems.get(), environment);
    bool sendEmail = true;
    clsMultiVar::iterator position;
    if (parameters != nullptr && parameters->Find(UniString(u"SendEmail"), &position))
        sendEmail = position->Integer > 0;

    call.FillMessage(UniString());
    if (!call.CheckSettings()) return false;
    // The attachments named must exist before the dialog is filled in.
    if (!call.CheckNamedFiles()) return false;
    call.Email->SetDefaultXMailer(UniString(kDefaultXMailer));

    bool pressedSend = false;
    try {
        pressedSend = GetSendServices().RunComposeDialog(call.Email, lists.Addresses.get(), mergeFields,
                                                         lists.Containers.get());
    } catch (const gui::Error& error) {
        // The display went away while the dialog was shown.
        call.ResetKeptValues();
        return call.Fail(UniString(error.what()));
    }
    call.ResetKeptValues();
    if (!pressedSend) {
        call.ErrorText = UniString(u"Message Dialog was Cancelled.");
        return false;
    }
    // What the user entered is kept from here on, also when the send fails (the server refuses the
    // login or a recipient, or cannot be reached), so that the solution can offer it again: first as
    // typed, then as merged and with the chosen containers' files once these are known.
    call.KeepValues();
    call.KeepValuesOnFailure = true;
    call.MergeFields(environment);
    const UniString containerError = ResolveContainerEntries(call, lists.Containers.get(), environment);
    if (containerError.Length > 0) return call.Fail(containerError);
    // The files the chosen containers name, looked for before the values are kept.
    if (!call.CheckNamedFiles()) return false;
    call.KeepValues();
    // The values kept name the call's temporary files: they stay, in place of an earlier answer's,
    // until the next send goes out.
    TempSendFolder::Hold(call.Files);
    if (!sendEmail) {
        call.Email->ClearAll(nullptr);
        *accepted = true;
        return true;
    }
    if (!call.Connect() || !call.SendMessage()) return false;
    CleanupAfterSend();
    return true;
}

}  // namespace

clsSingleVar DoShowMessageDialog(clsMultiVar* parameters, fmx::Data* attachment1, fmx::Data* attachment2,
                                 fmx::Data* attachment3, const fmx::ExprEnv& environment) {
    clsFuncDebug debug(u"DoShowMessageDialog", dlFull);
    clsSendSequence call(u"ShowMessageDialog");
    stcDialogLists lists;
    bool accepted = false;
    ShowAndSend(call, lists, parameters, attachment1, attachment2, attachment3, environment, &accepted);
    return call.Finish(UniString(accepted ? u"Message Dialog Accepted." : u"Email Sent Successfully."));
}
