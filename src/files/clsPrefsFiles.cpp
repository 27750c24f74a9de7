// The preference files: the two folders, loading with the 15-second gate, migration from an earlier
// version's folder, and saving with list files.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "files/CrashLog.h"
#include "files/DebugLog.h"
#include "files/XFileSpec.h"
#include "files/clsFuncDebug.h"
#include "files/clsPrefs.h"
#include "os/CrashGuard.h"
#include "os/SpecialFolders.h"
#include "os/Volumes.h"
#include "text/Locations.h"

namespace {

// A preference file larger than this is not read: such a file is no preference file of ours.
constexpr std::size_t kMaxPrefFileBytes = 16 * 1024 * 1024;
// The longest file name, in bytes, that the file systems take.
constexpr std::size_t kMaxFileNameBytes = NAME_MAX;
// The lock file inside each preference folder that every process writing the folder takes. Its name
// begins with a dot, so no preference key can reach it.
constexpr char kFilesLockName[] = ".Dovrane Prefs.lock";
// Temporary files of a save, made in the folder of the file they replace; one older than
// kStaleTempSeconds was left by a process that ended while saving.
constexpr char kTempPrefix[] = ".Dovrane-save-";
constexpr std::time_t kStaleTempSeconds = 5 * 60;
// The earlier files a save replaced or removed, kept beside them until the save is done. Such a name
// whose inode changed (ctime) more than kStaleTempSeconds ago was left by a process that ended while
// saving.
constexpr char kKeptPrefix[] = ".Dovrane-kept-";
// The limit as the error that refuses a larger file names it.
constexpr char16_t kLimitText[] = u"16 MiB";

std::u16string U16(const UniString& text) {
    return text.Length > 0 ? std::u16string(text.Buffer + 1, static_cast<std::size_t>(text.Length))
                           : std::u16string();
}

UniString FromU16(const std::u16string& text) {
    return UniString(text.data(), static_cast<int>(text.size()));
}

// A Windows-style folder path and one more element.
UniString JoinPath(const UniString& folder, const UniString& name) {
    if (folder.Length > 0 && (folder[folder.Length] == u'\\' || folder[folder.Length] == u'/'))
        return folder + name;
    return folder + UniString(u"\\") + name;
}

bool ToNative(const UniString& windowsPath, std::string* native) {
    return windowsPath.Length > 0 && os::Volumes::ToNative(U16(windowsPath), native);
}

// The UTF-8 bytes of a text, as file names and contents are written.
std::string Utf8(const UniString& text) {
    return text.ToAnsiString(ucsUTF8).Bytes();
}

UniString FromUtf8(const std::string& bytes) {
    return bytes.empty() ? UniString() : UniString(bytes.data(), ucsUTF8, static_cast<int>(bytes.size()));
}

// The text of file contents from `start` on: a byte that is not part of valid UTF-8 (a line written
// by hand in Latin-1) becomes the character of the same value, so that it is written back as the
// same text.
UniString FromUtf8Lenient(const std::string& bytes, std::size_t start) {
    return bytes.size() <= start ? UniString()
                                 : UniString(bytes.data() + start, ucsUTF8Lenient, static_cast<int>(bytes.size() - start));
}

bool IsFolder(const std::string& native) {
    struct stat info {};
    return ::stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& native) {
    struct stat info {};
    return ::stat(native.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The file's modification time as a local date-time; false when it cannot be had.
bool ModificationDate(const std::string& native, TDateTime* out) {
    struct stat info {};
    if (::stat(native.c_str(), &info) != 0) return false;
    // 100-nanosecond intervals since 1601-01-01 UTC.
    constexpr std::int64_t kEpochDifference = 11644473600LL;
    std::int64_t ticks = (static_cast<std::int64_t>(info.st_mtim.tv_sec) + kEpochDifference) * 10000000LL +
                         info.st_mtim.tv_nsec / 100;
    FILETIME fileTime{static_cast<std::uint32_t>(ticks & 0xFFFFFFFF),
                      static_cast<std::uint32_t>(ticks >> 32)};
    return FileTimeToDateTime(out, fileTime);
}

// The date a missing file answers with: 1970-01-01 00:00:00.
TDateTime NoFileDate() {
    TDateTime date = 0;
    DateTimeEncode(&date, 1970, 1, 1, 0, 0, 0);
    return date;
}

std::string FolderOf(const std::string& native) {
    const std::size_t slash = native.find_last_of('/');
    return slash == 0 ? std::string("/") : native.substr(0, slash);
}

// Gives what root has just made (open as fd) to the owner of the folder it was made in, so that a
// save by root in a user's folder leaves files and folders the user can still read and write.
void GiveToFolderOwner(int fd, const std::string& folder) {
    struct stat owner {};
    if (::geteuid() == 0 && ::stat(folder.c_str(), &owner) == 0) (void)::fchown(fd, owner.st_uid, owner.st_gid);
}

// Creates one folder, private to the user (the owner of the folder above where root makes it). On
// failure errno is that of mkdir.
bool MakeFolder(const std::string& native) {
    if (::mkdir(native.c_str(), 0700) == 0) {
        const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            GiveToFolderOwner(fd, FolderOf(native));
            ::close(fd);
        }
        return true;
    }
    const int error = errno;
    if (IsFolder(native)) return true;
    errno = error;
    return false;
}

// Creates the folder with every missing parent, each private to the user.
bool MakeFolderPath(const std::string& native) {
    if (native.empty() || IsFolder(native)) return !native.empty();
    std::size_t slash = native.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolderPath(native.substr(0, slash))) return false;
    return MakeFolder(native);
}

// What reading a preference file gave. Only regular files are read: a FIFO or a device in the place
// of one is an error, never a wait.
enum class enumReadState { Read, Missing, TooLarge, Failed };
struct stcFileRead {
    enumReadState State = enumReadState::Read;
    // Why it could not be read (Failed): the system's text of the call that failed.
    UniString Reason;
};

// The system's text for an error number.
UniString ErrorText(int error) {
    return FromUtf8(std::strerror(error != 0 ? error : EIO));
}

stcFileRead Failure(int error) {
    if (error == ENOENT) return {enumReadState::Missing, UniString()};
    return {enumReadState::Failed, ErrorText(error)};
}

UniString NotRegularText(const std::string& native) {
    return FromUtf8(native.substr(native.find_last_of('/') + 1)) + UniString(u" is not a regular file.");
}

// Reads the whole file, at most kMaxPrefFileBytes.
stcFileRead ReadFileBytes(const std::string& native, std::string* bytes) {
    bytes->clear();
    struct stat info {};
    if (::stat(native.c_str(), &info) != 0) return Failure(errno);
    if (!S_ISREG(info.st_mode)) return {enumReadState::Failed, NotRegularText(native)};
    if (static_cast<std::uint64_t>(info.st_size) > kMaxPrefFileBytes) return {enumReadState::TooLarge, UniString()};
    // O_NONBLOCK: what was a file at the look above may be a FIFO by now.
    const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Failure(errno);
    stcFileRead result;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {enumReadState::Failed, NotRegularText(native)};
    }
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result = Failure(errno);
            break;
        }
        if (bytes->size() + static_cast<std::size_t>(got) > kMaxPrefFileBytes) {
            result.State = enumReadState::TooLarge;
            break;
        }
        if (got == 0) break;
        bytes->append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (result.State != enumReadState::Read) bytes->clear();
    return result;
}

