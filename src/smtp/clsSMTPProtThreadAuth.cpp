// SMTP authentication: AUTH PLAIN, LOGIN, CRAM-MD5 and the automatic choice (CRAM-MD5, then LOGIN,
// then PLAIN).
#include "files/clsFuncDebug.h"
#include "protocol/GenProtLog.h"
#include "smtp/SMTPAuth.h"
#include "smtp/clsSMTPProtThread.h"

void clsSMTPProtThread::DoAuthentication() {
    clsFuncDebug debug(u"DoAuthentication");
    std::string kept;
    int state = 0;
    if (!TakeCommand(kept, state)) return;
    const bool automatic = AuthType == atAuto;
    clsSMTPProtResponse reply;

    auto goTo = [this](int next) { PushFront(cmdDoAuthentication, next); };
    auto takeReplyOrFail = [&]() { return TakeReplyOrCleanup(cmdDoAuthentication, reply); };
    // A refusal: with the automatic type the next mechanism (when there is one), else the error.
    auto refused = [&](int nextAutomatic) {
        if (automatic && nextAutomatic != 0) {
            goTo(nextAutomatic);
            return;
        }
        Error = automatic ? "Could not Authenticate with any of the known Authentication Types; Last SMTP "
                            "Server Error: " +
                                reply.TextOrUnknown()
                          : reply.ServerErrorText();
        goTo(stCleanup);
    };
    // Credentials in the clear go only where that is safe or allowed.
    auto clearTextRefused = [&]() {
        if (MayAuthInClear()) return false;
        Error = kPlainAuthRefused;
        debug.Log(dlError, AnsiText(Error));
        goTo(stCleanup);
        return true;
    };

    switch (state) {
        case stStart:
            debug.Log(dlInfo, u"State: Start");
            SetStatus(UniString(u"Authenticating..."), kNoProgress);
            ResponsePending = false;
            ResponseQueue.clear();
            if (AuthType == atPlain) {
                goTo(stDoPlain);
            } else if (AuthType == atLogin) {
                goTo(stDoLogin);
            } else if (AuthType == atCramMD5 || automatic) {
                goTo(stDoCRAM_MD5);
            } else {
                goTo(stCleanup);
            }
            break;
        case stDoPlain:
            debug.Log(dlInfo, u"State: DoPlain");
            if (clearTextRefused()) break;
            PushFront(cmdDoAuthentication, stParsePlainResp);
            PushFront(cmdWaitDataReceived, 0);
            SetStatus(UniString(u"Authenticating (Plain)..."), kNoProgress);
            SendCommandLine("AUTH PLAIN " + SMTPPlainAuthText(Username, Password), true);
            break;
        case stParsePlainResp:
            debug.Log(dlInfo, u"State: ParsePlainResp");
            if (!takeReplyOrFail()) break;
            if (reply.Code == 235 || reply.Code == 503) {
                goTo(stCleanup);
            } else {
                refused(0);
            }
            break;
        case stDoLogin:
            debug.Log(dlInfo, u"State: DoLogin");
            if (clearTextRefused()) break;
            PushFront(cmdDoAuthentication, stParseLoginResp);
            PushFront(cmdWaitDataReceived, 0);
            SetStatus(UniString(u"Authenticating (Login)..."), kNoProgress);
            SendCommandLine("AUTH LOGIN", false);
            break;
        case stParseLoginResp:
            debug.Log(dlInfo, u"State: ParseLoginResp");
            if (!takeReplyOrFail()) break;
            if (reply.Code == 334) {
                SendAndWait(cmdDoAuthentication, stParseLoginUserResp, SMTPLoginAnswer(Username), true);
            } else {
                refused(stDoPlain);
            }
            break;
        case stParseLoginUserResp:
            debug.Log(dlInfo, u"State: ParseLoginUserResp");
            if (!takeReplyOrFail()) break;
            if (reply.Code == 334) {
                SendAndWait(cmdDoAuthentication, stParseLoginPassResp, SMTPLoginAnswer(Password), true);
            } else {
                refused(stDoPlain);
            }
            break;
        case stParseLoginPassResp:
            debug.Log(dlInfo, u"State: ParseLoginPassResp");
            if (!takeReplyOrFail()) break;
            if (reply.Code == 235) {
                goTo(stCleanup);
            } else {
                refused(stDoPlain);
            }
            break;
        case stDoCRAM_MD5:
            debug.Log(dlInfo, u"State: DoCRAM_MD5");
            PushFront(cmdDoAuthentication, stParseCRAM_MD5Resp);
            PushFront(cmdWaitDataReceived, 0);
            SetStatus(UniString(u"Authenticating (CRAM-MD5)..."), kNoProgress);
            SendCommandLine("AUTH CRAM-MD5", false);
            break;
        case stParseCRAM_MD5Resp:
            debug.Log(dlInfo, u"State: ParseCRAM_MD5Resp");
            if (!takeReplyOrFail()) break;
            if (reply.Code != 334) {
                refused(stDoLogin);
            } else if (!reply.Lines || reply.Lines->empty()) {
                Error = "SMTP Server Error: Server did not send an MD5 Challenge.";
                goTo(stCleanup);
            } else {
                SendAndWait(cmdDoAuthentication, stParseCRAM_MD5Resp2,
                            SMTPCramMD5Answer(Username, Password, reply.Text()), true);
            }
            break;
        case stParseCRAM_MD5Resp2:
            debug.Log(dlInfo, u"State: ParseCRAM_MD5Resp2");
            if (!takeReplyOrFail()) break;
            if (reply.Code == 235) {
                goTo(stCleanup);
            } else {
                refused(stDoLogin);
            }
            break;
        case stCleanup:
            debug.Log(dlInfo, u"State: Cleanup");
            FinishCommandCleanup(kept);
            break;
        default:
            break;
    }
}
