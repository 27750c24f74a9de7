#include "files/DebugLog.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"
#include "os/CrashGuard.h"
#include "os/FileStream.h"
#include "os/FileSystem.h"
#include "os/LastError.h"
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
    // The writers' lock; opened by the first line that is written, closed by CloseDebugLog once the
    // log's thread has ended, and used only by the thread that holds gDebugWriting.
    os::UserFileLock writersLock;

    // The lines waiting for the log's thread, oldest first. `queue` guards these fields only and is
    // never held across file work or an allocation.
    struct Line {
        std::unique_ptr<Line> next;
        std::string bytes;  // the whole line, UTF-8, CR LF
        std::uint64_t number = 0;
    };
    std::mutex queue;
    std::condition_variable wake;     // the log's thread: a line was queued, or it is to stop
    std::condition_variable handled;  // callers: a line was written or dropped
    std::unique_ptr<Line> first;
    Line* last = nullptr;
    std::size_t queuedLines = 0;
    std::size_t queuedBytes = 0;
    std::uint64_t lastQueued = 0;   // number of the last line queued
    std::uint64_t lastHandled = 0;  // number of the last line written or dropped
    // A line was not handled within its caller's wait: callers no longer wait until the queue is empty.
    bool behind = false;
    // The log's thread: running, asked to stop, and which start it belongs to (a thread left behind by
    // a stop that timed out ends once it sees a later one).
    bool running = false;
    bool stop = false;
    std::thread thread;  // joined by StopLogThread; detached when left behind
    std::uint64_t generation = 0;
    pid_t writerThread = 0;
    // Lines dropped since the last count was written; written as a line of its own once the log answers.
    std::atomic<std::uint64_t> dropped{0};
    // Set once a line was dropped because another process kept the writers' lock past the wait: the
    // lines after it are not waited for (the lock is only tried) until the lock is seen free, so
    // that a log held elsewhere costs a call one bounded wait, not one per line.
    std::atomic<bool> lockHeldElsewhere{false};
};

// Set once the library's static objects are being destroyed: from then on nothing is written, since the
// file layer's own objects may be gone already.
std::atomic<bool> gDebugLogUnloading{false};

// Made by the first line that reaches the file, after every object that writing uses, so that it is
// destroyed before them when the library is unloaded or the process ends without a shutdown.
void StopLogThread(int waitMs);
std::atomic<int> gCloseWaitMs{2000};