// Cuts UTF-16 text into lines at CR, LF and CR LF; a line end at the very end adds no empty line.
void SplitLines(const std::u16string& text, UniStringList* lines) {
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char16_t ch = text[i];
        if (ch == u'\r' || ch == u'\n') {
            lines->Add(UniString(text.data() + start, static_cast<int>(i - start)));
            i += (ch == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        lines->Add(UniString(text.data() + start, static_cast<int>(text.size() - start)));
}

std::u16string Utf16FromBytes(const std::string& bytes, std::size_t start, bool bigEndian) {
    std::u16string text;
    text.reserve((bytes.size() - start) / 2);
    for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        text.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return text;
}

// Reads a text file of lines: a byte-order mark (UTF-16 either way, UTF-8) decides the encoding, as
// does UTF-16 without a mark; anything else is UTF-8, read leniently. *lines is replaced (empty
// unless the file was read).
//
// A second mark after the first (an editor that added its own in front of ours) is no part of the
// first line. A main file drops every such mark (its first key cannot begin with one: the writer puts
// a blank in front). A list file drops one, so that a first item beginning with U+FEFF comes back
// from the extra mark its writer puts in front of it.
stcFileRead ReadLines(const std::string& native, UniStringList* lines, bool listFile) {
    lines->Clear();
    std::string bytes;
    stcFileRead result = ReadFileBytes(native, &bytes);
    if (result.State != enumReadState::Read) return result;
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::u16string text;
    if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) {
        text = Utf16FromBytes(bytes, 2, true);
    } else if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
        text = Utf16FromBytes(bytes, 2, false);
    } else if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        text = U16(FromUtf8Lenient(bytes, 3));
    } else if (bytes.size() >= 4 && at(0) == 0 && at(1) != 0 && at(2) == 0 && at(3) != 0) {
        text = Utf16FromBytes(bytes, 0, true);
    } else if (bytes.size() >= 4 && at(0) != 0 && at(1) == 0 && at(2) != 0 && at(3) == 0) {
        text = Utf16FromBytes(bytes, 0, false);
    } else {
        text = U16(FromUtf8Lenient(bytes, 0));
    }
    std::size_t marks = 0;
    while (marks < text.size() && text[marks] == u'\uFEFF' && (!listFile || marks < 1)) ++marks;
    text.erase(0, marks);
    SplitLines(text, lines);
    return result;
}

// Writes all bytes; false on any failure (errno tells why).
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put == 0) errno = ENOSPC;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// The bytes of a preference file: the UTF-8 byte-order mark, then the lines separated by CR LF,
// without a line end after the last.
std::string FileBytes(const UniStringList& lines) {
    std::string bytes = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < lines.Items.size(); ++i) {
        if (i > 0) bytes += "\r\n";
        bytes += Utf8(lines.Items[i]);
    }
    return bytes;
}

// The file a path stands for, its symlinks followed: the path itself when it is no symlink or does
// not exist, else the end of its chain of links (which need not exist). 0, or the error number.
int ResolveLinks(const std::string& path, std::string* resolved) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno != ENOENT) return errno;
            *resolved = current;
            return 0;
        }
        if (!S_ISLNK(info.st_mode)) {
            *resolved = current;
            return 0;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0) return errno;
        if (static_cast<std::size_t>(length) >= target.size()) return ENAMETOOLONG;
        target.resize(static_cast<std::size_t>(length));
        if (target.empty()) return ENOENT;
        current = target[0] == '/' ? target : FolderOf(current) + "/" + target;
    }
    return ELOOP;
}

// Removes the temporary and kept files of saves that a process left when it ended while saving: those
// older than kStaleTempSeconds. Called under the folder's lock.
void RemoveStaleTemps(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const std::time_t now = std::time(nullptr);
    while (dirent* entry = ::readdir(dir)) {
        const bool temp = std::strncmp(entry->d_name, kTempPrefix, sizeof kTempPrefix - 1) == 0;
        const bool kept = std::strncmp(entry->d_name, kKeptPrefix, sizeof kKeptPrefix - 1) == 0;
        if (!temp && !kept) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // A kept file is a link to an earlier file, or an earlier symlink list file moved aside.
        if (temp ? !S_ISREG(info.st_mode) || now - info.st_mtime < kStaleTempSeconds
                 : (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) || now - info.st_ctime < kStaleTempSeconds)
            continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Gives a new file the owner, group and mode of the one it replaces. Only root may give a file away:
// another user's save keeps the group where it can, and the file becomes the saving user's.
int KeepOwnerAndMode(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return errno;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        if (::geteuid() == 0) return errno;
        if (now.st_gid != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            // Not in the file's group: the user's own group it is.
        }
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) return errno;
    return 0;
}

// One file of a save, written beside the file it replaces and not yet in place.
struct stcStagedFile {
    std::string Temp;
    std::string Target;
};

// Writes the bytes to a new file in the folder of `path`'s target (its symlinks followed, so that a
// link stays a link) and returns it staged; the file keeps the owner, group and mode of the one it
// will replace (0600 when it is new, and the folder owner's where root makes it). *temps gets the
// temporary file's path. Answers the error (empty on success); then nothing is left behind.
UniString StageFile(const std::string& path, const std::string& bytes, stcStagedFile* staged,
                    std::vector<std::string>* temps) {
    std::string target;
    int error = ResolveLinks(path, &target);
    if (error != 0) return ErrorText(error);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return ErrorText(errno);
    if (exists && !S_ISREG(old.st_mode)) return NotRegularText(path);
    const std::string folder = FolderOf(target);
    std::string temp = folder + "/" + kTempPrefix + "XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600, created exclusively
    if (fd < 0) return ErrorText(errno);
    temps->push_back(temp);
    if (!WriteAll(fd, bytes)) error = errno;
    if (error == 0 && exists) error = KeepOwnerAndMode(fd, old);
    if (error == 0 && !exists) GiveToFolderOwner(fd, folder);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        temps->pop_back();
        return ErrorText(error);
    }
    staged->Temp = temp;
    staged->Target = target;
    return UniString();
}

int CopyFileTo(const std::string& from, const std::string& to);

// A name beside the file for keeping it until its save is done, not taken at the time of the look:
// 0 and *name, or the error number of a look that could not tell (a name too long, a folder that
// answers no more).
int KeptName(const std::string& path, std::string* name) {
    static std::atomic<unsigned> counter{0};
    for (;;) {
        *name = FolderOf(path) + "/" + kKeptPrefix + std::to_string(::getpid()) + "-" +
                std::to_string(counter.fetch_add(1) + 1);
        struct stat info {};
        if (::lstat(name->c_str(), &info) == 0) continue;
        return errno == ENOENT ? 0 : errno;
    }
}

