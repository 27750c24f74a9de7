#pragma once

// The host's text encodings: its encoding numbers, each converted with iconv. Any thread (each
// thread keeps its own converters).
//
//   0 native (UTF-8)          1 UTF-8                       3 Windows Western (CP1252)
//   5 ISO-8859-1              7 Windows Shift-JIS (CP932)   9 Windows Korean (CP949)
//  12 Windows Trad. Chinese (CP950)  14 Windows Simpl. Chinese (CP936)  16 Windows Cyrillic (CP1251)
//  17 ISO-8859-5             19 Windows Eastern European (CP1250)       20 ISO-8859-2
//  22 Windows Turkish (CP1254)  23 ISO-8859-3           24 ISO-8859-9
//  25 Windows Baltic (CP1257)   26 ISO-8859-4           28 Windows Arabic (CP1256)
//  29 ISO-8859-6             31 Windows Greek (CP1253)  34 Windows Hebrew (CP1255)
//  36 ISO-8859-15

#include <cstdint>
#include <string>

namespace hostsim {

// The iconv name of a host encoding number; null for a number the host does not know.
const char* EncodingName(int32_t encoding);

// Converts units to the encoding into buffer: whole characters only, at most bufferSize - 1 bytes and
// then a 0 byte; a character the encoding cannot hold (a lone surrogate included) becomes "?".
// Answers the number of bytes before the 0 byte. False when the encoding is unknown.
bool EncodeUnits(const char16_t* units, size_t count, int32_t encoding, char* buffer, size_t bufferSize,
                 size_t& written);

// Converts bytes in the encoding to UTF-16; a byte that starts no valid character becomes U+FFFD.
// False when the encoding is unknown.
bool DecodeBytes(const char* bytes, size_t count, int32_t encoding, std::u16string& out);

}  // namespace hostsim
