// Address verification: VRFY on the open session or on a session of its own with the domain's mail
// exchanger, and a RSET, MAIL FROM, RCPT TO probe when VRFY does not settle it.
#include <algorithm>

#include "files/clsFuncDebug.h"
#include "protocol/GenProtLog.h"
#include "protocol/clsDNSQuery.h"
#include "smtp/ExtractAngleAddress.h"
#include "smtp/clsSMTPProtThread.h"

namespace {

// The state table of the address verification.
constexpr stcStateName kDoVerifyEmailAddressStates[] = {
    {stStart, u"State: Start"},
    {stDoVerify, u"State: DoVerify"},
    {stDoVerify_Verify, u"State: DoVerify_Verify"},
    {stDoVerify_ParseVerifyResp, u"State: DoVerify_ParseVerifyResp"},
    {stDoFakeEmail, u"State: DoFakeEmail"},
    {stDoFakeEmail_SendFrom, u"State: DoFakeEmail_SendFrom"},
    {stDoFakeEmail_SendTo, u"State: DoFakeEmail_SendTo"},
    {stCleanup, u"State: Cleanup"},
};

// The commands that a session opening chains; while one of them is queued the opening has not
// ended yet.
bool IsOpeningStep(const stcCommand& entry) {
    // Matches the commands SMTPConnect queues for itself and its chain: its own later states, the
    // socket connect, TLS negotiation and authentication.
    return entry.CommandID == cmdSMTPConnect || entry.CommandID == cmdConnect ||
           entry.CommandID == cmdNegotiateTLS || entry.CommandID == cmdDoAuthentication;
}

// The verification's step after the opening of its own session stands at the front of queue while
// the opening has not ended.
bool VerifyWaitsForOpening(const deqCommandDeque& queue) {
    // Holds only when the front entry is exactly the stDoVerify step and some opening step is
    // still queued behind it. An empty queue gives false, so the rotation never touches an empty
    // deque.
    return !queue.empty() && queue.front() == stcCommand{cmdDoVerifyEmailAddress, stDoVerify} &&
           std::any_of(queue.begin(), queue.end(), IsOpeningStep);
}

}  // namespace