struct UnloadGuard {
    ~UnloadGuard() {
        // What is queued still goes out (within the bound) and the log's thread ends, while what
        // writing uses is still there.
        gDebugLogOpen.store(false);
        StopLogThread(gCloseWaitMs.load());
        gDebugLogUnloading.store(true);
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

// Remembers the folder that received the last line and the file's path (both empty: forgotten). Both
// change or neither: the copies are made before either is replaced (a failed allocation throws and
// leaves the place as it was).
void SetDebugLogPlace(const UniString& folder, const UniString& path) {
    UniString newFolder(folder);
    UniString newPath(path);
    PathLock guard;
    State().logFolder = std::move(newFolder);
    State().logPath = std::move(newPath);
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

// How the search for the log's file ended.
enum class Found { kOpened, kNoPlace, kShortage };

// Whether the last failure was for want of a descriptor or memory, not for the place itself.
bool ShortOfResources(const XFileSpec& spec) {
    if (spec.LookUpShortage) return true;
    const std::uint32_t error = os::LastError::Get();
    return error == os::LastError::kTooManyOpenFiles || error == os::LastError::kNotEnoughMemory;
}

// Opens the log file at the first place that gives one, in order: the remembered file (only while it
// still exists), the desktop, the plug-in's folder, the root of the root volume, the local application
// data folder (QVX\Dovrane\1.1, created as needed) and the temporary folder when it is the user's own.
// A place whose file is not a regular file, or where another user could read or plant it, is passed
// over. *folder receives the place's folder (FolderOf), *shown the file's path as the log shows it. A
// place that could not be tried for want of a descriptor or memory ends the search (kShortage): the
// line is not written to a later place than the one the log uses.
Found FindLogFile(os::FileStream& file, UniString* folder, UniString* shown, bool* isNew) {
    DebugLogState& state = State();
    UniString remembered, rememberedPath;
    {
        PathLock guard;
        remembered = state.logFolder;
        rememberedPath = state.logPath;
    }
    XFileSpec spec;
    // Each place is judged by its own calls' errors.
    os::LastError::Set(os::LastError::kSuccess);
    if (remembered.Length > 0) {
        const UniString path = AddPathSeparator(remembered, psWindows) + UniString(kDebugLogFileName);
        if (os::FileSystem::FileExists(Units(path)) && OpenIn(file, remembered, isNew)) {
            *folder = remembered;
            *shown = rememberedPath;
            return Found::kOpened;
        }
        if (ShortOfResources(spec)) return Found::kShortage;
        SetDebugLogPlace(UniString(), UniString());
    }
    auto tryPlace = [&](XFileSpec& place) {
        *folder = FolderOf(place);
        if (!OpenIn(file, *folder, isNew)) return false;
        *shown = AddPathSeparator(place.GetPath(psWindows, true), psWindows) + UniString(kDebugLogFileName);
        return true;
    };
    // A place not opened is passed over unless it failed for want of resources; the next starts clean.
    auto passed = [&] {
        if (ShortOfResources(spec)) return false;
        spec.Clear();
        os::LastError::Set(os::LastError::kSuccess);
        return true;
    };
    os::LastError::Set(os::LastError::kSuccess);
    if (spec.FindSysFolder(sfDesktop) && tryPlace(spec)) return Found::kOpened;
    if (!passed()) return Found::kShortage;
    if (My_GetPluginLocationX(&spec)) {
        spec.SelectParentDir();
        if (tryPlace(spec)) return Found::kOpened;
    }
    if (!passed()) return Found::kShortage;
    if (spec.SetPath(UniString(u"/") + UniString(kDebugLogFileName))) {
        spec.SelectParentDir();
        if (tryPlace(spec)) return Found::kOpened;
    }
    if (!passed()) return Found::kShortage;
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
        if (entered && tryPlace(spec)) return Found::kOpened;
    }
    if (!passed()) return Found::kShortage;
    // The temporary folder only when it is the user's own.
    if (spec.FindSysFolder(sfTemp) && IsPrivateFolder(spec) && tryPlace(spec)) return Found::kOpened;
    folder->Clear();
    return ShortOfResources(spec) ? Found::kShortage : Found::kNoPlace;
}

// How long a caller waits for its line to be written before it goes on without (the log is then
// behind, and no caller waits until the log's thread has caught up); how long the log's thread waits
// for the writers' lock that another process holds, and for a crash report to be written, before it
// drops the line; how long closing the log waits for the queued lines.
std::atomic<int> gLineWaitMs{1000};
constexpr int kLockWaitMs = 200;
constexpr int kReportWaitMs = 2000;

// The queue's bounds: lines beyond them are dropped and counted.
constexpr std::size_t kMaxQueuedLines = 4096;
constexpr std::size_t kMaxQueuedBytes = 1 << 20;

// Set on the log's own thread: lines that the file layer logs while it finds and writes the file are
// dropped, as they would otherwise queue lines without end.
thread_local bool tLogThread = false;

// Builds "hh:nn:ss", a blank, the tag and the text as one line of the file.
std::string BuildLine(int level, const UniString& text) {
    TDateTime now = 0;
    DateTimeNow(&now);
    // The text may hold names from outside: written so that it makes exactly one line.
    UniString line = UniString(DateTimeTimeText(&now)) + UniString(u" ") + UniString(DebugLevelTag(level)) +
                     LogLineText(text);
    return line.ToAnsiString(ucsUTF8).Bytes() + "\r\n";
}

enum class Appended { kWritten, kNoPlace, kFailed };

// Appends a line to the log file. Runs on the log's thread while gDebugWriting and the writers' lock
// are held.
Appended AppendLine(const std::string& bytes) {
    os::FileStream file;
    UniString folder, shown;
    bool isNew = false;
    const Found found = FindLogFile(file, &folder, &shown, &isNew);
    if (found == Found::kShortage) return Appended::kFailed;
    if (found == Found::kNoPlace) {
        State().noPlace.store(true);
        return Appended::kNoPlace;
    }
    State().noPlace.store(false);
    const bool whole = file.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    try {
        SetDebugLogPlace(folder, shown);
    } catch (const std::bad_alloc&) {
        // The line is in the file all the same; the place is looked for again by the next line.
    }
    file.Close();
    static UnloadGuard unloadGuard;
    return whole ? Appended::kWritten : Appended::kFailed;
}

// Writes one line under the in-progress flag (waiting for a crash report being written) and the
// writers' lock (waiting a little for another process's line). Runs on the log's thread.
Appended WriteQueuedLine(const std::string& bytes) {
    if (gDebugLogUnloading.load() || !ClaimWriting(kReportWaitMs)) return Appended::kFailed;
    DebugLogState& state = State();
    Appended result = Appended::kFailed;
    try {
        if (!state.writersLock.IsOpen()) state.writersLock.Open(kDebugLockName);
        // One writer at a time among the user's processes. While the lock is known to be held
        // elsewhere it is only tried: the line is dropped at once unless it is free now.
        const bool heldElsewhere = state.lockHeldElsewhere.load();
        const bool locked = heldElsewhere ? state.writersLock.TryLock() : state.writersLock.LockWithin(kLockWaitMs);
        state.lockHeldElsewhere.store(!locked && state.writersLock.IsOpen());
        if (locked) {
            try {
                result = AppendLine(bytes);
            } catch (...) {
                // The line is dropped.
            }
            state.writersLock.Unlock();
        }
    } catch (...) {
    }
    DropWriting();
    return result;
}

// Writes the count of dropped lines as a line of its own; false when it could not be written (the
// count is kept for the next try).
bool WriteDroppedCount() {
    DebugLogState& state = State();
    const std::uint64_t count = state.dropped.load();
    if (count == 0) return true;
    std::string bytes;
    try {
        bytes = BuildLine(dlError, UniString(u"*** ") + UniString(std::to_string(count).c_str(), ucsUTF8) +
                                       UniString(count == 1 ? u" line of the log was dropped"
                                                            : u" lines of the log were dropped") +
                                       UniString(u" (the log did not answer in time)"));
    } catch (...) {
        return false;
    }
    if (WriteQueuedLine(bytes) != Appended::kWritten) return false;
    state.dropped.fetch_sub(count);
    return true;
}

// The log's thread: writes the queued lines in turn until it is asked to stop and nothing is queued,
// or a later start has replaced it.
void LogThread(std::uint64_t generation) {
    // Writes past a file-size limit fail with EFBIG, and a write to a pipe with EPIPE, on this thread
    // only: the host's own dispositions stay as they are.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    sigaddset(&blocked, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    tLogThread = true;
    stack_t savedStack{};
    void* altStack = os::CrashGuard::BeginThreadAltStack(&savedStack);
    DebugLogState& state = State();
    bool lastWritten = true;
    std::unique_lock<std::mutex> hold(state.queue);
    if (state.generation == generation) state.writerThread = ::gettid();
    for (;;) {
        state.wake.wait(hold, [&] { return state.first || state.stop || state.generation != generation; });
        if (state.generation != generation) break;
        if (!state.first) {
            if (state.stop) break;
            continue;
        }
        std::unique_ptr<DebugLogState::Line> line = std::move(state.first);
        state.first = std::move(line->next);
        if (!state.first) state.last = nullptr;
        state.queuedLines--;
        state.queuedBytes -= line->bytes.size();
        hold.unlock();
        // A fault while a line is written is reported, and the line dropped: the thread goes on.
        Appended result = Appended::kFailed;
        const std::string& bytes = line->bytes;
        if (!os::CrashGuard::Run("WriteDebugLog", [&] { result = WriteQueuedLine(bytes); }))
            result = Appended::kFailed;
        if (result == Appended::kFailed) state.dropped.fetch_add(1);
        lastWritten = result == Appended::kWritten;
        // The log answers again: the count of what it lost goes in once the queue is written.
        // (Only by the thread of the current start, before its line counts as handled.)
        bool empty = false;
        {
            std::lock_guard<std::mutex> peek(state.queue);
            empty = !state.first && state.generation == generation;
        }
        if (lastWritten && empty) WriteDroppedCount();
        line.reset();
        hold.lock();
        // A thread left behind that comes back tells nothing of the current start's lines.
        if (state.generation == generation) {
            state.lastHandled = state.lastQueued - state.queuedLines;
            if (!state.first) state.behind = false;
        }
        state.handled.notify_all();
    }
    if (state.generation == generation) {
        state.running = false;
        state.writerThread = 0;
    }
    state.handled.notify_all();
    hold.unlock();
    os::CrashGuard::EndThreadAltStack(altStack, savedStack);
}

// Starts the log's thread when none runs. Called with the queue's lock held; false when no thread
// can be started.
bool StartLogThread(DebugLogState& state) {
    if (state.running) return true;
    const std::uint64_t generation = ++state.generation;
    state.stop = false;
    try {
        // An ended thread was joined, one left behind detached: the handle is free. The file stays
        // loaded under it, whatever the host unloads meanwhile.
        os::ProcessInfo::HoldOwnModule();
        state.thread = std::thread(&LogThread, generation);
    } catch (...) {
        return false;
    }
    state.running = true;
    return true;
}

// Stops the log's thread after it wrote what is queued, waiting up to `waitMs` milliseconds in all. A
// thread that does not end in time (its file system stopped answering) is left behind: it ends when
// the file system answers, and the plug-in's file stays loaded for it.
void StopLogThread(int waitMs) {
    DebugLogState& state = State();
    std::unique_lock<std::mutex> hold(state.queue);
    if (!state.running) return;
    state.stop = true;
    state.wake.notify_all();
    const bool ended =
        state.handled.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return !state.running; });
    if (ended) {
        // It has left its loop: joined, so that none of its code runs once the module may go.
        std::thread thread = std::move(state.thread);
        hold.unlock();
        if (thread.joinable()) thread.join();
        return;
    }
    // Left behind: a later start replaces it, and the lines still queued are dropped and counted.
    os::ProcessInfo::KeepModuleLoaded(reinterpret_cast<const void*>(&LogThread));
    if (state.thread.joinable()) state.thread.detach();
    ++state.generation;
    state.running = false;
    state.writerThread = 0;
    state.dropped.fetch_add(state.queuedLines);
    while (state.first) state.first = std::move(state.first->next);
    state.last = nullptr;
    state.lastHandled = state.lastQueued;
    state.queuedLines = 0;
    state.queuedBytes = 0;
    state.behind = false;
    state.handled.notify_all();
}

