#include "smtp/clsSMTPProtThread.h"

#include <algorithm>
#include <cstring>

#include "files/clsFuncDebug.h"
#include "message/DomainNames.h"
#include "net/TWSocket.h"
#include "protocol/GenProtLog.h"
#include "smtp/clsSMTPProt.h"
#include "smtp/clsSMTPProtData.h"
#include "text/DateTime.h"
#include "text/Locations.h"

const char* const clsSMTPProtThread::kPlainAuthRefused =
    "The password was not sent: the connection to the SMTP server is not encrypted. Choose a TLS type, "
    "or allow plain-text authentication in the preferences.";
const char* const clsSMTPProtThread::kReplyTimedOut = "Timed out waiting for the SMTP server to answer.";
const char* const clsSMTPProtThread::kClosedByServer =
    "The SMTP server closed the connection without answering.";
const char* const clsSMTPProtThread::kReplyCutShort =
    "The SMTP server closed the connection in the middle of its reply.";
const char* const clsSMTPProtThread::kReplyTooLong =
    "The SMTP server sent a reply longer than 65536 bytes; the connection was closed.";
static_assert(clsSMTPProtThread::kMaxReplyBytes == 65536, "kReplyTooLong names the limit");
const char* const clsSMTPProtThread::kUnaskedReply = "The SMTP server sent a reply that was not asked for: ";
const char* const clsSMTPProtThread::kRepliesOutOfStep =
    "The SMTP server's replies went out of step after the message, so it may or may not have been "
    "accepted. The server sent after its reply to the message: ";
const char* const clsSMTPProtThread::kRepliesDisagree =
    "The SMTP server's replies disagree after the message: it answered that it took the message, then "
    "refused it, so it may or may not have been accepted. The server sent after its reply to the "
    "message: ";

bool HasBareLineBreak(const std::string& text) {
    // Jumps from CR to CR: every message line passes here, and most hold no line end at all.
    const char* at = text.data();
    const char* const end = at + text.size();
    for (;;) {
        const auto* cr = static_cast<const char*>(std::memchr(at, '\r', static_cast<std::size_t>(end - at)));
        const auto* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (cr == nullptr) return lf != nullptr;
        if (lf != nullptr && lf < cr) return true;
        if (cr + 1 == end || cr[1] != '\n') return true;
        at = cr + 2;
    }
}

