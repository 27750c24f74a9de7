#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <mutex>

#include "files/clsFuncDebug.h"
#include "message/TStringList.h"
#include "os/Thread.h"
#include "protocol/GenProtTypes.h"
#include "protocol/clsGenProtData.h"
#include "text/DateTime.h"
#include "text/UniString.h"
#include "text/clsMultiVar.h"

namespace net {
class TWSocket;
enum class LookupKind;
class TSslContext;
}  // namespace net
namespace os {
class WakeEvent;
}  // namespace os

typedef struct x509_st X509;

class clsGenProt;
class clsTimer;

// The keys of a status record (a clsMultiVar): the status line, a second text the message-sending
// commands carry along, and the percentage (absent when there is none).
inline constexpr char16_t kStatusTextKey[] = u"Text";
inline constexpr char16_t kStatusDetailKey[] = u"Detail";
inline constexpr char16_t kStatusProgressKey[] = u"Progress";
// The progress of a status report that shows none.
inline constexpr int kNoProgress = 101;

// The text of an exception for error texts: its class name, ": " and its message.
std::string ExceptionText(const std::exception& e);

// The worker of a protocol connection: one thread per controller that owns the socket, the TLS
// context, the idle timer, the receive and send buffers and two queues. Its run loop exchanges
// messages with the controller through the controller's mailbox, handles the pending work of its
// own thread's dispatcher (the socket's notices arrive that way) and drives a queue of command
// state machines: each entry names a command and the state it runs next, or an event to wait
// for. Socket notices only change fields and append events to EventQueue; a wait at the front of
// CommandQueue is satisfied from there at the next step of the queue engine.
//
// Rules every command state machine follows (the engine's and those of protocols built on it):
// open a debug scope named after the command; keep Error aside and empty it; with an empty queue
// set "Command Queue is Empty." and return; take the front entry (state 0 counts as stCleanup,
// an unknown state does nothing more); log the state's line from the command's state table at
// dlInfo (clsCommandPass does these steps, through EnterState); stStart clears
// ResponsePending; a step that continues after an event pushes at the FRONT first {command, next
// state} and then {event, 0}, then starts the operation; work for other commands is appended at
// the BACK in running order with the own next step behind it; a failing step sets Error and
// returns (the engine drops the leading waits and runs the front command's stCleanup); stCleanup
// puts a non-empty kept error back, releases what the command holds and, with the queue empty,
// reports "Idle." with progress 0 and sets ResponsePending.
//
// Threads: the object is made, started, woken (WakeThread), aborted (Abort) and destroyed on the
// controller's thread; everything else runs on the worker's own thread. The owner must end the
// run loop (msgShutdown or Abort) and call Join before deleting the object; a subclass's
// destructor calls Join first too, so that no virtual operation runs on a half-destroyed object.
class clsGenProtThread : public os::Thread {
public:
    // How long an idle worker sleeps before it looks at its mailbox again.
    static constexpr int kIdleSleepMs = 5000;
    // Seconds without traffic before the idle timer fires.
    static constexpr int kIdleSeconds = 15;
    // How long a worker whose mailbox lock was busy waits before it tries the lock again.
    static constexpr int kLockRetryMs = 1;
    // The run loop's turns between two looks at the sockets and timers when no wait or send looked.
    static constexpr unsigned kTurnsPerLook = 8;
    // The size of one read from the socket.
    static constexpr unsigned kReadSize = 1024;
    // The step by which the receive buffer grows.
    static constexpr unsigned kReceiveGrowStep = 1024;

    // A worker of owner (not owned; may be null for a worker driven by hand), created not
    // started. Throws os::Exception when the wake event cannot be made.
    explicit clsGenProtThread(clsGenProt* owner);
    // Joins the run loop, then frees the socket, TLS context, idle timer, buffers and lists.
    ~clsGenProtThread() override;

    // Signals WakeEvent. Controller's thread.
    void WakeThread();
    // Controller's thread, when it leaves a worker behind that did not end in time: from its return
    // on, the worker never touches the controller again (its reports, answers and transcript lines
    // go nowhere, and a message it was sending counts as cancelled). Waits only for the worker's
    // short uses of Owner.
    void DetachOwner();
    // Worker's thread: the user cancelled the request being worked on, or the controller left this
    // worker behind (clsGenProt::RequestCancelled).
    bool RequestCancelled();
    // Worker's thread: the server took the request; false when it was cancelled first or the
    // controller is gone (clsGenProt::ServerTookRequest).
    bool ServerTookRequest();
    // Worker's thread: the request's end is going out (clsGenProt::RequestHandedOver).
    void RequestHandedOver();
    // Worker's thread: a fault of this side ends the request (clsGenProt::NoteOwnFault).
    void NoteOwnFault();
    // Worker's thread: the server's complete reply to the request's end refused it
    // (clsGenProt::RequestRefused).
    void RequestRefused();

