#pragma once

#include <string>
#include <string_view>

#include "text/UniString.h"

// Longest address (in UTF-16 units, after trimming) that CleanOneEmailAddress examines.
constexpr int kMaxEmailAddressLength = 1000;

// Checks one address as a user typed it (display name, address in angle or square brackets,
// comment) and writes its normal form to *valid: the display name (letters and spaces as written,
// anything else in double quotes), the address (in angle brackets when a name or comment is
// present) and a comment in parentheses, or the trimmed address (or an
// "ERROR: CleanOneEmailAddress: " text) to *invalid; the other output is left empty, and both stay
// empty for a blank address. A null output is skipped. With the preference "DisableEmailValidation"
// the trimmed address is valid as it stands, unless it holds a control character or its address
// proper (what SplitEmailAddress gives as the angle address) a character above 127. An address
// holding a control character (CR, LF, TAB, ...), an address proper with a character above 127 (a
// quoted local part too), or longer than kMaxEmailAddressLength is invalid, and so is
// one whose normal form would not clean to itself (a name or comment holding what looks like
// another address), so that cleaning a valid result again gives the same result. Writes no log
// line. Any thread.
void CleanOneEmailAddress(const UniString& address, UniString* valid, UniString* invalid);

// The trimmed text with a missing `open` or `close` character added. A text whose enclosing
// characters already pair up (an even number when `open` equals `close`, else each `close` after an
// `open` of its own; a character after a backslash does not count) is returned as it is. Otherwise a
// lone character equal to both becomes a pair; a text that begins with `open` but does not end with
// `close` gets `close` appended, one that ends with `close` but does not begin with `open` gets
// `open` in front.
UniString BalanceEnclosingChars(const UniString& text, char16_t open, char16_t close);

// Cuts an address (8-bit text in the message's charset) into its display name (before the first "<",
// trimmed), its angle address (with brackets; the whole text when it has no "<") and the rest after
// the first following ">" (trimmed). Trimming removes bytes of 32 or less. Null outputs are skipped.
void SplitEmailAddress(std::string_view address, std::string* name, std::string* angle, std::string* rest);
