// Opening and ending an SMTP session: greeting, EHLO or HELO, STARTTLS or TLS before the greeting,
// the chained authentication; QUIT, the keep-alive NOOP and the disconnect.
#include "files/clsFuncDebug.h"
#include "protocol/GenProtLog.h"
#include "smtp/clsSMTPProtThread.h"

void clsSMTPProtThread::SMTPConnect() {
    clsFuncDebug debug(u"SMTPConnect");
    std::string kept;
    int state = 0;
    if (!TakeCommand(kept, state)) return;
    clsSMTPProtResponse reply;

    // A parse state that finds no reply ends the command.
    auto takeReplyOrFail = [&]() { return TakeReplyOrCleanup(cmdSMTPConnect, reply); };

    switch (state) {
        case stStart:
            debug.Log(dlInfo, u"State: Start");
            SetStatus(UniString(u"Connecting..."), kNoProgress);
            ResponsePending = false;
            ResponseQueue.clear();
            EHloError.clear();
            IgnoreReplies = false;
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
            debug.Log(dlInfo, u"State: DoPreTLS");
            PushBack(cmdNegotiateTLS, stStart);
            PushBack(cmdWaitDataReceived, 0);
            PushBack(cmdSMTPConnect, stGetServerBanner);
            break;
        case stGetServerBanner:
            debug.Log(dlInfo, u"State: GetServerBanner");
            if (!takeReplyOrFail()) break;
            if (reply.Code == 220) {
                PushBack(cmdSMTPConnect, stDoEHlo);
            } else {
                Error = reply.ServerErrorText();
                PushFront(cmdSMTPConnect, stCleanup);
            }
            break;
        case stDoEHlo:
            debug.Log(dlInfo, u"State: DoEHlo");
            SendAndWait(cmdSMTPConnect, stParseEHloResp, "EHLO " + GreetingName());
            break;
        case stParseEHloResp:
            debug.Log(dlInfo, u"State: ParseEHloResp");
            if (!takeReplyOrFail()) break;
            if (reply.Code == 250) {
                if (TLSType == ttAfterConnect && !TLSActive) {
                    PushBack(cmdSMTPConnect, stDoStartTLS);
                } else if (AuthType != atNone) {
                    PushBack(cmdSMTPConnect, stDoAuth);
                } else {
                    PushFront(cmdSMTPConnect, stCleanup);
                }
            } else {
                EHloError = "EHlo failed: " + reply.TextOrUnknown();
                debug.Log(dlWarning, AnsiText(EHloError));
                PushBack(cmdSMTPConnect, stDoHelo);
            }
            break;
        case stDoStartTLS:
            SendAndWait(cmdSMTPConnect, stParseStartTLSResp, "STARTTLS");
            break;
        case stParseStartTLSResp:
            debug.Log(dlInfo, u"State: ParseStartTLSResp");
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
            debug.Log(dlInfo, u"State: DoHelo");
            SendAndWait(cmdSMTPConnect, stParseHeloResp, "HELO " + GreetingName());
            break;
        case stParseHeloResp:
            debug.Log(dlInfo, u"State: ParseHeloResp");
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
            debug.Log(dlInfo, u"State: DoAuth");
            PushBack(cmdDoAuthentication, stStart);
            PushBack(cmdSMTPConnect, stCleanup);
            break;
        case stCleanup:
            debug.Log(dlInfo, u"State: Cleanup");
            if (!kept.empty()) {
                Error = kept;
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
    clsFuncDebug debug(u"SMTPDisconnect");
    std::string kept;
    int state = 0;
    if (!TakeCommand(kept, state)) return;
    switch (state) {
        case stStart:
            debug.Log(dlInfo, u"State: Start");
            SetStatus(UniString(u"Disconnecting..."), kNoProgress);
            ResponsePending = false;
            ResponseQueue.clear();
            SessionUp = false;
            PushBack(cmdSendQuit, stStart);
            PushBack(cmdSMTPDisconnect, stDisconnect);
            break;
        case stDisconnect:
            debug.Log(dlInfo, u"State: Disconnect");
            PushBack(cmdDisconnect, stStart);
            PushBack(cmdSMTPDisconnect, stCleanup);
            break;
        case stCleanup:
            debug.Log(dlInfo, u"State: Cleanup");
            if (!kept.empty()) Error = kept;
            CleanUpConnection();
            SessionUp = false;
            ReleaseAnswer();
            break;
        default:
            break;
    }
}

void clsSMTPProtThread::SendQuitCmd() {
    clsFuncDebug debug(u"SendQuitCmd");
    std::string kept;
    int state = 0;
    if (!TakeCommand(kept, state)) return;
    switch (state) {
        case stStart:
            debug.Log(dlInfo, u"State: Start");
            SetStatus(UniString(u"Sending QUIT..."), kNoProgress);
            ResponsePending = false;
            ResponseQueue.clear();
            SendAndWait(cmdSendQuit, stCleanup, "QUIT");
            break;
        case stCleanup: {
            debug.Log(dlInfo, u"State: Cleanup");
            if (!kept.empty()) Error = kept;
            clsSMTPProtResponse reply;
            TakeReply(reply);  // any reply, or none, ends QUIT alike
            if (QueueIdle()) ReleaseAnswer();
            break;
        }
        default:
            break;
    }
}

void clsSMTPProtThread::SendNoOpCmd() {
    clsFuncDebug debug(u"SendNoOpCmd");
    // The keep-alive is invisible to the controller: it neither keeps nor clears Error.
    if (CommandQueue.empty()) return;
    int state = CommandQueue.front().State;
    CommandQueue.pop_front();
    if (state == 0) state = stCleanup;
    switch (state) {
        case stStart:
            debug.Log(dlInfo, u"State: Start");
            SendAndWait(cmdSendNoOp, stCleanup, "NOOP");
            break;
        case stCleanup: {
            debug.Log(dlInfo, u"State: Cleanup");
            clsSMTPProtResponse reply;
            TakeReply(reply);
            break;
        }
        default:
            break;
    }
}
