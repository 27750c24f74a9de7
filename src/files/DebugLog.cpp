#include "files/DebugLog.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"
#include "os/CrashGuard.h"
#include "os/FileStream.h"
#include "os/FileSystem.h"
#include "os/ProcessInfo.h"
#include "os/UserFileLock.h"
#include "os/Volumes.h"
#include "text/DateTime.h"
#include "text/Locations.h"
#include "text/SystemTexts.h"
#include "text/UniCharSet.h"

std::atomic<int> gDebugLevel{dlNone};
std::atomic<int> gDebugCallDepth{0};
std::atomic<bool> gDebugWriting{false};
std::atomic<bool> gDebugLogOpen{false};

namespace {

// The thread (its kernel id) that holds gDebugWriting for a line; 0 when no line holds it (it is
// free, or a crash report holds it). A crash report on that thread finds its own abandoned line by it.
std::atomic<pid_t> gDebugWritingThread{0};

// The lock's fixed name, the same in every process of the user.
constexpr char kDebugLockName[] = "com.qvx.Dovrane.DebugLock";

// The state of the log. Made once in the module's own storage and never destroyed, so that a line
// written while the library's static objects are being destroyed (a host that unloads without a
// shutdown) still finds it; its texts are let go of when the module unloads (StateTexts).
struct DebugLogState {
    // Guards the log's path: the thread that holds it, 0 when free. Recorded in the crash guard's
    // ledger while held.
    std::atomic<pid_t> pathLockOwner{0};
    UniString logPath;
    // The folder of that file, as the place to try first.
    UniString logFolder;
    // The last line found no place where only this user can read and write the log.
    std::atomic<bool> noPlace{false};
    // The writers' lock; opened by the first line that is written while the log is open, closed by
    // CloseDebugLog, and used only by the thread that holds gDebugWriting.
    os::UserFileLock writersLock;
};

// Set once the library's static objects are being destroyed: from then on nothing is written, since the
// file layer's own objects may be gone already.
std::atomic<bool> gDebugLogUnloading{false};

// Made by the first line that reaches the file, after every object that writing uses, so that it is
// destroyed before them when the library is unloaded or the process ends without a shutdown.
struct UnloadGuard {
    ~UnloadGuard() {
        gDebugLogUnloading.store(true);
        gDebugLogOpen.store(false);
    }
};

std::atomic<DebugLogState*> gState{nullptr};

DebugLogState& State() {
    alignas(DebugLogState) static unsigned char storage[sizeof(DebugLogState)];
    static DebugLogState* state = new (storage) DebugLogState;
    gState.store(state);
    return *state;
}

// Made at load, before the state: when the module unloads, after every object made later is gone, the
// state's texts give back their memory (the state stays, empty, for any last caller). A module kept
// loaded for a thread left behind ends only with the process: the texts stay for that thread.
struct StateTexts {
    ~StateTexts() {
        if (os::ProcessInfo::ModuleKeptLoaded()) return;
        if (DebugLogState* state = gState.load()) {
            state->logPath.Clear();
            state->logFolder.Clear();
        }
    }
} gStateTexts;

void ReleasePathAfterFault(void* owner) {
    static_cast<std::atomic<pid_t>*>(owner)->store(0);
}

// Holds the path's lock for a scope.
class PathLock {
public:
    PathLock() : owner_(State().pathLockOwner) {
        const pid_t self = ::gettid();
        for (pid_t free = 0; !owner_.compare_exchange_weak(free, self); free = 0) std::this_thread::yield();
        os::CrashGuard::Hold(&ReleasePathAfterFault, &owner_);
    }
    ~PathLock() {
        os::CrashGuard::Drop(&ReleasePathAfterFault, &owner_);
        owner_.store(0);
    }
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;

private:
    std::atomic<pid_t>& owner_;
};

// Remembers the folder that received the last line and the file's path (both empty: forgotten).
void SetDebugLogPlace(const UniString& folder, const UniString& path) {
    PathLock guard;
    State().logFolder = folder;
    State().logPath = path;
}

void ReleaseWriting() {
    gDebugWritingThread.store(0);
    gDebugWriting.store(false);
}

void ReleaseWritingAfterFault(void*) {
    ReleaseWriting();
}

// Claims the in-progress flag, waiting up to `waitMs` milliseconds for a line in progress to end. The
// claim is recorded in the crash guard's ledger until DropWriting.
bool ClaimWriting(int waitMs) {
    for (int i = 0;; ++i) {
        bool idle = false;
        if (gDebugWriting.compare_exchange_strong(idle, true)) {
            gDebugWritingThread.store(::gettid());
            os::CrashGuard::Hold(&ReleaseWritingAfterFault, nullptr);
            return true;
        }
        if (i >= waitMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void DropWriting() {
    os::CrashGuard::Drop(&ReleaseWritingAfterFault, nullptr);
    ReleaseWriting();
}

// Whether the folder this XFileSpec names is private to this user (owned by it, writable by nobody else).
bool IsPrivateFolder(XFileSpec& folder) {
    std::string native;
    if (!os::Volumes::ToNative(XFSAccessPath(folder, true).ToWideString().Units(), &native)) return false;
    struct stat info {};
    return ::lstat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::u16string Units(const UniString& text) {
    return text.Length > 0 ? std::u16string(text.Buffer + 1, text.Buffer + 1 + text.Length)
                           : std::u16string();
}

// Opens the log file in a folder (its Windows path) for appending, where no one else can read or plant
// it (os::FileStream::OpenPrivateAppend): an existing file of this user's, or a new one.
bool OpenIn(os::FileStream& file, const UniString& folder, bool* isNew) {
    return folder.Length > 0 && file.OpenPrivateAppend(Units(folder), kDebugLogFileName, isNew);
}

// The folder of a location as the platform's calls take it (XFSAccessPath: a backslash or "%" of a
// name is the name's own), or empty.
UniString FolderOf(XFileSpec& spec) {
    return spec.PathList != nullptr ? XFSAccessPath(spec, true) : UniString();
}

// Opens the log file at the first place that gives one, in order: the remembered file (only while it
// still exists), the desktop, the plug-in's folder, the root of the root volume, the local application
// data folder (QVX\Dovrane\1.1, created as needed) and the temporary folder when it is the user's own.
// A place whose file is not a regular file, or where another user could read or plant it, is passed
// over. *folder receives the place's folder (FolderOf), *shown the file's path as the log shows it.
bool FindLogFile(os::FileStream& file, UniString* folder, UniString* shown, bool* isNew) {
    DebugLogState& state = State();
    UniString remembered, rememberedPath;
    {
        PathLock guard;
        remembered = state.logFolder;
        rememberedPath = state.logPath;
    }
    if (remembered.Length > 0) {
        const UniString path = AddPathSeparator(remembered, psWindows) + UniString(kDebugLogFileName);
        if (os::FileSystem::FileExists(Units(path)) && OpenIn(file, remembered, isNew)) {
            *folder = remembered;
            *shown = rememberedPath;
            return true;
        }
        SetDebugLogPlace(UniString(), UniString());
    }
    auto tryPlace = [&](XFileSpec& spec) {
        *folder = FolderOf(spec);
        if (!OpenIn(file, *folder, isNew)) return false;
        *shown = AddPathSeparator(spec.GetPath(psWindows, true), psWindows) + UniString(kDebugLogFileName);
        return true;
    };
    XFileSpec spec;
    if (spec.FindSysFolder(sfDesktop) && tryPlace(spec)) return true;
    spec.Clear();
    if (My_GetPluginLocationX(&spec)) {
        spec.SelectParentDir();
        if (tryPlace(spec)) return true;
    }
    spec.Clear();
    if (spec.SetPath(UniString(u"/") + UniString(kDebugLogFileName))) {
        spec.SelectParentDir();
        if (tryPlace(spec)) return true;
    }
    spec.Clear();
    if (spec.FindSysFolder(sfLocalAppData)) {
        bool entered = true;
        for (const char16_t* name : {u"QVX", u"Dovrane", u"1.1"}) {
            UniString sub(name);
            if (!spec.XDirExists(sub)) spec.XCreateDir(sub);
            if (!spec.SelectDirName(sub)) {
                entered = false;
                break;
            }
        }
        if (entered && tryPlace(spec)) return true;
    }
    spec.Clear();
    // The temporary folder only when it is the user's own.
    if (spec.FindSysFolder(sfTemp) && IsPrivateFolder(spec) && tryPlace(spec)) return true;
    folder->Clear();
    return false;
}

// Builds the line and appends it to the log file. Runs while gDebugWriting is held.
void AppendLine(int level, const UniString& text) {
    if (level > gDebugLevel.load(std::memory_order_relaxed)) return;
    TDateTime now = 0;
    DateTimeNow(&now);
    // The text may hold names from outside: written so that it makes exactly one line.
    UniString line = UniString(DateTimeTimeText(&now)) + UniString(u" ") + UniString(DebugLevelTag(level)) +
                     LogLineText(text);
    os::FileStream file;
    UniString folder, shown;
    bool isNew = false;
    if (!FindLogFile(file, &folder, &shown, &isNew)) {
        State().noPlace.store(true);
        return;
    }
    State().noPlace.store(false);
    const std::string bytes = line.ToAnsiString(ucsUTF8).Bytes() + "\r\n";
    file.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    SetDebugLogPlace(folder, shown);
    file.Close();
    static UnloadGuard unloadGuard;
}

}  // namespace

UniString LogLineText(const UniString& text) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    // A line break at the very end (the system's error texts end so) makes no line of its own.
    int end = text.Length;
    while (end > 0 && (text[end] == u'\r' || text[end] == u'\n')) --end;
    UniString out;
    int from = 1;
    for (int i = 1; i <= end; ++i) {
        const char16_t unit = text[i];
        const bool control = unit < 0x20 ? unit != u'\t' : unit == 0x7F || (unit >= 0x80 && unit < 0xA0);
        // A backslash that an "x" follows would read as the start of an escape: it is escaped itself.
        const bool escapeLike = unit == u'\\' && i < text.Length && text[i + 1] == u'x';
        if (!control && !escapeLike) continue;
        const char16_t escape[] = {u'\\', u'x', kHex[(unit >> 4) & 0xF], kHex[unit & 0xF], 0};
        out += text.SubString(from, i - from) + UniString(escape);
        from = i + 1;
    }
    return from == 1 ? text : out + text.SubString(from, text.Length - from + 1);
}

const char16_t* DebugLevelTag(int level) {
    switch (level) {
        case dlNone:
            return u"None: ";
        case dlError:
            return u"Err : ";
        case dlWarning:
            return u"Warn: ";
        case dlResult:
            return u"Res : ";
        case dlInfo:
            return u"Info: ";
        case dlFull:
            return u"Full: ";
        default:
            return u"";
    }
}

std::string DebugLockFilePath() {
    return os::UserFileLock::PathFor(kDebugLockName);
}

UniString GetDebugLogPath() {
    PathLock guard;
    return State().logPath;
}

bool DebugLogHasNoPlace() {
    return State().noPlace.load();
}

void OpenDebugLog() {
    if (gDebugLogUnloading.load() || gDebugLogOpen.exchange(true)) return;
    // The lock file itself is opened by the first line that is written, so that a process whose log
    // stays at dlNone never touches the runtime folder.
    TDateTime now = 0;
    DateTimeNow(&now);
    WriteDebugLog(dlError, UniString(u"*** Dovrane v.1.1.4"));
    WriteDebugLog(dlError, UniString(u"*** ") + UniString(GetOSVersionText()));
    WriteDebugLog(dlError, UniString(u"*** File DateTime Stamp: ") + UniString(DateTimeText(&now)));
}

void WriteDebugLog(int level, const UniString& text) {
    // A line the level drops is dropped before the locks: it would not be written under them either.
    if (!DebugLevelWanted(level)) return;
    // One line at a time in this process: a line asked for while another is being written (on another
    // thread, by the crash report, or by the file operations below this very call) is dropped.
    if (!ClaimWriting(0)) return;
    DebugLogState& state = State();
    try {
        if (!state.writersLock.IsOpen() && gDebugLogOpen.load()) state.writersLock.Open(kDebugLockName);
        // And one writer at a time among the user's processes; the lock is only tried.
        if (state.writersLock.TryLock()) {
            try {
                AppendLine(level, text);
            } catch (...) {
                // The line is dropped.
            }
            state.writersLock.Unlock();
        }
    } catch (...) {
    }
    DropWriting();
}

void WriteDebugLog(int level, const char16_t* text) {
    if (!DebugLevelWanted(level)) return;
    try {
        WriteDebugLog(level, UniString(text));
    } catch (...) {
        // A line that cannot be made is dropped, as one that cannot be written: the log fails no call.
    }
}

void CloseDebugLog() {
    if (!gDebugLogOpen.exchange(false)) return;
    // Wait briefly for a line in progress, so that the lock is not closed under it.
    bool claimed = ClaimWriting(1000);
    DebugLogState& state = State();
    if (claimed) {
        state.writersLock.Close();
        DropWriting();
    }
}

enumReportClaim BeginReportWriting(int waitMs) {
    const pid_t self = ::gettid();
    for (int waited = 0;; ++waited) {
        bool idle = false;
        if (gDebugWriting.compare_exchange_strong(idle, true)) return rcClaimed;
        if (gDebugWritingThread.load() == self) return rcOwnLine;
        if (waited >= waitMs) return rcBusy;
        struct timespec pause {
            0, 1000000
        };
        ::nanosleep(&pause, nullptr);
    }
}

void EndReportWriting() {
    gDebugWriting.store(false);
}
