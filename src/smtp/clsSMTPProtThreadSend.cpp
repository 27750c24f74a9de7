// Sending one message over an open session: RSET, MAIL FROM, RCPT TO for every recipient, DATA.
#include "files/clsFuncDebug.h"
#include "message/clsSMTPEmail.h"
#include "protocol/GenProtLog.h"
#include "smtp/ExtractAngleAddress.h"
#include "smtp/clsSMTPProtThread.h"

namespace {

// The body goes out through a send buffer of this size: large enough that a big message takes a
// few hundred socket writes, not tens of thousands.
constexpr std::uint32_t kDataSendBufferSize = 64 * 1024;
// While the body goes out, an unchanged progress record is handed over again after this many
// milliseconds (a changed one at once), so that the controller keeps hearing of the send.
constexpr std::int64_t kProgressRecheckMs = 50;
// The clock is read once per this many lines.
constexpr unsigned kProgressClockLines = 64;

}  // namespace

void clsSMTPProtThread::DoSendOneEmail() {
    clsFuncDebug debug(u"DoSendOneEmail");
    std::string kept;
    int state = 0;
    if (!TakeCommand(kept, state)) return;
    switch (state) {
        case stStart: {
            debug.Log(dlInfo, u"State: Start");
            SetStatus(UniString(u"Sending..."), kNoProgress);
            ResponsePending = false;
            ResponseQueue.clear();
            if (Email == nullptr) {
                Error = "Email is NULL.";
                PushFront(cmdDoSendOneEmail, stCleanup);
                break;
            }
            std::string name = GetLocalHost();
            if (name.empty()) name = GetLocalIP();
            if (name.empty()) name = Host;
            Email->SetLocalHostName(name);
            Error = Email->PrepareToSend().ToAnsiString(-1).Bytes();
            if (Error.empty()) {
                PushBack(cmdSendRset, stStart);
                PushBack(cmdDoSendOneEmail, stDoFrom);
            } else {
                PushFront(cmdDoSendOneEmail, stCleanup);
            }
            break;
        }
        case stDoFrom:
            debug.Log(dlInfo, u"State: DoFrom");
            From = Email ? Email->GetEnvelopeFrom() : std::string();
            PushBack(cmdSendMailFrom, stStart);
            PushBack(cmdDoSendOneEmail, stDoRecipients);
            break;
        case stDoRecipients:
            debug.Log(dlInfo, u"State: DoRecipients");
            if (!Recipients) {
                try {
                    Recipients = std::make_unique<TStringList>();
                } catch (const std::bad_alloc&) {
                }
            }
            if (!Recipients || Email == nullptr) {
                Error = "Could not allcoate memory for Recipients.";
                PushFront(cmdDoSendOneEmail, stCleanup);
                break;
            }
            Email->GetEnvelopeRecipients(Recipients.get());
            PushBack(cmdSendRcptTo, stStart);
            PushBack(cmdDoSendOneEmail, stDoData);
            break;
        case stDoData:
            debug.Log(dlInfo, u"State: DoData");
            PushBack(cmdSendData, stStart);
            PushBack(cmdDoSendOneEmail, stCleanup);
            break;
        case stCleanup:
            debug.Log(dlInfo, u"State: Cleanup");
            if (!kept.empty()) Error = kept;
            if (QueueIdle()) {
                clsMultiVar record;
                record.AddText(UniString(kStatusTextKey), UniString(u"Idle"), true);
                record.AddText(UniString(kStatusDetailKey), UniString(), true);
                record.AddInteger(UniString(kStatusProgressKey), 0, true);
                SetStatusRecord(record);
                ResponsePending = true;
            }
            break;
        default:
            break;
    }
}

void clsSMTPProtThread::SendRsetCmd() {
    clsFuncDebug debug(u"SendRsetCmd");
    std::string kept;
    int state = 0;
    if (!TakeCommand(kept, state)) return;
    switch (state) {
        case stStart:
            debug.Log(dlInfo, u"State: Start");
            ResponsePending = false;
            ResponseQueue.clear();
            SendAndWait(cmdSendRset, stParseRsetResp, "RSET");
            break;
        case stParseRsetResp:
            debug.Log(dlInfo, u"State: ParseRsetResp");
            ParseExpectedReply(cmdSendRset, 250);
            break;
        case stCleanup:
            debug.Log(dlInfo, u"State: Cleanup");
            FinishCommandCleanup(kept);
            break;
        default:
            break;
    }
}

