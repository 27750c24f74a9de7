// The preference files: the two folders, loading with the 15-second gate, migration from an earlier
// version's folder, and saving with list files.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "os/SpecialFolders.h"
#include "os/Volumes.h"
#include "text/Locations.h"

namespace {

// A preference file larger than this is not read: such a file is no preference file of ours.
constexpr std::size_t kMaxPrefFileBytes = 16 * 1024 * 1024;
// The longest file name, in bytes, that the file systems take.
constexpr std::size_t kMaxFileNameBytes = NAME_MAX;
// The name of the lock that the user's processes share while one of them saves.
constexpr char kFilesLockName[] = "com.qvx.Dovrane.PrefsLock";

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

// Creates one folder, private to the user.
bool MakeFolder(const std::string& native) {
    return ::mkdir(native.c_str(), 0700) == 0 || IsFolder(native);
}

// Creates the folder with every missing parent, each private to the user.
bool MakeFolderPath(const std::string& native) {
    if (native.empty() || IsFolder(native)) return !native.empty();
    std::size_t slash = native.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolderPath(native.substr(0, slash))) return false;
    return MakeFolder(native);
}

// Reads the whole file, at most kMaxPrefFileBytes; false when it cannot be read.
bool ReadFileBytes(const std::string& native, std::string* bytes) {
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes->clear();
    char buffer[16384];
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || bytes->size() + static_cast<std::size_t>(got) > kMaxPrefFileBytes) {
            ok = false;
            break;
        }
        if (got == 0) break;
        bytes->append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ok;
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
// does UTF-16 without a mark; anything else is UTF-8. *lines is replaced; false when the file cannot
// be read (nothing read).
bool ReadLines(const std::string& native, UniStringList* lines) {
    lines->Clear();
    std::string bytes;
    if (!ReadFileBytes(native, &bytes)) return false;
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::u16string text;
    if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) {
        text = Utf16FromBytes(bytes, 2, true);
    } else if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
        text = Utf16FromBytes(bytes, 2, false);
    } else if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        text = U16(FromUtf8(bytes.substr(3)));
    } else if (bytes.size() >= 4 && at(0) == 0 && at(1) != 0 && at(2) == 0 && at(3) != 0) {
        text = Utf16FromBytes(bytes, 0, true);
    } else if (bytes.size() >= 4 && at(0) != 0 && at(1) == 0 && at(2) != 0 && at(3) == 0) {
        text = Utf16FromBytes(bytes, 0, false);
    } else {
        text = U16(FromUtf8(bytes));
    }
    // A second mark (an editor that added its own in front of ours) is no part of the first line.
    std::size_t marks = 0;
    while (marks < text.size() && text[marks] == u'\uFEFF') ++marks;
    text.erase(0, marks);
    SplitLines(text, lines);
    return true;
}

// The system's text for an error number.
UniString ErrorText(int error) {
    return FromUtf8(std::strerror(error != 0 ? error : EIO));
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

// Replaces the file `name` in the folder with the lines: the UTF-8 byte-order mark, then the lines
// separated by CR LF, without a line end after the last. The content goes to a new private file in
// the same folder that is then renamed over the old one, so a failure never leaves a cut file.
// Answers empty on success, else the system's text of the failure.
UniString WriteLinesReplacing(const std::string& folderNative, const UniString& name, const UniStringList& lines) {
    std::string bytes = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < lines.Items.size(); ++i) {
        if (i > 0) bytes += "\r\n";
        bytes += Utf8(lines.Items[i]);
    }
    std::string target = folderNative + "/" + Utf8(name);
    std::string temp = folderNative + "/.Dovrane-save-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600, created exclusively
    if (fd < 0) return ErrorText(errno);
    int error = 0;
    if (!WriteAll(fd, bytes) || ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error == 0) return UniString();
    ::unlink(temp.c_str());
    return ErrorText(error);
}

// Keeps a main file that could not be read under a free name "<name>.bak", "<name>.bak2" ... before it
// is replaced; answers the name used, or empty with *error set when none could be made.
std::string KeepUnreadableFile(const std::string& file, UniString* error) {
    for (int n = 1; n <= 99; ++n) {
        std::string backup = file + ".bak" + (n > 1 ? std::to_string(n) : std::string());
        if (::link(file.c_str(), backup.c_str()) == 0) return backup;
        if (errno == EEXIST) continue;
        // A file system without hard links: the file moves instead.
        if (!IsFile(backup) && ::rename(file.c_str(), backup.c_str()) == 0) return backup;
        *error = ErrorText(errno);
        return std::string();
    }
    *error = ErrorText(EEXIST);
    return std::string();
}

