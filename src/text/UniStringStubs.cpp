/*
 * Gives the search, replace and number routines of UniString fixed minimal bodies. Searches answer
 * 0, replaces answer an unchanged copy, and conversions from text give 0 or false. The int and
 * double constructors add no text, and IsUnicodeDigit accepts only 0-9.
 */
#include "text/UniString.h"

// Placeholder bodies, replaced piece by piece.
int UniString::FindChar(char16_t, bool, int, int) const { return 0; }
int UniString::Find(const UniString&, bool, int, int) const { return 0; }
int UniString::FindAnyOf(const UniString&, bool, int, int) const { return 0; }
UniString UniString::ReplaceChar(char16_t, char16_t, bool) const { return *this; }
UniString UniString::ReplaceAll(const UniString&, const UniString&, bool) const { return *this; }
UniString UniString::BeforeFirst(char16_t) const { return UniString(); }
UniString UniString::AfterFirst(char16_t) const { return UniString(); }
UniString::UniString(int) {}
UniString::UniString(double) {}
int UniString::ToInt() const { return 0; }
double UniString::ToDouble() const { return 0; }
bool UniString::IsNumeric(bool, bool, bool) const { return false; }
bool UniString::ContainsDigit() const { return false; }
bool IsUnicodeDigit(char16_t unit) noexcept { return unit >= u'0' && unit <= u'9'; }
// The charset is ignored, and each byte becomes one unit of the same value, so byte 0xE9 gives
// U+00E9. A negative length measures the text with CharTextLength.
UniString::UniString(const char* bytes, int, int length) {
    if (bytes == nullptr) return;
    if (length < 0) length = CharTextLength(bytes, 0);
    for (int i = 0; i < length; ++i) *this += UniString(static_cast<char16_t>(static_cast<unsigned char>(bytes[i])));
}
char* UniString::NewCharArray(int) const { return nullptr; }
int UniString::ToCharBuffer(char*, int, int) const { return 0; }
os::AnsiString UniString::ToAnsiString(int) const { return os::AnsiString(); }
