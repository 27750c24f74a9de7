#include "protocol/clsTimer.h"

#include <pthread.h>

#include <condition_variable>
#include <exception>
#include <vector>

#include "files/ShutdownHooks.h"
#include "os/Lasting.h"
#include "os/RecordedMutex.h"
#include "os/TimerQueue.h"

namespace {

// Lasting: a worker left behind makes and drops timers while the process's exit runs.
os::Mutex gTimerQueueLock;
os::Lasting<std::shared_ptr<os::TimerQueue>> gTimerQueueHeld;
std::shared_ptr<os::TimerQueue>& gTimerQueue = gTimerQueueHeld.Get();  // guarded by gTimerQueueLock

// The process-wide queue, made when there is none. Throws os::Exception when it cannot be made.
// Keeps the copy of a queue made by fork as it is, for good: its thread stayed in the parent, and its
// lock and its condition still count that thread as waiting, so that freeing them would wait for ever.
void KeepForkedCopy(std::shared_ptr<os::TimerQueue>&& queue) {
    static auto* forkedCopies = new std::vector<std::shared_ptr<os::TimerQueue>>;
    forkedCopies->push_back(std::move(queue));
}

std::shared_ptr<os::TimerQueue> AcquireTimerQueue() {
    std::lock_guard<os::Mutex> lock(gTimerQueueLock);
    if (gTimerQueue && !gTimerQueue->InThisProcess()) {
        // A forked copy of the process: the queue's thread stayed in the parent. A queue of this
        // process's own is made.
        KeepForkedCopy(std::move(gTimerQueue));
        gTimerQueue.reset();
    }
    if (!gTimerQueue) {
        gTimerQueue = std::make_shared<os::TimerQueue>();
        // The plug-in's shutdown deletes the queue once every timer's owner has gone.
        RegisterShutdownStep(ssTimerQueue, &DeleteTimerQueueOnExit);
    }
    return gTimerQueue;
}

}  // namespace

// The call-backs of one timer that run now, and the threads they run on.
struct stcTimerFirings {
    std::mutex Guard;
    std::condition_variable Ended;
    std::vector<pthread_t> Running;
    bool Closed = false;  // the timer is being destroyed: no call-back starts
};

clsTimer::clsTimer() : Firings(std::make_shared<stcTimerFirings>()) {
    Firings->Running.reserve(2);  // one queue thread runs the call-backs: a firing never allocates
    AcquireTimerQueue();
}

clsTimer::~clsTimer() {
    {
        std::lock_guard<os::Mutex> lock(Lock);
        Enabled = false;
    }
    {
        std::lock_guard<std::mutex> hold(Firings->Guard);
        Firings->Closed = true;
    }
    Rearm();  // disarms only, so it does not throw
    // A call-back that disarmed its own timer is no longer the queue's to wait for: it is waited for
    // here, on whatever thread destroys the timer (except its own, which is inside it).
    std::unique_lock<std::mutex> hold(Firings->Guard);
    Firings->Ended.wait(hold, [&] {
        for (const pthread_t thread : Firings->Running)
            if (!pthread_equal(thread, pthread_self())) return false;
        return true;
    });
}

void clsTimer::SetInterval(std::int32_t milliseconds) {
    {
        std::lock_guard<os::Mutex> lock(Lock);
        if (milliseconds == Interval) return;
        Interval = milliseconds;
    }
    Rearm();
}

void clsTimer::SetEnabled(bool enabled) {
    {
        std::lock_guard<os::Mutex> lock(Lock);
        if (enabled == Enabled) return;
        Enabled = enabled;
    }
    Rearm();
}

void clsTimer::SetCallback(TimerProc proc, void* data) {
    {
        std::lock_guard<os::Mutex> lock(Lock);
        stcTimerCallback callback{proc, data};
        if (callback == Callback) return;
        Callback = callback;
    }
    Rearm();
}

std::int32_t clsTimer::GetInterval() const {
    std::lock_guard<os::Mutex> lock(Lock);
    return Interval;
}

bool clsTimer::GetEnabled() const {
    std::lock_guard<os::Mutex> lock(Lock);
    return Enabled;
}

bool clsTimer::IsArmed() const {
    std::lock_guard<os::Mutex> lock(Lock);
    return QueueTimer != 0;
}

void clsTimer::Rearm() {
    std::shared_ptr<os::TimerQueue> oldQueue;
    std::uint64_t oldTimer = 0;
    std::exception_ptr failure;
    {
        std::lock_guard<os::Mutex> lock(Lock);
        oldQueue = std::move(Queue);
        oldTimer = QueueTimer;
        Queue.reset();
        QueueTimer = 0;
        if (Interval != 0 && Enabled && Callback) {
            try {
                auto queue = AcquireTimerQueue();
                const auto period = static_cast<std::uint32_t>(Interval);
                QueueTimer = queue->Create(period, period, [this] { QueueTimerProc(this, true); });
                Queue = std::move(queue);
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    // The old timer goes outside the lock: waiting for its call-back while holding the lock would
    // stall a call-back that calls a setter.
    if (oldQueue && oldTimer != 0) oldQueue->Delete(oldTimer);
    if (failure) std::rethrow_exception(failure);
}

void clsTimer::QueueTimerProc(void* context, bool /*fired*/) {
    if (context) static_cast<clsTimer*>(context)->Fire();
}

void clsTimer::Fire() {
    stcTimerCallback callback;
    {
        std::lock_guard<os::Mutex> lock(Lock);
        callback = Callback;
    }
    if (!callback) return;
    // Held apart from the timer: the call-back may destroy it.
    const std::shared_ptr<stcTimerFirings> firings = Firings;
    {
        std::lock_guard<std::mutex> hold(firings->Guard);
        if (firings->Closed) return;
        firings->Running.push_back(pthread_self());
    }
    struct CountOut {
        stcTimerFirings& Firings;
        ~CountOut() {
            std::lock_guard<std::mutex> hold(Firings.Guard);
            for (auto it = Firings.Running.begin(); it != Firings.Running.end(); ++it)
                if (pthread_equal(*it, pthread_self())) {
                    Firings.Running.erase(it);
                    break;
                }
            Firings.Ended.notify_all();
        }
    } countOut{*firings};
    callback.Proc(this, callback.Data);
}

void DeleteTimerQueueOnExit() {
    std::shared_ptr<os::TimerQueue> queue;
    {
        std::lock_guard<os::Mutex> lock(gTimerQueueLock);
        queue = std::move(gTimerQueue);
        gTimerQueue.reset();
        if (queue && !queue->InThisProcess()) {
            KeepForkedCopy(std::move(queue));
            return;
        }
    }
    if (queue && !queue->Shutdown()) {
        // A call-back that never returned still runs on the queue's thread: keep the queue alive, and
        // the code that thread runs loaded, so that neither the exit nor an unload waits for it.
        os::ProcessInfo::KeepModuleLoaded(reinterpret_cast<const void*>(&DeleteTimerQueueOnExit));
        static os::Lasting<std::vector<std::shared_ptr<os::TimerQueue>>> abandoned;
        std::lock_guard<os::Mutex> lock(gTimerQueueLock);
        abandoned.Get().push_back(std::move(queue));
    }
}
