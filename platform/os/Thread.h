#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <atomic>
#include <functional>

namespace os {

// A thread that is created idle and started explicitly. Its body is either the function given to
// the constructor or an override of Execute. Join waits until the body has returned; the
// destructor joins too, so an owner that declares its Thread as its last member (or a subclass
// whose destructor calls Join first) never frees what the body still uses.
// Construction, Start, Join and destruction belong to the owning thread; Terminated may be read
// by any thread.
class Thread {
public:
    // A thread that will run body once started.
    explicit Thread(std::function<void()> body);
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the body on a new thread. Throws os::Exception when the system refuses a thread or
    // when the thread was already started.
    void Start();
    // Sets the terminate flag, then waits until the body has returned. Does nothing for a thread
    // that never started, and nothing when called from the thread itself. Returns once joined.
    void Join();
    // Joins the thread when it has ended, its system's cleanup included (the body's return comes
    // before that); true once joined, and for a thread that never started or is not in this process.
    // Never waits.
    bool TryJoin();
    // Waits at most timeoutMs for the body to return; true when it has (Join then returns at once).
    bool WaitFinished(int timeoutMs);
    // Gives a started thread whose body may be stuck (in a system call) over to itself: it is no
    // longer joined, and the object is deleted on the thread once the body returns, so it must have
    // been made with new. Keeps the file that holds this code mapped while such a thread may run.
    // False when the body has already returned: the caller then joins and deletes it as usual. A
    // true answer leaves the object to the thread; the caller must not touch it again.
    bool Abandon();

    bool Started() const noexcept { return started_; }
    // False in a child process forked after the thread started: the thread is not in that process
    // (only its object was copied), so Join, WaitFinished and Abandon there wait for nothing, and the
    // object is the owner's to give up on.
    bool InThisProcess() const noexcept;
    // True once the body has returned (or escaped with an exception, which is swallowed).
    bool Finished() const noexcept { return finished_.load(std::memory_order_acquire); }
    // Set by Join; a body that loops may look at it.
    bool Terminated() const noexcept { return terminated_.load(std::memory_order_acquire); }
    // True when called on this thread.
    bool IsCurrent() const noexcept;

    // Blocks SIGXFSZ and SIGPIPE on the calling thread only, so that a write of this thread past the
    // process's file-size limit, or to a pipe or socket whose reader went away, fails with EFBIG or
    // EPIPE (an error its caller reports) instead of ending the process.
    // Every thread the plug-in starts calls it before anything else; the host's threads and the
    // process's signal dispositions are left as they are.
    static void BlockWriteSignals() noexcept;

protected:
    // For subclasses that override Execute.
    Thread();
    // The body; the default runs the function given to the constructor.
    virtual void Execute();

private:
    static void* Entry(void* self);

    std::function<void()> body_;
    pthread_t handle_{};
    pid_t pid_ = 0;  // the process that started the thread
    std::atomic<pthread_t> runningAs_{};
    bool started_ = false;
    bool joined_ = false;
    // Who frees the object: the owner (0), the thread itself once abandoned (1); 2 once the body
    // has returned while the owner still had it.
    std::atomic<int> handover_{0};
    std::atomic<bool> finished_{false};
    std::atomic<bool> terminated_{false};
};

}  // namespace os
