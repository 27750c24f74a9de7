/*
 * Exercises clsTimer, whose timer is armed only when its interval is above zero, it is enabled and
 * it has a callback. The helper structs observe firings from the timer's thread through an atomic
 * count and a WakeEvent that the test thread waits on. Further cases check that setting the value
 * a timer already holds keeps its countdown, and that a callback which disables its timer gets one
 * call. Others check that deleting a timer from another thread waits for a running callback, while
 * a callback may delete its own timer. The last cases check that the shared queue, once torn down
 * by DeleteTimerQueueOnExit or ShutdownCommon, silences old timers and is rebuilt by the next
 * arming.
 */
#include "protocol/clsTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "files/ShutdownHooks.h"
#include "os/WakeEvent.h"

namespace {

using namespace std::chrono_literals;

// Counts firings and lets a test wait for the next one.
struct Counter {
    // Atomic because Proc runs on the timer's thread while the test thread reads the count.
    std::atomic<int> fired{0};
    os::WakeEvent firedEvent;

    // data is the pointer given to SetCallback, cast back to the Counter that registered it.
    static void Proc(clsTimer*, void* data) {
        auto* self = static_cast<Counter*>(data);
        self->fired++;
        self->firedEvent.Set();
    }
    // The 5 s limit turns a timer that never fires into a failed expectation instead of a hung
    // test.
    bool WaitForFiring(int limitMs = 5000) { return firedEvent.Wait(limitMs); }
};

TEST(clsTimer, ArmedOnlyWithIntervalEnabledAndCallback) {
    Counter counter;
    clsTimer timer;
    EXPECT_EQ(timer.GetInterval(), clsTimer::kDefaultIntervalMs);
    EXPECT_FALSE(timer.IsArmed());

    // Set in this order, only the interval condition is left unmet, so the check below isolates a
    // zero interval.
    timer.SetInterval(0);
    timer.SetEnabled(true);
    timer.SetCallback(&Counter::Proc, &counter);
    EXPECT_FALSE(timer.IsArmed()) << "an interval of 0 never arms";

    // The interval was the one missing condition, so this call alone arms the timer.
    timer.SetInterval(20);
    EXPECT_TRUE(timer.IsArmed());
    EXPECT_TRUE(counter.WaitForFiring());

    timer.SetEnabled(false);
    EXPECT_FALSE(timer.IsArmed());

    // A fresh timer tests the callback condition alone: interval and enabled are already set when
    // SetCallback arrives.
    clsTimer second;
    second.SetInterval(20);
    second.SetEnabled(true);
    EXPECT_FALSE(second.IsArmed()) << "enabled without a callback arms nothing";
    Counter other;
    second.SetCallback(&Counter::Proc, &other);
    EXPECT_TRUE(second.IsArmed());
    EXPECT_TRUE(other.WaitForFiring());
}

TEST(clsTimer, SettingTheHeldValueAgainDoesNotRestartTheCountdown) {
    Counter counter;
    clsTimer timer;
    timer.SetCallback(&Counter::Proc, &counter);
    timer.SetInterval(100);
    timer.SetEnabled(true);
    // Were each call a restart, the timer would never reach its interval.
    auto until = std::chrono::steady_clock::now() + 60s;
    // Each pass re-sets identical values every 10 ms, well under the 100 ms interval, so any
    // firing proves that unchanged settings keep the countdown; the 60 s bound stops a failing run
    // from looping forever.
    while (counter.fired.load() == 0 && std::chrono::steady_clock::now() < until) {
        timer.SetCallback(&Counter::Proc, &counter);
        timer.SetInterval(100);
        timer.SetEnabled(true);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(counter.fired.load(), 0);
}

// The connection's idle timer pattern: the callback disables its own timer first.
struct OneShot {
    std::atomic<int> fired{0};
    os::WakeEvent done;
    static void Proc(clsTimer* timer, void* data) {
        // Disabling comes before the 30 ms sleep, which outlasts the 10 ms interval, so the single
        // call expected below depends on this step.
        timer->SetEnabled(false);
        auto* self = static_cast<OneShot*>(data);
        self->fired++;
        std::this_thread::sleep_for(30ms);  // longer than the interval
        self->done.Set();
    }
};

TEST(clsTimer, CallbackThatDisablesItsTimerGetsNoFurtherCalls) {
    OneShot shot;
    clsTimer timer;
    timer.SetCallback(&OneShot::Proc, &shot);
    timer.SetInterval(10);
    timer.SetEnabled(true);
    ASSERT_TRUE(shot.done.Wait(5000));
    // 60 ms spans several 10 ms intervals, so a second firing would show in fired.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(shot.fired.load(), 1);
    EXPECT_FALSE(timer.IsArmed());
}

// A callback that stays inside until the test lets it go; it may first disarm its own timer, as the
// connection's idle timer does, so that the queue no longer holds a timer to wait for.
struct Blocking {
    bool disarmFirst = false;
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    os::WakeEvent entered, release;
    static void Proc(clsTimer* timer, void* data) {
        auto* self = static_cast<Blocking*>(data);
        // exchange lets only the first firing block; later firings of a timer that stays armed
        // return at once.
        if (self->inside.exchange(true)) return;
        if (self->disarmFirst) timer->SetEnabled(false);
        self->entered.Set();
        self->release.Wait(5000);
        self->finished = true;
    }
};

TEST(clsTimer, DestroyingFromAnotherThreadWaitsForTheRunningCallback) {
    // Both runs delete a timer whose callback is blocked: once still armed, once disarmed by the
    // callback so no pending timer is left.
    for (const bool disarmFirst : {false, true}) {
        SCOPED_TRACE(disarmFirst ? "the callback disarmed its timer first" : "the timer stays armed");
        Blocking blocking;
        blocking.disarmFirst = disarmFirst;
        auto* timer = new clsTimer;
        timer->SetCallback(&Blocking::Proc, &blocking);
        timer->SetInterval(10);
        timer->SetEnabled(true);
        ASSERT_TRUE(blocking.entered.Wait(5000));

        std::atomic<bool> deleted{false};
        std::atomic<bool> finishedBeforeDelete{false};
        std::thread deleter([&] {
            delete timer;
            finishedBeforeDelete = blocking.finished.load();
            deleted = true;
        });
        // 50 ms gives a destructor that did not wait time to return, which would set deleted.
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(deleted.load()) << "the destructor returned while its callback ran";
        blocking.release.Set();
        deleter.join();
        // finished is read right after delete returns, so true shows the destructor waited for the
        // callback to end.
        EXPECT_TRUE(finishedBeforeDelete.load());
    }
}

struct SelfDeleting {
    clsTimer* timer = nullptr;
    os::WakeEvent done;
    static void Proc(clsTimer* timer, void* data) {
        auto* self = static_cast<SelfDeleting*>(data);
        delete timer;  // must not wait for itself
        // The timer object no longer exists, so the stale pointer is cleared before done is
        // signalled.
        self->timer = nullptr;
        self->done.Set();
    }
};

TEST(clsTimer, CallbackMayDestroyItsOwnTimer) {
    SelfDeleting self;
    self.timer = new clsTimer;
    self.timer->SetCallback(&SelfDeleting::Proc, &self);
    self.timer->SetInterval(10);
    self.timer->SetEnabled(true);
    ASSERT_TRUE(self.done.Wait(5000));
}

TEST(clsTimer, QueueShutDownAtExitIsMadeAgainByTheNextTimer) {
    {
        Counter counter;
        clsTimer timer;
        timer.SetCallback(&Counter::Proc, &counter);
        timer.SetInterval(10);
        timer.SetEnabled(true);
        ASSERT_TRUE(counter.WaitForFiring());
    }
    // The timer above is destroyed before the queue is torn down.
    DeleteTimerQueueOnExit();
    DeleteTimerQueueOnExit();  // a second call finds nothing to do

    Counter counter;
    clsTimer timer;
    timer.SetCallback(&Counter::Proc, &counter);
    timer.SetInterval(10);
    timer.SetEnabled(true);
    EXPECT_TRUE(counter.WaitForFiring());
}

TEST(clsTimer, TimerArmedBeforeShutdownIsSilentAfterItAndRearmsOnANewQueue) {
    Counter counter;
    clsTimer timer;
    timer.SetCallback(&Counter::Proc, &counter);
    timer.SetInterval(20);
    timer.SetEnabled(true);
    // Teardown while the timer is still armed; the first 60 ms sleep lets a firing already under
    // way finish before the count is sampled.
    DeleteTimerQueueOnExit();
    std::this_thread::sleep_for(60ms);
    const int afterShutdown = counter.fired.load();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(counter.fired.load(), afterShutdown) << "no firing once the queue is gone";

    // 20 to 10 is a real change; setting 20 again would not re-arm, per the test on held values.
    timer.SetInterval(10);  // an effective change re-arms, on a new queue
    EXPECT_TRUE(counter.WaitForFiring());
}

}  // namespace

namespace {

TEST(clsTimer, PluginShutdownDeletesTheQueue) {
    Counter counter;
    clsTimer timer;  // makes the queue, which registers its shutdown step
    timer.SetCallback(&Counter::Proc, &counter);
    timer.SetInterval(20);
    timer.SetEnabled(true);
    ASSERT_TRUE(counter.WaitForFiring());
    // The same before-and-after sampling as the previous test: after ShutdownCommon the
    // still-armed timer must not fire.
    ShutdownCommon();
    std::this_thread::sleep_for(60ms);
    const int afterShutdown = counter.fired.load();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(counter.fired.load(), afterShutdown);
}

}  // namespace
