#pragma once

#include <string>

#include "text/UniString.h"

class clsSMTPEmailPart;

// Host text-encoding numbers that message charsets map to.
enum enumHostTextEncoding : int {
    hteWindowsWestern = 3,
    hteISO_8859_1 = 5,
    hteShiftJIS = 7,
    hteKorean = 9,
    hteTraditionalChinese = 12,
    hteSimplifiedChinese = 14,
    hteCyrillic = 16,
    hteISO_8859_5 = 17,
    hteEasternEuropean = 19,
    hteISO_8859_2 = 20,
    hteTurkish = 22,
    hteISO_8859_3 = 23,
    hteISO_8859_9 = 24,
    hteBaltic = 25,
    hteISO_8859_4 = 26,
    hteArabic = 28,
    hteISO_8859_6 = 29,
    hteGreek = 31,
    hteHebrew = 34,
    hteISO_8859_15 = 36,
};

// The charset name as it is compared: trimmed of TAB, LF, CR and space, ASCII upper case.
UniString NormalizeCharSetName(const UniString& name);

// The host text-encoding number for a normalized charset name; hteISO_8859_1 for a name that is not
// in the table. "UTF-8" and "KOI8-R", which the program converts itself, answer their table entries
// too (hteISO_8859_1 and hteCyrillic) but never reach the host.
int HostEncodingForCharSet(const UniString& normalizedName);

// The text in the bytes of the named charset (compared after NormalizeCharSetName): "UTF-8" and
// "KOI8-R" by the program itself, every other name through the host's text converter, in chunks of
// WorkBufferSize / 2 units that never end between the halves of a surrogate pair. "ISO-2022-JP"
// yields Shift-JIS; ShiftJISToISO2022JP finishes it.
// A U+0000 gives a 0 byte and never ends the text (the host, which reads a text up to its first
// U+0000, gets the pieces between them one by one).
// An empty text gives an empty result without a host call. Without a work buffer the result is the
// text in the system code page. A host error while reading a chunk ends the result after the last
// complete chunk and is not reported; one while the host text is made leaves as the host raised it.
// Characters the charset lacks become what the converter makes of them ("?").
std::string ConvertToCharSet(clsSMTPEmailPart* part, const UniString& text, const UniString& charSet);

// The bytes of the text in KOI8-R; a character KOI8-R lacks becomes "?".
std::string ConvertToKOI8R(const UniString& text);
