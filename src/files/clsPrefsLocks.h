#pragma once

#include <memory>
#include <string>
#include <vector>

#include "os/FolderLock.h"
#include "text/UniString.h"

// The locks of the preference folders one load or save works in: the lock file kept in the layer's
// folder and in the folder of the main file's target where the main file is a symlink, so that every
// process writing those files takes the same locks, whatever its environment. Writers take them
// exclusive; readers shared, and only in folders they may write themselves: a reader never waits on
// a lock that a user who may not write the folder could hold, and reads such a folder without it
// (the caller checks that nothing changed while it read). Used by one load or save at a time; not
// thread-safe. A lock held is recorded in the crash guard's ledger, so a fault gives it back.
class clsPrefsLocks {
public:
    // Takes the locks for the folder `folder` whose main file is `mainFile` (native paths), all
    // within waitMs, giving back those held before. Answers why they could not be had (empty on
    // success): a writer needs every lock; a reader that may write a folder needs its lock, where
    // there is a lock file.
    UniString Take(const std::string& folder, const std::string& mainFile, bool shared, int waitMs);
    // Gives every lock back.
    void Release();
    // Whether the locks taken by the last Take are all still held (a fault gives them back).
    bool Holds() const;
    // Whether the last Take left a folder to be read without its lock.
    bool Unlocked() const { return Lockless; }
    // The folders whose locks are held, in the order taken.
    const std::vector<std::string>& Folders() const { return LockedFolders; }

private:
    std::vector<std::unique_ptr<os::FolderLock>> Locks;
    std::vector<std::string> LockedFolders;
    bool Taken = false;
    bool Lockless = false;
};