// A child made by fork has no log thread: what the parent had queued is the parent's.
void AfterForkInChild() {
    DebugLogState& state = State();
    state.queue.unlock();
    new (&state.wake) std::condition_variable;
    new (&state.handled) std::condition_variable;
    // The parent's thread is not in this process: its handle is forgotten, never joined.
    new (&state.thread) std::thread;
    if (state.running && gDebugWritingThread.load() != 0 && gDebugWritingThread.load() == state.writerThread)
        ReleaseWriting();
    while (state.first) state.first = std::move(state.first->next);
    state.last = nullptr;
    state.queuedLines = 0;
    state.queuedBytes = 0;
    state.lastHandled = state.lastQueued;
    state.running = false;
    state.writerThread = 0;
    state.behind = false;
}

void BeforeFork() {
    State().queue.lock();
}

void AfterForkInParent() {
    State().queue.unlock();
}

// Queues a line for the log's thread and waits for it while the log keeps up. Never throws.
void QueueLine(std::string&& bytes) {
    DebugLogState& state = State();
    std::unique_ptr<DebugLogState::Line> line(new (std::nothrow) DebugLogState::Line);
    if (!line) {
        state.dropped.fetch_add(1);
        return;
    }
    const std::size_t size = bytes.size();
    line->bytes = std::move(bytes);
    static const bool forkHandled = ::pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild) == 0;
    (void)forkHandled;
    std::unique_lock<std::mutex> hold(state.queue);
    if (state.queuedLines >= kMaxQueuedLines || state.queuedBytes + size > kMaxQueuedBytes ||
        !StartLogThread(state)) {
        state.dropped.fetch_add(1);
        return;
    }
    const std::uint64_t number = ++state.lastQueued;
    line->number = number;
    DebugLogState::Line* added = line.get();
    if (state.last) {
        state.last->next = std::move(line);
    } else {
        state.first = std::move(line);
    }
    state.last = added;
    state.queuedLines++;
    state.queuedBytes += size;
    state.wake.notify_one();
    if (state.behind) return;
    const bool done = state.handled.wait_for(hold, std::chrono::milliseconds(gLineWaitMs.load()),
                                             [&] { return state.lastHandled >= number; });
    if (!done) state.behind = true;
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
    // A line the level drops is dropped before anything is made of it.
    if (!DebugLevelWanted(level)) return;
    // Lines that the file layer logs while the log's thread writes are dropped.
    if (tLogThread) return;
    std::string bytes;
    try {
        bytes = BuildLine(level, text);
    } catch (...) {
        // A line that cannot be made is dropped and counted: the log fails no call.
        State().dropped.fetch_add(1);
        return;
    }
    QueueLine(std::move(bytes));
}

