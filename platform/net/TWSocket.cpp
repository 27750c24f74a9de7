#include "net/TWSocket.h"
#include "os/Lasting.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>

#include "net/HostNames.h"
#include "net/LocalAddresses.h"
#include "net/TSslContext.h"
#include "net/WSocketErrors.h"
#include "os/Dispatcher.h"
#include "os/Exception.h"
#include "os/ProcessInfo.h"
#include "os/RecordedMutex.h"
#include "os/Thread.h"
#include "os/WriteSignalHold.h"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// How long one sleep of WaitForClose lasts before it looks at its limit again.
constexpr int kWaitSliceMs = 50;

// The TLS layer writes with plain write(), which has no flag against SIGPIPE: its calls run under a
// WriteSignalHold of SIGPIPE, so that a peer gone is an error, not the end of the process.

// The error number of a TLS failure, from the first reason the TLS library queued for it (a fatal
// alert from the server, or the library's own finding); tlsFailed when it queued none. Empties the
// library's error queue.
int TlsFailureCode() {
    int code = tlsFailed;
    while (const unsigned long e = ERR_get_error()) {
        const int reason = ERR_GET_REASON(e);
        if (code == tlsFailed && ERR_GET_LIB(e) == ERR_LIB_SSL && reason > 0 && reason < kTlsLibraryReasons) {
            code = tlsLibraryError + reason;
        }
    }
    return code;
}

// Runs on a helper thread: the first address of host (IPv4 preferred), the name of an address, or
// the official name and aliases of a name.
void Resolve(LookupKind kind, const std::string& text, int& error, std::string& answer,
             std::vector<std::string>& aliases) {
    error = 0;
    answer.clear();
    aliases.clear();
    if (kind == LookupKind::Entry) {
        std::optional<HostEntry> entry;
        try {
            entry = WSocketGetHostByName(text);
        } catch (...) {
            error = wsaNO_RECOVERY;
            return;
        }
        if (!entry) {
            error = wsaHOST_NOT_FOUND;
            return;
        }
        answer = std::move(entry->Name);
        aliases = std::move(entry->Aliases);
        return;
    }
    const bool reverse = kind == LookupKind::Reverse;
    if (reverse) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            length = sizeof *v4;
        } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            length = sizeof *v6;
        } else {
            error = wsaHOST_NOT_FOUND;
            return;
        }
        char host[NI_MAXHOST];
        int rc = getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, nullptr, 0,
                             NI_NAMEREQD);
        if (rc != 0) {
            error = WSocketErrorFromResolver(rc, errno);
            return;
        }
        answer = host;
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(text.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        error = WSocketErrorFromResolver(rc, errno);
        return;
    }
    const addrinfo* pick = nullptr;
    for (const addrinfo* p = found; p; p = p->ai_next) {
        if (p->ai_family == AF_INET) {
            pick = p;
            break;
        }
        if (!pick && p->ai_family == AF_INET6) pick = p;
    }
    char host[NI_MAXHOST];
    if (pick &&
        getnameinfo(pick->ai_addr, pick->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) {
        answer = host;
    } else {
        error = wsaNO_DATA;
    }
    freeaddrinfo(found);
}

// How long a fork waits at most for the look-up helpers that used the system's resolver: its own
// turns of a millisecond's sleep each, so that a spell in which the process did not run at all (a
// stopped process, a machine that lent its processors elsewhere) does not count.
constexpr int kForkWaitsForResolverTurns = 500;

