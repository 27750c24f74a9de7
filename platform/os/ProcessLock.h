#pragma once

#include <pthread.h>
#include <atomic>

namespace os {

// A lock private to this process whose owner is a thread. A thread that ends while holding it
// leaves it abandoned; the next thread to take it owns it like a normal lock and is told so.
// There is no wait without a limit. Any thread may use it; only the owner may release it. Every hold
// is recorded in the crash guard's ledger, so a fault in a guarded call gives the lock back.
class ProcessLock {
public:
    // The outcomes of taking the lock, numbered like the system's wait results so that a caller
    // can print an unexpected one.
    enum class WaitResult : unsigned {
        Signalled = 0x00000000,  // taken
        Abandoned = 0x00000080,  // taken; its previous owner ended while holding it
        TimedOut = 0x00000102,   // not taken within the limit
        Failed = 0xFFFFFFFF,     // not taken: the calling thread already holds it, or a system error
    };

    // Throws os::Exception when the system refuses the lock.
    ProcessLock();
    ~ProcessLock();
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    // Takes the lock, waiting at most timeoutMs milliseconds (0 tries once without waiting; a
    // negative limit counts as 0). Measured on a monotonic clock.
    WaitResult Wait(int timeoutMs);
    // Wait(0).
    WaitResult TryLock() { return Wait(0); }
    // Releases a lock held by the calling thread; false when the caller does not hold it.
    bool Release();

    // Signalled and Abandoned both mean the lock is now held by the caller.
    static bool Taken(WaitResult result) noexcept {
        return result == WaitResult::Signalled || result == WaitResult::Abandoned;
    }

private:
    WaitResult Settle(int rc);

    pthread_mutex_t mutex_;
    std::atomic<pthread_t> owner_{};  // the holder; stale after its thread ended holding it
};

}  // namespace os
