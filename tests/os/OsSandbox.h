#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

// A private temporary tree for one test, with HOME, the XDG folders and TMPDIR pointed into it, so
// that no test reaches the real home folder. Restores the environment afterwards.
class OsSandbox {
public:
    OsSandbox() {
        char pattern[] = "/tmp/dovrane-os-test-XXXXXX";
        root_ = mkdtemp(pattern);
        Set("HOME", root_ + "/home");
        Set("TMPDIR", root_ + "/tmp");
        Set("XDG_DATA_HOME", "");
        Set("XDG_CONFIG_HOME", "");
        Set("XDG_DOCUMENTS_DIR", "");
        std::filesystem::create_directories(root_ + "/home");
        std::filesystem::create_directories(root_ + "/tmp");
    }
    ~OsSandbox() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second.first) {
                setenv(it->first.c_str(), it->second.second.c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    OsSandbox(const OsSandbox&) = delete;
    OsSandbox& operator=(const OsSandbox&) = delete;

    const std::string& Root() const { return root_; }

    // Sets (or with an empty value unsets) a variable for the test's lifetime.
    void Set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.push_back({name, {old != nullptr, old ? old : ""}});
        if (value.empty()) {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }

private:
    std::string root_;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};
