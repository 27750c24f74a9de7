/*
 * Each test gets SetUp before it and TearDown after it. SetUp makes a fresh temporary root and
 * clears the listed environment variables before pointing three of them into that root. It also
 * resets the debug level, the preference layers and the simulated host. TearDown clears these
 * again, restores the environment and deletes the root. The conversion helpers move text between
 * UTF-8 std::string, UniString and the host's UTF-16 Text, so assertions compare plain strings.
 */
#pragma once

// Shared set-up of the container helpers' tests: a private folder tree for HOME, the XDG folders and
// TMPDIR, a fresh simulated host, and helpers that make host values and read files.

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
#include "files/clsPrefs.h"
#include "hostsdk/Fmx.h"
#include "hostsim/Host.h"
#include "hostsim/TextForms.h"
#include "text/UniString.h"
#include "text/UniStringList.h"

namespace functions_test {

inline std::string Utf8(const UniString& text) {
    return text.ToAnsiString(ucsUTF8).Bytes();
}

inline UniString U(const std::string& utf8) {
    return UniString(utf8.c_str(), ucsUTF8, static_cast<int>(utf8.size()));
}

inline std::u16string Units(const fmx::Text& text) {
    std::u16string out(text.GetSize(), u'\0');
    // GetUnicode is skipped for an empty text, since there is no buffer to fill.
    if (!out.empty()) text.GetUnicode(out.data(), 0, static_cast<uint32_t>(out.size()));
    return out;
}

inline std::string Utf8Of(const fmx::Text& text) {
    return hostsim::Utf8(Units(text));
}

inline void SetText(fmx::Text& text, const std::u16string& units) {
    text.AssignUnicode(units.c_str());
}

inline std::vector<std::string> Items(const UniStringList& list) {
    std::vector<std::string> out;
    for (const UniString& item : list.Items) out.push_back(Utf8(item));
    return out;
}

inline std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

class FunctionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovrane-functions-test-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern must be a writable array.
        root_ = ::mkdtemp(pattern);
        // All six variables are unset first, so none of the caller's XDG folders reach the test;
        // only three are set again.
        for (const char* name : kVariables) env_.Unset(name);
        std::filesystem::create_directories(root_ + "/home/Desktop");
        std::filesystem::create_directories(root_ + "/tmp");
        std::filesystem::create_directories(root_ + "/run");
        std::filesystem::create_directories(root_ + "/files");
        ::chmod((root_ + "/run").c_str(), 0700);
        env_.Set("HOME", root_ + "/home");
        env_.Set("TMPDIR", root_ + "/tmp");
        env_.Set("XDG_RUNTIME_DIR", root_ + "/run");
        gDebugLevel = dlNone;
        // The locator always answers false, so no plugin folder is found.
        gPrefs.SetPluginFolderLocator([](UniString*) { return false; });
        gPrefs.LocalLayer.Clear();
        gPrefs.SystemLayer.Clear();
        hostsim::Host::Instance().Reset();
        hostsim::Host::ClearFailures();
    }

    void TearDown() override {
        gPrefs.LocalLayer.Clear();
        gPrefs.SystemLayer.Clear();
        hostsim::Host::ClearFailures();
        hostsim::Host::Instance().Reset();
        env_.Restore();
        std::error_code ignored;
        // The error_code form keeps a failed cleanup from throwing.
        std::filesystem::remove_all(root_, ignored);
    }

    // A file under the sandbox's "files" folder, made with the given bytes; answers its native path.
    std::string MakeFile(const std::string& name, const std::string& bytes) {
        std::string path = root_ + "/files/" + name;
        WriteFile(path, bytes);
        return path;
    }

    // The value of a field or variable as the host's calculation gives it.
    static fmx::DataHolder Field(const std::string& name) {
        fmx::ExprEnvHolder environment;
        hostsim::Host::CurrentEnvironment(environment.get());
        fmx::DataHolder result;
        fmx::TextHolder expression;
        SetText(*expression, hostsim::Utf16("GetField(\"" + name + "\")"));
        // A non-zero answer from Evaluate fails the test, with the field's name in the message.
        EXPECT_EQ(environment->Evaluate(*expression, *result), 0) << name;
        return result;
    }

    // A host text value.
    static fmx::DataHolder TextValue(const std::string& text) {
        fmx::DataHolder value;
        fmx::LocaleHolder locale(1);
        fmx::TextHolder units;
        SetText(*units, hostsim::Utf16(text));
        value->SetAsText(*units, *locale, fmx::kDTText);
        return value;
    }

    std::string root_;

private:
    static constexpr const char* kVariables[] = {"HOME",          "TMPDIR",          "XDG_RUNTIME_DIR",
                                                 "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"};
    test_support::ScopedEnvironment env_;
};

}  // namespace functions_test
