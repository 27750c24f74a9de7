#include "os/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "os/Exception.h"
#include "os/WakeEvent.h"

namespace {

TEST(Thread, RunsOnlyOnceStartedAndJoinWaitsForTheBody) {
    std::atomic<int> runs{0};
    os::WakeEvent go;
    os::Thread thread([&] {
        go.Wait(5000);
        runs++;
    });
    EXPECT_FALSE(thread.Started());
    EXPECT_EQ(runs.load(), 0);
    thread.Start();
    EXPECT_THROW(thread.Start(), os::Exception);
    go.Set();
    thread.Join();
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(runs.load(), 1);
}

TEST(Thread, DestructorJoinsBeforeTheOwnedStateGoes) {
    // The body touches state that the destruction of the thread object must not outrun.
    auto state = std::make_unique<std::atomic<int>>(0);
    {
        os::WakeEvent slow;
        os::Thread thread([&] {
            slow.Wait(50);
            state->store(1);
        });
        thread.Start();
    }
    EXPECT_EQ(state->load(), 1);
}

TEST(Thread, EscapingExceptionEndsTheBodyQuietly) {
    os::Thread thread([] { throw std::runtime_error("boom"); });
    thread.Start();
    thread.Join();
    EXPECT_TRUE(thread.Finished());
}

TEST(Thread, NeverStartedThreadIsFreedWithoutRunning) {
    bool ran = false;
    {
        os::Thread thread([&] { ran = true; });
    }
    EXPECT_FALSE(ran);
}

}  // namespace
