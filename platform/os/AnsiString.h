#pragma once

#include <cstddef>
#include <string>

namespace os {

class WideString;

// The platform's 8-bit string in the system code page (UTF-8 here). A plain value type; one thread
// at a time may change a given value.
class AnsiString {
public:
    AnsiString() = default;
    AnsiString(const char* text) : bytes_(text ? text : "") {}
    AnsiString(const char* bytes, std::size_t count) : bytes_(bytes, count) {}
    AnsiString(std::string bytes) : bytes_(std::move(bytes)) {}
    // Converts UTF-16 to the system code page.
    explicit AnsiString(const WideString& wide);

    // The bytes, always terminated by a 0 byte; "" for the empty string.
    const char* c_str() const noexcept { return bytes_.c_str(); }
    // Number of bytes, the terminator not counted.
    int Length() const noexcept { return static_cast<int>(bytes_.size()); }
    bool IsEmpty() const noexcept { return bytes_.empty(); }
    const std::string& Bytes() const noexcept { return bytes_; }

    bool operator==(const AnsiString& other) const = default;

private:
    std::string bytes_;
};

}  // namespace os
