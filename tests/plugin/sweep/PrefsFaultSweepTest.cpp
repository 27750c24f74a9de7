// A Set is all or nothing, whichever file-system call of its save fails and wherever the host dies:
// for each kind of Set, each call the save makes in turn fails (with each error it can give) or is
// the host's last, and a fresh host then reads the value as the answer said (the old value after an
// error, the new after success, one or the other after a kill), never a mix, and no other key changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/HostProcess.h"

#if defined(DOVRANE_HOSTSIM) && defined(DOVRANE_FAULT_SHIM)

namespace {

using test_support::Environment;
using test_support::HostProcess;
namespace fs = std::filesystem;

// One kind of Set: the Sets that make the starting state, and the Set under test.
struct stcScenario {
    const char* Name;
    std::vector<std::pair<const char*, const char*>> Start;
    const char* Key;
    const char* Value;
};

const std::vector<stcScenario> kScenarios = {
    {"text", {{"Key", "old"}}, "Key", "new"},
    {"list", {{"Key", "a\\rb"}}, "Key", "c\\rd\\re"},
    {"text-to-list", {{"Key", "old"}}, "Key", "x\\ry"},
    {"list-to-text", {{"Key", "a\\rb"}}, "Key", "plain"},
    {"cleared-list", {{"Key", "a\\rb"}}, "Key", "\\r"},
    {"debug-level", {{"DebugLevel", "Error"}}, "DebugLevel", "Info"},
};

// The keys a fresh host is asked for: the one set and others that must not change.
const char* const kReadKeys[] = {"Key", "Host", "Other", "DebugLevel"};

std::string SetLines(const char* key, const char* value) {
    return std::string("var $v text \"") + value + "\"\neval Dovrane_Configure(\"Set\"; \"" + key + "\"; $v)";
}

// What a call can fail with: every call an I/O error; calls that may allocate room a full disk;
// calls that look a path up a refused access.
std::vector<int> ErrorsOf(const std::string& call) {
    static const char* const kAllocating[] = {"open", "mkostemp", "write", "fsync", "close", "link", "linkat",
                                              "rename", "mkdir"};
    static const char* const kPathCalls[] = {"open", "mkostemp", "stat", "lstat", "readlink", "opendir", "mkdir",
                                             "rename", "link", "linkat", "unlink", "unlinkat"};
    std::vector<int> errors{EIO};
    if (std::find(std::begin(kAllocating), std::end(kAllocating), call) != std::end(kAllocating))
        errors.push_back(ENOSPC);
    if (std::find(std::begin(kPathCalls), std::end(kPathCalls), call) != std::end(kPathCalls))
        errors.push_back(EACCES);
    return errors;
}

class PrefsFaultSweepTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovrane-fault-sweep-XXXXXX";
        root_ = ::mkdtemp(pattern);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // A folder tree standing for one user and one plug-in folder (the plug-in file linked in).
    void MakeWorld(const std::string& world) const {
        for (const char* folder : {"/home", "/data", "/run", "/tmp", "/plugin"}) fs::create_directories(world + folder);
        fs::create_hard_link(plugin_, world + "/plugin/Dovrane_LNX.fmx");
    }

    static Environment WorldEnvironment(const std::string& world) {
        return {{"HOME", world + "/home"},
                {"XDG_DATA_HOME", world + "/data"},
                {"XDG_RUNTIME_DIR", world + "/run"},
                {"TMPDIR", world + "/tmp"}};
    }

