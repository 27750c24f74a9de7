#pragma once

// What the fuzz targets share: a property check that stops the run (libFuzzer then keeps the input
// as a crash file), conversions between the input bytes and the texts under test, and a sandbox
// folder for the targets that touch files.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

#include "text/UniString.h"

// Stops the run with the failed condition and a note when a property does not hold.
#define FUZZ_CHECK(condition, note)                                                          \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::fprintf(stderr, "property failed: %s (%s)\n", #condition, std::string(note).c_str()); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace fuzz {

// The input read as UTF-8 (malformed bytes decode as the converter decodes them), whole: a 0 byte
// becomes U+0000 rather than ending the text.
inline UniString TextOf(const std::uint8_t* data, std::size_t size) {
    std::u16string units;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            const UniString piece(reinterpret_cast<const char*>(data + start), ucsUTF8, static_cast<int>(i - start));
            if (piece.Length > 0) units.append(piece.Buffer + 1, static_cast<std::size_t>(piece.Length));
            if (i < size) units.push_back(u'\0');
            start = i + 1;
        }
    }
    return UniString(units.data(), static_cast<int>(units.size()));
}

inline std::string Utf8(const UniString& text) {
    return text.ToAnsiString(ucsUTF8).Bytes();
}

// A new empty folder /tmp/dovrane-fuzz-<name>-XXXXXX, removed with all it holds when the program
// ends; stops the program when none can be made. Call once, from LLVMFuzzerInitialize.
inline std::string MakeSandbox(const std::string& name) {
    static std::string root;
    std::string pattern = "/tmp/dovrane-fuzz-" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    root = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    return root;
}

}  // namespace fuzz
