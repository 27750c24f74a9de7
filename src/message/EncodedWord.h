#pragma once

#include <string>
#include <string_view>

#include "text/UniString.h"

class clsSMTPEmailPart;

// True when some byte is 128 or more.
bool HasHighBitByte(std::string_view bytes) noexcept;

// Header text already in the charset's bytes, made safe for a header: unchanged when no byte is 128
// or more; otherwise one encoded word "=?" charset "?B?" base64 "?=" (base64 form) or "=?" charset
// "?Q?" Q-encoded text "?=" (Q form), whatever its length. Control characters (below 32, and 127)
// become blanks first, as in every header value. The charset name is written as CharSetLabel gives
// it; when it is "ISO-2022-JP" in any case the Shift-JIS bytes become ISO-2022-JP first.
std::string EncodeHeaderWord(clsSMTPEmailPart* part, std::string_view text, const UniString& charSet,
                             bool base64);