// Keeps the regular file at `path` under a new name beside it (a hard link, else a copy) before it is
// replaced; 0 and *kept, or the error number.
int KeepBeside(const std::string& path, std::string* kept) {
    const int nameError = KeptName(path, kept);
    if (nameError != 0) {
        kept->clear();
        return nameError;
    }
    if (::link(path.c_str(), kept->c_str()) == 0) return 0;
    const int error = errno;
    if (error != EPERM && error != EMLINK && error != ENOTSUP && error != EXDEV) return error;
    // A copy (a file of another owner, a file system without hard links) gets the file's mode and,
    // where this process may give it, its owner back.
    struct stat old {};
    if (::stat(path.c_str(), &old) != 0) return errno;
    const int copyError = CopyFileTo(path, *kept);
    if (copyError != 0) return copyError;
    if (::geteuid() == 0) (void)::lchown(kept->c_str(), old.st_uid, old.st_gid);
    (void)::chmod(kept->c_str(), old.st_mode & 07777);
    return 0;
}

// Makes what the renames and removals in the folders did durable: 0, or the error number.
int SyncFolders(const std::vector<std::string>& paths) {
    std::vector<std::string> folders;
    for (const std::string& path : paths) folders.push_back(FolderOf(path));
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno;
        const int error = ::fsync(fd) != 0 ? errno : 0;
        ::close(fd);
        if (error != 0) return error;
    }
    return 0;
}

// Copies a file into a new file of its own (for a folder without hard links); 0 or the error number
// (EEXIST when the copy's name is taken).
int CopyFileTo(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return errno;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        if (!WriteAll(out, std::string(buffer, static_cast<std::size_t>(got)))) {
            error = errno;
            break;
        }
    }
    if (error == 0 && ::fsync(out) != 0) error = errno;
    if (::close(out) != 0 && error == 0) error = errno;
    ::close(in);
    if (error != 0) ::unlink(to.c_str());
    return error;
}

// Keeps a main file too large to be read under a free name "<name>.bak", "<name>.bak2" ... before it
// is replaced (no key reaches these names); answers the name used, or empty with *error set when
// none could be made.
std::string KeepOversizeFile(const std::string& file, UniString* error) {
    for (int n = 1; n <= 99; ++n) {
        std::string backup = file + ".bak" + (n > 1 ? std::to_string(n) : std::string());
        // The file itself where the main file is a symlink to it.
        if (::linkat(AT_FDCWD, file.c_str(), AT_FDCWD, backup.c_str(), AT_SYMLINK_FOLLOW) == 0) return backup;
        int failure = errno;
        if (failure == EEXIST) continue;
        // Another file system behind a symlink, or one without hard links: a copy.
        failure = CopyFileTo(file, backup);
        if (failure == 0) return backup;
        if (failure == EEXIST) continue;
        *error = ErrorText(failure);
        return std::string();
    }
    *error = ErrorText(EEXIST);
    return std::string();
}

// Whether the rest of a file name after the product name, upper-cased, names a kept copy of a main
// file: "PREFS.BAK" and a number or none.
bool NamesKeptCopy(const UniString& upperRest) {
    const UniString kept(u"PREFS.BAK");
    if (upperRest.Find(kept) != 1) return false;
    for (int i = kept.Length + 1; i <= upperRest.Length; ++i)
        if (upperRest[i] < u'0' || upperRest[i] > u'9') return false;
    return true;
}

// The key a file name stands for when it is a list preference file: the rest of the name after the
// product name, trimmed. Empty for every other file: the main file and its kept copies, the logs,
// the plug-in file (its platform tag "_WIN", "_OSX" or "_LNX" in any case), and names of other
// products.
UniString ListFileKey(const UniString& fileName) {
    UniString product(clsPrefs::kProductName);
    if (fileName.Length < product.Length ||
        !(fileName.SubString(1, product.Length).UpperCase() == product.UpperCase()))
        return UniString();
    UniString upperName = fileName.UpperCase();
    if (upperName == UniString(kDebugLogFileName).UpperCase() ||
        upperName == UniString(kCrashLogFileName).UpperCase())
        return UniString();
    UniString rest = fileName.SubString(product.Length + 1).Trim();
    UniString upperRest = rest.UpperCase();
    if (rest.Length == 0 || upperRest == UniString(u"PREFS") || NamesKeptCopy(upperRest)) return UniString();
    for (const char16_t* tag : {u"_WIN", u"_OSX", u"_LNX"}) {
        if (upperRest.Find(UniString(tag)) == 1) return UniString();
    }
    return rest;
}

// Whether a key can name a list file of its own in the folder: it must stay a single file name and
// must not be taken for another of the plug-in's files.
bool CanNameListFile(const UniString& key) {
    if (key.Trim().Length == 0 || key.FindAnyOf(UniString(u"/\\:")) > 0) return false;
    for (int i = 1; i <= key.Length; ++i)
        if (key[i] == 0) return false;
    UniString fileName = UniString(clsPrefs::kProductName) + UniString(u" ") + key;
    if (Utf8(fileName.Trim()).size() > kMaxFileNameBytes) return false;
    return ListFileKey(fileName).UpperCase() == key.Trim().UpperCase();
}

// The folder that holds the plug-in file, as a Windows-style path.
bool DefaultPluginFolder(UniString* folder) {
    XFileSpec spec;
    if (!My_GetPluginLocationX(&spec)) return false;
    spec.SelectParentDir();
    *folder = spec.GetPath(psWindows, true);
    return true;
}

// The names in a folder, sorted, with whether each is a folder; "." and ".." left out. *error (when
// given) gets 0, or the error number when the folder could not be read to its end.
std::vector<std::pair<std::string, bool>> ListFolder(const std::string& native, int* error = nullptr) {
    std::vector<std::pair<std::string, bool>> entries;
    if (error != nullptr) *error = 0;
    DIR* dir = ::opendir(native.c_str());
    if (dir == nullptr) {
        if (error != nullptr) *error = errno;
        return entries;
    }
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (error != nullptr) *error = errno;
            break;
        }
        std::string name = entry->d_name;
        if (name.empty() || name == "." || name == "..") continue;
        entries.emplace_back(name, IsFolder(native + "/" + name));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool HasItems(const UniStringList* list) {
    return list != nullptr &&
           (list->Items.size() > 1 || (list->Items.size() == 1 && list->Items[0].Length > 0));
}

// The debug level's word as it is stored ("Error" .. "Full"); empty for dlNone and unknown levels.
const char16_t* LevelWord(int level) {
    switch (level) {
        case dlError:
            return u"Error";
        case dlWarning:
            return u"Warning";
        case dlResult:
            return u"Result";
        case dlInfo:
            return u"Info";
        case dlFull:
            return u"Full";
        default:
            return u"";
    }
}

}  // namespace

clsPrefs::stcLayerRef clsPrefs::LocalRef() {
    return {&LocalLayer, &LocalFolderPath, &LocalFileSeen, &LocalUnread, &LocalPending, &LocalBefore, true};
}

clsPrefs::stcLayerRef clsPrefs::SystemRef() {
    return {&SystemLayer, &SystemFolderPath, &SystemFileSeen, &SystemUnread, &SystemPending, &SystemBefore, false};
}

