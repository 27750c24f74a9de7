#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "message/TStringList.h"
#include "protocol/clsGenProtThread.h"
#include "smtp/SMTPProtTypes.h"
#include "smtp/clsSMTPProtResponse.h"

class clsSMTPEmail;
class clsSMTPProt;
class clsFuncDebug;

// The worker of the SMTP client: the protocol engine's worker thread with the SMTP session values,
// the queue of assembled server replies and the SMTP command state machines (session opening,
// authentication, sending one message, keep-alive NOOP, QUIT, address verification).
//
// Every command function runs one state of the command at the front of CommandQueue and follows
// the engine's rules (see clsGenProtThread). A state that sends a command line pushes its reply
// state and a wait for DataReceived at the front, then sends; a reply state takes the oldest reply
// of ResponseQueue ("Response Queue is Empty!" when there is none) and builds refusals as
// "SMTP Server Error: " + the reply's lines, each followed by CR LF ("Unknown error." for a reply
// without lines).
//
// Besides the engine's rules: the server's text is taken only while a reply is awaited (from a
// command line, or the message's final ".", until its reply is complete; from the connection until
// the greeting): text that arrives at any other time, a reply that begins at a new code inside an
// open one, or text already waiting when a line is to be sent, ends the session with kUnaskedReply
// and the text, and a 421 anywhere (but in answer to QUIT) ends it with "SMTP Server Error: " and the
// server's text (in answer to the message's final "." that refuses the message); an ended session
// is cut without a further command, and the next send on a session the server cut answers with its
// reason (SessionEndText). A complete awaited reply is
// judged before text that came with it or after it (that text then ends the session once the reply
// has been taken). While the message data go out, a refusal (4xx, 5xx) ends the session with
// "SMTP Server Error: " and its text, also when a send failed because the server closed on it. A 250
// at the front of the replies to the final "." took the message; text that follows it unasked ends
// the session, and a refusal (4xx or 5xx but 421) behind it before QUIT's reply is kept as
// kRepliesDisagree, which the disconnect reports as its error; QUIT's reply itself, whatever it says,
// and what follows it are no word on a message taken. After any
// other reply to the final ".", until the session ends, an
// unasked 421 only ends the session, and any other unasked text (before QUIT, or after QUIT's reply
// until the server closes, within kAfterQuitCloseMs) is kept as kRepliesOutOfStep with the server's
// lines since that reply: the disconnect reports it as its error. A wait at the front of the
// queue that has lasted longer than the connection's time-out (FinalReplyTimeoutSeconds for the
// reply to the message's final ".", which the controller is told to wait for) ends with
// "Timed out waiting for the SMTP server to answer." (kSendTimedOut for a send's bytes) and cuts the
// connection; so does a send that fails inside the message data. The reply text held at once is
// bounded (kMaxReplyBytes) and a server that sends more is cut off; a reply state that finds no
// reply because the server closed the connection says so; no command line holding CR or LF is
// sent; the message data are never ended with "." when the message could not be generated
// completely or a line of it holds a bare CR or LF (the connection is closed instead, so the server
// drops the transaction); AUTH PLAIN and LOGIN are refused on a connection without TLS to a server
// that is not on this machine unless AllowPlainTextAuth is set; the automatic authentication keeps
// its order (CRAM-MD5, LOGIN, PLAIN) but skips what the AUTH line of the last EHLO (the one after
// TLS, where TLS is used) does not list, when it lists any; the keep-alive NOOP is queued only
// while no command runs.
//
// Threads: made, started and destroyed by its controller on the controller's thread; everything
// else on the worker's own thread.
class clsSMTPProtThread : public clsGenProtThread {
public:
    explicit clsSMTPProtThread(clsSMTPProt* owner);
    // Joins the run loop, then frees the recipients and the replies. The message is not touched.
    ~clsSMTPProtThread() override;

