#include "files/clsPrefsLocks.h"

#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "files/PrefsFileIO.h"

using namespace prefsio;

namespace {

// The folders to lock for a folder and its main file: the folder, and that of the main file's target
// when it is another (told by device and inode, whatever the spelling), in the order of their paths,
// so that processes that take the same two never wait for each other in turn.
// The main file's links are followed only where they are checked: no other user's link leads to a
// folder in which this process would make or take a lock file. *refused gets why one is refused.
std::vector<std::string> FoldersToLock(const std::string& folder, const std::string& mainFile, bool shared,
                                       std::string* target, UniString* refused) {
    std::vector<std::string> folders{folder};
    target->clear();
    *refused = ResolveChecked(mainFile, !shared, target);
    if (refused->Length > 0) target->clear();
    if (target->empty()) return folders;
    const std::string other = FolderOf(*target);
    struct stat a {}, b {};
    const bool same = other == folder || (::stat(folder.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 &&
                                          a.st_dev == b.st_dev && a.st_ino == b.st_ino);
    if (!same) folders.push_back(other);
    std::sort(folders.begin(), folders.end());
    return folders;
}

}  // namespace

UniString clsPrefsLocks::Take(const std::string& folder, const std::string& mainFile, bool shared, int waitMs) {
    Release();
    // All of them within one wait, however many folders and looks at the link that takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (int attempt = 0;; ++attempt) {
        std::string target;
        UniString refused;
        const std::vector<std::string> folders = FoldersToLock(folder, mainFile, shared, &target, &refused);
        if (refused.Length > 0) {
            Release();
            return refused;
        }
        for (const std::string& each : folders) {
            // No lock file is made or taken where another user's link leads.
            std::string resolved;
            refused = ResolveChecked(each, !shared, &resolved);
            if (refused.Length > 0) {
                Release();
                return refused;
            }
            // A reader takes the lock only where it may write: elsewhere the lock file is no lock
            // it may wait on.
            if (shared && ::faccessat(AT_FDCWD, each.c_str(), W_OK, AT_EACCESS) != 0) {
                Lockless = true;
                continue;
            }
            // The lock file in the folder as checked: a link put in its path since leads nowhere.
            auto lock = std::make_unique<os::FolderLock>();
            const int folderFd = OpenResolved(resolved, O_PATH | O_DIRECTORY);
            const int openError = folderFd < 0 ? errno : lock->Open(each, kFilesLockName, !shared, folderFd);
            if (folderFd >= 0) ::close(folderFd);
            if (openError != 0) {
                // A folder nobody saved in yet has no lock file (nobody is writing it); one whose lock
                // file cannot be opened is read without it.
                if (shared) {
                    Lockless = Lockless || openError != ENOENT;
                    continue;
                }
                Release();
                return ErrorText(openError);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (!lock->LockWithin(static_cast<int>(std::max<std::int64_t>(left.count(), 0)), shared)) {
                const int lockError = errno;
                Release();
                return lockError == EWOULDBLOCK ? UniString(u"The preference files are in use by another program.")
                                                : ErrorText(lockError);
            }
            Locks.push_back(std::move(lock));
            LockedFolders.push_back(each);
        }
        Taken = true;
        // The link may have changed while this process waited.
        std::string now;
        if (attempt >= 2 || target.empty() || (ResolveChecked(mainFile, !shared, &now).Length == 0 && now == target)) return UniString();
        Release();
    }
}

void clsPrefsLocks::Release() {
    Locks.clear();
    LockedFolders.clear();
    Taken = false;
    Lockless = false;
}

bool clsPrefsLocks::Holds() const {
    return Taken && !Locks.empty() && std::all_of(Locks.begin(), Locks.end(), [](const auto& lock) { return lock->IsLocked(); });
}
