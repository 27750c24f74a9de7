#include "functions/clsSendSequence.h"

#include <memory>

#include "files/DebugLog.h"
#include "files/PrefDefaults.h"
#include "files/clsFuncDebug.h"
#include "files/clsPrefs.h"
#include "functions/ContainerAttachments.h"
#include "functions/MergeFields.h"
#include "functions/SendServices.h"
#include "host/CallbackCrashGuard.h"
#include "host/clsPluginVars.h"
#include "host/clsSendValues.h"
#include "message/EmailAddress.h"
#include "message/clsSMTPEmail.h"
#include "os/CrashGuard.h"
#include "smtp/clsSMTPProt.h"

namespace {

std::string ToSystemText(const UniString& text) {
    return text.ToAnsiString(ucsSystem).Bytes();
}

UniString FromSystemText(const std::string& text) {
    return UniString(os::AnsiString(text));
}

// "PLAIN" 1, "LOGIN" 2, "CRAM-MD5" 3, "AUTO" 4, anything else 0.
int AuthenticationNumber(const UniString& text) {
    const UniString key = text.Trim().UpperCase();
    if (key == UniString(u"PLAIN")) return 1;
    if (key == UniString(u"LOGIN")) return 2;
    if (key == UniString(u"CRAM-MD5")) return 3;
    if (key == UniString(u"AUTO")) return 4;
    return 0;
}

// "AFTERCONNECT" 1 (STARTTLS), "BEFORECONNECT" 2 (TLS from the start), anything else 0.
int TLSNumber(const UniString& text) {
    const UniString key = text.Trim().UpperCase();
    if (key == UniString(u"AFTERCONNECT")) return 1;
    if (key == UniString(u"BEFORECONNECT")) return 2;
    return 0;
}

// Gives back the status window that a call abandoned by a fault or an escaping exception left shown,
// with its title. Run by the crash guard.
void HideStatusAfterFault(void*) {
    const stcSendServices& services = GetSendServices();
    if (gPluginVars != nullptr && gPluginVars->StatusTitleSet) {
        gPluginVars->StatusTitleSet = false;
        if (services.StatusShown()) services.SetStatusTitle(UniString());
    }
    services.HideStatus();
}

}  // namespace

bool IsBlankParameterList(const UniStringList* list) {
    return list == nullptr || list->Items.empty() || (list->Items.size() == 1 && list->Items[0].Length == 0);
}

UniStringList* TakenListParameter(clsMultiVar* parameters, const char16_t* name) {
    clsMultiVar::iterator position;
    if (parameters == nullptr || !parameters->Find(UniString(name), &position)) return nullptr;
    if (position->Type != vtList) return nullptr;
    UniStringList* list = position->TakeList(false);
    return IsBlankParameterList(list) ? nullptr : list;
}

clsSendSequence::clsSendSequence(const char16_t* functionName) : FunctionName(functionName) {}

clsSendSequence::~clsSendSequence() = default;

bool clsSendSequence::Fail(const UniString& reason) {
    ErrorText = UniString(u"ERROR: ") + FunctionName + UniString(u": ") + reason;
    return false;
}

bool clsSendSequence::HavePluginState() {
    if (gPluginVars != nullptr) {
        Email = gPluginVars->Email;
        SMTP = GetSendServices().SMTP(gPluginVars);
    }
    if (gPluginVars == nullptr || Email == nullptr || SMTP == nullptr)
        return Fail(UniString(u"Plug-in Variables Class is NULL."));
    return true;
}

void clsSendSequence::ReadSubjectAndBody(clsMultiVar* parameters) {
    clsMultiVar::iterator position;
    if (parameters != nullptr && parameters->Find(UniString(u"Subject"), &position))
        Subject = position->GetAsText();
    Body = TakenListParameter(parameters, u"Body");
}

