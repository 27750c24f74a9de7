#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct x509_st X509;

namespace os {
class Dispatcher;
}

namespace net {

// What a name look-up asks: a name's address, an address's name, a name's host entry.
enum class LookupKind { Forward, Reverse, Entry };

class TSslContext;

// Options of a socket. This socket always reports available data once per notice and again while
// unread data remain, which is what wsoNoReceiveLoop asks for.
enum TWSocketOption : unsigned {
    wsoNoReceiveLoop = 1,
};

// A non-blocking TCP client socket with optional TLS, driven by the dispatcher of the thread that
// made it. Every notice (the On... handlers) runs on that thread inside one of its pumps, never
// inside a call of this class. An exception thrown by a handler becomes a background exception;
// when OnBgException leaves its can-close flag set (the default), the session ends at once
// (error 10053) and its closed notice follows.
// Every call belongs to the owning thread.
//
// Notices: a name look-up is done; the session is connected (or failed); the TLS handshake is done
// (or failed); data are available (again while unread data remain, also data held inside the TLS
// layer, and always before the session is reported closed); a send's data have left (exactly one
// notice per Send call, in call order, with an error code when the session ended first); the
// session is closed (with an error code when it did not end in order: a TLS session that failed
// gives 13000 + the TLS library's reason, which names a fatal alert of the server); a background
// exception.
class TWSocket {
public:
    using Notify = std::function<void(TWSocket* sender, std::uint16_t error)>;
    using HandshakeNotify =
        std::function<void(TWSocket* sender, std::uint16_t error, X509* peerCert, bool& disconnect)>;
    using BgExceptionNotify = std::function<void(TWSocket* sender, const std::exception& e, bool& canClose)>;

    // Limits every operation keeps; tests may shorten them through the properties below.
    static constexpr int kConnectLimitMs = 30000;
    static constexpr int kLookupLimitMs = 30000;
    static constexpr int kCloseLimitMs = 10000;
    // How much one read from the network takes in.
    static constexpr std::size_t kReadChunk = 16384;
    // How much of what the peer sent before a failed send ended the session is kept to be read.
    static constexpr std::size_t kLastWordsLimit = 65536;

    // A socket owned by the calling thread. Throws os::Exception when that thread's dispatcher
    // cannot be made.
    TWSocket();
    // Closes at once without notices; notices still queued are dropped.
    ~TWSocket();
    TWSocket(const TWSocket&) = delete;
    TWSocket& operator=(const TWSocket&) = delete;

    // Properties.
    std::string Addr;                   // remote address, a numeric IPv4 or IPv6 text
    std::string Port;                   // remote port as decimal text
    std::string Proto = "tcp";          // only "tcp"
    bool MultiThreaded = false;         // always the case here: notices go to the owning thread
    unsigned ComponentOptions = 0;      // TWSocketOption flags; this socket always acts as wsoNoReceiveLoop
    bool SslEnable = false;             // StartSslHandshake needs it
    bool NoDelay = false;               // Connect turns the Nagle delay off: every send goes at once
    TSslContext* SslContext = nullptr;  // not owned
    int ConnectLimitMs = kConnectLimitMs;
    int LookupLimitMs = kLookupLimitMs;
    int CloseLimitMs = kCloseLimitMs;

    // Notices.
    Notify OnDnsLookupDone;
    Notify OnSessionConnected;
    HandshakeNotify OnSslHandshakeDone;
    Notify OnDataAvailable;
    Notify OnDataSent;
    Notify OnSessionClosed;
    BgExceptionNotify OnBgException;

    // Starts a forward look-up of host on a helper thread; OnDnsLookupDone reports it, with
    // DnsResult the first address (IPv4 preferred) as text. The host is read as ReadHostName reads
    // it ("[address]", an internationalised name as its A-label; one that cannot be read reports
    // 10062). A numeric address completes without the resolver, still through a notice. A look-up not
    // answered within LookupLimitMs reports 11002. A new look-up replaces one still running.
    void DnsLookup(const std::string& host);
    // Starts a reverse look-up of a numeric address; DnsResult becomes the name found ("" when
    // none, with the error in the notice).
    void ReverseDnsLookup(const std::string& address);
    // Starts a look-up of a name's entry (its official name and aliases) as the system's host
    // database gives it, files before DNS; DnsResult becomes the official name, DnsAliases the
    // aliases (both empty when none, with the error in the notice). Bounded as the others.
    void HostEntryLookup(const std::string& name);
    // The answer of the last look-up; emptied when one starts.
    const std::string& DnsResult() const noexcept { return dnsResult_; }
    // Why the last forward look-up refused its host without asking the resolver (ReadHostName's
    // reason); "" when it did not.
    const std::string& LookupRefusal() const noexcept { return lookupRefusal_; }
    // The aliases the last HostEntryLookup found; emptied when a look-up starts.
    const std::vector<std::string>& DnsAliases() const noexcept { return dnsAliases_; }

    // Starts connecting to Addr and Port; OnSessionConnected reports the outcome (10060 when
    // ConnectLimitMs passes first). Throws os::Exception when it cannot start: the socket is in use
    // (connecting, connected, or its last session's closed notice not yet delivered),
    // the protocol is not "tcp", the address is not numeric or the port is not 1 to 65535.
    void Connect();
    // Turns the connected session into a TLS client session with SslContext: the server's chain
    // and its name are verified (the host given to the last forward DnsLookup before Connect, in
    // ReadHostName's peer form, when Addr is its answer, else Addr; an address is checked as an
    // address), and a name goes out as SNI. Received bytes not yet read are discarded first.
    // OnSslHandshakeDone reports the outcome; a failed handshake (error 12000, 12000 + the verification
    // result, or 13000 + the TLS library's reason, which names a fatal alert of the server) ends the session.
    // Throws os::Exception when not connected, SslEnable is off, there is no context or TLS has already
    // started.
    void StartSslHandshake();

