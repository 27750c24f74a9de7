#pragma once

#include <cstdint>
#include <string>

namespace os {

// File and folder calls on Windows-style UTF-16 paths, mapped to native paths through the volume
// table (Volumes). Every call sets the calling thread's last error (LastError): 0 on success, the
// Windows number of the failure otherwise. Nothing here ever replaces an existing file. Links on the
// way follow the link rule of CheckedPath (a refused one gives 5), and every call acts through the
// folder descriptors it checked; a call on an entry acts on the entry itself, a link included, and
// follows only the links on the way to its folder. Any thread.
class FileSystem {
public:
    // True when an entry of that name exists and is not a folder.
    static bool FileExists(const std::u16string& path);
    // True when the path exists and is a folder.
    static bool DirectoryExists(const std::u16string& path);

    // Creates an empty file in one exclusive step (mode 0600, or with `shared` a user's file whose
    // mode the umask decides; no symlink followed); an existing entry makes it fail with 80. A file
    // whose close fails is removed again.
    static bool CreateNewFile(const std::u16string& path, bool shared = false);
    // Creates one folder (mode 0700); an existing entry gives 183, a missing parent 3.
    static bool CreateDirectory(const std::u16string& path);
    // Deletes a file (a folder gives 5).
    static bool DeleteFile(const std::u16string& path);
    // Removes an empty folder (145 when it is not empty, 267 when it is not a folder).
    static bool RemoveDirectory(const std::u16string& path);
    // Copies a file's contents and modification time to a new file (the source's permissions narrowed
    // by the umask, as any new file of the user's); never overwrites:
    // an existing target gives 80. A source that changed while it was copied gives 32 (the copy would
    // match no version of it). A failed copy leaves no partial target behind.
    static bool CopyFile(const std::u16string& source, const std::u16string& target);
    // Moves or renames a file or folder, never replacing an existing target (183). On a file system
    // with neither a no-replace rename nor hard links, a rename over a placeholder made exclusively at
    // the target (where the file system has no room for one, a plain rename once it was found free);
    // a target that is the source itself under a name differing only in case (a file system that
    // ignores case) is renamed to. Between file systems a file is copied exclusively (with the
    // source's mode, extended attributes and, where this process may give it, its owner, as a rename
    // keeps them), the copy written to the disk, and the source then deleted, but only when its path
    // still names the very version copied: a source written to or replaced meanwhile stays, the copy
    // is removed and the answer is 32. Whatever fails, the file stays under the source's name or, when
    // that cannot be given back, the finished copy stays. A folder gives 17.
    static bool MoveFile(const std::u16string& source, const std::u16string& target);
    // Whether `other` names the same file as `path` in the same folder through a name that differs
    // only in case (a file system that ignores case).
    static bool SameFileOtherCase(const std::u16string& path, const std::u16string& other);
    // What tells one file from another while it exists: its device and inode.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    // The identity of the entry at a path (a symbolic link's own); false with the last error.
    static bool GetIdentity(const std::u16string& path, Identity* identity);
    // Deletes the file at a path only when it is the file of `identity` (one the caller made): the file
    // is first set aside under a name of its own and checked there, so that a file another writer has
    // put at the path meanwhile stays (2 then).
    static bool DeleteOwnFile(const std::u16string& path, const Identity& identity);

    // Installs a function that every copy calls with the native source path after each block it
    // writes; null removes it. For tests that change a file while it is copied.
    static void SetCopyBlockHook(void (*hook)(const std::string& source));
    // Installs a function that a move between file systems calls with the native source path once it
    // found the source unchanged, just before the source goes; null removes it. For tests that change
    // the source at that moment.
    static void SetSourceCheckedHook(void (*hook)(const std::string& source));

    // Connecting a server share is not supported here: always 50 (ERROR_NOT_SUPPORTED), which is
    // also left as the last error.
    static std::uint32_t ConnectShare(const std::u16string& remoteName);
};

}  // namespace os