bool clsSendSequence::CollectAttachments(fmx::Data* attachment1, fmx::Data* attachment2,
                                         fmx::Data* attachment3) {
    PathList.reset(new UniStringList);
    NamedFiles.clear();
    if (!Files) {
        try {
            Files = TempSendFolder::Reserve();
        } catch (const std::bad_alloc&) {
            return Fail(UniString(u"Could not allocate memory for Attachments."));
        }
    }
    fmx::Data* values[3] = {attachment1, attachment2, attachment3};
    for (int i = 0; i < 3; ++i) {
        AttachmentPath[i].Clear();
        if (values[i] == nullptr) continue;
        // The files named are looked for by the worker, under the status window (Connect,
        // CheckNamedFiles): a file system that stops answering must not hold the host's thread.
        UniString error = ContainerToAttachmentFiles(*values[i], PathList.get(), &NamedFiles, nullptr, Files);
        if (error.Length > 0) return Fail(error);
        if (!IsBlankParameterList(PathList.get())) AttachmentPath[i] = PathList->Items[0];
    }
    return true;
}

void clsSendSequence::FillMessage(const UniString& to) {
    Email->ClearAll(nullptr);
    if (to.Length > 0) Email->AddTo(to);
    Email->SetSubject(Subject);
    if (Body != nullptr) Email->AddTextBody(Body);
    for (const UniString& path : AttachmentPath) {
        if (path.Length > 0) Email->AddAttachment(path);
    }
    Email->NamedFiles = std::move(NamedFiles);
    NamedFiles.clear();
}

bool clsSendSequence::CheckNamedFiles() {
    if (Email->NamedFiles.empty()) return true;
    if (!SMTP->IsProtocolStarted() && !SMTP->StartupProtocol()) return Fail(FromSystemText(SMTP->LastError));
    const stcSendServices& services = GetSendServices();
    os::CrashGuard::Hold(&HideStatusAfterFault, nullptr);
    services.ShowStatus();
    const bool found = SMTP->CheckFiles(Email, Timeout, true);
    services.HideStatus();
    os::CrashGuard::Drop(&HideStatusAfterFault, nullptr);
    if (!found) {
        LeaveMessageBehind();
        return Fail(FromSystemText(SMTP->LastError));
    }
    return true;
}

bool clsSendSequence::CheckSettings() {
    // A preference folder that could not be read (or does not answer) leaves the values its layer held
    // before, or the placeholders: the send goes no further, and says why.
    if (const UniString unread = gPrefs.ReadError(); unread.Length > 0)
        return Fail(UniString(u"The preferences could not be read: ") + unread);
    const UniString host = gPrefs.GetText(UniString(PrefKey::Host), UniString(PrefDefault::Host));
    Host = ToSystemText(host);
    if (Host.empty() || IsPlaceholderHost(host)) {
        return Fail(UniString(
            u"Missing or Invalid SMTP Host. (Please use Dovrane's Configuration Dialog to define a Host.)"));
    }
    // Whole numbers: a port or a time that does not fit 32 bits is refused, never wrapped around onto
    // another port or a negative wait.
    const UniString portText = gPrefs.GetText(UniString(PrefKey::Port), UniString(PrefDefault::Port));
    if (!portText.ToWholeInt(&Port)) {
        const UniString shown = portText.Trim();
        return Fail(UniString(u"Connect: There was an error connecting to '") + host + UniString(u":") + shown +
                    UniString(u"'; Error: invalid port '") + shown + UniString(u"'."));
    }
    const UniString timeoutText =
        gPrefs.GetText(UniString(PrefKey::Timeout), UniString(PrefDefault::Timeout));
    if (!timeoutText.ToWholeInt(&Timeout))
        return Fail(UniString(u"Invalid Timeout: '") + timeoutText.Trim() +
                    UniString(u"' is not a number of seconds that can be waited."));
    const UniString from = gPrefs.GetText(UniString(PrefKey::From), UniString(PrefDefault::From));
    From = ToSystemText(from);
    // The sender is missing while it is blank or its address is still a placeholder, however it is
    // written around it (the default names one after a display name). The address is taken from the
    // form that is sent, so that a blank the cleaning drops hides no placeholder.
    UniString angle, cleaned;
    CleanOneEmailAddress(from, &cleaned, nullptr);
    SplitEmailAddress(cleaned.Length > 0 ? cleaned : from, nullptr, &angle, nullptr);
    const UniString key = WithoutAngleBrackets(angle).Trim().UpperCase();
    if (key.Length == 0 || key == UniString(kPlaceholderFromAddress).UpperCase() ||
        key == UniString(kSecondPlaceholderFromAddress).UpperCase()) {
        return Fail(
            UniString(u"Missing or Invalid From Email Address. (Please use Dovrane's Configuration Dialog to "
                      u"defina a From Email Address.)"));
    }
    return true;
}

