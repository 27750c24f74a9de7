#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "message/TStringList.h"
#include "os/RecordedMutex.h"
#include "protocol/GenProtTypes.h"
#include "protocol/clsGenProtData.h"
#include "text/clsMultiVar.h"

namespace os {
class ProcessLock;
class WakeEvent;
}  // namespace os

class clsGenProtThread;

// How a request cycle ended, beside its failure text: the controller decides by this, never by
// the text.
enum enumRequestOutcome {
    roAnswered = 0,  // the worker answered without an error
    roRefused,       // the worker answered with its error (ThreadError)
    roNotPosted,     // the request never reached the mailbox (no worker, or the lock was not had)
    roAnswerMissed,  // the answer never came or was out of step: the worker may still be on it
};

// The controller side of a client-protocol connection. It lives on the caller's thread (the host's
// thread), owns one worker thread (clsGenProtThread) that does all network work, and talks to it
// through a mailbox: the fields below marked "mailbox", which both threads touch only while
// holding VarLock. A request takes the lock (waiting at most VarLockWaitMs), posts a message code
// and an optional request object, releases the lock, wakes the worker and then waits for the
// answer, handling the caller's pending work and forwarding status records to the status window,
// until the worker answers or 2 x TimeoutSeconds pass without a status update.
//
// After each operation the caller reads LastError (empty on success) and Warning. Start-up and
// connect-type requests fail into LastError; shut-down and disconnect-type requests leave only
// Warning. Failures of a request are its name, ": " and the reason, e.g.
// "Connect: Timed Out waiting for Thread to Respond.".
//
// Every operation belongs to the controller's thread, one request at a time, except
// ThreadCrashed (the worker's thread) and the mailbox accesses of the worker.
class clsGenProt {
public:
    // How long a request waits for the mailbox lock before it gives up.
    static constexpr int kVarLockWaitMs = 30000;
    // The controller's time-out; the wait for an answer gives up after twice this many seconds
    // without a status update.
    static constexpr int kDefaultTimeoutSeconds = 30;
    // How long one idle pass of the wait for an answer blocks for input before it looks again
    // when it has no answer event to sleep on.
    static constexpr int kWaitSliceMs = 20;
    // The longest sleep of the wait for an answer on its answer event (the worker signals every
    // answer, status and crash): it looks at its time-out and its abort check at least this often.
    static constexpr int kAnswerWaitMs = 1000;
    // While the status window is shown, the longest sleep of the wait for an answer: the window is
    // given a pass of its toolkit at least this often, so that it is drawn and answers the user.
    static constexpr int kStatusPassMs = 50;
    // How long the wait for an answer waits before it tries a mailbox lock the worker held.
    static constexpr int kLockRetryMs = 1;
    // How long the wait for an answer goes on past the moment by which the worker said it would
    // give up on its wait (WorkerAnswerDueMs), for its own answer to arrive.
    static constexpr int kAnswerDueGraceMs = 5000;
    // With the user's time-out of the session set (SessionTimeoutSeconds): how long past it, with
    // no status update and no wait of the worker's in sight, the wait for an answer still goes on.
    static constexpr int kSessionTimeoutGraceMs = 2000;
    // How long releasing the worker waits for its run loop to end once it was told to (a shut-down
    // answer or Abort); a worker that has not ended by then is left behind, never waited for.
    static constexpr int kReleaseWaitMs = 1500;

    clsGenProt();
    // Shuts a running worker down (ShutdownProtocol), then frees the transcript.
    virtual ~clsGenProt();
    clsGenProt(const clsGenProt&) = delete;
    clsGenProt& operator=(const clsGenProt&) = delete;

    // ---- virtual operations; protocols override them ----

    // Makes the worker for this controller, not yet started, and stores it in Thread; when that
    // fails Thread stays null and LastError = "Could not allocate memory for Protocol Thread." (memory
    // ran out) or "Could not create the Protocol Thread: " + the reason (an event's descriptor, ...).
    virtual void CreateProtocolThread();
    // A new request object; null with LastError = "Could not allocate memory for Protocol Data."
    // when it cannot be made.
    virtual clsGenProtData* CreateProtocolData();
    // Polled by every pass of the wait for an answer; true ends the wait at once. True when the
    // user asked the shown status window to stop.
    virtual bool AbortWaitRequested();
    // Opens a connection to host:port (name look-up, TCP connect). True when the worker reports
    // success. Errors: "Protocol is not running.", "Already Connected.", "Connect: " + reason.
    virtual bool Connect(const std::string& host, int port, int timeoutSeconds);
    // Closes the connection. Problems go to Warning: "Protocol is not running.",
    // "Disconnect: " + reason. The worker is asked even when it says it is not connected.
    virtual void Disconnect();

    // ---- the engine ----

