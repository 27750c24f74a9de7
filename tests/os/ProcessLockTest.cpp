/*
 * Tests for os::ProcessLock through its WaitResult values. A thread that ends while holding the
 * lock leaves it Abandoned, and the next taker owns it. A busy lock makes TryLock fail at once and
 * Wait fail after its limit, and only the owner may Release. An owner that waits on its own lock
 * gets Failed instead of blocking forever.
 */
#include "os/ProcessLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os/WakeEvent.h"

namespace {

using Result = os::ProcessLock::WaitResult;

TEST(ProcessLock, OwnerThatEndsHoldingItLeavesItAbandonedAndTakeable) {
    os::ProcessLock lock;
    // The thread ends without calling Release, which leaves the lock abandoned.
    std::thread([&] { ASSERT_EQ(lock.TryLock(), Result::Signalled); }).join();

    // Abandoned still counts as taken, as Taken confirms, so this thread now owns the lock and can
    // release it.
    EXPECT_EQ(lock.Wait(1000), Result::Abandoned);
    EXPECT_TRUE(os::ProcessLock::Taken(Result::Abandoned));
    EXPECT_TRUE(lock.Release());
    // Repaired: the next taker sees a normal lock.
    EXPECT_EQ(lock.TryLock(), Result::Signalled);
    EXPECT_TRUE(lock.Release());
}

TEST(ProcessLock, BusyLockTimesOutAndIsTakenOnceReleased) {
    os::ProcessLock lock;
    os::WakeEvent taken, release;
    std::thread holder([&] {
        ASSERT_EQ(lock.TryLock(), Result::Signalled);
        taken.Set();
        release.Wait(5000);
        lock.Release();
    });
    ASSERT_TRUE(taken.Wait(5000));

    // TryLock does not wait, and another thread holds the lock, so it fails with TimedOut.
    EXPECT_EQ(lock.TryLock(), Result::TimedOut);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lock.Wait(60), Result::TimedOut);
    // The check uses 50 ms rather than 60 to allow for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_FALSE(lock.Release()) << "only the owner releases";

    release.Set();
    EXPECT_EQ(lock.Wait(5000), Result::Signalled);
    EXPECT_TRUE(lock.Release());
    holder.join();
}

TEST(ProcessLock, OwnerTakingItAgainFailsInsteadOfHanging) {
    os::ProcessLock lock;
    ASSERT_EQ(lock.TryLock(), Result::Signalled);
    // The owner waiting again gets Failed at once instead of blocking forever.
    EXPECT_EQ(lock.Wait(100), Result::Failed);
    EXPECT_EQ(static_cast<unsigned>(Result::Failed), 0xFFFFFFFFu);
    EXPECT_TRUE(lock.Release());
}

}  // namespace