    // ---- virtual operations; protocols override 3 to 8 ----

    // 2. The run loop.
    void Execute() override;
    // 3. Called on the worker's thread when the connection's idle timer has fired; does nothing.
    virtual void OnIdleTimeout();
    // The monotonic milliseconds by which the run loop must take a step again even when nothing
    // arrives (the time-out of a wait); 0 when none. The loop sleeps on its input until then. 0 here.
    virtual std::int64_t NextDeadlineMs();
    // 4. Called with each received line (without its line end); may change the line and clear
    //    logIt (preset true). Does nothing.
    virtual void ReceivedNewLine(std::string& line, bool& logIt);
    // 5. Writes the answer to a queued request into the mailbox (lock held): ThreadError = Error,
    //    ResponseCode = msgConnect, Responded. request is the request object of the message being
    //    answered, or null when the controller has given up on it.
    virtual void ReportToController(clsGenProtData* request);
    // 6. Takes a posted message (lock held). Errors: "Data is NULL." (answered at once),
    //    "Unhandled Thread Message." (false; no answer).
    virtual bool HandleControllerMessage(int code, clsGenProtData* request);
    // 7. One step of the queue engine; false when the front command is not the engine's.
    virtual bool ProcessCommandQueue();
    // 8. The command queue is not empty.
    virtual bool IsBusy();
    // 9. Whether the protocol holds received text that no command has taken yet (a reply still
    //    open, or complete and unread). NegotiateTLS refuses to start over it. False here.
    virtual bool HoldsUnreadReplies();

    // ---- events (worker's thread): log the event's name at dlInfo and append it ----
    void PostDNSDone();
    void PostConnectionDone();
    void PostTLSDone();
    void PostDataSent();
    void PostDataReceived();
    void PostDisconnectDone();

    // ---- the engine's commands (Connect, Disconnect, NegotiateTLS) ----
    void Connect();
    void Disconnect();
    void NegotiateTLS();
    // The error of a send whose bytes the peer did not take within the connection's time-out.
    static const char* const kSendTimedOut;
    // The error of a TLS negotiation that finds anything received in plain text and not yet taken
    // (bytes of an unfinished line, an unread reply, a data-received notice): the session ends
    // rather than let text from before the handshake pass for a secured reply.
    static const char* const kPlainTextBeforeTLS;
    // The error of a TLS negotiation whose go-ahead line ended on CR and whose next byte did not come
    // within the connection's time-out.
    static const char* const kLineEndTimedOut;
    // Appended to the error of a handshake that refused the server's certificate: the two settings
    // that reach a server with a private certificate.
    static const char* const kCertificateHint;
    // The bytes a CA file may hold at most.
    static constexpr std::int64_t kMaxCAFileBytes = 4 << 20;
    // The error of a session that ended because TLS failed (the socket reported a TLS error number
    // at its end): "The TLS session with the server failed. WinSock Error: " + the number + "; " +
    // its description, which names the server's alert or the TLS library's reason. "" when the
    // session is open or ended otherwise.
    std::string TLSFailureText() const;
    // Closes and frees the socket (waiting for its close), frees the TLS context, resets every
    // per-connection field and empties both queues. Keeps the buffers, SendBuffering, IdleTimer,
    // Error, IdleSeconds and Owner.
    void CleanUpConnection();

    // ---- socket notices ----
    void SocketDnsLookupDone(net::TWSocket* sender, std::uint16_t error);
    void SocketSessionConnected(net::TWSocket* sender, std::uint16_t error);
    void SocketSslHandshakeDone(net::TWSocket* sender, std::uint16_t error, X509* peerCert, bool& disconnect);
    void SocketDataSent(net::TWSocket* sender, std::uint16_t error);
    void SocketSessionClosed(net::TWSocket* sender, std::uint16_t error);
    void SocketBgException(net::TWSocket* sender, const std::exception& e, bool& canClose);
    void SocketDataAvailable(net::TWSocket* sender, std::uint16_t error);

    // ---- lines ----

