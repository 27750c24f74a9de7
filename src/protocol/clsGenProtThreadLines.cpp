// The worker's data path: reading received bytes, cutting them into lines, sending with optional
// buffering, and the idle timer.
#include <algorithm>
#include <cstring>
#include <string>

#include "files/clsFuncDebug.h"
#include "net/TWSocket.h"
#include "net/WSocketErrors.h"
#include "os/WakeEvent.h"
#include "protocol/GenProtLog.h"
#include "protocol/clsGenProt.h"
#include "protocol/clsGenProtThread.h"
#include "protocol/clsTimer.h"
#include "text/TextUtils.h"

namespace {

std::string StripOneLineEnd(const std::string& text) {
    return StripLineEnd(os::AnsiString(text)).Bytes();
}

}  // namespace

// ---- reception ----

void clsGenProtThread::SocketDataAvailable(net::TWSocket* /*sender*/, std::uint16_t /*error*/) {
    if (!Socket) {
        Error = "Error Reading Data: The Socket is NULL!";
        WriteDebugLogAnsi(dlError, "SocketDataAvailable: " + Error);
        return;
    }
    if (TempRcvBuffer.empty()) {
        try {
            TempRcvBuffer.resize(kReadSize);
        } catch (...) {
            TempRcvBuffer.clear();
        }
    }
    if (TempRcvBuffer.empty()) {
        Error = "Error Reading Data: TempRcvBuffer is NULL! Having to throw away data!";
        WriteDebugLogAnsi(dlWarning, "SocketDataAvailable: " + Error);
        char scratch[256];
        Socket->Receive(scratch, sizeof scratch);
        return;
    }
    const int count = Socket->Receive(TempRcvBuffer.data(), static_cast<int>(kReadSize));
    if (count <= 0) {
        const int code = Socket->LastError();
        if (code == net::wsaEWOULDBLOCK) {
            WriteDebugLog(dlWarning, u"SocketDataAvailable entered, but no data to read???  Exiting.");
        } else if (code != 0) {
            Error = "Error Reading Data; Receive returned: " + std::to_string(count) +
                    "; WinSock Error: " + std::to_string(code);
            WriteDebugLogAnsi(dlError, "SocketDataAvailable: " + Error);
        }
        return;
    }
    const auto received = static_cast<std::uint32_t>(count);
    if (ReceiveBuffer.empty() || ReceiveLength + received > ReceiveBufferSize) {
        GrowReceiveBuffer(ReceiveLength + received);
    }
    if (ReceiveBuffer.empty()) {
        Error = "Error Reading Data: The ReceiveBuffer is NULL! Having to throw away data of length: " +
                std::to_string(count);
        WriteDebugLogAnsi(dlWarning, "SocketDataAvailable: " + Error);
        return;
    }
    const std::uint32_t fits = std::min(received, ReceiveBufferSize - ReceiveLength);
    std::memcpy(ReceiveBuffer.data() + ReceiveLength, TempRcvBuffer.data(), fits);
    ReceiveLength += fits;
    if (fits < received) {
        WriteDebugLogAnsi(dlWarning,
                          "SocketDataAvailable: The ReceiveBuffer is not big enough to hold all the data! "
                          "Having to throw away data of length: " +
                              std::to_string(received - fits));
    }
    ProcessReceivedData();
}

bool clsGenProtThread::GrowReceiveBuffer(std::uint32_t needed) {
    std::uint32_t size = ReceiveBufferSize + kReceiveGrowStep;
    while (size < needed) size += kReceiveGrowStep;
    try {
        ReceiveBuffer.resize(size);  // keeps the bytes at their positions
        ReceiveBufferSize = size;
        return true;
    } catch (...) {
        ReceiveBuffer.resize(ReceiveBufferSize);
        return false;
    }
}

