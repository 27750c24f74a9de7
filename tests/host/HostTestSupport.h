#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

#include "files/DebugLog.h"
#include "files/clsPrefs.h"
#include "host/EntryPoint.h"
#include "hostsdk/CallBlock.h"
#include "hostsim/Host.h"
#include "support/ScopedEnvironment.h"

// A private home, data, runtime and temporary folder for one test, a preference folder of the
// plug-in's own, and a host with an empty registry. Shuts the plug-in down and restores the
// environment afterwards.
class HostFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovrane-host-test-XXXXXX";
        root_ = mkdtemp(pattern);
        for (const char* dir : {"/home/Desktop", "/data", "/run", "/tmp", "/plugin"})
            std::filesystem::create_directories(root_ + dir);
        SetEnv("HOME", root_ + "/home");
        SetEnv("XDG_DATA_HOME", root_ + "/data");
        SetEnv("XDG_RUNTIME_DIR", root_ + "/run");
        SetEnv("TMPDIR", root_ + "/tmp");
        // The debug log's lock between processes was opened under the runtime folder of the test
        // program's start: close the log, so that the next start-up opens the lock in the sandbox.
        CloseDebugLog();
        // The store takes the folder as a Windows-style path on drive C, which is "/".
        std::string pluginFolder = "C:" + root_ + "/plugin";
        std::replace(pluginFolder.begin(), pluginFolder.end(), '/', '\\');
        gPrefs.SetPluginFolderLocator([pluginFolder](UniString* folder) {
            *folder = UniString(pluginFolder.c_str());
            return true;
        });
        hostsim::Host::Instance().Reset();
        hostsim::Host::ClearFailures();
        block_ = fmx::CallBlock{};
    }

    void TearDown() override {
        hostsim::Host::ClearFailures();
        Call(fmx::kFMXT_Shutdown);
        hostsim::Host::Instance().Reset();
        env_.Restore();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Sets a variable until the test ends.
    void SetEnv(const std::string& name, const std::string& value) { env_.Set(name, value); }

    // One entry-point call of that kind through the test's call block.
    void Call(uint8_t kind) {
        block_.whichCall = kind;
        FMExternCallProc(&block_);
    }

    // A start-up call; answers the result field.
    intptr_t Init(int16_t apiVersion = 57, uint8_t appType = 0, const char16_t* version = u"Host 11.0v3") {
        block_.apiVersion = apiVersion;
        block_.parm1 = appType;
        block_.parm2 = reinterpret_cast<intptr_t>(version);
        block_.result = 0;
        Call(fmx::kFMXT_Init);
        return block_.result;
    }

    // A string request with a buffer of `size` units followed by guard units; answers the text before
    // the terminator, "(untouched)" when nothing was written, or a failure text.
    std::string Request(uint8_t id, uint32_t size) {
        constexpr char16_t kUntouched = 0xA5A5;
        std::vector<char16_t> buffer(size + 8, kUntouched);
        block_.apiVersion = 57;
        block_.parm1 = id;
        block_.parm3 = size;
        block_.result = reinterpret_cast<intptr_t>(buffer.data());
        Call(fmx::kFMXT_GetString);
        block_.result = 0;
        for (size_t i = size; i < buffer.size(); ++i)
            if (buffer[i] != kUntouched) return "wrote past the buffer";
        if (size == 0 || buffer[0] == kUntouched) return "(untouched)";
        for (uint32_t i = 0; i < size; ++i)
            if (buffer[i] == 0) return std::string(buffer.begin(), buffer.begin() + i);
        return "no terminator";
    }

    // The registered functions as "id name" lines, in registration order.
    static std::vector<std::string> Registered() {
        std::vector<std::string> out;
        for (const auto& f : hostsim::Host::Instance().Functions())
            out.push_back(f.pluginId + " " + std::to_string(f.id) + " " +
                          std::string(f.name.begin(), f.name.end()));
        return out;
    }

    std::string root_;
    fmx::CallBlock block_{};
    test_support::ScopedEnvironment env_;
};
