#include "os/Thread.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "os/CrashGuard.h"
#include "os/Exception.h"
#include "os/ProcessInfo.h"

namespace os {

Thread::Thread() = default;

Thread::Thread(std::function<void()> body) : body_(std::move(body)) {}

Thread::~Thread() {
    Join();
}

void Thread::Start() {
    if (started_) throw Exception("Thread already started.");
    // The file stays loaded under the thread, whatever the host unloads meanwhile.
    ProcessInfo::HoldOwnModule();
    int rc = pthread_create(&handle_, nullptr, &Thread::Entry, this);
    if (rc != 0) throw Exception(std::string("Could not start a thread: ") + std::strerror(rc));
    started_ = true;
    pid_ = ::getpid();
}

bool Thread::InThisProcess() const noexcept {
    return !started_ || pid_ == ::getpid();
}

void Thread::Join() {
    terminated_.store(true, std::memory_order_release);
    if (!started_ || joined_ || IsCurrent()) return;
    if (!InThisProcess()) {
        joined_ = true;  // a forked copy: the thread is not here to wait for
        return;
    }
    pthread_join(handle_, nullptr);
    joined_ = true;
}

bool Thread::TryJoin() {
    if (!started_ || joined_ || !InThisProcess()) return true;
    if (IsCurrent() || pthread_tryjoin_np(handle_, nullptr) != 0) return false;
    joined_ = true;
    return true;
}

bool Thread::WaitFinished(int timeoutMs) {
    if (!started_ || !InThisProcess()) return true;
    // The body's end is seen within a few milliseconds; the wait is short and rare (a release).
    const timespec pause{0, 2 * 1000 * 1000};
    for (int waited = 0; !Finished(); waited += 2) {
        if (waited >= timeoutMs) return false;
        ::nanosleep(&pause, nullptr);
    }
    return true;
}

bool Thread::Abandon() {
    if (!started_ || joined_ || IsCurrent() || !InThisProcess()) return false;
    // The code the thread returns into must stay mapped whatever unloads this file meanwhile.
    ProcessInfo::KeepModuleLoaded(reinterpret_cast<const void*>(&Thread::Entry));
    const pthread_t handle = handle_;
    int owner = 0;
    if (!handover_.compare_exchange_strong(owner, 1, std::memory_order_acq_rel)) return false;
    // From here the thread may free the object at any moment: only the copy of the handle is used.
    pthread_detach(handle);
    return true;
}

bool Thread::IsCurrent() const noexcept {
    pthread_t running = runningAs_.load(std::memory_order_acquire);
    return running != pthread_t{} && pthread_equal(running, pthread_self());
}

void Thread::BlockWriteSignals() noexcept {
    sigset_t limit;
    sigemptyset(&limit);
    sigaddset(&limit, SIGXFSZ);
    sigaddset(&limit, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &limit, nullptr);
}

void Thread::Execute() {
    if (body_) body_();
}

void* Thread::Entry(void* self) {
    BlockWriteSignals();
    auto* thread = static_cast<Thread*>(self);
    thread->runningAs_.store(pthread_self(), std::memory_order_release);
    // The body runs outside any guard: a stack of its own lets the fault handler report an overflow.
    stack_t saved{};
    void* altStack = CrashGuard::BeginThreadAltStack(&saved);
    try {
        thread->Execute();
    } catch (...) {
        // A body reports its own failures; nothing may escape a thread.
    }
    CrashGuard::EndThreadAltStack(altStack, saved);
    thread->finished_.store(true, std::memory_order_release);
    int owner = 0;
    if (!thread->handover_.compare_exchange_strong(owner, 2, std::memory_order_acq_rel)) {
        // Abandoned by its owner: the object is this thread's to free (its destructor does not join
        // on its own thread).
        delete thread;
    }
    return nullptr;
}

}  // namespace os
