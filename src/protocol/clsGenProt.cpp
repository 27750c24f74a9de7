#include "protocol/clsGenProt.h"

#include <algorithm>
#include <exception>
#include <new>

#include "files/XFileSpec.h"
#include "files/clsFuncDebug.h"
#include "os/Dispatcher.h"
#include "os/ProcessLock.h"
#include "os/WakeEvent.h"
#include "protocol/GenProtLog.h"
#include "protocol/StatusSink.h"
#include "protocol/clsGenProtThread.h"
#include "text/DateTime.h"
#include "text/Locations.h"

namespace {

// Blocks the calling thread briefly for its own input or for the event: the controller's waits
// handle the host's work as it comes without spinning a core.
void WaitBriefly(os::WakeEvent* event, int sliceMs) {
    try {
        os::Dispatcher::Current()->WaitForInput(sliceMs, event);
    } catch (...) {
        if (event) event->Wait(sliceMs);
    }
}

// One step of the status window during a wait: a record shown, or a pass of its toolkit. A step that
// fails (memory ran out while the record was made into the window's text) is left out and the window
// keeps what it showed: the wait goes on, since the worker's answer decides the call, not the window.
template <class F>
void StatusStep(F&& step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

}  // namespace

clsGenProt::clsGenProt() {
    try {
        AnswerEvent = std::make_unique<os::WakeEvent>();
    } catch (...) {
        // The waits then block on their own input only, for a slice at a time.
    }
}

clsGenProt::~clsGenProt() {
    if (Thread || CrashPending.load(std::memory_order_acquire)) ShutdownProtocol();
    // A request object stranded in the mailbox goes with the worker that could have named it.
    delete StrandedData;
    StrandedData = nullptr;
}

// ---- virtual operations ----

void clsGenProt::CreateProtocolThread() {
    try {
        Thread = new clsGenProtThread(this);
    } catch (const std::bad_alloc&) {
        Thread = nullptr;
    } catch (const std::exception& e) {
        Thread = nullptr;
        LastError = std::string("Could not create the Protocol Thread: ") + e.what();
        return;
    }
    if (!Thread) LastError = "Could not allocate memory for Protocol Thread.";
}

clsGenProtData* clsGenProt::CreateProtocolData() {
    try {
        return new clsGenProtData;
    } catch (...) {
        LastError = "Could not allocate memory for Protocol Data.";
        return nullptr;
    }
}

bool clsGenProt::AbortWaitRequested() {
    const clsStatusSink& sink = GetStatusSink();
    return sink.IsShown() && sink.CancelRequested();
}

bool clsGenProt::Connect(const std::string& host, int port, int timeoutSeconds) {
    clsFuncDebug scope(u"Connect");
    CollectCrashedThread();
    LastError.clear();
    Warning.clear();
    clsGenProtData* data = nullptr;
    bool ok = false;
    if (!Thread) {
        LastError = "Protocol is not running.";
    } else if (GetConnectionState() == 1) {
        LastError = "Already Connected.";
    } else if (!(data = CreateProtocolData())) {
        LastError = "Connect: " + LastError;
    } else {
        ResetTranscript();
        data->Host = host;
        data->Port = port;
        data->TimeoutSeconds = timeoutSeconds;
        std::string failure;
        ok = RunRequestCycle("Connect", msgConnect, data, msgConnect, &failure);
        if (!ok) LastError = failure;
    }
    if (!LastError.empty()) WriteDebugLogAnsi(dlError, LastError);
    if (!Warning.empty()) WriteDebugLogAnsi(dlWarning, Warning);
    if (ok) WriteDebugLog(dlInfo, u"Connected.");
    FreeRequestData(data);
    UpdateStatusWindow(true);
    return ok;
}

void clsGenProt::Disconnect() {
    clsFuncDebug scope(u"Disconnect");
    CollectCrashedThread();
    LastError.clear();
    Warning.clear();
    if (!Thread) {
        Warning = "Protocol is not running.";
    } else {
        if (GetConnectionState() != 1) {
            WriteDebugLog(dlWarning,
                          u"The thread is saying it's not connected (or can't determine if it's connected).. "
                          u"we'll ask it to disconnect anyway, to make sure everything is reset.");
        }
        std::string failure;
        if (!RunRequestCycle("Disconnect", msgDisconnect, nullptr, msgConnect, &failure)) {
            Warning = failure;
            LastError.clear();
        }
    }
    if (!LastError.empty()) WriteDebugLogAnsi(dlError, LastError);
    if (!Warning.empty()) WriteDebugLogAnsi(dlWarning, Warning);
    UpdateStatusWindow(true);
}

// ---- starting and stopping the worker ----

bool clsGenProt::StartupProtocol() {
    clsFuncDebug scope(u"StartupProtocol");
    CollectCrashedThread();
    LastError.clear();
    Warning.clear();
    if (Thread) {
        Warning = "StartupProtocol called when the Protocol is already started.";
        return true;
    }
    bool ok = false;
    bool started = false;
    CreateProtocolThread();
    if (LastError.empty() && Thread) {
        try {
            VarLock = std::make_unique<os::ProcessLock>();
        } catch (...) {
            VarLock.reset();
        }
        if (!VarLock) {
            LastError = "Could not create Protocol Variable Lock; WinError: " +
                        XFileSpec::GetWinErrorText().ToAnsiString(ucsSystem).Bytes();
        } else {
            std::string failure;
            if (!PostRequest("StartupProtocol", msgStartup, nullptr, &failure)) {
                LastError = failure;
            } else {
                try {
                    Thread->Start();
                    started = true;
                } catch (const std::exception& e) {
                    LastError =
                        std::string("StartupProtocol: Could not start the Protocol Thread: ") + e.what();
                }
                if (started) {
                    ok = AwaitAnswer("StartupProtocol", nullptr, msgStartup, &failure);
                    if (!ok) LastError = failure;
                }
            }
        }
    } else if (LastError.empty()) {
        LastError = "Could not allocate memory for Protocol Thread.";
    }
    if (!ok) ReleaseThread(started);
    if (!LastError.empty()) WriteDebugLogAnsi(dlError, LastError);
    return ok;
}

void clsGenProt::ShutdownProtocol() {
    clsFuncDebug scope(u"ShutdownProtocol");
    CollectCrashedThread();
    LastError.clear();
    Warning.clear();
    if (!Thread) {
        Warning = "ShutdownProtocol: Thread is NULL.";
    } else {
        std::string failure;
        if (!RunRequestCycle("ShutdownProtocol", msgShutdown, nullptr, msgShutdown, &failure)) {
            Warning = failure;
            LastError.clear();
        }
    }
    ReleaseThread(!Warning.empty());
    if (!Warning.empty()) WriteDebugLogAnsi(dlWarning, Warning);
}

void clsGenProt::ReleaseThread(bool abort) {
    if (Thread && !Thread->InThisProcess()) {
        // A forked copy of the process: the worker stayed in the parent, and its connection is the
        // parent's. Its copy is left as it is (freeing it would close that connection's TLS session
        // on the parent's socket), and so is the lock it may have held when the process forked.
        Thread = nullptr;
        (void)VarLock.release();
    }
    if (Thread) {
        if (abort) {
            WriteDebugLog(dlInfo, u"Attempting to abort thread.");
            Thread->Abort.store(true, std::memory_order_release);
            Thread->WakeThread();
        }
        WriteDebugLog(dlInfo, u"Freeing Thread");
        // Only a worker whose run loop has ended is joined: nothing holds the host's thread for a
        // worker stuck in a system call.
        if (Thread->WaitFinished(ReleaseWaitMs)) {
            Thread->Join();
            delete Thread;
            Thread = nullptr;
        } else {
            LeaveThreadBehind();
        }
    }
    CrashPending.store(false, std::memory_order_release);
    if (VarLock) {
        WriteDebugLog(dlInfo, u"Freeing Variable Lock (mutex)");
        VarLock.reset();
    }
    // With the worker gone nothing can write into a stranded request object any more.
    delete StrandedData;
    StrandedData = nullptr;
}

void clsGenProt::LeaveThreadBehind() {
    if (!Thread) return;
    WriteDebugLog(dlWarning, u"The Protocol Thread did not end; it is left to end on its own.");
    ThreadsLeftBehind++;
    Thread->Abort.store(true, std::memory_order_release);
    Thread->DetachOwner();
    Thread->WakeThread();
    // From here the worker may free itself at any moment; a worker that ended meanwhile is freed here.
    if (!Thread->Abandon()) {
        Thread->Join();
        delete Thread;
    }
    Thread = nullptr;
}

bool clsGenProt::IsProtocolStarted() {
    CollectCrashedThread();
    return Thread != nullptr;
}

const char* const clsGenProt::kThreadOutOfMemory =
    "Out of memory: the Protocol Thread could not go on (Cannot allocate memory).";
const char* const clsGenProt::kForkedChildError =
    "The Protocol Thread runs in the parent process: it cannot be used in a child process made by fork().";

void clsGenProt::ThreadCrashed(bool outOfMemory) {
    // Worker's thread: only hand the crash over; the controller's thread forgets the worker.
    NoteOwnFault();
    CrashOutOfMemory.store(outOfMemory, std::memory_order_release);
    CrashPending.store(true, std::memory_order_release);
    SignalController();
}

bool clsGenProt::CollectCrashedThread() {
    if (!CrashPending.exchange(false, std::memory_order_acq_rel)) return false;
    clsFuncDebug scope(u"ThreadCrashed");
    LastError = CrashOutOfMemory.load(std::memory_order_acquire) ? kThreadOutOfMemory
                                                                  : "The Protocol Thread has Crashed.";
    scope.Log(dlInfo, u"Setting Thread Instance to NULL.");
    if (Thread) {
        // The run loop has ended (or is ending) right after reporting the crash.
        if (Thread->WaitFinished(ReleaseWaitMs)) {
            Thread->Join();
            delete Thread;
            Thread = nullptr;
        } else {
            LeaveThreadBehind();
        }
    }
    if (VarLock) {
        scope.Log(dlInfo, u"Freeing Variable Lock (mutex)");
        VarLock.reset();
    }
    delete StrandedData;
    StrandedData = nullptr;
    return true;
}

void clsGenProt::SignalController() {
    if (AnswerEvent) AnswerEvent->Set();
}

int clsGenProt::GetConnectionState() {
    int state = 0;
    if (Thread) {
        const std::string keep = LastError;
        const bool locked = GrabVarLock();
        LastError = keep;
        if (!locked) {
            state = -1;
        } else {
            state = Connected ? 1 : 0;
            ReleaseVarLock();
        }
    }
    WriteDebugLog(dlFull, state == 1   ? u"GetConnectionState: Connected"
                          : state == 0 ? u"GetConnectionState: Not Connected"
                                       : u"GetConnectionState: Unknown");
    return state;
}

// ---- the mailbox ----

bool clsGenProt::GrabVarLock() {
    using R = os::ProcessLock::WaitResult;
    R result = R::Failed;
    if (VarLock) result = VarLock->Wait(VarLockWaitMs);
    if (result == R::Signalled || result == R::Abandoned) return true;
    if (result == R::TimedOut) {
        LastError = "Timed out trying to talk to Thread.";
    } else {
        LastError =
            "WaitForSingleObject returned an unknown value: " + std::to_string(static_cast<unsigned>(result));
    }
    WriteDebugLogAnsi(dlError, "GrabVarLock: Error: " + LastError);
    return false;
}

void clsGenProt::ReleaseVarLock() {
    if (VarLock) VarLock->Release();
}

bool clsGenProt::TryVarLock() {
    return VarLock && os::ProcessLock::Taken(VarLock->TryLock());
}

bool clsGenProt::PostRequest(const char* op, int messageCode, clsGenProtData* data, std::string* failure) {
    if (Thread && !Thread->InThisProcess()) {
        // A forked copy of the process: the worker is not here to answer.
        LastError = kForkedChildError;
        *failure = std::string(op) + ": " + LastError;
        return false;
    }
    if (!GrabVarLock()) {
        *failure = std::string(op) + ": " + LastError;
        return false;
    }
    ThreadError.clear();
    CommandData = data;
    CommandCode = messageCode;
    CommandSerial++;
    CommandPosted = true;
    Responded = false;
    RequestFate.store(rfOpen, std::memory_order_release);
    HandedOver.store(false, std::memory_order_release);
    OwnFault.store(false, std::memory_order_release);
    Refused.store(false, std::memory_order_release);
    ReleaseVarLock();
    return true;
}

bool clsGenProt::AwaitAnswer(const char* op, clsGenProtData* data, int expectedAnswer, std::string* failure,
                             enumRequestOutcome* outcome) {
    enumRequestOutcome scratch = roAnswered;
    if (!outcome) outcome = &scratch;
    if (!WaitForControllerSignal()) {
        *outcome = roAnswerMissed;
        *failure = std::string(op) + ": " + LastError;
        // Detach the request so that a late answer cannot reach it.
        if (data && VarLock) {
            const std::string keep = LastError;
            if (GrabVarLock()) {
                if (CommandData == data) CommandData = nullptr;
                ReleaseVarLock();
            } else {
                StrandedData = data;
            }
            LastError = keep;
        }
        return false;
    }
    *outcome = roAnswered;
    if (ResponseCode != expectedAnswer) {
        *failure = std::string(op) + ": Thread and Controller appear to be out of sync.";
        *outcome = roAnswerMissed;
    } else {
        Responded = false;
        if (!ThreadError.empty()) {
            *failure = std::string(op) + ": " + ThreadError;
            *outcome = roRefused;
        }
    }
    const bool ok = *outcome == roAnswered;
    if (CommandData == data) CommandData = nullptr;
    ReleaseVarLock();
    return ok;
}

bool clsGenProt::RunRequestCycle(const char* op, int messageCode, clsGenProtData* data, int expectedAnswer,
                                 std::string* failure, enumRequestOutcome* outcome) {
    std::string scratch;
    if (!failure) failure = &scratch;
    failure->clear();
    if (!PostRequest(op, messageCode, data, failure)) {
        if (outcome) *outcome = roNotPosted;
        return false;
    }
    return AwaitAnswer(op, data, expectedAnswer, failure, outcome);
}

bool clsGenProt::CancelRequest() {
    int fate = rfOpen;
    return RequestFate.compare_exchange_strong(fate, rfCancelled, std::memory_order_acq_rel) ||
           fate == rfCancelled;
}

bool clsGenProt::ServerTookRequest() {
    int fate = rfOpen;
    return RequestFate.compare_exchange_strong(fate, rfTaken, std::memory_order_acq_rel) || fate == rfTaken;
}

bool clsGenProt::RequestCancelled() const {
    return RequestFate.load(std::memory_order_acquire) == rfCancelled;
}

void clsGenProt::FreeRequestData(clsGenProtData* data) {
    if (data && data != StrandedData) delete data;
}

bool clsGenProt::WaitForControllerSignal() {
    clsFuncDebug scope(u"WaitForControllerSignal");
    LastError.clear();
    Warning.clear();
    bool result = false;
    std::int64_t start = MonotonicMilliseconds();
    // The user's time-out governs the session's waits; without one, the controller's own.
    const std::int64_t limitMs = SessionTimeoutSeconds > 0
                                     ? SessionTimeoutSeconds * 1000LL + kSessionTimeoutGraceMs
                                     : 2LL * TimeoutSeconds * 1000;
    std::int64_t workerDueMs = 0;  // the worker's own limit for its running wait, as last seen
    std::int64_t takenDueMs = 0;   // set once the time-out found the request taken by the server
    // The moment after which the wait gives up: the time-out since the last status or the end of a
    // wait of the worker's, but never before the grace past the worker's own limit.
    auto dueAt = [&] {
        const std::int64_t own = std::max(start + limitMs, takenDueMs);
        return workerDueMs == 0 ? own : std::max(own, workerDueMs + kAnswerDueGraceMs);
    };
    // At the time-out the request counts as cancelled, so that the worker never ends a message whose
    // answer says it was not sent; a request the server has taken already is given a last grace for
    // its answer instead. True when the wait gives up.
    auto timedOut = [&](std::int64_t now) {
        if (now <= dueAt()) return false;
        if (!CancelRequest() && takenDueMs == 0) {
            takenDueMs = now + kAnswerDueGraceMs;
            return false;
        }
        LastError = "Timed Out waiting for Thread to Respond.";
        return true;
    };
    std::int64_t lastStatusPassMs = 0;
    if (Thread) Thread->WakeThread();
    for (;;) {
        if (CollectCrashedThread()) break;
        if (!Thread) break;
        // A cancel that comes once the server has taken the message is too late: the answer says it
        // was sent.
        if (AbortWaitRequested() && CancelRequest()) {
            LastError = "Cancelled by the user.";
            break;
        }
        const bool pumped = PumpOneMessage();
        const std::int64_t now = MonotonicMilliseconds();
        // The status window stays drawn and answers the user however long the worker takes.
        if (clsStatusSink& sink = GetStatusSink();
            sink.IsShown() && now - lastStatusPassMs >= kStatusPassMs) {
            lastStatusPassMs = now;
            StatusStep([&sink] { sink.KeepResponsive(); });
        }
        if (!TryVarLock()) {
            if (timedOut(now)) break;
            if (!pumped) WaitBriefly(AnswerEvent.get(), kLockRetryMs);
            continue;
        }
        workerDueMs = WorkerAnswerDueMs;
        // The end of a wait of the worker's restarts the time-out, as a status update does.
        start = std::max(start, std::min(now, WorkerWaitEndedMs));
        clsStatusSink& sink = GetStatusSink();
        StatusWakes = sink.IsShown();
        if (StatusChanged) {
            StatusChanged = false;
            // Every status update restarts the time-out, from the moment it came.
            start = StatusAtMs > 0 ? std::min(now, std::max(start, StatusAtMs)) : now;
            if (StatusWakes) {
                StatusStep([this, &sink] { sink.Update(&Status); });
                Status.Clear();
            }
        }
        if (Responded) {
            if (ResponseSerial == CommandSerial) {
                result = true;
                break;  // the lock stays held
            }
            // The late answer of a request given up on: not this request's.
            Responded = false;
        }
        ReleaseVarLock();
        if (timedOut(now)) break;
        if (!pumped) {
            // Sleep until the worker signals, input arrives or the time-out is due.
            int waitMs = kWaitSliceMs;
            if (AnswerEvent) {
                const std::int64_t left = dueAt() - MonotonicMilliseconds() + 1;
                waitMs = static_cast<int>(std::clamp<std::int64_t>(left, 1, kAnswerWaitMs));
            }
            if (GetStatusSink().IsShown()) waitMs = std::min(waitMs, kStatusPassMs);
            WaitBriefly(AnswerEvent.get(), waitMs);
        }
    }
    if (!LastError.empty()) scope.Log(dlError, AnsiText(LastError));
    return result;
}

void clsGenProt::UpdateStatusWindow(bool force) {
    if (force) ForceStatus = true;
    if (!TryVarLock()) return;
    if (StatusChanged || ForceStatus) {
        StatusChanged = false;
        ForceStatus = false;
        clsStatusSink& sink = GetStatusSink();
        if (sink.IsShown() && !Status.VarContainer.empty()) {
            sink.Update(&Status);
            Status.Clear();
        }
    }
    ReleaseVarLock();
}

// ---- transcript ----

void clsGenProt::AddTranscriptLine(const std::string& line) {
    std::lock_guard<os::Mutex> lock(TranscriptLock);
    if (Transcript) Transcript->push_back(line);
}

TStringList clsGenProt::GetTranscript() const {
    std::lock_guard<os::Mutex> lock(TranscriptLock);
    return Transcript ? *Transcript : TStringList{};
}

void clsGenProt::ResetTranscript() {
    std::lock_guard<os::Mutex> lock(TranscriptLock);
    try {
        if (!Transcript) Transcript = std::make_unique<TStringList>();
        Transcript->clear();
    } catch (...) {
        Transcript.reset();
    }
}
