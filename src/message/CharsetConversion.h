#pragma once

#include <initializer_list>
#include <string>

#include "text/UniString.h"
#include "text/UniStringList.h"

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

// The table name of the charset a name stands for, which is the charset its texts are converted
// with, so that a label made from it names the bytes: the name trimmed of TAB, LF, CR and space and
// in ASCII upper case; a name the table's charsets are also known by ("utf8", "latin1", "cp1252",
// "ascii" ...) becomes that charset's table name; "UTF-16" and "UTF-32", which no text part can
// carry (they are not ASCII-compatible), become "UTF-8"; any other name becomes "ISO-8859-1".
UniString NormalizeCharSetName(const UniString& name);

// The host text-encoding number for a normalized charset name; hteISO_8859_1 for a name that is not
// in the table. "UTF-8" and "KOI8-R", which the program converts itself, answer their table entries
// too (hteISO_8859_1 and hteCyrillic) but never reach the host; "US-ASCII" converts as ISO-8859-1.
int HostEncodingForCharSet(const UniString& normalizedName);

// The text in the bytes of the named charset (compared after NormalizeCharSetName): "UTF-8" and
// "KOI8-R" by the program itself, every other name through the host's text converter, in chunks of
// WorkBufferSize / 2 units that never end between the halves of a surrogate pair. "ISO-2022-JP"
// yields Shift-JIS; ShiftJISToISO2022JP finishes it.
// A U+0000 gives a 0 byte and never ends the text (the host, which reads a text up to its first
// U+0000, gets the pieces between them one by one).
// An empty text gives an empty result without a host call. Without a part the result is the text in
// the system code page; a work buffer that cannot be made throws std::bad_alloc. A chunk the host
// could not convert (its error, or no bytes for units that are there) fails the whole text: the host's
// exception leaves as the host raised it, and a chunk without bytes throws fmx::HostException.
// Nothing partly converted is answered.
// Characters the charset lacks become what the converter makes of them ("?").
std::string ConvertToCharSet(clsSMTPEmailPart* part, const UniString& text, const UniString& charSet);

// True when the bytes that ConvertToCharSet made of `text` in the charset hold every character of
// it: none became "?" (the converters put "?" for a character they lack, and no multi-byte charset
// of the table uses that byte inside a character); for "US-ASCII", none is above 127; for
// "ISO-2022-JP", the Shift-JIS reads back as the text once written in JIS (ISO2022JPHolds); for
// "GB2312", "BIG5" and "KS_C_5601-1987", whose host converters are the larger Windows code pages,
// the bytes lie within the standard charset and read back by it.
bool CharSetHeldText(const UniString& text, const std::string& bytes, const UniString& charSet);

// The text in the charset's bytes when the charset holds all of it, else in UTF-8, so that no
// character is lost. *used (may be null) becomes the charset the bytes are in: the charset as given,
// or "UTF-8". A text of ASCII characters only is converted once; any other text that does not fit,
// twice. Same errors as ConvertToCharSet.
std::string ConvertToCharSetOrUTF8(clsSMTPEmailPart* part, const UniString& text, const UniString& charSet,
                                   UniString* used);

// The charset that holds every line of the lists (null lists are skipped): the given charset when it
// holds them all, else "UTF-8". Converts only lines with a character above 127, with the part's
// work buffer.
UniString CharSetForLines(clsSMTPEmailPart* part, std::initializer_list<const UniStringList*> lists,
                          const UniString& charSet);

// The bytes of the text in KOI8-R; a character KOI8-R lacks becomes "?".
std::string ConvertToKOI8R(const UniString& text);
