// A Set is all or nothing, whichever file-system call of its save fails and wherever the host dies:
// for each kind of Set, each call the save makes in turn fails (with each error it can give), is the
// first of the calls that fail for the rest of the save (every call, or every call that changes the
// file system, as on one remounted read-only, where reads go on and an undo that fails is read back),
// or is the host's last, and a fresh host then reads the value as the answer said (the old value after
// an error, the new after success, one or the other after a kill), never a mix, and no other key
// changed. The Sets include keys of the administrator's layer (the plug-in folder's files), one that
// the administrator added after the host had loaded them. The same for a folder that cannot be read
// (its lock held past the wait, flock failing) and for the first start's carry-over.
//
// The runs of the two sweeps are sampled: every kind of fault is met (for each kind of Set, each kind
// of call and each way it breaks, one of the calls of that kind chosen at random), and a random choice
// of the other runs beside them, with the seed printed: a fixed one, unless DOVRANE_PREFS_SWEEP_SEED
// gives another or asks for a new one each run ("random"). DOVRANE_PREFS_SWEEP=full makes every run,
// DOVRANE_PREFS_SWEEP=<n> adds n random runs to each sweep's kinds (120 when it does not say).

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/HostProcess.h"
#include "plugin/sweep/SweepWorld.h"

#if defined(DOVRANE_HOSTSIM) && defined(DOVRANE_FAULT_SHIM)

