#include "os/BlockingCall.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "os/CrashGuard.h"
#include "os/ProcessInfo.h"
#include "os/Thread.h"

namespace os {

// The helper of one scope: it waits for the scope's reads and runs them one at a time. Everything it
// touches lives here, shared with the asking thread for as long as that one waits.
struct stcReader {
    std::mutex lock;
    std::condition_variable wake;      // a read to run, or the end
    std::condition_variable finished;  // the read has returned
    bool pending = false;
    bool done = false;
    bool abandoned = false;
    bool quit = false;
    ssize_t got = -1;
    int error = 0;
    int fd = -1;  // the helper's own descriptor of the file, for the read under way
    std::size_t count = 0;
    // Reused from read to read; grows (without being cleared) to the largest read asked for.
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    std::thread thread;
};

namespace {

thread_local BlockingCall::Scope* tScope = nullptr;

std::atomic<int> gLeftBehind{0};

void ReadLoop(const std::shared_ptr<stcReader>& reader) {
    std::unique_lock<std::mutex> hold(reader->lock);
    for (;;) {
        reader->wake.wait(hold, [&reader] { return reader->pending || reader->quit; });
        if (!reader->pending) return;
        reader->pending = false;
        const int fd = reader->fd;
        char* data = reader->buffer.get();
        const std::size_t count = reader->count;
        hold.unlock();
        ssize_t got;
        do {
            got = ::read(fd, data, count);
        } while (got < 0 && errno == EINTR);
        const int error = errno;
        ::close(fd);
        hold.lock();
        reader->got = got;
        reader->error = error;
        reader->done = true;
        if (reader->abandoned) {
            // Given up on: nothing waits for this helper any more; it ends with its read.
            gLeftBehind.fetch_sub(1, std::memory_order_acq_rel);
            return;
        }
        reader->finished.notify_all();
    }
}

// A read helper: a thread of the plug-in's own (a fault on it is reported).
void RunReader(const std::shared_ptr<stcReader>& reader) {
    Thread::BlockWriteSignals();
    stack_t savedStack{};
    void* altStack = CrashGuard::BeginThreadAltStack(&savedStack);
    ReadLoop(reader);
    CrashGuard::EndThreadAltStack(altStack, savedStack);
}

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel->load(std::memory_order_acquire);
}

}  // namespace

BlockingCall::Scope::Scope(const std::atomic<bool>* cancel) : cancel_(cancel), saved_(tScope) {
    tScope = this;
}

BlockingCall::Scope::~Scope() {
    tScope = saved_;
    if (!reader_) return;
    // An idle helper (the only kind a scope still holds) ends at once.
    {
        std::lock_guard<std::mutex> hold(reader_->lock);
        reader_->quit = true;
    }
    reader_->wake.notify_all();
    if (reader_->thread.joinable()) reader_->thread.join();
}

int BlockingCall::LeftBehind() {
    return gLeftBehind.load(std::memory_order_acquire);
}

ssize_t BlockingCall::Read(int fd, void* buffer, std::size_t count) {
    Scope* scope = tScope;
    if (scope == nullptr) return ::read(fd, buffer, count);
    const std::atomic<bool>* cancel = scope->cancel_;
    if (Cancelled(cancel)) {
        errno = ECANCELED;
        return -1;
    }
    std::shared_ptr<stcReader>& reader = scope->reader_;
    try {
        if (!reader) {
            auto made = std::make_shared<stcReader>();
            // The file stays loaded under the helper, whatever the host unloads meanwhile.
            ProcessInfo::HoldOwnModule();
            made->thread = std::thread([made] { RunReader(made); });
            reader = std::move(made);
        }
        if (count > kLargestRead) count = kLargestRead;
        if (reader->capacity < count) {
            reader->buffer.reset();
            reader->capacity = 0;
            reader->buffer.reset(new char[count]);
            reader->capacity = count;
        }
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
    // The helper reads through a descriptor of its own (same file, same offset), so that the
    // caller's may be closed while the helper is still stuck.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return -1;
    std::unique_lock<std::mutex> hold(reader->lock);
    reader->fd = own;
    reader->count = count;
    reader->done = false;
    reader->pending = true;
    reader->wake.notify_all();
    while (!reader->done && !Cancelled(cancel))
        reader->finished.wait_for(hold, std::chrono::milliseconds(kCancelLookMs));
    if (!reader->done) {
        // Given up: the helper finishes on its own; the code it returns into stays mapped. The next
        // read of this scope gets a new helper.
        reader->abandoned = true;
        gLeftBehind.fetch_add(1, std::memory_order_acq_rel);
        hold.unlock();
        ProcessInfo::KeepModuleLoaded(reinterpret_cast<const void*>(&RunReader));
        reader->thread.detach();
        reader.reset();
        errno = ECANCELED;
        return -1;
    }
    const ssize_t got = reader->got;
    const int error = reader->error;
    if (got > 0) std::memcpy(buffer, reader->buffer.get(), static_cast<std::size_t>(got));
    hold.unlock();
    errno = error;
    return got;
}

}  // namespace os
