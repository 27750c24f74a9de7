#include "protocol/clsGenProtThread.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <typeinfo>

#include "files/clsFuncDebug.h"
#include "net/TSslContext.h"
#include "net/TWSocket.h"
#include "os/BlockingCall.h"
#include "os/Dispatcher.h"
#include "os/ProcessLock.h"
#include "os/WakeEvent.h"
#include "protocol/GenProtLog.h"
#include "protocol/clsGenProt.h"
#include "protocol/clsTimer.h"
#include "text/Locations.h"

std::string ExceptionText(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    std::free(demangled);
    return name + ": " + e.what();
}

clsGenProtThread::clsGenProtThread(clsGenProt* owner)
    : WakeEvent(std::make_unique<os::WakeEvent>()), Owner(owner) {}

clsGenProtThread::~clsGenProtThread() {
    // The run loop must have ended before anything it uses goes.
    Join();
    IdleTimer.reset();
    Socket.reset();
    TLSContext.reset();
}

void clsGenProtThread::DetachOwner() {
    std::lock_guard<std::recursive_mutex> link(OwnerLock);
    Owner = nullptr;
}

bool clsGenProtThread::RequestCancelled() {
    std::lock_guard<std::recursive_mutex> link(OwnerLock);
    return Owner == nullptr || Owner->RequestCancelled();
}

bool clsGenProtThread::ServerTookRequest() {
    std::lock_guard<std::recursive_mutex> link(OwnerLock);
    return Owner != nullptr && Owner->ServerTookRequest();
}

void clsGenProtThread::RequestHandedOver() {
    std::lock_guard<std::recursive_mutex> link(OwnerLock);
    if (Owner) Owner->RequestHandedOver();
}

void clsGenProtThread::NoteOwnFault() {
    std::lock_guard<std::recursive_mutex> link(OwnerLock);
    if (Owner) Owner->NoteOwnFault();
}

void clsGenProtThread::RequestRefused() {
    std::lock_guard<std::recursive_mutex> link(OwnerLock);
    if (Owner) Owner->RequestRefused();
}

void clsGenProtThread::WakeThread() {
    if (WakeEvent) {
        WriteDebugLog(dlFull, u"Waking Thread");
        WakeEvent->Set();
    } else {
        WriteDebugLog(dlFull, u"WakeThread called, but WakeEvent is NULL.");
    }
}

// ---- the run loop ----

namespace {

// Holds the controller's mailbox lock for one exchange and releases it on every way out.
class MailboxExchange {
public:
    explicit MailboxExchange(clsGenProt* owner) : owner_(owner), held_(owner && owner->TryVarLock()) {}
    ~MailboxExchange() {
        if (held_) owner_->ReleaseVarLock();
    }
    bool Held() const { return held_; }

private:
    clsGenProt* owner_;
    bool held_;
};

}  // namespace

