#pragma once

#include "os/AnsiString.h"
#include "os/WideString.h"
#include "text/UniCharSet.h"

// The program's text: UTF-16 code units with an explicit length, copied by value. Positions are
// 1-based and every search answers 0 for "not found"; case folding is ASCII only.
//
// A non-empty text owns Buffer, an array of Length + 2 units: unit 0 holds the length capped at
// 511, units 1..Length the text, unit Length + 1 a 0 terminator. The empty text has no buffer and
// Length 0; callers test Length directly. A text may hold U+0000 units.
//
// The buffer may hold room for more units than Length (appends grow it by half again, so that a text
// built by n appends costs O(n) in all); units past Length + 1 mean nothing.
//
// A plain value with no shared state: any thread may use it, one thread at a time per value.
// A text that cannot be made throws std::bad_alloc (a failed allocation, or more units than an int
// counts); the text it was to replace is left as it was. Nothing stands in for it as an empty text.
class UniString {
public:
    char16_t* Buffer = nullptr;
    int Length = 0;

    // The empty text.
    UniString() noexcept = default;
    UniString(const UniString& other);
    UniString(UniString&& other) noexcept;
    // `count` units, U+0000 included; a negative count means up to the first U+0000. A null
    // pointer or a count of 0 or less gives the empty text.
    explicit UniString(const char16_t* units, int count = -1);
    // A text of one unit, whatever its value.
    explicit UniString(char16_t ch);
    // A plain char would silently become its decimal value through UniString(int): write u'x'.
    UniString(char) = delete;
    // Decodes `length` bytes in `charset` (an enumUniCharSet number); a negative length means up to
    // the first 0 byte (for ucsUTF16: up to the first 0 unit). An unknown charset, or a table
    // charset whose table is missing, gives the empty text.
    explicit UniString(const char* bytes, int charset = ucsUTF8, int length = -1);
    // The decimal text of the value, e.g. "-42".
    explicit UniString(int value);
    // The value with four decimals, e.g. "1.2346", "-0.5000". Independent of the process locale.
    explicit UniString(double value);
    // Converted from the system code page.
    UniString(const os::AnsiString& text);
    // The units of the wide string.
    UniString(const os::WideString& text);
    ~UniString();

    // Frees the buffer; the text becomes empty.
    void Clear() noexcept;
    // Copies the units; the buffer is reused when both lengths are equal.
    UniString& operator=(const UniString& other);
    UniString& operator=(UniString&& other) noexcept;
    // Replaces the text with `count` units (U+0000 included); a null pointer or a count of 0 or
    // less empties it. The buffer is reused when it has room for `count` units.
    void Assign(const char16_t* units, int count);

    // The text followed by `right`.
    UniString operator+(const UniString& right) const;
    // Appends `right`; an empty `right` changes nothing. Grows the buffer geometrically.
    UniString& operator+=(const UniString& right);
    // Appends `count` units (U+0000 included); a null pointer or a count of 0 or less changes
    // nothing. The units may be a part of this text.
    void Append(const char16_t* units, int count);
    // Appends one unit, whatever its value.
    void Append(char16_t unit);
    // Same length and same units (case-sensitive).
    bool operator==(const UniString& other) const noexcept;
    // Unit-value order: the empty text first, a proper prefix before the longer text, "B" < "a".
    bool operator<(const UniString& other) const noexcept;

    // Unit `index` of the buffer: 1..Length the text, 0 the capped length, Length + 1 the
    // terminator. Any other index, or any index on the empty text, throws os::Exception with an
    // empty message.
    char16_t operator[](int index) const;
    char16_t& operator[](int index);

    // A new array of the Length units and a 0 unit (free with delete[]); null for the empty text.
    // A failed allocation throws std::bad_alloc.
    char16_t* NewWideArray() const;
    os::WideString ToWideString() const;

    // Searches answer a 1-based position or 0. `start` 0 or less means 1 and is clipped to the
    // last position where a match can begin; a positive `occurrence` scans forwards, a negative
    // one backwards, 0 answers 0. `ignoreCase` folds ASCII letters on both sides.
    int FindChar(char16_t ch, bool ignoreCase = false, int start = 1, int occurrence = 1) const;
    // An empty `what` matches at every position.
    int Find(const UniString& what, bool ignoreCase = false, int start = 1, int occurrence = 1) const;
    // Matches a position whose unit is any unit of `chars`.
    int FindAnyOf(const UniString& chars, bool ignoreCase = false, int start = 1, int occurrence = 1) const;

