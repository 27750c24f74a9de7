#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "os/Thread.h"
#include "os/RecordedMutex.h"

namespace os {

// A queue of periodic timers served by one thread of its own, which runs every call-back in turn.
// Deadlines are kept on a monotonic clock. Create and Delete may be called from any thread and
// from a call-back; Shutdown from any thread except the queue's own.
class TimerQueue {
public:
    using Callback = std::function<void()>;
    using TimerId = std::uint64_t;

    // How long Delete and Shutdown wait for a call-back that is running.
    static constexpr int kCallbackWaitLimitMs = 30000;
    // How long the idle thread sleeps before it looks again (creation wakes it at once).
    static constexpr int kIdleSleepMs = 60000;

    // Starts the queue's thread; callbackWaitLimitMs bounds the waits of Delete and Shutdown.
    // Throws os::Exception when the system refuses the thread.
    explicit TimerQueue(int callbackWaitLimitMs = kCallbackWaitLimitMs);
    // Shutdown.
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // A timer that first fires after dueMs and then every periodMs (0: once). Returns its id.
    // Throws os::Exception after Shutdown.
    TimerId Create(std::uint32_t dueMs, std::uint32_t periodMs, Callback callback);
    // Removes a timer; it will not fire again. When its call-back is running on the queue's thread
    // and the caller is another thread, waits until the call-back has returned (at most
    // the queue's limit; false when that limit passed). From a call-back it never waits.
    // Unknown ids are ignored.
    bool Delete(TimerId id);
    // Drops every timer, lets a running call-back finish (waiting at most the queue's limit)
    // and ends the thread. Later Creates throw. False when the call-back did not return within the
    // limit; the queue must then be left allocated, since its thread still uses it.
    bool Shutdown();
    // True when called on the queue's thread (inside a call-back).
    bool OnQueueThread() const noexcept { return thread_.IsCurrent(); }
    // False in a child process forked after the queue was made: its thread is not there, and no
    // call-back of it runs. Shutdown returns at once there.
    bool InThisProcess() const noexcept { return thread_.InThisProcess(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        Clock::time_point due;
        std::chrono::milliseconds period;
        std::shared_ptr<Callback> callback;
    };

    void Run();

    const int callbackWaitLimitMs_;
    os::Mutex mutex_;
    std::condition_variable_any changed_;
    std::map<TimerId, Entry> timers_;
    std::set<std::pair<Clock::time_point, TimerId>> deadlines_;
    TimerId nextId_ = 1;
    TimerId running_ = 0;  // the timer whose call-back runs now, 0 for none
    bool stopping_ = false;
    bool stopped_ = false;
    Thread thread_;  // last: joined before the fields above go
};

}  // namespace os
