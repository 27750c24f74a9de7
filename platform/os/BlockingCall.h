#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace os {

// File reads that a thread's owner can give up on: a file system that stopped answering (a network
// share whose server went away) holds a read for as long as it likes, and the thread that asked must
// not be held with it. On a thread that set a Scope, a read runs on a helper thread of its own, into
// a buffer and a descriptor of its own, while the asking thread waits for it and looks at the scope's
// flag; once the flag is set the asking thread gets ECANCELED and the helper is left behind: when its
// read returns it frees its buffer and descriptor and ends, touching nothing else. The helper serves
// the scope's reads one after another and ends with the scope (a helper left behind is replaced at the
// next read). Other threads read directly.
class BlockingCall {
public:
    // How often a waiting read looks at the cancel flag.
    static constexpr int kCancelLookMs = 20;
    // The most that one read hands over (a larger one returns this much, as a short read): the
    // helper's buffer, which its reads reuse, is never larger.
    static constexpr std::size_t kLargestRead = std::size_t{1} << 20;

    // Marks the calling thread's reads as ones that end when *cancel becomes true, until the scope
    // ends (the previous marking comes back then).
    class Scope {
    public:
        explicit Scope(const std::atomic<bool>* cancel);
        // Ends the scope's idle helper (one left behind ends on its own).
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        friend class BlockingCall;
        const std::atomic<bool>* cancel_;
        Scope* saved_;
        // The helper that runs this scope's reads (null until the first one, and after one was left
        // behind); shared with its thread.
        std::shared_ptr<struct stcReader> reader_;
    };

    // read(2) of up to count bytes of fd into buffer (on a thread with a scope, up to kLargestRead):
    // the number read, or -1 with errno set (ECANCELED when the scope's flag was or became set before
    // the read returned; the file's offset is then unknown). A caller that wants few hand-overs reads
    // in large pieces: each read on a scope's thread costs two thread switches and a copy.
    static ssize_t Read(int fd, void* buffer, std::size_t count);
    // Helper threads whose read has not returned yet though their caller gave up on them.
    static int LeftBehind();
};

}  // namespace os
