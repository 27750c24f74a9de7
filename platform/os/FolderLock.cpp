#include "os/FolderLock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "os/CrashGuard.h"
#include "os/FlockWait.h"

namespace os {

namespace {

// Gives back a lock that a guarded call abandoned by a fault held.
void ReleaseAfterFault(void* lock) {
    static_cast<FolderLock*>(lock)->Unlock();
}

// The descriptors of the lock files open in this process (each plus one; 0 marks a free place), so
// that a forked child closes its copies before it runs anything else: a copy would keep the lock
// held after the parent gave it back. More at once than there are places is not expected (a save
// holds a few); one without a place is closed as usual, only not in a child.
constexpr int kOpenPlaces = 64;
std::atomic<int> gOpen[kOpenPlaces];
std::once_flag gForkHandler;

void CloseCopiesInChild() {
    for (std::atomic<int>& place : gOpen) {
        const int held = place.exchange(0, std::memory_order_relaxed);
        if (held != 0) ::close(held - 1);
    }
}

void NoteOpen(int fd) {
    std::call_once(gForkHandler, [] { ::pthread_atfork(nullptr, nullptr, &CloseCopiesInChild); });
    for (std::atomic<int>& place : gOpen) {
        int free = 0;
        if (place.compare_exchange_strong(free, fd + 1, std::memory_order_acq_rel)) return;
    }
}

void NoteClosed(int fd) {
    for (std::atomic<int>& place : gOpen) {
        int held = fd + 1;
        if (place.compare_exchange_strong(held, 0, std::memory_order_acq_rel)) return;
    }
}

}  // namespace

FolderLock::~FolderLock() {
    Close();
}

int FolderLock::Open(const std::string& folder, const std::string& name, bool create, int folderFd) {
    Close();
    const int at = folderFd >= 0 ? folderFd : AT_FDCWD;
    const std::string path = folderFd >= 0 ? name : folder + "/" + name;
    // O_NONBLOCK: a FIFO put in its place must not hold the opening process.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // Only those who may write the folder may open its lock file: the folder's write rights as read
    // and write rights, so that nobody who may not write the folder can hold its writers up.
    struct stat owner {};
    const bool folderKnown = (folderFd >= 0 ? ::fstat(folderFd, &owner) : ::stat(folder.c_str(), &owner)) == 0;
    const mode_t mode = 0600 | (folderKnown && (owner.st_mode & S_IWGRP) != 0 ? 0060 : 0) |
                        (folderKnown && (owner.st_mode & S_IWOTH) != 0 ? 0006 : 0);
    int fd = create ? ::openat(at, path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, mode) : -1;
    const bool made = fd >= 0;
    if (made) {
        // A lock file root makes belongs to the folder's owner.
        if (::geteuid() == 0 && folderKnown) (void)::fchown(fd, owner.st_uid, owner.st_gid);
    } else if (!create || errno == EEXIST) {
        fd = ::openat(at, path.c_str(), O_RDWR | flags);
        // A lock file another user made: reading is enough for flock.
        if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::openat(at, path.c_str(), O_RDONLY | flags);
    }
    if (fd < 0) return errno;
    struct stat info {};
    const int error = ::fstat(fd, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? EINVAL : 0;
    if (error != 0) {
        ::close(fd);
        return error;
    }
    // The mode is fixed, not the umask's; one made by an earlier version (readable by everyone) is
    // set right by whoever may.
    if ((made || (info.st_mode & 07777) != mode) && (info.st_uid == ::geteuid() || ::geteuid() == 0))
        (void)::fchmod(fd, mode);
    fd_ = fd;
    pid_ = static_cast<int>(::getpid());
    NoteOpen(fd);
    return 0;
}

bool FolderLock::Own() const noexcept {
    return fd_ >= 0 && pid_ == static_cast<int>(::getpid());
}

bool FolderLock::IsOpen() const noexcept {
    return Own();
}

void FolderLock::Close() {
    if (fd_ < 0) return;
    CrashGuard::Drop(&ReleaseAfterFault, this);
    if (Own()) {
        // Given back first: a copy of the descriptor elsewhere (a child forked since) would keep it.
        if (locked_) ::flock(fd_, LOCK_UN);
        NoteClosed(fd_);
        ::close(fd_);
    }
    fd_ = -1;
    locked_ = false;
}

bool FolderLock::LockWithin(int timeoutMs, bool shared) {
    if (!Own()) {
        errno = EBADF;
        return false;
    }
    if (!FlockWithin(fd_, shared, timeoutMs)) return false;
    locked_ = true;
    CrashGuard::Hold(&ReleaseAfterFault, this);
    return true;
}

void FolderLock::Unlock() {
    CrashGuard::Drop(&ReleaseAfterFault, this);
    if (Own()) ::flock(fd_, LOCK_UN);
    locked_ = false;
}

}  // namespace os
