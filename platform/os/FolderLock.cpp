#include "os/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/CrashGuard.h"
#include "os/FlockWait.h"

namespace os {

namespace {

// Gives back a lock that a guarded call abandoned by a fault held.
void ReleaseAfterFault(void* lock) {
    static_cast<FolderLock*>(lock)->Unlock();
}

}  // namespace

FolderLock::~FolderLock() {
    Close();
}

int FolderLock::Open(const std::string& folder, const std::string& name) {
    Close();
    const std::string path = folder + "/" + name;
    // O_NONBLOCK: a FIFO put in its place must not hold the opening process.
    const int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | flags, 0644);
    // A lock file another user made: reading is enough for flock.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | flags, 0644);
    if (fd < 0) return errno;
    struct stat info {};
    const int error = ::fstat(fd, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? EINVAL : 0;
    if (error != 0) {
        ::close(fd);
        return error;
    }
    fd_ = fd;
    return 0;
}

void FolderLock::Close() {
    if (fd_ < 0) return;
    CrashGuard::Drop(&ReleaseAfterFault, this);
    ::close(fd_);
    fd_ = -1;
}

bool FolderLock::LockWithin(int timeoutMs) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (!FlockExclusiveWithin(fd_, timeoutMs)) return false;
    CrashGuard::Hold(&ReleaseAfterFault, this);
    return true;
}

void FolderLock::Unlock() {
    CrashGuard::Drop(&ReleaseAfterFault, this);
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

}  // namespace os
