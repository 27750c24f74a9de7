#include "os/Thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "os/BlockingCall.h"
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

// TryJoin never waits, and joins only a thread that has ended with the system's cleanup of it: while
// the thread's own data is being let go (its keys' destructors run) after its body returned, it is not
// joined yet.
TEST(Thread, TryJoinJoinsOnlyAThreadWhoseCleanupIsOver) {
    os::Thread idle([] {});
    EXPECT_TRUE(idle.TryJoin());  // never started

    struct Cleanup {
        std::atomic<bool> running{false};
        os::WakeEvent end;
    } cleanup;
    pthread_key_t key{};
    ASSERT_EQ(pthread_key_create(&key,
                                 [](void* data) {
                                     auto* c = static_cast<Cleanup*>(data);
                                     c->running.store(true);
                                     c->end.Wait(60000);
                                 }),
              0);
    os::WakeEvent release;
    os::Thread thread([&] {
        pthread_setspecific(key, &cleanup);
        release.Wait(60000);
    });
    thread.Start();
    EXPECT_FALSE(thread.TryJoin());
    release.Set();
    while (!cleanup.running.load()) sched_yield();
    EXPECT_TRUE(thread.Finished());
    EXPECT_FALSE(thread.TryJoin());
    cleanup.end.Set();
    while (!thread.TryJoin()) sched_yield();
    EXPECT_TRUE(thread.TryJoin());
    thread.Join();  // at once: joined already
    pthread_key_delete(key);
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

namespace {

// Whether SIGXFSZ is in the blocked set of one thread of this process, as the system reports it.
bool FileSizeSignalBlocked(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
            return (mask >> (SIGXFSZ - 1)) & 1u;
        }
    }
    return false;
}

// Under a file-size limit, a write of one of our threads past it fails with EFBIG and the process
// lives; the read helpers have the signal blocked too; the thread that started them (the host's)
// keeps its mask and the process its disposition, so the same write there still ends the process by
// SIGXFSZ, as the host chose. Run in a child process that sets the limit on itself.
TEST(Thread, AWritePastTheFileSizeLimitFailsOnlyOnOurThreads) {
    char path[] = "/tmp/dovrane-fsize-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
        std::atomic<int> code{0};
        os::Thread writer([&] {
            const std::string bytes(1500, 'x');
            if (::write(fd, bytes.data(), bytes.size()) != 1000) code = 11;
            else if (::write(fd, bytes.data(), 1) != -1 || errno != EFBIG) code = 12;
        });
        writer.Start();
        writer.Join();
        if (code != 0) ::_exit(code);
        // A read helper, left idle by its scope while the threads are looked at.
        std::atomic<bool> cancel{false};
        os::BlockingCall::Scope scope(&cancel);
        char byte = 0;
        if (os::BlockingCall::Read(fd, &byte, 1) < 0) ::_exit(13);
        const std::string self = std::to_string(::syscall(SYS_gettid));
        int helpers = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            const std::string tid = task.path().filename().string();
            if (tid == self) {
                if (FileSizeSignalBlocked(tid)) ::_exit(14);
            } else if (!FileSizeSignalBlocked(tid)) {
                ::_exit(15);
            } else {
                ++helpers;
            }
        }
        if (helpers != 1) ::_exit(16);
        ::write(fd, "y", 1);
        ::_exit(17);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(fd);
    ::unlink(path);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
        << (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status)) : "signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace
