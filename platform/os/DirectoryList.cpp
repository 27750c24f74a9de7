#include "os/DirectoryList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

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

// Fills the entry from a native path relative to `dirFd` (AT_FDCWD for an absolute path).
bool Describe(int dirFd, const char* path, DirectoryEntry* entry) {
    struct statx own {};
    if (::statx(dirFd, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &own) != 0) return false;
    entry->isSymlink = S_ISLNK(own.stx_mode);
    struct statx info = own;
    if (entry->isSymlink) {
        struct statx target {};
        if (::statx(dirFd, path, 0, STATX_BASIC_STATS | STATX_BTIME, &target) == 0) info = target;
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
    DIR* dir = ::opendir(native_.c_str());
    if (!dir) {
        LastError::SetFromErrno(errno == ENOTDIR ? ENOENT : errno);
        return false;
    }
    dir_ = dir;
    LastError::Set(LastError::kSuccess);
    return true;
}

bool DirectoryList::Next(DirectoryEntry* entry) {
    if (!dir_ || !entry) return false;
    DIR* dir = static_cast<DIR*>(dir_);
    for (;;) {
        errno = 0;
        struct dirent* item = ::readdir(dir);
        if (!item) {
            LastError::Set(errno ? LastError::FromErrno(errno) : 18 /* no more files */);
            return false;
        }
        *entry = DirectoryEntry{};
        entry->name = SystemCodePage::ToWide(item->d_name);
        // An entry that vanished between reading the folder and asking about it is skipped.
        if (!Describe(::dirfd(dir), item->d_name, entry)) continue;
        LastError::Set(LastError::kSuccess);
        return true;
    }
}

void DirectoryList::Close() {
    if (dir_) ::closedir(static_cast<DIR*>(dir_));
    dir_ = nullptr;
}

bool DirectoryList::Query(const std::u16string& path, DirectoryEntry* entry) {
    std::string native;
    if (!Volumes::ToNative(path, &native)) return false;
    DirectoryEntry found;
    auto slash = native.find_last_of('/');
    found.name = SystemCodePage::ToWide(slash == std::string::npos ? native : native.substr(slash + 1));
    if (!Describe(AT_FDCWD, native.c_str(), &found)) {
        LastError::SetFromErrno(errno);
        return false;
    }
    if (found.isSymlink) {
        struct stat info {};
        if (::stat(native.c_str(), &info) != 0) {
            LastError::SetFromErrno(errno);
            return false;
        }
    }
    if (entry) *entry = found;
    LastError::Set(LastError::kSuccess);
    return true;
}

}  // namespace os