bool clsPrefs::GetLocalPrefsFolder() {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    std::string native;
    if (LocalFolderPath.Length > 0) {
        if (ToNative(LocalFolderPath, &native) && IsFolder(native)) return true;
        LocalFolderPath.Clear();
    }
    UniString folder;
    bool found = LocatePluginFolder ? LocatePluginFolder(&folder) : DefaultPluginFolder(&folder);
    if (!found || folder.Length == 0) return false;
    LocalFolderPath = folder;
    return true;
}

bool clsPrefs::GetSystemPrefsFolder(bool create) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    std::string native;
    if (SystemFolderPath.Length > 0) {
        if (ToNative(SystemFolderPath, &native) && IsFolder(native)) return true;
        SystemFolderPath.Clear();
    }
    std::u16string base;
    if (!os::SpecialFolders::Path(os::SpecialFolders::Kind::LocalAppData, &base)) return false;
    UniString path = FromU16(base);
    if (!ToNative(path, &native)) return false;
    if (!IsFolder(native) && !(create && MakeFolderPath(native))) return false;
    for (const char16_t* level : {u"QVX", u"Dovrane", u"1.1"}) {
        path = JoinPath(path, UniString(level));
        if (!ToNative(path, &native)) return false;
        if (!IsFolder(native) && !(create && MakeFolder(native))) return false;
    }
    SystemFolderPath = path;
    return true;
}

void clsPrefs::ListLocalPrefFiles(clsMultiVar* out) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    ListPrefFiles(LocalFolderPath, out);
}

void clsPrefs::ListSystemPrefFiles(clsMultiVar* out) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    ListPrefFiles(SystemFolderPath, out);
}

int clsPrefs::ListPrefFiles(const UniString& folderPath, clsMultiVar* out) {
    // The plug-in file and the logs are told apart in both folders alike.
    if (out == nullptr) return 0;
    out->Clear();
    std::string native;
    if (!ToNative(folderPath, &native)) return ENOENT;
    int error = 0;
    for (const auto& [name, isFolder] : ListFolder(native, &error)) {
        if (isFolder) continue;
        UniString fileName = FromUtf8(name);
        UniString key = ListFileKey(fileName);
        if (key.Length == 0) continue;
        auto* entry = new clsMultiVar;
        clsSingleVar item;
        item.SetName(UniString(u"Type"));
        item.Type = vtText;
        item.Text = UniString(u"FILE");
        entry->Add(&item, true);
        item.SetName(UniString(u"PrefName"));
        item.Text = key;
        entry->Add(&item, true);
        out->AddArray(fileName, entry, true, true);
    }
    return error;
}

void clsPrefs::SetLastCheckFromStamp(const TDateTime& stamp) {
    TDateTime now = 0;
    DateTimeNow(&now);
    std::int64_t ago = DateTimeToSeconds64(&now) - DateTimeToSeconds64(&stamp);
    LastCheck = MonotonicSeconds() - std::max<std::int64_t>(ago, 0);
    HasChecked = true;
}

int clsPrefs::LoadListFiles(const stcLayerRef& ref, clsMultiVar* layer) {
    clsMultiVar listing;
    const int error = ListPrefFiles(*ref.FolderPath, &listing);
    std::string folderNative;
    if (error != 0 || !ToNative(*ref.FolderPath, &folderNative)) return error != 0 ? error : ENOENT;
    for (clsSingleVar& entry : listing.VarContainer) {
        if (entry.Type != vtArray || entry.Array == nullptr) continue;
        clsMultiVar::iterator prefName;
        if (!entry.Array->Find(UniString(u"PrefName"), &prefName)) continue;
        UniString key = prefName->Text;
        UniString nameKey = key.Trim().UpperCase();
        if (ref.Pending->IndexOf(nameKey, true) >= 0) continue;
        auto* list = new UniStringList;
        if (ReadLines(folderNative + "/" + Utf8(entry.Name), list, true).State != enumReadState::Read) {
            delete list;
            continue;
        }
        // A reload replaces the list of the key it read before, instead of adding a second copy. A key
        // the main file holds as another value has no list file: a save that did not finish left it.
        clsSingleVar* existing = nullptr;
        bool leftOver = false;
        for (clsSingleVar& var : layer->VarContainer) {
            if (var.NameKey != nameKey) continue;
            if (var.Type != vtList) leftOver = true;
            if (var.Type == vtList && existing == nullptr) existing = &var;
        }
        if (leftOver) {
            delete list;
            continue;
        }
        if (existing != nullptr) {
            existing->SetList(list, true);
        } else {
            layer->AddList(key, list, true, true);
        }
    }
    return 0;
}

bool clsPrefs::MigrateFromEarlierVersion(UniStringList* lines) {
    std::u16string base;
    if (!os::SpecialFolders::Path(os::SpecialFolders::Kind::LocalAppData, &base)) return false;
    UniString productFolder = JoinPath(JoinPath(FromU16(base), UniString(u"QVX")), UniString(u"Dovrane"));
    std::string native;
    if (!ToNative(productFolder, &native)) return false;
    float best = 0;
    std::string chosen;
    for (const auto& [name, isFolder] : ListFolder(native)) {
        UniString text = FromUtf8(name);
        if (!isFolder || !text.IsNumeric(true, true, false)) continue;
        float value = static_cast<float>(text.ToDouble());
        if (value > best) {
            best = value;
            chosen = name;
        }
    }
    if (chosen.empty()) return false;
    std::string mainFile = native + "/" + chosen + "/" + Utf8(UniString(kMainFileName));
    if (!IsFile(mainFile)) return false;
    ReadLines(mainFile, lines, false);
    return true;
}

bool clsPrefs::MigrateUnderLock(clsFuncDebug& debug) {
    // The product folder's lock keeps the looks of processes starting at once apart: the current
    // folder is made, and its main file written, before another looks.
    std::u16string base;
    std::string productNative;
    if (!os::SpecialFolders::Path(os::SpecialFolders::Kind::LocalAppData, &base) ||
        !ToNative(JoinPath(JoinPath(FromU16(base), UniString(u"QVX")), UniString(kProductName)), &productNative) ||
        !IsFolder(productNative))
        return false;
    // The lock is a member, not a local, so that the crash guard can give it back after a fault.
    const int openError = ProductLock.Open(productNative, kFilesLockName);
    if (openError != 0 || !ProductLock.LockWithin(kFilesLockWaitMs)) {
        debug.Log(dlError, UniString(u"Could not carry over the earlier version's preferences: ") +
                               ErrorText(openError != 0 ? openError : errno));
        ProductLock.Close();
        return false;
    }
    UniStringList lines;
    if (!MigrateFromEarlierVersion(&lines) || !GetSystemPrefsFolder(true)) {
        ProductLock.Close();
        return false;
    }
    const stcLayerRef ref = SystemRef();
    const UniString lockError = LockFolders(ref, false);
    bool written = false;
    std::string folderNative;
    // Another process may have carried them over, and saved since, while this one looked.
    if (lockError.Length == 0 && ToNative(*ref.FolderPath, &folderNative) &&
        !IsFile(folderNative + "/" + Utf8(UniString(kMainFileName)))) {
        clsMultiVar fresh;
        conUnreadLines unread;
        ParseMainLines(lines, "earlier version's " + Utf8(UniString(kMainFileName)), &fresh, &unread, debug);
        ReplaceLayer(ref, &fresh, &unread);
        // The carried-over values are this process's to write into the current folder.
        for (const clsSingleVar& var : SystemLayer.VarContainer)
            if (var.NameKey.Length > 0) NotePending(false, var.NameKey);
        const UniString error = WriteLayer(ref, false, UniStringList(), debug);
        if (error.Length > 0) {
            debug.Log(dlError, UniString(u"Could not carry over the earlier version's preferences: ") + error);
            DropPending(ref, debug);
        } else {
            ref.Pending->Clear();
            ref.Before->Clear();
            written = true;
        }
    } else if (lockError.Length > 0) {
        debug.Log(dlError, UniString(u"Could not carry over the earlier version's preferences: ") + lockError);
    }
    UnlockFolders();
    ProductLock.Close();
    return written;
}

