#include "message/HeaderText.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "message/CharsetConversion.h"
#include "message/ISO2022JP.h"
#include "message/clsSMTPEmail.h"
#include "message/clsSMTPEmailPart.h"
#include "text/Base64.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool HasHighByte(const std::string& bytes) {
    for (unsigned char c : bytes) {
        if (c >= 128) return true;
    }
    return false;
}

// The longest run of bytes without a blank.
std::size_t LongestWord(const std::string& bytes) {
    std::size_t longest = 0, run = 0;
    for (char c : bytes) {
        run = c == ' ' ? 0 : run + 1;
        if (run > longest) longest = run;
    }
    return longest;
}

// True when the bytes hold "=?" with a "?=" after it: a reader would try to decode that as an
// encoded word and show something else than what was written.
bool LooksLikeEncodedWord(const std::string& bytes) {
    const std::size_t open = bytes.find("=?");
    return open != std::string::npos && bytes.find("?=", open + 2) != std::string::npos;
}

// atext of RFC 5322: what a phrase may hold outside quotes.
bool IsAtomChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 &&
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Atoms separated by blanks: a phrase that needs no quotes.
bool IsPlainPhrase(const std::string& bytes) {
    if (bytes.empty() || bytes.front() == ' ' || bytes.back() == ' ') return false;
    for (unsigned char c : bytes)
        if (c != ' ' && !IsAtomChar(c)) return false;
    return true;
}

// True when `text` is one whole comment: "(" ... ")" with its parentheses balanced (\ escapes one).
bool IsWholeComment(const UniString& text) {
    if (text.Length < 2 || text[1] != u'(' || text[text.Length] != u')') return false;
    int depth = 0;
    for (int i = 1; i <= text.Length; ++i) {
        if (text[i] == u'\\') {
            if (++i >= text.Length) return false;
        } else if (text[i] == u'(') {
            ++depth;
        } else if (text[i] == u')') {
            if (--depth == 0 && i < text.Length) return false;
        }
    }
    return depth == 0;
}

// ASCII text as the bytes a header carries it in, whatever the message's charset.
std::string AsciiBytes(const UniString& text) {
    return text.ToAnsiString(ucsUTF8).Bytes();
}

bool IsJIS(const UniString& charset) {
    return NormalizeCharSetName(charset) == UniString("ISO-2022-JP");
}

// The bytes of a piece as they go into the message: Shift-JIS becomes ISO-2022-JP.
std::string WireBytes(clsSMTPEmailPart* part, const std::string& piece, bool jis) {
    if (!jis) return piece;
    return ShiftJISToISO2022JP(part, std::string(piece));
}

// Base64 encoded words of at most 75 characters, each of whole characters.
std::string EncodedWords(clsSMTPEmailPart* part, const std::string& bytes, const UniString& charset,
                         int used) {
    const std::string label = CharSetLabel(charset);
    const enumCharSetShape shape = CharSetShape(charset);
    const bool jis = IsJIS(charset);
    // Bytes that fit a word of `width` characters (at least one group of three).
    auto bytesFor = [&label](int width) {
        const int room = width - 7 - static_cast<int>(label.size());
        return room >= 8 ? static_cast<std::size_t>(room / 4 * 3) : std::size_t{3};
    };
    std::size_t maxBytes = bytesFor(std::min(kEncodedWordWidth, kHeaderFoldWidth - used));
    std::string out;
    std::vector<char> b64(Base64EncodedSize(static_cast<int>(maxBytes) + 8) + 1);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = pos;
        std::string wire;
        while (end < bytes.size()) {
            const std::size_t next = end + static_cast<std::size_t>(CharLengthAt(bytes, end, shape));
            std::string candidate = WireBytes(part, bytes.substr(pos, next - pos), jis);
            if (candidate.size() > maxBytes && end > pos) break;
            wire.swap(candidate);
            end = next;
            if (wire.size() >= maxBytes) break;
        }
        if (b64.size() < static_cast<std::size_t>(Base64EncodedSize(static_cast<int>(wire.size()))) + 1) {
            b64.resize(Base64EncodedSize(static_cast<int>(wire.size())) + 1);
        }
        const int n = Base64EncodeBuffer(wire.data(), static_cast<int>(wire.size()), b64.data());
        if (!out.empty()) out += "\r\n ";
        out += "=?" + label + "?B?" + std::string(b64.data(), n) + "?=";
        pos = end;
        maxBytes = bytesFor(kEncodedWordWidth);
    }
    return out;
}

