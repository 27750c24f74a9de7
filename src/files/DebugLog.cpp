#include "files/DebugLog.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "files/XFileSpec.h"
#include "files/XFileStream.h"
#include "os/CrashGuard.h"
#include "os/UserFileLock.h"
#include "os/Volumes.h"
#include "text/DateTime.h"
#include "text/Locations.h"
#include "text/SystemTexts.h"
#include "text/UniCharSet.h"
#include "text/enumLineEnd.h"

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

// The four-character codes the log file is created with.
constexpr unsigned kCreatorCode = 0x522A6368;   // 'R*ch'
constexpr unsigned kTextFileType = 0x54455854;  // 'TEXT'

// The state of the log. Allocated once and never freed, so that a line written while the library's
// static objects are being destroyed (a host that unloads without a shutdown) still finds it.
struct DebugLogState {
    // Guards the log's path: the thread that holds it, 0 when free. Recorded in the crash guard's
    // ledger while held.
    std::atomic<pid_t> pathLockOwner{0};
    UniString logPath;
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

DebugLogState& State() {
    static DebugLogState* state = new DebugLogState;
    return *state;
}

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

void SetDebugLogPath(const UniString& path) {
    PathLock guard;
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
    if (!os::Volumes::ToNative(folder.GetPath(psWindows, true).ToWideString().Units(), &native)) return false;
    struct stat info {};
    return ::lstat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A place in a folder: the log file there if it exists, else created there. *isNew tells which.
bool UsePlace(XFileSpec& spec, bool* isNew) {
    spec.AddFileOrDirName(UniString(kDebugLogFileName));
    if (spec.XFileExists()) {
        *isNew = false;
        return true;
    }
    if (spec.XCreateFile(UniString(), kCreatorCode, kTextFileType, true)) {
        *isNew = true;
        return true;
    }
    return false;
}

// Finds or creates the log file, trying its places in order.
bool FindLogFile(XFileSpec& spec, bool* isNew) {
    UniString remembered = GetDebugLogPath();
    if (remembered.Length) {
        if (spec.SetPath(remembered) && spec.XFileExists()) {
            *isNew = false;
            return true;
        }
        SetDebugLogPath(UniString());
    }
    spec.Clear();
    if (spec.FindSysFolder(sfDesktop) && UsePlace(spec, isNew)) return true;
    spec.Clear();
    if (My_GetPluginLocationX(&spec)) {
        spec.SelectParentDir();
        if (UsePlace(spec, isNew)) return true;
    }
    spec.Clear();
    if (spec.SetPath(UniString(u"/") + UniString(kDebugLogFileName))) {
        if (spec.XFileExists()) {
            *isNew = false;
            return true;
        }
        if (spec.XCreateFile(UniString(), kCreatorCode, kTextFileType, true)) {
            *isNew = true;
            return true;
        }
    }
    spec.Clear();
    if (spec.FindSysFolder(sfLocalAppData)) {
        bool entered = true;
        for (const char16_t* name : {u"QVX", u"Dovrane", u"1.1"}) {
            UniString folder(name);
            if (!spec.XDirExists(folder)) spec.XCreateDir(folder);
            if (!spec.SelectDirName(folder)) {
                entered = false;
                break;
            }
        }
        if (entered && UsePlace(spec, isNew)) return true;
    }
    spec.Clear();
    // The temporary folder only when it is the user's own.
    if (spec.FindSysFolder(sfTemp) && IsPrivateFolder(spec) && UsePlace(spec, isNew)) return true;
    return false;
}

// Builds the line and appends it to the log file. Runs while gDebugWriting is held.
void AppendLine(int level, const UniString& text) {
    if (level > gDebugLevel.load(std::memory_order_relaxed)) return;
    TDateTime now = 0;
    DateTimeNow(&now);
    UniString line =
        UniString(DateTimeTimeText(&now)) + UniString(u" ") + UniString(DebugLevelTag(level)) + text;
    XFileSpec spec;
    bool isNew = false;
    if (!FindLogFile(spec, &isNew)) return;
    XFileStream stream(0);
    stream.RefuseSymlink = true;
    if (!stream.Open(spec, omWrite, UniString(u"XFSDataFork"))) return;
    if (isNew ? !stream.SetSize(0, 0) : !stream.Seek(0, 1)) return;
    stream.WriteLine(&line, leCRLF, ucsUTF8);
    SetDebugLogPath(spec.GetPath(psWindows, true));
    stream.Close();
    static UnloadGuard unloadGuard;
}

}  // namespace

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
    WriteDebugLog(level, UniString(text));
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
        struct timespec pause {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

void EndReportWriting() {
    gDebugWriting.store(false);
}
