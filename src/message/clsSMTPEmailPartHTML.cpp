// The HTML part: set-up, passes over the HTML header, body, footer and related lines, and the rewrite
// of image references into "cid:" addresses of the message's inline images.

#include <new>
#include <string_view>

#include "message/CharsetConversion.h"
#include "message/HTMLImageRefs.h"
#include "message/HeaderText.h"
#include "message/ISO2022JP.h"
#include "message/LineWrap.h"
#include "message/QuotedPrintable.h"
#include "message/clsSMTPEmailPart.h"

namespace {

struct stcImageTag {
    const char* Name;
    int Kind;
    const char* Attribute;
};

constexpr stcImageTag kImageTags[] = {
    {"IMG", 1, "src"},       {"INPUT", 2, "src"},     {"BODY", 3, "background"}, {"TABLE", 4, "background"},
    {"TR", 5, "background"}, {"TD", 6, "background"}, {"TH", 7, "background"},   {"V:IMAGEDATA", 8, "src"},
};

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Position of `what` in `text` from `from` on, ASCII case ignored; npos when absent.
std::size_t FindNoCase(std::string_view text, std::string_view what, std::size_t from = 0) {
    if (what.empty()) return from <= text.size() ? from : std::string_view::npos;
    for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < what.size() && Upper(text[i + k]) == Upper(what[k])) ++k;
        if (k == what.size()) return i;
    }
    return std::string_view::npos;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && FindNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && FindNoCase(a, b) == 0;
}

std::string TrimBlanks(std::string_view text) {
    std::size_t start = 0, end = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return std::string(text.substr(start, end - start));
}

// The tag kind of a tag name (trimmed, upper case); 0 for other tags.
int TagKindOf(const std::string& name) {
    for (const stcImageTag& tag : kImageTags) {
        if (name == tag.Name) return tag.Kind;
    }
    return 0;
}

const char* AttributeOf(int kind) {
    for (const stcImageTag& tag : kImageTags) {
        if (tag.Kind == kind) return tag.Attribute;
    }
    return "src";
}

// The "cid:" address of inline image `number` named `name` (bytes of the given shape).
std::string ContentIDAddress(const std::string& uniqueId, std::size_t number, const std::string& name,
                             enumCharSetShape shape) {
    return "cid:" + uniqueId + "." + std::to_string(number) + "." + ContentIDName(name, shape) + "@local";
}

// Whether two names are the same, ASCII letters in any case; bytes cut into characters by `shape`.
bool SameNameNoCase(std::string_view a, std::string_view b, enumCharSetShape shape) {
    if (a.size() != b.size()) return false;
    const std::string first(a);
    for (std::size_t i = 0; i < a.size();) {
        const std::size_t length = static_cast<std::size_t>(CharLengthAt(first, i, shape));
        if (length == 1 ? Upper(a[i]) != Upper(b[i]) : a.substr(i, length) != b.substr(i, length)) return false;
        i += length;
    }
    return true;
}

// The "cid:" address of the inline image that an attribute value names; empty when it names none.
std::string AddressOfImage(const std::string& value, const TStringList& names, const std::string& uniqueId,
                           enumCharSetShape shape) {
    if (StartsWithNoCase(value, "http://")) return std::string();
    if (StartsWithNoCase(value, "CID:PART")) {
        const int n = UniString(value.substr(8).c_str(), ucsUTF8).ToInt();
        if (n >= 1 && static_cast<std::size_t>(n - 1) < names.size()) {
            return ContentIDAddress(uniqueId, static_cast<std::size_t>(n - 1), TrimBlanks(names[n - 1]), shape);
        }
        return std::string();
    }
    // The file name follows the last "/", "\" or ":" that is a character of its own.
    std::size_t cut = 0;
    for (std::size_t i = 0; i < value.size();) {
        const std::size_t length = static_cast<std::size_t>(CharLengthAt(value, i, shape));
        if (length == 1 && (value[i] == '/' || value[i] == '\\' || value[i] == ':')) cut = i + 1;
        i += length;
    }
    const std::string segment = TrimBlanks(std::string_view(value).substr(cut));
    if (segment.empty()) return std::string();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (SameNameNoCase(segment, names[i], shape)) return ContentIDAddress(uniqueId, i, names[i], shape);
    }
    return std::string();
}

