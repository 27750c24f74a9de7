// Address verification: VRFY on the open session or on a session of its own with the domain's mail
// exchanger, and a RSET, MAIL FROM, RCPT TO probe when VRFY does not settle it.
#include <algorithm>

#include "files/clsFuncDebug.h"
#include "protocol/GenProtLog.h"
#include "protocol/clsDNSQuery.h"
#include "smtp/ExtractAngleAddress.h"
#include "smtp/clsSMTPProtThread.h"

namespace {

// The commands that a session opening chains; while one of them is queued the opening has not
// ended yet.
bool IsOpeningStep(const stcCommand& entry) {
    return entry.CommandID == cmdSMTPConnect || entry.CommandID == cmdConnect ||
           entry.CommandID == cmdNegotiateTLS || entry.CommandID == cmdDoAuthentication;
}

}  // namespace

std::string clsSMTPProtThread::ChooseExchanger(const std::string& domain, clsFuncDebug& debug) {
    clsDNSQuery query;
    if (!query.Query(domain, clsDNSQuery::qtMX, VerifyTimeoutSeconds, DNSServer)) {
        debug.Log(dlError, AnsiText("MX Lookup Failed: " + query.ErrorText));
        debug.Log(dlError, AnsiText(" -- Will try connecting directly to the given domain: " + domain));
        return domain;
    }
    std::string exchanger;
    int lowest = 500;
    for (int i = 0; i < query.GetResultCount(); ++i) {
        const std::string result = TrimControlAndBlank(query.GetResult(i));
        if (result.empty()) continue;
        const std::size_t semicolon = result.find(';');
        if (semicolon == std::string::npos) continue;
        const std::string preferenceText = TrimControlAndBlank(result.substr(semicolon + 1));
        if (preferenceText.empty()) continue;
        const int preference = AnsiText(preferenceText).ToInt();
        if (preference >= lowest) continue;
        exchanger = TrimControlAndBlank(result.substr(0, semicolon));
        if (!exchanger.empty()) lowest = preference;
    }
    return exchanger;
}

void clsSMTPProtThread::DoVerifyEmailAddress() {
    clsFuncDebug debug(u"DoVerifyEmailAddress");
    std::string kept;
    int state = 0;
    if (!TakeCommand(kept, state)) return;
    switch (state) {
        case stStart: {
            debug.Log(dlInfo, u"State: Start");
            SetStatus(UniString(u"Verifying Email..."), kNoProgress);
            ResponsePending = false;
            ResponseQueue.clear();
            SessionSaved = false;
            VerifyAddress = TrimControlAndBlank(ExtractAngleAddress(VerifyAddress));
            if (VerifyAddress.empty()) {
                Error = "No Email Address to Verify.";
                PushFront(cmdDoVerifyEmailAddress, stCleanup);
                break;
            }
            if (SessionUp) {
                PushFront(cmdDoVerifyEmailAddress, stDoVerify);
                break;
            }
            debug.Log(dlInfo, u"Doing an MX Lookup.");
            std::string exchanger;
            const std::size_t at = VerifyAddress.find('@');
            if (at == std::string::npos) {
                Error = "Email Address did not have an @ symbol.";
            } else {
                const std::string domain = TrimControlAndBlank(VerifyAddress.substr(at + 1));
                if (domain.empty()) {
                    Error = "Email Address did not have a domain part.";
                } else {
                    exchanger = ChooseExchanger(domain, debug);
                    if (exchanger.empty()) Error = "Could not lookup MX Record for email address domain.";
                }
            }
            if (!Error.empty()) {
                PushFront(cmdDoVerifyEmailAddress, stCleanup);
                break;
            }
            SessionSaved = true;
            SavedHost = Host;
            SavedPort = Port;
            SavedTimeoutSeconds = TimeoutSeconds;
            SavedAuthType = AuthType;
            SavedTLSType = TLSType;
            Host = exchanger;
            Port = 25;
            TimeoutSeconds = VerifyTimeoutSeconds;
            AuthType = atNone;
            TLSType = ttNone;
            PushBack(cmdSMTPConnect, stStart);
            PushBack(cmdDoVerifyEmailAddress, stDoVerify);
            break;
        }
        case stDoVerify:
            // The session opening appends its later steps at the back; this step waits behind them
            // until the opening has ended.
            if (std::any_of(CommandQueue.begin(), CommandQueue.end(), IsOpeningStep)) {
                Error = kept;
                PushBack(cmdDoVerifyEmailAddress, stDoVerify);
                break;
            }
            debug.Log(dlInfo, u"State: DoVerify");
            PushBack(cmdSendRset, stStart);
            PushBack(cmdDoVerifyEmailAddress, stDoVerify_Verify);
            break;
        case stDoVerify_Verify:
            debug.Log(dlInfo, u"State: DoVerify_Verify");
            SendAndWait(cmdDoVerifyEmailAddress, stDoVerify_ParseVerifyResp, "VRFY " + VerifyAddress);
            break;
        case stDoVerify_ParseVerifyResp: {
            debug.Log(dlInfo, u"State: DoVerify_ParseVerifyResp");
            clsSMTPProtResponse reply;
            if (!TakeReplyOrCleanup(cmdDoVerifyEmailAddress, reply)) break;
            if (reply.Code == 250 || reply.Code == 251) {
                if (reply.HasText()) VerifyAddress = reply.Text();
                PushFront(cmdDoVerifyEmailAddress, stCleanup);
            } else if (reply.Code == 252) {
                debug.Log(dlInfo, u"Verify returned a 'maybe', so we'll try another method.");
                PushFront(cmdDoVerifyEmailAddress, stDoFakeEmail);
            } else {
                debug.Log(dlError, u"Verify returned an error.");
                PushFront(cmdDoVerifyEmailAddress, stDoFakeEmail);
            }
            break;
        }
        case stDoFakeEmail:
            debug.Log(dlInfo, u"State: DoFakeEmail");
            PushBack(cmdSendRset, stStart);
            PushBack(cmdDoVerifyEmailAddress, stDoFakeEmail_SendFrom);
            break;
        case stDoFakeEmail_SendFrom:
            debug.Log(dlInfo, u"State: DoFakeEmail_SendFrom");
            PushBack(cmdSendMailFrom, stStart);
            PushBack(cmdDoVerifyEmailAddress, stDoFakeEmail_SendTo);
            break;
        case stDoFakeEmail_SendTo:
            debug.Log(dlInfo, u"State: DoFakeEmail_SendTo");
            if (!Recipients) {
                try {
                    Recipients = std::make_unique<TStringList>();
                } catch (const std::bad_alloc&) {
                }
            }
            if (!Recipients) {
                Error = "Could not allcoate memory for Recipient.";
                PushFront(cmdDoVerifyEmailAddress, stCleanup);
                break;
            }
            Recipients->clear();
            Recipients->push_back(VerifyAddress);
            BreakOnBadRcpt = true;
            PushBack(cmdSendRcptTo, stStart);
            PushBack(cmdDoVerifyEmailAddress, stCleanup);
            break;
        case stCleanup:
            debug.Log(dlInfo, u"State: Cleanup");
            if (SessionSaved) {
                Host = SavedHost;
                Port = SavedPort;
                TimeoutSeconds = SavedTimeoutSeconds;
                AuthType = SavedAuthType;
                TLSType = SavedTLSType;
                PushBack(cmdSMTPDisconnect, stStart);
                SessionSaved = false;
            }
            FinishCommandCleanup(kept);
            break;
        default:
            break;
    }
}
