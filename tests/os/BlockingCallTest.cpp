#include "os/BlockingCall.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "os/WakeEvent.h"

namespace {

// A read that never gets its bytes (a pipe nobody writes to stands for a file system that stopped
// answering): on a thread with a scope, setting the flag ends the wait at once with ECANCELED, and the
// helper left with the read frees itself once the read returns. Reads that get their bytes, and reads
// of a thread without a scope, are plain reads.
TEST(BlockingCall, AReadThatStallsEndsWhenItsOwnerGivesUp) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::atomic<bool> cancel{false};
    os::WakeEvent reading;
    ssize_t got = 0;
    int error = 0;
    std::thread reader([&] {
        os::BlockingCall::Scope scope(&cancel);
        char byte = 0;
        ASSERT_EQ(::write(fds[1], "a", 1), 1);
        EXPECT_EQ(os::BlockingCall::Read(fds[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'a');
        reading.Set();
        got = os::BlockingCall::Read(fds[0], &byte, 1);
        error = errno;
    });
    ASSERT_TRUE(reading.Wait(10000));
    const auto start = std::chrono::steady_clock::now();
    cancel = true;
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(got, -1);
    EXPECT_EQ(error, ECANCELED);
    // Once its read returns, the helper is gone.
    ASSERT_EQ(::write(fds[1], "b", 1), 1);
    for (int i = 0; i < 1000 && os::BlockingCall::LeftBehind() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(os::BlockingCall::LeftBehind(), 0);
    // A cancelled scope refuses further reads; a thread without one reads directly.
    {
        os::BlockingCall::Scope scope(&cancel);
        char byte = 0;
        errno = 0;
        EXPECT_EQ(os::BlockingCall::Read(fds[0], &byte, 1), -1);
        EXPECT_EQ(errno, ECANCELED);
    }
    ASSERT_EQ(::write(fds[1], "c", 1), 1);
    char byte = 0;
    EXPECT_EQ(os::BlockingCall::Read(fds[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'c');
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
