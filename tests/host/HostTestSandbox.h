#pragma once

// Shared set-up of the host bridge's tests: a private folder tree for HOME, the XDG folders and
// TMPDIR (the debug and crash logs land on its desktop), the debug log opened at a chosen level, a
// fresh simulated host, and helpers that make host values and read the logs.

#include "support/ScopedEnvironment.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "files/DebugLog.h"
#include "hostsdk/Fmx.h"
#include "hostsim/Host.h"
#include "hostsim/TextForms.h"
#include "text/UniString.h"

namespace host_test {

inline std::string Utf8(const UniString& text) {
    return text.ToAnsiString(ucsUTF8).Bytes();
}

inline std::u16string Units(const fmx::Text& text) {
    std::u16string out(text.GetSize(), u'\0');
    if (!out.empty()) text.GetUnicode(out.data(), 0, static_cast<uint32_t>(out.size()));
    return out;
}

inline fmx::TextHolder MakeText(const std::u16string& units) {
    fmx::TextHolder text;
    text->AssignUnicode(units.c_str());
    return text;
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovrane-host-test-XXXXXX";
        root_ = ::mkdtemp(pattern);
        for (const char* name : kVariables) env_.Unset(name);
        std::filesystem::create_directories(root_ + "/home/Desktop");
        std::filesystem::create_directories(root_ + "/tmp");
        std::filesystem::create_directories(root_ + "/run");
        ::chmod((root_ + "/run").c_str(), 0700);
        env_.Set("HOME", root_ + "/home");
        env_.Set("TMPDIR", root_ + "/tmp");
        env_.Set("XDG_RUNTIME_DIR", root_ + "/run");
        SetDebugLevel(dlNone);
        hostsim::Host::Instance().Reset();
        hostsim::Host::ClearFailures();
    }

    void TearDown() override {
        hostsim::Host::ClearFailures();
        hostsim::Host::Instance().Reset();
        CloseDebugLog();
        gDebugLevel = dlNone;
        gDebugCallDepth = 0;
        env_.Restore();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Opens the debug log afresh in the sandbox at `level`, after removing what it held.
    void SetDebugLevel(int level) {
        CloseDebugLog();
        std::error_code ignored;
        std::filesystem::remove(DebugLogFile(), ignored);
        gDebugLevel = level;
        gDebugCallDepth = 0;
        if (level > dlNone) OpenDebugLog();
    }

    std::string DebugLogFile() const { return root_ + "/home/Desktop/Dovrane Debug Log.txt"; }
    std::string CrashLogFile() const { return root_ + "/home/Desktop/Dovrane Crash Log.txt"; }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The debug log's lines after its three start lines, without the "hh:nn:ss " time.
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
        if (lines.size() >= 3) lines.erase(lines.begin(), lines.begin() + 3);
        return lines;
    }

    // A host value of a native type read from its text form (1 text, 2 number, 3 date, 4 time,
    // 5 timestamp, 7 boolean).
    static fmx::DataHolder MakeValue(int32_t type, const std::u16string& text) {
        fmx::DataHolder value;
        fmx::LocaleHolder locale(1);
        EXPECT_EQ(value->SetAsText(*MakeText(text), *locale, type), 0) << hostsim::Utf8(text);
        return value;
    }

    // The value of a field or variable as the host's calculation gives it.
    static fmx::DataHolder Evaluate(const std::string& expression, fmx::ErrorCode* code = nullptr) {
        fmx::ExprEnvHolder environment;
        hostsim::Host::CurrentEnvironment(environment.get());
        fmx::DataHolder result;
        fmx::ErrorCode answer = environment->Evaluate(*MakeText(hostsim::Utf16(expression)), *result);
        if (code != nullptr) {
            *code = answer;
        } else {
            EXPECT_EQ(answer, 0) << expression;
        }
        return result;
    }

    std::string root_;

private:
    static constexpr const char* kVariables[] = {"HOME",          "TMPDIR",          "XDG_RUNTIME_DIR",
                                                 "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"};
    test_support::ScopedEnvironment env_;
};

}  // namespace host_test