void clsGenProtThread::ProcessReceivedData() {
    if (ReceiveBuffer.empty()) {
        Error = "ProcessReceivedData was called, but the Received Data Buffer was NULL!";
        WriteDebugLogAnsi(dlError, Error);
        return;
    }
    if (ReceiveLength == 0 || ReceiveLength <= ReceivePos) {
        WriteDebugLog(dlWarning, u"ProcessReceivedData called, but no data to process");
        return;
    }
    if (PendingCR) {
        if (ReceiveBuffer[ReceivePos] == '\n') ReceivePos++;
        PendingCR = false;
        ScannedLength = 0;
        if (ReceivePos >= ReceiveLength) return;
    }
    // What an earlier pass searched in vain needs no second search.
    std::uint32_t skip = ReceivePos == 0 && ScannedLength <= ReceiveLength ? ScannedLength : 0;
    for (;;) {
        ResetIdleTimer();
        const char* begin = ReceiveBuffer.data() + ReceivePos;
        const char* end = ReceiveBuffer.data() + ReceiveLength;
        const char* found = std::find_if(begin + skip, end, [](char c) { return c == '\r' || c == '\n'; });
        skip = 0;
        if (found == end) break;
        const char* after = found + 1;
        if (*found == '\r') {
            if (after < end) {
                if (*after == '\n') ++after;
            } else {
                PendingCR = true;  // an LF first in the next data completes this line end
            }
        }
        std::string line = StripOneLineEnd(std::string(begin, after));
        ReceivePos = static_cast<std::uint32_t>(after - ReceiveBuffer.data());
        bool logIt = true;
        ReceivedNewLine(line, logIt);
        if (logIt) {
            const std::string logged = "> " + line;
            AddToTranscript(logged);
            WriteDebugLogAnsi(dlInfo, logged);
        } else if (DebugLevelWanted(dlFull)) {
            WriteDebugLogAnsi(dlFull, "> " + line);
        }
        if (ReceivePos >= ReceiveLength) break;
    }
    // The unfinished rest moves to the front and waits for its line end.
    const std::uint32_t rest = ReceiveLength > ReceivePos ? ReceiveLength - ReceivePos : 0;
    if (rest > 0 && ReceivePos > 0)
        std::memmove(ReceiveBuffer.data(), ReceiveBuffer.data() + ReceivePos, rest);
    ReceiveLength = rest;
    ReceivePos = 0;
    ScannedLength = rest;
    if (ReceiveLength > kMaxLineBytes) {
        Error = "Error Reading Data: A received line is longer than " + std::to_string(kMaxLineBytes) +
                " bytes; it was thrown away.";
        WriteDebugLogAnsi(dlError, "ProcessReceivedData: " + Error);
        ReceiveLength = 0;
        ScannedLength = 0;
    }
}

void clsGenProtThread::AddToTranscript(const std::string& text) {
    std::lock_guard<std::recursive_mutex> link(OwnerLock);
    if (Owner) Owner->AddTranscriptLine(text);
}

// ---- sending ----

void clsGenProtThread::SendBufferedBytes() {
    SendBytesAndWait(SendBuffer.data(), SendBufferFill);
}

void clsGenProtThread::SendBytesAndWait(const char* bytes, std::uint32_t count) {
    Flushing = true;
    Socket->OnDataSent = [this](net::TWSocket* s, std::uint16_t e) { SocketDataSent(s, e); };
    // The socket copies what the system does not take at once, so the bytes may go after this call.
    Socket->Send(bytes, static_cast<int>(count));
    const std::int64_t limitMs =
        (TimeoutSeconds > 0 ? TimeoutSeconds : clsGenProtData::kDefaultTimeoutSeconds) * 1000LL;
    if (!PumpWhile([this] { return Flushing; }, limitMs)) {
        Flushing = false;
        if (Error.empty()) Error = kSendTimedOut;
    }
}

void clsGenProtThread::SendData(const std::string& text, bool logIt, bool censor) {
    SendBytes(text, false, logIt, censor);
}

void clsGenProtThread::SendLine(const std::string& text, bool appendCRLF, bool logIt, bool censor) {
    SendBytes(text, appendCRLF, logIt, censor);
}

void clsGenProtThread::LogSentText(std::string_view text, bool appendedCRLF, bool logIt, bool censor) {
    // The text is built only when someone reads it: the transcript, or a log level that is wanted.
    if (!logIt && !DebugLevelWanted(dlFull)) return;
    std::string logged;
    if (censor) {
        logged = "< [CENSORED]";
    } else {
        logged.reserve(text.size() + 2);
        logged.append("< ").append(text);
        // With CR LF appended, that line end is the one removed and the text stays whole.
        if (!appendedCRLF) logged = StripOneLineEnd(logged);
    }
    if (logIt) {
        AddToTranscript(logged);
        WriteDebugLogAnsi(dlInfo, logged);
    } else {
        WriteDebugLogAnsi(dlFull, logged);
    }
}

