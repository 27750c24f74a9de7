#pragma once

#include <string>

// The address between the angle brackets of a sender or recipient text: the text is trimmed of the
// bytes 0 to 32 at both ends; without "<" the trimmed text itself; otherwise what follows the first
// "<" up to the first ">" of the text (searched from its start, so a ">" before the "<" gives the
// empty text), or up to the end when there is no ">". Pure; any thread.
std::string ExtractAngleAddress(const std::string& text);

// The text without the bytes 0 to 32 at both ends. Pure; any thread.
std::string TrimControlAndBlank(const std::string& text);
