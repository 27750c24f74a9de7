#pragma once

#include <cstddef>
#include <string>

namespace os {

// Conversion between UTF-16 and the system code page, which is UTF-8 on this platform.
// Pure functions, safe on any thread.
class SystemCodePage {
public:
    // UTF-8 bytes to UTF-16 units. A malformed sequence gives one U+FFFD per byte that cannot start
    // a character; a well-formed 4-byte sequence gives a surrogate pair. Never fails.
    static std::u16string ToWide(const char* bytes, std::size_t count);
    static std::u16string ToWide(const std::string& bytes) { return ToWide(bytes.data(), bytes.size()); }

    // UTF-16 units to UTF-8 bytes. A valid surrogate pair becomes one 4-byte sequence; a lone
    // surrogate becomes U+FFFD. Never fails.
    static std::string FromWide(const char16_t* units, std::size_t count);
    static std::string FromWide(const std::u16string& units) { return FromWide(units.data(), units.size()); }
};

}  // namespace os