    // Makes and starts the worker. Already started: true with the warning "StartupProtocol
    // called when the Protocol is already started.". Errors in LastError: those of
    // CreateProtocolThread, "Could not create Protocol Variable Lock; WinError: " + reason,
    // "StartupProtocol: " + reason.
    bool StartupProtocol();
    // Stops and frees the worker and the mailbox lock. Problems go to Warning:
    // "ShutdownProtocol: Thread is NULL.", "ShutdownProtocol: " + reason; a worker that did not
    // answer cleanly is aborted, then freed.
    void ShutdownProtocol();
    // A worker is running. A worker that crashed is forgotten first (see ThreadCrashed).
    bool IsProtocolStarted();
    // 1 connected, 0 not connected (also without a worker), -1 unknown (the lock was not taken
    // within VarLockWaitMs). Leaves LastError as it found it.
    int GetConnectionState();

    // Takes the mailbox lock, waiting at most VarLockWaitMs. Errors in LastError: "Timed out
    // trying to talk to Thread.", "WaitForSingleObject returned an unknown value: " + number.
    bool GrabVarLock();
    // Releases the mailbox lock held by the calling thread.
    void ReleaseVarLock();
    // Tries the mailbox lock without waiting; an abandoned lock counts as taken.
    bool TryVarLock();
    // Waits for the worker's answer to the posted message. True when it answered; the caller
    // then holds the lock. Gives up after 2 x TimeoutSeconds without a status update or the end of
    // a wait of the worker's (WorkerWaitEndedMs), but never before kAnswerDueGraceMs past the
    // worker's WorkerAnswerDueMs. Errors in LastError: "Timed Out waiting for Thread to Respond.",
    // "The Protocol Thread has Crashed.", or empty when the worker went or the wait was aborted.
    bool WaitForControllerSignal();
    // Forwards a pending status record to the status window when it is shown. With force, the
    // record is forwarded even when it did not change; a forced update that finds the lock taken
    // stays pending for the next call.
    void UpdateStatusWindow(bool force);

    // One request cycle: posts messageCode with data (may be null, stays the caller's), waits
    // for the answer and checks that it carries expectedAnswer and no worker error. True on
    // success; otherwise *failure = op + ": " + the reason (each request's own wording).
    // *outcome (when given) says how it ended. A request given up on is detached from the mailbox
    // before the call returns, so a late answer never reaches data.
    bool RunRequestCycle(const char* op, int messageCode, clsGenProtData* data, int expectedAnswer,
                         std::string* failure, enumRequestOutcome* outcome = nullptr);
    // The user's cancel of the posted request and the server's taking it (its reply to the end of a
    // message) exclude each other: whichever comes first holds. Controller: true when the request is
    // (now) cancelled, false once the server took it.
    bool CancelRequest();
    // Worker: the server took the request; false when it was cancelled first (the answer is given).
    bool ServerTookRequest();
    // Worker: the user cancelled the posted request (a message is then never ended).
    bool RequestCancelled() const;
    // Controller, after the request's answer: whether the server took it, whatever failed afterwards.
    bool RequestTaken() const { return RequestFate.load(std::memory_order_acquire) == rfTaken; }
    // Worker: the request is going out whole (a message's last line is being sent); only the server's
    // answer tells from now on whether it was taken.
    void RequestHandedOver() { HandedOver.store(true, std::memory_order_release); }
    // Worker or controller: a fault of this side (an exception, a crash of the worker) ended the request.
    void NoteOwnFault() { OwnFault.store(true, std::memory_order_release); }
    // Worker: the server answered the request's end with a complete reply that does not take it.
    void RequestRefused() { Refused.store(true, std::memory_order_release); }
    // Controller, after the request's answer: its end went out, and the server's answer to it was not
    // read (the connection was lost, the reply was cut short, the wait timed out or was cancelled) or a
    // fault of this side ended it, so the server may have taken it.
    bool RequestOutcomeUnsure() const {
        return !RequestTaken() && HandedOver.load(std::memory_order_acquire) &&
               (OwnFault.load(std::memory_order_acquire) || !Refused.load(std::memory_order_acquire));
    }
    // Frees a request object after its request ended. An object that could not be detached
    // from the mailbox (the lock was never obtained) is kept alive instead, so the worker
    // never writes into freed memory.
    void FreeRequestData(clsGenProtData* data);

    // Called on the worker's thread when an exception escapes its run loop. Only records the
    // crash and wakes the controller; the controller forgets the worker and its lock on its own
    // thread at its next operation or wait pass, with LastError "The Protocol Thread has
    // Crashed.", or kThreadOutOfMemory when the exception was a failed allocation.
    void ThreadCrashed(bool outOfMemory = false);
    // The error of a worker that ended because memory ran out.
    static const char* const kThreadOutOfMemory;
    // The error of a request in a child process forked while a worker ran: the worker and its
    // connection stayed in the parent.
    static const char* const kForkedChildError;

    // Appends one line to the transcript when it exists. Any thread.
    void AddTranscriptLine(const std::string& line);
    // A copy of the transcript lines (empty when there is none). Any thread.
    TStringList GetTranscript() const;
    // Makes the transcript when there is none and empties it. Any thread.
    void ResetTranscript();

