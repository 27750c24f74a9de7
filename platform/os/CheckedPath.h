#pragma once

#include <sys/types.h>

#include <string>

namespace os {

// Native paths named from outside (by a solution, a preference, a container), resolved and opened so
// that no other user's link leads this process, with its own rights, to what that user could not
// reach. The rule: each element is looked at in turn from the root, and a symbolic link is followed
// only where the folder that holds it and the link itself belong to this process's user or to root,
// or where every other owner among them could read (for a write: write) what it leads to. What was
// resolved is then opened one element at a time from the root without following any link, so that a
// link put in on the way since the check makes the open fail rather than lead elsewhere. Pure
// functions over the file system; errno tells every failure; any thread.
class CheckedPath {
public:
    // Resolve's answer for a link that the rule refuses.
    static constexpr int kRefused = -1;

    // Resolves every link of `path` (absolute) under the rule, for reading or for writing (replacing
    // or making the last element): 0 with *resolved set to a path without links (whose end need not
    // exist), kRefused (*resolved still set), or the errno value of a look that failed.
    static int Resolve(const std::string& path, bool write, std::string* resolved);
    // Opens a path Resolve answered one element at a time from the root, following no link (O_NOFOLLOW
    // and O_CLOEXEC are added to `flags`, those of the last element). The descriptor, or -1 and errno.
    static int OpenResolved(const std::string& resolved, int flags, mode_t mode = 0);
    // Resolve then OpenResolved: the descriptor, or -1 and errno (EACCES for a refused link).
    static int Open(const std::string& path, bool write, int flags, mode_t mode = 0);
    // Opens the folder that holds the last element of `path` (its links resolved under the rule, for
    // writing when the call changes that folder) as an O_PATH descriptor, and gives the last element's
    // name in *name, so that the element itself (a link too) is acted on through that descriptor.
    // -1 and errno (EACCES for a refused link, EINVAL for a path without a last element).
    static int OpenFolderOf(const std::string& path, bool write, std::string* name);
};

}  // namespace os
