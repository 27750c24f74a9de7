// The preference files: the two folders, loading with the 15-second gate, migration from an earlier
// version's folder, and saving with list files. The file work itself is in PrefsFileIO, the steps of
// a save in clsPrefsJournal, the folders' locks in clsPrefsLocks.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files/CrashLog.h"
#include "files/DebugLog.h"
#include "files/PrefsFileIO.h"
#include "files/XFileSpec.h"
#include "files/clsFuncDebug.h"
#include "files/clsPrefs.h"
#include "files/clsPrefsFiles.h"
#include "os/CheckedPath.h"
#include "os/CrashGuard.h"
#include "os/SpecialFolders.h"
#include "os/Volumes.h"
#include "text/Locations.h"

namespace {

using namespace prefsio;

// A Windows-style folder path and one more element.
UniString JoinPath(const UniString& folder, const UniString& name) {
    if (folder.Length > 0 && (folder[folder.Length] == u'\\' || folder[folder.Length] == u'/'))
        return folder + name;
    return folder + UniString(u"\\") + name;
}

bool ToNative(const UniString& windowsPath, std::string* native) {
    return windowsPath.Length > 0 && os::Volumes::ToNative(U16(windowsPath), native);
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
    UniString product(clsPrefsFiles::kProductName);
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
    UniString fileName = UniString(clsPrefsFiles::kProductName) + UniString(u" ") + key;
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
bool HasItems(const UniStringList* list) {
    return list != nullptr &&
           (list->Items.size() > 1 || (list->Items.size() == 1 && list->Items[0].Length > 0));
}

}  // namespace

void clsPrefsFiles::WorkIn(const stcLayerRef& ref) const noexcept {
    if (Folder != nullptr) Folder->store(ref.IsLocal ? wfLocal : wfSystem, std::memory_order_release);
}

bool clsPrefsFiles::GetLocalPrefsFolder() {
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

bool clsPrefsFiles::GetSystemPrefsFolder(bool create) {
    std::string native;
    if (SystemFolderPath.Length > 0) {
        if (ToNative(SystemFolderPath, &native) && IsFolder(native)) return true;
        SystemFolderPath.Clear();
    }
    std::u16string base;
    if (!os::SpecialFolders::Path(os::SpecialFolders::Kind::LocalAppData, &base)) return false;
    UniString path = FromU16(base);
    if (!ToNative(path, &native)) return false;
    // A folder is made only where no link of another user leads this process.
    auto mayMake = [](const std::string& folder) {
        std::string resolved;
        const int error = os::CheckedPath::Resolve(FolderOf(folder), true, &resolved);
        if (error == 0) return true;
        // Refused for another user's link: "Permission denied"; a look that failed keeps its reason.
        errno = error == os::CheckedPath::kRefused ? EACCES : error;
        return false;
    };
    if (!IsFolder(native) && !(create && mayMake(native) && MakeFolderPath(native))) return false;
    for (const char16_t* level : {u"QVX", u"Dovrane", u"1.1"}) {
        path = JoinPath(path, UniString(level));
        if (!ToNative(path, &native)) return false;
        if (!IsFolder(native) && !(create && mayMake(native) && MakeFolder(native))) return false;
    }
    SystemFolderPath = path;
    return true;
}

int clsPrefsFiles::ListPrefFiles(const UniString& folderPath, clsMultiVar* out) {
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
        // Owned here until the listing holds it, so a failed allocation on the way frees it.
        auto entry = std::make_unique<clsMultiVar>();
        clsSingleVar item;
        item.SetName(UniString(u"Type"));
        item.Type = vtText;
        item.Text = UniString(u"FILE");
        entry->Add(&item, true);
        item.SetName(UniString(u"PrefName"));
        item.Text = key;
        entry->Add(&item, true);
        if (out->AddArray(fileName, entry.get(), true, true).Length == 0) entry.release();
    }
    return error;
}

void clsPrefsFiles::SetLastCheckFromStamp(const TDateTime& stamp) {
    TDateTime now = 0;
    DateTimeNow(&now);
    std::int64_t ago = DateTimeToSeconds64(&now) - DateTimeToSeconds64(&stamp);
    LastCheck = MonotonicSeconds() - std::max<std::int64_t>(ago, 0);
    HasChecked = true;
}

int clsPrefsFiles::LoadListFiles(const stcLayerRef& ref, clsMultiVar* layer, bool asFresh, UniString* failure) {
    WorkIn(ref);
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
        if (!asFresh && ref.Pending->IndexOf(nameKey, true) >= 0) continue;
        std::string file;
        UniString refused = ResolveChecked(folderNative + "/" + Utf8(entry.Name), false, &file);
        // A fresh reader's look is made again once: a look that failed by a fault is no refusal.
        if (asFresh && refused.Length > 0)
            refused = ResolveChecked(folderNative + "/" + Utf8(entry.Name), false, &file);
        if (refused.Length > 0) {
            WriteDebugLog(dlError, UniString(u"Could not read ") + entry.Name + UniString(u": ") + refused);
            continue;
        }
        // Owned here until the layer holds it, so a failed allocation on the way frees it.
        auto list = std::make_unique<UniStringList>();
        const stcFileRead got = ReadLines(file, list.get(), true);
        if (got.State != enumReadState::Read) {
            // A list file this process may read but could not (a fault or a shortage, not its rights)
            // leaves the folder's values untold.
            if (got.State == enumReadState::Failed && ::faccessat(AT_FDCWD, file.c_str(), R_OK, AT_EACCESS) == 0) {
                if (failure != nullptr) *failure = FromUtf8(file) + UniString(u": ") + got.Reason;
                return EIO;
            }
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
        if (leftOver) continue;
        if (existing != nullptr) {
            existing->SetList(list.release(), true);
        } else if (layer->AddList(key, list.get(), true, true).Length == 0) {
            list.release();
        }
    }
    return 0;
}

bool clsPrefsFiles::MigrateFromEarlierVersion(UniStringList* lines, UniString* failure) {
    std::u16string base;
    if (!os::SpecialFolders::Path(os::SpecialFolders::Kind::LocalAppData, &base)) return false;
    UniString productFolder = JoinPath(JoinPath(FromU16(base), UniString(u"QVX")), UniString(u"Dovrane"));
    std::string native;
    struct stat product {};
    if (!ToNative(productFolder, &native)) return false;
    if (::stat(native.c_str(), &product) != 0) {
        if (errno != ENOENT) *failure = ErrorText(errno);
        return false;
    }
    float best = 0;
    std::string chosen;
    int listError = 0;
    const auto entries = ListFolder(native, &listError);
    if (listError != 0) {
        *failure = ErrorText(listError);
        return false;
    }
    for (const auto& [name, isFolder] : entries) {
        UniString text = FromUtf8(name);
        // The current version's folder counts whenever it exists, also empty: the values the user
        // removed from it do not come back from an earlier version's folder. Only one that a
        // carry-over made and did not finish (marked, and still without preference files) counts
        // as absent, so that the carry-over is done again.
        if (!isFolder || !text.IsNumeric(true, true, false)) continue;
        if (name == kCurrentVersionFolder) {
            struct stat mark {};
            if (::lstat((native + "/" + kCarryOverMarkName).c_str(), &mark) == 0) {
                clsMultiVar listing;
                const int error = ListPrefFiles(JoinPath(productFolder, FromUtf8(name)), &listing);
                if (error != 0) {
                    *failure = ErrorText(error);
                    return false;
                }
                std::string current;
                if (!ToNative(JoinPath(productFolder, FromUtf8(name)), &current)) return false;
                if (listing.VarContainer.empty() && !IsFile(current + "/" + Utf8(UniString(kMainFileName))))
                    continue;
            } else if (errno != ENOENT) {
                *failure = ErrorText(errno);
                return false;
            }
        }
        float value = static_cast<float>(text.ToDouble());
        if (value > best) {
            best = value;
            chosen = name;
        }
    }
    if (chosen.empty()) return false;
    // Only the folder owner's own file is carried over, and never through another user's link.
    std::string mainFile;
    struct stat info {};
    const UniString refused = ResolveChecked(native + "/" + chosen + "/" + Utf8(UniString(kMainFileName)), false, &mainFile);
    if (refused.Length > 0) {
        WriteDebugLog(dlError, UniString(u"The earlier version's preferences are not carried over: ") + refused);
        return false;
    }
    if (::stat(mainFile.c_str(), &info) != 0) {
        if (errno != ENOENT) *failure = ErrorText(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != product.st_uid) return false;
    const stcFileRead got = ReadLines(mainFile, lines, false);
    if (got.State == enumReadState::Read) return true;
    *failure = got.State == enumReadState::Failed ? got.Reason : ErrorText(got.State == enumReadState::Missing ? ENOENT : EFBIG);
    return false;
}

bool clsPrefsFiles::MigrateUnderLock(clsFuncDebug& debug, UniString* failure) {
    // The product folder's lock keeps the looks of processes starting at once apart: the current
    // folder is made, and its main file written, before another looks.
    std::u16string base;
    std::string productNative;
    if (!os::SpecialFolders::Path(os::SpecialFolders::Kind::LocalAppData, &base) ||
        !ToNative(JoinPath(JoinPath(FromU16(base), UniString(u"QVX")), UniString(kProductName)), &productNative))
        return false;
    if (!IsFolder(productNative)) {
        if (errno != ENOENT && errno != ENOTDIR) *failure = ErrorText(errno);
        return false;
    }
    const UniString intro(u"Could not carry over the earlier version's preferences: ");
    // No lock file is made where another user's link leads.
    std::string resolved;
    const UniString refused = ResolveChecked(productNative, true, &resolved);
    if (refused.Length > 0) {
        debug.Log(dlError, intro + refused);
        return false;
    }
    // The lock is a member, not a local, so that the crash guard can give it back after a fault. A
    // carry-over that cannot be made now is tried again at the next look.
    const int productFd = OpenResolved(resolved, O_PATH | O_DIRECTORY);
    const int openError = productFd < 0 ? errno : ProductLock.Open(productNative, kFilesLockName, true, productFd);
    if (productFd >= 0) ::close(productFd);
    if (openError != 0 || !ProductLock.LockWithin(FilesLockWaitMs)) {
        const int error = openError != 0 ? openError : errno;
        *failure = error == EWOULDBLOCK ? UniString(u"The preference files are in use by another program.")
                                        : ErrorText(error);
        debug.Log(dlError, intro + *failure);
        ProductLock.Close();
        return false;
    }
    UniStringList lines;
    if (!MigrateFromEarlierVersion(&lines, failure)) {
        if (failure->Length > 0) debug.Log(dlError, intro + *failure);
        ProductLock.Close();
        return false;
    }
    // The current folder is marked as a carry-over's until its main file is written: one broken off
    // (a failure, the host killed) is done again at the next look.
    const std::string mark = resolved + "/" + kCarryOverMarkName;
    const int markFd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (markFd < 0) {
        *failure = ErrorText(errno);
        debug.Log(dlError, intro + *failure);
        ProductLock.Close();
        return false;
    }
    ::close(markFd);
    if (!GetSystemPrefsFolder(true)) {
        *failure = ErrorText(errno);
        debug.Log(dlError, intro + *failure);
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
        // The carried-over values are this process's to write into the current folder (no Set made
        // while a folder was unread).
        const UniString unreadBefore = PendingWhileUnreadable;
        for (const clsSingleVar& var : SystemLayer.VarContainer)
            if (var.NameKey.Length > 0) NotePending(false, var.NameKey);
        PendingWhileUnreadable = unreadBefore;
        bool undoFailed = false;
        bool readsNew = false;
        const UniString error = WriteLayer(ref, false, UniStringList(), debug, &undoFailed, &readsNew);
        if (error.Length > 0 && !(undoFailed && readsNew)) {
            debug.Log(dlError, intro + error);
            *failure = error;
            DropPending(ref, debug);
        } else {
            ref.Pending->Clear();
            ref.Before->Clear();
            written = true;
        }
    } else if (lockError.Length > 0) {
        debug.Log(dlError, intro + lockError);
        *failure = lockError;
    }
    // Done once the folder holds its main file (this carry-over's, or another process's).
    if (written || (!folderNative.empty() && IsFile(folderNative + "/" + Utf8(UniString(kMainFileName)))))
        ::unlink(mark.c_str());
    UnlockFolders();
    ProductLock.Close();
    return written;
}

void clsPrefsFiles::ReplaceLayer(const stcLayerRef& ref, clsMultiVar* fresh, conUnreadLines* unread) {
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

void clsPrefsFiles::ParseMainLines(const UniStringList& lines, const std::string& file, clsMultiVar* layer,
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

clsPrefsFiles::enumFolderRead clsPrefsFiles::ReadFolder(const stcLayerRef& ref, clsMultiVar* layer,
                                              conUnreadLines* unread, UniString* reason, clsFuncDebug& debug,
                                              bool asFresh) {
    WorkIn(ref);
    std::string folderNative;
    if (!ToNative(*ref.FolderPath, &folderNative)) return enumFolderRead::Failed;
    std::string mainFile = folderNative + "/" + Utf8(UniString(kMainFileName));
    UniStringList lines;
    std::string target;
    const UniString refused = ResolveChecked(mainFile, false, &target);
    if (refused.Length > 0) {
        debug.Log(dlError, UniString(u"Could not read ") + FromUtf8(mainFile) + UniString(u": ") + refused);
        if (reason != nullptr) *reason = FromUtf8(mainFile) + UniString(u": ") + refused;
        return enumFolderRead::Failed;
    }
    const stcFileRead got = ReadLines(target, &lines, false);
    switch (got.State) {
        case enumReadState::Read:
            if (!asFresh && !got.MarkAlone &&
                (lines.Items.empty() || (lines.Items.size() == 1 && lines.Items[0].Length == 0))) {
                // Nothing but an empty line (or no byte at all): another program's save caught
                // midway, or a sync tool's. The layer keeps the values it holds until the file holds
                // some again; a layer emptied on purpose is written as the mark alone.
                debug.Log(dlWarning, FromUtf8(mainFile) + UniString(u" holds no preferences; the values read "
                                                                     u"before are kept."));
                layer->VarContainer = ref.Layer->VarContainer;
                unread->Items = ref.Unread->Items;
            } else {
                ParseMainLines(lines, mainFile, layer, unread, debug);
            }
            break;
        case enumReadState::Missing:
            break;
        case enumReadState::TooLarge:
            debug.Log(dlWarning, UniString(u"Could not read ") + FromUtf8(mainFile) + UniString(u": it is larger than ") +
                                     UniString(kLimitText) + UniString(u"."));
            break;
        case enumReadState::Failed:
            debug.Log(dlError, UniString(u"Could not read ") + FromUtf8(mainFile) + UniString(u": ") + got.Reason);
            // The file is named: the reason alone ("Too many open files") does not say which.
            if (reason != nullptr) *reason = FromUtf8(mainFile) + UniString(u": ") + got.Reason;
            return enumFolderRead::Failed;
    }
    UniString listFailure;
    const int listError = LoadListFiles(ref, layer, asFresh, &listFailure);
    if (listError != 0) {
        if (listFailure.Length == 0) listFailure = FromUtf8(folderNative) + UniString(u": ") + ErrorText(listError);
        debug.Log(dlError, UniString(u"Could not read the list files of ") + FromUtf8(folderNative) + UniString(u": ") +
                               listFailure);
        if (reason != nullptr) *reason = listFailure;
        return enumFolderRead::Failed;
    }
    return got.State == enumReadState::TooLarge ? enumFolderRead::TooLarge : enumFolderRead::Read;
}

void clsPrefsFiles::DropPending(const stcLayerRef& ref, clsFuncDebug& debug, bool reread) {
    // The changed keys go back to what they were before this process changed them ...
    ForgetPending(ref);
    // ... and the layer holds what its folder holds now, where the folder can be read. A layer without
    // a folder holds no file's values: nothing is unread.
    if (!reread || ref.FolderPath->Length == 0) return;
    clsMultiVar disk;
    conUnreadLines diskUnread;
    UniString reason;
    if (ReadFolderShared(ref, &disk, &diskUnread, &reason, debug) != enumFolderRead::Failed) {
        ReplaceLayer(ref, &disk, &diskUnread);
    } else {
        // The next call reads the folder again.
        *ref.Unreadable = reason.Length > 0 ? reason : ErrorText(EIO);
        HasChecked = false;
    }
}

clsPrefsFiles::stcFileLook clsPrefsFiles::LookAt(const std::string& file) {
    stcFileLook look;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return look;
    look.Exists = true;
    look.Device = info.st_dev;
    look.Inode = info.st_ino;
    look.Size = static_cast<std::uint64_t>(info.st_size);
    look.Modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    look.Changed = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
    return look;
}

void clsPrefsFiles::Load() {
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

        // One look at each main file, the system folder first. A main file is read again when it is
        // not the file last read (its own identity and times, whatever the clock says), or when its
        // folder could not be read last time.
        stcLayerRef refs[2] = {SystemRef(), LocalRef()};
        bool found[2] = {false, false};
        bool changed = false;
        // A look that fails other than by finding nothing leaves its folder unread.
        UniString lookFailed[2];
        for (int i = 0; i < 2; ++i) {
            const stcLayerRef& ref = refs[i];
            errno = 0;
            bool folderOk = ref.IsLocal ? GetLocalPrefsFolder() : GetSystemPrefsFolder(false);
            if (!folderOk && !ref.IsLocal && errno != 0 && errno != ENOENT && errno != ENOTDIR)
                lookFailed[i] = ErrorText(errno);
            std::string folderNative;
            if (!folderOk || !ToNative(*ref.FolderPath, &folderNative)) {
                // A folder that is not there holds nothing unread.
                if (lookFailed[i].Length == 0) ref.Unreadable->Clear();
                continue;
            }
            const std::string mainFile = folderNative + "/" + Utf8(UniString(kMainFileName));
            errno = 0;
            const stcFileLook look = LookAt(mainFile);
            if (!look.Exists && errno != ENOENT) {
                lookFailed[i] = FromUtf8(mainFile) + UniString(u": ") + ErrorText(errno);
                continue;
            }
            if (look.Exists) {
                found[i] = true;
                TDateTime date = 0;
                if (ModificationDate(mainFile, &date) && DateTimeToSeconds64(&date) > DateTimeToSeconds64(&candidate))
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
            if (!(look == *ref.Look) || ref.Unreadable->Length > 0) changed = true;
        }
        // On first use, an earlier version's values are carried over into the system folder; one that
        // could not be made leaves the system folder unread, so that it is tried again.
        UniString carryFailed;
        if (!found[0] && !found[1] && lookFailed[0].Length == 0 && lookFailed[1].Length == 0 &&
            MigrateUnderLock(debug, &carryFailed)) {
            candidate = now;
            found[0] = *refs[0].FileSeen = true;
            changed = true;
        }
        if (carryFailed.Length > 0 && lookFailed[0].Length == 0) lookFailed[0] = carryFailed;
        if (lookFailed[0].Length > 0 || lookFailed[1].Length > 0) {
            for (int i = 0; i < 2; ++i)
                if (lookFailed[i].Length > 0) *refs[i].Unreadable = lookFailed[i];
            TakeDebugLevel();
            HasChecked = false;
            return;
        }
        if (!changed && DateTimeToSeconds64(&NewestFileDate) >= DateTimeToSeconds64(&candidate)) return;

        // Each layer as its folder holds it now: the main file and the list files read under the
        // folder's lock, so that no save is seen in part. A folder that could not be read is not
        // loaded: its layer stays as it was, and the next look tries again.
        bool allRead = true;
        for (const stcLayerRef& ref : refs) {
            std::string folderNative;
            if (ref.FolderPath->Length == 0 || !ToNative(*ref.FolderPath, &folderNative)) continue;
            const stcFileLook look = LookAt(folderNative + "/" + Utf8(UniString(kMainFileName)));
            clsMultiVar fresh;
            conUnreadLines unread;
            UniString reason;
            if (ReadFolderShared(ref, &fresh, &unread, &reason, debug) != enumFolderRead::Failed) {
                ReplaceLayer(ref, &fresh, &unread);
                *ref.Look = look;
                ref.Unreadable->Clear();
            } else {
                *ref.Unreadable = reason.Length > 0 ? reason : ErrorText(EIO);
                allRead = false;
            }
        }
        TakeDebugLevel();
        if (allRead) {
            NewestFileDate = candidate;
            SetLastCheckFromStamp(candidate);
        } else {
            HasChecked = false;
        }
    } catch (...) {
        debug.Log(dlError, u"Could not Load Prefs: Could not allocate memory for System Prefs List.");
        // What a carry-over broken off did is undone, and every lock given back.
        UndoSave();
        UnlockFolders();
        ProductLock.Close();
    }
}

void clsPrefsFiles::StoreDebugLevel() {
    LevelOnly[0] = LevelOnly[1] = false;
    UniString levelKey(u"DebugLevel");
    int level = gDebugLevel.load();
    if (level < dlNone || level > dlFull) level = dlNone;
    // A layer whose word already says the level (read as a load reads it) is left as it is.
    auto says = [&](clsMultiVar& layer) {
        clsMultiVar::iterator found;
        return layer.Find(levelKey, &found) && LevelOfWord(found->GetAsText()) == level;
    };
    // A word the load reads as no level (an unknown word, a number: the administrator's line in the
    // plug-in's folder, say) has no effect: the save neither removes nor rewrites it.
    auto noEffect = [&](clsMultiVar& layer) {
        clsMultiVar::iterator found;
        return layer.Find(levelKey, &found) && LevelOfWord(found->GetAsText()) < 0;
    };
    if (level == dlNone) {
        for (bool local : {false, true}) {
            clsMultiVar& layer = local ? LocalLayer : SystemLayer;
            if (!layer.Find(levelKey, nullptr) || says(layer) || noEffect(layer)) continue;
            LevelOnly[local ? 1 : 0] = (local ? LocalPending : SystemPending).Items.empty();
            NotePending(local, levelKey);
            layer.Remove(levelKey);
        }
        return;
    }
    bool local = false;
    if (FindVar(levelKey, &local) != nullptr && says(local ? LocalLayer : SystemLayer)) return;
    if (local && noEffect(LocalLayer)) {
        // The level goes to the per-user layer, where the load finds it after the word without effect.
        if (says(SystemLayer)) return;
        LevelOnly[0] = SystemPending.Items.empty();
        NotePending(false, levelKey);
        clsMultiVar::iterator found;
        if (SystemLayer.Find(levelKey, &found)) {
            found->Clear(false);
            found->Type = vtText;
            found->Text = UniString(LevelWord(level));
        } else {
            SystemLayer.AddText(levelKey, UniString(LevelWord(level)), true);
        }
        return;
    }
    LevelOnly[local ? 1 : 0] = (local ? LocalPending : SystemPending).Items.empty();
    StoreText(levelKey, UniString(LevelWord(level)));
}

UniString clsPrefsFiles::WriteLayer(const stcLayerRef& ref, bool mainTooLarge, const UniStringList& valueKeys,
                               clsFuncDebug& debug, bool* undoFailed, bool* readsNew, bool commit) {
    WorkIn(ref);
    clsPrefsJournal& journal = JournalOf(ref);
    journal.Phase = Phase;
    ReadsNewOf[ref.IsLocal ? 1 : 0] = nullptr;
    if (undoFailed != nullptr) *undoFailed = false;
    if (readsNew != nullptr) *readsNew = false;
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
    // their keys as values (nobody reads them), else once it is in place; so do the list files of a
    // changed key under another spelling of its name (one key, one list file). Files of keys this
    // process did not change are left as they are.
    struct stcWrite {
        std::string Path;
        std::string Bytes;
    };
    std::vector<stcWrite> writes;
    std::vector<std::string> earlyRemovals;
    std::vector<std::string> removals;
    // Each changed key's list files: the one written (empty: none), and those the folder held.
    struct stcKeyFiles {
        std::string Written;
        std::vector<std::string> Held;
    };
    std::vector<stcKeyFiles> keyFiles;
    for (const UniString& key : ref.Pending->Items) {
        keyFiles.emplace_back();
        UniString written;
        for (const clsSingleVar& var : ref.Layer->VarContainer) {
            if (var.Type != vtList || var.NameKey != key || !HasItems(var.List) || !CanNameListFile(var.Name))
                continue;
            UniStringList items(*var.List);
            // A first item that begins with U+FEFF: one more mark in front, which the reader drops.
            if (items.Items[0].Length > 0 && items.Items[0][1] == u'\uFEFF')
                items.Items[0] = UniString(u"\uFEFF") + items.Items[0];
            written = UniString(kProductName) + UniString(u" ") + var.Name.Trim();
            writes.push_back({folderNative + "/" + Utf8(written), FileBytes(items)});
            keyFiles.back().Written = writes.back().Path;
            break;
        }
        for (clsSingleVar& entry : listing.VarContainer) {
            if (entry.Type != vtArray || entry.Array == nullptr) continue;
            clsMultiVar::iterator prefName;
            if (!entry.Array->Find(UniString(u"PrefName"), &prefName) || !(prefName->Text.Trim().UpperCase() == key))
                continue;
            keyFiles.back().Held.push_back(folderNative + "/" + Utf8(entry.Name));
            if (entry.Name == written) continue;
            (written.Length == 0 && valueKeys.IndexOf(key, true) >= 0 ? earlyRemovals : removals)
                .push_back(keyFiles.back().Held.back());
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

    // A new list file gets the owner, group and mode of the layer's main file, so that whoever reads
    // that file reads the list too.
    struct stat mainInfo {};
    const struct stat* like = ::stat(mainFile.c_str(), &mainInfo) == 0 && S_ISREG(mainInfo.st_mode) ? &mainInfo : nullptr;
    const bool writesMain = !writes.empty() && writes.back().Path == mainFile;

    // Every file is written in full before any is put in place, so that a full disk or a failed write
    // changes nothing. A fault from here on is undone before the folders' locks are given back.
    os::CrashGuard::Hold(&UndoSaveAfterFault, this);
    UniString error;
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < writes.size() && error.Length == 0; ++i) {
        std::string target;
        error = ResolveChecked(writes[i].Path, true, &target);
        targets.push_back(target);
        if (error.Length == 0)
            error =
                journal.Stage(target, writes[i].Bytes, writesMain && i + 1 == writes.size() ? nullptr : like);
    }

    // Then each step in turn, keeping what it replaces or removes: the list files nobody reads, the
    // new list files, the kept copy of an oversize main file, the main file, the list files it no
    // longer needs.
    for (std::size_t i = 0; i < earlyRemovals.size() && error.Length == 0; ++i)
        error = journal.Remove(earlyRemovals[i]);
    const std::size_t lists = writesMain ? journal.Staged() - 1 : journal.Staged();
    for (std::size_t i = 0; i < lists && error.Length == 0; ++i) error = journal.Put(i);
    if (error.Length == 0 && mainTooLarge) {
        std::string backup = KeepOversizeFile(mainFile, &error);
        if (error.Length == 0) error = journal.NoteMade(backup);
        if (error.Length == 0) {
            debug.Log(dlWarning, FromUtf8(mainFile) + UniString(u" was larger than ") + UniString(kLimitText) +
                                     UniString(u"; it was kept as ") + FromUtf8(backup) + UniString(u"."));
        }
    }
    if (writesMain && error.Length == 0) error = journal.Put(journal.Staged() - 1);
    for (std::size_t i = 0; i < removals.size() && error.Length == 0; ++i)
        error = journal.Remove(removals[i]);
    if (error.Length == 0) error = journal.Sync();

    // Where a step could not be taken back, what a fresh reader reads of each changed key follows
    // from the steps still in effect: the main file, when it is the new one or the old one holds the
    // key as a value; else the key's list files.
    std::vector<std::string> writePaths;
    for (const stcWrite& write : writes) writePaths.push_back(write.Path);
    ReadsNewOf[ref.IsLocal ? 1 : 0] = [ref, &journal, writePaths, targets, mainFile, writesMain, valueKeys,
                                       keyFiles] {
        auto inEffect = [&](const std::string& path) {
            for (std::size_t i = 0; i < writePaths.size() && i < targets.size(); ++i)
                if (writePaths[i] == path) return journal.Stuck(targets[i]);
            return journal.Stuck(path);
        };
        const bool mainNew = writesMain && inEffect(mainFile);
        for (std::size_t k = 0; k < ref.Pending->Items.size() && k < keyFiles.size(); ++k) {
            const UniString& key = ref.Pending->Items[k];
            const clsSingleVar* now = nullptr;
            for (const clsSingleVar& var : ref.Layer->VarContainer)
                if (var.NameKey == key && now == nullptr) now = &var;
            const bool newValue = now != nullptr && now->Type != vtList;
            const bool newList = now != nullptr && now->Type == vtList && HasItems(now->List);
            if (mainNew ? newValue : valueKeys.IndexOf(key, true) >= 0) {
                if (!mainNew) return false;
                continue;
            }
            const stcKeyFiles& files = keyFiles[k];
            if (!files.Written.empty() && inEffect(files.Written)) continue;
            // An earlier list file of the key still there (its removal taken back or never made).
            bool held = false;
            for (const std::string& file : files.Held) held = held || !inEffect(file);
            if (held || newValue || newList) return false;
        }
        return true;
    };

    // On a failure every step is undone.
    if (error.Length > 0) {
        const bool whole = UndoLayer(ref);
        if (!whole && undoFailed != nullptr) *undoFailed = true;
        if (!whole && readsNew != nullptr) *readsNew = ReadsNewOf[ref.IsLocal ? 1 : 0]();
        return error;
    }
    if (commit) CommitLayer(ref, debug);
    return UniString();
}

bool clsPrefsFiles::UndoSave() {
    // One record for each layer being written.
    os::CrashGuard::Drop(&UndoSaveAfterFault, this);
    os::CrashGuard::Drop(&UndoSaveAfterFault, this);
    // The layer written last is undone first.
    const bool local = LocalJournal.Undo();
    return Journal.Undo() && local;
}

bool clsPrefsFiles::UndoLayer(const stcLayerRef& ref) {
    WorkIn(ref);
    os::CrashGuard::Drop(&UndoSaveAfterFault, this);
    return JournalOf(ref).Undo();
}

void clsPrefsFiles::CommitLayer(const stcLayerRef& ref, clsFuncDebug& debug) {
    WorkIn(ref);
    os::CrashGuard::Drop(&UndoSaveAfterFault, this);
    for (const std::string& kept : JournalOf(ref).Commit())
        debug.Log(dlWarning, UniString(u"Could not remove ") + FromUtf8(kept) + UniString(u"."));
}

void clsPrefsFiles::UndoSaveAfterFault(void* prefs) {
    static_cast<clsPrefsFiles*>(prefs)->UndoSave();
}

bool clsPrefsFiles::HoldsFolderLocks(const stcLayerRef& ref) {
    return LocksOf(ref).Holds();
}

UniString clsPrefsFiles::LockFolders(const stcLayerRef& ref, bool shared) {
    WorkIn(ref);
    std::string folderNative;
    if (!ToNative(*ref.FolderPath, &folderNative)) {
        UnlockFolders(ref);
        return ErrorText(ENOENT);
    }
    return LocksOf(ref).Take(folderNative, folderNative + "/" + Utf8(UniString(kMainFileName)), shared,
                             FilesLockWaitMs);
}

void clsPrefsFiles::UnlockFolders() {
    LocalLocks.Release();
    FilesLocks.Release();
}

void clsPrefsFiles::UnlockFolders(const stcLayerRef& ref) {
    LocksOf(ref).Release();
}

clsPrefsFiles::enumFolderRead clsPrefsFiles::ReadFolderShared(const stcLayerRef& ref, clsMultiVar* layer,
                                                    conUnreadLines* unread, UniString* reason,
                                                    clsFuncDebug& debug, bool asFresh) {
    WorkIn(ref);
    if (HoldsFolderLocks(ref)) return ReadFolder(ref, layer, unread, reason, debug, asFresh);
    const UniString lockError = LockFolders(ref, true);
    if (lockError.Length > 0) {
        debug.Log(dlError, UniString(u"Could not read the preferences: ") + lockError);
        if (reason != nullptr) *reason = lockError;
        return enumFolderRead::Failed;
    }
    if (!LocksOf(ref).Unlocked()) {
        const enumFolderRead state = ReadFolder(ref, layer, unread, reason, debug, asFresh);
        UnlockFolders(ref);
        return state;
    }
    // A folder read without its lock: read until the folders and the main file look the same before
    // and after, so that no save is seen in part.
    std::string folderNative;
    ToNative(*ref.FolderPath, &folderNative);
    const std::string mainFile = folderNative + "/" + Utf8(UniString(kMainFileName));
    auto lookAll = [&] {
        std::string target;
        if (ResolveLinks(mainFile, &target) != 0) target = mainFile;
        return std::vector<stcFileLook>{LookAt(folderNative), LookAt(mainFile), LookAt(FolderOf(target))};
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FilesLockWaitMs);
    enumFolderRead state = enumFolderRead::Failed;
    for (;;) {
        const std::vector<stcFileLook> before = lookAll();
        clsMultiVar got;
        conUnreadLines gotUnread;
        state = ReadFolder(ref, &got, &gotUnread, reason, debug, asFresh);
        if (state == enumFolderRead::Failed || lookAll() == before) {
            layer->VarContainer.splice(layer->VarContainer.end(), got.VarContainer);
            unread->Append(&gotUnread);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            state = enumFolderRead::Failed;
            if (reason != nullptr) *reason = UniString(u"The preference files are in use by another program.");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    UnlockFolders(ref);
    return state;
}

namespace {

// Whether two sets of variables of one key read alike: the same kinds and values, in order; a list
// without items is no value (its file is not written).
bool ReadAlike(const std::vector<const clsSingleVar*>& a, const std::vector<const clsSingleVar*>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i]->Type != b[i]->Type) return false;
        if (a[i]->Type == vtList) {
            const UniStringList* x = a[i]->List;
            const UniStringList* y = b[i]->List;
            if ((x == nullptr) != (y == nullptr)) return false;
            if (x != nullptr && !std::equal(x->Items.begin(), x->Items.end(), y->Items.begin(), y->Items.end(),
                                            [](const UniString& p, const UniString& q) { return p == q; }))
                return false;
        } else if (!(a[i]->GetAsText() == b[i]->GetAsText())) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool clsPrefsFiles::FolderHoldsPending(const stcLayerRef& ref, clsFuncDebug& debug, bool* read) {
    clsMultiVar disk;
    conUnreadLines diskUnread;
    // Read as a fresh reader reads it: the list files of the changed keys too.
    *read = ReadFolder(ref, &disk, &diskUnread, nullptr, debug, true) != enumFolderRead::Failed;
    if (!*read) return false;
    for (const UniString& key : ref.Pending->Items) {
        std::vector<const clsSingleVar*> own, read;
        for (const clsSingleVar& var : ref.Layer->VarContainer)
            if (var.NameKey == key && !(var.Type == vtList && !HasItems(var.List))) own.push_back(&var);
        for (const clsSingleVar& var : disk.VarContainer)
            if (var.NameKey == key) read.push_back(&var);
        if (!ReadAlike(own, read)) return false;
    }
    return true;
}

void clsPrefsFiles::RefreshLayer(const stcLayerRef& ref, clsFuncDebug& debug) {
    std::string folderNative;
    if (!ToNative(*ref.FolderPath, &folderNative)) return;
    const stcFileLook look = LookAt(folderNative + "/" + Utf8(UniString(kMainFileName)));
    clsMultiVar fresh;
    conUnreadLines unread;
    UniString reason;
    if (ReadFolderShared(ref, &fresh, &unread, &reason, debug) != enumFolderRead::Failed) {
        ReplaceLayer(ref, &fresh, &unread);
        *ref.Look = look;
        ref.Unreadable->Clear();
    } else {
        *ref.Unreadable = reason.Length > 0 ? reason : ErrorText(EIO);
        HasChecked = false;
    }
}

UniString clsPrefsFiles::WriteLayerLocked(const stcLayerRef& ref, clsFuncDebug& debug, bool* undoFailed) {
    std::string folderNative;
    if (!ToNative(*ref.FolderPath, &folderNative)) return ErrorText(ENOENT);
    // The locks are kept with the files, so that every process writing this folder takes the same.
    const UniString lockError = LockFolders(ref, false);
    if (lockError.Length > 0) return lockError;
    // Only where this process holds the lock: elsewhere another process may be saving.
    for (const std::string& folder : LocksOf(ref).Folders()) RemoveStaleTemps(folder);
    // What the folder holds now (another process may have saved since), with this process's changes
    // put in.
    clsMultiVar fresh;
    conUnreadLines unread;
    UniString reason;
    const enumFolderRead state = ReadFolder(ref, &fresh, &unread, &reason, debug);
    if (state == enumFolderRead::Failed) return reason.Length > 0 ? reason : ErrorText(EIO);
    UniStringList valueKeys;
    for (const clsSingleVar& var : fresh.VarContainer)
        if (var.Type != vtList) valueKeys.Add(var.NameKey);
    ReplaceLayer(ref, &fresh, &unread);
    return WriteLayer(ref, state == enumFolderRead::TooLarge, valueKeys, debug, undoFailed, nullptr, false);
}

void clsPrefsFiles::MoveChange(const UniString& key, bool toLocal) {
    clsMultiVar& from = toLocal ? SystemLayer : LocalLayer;
    clsMultiVar& to = toLocal ? LocalLayer : SystemLayer;
    clsMultiVar& fromBefore = toLocal ? SystemBefore : LocalBefore;
    UniStringList& fromPending = toLocal ? SystemPending : LocalPending;
    auto take = [&key](clsMultiVar& source, clsMultiVar& target) {
        for (auto it = source.VarContainer.begin(); it != source.VarContainer.end();) {
            if (it->NameKey == key) {
                target.VarContainer.splice(target.VarContainer.end(), source.VarContainer, it++);
            } else {
                ++it;
            }
        }
    };
    clsMultiVar own;
    take(from, own);
    // The layer it leaves gets back what it held.
    take(fromBefore, from);
    const int index = fromPending.IndexOf(key, true);
    if (index >= 0) fromPending.Delete(static_cast<unsigned>(index));
    // The change goes to the other layer, in place of what that layer holds.
    NotePending(toLocal, key);
    clsMultiVar old;
    take(to, old);
    to.VarContainer.splice(to.VarContainer.end(), own.VarContainer);
}

UniString clsPrefsFiles::PlaceChanges(clsFuncDebug& debug) {
    // The plug-in folder as a fresh reader reads it now (the list files of the changed keys too). One
    // that cannot be read does not tell where a fresh reader finds a key: nothing is saved.
    const stcLayerRef local = LocalRef();
    clsMultiVar fresh;
    conUnreadLines unread;
    UniString reason;
    if (ReadFolderShared(local, &fresh, &unread, &reason, debug, true) == enumFolderRead::Failed)
        return UniString(u"The preferences could not be read: ") +
               (reason.Length > 0 ? reason : ErrorText(EIO));
    auto holds = [&fresh](const UniString& key) {
        for (const clsSingleVar& var : fresh.VarContainer)
            if (var.NameKey == key) return true;
        return false;
    };
    auto has = [](const clsMultiVar& layer, const UniString& key) {
        for (const clsSingleVar& var : layer.VarContainer)
            if (var.NameKey == key) return true;
        return false;
    };
    const bool levelUnasked = LevelOnly[0] || LevelOnly[1];
    bool moved = false;
    // A key the plug-in folder holds now is changed there; one it no longer holds, in the per-user
    // folder. A key whose change removes it, or that is changed in both layers, stays where it is.
    for (const UniString& key : UniStringList(SystemPending).Items) {
        if (LocalPending.IndexOf(key, true) >= 0 || !holds(key) || !has(SystemLayer, key)) continue;
        debug.Log(dlInfo,
                  UniString(u"The plug-in folder now holds ") + key + UniString(u": it is changed there."));
        MoveChange(key, true);
        moved = true;
    }
    for (const UniString& key : UniStringList(LocalPending).Items) {
        if (SystemPending.IndexOf(key, true) >= 0 || holds(key) || !has(LocalLayer, key)) continue;
        debug.Log(dlInfo, UniString(u"The plug-in folder no longer holds ") + key +
                              UniString(u": it is changed in the per-user folder."));
        MoveChange(key, false);
        moved = true;
    }
    if (!moved) return UniString();
    // The debug level's word stays unasked wherever it went.
    for (int i = 0; i < 2; ++i) {
        const UniStringList& pending = i == 0 ? SystemPending : LocalPending;
        LevelOnly[i] =
            levelUnasked && pending.Items.size() == 1 && pending.Items[0] == UniString(u"DEBUGLEVEL");
    }
    return UniString();
}

bool clsPrefsFiles::MayCommit() {
    if (Phase == nullptr) return true;
    int phase = spRunning;
    if (Phase->compare_exchange_strong(phase, spCommitting)) return true;
    if (phase == spChanging && Phase->compare_exchange_strong(phase, spCommitting)) return true;
    return phase == spCommitting;
}

std::string clsPrefsFiles::MainFileOf(const UniString& folderPath) {
    std::string native;
    if (folderPath.Length == 0 || !ToNative(folderPath, &native)) return std::string();
    return native + "/" + Utf8(UniString(kMainFileName));
}

UniString clsPrefsFiles::SaveUnderLock(bool systemOk, bool localOk, clsFuncDebug& debug) {
    stcLayerRef refs[2] = {SystemRef(), LocalRef()};
    const bool ok[2] = {systemOk, localOk};
    // Each change goes to the layer a fresh reader finds its key in, as the files are now.
    UniString error;
    if (systemOk && localOk && !(SystemPending.Items.empty() && LocalPending.Items.empty())) {
        error = PlaceChanges(debug);
        // Only the unasked debug level's word: the save goes on without it.
        if (error.Length > 0 && (SystemPending.Items.empty() || LevelOnly[0]) &&
            (LocalPending.Items.empty() || LevelOnly[1])) {
            debug.Log(dlWarning, UniString(u"The debug level could not be stored: ") + error);
            for (const stcLayerRef& ref : refs)
                if (!ref.Pending->Items.empty()) DropPending(ref, debug);
            error.Clear();
        }
    }

    // The layers with changes are written in turn, the per-user folder first, each under its folders'
    // locks, and committed together once both are written: the save is stored whole or not at all.
    // The debug level's word, stored unasked beside what a Set asked for, is no part of that: its
    // failure is logged, not answered.
    bool tried[2] = {false, false};
    bool written[2] = {false, false};
    bool undoFailed[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        if (!ok[i]) continue;
        if (refs[i].Pending->Items.empty()) {
            RefreshLayer(refs[i], debug);
            continue;
        }
        // After a failure the other layer is not written; its changes are dropped below.
        if (error.Length > 0) continue;
        tried[i] = true;
        const UniString layerError = WriteLayerLocked(refs[i], debug, &undoFailed[i]);
        if (layerError.Length == 0) {
            written[i] = true;
        } else if (LevelOnly[i]) {
            debug.Log(dlWarning, UniString(u"The debug level could not be stored: ") + layerError);
            tried[i] = false;
            DropPending(refs[i], debug);
            UnlockFolders(refs[i]);
        } else {
            error = layerError;
        }
    }
    // A save the store gave up waiting for stores nothing: its caller was told the old values stay.
    if (error.Length == 0 && (tried[0] || tried[1]) && !MayCommit()) error = UniString(clsPrefsJournal::kGivenUpText);
    if (error.Length > 0) {
        // A layer written whole is taken back with the one that failed.
        for (int i = 0; i < 2; ++i) {
            if (!written[i]) continue;
            if (!UndoLayer(refs[i])) undoFailed[i] = true;
            written[i] = false;
        }
        // A save that could not be undone answers for what the files now hold: done when a fresh
        // reader reads every change of both layers (read back where the folder can be read, else
        // told by the steps still in effect), else the error.
        if (undoFailed[0] || undoFailed[1]) {
            debug.Log(dlError, UniString(u"A failed save could not be undone: ") + error);
            bool allNew = true;
            for (int i = 0; i < 2 && allNew; ++i) {
                if (!ok[i] || refs[i].Pending->Items.empty()) continue;
                bool readBack = false;
                const bool holds = tried[i] && FolderHoldsPending(refs[i], debug, &readBack);
                allNew = readBack ? holds : tried[i] && undoFailed[i] && ReadsNewOf[i] && ReadsNewOf[i]();
            }
            if (allNew) error.Clear();
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (!ok[i] || refs[i].Pending->Items.empty()) continue;
        if (error.Length > 0) {
            DropPending(refs[i], debug);
            continue;
        }
        if (written[i]) CommitLayer(refs[i], debug);
        std::string folderNative;
        ToNative(*refs[i].FolderPath, &folderNative);
        refs[i].Pending->Clear();
        refs[i].Before->Clear();
        *refs[i].Look = LookAt(folderNative + "/" + Utf8(UniString(kMainFileName)));
        refs[i].Unreadable->Clear();
    }
    ReadsNewOf[0] = ReadsNewOf[1] = nullptr;
    UnlockFolders();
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
    return error;
}

void clsPrefsFiles::AbandonSave() {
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

void clsPrefsFiles::AbandonSaveAfterFault(void* prefs) {
    static_cast<clsPrefsFiles*>(prefs)->AbandonSave();
}

UniString clsPrefsFiles::Save() {
    // The values this save is to store, to tell whether a save broken off by a failed allocation
    // stored them all (none noted when even this fails).
    std::vector<std::pair<clsMultiVar*, clsSingleVar>> asked;
    bool noted = false;
    bool listed = false;
    // The level a save with no other change is to store.
    const int levelAsked = gDebugLevel.load();
    try {
        for (const stcLayerRef& ref : {SystemRef(), LocalRef()}) {
            for (const UniString& key : ref.Pending->Items) {
                clsMultiVar::iterator at;
                clsSingleVar wanted;
                if (ref.Layer->Find(key, &at)) wanted.Assign(*at);
                wanted.SetName(key);
                asked.emplace_back(ref.Layer, std::move(wanted));
            }
        }
        noted = !asked.empty();
        listed = true;
    } catch (...) {
    }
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
            // Changes made while a folder could not be read went by layers that may not hold what the
            // files hold (a key of the unread layer would have gone to the other): none is saved. The
            // folders are read again for the next call.
            const UniString unread = PendingWhileUnreadable;
            PendingWhileUnreadable.Clear();
            if (unread.Length > 0 || SystemUnreadable.Length > 0 || LocalUnreadable.Length > 0) {
                HasChecked = false;
                Load();
                const UniString still = SystemUnreadable.Length > 0 ? SystemUnreadable : LocalUnreadable;
                if (unread.Length > 0 || still.Length > 0) {
                    error = UniString(u"The preferences could not be read: ") + (unread.Length > 0 ? unread : still);
                    debug.Log(dlError, UniString(u"Could not Save Prefs: ") + error);
                    for (const stcLayerRef& ref : {SystemRef(), LocalRef()}) DropPending(ref, debug, false);
                    TakeDebugLevel();
                    systemOk = localOk = false;
                }
            }
            const bool asked = !SystemPending.Items.empty() || !LocalPending.Items.empty();
            if (error.Length > 0) {
                // Refused above.
            } else if (!systemOk && !localOk) {
                debug.Log(dlError, u"Could not Save Prefs: Neither the System nor Local Prefs Paths are valid!");
                error = noFolder;
            } else {
                StoreDebugLevel();
                // Only beside changes that were asked for is the level's word unasked.
                if (!asked) LevelOnly[0] = LevelOnly[1] = false;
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
    if (!abandoned) return error;
    // Memory ran out somewhere in the save, maybe after the files were replaced: the answer is what a
    // fresh reader reads. The values asked for (noted before the save) are compared with what the
    // folders hold once the save is given up (that reads them again).
    AbandonSave();
    if (!noted) {
        // Only the debug level's word was to be stored: done when the files now give that level.
        bool stored = false;
        try {
            clsSingleVar* level = FindVar(UniString(u"DebugLevel"));
            stored = level != nullptr ? LevelOfWord(level->GetAsText()) == levelAsked : levelAsked == dlNone;
        } catch (...) {
        }
        if (!listed || !stored) return error;
        gDebugLevel.store(levelAsked);
        WriteDebugLog(dlWarning,
                      u"SavePrefs: memory ran out after the preference files were written; the level is saved.");
        return UniString();
    }
    try {
        for (auto& [layer, wanted] : asked) {
            clsMultiVar::iterator at;
            const bool present = layer->Find(wanted.Name, &at);
            if (present != (wanted.Type != vtEmpty)) return error;
            if (present && (at->Type != wanted.Type || !(at->GetAsText() == wanted.GetAsText())))
                return error;
        }
    } catch (...) {
        return error;
    }
    WriteDebugLog(
        dlWarning,
        u"SavePrefs: memory ran out after the preference files were written; the values are saved.");
    return UniString();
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

UniString clsPrefsFiles::WhyFixed(const UniString& key) {
    bool local = false;
    std::string folderNative;
    if (FindVar(key, &local) == nullptr || !local || !ToNative(LocalFolderPath, &folderNative))
        return UniString();
    // A save there needs the folder and its lock file (where there is one).
    int error = 0;
    if (::faccessat(AT_FDCWD, folderNative.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        error = errno;
    } else if (::faccessat(AT_FDCWD, (folderNative + "/" + kFilesLockName).c_str(), R_OK | W_OK,
                           AT_EACCESS) != 0 &&
               errno != ENOENT) {
        error = errno;
    }
    if (error == 0) return UniString();
    return UniString(u"Preset by the administrator in the plug-in's folder (") + FromUtf8(folderNative) +
           UniString(u"); it cannot be changed here (") + ErrorText(error) + UniString(u").");
}
