#pragma once

#include <string>

namespace os {

// Folders that hold one user's private data (encoded copies of message files): made mode 0700 when
// missing, and accepted only when they are a real folder (not a symbolic link) owned by the calling
// user with no access for group or others. Any thread; every call sets the last error.
class PrivateFolder {
public:
    // Makes the folder at the Windows-style `path` when it is missing (its parent must exist), then
    // checks it as above. False, with the last error set (5 when the folder exists but is not
    // private), when it cannot be made or fails the check.
    static bool Ensure(const std::u16string& path);
};

// The machine's host name; empty when the system does not give one. Any thread.
std::string LocalMachineName();

}  // namespace os
