// The queue engine and the status pacing of the worker, driven by hand on the test thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ProtocolTestSupport.h"
#include "os/ProcessLock.h"

namespace {

using prottest::TestProt;

// Builds a deque from a brace list, so each case's events are in the same form as the EventQueue
// they are compared with.
std::deque<int> Events(std::initializer_list<int> list) {
    return std::deque<int>(list);
}

// Each case puts a wait for waitFor at the front of the queue and runs one pass of the engine.
// released says whether the wait entry went, and eventsLeft what remains of the events; in the
// first case DataReceived is taken while DataSent ahead of it stays.
TEST(GenProtQueue, WaitsTakeTheirEventOrADisconnect) {
    struct Case {
        const char* name;
        int waitFor;
        std::deque<int> events;
        bool released;
        std::deque<int> eventsLeft;
    };
    const Case cases[] = {
        {"the awaited event is taken, those before it stay", DataReceived, Events({DataSent, DataReceived}),
         true, Events({DataSent})},
        {"a disconnect releases any wait", ConnectionDone, Events({DisconnectDone}), true, Events({})},
        {"the first match wins", DataSent, Events({DataSent, DataSent}), true, Events({DataSent})},
        {"other events leave the wait waiting", TLSDone, Events({DataSent, DataReceived}), false,
         Events({DataSent, DataReceived})},
        {"no events: keep waiting", DNSDone, Events({}), false, Events({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clsGenProtThread worker(nullptr);
        // The disconnect behind the wait keeps the queue from emptying, so a size of 1 shows the
        // wait was removed and 2 that it stayed; one pass never reaches the disconnect.
        worker.CommandQueue = {{c.waitFor, 0}, {cmdDisconnect, stCleanup}};
        worker.EventQueue = c.events;
        // The pass reports the front entry as handled whether or not the wait ended.
        EXPECT_TRUE(worker.ProcessCommandQueue());
        EXPECT_EQ(worker.CommandQueue.size(), c.released ? 1u : 2u);
        EXPECT_EQ(worker.EventQueue, c.eventsLeft);
    }
}

TEST(GenProtQueue, AnErrorDropsTheWaitsAndRunsTheCleanup) {
    // Only waits: the queue empties and the answer (with the error) becomes due.
    clsGenProtThread worker(nullptr);
    worker.CommandQueue = {{DataSent, 0}, {DataReceived, 0}};
    worker.Error = "boom";
    // With Error already set, a single pass removes both waits instead of looking for their
    // events.
    worker.ProcessCommandQueue();
    EXPECT_TRUE(worker.CommandQueue.empty());
    EXPECT_TRUE(worker.ResponsePending);
    EXPECT_EQ(worker.Error, "boom");

    // Waits in front of a command: the command runs its cleanup, which keeps the error.
    clsGenProtThread second(nullptr);
    second.CommandQueue = {{TLSDone, 0}, {cmdNegotiateTLS, stTLSDone}};
    second.Error = "handshake failed";
    second.ProcessCommandQueue();
    EXPECT_TRUE(second.CommandQueue.empty());
    EXPECT_TRUE(second.ResponsePending);
    EXPECT_EQ(second.Error, "handshake failed");
    EXPECT_FALSE(second.TLSActive) << "the failed step was not run";
}

TEST(GenProtQueue, CommandsKeepTheRulesOfTheQueue) {
    clsGenProtThread worker(nullptr);
    // Connect called directly with an empty queue only reports the error in Error.
    worker.Connect();  // called with nothing queued
    EXPECT_EQ(worker.Error, "Command Queue is Empty.");

    // A state the command does not know drops the entry and does nothing more.
    worker.Error.clear();
    // cmdConnect with a state it has no step for.
    worker.CommandQueue = {{cmdConnect, 99999}};
    worker.ProcessCommandQueue();
    EXPECT_TRUE(worker.CommandQueue.empty());
    EXPECT_TRUE(worker.Error.empty());
    EXPECT_FALSE(worker.ResponsePending);

    // A disconnect when not connected still answers and resets the connection.
    worker.Host = "example";
    worker.Port = 25;
    worker.CommandQueue = {{cmdDisconnect, stStart}};
    while (!worker.CommandQueue.empty()) worker.ProcessCommandQueue();
    EXPECT_TRUE(worker.ResponsePending);
    EXPECT_TRUE(worker.Error.empty());
    // Host and Port are cleared even though no connection existed.
    EXPECT_EQ(worker.Host, "");
    EXPECT_EQ(worker.Port, 0);

    // A second TLS negotiation on one connection is no error and starts nothing.
    worker.ResponsePending = false;
    // Set by hand so the worker acts as if its connection were already secured.
    worker.TLSActive = true;
    worker.CommandQueue = {{cmdNegotiateTLS, stStart}};
    while (!worker.CommandQueue.empty()) worker.ProcessCommandQueue();
    EXPECT_TRUE(worker.Error.empty());
    EXPECT_TRUE(worker.ResponsePending);
}

TEST(GenProtQueue, ControllerMessages) {
    clsGenProtThread worker(nullptr);
    // An unknown code returns false, so a subclass can try its own codes after the base class, as
    // TestThread does.
    EXPECT_FALSE(worker.HandleControllerMessage(4242, nullptr));
    EXPECT_EQ(worker.Error, "Unhandled Thread Message.");
    EXPECT_FALSE(worker.ResponsePending) << "an unknown message gets no answer";

    // Without data, msgConnect is still handled: the error is set and the answer is due at once,
    // with nothing queued.
    EXPECT_TRUE(worker.HandleControllerMessage(msgConnect, nullptr));
    EXPECT_EQ(worker.Error, "Data is NULL.");
    EXPECT_TRUE(worker.ResponsePending);
    EXPECT_TRUE(worker.CommandQueue.empty());

    clsGenProtData data;
    data.Host = "mail.test";
    data.Port = 587;
    data.TimeoutSeconds = 12;
    // With data, the fields are copied onto the worker and a connect is queued; the answer is not
    // due yet.
    EXPECT_TRUE(worker.HandleControllerMessage(msgConnect, &data));
    EXPECT_TRUE(worker.Error.empty());
    EXPECT_FALSE(worker.ResponsePending);
    EXPECT_EQ(worker.Host, "mail.test");
    EXPECT_EQ(worker.Port, 587);
    EXPECT_EQ(worker.TimeoutSeconds, 12);
    EXPECT_TRUE(worker.HandleControllerMessage(msgDisconnect, nullptr));
    // The disconnect is appended behind the connect, both at stStart, so the commands run in the
    // order their messages came.
    EXPECT_EQ(worker.CommandQueue, (deqCommandDeque{{cmdConnect, stStart}, {cmdDisconnect, stStart}}));
}

// ---- status pacing ----

std::int64_t gFakeNow = 1000;
// The status clock reads gFakeNow, so tests move time by adding whole seconds to it.
std::int64_t FakeClock() {
    return gFakeNow;
}

class StatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The status record reaches the owner only under this lock, so the owner needs one.
        owner.VarLock = std::make_unique<os::ProcessLock>();
        worker.StatusClock = &FakeClock;
        // gFakeNow is global and tests move it, so each test starts again from 1000.
        gFakeNow = 1000;
    }
    // The record that crossed to the controller since the last call, as "text|progress";
    // "" when none did.
    std::string Copied() {
        // Resetting the flag means the next call sees only what crossed after this one.
        if (!owner.StatusChanged) return "";
        owner.StatusChanged = false;
        clsMultiVar::const_iterator item;
        std::string text = owner.Status.FindConst(UniString(kStatusTextKey), &item)
                               ? item->GetAsText().ToAnsiString(ucsUTF8).Bytes()
                               : "-";
        std::string progress = owner.Status.FindConst(UniString(kStatusProgressKey), &item)
                                   ? std::to_string(item->Integer)
                                   : "-";
        // Emptied so that a field from this record cannot show up in the next copy.
        owner.Status.Clear();
        return text + "|" + progress;
    }
    TestProt owner;
    clsGenProtThread worker{&owner};
};

// With TimeoutSeconds 30 the period is 15: a report at 1005 is 5 seconds after the first one at
// 1000 and stays back, while one at 1016 is 16 seconds after it and crosses.
TEST_F(StatusTest, UnchangedReportsCrossOncePerHalfTimeOut) {
    worker.TimeoutSeconds = 30;
    worker.SetStatus(UniString(u"Sending..."), kNoProgress);
    EXPECT_EQ(Copied(), "Sending...|-") << "the first report always crosses";
    gFakeNow += 5;
    worker.SetStatus(UniString(u"Sending..."), kNoProgress);
    EXPECT_EQ(Copied(), "");
    gFakeNow += 11;  // 16 seconds after the first
    worker.SetStatus(UniString(u"Sending..."), kNoProgress);
    EXPECT_EQ(Copied(), "Sending...|-");

    // A progress of 10 differs from the earlier "no progress", so it crosses at once.
    worker.SetStatus(UniString(u"Sending..."), 10);
    EXPECT_EQ(Copied(), "Sending...|10");
    worker.SetStatus(UniString(u"Sending..."), 20);
    EXPECT_EQ(Copied(), "Sending...|20") << "a new progress crosses at once";
    worker.SetStatus(UniString(u"Sending..."), kNoProgress);
    EXPECT_EQ(Copied(), "") << "no progress is not a change";
    // The last report crossed at 1016, so at 1031 exactly one period has passed and the report
    // crosses: the bound is inclusive.
    gFakeNow += 15;
    worker.SetStatus(UniString(u"Sending..."), kNoProgress);
    EXPECT_EQ(Copied(), "Sending...|-") << "copied after the period, without a progress";

    // A new text crosses at once; the copy is expected without its surrounding quotes.
    worker.SetStatus(UniString(u"\"Quoted\""), kNoProgress);
    EXPECT_EQ(Copied(), "Quoted|-");
}

// A timeout of 0 or -3 gives the same period as 30 (15), 45 gives 22 because halving rounds down,
// and 1 gives 0. In each case a report one second before the period stays back and one at the
// period crosses.
TEST_F(StatusTest, ThePeriodIsHalfTheTimeOut) {
    const struct {
        int timeout;
        int period;
    } cases[] = {{0, 15}, {-3, 15}, {45, 22}, {1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        clsGenProtThread fresh(&owner);
        fresh.StatusClock = &FakeClock;
        fresh.TimeoutSeconds = c.timeout;
        fresh.SetStatus(UniString(u"Idle."), 0);
        // Drops the first report, which always crosses.
        Copied();
        gFakeNow += c.period - 1;
        fresh.SetStatus(UniString(u"Idle."), 0);
        // With a period of 0 every report crosses, so nothing is expected to stay back; the clock
        // also steps back by one second here.
        if (c.period > 0) {
            EXPECT_EQ(Copied(), "");
        }
        gFakeNow += 1;
        fresh.SetStatus(UniString(u"Idle."), 0);
        EXPECT_EQ(Copied(), "Idle.|0");
    }
}

TEST_F(StatusTest, AReportThatFindsTheLockBusyCrossesLater) {
    ASSERT_TRUE(owner.GrabVarLock());  // held by this thread: the worker's try fails
    worker.SetStatus(UniString(u"Connecting..."), kNoProgress);
    owner.ReleaseVarLock();
    EXPECT_EQ(Copied(), "");
    // The report that found the lock busy was not counted as sent, so the same text still crosses
    // within the period.
    worker.SetStatus(UniString(u"Connecting..."), kNoProgress);
    EXPECT_EQ(Copied(), "Connecting...|-") << "the same report again still crosses";

    // The last report of a command (its answer follows at once) crosses with the run loop's next
    // hold of the lock, before the answer: the window never keeps showing an older state.
    ASSERT_TRUE(owner.GrabVarLock());
    worker.SetStatus(UniString(u"Idle."), 0);
    EXPECT_EQ(Copied(), "");
    // Called while this thread holds the lock, as the run loop would call it, so it copies without
    // trying the lock itself.
    worker.HandOverUnsentStatus();
    owner.ReleaseVarLock();
    EXPECT_EQ(Copied(), "Idle.|0");
    ASSERT_TRUE(owner.GrabVarLock());
    worker.HandOverUnsentStatus();
    owner.ReleaseVarLock();
    EXPECT_EQ(Copied(), "") << "a report crosses once";

    clsMultiVar record;
    // Copied shows only text and progress, so the detail field travels along unseen here.
    record.SetText(UniString(kStatusTextKey), UniString(u"Sending Email"));
    record.SetText(UniString(kStatusDetailKey), UniString(u"Attachment a.pdf"));
    record.SetInteger(UniString(kStatusProgressKey), 40);
    worker.SetStatusRecord(record);
    EXPECT_EQ(Copied(), "Sending Email|40");
    // An equal record at the same moment does not cross.
    worker.SetStatusRecord(record);
    EXPECT_EQ(Copied(), "") << "an equal record waits for the period";
}

// A forced update must not block on a lock that another thread holds; what it could not forward is
// forwarded by a later update.
TEST_F(StatusTest, AForcedUpdateThatFindsTheLockTakenStaysPending) {
    prottest::RecordingSink sink;
    owner.Status.SetText(UniString(kStatusTextKey), UniString(u"Idle."));
    // Hold the lock from another thread while the forced update tries it.
    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false;
    // The other thread takes the VarLock and keeps it until done is set; the held/done handshake
    // ensures the forced update runs only while the lock is held.
    std::thread other([&] {
        owner.GrabVarLock();
        {
            std::lock_guard<std::mutex> lock(m);
            held = true;
        }
        cv.notify_all();
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
        owner.ReleaseVarLock();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return held; });
    }
    // Returns without forwarding anything to the sink while the lock is held elsewhere.
    owner.UpdateStatusWindow(true);
    EXPECT_TRUE(sink.Texts.empty());
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    other.join();
    // Once the lock is free, an unforced update forwards the pending record.
    owner.UpdateStatusWindow(false);
    EXPECT_EQ(sink.Texts, std::vector<std::string>{"Idle."});
    EXPECT_TRUE(owner.Status.VarContainer.empty()) << "the controller empties what it forwarded";
}

}  // namespace
