#pragma once

#include <memory>
#include <string>
#include <vector>

#include "text/UniString.h"

// Removes the temporary files of the sends on threads of their own, so that a temporary folder on a
// file system that stops answering never holds the caller: the host's thread at a send's end or at
// shutdown. No file call runs on the caller's thread; the removing threads use only system calls and
// what they own, follow no link on the way, report no failure (a file left is left) and may go on
// during the process's exit. Guarded by one lock of this file, never held over a file call. Any thread.
class TempFileRemoval {
public:
    // Starts the removal of the files (paths as the attachment entries give them; joins the removals
    // that have ended); false when no thread could be started (nothing is removed then).
    static bool RemoveAside(const std::vector<UniString>& paths);
    // Before the plug-in's file may go: waits up to waitMs milliseconds in all for the removals under
    // way (the sweep of the send folders too), joins those that ended, and leaves the others behind
    // with the plug-in's file kept loaded for them.
    static void Settle(int waitMs);
};

// The temporary files of one send: a folder of their own inside the private export folder, under a
// name no other folder of any process had ("send-<process>-<token>-<n>"), made by the send's worker
// when it writes the first file there. The folder goes with its files once nothing holds the object
// any more (the send's call, the worker's writes, a dialog's answer kept for its caller), never while
// something does, and never another send's: a removal thread sweeps the export folders for the
// process's send folders that nothing holds, so that a send's clean-up costs the same whatever came
// before it, and a folder that a send left (a send that failed, a worker left behind that wrote late)
// goes at the next sweep. The sweep runs on one thread at a time; a sweep asked for while one runs
// (or stalls) is one more pass of it. Any thread.
class TempSendFolder {
public:
    // A new folder name, not made yet; nothing is written. A failed allocation throws.
    static std::shared_ptr<TempSendFolder> Reserve();
    // Lets the folder go: the next sweep removes it. Never throws.
    ~TempSendFolder();
    TempSendFolder(const TempSendFolder&) = delete;
    TempSendFolder& operator=(const TempSendFolder&) = delete;

    // The folder's name inside the export folder (ASCII).
    const UniString& Name() const { return Name_; }
    // Notes an export folder (a path as the attachment entries give it) where send folders are made,
    // for the sweeps; the last few distinct ones are kept. No file call. A failed allocation throws.
    static void NoteExportFolder(const UniString& path);
    // Keeps the folder until ReleaseHeld, the next Hold or the shutdown (the caller works with its
    // files: the answer of the last dialog, whose kept values name them), in place of the folder held
    // before: no kept value names that one any more. Never throws.
    static void Hold(std::shared_ptr<TempSendFolder> folder) noexcept;
    // Lets the held folder go (after a send that went out, and at the shutdown). Never throws.
    static void ReleaseHeld() noexcept;
    // At the shutdown: lets every send folder go, held or not (a worker left behind may still hold
    // one), starts their sweep (TempFileRemoval::Settle waits for it), and starts none after it until
    // the next Reserve. Never throws.
    static void ReleaseAll() noexcept;
    // How many send folders exist for this process that something holds (for the tests).
    static std::size_t LiveCount();

    explicit TempSendFolder(UniString name, std::string key);

private:
    UniString Name_;
    std::string Key_;
};
