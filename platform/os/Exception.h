#pragma once

#include <exception>
#include <string>

namespace os {

// The platform's general exception: misuse and exhaustion (an index out of range, a timer that
// cannot be armed). Carries a message in UTF-8, which may be empty. Any thread may throw it.
class Exception : public std::exception {
public:
    Exception() = default;
    explicit Exception(std::string message) : message_(std::move(message)) {}

    // The message as given; empty for the bare index-out-of-range case.
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace os