// Looks up the domain's MX records with the verification timeout and DNS server, and returns the
// host with the lowest preference. Each result is read as host, semicolon, preference: for
// "mx1.example.com;20" then "mx2.example.com;10", the loop ends on mx2.example.com. A failed
// lookup returns the domain itself, while results that all fail to parse give an empty string.
std::string clsSMTPProtThread::ChooseExchanger(const std::string& domain, clsFuncDebug& debug) {
    clsDNSQuery query;
    if (!query.Query(domain, clsDNSQuery::qtMX, VerifyTimeoutSeconds, DNSServer)) {
        debug.Log(dlError, AnsiText("MX Lookup Failed: " + query.ErrorText));
        debug.Log(dlError, AnsiText(" -- Will try connecting directly to the given domain: " + domain));
        return domain;
    }
    std::string exchanger;
    // Preferences of 500 or more are never taken, and on a tie the earlier result stays, since
    // only a strictly lower value replaces it.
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

// Runs the verification as a queued state machine in which each call handles one state and queues
// the next. With a session up, it checks on that session. Otherwise it saves the connection
// settings and opens a plain session to the domain's exchanger; stCleanup restores the settings
// and queues that session's disconnect.
void clsSMTPProtThread::DoVerifyEmailAddress() {
    if (VerifyWaitsForOpening(CommandQueue)) {
        // The session opening appends its later steps at the back; the verification's step goes
        // behind them, without entering its state, until the opening has ended.
        clsFuncDebug debug(u"DoVerifyEmailAddress");
        // A queue of [verify at stDoVerify, SMTPConnect at stDoEHlo] becomes [SMTPConnect at
        // stDoEHlo, verify at stDoVerify], and the test is made again when the step returns to the
        // front.
        CommandQueue.push_back(CommandQueue.front());
        CommandQueue.pop_front();
        return;
    }
    clsCommandPass pass(*this, u"DoVerifyEmailAddress", kDoVerifyEmailAddressStates);
    switch (pass.State) {
        case stStart: {
            StartCommand(u"Verifying Email...");
            // Cleared first, so a cleanup reached from an early error below restores no settings
            // that were never saved.
            SessionSaved = false;
            VerifyAddress = TrimControlAndBlank(ExtractAngleAddress(VerifyAddress));
            if (VerifyAddress.empty()) {
                Error = "No Email Address to Verify.";
                PushFront(cmdDoVerifyEmailAddress, stCleanup);
                break;
            }
            // An open session is used as it is, with no MX lookup and nothing saved or restored.
            if (SessionUp) {
                PushFront(cmdDoVerifyEmailAddress, stDoVerify);
                break;
            }
            pass.Debug.Log(dlInfo, u"Doing an MX Lookup.");
            std::string exchanger;
            // The domain follows the last "@": a quoted local part may hold one.
            const std::size_t at = VerifyAddress.rfind('@');
            if (at == std::string::npos) {
                Error = "Email Address did not have an @ symbol.";
            } else {
                const std::string domain = TrimControlAndBlank(VerifyAddress.substr(at + 1));
                if (domain.empty()) {
                    Error = "Email Address did not have a domain part.";
                } else {
                    exchanger = ChooseExchanger(domain, pass.Debug);
                    if (exchanger.empty()) Error = "Could not lookup MX Record for email address domain.";
                }
            }
            // Any of the three failures above ends here with SessionSaved still false, so cleanup
            // leaves Host and the other settings as they were.
            if (!Error.empty()) {
                PushFront(cmdDoVerifyEmailAddress, stCleanup);
                break;
            }
            // The own session goes to port 25 of the exchanger, with no authentication or TLS and
            // with the verification timeout.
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
            // The connect's later steps are appended behind the stDoVerify entry queued here,
            // which is why VerifyWaitsForOpening rotates that entry until they are gone.
            PushBack(cmdSMTPConnect, stStart);
            PushBack(cmdDoVerifyEmailAddress, stDoVerify);
            break;
        }
        case stDoVerify:
            PushBack(cmdSendRset, stStart);
            PushBack(cmdDoVerifyEmailAddress, stDoVerify_Verify);
            break;
        case stDoVerify_Verify:
            SendAndWait(cmdDoVerifyEmailAddress, stDoVerify_ParseVerifyResp, "VRFY " + VerifyAddress);
            break;
        case stDoVerify_ParseVerifyResp: {
            clsSMTPProtResponse reply;
            if (!TakeReplyOrCleanup(cmdDoVerifyEmailAddress, reply)) break;
            // Codes 250 and 251 settle the address, and any reply text replaces VerifyAddress.
            // Code 252 and every other code go on to the MAIL FROM and RCPT TO probe, differing
            // only in the log level.
            if (reply.Code == 250 || reply.Code == 251) {
                if (reply.HasText()) VerifyAddress = reply.Text();
                PushFront(cmdDoVerifyEmailAddress, stCleanup);
            } else if (reply.Code == 252) {
                pass.Debug.Log(dlInfo, u"Verify returned a 'maybe', so we'll try another method.");
                PushFront(cmdDoVerifyEmailAddress, stDoFakeEmail);
            } else {
                pass.Debug.Log(dlError, u"Verify returned an error.");
                PushFront(cmdDoVerifyEmailAddress, stDoFakeEmail);
            }
            break;
        }
        // The probe resets, sends MAIL FROM, then sends RCPT TO with the address as the only
        // recipient, each queued ahead of the next state here.
        case stDoFakeEmail:
            PushBack(cmdSendRset, stStart);
            PushBack(cmdDoVerifyEmailAddress, stDoFakeEmail_SendFrom);
            break;
        case stDoFakeEmail_SendFrom:
            PushBack(cmdSendMailFrom, stStart);
            PushBack(cmdDoVerifyEmailAddress, stDoFakeEmail_SendTo);
            break;
        case stDoFakeEmail_SendTo:
            // Recipients is created on demand; an allocation failure is caught, so it becomes an
            // Error and a cleanup instead of an exception.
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
            // Settings are restored only for a session this command opened. The flag is cleared so
            // that another pass through cleanup neither restores nor disconnects again.
            if (SessionSaved) {
                Host = SavedHost;
                Port = SavedPort;
                TimeoutSeconds = SavedTimeoutSeconds;
                AuthType = SavedAuthType;
                TLSType = SavedTLSType;
                PushBack(cmdSMTPDisconnect, stStart);
                SessionSaved = false;
            }
            FinishCommandCleanup(pass.Kept);
            break;
        default:
            break;
    }
}
