#include "os/FileSystem.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "os/CheckedPath.h"
#include "os/LastError.h"
#include "os/Volumes.h"

namespace os {

namespace {

bool Native(const std::u16string& path, std::string* native) {
    return Volumes::ToNative(path, native);
}

// The folder that holds a native path ("/" for a top-level entry).
std::string ParentOf(const std::string& native) {
    auto slash = native.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return native.substr(0, slash);
}

bool IsFolder(const std::string& native) {
    struct stat info;
    return ::stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Sets the last error for a failed call on a path: a missing entry whose folder is missing too is
// "path not found" rather than "file not found", as on Windows.
void SetErrorFor(int error, const std::string& native) {
    if (error == ENOENT && !IsFolder(ParentOf(native))) {
        LastError::Set(LastError::kPathNotFound);
    } else {
        LastError::SetFromErrno(error);
    }
}

int RenameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
#ifdef SYS_renameat2
    return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from.c_str(), toFolder, to.c_str(),
                                      1 /* RENAME_NOREPLACE */));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool WriteAll(int fd, const char* data, std::size_t count) {
    while (count > 0) {
        ssize_t written = ::write(fd, data, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// Called after each block a copy writes (FileSystem::SetCopyBlockHook); null when none is installed.
std::atomic<void (*)(const std::string&)> gCopyBlockHook{nullptr};
// Called by a move between file systems once it found the source unchanged, before the source goes
// (FileSystem::SetSourceCheckedHook); null when none is installed.
std::atomic<void (*)(const std::string&)> gSourceCheckedHook{nullptr};

// The error a copy answers for a source that changed while it was read: another process was writing
// the file, which maps to the sharing violation.
constexpr int kSourceChanged = ETXTBSY;

// Whether two looks at a file see the same file with the same data: the same file, size and
// modification time (a rename changes neither).
bool SameData(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether two looks at a file see the same version of it: the same data and change time.
bool SameVersion(const struct stat& a, const struct stat& b) {
    return SameData(a, b) && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A folder opened for the entry it holds (CheckedPath::OpenFolderOf): the descriptor, the entry's
// name, and the native path for messages and hooks. Closes the folder when it goes.
struct Place {
    int folder = -1;
    std::string name;
    std::string native;
    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() {
        if (folder >= 0) ::close(folder);
    }
};

// Opens the folder that holds `native`'s last element, its links checked (for writing when the call
// changes the folder); false with errno.
bool OpenPlace(const std::string& native, bool write, Place* place) {
    place->native = native;
    place->folder = CheckedPath::OpenFolderOf(native, write, &place->name);
    return place->folder >= 0;
}

// Removes the entry only while it is still the file `own` describes (one this process made): a file
// another writer has put in its place meanwhile stays.
void RemoveOwn(const Place& place, const struct stat& own) {
    struct stat now;
    if (::fstatat(place.folder, place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == own.st_dev &&
        now.st_ino == own.st_ino)
        ::unlinkat(place.folder, place.name.c_str(), 0);
}

// Writes a file's data and its entry in its folder to the disk; errno tells the failure.
bool SyncToDisk(int fd, const Place& place) {
    if (::fsync(fd) != 0) return false;
    const int folder = ::openat(place.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const bool ok = ::fsync(folder) == 0 || errno == EINVAL;  // a folder some systems cannot sync
    const int error = errno;
    ::close(folder);
    errno = error;
    return ok;
}

// How a copy leaves the new file: with the mode 0600 of a new file, or (a move) with the source's
// mode and, where this process may give it, its owner, as a rename would.
enum class CopyMode { Private, Source };

// Copies the regular file open as `in` (opened without waiting; `source` names it) to a new target;
// errno tells the failure. A source that changed while it was read fails with kSourceChanged. The
// target is removed again when the copy cannot be completed. `copied`, when given, receives the
// source's version the copy holds and `made` the target's identity. With `durable` the copy is on the
// disk before the call answers. `in` is closed.
bool CopyOpen(int in, const std::string& source, const Place& target, CopyMode mode, struct stat* copied = nullptr,
              struct stat* made = nullptr, bool durable = false) {
    struct stat info;
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        int error = ::fstat(in, &info) != 0 ? errno : EACCES;
        ::close(in);
        errno = error;
        return false;
    }
    const int status = ::fcntl(in, F_GETFL);
    if (status != -1) ::fcntl(in, F_SETFL, status & ~O_NONBLOCK);
    int out = ::openat(target.folder, target.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        int error = errno;
        ::close(in);
        errno = error;
        return false;
    }
    // What the exclusive create made: only that file is ever removed again.
    struct stat own;
    const bool ownKnown = ::fstat(out, &own) == 0;
    bool ok = ownKnown;
    int error = ok ? 0 : errno;
    char buffer[65536];
    while (ok) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            error = errno;
            break;
        }
        if (got == 0) break;
        if (!WriteAll(out, buffer, static_cast<std::size_t>(got))) {
            ok = false;
            error = errno;
            break;
        }
        if (auto hook = gCopyBlockHook.load()) hook(source);
    }
    if (ok) {
        // The copy holds one version of the source only when nothing wrote to it meanwhile.
        struct stat after;
        if (::fstat(in, &after) != 0) {
            ok = false;
            error = errno;
        } else if (!SameVersion(info, after)) {
            ok = false;
            error = kSourceChanged;
        }
    }
    if (ok && mode == CopyMode::Source) {
        // Owner first: a change of owner takes the set-id bits away again. Where the owner cannot be
        // given, neither are they.
        const bool owned = own.st_uid == info.st_uid && own.st_gid == info.st_gid;
        const bool given = owned || (::geteuid() == 0 && ::fchown(out, info.st_uid, info.st_gid) == 0);
        // A file system that cannot keep the mode (FAT: EPERM) keeps the file as a copy is made, private.
        if (::fchmod(out, info.st_mode & (given ? 07777 : 0777)) != 0 && errno != EPERM && errno != ENOTSUP &&
            errno != EOPNOTSUPP) {
            ok = false;
            error = errno;
        }
    }
    if (ok) {
        struct timespec times[2] = {info.st_atim, info.st_mtim};
        ::futimens(out, times);
    }
    if (ok && durable && !SyncToDisk(out, target)) {
        ok = false;
        error = errno;
    }
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    ::close(in);
    if (!ok) {
        if (ownKnown) {
            RemoveOwn(target, own);
        } else {
            ::unlinkat(target.folder, target.name.c_str(), 0);
        }
        errno = error;
    } else {
        if (copied != nullptr) *copied = info;
        if (made != nullptr) *made = own;
    }
    return ok;
}

// Takes a file out of the way of other writers under a new name of its own in the same folder, so
// that what is checked and then deleted is one and the same file: a rename over a placeholder made
// exclusively for it, which nothing else can name. False (errno set) when that cannot be done.
bool SetAside(const Place& place, std::string* aside) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            ".dovrane-moving-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        const int fd = ::openat(place.folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        ::close(fd);
        if (::renameat(place.folder, place.name.c_str(), place.folder, name.c_str()) != 0) {
            const int error = errno;
            ::unlinkat(place.folder, name.c_str(), 0);
            errno = error;
            return false;
        }
        *aside = name;
        return true;
    }
    errno = EEXIST;
    return false;
}

// Puts a file set aside back under its own name, never over a file that took that name meanwhile
// (it then stays under the name it was set aside as).
void PutBack(const Place& place, const std::string& aside) {
    if (RenameNoReplace(place.folder, aside, place.folder, place.name) == 0) return;
    if ((errno == EINVAL || errno == ENOSYS) &&
        ::linkat(place.folder, aside.c_str(), place.folder, place.name.c_str(), 0) == 0)
        ::unlinkat(place.folder, aside.c_str(), 0);
}

// What the entry at a path is, a link followed under the link rule (a dangling link is looked at
// itself); false with the last error set (access denied for a refused link).
bool LookThrough(const std::u16string& path, std::string* native, struct stat* info) {
    if (!Native(path, native)) return false;
    const int fd = CheckedPath::Open(*native, false, O_PATH);
    if (fd >= 0) {
        const bool ok = ::fstat(fd, info) == 0;
        const int error = errno;
        ::close(fd);
        if (ok) return true;
        LastError::SetFromErrno(error);
        return false;
    }
    int error = errno;
    if (error == ENOENT || error == ELOOP) {
        Place place;
        if (OpenPlace(*native, false, &place) &&
            ::fstatat(place.folder, place.name.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info->st_mode))
            return true;
        if (error == ELOOP) error = EACCES;  // a link put in since the check
    }
    SetErrorFor(error, *native);
    return false;
}

// Sets the last error for a failed call on an entry (its folder's look told apart as on Windows).
bool Failed(int error, const std::string& native) {
    SetErrorFor(error == ELOOP ? EACCES : error, native);
    return false;
}

}  // namespace

bool FileSystem::FileExists(const std::u16string& path) {
    std::string native;
    struct stat info;
    if (!LookThrough(path, &native, &info)) return false;
    LastError::Set(LastError::kSuccess);
    return !S_ISDIR(info.st_mode);
}

bool FileSystem::DirectoryExists(const std::u16string& path) {
    std::string native;
    struct stat info;
    if (!LookThrough(path, &native, &info)) return false;
    LastError::Set(LastError::kSuccess);
    return S_ISDIR(info.st_mode);
}

bool FileSystem::CreateNewFile(const std::u16string& path) {
    std::string native;
    if (!Native(path, &native)) return false;
    Place place;
    if (!OpenPlace(native, true, &place)) return Failed(errno, native);
    int fd = ::openat(place.folder, place.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Failed(errno, native);
    if (::close(fd) != 0) {
        LastError::SetFromErrno(errno);
        return false;
    }
    LastError::Set(LastError::kSuccess);
    return true;
}

bool FileSystem::CreateDirectory(const std::u16string& path) {
    std::string native;
    if (!Native(path, &native)) return false;
    Place place;
    int error = OpenPlace(native, true, &place) ? (::mkdirat(place.folder, place.name.c_str(), 0700) == 0 ? 0 : errno)
                                                : errno;
    if (error != 0) {
        if (error == EEXIST) {
            LastError::Set(LastError::kAlreadyExists);
        } else if (error == ENOENT || error == ENOTDIR) {
            LastError::Set(LastError::kPathNotFound);
        } else {
            LastError::SetFromErrno(error == ELOOP ? EACCES : error);
        }
        return false;
    }
    LastError::Set(LastError::kSuccess);
    return true;
}

bool FileSystem::DeleteFile(const std::u16string& path) {
    std::string native;
    if (!Native(path, &native)) return false;
    Place place;
    if (!OpenPlace(native, true, &place)) return Failed(errno, native);
    if (::unlinkat(place.folder, place.name.c_str(), 0) != 0) return Failed(errno, native);
    LastError::Set(LastError::kSuccess);
    return true;
}

bool FileSystem::RemoveDirectory(const std::u16string& path) {
    std::string native;
    if (!Native(path, &native)) return false;
    Place place;
    if (!OpenPlace(native, true, &place)) return Failed(errno, native);
    if (::unlinkat(place.folder, place.name.c_str(), AT_REMOVEDIR) != 0) {
        int error = errno;
        if (error == ENOTEMPTY || error == EEXIST) {
            LastError::Set(LastError::kDirNotEmpty);
        } else if (error == ENOTDIR) {
            LastError::Set(LastError::kDirectory);
        } else {
            SetErrorFor(error, native);
        }
        return false;
    }
    LastError::Set(LastError::kSuccess);
    return true;
}

bool FileSystem::CopyFile(const std::u16string& source, const std::u16string& target) {
    std::string from, to;
    if (!Native(source, &from) || !Native(target, &to)) return false;
    // Opened without waiting, so that a FIFO or device is refused rather than blocking the open.
    const int in = CheckedPath::Open(from, false, O_RDONLY | O_NONBLOCK);
    if (in < 0) return Failed(errno == ENXIO ? EACCES : errno, from);
    Place place;
    if (!OpenPlace(to, true, &place)) {
        const int error = errno;
        ::close(in);
        return Failed(error, to);
    }
    if (!CopyOpen(in, from, place, CopyMode::Private)) {
        int error = errno;
        if (error == EEXIST) {
            LastError::Set(LastError::kFileExists);
        } else {
            SetErrorFor(error, to);
        }
        return false;
    }
    LastError::Set(LastError::kSuccess);
    return true;
}

bool FileSystem::MoveFile(const std::u16string& source, const std::u16string& target) {
    std::string from, to;
    if (!Native(source, &from) || !Native(target, &to)) return false;
    Place fromPlace, toPlace;
    if (!OpenPlace(from, true, &fromPlace)) return Failed(errno, from);
    if (!OpenPlace(to, true, &toPlace)) return Failed(errno, to);
    if (RenameNoReplace(fromPlace.folder, fromPlace.name, toPlace.folder, toPlace.name) == 0) {
        LastError::Set(LastError::kSuccess);
        return true;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace rename: a hard link never replaces either.
        struct stat info;
        if (::fstatat(fromPlace.folder, fromPlace.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
            if (::linkat(fromPlace.folder, fromPlace.name.c_str(), toPlace.folder, toPlace.name.c_str(), 0) == 0) {
                if (::unlinkat(fromPlace.folder, fromPlace.name.c_str(), 0) == 0) {
                    LastError::Set(LastError::kSuccess);
                    return true;
                }
                error = errno;
                ::unlinkat(toPlace.folder, toPlace.name.c_str(), 0);
            } else {
                error = errno;
            }
        }
    }
    if (error == EXDEV) {
        // The source itself is moved, never what a link at it leads to.
        const int in = ::openat(fromPlace.folder, fromPlace.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        struct stat info;
        if (in < 0 || ::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (in >= 0) ::close(in);
            LastError::Set(LastError::kNotSameDevice);
            return false;
        }
        // The source goes only when its name still names the version copied: a file written to, or
        // put in its place, meanwhile is another writer's and stays, and the copy goes again. The copy
        // is on the disk before the source goes and has the source's mode. To delete no other file than
        // the one checked, the source is first set aside under a name of its own and checked again
        // there (a rename changes the change time, not the data's time or size).
        struct stat copied, made, now;
        std::string aside;
        if (!CopyOpen(in, from, toPlace, CopyMode::Source, &copied, &made, true)) {
            error = errno;
        } else if (::fstatat(fromPlace.folder, fromPlace.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
                   !SameVersion(copied, now)) {
            error = kSourceChanged;
            RemoveOwn(toPlace, made);
        } else {
            if (auto hook = gSourceCheckedHook.load()) hook(from);
            if (!SetAside(fromPlace, &aside)) {
                error = errno;
                RemoveOwn(toPlace, made);
            } else if (::fstatat(fromPlace.folder, aside.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
                       !SameData(copied, now)) {
                PutBack(fromPlace, aside);
                error = kSourceChanged;
                RemoveOwn(toPlace, made);
            } else if (::unlinkat(fromPlace.folder, aside.c_str(), 0) != 0) {
                // The source stays; so that the file is not left twice, the copy goes again.
                error = errno;
                PutBack(fromPlace, aside);
                RemoveOwn(toPlace, made);
            } else {
                LastError::Set(LastError::kSuccess);
                return true;
            }
        }
    }
    if (error == EEXIST || error == ENOTEMPTY) {
        LastError::Set(LastError::kAlreadyExists);
    } else {
        SetErrorFor(error == ELOOP ? EACCES : error, IsFolder(ParentOf(from)) ? to : from);
    }
    return false;
}

bool FileSystem::GetIdentity(const std::u16string& path, Identity* identity) {
    std::string native;
    if (!Native(path, &native)) return false;
    Place place;
    struct stat info;
    if (!OpenPlace(native, false, &place) ||
        ::fstatat(place.folder, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return Failed(errno, native);
    identity->device = info.st_dev;
    identity->inode = info.st_ino;
    LastError::Set(LastError::kSuccess);
    return true;
}

bool FileSystem::DeleteOwnFile(const std::u16string& path, const Identity& identity) {
    std::string native, aside;
    if (!Native(path, &native)) return false;
    Place place;
    if (!OpenPlace(native, true, &place) || !SetAside(place, &aside)) return Failed(errno, native);
    struct stat info;
    if (::fstatat(place.folder, aside.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_dev != identity.device ||
        info.st_ino != identity.inode) {
        PutBack(place, aside);
        LastError::Set(LastError::kFileNotFound);
        return false;
    }
    if (::unlinkat(place.folder, aside.c_str(), 0) != 0) {
        const int error = errno;
        PutBack(place, aside);
        LastError::SetFromErrno(error);
        return false;
    }
    LastError::Set(LastError::kSuccess);
    return true;
}

void FileSystem::SetCopyBlockHook(void (*hook)(const std::string& source)) {
    gCopyBlockHook.store(hook);
}

void FileSystem::SetSourceCheckedHook(void (*hook)(const std::string& source)) {
    gSourceCheckedHook.store(hook);
}

std::uint32_t FileSystem::ConnectShare(const std::u16string&) {
    LastError::Set(LastError::kNotSupported);
    return LastError::kNotSupported;
}

}  // namespace os