    // ---- mailbox (guarded by VarLock) ----
    bool CommandPosted = false;             // a message waits for the worker
    bool Responded = false;                 // the worker answered the last message
    bool Connected = false;                 // the worker's connected flag, refreshed every pass
    bool Busy = false;                      // the worker's IsBusy, refreshed every pass
    int CommandCode = 0;                    // the posted message; the worker sets it back to 0
    int ResponseCode = 0;                   // the code of the answer
    clsGenProtData* CommandData = nullptr;  // the posted request object, or null; not owned here
    std::string ThreadError;                // the worker's error with an answer; empty = success
    bool StatusChanged = false;             // the worker put a new record into Status
    // The controller shows status as it comes, so each new record wakes it; otherwise the record
    // waits for the next answer or look (the time-out restarts either way).
    bool StatusWakes = true;
    // When the worker put the latest record (monotonic milliseconds; 0: not known): the time-out
    // restarts from then, however late the controller looks.
    std::int64_t StatusAtMs = 0;
    clsMultiVar Status;                     // the latest status record of the worker
    std::uint32_t CommandSerial = 0;        // number of the posted message
    std::uint32_t ResponseSerial = 0;       // number of the message the answer belongs to
    std::int64_t WorkerAnswerDueMs = 0;     // the worker's AnswerDueMs, refreshed every pass
    // When the worker last copied a WorkerAnswerDueMs lower than the one before (a wait of its own
    // ended; monotonic milliseconds, 0: never): the time-out restarts from then.
    std::int64_t WorkerWaitEndedMs = 0;

    // ---- the controller's own ----
    std::unique_ptr<os::ProcessLock> VarLock;  // the mailbox lock; null while no worker runs
    clsGenProtThread* Thread = nullptr;        // the worker; null while none runs
    std::string LastError;                     // error of the last operation; empty = success
    std::string Warning;                       // warning of the last operation
    int TimeoutSeconds = kDefaultTimeoutSeconds;
    // The user's time-out of the session's waits (seconds; 0: none set). While set, it is what the wait
    // for an answer gives up after (plus kSessionTimeoutGraceMs), in place of 2 x TimeoutSeconds.
    int SessionTimeoutSeconds = 0;
    int ReleaseWaitMs = kReleaseWaitMs;  // tests may shorten it
    // How many workers this controller has left behind (LeaveThreadBehind) so far.
    int ThreadsLeftBehind = 0;
    bool ForceStatus = false;            // the next UpdateStatusWindow forwards Status
    int VarLockWaitMs = kVarLockWaitMs;  // tests may shorten it

protected:
    // Steps 1 and 2 of a request cycle: takes the lock and posts the message. False with
    // *failure = op + ": " + LastError when the lock was not obtained.
    bool PostRequest(const char* op, int messageCode, clsGenProtData* data, std::string* failure);
    // Steps 3 to 5: waits for the answer and checks it; detaches data from the mailbox whatever
    // the outcome. *outcome (when given): roAnswered, roRefused or roAnswerMissed.
    bool AwaitAnswer(const char* op, clsGenProtData* data, int expectedAnswer, std::string* failure,
                     enumRequestOutcome* outcome = nullptr);
    // Stops the worker: sets its Abort flag first when abort, then waits at most ReleaseWaitMs for
    // its run loop to end and frees it; a worker still running then (stuck in a system call) is
    // left behind (LeaveThreadBehind). Then closes the mailbox lock.
    void ReleaseThread(bool abort);
    // Gives up on a worker that does not end: it is cut off from this controller (it never touches
    // it again) and left to free itself when its run loop returns. Thread is null afterwards.
    void LeaveThreadBehind();
    // When the worker has crashed: forgets it (freeing it once its loop has ended), closes the
    // lock and sets LastError = "The Protocol Thread has Crashed.". True when it did.
    bool CollectCrashedThread();
    // Wakes a controller that waits for an answer. Any thread.
    void SignalController();
    // Whether the engine keeps this request object until its worker is gone (FreeRequestData leaves it).
    bool IsStranded(const clsGenProtData* data) const { return data != nullptr && data == StrandedData; }

private:
    friend class clsGenProtThread;

    std::unique_ptr<os::WakeEvent> AnswerEvent;  // set by the worker after an answer or a status copy
    std::atomic<bool> CrashPending{false};
    std::atomic<bool> CrashOutOfMemory{false};  // the escaped exception was a failed allocation
    // What became of the posted request: open, cancelled by the user, or taken by the server.
    enum enumRequestFate { rfOpen, rfCancelled, rfTaken };
    std::atomic<int> RequestFate{rfOpen};
    std::atomic<bool> HandedOver{false};  // the posted request's end is going out
    std::atomic<bool> OwnFault{false};    // a fault of this side ended the posted request
    std::atomic<bool> Refused{false};     // the server's complete reply to the request's end refused it
    clsGenProtData* StrandedData = nullptr;  // a request object the mailbox may still name
    mutable os::Mutex TranscriptLock;
    std::unique_ptr<TStringList> Transcript;  // guarded by TranscriptLock
};
