#pragma once

#include <cstdint>
#include <string>

namespace os {

// One entry of a folder as the find functions report it. Times are file times: 100-nanosecond
// intervals since 1601-01-01 00:00:00 UTC, 0 when the system does not know them.
struct DirectoryEntry {
    std::u16string name;       // the entry's name as the file system gives it
    bool isDirectory = false;  // a folder, or a symlink that leads to one
    bool isSymlink = false;    // the entry itself is a symlink
    std::uint64_t size = 0;    // bytes (of what a symlink leads to, when it leads anywhere)
    std::uint64_t creationTime = 0;
    std::uint64_t lastAccessTime = 0;
    std::uint64_t lastWriteTime = 0;
};

// Reads the entries of a folder reached by a Windows-style path, in the order in which the file system
// gives them, "." and ".." included. Links follow the link rule of CheckedPath: an entry whose link the
// rule refuses is described as the link itself, and Query refuses it (5). Every call sets the calling
// thread's last error. One thread at a time may use a given list.
class DirectoryList {
public:
    DirectoryList() = default;
    ~DirectoryList();
    DirectoryList(const DirectoryList&) = delete;
    DirectoryList& operator=(const DirectoryList&) = delete;

    // Opens the folder; false (last error set) when it cannot be read.
    bool Open(const std::u16string& folderPath);
    // The next entry; false at the end, or when the folder or an entry cannot be read (Failed, last
    // error set).
    bool Next(DirectoryEntry* entry);
    // Whether the last Next ended on a failure rather than at the end of the folder.
    bool Failed() const { return failed_; }
    void Close();

    // The entry of an exact path (a symlink is followed); false (last error set) when there is none.
    static bool Query(const std::u16string& path, DirectoryEntry* entry);

private:
    void* dir_ = nullptr;  // the open DIR
    std::string native_;   // the folder's native path
    bool failed_ = false;
};

}  // namespace os
