#include "os/WriteSignalHold.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace os {

namespace {

sigset_t FileSizeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXFSZ);
    return set;
}

bool Pending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

}  // namespace

WriteSignalHold::WriteSignalHold() noexcept {
    struct sigaction action {};
    if (sigaction(SIGXFSZ, nullptr, &action) != 0 || (action.sa_flags & SA_SIGINFO) != 0 ||
        action.sa_handler != SIG_DFL)
        return;
    const sigset_t set = FileSizeSignal();
    held_ = pthread_sigmask(SIG_BLOCK, &set, &old_) == 0;
    wasPending_ = Pending();
}

WriteSignalHold::~WriteSignalHold() {
    if (!held_) return;
    const int saved = errno;
    if (!wasPending_ && Pending()) {
        const sigset_t set = FileSizeSignal();
        const timespec zero{0, 0};
        while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
}

}  // namespace os