void clsGenProtThread::Execute() {
    clsFuncDebug scope(u"ThreadExecute");
    // A file read of this thread that stalls gives up once the controller aborts the loop.
    os::BlockingCall::Scope stalls(&Abort);
    try {
        if (!WakeEvent) WakeEvent = std::make_unique<os::WakeEvent>();
        std::shared_ptr<os::Dispatcher> dispatcher = os::Dispatcher::Current();
        scope.Log(dlInfo, u"Entering Thread Run Loop");
        Running = true;
        while (Running) {
            if (Abort.load(std::memory_order_acquire)) {
                scope.Log(dlInfo, u"Protocol Thread Loop Aborted.");
                break;
            }
            CheckIdleTimeout();
            // A wait looks at the sockets before it sleeps, and so does a step before it sends a line
            // that expects a reply: the steps in between look only now and then.
            bool pumped = true;
            try {
                pumped = dispatcher->PumpOneLookingEvery(kTurnsPerLook);
            } catch (...) {
                // the work ran and failed; it is gone from the queue
            }

            bool locked = false;
            bool answered = false;
            bool statusWakes = false;
            {
                std::lock_guard<std::recursive_mutex> link(OwnerLock);
                {
                    MailboxExchange exchange(Owner);
                    locked = exchange.Held();
                    if (locked) {
                        // A report that found the lock busy crosses first: the status window never
                        // shows an older state than the answer.
                        statusWakes = HandOverUnsentStatus();
                        if (ResponsePending) {
                            ResponsePending = false;
                            // The request object only while it belongs to the message answered.
                            clsGenProtData* request =
                                RequestSerial == Owner->CommandSerial ? Owner->CommandData : nullptr;
                            ReportToController(request);
                        }
                        if (Owner->CommandPosted) {
                            Owner->CommandPosted = false;
                            RequestSerial = Owner->CommandSerial;
                            HandleControllerMessage(Owner->CommandCode, Owner->CommandData);
                            Owner->CommandCode = 0;
                        }
                        Owner->Connected = Connected;
                        Owner->Busy = IsBusy();
                        // A wait that ended since the last copy (its limit went down or away) is
                        // progress, as a status is: the controller's time-out restarts from it. Its
                        // own time-out may have run out during a wait longer than it, and the
                        // answer follows the wait's end only some passes later.
                        if (AnswerDueMs < PublishedAnswerDueMs) {
                            Owner->WorkerWaitEndedMs = MonotonicMilliseconds();
                        }
                        Owner->WorkerAnswerDueMs = AnswerDueMs;
                        PublishedAnswerDueMs = AnswerDueMs;
                        answered = Owner->Responded;
                    }
                }
                // The controller is woken once the mailbox is free again.
                if (Owner && (answered || statusWakes)) Owner->SignalController();
            }

            bool progressed = pumped;
            if (!CommandQueue.empty()) {
                const std::size_t commands = CommandQueue.size();
                const stcCommand front = CommandQueue.front();
                const std::size_t events = EventQueue.size();
                ProcessCommandQueue();
                progressed = progressed || CommandQueue.size() != commands || EventQueue.size() != events ||
                             CommandQueue.empty() || !(CommandQueue.front() == front) || !Error.empty();
            } else if (!EventQueue.empty()) {
                EventQueue.clear();  // nothing waits for them
            }

            if (!Running) {
                // Leaving.
            } else if (!locked || StatusUnsent) {
                // The controller holds the mailbox for a moment: try again shortly, and never sleep
                // long before the mailbox was read (or a report that found it busy has crossed).
                if (!progressed) dispatcher->WaitForInput(kLockRetryMs, WakeEvent.get());
            } else if (ResponsePending) {
                // An answer is ready: the next pass hands it over without sleeping.
            } else if (AnswerDueMs != PublishedAnswerDueMs) {
                // A wait's limit changed after this pass read the mailbox: the next pass tells the
                // controller before the worker sleeps, or the controller would give up on a wait
                // longer than its own without knowing of it.
            } else if (!progressed || CommandQueue.empty()) {
                // Idle, or waiting for a socket event: sleep until input, a wake (a message from
                // the controller, the idle time-out, an abort), a wait's time-out or the next look
                // at the mailbox.
                std::int64_t sleepMs = IdleSleepMs;
                const std::int64_t due = NextDeadlineMs();
                if (due > 0) sleepMs = std::clamp<std::int64_t>(due - MonotonicMilliseconds(), 0, sleepMs);
                dispatcher->WaitForInput(static_cast<int>(sleepMs), WakeEvent.get());
            }
        }
        scope.Log(dlInfo, u"Exited Thread Run Loop");
    } catch (const std::bad_alloc&) {
        try {
            scope.Log(dlError, u"The Protocol Thread ran out of memory.");
        } catch (...) {
        }
        ReleaseConnectionObjects();
        std::lock_guard<std::recursive_mutex> link(OwnerLock);
        if (Owner) Owner->ThreadCrashed(true);
        return;
    } catch (...) {
        scope.Log(dlError, u"An exception escaped the Protocol Thread Loop.");
        ReleaseConnectionObjects();
        std::lock_guard<std::recursive_mutex> link(OwnerLock);
        if (Owner) Owner->ThreadCrashed();
        return;
    }
    ReleaseConnectionObjects();
    std::lock_guard<std::recursive_mutex> link(OwnerLock);
    if (Abort.load(std::memory_order_acquire) && Owner) {
        MailboxExchange exchange(Owner);
        if (exchange.Held()) Owner->Responded = true;
    }
}

void clsGenProtThread::ReleaseConnectionObjects() {
    // The socket belongs to this thread's dispatcher: it goes here, not on the controller's thread.
    try {
        IdleTimer.reset();
        Socket.reset();
        TLSContext.reset();
    } catch (...) {
    }
}

