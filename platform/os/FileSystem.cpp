#include "os/FileSystem.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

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

int RenameNoReplace(const std::string& source, const std::string& target) {
#ifdef SYS_renameat2
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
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

// Removes the entry at a path only while it is still the file `own` describes (one this process made):
// a file another writer has put in its place meanwhile stays.
void RemoveOwn(const std::string& path, const struct stat& own) {
    struct stat now;
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == own.st_dev && now.st_ino == own.st_ino)
        ::unlink(path.c_str());
}

// Writes a file's data and its entry in its folder to the disk; errno tells the failure.
bool SyncToDisk(int fd, const std::string& path) {
    if (::fsync(fd) != 0) return false;
    const int folder = ::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const bool ok = ::fsync(folder) == 0 || errno == EINVAL;  // a folder some systems cannot sync
    const int error = errno;
    ::close(folder);
    errno = error;
    return ok;
}

// Copies a regular file to a new target; errno tells the failure. A source that changed while it was
// read fails with kSourceChanged. The target is removed again when the copy cannot be completed.
// `copied`, when given, receives the source's version the copy holds and `made` the target's identity.
// With `durable` the copy is on the disk before the call answers.
bool CopyNative(const std::string& source, const std::string& target, struct stat* copied = nullptr,
                struct stat* made = nullptr, bool durable = false) {
    // Opened without waiting, so that a FIFO or device is refused rather than blocking the open.
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        if (errno == ENXIO) errno = EACCES;
        return false;
    }
    struct stat info;
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        int error = ::fstat(in, &info) != 0 ? errno : EACCES;
        ::close(in);
        errno = error;
        return false;
    }
    const int status = ::fcntl(in, F_GETFL);
    if (status != -1) ::fcntl(in, F_SETFL, status & ~O_NONBLOCK);
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
            ::unlink(target.c_str());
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
bool SetAside(const std::string& path, std::string* aside) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = ParentOf(path) + "/.dovrane-moving-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1));
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        ::close(fd);
        if (::rename(path.c_str(), name.c_str()) != 0) {
            const int error = errno;
            ::unlink(name.c_str());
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
void PutBack(const std::string& aside, const std::string& path) {
    if (RenameNoReplace(aside, path) == 0) return;
    if ((errno == EINVAL || errno == ENOSYS) && ::link(aside.c_str(), path.c_str()) == 0)
        ::unlink(aside.c_str());
}

// The native path of a path and what lstat tells of its entry; false with the last error set.
bool LookAt(const std::u16string& path, std::string* native, struct stat* info) {
    if (!Native(path, native)) return false;
    if (::lstat(native->c_str(), info) != 0) {
        SetErrorFor(errno, *native);
        return false;
    }
    return true;
}

}  // namespace

bool FileSystem::FileExists(const std::u16string& path) {
    std::string native;
    struct stat info;
    if (!LookAt(path, &native, &info)) return false;
    // A symbolic link counts as what it points to; a dangling one is an entry that is no folder.
    if (S_ISLNK(info.st_mode)) {
        struct stat target;
        if (::stat(native.c_str(), &target) == 0) info = target;
    }
    LastError::Set(LastError::kSuccess);
    return !S_ISDIR(info.st_mode);
}

bool FileSystem::DirectoryExists(const std::u16string& path) {
    std::string native;
    if (!Native(path, &native)) return false;
    struct stat info;
    if (::stat(native.c_str(), &info) != 0) {
        SetErrorFor(errno, native);
        return false;
    }
    LastError::Set(LastError::kSuccess);
    return S_ISDIR(info.st_mode);
}

bool FileSystem::CreateNewFile(const std::u16string& path) {
    std::string native;
    if (!Native(path, &native)) return false;
    int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetErrorFor(errno, native);
        return false;
    }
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
    if (::mkdir(native.c_str(), 0700) != 0) {
        int error = errno;
        if (error == EEXIST) {
            LastError::Set(LastError::kAlreadyExists);
        } else if (error == ENOENT) {
            LastError::Set(LastError::kPathNotFound);
        } else {
            LastError::SetFromErrno(error);
        }
        return false;
    }
    LastError::Set(LastError::kSuccess);
    return true;
}