    // Cuts the unprocessed received bytes into lines at CR, LF or CR LF and hands each to
    // ReceivedNewLine, logging "> " + line (transcript and dlInfo, or dlFull only when the hook
    // cleared logIt). An unterminated rest waits at the start of the buffer.
    void ProcessReceivedData();
    // Appends text to the controller's transcript when there is one.
    void AddToTranscript(const std::string& text);
    // Sends text (buffered when SendBuffering is on and it fits), logging "< " + text without
    // its line end, or "< [CENSORED]" with censor. A direct send pushes a wait for DataSent at
    // the front of CommandQueue. Afterwards Error is empty or holds "Not Connected." (TLSFailureText
    // when the session ended because TLS failed), "Socket is NULL.", "Nothing to Send." or the
    // socket's send error.
    void SendData(const std::string& text, bool logIt, bool censor);
    // SendData with CR LF appended when appendCRLF.
    void SendLine(const std::string& text, bool appendCRLF, bool logIt, bool censor);
    // Sends lines that each already end in CR LF as SendLine would send each of them without its
    // line end, with logging off: every line goes to the debug log at dlFull when that is wanted,
    // none to the transcript. With buffering on they are sent together: into the send buffer when
    // they fit, else, once the buffer is flushed, straight from the caller's memory when they are
    // at least half a buffer. Error as for SendData.
    void SendLines(std::string_view lines);
    // Turns send buffering on with a buffer of size bytes (0 turns it off); buffered bytes are
    // flushed first when the size changes.
    void EnableSendBuffering(std::uint32_t size);
    // Flushes and frees the send buffer and turns buffering off.
    void DisableSendBuffering();
    // Sends the buffered bytes and waits until they have left (or the session ended, or
    // TimeoutSeconds passed).
    void FlushSendBuffer();
    // The idle timer's call-back (timer-queue thread): disables the timer, records the time-out
    // and wakes the worker, which calls OnIdleTimeout on its own thread.
    static void IdleTimerFired(clsTimer* timer, void* data);
    // Restarts the idle timer's countdown: records the time of this activity, drops a time-out
    // that the worker has not acted on yet (it fell inside a send that was still going out), and
    // arms the timer when it is not armed (an armed timer waits out the rest from that time when it
    // fires); exceptions are swallowed.
    void ResetIdleTimer();

    // ---- status ----

    // Reports a text and a progress (above 100: none) to the controller, unless it is unchanged
    // and younger than half the time-out, or the mailbox lock is busy.
    void SetStatus(const UniString& text, int progress);
    // Reports a ready-made record (keys Text, Detail, Progress) by the same rules.
    void SetStatusRecord(const clsMultiVar& record);
    // With the mailbox lock held (the run loop, before it answers): puts a report that found the lock
    // busy into the mailbox, so that the last status always reaches the controller no later than the
    // answer. True when the controller asked to be woken by status.
    bool HandOverUnsentStatus();

    // ---- local address and host name ----

    // The local address of the connection, or the machine's first non-loopback address; "" when
    // none.
    std::string GetLocalIP();
    // The local host name: by reverse look-up of the connection's local address, else (over
    // loopback, or not connected) the machine's name; "" when none. Each look-up waits at most
    // OwnNameLimitMs (a third of the time-out when that is less); what a connected look-up found,
    // a name or nothing, is kept for the connection.
    std::string GetLocalHost();
    // Runs one look-up for the machine's own name (a reverse one of an address, or a name's host
    // entry, whose aliases go to *aliases) on a socket of its own, pumping until it is answered or
    // its limit has passed; the name found, "" when none came.
    std::string OwnNameLookup(net::LookupKind kind, const std::string& text,
                              std::vector<std::string>* aliases);
    // Fills LocalIPs when it is empty.
    void GetLocalIPList();
    // Fills LocalHostNames (official name, then aliases) when it is empty.
    void GetLocalHostList();

