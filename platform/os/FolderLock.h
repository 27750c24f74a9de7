#pragma once

#include <string>

namespace os {

// A lock kept with the files it guards: an advisory lock (flock) on a lock file inside the folder,
// so that every process that writes the folder takes the same lock, whatever its environment. The
// lock file is opened without following a symlink and must be a regular file; its mode gives read
// and write to those the folder's mode lets write it (owner, group, others), whatever the umask, so
// that nobody who may not write the folder can open it and hold its writers up; root gives the one it
// creates to the folder's owner, so that a process of another user who may write the folder can still
// take it after the first one made it. Writers take the lock exclusive, readers shared. Within one process the lock does
// not keep threads apart: the caller does that. A hold is recorded in the crash guard's ledger, so a
// fault in a guarded call gives the lock back. The object must outlive a guarded call that holds it.
// The lock is given back explicitly before its descriptor is closed, and a forked child closes its
// copies of the descriptors at once (an object copied into it holds nothing there), so that no child
// holds a lock its parent gave back or would give back.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Opens the lock file `name` in the folder `folder` (native paths), creating it when `create`
    // is set, closing the one open before. Answers 0, or the error number of the call that failed
    // (ELOOP for a symlink, EINVAL for a lock file that is not a regular file, ENOENT for a missing
    // one not created). Not thread-safe. When `folderFd` is an open descriptor of the folder, the lock
    // file is opened in that folder by name, whatever its path names by now.
    int Open(const std::string& folder, const std::string& name, bool create = true, int folderFd = -1);
    // Gives the lock back when held, then closes the lock file.
    void Close();
    // Whether the lock file is open in this process.
    bool IsOpen() const noexcept;

    // Takes the lock (exclusive, or shared with other readers), waiting up to timeoutMs for a
    // holder of a conflicting lock to give it back; false when the time ran out, the lock file is not
    // open or the system refused (errno tells which).
    bool LockWithin(int timeoutMs, bool shared = false);
    // Gives back the lock taken by LockWithin.
    void Unlock();
    // Whether the lock is held: taken by LockWithin and not given back since, by Unlock, Close or
    // the crash guard after a fault.
    bool IsLocked() const noexcept { return locked_; }

private:
    // Whether the descriptor is this process's own (not a forked child's copy, closed at the fork).
    bool Own() const noexcept;

    int fd_ = -1;
    // The process that opened it.
    int pid_ = 0;
    bool locked_ = false;
};

}  // namespace os
