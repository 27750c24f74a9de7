#include "smtp/clsSMTPProt.h"

#include <exception>
#include <new>
#include <string>

#include "files/clsFuncDebug.h"
#include "message/clsSMTPEmail.h"
#include "os/CrashGuard.h"
#include "os/CrashHold.h"
#include "protocol/GenProtLog.h"
#include "smtp/SMTPProtTypes.h"
#include "smtp/clsSMTPProtData.h"
#include "smtp/clsSMTPProtThread.h"

clsSMTPProt::clsSMTPProt() = default;

clsSMTPProt::~clsSMTPProt() {
    // The worker is an SMTP worker: stop it while this object is still whole.
    if (Thread != nullptr) ShutdownProtocol();
}

void clsSMTPProt::CreateProtocolThread() {
    // A worker that cannot get what it is made of (an event's descriptor) is named with the reason.
    try {
        Thread = new clsSMTPProtThread(this);
    } catch (const std::bad_alloc&) {
        Thread = nullptr;
    } catch (const std::exception& e) {
        Thread = nullptr;
        LastError = std::string("Could not create the SMTP Protocol Thread: ") + e.what();
        return;
    }
    if (Thread == nullptr) LastError = "Could not allocate memory for SMTP Protocol Thread.";
}

// A call's request object, freed on an exception's way out of the call as on the ordinary one (which
// frees it itself and clears the pointer). Thrown while the request was in flight, the worker may
// still use it: the worker is stopped first, as after a fault, and an object the engine kept for a
// worker left behind goes with that worker.
struct clsSMTPProt::stcRequestScope {
    clsSMTPProt& Owner;
    clsSMTPProtData*& Data;
    ~stcRequestScope() {
        if (Data == nullptr) return;
        try {
            if (Owner.RequestInFlight == Data) {
                AbandonAfterFault(&Owner);
            } else {
                Owner.FreeRequestData(Data);
            }
        } catch (...) {
            // What stopping the worker logs could not be made; the object is dealt with either way.
        }
        Data = nullptr;
    }
};

clsGenProtData* clsSMTPProt::CreateProtocolData() {
    try {
        return new clsSMTPProtData();
    } catch (const std::bad_alloc&) {
        LastError = "Could not allocate memory for SMTP Protocol Data.";
        return nullptr;
    }
}

void clsSMTPProt::SetSessionOptions(int authType, const std::string& username, const std::string& password,
                                    const std::string& from, int tlsType) {
    AuthType = authType;
    Username = username;
    Password = password;
    From = from;
    TLSType = tlsType;
    UseIPLiteral = false;
}

bool clsSMTPProt::Connect(const std::string& host, int port, int timeoutSeconds) {
    clsFuncDebug debug(u"SMTP::Connect");
    // The session is held from here to the end of Disconnect, or of this call when it fails.
    os::CrashGuard::Hold(&AbandonAfterFault, this);
    LastError.clear();
    Warning.clear();
    clsSMTPProtData* data = nullptr;
    stcRequestScope request{*this, data};
    enumRequestOutcome outcome = roNotPosted;
    if (!IsProtocolStarted()) {
        LastError = "Protocol is not running.";
    } else if (GetConnectionState() == 1) {
        LastError = "Already Connected.";
    } else if ((data = static_cast<clsSMTPProtData*>(CreateProtocolData())) == nullptr) {
        LastError = "Connect: " + LastError;
    } else {
        ResetTranscript();
        // The user's time-out governs every wait of the session, the controller's included.
        SessionTimeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : 0;
        data->Host = host;
        data->Port = port;
        data->TimeoutSeconds = timeoutSeconds;
        data->AuthType = AuthType;
        data->Username = Username;
        data->Password = Password;
        data->From = From;
        data->TLSType = TLSType;
        data->UseIPLiteral = UseIPLiteral;
        data->AllowPlainTextAuth = AllowPlainTextAuth;
        data->TLSVerifyPeer = TLSVerifyPeer;
        data->TLSCAFile = TLSCAFile;
        std::string failure;
        RequestInFlight = data;
        const bool answered = RunRequestCycle("Connect", msgSMTPConnect, data, msgConnect, &failure, &outcome);
        RequestInFlight = nullptr;
        if (!answered) LastError = failure;
    }
    if (outcome == roAnswerMissed) StopAbandonedWorker();
    if (!LastError.empty()) WriteDebugLogAnsi(dlError, LastError);
    if (!Warning.empty()) WriteDebugLogAnsi(dlWarning, Warning);
    if (LastError.empty()) WriteDebugLog(dlInfo, u"Connected.");
    if (data != nullptr) FreeRequestData(data);
    data = nullptr;
    UpdateStatusWindow(true);
    if (!LastError.empty()) os::CrashGuard::Drop(&AbandonAfterFault, this);
    return LastError.empty();
}

