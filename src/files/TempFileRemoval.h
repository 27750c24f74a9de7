#pragma once

#include <vector>

#include "text/UniString.h"

// Removes the temporary files a send wrote (paths as the attachment entries give them) on a thread of
// its own, so that a temporary folder on a file system that stops answering never holds the caller:
// the host's thread at a send's end or at shutdown. The paths are made native here, without a file
// call; the thread then removes each file through its checked folder (no link followed on the way)
// and ends. It uses only system calls and what it owns, so that it may go on during the process's
// exit. Failures are not reported: a file left is left. Any thread.
class TempFileRemoval {
public:
    // Starts the removal of the files (and joins the removals that have ended); false when no thread
    // could be started (nothing is removed then).
    static bool RemoveAside(const std::vector<UniString>& paths);
    // Before the plug-in's file may go: waits up to waitMs milliseconds in all for the removals under
    // way, joins those that ended, and leaves the others behind with the plug-in's file kept loaded
    // for them.
    static void Settle(int waitMs);
    // Lists a temporary file that a send's worker is about to write, for the host's thread to take
    // into its list of files to remove (TakeKept). A failed allocation throws. Any thread.
    static void Keep(const UniString& path);
    // The files listed by Keep since the last call, in their order. Any thread.
    static std::vector<UniString> TakeKept();
};
