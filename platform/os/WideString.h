#pragma once

#include <cstddef>
#include <string>

namespace os {

class AnsiString;

// The platform's wide string: UTF-16 units. A plain value type; one thread at a time may change a
// given value.
class WideString {
public:
    WideString() = default;
    WideString(const char16_t* units) : units_(units ? units : u"") {}
    WideString(const char16_t* units, std::size_t count) : units_(units, count) {}
    WideString(std::u16string units) : units_(std::move(units)) {}
    // Converts from the system code page (UTF-8).
    explicit WideString(const AnsiString& ansi);

    // The units, always terminated by a 0 unit.
    const char16_t* c_bstr() const noexcept { return units_.c_str(); }
    // Number of UTF-16 units, the terminator not counted.
    int Length() const noexcept { return static_cast<int>(units_.size()); }
    bool IsEmpty() const noexcept { return units_.empty(); }
    const std::u16string& Units() const noexcept { return units_; }

    bool operator==(const WideString& other) const = default;

private:
    std::u16string units_;
};

}  // namespace os
