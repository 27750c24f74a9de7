#pragma once

// Charset numbers of the conversions between UniString and 8-bit text.
enum enumUniCharSet : int {
    ucsSystem = -1,        // the system's ANSI code page; only UniString::ToAnsiString accepts it
    ucsUTF16 = 0,          // UTF-16 units in the machine's byte order, copied as they are
    ucsUTF8 = 1,           // UTF-8; a malformed byte decodes to "?"
    ucsISO_8859_1 = 2,     // ISO-8859-1 through the table "CS_ISO_8859_1"
    ucsMacRoman = 3,       // Mac OS Roman through the table "CS_MacRoman"
    ucsISO_8859_2 = 4,     // ISO-8859-2 through the table "CS_ISO_8859_2" (not shipped)
    ucsMacCentEurope = 5,  // Mac Central European through the table "CS_MacCentEurope" (not shipped)
    ucsUTF8Lenient = 101,  // UTF-8 for reading only; a malformed byte decodes to the unit of its value
};
