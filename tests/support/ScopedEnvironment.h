#pragma once

// Environment variables changed for one test and put back as they were afterwards, in reverse order.
// Test threads only.

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() { Restore(); }

    // Sets the variable to value (an empty value stays an empty variable).
    void Set(const std::string& name, const std::string& value) {
        Remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // Removes the variable.
    void Unset(const std::string& name) {
        Remember(name);
        ::unsetenv(name.c_str());
    }

    // Puts every variable changed since the last Restore back as it was.
    void Restore() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second.first) {
                ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
        saved_.clear();
    }

private:
    void Remember(const std::string& name) {
        const char* old = std::getenv(name.c_str());
        saved_.push_back({name, {old != nullptr, old != nullptr ? old : ""}});
    }

    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

}  // namespace test_support