// The helper threads of the name look-ups. Each look-up runs on a thread of its own, so a slow
// resolver holds up nobody else; finished threads are joined when the next one starts. When the
// process (or the plug-in) goes, the ones still waiting for the resolver are left to end on their
// own, never waited for: a socket that went while its look-up ran has kept the plug-in's file mapped
// for them (KeepModuleLoaded).
// The system's resolver takes locks of its own (its configuration's, the interface list's) that a
// fork copies as they are: a child made while a helper held one would wait for it forever at its
// first look-up. A helper may hold one from its entry into the resolver until it has let go of its
// own resolver state after its look-up (ResolverStateRelease), and until its thread has ended. A
// fork therefore waits (and no helper enters meanwhile) until every helper that entered has ended,
// giving up once none has ended for kForkWaitsForResolverTurns of its own turns: one still running
// after that, while the fork's thread itself ran all along, is waiting for a name server, which it
// does holding none of those locks. A fork that gave up on them is the last one they hold up: the
// next waits only for a helper that entered since, or one whose look-up has returned (marked under
// the gate before it lets go of its resolver state, so a fork either waits for it or is made before
// it takes any lock). A helper whose look-up returned while a fork holds the gate waits for the
// fork, holding none of those locks, and the fork does not wait for it. So one stalled look-up holds
// up one fork, never every fork the host makes while it waits. The bound is counted in turns, not
// read from the clock: when the whole process stops for longer than the bound while a helper is
// inside one of those locks, the fork after it still waits for that helper.
// Made as the module loads (and its fork handlers registered), so that no fork comes between a
// first look-up and them.
class LookupThreads {
public:
    // Lasting: a worker left behind may start a look-up while the process's exit runs.
    static LookupThreads& Instance() {
        static os::Lasting<LookupThreads> threads;
        return threads.Get();
    }
    // Throws os::Exception when the system refuses a thread.
    void Start(std::function<void()> job) {
        std::lock_guard<os::Mutex> lock(mutex_);
        for (auto it = running_.begin(); it != running_.end();) {
            if ((*it)->thread->Finished()) {
                (*it)->thread->Join();
                it = running_.erase(it);
            } else {
                ++it;
            }
        }
        auto helper = std::make_unique<Helper>();
        helper->mark = std::make_shared<Mark>();
        helper->thread = std::make_unique<os::Thread>([mark = helper->mark, job = std::move(job)] {
            tMark = mark.get();
            job();
        });
        helper->thread->Start();
        running_.push_back(std::move(helper));
    }
    // Called by a helper just before it calls into the resolver.
    static void EnterResolver() {
        LookupThreads& self = Instance();
        std::lock_guard<os::Mutex> gate(self.gate_);
        ++self.entries_;
        if (tMark != nullptr) tMark->entry.store(self.entries_, std::memory_order_release);
    }
    // Called by a helper as its look-up has returned, before it lets go of its resolver state (which
    // takes the resolver's lock again): once it is through the gate, a fork waits for it even if one
    // gave up on it.
    static void LeaveResolver() {
        // Until it is through the gate it takes none of the resolver's locks: a fork that holds the
        // gate meanwhile does not wait for it (it could not end before the fork lets the gate go).
        if (tMark != nullptr) tMark->leaving.store(true, std::memory_order_release);
        LookupThreads& self = Instance();
        std::lock_guard<os::Mutex> gate(self.gate_);
        if (tMark != nullptr) tMark->returned.store(true, std::memory_order_release);
    }

    LookupThreads() {
        // Registered after the dispatchers' handlers, these run before them at a fork: a helper on
        // its way out posts its answer to a dispatcher.
        os::Dispatcher::HandleForks();
        ::pthread_atfork(&LockForFork, &UnlockAfterFork, &ForgetInChild);
    }
    ~LookupThreads() {
        std::lock_guard<os::Mutex> lock(mutex_);
        for (auto& helper : running_) {
            // One whose look-up returned is joined: left to free itself, it never would.
            if (!helper->thread->Finished() && helper->thread->Abandon()) {
                // The thread frees itself, and its mark with it, when its look-up returns.
                static_cast<void>(helper->thread.release());
            } else {
                helper->thread->Join();
            }
        }
        // Left empty for a fork or a look-up that a thread left behind makes while the exit runs on.
        running_.clear();
    }

private:
    // Set by a helper: as it enters the resolver (under the gate), the count of entries with its own;
    // as its look-up returns, that it is leaving, and once through the gate, that it has returned.
    // Shared with the thread's job, so that it lasts as long as the one of the two that goes last.
    struct Mark {
        std::atomic<std::uint64_t> entry{0};
        std::atomic<bool> leaving{false};
        std::atomic<bool> returned{false};
    };
    struct Helper {
        std::unique_ptr<os::Thread> thread;
        std::shared_ptr<Mark> mark;
    };

    // Joins the helpers that entered the resolver and have ended; how many the fork still waits for.
    // Under mutex_ and gate_.
    std::size_t HelpersToWaitFor() {
        std::size_t waiting = 0;
        for (auto it = running_.begin(); it != running_.end();) {
            Helper& helper = **it;
            const std::uint64_t entry = helper.mark->entry.load(std::memory_order_acquire);
            if (entry == 0) {
                ++it;
            } else if (helper.thread->TryJoin()) {
                it = running_.erase(it);
            } else {
                const bool returned = helper.mark->returned.load(std::memory_order_acquire);
                // One on its way out that is not yet through the gate waits for the fork, holding none
                // of the resolver's locks. One a fork gave up on is waited for again only once its
                // look-up has returned.
                const bool held = helper.mark->leaving.load(std::memory_order_acquire) && !returned;
                if (!held && (entry > gaveUpAt_ || returned || helper.thread->Finished())) ++waiting;
                ++it;
            }
        }
        return waiting;
    }

    // The list is whole across a fork: no thread changes it meanwhile. The gate is shut across it
    // too, once the helpers that entered the resolver have ended (or the wait's bound has passed:
    // kForkWaitsForResolverTurns in which their number did not change).
    static void LockForFork() {
        LookupThreads& self = Instance();
        self.mutex_.lock();
        self.gate_.lock();
        const timespec pause{0, 1000 * 1000};
        std::size_t waiting = self.HelpersToWaitFor();
        for (int idle = 0; waiting != 0;) {
            if (idle == kForkWaitsForResolverTurns) {
                self.gaveUpAt_ = self.entries_;
                return;
            }
            ::nanosleep(&pause, nullptr);
            const std::size_t left = self.HelpersToWaitFor();
            // A change restarts the count: one that ended (others may have been queued behind it),
            // or one given up on whose look-up returned and is ending now.
            idle = left != waiting ? 0 : idle + 1;
            waiting = left;
        }
    }
    static void UnlockAfterFork() {
        LookupThreads& self = Instance();
        self.gate_.unlock();
        self.mutex_.unlock();
    }
    // A child made by fork has none of the parent's helpers: they are forgotten, never joined.
    static void ForgetInChild() {
        LookupThreads& self = Instance();
        for (auto& helper : self.running_) static_cast<void>(helper->thread.release());
        self.running_.clear();
        self.gate_.unlock();
        self.mutex_.unlock();
    }

