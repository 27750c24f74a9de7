#pragma once

#include <string>
#include <string_view>
#include "text/UniString.h"

class clsSMTPEmailPart;

// Safe forms of header text: what the header block and the part headers write, made so that no value
// can start a header of its own and no physical line grows past what mail systems accept. Pure
// functions apart from the part's work buffer that the charset conversion borrows; one thread at a
// time per part.

// The widest physical line a header value is folded to where it can be, and the widest an encoded
// word may be.
inline constexpr int kHeaderFoldWidth = 78;
inline constexpr int kEncodedWordWidth = 75;

// The text with CR, LF and every other control character (below 32, and 127) turned into a blank.
UniString BlankControlChars(const UniString& text);

// The text with a backslash before each of the characters `special`.
UniString EscapeChars(const UniString& text, std::u16string_view special);

// The content of a quoted-string ("..." with \\ escapes), unescaped; false when `text` is not
// enclosed in double quotes. Quotes inside that no backslash escapes count as text, as the writer of
// such a name meant them. Works on characters, so no byte of a converted character is an escape.
bool Unquote(const UniString& text, UniString* inner);

// The bytes with a backslash before every double quote and backslash, for a quoted-string.
std::string EscapeQuotedText(const std::string& bytes);

// Whether the name (trimmed) may stand in a header as a charset: 1 to 40 characters of the charset
// names of RFC 2978 (letters, digits and ! # $ % & ' + - ^ _ ` { } ~).
bool IsCharSetToken(const UniString& charset);
// The charset as a header names it, which is the charset ConvertToCharSet converts with: a table
// name trimmed, in the case it was given; any other name as NormalizeCharSetName gives it ("utf8" as
// "UTF-8", "x-unknown" as "ISO-8859-1").
std::string CharSetLabel(const UniString& charset);

// How the bytes of a charset are cut into characters.
enum enumCharSetShape { csSingleByte = 0, csUTF8 = 1, csShiftJIS = 2, csDoubleByte = 3 };
// The shape of the bytes ConvertToCharSet produces for the charset name (trimmed, any case).
enumCharSetShape CharSetShape(const UniString& charset);
// Number of bytes of the character that begins at `index` (at least 1, never past the end).
int CharLengthAt(const std::string& bytes, std::size_t index, enumCharSetShape shape);

// A header value ready to follow "Name: ": `text` is blanked of control characters and converted to
// the charset, or to UTF-8 when the charset lacks one of its characters. Text with a byte of 128 or more, text a reader would take for an encoded word ("=?"
// followed later by "?="), or text with a run without a blank that would bring its line near 900
// columns, becomes base64 encoded words of at most 75 characters, each holding whole
// characters, separated by CR LF and a blank; other text is folded at blanks to 78 columns where it
// can be. `used` is the number
// of columns already taken on the first line ("Subject: " takes 9).
std::string EncodeHeaderValue(clsSMTPEmailPart* part, const UniString& text, const UniString& charset,
                              int used);
// The same for bytes already in the charset (control characters already blanked).
std::string EncodeHeaderBytes(clsSMTPEmailPart* part, const std::string& bytes, const UniString& charset,
                              int used);

// The longest header name that a header line carries: a name cannot be folded, and with ": " and the
// value's first word or encoded word it stays well within 998 octets.
inline constexpr int kHeaderNameLength = 200;

// A structured header value that has no encoded form (a MIME type with its parameters, a transfer
// encoding, a version): the text, control characters blanked and trimmed, folded at blanks after
// `used` columns. False, and *out unchanged, when the text holds a character above 126 or a run
// without a blank that would bring its line near 900 columns.
bool StructuredHeaderValue(const UniString& text, int used, std::string* out);

// Whether a MIME type ("type/subtype", each a token, optionally followed by ";" and parameters of
// printable ASCII) can stand in a Content-Type line as it is: at most 200 characters.
bool IsMIMEType(const std::string& type);