// ASCII text folded at blanks; never a line of blanks only.
std::string FoldAtBlanks(const std::string& bytes, int used) {
    std::string out;
    int column = used;
    bool lineHasText = false;
    std::size_t start = 0;
    bool first = true;
    while (start <= bytes.size()) {
        std::size_t space = bytes.find(' ', start);
        if (space == std::string::npos) space = bytes.size();
        const std::string word = bytes.substr(start, space - start);
        if (first) {
            out += word;
            column += static_cast<int>(word.size());
            lineHasText = !word.empty();
            first = false;
        } else {
            if (lineHasText && !word.empty() &&
                column + 1 + static_cast<int>(word.size()) > kHeaderFoldWidth) {
                out += "\r\n";
                column = 0;
                lineHasText = false;
            }
            out += ' ';
            out += word;
            column += 1 + static_cast<int>(word.size());
            if (!word.empty()) lineHasText = true;
        }
        start = space + 1;
    }
    return out;
}

bool IsAttributeChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '&':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

// A word of a display name that goes out as encoded words: one with a character above 127, or with
// "=?" or "?=", which a reader could take for part of an encoded word.
bool WordNeedsEncoding(std::u16string_view word) {
    for (char16_t unit : word)
        if (unit > 127) return true;
    return word.find(u"=?") != std::u16string_view::npos || word.find(u"?=") != std::u16string_view::npos;
}

// Plain words go out in pieces of about this many characters (a longer word is a piece alone), so
// that their lines fold near kHeaderFoldWidth.
constexpr std::size_t kPlainPieceLength = 60;
// A plain word longer than this as a quoted-string (its escapes counted) has no line to stand on:
// it goes encoded.
constexpr std::size_t kPlainWordLength = 800;

// Length of a word written as a quoted-string's content: a quote or backslash takes an escape.
std::size_t QuotedLength(std::u16string_view word) {
    std::size_t length = word.size();
    for (char16_t unit : word)
        if (unit == u'"' || unit == u'\\') ++length;
    return length;
}