bool clsGenProtThread::PumpSlice(int waitMs) {
    if (PumpOneMessage()) return false;
    bool woken = false;
    try {
        woken = os::Dispatcher::Current()->WaitForInput(waitMs, WakeEvent.get()) ==
                os::Dispatcher::WaitResult::Event;
    } catch (...) {
    }
    PumpMessages();
    return woken;
}

void clsGenProtThread::RestoreWake() {
    if (WakeEvent) WakeEvent->Set();
}

void clsGenProtThread::CheckIdleTimeout() {
    if (!IdleTimedOut.exchange(false, std::memory_order_acq_rel)) return;
    // Raised before traffic that came since (the process was stopped past the due time, and the timer's
    // call-back ran before the worker read the reply that was waiting): the session has not been quiet
    // for the idle time, and the countdown runs from that traffic (which armed the timer again).
    const std::int32_t interval = IdleIntervalMs.load(std::memory_order_acquire);
    const std::int64_t quiet = MonotonicMilliseconds() - LastActivityMs.load(std::memory_order_acquire);
    if (quiet >= 0 && quiet < interval) {
        ResetIdleTimer();
        return;
    }
    OnIdleTimeout();
}

// ---- the mailbox ----

void clsGenProtThread::AnswerNow(int code) {
    Owner->ResponseCode = code;
    Owner->ResponseSerial = RequestSerial;
    Owner->Responded = true;
}

bool clsGenProtThread::HandleControllerMessage(int code, clsGenProtData* request) {
    switch (code) {
        case msgStartup:
            AnswerNow(msgStartup);
            return true;
        case msgShutdown:
            Running = false;
            AnswerNow(msgShutdown);
            return true;
        case msgConnect:
            ResponsePending = false;
            Error.clear();
            if (request) {
                Host = request->Host;
                Port = request->Port;
                TimeoutSeconds = request->TimeoutSeconds;
                CommandQueue.push_back({cmdConnect, stStart});
            } else {
                Error = "Data is NULL.";
                ResponsePending = true;
            }
            return true;
        case msgDisconnect:
            ResponsePending = false;
            Error.clear();
            CommandQueue.push_back({cmdDisconnect, stStart});
            return true;
        default:
            Error = "Unhandled Thread Message.";
            return false;
    }
}

void clsGenProtThread::ReportToController(clsGenProtData* /*request*/) {
    Owner->ThreadError = Error;
    Owner->ResponseCode = msgConnect;
    Owner->ResponseSerial = RequestSerial;
    Owner->Responded = true;
}

bool clsGenProtThread::IsBusy() {
    return !CommandQueue.empty();
}

bool clsGenProtThread::HoldsUnreadReplies() {
    return false;
}

void clsGenProtThread::OnIdleTimeout() {}

std::int64_t clsGenProtThread::NextDeadlineMs() {
    return 0;
}

void clsGenProtThread::ReceivedNewLine(std::string& /*line*/, bool& /*logIt*/) {}

// ---- events ----

void clsGenProtThread::PostDNSDone() {
    WriteDebugLog(dlInfo, u"DNS Done");
    EventQueue.push_back(DNSDone);
}

void clsGenProtThread::PostConnectionDone() {
    WriteDebugLog(dlInfo, u"Connection Done");
    EventQueue.push_back(ConnectionDone);
}

void clsGenProtThread::PostTLSDone() {
    WriteDebugLog(dlInfo, u"TLS Done");
    EventQueue.push_back(TLSDone);
}

void clsGenProtThread::PostDataSent() {
    WriteDebugLog(dlInfo, u"Data Sent");
    EventQueue.push_back(DataSent);
}

void clsGenProtThread::PostDataReceived() {
    WriteDebugLog(dlInfo, u"Data Received");
    EventQueue.push_back(DataReceived);
}

void clsGenProtThread::PostDisconnectDone() {
    WriteDebugLog(dlInfo, u"Disconnect Done");
    EventQueue.push_back(DisconnectDone);
}

// ---- the queue engine ----

