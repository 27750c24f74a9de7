#pragma once

// The worlds of the fault sweeps: a folder tree standing for one user and one plug-in folder, the host
// processes run in it (with a fault shim in front or not) and what a fresh host reads from it.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/HostProcess.h"

#if defined(DOVRANE_HOSTSIM) && defined(DOVRANE_PLUGIN_FILE)

namespace test_support::sweep {

namespace fs = std::filesystem;

// The host's lines that set a key to a text value (the value as the host's text literal writes it).
inline std::string SetLine(const std::string& key, const std::string& value) {
    return "var $v text \"" + value + "\"\neval Dovrane_Configure(\"Set\"; \"" + key + "\"; $v)";
}

// The whole contents of a file (empty when it cannot be read).
inline std::string ReadFileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Makes the folders of a world and links the plug-in file into its plug-in folder.
inline void MakeWorld(const std::string& world) {
    for (const char* folder : {"/home", "/data", "/run", "/tmp", "/plugin"})
        fs::create_directories(world + folder);
    fs::create_hard_link(DOVRANE_PLUGIN_FILE, world + "/plugin/Dovrane_LNX.fmx");
}

// The environment of a host of the world: its home, data, runtime and temporary folders.
inline Environment WorldEnvironment(const std::string& world) {
    return {{"HOME", world + "/home"},
            {"XDG_DATA_HOME", world + "/data"},
            {"XDG_RUNTIME_DIR", world + "/run"},
            {"TMPDIR", world + "/tmp"}};
}

// Makes `to` a world with the preferences of `from`; pluginFiles: with the other files of its plug-in
// folder too (the administrator's).
inline void CopyWorld(const std::string& from, const std::string& to, bool pluginFiles) {
    MakeWorld(to);
    fs::copy(from + "/data", to + "/data", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    if (!pluginFiles) return;
    for (const auto& entry : fs::directory_iterator(from + "/plugin"))
        if (entry.path().filename() != "Dovrane_LNX.fmx")
            fs::copy(entry.path(), to + "/plugin/" + entry.path().filename().string(),
                     fs::copy_options::copy_symlinks);
}

// Makes a world and sets the keys in a host of it, in order; false when the host did not start or a
// Set answered an error.
inline bool MakeWorldWith(const std::string& world,
                          const std::vector<std::pair<std::string, std::string>>& sets) {
    MakeWorld(world);
    HostProcess host(world + "/plugin/Dovrane_LNX.fmx", WorldEnvironment(world));
    host.Send("init");
    if (host.Answer() != "52") return false;
    for (const auto& [key, value] : sets) {
        host.Send(SetLine(key, value));
        if (host.Answer().rfind("text: ERROR", 0) == 0) return false;
    }
    return true;
}

// What a fresh host of the world answers to init and to a Get of each key, joined by "|".
inline std::string ReadKeys(const std::string& world, std::initializer_list<const char*> keys) {
    HostProcess host(world + "/plugin/Dovrane_LNX.fmx", WorldEnvironment(world));
    host.Send("init");
    std::string seen = host.Answer();
    for (const char* key : keys) {
        host.Send(std::string("eval Dovrane_Configure(\"Get\"; \"") + key + "\")");
        seen += "|" + host.Answer();
    }
    return seen;
}

// The environment of a host of the world with the shim library in front: the world's, the shim's own
// settings (its arm and hit files in the world, then `own`), then `settings`.
inline Environment ShimEnvironment(const std::string& world, const char* shim, const Environment& own,
                                   const Environment& settings) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    Environment environment = WorldEnvironment(world);
    environment.insert(environment.end(), {{"LD_PRELOAD", shim},
                                           {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                                                ":verify_asan_link_order=0"}});
    environment.insert(environment.end(), own.begin(), own.end());
    environment.insert(environment.end(),
                       {{"DOVRANE_FAULT_ARM", world + "/arm"}, {"DOVRANE_FAULT_HIT", world + "/hit"}});
    environment.insert(environment.end(), settings.begin(), settings.end());
    return environment;
}

// Sends the commands to the host one by one and returns their answers (empty once the host died). The
// shim is armed (its arm file in the world made) before the command numbered armAt and disarmed after
// the last; before, when given, runs ahead of each command with its number.
inline std::vector<std::string> RunArmed(HostProcess& host, const std::string& world,
                                         const std::vector<std::string>& commands, std::size_t armAt,
                                         const std::function<void(std::size_t)>& before = nullptr) {
    std::vector<std::string> answers;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (before) before(i);
        if (i == armAt) std::ofstream(world + "/arm").close();
        host.Send(commands[i]);
        answers.push_back(host.Answer());
    }
    fs::remove(world + "/arm");
    return answers;
}

// Runs the jobs numbered 0 to count - 1 on a few threads at once (at most 4); the problems they report
// (empty: none), in no particular order.
inline std::vector<std::string> RunJobs(std::size_t count, const std::function<std::string(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::vector<std::string> failures;
    std::vector<std::thread> workers;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < count;) {
                std::string problem = job(i);
                if (problem.empty()) continue;
                std::lock_guard<std::mutex> guard(lock);
                failures.push_back(std::move(problem));
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    return failures;
}

}  // namespace test_support::sweep

#endif
