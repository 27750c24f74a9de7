/*
 * Tests the auto-reset event: one wait consumes the signal however many Sets came before it, and a
 * Set from another thread ends a wait.
 */
#include "os/WakeEvent.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(WakeEvent, AutoResetsAfterOneWaitAndCountsSignalsAsOne) {
    os::WakeEvent event;
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.TryConsume()) << "two signals before a wait count as one";
}

TEST(WakeEvent, SetFromAnotherThreadEndsAWait) {
    os::WakeEvent event;
    std::thread setter([&] { event.Set(); });
    EXPECT_TRUE(event.Wait(5000));
    setter.join();
}

}  // namespace
