// The connection commands of the worker (connect, disconnect, TLS negotiation), the socket's
// notices and the clean-up of a connection.
#include <algorithm>
#include <cstdint>
#include <string>

#include "files/XFileSpec.h"
#include "files/XFileStream.h"
#include "files/clsFuncDebug.h"
#include "net/TSslContext.h"
#include "net/TWSocket.h"
#include "net/WSocketErrors.h"
#include "protocol/GenProtLog.h"
#include "protocol/clsGenProtThread.h"
#include "protocol/clsTimer.h"

namespace {

// Error code and description as the handlers write them.
std::string SocketErrorText(std::uint16_t error) {
    return std::to_string(static_cast<unsigned>(error)) + "; " + net::WSocketErrorDesc(error);
}

// The text of the CA file at path (an 8-bit path in any form the file layer reads), read as a file
// and nothing else; false with why in *error.
bool ReadCAFile(const std::string& path, std::string* pem, std::string* error) {
    const std::string what = "Could not read the CA file \"" + path + "\": ";
    XFileSpec file;
    if (!file.SetPath(AnsiText(path))) {
        *error = what + file.GetErrorText().ToAnsiString(ucsUTF8).Bytes();
        return false;
    }
    XFileStream stream(0);
    if (!stream.Open(file, omRead, UniString())) {
        *error = what + stream.GetErrorText().ToAnsiString(ucsUTF8).Bytes();
        return false;
    }
    if (stream.Size > clsGenProtThread::kMaxCAFileBytes) {
        *error = what + "it is larger than " + std::to_string(clsGenProtThread::kMaxCAFileBytes) + " bytes.";
        return false;
    }
    pem->assign(static_cast<std::size_t>(stream.Size), '\0');
    std::size_t filled = 0;
    while (filled < pem->size()) {
        const int count = stream.ReadBytes(pem->data() + filled, static_cast<int>(pem->size() - filled));
        if (count <= 0) {
            *error = what + stream.GetErrorText().ToAnsiString(ucsUTF8).Bytes();
            return false;
        }
        filled += static_cast<std::size_t>(count);
    }
    return true;
}

// A TLS context with the connection's settings into *context; "" on success, else the error.
std::string MakeTLSContext(bool verifyPeer, const std::string& caFile,
                           std::unique_ptr<net::TSslContext>* context) {
    try {
        *context = std::make_unique<net::TSslContext>();
    } catch (...) {
        context->reset();
        return "Could not allocate memory for TLS Context.";
    }
    std::string error;
    if (!verifyPeer) {
        (*context)->AcceptAnyCertificate();
    } else if (!caFile.empty()) {
        std::string pem;
        if (ReadCAFile(caFile, &pem, &error)) {
            try {
                (*context)->TrustCertificates(pem);
            } catch (const std::exception& e) {
                error = "Could not use the CA file \"" + caFile + "\": " + e.what();
            }
        }
    }
    if (!error.empty()) context->reset();
    return error;
}

// The state tables of the connection commands.
constexpr stcStateName kConnectStates[] = {
    {stStart, u"State: Start"},
    {stConnect, u"State: Connect"},
    {stConnected, u"State: Connected"},
    {stCleanup, u"State: Cleanup"},
};
constexpr stcStateName kDisconnectStates[] = {
    {stStart, u"State: Start"},
    {stCleanup, u"State: Cleanup"},
};
constexpr stcStateName kNegotiateTLSStates[] = {
    {stStart, u"State: Start"},
    {stTLSDone, u"State: TLSDone"},
    {stCleanup, u"State: Cleanup"},
};

}  // namespace

const char* const clsGenProtThread::kCertificateHint =
    ". To reach a server whose certificate no CA of this system vouches for, name the file of its CA "
    "certificate in the preference \"TLSCAFile\", or set the preference \"TLSNoVerify\" to accept the "
    "server's certificate without verification (both are on the Authentication tab of the configuration "
    "dialog).";
const char* const clsGenProtThread::kSendTimedOut = "Timed out sending the data.";
const char* const clsGenProtThread::kLineEndTimedOut =
    "Timed out waiting for the end of the server's line before the TLS handshake.";
const char* const clsGenProtThread::kPlainTextBeforeTLS =
    "Data arrived in plain text before the TLS handshake; the connection was closed.";

// ---- cmdConnect ----

