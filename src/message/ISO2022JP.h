#pragma once

#include <string>
#include <string_view>

#include "text/UniString.h"

class clsSMTPEmailPart;

// Escape sequences that switch ISO-2022-JP text to JIS X 0208 and back to ASCII. (JIS X 0201 Roman,
// ESC ( J, would read a backslash as a yen sign and a tilde as an overline.)
inline constexpr std::string_view kJISDoubleByteEscape{"\x1B$B", 3};
inline constexpr std::string_view kJISSingleByteEscape{"\x1B(B", 3};

// True when ISO-2022-JP made from these Shift-JIS bytes reads back as `text`, the characters they
// were converted from: every pair lies in the rows of JIS X 0208 (not in the code-page extensions:
// NEC row 13, the IBM and NEC-selected rows, the user-defined area), no byte of 128 or more stands
// alone (half-width katakana, which ISO-2022-JP lacks), and the text holds none of the characters
// that the code page writes with the code of another (the yen sign and overline as "\" and "~", the
// full-width forms of the tilde, minus, cent, pound and not signs, the double vertical line and
// the em dash). Pure; any thread.
bool ISO2022JPHolds(const UniString& text, std::string_view shiftJIS);

// Appends the ISO-2022-JP form of Shift-JIS `bytes` to `out`: each double-byte pair becomes its
// JIS X 0208 code inside ESC $ B ... ESC ( B; half-width katakana (0xA1 to 0xDF, a following voiced
// or semi-voiced sound mark merged where a full-width form exists) become their full-width forms, so
// the result is 7-bit; any other byte, a stray lead byte included, passes unchanged. Pure; any thread.
void AppendShiftJISAsISO2022JP(std::string_view bytes, std::string& out);

// The ISO-2022-JP form of Shift-JIS bytes as AppendShiftJISAsISO2022JP gives it; without a work
// buffer on the part the bytes come back unchanged.
std::string ShiftJISToISO2022JP(clsSMTPEmailPart* part, std::string_view bytes);