    // ---- engine hooks ----
    // Takes the engine's messages, then 2001 to 2005 (queuing commands 2001, 2002, 2004, 2005, 2012).
    // 2001, 2003, 2004 and 2005 without a request: "Data is NULL." answered at once.
    bool HandleControllerMessage(int code, clsGenProtData* request) override;
    // The engine's step, then the SMTP commands 2001 to 2012; false for any other command.
    bool ProcessCommandQueue() override;
    // False when the queue is empty or a NOOP stands at its front.
    bool IsBusy() override;
    // Queues a keep-alive NOOP while a session is up and no command runs.
    void OnIdleTimeout() override;
    // Assembles the awaited SMTP reply into ResponseQueue and posts DataReceived when it is complete;
    // ends the session on text that no command awaits and on a 421 (see above).
    void ReceivedNewLine(std::string& line, bool& logIt) override;
    // Copies VerifyAddress into the request (when there is one), then the engine's answer.
    void ReportToController(clsGenProtData* request) override;
    // A reply is open or unread in ResponseQueue.
    bool HoldsUnreadReplies() override;

    // ---- commands ----
    void SMTPConnect();
    void SMTPDisconnect();
    void DoAuthentication();
    void DoSendOneEmail();
    // Checks the files of the message of a msgCheckFiles request (clsSMTPEmail::CheckAttachments,
    // then CheckHTMLImages; CheckNamedFiles alone for a request of the named files) on this thread, where a
    // file system that stalls is given up on with the request; the first failure's text is the answer's
    // error. A single state, stStart.
    void CheckFilesCmd();
    void DoVerifyEmailAddress();
    void SendQuitCmd();
    void SendNoOpCmd();
    void SendRsetCmd();
    void SendMailFromCmd();
    void SendRcptToCmd();
    void SendDataCmd();

    // ---- session values ----
    int AuthType = 0;
    int SavedAuthType = 0;
    std::string Username;
    std::string Password;
    std::string EHloError;
    std::string From;
    std::string VerifyAddress;
    std::string DNSServer;
    std::string RcptError;
    std::string SavedHost;
    int TLSType = 0;
    int SavedTLSType = 0;
    bool SessionUp = false;
    bool UseIPLiteral = false;
    bool BreakOnBadRcpt = true;
    bool RcptAccepted = false;
    bool SessionSaved = false;
    bool AllowPlainTextAuth = false;
    // The AUTH mechanisms that the last accepted EHLO listed (SMTPOfferedAuthMechanisms); the
    // automatic authentication tries only these when there are any.
    std::vector<std::string> OfferedAuth;
    deqSMTPProtResponseDeque ResponseQueue;
    clsSMTPEmail* Email = nullptr;  // not owned
    bool NamedFilesOnly = false;    // of the msgCheckFiles request under way
    int VerifyTimeoutSeconds = 30;
    int RcptIndex = 0;
    int SavedPort = 0;
    int SavedTimeoutSeconds = 0;
    std::unique_ptr<TStringList> Recipients;
    // A server on a loopback address may be sent credentials without TLS; tests clear it to see
    // the refusal.
    bool LoopbackMayAuthInClear = true;
    // The received lines are ignored until the next session: the server was cut off.
    bool IgnoreReplies = false;
    // The message's data are going out: from the go-ahead (354) until the final "." is sent.
    bool InMessageData = false;
    // A refusal the server sent while the message data went out: "SMTP Server Error: " + its text.
    std::string DataRefusal;
    // The reply to the message's final "." has been taken; until the session ends.
    bool AfterMessage = false;
    // That reply was a 250 in step: the server took the message, and only a refusal behind it (see
    // kRepliesDisagree) is judged.
    bool MessageTaken = false;
    // Why the server ended the open session (its own text); "" when it did not. Answers the
    // next send.
    std::string SessionEndText;
    // QUIT's reply has come: from then on nothing the server sends puts a taken message in doubt.
    bool QuitAnswered = false;
    // The server's lines since the reply to the final "." (raw, each followed by CR LF; bounded by
    // kMaxQuotedServerText), quoted by the out-of-step error.
    std::string AfterMessageText;
    // kRepliesOutOfStep and the quoted text once the replies went out of step after the message;
    // the end of the session (the disconnect's Cleanup) reports it as its error.
    std::string OutOfStepError;
    // Text that no command asked for which arrived while an awaited reply was complete and not yet
    // taken: its first line and the reply it opened. It takes effect once that reply has been taken.
    bool HasDeferredUnasked = false;
    std::string DeferredUnaskedLine;
    clsSMTPProtResponse DeferredUnaskedReply;
    bool DeferredLineKept = false;  // the line is in AfterMessageText already
    // A line that the server must answer has gone out (or the connection is opening) and its reply
    // is not complete yet.
    bool ReplyAwaited = false;

