#include "os/FolderLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "OsSandbox.h"

namespace {

// Whether another open of the lock file takes it exclusive at once.
bool OthersCanTake(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return taken;
}

// A process that holds copies of every descriptor of this one: made by the system call itself, as a
// helper the host starts in its own way may be, so that no handler of the C library's fork runs in it.
// It waits until the pipe closes.
pid_t StartCopyHolder(int* release) {
    int pipe[2];
    if (::pipe(pipe) != 0) return -1;
    const long child = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (child == 0) {
        ::close(pipe[1]);
        char byte;
        (void)::read(pipe[0], &byte, 1);
        ::_exit(0);
    }
    ::close(pipe[0]);
    *release = pipe[1];
    return static_cast<pid_t>(child);
}

// Closing the lock gives it back, even while another process still holds a copy of its descriptor.
TEST(FolderLock, ClosingGivesTheLockBackWhileACopyOfItsDescriptorLivesElsewhere) {
    OsSandbox sandbox;
    const std::string path = sandbox.Root() + "/.lock";
    for (const bool unlockFirst : {false, true}) {
        SCOPED_TRACE(unlockFirst ? "unlocked, then closed" : "closed while locked");
        os::FolderLock lock;
        ASSERT_EQ(lock.Open(sandbox.Root(), ".lock"), 0);
        ASSERT_TRUE(lock.LockWithin(1000));
        ASSERT_FALSE(OthersCanTake(path));
        int release = -1;
        const pid_t holder = StartCopyHolder(&release);
        ASSERT_GT(holder, 0);
        if (unlockFirst) lock.Unlock();
        lock.Close();
        EXPECT_TRUE(OthersCanTake(path)) << "the copy in the other process kept the lock";
        ::close(release);
        int status = 0;
        ::waitpid(holder, &status, 0);
    }
}

}  // namespace
