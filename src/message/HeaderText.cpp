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

// A Q encoded word's text for the bytes: letters and digits as they are, a blank as "_", every other
// byte as "=XX". Only what RFC 2047 allows in a phrase is left unescaped, so the word may stand in a
// display name, a comment or an unstructured value alike.
std::string QEncoded(const std::string& wire) {
    std::string out;
    for (unsigned char c : wire) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '_';
        } else {
            out += '=';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Encoded words of at most 75 characters, each of whole characters, for the whole text. They are
// Base64 words, cut where their bytes fill whole groups of three so that none ends in "=" padding
// before the next: some readers drop the word that follows a padded one. Where no cut of whole
// characters gives such a group, the word after the padded one is a Q word.
std::string EncodedWords(clsSMTPEmailPart* part, const std::string& bytes, const UniString& charset,
                         int used) {
    const std::string label = CharSetLabel(charset);
    const enumCharSetShape shape = CharSetShape(charset);
    const bool jis = IsJIS(charset);
    const int overhead = 7 + static_cast<int>(label.size());
    // Bytes that fit a word of `width` characters (at least one group of three).
    auto bytesFor = [overhead](int width) {
        const int room = width - overhead;
        return room >= 8 ? static_cast<std::size_t>(room / 4 * 3) : std::size_t{3};
    };
    int width = std::min(kEncodedWordWidth, kHeaderFoldWidth - used);
    std::string out;
    std::vector<char> b64;
    std::size_t pos = 0;
    bool afterPadding = false;
    while (pos < bytes.size()) {
        const bool q = afterPadding;
        const std::size_t room = q ? static_cast<std::size_t>(std::max(width - overhead, 3)) : bytesFor(width);
        // The longest run of whole characters that fits; the ends of whole characters on the way.
        std::size_t end = pos;
        std::string wire;
        std::vector<std::pair<std::size_t, std::size_t>> cuts;  // (end, wire bytes)
        while (end < bytes.size()) {
            const std::size_t next = end + static_cast<std::size_t>(CharLengthAt(bytes, end, shape));
            std::string candidate = WireBytes(part, bytes.substr(pos, next - pos), jis);
            const std::size_t size = q ? QEncoded(candidate).size() : candidate.size();
            if (size > room && end > pos) break;
            wire.swap(candidate);
            end = next;
            cuts.emplace_back(end, wire.size());
            if (size >= room) break;
        }
        if (end < bytes.size()) {
            // Where the word could end: after a blank of the text in its second half if it can (a
            // reader that takes the whitespace between two words for a blank then shows two blanks
            // where the text has one, rather than a blank inside a word), with whole groups of three
            // in a Base64 word when whole characters allow.
            auto fits = [&](std::size_t i) { return q || cuts[i].second % 3 == 0; };
            std::size_t chosen = cuts.size();
            for (std::size_t i = cuts.size(); i-- > cuts.size() / 2;) {
                if (fits(i) && bytes[cuts[i].first - 1] == ' ') {
                    chosen = i;
                    break;
                }
            }
            for (std::size_t i = cuts.size(); chosen == cuts.size() && i-- > 0;)
                if (fits(i)) chosen = i;
            if (chosen < cuts.size() && cuts[chosen].first != end) {
                end = cuts[chosen].first;
                wire = WireBytes(part, bytes.substr(pos, end - pos), jis);
            }
        }
        std::string text;
        if (q) {
            text = QEncoded(wire);
        } else {
            const std::size_t size = static_cast<std::size_t>(Base64EncodedSize(static_cast<int>(wire.size()))) + 1;
            if (b64.size() < size) b64.resize(size);
            const int n = Base64EncodeBuffer(wire.data(), static_cast<int>(wire.size()), b64.data());
            text.assign(b64.data(), static_cast<std::size_t>(n));
        }
        if (!out.empty()) out += "\r\n ";
        out += "=?" + label + (q ? "?Q?" : "?B?") + text + "?=";
        afterPadding = !q && wire.size() % 3 != 0;
        pos = end;
        width = kEncodedWordWidth;
    }
    return out;
}

// The most octets a header line may hold before its CR LF.
constexpr std::size_t kLineLimit = 998;

// The length of the longest physical line of folded text that begins after `used` columns.
std::size_t LongestLine(const std::string& folded, int used) {
    std::size_t longest = 0;
    std::size_t start = 0;
    std::size_t extra = static_cast<std::size_t>(std::max(used, 0));
    for (;;) {
        const std::size_t end = folded.find("\r\n", start);
        const std::size_t length = (end == std::string::npos ? folded.size() : end) - start + extra;
        longest = std::max(longest, length);
        if (end == std::string::npos) return longest;
        start = end + 2;
        extra = 0;
    }
}

// ASCII text folded at blanks; never a line of blanks only.
std::string FoldAtBlanks(const std::string& bytes, int used) {
    std::string out;
    int column = used;
    bool lineHasText = false;
    bool previousEmpty = false;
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
            // Folds stand only at a single blank between two words: some readers take the blanks
            // around a fold for one, so a run of blanks stays on its line (a value whose run makes
            // its line too long goes as encoded words, EncodeHeaderBytes).
            // Nor before a last word of one character, which some readers join to the word before
            // it: the line runs on, within what a line may hold.
            const bool lastOneChar = space == bytes.size() && word.size() == 1 &&
                                     static_cast<std::size_t>(column) + 2 <= kLineLimit;
            if (lineHasText && !word.empty() && !previousEmpty && !lastOneChar &&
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
        previousEmpty = word.empty();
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

// A display name that needs encoded words: the whole phrase becomes encoded words (of its bytes in
// the charset that holds it all). A phrase of encoded words beside atoms or quoted-strings is valid,
// but some readers show only its quoted part, or lose the words after it; blanks of the name travel
// inside the words, as readers ignore the whitespace between adjacent encoded words.
std::string EncodedPhrase(clsSMTPEmailPart* part, const UniString& text, const UniString& charset, int used) {
    UniString fits;
    const std::string bytes = ConvertToCharSetOrUTF8(part, text, charset, &fits);
    return EncodedWords(part, bytes, fits, used);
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
    std::string folded = FoldAtBlanks(raw, used);
    // A run of blanks too long to fold without a line of blanks only goes inside encoded words.
    if (LongestLine(folded, used) > kLineLimit) return std::string(EncodedWords(part, raw, charset, used));
    return folded;
}

std::string EncodeDisplayName(clsSMTPEmailPart* part, const UniString& name, const UniString& charset,
                              int used) {
    if (IsWholeComment(name)) return EncodeHeaderComment(part, name, charset, used);
    UniString text;
    if (!Unquote(name, &text)) text = name;
    // Quotes and escapes are undone and made again on characters; only then is the text converted.
    const std::string ascii = HasNonAsciiChar(text) ? std::string() : AsciiBytes(text);
    if (HasNonAsciiChar(text) || LooksLikeEncodedWord(ascii)) return EncodedPhrase(part, text, charset, used);
    if (static_cast<std::size_t>(text.Length) + static_cast<std::size_t>(used) > 900)
        return EncodedPhrase(part, text, charset, used);
    // Readers take a run of blanks between atoms for one blank: such a name goes quoted. A name
    // goes on one line (at most 900 columns, above): some readers keep the line end of a folded
    // name in the name they show.
    if (IsPlainPhrase(ascii) && ascii.find("  ") == std::string::npos) return ascii;
    // A quote or backslash goes as a quoted-pair, the form mail clients write: encoded words of an
    // ASCII name are what filters hold against a sender, and some readers split such a name.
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

bool FileNameNeedsExtendedForm(const UniString& name) {
    if (name.Length == 0) return false;
    if (name.Length > static_cast<int>(kPlainFileNameLength) || name[1] == u' ' || name[name.Length] == u' ')
        return true;
    for (int i = 1; i <= name.Length; ++i) {
        const char16_t unit = name[i];
        if (unit < 32 || unit > 126 || unit == u'"' || unit == u'\\') return true;
        if (unit == u'=' && i < name.Length && name[i + 1] == u'?') return true;
    }
    return false;
}

UniString FileNameFallback(const UniString& name) {
    if (!FileNameNeedsExtendedForm(name)) return name;
    const bool lookAlike = name.Find(UniString(u"=?")) > 0;
    std::u16string out;
    for (int i = 1; i <= name.Length; ++i) {
        const char16_t unit = name[i];
        // A surrogate pair is one character, one "_".
        if (unit >= 0xD800 && unit <= 0xDBFF && i < name.Length && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF)
            ++i;
        const bool keep = unit >= 32 && unit <= 126 && unit != u'"' && unit != u'\\' && !(lookAlike && unit == u'?');
        out += keep ? unit : u'_';
    }
    // A long name keeps its start and its extension.
    if (out.size() > kPlainFileNameLength) {
        const std::size_t dot = out.rfind(u'.');
        const std::size_t extension = dot != std::u16string::npos && out.size() - dot <= 16 ? out.size() - dot : 0;
        out = out.substr(0, kPlainFileNameLength - extension) + out.substr(out.size() - extension);
    }
    return UniString(out.data(), static_cast<int>(out.size()));
}

std::string FileNameParameter(clsSMTPEmailPart* part, const char* attribute, const UniString& name) {
    const std::string attr(attribute);
    if (!FileNameNeedsExtendedForm(name))
        return std::string(attr + "=\"" + AsciiBytes(name) + "\"");
    // Percent-encoded UTF-8 in pieces of whole characters of at most about 60 columns: readers that
    // know RFC 2231 all read UTF-8, some of them no other charset.
    const std::string raw = ConvertToCharSet(part, name, UniString(u"UTF-8"));
    // "_" and "+" go percent-encoded too: some readers take them for blanks.
    auto percent = [](std::string_view wire) {
        std::string encoded;
        for (unsigned char c : wire) {
            if (IsAttributeChar(c) && c != '_' && c != '+') {
                encoded += static_cast<char>(c);
            } else {
                encoded += '%';
                encoded += kHex[c >> 4];
                encoded += kHex[c & 15];
            }
        }
        return encoded;
    };
    // Pieces of about 60 columns, longer where that makes more than ten: some readers put pieces
    // "*10" and above in the wrong place.
    const std::size_t width = std::clamp<std::size_t>(percent(raw).size() / 10 + 12, 60, 900);
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        std::size_t end = pos;
        std::string piece;
        while (end < raw.size()) {
            const std::size_t next = end + static_cast<std::size_t>(CharLengthAt(raw, end, csUTF8));
            const std::string encoded = percent(std::string_view(raw).substr(end, next - end));
            if (piece.size() + encoded.size() > width && end > pos) break;
            piece += encoded;
            end = next;
        }
        pieces.push_back(std::move(piece));
        pos = end;
    }
    if (pieces.size() == 1) return std::string(attr + "*=UTF-8''" + pieces[0]);
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += ";\r\n    ";
        out += attr + "*" + std::to_string(i) + "*=";
        if (i == 0) out += "UTF-8''";
        out += pieces[i];
    }
    return std::string(std::move(out));
}

std::string FileNameTypeParameter(clsSMTPEmailPart* part, const UniString& name) {
    if (!FileNameNeedsExtendedForm(name)) return "name=\"" + AsciiBytes(name) + "\"";
    const std::string utf8 = ConvertToCharSet(part, name, UniString(u"UTF-8"));
    // Encoded words that would fill many lines give way to the fallback.
    if (utf8.empty() || utf8.size() > kEncodedFileNameBytes)
        return "name=\"" + AsciiBytes(FileNameFallback(name)) + "\"";
    // "    name=\"" takes 10 columns.
    return "name=\"" + EncodedWords(part, utf8, UniString(u"UTF-8"), 10) + "\"";
}

bool StructuredHeaderValue(const UniString& text, int used, std::string* out) {
    const UniString clean = BlankControlChars(text).Trim();
    if (HasNonAsciiChar(clean)) return false;
    const std::string ascii = AsciiBytes(clean);
    if (LongestWord(ascii) + static_cast<std::size_t>(std::max(used, 1)) > 900) return false;
    std::string folded = FoldAtBlanks(ascii, used);
    if (LongestLine(folded, used) > kLineLimit) return false;
    *out = std::move(folded);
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
        // No dot at the start and none after another: the name follows a dot in the Content-ID.
        if (c == '.' && (out.empty() || out.back() == '.')) continue;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.') out += static_cast<char>(c);
        // The image number keeps the addresses apart: the name need not be whole to fit its line.
        if (out.size() >= kContentIDNameLength) break;
    }
    // Nor at the end, before the "@".
    while (!out.empty() && out.back() == '.') out.pop_back();
    if (out.empty()) out = kContentIDStandIn;
    return std::string(std::move(out));
}