    // How long the reply to the message's final "." may take (servers check the message then).
    static constexpr int kFinalReplyTimeoutSeconds = 600;
    int FinalReplyTimeoutSeconds = kFinalReplyTimeoutSeconds;  // tests may shorten it
    // The most reply text held at once (the open reply and the replies not yet taken), each line
    // counted with its line end.
    static constexpr std::size_t kMaxReplyBytes = 64 * 1024;
    // How many pieces of socket work a line to be sent first lets run, to take in what has already
    // arrived (each reads at most kReadSize bytes).
    static constexpr int kArrivalPumpPasses = 64;
    // After a message: how long the end of the session reads on after QUIT's reply for the server to
    // close, looking for replies that went out of step.
    static constexpr int kAfterQuitCloseMs = 2000;
    // How long a failed send in the message data waits for the socket's last notices (the server's
    // last words and the close, already queued) to be delivered.
    static constexpr int kLastWordsWaitMs = 1000;

    // The text that refuses unencrypted credentials.
    static const char* const kPlainAuthRefused;
    // The text of a wait that lasted too long.
    static const char* const kReplyTimedOut;
    // The text of a reply state whose server closed the connection instead of answering.
    static const char* const kClosedByServer;
    // The text of a reply state whose server closed the connection inside the reply.
    static const char* const kReplyCutShort;
    // The text of a server cut off for sending more reply text than is held.
    static const char* const kReplyTooLong;
    // The start of the error of server text that no command awaits; the text follows, cut as
    // QuoteServerText cuts.
    static const char* const kUnaskedReply;
    // The start of the error of a session whose server sent replies out of step after the message
    // (the message may or may not have been accepted); the server's lines since its reply to the
    // final "." follow, each with CR LF, cut as QuoteServerText cuts.
    static const char* const kRepliesOutOfStep;
    // The start of the error of a session whose server took the message with a 250 in step and then,
    // unasked and before QUIT's reply, refused (a 4xx or 5xx but a closing 421): the message may or
    // may not have been accepted. The server's lines since its reply to the
    // final "." follow, as for kRepliesOutOfStep.
    static const char* const kRepliesDisagree;

protected:
    void PushFront(int command, int state) { CommandQueue.push_front(stcCommand{command, state}); }
    void PushBack(int command, int state) { CommandQueue.push_back(stcCommand{command, state}); }
    // The common opening of a command's Start: reports status (when given) with no progress, clears
    // ResponsePending and drops the replies not taken.
    void StartCommand(const char16_t* status);
    // Pushes {command, next} and the wait for a reply at the front, then sends the line.
    void SendAndWait(int command, int next, const std::string& line, bool censor = false);
    // Sends one command line with CR LF, logged, and awaits its reply (ExpectReply first); refuses a
    // line holding CR or LF.
    void SendCommandLine(const std::string& line, bool censor);
    // Before a line that the server must answer is sent: takes in what the socket has already
    // received (kArrivalPumpPasses), then ends the session when any server text is waiting (part of a
    // line included), since no command asked for it. Otherwise the reply is awaited from now on. False,
    // with Error set, when the line must not be sent.
    bool ExpectReply();
    // Takes the oldest reply; false when there is none or it is not complete. Once the last reply is taken,
    // text that came unasked behind it takes effect (SettleDeferredUnasked).
    bool TakeReply(clsSMTPProtResponse& reply);
    // The error of a reply state that finds no reply: TLSFailureText when the connection ended
    // because TLS failed, kReplyCutShort when it is closed inside a reply, kClosedByServer when it is
    // closed otherwise, else "Response Queue is Empty!".
    std::string NoReplyText() const;
    // The queue is empty or holds a NOOP at its front.
    bool QueueIdle() const;
    // Reports "Idle." with progress 0 and lets the answer go.
    void ReleaseAnswer();
    // "EHLO"/"HELO" greeting name: the local host name when it is a valid one (IsDomainName), else the
    // address literal of the local end.
    std::string GreetingName();
    // The connection may carry credentials in the clear.
    bool MayAuthInClear() const;
    // Ends an unfinished message: sets Error, drops buffered data and closes the connection so that
    // the server discards the transaction.
    void AbortMessage(const std::string& error);
    // A send inside the message data failed (Error holds why): no command can follow in the middle
    // of the data, so the connection is cut at once, and what is still unsent is dropped.
    void EndSessionInData();

private:
    // Ends a wait at the front of the queue that has lasted longer than its limit; publishes the
    // limit of the running wait to the controller (AnswerDueMs).
    void CheckWaitDeadline();
    // When CheckWaitDeadline must look again: just past the running wait's limit.
    std::int64_t NextDeadlineMs() override;
    // Ends the session at once: Error becomes error unless an error already stands, the held replies
    // go, further lines are ignored and the connection is cut without waiting for the server (bytes
    // not yet sent are dropped).
    void CutOffServer(const std::string& error);
    // Keeps why the server ended the open session (SessionEndText), here and with
    // the controller (clsSMTPProt::NoteSessionEnd); "" forgets it.
    void NoteSessionEnd(const std::string& reason);
    // Ignores further lines and cuts the connection without waiting for the server; Error and the
    // held replies are the caller's.
    void StopListening();
    // Ends the session over the server text line that no command awaits; reply is the reply that the
    // line opened (null when none): a 421 ends it with the server's error text, a refusal while the
    // message data go out with its error text (which replaces a send's error), anything else with
    // kUnaskedReply and the line; after the message, anything but a 421 with kRepliesOutOfStep.
    void RefuseUnaskedText(const std::string& line, const clsSMTPProtResponse* reply);
    // The line opened a reply while the awaited one is complete and not yet taken: the session is cut
    // at once, but the reply is kept for its state to judge; the line takes effect after that.
    void DeferUnaskedText(const std::string& line);
    // The awaited reply has been taken: the deferred text sets Error (kUnaskedReply, or a 421's error
    // text) when none stands, or, after the message, notes the replies out of step unless it is a 421.
    void SettleDeferredUnasked();
    // Notes that the replies went out of step after the message (OutOfStepError) with the server's
    // lines since its reply to the final "."; reply is the one that came unasked (null when none is
    // known). After a 250 that took the message, only a reply that contradicts it is noted, as
    // kRepliesDisagree.
    void NoteOutOfStep(const clsSMTPProtResponse* reply);
    // The message was taken by a 250 in step and reply, which came before QUIT's reply, refuses (a 4xx
    // or 5xx but a closing 421).
    bool ContradictsTakenMessage(const clsSMTPProtResponse& reply) const;
    // Adds a received line to AfterMessageText, within its bound.
    void KeepAfterMessageLine(const std::string& line);
    // The first command behind the waits at the front of the queue: the one the awaited reply is
    // for; null when none.
    const stcCommand* AwaitingCommand() const;
    // The reply awaited is QUIT's (which may close the session with any code).
    bool AwaitingQuit() const;
    // The reply awaited is the one to the message's final ".".
    bool AwaitingFinalReply() const;
    // The verification's MX choice for domain; empty when none.
    std::string ChooseExchanger(const std::string& domain, clsFuncDebug& debug);
    // A parse state's reply: false with NoReplyText and command's clean-up pushed at the front when
    // there is none.
    bool TakeReplyOrCleanup(int command, clsSMTPProtResponse& reply);
    // A parse state that accepts expectedCode alone: takes the reply, sets Error to NoReplyText or to
    // the server's error text, and pushes command's clean-up at the front.
    void ParseExpectedReply(int command, int expectedCode);
    // A command's clean-up: puts back the kept error (when there was one) and lets the answer go once
    // the queue is idle.
    void FinishCommandCleanup(const std::string& kept);

    std::int64_t WaitStartedMs = -1;
    std::int64_t WaitDueMs = 0;  // the running wait's limit as a monotonic time; 0 when none
};

// Whether text holds a CR not followed by LF or an LF not preceded by CR. Pure; any thread.
bool HasBareLineBreak(const std::string& text);
// Whether a numeric address is a loopback one (127.0.0.0/8, ::1, ::ffff:127.x.y.z). Pure.
bool IsLoopbackAddress(const std::string& address);
