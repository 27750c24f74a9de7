#pragma once

// Shared set-up of the e-mail functions' tests: a private home, data, runtime and temporary folder, a
// preference folder of the plug-in's own, the debug log in the sandbox, a fresh simulated host, a
// global plug-in state, and the host facts and dialog hooks restored afterwards.

#include "support/ScopedEnvironment.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "files/DebugLog.h"
#include "files/clsPrefs.h"
#include "host/HostGlobals.h"
#include "host/PluginRequests.h"
#include "host/clsPluginVars.h"
#include "hostsdk/Fmx.h"
#include "hostsim/Host.h"
#include "text/UniString.h"

namespace handlers_test {

inline std::string Utf8(const UniString& text) {
    return text.ToAnsiString(ucsUTF8).Bytes();
}

inline UniString U(const std::string& utf8) {
    return UniString(utf8.c_str());
}

class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovrane-handlers-test-XXXXXX";
        root_ = ::mkdtemp(pattern);
        for (const char* dir : {"/home/Desktop", "/data", "/run", "/tmp", "/plugin"})
            std::filesystem::create_directories(root_ + dir);
        SetEnv("HOME", root_ + "/home");
        SetEnv("XDG_DATA_HOME", root_ + "/data");
        SetEnv("XDG_RUNTIME_DIR", root_ + "/run");
        SetEnv("TMPDIR", root_ + "/tmp");
        CloseDebugLog();
        gDebugLevel = dlNone;
        gDebugCallDepth = 0;
        // The store takes the folder as a Windows-style path on drive C, which is "/".
        pluginFolder_ = "C:" + root_ + "/plugin";
        std::replace(pluginFolder_.begin(), pluginFolder_.end(), '/', '\\');
        std::string folder = pluginFolder_;
        gPrefs.SetPluginFolderLocator([folder](UniString* out) {
            *out = UniString(folder.c_str());
            return true;
        });
        gPrefs.LocalLayer.Clear();
        gPrefs.SystemLayer.Clear();
        hostsim::Host::Instance().Reset();
        hostsim::Host::ClearFailures();
        savedHooks_ = gConfigDialogHooks;
        gConfigDialogHooks = stcConfigDialogHooks{};
        savedAppType_ = gHostAppType;
        gHostAppType = 0;
        gPluginVars = new clsPluginVars;
    }

    void TearDown() override {
        delete gPluginVars;
        gPluginVars = nullptr;
        gConfigDialogHooks = savedHooks_;
        gHostAppType = savedAppType_;
        hostsim::Host::ClearFailures();
        hostsim::Host::Instance().Reset();
        CloseDebugLog();
        gDebugLevel = dlNone;
        gDebugCallDepth = 0;
        gPrefs.LocalLayer.Clear();
        gPrefs.SystemLayer.Clear();
        env_.Restore();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    void SetEnv(const std::string& name, const std::string& value) { env_.Set(name, value); }

    // Opens the debug log in the sandbox at `level`.
    void OpenLog(int level) {
        CloseDebugLog();
        gDebugLevel = level;
        OpenDebugLog();
    }

    std::string DebugLogFile() const { return root_ + "/home/Desktop/Dovrane Debug Log.txt"; }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The debug log's lines without the "hh:nn:ss " time.
    std::vector<std::string> LogLines() const {
        std::string text = ReadFile(DebugLogFile());
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start).substr(9));
            start = end + 2;
        }
        return lines;
    }

    // Every file under the sandbox, read whole and joined (to look for texts written in the clear).
    std::string AllFiles() const {
        std::string all;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_))
            if (entry.is_regular_file()) all += ReadFile(entry.path().string());
        return all;
    }

    // The host's current environment, as a calculation call gets it.
    static fmx::ExprEnvHolder Environment() {
        fmx::ExprEnvHolder environment;
        hostsim::Host::CurrentEnvironment(environment.get());
        return environment;
    }

    std::string root_;
    std::string pluginFolder_;

private:
    test_support::ScopedEnvironment env_;
    stcConfigDialogHooks savedHooks_;
    uint8_t savedAppType_ = 0;
};

}  // namespace handlers_test
