#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "os/RecordedMutex.h"

namespace os {
class TimerQueue;
}

class clsTimer;

// What a timer calls when it fires: a function that receives the timer and the data given with it.
using TimerProc = void (*)(clsTimer* timer, void* data);

// A timer's call-back: the function and its data. Equal when both are equal.
struct stcTimerCallback {
    TimerProc Proc = nullptr;
    void* Data = nullptr;

    bool operator==(const stcTimerCallback&) const = default;
    explicit operator bool() const noexcept { return Proc != nullptr; }
};

// A periodic timer whose call-back runs on the thread of the one process-wide timer queue, not on
// the thread that set it up. It is armed while its interval is not 0, it is enabled and it has a
// call-back; every effective change starts the countdown again from a full interval, and a setter
// given the value already held changes nothing.
// The setters may be called by the owner's thread and by the timer's own call-back; they are
// serialised. Destroying the timer waits for every call-back of it that is running (also one that
// disarmed its own timer first), unless the destructor runs inside that call-back; a call-back due
// once the destruction began does not start.
class clsTimer {
public:
    static constexpr std::int32_t kDefaultIntervalMs = 1000;

    // Makes the process-wide queue when there is none. Throws os::Exception when it cannot.
    clsTimer();
    ~clsTimer();
    clsTimer(const clsTimer&) = delete;
    clsTimer& operator=(const clsTimer&) = delete;

    // Due time of the first firing and period of the following ones, in milliseconds.
    // Throws os::Exception when the timer cannot be armed.
    void SetInterval(std::int32_t milliseconds);
    // Throws os::Exception when the timer cannot be armed.
    void SetEnabled(bool enabled);
    // Throws os::Exception when the timer cannot be armed.
    void SetCallback(TimerProc proc, void* data);

    std::int32_t GetInterval() const;
    bool GetEnabled() const;
    // True while a queue timer is armed for this timer.
    bool IsArmed() const;

    // Removes the armed queue timer (waiting for its running call-back, unless called from it) and
    // arms a new one when interval, enabled flag and call-back all say so. Every setter ends with
    // it. Throws os::Exception when the queue refuses the new timer.
    void Rearm();
    // The function the queue calls; context is the timer. The fired flag is not used.
    static void QueueTimerProc(void* context, bool fired);
    // Calls the call-back with this timer.
    void Fire();

private:
    mutable os::Mutex Lock;
    std::shared_ptr<os::TimerQueue> Queue;  // the queue that holds QueueTimer
    std::uint64_t QueueTimer = 0;           // 0 when none is armed
    std::int32_t Interval = kDefaultIntervalMs;
    bool Enabled = false;
    stcTimerCallback Callback;
    // The call-backs running now, kept apart from the timer so that a call-back that destroyed its
    // own timer can still count itself out.
    std::shared_ptr<struct stcTimerFirings> Firings;
};

// Shuts the process-wide timer queue down at the plug-in's shutdown, after every timer's owner has
// been freed: drops its timers, lets a running call-back finish and ends its thread. A timer armed
// afterwards makes a new queue. Any thread except the queue's own.
void DeleteTimerQueueOnExit();
