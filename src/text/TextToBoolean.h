#pragma once

#include "text/UniString.h"

// Reads a yes/no text. The text is trimmed and upper-cased (ASCII); "T", "TRUE", "Y", "YES", "ON",
// or a text with a digit whose UniString::ToInt is above 0, sets *out to true; "F", "FALSE", "N",
// "NO", "OFF", the empty text, or a text with a digit whose ToInt is 0, sets *out to false. Returns
// whether the text was recognised; any other text (another word, a negative number) returns false
// and leaves *out as it was, and so does a null out. Pure; any thread.
bool TextToBoolean(const UniString& text, bool* out);