// The key a file name stands for when it is a list preference file: the rest of the name after the
// product name, trimmed. Empty for every other file: the main file, the logs, the plug-in file (its
// platform tag "_WIN", "_OSX" or "_LNX" in any case), and names of other products.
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
    if (rest.Length == 0 || upperRest == UniString(u"PREFS")) return UniString();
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

// The names in a folder, sorted, with whether each is a folder; "." and ".." left out.
std::vector<std::pair<std::string, bool>> ListFolder(const std::string& native) {
    std::vector<std::pair<std::string, bool>> entries;
    DIR* dir = ::opendir(native.c_str());
    if (dir == nullptr) return entries;
    while (dirent* entry = ::readdir(dir)) {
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
    return {&LocalLayer, &LocalFolderPath, &LocalFileSeen, &LocalUnread, &LocalPending, true};
}

clsPrefs::stcLayerRef clsPrefs::SystemRef() {
    return {&SystemLayer, &SystemFolderPath, &SystemFileSeen, &SystemUnread, &SystemPending, false};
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

void clsPrefs::ListPrefFiles(const UniString& folderPath, clsMultiVar* out) {
    // The plug-in file and the logs are told apart in both folders alike.
    if (out == nullptr) return;
    out->Clear();
    std::string native;
    if (!ToNative(folderPath, &native)) return;
    for (const auto& [name, isFolder] : ListFolder(native)) {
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
}

void clsPrefs::SetLastCheckFromStamp(const TDateTime& stamp) {
    TDateTime now = 0;
    DateTimeNow(&now);
    std::int64_t ago = DateTimeToSeconds64(&now) - DateTimeToSeconds64(&stamp);
    LastCheck = MonotonicSeconds() - std::max<std::int64_t>(ago, 0);
    HasChecked = true;
}

void clsPrefs::LoadListFiles(const stcLayerRef& ref, clsMultiVar* layer) {
    clsMultiVar listing;
    ListPrefFiles(*ref.FolderPath, &listing);
    std::string folderNative;
    if (!ToNative(*ref.FolderPath, &folderNative)) return;
    for (clsSingleVar& entry : listing.VarContainer) {
        if (entry.Type != vtArray || entry.Array == nullptr) continue;
        clsMultiVar::iterator prefName;
        if (!entry.Array->Find(UniString(u"PrefName"), &prefName)) continue;
        UniString key = prefName->Text;
        UniString nameKey = key.Trim().UpperCase();
        if (ref.Pending->IndexOf(nameKey, true) >= 0) continue;
        auto* list = new UniStringList;
        if (!ReadLines(folderNative + "/" + Utf8(entry.Name), list)) {
            delete list;
            continue;
        }
        // A reload replaces the list of the key it read before, instead of adding a second copy.
        clsSingleVar* existing = nullptr;
        for (clsSingleVar& var : layer->VarContainer) {
            if (var.Type == vtList && var.NameKey == nameKey) {
                existing = &var;
                break;
            }
        }
        if (existing != nullptr) {
            existing->SetList(list, true);
        } else {
            layer->AddList(key, list, true, true);
        }
    }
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
    ReadLines(mainFile, lines);
    return true;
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

bool clsPrefs::ReadFolder(const stcLayerRef& ref, clsMultiVar* layer, conUnreadLines* unread, clsFuncDebug& debug) {
    std::string folderNative;
    if (!ToNative(*ref.FolderPath, &folderNative)) return true;
    std::string mainFile = folderNative + "/" + Utf8(UniString(kMainFileName));
    bool readable = true;
    if (IsFile(mainFile)) {
        UniStringList lines;
        readable = ReadLines(mainFile, &lines);
        if (readable) {
            ParseMainLines(lines, mainFile, layer, unread, debug);
        } else {
            debug.Log(dlWarning, UniString(u"Could not read ") + FromUtf8(mainFile) +
                                     UniString(u": it is too large or unreadable and is kept as it is."));
        }
    }
    LoadListFiles(ref, layer);
    return readable;
}

void clsPrefs::DropPending(const stcLayerRef& ref, clsFuncDebug& debug) {
    ref.Pending->Clear();
    clsMultiVar disk;
    conUnreadLines diskUnread;
    ReadFolder(ref, &disk, &diskUnread, debug);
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
        if (DateTimeToSeconds64(&NewestFileDate) >= DateTimeToSeconds64(&candidate)) return;

        UniStringList lines[2];
        for (int i = 0; i < 2; ++i) {
            if (found[i] && !ReadLines(mainFiles[i], &lines[i]))
                debug.Log(dlWarning, UniString(u"Could not read ") + FromUtf8(mainFiles[i]) +
                                         UniString(u": it is too large or unreadable and is kept as it is."));
        }
        bool migrated = false;
        if (!found[0] && !found[1]) {
            migrated = MigrateFromEarlierVersion(&lines[0]);
            // The carried-over values are this process's to write into the current folder.
            if (migrated) mainFiles[0] = "earlier version's " + Utf8(UniString(kMainFileName));
        }

        for (int i = 0; i < 2; ++i) {
            const UniStringList& layerLines = lines[i];
            bool holdsSomething = layerLines.Items.size() > 1 ||
                                  (layerLines.Items.size() == 1 && layerLines.Items[0].Length > 0);
            if (!holdsSomething) continue;
            clsMultiVar fresh;
            conUnreadLines unread;
            ParseMainLines(layerLines, mainFiles[i], &fresh, &unread, debug);
            ReplaceLayer(refs[i], &fresh, &unread);
            if (migrated && i == 0) {
                for (const clsSingleVar& var : SystemLayer.VarContainer)
                    if (var.NameKey.Length > 0) NotePending(false, var.NameKey);
            }
        }

        TakeDebugLevel();

        for (const stcLayerRef& ref : refs) {
            if (ref.FolderPath->Length > 0) LoadListFiles(ref, ref.Layer);
        }

        NewestFileDate = candidate;
        SetLastCheckFromStamp(candidate);
        if (migrated) SavePrefsLocked();
    } catch (...) {
        debug.Log(dlError, u"Could not Load Prefs: Could not allocate memory for System Prefs List.");
    }
}

void clsPrefs::StoreDebugLevel() {
    UniString levelKey(u"DebugLevel");
    int level = gDebugLevel.load();
    if (level <= dlNone || level > dlFull) {
        for (bool local : {false, true}) {
            clsMultiVar& layer = local ? LocalLayer : SystemLayer;
            if (!layer.Find(levelKey, nullptr)) continue;
            layer.Remove(levelKey);
            NotePending(local, levelKey);
        }
        return;
    }
    UniString word(LevelWord(level));
    clsSingleVar* var = FindVar(levelKey);
    if (var == nullptr || var->Type != vtText || !(var->Text == word)) SetText(levelKey, word);
}

UniString clsPrefs::WriteLayer(const stcLayerRef& ref, bool mainUnreadable, clsFuncDebug& debug) {
    std::string folderNative;
    if (!ToNative(*ref.FolderPath, &folderNative)) return ErrorText(ENOENT);

    // The main file: the layer's values that are not lists, then the lines it could not read. A list
    // that no list file holds (one the main file itself gave, in its marked form) stays in the main
    // file, unless this process changed it.
    std::string mainFile = folderNative + "/" + Utf8(UniString(kMainFileName));
    clsMultiVar listing;
    ListPrefFiles(*ref.FolderPath, &listing);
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

    UniString error;
    if (mainUnreadable) {
        std::string backup = KeepUnreadableFile(mainFile, &error);
        if (backup.empty()) return error;
        debug.Log(dlWarning, FromUtf8(mainFile) + UniString(u" could not be read; it was kept as ") +
                                 FromUtf8(backup) + UniString(u"."));
    }
    // A layer without preferences rewrites an existing main file to the mark alone, so that what was
    // removed stays removed; it creates no new file.
    if (!lines.Items.empty() || IsFile(mainFile)) {
        error = WriteLinesReplacing(folderNative, UniString(kMainFileName), lines);
        if (error.Length > 0) return error;
    }

    // The list files of the changed keys: written while the key holds a list with content, else
    // removed. The list files of other keys are left as they are.
    for (const UniString& key : ref.Pending->Items) {
        bool written = false;
        for (const clsSingleVar& var : ref.Layer->VarContainer) {
            if (var.Type != vtList || var.NameKey != key || !HasItems(var.List) || !CanNameListFile(var.Name))
                continue;
            UniString fileName = UniString(kProductName) + UniString(u" ") + var.Name.Trim();
            error = WriteLinesReplacing(folderNative, fileName, *var.List);
            if (error.Length > 0) return error;
            written = true;
            break;
        }
        if (written) continue;
        for (clsSingleVar& entry : listing.VarContainer) {
            if (entry.Type != vtArray || entry.Array == nullptr) continue;
            clsMultiVar::iterator prefName;
            if (!entry.Array->Find(UniString(u"PrefName"), &prefName) || !(prefName->Text.UpperCase() == key))
                continue;
            std::string file = folderNative + "/" + Utf8(entry.Name);
            if (::unlink(file.c_str()) != 0 && errno != ENOENT) return ErrorText(errno);
        }
    }
    return UniString();
}

bool clsPrefs::LockFiles() {
    if (!FilesLock.IsOpen() && !FilesLock.Open(kFilesLockName)) {
        // No runtime folder for the lock: the save goes on unguarded rather than not at all.
        WriteDebugLog(dlWarning, u"SavePrefs: the preference files' lock could not be opened.");
        return true;
    }
    return FilesLock.LockWithin(kFilesLockWaitMs);
}

void clsPrefs::UnlockFiles() {
    FilesLock.Unlock();
}

UniString clsPrefs::SaveUnderLock(bool systemOk, bool localOk, clsFuncDebug& debug) {
    UniString firstError;
    bool read[2] = {false, false};
    stcLayerRef refs[2] = {SystemRef(), LocalRef()};
    bool ok[2] = {systemOk, localOk};
    for (int i = 0; i < 2; ++i) {
        const stcLayerRef& ref = refs[i];
        if (!ok[i]) continue;
        // What the folder holds now (another process may have saved since), with this process's
        // changes put in.
        clsMultiVar fresh;
        conUnreadLines unread;
        bool readable = ReadFolder(ref, &fresh, &unread, debug);
        ReplaceLayer(ref, &fresh, &unread);
        read[i] = true;
        if (ref.Pending->Items.empty()) continue;
        UniString error = WriteLayer(ref, !readable, debug);
        if (error.Length > 0) {
            if (firstError.Length == 0) firstError = error;
            DropPending(ref, debug);
        }
        ref.Pending->Clear();
    }
    if (read[0] || read[1]) TakeDebugLevel();

    // The newest main file now taken into account; both layers hold what their files hold.
    TDateTime newest = NoFileDate();
    for (int i = 0; i < 2; ++i) {
        std::string folderNative;
        if (!read[i] || !ToNative(*refs[i].FolderPath, &folderNative)) continue;
        TDateTime date = 0;
        std::string mainFile = folderNative + "/" + Utf8(UniString(kMainFileName));
        *refs[i].FileSeen = ModificationDate(mainFile, &date);
        if (*refs[i].FileSeen && DateTimeToSeconds64(&date) > DateTimeToSeconds64(&newest)) newest = date;
    }
    NewestFileDate = newest;
    SetLastCheckFromStamp(newest);
    return firstError;
}

UniString clsPrefs::SavePrefsLocked() {
    clsFuncDebug debug(u"SavePrefs");
    UniString error;
    try {
        errno = 0;
        bool systemOk = GetSystemPrefsFolder(true);
        const int systemError = errno;
        bool localOk = GetLocalPrefsFolder();
        const UniString noFolder = systemError != 0
                                       ? ErrorText(systemError)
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
            for (const UniString& key : ref.Pending->Items)
                while (ref.Layer->Find(key, nullptr)) ref.Layer->Remove(key);
            ref.Pending->Clear();
        }
        if (!systemOk && !localOk) return error;

        if (!LockFiles()) {
            error = UniString(u"The preference files are in use by another program.");
            debug.Log(dlError, UniString(u"Could not Save Prefs: ") + error);
            SystemPending.Clear();
            LocalPending.Clear();
            // Reading needs no lock: files are only ever replaced whole.
            for (const stcLayerRef& ref : {SystemRef(), LocalRef()})
                if (ref.FolderPath->Length > 0) DropPending(ref, debug);
            // The debug level too goes back to what the files hold, as after a failed write.
            TakeDebugLevel();
            return error;
        }
        UniString saveError;
        try {
            saveError = SaveUnderLock(systemOk, localOk, debug);
        } catch (...) {
            // The other processes' saves must not wait for this process's next one.
            UnlockFiles();
            throw;
        }
        UnlockFiles();
        if (saveError.Length > 0) {
            debug.Log(dlError, UniString(u"Could not Save Prefs: ") + saveError);
            if (error.Length == 0) error = saveError;
        }
    } catch (...) {
        debug.Log(dlError, u"Could not Save Prefs: Could not allocate memory for Prefs List.");
        if (error.Length == 0) error = ErrorText(ENOMEM);
    }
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
                             u"Prefs, the name of a Log or begin with _WIN, _OSX or _LNX.");
    } else if (name.FindAnyOf(UniString(u"=$;'\"{}")) > 0) {
        return UniString(u"Invalid Preference Name: ") + name +
               UniString(u"; Preference Names cannot contain the following: \",',$,{,},;,=");
    }
    return UniString();
}