    // The calling helper's mark.
    static thread_local Mark* tMark;

    os::Mutex mutex_;
    std::list<std::unique_ptr<Helper>> running_;  // guarded by mutex_
    os::Mutex gate_;  // held by a fork; taken by a helper entering the resolver
    // Guarded by gate_: the helpers' entries into the resolver so far, and their count when a fork
    // last gave up waiting for those that had entered (each of them was running then).
    std::uint64_t entries_ = 0;
    std::uint64_t gaveUpAt_ = 0;
};

thread_local LookupThreads::Mark* LookupThreads::tMark = nullptr;

// The system's resolver keeps a state for each thread that used it (its name servers, their sockets,
// a hold on its configuration), which it lets go of as the thread ends, under the lock on its
// configuration. It leaves that state looking used, though, and the thread's stack goes to the next
// thread started: whatever that thread is (the host's, or one of ours that no fork waits for), it
// takes the same lock again as it ends, and a fork made meanwhile copies it held. So a helper lets go
// of it itself once it has marked its look-up returned (every fork waits for it from then on), and
// ends as a thread that never used the resolver.
class ResolverStateRelease {
public:
    ResolverStateRelease() = default;
    ResolverStateRelease(const ResolverStateRelease&) = delete;
    ResolverStateRelease& operator=(const ResolverStateRelease&) = delete;
    ~ResolverStateRelease() {
        LookupThreads::LeaveResolver();
        if (_res.nscount == 0) return;  // never set up on this thread's stack
        res_nclose(&_res);
        _res.nscount = 0;
        _res.options = 0;  // set up afresh by a later use
    }
};

const bool gLookupThreadsAtLoad = (LookupThreads::Instance(), true);

void KeepHelpersMapped() {
    os::ProcessInfo::KeepModuleLoaded(reinterpret_cast<const void*>(&Resolve));
}

}  // namespace

TWSocket::TWSocket() : dispatcher_(os::Dispatcher::Current()), alive_(std::make_shared<int>(0)) {}

TWSocket::~TWSocket() {
    // A look-up still with the resolver ends on its helper thread after this socket: the code that
    // thread returns into stays mapped, whatever unloads the plug-in meanwhile.
    if ((lookupPending_ && lookupTimer_) || lookupOrphaned_) KeepHelpersMapped();
    alive_.reset();
    if (lookupTimer_) dispatcher_->KillTimer(lookupTimer_);
    CutConnection();
}

// ---- notices ----

void TWSocket::PostNotice(std::function<void()> notice) {
    std::weak_ptr<int> alive = alive_;
    dispatcher_->Post([alive, notice = std::move(notice)] {
        if (!alive.expired()) notice();
    });
}

void TWSocket::BackgroundException(const std::exception& e) {
    bool canClose = true;
    if (OnBgException) {
        try {
            BgExceptionNotify handler = OnBgException;
            handler(this, e, canClose);
        } catch (...) {
            // A failing report of a failure ends here.
        }
    }
    if (!canClose) return;
    // The handler that failed may fail again on every notice, so the session is not left to end
    // at the peer's pace: the end of the stream goes out and the session ends now.
    if (state_ == State::Connected || state_ == State::Closing) {
        if (!endSent_ && !tlsHandshaking_ && !tlsBroken_ && fd_ >= 0) SendEndOfStream();
    }
    EndSession(wsaECONNABORTED);
}

bool TWSocket::Deliver(const Notify& handler, int error) {
    if (!handler) return true;
    std::weak_ptr<int> alive = alive_;
    Notify call = handler;  // the handler may replace itself
    try {
        call(this, static_cast<std::uint16_t>(error));
    } catch (const std::exception& e) {
        if (alive.expired()) return false;
        BackgroundException(e);
    } catch (...) {
        if (alive.expired()) return false;
        BackgroundException(os::Exception("Unknown exception."));
    }
    return !alive.expired();
}

// ---- name look-up ----

void TWSocket::DnsLookup(const std::string& host) {
    // The host as users write it: an address in brackets, a name in Unicode, a name with its root's
    // trailing dot.
    HostName name;
    std::string problem = ReadHostName(host, name);
    lookupName_ = name.Peer;
    const int refusal = problem.empty() ? 0 : wsaELOOP;
    StartLookup(LookupKind::Forward, name.Lookup, refusal);
    lookupRefusal_ = std::move(problem);
}

