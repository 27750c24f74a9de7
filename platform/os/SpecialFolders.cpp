/*
 * Maps each special folder to a native path, taken from environment variables that hold absolute
 * paths, from the user database or from fixed locations, then converts it to a Windows-style path
 * with the last error set. XdgFolder and the desktop case both fall back to the home folder from
 * NativeHome. NativeTemp alone creates anything, through PreparePrivateFolder.
 */
#include "os/SpecialFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "os/LastError.h"
#include "os/Volumes.h"

namespace os {

namespace {

// An environment value that is an absolute path; empty otherwise.
std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    // A relative or unset value counts as absent, so callers fall back instead of using it.
    if (!value || value[0] != '/') return {};
    return value;
}

std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The XDG folder from its variable, else home + fallback.
std::string XdgFolder(const char* variable, const char* fallback) {
    std::string value = AbsoluteEnv(variable);
    if (!value.empty()) return StripTrailingSlashes(value);
    std::string home = SpecialFolders::NativeHome();
    if (home.empty()) return {};
    // A home of "/" is dropped, so the result is "/.local/share" rather than "//.local/share".
    return (home == "/" ? "" : home) + fallback;
}

// Makes or checks the private temporary folder: a real folder owned by this user, closed to others.
bool PreparePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        LastError::SetFromErrno(errno);
        return false;
    }
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        LastError::SetFromErrno(errno);
        return false;
    }
    // lstat does not follow links, so a symbolic link placed at the path fails the folder test.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        LastError::Set(LastError::kAccessDenied);
        return false;
    }
    // Access for group or others is taken away with chmod rather than refused: an existing folder
    // with mode 0755 becomes 0700.
    if ((info.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        LastError::SetFromErrno(errno);
        return false;
    }
    return true;
}

bool ToWindows(const std::string& native, std::u16string* path) {
    if (native.empty()) {
        // An empty native path means an earlier step found no folder, for example when the home
        // folder is unknown.
        LastError::Set(LastError::kPathNotFound);
        return false;
    }
    if (!Volumes::ToWindows(native, path)) return false;
    LastError::Set(LastError::kSuccess);
    return true;
}

}  // namespace

std::string SpecialFolders::NativeHome() {
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty()) return StripTrailingSlashes(home);
    // getpwuid_r writes the entry's strings into this buffer; a failure or a missing entry gives
    // an empty home.
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return StripTrailingSlashes(found->pw_dir);
    }
    return {};
}

std::string SpecialFolders::NativeTemp() {
    std::string temp = AbsoluteEnv("TMPDIR");
    // A TMPDIR folder is used as it is, neither made nor checked.
    if (!temp.empty()) return StripTrailingSlashes(temp);
    std::string folder = "/tmp/dovrane-" + std::to_string(::getuid());
    if (!PreparePrivateFolder(folder)) return {};
    return folder;
}

bool SpecialFolders::Path(Kind kind, std::u16string* path) {
    std::string native;
    switch (kind) {
        case Kind::Windows:
            native = "/usr";
            break;
        case Kind::Desktop: {
            std::string home = NativeHome();
            if (!home.empty()) native = (home == "/" ? "" : home) + "/Desktop";
            break;
        }
        case Kind::CommonDesktop:
            LastError::Set(LastError::kFileNotFound);
            return false;
        case Kind::RecycleBin:
            native = XdgFolder("XDG_DATA_HOME", "/.local/share");
            if (!native.empty()) native += "/Trash";
            break;
        case Kind::Startup:
            native = XdgFolder("XDG_CONFIG_HOME", "/.config");
            if (!native.empty()) native += "/autostart";
            break;
        case Kind::LocalAppData:
            native = XdgFolder("XDG_DATA_HOME", "/.local/share");
            break;
        case Kind::ProgramFiles:
            native = "/opt";
            break;
        case Kind::Documents:
            native = XdgFolder("XDG_DOCUMENTS_DIR", "/Documents");
            break;
        // Any other value, such as 6, which the enum leaves out.
        default:
            LastError::Set(LastError::kInvalidParameter);
            return false;
    }
    return ToWindows(native, path);
}

bool SpecialFolders::TempPath(std::u16string* path) {
    std::string native = NativeTemp();
    if (native.empty()) return false;
    if (!ToWindows(native, path)) return false;
    // No second backslash is added when the converted path already ends in one.
    if (path->empty() || path->back() != u'\\') *path += u'\\';
    return true;
}

}  // namespace os
