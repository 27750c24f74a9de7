#pragma once

// A private folder tree standing in for the user's world: HOME, the XDG folders and TMPDIR point into
// it, and the volume C: is mapped onto it, so that nothing outside it is read or written.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "os/Volumes.h"
#include "support/ScopedEnvironment.h"
#include "text/UniString.h"

class PrefsSandbox {
public:
    PrefsSandbox() {
        char pattern[] = "/tmp/dovrane-prefs-test-XXXXXX";
        Root = ::mkdtemp(pattern);
        for (const char* name : kVariables) env_.Unset(name);
        MakeFolder("home");
        MakeFolder("tmp");
        env_.Set("HOME", Native("home"));
        env_.Set("TMPDIR", Native("tmp"));
        os::Volumes::Volume volume;
        volume.letter = 'C';
        volume.root = Root;
        os::Volumes::SetTable({volume});
    }

    ~PrefsSandbox() {
        os::Volumes::ResetTable();
        env_.Restore();
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
    }

    // The native path of a path relative to the sandbox ("" for the sandbox itself).
    std::string Native(const std::string& relative) const {
        return relative.empty() ? Root : Root + "/" + relative;
    }
    // The same as a Windows-style path on the volume C:.
    UniString Windows(const std::string& relative) const {
        std::string path = "C:\\" + relative;
        for (char& ch : path)
            if (ch == '/') ch = '\\';
        return UniString(path.c_str());
    }

    void MakeFolder(const std::string& relative) const {
        std::filesystem::create_directories(Native(relative));
    }
    void WriteFile(const std::string& relative, const std::string& bytes) const {
        std::ofstream out(Native(relative), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string ReadFile(const std::string& relative) const {
        std::ifstream in(Native(relative), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(Native(relative)); }
    // The permission bits of a file or folder.
    unsigned Mode(const std::string& relative) const {
        struct stat info {};
        ::stat(Native(relative).c_str(), &info);
        return info.st_mode & 07777;
    }

    std::string Root;

private:
    static constexpr const char* kVariables[] = {
        "HOME", "TMPDIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "XDG_RUNTIME_DIR"};
    test_support::ScopedEnvironment env_;
};