    // The copy of a world with the preferences of `from`.
    void CopyWorld(const std::string& from, const std::string& to) const {
        MakeWorld(to);
        fs::copy(from + "/data", to + "/data", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        for (const auto& entry : fs::directory_iterator(from + "/plugin"))
            if (entry.path().filename() != "Dovrane_LNX.fmx")
                fs::copy(entry.path(), to + "/plugin/" + entry.path().filename().string(), fs::copy_options::copy_symlinks);
    }

    // What the preference files of a world hold: each file a host may read (not the plug-in file, the
    // debug log, nor the hidden lock, temporary and kept files), with its mode and contents. Worlds
    // alike in this are read alike, so a host need read only the first of them.
    static std::string Fingerprint(const std::string& world) {
        std::vector<std::string> files;
        for (const char* top : {"/data", "/plugin"}) {
            for (const auto& entry : fs::recursive_directory_iterator(world + top)) {
                const std::string name = entry.path().filename().string();
                if (name[0] == '.' || name == "Dovrane_LNX.fmx" || name == "Dovrane Debug Log.txt" ||
                    entry.is_directory())
                    continue;
                std::ifstream in(entry.path(), std::ios::binary);
                std::ostringstream bytes;
                bytes << in.rdbuf();
                files.push_back(entry.path().string().substr(world.size()) + " " +
                                std::to_string(static_cast<unsigned>(entry.symlink_status().permissions())) +
                                (entry.is_symlink() ? " link " + fs::read_symlink(entry.path()).string() : "") +
                                "\n" + bytes.str());
            }
        }
        std::sort(files.begin(), files.end());
        std::string all;
        for (const std::string& file : files) all += file + "\n\n";
        return all;
    }

    // What a fresh host of the world reads for the keys.
    static std::string Read(const std::string& world) {
        HostProcess host(world + "/plugin/Dovrane_LNX.fmx", WorldEnvironment(world));
        host.Send("init");
        std::string seen = host.Answer();
        for (const char* key : kReadKeys) {
            host.Send(std::string("eval Dovrane_Configure(\"Get\"; \"") + key + "\")");
            seen += "|" + host.Answer();
        }
        return seen;
    }

    // Runs the Set in a host of the world whose counted calls the shim watches (fault: the call to
    // fail or end the host after, 0 for none; error: its error number, 0 for a kill). The answer,
    // empty when the host died; *hit tells whether the call came.
    static std::string FaultedSet(const std::string& world, const stcScenario& scenario, int fault, int error,
                                  bool* hit, const std::string& log = std::string()) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        Environment environment = WorldEnvironment(world);
        environment.insert(environment.end(),
                           {{"LD_PRELOAD", DOVRANE_FAULT_SHIM},
                            {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"},
                            {"DOVRANE_FAULT_UNDER", world + "/"},
                            {"DOVRANE_FAULT_ARM", world + "/arm"},
                            {"DOVRANE_FAULT_HIT", world + "/hit"},
                            {"DOVRANE_FAULT_AT", std::to_string(fault)}});
        if (error != 0) environment.push_back({"DOVRANE_FAULT_ERRNO", std::to_string(error)});
        if (error == 0 && fault > 0) environment.push_back({"DOVRANE_FAULT_KILL", "1"});
        if (!log.empty()) environment.push_back({"DOVRANE_FAULT_LOG", log});
        HostProcess host(world + "/plugin/Dovrane_LNX.fmx", environment);
        host.Send("init");
        if (host.Answer() != "52") return "no start";
        // Only the Set's own calls count: the arm file is made once the host has started.
        std::ofstream(world + "/arm").close();
        host.Send(SetLines(scenario.Key, scenario.Value));
        const std::string answer = host.Answer();
        fs::remove(world + "/arm");
        host.Finish();
        *hit = fs::exists(world + "/hit");
        return answer;
    }

    std::string root_;
    const std::string plugin_ = DOVRANE_PLUGIN_FILE;
};

TEST_F(PrefsFaultSweepTest, EveryFailedOrLastCallOfASetLeavesTheOldValueOrTheNew) {
    // Each kind of Set: its starting state, what a fresh host reads before and after a Set that
    // nothing disturbs, and the calls that Set makes.
    struct stcRun {
        std::size_t Scenario;
        int Fault;
        int Error;
        std::string Call;
    };
    std::vector<std::string> templates, before, after, beforeFiles, afterFiles;
    std::vector<stcRun> runs;
    for (std::size_t i = 0; i < kScenarios.size(); ++i) {
        const stcScenario& scenario = kScenarios[i];
        const std::string world = root_ + "/start-" + scenario.Name;
        MakeWorld(world);
        {
            HostProcess host(world + "/plugin/Dovrane_LNX.fmx", WorldEnvironment(world));
            host.Send("init");
            ASSERT_EQ(host.Answer(), "52");
            std::vector<std::pair<const char*, const char*>> sets = {{"Host", "h"}, {"Other", "o1\\ro2"}};
            sets.insert(sets.end(), scenario.Start.begin(), scenario.Start.end());
            for (const auto& [key, value] : sets) {
                host.Send(SetLines(key, value));
                ASSERT_EQ(host.Answer().rfind("text: ERROR", 0), std::string::npos) << key;
            }
        }
        templates.push_back(world);
        before.push_back(Read(world));
        beforeFiles.push_back(Fingerprint(world));

        const std::string clean = root_ + "/clean-" + scenario.Name;
        CopyWorld(world, clean);
        bool hit = false;
        const std::string log = root_ + "/calls-" + scenario.Name;
        const std::string answer = FaultedSet(clean, scenario, 0, 0, &hit, log);
        ASSERT_EQ(answer.rfind("text: ERROR", 0), std::string::npos) << scenario.Name << ": " << answer;
        after.push_back(Read(clean));
        afterFiles.push_back(Fingerprint(clean));
        ASSERT_NE(before.back(), after.back()) << scenario.Name;

        std::ifstream calls(log);
        int number = 0;
        for (std::string call; std::getline(calls, call);) {
            ++number;
            for (int error : ErrorsOf(call)) runs.push_back({i, number, error, call});
            runs.push_back({i, number, 0, call});
        }
        ASSERT_GT(number, 10) << scenario.Name << ": the shim saw too few calls";
    }

    // Every run in a world of its own, a few at a time.
    std::atomic<std::size_t> next{0};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::atomic<int> missed{0};
    std::atomic<int> readers{0};
    auto work = [&] {
        for (std::size_t index; (index = next.fetch_add(1)) < runs.size();) {
            const stcRun& run = runs[index];
            const stcScenario& scenario = kScenarios[run.Scenario];
            const std::string what = std::string(scenario.Name) + ", call " + std::to_string(run.Fault) + " (" +
                                     run.Call + ") " + (run.Error != 0 ? "failing with " + std::to_string(run.Error)
                                                                       : std::string("killing the host"));
            const std::string world = root_ + "/run-" + std::to_string(index);
            CopyWorld(templates[run.Scenario], world);
            bool hit = false;
            const std::string answer = FaultedSet(world, scenario, run.Fault, run.Error, &hit);
            const std::string files = Fingerprint(world);
            const std::string seen = files == beforeFiles[run.Scenario] ? before[run.Scenario]
                                     : files == afterFiles[run.Scenario] ? after[run.Scenario]
                                                                         : (++readers, Read(world));
            std::string problem;
            const bool done = answer.rfind("text: Preference Set.", 0) == 0 ||
                              answer.rfind("text: Debug Level Set to", 0) == 0;
            const bool refused = answer.rfind("text: ERROR: Configure: Could not Set Preference: ", 0) == 0;
            if (!hit) {
                ++missed;
            } else if (run.Error == 0 && !answer.empty()) {
                problem = "the host lived on after its kill: " + answer;
            } else if (run.Error != 0 && !done && !refused) {
                problem = "answered " + answer;
            } else if (done && seen != after[run.Scenario]) {
                problem = "answered success, a fresh host reads " + seen;
            } else if (refused && seen != before[run.Scenario]) {
                problem = "answered " + answer + ", a fresh host reads " + seen;
            } else if (answer.empty() && seen != before[run.Scenario] && seen != after[run.Scenario]) {
                problem = "a fresh host reads neither value: " + seen;
            }
            std::error_code ignored;
            fs::remove_all(world, ignored);
            if (problem.empty()) continue;
            std::lock_guard<std::mutex> guard(failuresLock);
            failures.push_back(what + ": " + problem);
        }
    };
    std::vector<std::thread> workers;
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();

    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    // The calls of a Set are the same each time; a few may differ (a name taken, a file gone).
    EXPECT_LT(missed.load() * 20, static_cast<int>(runs.size())) << "runs whose call never came";
    std::cout << runs.size() << " runs, " << readers.load() << " read by a fresh host, " << failures.size()
              << " disagreed\n";
}

}  // namespace

#endif