bool clsGenProtThread::ProcessCommandQueue() {
    if (CommandQueue.empty()) return true;
    // A wait that ended (its limit went down or away) is told to the controller before the step
    // after it runs: a step that then gets stuck is given up on from the wait's end, not held up to
    // the limit of a wait that is over. The run loop copies it on its next pass without sleeping.
    if (AnswerDueMs < PublishedAnswerDueMs) return true;
    const bool logging = DebugLevelWanted(dlFull);
    // The line is built only when it is written: the queue runs after every event of a send.
    auto log = [&](auto&& text) {
        if (logging) WriteDebugLogAnsi(dlFull, "ProcessCommandQueue: " + std::string(text()));
    };
    if (!Error.empty()) {
        log([&] { return "There is an error: " + Error; });
        log([&] {
            return "Clearing all Wait commands; CommandQueue size:" + std::to_string(CommandQueue.size());
        });
        while (!CommandQueue.empty() && CommandQueue.front().IsWait()) CommandQueue.pop_front();
        log([&] { return "New CommandQueue size:" + std::to_string(CommandQueue.size()); });
        if (CommandQueue.empty()) {
            log([&] { return "CommandQueue is now empty (?)... breaking out"; });
            ResponsePending = true;
            return true;
        }
        log([&] {
            return "Telling Command to clean up; CommandID: " +
                   std::to_string(CommandQueue.front().CommandID);
        });
        CommandQueue.front().State = stCleanup;
    } else if (CommandQueue.front().IsWait()) {
        if (EventQueue.empty()) return true;
        const int wanted = CommandQueue.front().CommandID;
        log([&] { return "Checking EventQueue; size: " + std::to_string(EventQueue.size()); });
        log([&] { return "Looking for Event: " + std::to_string(wanted); });
        auto match = EventQueue.end();
        for (auto it = EventQueue.begin(); it != EventQueue.end(); ++it) {
            log([&] { return "... does this match: " + std::to_string(*it) + " (Or is it a Disconnect?)"; });
            if (*it == wanted || *it == DisconnectDone) {
                log([&] { return "... yes."; });
                match = it;
                break;
            }
        }
        if (match == EventQueue.end()) {
            log([&] { return "EventQueue does not have what we want."; });
            return true;
        }
        log([&] {
            return "Found the event we were waiting on in the EventQueue: " + std::to_string(*match);
        });
        log([&] { return "Clearing it and moving on."; });
        EventQueue.erase(match);
        CommandQueue.pop_front();
        // With no wait in front any more the ended wait's limit goes at once: the next pass tells
        // the controller before the step after the wait runs.
        if (CommandQueue.empty() || !CommandQueue.front().IsWait()) AnswerDueMs = 0;
        return true;
    }
    switch (CommandQueue.front().CommandID) {
        case cmdConnect:
            Connect();
            return true;
        case cmdDisconnect:
            Disconnect();
            return true;
        case cmdNegotiateTLS:
            NegotiateTLS();
            return true;
        default:
            return false;
    }
}

bool clsGenProtThread::TakeCommand(std::string* keptError, int* state) {
    if (keptError != nullptr) {
        *keptError = std::move(Error);
        Error.clear();
    }
    if (CommandQueue.empty()) {
        if (keptError != nullptr) Error = "Command Queue is Empty.";
        return false;
    }
    *state = CommandQueue.front().State;
    if (*state == 0) *state = stCleanup;
    CommandQueue.pop_front();
    return true;
}

bool clsGenProtThread::EnterState(clsFuncDebug& scope, std::span<const stcStateName> states,
                                  std::string* keptError, int* state) {
    if (!TakeCommand(keptError, state)) return false;
    const auto row = std::find_if(states.begin(), states.end(),
                                  [state](const stcStateName& entry) { return entry.State == *state; });
    if (row == states.end()) return false;
    if (row->LogText != nullptr) scope.Log(dlInfo, row->LogText);
    return true;
}

clsGenProtThread::clsCommandPass::clsCommandPass(clsGenProtThread& worker, const char16_t* command,
                                                 std::span<const stcStateName> states, bool keepsError)
    : Debug(command) {
    if (!worker.EnterState(Debug, states, keepsError ? &Kept : nullptr, &State)) State = 0;
}

void clsGenProtThread::FinishCommand(const std::string& keptError) {
    if (!keptError.empty()) Error = keptError;
    if (CommandQueue.empty()) {
        SetStatus(UniString(u"Idle."), 0);
        ResponsePending = true;
    }
}
