// Several host processes on one account share the preference folder: each runs the host simulator
// with the plug-in file and evaluates Configure calls that the test writes to its standard input.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/ScopedEnvironment.h"

#ifdef DOVRANE_HOSTSIM

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// One host process: the simulator running the lines it is sent, one answer line per command. The
// environment given is set in the process on top of the test's.
class HostProcess {
public:
    explicit HostProcess(const std::string& pluginFile, const Environment& environment = {}) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl(DOVRANE_HOSTSIM, "hostsim", "--plugin", pluginFile.c_str(), "run", "/dev/stdin",
                    static_cast<char*>(nullptr));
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

    // The next answer line; empty when none came within two minutes or the process ended.
    std::string Answer() {
        for (;;) {
            std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd wait{out_, POLLIN, 0};
            char chunk[4096];
            if (::poll(&wait, 1, 120000) <= 0) return std::string();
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

std::string SetLine(const std::string& key, const std::string& value) {
    return "eval Dovrane_Configure(\"Set\"; \"" + key + "\"; \"" + value + "\")";
}

std::string GetLine(const std::string& key) {
    return "eval Dovrane_Configure(\"Get\"; \"" + key + "\")";
}

// A private home, data and runtime folder, and a copy of the plug-in file in a folder of its own
// (the folder of local preferences).
class PrefsSharingTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovrane-sharing-test-XXXXXX";
        root_ = ::mkdtemp(pattern);
        for (const char* folder : {"/home", "/data", "/run", "/tmp", "/plugin"})
            std::filesystem::create_directories(root_ + folder);
        env_.Set("HOME", root_ + "/home");
        env_.Set("XDG_DATA_HOME", root_ + "/data");
        env_.Set("XDG_RUNTIME_DIR", root_ + "/run");
        env_.Set("TMPDIR", root_ + "/tmp");
        plugin_ = root_ + "/plugin/Dovrane_LNX.fmx";
        std::filesystem::copy_file(DOVRANE_PLUGIN_FILE, plugin_);
    }
    void TearDown() override {
        env_.Restore();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // A started host process.
    std::unique_ptr<HostProcess> StartHost(const Environment& environment = {}) {
        auto host = std::make_unique<HostProcess>(plugin_, environment);
        host->Send("init");
        EXPECT_EQ(host->Answer(), "52");
        return host;
    }

    std::string root_;
    std::string plugin_;
    test_support::ScopedEnvironment env_;
};

TEST_F(PrefsSharingTest, InterleavedSetsOfTwoHostsAreAllKept) {
    auto first = StartHost();
    auto second = StartHost();
    const char* order[][2] = {{"1", "KeyA"}, {"2", "KeyB"}, {"1", "KeyC"}, {"2", "KeyD"}, {"1", "KeyA"}};
    for (const auto& step : order) {
        HostProcess& host = step[0][0] == '1' ? *first : *second;
        host.Send(SetLine(step[1], std::string("value of ") + step[1] + " from " + step[0]));
        EXPECT_EQ(host.Answer(), "text: Preference Set.") << step[1];
    }
    // Each host now reads the other's keys as well.
    second->Send(GetLine("KeyC"));
    EXPECT_EQ(second->Answer(), "text: value of KeyC from 1");
    EXPECT_EQ(first->Finish(), 0);
    EXPECT_EQ(second->Finish(), 0);

    auto third = StartHost();
    const char* expected[][2] = {
        {"KeyA", "1"}, {"KeyB", "2"}, {"KeyC", "1"}, {"KeyD", "2"}};
    for (const auto& key : expected) {
        third->Send(GetLine(key[0]));
        EXPECT_EQ(third->Answer(), std::string("text: value of ") + key[0] + " from " + key[1]);
    }
}

TEST_F(PrefsSharingTest, ConcurrentSetsOfTwoHostsAreAllKept) {
    constexpr int kSets = 200;
    auto first = StartHost();
    auto second = StartHost();
    for (int i = 0; i < kSets; ++i) {
        first->Send(SetLine("One" + std::to_string(i), "1-" + std::to_string(i)));
        second->Send(SetLine("Two" + std::to_string(i), "2-" + std::to_string(i)));
    }
    std::vector<std::string> stored;
    for (HostProcess* host : {first.get(), second.get()}) {
        const std::string prefix = host == first.get() ? "One" : "Two";
        for (int i = 0; i < kSets; ++i) {
            std::string answer = host->Answer();
            if (answer == "text: Preference Set.") {
                stored.push_back(prefix + std::to_string(i));
            } else {
                ADD_FAILURE() << prefix << i << ": " << answer;
            }
        }
    }
    EXPECT_EQ(first->Finish(), 0);
    EXPECT_EQ(second->Finish(), 0);

    auto third = StartHost();
    for (const std::string& key : stored) third->Send(GetLine(key));
    for (const std::string& key : stored) {
        std::string value = (key[1] == 'n' ? "1-" : "2-") + key.substr(3);
        EXPECT_EQ(third->Answer(), "text: " + value) << key;
    }
}

#ifdef DOVRANE_SLOW_RENAME_SHIM

// Waits up to a minute for the condition; whether it came true.
template <class F>
bool Within60s(F condition) {
    for (int waited = 0; waited < 12000; ++waited) {
        if (condition()) return true;
        ::usleep(5000);
    }
    return condition();
}

// Two hosts that see different runtime folders (a desktop session beside a service, say) still take
// one lock, kept with the files: while one host's replacement of the main file is slowed down, the
// other's save waits for it, and both keys are kept.
TEST_F(PrefsSharingTest, HostsWithDifferentRuntimeFoldersWaitForEachOthersSaves) {
    for (const char* folder : {"/runA", "/runB", "/shimA", "/shimB"})
        std::filesystem::create_directories(root_ + folder);
    // A sanitizer's runtime accepts the shim in front of it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    auto slow = StartHost({{"LD_PRELOAD", DOVRANE_SLOW_RENAME_SHIM},
                           {"ASAN_OPTIONS", asanOptions},
                           {"XDG_RUNTIME_DIR", root_ + "/runA"},
                           {"DOVRANE_SHIM_FOLDER", root_ + "/shimA"},
                           {"DOVRANE_SHIM_HOLD_RENAME", "1"}});
    auto other = StartHost({{"LD_PRELOAD", DOVRANE_SLOW_RENAME_SHIM},
                            {"ASAN_OPTIONS", asanOptions},
                            {"XDG_RUNTIME_DIR", root_ + "/runB"},
                            {"DOVRANE_SHIM_FOLDER", root_ + "/shimB"},
                            {"DOVRANE_SHIM_NOTE_WAIT", "1"}});
    slow->Send(SetLine("KeyA", "from the slow host"));
    ASSERT_TRUE(Within60s([&] { return std::filesystem::exists(root_ + "/shimA/renaming"); }));
    // The other host's save waits for the lock, or (without a shared lock) goes past it and answers.
    other->Send(SetLine("KeyB", "from the other host"));
    EXPECT_TRUE(Within60s([&] { return std::filesystem::exists(root_ + "/shimB/waiting") || other->HasAnswer(); }));
    std::ofstream(root_ + "/shimA/go").close();
    EXPECT_EQ(slow->Answer(), "text: Preference Set.");
    EXPECT_EQ(other->Answer(), "text: Preference Set.");
    EXPECT_EQ(slow->Finish(), 0);
    EXPECT_EQ(other->Finish(), 0);

    auto third = StartHost();
    third->Send(GetLine("KeyA"));
    EXPECT_EQ(third->Answer(), "text: from the slow host");
    third->Send(GetLine("KeyB"));
    EXPECT_EQ(third->Answer(), "text: from the other host");
}

#endif  // DOVRANE_SLOW_RENAME_SHIM

}  // namespace

#endif  // DOVRANE_HOSTSIM
