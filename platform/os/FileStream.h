#pragma once

#include <cstdint>
#include <string>

namespace os {

// An open file reached by a Windows-style UTF-16 path (mapped through the volume table), for reading
// only or for writing only. Sizes and offsets are 64-bit. Every call sets the calling thread's last
// error (LastError): 0 on success, the Windows number of the failure otherwise. Links on the way follow
// the link rule of CheckedPath (a refused one gives 5), and the file is opened through what was checked.
// One thread at a time may use a given stream.
class FileStream {
public:
    enum class Access { Read, Write };
    enum class Origin { Begin, Current, End };

    FileStream() = default;
    // Closes the file; a failure to close is lost (call Close to see it).
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Opens an existing regular file: for reading, or for writing without truncating it, at offset 0.
    // With `noFollow` a symlink at the final component is refused. Never waits: a FIFO, socket or
    // device is refused (5) without blocking in the open. False when the path cannot be mapped, the
    // file cannot be opened or is no regular file (5), and for reading a file whose size reads 0 but
    // that gives bytes (a pseudo-file, 50): a reader going by the size would take it for empty.
    bool Open(const std::u16string& windowsPath, Access access, bool noFollow = false);
    // Opens the file `name` in a folder for appending (every write goes to the end), only where no
    // other user can read or plant it, and without waiting. The folder is private when this user owns
    // it and nobody else may write to it. An existing entry is used when it is a regular file and,
    // in a folder that is not private, this user owns it and nobody else may write to it; a missing
    // one is created new with mode 0600. A symlink at the file, a FIFO, socket or device is refused.
    // *created tells whether the file is new. False, with the last error (5 for a refused entry),
    // when the folder gives no such file.
    bool OpenPrivateAppend(const std::u16string& folderWindowsPath, const std::u16string& name, bool* created);
    bool IsOpen() const noexcept { return fd_ >= 0; }
    // Closes the file; false when the system reports a failure (a write that did not reach the disk).
    bool Close();

    // What tells one version of the open file from another: its size, its modification and status-change
    // times (nanoseconds) and where it lies on the disk. A write in place changes the times.
    struct Version {
        std::int64_t size = -1;
        std::int64_t modified = 0;
        std::int64_t changed = 0;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Version&) const = default;
    };

    // The file's size in bytes; -1 on failure.
    std::int64_t Size();
    // The open file's version; false (last error set) when it cannot be read.
    bool GetVersion(Version* version);
    // Moves the file offset; the new offset from the start, -1 on failure.
    std::int64_t Seek(std::int64_t offset, Origin origin);
    // Reads up to `count` bytes; the number read (0 at the end of the file), -1 on failure.
    std::int64_t Read(void* buffer, std::int64_t count);
    // Writes all `count` bytes; false when not all could be written.
    bool Write(const void* buffer, std::int64_t count);
    // Gives the file this size, cutting or extending it.
    bool SetSize(std::int64_t size);

private:
    int fd_ = -1;
};

}  // namespace os
