#pragma once

#include <string>
#include <thread>

namespace smtptest {

// A file system that stops answering, for one file of this test program: while a ReadStall stands,
// every read(2) of that file from `offset` on blocks until Release (or the ReadStall's end). This
// program's own read() stands in front of the C library's, so the plug-in's reads meet it wherever
// they run. One ReadStall at a time. A stall ends by itself after 20 s, so that code that waits for it
// returns late (and fails its test) instead of never.
class ReadStall {
public:
    static constexpr int kSelfReleaseMs = 20000;

    ReadStall(const std::string& path, long long offset);
    // Releases the held reads and waits (a few seconds at most) until they and the helper threads
    // left behind with them have returned.
    ~ReadStall();
    ReadStall(const ReadStall&) = delete;
    ReadStall& operator=(const ReadStall&) = delete;

    // Whether a read of the file is being held now.
    bool Stalled() const;
    // Waits at most timeoutMs until a read is held; true when one is.
    bool WaitStalled(int timeoutMs) const;
    // Lets held and later reads of the file through.
    void Release();

private:
    std::thread selfRelease_;
};

}  // namespace smtptest
