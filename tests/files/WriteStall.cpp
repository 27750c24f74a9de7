/*
 * Replaces write(2) in the test program so that writes to files whose resolved path ends in a
 * given text block until released. StallWrites arms the match and resets the count. Each matching
 * write counts itself and waits on the shared condition variable, WaitForStalledWrite waits for
 * that count, and ReleaseWrites wakes every waiter.
 */
#include "WriteStall.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

std::atomic<bool> gArmed{false};
std::mutex gLock;
std::condition_variable gChanged;
std::string gNameEnd;
bool gStalling = false;
int gStalled = 0;

// Resolves the descriptor through /proc/self/fd; a descriptor with no readable link never matches.
bool Matches(int fd) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long length = ::syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
    if (length <= 0) return false;
    const std::string name(path, static_cast<std::size_t>(length));
    std::lock_guard<std::mutex> hold(gLock);
    return gStalling && name.size() >= gNameEnd.size() &&
           name.compare(name.size() - gNameEnd.size(), gNameEnd.size(), gNameEnd) == 0;
}

}  // namespace

void StallWrites(const std::string& nameEnd) {
    std::lock_guard<std::mutex> hold(gLock);
    gNameEnd = nameEnd;
    gStalling = true;
    gStalled = 0;
    gArmed.store(true);
}

void ReleaseWrites() {
    std::lock_guard<std::mutex> hold(gLock);
    gStalling = false;
    gArmed.store(false);
    gChanged.notify_all();
}

bool WaitForStalledWrite(int waitMs) {
    std::unique_lock<std::mutex> hold(gLock);
    return gChanged.wait_for(hold, std::chrono::milliseconds(waitMs), [] { return gStalled > 0; });
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const Write next = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
    // The atomic flag is checked first, so unarmed writes take no lock and resolve no path.
    if (gArmed.load() && Matches(fd)) {
        std::unique_lock<std::mutex> hold(gLock);
        ++gStalled;
        gChanged.notify_all();
        // The predicate also lets a write through at once if ReleaseWrites ran between the match
        // and taking the lock.
        gChanged.wait(hold, [] { return !gStalling; });
    }
    return next(fd, data, size);
}
