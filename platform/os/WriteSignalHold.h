#pragma once

#include <signal.h>

namespace os {

// Holds SIGXFSZ back on the calling thread while it lives, so that a write past the process's
// file-size limit fails with EFBIG (an error the caller reports) instead of ending the process on a
// thread whose signals are the host's. A SIGXFSZ that the writes raised meanwhile is taken away
// before the thread's mask is put back; one that was already pending before stays for its owner.
// Where the process has a handler of its own for SIGXFSZ (or ignores it), nothing is held: the
// handler runs as its owner chose and the write fails with EFBIG all the same.
// Any thread; one object per scope of writes.
class WriteSignalHold {
public:
    WriteSignalHold() noexcept;
    ~WriteSignalHold();
    WriteSignalHold(const WriteSignalHold&) = delete;
    WriteSignalHold& operator=(const WriteSignalHold&) = delete;

private:
    sigset_t old_;
    bool held_ = false;
    bool wasPending_ = false;
};

}  // namespace os
