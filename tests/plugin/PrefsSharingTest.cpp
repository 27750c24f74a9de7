// Several host processes on one account share the preference folder: each runs the host simulator
// with the plug-in file and evaluates Configure calls that the test writes to its standard input.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HostProcess.h"
#include "support/ScopedEnvironment.h"

#ifdef DOVRANE_HOSTSIM

namespace {

using test_support::Environment;
using test_support::HostProcess;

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

// Two users' folders whose main files are links to one file (a set of dotfiles): the hosts of both
// take the lock where that file is written, so two hosts saving at once lose nothing.
TEST_F(PrefsSharingTest, FoldersWhoseMainFilesLinkToOneFileLoseNothing) {
    constexpr int kSets = 100;
    std::filesystem::create_directories(root_ + "/dotfiles");
    std::ofstream(root_ + "/dotfiles/Dovrane Prefs").close();
    Environment worlds[2];
    for (int i = 0; i < 2; ++i) {
        const std::string data = root_ + "/data" + std::to_string(i);
        std::filesystem::create_directories(data + "/QVX/Dovrane/1.1");
        std::filesystem::create_symlink(root_ + "/dotfiles/Dovrane Prefs", data + "/QVX/Dovrane/1.1/Dovrane Prefs");
        // Each its own user, with a runtime folder of its own.
        std::filesystem::create_directories(root_ + "/run" + std::to_string(i));
        worlds[i] = {{"XDG_DATA_HOME", data}, {"XDG_RUNTIME_DIR", root_ + "/run" + std::to_string(i)}};
    }
    auto first = StartHost(worlds[0]);
    auto second = StartHost(worlds[1]);
    for (int i = 0; i < kSets; ++i) {
        first->Send(SetLine("One" + std::to_string(i), "1"));
        second->Send(SetLine("Two" + std::to_string(i), "2"));
    }
    for (HostProcess* host : {first.get(), second.get()})
        for (int i = 0; i < kSets; ++i) ASSERT_EQ(host->Answer(), "text: Preference Set.") << i;
    EXPECT_EQ(first->Finish(), 0);
    EXPECT_EQ(second->Finish(), 0);

    auto reader = StartHost(worlds[1]);
    for (int i = 0; i < kSets; ++i) {
        reader->Send(GetLine("One" + std::to_string(i)));
        reader->Send(GetLine("Two" + std::to_string(i)));
    }
    int lost = 0;
    for (int i = 0; i < kSets; ++i) {
        lost += reader->Answer() != "text: 1";
        lost += reader->Answer() != "text: 2";
    }
    EXPECT_EQ(lost, 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(std::filesystem::is_symlink(root_ + "/data" + std::to_string(i) + "/QVX/Dovrane/1.1/Dovrane Prefs"));
}

// While one host switches a key between a list and a text, hosts that start read the key as one or
// the other, never as missing: a load reads the main file and the list files under the lock.
TEST_F(PrefsSharingTest, HostsStartingWhileAKeySwitchesBetweenListAndTextAlwaysFindIt) {
    auto switcher = StartHost();
    switcher->Send("var $list text \"a\\rb\"");
    switcher->Send(SetLine("Key", "text"));
    ASSERT_EQ(switcher->Answer(), "text: Preference Set.");
    // The switcher is kept busy until the readers are done: a few switches always wait in its input.
    std::atomic<bool> readersDone{false};
    std::thread pump([&] {
        int sent = 0;
        auto sendOne = [&] {
            switcher->Send(sent++ % 2 ? SetLine("Key", "text") : "eval Dovrane_Configure(\"Set\"; \"Key\"; $list)");
        };
        for (int i = 0; i < 20; ++i) sendOne();
        for (int answered = 0; answered < sent; ++answered) {
            EXPECT_EQ(switcher->Answer(), "text: Preference Set.");
            if (!readersDone) sendOne();
        }
    });
    constexpr int kReaders = 30;
    for (int round = 0; round < kReaders / 3; ++round) {
        std::vector<std::unique_ptr<HostProcess>> readers;
        for (int i = 0; i < 3; ++i) {
            readers.push_back(std::make_unique<HostProcess>(plugin_));
            readers.back()->Send("init");
            readers.back()->Send(GetLine("Key"));
        }
        for (auto& reader : readers) {
            EXPECT_EQ(reader->Answer(), "52");
            const std::string answer = reader->Answer();
            EXPECT_TRUE(answer == "text: text" || answer == "text: a\\rb") << answer;
        }
    }
    readersDone = true;
    pump.join();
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

// On the first start after an upgrade, a host that looked for the current main file and found none
// is held before it carries the earlier version's values over; meanwhile another host carries them
// over and answers a Set. The held host then finds the current file under the lock and writes none
// of the earlier values over that Set.
TEST_F(PrefsSharingTest, ASecondCarryOverOfAnEarlierVersionLosesNoSet) {
    std::filesystem::create_directories(root_ + "/data/QVX/Dovrane/1.0");
    std::ofstream(root_ + "/data/QVX/Dovrane/1.0/Dovrane Prefs") << "\xEF\xBB\xBFHost=\"old\"";
    std::filesystem::create_directories(root_ + "/shim");
    const char* asan = std::getenv("ASAN_OPTIONS");
    HostProcess late(plugin_, {{"LD_PRELOAD", DOVRANE_SLOW_RENAME_SHIM},
                               {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"},
                               {"DOVRANE_SHIM_FOLDER", root_ + "/shim"},
                               {"DOVRANE_SHIM_HOLD_FLOCK", "1"}});
    late.Send("init");
    late.Send(GetLine("Host"));
    ASSERT_TRUE(Within60s([&] { return std::filesystem::exists(root_ + "/shim/locking"); }));

    auto first = StartHost();
    first->Send(GetLine("Host"));
    EXPECT_EQ(first->Answer(), "text: old");
    first->Send(SetLine("Host", "new"));
    EXPECT_EQ(first->Answer(), "text: Preference Set.");
    EXPECT_EQ(first->Finish(), 0);

    std::ofstream(root_ + "/shim/go").close();
    EXPECT_EQ(late.Answer(), "52");
    EXPECT_EQ(late.Answer(), "text: new");
    EXPECT_EQ(late.Finish(), 0);
    auto fresh = StartHost();
    fresh->Send(GetLine("Host"));
    EXPECT_EQ(fresh->Answer(), "text: new");
}

#endif  // DOVRANE_SLOW_RENAME_SHIM

}  // namespace

#endif  // DOVRANE_HOSTSIM
