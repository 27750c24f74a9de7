/*
 * Builds a small line protocol on the clsGenProt engine for the tests, plus helpers that drive a
 * worker by hand. The controller's Request runs one request cycle:
 * TestThread::HandleControllerMessage lets the base class try the message first, then queues its
 * own command, and ProcessCommandQueue likewise runs the base engine before its own commands. An
 * exchange is a state machine on the command queue: the start step sends a line behind a
 * DataReceived wait, ReceivedNewLine stores the reply, the reply step takes it, and the cleanup
 * step calls FinishCommand. Atomic flags and wake events let the test thread hold the answer back,
 * stall the reply step or make a command throw.
 */
#include "ProtocolTestSupport.h"

#include <openssl/ssl.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

#include "os/Dispatcher.h"
#include "text/Locations.h"

namespace prottest {

// ---- the test protocol's worker ----

bool TestThread::HandleControllerMessage(int code, clsGenProtData* request) {
    // The base class handles the engine's own messages; only codes it rejects reach the switch.
    if (clsGenProtThread::HandleControllerMessage(code, request)) return true;
    switch (code) {
        case msgTestExchange: {
            Error.clear();
            ResponsePending = false;
            // A null request or one of another type gives an empty line list, which sends the
            // exchange straight to its cleanup.
            auto* data = dynamic_cast<TestData*>(request);
            pending_ = data ? data->Lines : std::vector<std::string>{};
            censor_ = data && data->Censor;
            CommandQueue.push_back({cmdTestExchange, stStart});
            return true;
        }
        case msgTestCrash:
            Error.clear();
            CommandQueue.push_back({cmdTestCrash, stStart});
            return true;
        case msgTestStartTLS:
            Error.clear();
            ResponsePending = false;
            CommandQueue.push_back({cmdNegotiateTLS, stStart});
            return true;
        default:
            return false;
    }
}

bool TestThread::ProcessCommandQueue() {
    // Computed before the base engine runs; nonzero only while a wait is at the front.
    AnswerDueMs = !CommandQueue.empty() && CommandQueue.front().IsWait() ? WaitAnswerDueMs.load() : 0;
    // A false result means the front entry is none of the engine's, so it must be one of these
    // commands.
    if (clsGenProtThread::ProcessCommandQueue()) return true;
    switch (CommandQueue.front().CommandID) {
        case cmdTestExchange:
            Exchange();
            return true;
        case cmdTestCrash:
            if (CrashOutOfMemory.load()) throw std::bad_alloc();
            throw std::runtime_error("a command failed badly");
        default:
            return false;
    }
}

void TestThread::Exchange() {
    std::string kept;
    int state = 0;
    // A step runs only when TakeCommand succeeds; it fills in the kept text and the state.
    if (!TakeCommand(&kept, &state)) return;
    switch (state) {
        case stStart:
            ResponsePending = false;
            replies_.clear();
            if (pending_.empty()) {
                // push_front makes the cleanup run next, ahead of anything queued behind this
                // command.
                CommandQueue.push_front({cmdTestExchange, stCleanup});
            } else {
                SendNext();
            }
            return;
        case stTestReply: {
            // Test hook: blocks the worker thread for up to 120000 ms until StuckRelease is set.
            if (StickOnReply.load()) {
                StuckEntered.Set();
                StuckRelease.Wait(120000);
            }
            if (replies_.empty()) {
                Error = "No reply.";
                CommandQueue.push_front({cmdTestExchange, stCleanup});
                return;
            }
            const std::string reply = replies_.front();
            replies_.erase(replies_.begin());
            // A reply starting with "ERR" ends the exchange with that reply as Error; lines still
            // pending are not sent.
            if (reply.rfind("ERR", 0) == 0) {
                Error = reply;
                CommandQueue.push_front({cmdTestExchange, stCleanup});
                return;
            }
            if (pending_.empty()) {
                CommandQueue.push_front({cmdTestExchange, stCleanup});
            } else {
                SendNext();
            }
            return;
        }
        case stCleanup:
            // While HoldAnswer is set, the cleanup queues itself again with kept stored in Error,
            // so the answer stays back and AnswerHeld is set on each pass.
            if (HoldAnswer.load()) {
                Error = kept;
                CommandQueue.push_front({cmdTestExchange, stCleanup});
                AnswerHeld.Set();
                return;
            }
            // ExchangeFinished is set only after FinishCommand, so a test waiting on it sees the
            // answer already due.
            FinishCommand(kept);
            ExchangeFinished.Set();
            return;
        default:
            return;
    }
}

void TestThread::SendNext() {
    const std::string line = pending_.front();
    pending_.erase(pending_.begin());
    // Both entries go to the front, so the queue becomes [DataReceived wait, reply step, ...]: the
    // reply step runs only after the wait is released.
    CommandQueue.push_front({cmdTestExchange, stTestReply});
    CommandQueue.push_front({DataReceived, 0});
    SendLine(line, true, true, censor_);
}

void TestThread::ReceivedNewLine(std::string& line, bool& logIt) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // received_ is read from the test thread through ReceivedLines, so it is locked; replies_
        // is used only here and in the exchange steps.
        received_.push_back(line);
    }
    if (ClearLogFlag.load()) logIt = false;
    replies_.push_back(line);
    // Signals the new line so that the DataReceived wait queued by SendNext can be released.
    PostDataReceived();
}

