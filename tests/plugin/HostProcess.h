#pragma once

// One host process for tests: the host simulator running the plug-in file on the lines it is sent.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

#ifdef DOVRANE_HOSTSIM

namespace test_support {

using Environment = std::vector<std::pair<std::string, std::string>>;

// One host process: the simulator running the lines it is sent, one answer line per command. The
// environment given is set in the process on top of the test's; it is put together before the fork,
// so that hosts may be started from several threads. A non-zero addressLimit is the process's
// address-space limit in bytes (as prlimit sets it), set before the simulator starts; inChild, when
// given, runs in the new process before the simulator starts (its limits, its namespaces) and ends
// it with status 125 when it answers false.
class HostProcess {
public:
    explicit HostProcess(const std::string& pluginFile, const Environment& environment = {},
                         rlim_t addressLimit = 0, const std::function<bool()>& inChild = nullptr) {
        std::vector<std::string> entries;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const char* equals = std::strchr(*entry, '=');
            const std::string name(*entry, equals != nullptr ? equals - *entry : std::strlen(*entry));
            bool replaced = false;
            for (const auto& given : environment) replaced = replaced || given.first == name;
            if (!replaced) entries.emplace_back(*entry);
        }
        for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const char* argv[] = {"hostsim", "--plugin", pluginFile.c_str(), "run", "/dev/stdin", nullptr};
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const rlimit limit{addressLimit, addressLimit};
            if (addressLimit != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
            if (inChild && !inChild()) ::_exit(125);
            ::execve(DOVRANE_HOSTSIM, const_cast<char* const*>(argv), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~HostProcess() { Finish(); }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    void Send(const std::string& line) {
        std::string text = line + "\n";
        for (std::size_t done = 0; done < text.size();) {
            ssize_t put = ::write(in_, text.data() + done, text.size() - done);
            if (put <= 0) return;
            done += static_cast<std::size_t>(put);
        }
    }

    // The next answer line; empty when none came within waitMs (two minutes) or the process ended.
    std::string Answer(int waitMs = 120000) {
        for (;;) {
            std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd wait{out_, POLLIN, 0};
            char chunk[4096];
            if (::poll(&wait, 1, waitMs) <= 0) return std::string();
            ssize_t got = ::read(out_, chunk, sizeof chunk);
            if (got <= 0) return std::string();
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Whether an answer line is there to be read now.
    bool HasAnswer() {
        if (buffer_.find('\n') != std::string::npos) return true;
        pollfd wait{out_, POLLIN, 0};
        return ::poll(&wait, 1, 0) > 0;
    }

    // The host's process id (for limits set on it from outside).
    pid_t Pid() const { return pid_; }

    // Ends the input and waits for the process; its exit status.
    int Finish() {
        if (pid_ <= 0) return -1;
        ::close(in_);
        ::close(out_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace test_support

#endif  // DOVRANE_HOSTSIM
