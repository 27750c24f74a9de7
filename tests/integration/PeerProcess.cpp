/*
 * Runs the Python helper programs of the integration tests, with each process pointed at a private
 * sandbox folder. UseSandbox builds that sandbox once per process, points HOME, TMPDIR and the XDG
 * folders at it, and deletes it at exit. TempFolder and PeerProcess both call UseSandbox first.
 * PeerProcess talks to a long-running server over pipes, and its constructor blocks until the
 * server prints its "PORT <n>" line. RunPythonScript runs a one-shot script through the shell and
 * gathers everything it prints.
 */
#include "PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/ScopedEnvironment.h"

extern char** environ;

namespace integration {

namespace {

// Stays empty until the first UseSandbox call, so later calls return early and share the same
// folder.
std::string gSandbox;
// What UseSandbox set; put back when the program ends.
test_support::ScopedEnvironment gSandboxEnvironment;

}  // namespace

void UseSandbox() {
    if (!gSandbox.empty()) return;
    std::string base = "/tmp/dovrane-smtp-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so base then holds the path of the folder it created.
    if (!mkdtemp(base.data())) throw std::runtime_error("mkdtemp");
    gSandbox = base;
    for (const char* sub : {"home", "tmp", "data", "config", "cache", "runtime"}) {
        std::filesystem::create_directories(gSandbox + "/" + sub);
    }
    // owner_all replaces the folder's permissions with owner-only access (0700), which the XDG
    // rules require for the runtime folder.
    std::filesystem::permissions(gSandbox + "/runtime", std::filesystem::perms::owner_all);
    gSandboxEnvironment.Set("HOME", gSandbox + "/home");
    gSandboxEnvironment.Set("TMPDIR", gSandbox + "/tmp");
    gSandboxEnvironment.Set("XDG_DATA_HOME", gSandbox + "/data");
    gSandboxEnvironment.Set("XDG_CONFIG_HOME", gSandbox + "/config");
    gSandboxEnvironment.Set("XDG_CACHE_HOME", gSandbox + "/cache");
    gSandboxEnvironment.Set("XDG_RUNTIME_DIR", gSandbox + "/runtime");
    // Runs only on normal program exit and deletes the whole sandbox.
    std::atexit([] { std::filesystem::remove_all(gSandbox); });
}

TempFolder::TempFolder() {
    UseSandbox();
    std::string base = gSandbox + "/tmp/peer-XXXXXX";
    if (!mkdtemp(base.data())) throw std::runtime_error("mkdtemp");
    path_ = base;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Uses the error_code overload so the destructor never throws, even when the folder is already
    // gone.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::Read(const std::string& name) const {
    // When the file is missing, the copy into text fails and Read returns an empty string.
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void TempFolder::Write(const std::string& name, const std::string& text) const {
    std::ofstream out(path_ + "/" + name, std::ios::binary);
    out << text;
}

bool TempFolder::Exists(const std::string& name) const {
    return std::filesystem::exists(path_ + "/" + name);
}

PeerProcess::PeerProcess(const std::string& script, const std::vector<std::string>& args) {
    UseSandbox();
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. If the write end of toChild leaked
    // into the child, the child would never see end of input. The dup2 copies onto 0 and 1 do not
    // carry the flag.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const std::string path = std::string(DOVRANE_TEST_DIR) + "/" + script;
    std::vector<std::string> all{DOVRANE_PYTHON, path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Passing environ hands the sandbox variables to the child.
    const int rc = posix_spawn(&pid_, DOVRANE_PYTHON, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the child's ends here means out_ reports end of file once the child exits.
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (rc != 0) {
        // The constructor is about to throw, so the destructor will not run; resetting pid_ keeps
        // Finish from waiting on a process that was never started.
        pid_ = -1;
        throw std::runtime_error("spawn " + script);
    }
    std::string first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Reads one byte at a time so nothing past the first line is taken, and recomputes the wait on
    // each pass. For example, after 12 s the next poll waits at most 18000 ms.
    while (first.find('\n') == std::string::npos) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        pollfd p{out_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char c;
        if (read(out_, &c, 1) != 1) break;
        first += c;
    }
    if (first.rfind("PORT ", 0) != 0) {
        // The destructor does not run after a throw from the constructor, so Finish reaps the
        // child and closes the pipes here.
        Finish();
        throw std::runtime_error(script + " did not start: " + first);
    }
    // atoi stops at the newline, so "PORT 8025\n" yields 8025.
    port_ = std::atoi(first.c_str() + 5);
}

int PeerProcess::Finish() {
    // Closing the server's input is the signal for it to exit.
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        // Makes up to 1000 polls 10 ms apart, about 10 s in all, before falling back to the kill.
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            // The blocking waitpid reaps the killed child so that no zombie is left.
            waitpid(pid_, &status, 0);
            status_ = status;
            pid_ = -1;
        }
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
    // Returns -1 if no child was ever reaped; later calls return the status already stored.
    return status_;
}

PeerProcess::~PeerProcess() {
    Finish();
}

int RunPythonScript(const std::string& script, const std::vector<std::string>& args, std::string* output) {
    // Each argument is wrapped in single quotes, and an embedded quote becomes '\''. For example,
    // it's becomes 'it'\''s'.
    std::string command = std::string(DOVRANE_PYTHON) + " '" + DOVRANE_TEST_DIR + "/" + script + "'";
    for (const std::string& a : args) {
        std::string quoted;
        for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += " '" + quoted + "'";
    }
    // Redirects standard error into the captured output.
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        // The pipe is read to the end even when output is null, so the script never blocks on a
        // full pipe.
        if (output) output->append(buffer, n);
    }
    const int status = pclose(pipe);
    // Returns -1 when popen fails or when the script did not exit normally, for example when a
    // signal killed it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace integration