void clsGenProtThread::SendBytes(std::string_view text, bool appendCRLF, bool logIt, bool censor) {
    Error.clear();
    const std::size_t fullLength = text.size() + (appendCRLF ? 2 : 0);
    if (!Connected) {
        // A session that ended because TLS failed says why.
        Error = TLSFailureText();
        if (Error.empty()) Error = "Not Connected.";
    } else if (!Socket) {
        Error = "Socket is NULL.";
    } else if (fullLength == 0) {
        Error = "Nothing to Send.";
    } else {
        LogSentText(text, appendCRLF, logIt, censor);
        // The text and its line end go straight into the send buffer, without a copy of their own.
        auto appendToBuffer = [&] {
            char* at = SendBuffer.data() + SendBufferFill;
            if (!text.empty()) std::memcpy(at, text.data(), text.size());
            if (appendCRLF) {
                at[text.size()] = '\r';
                at[text.size() + 1] = '\n';
            }
            SendBufferFill += static_cast<std::uint32_t>(fullLength);
        };
        bool direct = true;
        if (SendBuffering && !SendBuffer.empty()) {
            direct = false;
            if (SendBufferFill + fullLength <= SendBufferSize) {
                appendToBuffer();
            } else {
                if (SendBufferFill > 0) SendBufferedBytes();
                // The collected bytes are gone either way: sending them again would repeat them.
                SendBufferFill = 0;
                if (Error.empty()) {
                    ResetIdleTimer();
                    if (fullLength <= SendBufferSize) {
                        appendToBuffer();
                    } else {
                        direct = true;
                    }
                }
            }
        }
        if (direct) {
            CommandQueue.push_front({DataSent, 0});
            Socket->OnDataSent = [this](net::TWSocket* s, std::uint16_t e) { SocketDataSent(s, e); };
            std::string bytes;
            bytes.reserve(fullLength);
            bytes.append(text);
            if (appendCRLF) bytes.append("\r\n");
            Socket->SendStr(bytes);
            ResetIdleTimer();
        }
    }
    if (!Error.empty()) WriteDebugLogAnsi(dlError, "SendData: " + Error);
}

void clsGenProtThread::SendLines(std::string_view lines) {
    // Calls each(line) for every line, its CR LF left off.
    auto forEachLine = [lines](auto each) {
        for (std::size_t start = 0; start < lines.size();) {
            std::size_t end = lines.find('\n', start);
            end = end == std::string_view::npos ? lines.size() : end + 1;
            std::string_view line = lines.substr(start, end - start);
            if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
            if (!each(line)) return;
            start = end;
        }
    };
    if (lines.empty() || !SendBuffering || SendBuffer.empty() || !Connected || !Socket) {
        // Line by line, as SendLine sends them (a direct send waits for DataSent each time).
        if (lines.empty()) SendBytes(lines, false, false, false);
        forEachLine([this](std::string_view line) {
            SendBytes(line, true, false, false);
            return Error.empty();
        });
        return;
    }
    Error.clear();
    if (DebugLevelWanted(dlFull)) {
        forEachLine([this](std::string_view line) {
            LogSentText(line, true, false, false);
            return true;
        });
    }
    const auto size = static_cast<std::uint32_t>(lines.size());
    bool buffer = true;
    if (SendBufferFill + lines.size() > SendBufferSize) {
        if (SendBufferFill > 0) SendBufferedBytes();
        // The collected bytes are gone either way: sending them again would repeat them.
        SendBufferFill = 0;
        if (Error.empty()) ResetIdleTimer();
        if (Error.empty() && lines.size() >= SendBufferSize / 2) {
            // A copy into the buffer would buy nothing: the lines go as they are.
            SendBytesAndWait(lines.data(), size);
            if (Error.empty()) ResetIdleTimer();
            buffer = false;
        }
    }
    if (Error.empty() && buffer) {
        std::memcpy(SendBuffer.data() + SendBufferFill, lines.data(), lines.size());
        SendBufferFill += size;
    }
    if (!Error.empty()) WriteDebugLogAnsi(dlError, "SendData: " + Error);
}

