/*
 * Tests the timer queue: repeating timers fire until deleted and one-shots fire once; Delete waits
 * for a running call-back only up to the queue's limit; a call-back may delete its own timer;
 * after Shutdown, Create throws.
 */
#include "os/TimerQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os/Exception.h"
#include "os/WakeEvent.h"

namespace {

using namespace std::chrono_literals;

TEST(TimerQueue, PeriodicTimerFiresUntilDeletedAndOneShotFiresOnce) {
    os::TimerQueue queue;
    std::atomic<int> periodic{0}, once{0};
    os::WakeEvent thirdFiring;
    auto id = queue.Create(5, 5, [&] {
        if (++periodic == 3) thirdFiring.Set();
    });
    // A second argument of 0 makes this the one-shot timer; the first timer's 5 makes it repeat.
    queue.Create(5, 0, [&] { once++; });
    ASSERT_TRUE(thirdFiring.Wait(5000));
    EXPECT_TRUE(queue.Delete(id));
    const int atDelete = periodic.load();
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(periodic.load(), atDelete);
    EXPECT_EQ(once.load(), 1);
    queue.Delete(12345);  // unknown ids are ignored
}

TEST(TimerQueue, DeleteWaitsForTheRunningCallbackButOnlyUpToTheLimit) {
    os::TimerQueue queue(100);
    os::WakeEvent entered, release;
    std::atomic<bool> finished{false};
    auto id = queue.Create(1, 0, [&] {
        entered.Set();
        release.Wait(5000);
        finished = true;
    });
    ASSERT_TRUE(entered.Wait(5000));
    // The call-back is held for up to 5 s, far past the limit of 100, so Delete gives up and
    // returns false while it still runs.
    EXPECT_FALSE(queue.Delete(id)) << "the call-back outlasted the limit";
    EXPECT_FALSE(finished.load());
    release.Set();

    // Within its limit Delete waits for the call-back to end. A queue with a limit no slow machine
    // reaches, so that only the waiting is judged.
    os::TimerQueue patient(60000);
    os::WakeEvent entered2;
    std::atomic<bool> finished2{false};
    auto id2 = patient.Create(1, 0, [&] {
        entered2.Set();
        std::this_thread::sleep_for(30ms);
        finished2 = true;
    });
    ASSERT_TRUE(entered2.Wait(5000));
    EXPECT_TRUE(patient.Delete(id2));
    EXPECT_TRUE(finished2.load()) << "Delete returned while the call-back ran";
}

TEST(TimerQueue, CallbackMayDeleteItselfAndShutdownRefusesNewTimers) {
    os::TimerQueue queue;
    os::WakeEvent done;
    os::TimerQueue::TimerId id = 0;
    os::WakeEvent idKnown;
    // id is written only when Create returns, and the timer may fire before that; the call-back
    // waits on idKnown so it never reads id early.
    id = queue.Create(5, 5, [&] {
        idKnown.Wait(5000);
        EXPECT_TRUE(queue.OnQueueThread());
        EXPECT_TRUE(queue.Delete(id));
        done.Set();
    });
    idKnown.Set();
    ASSERT_TRUE(done.Wait(5000));
    EXPECT_FALSE(queue.OnQueueThread());
    EXPECT_TRUE(queue.Shutdown());
    EXPECT_THROW(queue.Create(1, 0, [] {}), os::Exception);
}

}  // namespace
