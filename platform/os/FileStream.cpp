#include "os/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/BlockingCall.h"
#include "os/CheckedPath.h"
#include "os/LastError.h"
#include "os/SystemCodePage.h"
#include "os/Volumes.h"

namespace os {

namespace {

bool Fail(int error) {
    LastError::SetFromErrno(error);
    return false;
}

bool FailWith(std::uint32_t windowsError) {
    LastError::Set(windowsError);
    return false;
}

// Whether a regular file whose size reads 0 holds nothing. A pseudo-file (under /proc or /sys) reports
// 0 and still gives bytes; readers that go by the size would take it for empty, so it is refused. One
// byte is read (without waiting) and the offset put back; a file that cannot tell counts as not empty.
bool ReallyEmpty(int fd) {
    unsigned char probe = 0;
    ssize_t got;
    do {
        got = ::read(fd, &probe, 1);
    } while (got < 0 && errno == EINTR);
    return got == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
}

}  // namespace

FileStream::~FileStream() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileStream::Open(const std::u16string& windowsPath, Access access, bool noFollow) {
    if (fd_ >= 0) Close();
    std::string native;
    if (!Volumes::ToNative(windowsPath, &native)) return false;
    // Opened without waiting: a FIFO or a device would block the open itself (a FIFO with no
    // writer, or no reader); they are refused just after, as everything that is no regular file.
    int flags = O_CLOEXEC | O_NONBLOCK | (access == Access::Read ? O_RDONLY : O_WRONLY);
    // Every link on the way is followed only under the link rule, and the file is opened through
    // what was checked; with `noFollow` a link at the file itself is refused.
    const bool write = access == Access::Write;
    int fd = -1;
    if (noFollow) {
        std::string name;
        const int folder = CheckedPath::OpenFolderOf(native, write, &name);
        if (folder >= 0) {
            fd = ::openat(folder, name.c_str(), flags | O_NOFOLLOW);
            const int error = errno;
            ::close(folder);
            errno = error;
        }
    } else {
        fd = CheckedPath::Open(native, write, flags);
    }
    if (fd < 0) return Fail(errno == ELOOP || errno == ENXIO ? EACCES : errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Fail(EACCES);
    }
    if (access == Access::Read && info.st_size == 0 && !ReallyEmpty(fd)) {
        ::close(fd);
        return FailWith(LastError::kNotSupported);
    }
    // A regular file never waits; the flag only goes so that the descriptor behaves as usual.
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    fd_ = fd;
    LastError::Set(LastError::kSuccess);
    return true;
}

bool FileStream::OpenPrivateAppend(const std::u16string& folderWindowsPath, const std::u16string& name,
                                   bool* created) {
    if (fd_ >= 0) Close();
    if (created) *created = false;
    std::string folderNative;
    if (!Volumes::ToNative(folderWindowsPath, &folderNative)) return false;
    const std::string nativeName = SystemCodePage::FromWide(name);
    if (nativeName.empty() || nativeName.find('/') != std::string::npos || nativeName == "." ||
        nativeName == "..")
        return FailWith(LastError::kInvalidName);
    // The folder is judged by what is open, so that it cannot be swapped between the check and the use.
    const int folder = CheckedPath::Open(folderNative, true, O_RDONLY | O_DIRECTORY);
    if (folder < 0) return Fail(errno == ELOOP ? EACCES : errno);
    const uid_t self = ::geteuid();
    struct stat info {};
    const bool privateFolder = ::fstat(folder, &info) == 0 && info.st_uid == self &&
                               (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool isNew = false;
    int fd = ::openat(folder, nativeName.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::openat(folder, nativeName.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
        isNew = fd >= 0;
    }
    const int error = errno;
    ::close(folder);
    if (fd < 0) return Fail(error == ELOOP || error == ENXIO || error == EEXIST ? EACCES : error);
    const bool usable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                        (isNew || privateFolder ||
                         (info.st_uid == self && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0));
    if (!usable) {
        ::close(fd);
        return Fail(EACCES);
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    fd_ = fd;
    if (created) *created = isNew;
    LastError::Set(LastError::kSuccess);
    return true;
}

bool FileStream::Close() {
    if (fd_ < 0) {
        LastError::Set(LastError::kSuccess);
        return true;
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return Fail(errno);
    LastError::Set(LastError::kSuccess);
    return true;
}

std::int64_t FileStream::Size() {
    struct stat info {};
    if (fd_ < 0) return Fail(EBADF), -1;
    if (::fstat(fd_, &info) != 0) return Fail(errno), -1;
    LastError::Set(LastError::kSuccess);
    return info.st_size;
}

bool FileStream::GetVersion(Version* version) {
    struct stat info {};
    if (fd_ < 0) return Fail(EBADF);
    if (::fstat(fd_, &info) != 0) return Fail(errno);
    constexpr std::int64_t kNano = 1000000000;
    version->size = info.st_size;
    version->modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNano + info.st_mtim.tv_nsec;
    version->changed = static_cast<std::int64_t>(info.st_ctim.tv_sec) * kNano + info.st_ctim.tv_nsec;
    version->device = info.st_dev;
    version->inode = info.st_ino;
    LastError::Set(LastError::kSuccess);
    return true;
}

std::int64_t FileStream::Seek(std::int64_t offset, Origin origin) {
    int whence = origin == Origin::Begin ? SEEK_SET : origin == Origin::Current ? SEEK_CUR : SEEK_END;
    off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (at < 0) return Fail(errno), -1;
    LastError::Set(LastError::kSuccess);
    return at;
}

std::int64_t FileStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0) {
        LastError::Set(LastError::kSuccess);
        return 0;
    }
    for (;;) {
        // A read that stalls ends when the thread's owner gives up on it (BlockingCall).
        ssize_t got = BlockingCall::Read(fd_, buffer, static_cast<size_t>(count));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail(errno), -1;
        LastError::Set(LastError::kSuccess);
        return got;
    }
}

bool FileStream::Write(const void* buffer, std::int64_t count) {
    const char* data = static_cast<const char*>(buffer);
    while (count > 0) {
        ssize_t written = ::write(fd_, data, static_cast<size_t>(count));
        if (written < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        data += written;
        count -= written;
    }
    LastError::Set(LastError::kSuccess);
    return true;
}

bool FileStream::SetSize(std::int64_t size) {
    if (size < 0) return Fail(EINVAL);
    for (;;) {
        if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) break;
        if (errno != EINTR) return Fail(errno);
    }
    LastError::Set(LastError::kSuccess);
    return true;
}

}  // namespace os
