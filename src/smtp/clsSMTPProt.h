#pragma once

#include <mutex>
#include <string>

#include "os/RecordedMutex.h"
#include "protocol/clsGenProt.h"

class clsSMTPEmail;

// The SMTP client as the rest of the plug-in sees it: the controller half of the protocol engine on
// the host's thread. It keeps the session options of the next connection and turns its three
// requests (Connect, SendOneEmail, Disconnect) into mailbox messages for its worker
// (clsSMTPProtThread), waiting for each answer while the host's pending work and the status window
// stay alive. After each call the caller reads LastError (empty on success) and Warning.
//
// The e-mail functions drive it: StartupProtocol when it is not started, SetSessionOptions, Connect,
// SendOneEmail, and Disconnect whenever Connect succeeded (also after a failed send).
//
// Host's thread only.
class clsSMTPProt : public clsGenProt {
public:
    clsSMTPProt();
    // Shuts a running worker down.
    ~clsSMTPProt() override;

    // Makes the worker; LastError "Could not allocate memory for SMTP Protocol Thread." when memory
    // ran out, "Could not create the SMTP Protocol Thread: " + the reason for any other failure.
    void CreateProtocolThread() override;
    // A new clsSMTPProtData; null with LastError "Could not allocate memory for SMTP Protocol
    // Data." when it cannot be made.
    clsGenProtData* CreateProtocolData() override;

    // Stores the options of the next connection and clears UseIPLiteral. authType: 0 none,
    // 1 PLAIN, 2 LOGIN, 3 CRAM-MD5, 4 automatic; tlsType: 0 none, 1 STARTTLS after the greeting,
    // 2 TLS before the greeting.
    void SetSessionOptions(int authType, const std::string& username, const std::string& password,
                           const std::string& from, int tlsType);
    // Whether AUTH PLAIN and LOGIN may send the credentials over a connection without TLS to a
    // server that is not on this machine (off by default). Travels with the next Connect.
    void SetAllowPlainTextAuth(bool allow) { AllowPlainTextAuth = allow; }
    // How TLS judges the server's certificate: verified (the default), or accepted without
    // verification; caFile, when not empty, names a file of CA certificates in PEM that vouch for
    // servers besides the system's. Travel with the next Connect.
    void SetTLSOptions(bool verifyPeer, const std::string& caFile) {
        TLSVerifyPeer = verifyPeer;
        TLSCAFile = caFile;
    }

    // Whenever a request's wait gives up or its answer is out of step, the worker is shut down
    // before the call returns, so that no half-done session (or a late greeting's "Already
    // Connected.") outlives it; the e-mail functions start a new one with their next call. The same
    // happens when a fault or an exception abandons the guarded host call between the start of
    // Connect and the end of Disconnect, or during SendOneEmail: the controller records itself in the
    // crash guard's ledger for that time (os::CrashGuard).

    // Opens the session: greeting, TLS, authentication. Errors in LastError: "Protocol is not
    // running.", "Already Connected.", "Connect: " + reason. After a failed Connect the worker has
    // already closed the connection.
    bool Connect(const std::string& host, int port, int timeoutSeconds) override;
    // Checks on the worker, before a session is opened, that every attachment and inline-image file
    // of the message exists and opens (clsSMTPEmail::CheckAttachments, CheckHTMLImages): a file
    // system that stalls is given up on with the request, on the user's cancel or after
    // timeoutSeconds (the user's time-out, which then governs the session's waits). A message with no
    // such file is answered at once, without the worker. The message stays the caller's (see
    // MessageLeftBehind). Errors in LastError: "Protocol is not running.", the check's own text
    // ("Attachment does not exist: " + path, ...), "CheckAttachments: Email is NULL.",
    // "CheckAttachments: " + reason (a cancel, a time-out). namedOnly: only the files the caller named
    // (clsSMTPEmail::CheckNamedFiles) are looked for; none asks nothing of the worker.
    bool CheckFiles(clsSMTPEmail* email, int timeoutSeconds, bool namedOnly = false);
    // After CheckFiles or SendOneEmail: the worker did not end when the request was given up on and
    // was left behind, still holding the message; the caller must neither change nor free that
    // message any more (it stays with the worker for good).
    bool MessageLeftBehind() const { return LeftWithMessage; }
    // Sends one message (RSET, MAIL FROM, RCPT TO, DATA) over the open session; the message stays
    // the caller's and must stay unchanged until the call returns. Errors in LastError: "Protocol
    // is not running.", "Not Connected.", "SendOneEmail: Email is NULL.", "SendOneEmail: " + reason.
    bool SendOneEmail(clsSMTPEmail* email, bool breakOnBadRcpt);
    // Ends the session (QUIT, close). Problems go to Warning only: "Protocol is not running.",
    // "Disconnect: " + reason.
    void Disconnect() override;
    // After Disconnect: the server's replies went out of step after the message sent in the session
    // (Warning is "Disconnect: " + clsSMTPProtThread::kRepliesOutOfStep + what the server sent), so
    // the message may or may not have been accepted, whatever SendOneEmail answered.
    bool RepliesOutOfStep() const;

    int AuthType = 0;
    std::string Username;
    std::string Password;
    std::string From;
    int TLSType = 0;
    bool UseIPLiteral = false;
    bool AllowPlainTextAuth = false;
    bool TLSVerifyPeer = true;
    std::string TLSCAFile;

    // The server's reason for ending the open session (a 421 between requests, behind the last
    // answer, say): the next SendOneEmail answers with it instead of "Not Connected.". The worker's
    // thread notes it ("" forgets it); any thread reads it.
    void NoteSessionEnd(const std::string& reason);
    std::string SessionEndReason() const;

private:
    // Aborts a worker whose answer was missed, keeping LastError and Warning; a worker that does not
    // end at once is left behind (clsGenProt::LeaveThreadBehind).
    void StopAbandonedWorker();
    // Gives back what a host call abandoned by a fault or an escaping exception left with this
    // controller (`self`): the worker and its session are stopped as after a missed answer, so the
    // next call connects anew, and the request object in flight is freed. Run by the crash guard.
    static void AbandonAfterFault(void* self);
    // Frees a call's request object on every way out of the call, an exception's included (see the
    // definition).
    struct stcRequestScope;

    // The request object of the request cycle in progress; null between cycles.
    clsGenProtData* RequestInFlight = nullptr;
    bool LeftWithMessage = false;
    mutable os::Mutex SessionEndLock;
    std::string SessionEnd;  // guarded by SessionEndLock
};
