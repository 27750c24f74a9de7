#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "files/clsPrefs.h"
#include "message/clsSMTPEmail.h"
#include "support/ScopedEnvironment.h"

// A fixture for message tests: HOME, TMPDIR and the XDG folders point into a private folder, the
// preference store reads no file and starts empty, and files for attachments can be written there.
class MessageSandbox : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dovrane-message-test-XXXXXX";
        root_ = mkdtemp(pattern);
        std::filesystem::create_directories(root_ + "/home");
        std::filesystem::create_directories(root_ + "/tmp");
        std::filesystem::create_directories(root_ + "/files");
        ::chmod((root_ + "/tmp").c_str(), 0700);
        env_.Set("HOME", root_ + "/home");
        env_.Set("TMPDIR", root_ + "/tmp");
        env_.Set("XDG_DATA_HOME", root_ + "/home/data");
        env_.Set("XDG_CONFIG_HOME", root_ + "/home/config");
        env_.Set("XDG_RUNTIME_DIR", root_ + "/home/run");
        gPrefs.SetPluginFolderLocator([](UniString*) { return false; });
        gPrefs.LocalLayer.Clear();
        gPrefs.SystemLayer.Clear();
    }

    void TearDown() override {
        gPrefs.LocalLayer.Clear();
        gPrefs.SystemLayer.Clear();
        env_.Restore();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Writes a file under files/ and answers its path.
    std::string WriteFile(const std::string& name, const std::string& bytes) {
        const std::string path = root_ + "/files/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // What the temporary folder holds (a message is made without it, so it stays empty).
    std::vector<std::string> TempFolderEntries() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ + "/tmp", ignored)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Every line of one generation, the end line included.
    static std::vector<std::string> Generate(clsSMTPEmail& email) {
        std::vector<std::string> lines;
        EXPECT_EQ(email.PrepareToSend().Length, 0);
        for (int guard = 0; guard < 2000000; ++guard) {
            lines.push_back(email.GetNextLine());
            if (lines.back() == ".") break;
        }
        return lines;
    }

    static std::string Join(const std::vector<std::string>& lines) {
        std::string out;
        for (const std::string& line : lines) out += line + "\r\n";
        return out;
    }

    static UniStringList List(std::initializer_list<const char*> items) {
        UniStringList list;
        for (const char* item : items) list.Add(UniString(item));
        return list;
    }

    std::string root_;
    test_support::ScopedEnvironment env_;
};

inline std::string Utf8(const UniString& text) {
    return text.ToAnsiString(ucsUTF8).Bytes();
}
