#include "files/TempFileRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"
#include "os/CheckedPath.h"
#include "os/CrashGuard.h"
#include "os/Lasting.h"
#include "os/ProcessInfo.h"
#include "os/Volumes.h"

namespace {

struct stcRemoval {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Ended;
};

// The removals started and not yet joined. One still running when the list goes (the process ends
// without a shutdown) is let go of, never waited for.
struct stcRemovalList {
    std::vector<stcRemoval> Items;
    ~stcRemovalList() {
        for (stcRemoval& removal : Items)
            if (removal.Thread.joinable()) removal.Thread.detach();
    }
};

void LockForFork();
void UnlockAfterFork();
void ForgetThreadsInChild();

// Guarded by RemovalsGuard. Freed when the plug-in file is unloaded, unless a thread left behind keeps
// it loaded (then they last as long as the process).
std::mutex& RemovalsGuard() {
    static os::Lasting<std::mutex> guard;
    // A forked child gets the guard free and no thread it does not have (ForgetThreadsInChild).
    static const bool forkHandled = ::pthread_atfork(&LockForFork, &UnlockAfterFork, &ForgetThreadsInChild) == 0;
    (void)forkHandled;
    return guard.Get();
}
std::vector<stcRemoval>& Removals() {
    static os::Lasting<stcRemovalList> removals;
    return removals.Get().Items;
}

// What a removing thread sets up first and undoes last: SIGPIPE and SIGXFSZ blocked, the crash
// guard's stack of its own.
struct stcRemovingThread {
    stack_t SavedStack{};
    void* AltStack = nullptr;
    stcRemovingThread() {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGPIPE);
        sigaddset(&blocked, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        AltStack = os::CrashGuard::BeginThreadAltStack(&SavedStack);
    }
    ~stcRemovingThread() { os::CrashGuard::EndThreadAltStack(AltStack, SavedStack); }
    stcRemovingThread(const stcRemovingThread&) = delete;
    stcRemovingThread& operator=(const stcRemovingThread&) = delete;
};

// The send folders: those that something holds, the folder held for a caller, the export folders
// to sweep and the sweeping thread. Guarded by RemovalsGuard.
struct stcSendFolders {
    std::vector<std::string> Live;
    std::shared_ptr<TempSendFolder> Held;
    std::vector<std::string> ExportFolders;
    std::thread Sweeper;
    bool Running = false;
    bool Wanted = false;
    // After the shutdown's ReleaseAll, until the next Reserve: no sweep starts.
    bool Closed = false;
    unsigned long long Counter = 0;
    std::string Token;
    ~stcSendFolders() {
        if (Sweeper.joinable()) Sweeper.detach();
        // The plug-in file goes without a shutdown: the folder held goes while every member is still
        // whole, and starts no sweep.
        Closed = true;
        Held.reset();
    }
};

stcSendFolders& SendFolders() {
    static os::Lasting<stcSendFolders> folders;
    return folders.Get();
}

// Around a fork: the guard is taken, so that the child's copy of what it guards is whole.
void LockForFork() { RemovalsGuard().lock(); }
void UnlockAfterFork() { RemovalsGuard().unlock(); }

// In a forked child, only the forking thread runs: the removals and the sweep under way are the
// parent's (they go on there), their handles are let go of unjoined, and the child's next sweep starts
// a thread of its own, for its own send folders only (their names hold its process).
void ForgetThreadsInChild() {
    stcSendFolders& folders = SendFolders();
    ::new (static_cast<void*>(&folders.Sweeper)) std::thread();
    folders.Running = false;
    for (stcRemoval& removal : Removals()) ::new (static_cast<void*>(&removal.Thread)) std::thread();
    Removals().clear();
    RemovalsGuard().unlock();
}

// The export folders remembered for the sweeps: the last few distinct ones.
constexpr std::size_t kExportFoldersKept = 8;

// The beginning of every send folder's name of this process: "send-<process>-<token>-". The token
// tells apart processes of the same number (another system's, sharing the folder). With the guard held.
std::string SendFolderPrefix(stcSendFolders& folders) {
    if (folders.Token.empty()) {
        unsigned value = 0;
        try {
            std::random_device device;
            value = device();
        } catch (...) {
            value = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        static const char kHex[] = "0123456789abcdef";
        for (int i = 0; i < 8; ++i) folders.Token.push_back(kHex[(value >> (i * 4)) & 0xF]);
    }
    return "send-" + std::to_string(::getpid()) + "-" + folders.Token + "-";
}

// Removes one send folder (the files in it, then the folder) of the open export folder. Never throws.
void RemoveSendFolder(int exportFolder, const std::string& name) {
    const int folder = ::openat(exportFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        ::close(folder);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view file(entry->d_name);
        if (file == "." || file == "..") continue;
        ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
    ::unlinkat(exportFolder, name.c_str(), AT_REMOVEDIR);
}

// Removes the process's send folders of one export folder that nothing holds. Never throws.
void SweepExportFolder(const std::string& native, const std::string& prefix) {
    try {
        const int exportFolder = os::CheckedPath::Open(native, true, O_RDONLY | O_DIRECTORY);
        if (exportFolder < 0) return;
        std::vector<std::string> names;
        const int listed = ::openat(exportFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed)) {
            while (const dirent* entry = ::readdir(listing)) {
                const std::string_view name(entry->d_name);
                if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
                    names.emplace_back(name);
            }
            ::closedir(listing);
        } else if (listed >= 0) {
            ::close(listed);
        }
        for (const std::string& name : names) {
            {
                // A name is never given twice: one that nothing holds now is held by no one later.
                std::lock_guard<std::mutex> hold(RemovalsGuard());
                const auto& live = SendFolders().Live;
                if (std::find(live.begin(), live.end(), name) != live.end()) continue;
            }
            RemoveSendFolder(exportFolder, name);
        }
        ::close(exportFolder);
    } catch (...) {
        // Memory ran out: what is left goes at a later sweep.
    }
}

// The sweeping thread: passes while a sweep is wanted. Only system calls on what it owns.
void SweepSendFolders() {
    const stcRemovingThread thread;
    for (;;) {
        std::vector<std::string> exportFolders;
        std::string prefix;
        {
            std::lock_guard<std::mutex> hold(RemovalsGuard());
            stcSendFolders& folders = SendFolders();
            bool ready = folders.Wanted;
            if (ready) {
                try {
                    exportFolders = folders.ExportFolders;
                    prefix = SendFolderPrefix(folders);
                } catch (...) {
                    ready = false;
                }
            }
            if (!ready) {
                // Ends here: the next wish starts a new thread (which joins this one).
                folders.Running = false;
                break;
            }
            folders.Wanted = false;
        }
        for (const std::string& exportFolder : exportFolders) SweepExportFolder(exportFolder, prefix);
    }
}

// Asks for a sweep: one more pass of the thread that runs, or a new thread. With the guard held;
// never throws (a thread that cannot start leaves the wish for the next one).
void WantSweep(stcSendFolders& folders) noexcept {
    folders.Wanted = true;
    if (folders.Running || folders.Closed || folders.ExportFolders.empty()) return;
    try {
        // The thread before has given up the guard for good: the join waits for its return only.
        if (folders.Sweeper.joinable()) folders.Sweeper.join();
        os::ProcessInfo::HoldOwnModule();
        folders.Sweeper = std::thread(&SweepSendFolders);
        folders.Running = true;
    } catch (...) {
    }
}

// The removing thread: only system calls on what it owns. Never throws.
void RemoveNativeFiles(std::vector<std::string> natives, std::shared_ptr<std::atomic<bool>> ended) {
    {
        const stcRemovingThread thread;
        for (const std::string& native : natives) {
            // A file whose removal cannot be made for want of memory is left, as one that fails.
            try {
                std::string name;
                const int folder = os::CheckedPath::OpenFolderOf(native, true, &name);
                if (folder < 0) continue;
                ::unlinkat(folder, name.c_str(), 0);
                ::close(folder);
            } catch (...) {
            }
        }
    }
    ended->store(true);
}

// Joins the removals that have ended (they have nothing left to do but return). With the guard held.
void JoinEnded() {
    auto& removals = Removals();
    for (auto at = removals.begin(); at != removals.end();) {
        if (at->Ended->load()) {
            if (at->Thread.joinable()) at->Thread.join();
            at = removals.erase(at);
        } else {
            ++at;
        }
    }
}

// The native path of a path as the attachment entries give it, without a file call; empty when it has
// none.
std::string NativePath(const UniString& path) {
    if (path.Length == 0) return std::string();
    XFileSpec file;
    if (!file.SetPath(path)) return std::string();
    const UniString access = XFSAccessPath(file, true);
    std::string native;
    if (access.Length == 0 || !os::Volumes::ToNative(access.ToWideString().Units(), &native)) return std::string();
    return native;
}

}  // namespace

bool TempFileRemoval::RemoveAside(const std::vector<UniString>& paths) {
    std::vector<std::string> natives;
    for (const UniString& path : paths) {
        std::string native = NativePath(path);
        if (!native.empty()) natives.push_back(std::move(native));
    }
    std::lock_guard<std::mutex> hold(RemovalsGuard());
    JoinEnded();
    if (natives.empty()) return true;
    try {
        Removals().reserve(Removals().size() + 1);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        // The file stays loaded under the removal, whatever the host unloads meanwhile.
        os::ProcessInfo::HoldOwnModule();
        std::thread thread(&RemoveNativeFiles, std::move(natives), ended);
        Removals().push_back(stcRemoval{std::move(thread), std::move(ended)});
    } catch (...) {
        return false;
    }
    return true;
}

void TempFileRemoval::Settle(int waitMs) {
    std::unique_lock<std::mutex> hold(RemovalsGuard());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto& removals = Removals();
    for (;;) {
        JoinEnded();
        if (removals.empty() || std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stcSendFolders& folders = SendFolders();
    if (folders.Wanted && !folders.Running) WantSweep(folders);
    for (;;) {
        if (!folders.Running || std::chrono::steady_clock::now() >= end) break;
        // The sweep takes the guard between its folders.
        hold.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        hold.lock();
    }
    if (!folders.Running && folders.Sweeper.joinable()) folders.Sweeper.join();
    if (removals.empty() && !folders.Running) return;
    // Held by their file system: left behind, with their code kept.
    os::ProcessInfo::KeepModuleLoaded(reinterpret_cast<const void*>(&RemoveNativeFiles));
    for (stcRemoval& removal : removals) removal.Thread.detach();
    removals.clear();
    if (folders.Running && folders.Sweeper.joinable()) folders.Sweeper.detach();
}

std::shared_ptr<TempSendFolder> TempSendFolder::Reserve() {
    std::lock_guard<std::mutex> hold(RemovalsGuard());
    stcSendFolders& folders = SendFolders();
    folders.Closed = false;
    std::string key = SendFolderPrefix(folders) + std::to_string(++folders.Counter);
    folders.Live.reserve(folders.Live.size() + 1);
    auto folder = std::make_shared<TempSendFolder>(UniString(key.c_str()), key);
    folders.Live.push_back(std::move(key));
    return folder;
}

TempSendFolder::TempSendFolder(UniString name, std::string key) : Name_(std::move(name)), Key_(std::move(key)) {}

TempSendFolder::~TempSendFolder() {
    std::lock_guard<std::mutex> hold(RemovalsGuard());
    stcSendFolders& folders = SendFolders();
    auto& live = folders.Live;
    const auto at = std::find(live.begin(), live.end(), Key_);
    if (at != live.end()) live.erase(at);
    WantSweep(folders);
}

void TempSendFolder::NoteExportFolder(const UniString& path) {
    const std::string native = NativePath(path);
    if (native.empty()) return;
    std::lock_guard<std::mutex> hold(RemovalsGuard());
    auto& exportFolders = SendFolders().ExportFolders;
    const auto at = std::find(exportFolders.begin(), exportFolders.end(), native);
    if (at == exportFolders.end()) {
        exportFolders.push_back(native);
        if (exportFolders.size() > kExportFoldersKept) exportFolders.erase(exportFolders.begin());
    }
}

void TempSendFolder::Hold(std::shared_ptr<TempSendFolder> folder) noexcept {
    {
        std::lock_guard<std::mutex> hold(RemovalsGuard());
        folder.swap(SendFolders().Held);
    }
    // The one held before is let go of outside the guard: it takes it.
    folder.reset();
}

void TempSendFolder::ReleaseHeld() noexcept { Hold(nullptr); }

void TempSendFolder::ReleaseAll() noexcept {
    ReleaseHeld();
    std::lock_guard<std::mutex> hold(RemovalsGuard());
    stcSendFolders& folders = SendFolders();
    folders.Live.clear();
    WantSweep(folders);
    folders.Closed = true;
}

std::size_t TempSendFolder::LiveCount() {
    std::lock_guard<std::mutex> hold(RemovalsGuard());
    return SendFolders().Live.size();
}
