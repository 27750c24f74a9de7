#pragma once

namespace os {

// Takes an exclusive advisory lock (flock) on the open file fd, waiting up to timeoutMs for another
// holder to give it back (0: one try). False when the time ran out (errno EWOULDBLOCK) or the system
// refused (its errno). Blocks the calling thread in short pauses; any thread.
bool FlockExclusiveWithin(int fd, int timeoutMs);

}  // namespace os
