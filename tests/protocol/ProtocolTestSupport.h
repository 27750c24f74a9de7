#pragma once

// A small line protocol on the engine for the tests: its worker records every received line and
// takes each as the reply to the line it sent last; its controller can exchange lines, start TLS
// and make its worker crash. Plus helpers for a worker driven by hand on the test thread.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "os/WakeEvent.h"
#include "protocol/GenProt_Win.h"

typedef struct ssl_st SSL;

namespace prottest {

enum {
    msgTestExchange = 3001,  // sends the request's lines, one reply line each
    msgTestCrash = 3002,     // a command that throws
    msgTestStartTLS = 3003,  // negotiates TLS on the connection
    cmdTestExchange = 3001,
    cmdTestCrash = 3002,
    stTestReply = 30101,
};

// The lines of an exchange.
class TestData : public clsGenProtData {
public:
    std::vector<std::string> Lines;
    bool Censor = false;
};

class TestThread : public clsGenProtThread {
public:
    explicit TestThread(clsGenProt* owner) : clsGenProtThread(owner) {}
    ~TestThread() override { Join(); }

    bool HandleControllerMessage(int code, clsGenProtData* request) override;
    bool ProcessCommandQueue() override;
    void ReceivedNewLine(std::string& line, bool& logIt) override;
    void OnIdleTimeout() override;

    // Every line received, for the test thread.
    std::vector<std::string> ReceivedLines();

    // Set each time an exchange command has finished and its answer is due to the controller.
    os::WakeEvent ExchangeFinished;
    std::atomic<int> IdleCalls{0};
    std::atomic<bool> IdleOffWorker{false};
    std::atomic<bool> ClearLogFlag{false};
    // The crash command throws std::bad_alloc (memory that ran out) in place of another exception.
    std::atomic<bool> CrashOutOfMemory{false};
    // While a wait is at the front of the queue, the worker says it gives up on it at this moment
    // (monotonic milliseconds; 0: no longer wait than the controller's own). Set on the queue's
    // next look, as a protocol sets the limit of a wait it has just begun.
    std::atomic<std::int64_t> WaitAnswerDueMs{0};
    // While set, an exchange that has finished holds its answer back, passing by its last step again
    // whenever it is woken; AnswerHeld is set on each such pass.
    std::atomic<bool> HoldAnswer{false};
    os::WakeEvent AnswerHeld;
    // While set, the step that takes a reply blocks (as in a call that does not return) until
    // StuckRelease is set; StuckEntered is set as it begins to block.
    std::atomic<bool> StickOnReply{false};
    os::WakeEvent StuckEntered;
    os::WakeEvent StuckRelease;

private:
    void Exchange();
    void SendNext();

    std::mutex mutex_;
    std::vector<std::string> received_;  // guarded by mutex_
    std::vector<std::string> pending_;
    std::vector<std::string> replies_;
    bool censor_ = false;
};

class TestProt : public clsGenProt {
public:
    ~TestProt() override {
        if (IsProtocolStarted()) ShutdownProtocol();
    }
    void CreateProtocolThread() override;

    // Each request leaves its failure in LastError.
    bool Exchange(const std::vector<std::string>& lines, bool censor = false);
    bool StartTLS();
    bool Crash();
    TestThread* Worker() { return static_cast<TestThread*>(Thread); }
    // Steps 3 to 5 of a request cycle, for a test that posted by hand.
    bool Await(const char* op, int expectedAnswer, std::string* failure) {
        return AwaitAnswer(op, nullptr, expectedAnswer, failure);
    }
    // Counts the passes of the wait for an answer.
    bool AbortWaitRequested() override {
        WaitPasses++;
        return clsGenProt::AbortWaitRequested();
    }
    // Wakes the controller waiting for an answer (on another thread) until a whole pass of its wait
    // has run since the call: it has read the mailbox as it is now and did not give up on it.
    // False when its wait ended first (waitEnded) or after limitMs.
    bool ControllerLooked(const std::atomic<bool>& waitEnded, int limitMs = 60000);

    int WorkerIdleSeconds = clsGenProtThread::kIdleSeconds;
    int WorkerIdleSleepMs = clsGenProtThread::kIdleSleepMs;
    std::atomic<int> WaitPasses{0};

private:
    bool Request(const char* op, int code, clsGenProtData* data);
};

// A status window that is always shown and records every record's text and progress.
class RecordingSink : public clsStatusSink {
public:
    RecordingSink() { SetStatusSink(this); }
    ~RecordingSink() override { SetStatusSink(nullptr); }
    bool IsShown() const override { return true; }
    void Update(const clsMultiVar* record) override;
    std::vector<std::string> Texts;
    std::vector<int> Progress;  // 101 when the record had none
};

// A one-way gate between the server thread and the test.
class Gate {
public:
    void Open();
    bool Wait(int limitMs = 10000);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// One line up to its LF (kept), read byte by byte from a blocking descriptor; "" at the end.
std::string ReadLine(int fd);
std::string SslReadLine(SSL* ssl);
bool SslWriteAll(SSL* ssl, const std::string& bytes);

// For a worker driven by hand, the test thread being its thread: runs its pending work and its
// queue engine until done() holds; false after limitMs.
bool Drive(clsGenProtThread& worker, const std::function<bool()>& done, int limitMs = 10000);
// Connects a hand-driven worker to 127.0.0.1:port and runs the connect command to its end.
bool ConnectWorker(clsGenProtThread& worker, int port);

}  // namespace prottest
