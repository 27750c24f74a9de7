// The controller and its worker thread through the mailbox, against loopback line servers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <new>
#include <thread>

#include "ProtocolTestSupport.h"
#include "net/WSocketErrors.h"
#include "os/ProcessLock.h"
#include "text/DateTime.h"

namespace {

using nettest::Listener;
using nettest::ServerThread;
using nettest::WriteAll;
using prottest::Gate;
using prottest::ReadLine;
using prottest::RecordingSink;
using prottest::TestProt;

// A server for one request: it reads the request's line (then opens lineRead when given), holds its
// reply until `release` opens, then answers `reply` and reads to the end.
void HeldReplyServer(Listener& listener, Gate& release, const char* reply, Gate* lineRead = nullptr) {
    int fd = listener.Accept();
    ReadLine(fd);
    if (lineRead) lineRead->Open();
    release.Wait(120000);
    WriteAll(fd, reply);
    nettest::ReadAll(fd);
    close(fd);
}

// A line server: one reply per line, "OK " + the line, or the line itself when it begins with
// "ERR" (which the test protocol takes for an error).
void EchoServer(Listener& listener, std::vector<std::string>* got = nullptr) {
    int fd = listener.Accept();
    if (fd < 0) return;
    for (;;) {
        std::string line = ReadLine(fd);
        if (line.empty()) break;
        if (got) got->push_back(line);
        WriteAll(fd, line.rfind("ERR", 0) == 0 ? line : "OK " + line);
    }
    close(fd);
}

TEST(GenProtController, StartUpConnectExchangeDisconnectShutDown) {
    Listener listener;
    std::vector<std::string> got;
    ServerThread server([&] { EchoServer(listener, &got); });
    RecordingSink sink;
    TestProt prot;

    EXPECT_FALSE(prot.Connect("127.0.0.1", listener.Port(), 30));
    EXPECT_EQ(prot.LastError, "Protocol is not running.");
    EXPECT_EQ(prot.GetConnectionState(), 0);

    ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;
    EXPECT_TRUE(prot.IsProtocolStarted());
    EXPECT_TRUE(prot.StartupProtocol());
    EXPECT_EQ(prot.Warning, "StartupProtocol called when the Protocol is already started.");

    ASSERT_TRUE(prot.Connect("127.0.0.1", listener.Port(), 30)) << prot.LastError;
    EXPECT_TRUE(prot.LastError.empty());
    EXPECT_EQ(prot.GetConnectionState(), 1);
    ASSERT_FALSE(sink.Texts.empty());
    EXPECT_EQ(sink.Texts.back(), "Idle.");
    EXPECT_EQ(sink.Progress.back(), 0);

    EXPECT_FALSE(prot.Connect("127.0.0.1", listener.Port(), 30));
    EXPECT_EQ(prot.LastError, "Already Connected.");

    ASSERT_TRUE(prot.Exchange({"HELO client", "NOOP"})) << prot.LastError;
    EXPECT_TRUE(prot.Exchange({"AUTH PLAIN c2VjcmV0"}, true)) << prot.LastError;
    EXPECT_FALSE(prot.Exchange({"ERR please"}));
    EXPECT_EQ(prot.LastError, "Exchange: ERR please") << "the worker's error comes back behind the prefix";

    prot.Disconnect();
    EXPECT_TRUE(prot.Warning.empty()) << prot.Warning;
    EXPECT_TRUE(prot.LastError.empty());
    EXPECT_EQ(prot.GetConnectionState(), 0);
    server.Join();
    EXPECT_EQ(got, (std::vector<std::string>{"HELO client\r\n", "NOOP\r\n", "AUTH PLAIN c2VjcmV0\r\n",
                                             "ERR please\r\n"}));
    EXPECT_EQ(prot.GetTranscript(),
              (TStringList{"< HELO client", "> OK HELO client", "< NOOP", "> OK NOOP", "< [CENSORED]",
                           "> OK AUTH PLAIN c2VjcmV0", "< ERR please", "> ERR please"}));

    // Disconnecting again still asks the worker, and is no error.
    prot.Disconnect();
    EXPECT_TRUE(prot.Warning.empty()) << prot.Warning;

    prot.ShutdownProtocol();
    EXPECT_TRUE(prot.Warning.empty()) << prot.Warning;
    EXPECT_FALSE(prot.IsProtocolStarted());
    prot.ShutdownProtocol();
    EXPECT_EQ(prot.Warning, "ShutdownProtocol: Thread is NULL.");
    prot.Disconnect();
    EXPECT_EQ(prot.Warning, "Protocol is not running.");
}

TEST(GenProtController, ConnectFailuresAreCleanedUp) {
    TestProt prot;
    ASSERT_TRUE(prot.StartupProtocol());

    int closedPort = 0;
    {
        Listener gone;
        closedPort = gone.Port();
    }
    EXPECT_FALSE(prot.Connect("127.0.0.1", closedPort, 30));
    const std::string refused =
        "Connect: There was an error connecting to '127.0.0.1:" + std::to_string(closedPort) +
        "'; WinSock Error: 10061; " + net::WSocketErrorDesc(10061);
    EXPECT_EQ(prot.LastError, refused);
    EXPECT_EQ(prot.GetConnectionState(), 0);

    EXPECT_FALSE(prot.Connect("", 25, 30));
    EXPECT_EQ(prot.LastError, "Connect: Could not resolve Host Name to IP Address. WinSock Error: 11001; " +
                                  net::WSocketErrorDesc(11001));
    // A host that cannot be a name or an address is refused with its reason.
    EXPECT_FALSE(prot.Connect("[::1]:25", 25, 30));
    EXPECT_EQ(
        prot.LastError,
        "Connect: Could not resolve Host Name to IP Address. \"[::1]:25\" is not an address in brackets.");
    EXPECT_FALSE(prot.Connect(std::string("127.0.0.1\0.example", 19), 25, 30));
    EXPECT_EQ(prot.LastError,
              "Connect: Could not resolve Host Name to IP Address. The host name holds a control character.");

    // The worker is fit for a good connection afterwards.
    Listener listener;
    ServerThread server([&] { EchoServer(listener); });
    ASSERT_TRUE(prot.Connect("127.0.0.1", listener.Port(), 30)) << prot.LastError;
    EXPECT_TRUE(prot.Exchange({"PING"})) << prot.LastError;
    prot.Disconnect();
}

TEST(GenProtController, AnUnansweredRequestTimesOutAndItsLateAnswerIsNotTakenForTheNext) {
    Listener listener;
    Gate reply;
    // The worker answers the given-up request with this error.
    ServerThread server([&] { HeldReplyServer(listener, reply, "ERR late\r\n"); });
    TestProt prot;
    prot.TimeoutSeconds = 1;  // gives up after 2 seconds without an answer or a status
    ASSERT_TRUE(prot.StartupProtocol());
    ASSERT_TRUE(prot.Connect("127.0.0.1", listener.Port(), 30)) << prot.LastError;

    EXPECT_FALSE(prot.Exchange({"WAIT"}));
    EXPECT_EQ(prot.LastError, "Exchange: Timed Out waiting for Thread to Respond.");
    EXPECT_TRUE(prot.IsProtocolStarted()) << "the worker goes on";

    // The late answer becomes due while the mailbox is held, so that the worker reports it in the
    // same exchange in which it takes the next message: that message must get its own answer.
    // The reply step runs without the lock; once the exchange has finished its answer is due.
    ASSERT_TRUE(prot.GrabVarLock());
    reply.Open();
    ASSERT_TRUE(prot.Worker()->ExchangeFinished.Wait(60000));
    prot.ThreadError.clear();
    prot.CommandData = nullptr;
    prot.CommandCode = msgDisconnect;
    prot.CommandSerial++;
    prot.CommandPosted = true;
    prot.Responded = false;
    prot.ReleaseVarLock();
    prot.TimeoutSeconds = 30;
    std::string failure;
    EXPECT_TRUE(prot.Await("Disconnect", msgConnect, &failure)) << failure;
    EXPECT_EQ(prot.GetConnectionState(), 0);

    // A message the worker does not know gets no answer at all.
    prot.TimeoutSeconds = 1;
    EXPECT_FALSE(prot.RunRequestCycle("Odd", 4242, nullptr, msgConnect, &failure));
    EXPECT_EQ(failure, "Odd: Timed Out waiting for Thread to Respond.");
}

TEST(GenProtController, StatusThatDoesNotWakeTheControllerStillKeepsItsWaitAlive) {
    // No status window is shown, so status records do not wake the controller; it finds them when
    // it looks, and each one found restarts its time-out all the same.
    Listener listener;
    Gate reply;
    ServerThread server([&] { HeldReplyServer(listener, reply, "OK slow\r\n"); });
    TestProt prot;
    prot.TimeoutSeconds = 2;  // gives up after 4 seconds without an answer or a status
    ASSERT_TRUE(prot.StartupProtocol());
    ASSERT_TRUE(prot.Connect("127.0.0.1", listener.Port(), 30)) << prot.LastError;
    // Stands in for a worker command that keeps reporting while the server takes 6 seconds, half
    // a second between reports: a slow machine has eight times that before the controller gives up.
    std::thread reporter([&] {
        for (int i = 0; i < 12; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            while (!prot.TryVarLock()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_FALSE(prot.StatusWakes);
            prot.StatusChanged = true;
            prot.StatusAtMs = MonotonicMilliseconds();
            prot.ReleaseVarLock();
        }
        reply.Open();
    });
    EXPECT_TRUE(prot.Exchange({"SLOW"})) << prot.LastError;
    reporter.join();
    prot.Disconnect();
}

// A status window that cannot show a record (memory runs out while it is made into text) leaves the
// record out: the wait for the worker goes on, and the answer is the worker's.
TEST(GenProtController, AStatusThatCannotBeShownNeverEndsTheWait) {
    struct FailingSink : RecordingSink {
        void Update(const clsMultiVar*) override {
            ++updates;
            throw std::bad_alloc();
        }
        void KeepResponsive() override { throw std::bad_alloc(); }
        int updates = 0;
    } sink;
    Listener listener;
    Gate reply;
    ServerThread server([&] { HeldReplyServer(listener, reply, "OK slow\r\n"); });
    TestProt prot;
    ASSERT_TRUE(prot.StartupProtocol());
    ASSERT_TRUE(prot.Connect("127.0.0.1", listener.Port(), 30)) << prot.LastError;
    const int before = sink.updates;
    // Status records while the server holds its reply, then the reply.
    std::thread reporter([&] {
        for (int i = 0; i < 3; ++i) {
            while (!prot.TryVarLock()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            prot.StatusChanged = true;
            prot.StatusAtMs = MonotonicMilliseconds();
            prot.ReleaseVarLock();
            // The next record once the controller has taken this one.
            for (bool taken = false; !taken; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
                if (!prot.TryVarLock()) continue;
                taken = !prot.StatusChanged;
                prot.ReleaseVarLock();
            }
        }
        reply.Open();
    });
    EXPECT_TRUE(prot.Exchange({"SLOW"})) << prot.LastError;
    reporter.join();
    EXPECT_GE(sink.updates - before, 3);
    prot.Disconnect();
}

// The outcome beside the failure text, which the controllers decide by.
TEST(GenProtController, EachRequestCycleSaysHowItEnded) {
    TestProt prot;
    std::string failure;
    enumRequestOutcome outcome = roAnswered;
    EXPECT_FALSE(prot.RunRequestCycle("Odd", msgDisconnect, nullptr, msgConnect, &failure, &outcome));
    EXPECT_EQ(outcome, roNotPosted) << "no worker, no mailbox";

    Listener listener;
    ServerThread server([&] { EchoServer(listener); });
    ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;
    ASSERT_TRUE(prot.Connect("127.0.0.1", listener.Port(), 30)) << prot.LastError;
    const struct {
        int message;
        const char* line;  // of the exchange; null: no request object
        enumRequestOutcome outcome;
        const char* failure;
    } kCases[] = {
        {prottest::msgTestExchange, "NOOP", roAnswered, ""},
        {prottest::msgTestExchange, "ERR no", roRefused, "Odd: ERR no"},
        {msgStartup, nullptr, roAnswerMissed, "Odd: Thread and Controller appear to be out of sync."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.message);
        prottest::TestData data;
        if (c.line != nullptr) data.Lines = {c.line};
        outcome = roNotPosted;
        EXPECT_EQ(prot.RunRequestCycle("Odd", c.message, c.line != nullptr ? &data : nullptr, msgConnect,
                                       &failure, &outcome),
                  c.outcome == roAnswered);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(failure, c.failure);
    }
    prot.Disconnect();
}

TEST(GenProtController, AnAnswerTheWorkerGivesAtOnceIsNotHeldBackByItsSleep) {
    Listener listener;
    ServerThread server([&] { EchoServer(listener); });
    TestProt prot;
    ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;
    ASSERT_TRUE(prot.Connect("127.0.0.1", listener.Port(), 30)) << prot.LastError;
    // A connect without its request object is refused as soon as the worker reads it; the answer
    // must not wait for the worker's next idle look at the mailbox.
    std::string failure;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(prot.RunRequestCycle("Odd", msgConnect, nullptr, msgConnect, &failure));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(failure, "Odd: Data is NULL.");
    EXPECT_LT(took, std::chrono::milliseconds(clsGenProtThread::kIdleSleepMs / 2));
    prot.Disconnect();
}

// Whether the worker copies the limit due of its running wait into the mailbox within a minute.
bool LimitInMailbox(TestProt& prot, std::int64_t due) {
    using namespace std::chrono;
    for (const auto until = steady_clock::now() + seconds(60); steady_clock::now() < until;
         std::this_thread::sleep_for(milliseconds(1))) {
        if (!prot.TryVarLock()) continue;
        const bool seen = prot.WorkerAnswerDueMs == due;
        prot.ReleaseVarLock();
        if (seen) return true;
    }
    return false;
}

// A wait of the worker's may last longer than the controller's own time-out, so the worker says by
// when it gives up on it. A limit it sets on a look at its queue that changes nothing else reaches
// the controller at once, not after the worker's next sleep (up to the idle sleep, here ten minutes).
TEST(GenProtController, AWaitsLimitReachesTheControllerBeforeTheWorkerSleeps) {
    Listener listener;
    Gate lineRead, reply;
    ServerThread server([&] { HeldReplyServer(listener, reply, "OK slow\r\n", &lineRead); });
    TestProt prot;
    prot.WorkerIdleSleepMs = 10 * 60 * 1000;
    prot.WorkerIdleSeconds = 3600;  // no idle time-out wakes it either
    ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;
    ASSERT_TRUE(prot.Connect("127.0.0.1", listener.Port(), 30)) << prot.LastError;
    bool answered = false;
    std::string error;
    std::thread controller([&] {
        answered = prot.Exchange({"SLOW"});
        error = prot.LastError;
    });
    ASSERT_TRUE(lineRead.Wait(60000));
    // The worker waits for the reply; its next look at the queue gives the wait this limit.
    const std::int64_t due = MonotonicMilliseconds() + 3600 * 1000;
    prot.Worker()->WaitAnswerDueMs = due;
    prot.Worker()->WakeThread();
    EXPECT_TRUE(LimitInMailbox(prot, due))
        << "the controller does not know how long the worker's wait may last";
    prot.Worker()->WaitAnswerDueMs = 0;
    reply.Open();
    controller.join();
    EXPECT_TRUE(answered) << error;
    prot.Disconnect();
}

// The monotonic clock, moved on by Skip for as long as it lives: time that the process spent
// elsewhere (descheduled, suspended), passed in one step.
class SkippingClock {
public:
    SkippingClock() {
        SetMonotonicClockSource([] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() +
                   skipped_.load();
        });
    }
    ~SkippingClock() {
        SetMonotonicClockSource(nullptr);
        skipped_ = 0;
    }
    void Skip(std::int64_t ms) { skipped_ += ms; }

private:
    static inline std::atomic<std::int64_t> skipped_{0};
};

// A wait of the worker's may outlast the controller's own time-out; once it ends (the reply came, or
// the worker gave up on it), the worker's answer follows some passes later. The wait's end restarts
// the controller's time-out: the controller takes the worker's answer, not its own time-out, however
// long ago its own count began; a worker that then gets stuck (in its passes, or in a call of the
// step right after the wait, before any further pass) is given up on a time-out after it.
TEST(GenProtController, TheEndOfALongerWaitRestartsTheControllersTimeOut) {
    enum class After { Answers, HeldInPasses, StuckInTheNextStep };
    for (const After after : {After::Answers, After::HeldInPasses, After::StuckInTheNextStep}) {
        SCOPED_TRACE(after == After::Answers        ? "the answer follows the wait"
                     : after == After::HeldInPasses ? "the worker holds its answer back"
                                                    : "the worker is stuck in the step after the wait");
        const bool stuck = after != After::Answers;
        SkippingClock clock;  // outlives the threads that read it
        Listener listener;
        Gate lineRead, reply;
        ServerThread server([&] { HeldReplyServer(listener, reply, "OK slow\r\n", &lineRead); });
        TestProt prot;
        prot.WorkerIdleSeconds = 3600;  // the clock's steps set off no idle time-out
        ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;
        ASSERT_TRUE(prot.Connect("127.0.0.1", listener.Port(), 30)) << prot.LastError;
        std::atomic<bool> returned{false};
        bool answered = false;
        std::string error;
        std::thread controller([&] {
            answered = prot.Exchange({"SLOW"});
            error = prot.LastError;
            returned = true;
        });
        ASSERT_TRUE(lineRead.Wait(60000));
        // The worker waits for the reply for an hour, and the controller knows of it.
        const std::int64_t due = MonotonicMilliseconds() + 3600 * 1000;
        prot.Worker()->WaitAnswerDueMs = due;
        prot.Worker()->WakeThread();
        ASSERT_TRUE(LimitInMailbox(prot, due));
        EXPECT_TRUE(prot.ControllerLooked(returned));
        // Ten minutes pass within the wait: far past the controller's own time-out (a minute).
        clock.Skip(10 * 60 * 1000);
        // The reply ends the wait; the answer is held back while the controller looks.
        if (after == After::StuckInTheNextStep) {
            prot.Worker()->StickOnReply = true;
            reply.Open();
            ASSERT_TRUE(prot.Worker()->StuckEntered.Wait(60000));
        } else {
            prot.Worker()->HoldAnswer = true;
            reply.Open();
            ASSERT_TRUE(prot.Worker()->AnswerHeld.Wait(60000));
        }
        EXPECT_TRUE(prot.ControllerLooked(returned))
            << "the controller gave up between the wait's end and the answer";
        if (stuck) {
            // Its own time-out passes since the wait's end.
            clock.Skip(61 * 1000);
            prot.ControllerLooked(returned);
            EXPECT_TRUE(returned) << "the controller still waits for a worker that is stuck";
        }
        prot.Worker()->StickOnReply = false;
        prot.Worker()->StuckRelease.Set();
        prot.Worker()->HoldAnswer = false;
        prot.Worker()->WakeThread();
        controller.join();
        EXPECT_EQ(answered, !stuck) << error;
        EXPECT_EQ(error, stuck ? "Exchange: Timed Out waiting for Thread to Respond." : "");
        prot.Worker()->WaitAnswerDueMs = 0;
        prot.Disconnect();
    }
}

// A worker whose run loop ends on an exception is forgotten and replaced; memory that ran out is said as
// such, anything else as a crash.
TEST(GenProtController, ACrashedWorkerIsForgottenAndReplaced) {
    for (const bool outOfMemory : {false, true}) {
        SCOPED_TRACE(outOfMemory ? "out of memory" : "another exception");
        TestProt prot;
        ASSERT_TRUE(prot.StartupProtocol());
        prot.Worker()->CrashOutOfMemory = outOfMemory;
        EXPECT_FALSE(prot.Crash());
        EXPECT_EQ(prot.LastError, std::string("Crash: ") + (outOfMemory ? clsGenProt::kThreadOutOfMemory
                                                                       : "The Protocol Thread has Crashed."));
        EXPECT_FALSE(prot.IsProtocolStarted());
        EXPECT_EQ(prot.GetConnectionState(), 0);
        prot.ShutdownProtocol();
        EXPECT_EQ(prot.Warning, "ShutdownProtocol: Thread is NULL.");

        ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;
        Listener listener;
        ServerThread server([&] { EchoServer(listener); });
        ASSERT_TRUE(prot.Connect("127.0.0.1", listener.Port(), 30)) << prot.LastError;
        EXPECT_TRUE(prot.Exchange({"AGAIN"}));
        prot.Disconnect();
    }
}

TEST(GenProtController, TheLockHeldElsewhereMakesTheStateUnknown) {
    TestProt prot;
    ASSERT_TRUE(prot.StartupProtocol());
    prot.VarLockWaitMs = 100;
    Gate held, done;
    std::thread other([&] {
        prot.VarLock->Wait(5000);
        held.Open();
        done.Wait();
        prot.VarLock->Release();
    });
    ASSERT_TRUE(held.Wait());
    prot.LastError = "kept";
    EXPECT_EQ(prot.GetConnectionState(), -1);
    EXPECT_EQ(prot.LastError, "kept");
    std::string failure;
    EXPECT_FALSE(prot.RunRequestCycle("Odd", msgDisconnect, nullptr, msgConnect, &failure));
    EXPECT_EQ(failure, "Odd: Timed out trying to talk to Thread.");
    done.Open();
    other.join();
}

TEST(GenProtController, TheIdleTimerCallsTheHookOnTheWorkersThread) {
    Listener listener;
    ServerThread server([&] { EchoServer(listener); });
    TestProt prot;
    prot.WorkerIdleSeconds = 1;
    ASSERT_TRUE(prot.StartupProtocol());
    ASSERT_TRUE(prot.Connect("127.0.0.1", listener.Port(), 30));
    auto* worker = prot.Worker();
    for (int i = 0; i < 1200 && worker->IdleCalls.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(worker->IdleCalls.load(), 1) << "one call per silence";
    EXPECT_FALSE(worker->IdleOffWorker.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(worker->IdleCalls.load(), 1) << "the timer stays off until traffic restarts it";
    EXPECT_TRUE(prot.Exchange({"PING"}));
    for (int i = 0; i < 1200 && worker->IdleCalls.load() == 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(worker->IdleCalls.load(), 2);
    prot.Disconnect();
}

TEST(GenProtController, TrafficPostponesTheIdleTimeOutToAFullQuietPeriod) {
    Listener listener;
    ServerThread server([&] { EchoServer(listener); });
    TestProt prot;
    prot.WorkerIdleSeconds = 3;
    ASSERT_TRUE(prot.StartupProtocol());
    ASSERT_TRUE(prot.Connect("127.0.0.1", listener.Port(), 30));
    auto* worker = prot.Worker();
    // Traffic every 300 ms for 4 seconds: never 3 seconds of quiet, even when a slow machine makes
    // a pause ten times as long.
    const auto trafficEnd = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < trafficEnd) {
        ASSERT_TRUE(prot.Exchange({"PING"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(worker->IdleCalls.load(), 0) << "the time-out counts from the last traffic";
    for (int i = 0; i < 1200 && worker->IdleCalls.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(worker->IdleCalls.load(), 1) << "a quiet period after the traffic fires it once";
    prot.Disconnect();
}

}  // namespace

namespace {

// A worker whose one command blocks in a call that knows nothing of the controller's abort (a system
// call that never returns, for the engine), until the test opens its gate.
constexpr int msgStuck = 3900;
constexpr int cmdStuck = 3900;

struct stcStuckWorld {
    Gate entered;  // the command has begun its call
    Gate release;  // the call returns
    Gate freed;    // a worker object was destroyed on its own thread
};

class StuckThread : public clsGenProtThread {
public:
    StuckThread(clsGenProt* owner, stcStuckWorld& world) : clsGenProtThread(owner), world_(world) {}
    ~StuckThread() override {
        Join();
        if (IsCurrent()) world_.freed.Open();
    }
    bool HandleControllerMessage(int code, clsGenProtData* request) override {
        if (clsGenProtThread::HandleControllerMessage(code, request)) return true;
        if (code != msgStuck) return false;
        Error.clear();
        CommandQueue.push_back({cmdStuck, stStart});
        return true;
    }
    bool ProcessCommandQueue() override {
        if (clsGenProtThread::ProcessCommandQueue()) return true;
        if (CommandQueue.empty() || CommandQueue.front().CommandID != cmdStuck) return false;
        CommandQueue.pop_front();
        world_.entered.Open();
        world_.release.Wait(60000);
        // What the command does once its call returns reaches no controller any more.
        SetStatus(UniString(u"Back"), kNoProgress);
        AddToTranscript("< back");
        ResponsePending = true;
        return true;
    }

private:
    stcStuckWorld& world_;
};

class StuckProt : public clsGenProt {
public:
    explicit StuckProt(stcStuckWorld& world) : world_(world) {}
    void CreateProtocolThread() override { Thread = new StuckThread(this, world_); }

private:
    stcStuckWorld& world_;
};

// A worker that neither answers nor ends is left behind, never waited for: the request and the
// shut-down each return within their limits, the controller may go at once, and the worker frees
// itself on its own thread once its call returns, without touching the controller (gone by then).
TEST(GenProtController, AWorkerStuckInACallIsLeftBehindNeverWaitedFor) {
    using Clock = std::chrono::steady_clock;
    stcStuckWorld world;
    {
        StuckProt prot(world);
        prot.TimeoutSeconds = 1;
        prot.ReleaseWaitMs = 200;
        ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;
        std::string failure;
        EXPECT_FALSE(prot.RunRequestCycle("Stuck", msgStuck, nullptr, msgConnect, &failure));
        EXPECT_EQ(failure, "Stuck: Timed Out waiting for Thread to Respond.");
        ASSERT_TRUE(world.entered.Wait(0));
        const Clock::time_point start = Clock::now();
        prot.ShutdownProtocol();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the shut-down waited for the worker";
        EXPECT_EQ(prot.Warning, "ShutdownProtocol: Timed Out waiting for Thread to Respond.");
        EXPECT_FALSE(prot.IsProtocolStarted());
        EXPECT_EQ(prot.ThreadsLeftBehind, 1);
        // A new worker starts beside the one left behind.
        ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;
    }
    // The controller is gone when the call returns.
    world.release.Open();
    EXPECT_TRUE(world.freed.Wait(10000));
}

}  // namespace
