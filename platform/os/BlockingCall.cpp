#include "os/BlockingCall.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "os/ProcessInfo.h"

namespace os {

namespace {

thread_local const std::atomic<bool>* tCancel = nullptr;

std::atomic<int> gLeftBehind{0};

// One read on a helper thread: everything the helper touches lives here, shared with the caller for
// as long as it waits.
struct stcReadJob {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    ssize_t got = -1;
    int error = 0;
    int fd = -1;  // the helper's own descriptor of the file
    std::vector<char> buffer;
};

void RunReadJob(const std::shared_ptr<stcReadJob>& job) {
    ssize_t got;
    do {
        got = ::read(job->fd, job->buffer.data(), job->buffer.size());
    } while (got < 0 && errno == EINTR);
    const int error = errno;
    ::close(job->fd);
    std::lock_guard<std::mutex> hold(job->lock);
    job->got = got;
    job->error = error;
    job->done = true;
    if (job->abandoned) gLeftBehind.fetch_sub(1, std::memory_order_acq_rel);
    job->finished.notify_all();
}

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel->load(std::memory_order_acquire);
}

}  // namespace

BlockingCall::Scope::Scope(const std::atomic<bool>* cancel) : saved_(tCancel) {
    tCancel = cancel;
}

BlockingCall::Scope::~Scope() {
    tCancel = saved_;
}

int BlockingCall::LeftBehind() {
    return gLeftBehind.load(std::memory_order_acquire);
}

ssize_t BlockingCall::Read(int fd, void* buffer, std::size_t count) {
    const std::atomic<bool>* cancel = tCancel;
    if (cancel == nullptr) return ::read(fd, buffer, count);
    if (Cancelled(cancel)) {
        errno = ECANCELED;
        return -1;
    }
    std::shared_ptr<stcReadJob> job;
    try {
        job = std::make_shared<stcReadJob>();
        job->buffer.resize(count);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
    // The helper reads through a descriptor of its own (same file, same offset), so that the
    // caller's may be closed while the helper is still stuck.
    job->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (job->fd < 0) return -1;
    std::thread helper;
    try {
        helper = std::thread([job] { RunReadJob(job); });
    } catch (...) {
        ::close(job->fd);
        errno = EAGAIN;
        return -1;
    }
    std::unique_lock<std::mutex> hold(job->lock);
    while (!job->done && !Cancelled(cancel))
        job->finished.wait_for(hold, std::chrono::milliseconds(kCancelLookMs));
    if (!job->done) {
        // Given up: the helper finishes on its own; the code it returns into stays mapped.
        job->abandoned = true;
        gLeftBehind.fetch_add(1, std::memory_order_acq_rel);
        hold.unlock();
        ProcessInfo::KeepModuleLoaded(reinterpret_cast<const void*>(&RunReadJob));
        helper.detach();
        errno = ECANCELED;
        return -1;
    }
    hold.unlock();
    // Its read has returned: the helper only has to end.
    helper.join();
    if (job->got > 0) std::copy_n(job->buffer.data(), job->got, static_cast<char*>(buffer));
    errno = job->error;
    return job->got;
}

}  // namespace os
