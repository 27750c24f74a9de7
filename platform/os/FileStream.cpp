#include "os/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/LastError.h"
#include "os/Volumes.h"

namespace os {

namespace {

bool Fail(int error) {
    LastError::SetFromErrno(error);
    return false;
}

}  // namespace

FileStream::~FileStream() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileStream::Open(const std::u16string& windowsPath, Access access, bool noFollow) {
    if (fd_ >= 0) Close();
    std::string native;
    if (!Volumes::ToNative(windowsPath, &native)) return false;
    int flags = O_CLOEXEC | (access == Access::Read ? O_RDONLY : O_WRONLY);
    if (noFollow) flags |= O_NOFOLLOW;
    int fd = ::open(native.c_str(), flags);
    if (fd < 0) return Fail(errno == ELOOP ? EACCES : errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Fail(EACCES);
    }
    fd_ = fd;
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
        ssize_t got = ::read(fd_, buffer, static_cast<size_t>(count));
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
