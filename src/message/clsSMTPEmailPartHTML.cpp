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

constexpr int kMaxLineLength = 1000;
constexpr char kUniqueIdMarker[] = "[[Tuvell_Unique_ID___________]]";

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

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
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

// The "cid:" address of inline image `number` named `name`.
std::string ContentIDAddress(std::size_t number, const std::string& name) {
    return std::string("cid:") + kUniqueIdMarker + "." + std::to_string(number) + "." + ContentIDName(name) +
           "@local";
}

// The value of an image attribute rewritten to the address of the image it names, or unchanged.
std::string RewriteValue(const std::string& value, const TStringList& names) {
    if (StartsWithNoCase(value, "http://")) return value;
    if (StartsWithNoCase(value, "CID:PART")) {
        const int n = UniString(value.substr(8).c_str(), ucsUTF8).ToInt();
        if (n >= 1 && static_cast<std::size_t>(n - 1) < names.size()) {
            return ContentIDAddress(static_cast<std::size_t>(n - 1), TrimBlanks(names[n - 1]));
        }
        return value;
    }
    const std::size_t cut = value.find_last_of("/\\:");
    const std::string segment =
        LowerAscii(TrimBlanks(cut == std::string::npos ? value : value.substr(cut + 1)));
    if (segment.empty()) return value;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (EqualNoCase(segment, names[i])) return ContentIDAddress(i, segment);
    }
    return value;
}

std::string HTMLLine(clsSMTPEmailPart& part, TStringList* imageNames) {
    return part.GetNextHTMLLine(imageNames);
}

}  // namespace

std::string RewriteImageReferences(std::string line, const TStringList& names, bool* tagContinues,
                                   int* tagKind) {
    std::string out;
    std::string s = std::move(line);
    bool continuing = *tagContinues;
    *tagContinues = false;
    for (;;) {
        std::size_t tagStart = 0;
        if (!continuing) {
            // Find the next image tag.
            bool found = false;
            for (;;) {
                const std::size_t lt = s.find('<');
                if (lt == std::string::npos) break;
                std::size_t nameEnd = s.find(' ', lt + 1);
                if (nameEnd == std::string::npos) nameEnd = s.size();
                std::string name = TrimBlanks(std::string_view(s).substr(lt + 1, nameEnd - lt - 1));
                for (char& c : name) c = Upper(c);
                const int kind = TagKindOf(name);
                if (kind != 0) {
                    *tagKind = kind;
                    tagStart = lt;
                    found = true;
                    break;
                }
                const std::size_t skip = std::min(s.size(), lt + 2);
                out.append(s, 0, skip);
                s.erase(0, skip);
            }
            if (!found) break;
        }
        continuing = false;

        // Take the tag.
        out.append(s, 0, tagStart);
        s.erase(0, tagStart);
        std::string tag;
        bool open = false;
        const std::size_t gt = s.find('>');
        if (gt != std::string::npos) {
            tag = s.substr(0, gt + 1);
            s.erase(0, gt + 1);
        } else {
            tag.swap(s);
            s.clear();
            open = true;
        }
        const std::string_view attribute = AttributeOf(*tagKind);
        const std::size_t at = FindNoCase(tag, attribute);
        std::size_t eq = at == std::string::npos ? std::string::npos : tag.find('=', at + attribute.size());
        std::size_t v = eq == std::string::npos ? std::string::npos : eq + 1;
        while (v != std::string::npos && v < tag.size() && (tag[v] == ' ' || tag[v] == '\t')) ++v;
        if (v == std::string::npos || v >= tag.size()) {
            out += tag;
            if (open) *tagContinues = true;
        } else {
            out.append(tag, 0, v);
            std::size_t valueEnd;
            if (tag[v] == '\'' || tag[v] == '"') {
                const std::size_t close = tag.find(tag[v], v + 1);
                valueEnd = close == std::string::npos ? tag.size() : close + 1;
            } else {
                valueEnd = tag.find_first_of(" \t>", v);
                if (valueEnd == std::string::npos) valueEnd = tag.size();
            }
            std::string value = tag.substr(v, valueEnd - v);
            const std::string rest = tag.substr(valueEnd);
            if (!value.empty()) {
                if (value.front() == '\'' || value.front() == '"') value.erase(0, 1);
                if (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.pop_back();
                value = TrimBlanks(value);
            }
            out += '"';
            out += RewriteValue(value, names);
            out += '"';
            out += rest;
        }
        if (*tagContinues) break;
    }
    out += s;
    return out;
}

void clsSMTPEmailPart::SetupHTMLPart(const UniString& charSet, const UniString& contentTypeOverride,
                                     const UniString& transferEncodingOverride, int lineLength,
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
    if (lineLength > kMaxLineLength) lineLength = kMaxLineLength;
    if (lineLength != LineLength) {
        LineLength = lineLength;
        Cached[splHeader] = Cached[splBody] = Cached[splFooter] = false;
    }
    Kind = spkHTML;
    if (!HeaderLines) HeaderLines = new (std::nothrow) TStringList;
    if (HeaderLines) {
        HeaderLines->clear();
        UniString contentType;
        if (contentTypeOverride.Length > 0) {
            contentType = contentTypeOverride.ReplaceAll(UniString(u"[[charset]]"), CharSet, true);
        } else {
            contentType = UniString(u"text/html; charset=\"") + CharSet + UniString(u"\"");
        }
        HeaderLines->push_back("Content-Type: " +
                               BlankControlChars(contentType).ToAnsiString(ucsSystem).Bytes());
        std::string encoding;
        const bool namesQP = transferEncodingOverride.Find(UniString(u"quoted-printable"), true) > 0;
        // As in the text part: ISO-2022-JP lines are 7bit JIS, whatever quoted-printable an override
        // names, unless they must be kept whole.
        const bool jis = CharSet == UniString(u"ISO-2022-JP") && !KeepWhole;
        if (transferEncodingOverride.Length > 0 && (namesQP ? !jis : !KeepWhole)) {
            encoding = BlankControlChars(transferEncodingOverride).ToAnsiString(ucsSystem).Bytes();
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
                text = RewriteImageReferences(std::move(text), *imageNames, &TagContinues, &TagKind);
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
        WrapJISLine(PendingText, PendingStart, LineLength - 5, line);
    } else {
        WrapQuotedPrintableLine(PendingText, PendingStart, LineLength - 4, line);
    }
    return line;
}
