#pragma once

#include "support/ScopedEnvironment.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "files/XFileSpec.h"
#include "os/SystemCodePage.h"
#include "os/Volumes.h"

// Test helpers for the file layer: a private tree standing in for drive C (no label) and drive D
// (labelled Data), with HOME (C:\Users\pat), the XDG folders and TMPDIR pointed into it, so that
// no test reaches the real home folder. Restores the environment and the volume table afterwards.
class FilesSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovrane-files-test-XXXXXX";
        root_ = mkdtemp(pattern);
        drive_c_ = root_ + "/c";
        drive_d_ = root_ + "/d";
        MakeDir("/c/Users/pat");
        MakeDir("/c/Temp");
        MakeDir("/d");
        SetEnv("HOME", drive_c_ + "/Users/pat");
        SetEnv("TMPDIR", drive_c_ + "/Temp");
        SetEnv("XDG_DATA_HOME", "");
        SetEnv("XDG_CONFIG_HOME", "");
        SetEnv("XDG_DOCUMENTS_DIR", "");
        os::Volumes::SetTable({{'C', std::nullopt, os::Volumes::Kind::Fixed, 1, drive_c_},
                               {'D', "Data", os::Volumes::Kind::Fixed, 1, drive_d_}});
        CleanUpXFileSpec();
    }

    void TearDown() override {
        os::Volumes::ResetTable();
        CleanUpXFileSpec();
        SetXFileSpecLocationHooks(nullptr, nullptr);
        env_.Restore();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Sets (or with an empty value unsets) a variable for the test's lifetime.
    void SetEnv(const std::string& name, const std::string& value) {
        if (value.empty()) {
            env_.Unset(name);
        } else {
            env_.Set(name, value);
        }
    }

    // Native paths are given relative to the sandbox root ("/c/Work" is drive C's Work folder).
    std::string Native(const std::string& relative) const { return root_ + relative; }
    void MakeDir(const std::string& relative) const { std::filesystem::create_directories(Native(relative)); }
    void WriteFile(const std::string& relative, const std::string& text) const {
        std::ofstream(Native(relative), std::ios::binary) << text;
    }
    std::string ReadFile(const std::string& relative) const {
        std::ifstream in(Native(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(Native(relative)); }
    bool IsDir(const std::string& relative) const { return std::filesystem::is_directory(Native(relative)); }

    // An XFileSpec parsed from a path; the parse must succeed.
    static XFileSpec Spec(const char16_t* path) {
        XFileSpec spec;
        EXPECT_TRUE(spec.SetPath(UniString(path))) << Utf8(spec.GetErrorText());
        return spec;
    }

    std::string root_, drive_c_, drive_d_;

private:
    test_support::ScopedEnvironment env_;

public:
    static std::string Utf8(const UniString& text) {
        return os::SystemCodePage::FromWide(text.Buffer ? text.Buffer + 1 : u"",
                                            static_cast<std::size_t>(text.Length));
    }
};

// Readable failure messages for texts and lists.
inline void PrintTo(const UniString& text, std::ostream* out) {
    *out << '"' << FilesSandbox::Utf8(text) << '"';
}

inline std::vector<std::string> Elements(const XFileSpec& spec) {
    std::vector<std::string> items;
    if (spec.PathList == nullptr) return items;
    for (const auto& item : spec.PathList->Items) items.push_back(FilesSandbox::Utf8(item));
    return items;
}