void clsPrefs::ReplaceLayer(const stcLayerRef& ref, clsMultiVar* fresh, conUnreadLines* unread) {
    for (const UniString& key : ref.Pending->Items) {
        // Every value of the key as this process holds it, where the files had the key first.
        clsMultiVar own;
        for (const clsSingleVar& var : ref.Layer->VarContainer)
            if (var.NameKey == key) own.VarContainer.push_back(var);
        auto at = fresh->VarContainer.end();
        for (auto it = fresh->VarContainer.begin(); it != fresh->VarContainer.end();) {
            if (it->NameKey != key) {
                ++it;
                continue;
            }
            it = fresh->VarContainer.erase(it);
            if (at == fresh->VarContainer.end()) at = it;
        }
        fresh->VarContainer.splice(at, own.VarContainer);
    }
    std::swap(ref.Layer->VarContainer, fresh->VarContainer);
    std::swap(ref.Unread->Items, unread->Items);
}

void clsPrefs::ParseMainLines(const UniStringList& lines, const std::string& file, clsMultiVar* layer,
                              conUnreadLines* unread, clsFuncDebug& debug) {
    const std::size_t count = lines.Items.size();
    if (count == 0 || (count == 1 && lines.Items[0].Length == 0)) return;
    // Reading on after a bad line costs at most this many lines scanned in all; what is left then is
    // set aside whole.
    const std::size_t budget = 8 * count + 64;
    std::size_t scanned = 0;
    std::size_t position = 0;
    while (position < count) {
        stcParseStop stop;
        UniString error = ParseVariablesLines(layer, lines, position, true, false, true, &stop);
        if (error.Length == 0) break;
        debug.Log(dlError, UniString(u"Error Parsing Prefs: ") + error);
        // The values that the failed item's line gave go; the line stays in the file as it is.
        while (layer->VarContainer.size() > stop.KeptItems) layer->VarContainer.pop_back();
        const std::size_t first = std::max(stop.ItemLine, position);
        std::size_t last = stop.Unclosed ? first : std::max(stop.StopLine, first);
        scanned += stop.StopLine - position + 1;
        if (scanned > budget) last = count - 1;
        for (std::size_t i = first; i <= last; ++i) unread->Add(lines.Items[i]);
        UniString where = UniString(static_cast<int>(first + 1));
        if (last > first) where += UniString(u"-") + UniString(static_cast<int>(last + 1));
        debug.Log(dlWarning, UniString(u"Line ") + where + UniString(u" of ") + FromUtf8(file) +
                                 UniString(u" could not be read; it is kept in the file as it is."));
        position = last + 1;
    }
}

clsPrefs::enumFolderRead clsPrefs::ReadFolder(const stcLayerRef& ref, clsMultiVar* layer, conUnreadLines* unread,
                                              UniString* reason, clsFuncDebug& debug) {
    std::string folderNative;
    if (!ToNative(*ref.FolderPath, &folderNative)) return enumFolderRead::Failed;
    std::string mainFile = folderNative + "/" + Utf8(UniString(kMainFileName));
    UniStringList lines;
    const stcFileRead got = ReadLines(mainFile, &lines, false);
    switch (got.State) {
        case enumReadState::Read:
            ParseMainLines(lines, mainFile, layer, unread, debug);
            break;
        case enumReadState::Missing:
            break;
        case enumReadState::TooLarge:
            debug.Log(dlWarning, UniString(u"Could not read ") + FromUtf8(mainFile) + UniString(u": it is larger than ") +
                                     UniString(kLimitText) + UniString(u"."));
            break;
        case enumReadState::Failed:
            debug.Log(dlError, UniString(u"Could not read ") + FromUtf8(mainFile) + UniString(u": ") + got.Reason);
            if (reason != nullptr) *reason = got.Reason;
            return enumFolderRead::Failed;
    }
    const int listError = LoadListFiles(ref, layer);
    if (listError != 0) {
        debug.Log(dlError, UniString(u"Could not read the list files of ") + FromUtf8(folderNative) + UniString(u": ") +
                               ErrorText(listError));
        if (reason != nullptr) *reason = ErrorText(listError);
        return enumFolderRead::Failed;
    }
    return got.State == enumReadState::TooLarge ? enumFolderRead::TooLarge : enumFolderRead::Read;
}

void clsPrefs::DropPending(const stcLayerRef& ref, clsFuncDebug& debug) {
    // The changed keys go back to what they were before this process changed them ...
    for (const UniString& key : ref.Pending->Items)
        while (ref.Layer->Find(key, nullptr)) ref.Layer->Remove(key);
    ref.Layer->VarContainer.splice(ref.Layer->VarContainer.end(), ref.Before->VarContainer);
    ref.Pending->Clear();
    ref.Before->Clear();
    // ... and the layer holds what its folder holds now, where the folder can be read.
    clsMultiVar disk;
    conUnreadLines diskUnread;
    if (ReadFolderShared(ref, &disk, &diskUnread, nullptr, debug) != enumFolderRead::Failed)
        ReplaceLayer(ref, &disk, &diskUnread);
}

void clsPrefs::TakeDebugLevel() {
    clsMultiVar::iterator level;
    if (LocalLayer.Find(UniString(u"DebugLevel"), &level) || SystemLayer.Find(UniString(u"DebugLevel"), &level)) {
        UniString word = level->GetAsText().Trim().UpperCase();
        static constexpr const char16_t* kWords[] = {u"NONE", u"ERROR", u"WARNING", u"RESULT", u"INFO", u"FULL"};
        for (int i = 0; i < 6; ++i)
            if (word == UniString(kWords[i])) gDebugLevel.store(i);
    } else {
        gDebugLevel.store(dlNone);
    }
}

