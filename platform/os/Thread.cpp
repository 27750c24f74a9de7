#include "os/Thread.h"

#include <cstring>
#include <string>

#include "os/CrashGuard.h"
#include "os/Exception.h"

namespace os {

Thread::Thread() = default;

Thread::Thread(std::function<void()> body) : body_(std::move(body)) {}

Thread::~Thread() {
    Join();
}

void Thread::Start() {
    if (started_) throw Exception("Thread already started.");
    int rc = pthread_create(&handle_, nullptr, &Thread::Entry, this);
    if (rc != 0) throw Exception(std::string("Could not start a thread: ") + std::strerror(rc));
    started_ = true;
}

void Thread::Join() {
    terminated_.store(true, std::memory_order_release);
    if (!started_ || joined_ || IsCurrent()) return;
    pthread_join(handle_, nullptr);
    joined_ = true;
}

bool Thread::IsCurrent() const noexcept {
    pthread_t running = runningAs_.load(std::memory_order_acquire);
    return running != pthread_t{} && pthread_equal(running, pthread_self());
}

void Thread::Execute() {
    if (body_) body_();
}

void* Thread::Entry(void* self) {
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
    return nullptr;
}

}  // namespace os
