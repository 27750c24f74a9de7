/*
 * Replaces read() for the whole program with one that first checks a single shared stall state:
 * once armed, a read of the chosen file (matched by device and inode) whose current position is at
 * or past the offset waits on a condition variable until the state is released. The ReadStall
 * constructor arms the state and starts a thread that releases it after kSelfReleaseMs. Stalled
 * and WaitStalled watch the count of held reads. The destructor releases, joins that thread, waits
 * for held reads to leave, then disarms.
 */
#include "ReadStall.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "os/BlockingCall.h"

namespace {

struct stcStallState {
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<bool> armed{false};
    dev_t device = 0;
    ino_t inode = 0;
    long long offset = 0;
    bool released = false;
    int held = 0;
};

stcStallState& State() {
    // Allocated and never freed, so reads on other threads during static destruction still find
    // valid state.
    static stcStallState* state = new stcStallState;
    return *state;
}

bool Matches(stcStallState& state, int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    if (info.st_dev != state.device || info.st_ino != state.inode) return false;
    // Position-based: with offset 524288, a read from position 0 passes and one from 524288 is
    // held; reads of other files never match.
    return ::lseek(fd, 0, SEEK_CUR) >= state.offset;
}

}  // namespace

// Every read of this program passes here first.
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    stcStallState& state = State();
    if (state.armed.load(std::memory_order_acquire)) {
        // fstat and lseek may change errno; the caller should see only the real read's errno.
        const int saved = errno;
        std::unique_lock<std::mutex> hold(state.lock);
        if (!state.released && Matches(state, fd)) {
            state.held++;
            // Wakes WaitStalled and the destructor, which wait on the same condition variable.
            state.changed.notify_all();
            state.changed.wait(hold, [&] { return state.released; });
            state.held--;
            state.changed.notify_all();
        }
        errno = saved;
    }
    // Goes to the kernel directly, since calling read here would re-enter this function.
    return static_cast<ssize_t>(::syscall(SYS_read, fd, buffer, count));
}

namespace smtptest {

ReadStall::ReadStall(const std::string& path, long long offset) {
    stcStallState& state = State();
    struct stat info {};
    ::stat(path.c_str(), &info);
    std::lock_guard<std::mutex> hold(state.lock);
    state.device = info.st_dev;
    state.inode = info.st_ino;
    state.offset = offset;
    state.released = false;
    state.armed.store(true, std::memory_order_release);
    selfRelease_ = std::thread([] {
        stcStallState& shared = State();
        std::unique_lock<std::mutex> wait(shared.lock);
        // If nobody released within 20 s, the stall ends itself so waiting code returns late
        // instead of never.
        if (!shared.changed.wait_for(wait, std::chrono::milliseconds(kSelfReleaseMs),
                                     [&] { return shared.released; })) {
            shared.released = true;
            shared.changed.notify_all();
        }
    });
}

ReadStall::~ReadStall() {
    Release();
    selfRelease_.join();
    stcStallState& state = State();
    {
        std::unique_lock<std::mutex> hold(state.lock);
        // Disarms only after held reads have left, or after 10 s at most.
        state.changed.wait_for(hold, std::chrono::seconds(10), [&] { return state.held == 0; });
        state.armed.store(false, std::memory_order_release);
    }
    // Up to 1000 × 10 ms = 10 s for helper threads left behind with the held reads to return.
    for (int i = 0; i < 1000 && os::BlockingCall::LeftBehind() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool ReadStall::Stalled() const {
    stcStallState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.held > 0;
}

bool ReadStall::WaitStalled(int timeoutMs) const {
    stcStallState& state = State();
    std::unique_lock<std::mutex> hold(state.lock);
    return state.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return state.held > 0; });
}

void ReadStall::Release() {
    stcStallState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.released = true;
    state.changed.notify_all();
}

}  // namespace smtptest
