// Opening and ending an SMTP session: greeting, EHLO or HELO, STARTTLS or TLS before the greeting,
// the chained authentication; QUIT, the keep-alive NOOP and the disconnect.
#include <algorithm>
#include <cstdint>

#include "files/clsFuncDebug.h"
#include "net/TWSocket.h"
#include "protocol/GenProtLog.h"
#include "smtp/SMTPAuth.h"
#include "smtp/clsSMTPProtThread.h"

namespace {

// The state tables of the session commands. The STARTTLS step logs no line of its own.
constexpr stcStateName kSMTPConnectStates[] = {
    {stStart, u"State: Start"},
    {stDoPreTLS, u"State: DoPreTLS"},
    {stGetServerBanner, u"State: GetServerBanner"},
    {stDoEHlo, u"State: DoEHlo"},
    {stParseEHloResp, u"State: ParseEHloResp"},
    {stDoStartTLS, nullptr},
    {stParseStartTLSResp, u"State: ParseStartTLSResp"},
    {stDoHelo, u"State: DoHelo"},
    {stParseHeloResp, u"State: ParseHeloResp"},
    {stDoAuth, u"State: DoAuth"},
    {stCleanup, u"State: Cleanup"},
};
constexpr stcStateName kSMTPDisconnectStates[] = {
    {stStart, u"State: Start"},
    {stDisconnect, u"State: Disconnect"},
    {stCleanup, u"State: Cleanup"},
};
constexpr stcStateName kSendQuitStates[] = {
    {stStart, u"State: Start"},
    {stCleanup, u"State: Cleanup"},
};
constexpr stcStateName kSendNoOpStates[] = {
    {stStart, u"State: Start"},
    {stCleanup, u"State: Cleanup"},
};

}  // namespace

void clsSMTPProtThread::SMTPConnect() {
    clsCommandPass pass(*this, u"SMTPConnect", kSMTPConnectStates);
    clsSMTPProtResponse reply;

    // A parse state that finds no reply ends the command.
    auto takeReplyOrFail = [&]() { return TakeReplyOrCleanup(cmdSMTPConnect, reply); };

    switch (pass.State) {
        case stStart:
            StartCommand(u"Connecting...");
            EHloError.clear();
            OfferedAuth.clear();
            IgnoreReplies = false;
            HasDeferredUnasked = false;
            InMessageData = false;
            AfterMessage = false;
            MessageTaken = false;
            QuitAnswered = false;
            AfterMessageText.clear();
            OutOfStepError.clear();
            NoteSessionEnd("");
            ReplyAwaited = true;  // the greeting
            if (Port < 1) Port = 25;
            LineMode = true;
            PushBack(cmdConnect, stStart);
            if (TLSType == ttBeforeConnect) {
                PushBack(cmdSMTPConnect, stDoPreTLS);
            } else {
                PushBack(cmdWaitDataReceived, 0);
                PushBack(cmdSMTPConnect, stGetServerBanner);
            }
            break;
        case stDoPreTLS:
            PushBack(cmdNegotiateTLS, stStart);
            PushBack(cmdWaitDataReceived, 0);
            PushBack(cmdSMTPConnect, stGetServerBanner);
            break;
        case stGetServerBanner:
            if (!takeReplyOrFail()) break;
            if (reply.Code == 220) {
                PushBack(cmdSMTPConnect, stDoEHlo);
            } else {
                Error = reply.ServerErrorText();
                PushFront(cmdSMTPConnect, stCleanup);
            }
            break;
        case stDoEHlo:
            SendAndWait(cmdSMTPConnect, stParseEHloResp, "EHLO " + GreetingName());
            break;
        case stParseEHloResp:
            if (!takeReplyOrFail()) break;
            if (reply.Code == 250) {
                OfferedAuth =
                    reply.Lines ? SMTPOfferedAuthMechanisms(*reply.Lines) : std::vector<std::string>();
                if (TLSType == ttAfterConnect && !TLSActive) {
                    PushBack(cmdSMTPConnect, stDoStartTLS);
                } else if (AuthType != atNone) {
                    PushBack(cmdSMTPConnect, stDoAuth);
                } else {
                    PushFront(cmdSMTPConnect, stCleanup);
                }
            } else {
                EHloError = "EHlo failed: " + reply.TextOrUnknown();
                pass.Debug.Log(dlWarning, AnsiText(EHloError));
                PushBack(cmdSMTPConnect, stDoHelo);
            }
            break;
        case stDoStartTLS:
            SendAndWait(cmdSMTPConnect, stParseStartTLSResp, "STARTTLS");
            break;
        case stParseStartTLSResp:
            if (!takeReplyOrFail()) break;
            if (reply.Code == 220) {
                PushBack(cmdNegotiateTLS, stStart);
                PushBack(cmdSMTPConnect, stDoEHlo);
            } else {
                Error = reply.ServerErrorText();
                PushFront(cmdSMTPConnect, stCleanup);
            }
            break;
        case stDoHelo:
            SendAndWait(cmdSMTPConnect, stParseHeloResp, "HELO " + GreetingName());
            break;
        case stParseHeloResp:
            if (!takeReplyOrFail()) break;
            if (reply.Code != 250) {
                Error = "SMTP Server Error: " + EHloError + "; Helo failed: " + reply.TextOrUnknown();
            } else if (TLSType == ttAfterConnect && !TLSActive) {
                // STARTTLS needs EHLO; a session that was asked to be encrypted is not opened in
                // the clear instead.
                Error =
                    "SMTP Server Error: STARTTLS was asked for, but the server refused EHLO: " + EHloError;
            }
            PushFront(cmdSMTPConnect, stCleanup);
            break;
        case stDoAuth:
            PushBack(cmdDoAuthentication, stStart);
            PushBack(cmdSMTPConnect, stCleanup);
            break;
        case stCleanup:
            if (!pass.Kept.empty()) {
                Error = pass.Kept;
                PushFront(cmdSMTPDisconnect, stDisconnect);
                break;
            }
            SessionUp = true;
            if (QueueIdle()) {
                SetStatus(UniString(u"Idle"), 0);
                ResponsePending = true;
            }
            break;
        default:
            break;
    }
}