namespace {

// The name of the file check's request in its error texts.
constexpr char kCheckFilesOp[] = "CheckAttachments";

}  // namespace

bool clsSMTPProt::CheckFiles(clsSMTPEmail* email, int timeoutSeconds, bool namedOnly) {
    clsFuncDebug debug(u"SMTP::CheckFiles");
    // The worker holds the caller's message while the request runs.
    os::CrashHold session(&AbandonAfterFault, this);
    LastError.clear();
    Warning.clear();
    LeftWithMessage = false;
    const int leftBefore = ThreadsLeftBehind;
    clsSMTPProtData* data = nullptr;
    stcRequestScope request{*this, data};
    enumRequestOutcome outcome = roNotPosted;
    if (!IsProtocolStarted()) {
        LastError = "Protocol is not running.";
    } else if ((data = static_cast<clsSMTPProtData*>(CreateProtocolData())) == nullptr) {
        LastError = std::string(kCheckFilesOp) + ": " + LastError;
    } else if (email == nullptr) {
        LastError = std::string(kCheckFilesOp) + ": Email is NULL.";
    } else if (email->NamedFiles.empty() &&
               (namedOnly || (email->GetAttachmentCount() == 0 && email->GetHTMLImageCount() == 0))) {
        // No file to check: the worker is not asked (a request cycle is two thread switches).
        SessionTimeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : 0;
    } else {
        SessionTimeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : 0;
        data->Email = email;
        data->NamedFilesOnly = namedOnly;
        std::string failure;
        RequestInFlight = data;
        const bool answered =
            RunRequestCycle(kCheckFilesOp, msgCheckFiles, data, msgConnect, &failure, &outcome);
        RequestInFlight = nullptr;
        // The check's own refusal reads as it always has; a cancel or time-out names the request.
        if (!answered) LastError = outcome == roRefused ? ThreadError : failure;
    }
    if (!LastError.empty()) WriteDebugLogAnsi(dlError, LastError);
    if (data != nullptr) FreeRequestData(data);
    data = nullptr;
    if (outcome == roAnswerMissed) StopAbandonedWorker();
    LeftWithMessage = email != nullptr && ThreadsLeftBehind != leftBefore;
    UpdateStatusWindow(true);
    return LastError.empty();
}

