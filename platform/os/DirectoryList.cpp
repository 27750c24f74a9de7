#include "os/DirectoryList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/CheckedPath.h"
#include "os/LastError.h"
#include "os/SystemCodePage.h"
#include "os/Volumes.h"

namespace os {

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kEpochDifference = 11644473600ULL;

std::uint64_t FileTime(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < -static_cast<std::int64_t>(kEpochDifference)) return 0;
    if (seconds == 0 && nanoseconds == 0) return 0;  // the system keeps no time
    return (static_cast<std::uint64_t>(seconds + static_cast<std::int64_t>(kEpochDifference)) * 10000000ULL) +
           static_cast<std::uint64_t>(nanoseconds / 100);
}

// Fills the entry named `name` in the folder open as `dirFd`; `native` is the entry's native path. A
// symlink is followed under the link rule (CheckedPath): what it leads to is described when the rule
// lets it be reached, else the link itself, and *followed (when given) tells which (errno why not).
bool Describe(int dirFd, const char* name, const std::string& native, DirectoryEntry* entry,
              bool* followed = nullptr) {
    struct statx own {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &own) != 0) return false;
    entry->isSymlink = S_ISLNK(own.stx_mode);
    struct statx info = own;
    if (followed != nullptr) *followed = true;
    if (entry->isSymlink) {
        struct statx target {};
        const int fd = CheckedPath::Open(native, false, O_PATH);
        const bool reached = fd >= 0 && ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &target) == 0;
        const int error = errno;
        if (fd >= 0) ::close(fd);
        if (reached) info = target;
        if (followed != nullptr) *followed = reached;
        errno = error == ELOOP ? EACCES : error;
    }
    entry->isDirectory = S_ISDIR(info.stx_mode);
    entry->size = info.stx_size;
    entry->creationTime =
        (info.stx_mask & STATX_BTIME) ? FileTime(info.stx_btime.tv_sec, info.stx_btime.tv_nsec) : 0;
    entry->lastAccessTime = FileTime(info.stx_atime.tv_sec, info.stx_atime.tv_nsec);
    entry->lastWriteTime = FileTime(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    return true;
}

}  // namespace

DirectoryList::~DirectoryList() {
    Close();
}

bool DirectoryList::Open(const std::u16string& folderPath) {
    Close();
    if (!Volumes::ToNative(folderPath, &native_)) return false;
    const int fd = CheckedPath::Open(native_, false, O_RDONLY | O_DIRECTORY);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        LastError::SetFromErrno(error == ENOTDIR ? ENOENT : error == ELOOP ? EACCES : error);
        return false;
    }
    dir_ = dir;
    LastError::Set(LastError::kSuccess);
    return true;
}

bool DirectoryList::Next(DirectoryEntry* entry) {
    failed_ = false;
    if (!dir_ || !entry) return false;
    DIR* dir = static_cast<DIR*>(dir_);
    for (;;) {
        errno = 0;
        struct dirent* item = ::readdir(dir);
        if (!item) {
            // A folder that fails midway (EIO on a failing share) is not one that ended.
            failed_ = errno != 0;
            LastError::Set(errno ? LastError::FromErrno(errno) : 18 /* no more files */);
            return false;
        }
        *entry = DirectoryEntry{};
        entry->name = SystemCodePage::ToWide(item->d_name);
        // An entry that vanished between reading the folder and asking about it is skipped; one that
        // cannot be asked about otherwise fails the listing.
        if (!Describe(::dirfd(dir), item->d_name, native_ + "/" + item->d_name, entry)) {
            if (errno == ENOENT) continue;
            failed_ = true;
            LastError::SetFromErrno(errno);
            return false;
        }
        LastError::Set(LastError::kSuccess);
        return true;
    }
}

void DirectoryList::Close() {
    failed_ = false;
    if (dir_) ::closedir(static_cast<DIR*>(dir_));
    dir_ = nullptr;
}

bool DirectoryList::Query(const std::u16string& path, DirectoryEntry* entry) {
    std::string native;
    if (!Volumes::ToNative(path, &native)) return false;
    DirectoryEntry found;
    std::string name;
    const int folder = CheckedPath::OpenFolderOf(native, false, &name);
    found.name = SystemCodePage::ToWide(name);
    bool followed = false;
    const bool described = folder >= 0 && Describe(folder, name.c_str(), native, &found, &followed);
    const int error = errno;
    if (folder >= 0) ::close(folder);
    if (!described || !followed) {
        LastError::SetFromErrno(error == ELOOP ? EACCES : error);
        return false;
    }
    if (entry) *entry = found;
    LastError::Set(LastError::kSuccess);
    return true;
}

}  // namespace os