inline bool IsTagBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// Reads the attributes of an image tag from s[i] on, as a browser reads them: names, "=" and values
// that may be quoted (a ">" inside quotes does not end the tag, and a quoted value may go on over
// lines: *quote holds its quote character while it is open, on entry too). The value of the kind's
// picture attribute is rewritten into `out` when it names an inline image (a value that goes on
// over lines stays as it is); every other byte is copied as it stands. Answers the position after
// the tag's ">", or s.size() when the line ends inside the tag.
std::size_t RewriteTagAttributes(const std::string& s, std::size_t i, std::string_view attribute,
                                 const TStringList& names, const std::string& uniqueId, enumCharSetShape shape,
                                 std::string& out, bool* open, char* quote, bool* rewrote) {
    const std::size_t n = s.size();
    std::size_t copied = i;
    *open = false;
    if (*quote != 0) {
        const std::size_t close = s.find(*quote, i);
        i = close == std::string::npos ? n : close + 1;
        if (close != std::string::npos) *quote = 0;
    }
    for (;;) {
        while (i < n && (IsTagBlank(s[i]) || s[i] == '/')) ++i;
        if (i >= n) {
            *open = true;
            break;
        }
        if (s[i] == '>') {
            ++i;
            break;
        }
        const std::size_t nameStart = i;
        while (i < n && !IsTagBlank(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
        // A stray "=" where a name should begin belongs to no attribute.
        if (i == nameStart) ++i;
        const std::string_view name = std::string_view(s).substr(nameStart, i - nameStart);
        std::size_t j = i;
        while (j < n && IsTagBlank(s[j])) ++j;
        if (j >= n || s[j] != '=') continue;
        j += 1;
        while (j < n && IsTagBlank(s[j])) ++j;
        if (j >= n) {
            i = j;
            continue;
        }
        const std::size_t valueStart = j;
        std::size_t valueEnd;
        if (s[j] == '"' || s[j] == '\'') {
            const std::size_t close = s.find(s[j], j + 1);
            if (close == std::string::npos) {
                // The value goes on in the next line: it is no name this line can rewrite.
                *quote = s[j];
                i = n;
                continue;
            }
            valueEnd = close + 1;
        } else {
            while (j < n && !IsTagBlank(s[j]) && s[j] != '>') ++j;
            valueEnd = j;
        }
        i = valueEnd;
        if (!EqualNoCase(name, attribute)) continue;
        std::string value = s.substr(valueStart, valueEnd - valueStart);
        if (value.front() == '\'' || value.front() == '"') {
            value.erase(0, 1);
            value.pop_back();
        }
        const std::string address = AddressOfImage(TrimBlanks(value), names, uniqueId, shape);
        if (address.empty()) continue;
        out.append(s, copied, valueStart - copied);
        out += '"';
        out += address;
        out += '"';
        copied = valueEnd;
        if (rewrote) *rewrote = true;
    }
    out.append(s, copied, i - copied);
    return i;
}

std::string HTMLLine(clsSMTPEmailPart& part, TStringList* imageNames) {
    return part.GetNextHTMLLine(imageNames);
}

}  // namespace

std::string RewriteImageReferences(const std::string& line, const TStringList& names, const std::string& uniqueId,
                                   bool* tagContinues, int* tagKind, bool* rewrote, enumCharSetShape shape) {
    std::string out;
    out.reserve(line.size() + 64);
    std::size_t i = 0;
    bool open = false;
    // The kind of an open tag, and the quote of a value it leaves open above it.
    int kind = *tagKind & 0xFF;
    char quote = static_cast<char>(*tagKind >> 8);
    if (*tagContinues) {
        // The line goes on with the attributes of the tag the last line left open.
        i = RewriteTagAttributes(line, 0, AttributeOf(kind), names, uniqueId, shape, out, &open, &quote, rewrote);
    }
    while (!open && i < line.size()) {
        const std::size_t lt = line.find('<', i);
        if (lt == std::string::npos) break;
        std::size_t nameEnd = lt + 1;
        while (nameEnd < line.size() && !IsTagBlank(line[nameEnd]) && line[nameEnd] != '>' &&
               line[nameEnd] != '/')
            ++nameEnd;
        std::string name = line.substr(lt + 1, nameEnd - lt - 1);
        for (char& c : name) c = Upper(c);
        const int found = TagKindOf(name);
        out.append(line, i, nameEnd - i);
        i = nameEnd;
        if (found == 0) continue;
        kind = found;
        quote = 0;
        i = RewriteTagAttributes(line, i, AttributeOf(kind), names, uniqueId, shape, out, &open, &quote, rewrote);
    }
    if (i < line.size()) out.append(line, i, std::string::npos);
    *tagContinues = open;
    *tagKind = open ? kind | (static_cast<unsigned char>(quote) << 8) : kind;
    return out;
}

void clsSMTPEmailPart::SetupHTMLPart(const UniString& charSet, const UniString& contentTypeOverride,
                                     const UniString& transferEncodingOverrideGiven, int lineLength,
                                     bool keepWhole) {
    const UniString name = NormalizeCharSetName(charSet);
    if (!(name == CharSet)) {
        // Every cached line is in the bytes of the old charset, the related ones included.
        CharSet = name;
        Cached[splHeader] = Cached[splBody] = Cached[splFooter] = Cached[splRelated] = false;
    }
    if (keepWhole != KeepWhole) {
        // Lines kept whole are encoded differently everywhere, the related lines included.
        KeepWhole = keepWhole;
        Cached[splHeader] = Cached[splBody] = Cached[splFooter] = Cached[splRelated] = false;
    }
    // The lines go quoted-printable but for 7bit ISO-2022-JP, which is never cut.
    lineLength = UsableLineLength(lineLength, false, true, false);
    if (lineLength != LineLength) {
        LineLength = lineLength;
        Cached[splHeader] = Cached[splBody] = Cached[splFooter] = false;
    }
    Kind = spkHTML;
    if (!HeaderLines) HeaderLines = new TStringList;
    if (HeaderLines) {
        HeaderLines->clear();
        // An override goes in folded; one that no header line can carry gives way to the default.
        std::string contentType;
        if (!(contentTypeOverride.Length > 0 &&
              StructuredHeaderValue(contentTypeOverride.ReplaceAll(UniString(u"[[charset]]"), CharSet, true), 14,
                                    &contentType))) {
            contentType = "text/html; charset=\"" + CharSet.ToAnsiString(ucsUTF8).Bytes() + "\"";
        }
        HeaderLines->push_back("Content-Type: " + contentType);
        std::string encoding;
        std::string overrideEncoding;
        const UniString transferEncodingOverride =
            StructuredHeaderValue(transferEncodingOverrideGiven, 27, &overrideEncoding) ? transferEncodingOverrideGiven
                                                                                       : UniString();
        const bool namesQP = transferEncodingOverride.Find(UniString(u"quoted-printable"), true) > 0;
        // As in the text part: ISO-2022-JP lines are 7bit JIS, whatever quoted-printable an override
        // names, unless they must be kept whole.
        const bool jis = CharSet == UniString(u"ISO-2022-JP") && !KeepWhole;
        // The lines are quoted-printable unless they are JIS: an override that names another form
        // than theirs gives way to the part's own label.
        if (transferEncodingOverride.Length > 0 && (namesQP ? !jis : jis && NamesIdentityEncoding(overrideEncoding))) {
            encoding = overrideEncoding;
        } else if (jis) {
            encoding = "7bit";
        } else {
            encoding = "quoted-printable";
        }
        HeaderLines->push_back("Content-Transfer-Encoding: " + encoding);
    }
    SourceList = nullptr;
    ClearPendingText();
    CacheIndex = 0;
    TagContinues = false;
    TagKind = 0;
}

void clsSMTPEmailPart::SetHTMLHeaderSource(UniStringList* list) {
    StartListPass(list, splHeader, true);
    TagContinues = false;
}

void clsSMTPEmailPart::SetHTMLBodySource(UniStringList* list) {
    StartListPass(list, splBody, true);
    TagContinues = false;
}

void clsSMTPEmailPart::SetHTMLFooterSource(UniStringList* list) {
    StartListPass(list, splFooter, true);
    TagContinues = false;
}

void clsSMTPEmailPart::SetHTMLRelatedSource(UniStringList* list) {
    StartListPass(list, splRelated, false);
    TagContinues = false;
}

bool clsSMTPEmailPart::GetNextHTMLHeaderLine(std::string* line, TStringList* imageNames) {
    return NextListLine(line, splHeader, true, UniString(u"Encoding HTML Header..."), HTMLLine, imageNames);
}

bool clsSMTPEmailPart::GetNextHTMLBodyLine(std::string* line, TStringList* imageNames) {
    return NextListLine(line, splBody, true, UniString(u"Encoding HTML Body..."), HTMLLine, imageNames);
}

bool clsSMTPEmailPart::GetNextHTMLFooterLine(std::string* line, TStringList* imageNames) {
    return NextListLine(line, splFooter, true, UniString(u"Encoding HTML Footer..."), HTMLLine, imageNames);
}

bool clsSMTPEmailPart::GetNextHTMLRelatedLine(std::string* line) {
    return NextListLine(line, splRelated, false, UniString(), HTMLLine, nullptr);
}

void clsSMTPEmailPart::ClearHTMLRelatedCache() {
    DropCache(splRelated);
    TagContinues = false;
}

std::string clsSMTPEmailPart::GetNextHTMLLine(TStringList* imageNames) {
    std::string line;
    const bool jis = CharSet == UniString(u"ISO-2022-JP");
    if (!HasPendingText() && HasMoreSource()) {
        const UniString& item = SourceList->Items[Position++];
        std::string text = ConvertToCharSet(this, item, CharSet);
        std::size_t end = text.size();
        while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
        text.resize(end);
        if (!text.empty()) {
            if (imageNames != nullptr && !imageNames->empty()) {
                bool rewrote = false;
                text = RewriteImageReferences(text, *imageNames, UniqueID, &TagContinues, &TagKind, &rewrote,
                                              CharSetShape(CharSet));
                // The list's cached lines now hold this message's id: a later id rebuilds them.
                if (rewrote && CurrentList >= splHeader && CurrentList <= splRelated) CarriesID[CurrentList] = true;
            }
            if (jis) text = ShiftJISToISO2022JP(this, text);
            if (!jis || KeepWhole) text = QuotedPrintableEncode(this, text, false);
        }
        PendingText = std::move(text);
        PendingStart = 0;
    }
    if (!HasPendingText()) return line;
    if (PendingText[PendingStart] == '.') {
        if (PendingStart > 0) {
            PendingText[--PendingStart] = '.';
        } else {
            PendingText.insert(0, 1, '.');
        }
    }
    if (jis && !KeepWhole) {
        // A 7bit line is not cut: a line break would change the text of a <pre> block or an
        // attribute value. A line too long for that makes the part quoted-printable.
        WrapJISLine(PendingText, PendingStart, kHardLineCut, line);
    } else {
        WrapQuotedPrintableLine(PendingText, PendingStart, LineLength - 4, line);
    }
    return line;
}
