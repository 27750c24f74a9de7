/*
 * Tests for os::Dispatcher, the work queue that belongs to the thread that calls Current. Other
 * threads can Post to it, but nothing runs until the owner pumps, and PumpOne runs one item per
 * call. WaitForInput blocks until there is posted work, a ready watched descriptor, a due timer or
 * a set WakeEvent, and it never runs the item it finds. Watched descriptors and timers become
 * queue items that run inside a pump. The last test forks while other threads post and create
 * dispatchers, and checks that the child can still pump and create dispatchers of its own.
 */
#include "os/Dispatcher.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "os/WakeEvent.h"
#include "support/ChildProcess.h"

namespace {

TEST(Dispatcher, PostedWorkRunsOnTheOwnerInOrderOnePerPump) {
    // The poster thread posts to this pointer, which is the test thread's dispatcher, so every
    // item waits for this thread to pump.
    auto dispatcher = os::Dispatcher::Current();
    std::vector<int> seen;
    std::thread poster([&] {
        // Each item captures i by value, so the order seen later is the order of posting.
        for (int i = 0; i < 3; ++i) dispatcher->Post([&seen, i] { seen.push_back(i); });
    });
    poster.join();
    EXPECT_TRUE(seen.empty()) << "nothing runs inside Post";
    // One pump runs only the oldest item, leaving {1, 2} queued.
    EXPECT_TRUE(dispatcher->PumpOne());
    EXPECT_EQ(seen, std::vector<int>({0}));
    dispatcher->PumpAll();
    EXPECT_EQ(seen, std::vector<int>({0, 1, 2}));
    // False here means the queue is empty, with nothing left to run.
    EXPECT_FALSE(dispatcher->PumpOne());
}

TEST(Dispatcher, PumpAllLeavesWorkAddedByItsItemsForTheNextPump) {
    auto dispatcher = os::Dispatcher::Current();
    int runs = 0;
    // Each run posts `again` once more, so a pump always leaves one fresh item behind it.
    std::function<void()> again = [&] {
        runs++;
        dispatcher->Post(again);
    };
    dispatcher->Post(again);
    // PumpAll runs only the items present when it starts, so the repost from this run waits for
    // the next pump: runs is 1 here and 2 after the second call.
    dispatcher->PumpAll();
    EXPECT_EQ(runs, 1);
    dispatcher->PumpAll();
    EXPECT_EQ(runs, 2);
    // Drain: replace the self-posting item.
    again = [] {};
    // Two pumps: one for the item already queued and one for whatever that item posts.
    dispatcher->PumpAll();
    dispatcher->PumpAll();
    EXPECT_FALSE(dispatcher->PumpOne());
}

TEST(Dispatcher, WaitEndsForInputForTheEventOrAtTheLimit) {
    auto dispatcher = os::Dispatcher::Current();
    os::WakeEvent event;
    using R = os::Dispatcher::WaitResult;

    // Nothing is set and nothing is posted, so the 20 ms limit ends the wait.
    EXPECT_EQ(dispatcher->WaitForInput(20, &event), R::TimedOut);

    event.Set();
    // The event is already set, so the wait ends at once with Event.
    EXPECT_EQ(dispatcher->WaitForInput(5000, &event), R::Event);
    EXPECT_FALSE(event.TryConsume()) << "the wait takes the signal";

    std::thread poster([&] { dispatcher->Post([] {}); });
    // A post from another thread wakes the wait with Input. The item stays queued, so the next
    // wait returns Input immediately and PumpOne then runs it.
    EXPECT_EQ(dispatcher->WaitForInput(5000, &event), R::Input);
    poster.join();
    // Input already waiting ends the wait at once, and stays for the pump.
    EXPECT_EQ(dispatcher->WaitForInput(5000, &event), R::Input);
    EXPECT_TRUE(dispatcher->PumpOne());
}

TEST(Dispatcher, ReadyDescriptorIsDeliveredOnceUntilItsItemRan) {
    auto dispatcher = os::Dispatcher::Current();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int calls = 0;
    short got = 0;
    // Watch returns an id for Unwatch; the callback gets the revents that poll reported for
    // fds[0].
    int id = dispatcher->Watch(fds[0], POLLIN, [&](short revents) {
        calls++;
        got = revents;
    });
    // The pipe is still empty, so a pump finds nothing ready to deliver.
    dispatcher->PumpAll();
    EXPECT_EQ(calls, 0);

    ASSERT_EQ(write(fds[1], "x", 1), 1);
    // The written byte makes the read end ready, and the wait queues one item for it.
    EXPECT_EQ(dispatcher->WaitForInput(5000), os::Dispatcher::WaitResult::Input);
    // Polling again while the item waits must not queue it twice.
    dispatcher->WaitForInput(0);
    dispatcher->PumpAll();
    // One call, even though two polls saw the descriptor ready while its item waited.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(got & POLLIN);

    // Still readable (nothing read): delivered again by the next pump.
    dispatcher->PumpAll();
    // The callback never reads the byte, so the next pump finds the pipe still readable and
    // delivers it again.
    EXPECT_EQ(calls, 2);

    dispatcher->Unwatch(id);
    dispatcher->PumpAll();
    // After Unwatch, the readable pipe produces no more calls.
    EXPECT_EQ(calls, 2);
    close(fds[0]);
    close(fds[1]);
}

TEST(Dispatcher, PumpLookingEveryNthTurnFindsAReadyDescriptorByThatTurnAndRunsWhatAWaitFound) {
    auto dispatcher = os::Dispatcher::Current();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int calls = 0;
    int id = dispatcher->Watch(fds[0], POLLIN, [&](short) {
        calls++;
        char byte;
        (void)!read(fds[0], &byte, 1);
    });
    // The descriptor count starts from this look, so turn 3 is the next look.
    dispatcher->PumpAll();  // a look: the count starts here

    ASSERT_EQ(write(fds[1], "x", 1), 1);
    // Turns 1 and 2 do not poll, so the ready pipe stays unseen and nothing runs.
    EXPECT_FALSE(dispatcher->PumpOneLookingEvery(3));
    EXPECT_FALSE(dispatcher->PumpOneLookingEvery(3));
    EXPECT_EQ(calls, 0);
    // Turn 3 polls, finds the byte and runs the callback, which reads it and leaves the pipe
    // empty.
    EXPECT_TRUE(dispatcher->PumpOneLookingEvery(3));
    EXPECT_EQ(calls, 1);

    // What a wait found runs on the next turn without another look; posted work runs on any turn.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(dispatcher->WaitForInput(5000), os::Dispatcher::WaitResult::Input);
    // Even with a look only every 1000 turns, the item the wait already queued runs on this turn.
    EXPECT_TRUE(dispatcher->PumpOneLookingEvery(1000));
    EXPECT_EQ(calls, 2);
    bool posted = false;
    dispatcher->Post([&] { posted = true; });
    EXPECT_TRUE(dispatcher->PumpOneLookingEvery(1000));
    EXPECT_TRUE(posted);

    dispatcher->Unwatch(id);
    close(fds[0]);
    close(fds[1]);
}

TEST(Dispatcher, TimersRunOnceInsideAPumpAndKilledOnesStaySilent) {
    auto dispatcher = os::Dispatcher::Current();
    int fired = 0, killed = 0;
    // SetTimer returns an id that KillTimer accepts; the first id is not needed.
    dispatcher->SetTimer(10, [&] { fired++; });
    int victim = dispatcher->SetTimer(10, [&] { killed++; });
    dispatcher->KillTimer(victim);
    // A due timer ends the wait as Input, and its callback runs only in the pump that follows.
    while (fired == 0) {
        ASSERT_EQ(dispatcher->WaitForInput(5000), os::Dispatcher::WaitResult::Input);
        dispatcher->PumpAll();
    }
    // Waiting 30 ms more, past the 10 ms limit, shows the timer fires once and the killed timer
    // never fires.
    dispatcher->WaitForInput(30);
    dispatcher->PumpAll();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(killed, 0);
}

// A host may fork while other threads post to its thread's dispatcher, or make and end dispatchers
// of their own: the child's thread pumps its queue, and a new thread of the child makes its own.
TEST(Dispatcher, AChildForkedWhileOtherThreadsPostAndComeAndGoPumpsItsQueue) {
    // The flag comes from test_support and skips the test when forking while other threads run is
    // marked unsafe.
    if (test_support::kForkWhileThreadsRunIsUnsafe) GTEST_SKIP() << "a sanitizer's runtime";
    // ForkCount is given the variable name and 40.
    const int forks = test_support::ForkCount("DOVRANE_DISPATCHER_FORKS", 40);
    auto dispatcher = os::Dispatcher::Current();
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::thread poster([&] {
        while (!stop.load()) {
            dispatcher->Post([] {});
            posted.fetch_add(1);
        }
    });
    // Each short-lived thread creates a dispatcher by calling Current and ends at once, so forks
    // can land while dispatchers are being made or ended.
    std::thread churn([&] {
        while (!stop.load()) std::thread([] { os::Dispatcher::Current(); }).join();
    });
    std::string failure;
    for (int i = 0; i < forks && failure.empty(); ++i) {
        const int before = posted.load();
        while (posted.load() - before < 100) std::this_thread::yield();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ran = false;
            dispatcher->Post([&] { ran = true; });
            // The child pumps until its own item runs or the queue is empty. Items that were
            // queued before the fork run ahead of it.
            while (dispatcher->PumpOne() && !ran) {
            }
            bool own = false;
            // A thread started inside the child must still get a dispatcher of its own.
            std::thread([&] { own = os::Dispatcher::Current() != nullptr; }).join();
            // _exit skips atexit handlers and static destructors in the child.
            _exit(ran && own ? 0 : 1);
        }
        // EndOfChild waits up to 30000 ms for the child and returns -1 if it has not ended.
        const int status = test_support::EndOfChild(child, 30000);
        if (status == -1)
            failure = "fork " + std::to_string(i) + ": the child never ended";
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failure = "fork " + std::to_string(i) + ": status " + std::to_string(status);
        // The parent drains what the poster queued during this round.
        dispatcher->PumpAll();
    }
    // Stop both threads before the final drain, so no more items arrive after it.
    stop.store(true);
    poster.join();
    churn.join();
    dispatcher->PumpAll();
    EXPECT_EQ(failure, "");
}

}  // namespace
