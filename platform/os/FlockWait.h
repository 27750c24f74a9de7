#pragma once

namespace os {

// Takes an advisory lock (flock) on the open file fd, exclusive or shared, waiting up to timeoutMs for
// a holder of a conflicting lock to give it back (0: one try). False when the time ran out (errno
// EWOULDBLOCK) or the system refused (its errno). Blocks the calling thread in short pauses; any
// thread.
bool FlockWithin(int fd, bool shared, int timeoutMs);

// FlockWithin for an exclusive lock.
inline bool FlockExclusiveWithin(int fd, int timeoutMs) {
    return FlockWithin(fd, false, timeoutMs);
}

}  // namespace os
