#pragma once

#include <signal.h>

namespace os {

// Holds back, on the calling thread while it lives, a signal that a write raises in place of failing
// on a thread whose signals are the host's: SIGXFSZ (a write past the process's file-size limit) or
// SIGPIPE (a write to a peer gone). The write then fails with its error (EFBIG, EPIPE), which the
// caller reports; the signal is ours, not the host's, so neither its default action (which ends the
// process) nor a handler of the host's (a crash reporter's, say) sees it. A signal of that number that
// the writes raised meanwhile is taken away before the thread's mask is put back; one that was already
// pending before stays for its owner. errno is kept. Any thread; one object per scope of writes.
class WriteSignalHold {
public:
    explicit WriteSignalHold(int signal = SIGXFSZ) noexcept;
    ~WriteSignalHold();
    WriteSignalHold(const WriteSignalHold&) = delete;
    WriteSignalHold& operator=(const WriteSignalHold&) = delete;

private:
    int signal_;
    sigset_t old_;
    bool held_ = false;
    bool wasPending_ = false;
};

}  // namespace os