void TWSocket::ReverseDnsLookup(const std::string& address) {
    StartLookup(LookupKind::Reverse, address);
}

void TWSocket::HostEntryLookup(const std::string& name) {
    StartLookup(LookupKind::Entry, name);
}

void TWSocket::StartLookup(LookupKind kind, const std::string& text, int refusal) {
    const bool reverse = kind != LookupKind::Forward;
    const unsigned serial = ++lookupSerial_;
    lookupRefusal_.clear();
    dnsResult_.clear();
    dnsAliases_.clear();
    lookupPending_ = true;
    lookupKind_ = kind;
    if (lookupTimer_) dispatcher_->KillTimer(lookupTimer_);
    lookupTimer_ = 0;

    if (refusal != 0) {
        PostNotice([this, serial, refusal] { FinishLookup(serial, refusal, "", {}); });
        return;
    }
    if (!reverse && IsNumericAddress(text)) {
        PostNotice([this, serial, text] { FinishLookup(serial, 0, text, {}); });
        return;
    }
    if (text.empty()) {
        PostNotice([this, serial] { FinishLookup(serial, wsaHOST_NOT_FOUND, "", {}); });
        return;
    }
    lookupTimer_ = dispatcher_->SetTimer(LookupLimitMs, [this, serial] {
        lookupTimer_ = 0;
        // The helper goes on waiting for the resolver after this answer.
        lookupOrphaned_ = true;
        FinishLookup(serial, wsaTRY_AGAIN, "", {});
    });
    // The resolver blocks, so it runs on a helper thread that posts its answer back. The helper
    // holds only the dispatcher and a weak reference to this socket.
    std::weak_ptr<int> alive = alive_;
    std::shared_ptr<os::Dispatcher> dispatcher = dispatcher_;
    try {
        LookupThreads::Instance().Start([kind, text, serial, alive, dispatcher, self = this] {
            int error = 0;
            std::string answer;
            std::vector<std::string> aliases;
            LookupThreads::EnterResolver();
            {
                ResolverStateRelease release;
                Resolve(kind, text, error, answer, aliases);
            }
            dispatcher->Post([=] {
                if (!alive.expired()) self->FinishLookup(serial, error, answer, aliases);
            });
        });
    } catch (const os::Exception&) {
        PostNotice([this, serial] { FinishLookup(serial, wsaNO_RECOVERY, "", {}); });
    }
}

void TWSocket::FinishLookup(unsigned serial, int error, const std::string& answer,
                            const std::vector<std::string>& aliases) {
    if (serial != lookupSerial_ || !lookupPending_) return;  // replaced or already timed out
    lookupPending_ = false;
    if (lookupTimer_) dispatcher_->KillTimer(lookupTimer_);
    lookupTimer_ = 0;
    dnsResult_ = error ? std::string() : answer;
    if (!error) dnsAliases_ = aliases;
    if (lookupKind_ == LookupKind::Forward) forwardAnswer_ = dnsResult_;
    Deliver(OnDnsLookupDone, error);
}

// ---- connection ----

void TWSocket::SetState(State next) {
    state_ = next;
}

