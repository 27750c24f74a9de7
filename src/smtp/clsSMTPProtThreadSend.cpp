// Sending one message over an open session: RSET, MAIL FROM, RCPT TO for every recipient, DATA.
#include "files/clsFuncDebug.h"
#include "message/DomainNames.h"
#include "message/clsSMTPEmail.h"
#include "protocol/GenProtLog.h"
#include "protocol/clsGenProt.h"
#include "smtp/ExtractAngleAddress.h"
#include "smtp/clsSMTPProtThread.h"

namespace {

// The state tables of the sending commands. MAIL FROM's reply step logs its name without "State: ".
constexpr stcStateName kDoSendOneEmailStates[] = {
    {stStart, u"State: Start"},
    {stDoFrom, u"State: DoFrom"},
    {stDoRecipients, u"State: DoRecipients"},
    {stDoData, u"State: DoData"},
    {stCleanup, u"State: Cleanup"},
};
constexpr stcStateName kCheckFilesStates[] = {
    {stStart, u"State: Start"},
};
constexpr stcStateName kSendRsetStates[] = {
    {stStart, u"State: Start"},
    {stParseRsetResp, u"State: ParseRsetResp"},
    {stCleanup, u"State: Cleanup"},
};
constexpr stcStateName kSendMailFromStates[] = {
    {stStart, u"State: Start"},
    {stParseMailFromResp, u"ParseMailFromResp"},
    {stCleanup, u"State: Cleanup"},
};
constexpr stcStateName kSendRcptToStates[] = {
    {stStart, u"State: Start"},
    {stSendNextRcptTo, u"State: SendNextRcptTo"},
    {stParseRcptToResp, u"State: ParseRcptToResp"},
    {stCleanup, u"State: Cleanup"},
};
constexpr stcStateName kSendDataStates[] = {
    {stStart, u"State: Start"},
    {stParseDataResp, u"State: ParseDataResp"},
    {stSendEmailData, u"State: SendEmailData"},
    {stParseEmailDataResp, u"State: ParseEmailDataResp"},
    {stCleanup, u"State: Cleanup"},
};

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
    clsCommandPass pass(*this, u"DoSendOneEmail", kDoSendOneEmailStates);
    switch (pass.State) {
        case stStart: {
            StartCommand(u"Sending...");
            if (Email == nullptr) {
                Error = "Email is NULL.";
                PushFront(cmdDoSendOneEmail, stCleanup);
                break;
            }
            // The Message-ID's domain: the host name when it is one, else the address literal; the
            // writer stands in for what is left (MessageIDDomainOrFallback).
            std::string name = GetLocalHost();
            if (!IsDomainName(name)) name = AddressLiteral(GetLocalIP());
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
            From = Email ? Email->GetEnvelopeFrom() : std::string();
            PushBack(cmdSendMailFrom, stStart);
            PushBack(cmdDoSendOneEmail, stDoRecipients);
            break;
        case stDoRecipients:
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
            PushBack(cmdSendData, stStart);
            PushBack(cmdDoSendOneEmail, stCleanup);
            break;
        case stCleanup:
            if (!pass.Kept.empty()) Error = pass.Kept;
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

void clsSMTPProtThread::CheckFilesCmd() {
    clsCommandPass pass(*this, u"CheckFilesCmd", kCheckFilesStates);
    if (pass.State != stStart) return;
    StartCommand(nullptr);
    UniString error = UniString(u"Email is NULL.");
    if (Email != nullptr) {
        if (NamedFilesOnly) {
            error = Email->CheckNamedFiles();
        } else {
            error = Email->CheckAttachments();
            if (error.Length == 0) error = Email->CheckHTMLImages();
        }
    }
    // The message is the caller's again once the answer is out.
    Email = nullptr;
    Error = error.ToAnsiString(-1).Bytes();
    if (QueueIdle()) ResponsePending = true;
}

void clsSMTPProtThread::SendRsetCmd() {
    clsCommandPass pass(*this, u"SendRsetCmd", kSendRsetStates);
    switch (pass.State) {
        case stStart:
            StartCommand(nullptr);
            SendAndWait(cmdSendRset, stParseRsetResp, "RSET");
            break;
        case stParseRsetResp:
            ParseExpectedReply(cmdSendRset, 250);
            break;
        case stCleanup:
            FinishCommandCleanup(pass.Kept);
            break;
        default:
            break;
    }
}

void clsSMTPProtThread::SendMailFromCmd() {
    clsCommandPass pass(*this, u"SendMailFromCmd", kSendMailFromStates);
    switch (pass.State) {
        case stStart: {
            StartCommand(u"Sending MAIL FROM...");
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
            ParseExpectedReply(cmdSendMailFrom, 250);
            break;
        case stCleanup:
            FinishCommandCleanup(pass.Kept);
            break;
        default:
            break;
    }
}

void clsSMTPProtThread::SendRcptToCmd() {
    clsCommandPass pass(*this, u"SendRcptToCmd", kSendRcptToStates);
    switch (pass.State) {
        case stStart:
            StartCommand(u"Sending RCPT TO...");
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
                    pass.Debug.Log(dlWarning, AnsiText("Invalid Recpient. Error: " + RcptError));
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
            FinishCommandCleanup(pass.Kept);
            break;
        default:
            break;
    }
}

void clsSMTPProtThread::SendDataCmd() {
    clsCommandPass pass(*this, u"SendDataCmd", kSendDataStates);
    switch (pass.State) {
        case stStart:
            StartCommand(u"Sending DATA...");
            DataRefusal.clear();
            InMessageData = false;
            SendAndWait(cmdSendData, stParseDataResp, "DATA");
            break;
        case stParseDataResp: {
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
            PushFront(cmdSendData, stParseEmailDataResp);
            PushFront(cmdWaitDataReceived, 0);
            if (Email == nullptr) {
                AbortMessage("Email is NULL.");
                break;
            }
            InMessageData = true;
            EnableSendBuffering(kDataSendBufferSize);
            bool logIt = true;
            clsMultiVar record;
            // What was last handed over; a record is built only when it changes or grows old.
            UniString shownDetail;
            int shownPercent = -1;
            std::int64_t shownAt = 0;
            unsigned linesSinceClock = 0;
            std::string piece;  // one text for every line: its memory is reused
            auto handOverProgress = [&] {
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
            };
            for (;;) {
                // An attachment's base64 lines, while it is encoded, go out many at a time.
                std::string_view encoded;
                if (!logIt && Email->GetNextEncodedLines(&encoded)) {
                    SendLines(encoded);
                    if (!Error.empty()) {
                        EndSessionInData();
                        break;
                    }
                    handOverProgress();
                    continue;
                }
                Email->GetNextLine(piece);
                const bool last = piece == ".";
                if (last) {
                    // A message the user cancelled is never ended: the answer says it was not sent.
                    if (RequestCancelled()) {
                        AbortMessage("Cancelled by the user.");
                        break;
                    }
                    // A message that lost a part on the way is never ended as if it were whole.
                    const UniString incomplete = Email->GetGenerationError();
                    if (incomplete.Length > 0) {
                        AbortMessage("The message was not sent completely: " +
                                     incomplete.ToAnsiString(-1).Bytes());
                        break;
                    }
                    DisableSendBuffering();
                    if (!Error.empty()) {
                        EndSessionInData();
                        break;
                    }
                    // The "." is answered: text waiting before it is not that answer.
                    if (!ExpectReply()) {
                        EndSessionInData();
                        break;
                    }
                    InMessageData = false;
                    // From the end's first byte on, the server may take the message.
                    RequestHandedOver();
                } else if (HasBareLineBreak(piece)) {
                    AbortMessage(
                        "The message was not sent: one of its lines holds a line break that is not CR LF.");
                    break;
                }
                SendLine(piece, true, logIt, false);
                if (logIt && piece.empty()) logIt = false;
                if (!Error.empty()) {
                    EndSessionInData();
                    break;
                }
                if (last) {
                    AddToTranscript("< Sent Email Content");
                    WriteDebugLog(dlFull, u"< Sent Email Content");
                    break;
                }
                handOverProgress();
            }
            break;
        }
        case stParseEmailDataResp:
            // A 250 at the front is the reply to the "." in step: the message was taken, unless a
            // refusal follows before the session ends (kRepliesDisagree). Any other reply may have answered
            // something else: from it on, text that no command asked for makes the message's outcome unsure.
            AfterMessage = true;
            AfterMessageText.clear();
            if (!ResponseQueue.empty() && ResponseQueue.front().Complete) {
                const int code = ResponseQueue.front().Code;
                MessageTaken = code == 250;
                // A reply cut short before its code is no answer: the message may have been taken.
                if (code >= 100 && code != 250) RequestRefused();
            }
            ParseExpectedReply(cmdSendData, 250);
            // Taken: a cancel of the user that comes now no longer makes the answer "cancelled".
            if (Error.empty()) ServerTookRequest();
            break;
        case stCleanup:
            if (!pass.Kept.empty()) Error = pass.Kept;
            InMessageData = false;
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
