#include "os/ProcessLock.h"

#include <cerrno>
#include <chrono>
#include <ctime>

#include "os/CrashGuard.h"
#include "os/Exception.h"

namespace os {

namespace {

// The longest single sleep inside a timed wait. The deadline is kept on the monotonic clock; the
// system's timed lock only takes a wall-clock deadline, so the wait is cut into short slices and a
// change of the wall clock can stretch one slice at most.
constexpr int kSliceMs = 100;

// Gives back a lock that a guarded call abandoned by a fault held.
void ReleaseAfterFault(void* lock) {
    static_cast<ProcessLock*>(lock)->Release();
}

timespec WallClockIn(int ms) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

}  // namespace

ProcessLock::ProcessLock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    int rc = pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) throw Exception("Could not create a lock.");
}

ProcessLock::~ProcessLock() {
    pthread_mutex_destroy(&mutex_);
}

ProcessLock::WaitResult ProcessLock::Settle(int rc) {
    switch (rc) {
        case 0:
            owner_.store(pthread_self(), std::memory_order_relaxed);
            CrashGuard::Hold(&ReleaseAfterFault, this);
            return WaitResult::Signalled;
        case EOWNERDEAD:
            // The previous owner ended while holding it: mark it usable again and own it.
            pthread_mutex_consistent(&mutex_);
            owner_.store(pthread_self(), std::memory_order_relaxed);
            CrashGuard::Hold(&ReleaseAfterFault, this);
            return WaitResult::Abandoned;
        case EBUSY:
        case ETIMEDOUT:
            return WaitResult::TimedOut;
        default:
            return WaitResult::Failed;
    }
}

ProcessLock::WaitResult ProcessLock::Wait(int timeoutMs) {
    WaitResult result = Settle(pthread_mutex_trylock(&mutex_));
    if (result != WaitResult::TimedOut || timeoutMs <= 0) return result;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return WaitResult::TimedOut;
        timespec until = WallClockIn(static_cast<int>(left < kSliceMs ? left : kSliceMs));
        result = Settle(pthread_mutex_timedlock(&mutex_, &until));
        if (result != WaitResult::TimedOut) return result;
    }
}

bool ProcessLock::Release() {
    // Only the holder may release; any other thread is refused before the system sees the call.
    if (!pthread_equal(owner_.load(std::memory_order_relaxed), pthread_self())) return false;
    owner_.store(pthread_t{}, std::memory_order_relaxed);
    CrashGuard::Drop(&ReleaseAfterFault, this);
    return pthread_mutex_unlock(&mutex_) == 0;
}

}  // namespace os