void TWSocket::Connect() {
    if (state_ != State::Closed || closeNoticePending_) {
        throw os::Exception("Connect: the socket is already in use.");
    }
    std::string proto = Proto;
    std::transform(proto.begin(), proto.end(), proto.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (proto != "tcp") throw os::Exception("Connect: only the tcp protocol is supported.");
    int port = 0;
    auto [end, ec] = std::from_chars(Port.data(), Port.data() + Port.size(), port);
    if (ec != std::errc() || end != Port.data() + Port.size() || port < 1 || port > 65535) {
        throw os::Exception("Connect: invalid port '" + Port + "'.");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(Addr.c_str(), Port.c_str(), &hints, &found) != 0 || !found) {
        throw os::Exception("Connect: invalid address '" + Addr + "'.");
    }
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int err = errno;
        freeaddrinfo(found);
        throw os::Exception("Connect: could not create a socket: " +
                            WSocketErrorDesc(WSocketErrorFromErrno(err)));
    }
    if (NoDelay) {
        // A refusal leaves the delay on: slower, never wrong.
        const int on = 1;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    int rc = connect(fd, found->ai_addr, found->ai_addrlen);
    int err = rc == 0 ? 0 : errno;
    freeaddrinfo(found);

    fd_ = fd;
    peerName_ = TlsPeerName();  // later look-ups (the reverse one of the local address) leave it
    lastError_ = 0;
    inbox_.clear();
    inboxPos_ = 0;
    peerEnded_ = false;
    closeRequested_ = false;
    endSent_ = false;
    closeNoticePending_ = false;
    watch_ = dispatcher_->Watch(fd_, 0, [this](short revents) { OnReady(revents); });

    if (rc == 0) {
        SetState(State::Connected);
        UpdateWatch();
        PostNotice([this] { Deliver(OnSessionConnected, 0); });
    } else if (err == EINPROGRESS) {
        SetState(State::Connecting);
        UpdateWatch();
        connectTimer_ = dispatcher_->SetTimer(ConnectLimitMs, [this] {
            connectTimer_ = 0;
            if (state_ == State::Connecting) FailConnect(wsaETIMEDOUT);
        });
    } else {
        SetState(State::Connecting);
        const int code = WSocketErrorFromErrno(err);
        PostNotice([this, code] {
            if (state_ == State::Connecting) FailConnect(code);
        });
    }
}

void TWSocket::FailConnect(int error) {
    CutConnection();
    SetState(State::Closed);
    Deliver(OnSessionConnected, error);
}

void TWSocket::UpdateWatch() {
    if (!watch_) return;
    short events = 0;
    if (tlsBroken_) {
        events = 0;
    } else if (state_ == State::Connecting) {
        events = POLLOUT;
    } else if (state_ == State::Connected || state_ == State::Closing) {
        if ((!HasUnread() && !peerEnded_ && !redeliveryPosted_) || tlsWriteWantsRead_) events |= POLLIN;
        if (tlsWantsWrite_ || (!tlsHandshaking_ && !outbox_.empty() && !tlsWriteWantsRead_))
            events |= POLLOUT;
        if (tlsHandshaking_) events |= POLLIN;
    }
    dispatcher_->SetWatchEvents(watch_, events);
}

void TWSocket::OnReady(short revents) {
    if (state_ == State::Connecting) {
        int soError = 0;
        socklen_t length = sizeof soError;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
        if (soError == 0 && !(revents & (POLLERR | POLLHUP))) {
            if (connectTimer_) dispatcher_->KillTimer(connectTimer_);
            connectTimer_ = 0;
            SetState(State::Connected);
            UpdateWatch();
            Deliver(OnSessionConnected, 0);
        } else {
            FailConnect(soError ? WSocketErrorFromErrno(soError) : wsaECONNREFUSED);
        }
        return;
    }
    if ((state_ != State::Connected && state_ != State::Closing) || tlsBroken_) return;
    std::weak_ptr<int> alive = alive_;
    if (tlsHandshaking_) {
        ContinueHandshake();
        if (alive.expired() || state_ == State::Closed) return;
    } else {
        if ((revents & POLLOUT) || (tlsWriteWantsRead_ && (revents & POLLIN))) FlushOutbox();
        if (state_ == State::Closed) return;
        if (revents & (POLLIN | POLLHUP | POLLERR)) ReadReady();
        if (alive.expired() || state_ == State::Closed) return;
    }
    UpdateWatch();
}

// ---- reception ----

bool TWSocket::HasUnread() const {
    if (inboxPos_ < inbox_.size()) return true;
    return ssl_ && tlsActive_ && SSL_pending(ssl_) > 0;
}

TWSocket::ReadResult TWSocket::FillInbox(int& error) {
    error = 0;
    inbox_.resize(kReadChunk);
    inboxPos_ = 0;
    ssize_t count;
    if (ssl_ && tlsActive_) {
        os::WriteSignalHold guard(SIGPIPE);
        ERR_clear_error();
        int n = SSL_read(ssl_, inbox_.data(), static_cast<int>(inbox_.size()));
        if (n > 0) {
            count = n;
        } else {
            inbox_.clear();
            switch (SSL_get_error(ssl_, n)) {
                case SSL_ERROR_WANT_READ:
                    return ReadResult::WouldBlock;
                case SSL_ERROR_WANT_WRITE:
                    tlsWantsWrite_ = true;
                    return ReadResult::WouldBlock;
                case SSL_ERROR_ZERO_RETURN:
                    return ReadResult::End;
                case SSL_ERROR_SYSCALL:
                    if (errno == EAGAIN) return ReadResult::WouldBlock;
                    error = errno ? WSocketErrorFromErrno(errno) : 0;
                    ERR_clear_error();
                    return error ? ReadResult::Failed : ReadResult::End;
                default:
                    error = TlsFailureCode();
                    return ReadResult::Failed;
            }
        }
    } else {
        count = recv(fd_, inbox_.data(), inbox_.size(), 0);
        if (count == 0) {
            inbox_.clear();
            return ReadResult::End;
        }
        if (count < 0) {
            const int err = errno;
            inbox_.clear();
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return ReadResult::WouldBlock;
            error = WSocketErrorFromErrno(err);
            return ReadResult::Failed;
        }
    }
    inbox_.resize(static_cast<std::size_t>(count));
    return ReadResult::Data;
}

void TWSocket::ReadReady() {
    if (!HasUnread()) {
        int error = 0;
        switch (FillInbox(error)) {
            case ReadResult::Data:
                break;
            case ReadResult::WouldBlock:
                return;
            case ReadResult::End:
                peerEnded_ = true;
                EndSession(0);
                return;
            case ReadResult::Failed:
                EndSession(error);
                return;
        }
    }
    DeliverDataAvailable();
}

void TWSocket::DeliverDataAvailable() {
    if (!Deliver(OnDataAvailable, 0)) return;
    if (state_ != State::Connected && state_ != State::Closing) return;
    if (HasUnread()) {
        ScheduleRedelivery();
    } else if (peerEnded_) {
        EndSession(0);  // the handler read up to the end of the stream
        return;
    }
    UpdateWatch();
}

void TWSocket::ScheduleRedelivery() {
    if (redeliveryPosted_) return;
    redeliveryPosted_ = true;
    PostNotice([this] {
        redeliveryPosted_ = false;
        if (state_ != State::Connected && state_ != State::Closing) return;
        if (HasUnread()) {
            DeliverDataAvailable();
        } else if (peerEnded_) {
            EndSession(0);
        } else {
            UpdateWatch();
        }
    });
}

int TWSocket::Receive(void* buffer, int size) {
    if (size <= 0) return 0;
    if (state_ == State::Closed && inboxPos_ < inbox_.size()) {
        // What the peer sent before a failed send ended the session (KeepLastWords).
        const std::size_t count = std::min(static_cast<std::size_t>(size), inbox_.size() - inboxPos_);
        std::memcpy(buffer, inbox_.data() + inboxPos_, count);
        inboxPos_ += count;
        lastError_ = 0;
        return static_cast<int>(count);
    }
    if (state_ != State::Connected && state_ != State::Closing) {
        lastError_ = wsaENOTCONN;
        return -1;
    }
    if (tlsHandshaking_ || tlsBroken_) {
        lastError_ = tlsBroken_ ? tlsFailed : wsaEWOULDBLOCK;
        return -1;
    }
    if (inboxPos_ >= inbox_.size()) {
        if (peerEnded_) {
            lastError_ = 0;
            return 0;
        }
        int error = 0;
        switch (FillInbox(error)) {
            case ReadResult::Data:
                break;
            case ReadResult::WouldBlock:
                lastError_ = wsaEWOULDBLOCK;
                return -1;
            case ReadResult::End:
                // The session's end is reported once this notice has returned.
                peerEnded_ = true;
                lastError_ = 0;
                return 0;
            case ReadResult::Failed:
                lastError_ = error;
                PostNotice([this, error] { EndSession(error); });
                return -1;
        }
    }
    const std::size_t count = std::min(static_cast<std::size_t>(size), inbox_.size() - inboxPos_);
    std::memcpy(buffer, inbox_.data() + inboxPos_, count);
    inboxPos_ += count;
    lastError_ = 0;
    return static_cast<int>(count);
}

// ---- sending ----

int TWSocket::Send(const void* data, int size) {
    if (size < 0) size = 0;
    if ((state_ != State::Connected && state_ != State::Closing) || closeRequested_) {
        const int code = closeRequested_ && state_ != State::Closed ? wsaESHUTDOWN : wsaENOTCONN;
        lastError_ = code;
        PostNotice([this, code] { Deliver(OnDataSent, code); });
        return -1;
    }
    lastError_ = 0;
    const char* bytes = static_cast<const char*>(data);
    std::size_t taken = 0;
    if (outbox_.empty() && !ssl_ && !tlsBroken_) {
        // Plain and nothing queued before: the system takes the bytes straight from the caller, and
        // only what it does not take now is copied to wait for the socket.
        while (taken < static_cast<std::size_t>(size)) {
            const ssize_t n = send(fd_, bytes + taken, static_cast<std::size_t>(size) - taken, MSG_NOSIGNAL);
            if (n <= 0) break;  // full, or an error that the queued send reports
            taken += static_cast<std::size_t>(n);
        }
        if (taken == static_cast<std::size_t>(size)) {
            PostNotice([this] { Deliver(OnDataSent, 0); });
            return size;
        }
    }
    outbox_.push_back({std::string(bytes + taken, static_cast<std::size_t>(size) - taken), 0});
    if (!tlsHandshaking_) FlushOutbox();
    if (state_ != State::Closed) UpdateWatch();
    return size;
}

void TWSocket::FlushOutbox() {
    if (tlsHandshaking_ || tlsBroken_) return;
    tlsWantsWrite_ = false;
    tlsWriteWantsRead_ = false;
    while (!outbox_.empty()) {
        OutEntry& entry = outbox_.front();
        while (entry.offset < entry.bytes.size()) {
            const char* from = entry.bytes.data() + entry.offset;
            const std::size_t left = entry.bytes.size() - entry.offset;
            if (ssl_ && tlsActive_) {
                os::WriteSignalHold guard(SIGPIPE);
                ERR_clear_error();
                const int chunk = static_cast<int>(std::min<std::size_t>(left, 1 << 20));
                int n = SSL_write(ssl_, from, chunk);
                if (n > 0) {
                    entry.offset += static_cast<std::size_t>(n);
                    continue;
                }
                int sslError = SSL_get_error(ssl_, n);
                if (sslError == SSL_ERROR_WANT_WRITE) {
                    tlsWantsWrite_ = true;
                    return;
                }
                if (sslError == SSL_ERROR_WANT_READ) {
                    tlsWriteWantsRead_ = true;  // retried when the socket has data
                    return;
                }
                const int code =
                    sslError == SSL_ERROR_SYSCALL && errno ? WSocketErrorFromErrno(errno) : TlsFailureCode();
                ERR_clear_error();
                // A fatal alert that the server sent before it went says why better than the write.
                const int alert = KeepLastWords();
                EndSession(alert ? alert : code);
                return;
            }
            ssize_t n = send(fd_, from, left, MSG_NOSIGNAL);
            if (n > 0) {
                entry.offset += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            const int code = WSocketErrorFromErrno(n < 0 ? errno : EPIPE);
            KeepLastWords();
            EndSession(code);
            return;
        }
        outbox_.pop_front();
        PostNotice([this] { Deliver(OnDataSent, 0); });
    }
    if (closeRequested_ && !endSent_) SendEndOfStream();
}

// ---- TLS ----

std::string TWSocket::TlsPeerName() const {
    if (!lookupName_.empty() && !forwardAnswer_.empty() && forwardAnswer_ == Addr) return lookupName_;
    return Addr;
}

void TWSocket::StartSslHandshake() {
    if (state_ != State::Connected) throw os::Exception("StartSslHandshake: the socket is not connected.");
    if (!SslEnable || !SslContext)
        throw os::Exception("StartSslHandshake: TLS is not enabled on the socket.");
    if (ssl_) throw os::Exception("StartSslHandshake: TLS has already started.");

    // Nothing received in plain before this point may be read as if it had come over TLS.
    inbox_.clear();
    inboxPos_ = 0;
    char scrap[4096];
    for (;;) {
        ssize_t n = recv(fd_, scrap, sizeof scrap, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) peerEnded_ = true;
        break;
    }

    ssl_ = SSL_new(SslContext->Handle());
    if (!ssl_) {
        ERR_clear_error();
        throw os::Exception("StartSslHandshake: could not create a TLS session.");
    }
    SSL_set_fd(ssl_, fd_);
    SSL_set_connect_state(ssl_);
    const std::string& name = peerName_;
    if (IsNumericAddress(name)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), name.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_, name.c_str());
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl_, name.c_str());
    }
    tlsHandshaking_ = true;
    ContinueHandshake();
    if (state_ != State::Closed) UpdateWatch();
}