namespace {

using test_support::Environment;
using test_support::HostProcess;
using namespace test_support::sweep;
namespace fs = std::filesystem;

// One kind of Set: the Sets that make the starting state, and the Set under test.
struct stcScenario {
    const char* Name;
    std::vector<std::pair<const char*, const char*>> Start;
    const char* Key;
    const char* Value;
    // The administrator's files in the plug-in folder (name, lines), and whether they come only once
    // the host has loaded the preferences.
    std::vector<std::pair<const char*, const char*>> Admin = {};
    bool Late = false;
};

const std::vector<stcScenario> kScenarios = {
    {"text", {{"Key", "old"}}, "Key", "new"},
    {"list", {{"Key", "a\\rb"}}, "Key", "c\\rd\\re"},
    {"text-to-list", {{"Key", "old"}}, "Key", "x\\ry"},
    {"list-to-text", {{"Key", "a\\rb"}}, "Key", "plain"},
    {"cleared-list", {{"Key", "a\\rb"}}, "Key", "\\r"},
    {"debug-level", {{"DebugLevel", "Error"}}, "DebugLevel", "Info"},
    {"admin-list", {}, "Key", "c\\rd", {{"Dovrane Prefs", "Admin=\"a\""}, {"Dovrane Key", "a\r\nb"}}},
    {"admin-added", {{"Key", "mine"}}, "Key", "new", {{"Dovrane Prefs", "Key=\"admin\""}}, true},
};

// Where a late administrator's file waits while the host starts.
std::string Aside(const std::string& world, const char* name) {
    return world + "/late-" + name;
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

// The runs of a sweep to make (see above): kindOf names a run's kind of fault.
template <typename Run>
std::vector<Run> SampledRuns(const std::vector<Run>& runs, const std::function<std::string(const Run&)>& kindOf,
                             const char* sweep) {
    const char* setting = std::getenv("DOVRANE_PREFS_SWEEP");
    if (setting != nullptr && std::string(setting) == "full") {
        std::cout << sweep << ": every one of " << runs.size() << " runs (DOVRANE_PREFS_SWEEP=full)\n";
        return runs;
    }
    const long more = setting != nullptr && std::atol(setting) > 0 ? std::atol(setting) : 120;
    const char* given = std::getenv("DOVRANE_PREFS_SWEEP_SEED");
    // The same sample every run unless a seed is given, or a new one asked for ("random").
    unsigned seed = 20261214;
    if (given != nullptr && std::string(given) == "random") {
        seed = static_cast<unsigned>(std::random_device{}());
    } else if (given != nullptr && *given != '\0') {
        seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    }
    std::mt19937 random(seed);
    // One run of each kind, each run of a kind as likely as the others.
    std::map<std::string, std::vector<std::size_t>> kinds;
    for (std::size_t i = 0; i < runs.size(); ++i) kinds[kindOf(runs[i])].push_back(i);
    std::vector<bool> chosen(runs.size(), false);
    for (const auto& [kind, members] : kinds)
        chosen[members[std::uniform_int_distribution<std::size_t>(0, members.size() - 1)(random)]] = true;
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (!chosen[i]) rest.push_back(i);
    std::shuffle(rest.begin(), rest.end(), random);
    for (std::size_t i = 0; i < rest.size() && i < static_cast<std::size_t>(more); ++i) chosen[rest[i]] = true;
    std::vector<Run> sample;
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (chosen[i]) sample.push_back(runs[i]);
    std::cout << sweep << ": " << sample.size() << " of " << runs.size() << " runs, each of " << kinds.size()
              << " kinds of fault met; seed " << seed
              << " (DOVRANE_PREFS_SWEEP_SEED; DOVRANE_PREFS_SWEEP=full makes every run)\n";
    return sample;
}

class PrefsFaultSweepTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A host killed by the shim leaves a pipe nobody reads: the next command is lost, not fatal.
        ::signal(SIGPIPE, SIG_IGN);
        char pattern[] = "/tmp/dovrane-fault-sweep-XXXXXX";
        root_ = ::mkdtemp(pattern);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The copy of a world with the preferences of `from`, the administrator's files included.
    static void CopyWorld(const std::string& from, const std::string& to) {
        test_support::sweep::CopyWorld(from, to, true);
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
                files.push_back(entry.path().string().substr(world.size()) + " " +
                                std::to_string(static_cast<unsigned>(entry.symlink_status().permissions())) +
                                (entry.is_symlink() ? " link " + fs::read_symlink(entry.path()).string() : "") +
                                "\n" + ReadFileText(entry.path()));
            }
        }
        std::sort(files.begin(), files.end());
        std::string all;
        for (const std::string& file : files) all += file + "\n\n";
        return all;
    }

    // What a fresh host of the world reads for the key set and others that must not change.
    static std::string Read(const std::string& world) {
        return test_support::sweep::ReadKeys(world, {"Key", "Host", "Other", "DebugLevel"});
    }

    // Runs the Set in a host of the world whose counted calls the shim watches (fault: the call to
    // fail or end the host after, 0 for none; error: its error number, 0 for a kill). The answer,
    // empty when the host died; *hit tells whether the call came.
    // writes: only the calls that change the file system count. A late administrator's files, set
    // aside when the world was copied, come back once the host has started.
    static std::string FaultedSet(const std::string& world, const stcScenario& scenario, int fault, int error,
                                  bool* hit, const std::string& log = std::string(), bool from = false,
                                  bool writes = false) {
        Environment settings{{from ? "DOVRANE_FAULT_FROM" : "DOVRANE_FAULT_AT", std::to_string(fault)}};
        if (error != 0) settings.push_back({"DOVRANE_FAULT_ERRNO", std::to_string(error)});
        if (error == 0 && fault > 0) settings.push_back({"DOVRANE_FAULT_KILL", "1"});
        if (!log.empty()) settings.push_back({"DOVRANE_FAULT_LOG", log});
        if (writes) settings.push_back({"DOVRANE_FAULT_WRITES", "1"});
        auto before = [&](std::size_t command) {
            if (command != 1 || !scenario.Late) return;
            for (const auto& [name, lines] : scenario.Admin)
                fs::rename(Aside(world, name), world + "/plugin/" + name);
        };
        // Only the Set's own calls count: the shim is armed once the host has started.
        const std::vector<std::string> answers =
            FaultedRun(world, {"init", SetLine(scenario.Key, scenario.Value)}, 1, settings, hit, before);
        return answers[0] != "52" ? "no start" : answers[1];
    }

    // A copy of a scenario's world for one run: a late administrator's files are set aside.
    void CopyRunWorld(const std::string& from, const std::string& to, const stcScenario& scenario) const {
        CopyWorld(from, to);
        if (!scenario.Late) return;
        for (const auto& [name, lines] : scenario.Admin) fs::rename(to + "/plugin/" + name, Aside(to, name));
    }

    // Writes the administrator's files of a scenario into the world's plug-in folder.
    static void WriteAdminFiles(const std::string& world, const stcScenario& scenario) {
        for (const auto& [name, lines] : scenario.Admin)
            std::ofstream(world + "/plugin/" + name, std::ios::binary) << "\xEF\xBB\xBF" << lines << "\r\n";
    }

    // Runs the commands in a host of the world with the shim in front: armed from the command
    // numbered armAt on (0: from the start, so that the load at start counts), with the settings
    // given. The answers, the last ones empty when the host died.
    static std::vector<std::string> FaultedRun(const std::string& world,
                                               const std::vector<std::string>& commands, std::size_t armAt,
                                               const Environment& settings, bool* hit,
                                               const std::function<void(std::size_t)>& before = nullptr) {
        HostProcess host(world + "/plugin/Dovrane_LNX.fmx",
                         test_support::sweep::ShimEnvironment(world, DOVRANE_FAULT_SHIM,
                                                              {{"DOVRANE_FAULT_UNDER", world + "/"}}, settings));
        std::vector<std::string> answers = test_support::sweep::RunArmed(host, world, commands, armAt, before);
        host.Finish();
        *hit = fs::exists(world + "/hit");
        return answers;
    }

    // Makes the world of a scenario's starting state; false when a Set of it failed.
    bool MakeStart(const std::string& world, const stcScenario& scenario) const {
        std::vector<std::pair<std::string, std::string>> sets = {{"Host", "h"}, {"Other", "o1\\ro2"}};
        sets.insert(sets.end(), scenario.Start.begin(), scenario.Start.end());
        return test_support::sweep::MakeWorldWith(world, sets);
    }

    std::string root_;
};

