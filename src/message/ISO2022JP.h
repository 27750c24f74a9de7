#pragma once

#include <string>
#include <string_view>

class clsSMTPEmailPart;

// Escape sequences that switch ISO-2022-JP text to JIS X 0208 and back to JIS X 0201 Roman.
inline constexpr std::string_view kJISDoubleByteEscape{"\x1B$B", 3};
inline constexpr std::string_view kJISSingleByteEscape{"\x1B(J", 3};

// Appends the ISO-2022-JP form of Shift-JIS `bytes` to `out`: each double-byte pair becomes its
// JIS X 0208 code inside ESC $ B ... ESC ( J; half-width katakana (0xA1 to 0xDF, a following voiced
// or semi-voiced sound mark merged where a full-width form exists) become their full-width forms, so
// the result is 7-bit; any other byte, a stray lead byte included, passes unchanged. Pure; any thread.
void AppendShiftJISAsISO2022JP(std::string_view bytes, std::string& out);

// The ISO-2022-JP form of Shift-JIS bytes as AppendShiftJISAsISO2022JP gives it; without a work
// buffer on the part the bytes come back unchanged.
std::string ShiftJISToISO2022JP(clsSMTPEmailPart* part, std::string_view bytes);