void clsPrefs::LoadPrefsLocked() {
    clsFuncDebug debug(u"LoadPrefs");
    std::int64_t nowSeconds = MonotonicSeconds();
    if (HasChecked && nowSeconds < LastCheck + kCheckIntervalSeconds) return;
    HasChecked = true;
    LastCheck = nowSeconds;
    try {
        TDateTime now = 0;
        DateTimeNow(&now);
        TDateTime candidate = 0;
        DateTimeEncode(&candidate, 2000, 1, 2, 0, 0, 0);

        // One look at each main file, the system folder first.
        stcLayerRef refs[2] = {SystemRef(), LocalRef()};
        bool found[2] = {false, false};
        std::string mainFiles[2];
        for (int i = 0; i < 2; ++i) {
            const stcLayerRef& ref = refs[i];
            bool folderOk = ref.IsLocal ? GetLocalPrefsFolder() : GetSystemPrefsFolder(false);
            std::string folderNative;
            if (!folderOk || !ToNative(*ref.FolderPath, &folderNative)) continue;
            mainFiles[i] = folderNative + "/" + Utf8(UniString(kMainFileName));
            if (IsFile(mainFiles[i])) {
                found[i] = true;
                TDateTime date = 0;
                if (ModificationDate(mainFiles[i], &date) &&
                    DateTimeToSeconds64(&date) > DateTimeToSeconds64(&candidate))
                    candidate = date;
                *ref.FileSeen = true;
            } else if (*ref.FileSeen) {
                // A main file read before has gone: its layer goes with it, but for what this
                // process changed and has not saved yet.
                candidate = now;
                *ref.FileSeen = false;
                clsMultiVar none;
                conUnreadLines noLines;
                ReplaceLayer(ref, &none, &noLines);
            }
        }
        // On first use, an earlier version's values are carried over into the system folder.
        if (!found[0] && !found[1] && MigrateUnderLock(debug)) {
            candidate = now;
            found[0] = *refs[0].FileSeen = true;
        }
        if (DateTimeToSeconds64(&NewestFileDate) >= DateTimeToSeconds64(&candidate)) return;

        // Each layer as its folder holds it now: the main file and the list files read under the
        // folder's lock, so that no save is seen in part.
        for (const stcLayerRef& ref : refs) {
            if (ref.FolderPath->Length == 0) continue;
            clsMultiVar fresh;
            conUnreadLines unread;
            if (ReadFolderShared(ref, &fresh, &unread, nullptr, debug) != enumFolderRead::Failed)
                ReplaceLayer(ref, &fresh, &unread);
        }
        TakeDebugLevel();
        NewestFileDate = candidate;
        SetLastCheckFromStamp(candidate);
    } catch (...) {
        debug.Log(dlError, u"Could not Load Prefs: Could not allocate memory for System Prefs List.");
        // What a carry-over broken off did is undone, and every lock given back.
        UndoSave();
        UnlockFolders();
        ProductLock.Close();
    }
}

void clsPrefs::StoreDebugLevel() {
    UniString levelKey(u"DebugLevel");
    int level = gDebugLevel.load();
    if (level <= dlNone || level > dlFull) {
        for (bool local : {false, true}) {
            clsMultiVar& layer = local ? LocalLayer : SystemLayer;
            if (!layer.Find(levelKey, nullptr)) continue;
            NotePending(local, levelKey);
            layer.Remove(levelKey);
        }
        return;
    }
    UniString word(LevelWord(level));
    clsSingleVar* var = FindVar(levelKey);
    if (var == nullptr || var->Type != vtText || !(var->Text == word)) SetText(levelKey, word);
}

UniString clsPrefs::WriteLayer(const stcLayerRef& ref, bool mainTooLarge, const UniStringList& valueKeys,
                              clsFuncDebug& debug) {
    std::string folderNative;
    if (!ToNative(*ref.FolderPath, &folderNative)) return ErrorText(ENOENT);

    // The main file: the layer's values that are not lists, then the lines it could not read. A list
    // that no list file holds (one the main file itself gave, in its marked form) stays in the main
    // file, unless this process changed it.
    std::string mainFile = folderNative + "/" + Utf8(UniString(kMainFileName));
    clsMultiVar listing;
    const int listError = ListPrefFiles(*ref.FolderPath, &listing);
    if (listError != 0) return ErrorText(listError);
    UniStringList listFileKeys;
    for (clsSingleVar& entry : listing.VarContainer) {
        clsMultiVar::iterator prefName;
        if (entry.Type == vtArray && entry.Array != nullptr && entry.Array->Find(UniString(u"PrefName"), &prefName))
            listFileKeys.Add(prefName->Text.Trim().UpperCase());
    }
    UniStringList valueLines;
    WriteVariablesText(*ref.Layer, &valueLines, true, false);
    UniStringList lines;
    std::size_t index = 0;
    for (const clsSingleVar& var : ref.Layer->VarContainer) {
        if (var.Type != vtList ||
            (ref.Pending->IndexOf(var.NameKey, true) < 0 && listFileKeys.IndexOf(var.NameKey, true) < 0))
            lines.Add(valueLines.Items[index]);
        ++index;
    }
    lines.Append(ref.Unread);
    // A first line that begins with U+FEFF would be taken for a second byte-order mark: a blank in
    // front, which the reader trims, keeps it.
    if (!lines.Items.empty() && lines.Items[0].Length > 0 && lines.Items[0][1] == u'\uFEFF')
        lines.Items[0] = UniString(u" ") + lines.Items[0];

    // What goes where: the list files of the changed keys that hold a list with content, then the
    // main file. The list files of the other changed keys go before the main file where it holds
    // their keys as values (nobody reads them), else once it is in place. Files of keys this process
    // did not change are left as they are.
    struct stcWrite {
        std::string Path;
        std::string Bytes;
    };
    std::vector<stcWrite> writes;
    std::vector<std::string> earlyRemovals;
    std::vector<std::string> removals;
    for (const UniString& key : ref.Pending->Items) {
        bool written = false;
        for (const clsSingleVar& var : ref.Layer->VarContainer) {
            if (var.Type != vtList || var.NameKey != key || !HasItems(var.List) || !CanNameListFile(var.Name))
                continue;
            UniStringList items(*var.List);
            // A first item that begins with U+FEFF: one more mark in front, which the reader drops.
            if (items.Items[0].Length > 0 && items.Items[0][1] == u'\uFEFF')
                items.Items[0] = UniString(u"\uFEFF") + items.Items[0];
            const UniString fileName = UniString(kProductName) + UniString(u" ") + var.Name.Trim();
            writes.push_back({folderNative + "/" + Utf8(fileName), FileBytes(items)});
            written = true;
            break;
        }
        if (written) continue;
        for (clsSingleVar& entry : listing.VarContainer) {
            if (entry.Type != vtArray || entry.Array == nullptr) continue;
            clsMultiVar::iterator prefName;
            if (!entry.Array->Find(UniString(u"PrefName"), &prefName) || !(prefName->Text.UpperCase() == key))
                continue;
            (valueKeys.IndexOf(key, true) >= 0 ? earlyRemovals : removals)
                .push_back(folderNative + "/" + Utf8(entry.Name));
        }
    }
    // A layer without preferences rewrites an existing main file to the mark alone, so that what was
    // removed stays removed; it creates no new file.
    if (!lines.Items.empty() || IsFile(mainFile)) writes.push_back({mainFile, FileBytes(lines)});

    // No file is written that the reader would refuse.
    for (const stcWrite& write : writes) {
        if (write.Bytes.size() <= kMaxPrefFileBytes) continue;
        return UniString(u"The preference file ") + FromUtf8(write.Path.substr(write.Path.find_last_of('/') + 1)) +
               UniString(u" would be larger than ") + UniString(kLimitText) +
               UniString(u", the most a preference file may hold.");
    }

    // Every file is written in full before any is put in place, so that a full disk or a failed write
    // changes nothing. A fault from here on is undone before the folders' locks are given back.
    os::CrashGuard::Hold(&UndoSaveAfterFault, this);
    std::vector<stcStagedFile> staged(writes.size());
    UniString error;
    std::size_t done = 0;
    for (; done < writes.size() && error.Length == 0; ++done)
        error = StageFile(writes[done].Path, writes[done].Bytes, &staged[done], &StagedTemps);
    const bool writesMain = !writes.empty() && writes.back().Path == mainFile;

    // Then each step in turn, keeping what it replaces or removes: the list files nobody reads, the
    // new list files, the kept copy of an oversize main file, the main file, the list files it no
    // longer needs.
    SaveSteps.clear();
    auto remove = [&](const std::string& file) {
        std::string kept;
        int failure = KeptName(file, &kept);
        if (failure == 0 && ::rename(file.c_str(), kept.c_str()) == 0) {
            SaveSteps.push_back({file, kept});
            return;
        }
        if (failure == 0) failure = errno;
        if (failure != ENOENT)
            error = UniString(u"Could not remove ") + FromUtf8(file.substr(file.find_last_of('/') + 1)) +
                    UniString(u": ") + ErrorText(failure);
    };
    auto put = [&](stcStagedFile& file) {
        std::string kept;
        struct stat info {};
        if (::lstat(file.Target.c_str(), &info) == 0) {
            const int keepError = KeepBeside(file.Target, &kept);
            if (keepError != 0) {
                error = ErrorText(keepError);
                return;
            }
        }
        if (::rename(file.Temp.c_str(), file.Target.c_str()) != 0) {
            error = ErrorText(errno);
            if (!kept.empty()) ::unlink(kept.c_str());
            return;
        }
        file.Temp.clear();
        SaveSteps.push_back({file.Target, kept});
    };
    for (std::size_t i = 0; i < earlyRemovals.size() && error.Length == 0; ++i) remove(earlyRemovals[i]);
    const std::size_t lists = writesMain ? staged.size() - 1 : staged.size();
    for (std::size_t i = 0; i < lists && error.Length == 0; ++i) put(staged[i]);
    if (error.Length == 0 && mainTooLarge) {
        std::string backup = KeepOversizeFile(mainFile, &error);
        if (error.Length == 0) {
            SaveSteps.push_back({backup, std::string()});
            debug.Log(dlWarning, FromUtf8(mainFile) + UniString(u" was larger than ") + UniString(kLimitText) +
                                     UniString(u"; it was kept as ") + FromUtf8(backup) + UniString(u"."));
        }
    }
    if (writesMain && error.Length == 0) put(staged.back());
    for (std::size_t i = 0; i < removals.size() && error.Length == 0; ++i) remove(removals[i]);
    if (error.Length == 0) {
        std::vector<std::string> touched;
        for (const stcSaveStep& step : SaveSteps) touched.push_back(step.Path);
        const int syncError = SyncFolders(touched);
        if (syncError != 0) error = ErrorText(syncError);
    }

    // The temporary files not put in place go; on a failure every step is undone.
    for (const stcStagedFile& file : staged)
        if (!file.Temp.empty()) ::unlink(file.Temp.c_str());
    StagedTemps.clear();
    if (error.Length > 0) {
        UndoSaveSteps();
        os::CrashGuard::Drop(&UndoSaveAfterFault, this);
        return error;
    }
    os::CrashGuard::Drop(&UndoSaveAfterFault, this);
    for (const stcSaveStep& step : SaveSteps) {
        if (!step.Kept.empty() && ::unlink(step.Kept.c_str()) != 0)
            debug.Log(dlWarning, UniString(u"Could not remove ") + FromUtf8(step.Kept) + UniString(u": ") +
                                     ErrorText(errno));
    }
    SaveSteps.clear();
    return UniString();
}

