// File work of the preference store: reading and writing whole preference files, folders, links,
// the kept and temporary files of saves.

#include "files/PrefsFileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/CheckedPath.h"

namespace prefsio {

std::u16string U16(const UniString& text) {
    return text.Length > 0 ? std::u16string(text.Buffer + 1, static_cast<std::size_t>(text.Length))
                           : std::u16string();
}

UniString FromU16(const std::u16string& text) {
    return UniString(text.data(), static_cast<int>(text.size()));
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
    if (::stat(native.c_str(), &info) != 0) return false;
    if (S_ISDIR(info.st_mode)) return true;
    errno = ENOTDIR;
    return false;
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

// Creates one folder, private to the user (the owner of the folder above where root makes it), in the
// folder above as its links are checked and opened: no other user's link, there before or put in
// since, leads the making elsewhere. On failure errno is that of the call that failed.
bool MakeFolder(const std::string& native) {
    std::string parent;
    // Refused for another user's link: "Permission denied"; a look that failed keeps its own reason.
    if (const int error = os::CheckedPath::Resolve(FolderOf(native), true, &parent); error != 0) {
        errno = error == os::CheckedPath::kRefused ? EACCES : error;
        return false;
    }
    const int above = OpenResolved(parent, O_PATH | O_DIRECTORY);
    if (above < 0) return false;
    const std::string name = BaseName(native);
    int error = ::mkdirat(above, name.c_str(), 0700) == 0 ? 0 : errno;
    if (error == 0) {
        const int fd = ::openat(above, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat owner {};
        if (fd >= 0) {
            // The umask may have taken the owner's own rights away.
            (void)::fchmod(fd, 0700);
            if (::geteuid() == 0 && ::fstat(above, &owner) == 0) (void)::fchown(fd, owner.st_uid, owner.st_gid);
            ::close(fd);
        }
    } else {
        struct stat info {};
        if (::fstatat(above, name.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode)) error = 0;
    }
    ::close(above);
    errno = error;
    return error == 0;
}

// Creates the folder with every missing parent, each private to the user.
bool MakeFolderPath(const std::string& native) {
    if (native.empty() || IsFolder(native)) return !native.empty();
    std::size_t slash = native.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolderPath(native.substr(0, slash))) return false;
    return MakeFolder(native);
}

// The system's text for an error number.
UniString ErrorText(int error) {
    return FromUtf8(std::strerror(error != 0 ? error : EIO));
}

static stcFileRead Failure(int error) {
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
    // O_PATH first: a FIFO or a device in the place of a file is looked at, never opened.
    const int look = OpenResolved(native, O_PATH);
    if (look < 0) return Failure(errno);
    const bool regular = ::fstat(look, &info) == 0 && S_ISREG(info.st_mode);
    ::close(look);
    if (!regular) return {enumReadState::Failed, NotRegularText(native)};
    if (static_cast<std::uint64_t>(info.st_size) > kMaxPrefFileBytes) return {enumReadState::TooLarge, UniString()};
    // O_NONBLOCK: what was a file at the look above may be a FIFO by now.
    const int fd = OpenResolved(native, O_RDONLY | O_NONBLOCK);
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
static void SplitLines(const std::u16string& text, UniStringList* lines) {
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

static std::u16string Utf16FromBytes(const std::string& bytes, std::size_t start, bool bigEndian) {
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
    result.MarkAlone = bytes == "\xEF\xBB\xBF";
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
// without a line end after the last unless the last is empty (a reader takes a final line end for
// the end of the line before it, so an empty last line needs one of its own).
std::string FileBytes(const UniStringList& lines) {
    std::string bytes = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < lines.Items.size(); ++i) {
        if (i > 0) bytes += "\r\n";
        bytes += Utf8(lines.Items[i]);
    }
    if (!lines.Items.empty() && lines.Items.back().Length == 0) bytes += "\r\n";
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

// The rule itself is the one every path named from outside follows (os::CheckedPath); the store
// answers a refusal with the name of the file it refused.
UniString ResolveChecked(const std::string& path, bool write, std::string* resolved) {
    const int error = os::CheckedPath::Resolve(path, write, resolved);
    if (error == 0) return UniString();
    if (error != os::CheckedPath::kRefused) return ErrorText(error);
    return FromUtf8(path.substr(path.find_last_of('/') + 1)) +
           UniString(write ? u" leads through a link to a place its owner may not write; it is not followed."
                           : u" leads through a link to a file its owner may not read; it is not followed.");
}

std::atomic<void (*)(const char* call, const std::string& path)> gFileCallHook{nullptr};

void BeforeFileCall(const char* call, const std::string& path) {
    if (auto hook = gFileCallHook.load(std::memory_order_acquire); hook != nullptr) hook(call, path);
}

int OpenResolved(const std::string& resolved, int flags, mode_t mode) {
    BeforeFileCall("open", resolved);
    return os::CheckedPath::OpenResolved(resolved, flags, mode);
}

std::string BaseName(const std::string& native) {
    return native.substr(native.find_last_of('/') + 1);
}

// Whether a temporary or kept file's name (prefix, the process's id, "-") names a process that no
// longer runs.
bool MakerGone(const char* name, std::size_t prefixLength) {
    const char* digits = name + prefixLength;
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    if (end == digits || *end != '-' || pid <= 0) return false;
    return pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// A folder stream closed when it goes out of scope, also when a failed allocation ends the walk.
namespace {
struct FolderStreamCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using FolderStream = std::unique_ptr<DIR, FolderStreamCloser>;
}  // namespace

// Removes the temporary and kept files of saves that a process left when it ended while saving: once
// older than kGoneTempSeconds when the process named in the file's name does not run here, else once
// older than kStaleTempSeconds (a name of an earlier version, a process that runs). Called under the
// folder's lock.
void RemoveStaleTemps(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const FolderStream closer(dir);
    const std::time_t now = std::time(nullptr);
    while (dirent* entry = ::readdir(dir)) {
        const bool temp = std::strncmp(entry->d_name, kTempPrefix, sizeof kTempPrefix - 1) == 0;
        const bool kept = std::strncmp(entry->d_name, kKeptPrefix, sizeof kKeptPrefix - 1) == 0;
        if (!temp && !kept) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // A kept file is a link to an earlier file, or an earlier symlink list file moved aside.
        if (temp ? !S_ISREG(info.st_mode) : !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) continue;
        const bool gone = MakerGone(entry->d_name, temp ? sizeof kTempPrefix - 1 : sizeof kKeptPrefix - 1);
        const std::time_t age = now - (temp ? info.st_mtime : info.st_ctime);
        if (age < (gone ? kGoneTempSeconds : kStaleTempSeconds)) continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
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

// Keeps the regular file `name` of the folder open as `folder` under a new name beside it (a hard
// link, else a copy) before it is replaced; 0 and *kept, or the error number.
int KeepBeside(int folder, const std::string& path, std::string* kept) {
    const int nameError = KeptName(path, kept);
    if (nameError != 0) {
        kept->clear();
        return nameError;
    }
    const std::string name = BaseName(path);
    const std::string keptName = BaseName(*kept);
    if (::linkat(folder, name.c_str(), folder, keptName.c_str(), 0) == 0) return 0;
    const int error = errno;
    if (error != EPERM && error != EMLINK && error != ENOTSUP && error != EXDEV) return error;
    // A copy (a file of another owner, a file system without hard links) gets the file's mode and,
    // where this process may give it, its owner back.
    struct stat old {};
    if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    const int copyError = CopyFileAt(folder, name, folder, keptName, false);
    if (copyError != 0) return copyError;
    // On the copy as opened, not by its name: the folder's owner may have put something else there.
    const int copy = ::openat(folder, keptName.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (copy >= 0) {
        if (::geteuid() == 0) (void)::fchown(copy, old.st_uid, old.st_gid);
        (void)::fchmod(copy, old.st_mode & 07777);
        ::close(copy);
    }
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

int CopyFileAt(int fromFolder, const std::string& from, int toFolder, const std::string& to, bool follow) {
    const int in = ::openat(fromFolder, from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (in < 0) return errno;
    const int out = ::openat(toFolder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    if (error != 0) ::unlinkat(toFolder, to.c_str(), 0);
    return error;
}

// Keeps a main file too large to be read under a free name "<name>.bak", "<name>.bak2" ... before it
// is replaced (no key reaches these names); answers the name used, or empty with *error set when
// none could be made.
std::string KeepOversizeFile(const std::string& file, UniString* error) {
    // The file itself where the main file is a link to it; both folders as their links are checked
    // and opened, so that a link put in since leads nowhere.
    std::string source;
    std::string folder;
    *error = ResolveChecked(file, false, &source);
    if (error->Length == 0) *error = ResolveChecked(FolderOf(file), true, &folder);
    if (error->Length > 0) return std::string();
    const int from = OpenResolved(FolderOf(source), O_PATH | O_DIRECTORY);
    const int to = from < 0 ? -1 : OpenResolved(folder, O_PATH | O_DIRECTORY);
    int failure = to < 0 ? errno : EEXIST;
    std::string backup;
    const std::string sourceName = BaseName(source);
    for (int n = 1; n <= 99 && failure == EEXIST; ++n) {
        backup = BaseName(file) + ".bak" + (n > 1 ? std::to_string(n) : std::string());
        failure = ::linkat(from, sourceName.c_str(), to, backup.c_str(), 0) == 0 ? 0 : errno;
        // Another file system behind a link, or one without hard links: a copy.
        if (failure != 0 && failure != EEXIST) failure = CopyFileAt(from, sourceName, to, backup, false);
    }
    if (from >= 0) ::close(from);
    if (to >= 0) ::close(to);
    if (failure != 0) {
        *error = ErrorText(failure);
        return std::string();
    }
    return FolderOf(file) + "/" + backup;
}

// The names in a folder, sorted, with whether each is a folder; "." and ".." left out. *error (when
// given) gets 0, or the error number when the folder could not be read to its end.
std::vector<std::pair<std::string, bool>> ListFolder(const std::string& native, int* error) {
    std::vector<std::pair<std::string, bool>> entries;
    if (error != nullptr) *error = 0;
    DIR* dir = ::opendir(native.c_str());
    if (dir == nullptr) {
        if (error != nullptr) *error = errno;
        return entries;
    }
    FolderStream closer(dir);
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
    closer.reset();
    std::sort(entries.begin(), entries.end());
    return entries;
}


}  // namespace prefsio