bool FileSystem::DeleteFile(const std::u16string& path) {
    std::string native;
    if (!Native(path, &native)) return false;
    if (::unlink(native.c_str()) != 0) {
        SetErrorFor(errno, native);
        return false;
    }
    LastError::Set(LastError::kSuccess);
    return true;
}

bool FileSystem::RemoveDirectory(const std::u16string& path) {
    std::string native;
    if (!Native(path, &native)) return false;
    if (::rmdir(native.c_str()) != 0) {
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
    if (!CopyNative(from, to)) {
        int error = errno;
        if (error == EEXIST) {
            LastError::Set(LastError::kFileExists);
        } else {
            SetErrorFor(error, IsFolder(ParentOf(from)) ? to : from);
        }
        return false;
    }
    LastError::Set(LastError::kSuccess);
    return true;
}

bool FileSystem::MoveFile(const std::u16string& source, const std::u16string& target) {
    std::string from, to;
    if (!Native(source, &from) || !Native(target, &to)) return false;
    if (RenameNoReplace(from, to) == 0) {
        LastError::Set(LastError::kSuccess);
        return true;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the no-replace rename: a hard link never replaces either.
        struct stat info;
        if (::lstat(from.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (::link(from.c_str(), to.c_str()) == 0) {
                if (::unlink(from.c_str()) == 0) {
                    LastError::Set(LastError::kSuccess);
                    return true;
                }
                error = errno;
                ::unlink(to.c_str());
            } else {
                error = errno;
            }
        }
    }
    if (error == EXDEV) {
        struct stat info;
        if (::lstat(from.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            LastError::Set(LastError::kNotSameDevice);
            return false;
        }
        // The source goes only when its path still names the version copied: a file written to, or
        // put in its place, meanwhile is another writer's and stays, and the copy goes again. The copy
        // is on the disk before the source goes. To delete no other file than the one checked, the
        // source is first set aside under a name of its own and checked again there (a rename changes
        // the change time, not the data's time or size).
        struct stat copied, made, now;
        std::string aside;
        if (!CopyNative(from, to, &copied, &made, true)) {
            error = errno;
        } else if (::lstat(from.c_str(), &now) != 0 || !SameVersion(copied, now)) {
            error = kSourceChanged;
            RemoveOwn(to, made);
        } else {
            if (auto hook = gSourceCheckedHook.load()) hook(from);
            if (!SetAside(from, &aside)) {
                error = errno;
                RemoveOwn(to, made);
            } else if (::lstat(aside.c_str(), &now) != 0 || !SameData(copied, now)) {
                PutBack(aside, from);
                error = kSourceChanged;
                RemoveOwn(to, made);
            } else if (::unlink(aside.c_str()) != 0) {
                // The source stays; so that the file is not left twice, the copy goes again.
                error = errno;
                PutBack(aside, from);
                RemoveOwn(to, made);
            } else {
                LastError::Set(LastError::kSuccess);
                return true;
            }
        }
    }
    if (error == EEXIST || error == ENOTEMPTY) {
        LastError::Set(LastError::kAlreadyExists);
    } else {
        SetErrorFor(error, IsFolder(ParentOf(from)) ? to : from);
    }
    return false;
}

bool FileSystem::GetIdentity(const std::u16string& path, Identity* identity) {
    std::string native;
    struct stat info;
    if (!LookAt(path, &native, &info)) return false;
    identity->device = info.st_dev;
    identity->inode = info.st_ino;
    LastError::Set(LastError::kSuccess);
    return true;
}

bool FileSystem::DeleteOwnFile(const std::u16string& path, const Identity& identity) {
    std::string native, aside;
    if (!Native(path, &native)) return false;
    if (!SetAside(native, &aside)) {
        SetErrorFor(errno, native);
        return false;
    }
    struct stat info;
    if (::lstat(aside.c_str(), &info) != 0 || info.st_dev != identity.device || info.st_ino != identity.inode) {
        PutBack(aside, native);
        LastError::Set(LastError::kFileNotFound);
        return false;
    }
    if (::unlink(aside.c_str()) != 0) {
        const int error = errno;
        PutBack(aside, native);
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
