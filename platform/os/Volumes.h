#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace os {

// The drive-letter volumes of this platform and the mapping between Windows-style paths and native
// ones. By default there is one fixed volume "C:" without a label whose root is "/", so "C:\home\a"
// is "/home/a". Tests may install their own table. Server shares (\\server\share) are never mapped
// to a file system. All calls are safe on any thread; the table is swapped under a lock.
class Volumes {
public:
    // The drive kinds, numbered as the Windows drive-type call numbers them.
    enum class Kind {
        Unknown = 0,
        NoRootDir = 1,
        Removable = 2,
        Fixed = 3,
        Remote = 4,
        CdRom = 5,
        RamDisk = 6
    };

    struct Volume {
        char letter = 'C';                 // upper-case drive letter
        std::optional<std::string> label;  // UTF-8; nullopt when the label cannot be read
        Kind kind = Kind::Fixed;
        std::int64_t size = 0;   // total bytes; 0 for a drive without a medium, -1 when unreadable
        std::string root = "/";  // native folder the drive's root stands for
    };

    // The installed table, in the order it was given.
    static std::vector<Volume> Table();
    // Installs a table (letters are upper-cased, roots lose a trailing "/"). Later lookups see it.
    static void SetTable(std::vector<Volume> table);
    // Installs the default table: C, fixed, no label, root "/".
    static void ResetTable();

    // One bit per listed drive letter, bit 0 = A.
    static std::uint32_t LogicalDrives();
    // The kind of a drive root such as "C:\" (or "C:", "C"); Kind::NoRootDir for an unlisted letter.
    static Kind DriveType(const std::string& rootPath);
    // The label of a drive root; false (last error set) when the drive is not listed or its label
    // cannot be read. An empty label is a success with an empty text.
    static bool VolumeLabel(const std::string& rootPath, std::string* label);
    // Total size in bytes of drive number n (1 = A); -1 when it cannot be read.
    static std::int64_t DiskSize(int driveNumber);

    // A Windows-style path ("C:\a\b", "c:/a", "\\?\C:\a") to the native path. "." and ".."
    // elements are resolved without climbing above the volume's root, as Windows does. In a long-path
    // text ("\\?\C:\...") "%25" in a name stands for "%" and "%5C" for a backslash, so that every
    // name of this system can be given. False, with the last error set, for a share path (53), a
    // drive that is not listed (3), a relative path or one holding a 0 unit (123).
    static bool ToNative(const std::u16string& windowsPath, std::string* nativePath);
    // A native absolute path to its Windows-style path on the volume whose root holds it (the
    // longest matching root); "C:\" for the root itself. False (last error 3) when no volume holds
    // it or the path is not absolute. `root`, when given, receives that volume's native root.
    static bool ToWindows(const std::string& nativePath, std::u16string* windowsPath,
                          std::string* root = nullptr);
};

}  // namespace os
