/*
 * Takes a flock by trying it without blocking again and again until it is granted, refused or a
 * steady-clock deadline passes.
 */
#include "os/FlockWait.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace os {

bool FlockWithin(int fd, bool shared, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;
        // With timeoutMs 0 the deadline has already passed here, so no pause follows the first
        // refusal.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // flock has no time-out of its own: short pauses, growing to 10 ms.
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
}

}  // namespace os
