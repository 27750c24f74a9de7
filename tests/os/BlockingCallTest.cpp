#include "os/BlockingCall.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The reads of one pipe are counted as they begin, whichever descriptor of it they use (the helper
// reads through a duplicate), so that a test gives up on a read only once it is under way.
struct stcPipeReads {
    std::atomic<bool> armed{false};
    std::mutex lock;
    std::condition_variable begun;
    ino_t inode = 0;
    int count = 0;
};

stcPipeReads& PipeReads() {
    static stcPipeReads* reads = new stcPipeReads;
    return *reads;
}

// Waits at most timeoutMs until `count` reads of the watched pipe have begun.
bool WaitForPipeReads(int count, int timeoutMs) {
    stcPipeReads& reads = PipeReads();
    std::unique_lock<std::mutex> hold(reads.lock);
    return reads.begun.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return reads.count >= count; });
}

}  // namespace

// Every read of this program passes here first.
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    stcPipeReads& reads = PipeReads();
    if (reads.armed.load(std::memory_order_acquire)) {
        const int saved = errno;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
            std::lock_guard<std::mutex> hold(reads.lock);
            if (info.st_ino == reads.inode) {
                reads.count++;
                reads.begun.notify_all();
            }
        }
        errno = saved;
    }
    return static_cast<ssize_t>(::syscall(SYS_read, fd, buffer, count));
}

namespace {

// A read that never gets its bytes (a pipe nobody writes to stands for a file system that stopped
// answering): on a thread with a scope, setting the flag ends the wait at once with ECANCELED, and the
// helper left with the read frees itself once the read returns. Reads that get their bytes, and reads
// of a thread without a scope, are plain reads.
TEST(BlockingCall, AReadThatStallsEndsWhenItsOwnerGivesUp) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fds[0], &info), 0);
    {
        std::lock_guard<std::mutex> hold(PipeReads().lock);
        PipeReads().inode = info.st_ino;
        PipeReads().count = 0;
    }
    PipeReads().armed.store(true, std::memory_order_release);
    std::atomic<bool> cancel{false};
    ssize_t got = 0;
    int error = 0;
    std::thread reader([&] {
        os::BlockingCall::Scope scope(&cancel);
        char byte = 0;
        ASSERT_EQ(::write(fds[1], "a", 1), 1);
        EXPECT_EQ(os::BlockingCall::Read(fds[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'a');
        got = os::BlockingCall::Read(fds[0], &byte, 1);
        error = errno;
    });
    // The flag is set once the second read is under way (a flag set before it would refuse it).
    ASSERT_TRUE(WaitForPipeReads(2, 10000));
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
    PipeReads().armed.store(false, std::memory_order_release);
    ::close(fds[0]);
    ::close(fds[1]);
}

// Reads through the helper give the file byte for byte, a larger read than the helper hands over as
// pieces of at most kLargestRead (its buffer is never larger), and the offset moves as a plain read's.
TEST(BlockingCall, LargeReadsComeWholeInBoundedPieces) {
    const int fd = ::memfd_create("blocking-call-test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string bytes(3 * os::BlockingCall::kLargestRead + 17, '\0');
    std::uint32_t seed = 11;
    for (char& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<char>(seed >> 24);
    }
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    std::atomic<bool> cancel{false};
    std::string read(bytes.size() + 100, 'x');
    std::size_t done = 0;
    ssize_t largest = 0;
    std::thread reader([&] {
        os::BlockingCall::Scope scope(&cancel);
        // A small read first, then the rest asked for at once, again and again.
        ssize_t got = os::BlockingCall::Read(fd, read.data(), 5);
        ASSERT_EQ(got, 5);
        done = 5;
        while ((got = os::BlockingCall::Read(fd, read.data() + done, read.size() - done)) > 0) {
            largest = std::max(largest, got);
            done += static_cast<std::size_t>(got);
        }
        EXPECT_EQ(got, 0);
    });
    reader.join();
    EXPECT_EQ(largest, static_cast<ssize_t>(os::BlockingCall::kLargestRead));
    ASSERT_EQ(done, bytes.size());
    EXPECT_TRUE(read.compare(0, done, bytes) == 0);
    EXPECT_EQ(read.substr(done), std::string(100, 'x'));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(bytes.size()));
    ::close(fd);
}

}  // namespace