    // Reads up to size received bytes. Returns the count; 0 at the end of the stream (LastError 0);
    // -1 with LastError 10035 when nothing is waiting, or another error.
    int Receive(void* buffer, int size);
    // Queues the bytes for sending and writes what the network takes now. Returns size, or -1 with
    // LastError when the session is not open; either way one OnDataSent notice follows. When a send
    // fails because the peer closed or reset the connection, what the peer had already sent (up to
    // kLastWordsLimit bytes; a server's refusal, say) stays readable: it is delivered as available
    // data, and Receive returns it, before the closed notice.
    int Send(const void* data, int size);
    int SendStr(const std::string& text) { return Send(text.data(), static_cast<int>(text.size())); }

    // Graceful close: queued bytes go out, then the TLS close_notify and the end of the stream;
    // data the peer still sends are delivered until it ends its side, then OnSessionClosed. After
    // CloseLimitMs the session is cut (error 10060). A socket still connecting is cut at once.
    // Called again while closing, only a CloseLimitMs lowered since changes anything: the session
    // is then cut that long from now, when that comes before the first limit.
    void Close();
    // Pumps this thread's dispatcher until the session is closed and its notice delivered, at most
    // limitMs; when that passes the session is cut and the notice delivered. True when it closed
    // within the limit. Returns at once for a socket that has no session.
    bool WaitForClose(int limitMs = kCloseLimitMs);

    // The last error of Receive or Send, in the socket numbering.
    int LastError() const noexcept { return lastError_; }
    // The local address of the session as text; "error" when there is none.
    std::string GetXAddr() const;
    // A session is connected (possibly closing).
    bool IsConnected() const noexcept { return state_ == State::Connected || state_ == State::Closing; }
    // The system's descriptor of the connection; -1 when there is none. Owning thread.
    int HSocket() const noexcept { return fd_; }

private:
    enum class State { Closed, Connecting, Connected, Closing };
    enum class ReadResult { Data, WouldBlock, End, Failed };
    struct OutEntry {
        std::string bytes;
        std::size_t offset;
    };

    // refusal: an error the look-up reports at once, through the notice, without asking the resolver.
    void StartLookup(LookupKind kind, const std::string& text, int refusal = 0);
    void FinishLookup(unsigned serial, int error, const std::string& answer,
                      const std::vector<std::string>& aliases);
    void SetState(State next);
    void PostNotice(std::function<void()> notice);
    bool Deliver(const Notify& handler, int error);
    void BackgroundException(const std::exception& e);
    void OnReady(short revents);
    void UpdateWatch();
    void FailConnect(int error);
    void ContinueHandshake();
    void HandshakeFinished(int error);
    ReadResult FillInbox(int& error);
    void ReadReady();
    void DeliverDataAvailable();
    void ScheduleRedelivery();
    bool HasUnread() const;
    void FlushOutbox();
    void ArmCloseTimer();
    void SendEndOfStream();
    void EndSession(int error);
    // Before a failed send cuts the session: moves what the peer already sent into the inbox. Returns
    // the error number of a fatal TLS alert found among it, 0 when there was none.
    int KeepLastWords();
    void CutConnection();
    std::string TlsPeerName() const;

    std::shared_ptr<os::Dispatcher> dispatcher_;
    std::shared_ptr<int> alive_;  // posted notices hold a weak copy
    State state_ = State::Closed;
    int fd_ = -1;
    int watch_ = 0;
    int connectTimer_ = 0;
    int closeTimer_ = 0;
    std::chrono::steady_clock::time_point closeDue_;  // when closeTimer_ cuts the session
    int lookupTimer_ = 0;
    int lastError_ = 0;

    std::string dnsResult_;
    std::vector<std::string> dnsAliases_;
    std::string lookupName_;                       // host of the last forward look-up
    std::string lookupRefusal_;                    // why that look-up refused its host; ""
    std::string forwardAnswer_;                    // answer of the last forward look-up
    LookupKind lookupKind_ = LookupKind::Forward;  // of the running look-up
    std::string peerName_;                         // the name the TLS session verifies, fixed at Connect
    unsigned lookupSerial_ = 0;
    bool lookupPending_ = false;
    bool lookupOrphaned_ = false;  // a look-up timed out while its helper still waits for the resolver

    std::vector<char> inbox_;  // received bytes not yet read, from inboxPos_
    std::size_t inboxPos_ = 0;
    bool peerEnded_ = false;
    bool redeliveryPosted_ = false;

    std::deque<OutEntry> outbox_;
    bool closeRequested_ = false;
    bool endSent_ = false;
    bool closeNoticePending_ = false;

    SSL* ssl_ = nullptr;
    bool tlsHandshaking_ = false;
    bool tlsActive_ = false;
    bool tlsWantsWrite_ = false;      // the TLS layer waits for the socket to take data
    bool tlsWriteWantsRead_ = false;  // a TLS write waits for data from the peer
    bool tlsBroken_ = false;          // the handshake failed; the session ends after its notice
};

}  // namespace net