void clsPrefs::UndoSaveSteps() {
    for (auto step = SaveSteps.rbegin(); step != SaveSteps.rend(); ++step) {
        if (step->Kept.empty()) {
            ::unlink(step->Path.c_str());
        } else {
            ::rename(step->Kept.c_str(), step->Path.c_str());
        }
    }
    std::vector<std::string> touched;
    for (const stcSaveStep& step : SaveSteps) touched.push_back(step.Path);
    SyncFolders(touched);
    SaveSteps.clear();
}

void clsPrefs::UndoSave() {
    os::CrashGuard::Drop(&UndoSaveAfterFault, this);
    for (const std::string& temp : StagedTemps) ::unlink(temp.c_str());
    StagedTemps.clear();
    UndoSaveSteps();
}

void clsPrefs::UndoSaveAfterFault(void* prefs) {
    static_cast<clsPrefs*>(prefs)->UndoSave();
}

bool clsPrefs::HoldsFolderLocks() const {
    return !FilesLocks.empty() &&
           std::all_of(FilesLocks.begin(), FilesLocks.end(), [](const auto& lock) { return lock->IsLocked(); });
}

UniString clsPrefs::LockFolders(const stcLayerRef& ref, bool shared) {
    UnlockFolders();
    std::string folderNative;
    if (!ToNative(*ref.FolderPath, &folderNative)) return ErrorText(ENOENT);
    const std::string mainFile = folderNative + "/" + Utf8(UniString(kMainFileName));
    // The main file may be a symlink into another folder, which others' folders may link to as well:
    // the lock of the folder where it is written too. Taken in the order of their paths, so that
    // processes that take the same two never wait for each other in turn. All of them within one
    // wait, however many folders and looks at the link that takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFilesLockWaitMs);
    for (int attempt = 0;; ++attempt) {
        std::string target;
        std::vector<std::string> folders{folderNative};
        if (ResolveLinks(mainFile, &target) == 0 && FolderOf(target) != folderNative)
            folders.push_back(FolderOf(target));
        std::sort(folders.begin(), folders.end());
        for (const std::string& folder : folders) {
            auto lock = std::make_unique<os::FolderLock>();
            const int openError = lock->Open(folder, kFilesLockName, !shared);
            if (openError != 0) {
                // A reader that can have no lock file (a folder nobody saved in yet, one it may not
                // write) reads without it.
                if (shared) continue;
                UnlockFolders();
                return ErrorText(openError);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (!lock->LockWithin(static_cast<int>(std::max<std::int64_t>(left.count(), 0)), shared)) {
                const int lockError = errno;
                UnlockFolders();
                return lockError == EWOULDBLOCK ? UniString(u"The preference files are in use by another program.")
                                                : ErrorText(lockError);
            }
            FilesLocks.push_back(std::move(lock));
            FilesLockFolders.push_back(folder);
        }
        // The link may have changed while this process waited.
        std::string now;
        if (attempt >= 2 || (ResolveLinks(mainFile, &now) == 0 && now == target) || target.empty()) return UniString();
        UnlockFolders();
    }
}

void clsPrefs::UnlockFolders() {
    FilesLocks.clear();
    FilesLockFolders.clear();
}

clsPrefs::enumFolderRead clsPrefs::ReadFolderShared(const stcLayerRef& ref, clsMultiVar* layer,
                                                    conUnreadLines* unread, UniString* reason, clsFuncDebug& debug) {
    if (HoldsFolderLocks()) return ReadFolder(ref, layer, unread, reason, debug);
    const UniString lockError = LockFolders(ref, true);
    if (lockError.Length > 0) {
        debug.Log(dlError, UniString(u"Could not read the preferences: ") + lockError);
        if (reason != nullptr) *reason = lockError;
        return enumFolderRead::Failed;
    }
    const enumFolderRead state = ReadFolder(ref, layer, unread, reason, debug);
    UnlockFolders();
    return state;
}

UniString clsPrefs::SaveLayer(const stcLayerRef& ref, clsFuncDebug& debug) {
    std::string folderNative;
    if (!ToNative(*ref.FolderPath, &folderNative)) return UniString();
    clsMultiVar fresh;
    conUnreadLines unread;
    if (ref.Pending->Items.empty()) {
        // Nothing to write: the layer takes in what the folder holds now.
        if (ReadFolderShared(ref, &fresh, &unread, nullptr, debug) != enumFolderRead::Failed)
            ReplaceLayer(ref, &fresh, &unread);
        return UniString();
    }

    // The locks are kept with the files, so that every process writing this folder takes the same.
    UniString error = LockFolders(ref, false);
    if (error.Length == 0) {
        // Only where this process holds the lock: elsewhere another process may be saving.
        for (const std::string& folder : FilesLockFolders) RemoveStaleTemps(folder);
        // What the folder holds now (another process may have saved since), with this process's
        // changes put in.
        UniString reason;
        const enumFolderRead state = ReadFolder(ref, &fresh, &unread, &reason, debug);
        if (state == enumFolderRead::Failed) {
            error = reason;
        } else {
            UniStringList valueKeys;
            for (const clsSingleVar& var : fresh.VarContainer)
                if (var.Type != vtList) valueKeys.Add(var.NameKey);
            ReplaceLayer(ref, &fresh, &unread);
            error = WriteLayer(ref, state == enumFolderRead::TooLarge, valueKeys, debug);
        }
    }
    if (error.Length > 0) {
        DropPending(ref, debug);
    } else {
        ref.Pending->Clear();
        ref.Before->Clear();
    }
    UnlockFolders();
    return error;
}

UniString clsPrefs::SaveUnderLock(bool systemOk, bool localOk, clsFuncDebug& debug) {
    UniString firstError;
    stcLayerRef refs[2] = {SystemRef(), LocalRef()};
    bool ok[2] = {systemOk, localOk};
    for (int i = 0; i < 2; ++i) {
        if (!ok[i]) continue;
        UniString error = SaveLayer(refs[i], debug);
        if (error.Length > 0 && firstError.Length == 0) firstError = error;
    }
    if (ok[0] || ok[1]) TakeDebugLevel();

    // The newest main file now taken into account; both layers hold what their files hold.
    TDateTime newest = NoFileDate();
    for (int i = 0; i < 2; ++i) {
        std::string folderNative;
        if (!ok[i] || !ToNative(*refs[i].FolderPath, &folderNative)) continue;
        TDateTime date = 0;
        std::string mainFile = folderNative + "/" + Utf8(UniString(kMainFileName));
        *refs[i].FileSeen = ModificationDate(mainFile, &date);
        if (*refs[i].FileSeen && DateTimeToSeconds64(&date) > DateTimeToSeconds64(&newest)) newest = date;
    }
    NewestFileDate = newest;
    SetLastCheckFromStamp(newest);
    return firstError;
}

void clsPrefs::AbandonSave() {
    clsFuncDebug debug(u"SavePrefs");
    debug.Log(dlError, u"Could not Save Prefs: the save was abandoned; the changes not saved are dropped.");
    UndoSave();
    UnlockFolders();
    for (const stcLayerRef& ref : {SystemRef(), LocalRef()}) {
        try {
            DropPending(ref, debug);
        } catch (...) {
            ref.Pending->Clear();
            ref.Before->Clear();
        }
    }
    TakeDebugLevel();
}

void clsPrefs::AbandonSaveAfterFault(void* prefs) {
    static_cast<clsPrefs*>(prefs)->AbandonSave();
}

UniString clsPrefs::SavePrefsLocked() {
    // A fault inside the save (the crash guard gives back the locks) also drops this process's
    // unsaved changes, as a failed write does.
    os::CrashGuard::Hold(&AbandonSaveAfterFault, this);
    UniString error;
    bool abandoned = false;
    {
        clsFuncDebug debug(u"SavePrefs");
        try {
            bool systemOk = GetSystemPrefsFolder(true);
            const int systemError = systemOk ? 0 : errno;
            bool localOk = GetLocalPrefsFolder();
            const UniString noFolder =
                systemError != 0 ? ErrorText(systemError)
                                 : UniString(u"No folder for the preference files could be found or made.");
            if (!systemOk && !localOk) {
                debug.Log(dlError, u"Could not Save Prefs: Neither the System nor Local Prefs Paths are valid!");
                error = noFolder;
            } else {
                StoreDebugLevel();
            }
            // Changes that have no folder to go to are not kept.
            for (const stcLayerRef& ref : {SystemRef(), LocalRef()}) {
                if ((ref.IsLocal ? localOk : systemOk) || ref.Pending->Items.empty()) continue;
                if (error.Length == 0) error = noFolder;
                DropPending(ref, debug);
            }
            if (systemOk || localOk) {
                UniString saveError = SaveUnderLock(systemOk, localOk, debug);
                if (saveError.Length > 0) {
                    debug.Log(dlError, UniString(u"Could not Save Prefs: ") + saveError);
                    if (error.Length == 0) error = saveError;
                }
            }
        } catch (...) {
            debug.Log(dlError, u"Could not Save Prefs: Could not allocate memory for Prefs List.");
            if (error.Length == 0) error = ErrorText(ENOMEM);
            abandoned = true;
        }
    }
    os::CrashGuard::Drop(&AbandonSaveAfterFault, this);
    if (abandoned) AbandonSave();
    return error;
}

UniString clsPrefs::KeyProblem(const UniString& key, bool asList) {
    const UniString name = key.Trim();
    if (name.Length == 0) return UniString(u"Preference Name is blank.");
    for (int i = 1; i <= name.Length; ++i) {
        if (name[i] < 0x20 || name[i] == 0x7F)
            return UniString(u"Invalid Preference Name: Preference Names cannot contain Control Characters.");
    }
    if (asList) {
        if (Utf8(UniString(kProductName) + UniString(u" ") + name).size() > kMaxFileNameBytes)
            return UniString(u"Invalid List Preference Name: ") + name +
                   UniString(u"; List Preference Names become File Names: they cannot be longer than ") +
                   UniString(static_cast<int>(kMaxFileNameBytes - 8)) + UniString(u" bytes of UTF-8.");
        if (!CanNameListFile(name))
            return UniString(u"Invalid List Preference Name: ") + name +
                   UniString(u"; List Preference Names become File Names: they cannot contain /,\\,: nor be "
                             u"Prefs, Prefs.bak, the name of a Log or begin with _WIN, _OSX or _LNX.");
    } else if (name.FindAnyOf(UniString(u"=$;'\"{}")) > 0) {
        return UniString(u"Invalid Preference Name: ") + name +
               UniString(u"; Preference Names cannot contain the following: \",',$,{,},;,=");
    }
    return UniString();
}