void TestThread::OnIdleTimeout() {
    // Records whether the idle callback ran on a thread other than the worker's.
    if (!IsCurrent()) IdleOffWorker = true;
    IdleCalls++;
}

std::vector<std::string> TestThread::ReceivedLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// ---- the test protocol's controller ----

bool TestProt::ControllerLooked(const std::atomic<bool>& waitEnded, int limitMs) {
    // A pass that began after the first wake reads the mailbox (unless the worker held it just
    // then: a third pass makes that unlikely); the pass after it begins only if that one went on
    // waiting. The controller is woken again until then, so that it does not sleep between them.
    const int before = WaitPasses.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // Waits for three passes counted since the call, giving up if the wait ends or the limit
    // passes.
    while (WaitPasses.load() < before + 3) {
        if (waitEnded.load() || std::chrono::steady_clock::now() > until) return false;
        SignalController();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // True only if the controller's wait is still running after those passes.
    return !waitEnded.load();
}

void TestProt::CreateProtocolThread() {
    // The idle settings are copied when the worker is created, so later changes to the fields do
    // not reach it.
    auto* worker = new TestThread(this);
    worker->IdleSeconds = WorkerIdleSeconds;
    worker->IdleSleepMs = WorkerIdleSleepMs;
    Thread = worker;
}

bool TestProt::Request(const char* op, int code, clsGenProtData* data) {
    LastError.clear();
    Warning.clear();
    if (!IsProtocolStarted()) {
        LastError = "Protocol is not running.";
        // The request data is freed on every path, including this early failure.
        FreeRequestData(data);
        return false;
    }
    std::string failure;
    const bool ok = RunRequestCycle(op, code, data, msgConnect, &failure);
    if (!ok) LastError = failure;
    FreeRequestData(data);
    // A forced status update after each request, so the window gets the last report.
    UpdateStatusWindow(true);
    return ok;
}

bool TestProt::Exchange(const std::vector<std::string>& lines, bool censor) {
    // Allocated here and freed by Request through FreeRequestData.
    auto* data = new TestData;
    data->Lines = lines;
    data->Censor = censor;
    return Request("Exchange", msgTestExchange, data);
}

bool TestProt::StartTLS() {
    return Request("StartTLS", msgTestStartTLS, nullptr);
}

bool TestProt::Crash() {
    return Request("Crash", msgTestCrash, nullptr);
}

// ---- the rest ----

void RecordingSink::Update(const clsMultiVar* record) {
    // A null record is ignored and adds no entry.
    if (!record) return;
    clsMultiVar::const_iterator item;
    Texts.push_back(record->FindConst(UniString(kStatusTextKey), &item)
                        ? item->GetAsText().ToAnsiString(ucsUTF8).Bytes()
                        : std::string());
    // A record without a progress is recorded as kNoProgress.
    Progress.push_back(record->FindConst(UniString(kStatusProgressKey), &item) ? item->Integer : kNoProgress);
}

void Gate::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
}

bool Gate::Wait(int limitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wakeups and an Open that came before the Wait; false means the
    // gate did not open within limitMs.
    return cv_.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return open_; });
}

std::string ReadLine(int fd) {
    std::string line;
    char c;
    // One byte per read, so nothing after the LF is taken from the descriptor: bytes that follow,
    // such as a TLS handshake, stay unread.
    while (read(fd, &c, 1) == 1) {
        line += c;
        if (c == '\n') break;
    }
    return line;
}

std::string SslReadLine(SSL* ssl) {
    std::string line;
    char c;
    // Same byte-wise reading through SSL, so nothing after the line is taken from the session.
    while (SSL_read(ssl, &c, 1) == 1) {
        line += c;
        if (c == '\n') break;
    }
    return line;
}

bool SslWriteAll(SSL* ssl, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // SSL_write may write only part of the data, so the loop goes on from where it stopped; a
        // result of 0 or less is a failure.
        const int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool Drive(clsGenProtThread& worker, const std::function<bool()>& done, int limitMs) {
    auto dispatcher = os::Dispatcher::Current();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        const bool pumped = PumpOneMessage();
        const std::size_t before = worker.CommandQueue.size();
        if (!worker.CommandQueue.empty()) worker.ProcessCommandQueue();
        // Waits for input for up to 10 ms only when no message was pumped and the queue size did
        // not change, to avoid spinning.
        if (!pumped && before == worker.CommandQueue.size()) dispatcher->WaitForInput(10);
    }
    return true;
}

bool ConnectWorker(clsGenProtThread& worker, int port) {
    worker.Error.clear();  // as the connect message does
    worker.Host = "127.0.0.1";
    worker.Port = port;
    worker.CommandQueue.push_back({cmdConnect, stStart});
    // True only if the answer became due within the limit, the worker is connected, and no error
    // was set.
    return Drive(worker, [&] { return worker.ResponsePending; }) && worker.Connected && worker.Error.empty();
}

}  // namespace prottest
