/*
 * Blocks one signal on the calling thread for the object's lifetime. The constructor records the
 * prior mask and whether the signal was already pending. The destructor takes an instance that
 * arrived during the hold only when none was pending before, and then restores the mask. Both ends
 * keep errno.
 */
#include "os/WriteSignalHold.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace os {

namespace {

sigset_t Only(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    return set;
}

bool Pending(int signal) {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
}

}  // namespace

WriteSignalHold::WriteSignalHold(int signal) noexcept : signal_(signal) {
    const int saved = errno;
    const sigset_t set = Only(signal_);
    // If blocking fails, held_ stays false, wasPending_ is never computed and the destructor does
    // nothing.
    held_ = pthread_sigmask(SIG_BLOCK, &set, &old_) == 0;
    wasPending_ = held_ && Pending(signal_);
    errno = saved;
}

WriteSignalHold::~WriteSignalHold() {
    if (!held_) return;
    const int saved = errno;
    if (!wasPending_ && Pending(signal_)) {
        const sigset_t set = Only(signal_);
        const timespec zero{0, 0};
        // A zero timeout makes sigtimedwait poll: it takes one pending instance or fails at once;
        // only EINTR retries.
        while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
}

}  // namespace os
