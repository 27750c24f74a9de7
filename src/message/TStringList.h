#pragma once

#include <string>
#include <vector>

// An ordered list of 8-bit lines of the outgoing message (header lines of a part or of the message,
// caches of encoded lines). Each entry is a byte string in the message's charset without a line end;
// an entry may hold an inner CR LF followed by an indented continuation.
using TStringList = std::vector<std::string>;
