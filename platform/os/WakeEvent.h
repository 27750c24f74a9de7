#pragma once

namespace os {

// An auto-reset event: Set leaves it signalled until one wait consumes the signal. Its descriptor
// can be watched together with other descriptors (the dispatcher's wait does so); a watcher that
// finds it readable calls TryConsume. Set, Wait and TryConsume may be called from any thread.
class WakeEvent {
public:
    // Throws os::Exception when the system refuses the descriptor.
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Signals the event; several signals before a wait count as one.
    void Set();
    // Takes the signal when it is set; true when this call took it.
    bool TryConsume();
    // Waits at most timeoutMs milliseconds (negative counts as 0) for the signal and takes it.
    // True when taken, false on time-out.
    bool Wait(int timeoutMs);
    // The descriptor that becomes readable while the event is signalled.
    int Fd() const noexcept { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace os
