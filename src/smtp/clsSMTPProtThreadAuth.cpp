// SMTP authentication: AUTH PLAIN, LOGIN, CRAM-MD5 and the automatic choice (CRAM-MD5, then LOGIN,
// then PLAIN, each only when the server offers it).
#include <algorithm>
#include <iterator>

#include "files/clsFuncDebug.h"
#include "protocol/GenProtLog.h"
#include "smtp/SMTPAuth.h"
#include "smtp/clsSMTPProtResponse.h"
#include "smtp/clsSMTPProtThread.h"

namespace {

// The state table of the authentication.
constexpr stcStateName kDoAuthenticationStates[] = {
    {stStart, u"State: Start"},
    {stDoPlain, u"State: DoPlain"},
    {stParsePlainResp, u"State: ParsePlainResp"},
    {stDoLogin, u"State: DoLogin"},
    {stParseLoginResp, u"State: ParseLoginResp"},
    {stParseLoginUserResp, u"State: ParseLoginUserResp"},
    {stParseLoginPassResp, u"State: ParseLoginPassResp"},
    {stDoCRAM_MD5, u"State: DoCRAM_MD5"},
    {stParseCRAM_MD5Resp, u"State: ParseCRAM_MD5Resp"},
    {stParseCRAM_MD5Resp2, u"State: ParseCRAM_MD5Resp2"},
    {stCleanup, u"State: Cleanup"},
};

// The automatic choice's mechanisms in the order it tries them: the state that begins each, and
// its name on the server's AUTH line.
struct stcAutoMechanism {
    int State;
    const char* Name;
};
constexpr stcAutoMechanism kAutoOrder[] = {
    {stDoCRAM_MD5, "CRAM-MD5"},
    {stDoLogin, "LOGIN"},
    {stDoPlain, "PLAIN"},
};

// The state of the first mechanism after the one that `after` begins (0: from the first) that the
// server offers; every mechanism counts as offered when the server listed none. 0 when none is left.
int NextAutoMechanism(int after, const std::vector<std::string>& offered) {
    const auto* at = std::find_if(std::begin(kAutoOrder), std::end(kAutoOrder),
                                  [after](const stcAutoMechanism& m) { return m.State == after; });
    for (at = at == std::end(kAutoOrder) ? std::begin(kAutoOrder) : at + 1; at != std::end(kAutoOrder);
         ++at) {
        if (offered.empty() || std::find(offered.begin(), offered.end(), at->Name) != offered.end()) {
            return at->State;
        }
    }
    return 0;
}

// The server's AUTH line as a text: its mechanisms separated by blanks, quoted like any server text
// (cut at kMaxQuotedServerText).
std::string OfferedList(const std::vector<std::string>& offered) {
    std::string list;
    for (const std::string& name : offered) list += (list.empty() ? "" : " ") + name;
    return QuoteServerText(list);
}

}  // namespace

void clsSMTPProtThread::DoAuthentication() {
    clsCommandPass pass(*this, u"DoAuthentication", kDoAuthenticationStates);
    const bool automatic = AuthType == atAuto;
    clsSMTPProtResponse reply;

    auto goTo = [this](int next) { PushFront(cmdDoAuthentication, next); };
    auto takeReplyOrFail = [&]() { return TakeReplyOrCleanup(cmdDoAuthentication, reply); };
    // A refusal of the mechanism that `current` begins: with the automatic type the next one the
    // server offers (when there is one), else the error.
    auto refused = [&](int current) {
        const int nextAutomatic = automatic ? NextAutoMechanism(current, OfferedAuth) : 0;
        if (nextAutomatic != 0) {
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
        pass.Debug.Log(dlError, AnsiText(Error));
        goTo(stCleanup);
        return true;
    };

    switch (pass.State) {
        case stStart:
            StartCommand(u"Authenticating...");
            if (AuthType == atPlain) {
                goTo(stDoPlain);
            } else if (AuthType == atLogin) {
                goTo(stDoLogin);
            } else if (AuthType == atCramMD5) {
                goTo(stDoCRAM_MD5);
            } else if (automatic) {
                if (const int first = NextAutoMechanism(0, OfferedAuth)) {
                    goTo(first);
                } else {
                    Error =
                        "Could not Authenticate with any of the known Authentication Types; the SMTP "
                        "server offers only: " +
                        OfferedList(OfferedAuth);
                    pass.Debug.Log(dlError, AnsiText(Error));
                    goTo(stCleanup);
                }
            } else {
                goTo(stCleanup);
            }
            break;
        case stDoPlain:
            if (clearTextRefused()) break;
            PushFront(cmdDoAuthentication, stParsePlainResp);
            PushFront(cmdWaitDataReceived, 0);
            SetStatus(UniString(u"Authenticating (Plain)..."), kNoProgress);
            SendCommandLine("AUTH PLAIN " + SMTPPlainAuthText(Username, Password), true);
            break;
        case stParsePlainResp:
            if (!takeReplyOrFail()) break;
            if (reply.Code == 235 || reply.Code == 503) {
                goTo(stCleanup);
            } else {
                refused(stDoPlain);
            }
            break;
        case stDoLogin:
            if (clearTextRefused()) break;
            PushFront(cmdDoAuthentication, stParseLoginResp);
            PushFront(cmdWaitDataReceived, 0);
            SetStatus(UniString(u"Authenticating (Login)..."), kNoProgress);
            SendCommandLine("AUTH LOGIN", false);
            break;
        case stParseLoginResp:
            if (!takeReplyOrFail()) break;
            if (reply.Code == 334) {
                SendAndWait(cmdDoAuthentication, stParseLoginUserResp, SMTPLoginAnswer(Username), true);
            } else {
                refused(stDoLogin);
            }
            break;
        case stParseLoginUserResp:
            if (!takeReplyOrFail()) break;
            if (reply.Code == 334) {
                SendAndWait(cmdDoAuthentication, stParseLoginPassResp, SMTPLoginAnswer(Password), true);
            } else {
                refused(stDoLogin);
            }
            break;
        case stParseLoginPassResp:
            if (!takeReplyOrFail()) break;
            if (reply.Code == 235) {
                goTo(stCleanup);
            } else {
                refused(stDoLogin);
            }
            break;
        case stDoCRAM_MD5:
            PushFront(cmdDoAuthentication, stParseCRAM_MD5Resp);
            PushFront(cmdWaitDataReceived, 0);
            SetStatus(UniString(u"Authenticating (CRAM-MD5)..."), kNoProgress);
            SendCommandLine("AUTH CRAM-MD5", false);
            break;
        case stParseCRAM_MD5Resp:
            if (!takeReplyOrFail()) break;
            if (reply.Code != 334) {
                refused(stDoCRAM_MD5);
            } else if (!reply.Lines || reply.Lines->empty()) {
                Error = "SMTP Server Error: Server did not send an MD5 Challenge.";
                goTo(stCleanup);
            } else {
                SendAndWait(cmdDoAuthentication, stParseCRAM_MD5Resp2,
                            SMTPCramMD5Answer(Username, Password, reply.Text()), true);
            }
            break;
        case stParseCRAM_MD5Resp2:
            if (!takeReplyOrFail()) break;
            if (reply.Code == 235) {
                goTo(stCleanup);
            } else {
                refused(stDoCRAM_MD5);
            }
            break;
        case stCleanup:
            FinishCommandCleanup(pass.Kept);
            break;
        default:
            break;
    }
}
