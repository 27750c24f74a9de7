#pragma once

// File work of the preference store on native paths: whole preference files read and written, the
// folders made, links resolved, and the temporary and kept files of saves. Every call that can fail
// answers the error number or the system's text of the call that failed. Pure functions over the file
// system; any thread.

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "text/DateTime.h"
#include "text/UniString.h"
#include "text/UniStringList.h"

namespace prefsio {

// A preference file larger than this is not read: such a file is no preference file of ours.
constexpr std::size_t kMaxPrefFileBytes = 16 * 1024 * 1024;
// The longest file name, in bytes, that the file systems take.
constexpr std::size_t kMaxFileNameBytes = NAME_MAX;
// The lock file inside each preference folder that every process writing the folder takes. Its name
// begins with a dot, so no preference key can reach it.
constexpr char kFilesLockName[] = ".Dovrane Prefs.lock";
// In the product folder, while a carry-over of an earlier version's preferences into the current
// version's folder has not finished.
constexpr char kCarryOverMarkName[] = ".Dovrane carry-over";
constexpr char kCurrentVersionFolder[] = "1.1";
// Temporary files of a save, made in the folder of the file they replace, named with the saving
// process's id.
constexpr char kTempPrefix[] = ".Dovrane-save-";
// Such files whose process is gone, or (where that cannot be told) older than this, were left by a
// process that ended while saving.
constexpr std::time_t kStaleTempSeconds = 5 * 60;
// Such files whose process is gone are older than this too: the process id may be one of another
// machine or process space sharing the folder (whose lock may not reach this one), still saving.
constexpr std::time_t kGoneTempSeconds = 60;
// The earlier files a save replaced or removed, kept beside them until the save is done, named with
// the saving process's id.
constexpr char kKeptPrefix[] = ".Dovrane-kept-";
// The limit as the error that refuses a larger file names it.
constexpr char16_t kLimitText[] = u"16 MiB";

std::u16string U16(const UniString& text);
UniString FromU16(const std::u16string& text);
// The UTF-8 bytes of a text, as file names and contents are written.
std::string Utf8(const UniString& text);
UniString FromUtf8(const std::string& bytes);
// The text of file contents from `start` on: a byte that is not part of valid UTF-8 (a line written
// by hand in Latin-1) becomes the character of the same value.
UniString FromUtf8Lenient(const std::string& bytes, std::size_t start);

bool IsFolder(const std::string& native);
bool IsFile(const std::string& native);
// The file's modification time as a local date-time; false when it cannot be had.
bool ModificationDate(const std::string& native, TDateTime* out);
// The date a missing file answers with: 1970-01-01 00:00:00.
TDateTime NoFileDate();
std::string FolderOf(const std::string& native);
// Creates one folder with the owner's read, write and search rights whatever the umask (root makes it
// the folder owner's above), in the folder above as its links are checked. On failure errno is that
// of the call that failed.
bool MakeFolder(const std::string& native);
// The same with every missing parent.
bool MakeFolderPath(const std::string& native);

// What reading a preference file gave. Only regular files are read: a FIFO or a device in the place
// of one is an error, never a wait.
enum class enumReadState { Read, Missing, TooLarge, Failed };
struct stcFileRead {
    enumReadState State = enumReadState::Read;
    // Why it could not be read (Failed): the system's text of the call that failed.
    UniString Reason;
    // The file holds the UTF-8 byte-order mark and nothing else: what a save writes for a layer that
    // holds no value.
    bool MarkAlone = false;
};

// Called, when set, before each open of a preference file or folder, each rename of a save and each
// removal of a file a save kept aside, with the call's name ("open", "rename", "unlink") and the
// path, on the thread that makes the call; it may block, as a file system that stops answering does.
// Tests set it; null otherwise.
extern std::atomic<void (*)(const char* call, const std::string& path)> gFileCallHook;
// Runs the hook, when set.
void BeforeFileCall(const char* call, const std::string& path);

// The system's text for an error number.
UniString ErrorText(int error);
UniString NotRegularText(const std::string& native);
// Reads the whole file, at most kMaxPrefFileBytes.
stcFileRead ReadFileBytes(const std::string& native, std::string* bytes);
// Reads a text file of lines (the encoding told by its mark, else UTF-8 read leniently); a list file
// keeps a second mark as part of its first item. *lines is replaced.
stcFileRead ReadLines(const std::string& native, UniStringList* lines, bool listFile);
// Writes all bytes; false on any failure (errno tells why).
bool WriteAll(int fd, const std::string& bytes);
// The bytes of a preference file: the UTF-8 byte-order mark, then the lines separated by CR LF.
std::string FileBytes(const UniStringList& lines);
// The file a path stands for, its symlinks followed: the path itself when it is no symlink or does
// not exist, else the end of its chain of links (which need not exist). 0, or the error number.
int ResolveLinks(const std::string& path, std::string* resolved);
// ResolveLinks for a file (or folder) this process is about to read, or to write (replace or make):
// every symlink on the way is followed (those of the folders too), and one that lies in a folder of
// another user, or is another user's (neither this process's user nor root), must lead to what that
// user could read, or write (for a file, in a folder that user could write), so that nobody's link
// makes this process read or write with its own rights what the link's owner could not: the rule of
// os::CheckedPath. Answers why a link is refused, or the system's text of a look that failed (empty
// on success).
UniString ResolveChecked(const std::string& path, bool write, std::string* resolved);
// Opens a path whose links ResolveChecked resolved and checked (absolute, no link on the way) one
// element at a time from the root, following no link: one put in on the way since the check makes it
// fail (ELOOP or ENOTDIR), so that what is opened is what was checked. `flags` and `mode` are those
// of the last element; O_NOFOLLOW and O_CLOEXEC are added. The descriptor, or -1 with errno set.
int OpenResolved(const std::string& resolved, int flags, mode_t mode = 0);
// The name of a path's last element.
std::string BaseName(const std::string& native);
// Removes the temporary and kept files of saves whose process no longer runs. Called under the
// folder's lock.
void RemoveStaleTemps(const std::string& folder);
// Gives a new file the owner, group and mode of `old` (as far as this process may): 0 or the error.
int KeepOwnerAndMode(int fd, const struct stat& old);
// A free name beside the file for keeping it until its save is done: 0 and *name, or the error.
int KeptName(const std::string& path, std::string* name);
// Keeps the regular file `name` of the folder open as `folder` (`path` names it) under a new name
// beside it (a hard link, else a copy); *kept gets the new name's path.
int KeepBeside(int folder, const std::string& path, std::string* kept);
// Makes what the renames and removals in the folders of the paths did durable: 0, or the error.
int SyncFolders(const std::vector<std::string>& paths);
// Copies a file, named in a folder open as a descriptor (or AT_FDCWD), into a new file of its own in
// another: 0 or the error number (EEXIST when the name is taken). A link at `from` is followed only
// when `follow` is true.
int CopyFileAt(int fromFolder, const std::string& from, int toFolder, const std::string& to, bool follow);
// Keeps a main file too large to be read under a free name "<name>.bak", "<name>.bak2" ...; answers
// the name used, or empty with *error set.
std::string KeepOversizeFile(const std::string& file, UniString* error);
// The names in a folder, sorted, with whether each is a folder; "." and ".." left out. *error (when
// given) gets 0, or the error number when the folder could not be read to its end.
std::vector<std::pair<std::string, bool>> ListFolder(const std::string& native, int* error = nullptr);

}  // namespace prefsio
