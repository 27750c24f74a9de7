#include "files/TempFileRemoval.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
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

// Guarded by RemovalsGuard. Freed when the plug-in file is unloaded, unless a thread left behind keeps
// it loaded (then they last as long as the process).
std::mutex& RemovalsGuard() {
    static os::Lasting<std::mutex> guard;
    return guard.Get();
}
std::vector<stcRemoval>& Removals() {
    static os::Lasting<stcRemovalList> removals;
    return removals.Get().Items;
}

// The files listed by Keep and not yet taken; guarded by RemovalsGuard.
std::vector<UniString>& Kept() {
    static os::Lasting<std::vector<UniString>> kept;
    return kept.Get();
}

// The removing thread: only system calls on what it owns. Never throws.
void RemoveNativeFiles(std::vector<std::string> natives, std::shared_ptr<std::atomic<bool>> ended) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    sigaddset(&blocked, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    stack_t savedStack{};
    void* altStack = os::CrashGuard::BeginThreadAltStack(&savedStack);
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
    os::CrashGuard::EndThreadAltStack(altStack, savedStack);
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

}  // namespace

bool TempFileRemoval::RemoveAside(const std::vector<UniString>& paths) {
    std::vector<std::string> natives;
    for (const UniString& path : paths) {
        if (path.Length == 0) continue;
        XFileSpec file;
        if (!file.SetPath(path)) continue;
        const UniString access = XFSAccessPath(file, true);
        std::string native;
        if (access.Length > 0 && os::Volumes::ToNative(access.ToWideString().Units(), &native)) {
            natives.push_back(std::move(native));
        }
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
    std::lock_guard<std::mutex> hold(RemovalsGuard());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto& removals = Removals();
    for (;;) {
        JoinEnded();
        if (removals.empty() || std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (removals.empty()) return;
    // Held by their file system: left behind, with their code kept.
    os::ProcessInfo::KeepModuleLoaded(reinterpret_cast<const void*>(&RemoveNativeFiles));
    for (stcRemoval& removal : removals) removal.Thread.detach();
    removals.clear();
}

void TempFileRemoval::Keep(const UniString& path) {
    std::lock_guard<std::mutex> hold(RemovalsGuard());
    Kept().push_back(path);
}

std::vector<UniString> TempFileRemoval::TakeKept() {
    std::lock_guard<std::mutex> hold(RemovalsGuard());
    std::vector<UniString> taken;
    taken.swap(Kept());
    return taken;
}
