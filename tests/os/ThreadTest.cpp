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

namespace {

// A body stuck until the test lets it go: the owner gives it up at once, and the object is freed on
// the thread itself when the body returns.
TEST(Thread, AnAbandonedThreadFreesItselfWhenItsBodyReturns) {
    struct Flagged : os::Thread {
        Flagged(std::function<void()> body, os::WakeEvent& freed)
            : os::Thread(std::move(body)), freed_(freed) {}
        ~Flagged() override {
            Join();
            freed_.Set();
        }
        os::WakeEvent& freed_;
    };
    os::WakeEvent release, freed;
    auto* thread = new Flagged([&] { release.Wait(60000); }, freed);
    thread->Start();
    EXPECT_FALSE(thread->WaitFinished(50));
    ASSERT_TRUE(thread->Abandon());
    release.Set();
    EXPECT_TRUE(freed.Wait(10000));

    // A body that has returned already is the owner's to join and free.
    os::Thread done([] {});
    done.Start();
    ASSERT_TRUE(done.WaitFinished(10000));
    EXPECT_FALSE(done.Abandon());
}

}  // namespace
