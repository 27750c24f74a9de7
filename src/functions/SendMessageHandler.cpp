#include "functions/SendMessageHandler.h"

#include "files/clsFuncDebug.h"
#include "functions/ContainerAttachments.h"
#include "functions/clsSendSequence.h"
#include "host/FunctionHandlers.h"
#include "host/clsPluginVars.h"
#include "message/EmailAddress.h"
#include "message/clsSMTPEmail.h"

namespace {

// Everything up to the end step; false as soon as a step fails (the sequence holds the error text).
bool Send(clsSendSequence& call, clsMultiVar* parameters, fmx::Data* attachment1, fmx::Data* attachment2,
          fmx::Data* attachment3, const fmx::ExprEnv& environment) {
    if (!call.HavePluginState()) return false;

    UniStringList* toList = TakenListParameter(parameters, u"To");
    // The recipient is the first line that is not blank; blank lines before it are skipped.
    std::size_t first = 0;
    while (toList != nullptr && first < toList->Items.size() && toList->Items[first].Trim().Length == 0) ++first;
    UniString to = toList != nullptr && first < toList->Items.size() ? toList->Items[first].Trim() : UniString();
    if (to.Length == 0)
        return call.Fail(UniString(u"You must specify the Recipient Email Address ('To' parameter)."));
    // Each line names a recipient and the message takes one: a further line that is not blank is
    // refused rather than dropped.
    UniString lines = to;
    for (std::size_t i = first + 1; i < toList->Items.size(); ++i) {
        const UniString line = toList->Items[i].Trim();
        if (line.Length > 0) lines += UniString(u", ") + line;
    }
    if (!(lines == to))
        return call.Fail(UniString(u"The To Email Address you specified appears to be invalid: ") + lines);
    UniString valid, invalid;
    CleanOneEmailAddress(to, &valid, &invalid);
    if (valid.Length == 0)
        return call.Fail(UniString(u"The To Email Address you specified appears to be invalid: ") + invalid);
    to = valid;

    call.ReadSubjectAndBody(parameters);
    if (!call.CollectAttachments(attachment1, attachment2, attachment3)) return false;
    call.FillMessage(to);
    if (!call.CheckSettings()) return false;
    clsSMTPEmail* email = call.Email;
    if (IsBlankList(email->ToList.get()) && IsBlankList(email->CCList.get()) &&
        IsBlankList(email->BCCList.get()))
        return call.Fail(UniString(u"Missing Recipient Email Addresses."));
    email->SetDefaultXMailer(UniString(kDefaultXMailer));
    call.MergeFields(environment);

    if (!call.Connect()) return false;
    call.ResetKeptValues();
    if (!call.SendMessage()) return false;
    call.KeepValues();
    // A worker left behind after the server took the message keeps it; the plug-in goes on with a new one.
    call.LeaveMessageBehind();
    CleanupAfterSend();
    return true;
}

}  // namespace

clsSingleVar DoSendMessage(clsMultiVar* parameters, fmx::Data* attachment1, fmx::Data* attachment2,
                           fmx::Data* attachment3, const fmx::ExprEnv& environment) {
    clsFuncDebug debug(u"DoSendMessage", dlFull);
    clsSendSequence call(u"SendMessage");
    Send(call, parameters, attachment1, attachment2, attachment3, environment);
    return call.Finish(UniString(u"Email Sent Successfully."));
}