void clsSMTPProtThread::SMTPDisconnect() {
    clsCommandPass pass(*this, u"SMTPDisconnect", kSMTPDisconnectStates);
    switch (pass.State) {
        case stStart:
            StartCommand(u"Disconnecting...");
            SessionUp = false;
            PushBack(cmdSendQuit, stStart);
            PushBack(cmdSMTPDisconnect, stDisconnect);
            break;
        case stDisconnect:
            PushBack(cmdDisconnect, stStart);
            PushBack(cmdSMTPDisconnect, stCleanup);
            break;
        case stCleanup:
            if (!pass.Kept.empty()) Error = pass.Kept;
            // After a message the server is read on until it closes, within a short bound: a reply
            // behind QUIT's shows that the replies went out of step.
            if (AfterMessage && Socket) Socket->CloseLimitMs = kAfterQuitCloseMs;
            // A server that keeps its end open (after a refusal, say) is waited for no longer than
            // any other answer of the session.
            if (Socket && TimeoutSeconds > 0)
                Socket->CloseLimitMs =
                    static_cast<int>(std::min<std::int64_t>(Socket->CloseLimitMs, TimeoutSeconds * 1000LL));
            CleanUpConnection();
            // The session's last word on the message outweighs how its end went.
            if (!OutOfStepError.empty()) Error = OutOfStepError;
            AfterMessage = false;
            MessageTaken = false;
            QuitAnswered = false;
            AfterMessageText.clear();
            OutOfStepError.clear();
            NoteSessionEnd("");
            SessionUp = false;
            ReleaseAnswer();
            break;
        default:
            break;
    }
}

void clsSMTPProtThread::SendQuitCmd() {
    clsCommandPass pass(*this, u"SendQuitCmd", kSendQuitStates);
    switch (pass.State) {
        case stStart:
            StartCommand(u"Sending QUIT...");
            SendAndWait(cmdSendQuit, stCleanup, "QUIT");
            break;
        case stCleanup: {
            if (!pass.Kept.empty()) Error = pass.Kept;
            clsSMTPProtResponse reply;
            // Any reply, or none, ends QUIT alike: what the server says to QUIT is no word on a
            // message it took before (a refusal here would have the user send it again).
            TakeReply(reply);
            if (QueueIdle()) ReleaseAnswer();
            break;
        }
        default:
            break;
    }
}

void clsSMTPProtThread::SendNoOpCmd() {
    // The keep-alive is invisible to the controller: it neither keeps nor clears Error.
    clsCommandPass pass(*this, u"SendNoOpCmd", kSendNoOpStates, false);
    switch (pass.State) {
        case stStart:
            SendAndWait(cmdSendNoOp, stCleanup, "NOOP");
            break;
        case stCleanup: {
            clsSMTPProtResponse reply;
            TakeReply(reply);
            break;
        }
        default:
            break;
    }
}