void clsGenProtThread::EnableSendBuffering(std::uint32_t size) {
    clsFuncDebug scope(u"EnableSendBuffering");
    if (SendBuffering && !SendBuffer.empty() && SendBufferSize != size) {
        if (SendBufferFill > 0) FlushSendBuffer();
        SendBuffer.clear();
        SendBuffer.shrink_to_fit();
        SendBufferSize = 0;
        SendBufferFill = 0;
        SendBuffering = false;
    }
    if (size == 0) return;
    if (!SendBuffer.empty()) {
        if (SendBuffering) return;  // the same size: the buffered bytes stay
        SendBuffer.clear();
        SendBuffer.shrink_to_fit();
    }
    try {
        SendBuffer.resize(size);
    } catch (...) {
        SendBuffer.clear();
        return;  // buffering stays off; texts go out directly
    }
    SendBufferSize = size;
    SendBufferFill = 0;
    SendBuffering = true;
}

void clsGenProtThread::DisableSendBuffering() {
    clsFuncDebug scope(u"DisableSendBuffering");
    if (!SendBuffering) return;
    if (!SendBuffer.empty()) {
        if (SendBufferFill > 0) FlushSendBuffer();
        SendBuffer.clear();
        SendBuffer.shrink_to_fit();
    }
    SendBufferSize = 0;
    SendBufferFill = 0;
    SendBuffering = false;
}

void clsGenProtThread::FlushSendBuffer() {
    clsFuncDebug scope(u"FlushSendBuffer");
    if (!SendBuffering) return;
    if (SendBuffer.empty()) {
        scope.Log(dlWarning, u"SendBuffering was enabled, but the Send Buffer was NULL.");
        SendBuffering = false;
        return;
    }
    if (SendBufferFill == 0) return;
    if (Socket) SendBufferedBytes();
    SendBufferFill = 0;
}

// ---- the idle timer ----

void clsGenProtThread::IdleTimerFired(clsTimer* timer, void* data) {
    // Timer queue's thread: the worker's fields are not touched here; the worker runs the hook.
    auto* self = static_cast<clsGenProtThread*>(data);
    if (!self) {
        if (timer) timer->SetEnabled(false);
        return;
    }
    // Traffic since the timer was armed moves the deadline instead of re-arming on every send:
    // the timer waits out the rest of the quiet time and looks again.
    const std::int32_t interval = self->IdleIntervalMs.load(std::memory_order_acquire);
    const std::int64_t quiet = MonotonicMilliseconds() - self->LastActivityMs.load(std::memory_order_acquire);
    if (timer && quiet >= 0 && quiet < interval) {
        try {
            timer->SetInterval(static_cast<std::int32_t>(std::max<std::int64_t>(interval - quiet, 1)));
            return;
        } catch (...) {
            // Could not wait out the rest: the time-out counts as reached.
        }
    }
    // Disabled before the armed flag drops, so that a restart seen after the drop really arms it.
    if (timer) timer->SetEnabled(false);
    self->IdleTimerArmed.store(false, std::memory_order_release);
    self->IdleTimedOut.store(true, std::memory_order_release);
    if (self->WakeEvent) self->WakeEvent->Set();
}

void clsGenProtThread::ResetIdleTimer() {
    if (!IdleTimer) return;
    LastActivityMs.store(MonotonicMilliseconds(), std::memory_order_release);
    // A flush to a slow reader can outlast the idle time while its bytes keep going out: a time-out
    // that fired meanwhile is void once the flush is done.
    IdleTimedOut.store(false, std::memory_order_release);
    // An armed timer finds the new activity time when it fires; only a stopped one is armed again.
    if (IdleTimerArmed.load(std::memory_order_acquire)) return;
    try {
        IdleIntervalMs.store(IdleSeconds * 1000, std::memory_order_release);
        IdleTimerArmed.store(true, std::memory_order_release);
        IdleTimer->SetEnabled(false);
        IdleTimer->SetInterval(IdleSeconds * 1000);
        IdleTimer->SetEnabled(true);
    } catch (...) {
        IdleTimerArmed.store(false, std::memory_order_release);
    }
}
