#pragma once

#include <pthread.h>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "os/RecordedMutex.h"

namespace os {

class WakeEvent;

// The per-thread dispatcher that stands in for a thread's window-message queue. Any thread may
// post work to it; the thread that owns it runs that work inside its pumps, together with the
// readiness of the descriptors it watches (its sockets) and its own one-shot timers.
// Post may be called from any thread; everything else only on the owning thread.
class Dispatcher {
public:
    using Item = std::function<void()>;
    using ReadyHandler = std::function<void(short revents)>;

    // What ended a wait for input.
    enum class WaitResult { Event, Input, TimedOut };

    // Registers the fork handlers that hold every dispatcher's queue across a fork; once, as the
    // module loads, so that no fork comes between a thread's first dispatcher and them. Other fork
    // handlers whose waits need posts to go through call it before registering their own: the
    // handlers registered later run first at a fork.
    static void HandleForks();
    // The calling thread's dispatcher, made on first use; it lives while the thread or a poster
    // holds it. Throws os::Exception when the system refuses its descriptor.
    static std::shared_ptr<Dispatcher> Current();
    // Lets go of the calling thread's dispatcher (the next Current makes a new one); it lives on
    // while a poster holds it. For a thread that stays when the module's work on it is done.
    static void ReleaseCurrent();

    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Appends work; it runs on the owning thread inside a later pump. Any thread. Work posted to
    // a dispatcher whose thread has ended is freed unrun with the dispatcher.
    void Post(Item item);

    // Runs at most one pending item (after looking for ready descriptors and due timers without
    // blocking); false when nothing was pending. Never blocks. An exception from the item goes to
    // the caller.
    bool PumpOne();
    // As PumpOne, but looks for ready descriptors and due timers only when `turns` calls have
    // passed since the last look (any pump's or wait's): for a loop that runs many short steps in a
    // row, where a look before each step finds nothing. A wait always looks first.
    bool PumpOneLookingEvery(unsigned turns);
    // Runs the items pending at the time of the call, one after another; returns at once when none
    // is pending and never blocks. Work that those items add waits for the next pump.
    void PumpAll();
    // Sleeps until input is pending (posted work, a watched descriptor ready, a timer due; input
    // that was already pending ends the wait at once), until event (when given) is signalled, which
    // the wait then takes, or until timeoutMs milliseconds have passed (negative counts as 0).
    WaitResult WaitForInput(int timeoutMs, WakeEvent* event = nullptr);

    // Watches a descriptor for the poll events given; when it is ready, onReady(revents) runs as an
    // item of a pump. While that item is pending the descriptor is not polled again. Returns the
    // watch's id.
    int Watch(int fd, short events, ReadyHandler onReady);
    // Changes the events of a watch; 0 stops polling it for now.
    void SetWatchEvents(int id, short events);
    // Ends a watch; a pending readiness item of it is dropped.
    void Unwatch(int id);

    // Runs onDue once as an item of a pump after at least ms milliseconds (monotonic clock).
    // Returns the timer's id.
    int SetTimer(int ms, Item onDue);
    // Cancels a timer that has not run yet; a due item already queued is dropped too.
    void KillTimer(int id);

    // True when called on the owning thread.
    bool IsOwnerThread() const noexcept { return pthread_equal(owner_, pthread_self()); }

private:
    using Clock = std::chrono::steady_clock;
    struct WatchEntry {
        int fd;
        short events;
        bool pending;
        ReadyHandler onReady;
    };
    struct TimerEntry {
        Clock::time_point due;
        Item onDue;
        bool queued;
    };

    Dispatcher();
    // The fork handlers: every dispatcher's queue is held across a fork.
    static void LockForFork();
    static void UnlockAfterFork();
    // Polls the watched descriptors (and the event) for at most timeoutMs and queues ready
    // watches and due timers. True when the event's descriptor was readable.
    bool Scan(int timeoutMs, WakeEvent* event);
    void Enqueue(Item item);
    bool TakeOne(Item& item);
    bool HasPending();

    const pthread_t owner_;
    int postFd_ = -1;
    os::Mutex mutex_;
    std::deque<Item> queue_;  // guarded by mutex_
    // The owning thread's own.
    std::map<int, WatchEntry> watches_;
    std::map<int, TimerEntry> timers_;
    int nextId_ = 1;
    unsigned turnsSinceLook_ = 0;  // PumpOneLookingEvery's calls since the last Scan
};

}  // namespace os