void clsGenProtThread::Connect() {
    clsCommandPass pass(*this, u"Connect", kConnectStates);
    switch (pass.State) {
        case stStart: {
            SetStatus(UniString(u"Connecting..."), kNoProgress);
            ResponsePending = false;
            if (Connected) {
                Error = "Already Connected.";
                return;
            }
            Socket.reset();
            ClosedError = 0;
            try {
                Socket = std::make_unique<net::TWSocket>();
            } catch (...) {
                Socket.reset();
            }
            if (!Socket) {
                Error = "Could not allocate memory for Socket.";
                return;
            }
            Socket->OnBgException = [this](net::TWSocket* s, const std::exception& e, bool& canClose) {
                SocketBgException(s, e, canClose);
            };
            Socket->OnSessionClosed = [this](net::TWSocket* s, std::uint16_t e) {
                SocketSessionClosed(s, e);
            };
            Socket->OnDataSent = nullptr;
            Socket->OnDnsLookupDone = [this](net::TWSocket* s, std::uint16_t e) {
                SocketDnsLookupDone(s, e);
            };
            Socket->SslEnable = false;
            // The engine collects small texts itself (send buffering); what it hands over is a whole
            // command or block that the peer waits for, so it must not wait for an acknowledgement.
            Socket->NoDelay = true;
            Socket->OnSslHandshakeDone = nullptr;
            Socket->MultiThreaded = true;
            Socket->ComponentOptions = net::wsoNoReceiveLoop;
            // The look-up and the connect each take as long as the connection's time-out allows.
            {
                const int seconds =
                    TimeoutSeconds > 0 ? TimeoutSeconds : clsGenProtData::kDefaultTimeoutSeconds;
                const int limitMs = static_cast<int>(std::min<std::int64_t>(seconds * 1000LL, INT32_MAX));
                Socket->LookupLimitMs = limitMs;
                Socket->ConnectLimitMs = limitMs;
            }
            CommandQueue.push_front({cmdConnect, stConnect});
            CommandQueue.push_front({DNSDone, 0});
            SetStatus(UniString(u"Connecting (DNS Lookup)..."), kNoProgress);
            Socket->DnsLookup(Host);
            return;
        }
        case stConnect: {
            if (!Socket) {
                Error = "Socket is NULL.";
                return;
            }
            Socket->Addr = Socket->DnsResult();
            Socket->Proto = "tcp";
            Socket->Port = std::to_string(Port);
            Socket->OnSessionConnected = [this](net::TWSocket* s, std::uint16_t e) {
                SocketSessionConnected(s, e);
            };
            Socket->OnDataAvailable = [this](net::TWSocket* s, std::uint16_t e) {
                SocketDataAvailable(s, e);
            };
            CommandQueue.push_front({cmdConnect, stConnected});
            CommandQueue.push_front({ConnectionDone, 0});
            SetStatus(UniString(u"Connecting..."), kNoProgress);
            const std::string where =
                "There was an error connecting to '" + Host + ":" + std::to_string(Port) + "'; Error: ";
            try {
                Socket->Connect();
            } catch (const std::exception& e) {
                Error = where + ExceptionText(e);
            } catch (...) {
                Error = where + "Unknown error.";
            }
            return;
        }
        case stConnected: {
            IdleTimer.reset();
            try {
                IdleTimer = std::make_unique<clsTimer>();
                IdleTimer->SetCallback(&clsGenProtThread::IdleTimerFired, this);
                IdleTimer->SetInterval(IdleSeconds * 1000);
                IdleTimer->SetEnabled(true);
                IdleIntervalMs.store(IdleSeconds * 1000, std::memory_order_release);
                LastActivityMs.store(MonotonicMilliseconds(), std::memory_order_release);
                IdleTimerArmed.store(true, std::memory_order_release);
            } catch (...) {
                IdleTimer.reset();  // the connection goes on without an idle timer
            }
            CommandQueue.push_front({cmdConnect, stCleanup});
            return;
        }
        case stCleanup:
            if (!pass.Kept.empty()) {
                Error = pass.Kept;
                // The failed connection is torn down by the disconnect command's clean-up.
                CommandQueue.push_front({cmdDisconnect, stCleanup});
            } else if (CommandQueue.empty()) {
                SetStatus(UniString(u"Idle."), 0);
                ResponsePending = true;
            }
            return;
        default:
            return;
    }
}

// ---- cmdDisconnect ----

