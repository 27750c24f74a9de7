#pragma once

#include <string>

namespace os {

// A lock shared by all processes of the user: an advisory lock on a file of a fixed name in the
// user's runtime folder ($XDG_RUNTIME_DIR, else the private folder /tmp/dovrane-<uid>, made 0700 and
// refused unless it is a real folder of this user). The file is created 0600 and never opened
// through a symlink. Taking the lock is tried, or waited for with a time-out. Within one process the
// lock does not keep threads apart: the caller does that (each opened UserFileLock is a holder of
// its own, so two of them in one process exclude each other as two processes do). A hold is
// recorded in the crash guard's ledger, so a fault in a guarded call gives the lock back.
class UserFileLock {
public:
    // The path of the lock file for `name`; empty when no runtime folder can be had.
    static std::string PathFor(const std::string& name);

    UserFileLock() = default;
    ~UserFileLock();
    UserFileLock(const UserFileLock&) = delete;
    UserFileLock& operator=(const UserFileLock&) = delete;

    // Opens (creating it) the lock file for `name`; false when it cannot be opened. Not thread-safe:
    // open and close it while no thread uses it.
    bool Open(const std::string& name);
    // Closes the lock file (releasing the lock when held).
    void Close();
    bool IsOpen() const noexcept { return fd_ >= 0; }

    // Takes the lock without waiting; false when another process holds it or it is not open.
    bool TryLock();
    // Takes the lock, waiting up to timeoutMs for another holder to release it; false when the time
    // ran out or it is not open.
    bool LockWithin(int timeoutMs);
    // Releases the lock taken by TryLock or LockWithin.
    void Unlock();

private:
    int fd_ = -1;
};

}  // namespace os
