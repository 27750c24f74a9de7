/*
 * Takes an exclusive flock on a per-user lock file; each successful take is recorded with the
 * crash guard, and Unlock or Close drops that record.
 */
#include "os/UserFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os/CrashGuard.h"
#include "os/FlockWait.h"

namespace os {

namespace {

// Gives back a lock that a guarded call abandoned by a fault held.
void ReleaseAfterFault(void* lock) {
    static_cast<UserFileLock*>(lock)->Unlock();
}

}  // namespace

std::string UserFileLock::PathFor(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (runtime && runtime[0] == '/') {
        folder = runtime;
    } else {
        // Not TMPDIR: the folder must be the same for every process of the user.
        folder = "/tmp/dovrane-" + std::to_string(::getuid());
        // An existing entry is accepted here; the lstat check below decides whether it may be
        // used.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
        struct stat info {};
        // lstat does not follow a symlink, so a link planted at this name is refused; group and
        // other permission bits must all be clear.
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
            (info.st_mode & 077) != 0) {
            return {};
        }
    }
    if (folder.back() != '/') folder += '/';
    return folder + name;
}

UserFileLock::~UserFileLock() {
    Close();
}

bool UserFileLock::Open(const std::string& name) {
    Close();
    std::string path = PathFor(name);
    if (path.empty()) return false;
    // O_NOFOLLOW makes the open fail when the file itself is a symlink.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd_ >= 0;
}

void UserFileLock::Close() {
    // Closing the descriptor releases the flock, so the crash-guard record goes first.
    if (fd_ >= 0) CrashGuard::Drop(&ReleaseAfterFault, this);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool UserFileLock::TryLock() {
    return LockWithin(0);
}

bool UserFileLock::LockWithin(int timeoutMs) {
    if (fd_ < 0 || !FlockExclusiveWithin(fd_, timeoutMs)) return false;
    CrashGuard::Hold(&ReleaseAfterFault, this);
    return true;
}

void UserFileLock::Unlock() {
    CrashGuard::Drop(&ReleaseAfterFault, this);
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

}  // namespace os