void TWSocket::ContinueHandshake() {
    os::WriteSignalHold guard(SIGPIPE);
    ERR_clear_error();
    int rc = SSL_connect(ssl_);
    if (rc == 1) {
        tlsHandshaking_ = false;
        tlsActive_ = true;
        tlsWantsWrite_ = false;
        PostNotice([this] { HandshakeFinished(0); });
        FlushOutbox();  // sends queued while the handshake ran
        if (state_ != State::Closed && HasUnread()) ScheduleRedelivery();
        return;
    }
    int sslError = SSL_get_error(ssl_, rc);
    if (sslError == SSL_ERROR_WANT_READ) {
        tlsWantsWrite_ = false;
        return;
    }
    if (sslError == SSL_ERROR_WANT_WRITE) {
        tlsWantsWrite_ = true;
        return;
    }
    // The chain's verdict is the reason only where it counts: a context that accepts any certificate
    // still records it, though it failed nothing.
    const long verify =
        (SSL_get_verify_mode(ssl_) & SSL_VERIFY_PEER) != 0 ? SSL_get_verify_result(ssl_) : X509_V_OK;
    int code = TlsFailureCode();
    if (verify != X509_V_OK && verify > 0 && verify < 1000) code = tlsVerifyFailed + static_cast<int>(verify);
    tlsHandshaking_ = false;
    tlsWantsWrite_ = false;
    tlsBroken_ = true;
    // The session cannot go on; it ends right after the handshake notice.
    PostNotice([this, code] { HandshakeFinished(code); });
}

