#pragma once

#include "hostsdk/Fmx.h"
#include "text/UniString.h"

class UniStringList;
class clsSingleVar;

// Conversions between the host's texts and data values and the program's own texts, lists and typed
// values. Every calculation function and every host service that passes text goes through them. Host
// operations that fail raise the host interface's exceptions (fmx::OutOfMemory, fmx::HostException),
// which leave these functions. Host's thread only; no state is kept between calls.

// The host text's UTF-16 units up to its first U+0000 unit; the empty text when the host text is empty.
// Throws std::bad_alloc when no buffer can be obtained for it.
UniString FMTextToUniString(const fmx::Text& text);

// Whether the host text holds a U+0000 unit anywhere. The conversions above and below cut a text
// there, so a caller that must not act on a shortened text (an address, a file's path) asks first.
// Throws std::bad_alloc when no buffer can be made to read the text.
bool FMTextHoldsZeroUnit(const fmx::Text& text);

// Replaces the lines of *out with the host text cut at every CR (LF stays inside the lines): "a" CR "b"
// CR gives "a", "b", ""; a lone CR gives two empty lines; the empty text gives no line. Each line ends
// at its first U+0000 unit. Linear in the length of the text. A null out does nothing. False when the
// lines could not all be copied (memory ran out): *out is then left empty.
bool FMTextToUniStringList(const fmx::Text& text, UniStringList* out);

// Appends the lines to `out` with CR between them, so that a text split by FMTextToUniStringList comes
// back unchanged. A null list, a list without lines and a list of one empty line append nothing. Each
// line is taken up to its first U+0000 unit.
void UniStringListToFMText(const UniStringList* list, fmx::Text& out);

// Stores a value as the host's result: texts, quoted-name texts and arrays as their text form with
// `locale` (an empty text leaves `out` as it was), integers and numbers as host numbers of precision
// 16, lists joined by UniStringListToFMText (also when empty), date-times as host timestamps to the
// second. An empty value or an unknown type stores "ERROR: PluginFunctionCallback: Function did not
// return a valid result." and writes it to the debug log at dlError.
void SingleVarToFMData(const clsSingleVar& value, fmx::Data& out, const fmx::Locale& locale);

// Sets the host text to the units of `text` (the host stops at a U+0000 unit).
inline void AssignUniStringToFMText(const UniString& text, fmx::Text& out) {
    out.AssignUnicode(text.Length > 0 ? text.Buffer + 1 : u"");
}