void clsSMTPProtThread::SendMailFromCmd() {
    clsFuncDebug debug(u"SendMailFromCmd");
    std::string kept;
    int state = 0;
    if (!TakeCommand(kept, state)) return;
    switch (state) {
        case stStart: {
            debug.Log(dlInfo, u"State: Start");
            SetStatus(UniString(u"Sending MAIL FROM..."), kNoProgress);
            ResponsePending = false;
            ResponseQueue.clear();
            const std::string address = TrimControlAndBlank(ExtractAngleAddress(From));
            if (address.empty()) {
                Error = "From Email Address is Blank.";
                PushFront(cmdSendMailFrom, stCleanup);
            } else {
                SendAndWait(cmdSendMailFrom, stParseMailFromResp, "MAIL FROM:<" + address + ">");
            }
            break;
        }
        case stParseMailFromResp:
            debug.Log(dlInfo, u"ParseMailFromResp");
            ParseExpectedReply(cmdSendMailFrom, 250);
            break;
        case stCleanup:
            debug.Log(dlInfo, u"State: Cleanup");
            FinishCommandCleanup(kept);
            break;
        default:
            break;
    }
}

void clsSMTPProtThread::SendRcptToCmd() {
    clsFuncDebug debug(u"SendRcptToCmd");
    std::string kept;
    int state = 0;
    if (!TakeCommand(kept, state)) return;
    switch (state) {
        case stStart:
            debug.Log(dlInfo, u"State: Start");
            SetStatus(UniString(u"Sending RCPT TO..."), kNoProgress);
            ResponsePending = false;
            ResponseQueue.clear();
            RcptIndex = 0;
            RcptError.clear();
            RcptAccepted = false;
            if (Recipients && !Recipients->empty()) {
                PushFront(cmdSendRcptTo, stSendNextRcptTo);
            } else {
                Error = "No Recipient Email Addresses.";
                PushFront(cmdSendRcptTo, stCleanup);
            }
            break;
        case stSendNextRcptTo: {
            debug.Log(dlInfo, u"State: SendNextRcptTo");
            const std::string address =
                TrimControlAndBlank(ExtractAngleAddress(Recipients->at(static_cast<std::size_t>(RcptIndex))));
            if (address.empty()) {
                RcptError = "Recipient Email Address is Blank.";
                PushFront(cmdSendRcptTo, stParseRcptToResp);
            } else {
                SendAndWait(cmdSendRcptTo, stParseRcptToResp, "RCPT TO:<" + address + ">");
            }
            break;
        }
        case stParseRcptToResp: {
            debug.Log(dlInfo, u"State: ParseRcptToResp");
            if (RcptError.empty()) {
                clsSMTPProtResponse reply;
                if (!TakeReply(reply)) {
                    RcptError = NoReplyText();
                } else if (reply.Code != 250 && reply.Code != 251) {
                    RcptError = reply.ServerErrorText();
                }
            }
            if (!RcptError.empty()) {
                if (BreakOnBadRcpt) {
                    Error = RcptError;
                } else {
                    debug.Log(dlWarning, AnsiText("Invalid Recpient. Error: " + RcptError));
                }
            } else {
                RcptAccepted = true;
            }
            if (!Error.empty()) {
                PushFront(cmdSendRcptTo, stCleanup);
                break;
            }
            ++RcptIndex;
            if (Recipients && RcptIndex < static_cast<int>(Recipients->size())) {
                RcptError.clear();
                PushFront(cmdSendRcptTo, stSendNextRcptTo);
                break;
            }
            if (!RcptAccepted) {
                Error = (Recipients && Recipients->size() == 1 && !RcptError.empty())
                            ? RcptError
                            : "No Valid Recipients Found.";
            }
            PushFront(cmdSendRcptTo, stCleanup);
            break;
        }
        case stCleanup:
            debug.Log(dlInfo, u"State: Cleanup");
            FinishCommandCleanup(kept);
            break;
        default:
            break;
    }
}

