#pragma once

#include <string>
#include <string_view>
#include <vector>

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
// proper (what SplitEmailAddress gives as the angle address) a character above 127. The address
// proper is the last angle address outside quoted strings and comments (FindAngleAddress), else the
// one address outside them: a "<" inside a quoted name or a comment is part of the name, and a text
// whose only address stands inside one is invalid. An address holding a control character (CR, LF, TAB, ...), an address proper with a character above 127 (a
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

// Which characters of a mailbox text lie inside a quoted string or a comment: the result has
// text.Length + 1 entries, entry i (1-based, entry 0 unused) true for a character from an opening
// double quote or "(" up to its closing one, both included. A backslash inside them escapes the
// character after it; comments nest; a quote inside a comment is text. A quoted string or comment
// that the text does not close is none: its opening character counts as an ordinary one (after 32
// such, the rest of the text counts as ordinary characters). Any thread.
std::vector<bool> QuotedOrCommentedChars(const UniString& text);

// The 1-based positions of the "<" and ">" that enclose the address proper of a mailbox text: the
// last "<...>" outside quoted strings and comments (see QuotedOrCommentedChars), whose ">" is the
// first one outside quotes after the "<". False, with both outputs 0, when the text has none.
bool FindAngleAddress(const UniString& text, int* open, int* close);

// Cuts an address into its display name (the text before the angle address, trimmed), its angle
// address (FindAngleAddress, with its brackets; without one, the trimmed text up to the first ">"
// outside quotes and comments, or all of it) and the rest after it (trimmed). It works on characters, so that no byte of a converted character is taken
// for a quote or a backslash. Null outputs are skipped. Any thread.
void SplitEmailAddress(const UniString& address, UniString* name, UniString* angle, UniString* rest);