bool IsLoopbackAddress(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

clsSMTPProtThread::clsSMTPProtThread(clsSMTPProt* owner) : clsGenProtThread(owner) {}

clsSMTPProtThread::~clsSMTPProtThread() {
    Join();
}

bool clsSMTPProtThread::HandleControllerMessage(int code, clsGenProtData* request) {
    if (CommandQueue.empty()) WaitStartedMs = -1;
    if (clsGenProtThread::HandleControllerMessage(code, request)) return true;
    if (code < msgSMTPConnect || code > msgCheckFiles) return false;

    ResponsePending = false;
    Error.clear();
    auto* data = dynamic_cast<clsSMTPProtData*>(request);
    if (code != msgSMTPDisconnect && data == nullptr) {
        Error = "Data is NULL.";
        ResponsePending = true;
        return true;
    }
    switch (code) {
        case msgSMTPConnect:
            Host = data->Host;
            Port = data->Port;
            TimeoutSeconds = data->TimeoutSeconds;
            AuthType = data->AuthType;
            Username = data->Username;
            Password = data->Password;
            From = data->From;
            TLSType = data->TLSType;
            UseIPLiteral = data->UseIPLiteral;
            AllowPlainTextAuth = data->AllowPlainTextAuth;
            TLSVerifyPeer = data->TLSVerifyPeer;
            TLSCAFile = data->TLSCAFile;
            PushBack(cmdSMTPConnect, stStart);
            break;
        case msgSMTPDisconnect:
            PushBack(cmdSMTPDisconnect, stStart);
            break;
        case msgSendOneEmail:
            Email = data->Email;
            BreakOnBadRcpt = data->BreakOnBadRcpt;
            if (!SessionUp && !SessionEndText.empty()) {
                // The server ended the session since the last answer: its reason is the answer.
                Error = SessionEndText;
                ResponsePending = true;
                break;
            }
            PushBack(cmdDoSendOneEmail, stStart);
            break;
        case msgCheckFiles:
            Email = data->Email;
            NamedFilesOnly = data->NamedFilesOnly;
            PushBack(cmdCheckFiles, stStart);
            break;
        default:
            VerifyAddress = data->VerifyAddress;
            From = data->From;
            VerifyTimeoutSeconds = data->VerifyTimeoutSeconds;
            DNSServer = data->DNSServer;
            PushBack(cmdDoVerifyEmailAddress, stStart);
            break;
    }
    return true;
}

bool clsSMTPProtThread::ProcessCommandQueue() {
    CheckWaitDeadline();
    if (clsGenProtThread::ProcessCommandQueue()) return true;
    if (CommandQueue.empty()) return false;
    switch (CommandQueue.front().CommandID) {
        case cmdSMTPConnect:
            SMTPConnect();
            return true;
        case cmdSMTPDisconnect:
            SMTPDisconnect();
            return true;
        case cmdDoAuthentication:
            DoAuthentication();
            return true;
        case cmdDoSendOneEmail:
            DoSendOneEmail();
            return true;
        case cmdDoVerifyEmailAddress:
            DoVerifyEmailAddress();
            return true;
        case cmdSendQuit:
            SendQuitCmd();
            return true;
        case cmdSendNoOp:
            SendNoOpCmd();
            return true;
        case cmdSendRset:
            SendRsetCmd();
            return true;
        case cmdSendMailFrom:
            SendMailFromCmd();
            return true;
        case cmdSendRcptTo:
            SendRcptToCmd();
            return true;
        case cmdSendData:
            SendDataCmd();
            return true;
        case cmdCheckFiles:
            CheckFilesCmd();
            return true;
        default:
            return false;
    }
}

void clsSMTPProtThread::CheckWaitDeadline() {
    if (CommandQueue.empty() || !CommandQueue.front().IsWait() || !Error.empty()) {
        WaitStartedMs = -1;
        WaitDueMs = 0;
        AnswerDueMs = 0;
        return;
    }
    // The waits in front serve the first command behind them; the reply to the final "." of a
    // message has the longer limit, the bytes of the "." (and of the data before it) the usual one.
    const bool sending = CommandQueue.front().CommandID == DataSent;
    const bool finalReply = AwaitingFinalReply();
    const int seconds = finalReply && !sending ? FinalReplyTimeoutSeconds
                        : TimeoutSeconds > 0   ? TimeoutSeconds
                                               : clsGenProtData::kDefaultTimeoutSeconds;
    const std::int64_t limitMs = static_cast<std::int64_t>(seconds) * 1000;
    const std::int64_t now = MonotonicMilliseconds();
    if (WaitStartedMs < 0) WaitStartedMs = now;
    // The controller waits for the answer at least as long as this wait may take.
    AnswerDueMs = WaitStartedMs + limitMs;
    WaitDueMs = WaitStartedMs + limitMs + 1;
    if (now - WaitStartedMs <= limitMs) return;
    WaitStartedMs = -1;
    AnswerDueMs = 0;
    WaitDueMs = 0;
    // A late answer must not be taken for the answer to a later command, and bytes still on their
    // way must not be followed by another command: the session ends here.
    CutOffServer(sending ? kSendTimedOut : kReplyTimedOut);
}

std::int64_t clsSMTPProtThread::NextDeadlineMs() {
    return WaitStartedMs >= 0 ? WaitDueMs : 0;
}

bool clsSMTPProtThread::IsBusy() {
    return !CommandQueue.empty() && CommandQueue.front().CommandID != cmdSendNoOp;
}

void clsSMTPProtThread::OnIdleTimeout() {
    if (!SessionUp) return;
    // A running command is waiting on the server already (for its reply, or for the server to take
    // its bytes): only an idle session is kept alive, and a NOOP never follows a command that the
    // server was still busy with. The countdown starts anew for the idle time after the command.
    if (!CommandQueue.empty()) {
        ResetIdleTimer();
        return;
    }
    Error.clear();  // an idle worker's left-over error
    PushBack(cmdSendNoOp, stStart);
}

void clsSMTPProtThread::ReceivedNewLine(std::string& line, bool& logIt) {
    if (IgnoreReplies) {
        logIt = false;
        return;
    }
    const bool opensReply = ResponseQueue.empty() || ResponseQueue.back().Complete;
    // Only an awaited reply stays in the queue once complete: it has not been taken yet.
    const bool awaitedUnread = !ResponseQueue.empty() && ResponseQueue.back().Complete;
    const std::size_t before = ResponseQueue.size();
    const std::string received = line;
    if (AfterMessage) KeepAfterMessageLine(received);
    std::string codeError;
    const bool complete = AssembleSMTPReplyLine(ResponseQueue, line, codeError);
    // The line began a reply: the awaited one, or one that no command asked for (also a new code
    // inside an open reply, which the assembly takes for a second reply).
    if (ResponseQueue.size() > before && !(opensReply && ReplyAwaited)) {
        if (awaitedUnread) {
            DeferUnaskedText(received);
        } else {
            RefuseUnaskedText(received, &ResponseQueue.back());
        }
        return;
    }
    // An error already standing is the cause (text that a failing session still delivers follows it).
    if (!codeError.empty() && Error.empty()) Error = codeError;
    // Bound what a server can make this side hold, however it splits it into lines.
    std::size_t held = 0;
    for (const clsSMTPProtResponse& reply : ResponseQueue) held += reply.Size;
    if (held > kMaxReplyBytes) {
        CutOffServer(kReplyTooLong);
        return;
    }
    if (!complete) return;
    ReplyAwaited = false;
    // QUIT's reply, whatever it says, is no word on a message taken before it.
    if (AwaitingQuit()) QuitAnswered = true;
    // The server is closing the session: nothing more is sent, and its own text says why.
    if (ResponseQueue.back().Code == 421 && !AwaitingQuit()) {
        // In answer to the message's end it refuses the message: the server closes without it.
        if (AwaitingFinalReply()) RequestRefused();
        CutOffServer(ResponseQueue.back().ServerErrorText());
        return;
    }
    PostDataReceived();
}

void clsSMTPProtThread::RefuseUnaskedText(const std::string& line, const clsSMTPProtResponse* reply) {
    if (reply != nullptr && reply->Code == 421) {
        // The server is closing; after the message, a positive reply to it stands.
        CutOffServer(reply->ServerErrorText());
    } else if (InMessageData && reply != nullptr && reply->Code >= 400) {
        // The server refuses the message while it goes out: its reason is the error, also when a
        // send has already failed because the server closed.
        DataRefusal = reply->ServerErrorText();
        Error = DataRefusal;
        CutOffServer(DataRefusal);
    } else if (AfterMessage && !MessageTaken) {
        // The reply taken for the message's may have answered something else: its outcome is unsure.
        if (reply == nullptr) KeepAfterMessageLine(line);  // part of a line, not yet kept
        NoteOutOfStep(reply);
        CutOffServer(OutOfStepError);
    } else if (AfterMessage && reply != nullptr && ContradictsTakenMessage(*reply)) {
        // A refusal after the 250 that took the message: the server's replies disagree.
        NoteOutOfStep(reply);
        CutOffServer(OutOfStepError);
    } else {
        CutOffServer(kUnaskedReply + QuoteServerText(line));
    }
}

void clsSMTPProtThread::DeferUnaskedText(const std::string& line) {
    HasDeferredUnasked = true;
    DeferredUnaskedLine = line;
    DeferredLineKept = AfterMessage;  // ReceivedNewLine has kept it then
    DeferredUnaskedReply = std::move(ResponseQueue.back());
    ResponseQueue.pop_back();  // it answers nothing
    // A close behind the reply: the request stands on that reply, the next one answers the reason.
    if (SessionUp && DeferredUnaskedReply.Code == 421) NoteSessionEnd(DeferredUnaskedReply.ServerErrorText());
    WriteDebugLogAnsi(dlError,
                      "Text that no command asked for came behind a reply: " + QuoteServerText(line));
    StopListening();
}

void clsSMTPProtThread::SettleDeferredUnasked() {
    if (!HasDeferredUnasked) return;
    HasDeferredUnasked = false;
    const bool closing = DeferredUnaskedReply.Code == 421;
    if (AfterMessage) {
        if (!closing) {
            if (!DeferredLineKept) KeepAfterMessageLine(DeferredUnaskedLine);
            NoteOutOfStep(&DeferredUnaskedReply);
        }
    } else if (Error.empty()) {
        if (closing) {
            Error = DeferredUnaskedReply.ServerErrorText();
        } else {
            Error = kUnaskedReply + QuoteServerText(DeferredUnaskedLine);
        }
    }
    DeferredUnaskedLine.clear();
    DeferredUnaskedReply = clsSMTPProtResponse();
}

void clsSMTPProtThread::NoteOutOfStep(const clsSMTPProtResponse* reply) {
    if (!OutOfStepError.empty()) return;
    if (!MessageTaken) {
        OutOfStepError = kRepliesOutOfStep + QuoteServerText(AfterMessageText);
    } else if (reply != nullptr && ContradictsTakenMessage(*reply)) {
        // A 250 read in step took the message; only a refusal behind it puts that in doubt (a
        // second 250, a 221 or a closing 421 does not).
        OutOfStepError = kRepliesDisagree + QuoteServerText(AfterMessageText);
    }
}

bool clsSMTPProtThread::ContradictsTakenMessage(const clsSMTPProtResponse& reply) const {
    return MessageTaken && !QuitAnswered && reply.Code >= 400 && reply.Code != 421;
}

void clsSMTPProtThread::KeepAfterMessageLine(const std::string& line) {
    // One byte past the quoting bound is enough to have the quote marked as cut.
    if (AfterMessageText.size() > kMaxQuotedServerText) return;
    AfterMessageText.append(line, 0, kMaxQuotedServerText + 1).append("\r\n");
}

const stcCommand* clsSMTPProtThread::AwaitingCommand() const {
    const auto next = std::find_if(CommandQueue.begin(), CommandQueue.end(),
                                   [](const stcCommand& entry) { return !entry.IsWait(); });
    return next != CommandQueue.end() ? &*next : nullptr;
}

bool clsSMTPProtThread::AwaitingQuit() const {
    const stcCommand* next = AwaitingCommand();
    return next != nullptr && next->CommandID == cmdSendQuit;
}

bool clsSMTPProtThread::AwaitingFinalReply() const {
    const stcCommand* next = AwaitingCommand();
    return next != nullptr && next->CommandID == cmdSendData && next->State == stParseEmailDataResp;
}

bool clsSMTPProtThread::ExpectReply() {
    // Text that has reached the socket but not yet this side is looked at before the line goes.
    for (int pass = 0; pass < kArrivalPumpPasses && Error.empty() && PumpOneMessage(); ++pass) {
    }
    if (!Error.empty()) return false;
    if (ReceiveLength > ReceivePos) {
        RefuseUnaskedText(std::string(ReceiveBuffer.data() + ReceivePos, ReceiveLength - ReceivePos),
                          nullptr);
        return false;
    }
    ReplyAwaited = true;
    return true;
}

void clsSMTPProtThread::CutOffServer(const std::string& error) {
    WriteDebugLogAnsi(dlError, error);
    // An error already standing is the cause; the cut only ends the session sooner.
    if (Error.empty()) Error = error;
    // An open session that ends: the next request answers with the cut's own reason (an error
    // standing is the running or last request's, and a message taken before the cut is still sent).
    if (SessionUp) NoteSessionEnd(error);
    ResponseQueue.clear();
    HasDeferredUnasked = false;
    StopListening();
}

void clsSMTPProtThread::NoteSessionEnd(const std::string& reason) {
    SessionEndText = reason;
    std::lock_guard<std::recursive_mutex> link(OwnerLock);
    if (Owner) static_cast<clsSMTPProt*>(Owner)->NoteSessionEnd(reason);
}

void clsSMTPProtThread::StopListening() {
    IgnoreReplies = true;
    ReplyAwaited = false;
    SessionUp = false;
    if (Socket) {
        // A server that is cut off is not waited for: the session ends at the next pump.
        Socket->CloseLimitMs = 0;
        Socket->Close();
    }
}

bool clsSMTPProtThread::HoldsUnreadReplies() {
    return !ResponseQueue.empty();
}

void clsSMTPProtThread::ReportToController(clsGenProtData* request) {
    if (auto* data = dynamic_cast<clsSMTPProtData*>(request)) data->VerifyAddress = VerifyAddress;
    clsGenProtThread::ReportToController(request);
}

void clsSMTPProtThread::StartCommand(const char16_t* status) {
    if (status != nullptr) SetStatus(UniString(status), kNoProgress);
    ResponsePending = false;
    ResponseQueue.clear();
}

void clsSMTPProtThread::SendAndWait(int command, int next, const std::string& line, bool censor) {
    PushFront(command, next);
    PushFront(cmdWaitDataReceived, 0);
    SendCommandLine(line, censor);
}

void clsSMTPProtThread::SendCommandLine(const std::string& line, bool censor) {
    if (line.find_first_of("\r\n") != std::string::npos) {
        Error = "A command for the SMTP server holds a line break; it was not sent.";
        WriteDebugLogAnsi(dlError, Error);
        return;
    }
    Error.clear();  // as the send itself does
    if (!ExpectReply()) return;
    SendLine(line, true, true, censor);
}

bool clsSMTPProtThread::TakeReply(clsSMTPProtResponse& reply) {
    // A reply whose last line never came (the connection ended inside it) answers nothing.
    if (ResponseQueue.empty() || !ResponseQueue.front().Complete) return false;
    reply = std::move(ResponseQueue.front());
    ResponseQueue.pop_front();
    // The reply is judged by its state next, and only then counts what came behind it (an error the
    // state sets for the reply replaces the one set here).
    if (ResponseQueue.empty()) SettleDeferredUnasked();
    return true;
}

std::string clsSMTPProtThread::NoReplyText() const {
    if (Connected) return "Response Queue is Empty!";
    const std::string tls = TLSFailureText();
    if (!tls.empty()) return tls;
    return ResponseQueue.empty() ? std::string(kClosedByServer) : std::string(kReplyCutShort);
}

bool clsSMTPProtThread::TakeReplyOrCleanup(int command, clsSMTPProtResponse& reply) {
    if (TakeReply(reply)) return true;
    Error = NoReplyText();
    PushFront(command, stCleanup);
    return false;
}

void clsSMTPProtThread::ParseExpectedReply(int command, int expectedCode) {
    clsSMTPProtResponse reply;
    if (!TakeReplyOrCleanup(command, reply)) return;
    if (reply.Code != expectedCode) Error = reply.ServerErrorText();
    PushFront(command, stCleanup);
}

void clsSMTPProtThread::FinishCommandCleanup(const std::string& kept) {
    if (!kept.empty()) Error = kept;
    if (QueueIdle()) ReleaseAnswer();
}

bool clsSMTPProtThread::QueueIdle() const {
    return CommandQueue.empty() || CommandQueue.front().CommandID == cmdSendNoOp;
}

void clsSMTPProtThread::ReleaseAnswer() {
    SetStatus(UniString(u"Idle."), 0);
    ResponsePending = true;
}

std::string clsSMTPProtThread::GreetingName() {
    const std::string host = GetLocalHost();
    const std::string ip = GetLocalIP();
    // A strict server refuses a greeting that is no host name ("_", "<>", non-ASCII letters, a label
    // of more than 63 octets, as container and cloud machines may be named): the address then.
    if (!UseIPLiteral && IsDomainName(host)) return host;
    std::string literal = AddressLiteral(ip);
    // Without an address of the machine's own (the loopback one aside), that of this connection.
    if (literal.empty() && Socket) literal = AddressLiteral(Socket->GetXAddr());
    return literal.empty() ? "[127.0.0.1]" : literal;
}

bool clsSMTPProtThread::MayAuthInClear() const {
    if (TLSActive || AllowPlainTextAuth) return true;
    return LoopbackMayAuthInClear && Socket && IsLoopbackAddress(Socket->Addr);
}

void clsSMTPProtThread::AbortMessage(const std::string& error) {
    InMessageData = false;
    Error = error;
    WriteDebugLogAnsi(dlError, Error);
    SendBufferFill = 0;
    DisableSendBuffering();
    SessionUp = false;
    if (Socket) Socket->Close();
}

void clsSMTPProtThread::EndSessionInData() {
    // A send that failed because the server closed: the socket keeps what the server said before it
    // went, delivered ahead of the close. Its refusal, not the socket's error, tells the user why.
    if (Socket && Connected && !Socket->IsConnected())
        PumpWhile([this] { return Connected; }, kLastWordsWaitMs);
    if (!DataRefusal.empty()) Error = DataRefusal;
    InMessageData = false;
    if (!IgnoreReplies) CutOffServer(Error);
    SendBufferFill = 0;
    DisableSendBuffering();
}
