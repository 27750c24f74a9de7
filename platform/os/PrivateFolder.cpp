/*
 * Ensure converts the Windows-style path to a native one, makes the folder, then inspects it with
 * lstat, so a symbolic link, a folder owned by someone else or one open to others is refused;
 * LocalMachineName reads the host name.
 */
#include "os/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/LastError.h"
#include "os/Volumes.h"

namespace os {

bool PrivateFolder::Ensure(const std::u16string& path) {
    std::string native;
    if (!Volumes::ToNative(path, &native)) {
        // Keeps an error the conversion already set, and only fills one in when it left none.
        if (LastError::Get() == 0) LastError::Set(LastError::kPathNotFound);
        return false;
    }
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) {
        LastError::SetFromErrno(errno);
        return false;
    }
    struct stat info {};
    if (::lstat(native.c_str(), &info) != 0) {
        LastError::SetFromErrno(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        LastError::Set(LastError::kAccessDenied);
        return false;
    }
    LastError::Set(LastError::kSuccess);
    return true;
}

std::string LocalMachineName() {
    char name[256] = {};
    // One byte short of the zeroed buffer, so a truncated name still ends in a zero.
    if (::gethostname(name, sizeof name - 1) != 0) return std::string();
    return std::string(name);
}

}  // namespace os