bool clsSMTPProt::SendOneEmail(clsSMTPEmail* email, bool breakOnBadRcpt) {
    clsFuncDebug debug(u"SendOneEmail");
    // The worker holds the caller's message while the request runs.
    os::CrashHold session(&AbandonAfterFault, this);
    LastError.clear();
    Warning.clear();
    LeftWithMessage = false;
    const int leftBefore = ThreadsLeftBehind;
    clsSMTPProtData* data = nullptr;
    stcRequestScope request{*this, data};
    enumRequestOutcome outcome = roNotPosted;
    if (!IsProtocolStarted()) {
        LastError = "Protocol is not running.";
    } else if (GetConnectionState() == 0) {
        // A session the server ended since the last answer says why.
        const std::string reason = SessionEndReason();
        LastError = reason.empty() ? std::string("Not Connected.") : "SendOneEmail: " + reason;
    } else if ((data = static_cast<clsSMTPProtData*>(CreateProtocolData())) == nullptr) {
        LastError = "SendOneEmail: " + LastError;
    } else if (email == nullptr) {
        LastError = "SendOneEmail: Email is NULL.";
    } else {
        data->Email = email;
        data->BreakOnBadRcpt = breakOnBadRcpt;
        std::string failure;
        RequestInFlight = data;
        const bool answered =
            RunRequestCycle("SendOneEmail", msgSendOneEmail, data, msgConnect, &failure, &outcome);
        RequestInFlight = nullptr;
        if (!answered) LastError = failure;
    }
    if (!LastError.empty()) WriteDebugLogAnsi(dlError, LastError);
    if (!Warning.empty()) WriteDebugLogAnsi(dlWarning, Warning);
    if (LastError.empty()) WriteDebugLog(dlResult, u"Email Sent.");
    if (data != nullptr) FreeRequestData(data);
    data = nullptr;
    // The worker may still hold the caller's message, which the caller may change or free once this
    // call returns.
    if (outcome == roAnswerMissed) StopAbandonedWorker();
    LeftWithMessage = email != nullptr && ThreadsLeftBehind != leftBefore;
    UpdateStatusWindow(true);
    return LastError.empty();
}

void clsSMTPProt::StopAbandonedWorker() {
    WriteDebugLog(dlWarning,
                  u"The worker did not answer in step; stopping it so that nothing of its session is left.");
    // No further request: a worker that missed its answer may be stuck, and would only be waited for
    // again. It is aborted, and left behind when it does not end at once.
    ReleaseThread(true);
}

void clsSMTPProt::AbandonAfterFault(void* self) {
    auto* smtp = static_cast<clsSMTPProt*>(self);
    clsGenProtData* data = smtp->RequestInFlight;
    smtp->RequestInFlight = nullptr;
    // A request object the engine kept is freed with its worker.
    if (smtp->IsStranded(data)) data = nullptr;
    if (smtp->Thread != nullptr) smtp->StopAbandonedWorker();
    delete data;
}

void clsSMTPProt::Disconnect() {
    clsFuncDebug debug(u"SMTP::Disconnect");
    LastError.clear();
    Warning.clear();
    if (!IsProtocolStarted()) {
        LastError.clear();
        Warning = "Protocol is not running.";
    } else {
        if (GetConnectionState() != 1) {
            WriteDebugLog(
                dlWarning,
                u"The thread is saying it's not connected (or can't determine if it's connected) .. "
                u"we'll ask it to disconnect anyway, to make sure everything is reset.");
        }
        std::string failure;
        enumRequestOutcome outcome = roNotPosted;
        if (!RunRequestCycle("Disconnect", msgSMTPDisconnect, nullptr, msgConnect, &failure, &outcome)) {
            Warning = failure;
            LastError.clear();
        }
        if (outcome == roAnswerMissed) StopAbandonedWorker();
    }
    if (!LastError.empty()) WriteDebugLogAnsi(dlError, LastError);
    if (!Warning.empty()) WriteDebugLogAnsi(dlWarning, Warning);
    UpdateStatusWindow(true);
    os::CrashGuard::Drop(&AbandonAfterFault, this);
}

void clsSMTPProt::NoteSessionEnd(const std::string& reason) {
    std::lock_guard<os::Mutex> lock(SessionEndLock);
    SessionEnd = reason;
}

std::string clsSMTPProt::SessionEndReason() const {
    std::lock_guard<os::Mutex> lock(SessionEndLock);
    return SessionEnd;
}

bool clsSMTPProt::RepliesOutOfStep() const {
    return Warning.rfind(std::string("Disconnect: ") + clsSMTPProtThread::kRepliesOutOfStep, 0) == 0 ||
           Warning.rfind(std::string("Disconnect: ") + clsSMTPProtThread::kRepliesDisagree, 0) == 0;
}