// A display name of which some words need encoded words. The name is cut at blanks into runs of
// words that need them and runs of words that do not: a run of the first kind becomes encoded words
// (of the bytes in the charset that holds the whole name), a run of the second stays atoms or
// quoted-strings; the blank between two runs or pieces goes out as the blank between them. Readers
// ignore whitespace between adjacent encoded words, so blanks inside a run travel inside its words;
// some readers take such whitespace for a blank, so no two encoded words meet where they need not.
std::string EncodedPhrase(clsSMTPEmailPart* part, const UniString& text, const UniString& charset, int used) {
    const std::u16string_view chars(text.Buffer + 1, static_cast<std::size_t>(text.Length));
    UniString fits;
    ConvertToCharSetOrUTF8(part, text, charset, &fits);

    // Words between single blanks; an empty word (two blanks in a row, or a blank at either end)
    // goes with the word before it, or after it at the start.
    struct Word {
        std::size_t start, end;
        int kind;  // 0 empty, 1 plain, 2 encoded
    };
    std::vector<Word> words;
    for (std::size_t start = 0;;) {
        std::size_t end = chars.find(u' ', start);
        if (end == std::u16string_view::npos) end = chars.size();
        const std::u16string_view word = chars.substr(start, end - start);
        int kind = word.empty() ? 0 : 1;
        if (kind != 0 && (WordNeedsEncoding(word) || QuotedLength(word) > kPlainWordLength)) kind = 2;
        words.push_back({start, end, kind});
        if (end == chars.size()) break;
        start = end + 1;
    }
    for (std::size_t i = 1; i < words.size(); ++i)
        if (words[i].kind == 0) words[i].kind = words[i - 1].kind;
    for (std::size_t i = words.size(); i-- > 0;)
        if (words[i].kind == 0) words[i].kind = i + 1 < words.size() ? words[i + 1].kind : 2;
    // Pieces: a run of encoded words whole, plain words gathered up to kPlainPieceLength.
    struct Piece {
        std::size_t start, end;
        bool encoded;
    };
    std::vector<Piece> pieces;
    for (const Word& word : words) {
        const bool encoded = word.kind == 2;
        if (!pieces.empty() && pieces.back().encoded == encoded &&
            (encoded || word.end - pieces.back().start <= kPlainPieceLength)) {
            pieces.back().end = word.end;
        } else {
            pieces.push_back({word.start, word.end, encoded});
        }
    }

    std::string out;
    int column = used;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const UniString pieceText(chars.data() + pieces[i].start, static_cast<int>(pieces[i].end - pieces[i].start));
        std::string piece;
        if (pieces[i].encoded) {
            piece = EncodedWords(part, ConvertToCharSet(part, pieceText, fits), fits, i == 0 ? column : 0);
        } else {
            const std::string ascii = AsciiBytes(pieceText);
            piece = IsPlainPhrase(ascii) && ascii.find("  ") == std::string::npos
                        ? ascii
                        : "\"" + AsciiBytes(EscapeChars(pieceText, u"\"\\")) + "\"";
        }
        // Each piece begins a new line when its first line would not fit the one begun.
        const std::size_t firstEnd = std::min(piece.find("\r\n"), piece.size());
        if (i > 0) {
            if (column + 1 + static_cast<int>(firstEnd) > kHeaderFoldWidth) {
                out += "\r\n";
                column = 0;
            }
            out += ' ';
            ++column;
        }
        out += piece;
        const std::size_t lineEnd = piece.rfind("\r\n");
        column = lineEnd == std::string::npos ? column + static_cast<int>(piece.size())
                                              : static_cast<int>(piece.size() - lineEnd - 2);
    }
    return out;
}

}  // namespace

bool Unquote(const UniString& text, UniString* inner) {
    if (text.Length < 2 || text[1] != u'"' || text[text.Length] != u'"') return false;
    std::u16string out;
    for (int i = 2; i < text.Length; ++i) {
        if (text[i] == u'\\' && i + 1 < text.Length) ++i;
        out += text[i];
    }
    *inner = UniString(out.data(), static_cast<int>(out.size()));
    return true;
}

UniString EscapeChars(const UniString& text, std::u16string_view special) {
    std::u16string out;
    for (int i = 1; i <= text.Length; ++i) {
        if (special.find(text[i]) != std::u16string_view::npos) out += u'\\';
        out += text[i];
    }
    return UniString(out.data(), static_cast<int>(out.size()));
}

bool IsCharSetToken(const UniString& charset) {
    const UniString name = charset.Trim();
    if (name.Length < 1 || name.Length > 40) return false;
    for (int i = 1; i <= name.Length; ++i) {
        const char16_t c = name[i];
        const bool alnum = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (!alnum && std::u16string_view(u"!#$%&'+-^_`{}~").find(c) == std::u16string_view::npos) return false;
    }
    return true;
}

std::string CharSetLabel(const UniString& charset) {
    const UniString trimmed = charset.Trim();
    const UniString name = NormalizeCharSetName(trimmed);
    // A table name keeps the case it was given in; any other name gives way to its table name.
    if (name == trimmed.UpperCase()) return trimmed.ToAnsiString(ucsUTF8).Bytes();
    return name.ToAnsiString(ucsUTF8).Bytes();
}

UniString BlankControlChars(const UniString& text) {
    UniString out = text;
    for (int i = 1; i <= out.Length; ++i) {
        char16_t& unit = out[i];
        if (unit < 32 || unit == 127) unit = u' ';
    }
    return out;
}

std::string EscapeQuotedText(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    for (char c : bytes) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return std::string(std::move(out));
}

enumCharSetShape CharSetShape(const UniString& charset) {
    const UniString name = NormalizeCharSetName(charset);
    if (name == UniString("UTF-8")) return csUTF8;
    if (name == UniString("ISO-2022-JP")) return csShiftJIS;
    if (name == UniString("BIG5") || name == UniString("GB2312") || name == UniString("KS_C_5601-1987")) {
        return csDoubleByte;
    }
    return csSingleByte;
}

