#include "os/TimerQueue.h"

#include "os/Exception.h"

namespace os {

TimerQueue::TimerQueue(int callbackWaitLimitMs)
    : callbackWaitLimitMs_(callbackWaitLimitMs), thread_([this] { Run(); }) {
    thread_.Start();
}

TimerQueue::~TimerQueue() {
    Shutdown();
}

TimerQueue::TimerId TimerQueue::Create(std::uint32_t dueMs, std::uint32_t periodMs, Callback callback) {
    std::lock_guard<os::Mutex> lock(mutex_);
    if (stopping_) throw Exception("The timer queue has been shut down.");
    const TimerId id = nextId_++;
    Entry entry{Clock::now() + std::chrono::milliseconds(dueMs), std::chrono::milliseconds(periodMs),
                std::make_shared<Callback>(std::move(callback))};
    deadlines_.insert({entry.due, id});
    timers_.emplace(id, std::move(entry));
    changed_.notify_all();
    return id;
}

bool TimerQueue::Delete(TimerId id) {
    if (!thread_.InThisProcess()) return true;  // a forked copy: no call-back of it runs here
    std::unique_lock<os::Mutex> lock(mutex_);
    auto it = timers_.find(id);
    if (it != timers_.end()) {
        deadlines_.erase({it->second.due, id});
        timers_.erase(it);
        changed_.notify_all();
    }
    if (running_ != id || OnQueueThread()) return true;
    return changed_.wait_for(lock, std::chrono::milliseconds(callbackWaitLimitMs_),
                             [&] { return running_ != id; });
}

bool TimerQueue::Shutdown() {
    // A forked copy of the queue: its thread is not in this process, and its lock may have been
    // copied held. Nothing to stop or wait for.
    if (!thread_.InThisProcess()) return true;
    {
        std::unique_lock<os::Mutex> lock(mutex_);
        if (stopped_) return true;
        stopping_ = true;
        timers_.clear();
        deadlines_.clear();
        changed_.notify_all();
        if (OnQueueThread()) return true;  // the thread ends after this call-back
        if (!changed_.wait_for(lock, std::chrono::milliseconds(callbackWaitLimitMs_),
                               [&] { return stopped_; })) {
            return false;  // a call-back that does not return: leave its thread be
        }
    }
    thread_.Join();
    return true;
}

void TimerQueue::Run() {
    std::unique_lock<os::Mutex> lock(mutex_);
    while (!stopping_) {
        if (deadlines_.empty()) {
            changed_.wait_for(lock, std::chrono::milliseconds(kIdleSleepMs));  // Create and Shutdown notify
            continue;
        }
        auto [due, id] = *deadlines_.begin();
        if (Clock::now() < due) {
            changed_.wait_until(lock, due);
            continue;
        }
        deadlines_.erase(deadlines_.begin());
        Entry& entry = timers_.at(id);
        std::shared_ptr<Callback> callback = entry.callback;
        if (entry.period.count() > 0) {
            // Next firing a whole period after this one; a queue that fell behind skips ahead.
            entry.due += entry.period;
            auto now = Clock::now();
            if (entry.due <= now) entry.due = now + entry.period;
            deadlines_.insert({entry.due, id});
        } else {
            timers_.erase(id);
        }
        running_ = id;
        lock.unlock();
        try {
            (*callback)();
        } catch (...) {
            // A call-back reports its own failures.
        }
        lock.lock();
        running_ = 0;
        changed_.notify_all();
    }
    stopped_ = true;
    changed_.notify_all();
}

}  // namespace os