void clsGenProtThread::Disconnect() {
    clsCommandPass pass(*this, u"Disconnect", kDisconnectStates);
    switch (pass.State) {
        case stStart:
            SetStatus(UniString(u"Disconnecting..."), kNoProgress);
            ResponsePending = false;
            CommandQueue.push_front({cmdDisconnect, stCleanup});
            if (Connected) {
                if (SendBuffering && SendBufferFill > 0) FlushSendBuffer();
            } else {
                WriteDebugLog(dlWarning, u"Disconnect called when not actually connected.");
            }
            return;
        case stCleanup:
            IdleTimer.reset();
            if (!pass.Kept.empty()) Error = pass.Kept;
            if (CommandQueue.empty()) {
                SetStatus(UniString(u"Idle."), 0);
                ResponsePending = true;
                CleanUpConnection();
            }
            return;
        default:
            return;
    }
}

// ---- cmdNegotiateTLS ----

void clsGenProtThread::NegotiateTLS() {
    clsCommandPass pass(*this, u"NegotiateTLS", kNegotiateTLSStates);
    switch (pass.State) {
        case stStart: {
            SetStatus(UniString(u"Negotiating TLS..."), kNoProgress);
            ResponsePending = false;
            if (TLSActive) {
                pass.Debug.Log(dlWarning, u"TLS Already Active.");
                CommandQueue.push_front({cmdNegotiateTLS, stCleanup});
                return;
            }
            if (!Socket) {
                Error = "Socket is NULL.";
                return;
            }
            if (!TLSContext) {
                Error = MakeTLSContext(TLSVerifyPeer, TLSCAFile, &TLSContext);
                if (!Error.empty()) {
                    WriteDebugLogAnsi(dlError, Error);
                    return;
                }
            }
            // A go-ahead that ended on CR: its LF may still be on its way (TCP keeps no line in one
            // piece). It is taken in and dropped here, or it would reach the TLS layer as a stray
            // plain-text byte; any other byte is text that came too early and is judged below.
            if (PendingCR && Connected && Error.empty()) {
                const std::int64_t limitMs =
                    (TimeoutSeconds > 0 ? TimeoutSeconds : clsGenProtData::kDefaultTimeoutSeconds) * 1000LL;
                const bool ended = PumpWhile(
                    [this] { return PendingCR && Connected && Error.empty() && ReceiveLength <= ReceivePos; },
                    limitMs);
                if (!ended && Error.empty()) Error = kLineEndTimedOut;
                if (!Error.empty()) {
                    WriteDebugLogAnsi(dlError, Error);
                    Socket->Close();
                    CommandQueue.push_front({cmdNegotiateTLS, stCleanup});
                    return;
                }
            }
            // Nothing received in plain text may pass for a reply of the secured session: text
            // that followed the server's go-ahead ends the session (what is still inside the socket
            // is dropped by the handshake).
            if (ReceiveLength > ReceivePos || HoldsUnreadReplies() ||
                std::find(EventQueue.begin(), EventQueue.end(), DataReceived) != EventQueue.end()) {
                Error = kPlainTextBeforeTLS;
                WriteDebugLogAnsi(dlError, Error);
                Socket->Close();
                CommandQueue.push_front({cmdNegotiateTLS, stCleanup});
                return;
            }
            ReceivePos = 0;
            ReceiveLength = 0;
            ScannedLength = 0;
            PendingCR = false;
            Socket->SslContext = TLSContext.get();
            Socket->SslEnable = true;
            Socket->OnSslHandshakeDone = [this](net::TWSocket* s, std::uint16_t e, X509* cert,
                                                bool& disconnect) {
                SocketSslHandshakeDone(s, e, cert, disconnect);
            };
            CommandQueue.push_front({cmdNegotiateTLS, stTLSDone});
            CommandQueue.push_front({TLSDone, 0});
            try {
                Socket->StartSslHandshake();
            } catch (const std::exception& e) {
                Error = "There was an error Negotiating SSL/TLS; Error: " + ExceptionText(e);
            } catch (...) {
                Error = "There was an error Negotiating SSL/TLS; Error: Unknown error.";
            }
            return;
        }
        case stTLSDone:
            TLSActive = true;
            CommandQueue.push_front({cmdNegotiateTLS, stCleanup});
            return;
        case stCleanup:
            FinishCommand(pass.Kept);
            return;
        default:
            return;
    }
}

// ---- socket notices ----

void clsGenProtThread::SocketDnsLookupDone(net::TWSocket* sender, std::uint16_t error) {
    if (error != 0) {
        // A host that cannot be a name or an address is named with its reason.
        const std::string refusal = sender != nullptr ? sender->LookupRefusal() : std::string();
        Error = "Could not resolve Host Name to IP Address. " +
                (refusal.empty() ? "WinSock Error: " + SocketErrorText(error) : refusal);
        WriteDebugLogAnsi(dlError, Error);
    }
    if (Socket) Socket->OnDnsLookupDone = nullptr;
    if (ReverseLookupPending) {
        ReverseLookupPending = false;
    } else {
        PostDNSDone();
    }
}

