#pragma once

#include <mutex>

#include "os/CrashGuard.h"

namespace os {

// A standard mutex that records every hold in the crash guard's ledger (CrashGuard::Hold), so that a
// fault in a guarded call that holds it gives it back instead of leaving it locked for good. Each
// level of a recursive mutex is one entry. Used like the mutex it wraps (std::lock_guard,
// std::unique_lock, std::condition_variable_any); the same threads may use it.
template <class Mutex>
class RecordedMutex {
public:
    RecordedMutex() = default;
    RecordedMutex(const RecordedMutex&) = delete;
    RecordedMutex& operator=(const RecordedMutex&) = delete;

    void lock() {
        mutex_.lock();
        CrashGuard::Hold(&ReleaseAfterFault, this);
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        CrashGuard::Hold(&ReleaseAfterFault, this);
        return true;
    }
    void unlock() {
        CrashGuard::Drop(&ReleaseAfterFault, this);
        mutex_.unlock();
    }

private:
    static void ReleaseAfterFault(void* self) { static_cast<RecordedMutex*>(self)->mutex_.unlock(); }

    Mutex mutex_;
};

using Mutex = RecordedMutex<std::mutex>;
using RecursiveMutex = RecordedMutex<std::recursive_mutex>;

}  // namespace os
