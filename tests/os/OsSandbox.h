#pragma once

#include "support/ScopedEnvironment.h"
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
        env_.Restore();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    OsSandbox(const OsSandbox&) = delete;
    OsSandbox& operator=(const OsSandbox&) = delete;

    const std::string& Root() const { return root_; }

    // Sets (or with an empty value unsets) a variable for the test's lifetime.
    void Set(const std::string& name, const std::string& value) {
        if (value.empty()) {
            env_.Unset(name);
        } else {
            env_.Set(name, value);
        }
    }

private:
    std::string root_;
    test_support::ScopedEnvironment env_;
};