int CharLengthAt(const std::string& bytes, std::size_t index, enumCharSetShape shape) {
    const std::size_t left = bytes.size() - index;
    const unsigned char c = static_cast<unsigned char>(bytes[index]);
    int length = 1;
    switch (shape) {
        case csUTF8:
            if (c >= 0xC0) {
                length = 1;
                while (static_cast<std::size_t>(length) < left &&
                       (static_cast<unsigned char>(bytes[index + length]) & 0xC0) == 0x80) {
                    ++length;
                }
            }
            break;
        case csShiftJIS:
            if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && left >= 2) length = 2;
            break;
        case csDoubleByte:
            if (c >= 0x81 && c <= 0xFE && left >= 2) length = 2;
            break;
        case csSingleByte:
            break;
    }
    return length;
}

std::string EncodeHeaderValue(clsSMTPEmailPart* part, const UniString& text, const UniString& charset,
                              int used) {
    UniString fits;
    const std::string bytes = ConvertToCharSetOrUTF8(part, BlankControlChars(text), charset, &fits);
    return EncodeHeaderBytes(part, bytes, fits, used);
}

std::string EncodeHeaderBytes(clsSMTPEmailPart* part, const std::string& bytes, const UniString& charset,
                              int used) {
    const std::string& raw = bytes;
    if (raw.empty()) return std::string();
    if (HasHighByte(raw) || LooksLikeEncodedWord(raw) ||
        LongestWord(raw) + static_cast<std::size_t>(std::max(used, 1)) > 900)
        return std::string(EncodedWords(part, raw, charset, used));
    return std::string(FoldAtBlanks(raw, used));
}

std::string EncodeDisplayName(clsSMTPEmailPart* part, const UniString& name, const UniString& charset,
                              int used) {
    if (IsWholeComment(name)) return EncodeHeaderComment(part, name, charset, used);
    UniString text;
    if (!Unquote(name, &text)) text = name;
    // Quotes and escapes are undone and made again on characters; only then is the text converted.
    const std::string ascii = HasNonAsciiChar(text) ? std::string() : AsciiBytes(text);
    if (HasNonAsciiChar(text) || LooksLikeEncodedWord(ascii)) return EncodedPhrase(part, text, charset, used);
    if (static_cast<std::size_t>(text.Length) + static_cast<std::size_t>(used) > 900) {
        UniString fits;
        const std::string bytes = ConvertToCharSetOrUTF8(part, text, charset, &fits);
        return EncodedWords(part, bytes, fits, used);
    }
    // Readers take a run of blanks between atoms for one blank: such a name goes quoted.
    if (IsPlainPhrase(ascii) && ascii.find("  ") == std::string::npos) return FoldAtBlanks(ascii, used);
    // The escapes may double the name: a quoted-string that would outgrow the line becomes words.
    std::string quoted = "\"" + AsciiBytes(EscapeChars(text, u"\"\\")) + "\"";
    if (quoted.size() + static_cast<std::size_t>(used) > 900) return EncodedWords(part, ascii, charset, used);
    return quoted;
}

std::string EncodeHeaderComment(clsSMTPEmailPart* part, const UniString& text, const UniString& charset,
                                int used) {
    const bool whole = IsWholeComment(text);
    const UniString inner = whole ? text.SubString(2, text.Length - 2) : text;
    const std::string ascii = HasNonAsciiChar(inner) ? std::string() : AsciiBytes(inner);
    if (HasNonAsciiChar(inner) || LooksLikeEncodedWord(ascii) ||
        static_cast<std::size_t>(inner.Length) + static_cast<std::size_t>(used) > 900) {
        // Encoded words stand for the text itself: the escapes of a whole comment are undone first,
        // on characters, and the text converted after that.
        std::u16string plain;
        for (int i = 1; i <= inner.Length; ++i) {
            if (whole && inner[i] == u'\\' && i < inner.Length) ++i;
            plain += inner[i];
        }
        UniString fits;
        const std::string bytes =
            ConvertToCharSetOrUTF8(part, UniString(plain.data(), static_cast<int>(plain.size())), charset, &fits);
        return "(" + EncodedWords(part, bytes, fits, used + 1) + ")";
    }
    if (whole) return AsciiBytes(text);
    const std::string out = "(" + AsciiBytes(EscapeChars(inner, u"()\\")) + ")";
    // As for a display name, escapes that would outgrow the line give way to encoded words.
    if (out.size() + static_cast<std::size_t>(used) > 900) return "(" + EncodedWords(part, ascii, charset, used + 1) + ")";
    return out;
}

