// The text part: set-up, passes over the text header, body, footer and related lines.

#include <memory>
#include <new>

#include "files/clsPrefs.h"
#include "message/CharsetConversion.h"
#include "message/HeaderText.h"
#include "message/LineWrap.h"
#include "message/clsSMTPEmailPart.h"

namespace {

std::string EncodedLine(clsSMTPEmailPart& part, TStringList*) {
    return part.GetNextEncodedLine();
}

// True when the preference list holds a character of 128 or more.
bool PreferenceListHasNonAscii(const char16_t* key) {
    const std::shared_ptr<UniStringList> list = gPrefs.GetList(UniString(key));
    if (!list) return false;
    for (const UniString& line : list->Items)
        for (int i = 1; i <= line.Length; ++i)
            if (line.Buffer[i] >= 128) return true;
    return false;
}

}  // namespace

void clsSMTPEmailPart::SetupTextPart(const UniString& charSet, const UniString& contentTypeOverride,
                                     const UniString& transferEncodingOverrideGiven, int lineLength,
                                     bool quotedPrintable, bool keepWhole) {
    auto dropEncodedCaches = [this] {
        Cached[splHeader] = false;
        Cached[splBody] = false;
        Cached[splFooter] = false;
    };
    // The text header and footer of the preferences stand in for a message's own; their 8-bit
    // characters must not go out under "7bit" either.
    if (!quotedPrintable)
        quotedPrintable =
            PreferenceListHasNonAscii(u"TextHeader") || PreferenceListHasNonAscii(u"TextFooter");
    const UniString name = NormalizeCharSetName(charSet);
    if (!(name == CharSet)) {
        // Every cached line is in the bytes of the old charset, the related ones included.
        CharSet = name;
        dropEncodedCaches();
        Cached[splRelated] = false;
    }
    if (keepWhole) quotedPrintable = true;
    if (keepWhole != KeepWhole) {
        // Lines kept whole are encoded differently everywhere, the related lines included.
        KeepWhole = keepWhole;
        dropEncodedCaches();
        Cached[splRelated] = false;
    }
    if (quotedPrintable != QuotedPrintable) {
        QuotedPrintable = quotedPrintable;
        dropEncodedCaches();
    }
    Kind = spkText;
    Flowed = false;

    if (!HeaderLines) HeaderLines = new TStringList;
    if (HeaderLines) {
        HeaderLines->clear();
        // An override goes in folded; one that no header line can carry gives way to the default.
        std::string contentType;
        const UniString overridden = contentTypeOverride.ReplaceAll(UniString(u"[[charset]]"), CharSet, true);
        if (contentTypeOverride.Length > 0 && StructuredHeaderValue(overridden, 14, &contentType)) {
            Flowed = IsFlowedContentType(overridden);
        } else {
            contentType = "text/plain; charset=\"" + CharSet.ToAnsiString(ucsUTF8).Bytes() + "\"; format=flowed";
            Flowed = true;
        }
        HeaderLines->push_back("Content-Type: " + contentType);

        std::string encoding;
        std::string overrideEncoding;
        const bool usable = StructuredHeaderValue(transferEncodingOverrideGiven, 27, &overrideEncoding);
        const UniString transferEncodingOverride = usable ? transferEncodingOverrideGiven : UniString();
        const bool namesQP = transferEncodingOverride.Find(UniString(u"quoted-printable"), true) > 0;
        // ISO-2022-JP lines go out as 7bit JIS unless they must be kept whole: an override that names
        // quoted-printable would label bytes that are not encoded so.
        const bool jis = CharSet == UniString(u"ISO-2022-JP") && !KeepWhole;
        // The override labels the lines as they go: one that names another form than theirs (not
        // quoted-printable for quoted-printable lines, base64 for any) gives way to the part's own.
        if (transferEncodingOverride.Length > 0 &&
            (namesQP ? !jis : (jis || !QuotedPrintable) && NamesIdentityEncoding(overrideEncoding))) {
            if (namesQP) QuotedPrintable = true;
            encoding = overrideEncoding;
        } else if (jis) {
            encoding = "7bit";
        } else {
            encoding = QuotedPrintable ? "quoted-printable" : "7bit";
        }
        HeaderLines->push_back("Content-Transfer-Encoding: " + encoding);
    }
    // The width follows the part's mode, known only now.
    lineLength = UsableLineLength(lineLength, Flowed, QuotedPrintable,
                                  CharSet == UniString(u"ISO-2022-JP") && !KeepWhole);
    if (lineLength != LineLength) {
        LineLength = lineLength;
        dropEncodedCaches();
    }
    SourceList = nullptr;
    ClearPendingText();
    CacheIndex = 0;
}

bool clsSMTPEmailPart::IsFlowedContentType(const UniString& contentTypeOverride) {
    if (contentTypeOverride.Length == 0) return true;
    const int flowed = contentTypeOverride.Find(UniString(u"flowed"), true);
    const int format = contentTypeOverride.Find(UniString(u"format"), true);
    return flowed > 0 && flowed > format;
}

bool clsSMTPEmailPart::NamesIdentityEncoding(const std::string& transferEncoding) {
    std::size_t start = transferEncoding.find_first_not_of(" \t");
    if (start == std::string::npos) return false;
    std::size_t end = transferEncoding.find_first_of(" \t;(", start);
    if (end == std::string::npos) end = transferEncoding.size();
    std::string token = transferEncoding.substr(start, end - start);
    for (char& c : token)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return token == "7bit" || token == "8bit" || token == "binary";
}

void clsSMTPEmailPart::SetTextHeaderSource(UniStringList* list) {
    StartListPass(list, splHeader, true);
}
void clsSMTPEmailPart::SetTextBodySource(UniStringList* list) {
    StartListPass(list, splBody, true);
}
void clsSMTPEmailPart::SetTextFooterSource(UniStringList* list) {
    StartListPass(list, splFooter, true);
}
void clsSMTPEmailPart::SetTextRelatedSource(UniStringList* list) {
    StartListPass(list, splRelated, false);
}

bool clsSMTPEmailPart::GetNextTextHeaderLine(std::string* line) {
    return NextListLine(line, splHeader, true, UniString(u"Encoding Text Header..."), EncodedLine, nullptr);
}

bool clsSMTPEmailPart::GetNextTextBodyLine(std::string* line) {
    return NextListLine(line, splBody, true, UniString(u"Encoding Text Body..."), EncodedLine, nullptr);
}

bool clsSMTPEmailPart::GetNextTextFooterLine(std::string* line) {
    return NextListLine(line, splFooter, true, UniString(u"Encoding Text Footer..."), EncodedLine, nullptr);
}

bool clsSMTPEmailPart::GetNextTextRelatedLine(std::string* line) {
    return NextListLine(line, splRelated, false, UniString(), EncodedLine, nullptr);
}

void clsSMTPEmailPart::ClearTextBodyCache() {
    DropCache(splBody);
}
void clsSMTPEmailPart::ClearTextRelatedCache() {
    DropCache(splRelated);
}
