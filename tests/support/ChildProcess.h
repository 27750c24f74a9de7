#pragma once

// Runs a piece of a test in a child process of its own (a fork of the test program) and hands back
// the text it wrote: for work that changes what the whole process may do (its limits, its handlers).
// Test threads only.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace test_support {

// The text `work` answered in the child; "child: no answer" when the child could not run or ended
// without one. The child ends right after `work`, without running the test program's exit steps.
inline std::string AnswerOfChild(const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return "child: no answer";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "child: no answer";
    }
    if (child == 0) {
        ::close(fds[0]);
        const std::string answer = work();
        const ssize_t put = ::write(fds[1], answer.data(), answer.size());
        ::_exit(put == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child: no answer";
    return answer;
}

// The sanitizers' runtimes of this tool chain take locks of their own that they do not hold across
// a fork: a child forked while another thread runs may wait for one of them forever. The tests that
// fork while threads run are skipped under them.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kForkWhileThreadsRunIsUnsafe = true;
#else
inline constexpr bool kForkWhileThreadsRunIsUnsafe = false;
#endif

// How many forks a sampling test makes: the environment's setting `name` when given, else fallback.
inline int ForkCount(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::max(1, std::atoi(text)) : fallback;
}

// How a child ended: its wait status, or -1 when it had not ended within limitMs (it is then killed
// and reaped).
inline int EndOfChild(pid_t child, int limitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

}  // namespace test_support