    // ---- fields; the worker thread's own unless noted ----
    std::unique_ptr<net::TWSocket> Socket;
    std::unique_ptr<net::TSslContext> TLSContext;
    std::unique_ptr<os::WakeEvent> WakeEvent;  // made by the constructor; any thread may Set it
    std::unique_ptr<clsTimer> IdleTimer;
    bool Flushing = false;
    bool ReverseLookupPending = false;
    std::vector<char> ReceiveBuffer;  // ReceiveBufferSize bytes once data arrived
    std::vector<char> TempRcvBuffer;  // kReadSize bytes once data arrived
    std::vector<char> SendBuffer;     // SendBufferSize bytes while buffering is on
    std::uint32_t ReceivePos = 0;
    std::uint32_t ReceiveLength = 0;
    std::uint32_t ReceiveBufferSize = 0;
    std::uint32_t SendBufferSize = 0;
    std::uint32_t SendBufferFill = 0;
    bool PendingCR = false;
    bool TLSActive = false;
    // The TLS settings of the connection, from its request: verify the server's certificate (off:
    // any certificate is accepted), and a file of CA certificates in PEM to trust besides the
    // system's ("" for none; an 8-bit path in any form the file layer reads).
    bool TLSVerifyPeer = true;
    std::string TLSCAFile;
    // How the socket reported the end of the session: 0 in order (or not ended), else its error.
    int ClosedError = 0;
    bool SendBuffering = false;
    std::string LocalIP;
    std::string LocalHost;
    // GetLocalHost has looked on this connection: LocalHost is its answer, also when empty.
    bool LocalHostKnown = false;
    // The longest wait for a look-up of the machine's own name; tests may shorten it.
    static constexpr std::int64_t kOwnNameLimitMs = 5000;
    std::int64_t OwnNameLimitMs = kOwnNameLimitMs;
    std::unique_ptr<TStringList> LocalIPs;
    std::unique_ptr<TStringList> LocalHostNames;
    clsMultiVar LastStatus;                      // the latest report
    bool StatusUnsent = false;                   // LastStatus has not reached the controller yet
    std::int64_t LastStatusTime = kNeverCopied;  // monotonic seconds of the last copy
    // The controller; null once it has left this worker behind (DetachOwner). The worker's thread
    // reads and uses it only while it holds OwnerLock, for a few steps that never wait.
    clsGenProt* Owner;
    std::recursive_mutex OwnerLock;
    std::string Error;  // the current error; sent as ThreadError with each answer
    std::string Host;
    int Port = 0;
    int TimeoutSeconds = clsGenProtData::kDefaultTimeoutSeconds;
    int IdleSeconds = kIdleSeconds;  // tests may shorten it
    bool Running = true;
    bool ResponsePending = false;
    bool Connected = false;
    bool LineMode = false;
    deqCommandDeque CommandQueue;
    deqIntDeque EventQueue;
    std::atomic<bool> Abort{false};   // set by the controller
    int IdleSleepMs = kIdleSleepMs;   // tests may shorten it; set before Start
    std::uint32_t RequestSerial = 0;  // number of the message whose answer is due
    // While the worker waits for a reply that may take longer than the controller's usual wait (the
    // monotonic milliseconds by which it gives up on it; 0 otherwise). Copied into the mailbox with
    // every pass, so that the controller keeps waiting for the answer at least that long.
    std::int64_t AnswerDueMs = 0;
    // The AnswerDueMs last copied into the mailbox: until a change has been copied, the run loop
    // does not sleep. A copy lower than this one tells the controller that a wait ended; until it
    // is made, the queue runs no further step.
    std::int64_t PublishedAnswerDueMs = 0;

    // The clock of the status pacing, in seconds; tests may replace it before Start.
    std::int64_t (*StatusClock)() = nullptr;

    // The longest unterminated line the receive path holds; a longer one is dropped with an
    // error, so a peer cannot make the buffer grow without end.
    static constexpr std::uint32_t kMaxLineBytes = 1024 * 1024;

protected:
    static constexpr std::int64_t kNeverCopied = std::numeric_limits<std::int64_t>::min() / 2;

    // The entry of a command state machine (the rules above): keeps Error in *keptError and
    // empties it; with an empty queue sets "Command Queue is Empty." and returns false; otherwise
    // takes the front entry off the queue and gives its state in *state (0 becomes stCleanup).
    // With keptError null, Error is left alone, also when the queue is empty (a command the
    // controller does not see, such as a keep-alive).
    bool TakeCommand(std::string* keptError, int* state);
    // The one place where a command enters its next state: takes the front entry (TakeCommand, with
    // its rules for keptError) and logs the state's line from the command's table through scope at
    // dlInfo. False when the queue was empty or the state is not in states (the entry is gone and
    // nothing more runs).
    bool EnterState(clsFuncDebug& scope, std::span<const stcStateName> states, std::string* keptError,
                    int* state);

