#pragma once

#include "os/AnsiString.h"

// The reversible scrambling of password values in the preference files: the characters of the text,
// with letters mapped by the text's length, interleaved with filler characters. It hides a password
// from a casual look, nothing more. Pure functions; any thread may call them; a failed allocation
// throws std::bad_alloc. UnscramblePassword(ScramblePassword(t)) == t for every t.

// 2n characters for a text of n, 2n + 1 when n is odd; an empty text stays empty.
os::AnsiString ScramblePassword(const os::AnsiString& text);

// The plain text back from a scrambled one; an empty text stays empty.
os::AnsiString UnscramblePassword(const os::AnsiString& text);