void clsSMTPProtThread::SendDataCmd() {
    clsFuncDebug debug(u"SendDataCmd");
    std::string kept;
    int state = 0;
    if (!TakeCommand(kept, state)) return;
    switch (state) {
        case stStart:
            debug.Log(dlInfo, u"State: Start");
            SetStatus(UniString(u"Sending DATA..."), kNoProgress);
            ResponsePending = false;
            ResponseQueue.clear();
            SendAndWait(cmdSendData, stParseDataResp, "DATA");
            break;
        case stParseDataResp: {
            debug.Log(dlInfo, u"State: ParseDataResp");
            clsSMTPProtResponse reply;
            if (!TakeReplyOrCleanup(cmdSendData, reply)) break;
            if (reply.Code == 354) {
                PushFront(cmdSendData, stSendEmailData);
            } else {
                Error = reply.ServerErrorText();
                PushFront(cmdSendData, stCleanup);
            }
            break;
        }
        case stSendEmailData: {
            debug.Log(dlInfo, u"State: SendEmailData");
            PushFront(cmdSendData, stParseEmailDataResp);
            PushFront(cmdWaitDataReceived, 0);
            if (Email == nullptr) {
                AbortMessage("Email is NULL.");
                break;
            }
            EnableSendBuffering(kDataSendBufferSize);
            bool logIt = true;
            clsMultiVar record;
            // What was last handed over; a record is built only when it changes or grows old.
            UniString shownDetail;
            int shownPercent = -1;
            std::int64_t shownAt = 0;
            unsigned linesSinceClock = 0;
            std::string piece;  // one text for every line: its memory is reused
            for (;;) {
                Email->GetNextLine(piece);
                const bool last = piece == ".";
                if (last) {
                    // A message that lost a part on the way is never ended as if it were whole.
                    const UniString incomplete = Email->GetGenerationError();
                    if (incomplete.Length > 0) {
                        AbortMessage("The message was not sent completely: " +
                                     incomplete.ToAnsiString(-1).Bytes());
                        break;
                    }
                    DisableSendBuffering();
                } else if (HasBareLineBreak(piece)) {
                    AbortMessage(
                        "The message was not sent: one of its lines holds a line break that is not CR LF.");
                    break;
                }
                SendLine(piece, true, logIt, false);
                if (logIt && piece.empty()) logIt = false;
                if (!Error.empty()) break;
                if (last) {
                    AddToTranscript("< Sent Email Content");
                    WriteDebugLog(dlFull, u"< Sent Email Content");
                    break;
                }
                const UniString* detail = nullptr;
                const int percent = Email->PeekCurrentPartStatus(&detail);
                bool handOver = percent != shownPercent || !(*detail == shownDetail);
                if (!handOver && ++linesSinceClock >= kProgressClockLines) {
                    linesSinceClock = 0;
                    handOver = MonotonicMilliseconds() - shownAt >= kProgressRecheckMs;
                }
                if (handOver) {
                    shownDetail = *detail;
                    shownPercent = percent;
                    shownAt = MonotonicMilliseconds();
                    linesSinceClock = 0;
                    record.SetText(UniString(kStatusDetailKey), shownDetail);
                    record.SetInteger(UniString(kStatusProgressKey), percent);
                    SetStatusRecord(record);
                }
            }
            break;
        }
        case stParseEmailDataResp:
            debug.Log(dlInfo, u"State: ParseEmailDataResp");
            ParseExpectedReply(cmdSendData, 250);
            break;
        case stCleanup:
            debug.Log(dlInfo, u"State: Cleanup");
            if (!kept.empty()) Error = kept;
            // Buffering belongs to the body alone; after a failed body nothing may stay buffered.
            if (SendBuffering) {
                SendBufferFill = 0;
                DisableSendBuffering();
            }
            if (QueueIdle()) ReleaseAnswer();
            break;
        default:
            break;
    }
}
