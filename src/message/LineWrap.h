#pragma once

#include <cstddef>
#include <string>

#include "text/UniString.h"

// Cutting encoded text into message lines. Each wrapper takes the pending text (the bytes of
// `pending` from `start` on), writes the first line into `line` and advances `start` past what it
// consumed; the remainder stays pending. Pure apart from its arguments; any thread. No line is ever
// longer than 998 bytes for widths up to 998. Widths below 1 count as 1.

// Longest run without a space that a line may carry before it is cut hard.
constexpr int kHardLineCut = 990;

// True when a source line cannot go out in a 7bit part as it is: it holds a U+0000, a CR or an LF
// (no line end of its own), "--=" (with which every boundary line begins), or a run without a space
// that the wrappers could cut: kHardLineCut bytes or more (one fewer for ISO-2022-JP, `jis`, which
// counts two for a character of 128 or more and three for each escape sequence), leaving room for
// the "." a line may get in front. With `whole` (text that is not format=flowed, where a cut at a
// space would add a line break to the text) the same holds for the whole line, a character above
// 127 counted as three bytes, and `growth` bytes added for what the line may gain before it is
// encoded (the image references of an HTML line); and a whole line that begins with "From ", which
// mailbox stores would change to ">From ". Such text goes quoted-printable.
bool LineNeedsQuotedPrintable(const UniString& line, bool jis, bool whole = false, int growth = 0);

// Plain and flowed text: cuts at the last space at or before `width`, else at the first space after
// it; the space at the cut belongs to neither piece. Text of at most `width` bytes is one line. A
// line that would still be longer than 990 bytes (and than `width`) is cut after 990 bytes.
void WrapEncodedLine(std::string& pending, std::size_t& start, int width, std::string& line);

// Quoted-printable text: as WrapEncodedLine, but the cut line carries the soft line break: " =" when
// cut at a space (the space is put back in front of the "="), "=" when a run without a space is cut
// at `width`; a hard cut never splits an "=XX" escape. The last piece carries no break. A line that
// would begin with "From " begins with "=46rom " instead. Widths below 3 count as 3.
void WrapQuotedPrintableLine(std::string& pending, std::size_t& start, int width, std::string& line);

// ISO-2022-JP text: cuts only at a space outside a double-byte run (the last one that ends a line
// of at most `width` bytes, the space included, else the first one after it) and keeps the space at
// the end of the line. A line that would still be longer than 990 bytes is cut after a whole
// character instead; inside a double-byte run the line then ends with ESC ( B and the remainder
// begins with ESC $ B. The encoders never hand it such a run (LineNeedsQuotedPrintable).
void WrapJISLine(std::string& pending, std::size_t& start, int width, std::string& line);

// The LineBreak value a part wraps at: `lineLength` (at most 1000) when it leaves a line of its mode
// room for one character, else the default 80. The least values: `flowed` text 5 (three columns for
// the soft break and the stuffing space, one for a character), quoted-printable 7 (one "=XX" escape
// besides the soft break), format=flowed ISO-2022-JP 13 (one double-byte character with its escape
// sequences). A blank or not numeric preference reads as 0.
int UsableLineLength(int lineLength, bool flowed, bool quotedPrintable, bool jis);
