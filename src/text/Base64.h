#pragma once

#include "os/AnsiString.h"

// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/"), "=" padding and no line breaks.
// Pure functions without state; any thread may call them. None of them throws.

// Encodes count bytes at bytes into out and ends the text with a 0 byte. The caller provides
// Base64EncodedSize(count) + 1 bytes at out; nothing is allocated and nothing past the input is read.
// Returns the number of characters written, the terminating 0 not counted. A count of 0 or less
// writes only the 0 byte and returns 0.
int Base64EncodeBuffer(const void* bytes, int count, char* out) noexcept;

// Characters that Base64EncodeBuffer writes for count bytes (4 for every started group of 3).
constexpr int Base64EncodedSize(int count) noexcept {
    return count > 0 ? (count + 2) / 3 * 4 : 0;
}

// Encodes the bytes of text; an empty text gives an empty text. A failed allocation throws
// std::bad_alloc.
os::AnsiString Base64Encode(const os::AnsiString& bytes);

// Decodes text in groups of four characters from its start and writes at most outSize bytes at out
// (no terminating 0 is added). "=" ends a group early; a character outside the alphabet counts as
// 0; nothing is skipped, so the text must hold no blanks or line breaks. Decoding stops once at
// least outSize - 1 bytes are written. Returns the number of bytes written.
int Base64DecodeBuffer(const os::AnsiString& text, char* out, int outSize) noexcept;

// Decodes text after trimming blanks and control characters from both ends. The result ends at the
// first decoded 0 byte. Text that is not base64 gives some bytes, not an error; a failed
// allocation throws std::bad_alloc.
os::AnsiString Base64Decode(const os::AnsiString& text);
