#include "os/FileSystem.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <strings.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "os/CheckedPath.h"
#include "os/LastError.h"
#include "os/Volumes.h"
#include "os/WriteSignalHold.h"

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

// How a copy leaves the new file: with the source's permissions narrowed by the umask, as a new file
// of the user's (a copy), or (a move) with the source's mode, extended attributes (its access control
// list among them) and, where this process may give it, its owner, as a rename would.
enum class CopyMode { User, Source };

// Whether a failure to give a file a mode or an attribute means that its file system keeps none.
bool KeepsNone(int error) {
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// Gives `out` the extended attributes of `in` (its access control list among them) where its file
// system keeps them; an attribute the target cannot take is left out, as a rename between file
// systems by `mv` leaves it. False (errno set) only for a failure to write one the target keeps.
bool CopyAttributes(int in, int out) {
    std::vector<char> names(4096);
    ssize_t length;
    while ((length = ::flistxattr(in, names.data(), names.size())) < 0 && errno == ERANGE) {
        const ssize_t needed = ::flistxattr(in, nullptr, 0);
        if (needed < 0) return true;
        names.resize(static_cast<std::size_t>(needed) + 1);
    }
    if (length <= 0) return true;  // none, or a source that lists none
    std::vector<char> value(4096);
    for (ssize_t at = 0; at < length;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(std::char_traits<char>::length(name)) + 1;
        ssize_t size;
        while ((size = ::fgetxattr(in, name, value.data(), value.size())) < 0 && errno == ERANGE) {
            const ssize_t needed = ::fgetxattr(in, name, nullptr, 0);
            if (needed < 0) break;
            value.resize(static_cast<std::size_t>(needed) + 1);
        }
        if (size < 0) continue;
        if (::fsetxattr(out, name, value.data(), static_cast<std::size_t>(size), 0) != 0 && !KeepsNone(errno) &&
            errno != EACCES)
            return false;
    }
    return true;
}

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
    // A write past the file-size limit answers EFBIG on whatever thread copies.
    WriteSignalHold hold;
    // A move's copy stays private until it has the source's mode; a copy is the user's new file.
    const mode_t created = mode == CopyMode::Source ? 0600 : (info.st_mode & 0777);
    int out = ::openat(target.folder, target.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       created);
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
        // A file system that keeps no modes (FAT: EPERM, some FUSE ones: ENOSYS) keeps the file as
        // it makes it.
        if (::fchmod(out, info.st_mode & (given ? 07777 : 0777)) != 0 && !KeepsNone(errno)) {
            ok = false;
            error = errno;
        } else if (!CopyAttributes(in, out)) {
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

// Whether an entry of that name is missing from the folder (and only then); false with errno EEXIST
// when one is there, or with the failure to look.
bool Free(int folder, const std::string& name) {
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT;
}

// Renames an entry over a placeholder made exclusively at the new name for it (a folder for a
// folder, else a file), which no other writer can have made: one that makes the name meanwhile makes
// the placeholder fail instead of being replaced. The placeholder goes again when the rename fails.
// False with errno; ENOSPC, EDQUOT or EMLINK when the placeholder found no room.
bool RenameOverPlaceholder(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                           bool folder) {
    if (folder) {
        if (::mkdirat(toFolder, to.c_str(), 0700) != 0) return false;
    } else {
        const int fd = ::openat(toFolder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        ::close(fd);
    }
    struct stat placeholder;
    const bool known = ::fstatat(toFolder, to.c_str(), &placeholder, AT_SYMLINK_NOFOLLOW) == 0;
    if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0) return true;
    const int error = errno;
    struct stat now;
    if (known && ::fstatat(toFolder, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == placeholder.st_dev &&
        now.st_ino == placeholder.st_ino)
        ::unlinkat(toFolder, to.c_str(), folder ? AT_REMOVEDIR : 0);
    errno = error;
    return false;
}

// Renames an entry without replacing one at the new name, on any file system that can rename: the
// no-replace rename; where the file system has none, a hard link and an unlink (a file only); where
// it has neither, a rename over a placeholder made for it, or, where the file system has no room for
// one, a plain rename once the new name was found free, as `mv` would. False with errno.
bool RenameFree(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (RenameNoReplace(fromFolder, from, toFolder, to) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat info;
    if (::fstatat(fromFolder, from.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISREG(info.st_mode)) {
        if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0) {
            if (::unlinkat(fromFolder, from.c_str(), 0) == 0) return true;
            const int error = errno;
            ::unlinkat(toFolder, to.c_str(), 0);
            errno = error;
            return false;
        }
        if (errno == EEXIST) return false;
    }
    if (RenameOverPlaceholder(fromFolder, from, toFolder, to, S_ISDIR(info.st_mode))) return true;
    if (errno != ENOSPC && errno != EDQUOT && errno != EMLINK) return false;
    if (!Free(toFolder, to)) return false;
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0;
}

// A name of this process's own for a file set aside in its folder.
std::string AsideName() {
    static std::atomic<unsigned> counter{0};
    return ".dovrane-moving-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// Takes a file out of the way of other writers under a new name of its own in the same folder, so
// that what is checked and then deleted is one and the same file: a no-replace rename to a name
// nothing else uses, or, on a file system without one, a rename over a placeholder made exclusively
// for it (which nothing else can name; it goes again when the rename fails). False (errno set) when
// that cannot be done.
bool SetAside(const Place& place, std::string* aside) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = AsideName();
        if (RenameNoReplace(place.folder, place.name, place.folder, name) == 0) {
            *aside = name;
            return true;
        }
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return false;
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

// Puts a file set aside back under its own name, never over a file that took that name meanwhile;
// false (errno set) when it stays under the name it was set aside as.
bool PutBack(const Place& place, const std::string& aside) {
    return RenameFree(place.folder, aside, place.folder, place.name);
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

// Whether two places name one entry of one folder under names that differ only in case: the file
// itself seen through another spelling of its name on a file system that ignores case.
bool SameEntryOtherCase(const Place& a, const Place& b) {
    if (a.name == b.name || a.name.size() != b.name.size() ||
        ::strncasecmp(a.name.c_str(), b.name.c_str(), a.name.size()) != 0)
        return false;
    struct stat folderA, folderB, entryA, entryB;
    return ::fstat(a.folder, &folderA) == 0 && ::fstat(b.folder, &folderB) == 0 &&
           folderA.st_dev == folderB.st_dev && folderA.st_ino == folderB.st_ino &&
           ::fstatat(a.folder, a.name.c_str(), &entryA, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(b.folder, b.name.c_str(), &entryB, AT_SYMLINK_NOFOLLOW) == 0 && entryA.st_dev == entryB.st_dev &&
           entryA.st_ino == entryB.st_ino && entryA.st_nlink == 1;
}

// Moves a file between file systems: 0, or the errno of the failure. The source itself is moved,
// never what a link at it leads to.
//
// The source goes only when its name still names the version copied: a file written to, or put in
// its place, meanwhile is another writer's and stays, and the copy goes again. The copy is on the
// disk before the source goes and has the source's mode. To delete no other file than the one
// checked, the source is first set aside under a name of its own and checked again there (a rename
// changes the change time, not the data's time or size). Every way out leaves the user's file under a
// name the user gave: the source's own name when it can be put back, else the finished copy stays.
int MoveAcross(const Place& fromPlace, const Place& toPlace) {
    const int in = ::openat(fromPlace.folder, fromPlace.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (in < 0 || ::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (in >= 0) ::close(in);
        return EXDEV;
    }
    struct stat copied, made, now;
    if (!CopyOpen(in, fromPlace.native, toPlace, CopyMode::Source, &copied, &made, true)) return errno;
    if (::fstatat(fromPlace.folder, fromPlace.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameVersion(copied, now)) {
        RemoveOwn(toPlace, made);
        return kSourceChanged;
    }
    if (auto hook = gSourceCheckedHook.load()) hook(fromPlace.native);
    std::string aside;
    if (!SetAside(fromPlace, &aside)) {
        const int error = errno;
        RemoveOwn(toPlace, made);
        return error;
    }
    int error = 0;
    if (::fstatat(fromPlace.folder, aside.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameData(copied, now)) {
        error = kSourceChanged;
    } else if (::unlinkat(fromPlace.folder, aside.c_str(), 0) != 0) {
        error = errno;
    } else {
        return 0;
    }
    // The source stays; so that the file is not left twice, the copy goes again, but only once the
    // source has its name back: until then the copy is where the user's file is found.
    if (PutBack(fromPlace, aside)) RemoveOwn(toPlace, made);
    return error;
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

bool FileSystem::CreateNewFile(const std::u16string& path, bool shared) {
    std::string native;
    if (!Native(path, &native)) return false;
    Place place;
    if (!OpenPlace(native, true, &place)) return Failed(errno, native);
    int fd = ::openat(place.folder, place.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      shared ? 0666 : 0600);
    if (fd < 0) return Failed(errno, native);
    struct stat own;
    const bool ownKnown = ::fstat(fd, &own) == 0;
    if (::close(fd) != 0) {
        // Not made after all: the file the create left goes again.
        const int error = errno;
        if (ownKnown) RemoveOwn(place, own);
        LastError::SetFromErrno(error);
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
    if (!CopyOpen(in, from, place, CopyMode::User)) {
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
    if (RenameFree(fromPlace.folder, fromPlace.name, toPlace.folder, toPlace.name) ||
        (errno == EEXIST && SameEntryOtherCase(fromPlace, toPlace) &&
         ::renameat(fromPlace.folder, fromPlace.name.c_str(), toPlace.folder, toPlace.name.c_str()) == 0)) {
        LastError::Set(LastError::kSuccess);
        return true;
    }
    int error = errno;
    if (error == EXDEV) {
        error = MoveAcross(fromPlace, toPlace);
        if (error == 0) {
            LastError::Set(LastError::kSuccess);
            return true;
        }
    }
    if (error == EEXIST || error == ENOTEMPTY) {
        LastError::Set(LastError::kAlreadyExists);
    } else {
        SetErrorFor(error == ELOOP ? EACCES : error, IsFolder(ParentOf(from)) ? to : from);
    }
    return false;
}

bool FileSystem::SameFileOtherCase(const std::u16string& path, const std::u16string& other) {
    std::string native, otherNative;
    if (!Native(path, &native) || !Native(other, &otherNative)) return false;
    Place place, otherPlace;
    return OpenPlace(native, false, &place) && OpenPlace(otherNative, false, &otherPlace) &&
           SameEntryOtherCase(place, otherPlace);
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