    // One pass of a command state machine: the debug scope named after the command, open for the
    // whole pass, then EnterState. State is 0 when there is nothing to run. With keepsError false,
    // Error is left alone (see TakeCommand).
    class clsCommandPass {
    public:
        clsCommandPass(clsGenProtThread& worker, const char16_t* command,
                       std::span<const stcStateName> states, bool keepsError = true);

        clsFuncDebug Debug;
        std::string Kept;  // the error kept aside at entry
        int State = 0;
    };

    // A command's cleanup tail: a non-empty kept error goes back into Error; with the queue
    // empty, reports "Idle." with progress 0 and sets ResponsePending.
    void FinishCommand(const std::string& keptError);

    // Answers the message being taken at once (lock held): ResponseCode = code, Responded.
    void AnswerNow(int code);
    // Waits for socket work while cond() holds: pumps this thread's dispatcher, sleeping until input
    // or WakeEvent between pumps (a wake taken here is given back when the wait ends); ends early
    // after limitMs (negative: no limit) or when Abort is set. False when it ended for a reason
    // other than cond() becoming false.
    template <typename Cond>
    bool PumpWhile(Cond cond, std::int64_t limitMs);

private:
    // One pump pass; when nothing was pending, sleeps up to waitMs for input or WakeEvent. True
    // when WakeEvent was taken. Used by PumpWhile.
    bool PumpSlice(int waitMs);
    // Signals WakeEvent again after a wait inside a command took it.
    void RestoreWake();
    // Runs the pending idle time-out on this thread.
    void CheckIdleTimeout();
    // Grows ReceiveBuffer so that needed bytes fit, in kReceiveGrowStep steps; false when the
    // memory cannot be had.
    bool GrowReceiveBuffer(std::uint32_t needed);
    // Hands SendBuffer's bytes to the socket and waits for their data-sent notice.
    void SendBufferedBytes();
    // The same for count bytes at bytes, which the socket may read until the call returns.
    void SendBytesAndWait(const char* bytes, std::uint32_t count);
    // SendData of text, with CR LF behind it when appendCRLF; the bytes go straight into the send
    // buffer when they fit.
    void SendBytes(std::string_view text, bool appendCRLF, bool logIt, bool censor);
    // Writes the sent-text line to the transcript (logIt) and the debug log; builds it only when
    // one of them takes it.
    void LogSentText(std::string_view text, bool appendedCRLF, bool logIt, bool censor);
    // Whole seconds of the status pacing clock.
    std::int64_t StatusNow() const;
    // The period of the status pacing: half the time-out (30 when it is not above 0).
    int StatusPeriod() const;
    // Copies LastStatus to the controller under a tried lock; false when the lock was busy.
    bool CopyStatusToController();
    // With the mailbox lock held: puts LastStatus into the mailbox with its time (the one place a
    // status record crosses to the controller); true when the controller asked to be woken by status.
    bool PutStatusIntoMailbox();
    // PutStatusIntoMailbox, then releases the lock and wakes the controller when it asked for it.
    void HandStatusOver();

    // Frees the per-connection objects on the worker's own thread when its run loop ends.
    void ReleaseConnectionObjects();

    std::atomic<bool> IdleTimedOut{false};
    // The idle timer's shared state: whether it is armed, the monotonic milliseconds of the last
    // traffic and the quiet time that fires it. The worker writes the time; the call-back reads it.
    std::atomic<bool> IdleTimerArmed{false};
    std::atomic<std::int64_t> LastActivityMs{0};
    std::atomic<std::int32_t> IdleIntervalMs{kIdleSeconds * 1000};
    // Bytes at the start of ReceiveBuffer already searched for a line end without finding one, so
    // that a long unfinished line is not searched again with every read.
    std::uint32_t ScannedLength = 0;
};

template <typename Cond>
bool clsGenProtThread::PumpWhile(Cond cond, std::int64_t limitMs) {
    const std::int64_t start = MonotonicMilliseconds();
    bool woken = false;
    bool done = true;
    while (cond()) {
        if (Abort.load(std::memory_order_acquire)) {
            done = false;
            break;
        }
        std::int64_t waitMs = IdleSleepMs;
        if (limitMs >= 0) {
            const std::int64_t left = limitMs - (MonotonicMilliseconds() - start);
            if (left < 0) {
                done = false;
                break;
            }
            waitMs = std::min<std::int64_t>(waitMs, left + 1);
        }
        if (PumpSlice(static_cast<int>(waitMs))) woken = true;
    }
    // The run loop reads its mailbox and the idle time-out when it is woken: hand the wake back.
    if (woken) RestoreWake();
    return done;
}