    // `count` units from `start` (below 1 counts as 1); a negative count means to the end; the
    // range is clipped to the text. A U+0000 is a unit like any other.
    UniString SubString(int start, int count = -1) const;
    // Every unit equal to `find` (both cases with ignoreCase) becomes `with`.
    UniString ReplaceChar(char16_t find, char16_t with, bool ignoreCase = false) const;
    // Every occurrence of `find`, left to right, becomes `with`; replaced text is not scanned
    // again. An empty `find` leaves the text unchanged.
    UniString ReplaceAll(const UniString& find, const UniString& with, bool ignoreCase = false) const;
    // The part before the first `separator`, trimmed; empty when there is none.
    UniString BeforeFirst(char16_t separator) const;
    // The part after the first `separator`, not trimmed; empty when there is none.
    UniString AfterFirst(char16_t separator) const;

    // ASCII case mapping; U+0000 units are kept.
    UniString UpperCase() const;
    UniString LowerCase() const;
    // First letter of each whitespace-separated word upper case, the other letters lower case.
    UniString ProperCase() const;

    // Remove leading and/or trailing TAB, LF, CR and space; U+0000 units are kept.
    UniString Trim() const;
    UniString TrimLeft() const;
    UniString TrimRight() const;

    // The trimmed text read as "0x" and hexadecimal digits, or an optional "-" and decimal
    // digits, up to the first other unit; 0 when no digit is read. Wraps around in 32 bits.
    int ToInt() const;
    // The number ToInt reads, taken as a whole: false when it does not fit 32 bits (ToInt would wrap
    // it around), with *value left alone.
    bool ToWholeInt(int* value) const;
    // The longest number at the start (after whitespace), "." as decimal point; 0 when none.
    double ToDouble() const;
    // Every unit is a digit (IsUnicodeDigit), or an allowed "." or whitespace; false when empty.
    bool IsNumeric(bool allowDot, bool allowWhitespace, bool allowManyDots) const;
    // Some unit is a digit (IsUnicodeDigit).
    bool ContainsDigit() const;

    // `count` copies of `ch`; empty for a count of 0 or less.
    static UniString Fill(char16_t ch, int count);

    // Encodes the text as a new 0-terminated byte array (free with delete[]). The empty text gives
    // a one-byte array holding 0 for any charset; otherwise null when `charset` cannot be
    // encoded (ucsUTF8Lenient, ucsSystem, a missing table, an unknown number). A failed allocation
    // throws std::bad_alloc.
    char* NewCharArray(int charset) const;
    // Encodes into `buffer`, which holds bufferSize + 1 bytes, and ends it with a 0 byte; answers
    // the number of bytes before that 0. UTF-8 never cuts a character and writes at most
    // bufferSize - 1 bytes; table charsets at most bufferSize. A null buffer, an unknown charset
    // or a missing table writes nothing and answers 0.
    int ToCharBuffer(char* buffer, int bufferSize, int charset) const;
    // ucsSystem: the system code page; any other charset: every byte of NewCharArray without its
    // terminator (a U+0000 gives a 0 byte under UTF-8 and UTF-16), empty when it gives null.
    os::AnsiString ToAnsiString(int charset) const;

private:
    // Units the buffer has room for (0 without a buffer).
    int Capacity = 0;

    // Empties the text, then gives it a buffer of `count` units (room for `capacity` when that is
    // more) with its length unit and terminator set; a count of 0 or less leaves it empty. Throws
    // std::bad_alloc when the buffer cannot be made (the text is then empty).
    void Allocate(int count, int capacity = 0);
    // Writes the length unit and the terminator of the current buffer.
    void Seal() noexcept;
};

// True when the unit is a decimal digit of one of the scripts this program recognises (ASCII,
// Arabic-Indic, Extended Arabic-Indic, Devanagari, Bengali, Gurmukhi, Gujarati, Oriya, Tamil,
// Telugu, Kannada, Malayalam, Thai, Lao, Tibetan).
bool IsUnicodeDigit(char16_t unit) noexcept;
// Number of units before the first `stop` unit (or the 0 terminator); 0 for a null pointer.
int WideTextLength(const char16_t* units, char16_t stop = 0) noexcept;
// Number of bytes before the first `stop` byte (or the 0 terminator); 0 for a null pointer.
int CharTextLength(const char* bytes, char stop = 0) noexcept;
