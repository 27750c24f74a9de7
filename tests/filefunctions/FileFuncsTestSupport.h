#pragma once

// Shared set-up of the File_ functions' tests: a private folder tree for HOME, the XDG folders and
// TMPDIR, a fresh simulated host, every File_ function enabled, and helpers that make paths, files,
// parameter collections and host values.

#include "support/ScopedEnvironment.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filefunctions/FileFuncsRegistry.h"
#include "files/DebugLog.h"
#include "host/HostGlobals.h"
#include "hostsdk/Fmx.h"
#include "hostsim/Host.h"
#include "hostsim/TextForms.h"
#include "text/UniString.h"
#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

namespace filefuncs_test {

inline std::string Utf8(const UniString& text) {
    return text.ToAnsiString(ucsUTF8).Bytes();
}

inline UniString U(const std::string& utf8) {
    return UniString(utf8.c_str(), ucsUTF8, static_cast<int>(utf8.size()));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A native absolute path in the Windows form of the default volume table (C: is "/").
inline std::string Win(std::string native) {
    for (char& c : native) {
        if (c == '/') c = '\\';
    }
    return "C:" + native;
}

// A parameter collection of named texts.
inline clsMultiVar Params(std::initializer_list<std::pair<const char*, std::string>> items) {
    clsMultiVar params;
    for (const auto& [name, value] : items) {
        clsSingleVar var;
        var.SetName(U(name));
        var.Type = vtText;
        var.Text = U(value);
        params.Add(&var, true);
    }
    return params;
}

// "text: ..." or "number: ..." for a function's answer.
inline std::string Shown(const clsSingleVar& value) {
    if (value.Type == vtInteger) return "number: " + std::to_string(value.Integer);
    if (value.Type == vtText) return "text: " + Utf8(value.Text);
    return "type " + std::to_string(value.Type) + ": " + Utf8(value.GetAsText());
}

class FileFuncsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovrane-filefuncs-test-XXXXXX";
        root_ = ::mkdtemp(pattern);
        for (const char* name : kVariables) env_.Unset(name);
        std::filesystem::create_directories(root_ + "/home/Desktop");
        std::filesystem::create_directories(root_ + "/tmp");
        std::filesystem::create_directories(root_ + "/run");
        std::filesystem::create_directories(root_ + "/files");
        ::chmod((root_ + "/run").c_str(), 0700);
        ::chmod((root_ + "/tmp").c_str(), 0700);
        env_.Set("HOME", root_ + "/home");
        env_.Set("TMPDIR", root_ + "/tmp");
        env_.Set("XDG_RUNTIME_DIR", root_ + "/run");
        gDebugLevel = dlNone;
        gHostAppType = 0;
        SetFileFuncsEnableMask(0x3FFF);
        hostsim::Host::Instance().Reset();
        hostsim::Host::ClearFailures();
    }

    void TearDown() override {
        hostsim::Host::ClearFailures();
        hostsim::Host::Instance().Reset();
        CloseDebugLog();
        gDebugLevel = dlNone;
        gDebugCallDepth = 0;
        SetFileFuncsEnableMask(0);
        gHostAppType = 0;
        env_.Restore();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // The native path of a name under the sandbox's "files" folder.
    std::string Path(const std::string& name) const { return root_ + "/files/" + name; }

    // Sets a variable until the test ends.
    void SetEnv(const std::string& name, const std::string& value) { env_.Set(name, value); }

    // A file under the sandbox's "files" folder with the given bytes; answers its native path.
    std::string MakeFile(const std::string& name, const std::string& bytes) {
        std::string path = Path(name);
        WriteFile(path, bytes);
        return path;
    }

    std::string MakeFolder(const std::string& name) {
        std::string path = Path(name);
        std::filesystem::create_directories(path);
        return path;
    }

    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    // Opens the debug log afresh in the sandbox at `level`.
    void OpenLog(int level) {
        CloseDebugLog();
        gDebugLevel = level;
        gDebugCallDepth = 0;
        OpenDebugLog();
    }

    // The debug log's text so far.
    std::string LogText() const { return ReadFile(root_ + "/home/Desktop/Dovrane Debug Log.txt"); }

    // How often `what` occurs in the debug log.
    int LogCount(const std::string& what) const {
        std::string text = LogText();
        int count = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
        return count;
    }

    std::string root_;

private:
    static constexpr const char* kVariables[] = {"HOME",
                                                 "TMPDIR",
                                                 "XDG_RUNTIME_DIR",
                                                 "XDG_DATA_HOME",
                                                 "XDG_CONFIG_HOME",
                                                 "XDG_DOCUMENTS_DIR"};
    test_support::ScopedEnvironment env_;
};

}  // namespace filefuncs_test
