/*
 * Wraps a non-blocking eventfd whose counter is nonzero while signalled; one read takes the whole
 * count and resets it, which makes the event auto-reset.
 */
#include "os/WakeEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "os/Exception.h"

namespace os {

WakeEvent::WakeEvent() {
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) throw Exception(std::string("Could not create an event: ") + std::strerror(errno));
}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) close(fd_);
}

void WakeEvent::Set() {
    std::uint64_t one = 1;
    // A full counter already means signalled, so a failed write loses nothing.
    (void)!write(fd_, &one, sizeof one);
}

bool WakeEvent::TryConsume() {
    std::uint64_t value = 0;
    // A read on a zero counter fails with EAGAIN, so only a call that found a signal returns true.
    return read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

bool WakeEvent::Wait(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (TryConsume()) return true;
        // Recomputed each pass, so retries after EINTR, or after another thread took the signal
        // first, never extend the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
}

}  // namespace os
