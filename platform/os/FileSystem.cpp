#include "os/FileSystem.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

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

// The error a copy answers for a source that changed while it was read: another process was writing
// the file, which maps to the sharing violation.
constexpr int kSourceChanged = ETXTBSY;

// Whether two looks at a file see the same version of it: the same file, size and times.
bool SameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Copies a regular file to a new target; errno tells the failure. A source that changed while it was
// read fails with kSourceChanged. The target is removed again when the copy cannot be completed.
// `copied`, when given, receives the source's version the copy holds.
bool CopyNative(const std::string& source, const std::string& target, struct stat* copied = nullptr) {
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
    char buffer[65536];
    bool ok = true;
    int error = 0;
    for (;;) {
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
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    ::close(in);
    if (!ok) {
        ::unlink(target.c_str());
        errno = error;
    } else if (copied != nullptr) {
        *copied = info;
    }
    return ok;
}

}  // namespace

bool FileSystem::FileExists(const std::u16string& path) {
    std::string native;
    if (!Native(path, &native)) return false;
    struct stat info;
    if (::lstat(native.c_str(), &info) != 0) {
        SetErrorFor(errno, native);
        return false;
    }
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
        // put in its place, meanwhile is another writer's and stays, and the copy goes again.
        struct stat copied, now;
        if (!CopyNative(from, to, &copied)) {
            error = errno;
        } else if (::lstat(from.c_str(), &now) != 0 || !SameVersion(copied, now)) {
            error = kSourceChanged;
            ::unlink(to.c_str());
        } else if (::unlink(from.c_str()) != 0) {
            // The source stays; so that the file is not left twice, the copy goes again.
            error = errno;
            ::unlink(to.c_str());
        } else {
            LastError::Set(LastError::kSuccess);
            return true;
        }
    }
    if (error == EEXIST || error == ENOTEMPTY) {
        LastError::Set(LastError::kAlreadyExists);
    } else {
        SetErrorFor(error, IsFolder(ParentOf(from)) ? to : from);
    }
    return false;
}

void FileSystem::SetCopyBlockHook(void (*hook)(const std::string& source)) {
    gCopyBlockHook.store(hook);
}

std::uint32_t FileSystem::ConnectShare(const std::u16string&) {
    LastError::Set(LastError::kNotSupported);
    return LastError::kNotSupported;
}

}  // namespace os