void clsSendSequence::MergeFields(const fmx::ExprEnv& environment) {
    const UniString subject = Email->GetSubject();
    if (subject.Find(UniString(u"<<")) > 0)
        Email->SetSubject(SubstituteMergeFields(gPluginVars, subject, environment, true));
    if (!IsBlankParameterList(Email->TextBody.get())) {
        auto copy = std::make_unique<UniStringList>();
        copy->Assign(Email->TextBody.get());
        SubstituteMergeFieldsInList(gPluginVars, copy.get(), environment);
        Email->ClearTextBody();
        Email->AddTextBody(copy.get());
    }
}

bool clsSendSequence::Connect() {
    // The message is complete here (the compose dialog has written its sender): a sender that is not
    // one clean address fails the call before anything is connected.
    const UniString senderError = Email->CleanSenders();
    if (senderError.Length > 0) return Fail(senderError);
    if (!SMTP->IsProtocolStarted() && !SMTP->StartupProtocol()) return Fail(FromSystemText(SMTP->LastError));
    const int authType =
        AuthenticationNumber(gPrefs.GetText(UniString(PrefKey::AuthType), UniString(PrefDefault::AuthType)));
    const std::string username =
        ToSystemText(gPrefs.GetText(UniString(PrefKey::Username), UniString(PrefDefault::Username)));
    const std::string password =
        ToSystemText(gPrefs.GetText(UniString(PrefKey::Password), UniString(PrefDefault::Password)));
    const int tlsType =
        TLSNumber(gPrefs.GetText(UniString(PrefKey::TLSType), UniString(PrefDefault::TLSType)));
    const stcSendServices& services = GetSendServices();
    // Shown until Finish.
    os::CrashGuard::Hold(&HideStatusAfterFault, nullptr);
    services.ShowStatus();
    // Every file named exists, and every file to attach is a regular file that opens, so that a pipe,
    // socket or device is refused before anything is connected or sent. The worker reads the files, under the status window, its
    // cancel and the time-out: a file system that stops answering holds no one. The worker checks
    // again when it begins the message.
    if (!SMTP->CheckFiles(Email, Timeout)) {
        LeaveMessageBehind();
        return Fail(FromSystemText(SMTP->LastError));
    }
    SMTP->SetSessionOptions(authType, username, password, From, tlsType);
    SMTP->SetAllowPlainTextAuth(
        gPrefs.GetBoolean(UniString(PrefKey::AllowPlainTextAuth), PrefDefault::AllowPlainTextAuth));
    SMTP->SetTLSOptions(
        !gPrefs.GetBoolean(UniString(PrefKey::TLSNoVerify), PrefDefault::TLSNoVerify),
        ToSystemText(gPrefs.GetText(UniString(PrefKey::TLSCAFile), UniString(PrefDefault::TLSCAFile))));
    if (!SMTP->Connect(Host, Port, Timeout)) return Fail(FromSystemText(SMTP->LastError));
    Connected = true;
    if (services.StatusShown() && services.StatusTitle().Length == 0) {
        services.SetStatusTitle(UniString(u"Dovrane - Connected to \"") + FromSystemText(Host) +
                                UniString(u"\""));
        gPluginVars->StatusTitleSet = true;
    }
    return true;
}

