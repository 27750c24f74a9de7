/*
 * Gives every test of the program a private sandbox folder and runs Python scripts over byte
 * inputs for the message tests. One namespace-scope object, built before main runs, makes a fresh
 * folder under /tmp with home, data, config, run and tmp subfolders and points the matching
 * environment variables at them. Its destructor removes that folder when the program ends.
 * RunPython writes its script and input into the sandbox's tmp folder and reads the interpreter's
 * standard output through a pipe.
 */
#include "MessageTestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/ScopedEnvironment.h"

namespace {

// Every test of this program runs with its home, data and temporary folders in a sandbox; the
// environment is put back when the program ends.
struct stcSandbox {
    std::string Root;
    test_support::ScopedEnvironment Env;
    stcSandbox() {
        char pattern[] = "/tmp/dovrane-message-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        // When mkdtemp fails, Root falls back to /tmp itself; the destructor's prefix check then
        // skips removal, so /tmp is never deleted.
        Root = made ? made : "/tmp";
        for (const char* sub : {"/home", "/data", "/config", "/run", "/tmp"})
            mkdir((Root + sub).c_str(), 0700);
        Env.Set("HOME", Root + "/home");
        Env.Set("XDG_DATA_HOME", Root + "/data");
        Env.Set("XDG_CONFIG_HOME", Root + "/config");
        Env.Set("XDG_RUNTIME_DIR", Root + "/run");
        Env.Set("TMPDIR", Root + "/tmp");
    }
    ~stcSandbox() {
        if (Root.rfind("/tmp/dovrane-message-test-", 0) == 0) {
            const std::string command = "rm -rf '" + Root + "'";
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "could not remove %s\n", Root.c_str());
        }
    }
};

stcSandbox gSandbox;

}  // namespace

namespace message_test {

std::string RunPython(const std::string& script, const std::string& input) {
    // The process id in the name keeps two test programs running at once from sharing a file, and
    // the script gets the input's path as its only argument.
    const std::string inputPath = gSandbox.Root + "/tmp/python-input-" + std::to_string(getpid());
    const std::string scriptPath = inputPath + ".py";
    {
        std::ofstream(inputPath, std::ios::binary) << input;
        std::ofstream(scriptPath, std::ios::binary) << script;
    }
    const std::string command = std::string(DOVRANE_PYTHON) + " -I " + scriptPath + " " + inputPath;
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "python failed: " << script;
    std::remove(inputPath.c_str());
    std::remove(scriptPath.c_str());
    return output;
}

std::string JoinCRLF(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out.append(line).append("\r\n");
    return out;
}

std::string JoinLF(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out.append(line).append("\n");
    return out;
}

}  // namespace message_test