void clsGenProtThread::SocketSessionConnected(net::TWSocket* /*sender*/, std::uint16_t error) {
    if (error != 0) {
        Error = "There was an error connecting to '" + Host + ":" + std::to_string(Port) +
                "'; WinSock Error: " + SocketErrorText(error);
        WriteDebugLogAnsi(dlError, Error);
    } else {
        Connected = true;
    }
    PostConnectionDone();
}

void clsGenProtThread::SocketSslHandshakeDone(net::TWSocket* /*sender*/, std::uint16_t error,
                                              X509* /*peerCert*/, bool& /*disconnect*/) {
    if (error != 0) {
        Error = "There was an error negotiating SSL/TLS. WinSock Error: " + SocketErrorText(error);
        if (net::IsTlsVerifyError(error)) Error += kCertificateHint;
        WriteDebugLogAnsi(dlError, Error);
    }
    PostTLSDone();
}

void clsGenProtThread::SocketDataSent(net::TWSocket* /*sender*/, std::uint16_t error) {
    if (error != 0) {
        // A send that finds the session ended because TLS failed fails for that reason.
        std::string text = TLSFailureText();
        if (text.empty())
            text = "There was an error sending the data. WinSock Error: " + SocketErrorText(error);
        WriteDebugLogAnsi(dlError, text);
        // An error already standing is the cause (a session cut on purpose fails its queued sends).
        if (Error.empty()) Error = text;
    }
    // The handler stays attached: the socket reports every send once, in order, so two sends
    // outstanding each get their report.
    if (Flushing) {
        Flushing = false;
    } else {
        PostDataSent();
    }
}

void clsGenProtThread::SocketSessionClosed(net::TWSocket* /*sender*/, std::uint16_t error) {
    ClosedError = error;
    if (LineMode && !ReceiveBuffer.empty() && ReceiveLength > ReceivePos) {
        // The start of a line whose line end never came: complete it so that it is delivered.
        if (ReceiveBufferSize < ReceiveLength + 2) {
            try {
                ReceiveBuffer.resize(ReceiveBufferSize + kReceiveGrowStep);
                ReceiveBufferSize += kReceiveGrowStep;
            } catch (...) {
            }
        }
        const std::uint32_t room = ReceiveBufferSize - ReceiveLength;
        if (room >= 1) {
            ReceiveBuffer[ReceiveLength++] = '\r';
            if (room >= 2) ReceiveBuffer[ReceiveLength++] = '\n';
            ProcessReceivedData();
        } else {
            WriteDebugLog(
                dlWarning,
                u"Connection was closed in Line Mode, and there is still data in the Receive Buffer, but "
                u"I can't resize the buffer to append a CRLF to process the line.");
        }
    }
    Connected = false;
    PostDisconnectDone();
}

void clsGenProtThread::SocketBgException(net::TWSocket* /*sender*/, const std::exception& e, bool& canClose) {
    NoteOwnFault();
    Error = "A Socket Background Exception was thrown; Error: " + ExceptionText(e);
    WriteDebugLogAnsi(dlError, Error);
    canClose = true;
}

std::string clsGenProtThread::TLSFailureText() const {
    if (Connected || !net::IsTlsError(ClosedError)) return std::string();
    return "The TLS session with the server failed. WinSock Error: " +
           SocketErrorText(static_cast<std::uint16_t>(ClosedError));
}

// ---- clean-up ----

void clsGenProtThread::CleanUpConnection() {
    if (Socket) {
        Socket->Close();
        Socket->WaitForClose();
        Socket.reset();
    }
    TLSContext.reset();
    Host.clear();
    Port = 0;
    TimeoutSeconds = 0;
    ReceivePos = 0;
    ReceiveLength = 0;
    ScannedLength = 0;
    SendBufferFill = 0;
    Flushing = false;
    ReverseLookupPending = false;
    PendingCR = false;
    LocalIP.clear();
    if (LocalIPs) LocalIPs->clear();
    LocalHost.clear();
    LocalHostKnown = false;
    if (LocalHostNames) LocalHostNames->clear();
    TLSActive = false;
    Connected = false;
    ClosedError = 0;
    LineMode = false;
    CommandQueue.clear();
    EventQueue.clear();
}