bool clsSendSequence::SendMessage() {
    const bool breakOnBadRcpt =
        gPrefs.GetBoolean(UniString(PrefKey::BreakOnBadRcpt), PrefDefault::BreakOnBadRcpt);
    if (!SMTP->SendOneEmail(Email, breakOnBadRcpt)) {
        if (!SMTP->RequestTaken()) {
            LeaveMessageBehind();
            // The message's end went out and no answer to it was read (the connection was lost, the
            // reply was cut short, the wait ended, or this side failed): the server may well have it,
            // and the user must know before sending it again.
            if (SMTP->RequestOutcomeUnsure())
                return Fail(FromSystemText(SMTP->LastError) +
                            UniString(u" The message may have been sent: it went out, and its server's answer "
                                      u"could not be read."));
            return Fail(FromSystemText(SMTP->LastError));
        }
        // A worker left behind after the server took the message keeps it too: the caller lets it go
        // once the values it sent are kept (LeaveMessageBehind).
        // The server took the message before the failure (in the clean-up after it): it was sent, and
        // an error would have the caller send it again.
        WriteDebugLog(dlWarning,
                      UniString(u"The message was sent; after that: ") + FromSystemText(SMTP->LastError));
    }
    // The server took the message: whatever fails from here on, the call answers that it was sent.
    CallbackCrashGuard::NoteCallDone(u"Email Sent Successfully.");
    return true;
}

void clsSendSequence::LeaveMessageBehind() {
    if (!SMTP->MessageLeftBehind()) return;
    // The worker that was left behind may still read the message when its stalled call returns: it
    // keeps it for good (never freed), and the plug-in goes on with a new one.
    clsSMTPEmail* fresh = gPluginVarsMakers.MakeEmail ? gPluginVarsMakers.MakeEmail() : nullptr;
    gPluginVars->Email = fresh;
    Email = fresh;
}

void clsSendSequence::ResetKeptValues() {
    if (gPluginVars->SendValues == nullptr) {
        gPluginVars->SendValues = new clsSendValues;
    } else {
        gPluginVars->SendValues->Clear();
    }
}

void clsSendSequence::KeepValues() {
    clsSendValues* kept = gPluginVars->SendValues;
    if (kept == nullptr) return;
    kept->Clear();
    if (!IsBlankParameterList(Email->ToList.get())) kept->To = Email->ToList->Items[0];
    kept->From = Email->GetFrom();
    kept->Subject = Email->GetSubject();
    if (!IsBlankParameterList(Email->TextBody.get())) {
        if (kept->Body == nullptr) kept->Body = new UniStringList;
        kept->Body->Assign(Email->TextBody.get());
    }
    if (Email->GetAttachmentCount() > 0) {
        if (kept->Attachments == nullptr) kept->Attachments = new UniStringList;
        kept->Attachments->Assign(Email->Attachments.get());
    }
}

clsSingleVar clsSendSequence::Finish(const UniString& successText) {
    const stcSendServices& services = GetSendServices();
    if (gPluginVars != nullptr && Connected) {
        SMTP->Disconnect();
        // The server's replies went out of step after the message: "sent" may not be true.
        if (SMTP->RepliesOutOfStep()) Fail(FromSystemText(SMTP->Warning));
        if (services.StatusShown() && gPluginVars->StatusTitleSet) {
            gPluginVars->StatusTitleSet = false;
            services.SetStatusTitle(UniString());
        }
    }
    clsSingleVar result;
    result.Type = vtText;
    result.Text = successText;
    if (ErrorText.Length > 0) {
        result.Text = ErrorText;
        if (!KeepValuesOnFailure && gPluginVars != nullptr && gPluginVars->SendValues != nullptr)
            gPluginVars->SendValues->Clear();
    }
    services.HideStatus();
    os::CrashGuard::Drop(&HideStatusAfterFault, nullptr);
    PathList.reset();
    return result;
}
