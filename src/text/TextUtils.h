#pragma once

#include "os/AnsiString.h"

// Small operations on 8-bit texts (system code page) shared by the message writer, the protocol
// engine and the preference store. Positions are 1-based, 0 means not found. Pure functions without
// state; any thread may call them. A failed allocation throws std::bad_alloc; nothing
// answers an empty or shortened text in its place.

// Two upper-case hexadecimal digits, high nibble first: 10 gives "0A".
os::AnsiString ByteToHex(unsigned char value);

// The text without one trailing CR LF, LF or CR (a trailing LF CR loses only the CR).
os::AnsiString StripLineEnd(const os::AnsiString& text);

// Position of the |occurrence|-th ch counted from start (inclusive), forwards for a positive
// occurrence and backwards for a negative one. start is clamped to 1..length. ignoreCase folds the
// ASCII letters only. An occurrence of 0, an empty text or running off the text gives 0.
int FindNthChar(const os::AnsiString& text, char ch, bool ignoreCase, int start, int occurrence) noexcept;

// Position of the |occurrence|-th what counted from start, forwards or backwards as FindNthChar.
// start is clamped to 1..length(text) - length(what) + 1. ignoreCase compares the texts upper-cased
// with the current locale's rules, character by character; a character whose upper-case form has
// another byte length stays as it is, so positions line up. An empty what matches at every position.
int FindNthText(const os::AnsiString& text, const os::AnsiString& what, bool ignoreCase, int start,
                int occurrence);

// Replaces every occurrence of find, scanning left to right; text put in by a replacement is not
// searched again, and the characters kept come from text itself. An empty find returns text.
os::AnsiString ReplaceAllText(const os::AnsiString& text, const os::AnsiString& find,
                              const os::AnsiString& with, bool ignoreCase);