std::string FileNameParameter(clsSMTPEmailPart* part, const char* attribute, const std::string& name,
                              const UniString& charset) {
    const std::string& raw = name;
    const std::string attr(attribute);
    if (!HasHighByte(raw) && raw.size() <= 200) {
        return std::string(attr + "=\"" + EscapeQuotedText(name) + "\"");
    }
    // Percent-encode pieces of whole characters of at most about 60 columns; each piece is converted
    // on its own, so an ISO-2022-JP piece ends back in ASCII.
    const enumCharSetShape shape = CharSetShape(charset);
    const bool jis = IsJIS(charset);
    auto percent = [](const std::string& wire) {
        std::string encoded;
        for (unsigned char c : wire) {
            if (IsAttributeChar(c)) {
                encoded += static_cast<char>(c);
            } else {
                encoded += '%';
                encoded += kHex[c >> 4];
                encoded += kHex[c & 15];
            }
        }
        return encoded;
    };
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        std::size_t end = pos;
        std::string piece;
        while (end < raw.size()) {
            const std::size_t next = end + static_cast<std::size_t>(CharLengthAt(raw, end, shape));
            std::string candidate = percent(WireBytes(part, raw.substr(pos, next - pos), jis));
            if (candidate.size() > 60 && end > pos) break;
            piece.swap(candidate);
            end = next;
        }
        pieces.push_back(std::move(piece));
        pos = end;
    }
    const std::string label = CharSetLabel(charset);
    if (pieces.size() == 1) return std::string(attr + "*=" + label + "''" + pieces[0]);
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += ";\r\n    ";
        out += attr + "*" + std::to_string(i) + "*=";
        if (i == 0) out += label + "''";
        out += pieces[i];
    }
    return std::string(std::move(out));
}

bool StructuredHeaderValue(const UniString& text, int used, std::string* out) {
    const UniString clean = BlankControlChars(text).Trim();
    if (HasNonAsciiChar(clean)) return false;
    const std::string ascii = AsciiBytes(clean);
    if (LongestWord(ascii) + static_cast<std::size_t>(std::max(used, 1)) > 900) return false;
    *out = FoldAtBlanks(ascii, used);
    return true;
}

bool IsMIMEType(const std::string& type) {
    if (type.empty() || type.size() > 200) return false;
    // token chars of RFC 2045: printable ASCII but blanks and tspecials.
    auto isToken = [](unsigned char c) {
        return c > 32 && c < 127 && std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
    };
    std::size_t i = 0;
    while (i < type.size() && isToken(static_cast<unsigned char>(type[i]))) ++i;
    if (i == 0 || i >= type.size() || type[i] != '/') return false;
    const std::size_t subtype = ++i;
    while (i < type.size() && isToken(static_cast<unsigned char>(type[i]))) ++i;
    if (i == subtype) return false;
    while (i < type.size() && type[i] == ' ') ++i;
    if (i == type.size()) return true;
    if (type[i] != ';') return false;
    for (; i < type.size(); ++i) {
        const auto c = static_cast<unsigned char>(type[i]);
        if (c < 32 || c > 126) return false;
    }
    return true;
}

std::string ContentIDName(const std::string& name, enumCharSetShape shape) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const int length = CharLengthAt(name, i, shape);
        unsigned char c = static_cast<unsigned char>(name[i]);
        i += static_cast<std::size_t>(length);
        if (length > 1) continue;
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.') out += static_cast<char>(c);
        // The image number keeps the addresses apart: the name need not be whole to fit its line.
        if (out.size() >= kContentIDNameLength) break;
    }
    return std::string(std::move(out));
}