// Holds the lock of a preference folder as another process would, for as long as it lives.
class HeldLock {
public:
    explicit HeldLock(const std::string& folder)
        : fd_(::open((folder + "/.Dovrane Prefs.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~HeldLock() { Release(); }
    void Release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

TEST_F(PrefsFaultSweepTest, EveryFailedOrLastCallOfASetLeavesTheOldValueOrTheNew) {
    // Each kind of Set: its starting state, what a fresh host reads before and after a Set that
    // nothing disturbs, and the calls that Set makes.
    struct stcRun {
        std::size_t Scenario;
        int Fault;
        int Error;
        std::string Call;
        // Every call from Fault on fails: the file system breaks down for the rest of the save.
        bool From = false;
        // Only the calls that change the file system count (and fail from Fault on).
        bool Writes = false;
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
                host.Send(SetLine(key, value));
                ASSERT_EQ(host.Answer().rfind("text: ERROR", 0), std::string::npos) << key;
            }
        }
        WriteAdminFiles(world, scenario);
        templates.push_back(world);
        before.push_back(Read(world));
        beforeFiles.push_back(Fingerprint(world));

        const std::string clean = root_ + "/clean-" + scenario.Name;
        CopyRunWorld(world, clean, scenario);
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
            // The administrator's scenarios add no new kind of call: one error each is enough.
            if (scenario.Admin.empty()) {
                for (int error : ErrorsOf(call)) runs.push_back({i, number, error, call});
            } else {
                runs.push_back({i, number, EIO, call});
            }
            runs.push_back({i, number, 0, call});
            runs.push_back({i, number, EIO, call, true});
        }
        ASSERT_GT(number, 10) << scenario.Name << ": the shim saw too few calls";

        // The calls that change the file system, each the first to fail on a file system remounted
        // read-only.
        const std::string writesWorld = root_ + "/clean-writes-" + scenario.Name;
        CopyRunWorld(world, writesWorld, scenario);
        const std::string writesLog = root_ + "/writes-" + scenario.Name;
        FaultedSet(writesWorld, scenario, 0, 0, &hit, writesLog, false, true);
        std::ifstream writes(writesLog);
        int changes = 0;
        for (std::string call; std::getline(writes, call);)
            runs.push_back({i, ++changes, EROFS, call, true, true});
        ASSERT_GT(changes, 3) << scenario.Name << ": the shim saw too few changing calls";
    }
    runs = SampledRuns<stcRun>(
        runs,
        [](const stcRun& run) {
            return std::string(kScenarios[run.Scenario].Name) + " " + run.Call + " " + std::to_string(run.Error) +
                   (run.From ? " from" : "") + (run.Writes ? " writes" : "");
        },
        "Set sweep");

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
            const std::string what = std::string(scenario.Name) + ", call " + std::to_string(run.Fault) +
                                     " (" + run.Call + ") " +
                                     (run.Writes       ? "and every change after it failing (read-only)"
                                      : run.From       ? "and every call after it failing"
                                      : run.Error != 0 ? "failing with " + std::to_string(run.Error)
                                                       : std::string("killing the host"));
            const std::string world = root_ + "/run-" + std::to_string(index);
            CopyRunWorld(templates[run.Scenario], world, scenario);
            bool hit = false;
            const std::string answer =
                FaultedSet(world, scenario, run.Fault, run.Error, &hit, std::string(), run.From, run.Writes);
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

// A folder that cannot be read (its lock held past the wait, flock failing) is not loaded: a Get
// answers that the preferences could not be read, a Set changes nothing and says so, the next call
// reads the folder again, and a fresh host reads what the answers said.
TEST_F(PrefsFaultSweepTest, AFolderThatCannotBeReadIsNotLoadedAndNothingIsSavedByIt) {
    const stcScenario& scenario = kScenarios[0];
    const std::string start = root_ + "/start";
    ASSERT_TRUE(MakeStart(start, scenario));
    const std::string before = Read(start);
    const std::string unread = "text: ERROR: Configure: Could not Get Preference: The preferences could not be read: ";
    const std::string refused = "text: ERROR: Configure: Could not Set Preference: ";
    const std::string get = "eval Dovrane_Configure(\"Get\"; \"Key\")";
    const std::string set = SetLine(scenario.Key, scenario.Value);
    struct stcCase {
        const char* Name;
        // The shim's settings and the command it is armed from; none for the cases with a held lock.
        Environment Shim;
        std::size_t ArmAt;
        // The command before which the test takes the folder's lock (commands.size(): never), and
        // the one before which it gives it back.
        std::size_t LockAt, UnlockAt;
        std::vector<std::string> Commands;
        std::vector<std::string> Expected;  // each answer, or its beginning
        bool SetDone;
    };
    const std::vector<stcCase> cases = {
        // The start's load finds the lock held: the first Get after it is given back reads the folder.
        {"lock held past the wait during the load", {}, 0, 0, 1, {"init", get, set},
         {"52", "text: old", "text: Preference Set."}, true},
        {"lock held past the wait during the save", {}, 0, 2, 3, {"init", get, set},
         {"52", "text: old", refused + "The preference files are in use by another program."}, false},
        {"flock failing during the load",
         {{"DOVRANE_FAULT_ONLY", "flock"}, {"DOVRANE_FAULT_FROM", "1"}, {"DOVRANE_FAULT_ERRNO", std::to_string(ENOLCK)}},
         0, 9, 9, {"init", get, set}, {"52", unread, refused + "The preferences could not be read: "}, false},
        {"flock failing during the save",
         {{"DOVRANE_FAULT_ONLY", "flock"}, {"DOVRANE_FAULT_FROM", "1"}, {"DOVRANE_FAULT_ERRNO", std::to_string(ENOLCK)}},
         2, 9, 9, {"init", get, set}, {"52", "text: old", refused}, false},
    };
    std::vector<std::thread> runs;
    std::vector<std::string> failures(cases.size());
    for (std::size_t c = 0; c < cases.size(); ++c) {
        runs.emplace_back([&, c] {
            const stcCase& run = cases[c];
            const std::string world = root_ + "/case-" + std::to_string(c);
            CopyWorld(start, world);
            const std::string folder = world + "/data/QVX/Dovrane/1.1";
            std::vector<std::string> answers;
            if (run.Shim.empty()) {
                HostProcess host(world + "/plugin/Dovrane_LNX.fmx", WorldEnvironment(world));
                std::unique_ptr<HeldLock> lock;
                for (std::size_t i = 0; i < run.Commands.size(); ++i) {
                    if (i == run.LockAt) lock = std::make_unique<HeldLock>(folder);
                    if (i == run.UnlockAt) lock.reset();
                    host.Send(run.Commands[i]);
                    answers.push_back(host.Answer());
                }
            } else {
                bool hit = false;
                answers = FaultedRun(world, run.Commands, run.ArmAt, run.Shim, &hit);
                if (!hit) failures[c] += "the shim failed no flock; ";
            }
            for (std::size_t i = 0; i < run.Expected.size(); ++i)
                if (answers.size() <= i || answers[i].rfind(run.Expected[i], 0) != 0)
                    failures[c] += "answer " + std::to_string(i) + " was \"" + (i < answers.size() ? answers[i] : "") +
                                   "\", expected \"" + run.Expected[i] + "...\"; ";
            const std::string seen = Read(world);
            if (run.SetDone ? seen == before : seen != before) failures[c] += "a fresh host reads " + seen;
        });
    }
    for (std::thread& run : runs) run.join();
    for (std::size_t c = 0; c < cases.size(); ++c)
        EXPECT_EQ(failures[c], "") << cases[c].Name;
}

// The first start carries an earlier version's values over; wherever that fails (each call failing,
// the host killed after it, the file system breaking down from it on), the host answers the values or
// that they could not be read, and the next start carries them over: a fresh host reads them.
TEST_F(PrefsFaultSweepTest, AFirstStartsCarryOverBrokenOffAtAnyCallIsDoneAgain) {
    const std::string start = root_ + "/carry";
    MakeWorld(start);
    fs::create_directories(start + "/data/QVX/Dovrane/1.0");
    std::ofstream(start + "/data/QVX/Dovrane/1.0/Dovrane Prefs", std::ios::binary)
        << "\xEF\xBB\xBFHost=\"carried\"\r\nPort=587";
    const std::vector<std::string> commands = {"init", "eval Dovrane_Configure(\"Get\"; \"Host\")",
                                               "eval Dovrane_Configure(\"Get\"; \"Port\")"};
    const std::string clean = root_ + "/carry-clean";
    CopyWorld(start, clean);
    bool hit = false;
    const std::string log = root_ + "/carry-calls";
    const std::vector<std::string> cleanAnswers = FaultedRun(clean, commands, 0, {{"DOVRANE_FAULT_LOG", log}}, &hit);
    ASSERT_EQ(cleanAnswers, (std::vector<std::string>{"52", "text: carried", "number: 587"}));
    const std::string carried = Read(clean);

    struct stcRun {
        int Call;
        Environment Shim;
        std::string What;
    };
    std::vector<stcRun> runs;
    std::ifstream calls(log);
    int number = 0;
    for (std::string call; std::getline(calls, call);) {
        ++number;
        const std::string at = std::to_string(number);
        for (int error : ErrorsOf(call))
            runs.push_back({number, {{"DOVRANE_FAULT_AT", at}, {"DOVRANE_FAULT_ERRNO", std::to_string(error)}},
                            call + " failing with " + std::to_string(error)});
        runs.push_back({number, {{"DOVRANE_FAULT_AT", at}, {"DOVRANE_FAULT_KILL", "1"}}, call + " killing the host"});
        runs.push_back({number, {{"DOVRANE_FAULT_FROM", at}, {"DOVRANE_FAULT_ERRNO", std::to_string(EIO)}},
                        call + " and every call after it failing"});
    }
    ASSERT_GT(number, 10) << "the shim saw too few calls";
    // A run's kind: its call and how it breaks.
    runs = SampledRuns<stcRun>(runs, [](const stcRun& run) { return run.What; }, "carry-over sweep");

    std::atomic<std::size_t> next{0};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    auto work = [&] {
        for (std::size_t index; (index = next.fetch_add(1)) < runs.size();) {
            const stcRun& run = runs[index];
            const std::string world = root_ + "/carry-run-" + std::to_string(index);
            CopyWorld(start, world);
            bool faulted = false;
            const std::vector<std::string> answers = FaultedRun(world, commands, 0, run.Shim, &faulted);
            std::string problem;
            const bool killed = answers.size() == 3 && answers[2].empty();
            for (std::size_t i = 1; i < answers.size() && !answers[i].empty(); ++i) {
                if (answers[i] != cleanAnswers[i] &&
                    answers[i].rfind("text: ERROR: Configure: Could not Get Preference: The preferences could not "
                                     "be read: ",
                                     0) != 0)
                    problem += "answered " + answers[i] + "; ";
            }
            if (!killed && answers[0] != "52") problem += "the start answered " + answers[0] + "; ";
            const std::string seen = Read(world);
            if (seen != carried) problem += "a fresh host reads " + seen;
            std::error_code ignored;
            fs::remove_all(world, ignored);
            if (problem.empty()) continue;
            std::lock_guard<std::mutex> guard(failuresLock);
            failures.push_back("call " + std::to_string(run.Call) + " (" + run.What + "): " + problem);
        }
    };
    std::vector<std::thread> workers;
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);
    for (std::thread& worker : workers) worker.join();
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    std::cout << runs.size() << " carry-over runs, " << failures.size() << " disagreed\n";
}

}  // namespace

#endif