void WriteDebugLog(int level, const char16_t* text) {
    if (!DebugLevelWanted(level)) return;
    try {
        WriteDebugLog(level, UniString(text));
    } catch (...) {
        // A line that cannot be made is dropped and counted, as one that cannot be written: the log
        // fails no call.
        CountDroppedDebugLine();
    }
}

void CloseDebugLog() {
    if (!gDebugLogOpen.exchange(false)) return;
    // What is queued goes out while the log answers, within a bound; then the thread ends.
    StopLogThread(gCloseWaitMs.load());
    // The lock is closed only when no thread of the log may still use it.
    bool stopped = false;
    {
        std::lock_guard<std::mutex> hold(State().queue);
        stopped = !State().running;
    }
    if (stopped && ClaimWriting(1000)) {
        State().writersLock.Close();
        State().lockHeldElsewhere.store(false);
        DropWriting();
    }
    // The next start-up looks for its place anew, as a first one does (the file stays loaded).
    try {
        SetDebugLogPlace(UniString(), UniString());
    } catch (...) {
        // The place could not be taken under its lock: the next open tries it first all the same.
    }
}

bool FlushDebugLog(int waitMs) {
    DebugLogState& state = State();
    std::unique_lock<std::mutex> hold(state.queue);
    const std::uint64_t number = state.lastQueued;
    return state.handled.wait_for(hold, std::chrono::milliseconds(waitMs),
                                  [&] { return state.lastHandled >= number || !state.running; });
}

std::uint64_t DebugLogDroppedLines() {
    return State().dropped.load();
}

void CountDroppedDebugLine() noexcept {
    if (gDebugLogOpen.load(std::memory_order_relaxed)) State().dropped.fetch_add(1);
}

void SetDebugLogWaits(int lineWaitMs, int closeWaitMs) {
    gLineWaitMs.store(lineWaitMs);
    gCloseWaitMs.store(closeWaitMs);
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