void TWSocket::HandshakeFinished(int error) {
    bool disconnect = error != 0;
    std::weak_ptr<int> alive = alive_;
    if (OnSslHandshakeDone) {
        X509* peer = error == 0 && ssl_ ? SSL_get0_peer_certificate(ssl_) : nullptr;
        HandshakeNotify call = OnSslHandshakeDone;
        try {
            call(this, static_cast<std::uint16_t>(error), peer, disconnect);
        } catch (const std::exception& e) {
            if (alive.expired()) return;
            BackgroundException(e);
        } catch (...) {
            if (alive.expired()) return;
            BackgroundException(os::Exception("Unknown exception."));
        }
        if (alive.expired()) return;
    }
    if (error != 0) {
        EndSession(error);
    } else if (disconnect) {
        Close();
    }
}

// ---- closing ----

void TWSocket::Close() {
    switch (state_) {
        case State::Closed:
            return;
        case State::Closing: {
            // A close already under way keeps its course, but a lower CloseLimitMs set since
            // counts from now: a session that must end at once is not left to the first limit.
            const auto due = Clock::now() + std::chrono::milliseconds(std::max(CloseLimitMs, 0));
            if (closeTimer_ && due < closeDue_) {
                dispatcher_->KillTimer(closeTimer_);
                ArmCloseTimer();
            }
            return;
        }
        case State::Connecting:
            EndSession(wsaECONNABORTED);
            return;
        case State::Connected:
            break;
    }
    closeRequested_ = true;
    SetState(State::Closing);
    ArmCloseTimer();
    if (tlsHandshaking_) {
        EndSession(wsaECONNABORTED);
        return;
    }
    if (outbox_.empty()) SendEndOfStream();
    if (state_ != State::Closed) UpdateWatch();
}