// A display name (characters, trimmed) as one phrase before an angle address, so that a reader sees
// one address and the name as it was given: a quoted-string loses its quotes and escapes first; a
// comment in parentheses stays a comment (see EncodeHeaderComment); then a name of atoms and blanks
// is written as it is (unless it holds two blanks in a row), a name with a character above 127 or
// an encoded-word look-alike becomes encoded words for the words that need them (of their bytes in
// the charset, or in UTF-8 when the charset lacks a character of the name) with the other words as
// atoms or quoted-strings between them, an ASCII name longer than fits a line becomes encoded words,
// and any other name (one with a quote or backslash too, escaped as quoted-pairs) becomes one
// quoted-string. Quotes and escapes are read and written on characters, before any
// conversion.
std::string EncodeDisplayName(clsSMTPEmailPart* part, const UniString& name, const UniString& charset,
                              int used);
// Text after an address (characters, trimmed) as one comment: a balanced "(...)" stays as it is,
// other text is put in parentheses with "(", ")" and "\" escaped; a character above 127 or an
// encoded-word look-alike inside makes encoded words of the text, unescaped first. As for a display
// name, escapes are handled on characters.
std::string EncodeHeaderComment(clsSMTPEmailPart* part, const UniString& text, const UniString& charset,
                                int used);

// File names up to this many characters may go as a plain quoted-string parameter.
inline constexpr std::size_t kPlainFileNameLength = 200;

// Whether a file name (characters) needs the extended form of RFC 2231 to reach a reader as it is:
// a name with a character outside printable ASCII, a quote or backslash (which a quoted-string would
// escape, and not every reader unescapes), "=?" (which readers would decode as an encoded word, so
// that the sender of the file chose another name), a blank at either end, or longer than
// kPlainFileNameLength.
bool FileNameNeedsExtendedForm(const UniString& name);
// The name for readers that do not know RFC 2231: the name itself where it needs no extended form;
// otherwise every character outside printable ASCII, every quote and backslash, and in a name that
// holds "=?" every "?", becomes "_", and a long name keeps its start and its extension.
UniString FileNameFallback(const UniString& name);
// A MIME parameter "attribute=value" for a file name (characters): a quoted string where the name
// needs no extended form; otherwise the extended form of RFC 2231 in UTF-8 ("_" and "+" percent-encoded)
// ("name*=UTF-8''..." or "name*0*=", "name*1*=" ... on continuation lines, each line begun with CR LF and
// four blanks), whatever the message's charset.
std::string FileNameParameter(clsSMTPEmailPart* part, const char* attribute, const UniString& name);

// The longest file name, in UTF-8 bytes, that a Content-Type's name= carries as encoded words.
inline constexpr std::size_t kEncodedFileNameBytes = 600;
// The name= parameter of a Content-Type for a file name (characters): a quoted string where the name
// needs no extended form; otherwise a quoted string of UTF-8 encoded words (RFC 2047, folded as
// EncodedWords folds them), the form readers that do not know RFC 2231 read; a name of more than
// kEncodedFileNameBytes bytes gets FileNameFallback instead.
std::string FileNameTypeParameter(clsSMTPEmailPart* part, const UniString& name);

// The longest image name a Content-ID carries.
inline constexpr std::size_t kContentIDNameLength = 100;

// What a Content-ID carries for an image name with no ASCII letter or digit.
inline constexpr char kContentIDStandIn[] = "image";

// The name of an inline image as Content-IDs and "cid:" addresses carry it: the name lower-cased, with
// every character other than an ASCII letter, an ASCII digit or "." left out, and at most
// kContentIDNameLength characters of it; a dot at either end or after another dot is left out too,
// so that the Content-ID is a valid msg-id, and a name with nothing left is kContentIDStandIn. The name's
// bytes are cut into characters by `shape`, so that the second byte of a double-byte character never counts
// as a letter: a name gives the same Content-ID name in every charset.
std::string ContentIDName(const std::string& name, enumCharSetShape shape = csSingleByte);
