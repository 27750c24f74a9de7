/*
 * Bridges UniString texts and os::NameEscapes, which works on std::u16string: each function copies
 * the text's units out, runs Encode or Decode, and builds a UniString of the result's length. An
 * empty text returns unchanged, and os::NameEscapes is not called for it.
 */
#pragma once

#include "os/NameEscapes.h"
#include "text/UniString.h"

// The name escapes (os::NameEscapes) on UniString texts. Pure; any thread.

inline UniString EncodeNameEscapes(const UniString& text, unsigned units, bool keepEscapes = false) {
    // The units are read from Buffer + 1 for Length units, so the unit at Buffer itself is never
    // passed on.
    if (text.Length == 0) return text;
    const std::u16string out =
        os::NameEscapes::Encode(std::u16string(text.Buffer + 1, static_cast<std::size_t>(text.Length)), units,
                                keepEscapes);
    return UniString(out.c_str(), static_cast<int>(out.size()));
}

inline UniString DecodeNameEscapes(const UniString& text, const os::NameEscapes::Reading& reading) {
    if (text.Length == 0) return text;
    const std::u16string out =
        os::NameEscapes::Decode(std::u16string(text.Buffer + 1, static_cast<std::size_t>(text.Length)), reading);
    return UniString(out.c_str(), static_cast<int>(out.size()));
}
