#include "os/Dispatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "os/Exception.h"
#include "os/WakeEvent.h"

namespace os {

namespace {

// Each thread's hold on its dispatcher. A thread-local object with a destructor would keep the module
// mapped until its thread ends, so the holds hang on a thread key instead: a thread that ends lets go
// of its own, and the module lets go of those left when it unloads.
using Hold = std::shared_ptr<Dispatcher>;

std::mutex gHoldsMutex;
std::set<Hold*>* gHolds = nullptr;  // every thread's hold; guarded by gHoldsMutex

void EndHold(void* hold) {
    {
        std::lock_guard<std::mutex> lock(gHoldsMutex);
        if (gHolds != nullptr) gHolds->erase(static_cast<Hold*>(hold));
    }
    delete static_cast<Hold*>(hold);
}

struct HoldKey {
    pthread_key_t key{};
    bool made = false;
    HoldKey() {
        made = pthread_key_create(&key, &EndHold) == 0;
        gHolds = new std::set<Hold*>;
    }
    ~HoldKey() {
        // The module unloads: no thread runs its code, and the key's destructor must not run later.
        if (made) pthread_key_delete(key);
        std::lock_guard<std::mutex> lock(gHoldsMutex);
        for (Hold* hold : *gHolds) delete hold;
        delete gHolds;
        gHolds = nullptr;
    }
};
HoldKey gHoldKey;

}  // namespace

// A fork copies every lock as it is: a thread of the parent's that was posting to the forking
// thread's dispatcher (a look-up's helper with its answer), or making or ending a dispatcher of its
// own, would leave the child's thread waiting for it forever. The fork waits for them instead: it
// holds the list of dispatchers and each one's queue across the fork.
void Dispatcher::LockForFork() {
    gHoldsMutex.lock();
    if (gHolds == nullptr) return;
    for (Hold* hold : *gHolds) (*hold)->mutex_.lock();
}

void Dispatcher::UnlockAfterFork() {
    if (gHolds != nullptr) {
        for (Hold* hold : *gHolds) (*hold)->mutex_.unlock();
    }
    gHoldsMutex.unlock();
}

void Dispatcher::HandleForks() {
    static const bool handled = ::pthread_atfork(&LockForFork, &UnlockAfterFork, &UnlockAfterFork) == 0;
    static_cast<void>(handled);
}

namespace {
const bool gForksHandledAtLoad = (Dispatcher::HandleForks(), true);
}  // namespace

std::shared_ptr<Dispatcher> Dispatcher::Current() {
    if (!gHoldKey.made) throw Exception("Could not create a dispatcher.");
    if (auto* hold = static_cast<Hold*>(pthread_getspecific(gHoldKey.key))) return *hold;
    auto hold = std::make_unique<Hold>(new Dispatcher());
    {
        std::lock_guard<std::mutex> lock(gHoldsMutex);
        if (gHolds == nullptr) throw Exception("Could not create a dispatcher.");
        gHolds->insert(hold.get());
    }
    if (pthread_setspecific(gHoldKey.key, hold.get()) != 0) {
        std::lock_guard<std::mutex> lock(gHoldsMutex);
        gHolds->erase(hold.get());
        throw Exception("Could not create a dispatcher.");
    }
    return *hold.release();
}

void Dispatcher::ReleaseCurrent() {
    if (!gHoldKey.made) return;
    auto* hold = static_cast<Hold*>(pthread_getspecific(gHoldKey.key));
    if (hold == nullptr) return;
    pthread_setspecific(gHoldKey.key, nullptr);
    EndHold(hold);
}

Dispatcher::Dispatcher() : owner_(pthread_self()) {
    postFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (postFd_ < 0) throw Exception(std::string("Could not create a dispatcher: ") + std::strerror(errno));
}

Dispatcher::~Dispatcher() {
    if (postFd_ >= 0) close(postFd_);
}

void Dispatcher::Post(Item item) {
    {
        std::lock_guard<os::Mutex> lock(mutex_);
        queue_.push_back(std::move(item));
    }
    // The owning thread looks at its queue before every blocking poll, so only another thread's
    // work needs the descriptor to wake it.
    if (IsOwnerThread()) return;
    std::uint64_t one = 1;
    (void)!write(postFd_, &one, sizeof one);
}

void Dispatcher::Enqueue(Item item) {
    std::lock_guard<os::Mutex> lock(mutex_);
    queue_.push_back(std::move(item));
}

bool Dispatcher::TakeOne(Item& item) {
    std::lock_guard<os::Mutex> lock(mutex_);
    if (queue_.empty()) return false;
    item = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

bool Dispatcher::HasPending() {
    std::lock_guard<os::Mutex> lock(mutex_);
    return !queue_.empty();
}

bool Dispatcher::Scan(int timeoutMs, WakeEvent* event) {
    turnsSinceLook_ = 0;
    // The next timer bounds the sleep.
    if (timeoutMs > 0) {
        auto now = Clock::now();
        for (const auto& [id, timer] : timers_) {
            if (timer.queued) continue;
            auto us = std::chrono::duration_cast<std::chrono::microseconds>(timer.due - now).count();
            long long ms = us <= 0 ? 0 : (us + 999) / 1000;
            if (ms < timeoutMs) timeoutMs = static_cast<int>(ms);
        }
    }

    std::vector<pollfd> fds;
    std::vector<int> ids;
    fds.push_back({postFd_, POLLIN, 0});
    ids.push_back(0);
    if (event) {
        fds.push_back({event->Fd(), POLLIN, 0});
        ids.push_back(0);
    }
    const std::size_t firstWatch = fds.size();
    for (const auto& [id, watch] : watches_) {
        if (watch.pending || watch.events == 0) continue;
        fds.push_back({watch.fd, watch.events, 0});
        ids.push_back(id);
    }

    int n = poll(fds.data(), fds.size(), timeoutMs < 0 ? 0 : timeoutMs);
    bool eventReady = false;
    if (n > 0) {
        if (fds[0].revents & POLLIN) {
            std::uint64_t value;
            (void)!read(postFd_, &value, sizeof value);
        }
        if (event && (fds[1].revents & POLLIN)) eventReady = true;
        for (std::size_t i = firstWatch; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            const int id = ids[i];
            const short revents = fds[i].revents;
            // Marked once queued: a queue that cannot take the item (a failed allocation, which goes
            // to the caller) leaves the watch polled, never silenced for good.
            Enqueue([this, id, revents] {
                auto it = watches_.find(id);
                if (it == watches_.end() || !it->second.pending) return;
                it->second.pending = false;
                ReadyHandler handler = it->second.onReady;  // the handler may end its own watch
                handler(revents);
            });
            watches_[id].pending = true;
        }
    }

    if (!timers_.empty()) {
        auto now = Clock::now();
        for (auto& [id, timer] : timers_) {
            if (timer.queued || timer.due > now) continue;
            // The entry stays until its item runs, so that a kill in between keeps it silent. Marked
            // once queued, as a watch is: a timer whose item could not be queued stays due.
            Enqueue([this, id = id] {
                auto found = timers_.find(id);
                if (found == timers_.end()) return;
                Item onDue = std::move(found->second.onDue);
                timers_.erase(found);
                onDue();
            });
            timer.queued = true;
        }
    }
    return eventReady;
}

bool Dispatcher::PumpOne() {
    Scan(0, nullptr);
    Item item;
    if (!TakeOne(item)) return false;
    item();
    return true;
}

bool Dispatcher::PumpOneLookingEvery(unsigned turns) {
    if (++turnsSinceLook_ >= turns) Scan(0, nullptr);
    Item item;
    if (!TakeOne(item)) return false;
    item();
    return true;
}

void Dispatcher::PumpAll() {
    Scan(0, nullptr);
    std::size_t count;
    {
        std::lock_guard<os::Mutex> lock(mutex_);
        count = queue_.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        Item item;
        if (!TakeOne(item)) break;
        item();
    }
}

Dispatcher::WaitResult Dispatcher::WaitForInput(int timeoutMs, WakeEvent* event) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (HasPending()) return WaitResult::Input;
        if (event && event->TryConsume()) return WaitResult::Event;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) left = 0;
        bool eventReady = Scan(static_cast<int>(left), event);
        if (HasPending()) return WaitResult::Input;
        if (eventReady && event->TryConsume()) return WaitResult::Event;
        if (left == 0) return WaitResult::TimedOut;
    }
}

int Dispatcher::Watch(int fd, short events, ReadyHandler onReady) {
    const int id = nextId_++;
    watches_[id] = WatchEntry{fd, events, false, std::move(onReady)};
    return id;
}

void Dispatcher::SetWatchEvents(int id, short events) {
    auto it = watches_.find(id);
    if (it != watches_.end()) it->second.events = events;
}

void Dispatcher::Unwatch(int id) {
    watches_.erase(id);
}

int Dispatcher::SetTimer(int ms, Item onDue) {
    const int id = nextId_++;
    timers_[id] =
        TimerEntry{Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms), std::move(onDue), false};
    return id;
}

void Dispatcher::KillTimer(int id) {
    timers_.erase(id);
}

}  // namespace os