void TWSocket::ArmCloseTimer() {
    const int limitMs = std::max(CloseLimitMs, 0);
    closeDue_ = Clock::now() + std::chrono::milliseconds(limitMs);
    closeTimer_ = dispatcher_->SetTimer(limitMs, [this] {
        closeTimer_ = 0;
        EndSession(wsaETIMEDOUT);
    });
}

void TWSocket::SendEndOfStream() {
    endSent_ = true;
    if (ssl_ && tlsActive_) {
        os::WriteSignalHold guard(SIGPIPE);
        ERR_clear_error();
        SSL_shutdown(ssl_);  // the close_notify; the peer's answer is read like any data
        ERR_clear_error();
    }
    shutdown(fd_, SHUT_WR);
}

int TWSocket::KeepLastWords() {
    if (fd_ < 0 || tlsHandshaking_ || tlsBroken_ || (ssl_ && !tlsActive_)) return 0;
    int alert = 0;
    // The unread rest first, then what the system still holds, up to kLastWordsLimit bytes.
    std::vector<char> kept(inbox_.begin() + static_cast<std::ptrdiff_t>(std::min(inboxPos_, inbox_.size())),
                           inbox_.end());
    char chunk[4096];
    while (kept.size() < kLastWordsLimit) {
        const std::size_t want = std::min(sizeof chunk, kLastWordsLimit - kept.size());
        ssize_t n;
        if (ssl_) {
            os::WriteSignalHold guard(SIGPIPE);
            ERR_clear_error();
            n = SSL_read(ssl_, chunk, static_cast<int>(want));
            if (n <= 0 && SSL_get_error(ssl_, static_cast<int>(n)) == SSL_ERROR_SSL) {
                const int code = TlsFailureCode();
                if (code >= tlsLibraryError + 1000) alert = code;
            }
            ERR_clear_error();
        } else {
            n = recv(fd_, chunk, want, MSG_DONTWAIT);
        }
        if (n <= 0) break;
        kept.insert(kept.end(), chunk, chunk + n);
    }
    inbox_ = std::move(kept);
    inboxPos_ = 0;
    return alert;
}

void TWSocket::CutConnection() {
    if (connectTimer_) dispatcher_->KillTimer(connectTimer_);
    if (closeTimer_) dispatcher_->KillTimer(closeTimer_);
    connectTimer_ = closeTimer_ = 0;
    if (watch_) dispatcher_->Unwatch(watch_);
    watch_ = 0;
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    tlsHandshaking_ = tlsActive_ = tlsWantsWrite_ = tlsWriteWantsRead_ = tlsBroken_ = false;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void TWSocket::EndSession(int error) {
    if (state_ == State::Closed) return;
    const bool hadSession = state_ != State::Connecting;
    CutConnection();
    SetState(State::Closed);
    // Every send still queued gets its one notice, in order, before the session's end.
    const int sendError = error ? error : wsaECONNRESET;
    for (std::size_t i = 0; i < outbox_.size(); ++i) {
        PostNotice([this, sendError] { Deliver(OnDataSent, sendError); });
    }
    outbox_.clear();
    if (!hadSession) {
        // A connect cut short still gets its one report.
        closeNoticePending_ = false;
        PostNotice([this, error] { Deliver(OnSessionConnected, error); });
        return;
    }
    closeNoticePending_ = true;
    PostNotice([this, error] {
        // Data before the end: what a failed send kept of the peer's last words is read first.
        while (inboxPos_ < inbox_.size()) {
            const std::size_t before = inboxPos_;
            if (!Deliver(OnDataAvailable, 0)) return;
            if (inboxPos_ == before) break;  // the handler reads no more
        }
        closeNoticePending_ = false;
        Deliver(OnSessionClosed, error);
    });
}

bool TWSocket::WaitForClose(int limitMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs < 0 ? 0 : limitMs);
    std::weak_ptr<int> alive = alive_;
    auto done = [&] { return alive.expired() || (state_ == State::Closed && !closeNoticePending_); };
    while (!done()) {
        dispatcher_->PumpAll();
        if (done()) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            EndSession(wsaETIMEDOUT);
            // Deliver what the cut produced, within a bounded number of passes.
            for (int pass = 0; pass < 100 && !done(); ++pass) dispatcher_->PumpAll();
            return false;
        }
        dispatcher_->WaitForInput(static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
    }
    return true;
}

std::string TWSocket::GetXAddr() const {
    if (fd_ < 0) return "error";
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return "error";
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
        return "error";
    }
    return host;
}

}  // namespace net
