// The line generator: the message's MIME structure, served one line per call.

#include <cstring>

#include "files/PrefDefaults.h"
#include "os/Lasting.h"
#include "files/XFileSpec.h"
#include "files/clsFuncDebug.h"
#include "files/clsPrefs.h"
#include "message/AttachmentSpec.h"
#include "message/CharsetConversion.h"
#include "message/HeaderText.h"
#include "message/LineWrap.h"
#include "message/clsSMTPEmail.h"

namespace {

// The multipart lines; each boundary is its fixed text followed by the message's unique id. Every
// boundary begins with "=", which quoted-printable text never holds unescaped.
constexpr char kMixedHeader[] = "Content-Type: multipart/mixed;\r\n    boundary=\"= Multipart Mixed Boundary ";
constexpr char kRelatedHeader[] = "Content-Type: multipart/related;\r\n    boundary=\"= Multipart Related Boundary ";
constexpr char kAlternativeHeader[] =
    "Content-Type: multipart/alternative;\r\n    boundary=\"= Multipart Alternative Boundary ";
constexpr char kHeaderEnd[] = "\"\r\n";
constexpr char kMixedDelimiter[] = "--= Multipart Mixed Boundary ";
constexpr char kRelatedDelimiter[] = "--= Multipart Related Boundary ";
constexpr char kAlternativeDelimiter[] = "--= Multipart Alternative Boundary ";
constexpr char kPreamble[] = "This is a Multipart MIME Message.\r\n";

}  // namespace

// A piece with inner line ends is stuffed here line by line: a served line can neither split into
// lines the receiver would read differently, nor end the data early, nor lose a leading dot.
void GuardServedPiece(std::string& line) {
    // Most pieces hold no line end: then only a piece that is "." alone needs anything.
    if (std::memchr(line.data(), '\r', line.size()) == nullptr &&
        std::memchr(line.data(), '\n', line.size()) == nullptr) {
        if (line.size() == 1 && line[0] == '.') line.insert(0, 1, '.');
        return;
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\r') {
            if (i + 1 < line.size() && line[i + 1] == '\n') {
                ++i;
            } else {
                line[i] = ' ';
            }
        } else if (line[i] == '\n') {
            line[i] = ' ';
        }
    }
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find("\r\n", start);
        if (end == std::string::npos) end = line.size();
        const bool inner = start > 0;
        if (end > start && line[start] == '.' && (inner || end - start == 1)) {
            line.insert(start, 1, '.');
            ++end;
        }
        start = end + 2;
    }
}

std::string clsSMTPEmail::GetNextLine() {
    std::string line;
    GetNextLine(line);
    return line;
}

void clsSMTPEmail::GetNextLine(std::string& line) {
    line.clear();  // keeps the memory, so a caller that passes the same text allocates once
    if (State == seNotStarted) FirstCallSetup();
    const bool endLine = State == seEnd;
    // The unique id stands only where this writer put it, in its own lines: the caller's text is
    // served as it was encoded, whatever it holds.
    StepState(&line);
    if (!endLine) GuardServedPiece(line);
}

bool clsSMTPEmail::GetNextEncodedLines(std::string_view* lines) {
    const bool image = State == seImageData;
    if (!image && State != seAttachmentData) return false;
    auto& parts = image ? ImageParts : AttachmentParts;
    if (PartIndex >= parts.size() || !parts[PartIndex]) return false;
    return parts[PartIndex]->TakeEncodedLines(lines);
}

void clsSMTPEmail::FirstCallSetup() {
    AttachmentCount = static_cast<unsigned>(GetAttachmentCount());
    ImageCount = static_cast<unsigned>(GetHTMLImageCount());
    HasText = !IsBlankList(TextBody.get());
    HasHTML = !IsBlankList(HTMLBody.get());
    // A letterhead (an HTML header or footer) with inline images and a text body but no HTML body:
    // the text goes as itself and, escaped, inside the letterhead that shows the images.
    const bool textAsHTML = HasText && !HasHTML && ImageCount >= 1 && (HasHTMLHeader() || HasHTMLFooter());
    UpdateTextAsHTMLBody(textAsHTML);
    if (textAsHTML) HasHTML = true;
    EmptyTextPart = false;
    DateTimeNow(&MessageDate);
    UniqueID = MakeUniqueID();
    MessageID = MakeMessageID();
    CreateHeaders();
    LineIndex = 0;
    PartIndex = 0;
    PreambleWritten = false;
    GenerationError.Clear();
    PassPrefList.reset();
    while (!PendingStates.empty()) PendingStates.pop();

    PendingStates.push(seEnd);
    // Inline images go out with the HTML part that shows them (its header and footer stand in for a
    // missing body), beside an attachment too: a lone attachment never takes the images' place.
    if (AttachmentCount >= 1 && (HasText || HasHTML || AttachmentCount >= 2 || ImageCount >= 1)) {
        PendingStates.push(seMixedHeader);
    } else if (AttachmentCount == 1) {
        PendingStates.push(seAttachmentHeaders);
        MakeAttachmentParts();
    } else if (ImageCount >= 1) {
        PendingStates.push(seRelatedHeader);
    } else if (HasText && HasHTML) {
        PendingStates.push(seAlternativeHeader);
    } else if (HasHTML) {
        PendingStates.push(seHTMLPartHeaders);
        MakeHTMLPart();
    } else {
        // Without any body the message still ends its header with an empty line and carries one
        // part with its Content-Type: readers refuse a header block that runs into the data's end.
        EmptyTextPart = !HasText;
        PendingStates.push(seTextPartHeaders);
        MakeTextPart();
    }
    MakeImageNameList();
    State = seHeaders;
}

void clsSMTPEmail::Pop() {
    LineIndex = 0;
    if (PendingStates.empty()) {
        State = seEnd;
        return;
    }
    State = PendingStates.top();
    PendingStates.pop();
}

void clsSMTPEmail::ErrorLine(std::string* line, const char* text, bool resetPartIndex) {
    *line = std::string(text);
    if (resetPartIndex) PartIndex = 0;
    Pop();
}

UniStringList* clsSMTPEmail::OwnOrPrefList(UniStringList* own, const char16_t* prefKey) {
    if (!IsBlankList(own)) return own;
    PassPrefList = gPrefs.GetList(UniString(prefKey));
    return PassPrefList.get();
}

void clsSMTPEmail::RelatedOrPop(bool html) {
    UniStringList* related = html ? HTMLRelated.get() : TextRelated.get();
    if (IsBlankList(related)) {
        Pop();
        return;
    }
    if (html) {
        State = seHTMLRelated;
        HTMLPart->SetHTMLRelatedSource(related);
    } else {
        State = seTextRelated;
        TextPart->SetTextRelatedSource(related);
    }
}

void clsSMTPEmail::RecordPartError(clsSMTPEmailPart* part) {
    if (part->ErrorText.Length > 0 && GenerationError.Length == 0) GenerationError = part->ErrorText;
}

void clsSMTPEmail::StepState(std::string* line) {
    switch (State) {
        case seNotStarted:
        case seHeaders: {
            if (!HeaderList) {
                ErrorLine(line, "ERROR: Email Headers are NULL!", false);
                return;
            }
            if (static_cast<std::size_t>(LineIndex) < HeaderList->size()) *line = (*HeaderList)[LineIndex];
            ++LineIndex;
            if (static_cast<std::size_t>(LineIndex) >= HeaderList->size()) Pop();
            return;
        }
        case seMixedHeader:
            line->assign(kMixedHeader).append(UniqueID).append(kHeaderEnd);
            PendingStates.push(seMixedEnd);
            PendingStates.push(seAttachmentHeaders);
            PendingStates.push(seMixedBoundary);
            if (ImageCount >= 1) {
                PendingStates.push(seRelatedHeader);
                PendingStates.push(seMixedBoundary);
            } else if (HasText && HasHTML) {
                PendingStates.push(seAlternativeHeader);
                PendingStates.push(seMixedBoundary);
            } else if (HasHTML) {
                PendingStates.push(seHTMLPartHeaders);
                PendingStates.push(seMixedBoundary);
                MakeHTMLPart();
            } else if (HasText) {
                PendingStates.push(seTextPartHeaders);
                PendingStates.push(seMixedBoundary);
                MakeTextPart();
            }
            MakeAttachmentParts();
            State = sePreamble;
            return;
        case seRelatedHeader:
            line->assign(kRelatedHeader).append(UniqueID).append(kHeaderEnd);
            PendingStates.push(seRelatedEnd);
            PendingStates.push(seImageHeaders);
            PendingStates.push(seRelatedBoundary);
            if (HasText && HasHTML) {
                PendingStates.push(seAlternativeHeader);
                PendingStates.push(seRelatedBoundary);
            } else if (HasText) {
                // A text body without an HTML body (nor a letterhead to show it in) goes out itself
                // rather than be dropped for an empty HTML part.
                PendingStates.push(seTextPartHeaders);
                PendingStates.push(seRelatedBoundary);
                MakeTextPart();
            } else {
                PendingStates.push(seHTMLPartHeaders);
                PendingStates.push(seRelatedBoundary);
                MakeHTMLPart();
            }
            MakeImageParts();
            State = sePreamble;
            return;
        case seAlternativeHeader:
            line->assign(kAlternativeHeader).append(UniqueID).append(kHeaderEnd);
            PendingStates.push(seAlternativeEnd);
            PendingStates.push(seHTMLPartHeaders);
            PendingStates.push(seAlternativeBoundary);
            PendingStates.push(seTextPartHeaders);
            PendingStates.push(seAlternativeBoundary);
            MakeHTMLPart();
            MakeTextPart();
            State = sePreamble;
            return;
        case sePreamble:
            if (!PreambleWritten) {
                *line = std::string(kPreamble);
                PreambleWritten = true;
            }
            Pop();
            return;
        case seMixedBoundary:
            line->assign(kMixedDelimiter).append(UniqueID);
            Pop();
            return;
        case seRelatedBoundary:
            line->assign(kRelatedDelimiter).append(UniqueID);
            Pop();
            return;
        case seAlternativeBoundary:
            line->assign(kAlternativeDelimiter).append(UniqueID);
            Pop();
            return;
        case seAlternativeEnd:
            line->assign(kAlternativeDelimiter).append(UniqueID).append("--");
            Pop();
            return;
        case seRelatedEnd:
            line->assign(kRelatedDelimiter).append(UniqueID).append("--");
            Pop();
            return;
        case seMixedEnd:
            line->assign(kMixedDelimiter).append(UniqueID).append("--");
            Pop();
            return;
        case seEnd:
            *line = std::string(".");
            return;

        case seTextPartHeaders:
        case seHTMLPartHeaders: {
            const bool html = State == seHTMLPartHeaders;
            clsSMTPEmailPart* part = html ? HTMLPart.get() : TextPart.get();
            if (part == nullptr || !part->HeaderLines) {
                ErrorLine(line,
                          html ? "ERROR: Email HTML Part or Part Headers is NULL!"
                               : "ERROR: Email Text Part or Part Headers is NULL!",
                          false);
                return;
            }
            if (static_cast<std::size_t>(LineIndex) < part->HeaderLines->size()) {
                *line = (*part->HeaderLines)[LineIndex++];
                return;
            }
            if (html) {
                if (HasHTMLHeader()) {
                    State = seHTMLHeader;
                    part->SetHTMLHeaderSource(OwnOrPrefList(HTMLHeader.get(), PrefKey::HTMLHeader));
                } else {
                    State = seHTMLBody;
                    part->SetHTMLBodySource(HTMLBodySource());
                }
            } else {
                if (HasTextHeader() && !EmptyTextPart) {
                    State = seTextHeader;
                    part->SetTextHeaderSource(OwnOrPrefList(TextHeader.get(), PrefKey::TextHeader));
                } else {
                    State = seTextBody;
                    part->SetTextBodySource(TextBody.get());
                }
            }
            return;
        }
        case seTextHeader:
        case seTextBody:
        case seTextFooter:
        case seTextRelated: {
            clsSMTPEmailPart* part = TextPart.get();
            if (part == nullptr) {
                ErrorLine(line, "ERROR: Email Text Part is NULL!", false);
                return;
            }
            const enumSEGetLineState state = State;
            bool more = false;
            if (state == seTextHeader) more = part->GetNextTextHeaderLine(line);
            if (state == seTextBody) more = part->GetNextTextBodyLine(line);
            if (state == seTextFooter) more = part->GetNextTextFooterLine(line);
            if (state == seTextRelated) more = part->GetNextTextRelatedLine(line);
            if (more) return;
            if (state == seTextHeader) {
                State = seTextBody;
                part->SetTextBodySource(TextBody.get());
            } else if (EmptyTextPart) {
                Pop();
            } else if (state == seTextBody && HasTextFooter()) {
                State = seTextFooter;
                part->SetTextFooterSource(OwnOrPrefList(TextFooter.get(), PrefKey::TextFooter));
            } else if (state == seTextBody || state == seTextFooter) {
                RelatedOrPop(false);
            } else {
                Pop();
            }
            return;
        }
        case seHTMLHeader:
        case seHTMLBody:
        case seHTMLFooter:
        case seHTMLRelated: {
            clsSMTPEmailPart* part = HTMLPart.get();
            if (part == nullptr) {
                ErrorLine(line, "ERROR: Email HTML Part is NULL!", false);
                return;
            }
            const enumSEGetLineState state = State;
            TStringList* names = ImageNames.get();
            bool more = false;
            if (state == seHTMLHeader) more = part->GetNextHTMLHeaderLine(line, names);
            if (state == seHTMLBody) more = part->GetNextHTMLBodyLine(line, names);
            if (state == seHTMLFooter) more = part->GetNextHTMLFooterLine(line, names);
            if (state == seHTMLRelated) more = part->GetNextHTMLRelatedLine(line);
            if (more) return;
            if (state == seHTMLHeader) {
                State = seHTMLBody;
                part->SetHTMLBodySource(HTMLBodySource());
            } else if (state == seHTMLBody && HasHTMLFooter()) {
                State = seHTMLFooter;
                part->SetHTMLFooterSource(OwnOrPrefList(HTMLFooter.get(), PrefKey::HTMLFooter));
            } else if (state == seHTMLBody || state == seHTMLFooter) {
                RelatedOrPop(true);
            } else {
                Pop();
            }
            return;
        }
        case seAttachmentHeaders:
            PartHeaderStep(line, false);
            return;
        case seImageHeaders:
            PartHeaderStep(line, true);
            return;
        case seAttachmentData:
            PartDataStep(line, false);
            return;
        case seImageData:
            PartDataStep(line, true);
            return;
    }
    Pop();
}

void clsSMTPEmail::PartHeaderStep(std::string* line, bool image) {
    auto& parts = image ? ImageParts : AttachmentParts;
    const char* error = image ? "ERROR: HTML Image is not present or has not been generated!"
                              : "ERROR: Attachment is not present or has not been generated!";
    if (PartIndex >= parts.size() || !parts[PartIndex] || !parts[PartIndex]->HeaderLines) {
        ErrorLine(line, error, true);
        return;
    }
    clsSMTPEmailPart* part = parts[PartIndex].get();
    if (static_cast<std::size_t>(LineIndex) < part->HeaderLines->size()) {
        *line = (*part->HeaderLines)[LineIndex++];
        return;
    }
    if (image) {
        part->OpenHTMLImage();
    } else {
        part->OpenAttachment();
    }
    RecordPartError(part);
    LineIndex = 0;
    State = image ? seImageData : seAttachmentData;
}

void clsSMTPEmail::PartDataStep(std::string* line, bool image) {
    auto& parts = image ? ImageParts : AttachmentParts;
    const char* error = image ? "ERROR: HTML Image is not present or has not been generated!"
                              : "ERROR: Attachment is not present or has not been generated!";
    if (PartIndex >= parts.size() || !parts[PartIndex]) {
        ErrorLine(line, error, true);
        return;
    }
    clsSMTPEmailPart* part = parts[PartIndex].get();
    const bool more = image ? part->GetNextHTMLImageLine(line) : part->GetNextAttachmentLine(line);
    if (more) return;
    RecordPartError(part);
    ++PartIndex;
    if (PartIndex < (image ? ImageCount : AttachmentCount)) {
        State = image ? seRelatedBoundary : seMixedBoundary;
        LineIndex = 0;
        PendingStates.push(image ? seImageHeaders : seAttachmentHeaders);
        SetupNextPart(image, PartIndex);
    } else {
        PartIndex = 0;
        Pop();
    }
}

void clsSMTPEmail::GetCurrentPartStatus(UniString* text, int* percent) {
    const UniString* status = nullptr;
    const int value = PeekCurrentPartStatus(&status);
    if (text != nullptr) *text = *status;
    if (percent != nullptr) *percent = value;
}

int clsSMTPEmail::PeekCurrentPartStatus(const UniString** text) const {
    static os::Lasting<const UniString> kNoTextHeld;
    const UniString& kNoText = kNoTextHeld.Get();
    const clsSMTPEmailPart* part = nullptr;
    if (State >= seTextPartHeaders && State <= seTextFooter) part = TextPart.get();
    if (State >= seHTMLPartHeaders && State <= seHTMLFooter) part = HTMLPart.get();
    if (State == seAttachmentHeaders || State == seAttachmentData) {
        if (PartIndex < AttachmentParts.size()) part = AttachmentParts[PartIndex].get();
    }
    if (State == seImageHeaders || State == seImageData) {
        if (PartIndex < ImageParts.size()) part = ImageParts[PartIndex].get();
    }
    if (text != nullptr) *text = part != nullptr ? &part->ProgressText : &kNoText;
    return part != nullptr ? part->Percent : 0;
}

UniString clsSMTPEmail::OverrideOrHeader(const UniString& own, const char16_t* headerName) {
    UniString value;
    if (own.Length > 0) {
        value = BlankControlChars(own);
    } else {
        auto prefs = gPrefs.GetList(UniString(PrefKey::EmailHeaders));
        if (IsBlankList(prefs.get())) return UniString();
        const UniString name(headerName);
        if (prefs->IndexOfName(name, u'=', false) < 0) return UniString();
        value = BlankControlChars(prefs->GetValueOf(name, u'=', false).Trim());
    }
    // The part writes the value as it stands: one that no header line can carry gives way to the
    // part's own.
    std::string folded;
    if (value.Length > 0 && !StructuredHeaderValue(value, 40, &folded)) {
        clsFuncDebug debug(u"OverrideOrHeader");
        debug.Log(dlWarning, UniString(headerName) + UniString(u" not used, no header can carry it: ") +
                                 value.SubString(1, 60));
        return UniString();
    }
    return value;
}

namespace {

// The most an HTML line grows by where an image reference becomes a "cid:" address: the address in
// quotes ("cid:", the unique id, the image number, a Content-ID name, "@local") for a value of one
// character.
constexpr int kAddressGrowth = 2 + 4 + 21 + 1 + 10 + 1 + static_cast<int>(kContentIDNameLength) + 6;

// The attributes of an HTML line that may name an image (each value stands on its attribute's line).
int ImageAttributesIn(const UniString& line) {
    int count = 0;
    for (const char16_t* name : {u"src", u"background"})
        for (int at = line.Find(UniString(name), true); at > 0; at = line.Find(UniString(name), true, at + 1))
            ++count;
    return count;
}

// True when some line of the lists must go out quoted-printable to reach the reader unchanged; with
// `images`, as the line may be once its image references are rewritten.
bool ListsNeedQuotedPrintable(std::initializer_list<const UniStringList*> lists, bool jis, bool whole = false,
                              bool images = false) {
    for (const UniStringList* list : lists) {
        if (list == nullptr) continue;
        for (const UniString& line : list->Items) {
            const int growth = images ? ImageAttributesIn(line) * kAddressGrowth : 0;
            if (LineNeedsQuotedPrintable(line, jis, whole, growth)) return true;
        }
    }
    return false;
}

}  // namespace

void clsSMTPEmail::MakeTextPart() {
    if (!TextPart) TextPart = std::make_unique<clsSMTPEmailPart>();
    const UniString type = OverrideOrHeader(TextContentType, u"Text-Content-Type");
    const UniString encoding =
        OverrideOrHeader(TextContentTransferEncoding, u"Text-Content-Transfer-Encoding");
    const int lineLength = gPrefs.GetInteger(UniString(PrefKey::LineBreak), PrefDefault::LineBreak);
    // The lists the part may send, as the line steps pick them: a blank own header or footer gives
    // way to the preference list.
    const auto header =
        IsBlankList(TextHeader.get()) ? gPrefs.GetList(UniString(PrefKey::TextHeader)) : nullptr;
    const auto footer =
        IsBlankList(TextFooter.get()) ? gPrefs.GetList(UniString(PrefKey::TextFooter)) : nullptr;
    // Every list this part may send counts: a header or footer from the preferences, or related
    // lines, with a character of 128 or more would otherwise go out as raw bytes in a 7bit part.
    const bool quotedPrintable = QuotedPrintable || ListHasNonAsciiChar(TextRelated.get()) ||
                                 ListHasNonAsciiChar(header.get()) || ListHasNonAsciiChar(footer.get());
    const std::initializer_list<const UniStringList*> lists = {
        header ? header.get() : TextHeader.get(), TextBody.get(), footer ? footer.get() : TextFooter.get(),
        TextRelated.get()};
    // A text with a character the message's charset lacks goes out in UTF-8, labelled so.
    const UniString charset = TextPart->ChooseCharSet(lists, GetCharSet());
    // Text that is not flowed must keep its lines whole: one too long for a line goes quoted-printable.
    const bool keepWhole =
        ListsNeedQuotedPrintable(lists, NormalizeCharSetName(charset) == UniString(u"ISO-2022-JP"),
                                 !clsSMTPEmailPart::IsFlowedContentType(type));
    TextPart->SetupTextPart(charset, type, encoding, lineLength, quotedPrintable, keepWhole);
}

void clsSMTPEmail::MakeHTMLPart() {
    if (!HTMLPart) HTMLPart = std::make_unique<clsSMTPEmailPart>();
    HTMLPart->SetUniqueID(UniqueID);
    const UniString type = OverrideOrHeader(HTMLContentType, u"HTML-Content-Type");
    const UniString encoding =
        OverrideOrHeader(HTMLContentTransferEncoding, u"HTML-Content-Transfer-Encoding");
    const int lineLength = gPrefs.GetInteger(UniString(PrefKey::LineBreak), PrefDefault::LineBreak);
    const auto header =
        IsBlankList(HTMLHeader.get()) ? gPrefs.GetList(UniString(PrefKey::HTMLHeader)) : nullptr;
    const auto footer =
        IsBlankList(HTMLFooter.get()) ? gPrefs.GetList(UniString(PrefKey::HTMLFooter)) : nullptr;
    const std::initializer_list<const UniStringList*> lists = {
        header ? header.get() : HTMLHeader.get(), HTMLBodySource(), footer ? footer.get() : HTMLFooter.get(),
        HTMLRelated.get()};
    // As for the text part: what the message's charset cannot hold goes out in UTF-8.
    const UniString charset = HTMLPart->ChooseCharSet(lists, GetCharSet());
    // Quoted-printable lines carry anything; ISO-2022-JP lines only what 7bit allows, each whole.
    const bool keepWhole = NormalizeCharSetName(charset) == UniString(u"ISO-2022-JP") &&
                           ListsNeedQuotedPrintable(lists, true, true, ImageCount > 0);
    HTMLPart->SetupHTMLPart(charset, type, encoding, lineLength, keepWhole);
    // The HTML lines are matched against the image names in their own bytes: the names go into the
    // part's charset.
    TStringList names;
    for (unsigned n = 0; n < ImageCount; ++n)
        names.push_back(ConvertToCharSet(HTMLPart.get(), SpecDisplayName(PartSpec(true, n)), charset));
    HTMLPart->SetImageNames(names);
    if (ImageNames && ImageCount > 0) *ImageNames = std::move(names);
}

void clsSMTPEmail::MakeAttachmentParts() {
    if (AttachmentParts.size() != AttachmentCount) {
        // Parts made for another list of files are of no use: their headers belong to other specs.
        ClearAttachmentParts();
        AttachmentParts.reserve(AttachmentCount);
        for (unsigned i = 0; i < AttachmentCount; ++i)
            AttachmentParts.push_back(std::make_unique<clsSMTPEmailPart>());
    }
    PartIndex = 0;
    if (!AttachmentParts.empty() && AttachmentParts[0]) SetupNextPart(false, 0);
}

void clsSMTPEmail::MakeImageParts() {
    if (ImageParts.size() != ImageCount) {
        ClearImageParts();
        ImageParts.reserve(ImageCount);
        for (unsigned i = 0; i < ImageCount; ++i) ImageParts.push_back(std::make_unique<clsSMTPEmailPart>());
    }
    PartIndex = 0;
    if (!ImageParts.empty() && ImageParts[0]) SetupNextPart(true, 0);
}

UniString clsSMTPEmail::PartSpec(bool image, unsigned n) {
    const UniStringList* own = image ? HTMLImages.get() : Attachments.get();
    const unsigned ownCount = own == nullptr ? 0 : static_cast<unsigned>(own->Items.size());
    if (n < ownCount) return own->Items[n];
    auto prefs = gPrefs.GetList(UniString(image ? PrefKey::HTMLImages : PrefKey::Attachments));
    if (IsBlankList(prefs.get()) || n - ownCount >= prefs->Items.size()) return UniString();
    return prefs->Items[n - ownCount];
}

void clsSMTPEmail::SetupNextPart(bool image, unsigned n) {
    auto& parts = image ? ImageParts : AttachmentParts;
    if (n >= parts.size() || !parts[n]) return;
    const UniString spec = PartSpec(image, n);
    parts[n]->SetUniqueID(UniqueID);
    if (image) {
        parts[n]->SetupHTMLImagePart(spec, static_cast<int>(n), GetCharSet());
    } else {
        parts[n]->SetupAttachmentPart(spec, GetCharSet());
    }
}

UniStringList TextLinesAsHTML(const UniStringList& text) {
    UniStringList out;
    // A block of preformatted text, which every HTML reader shows with its line breaks and blanks;
    // the style lets it wrap, in the reader's own font, where styles are read. The line break right
    // after the opening tag is none of the text's, so the text's first line stands on a line of its own.
    std::u16string line = u"<pre style=\"white-space: pre-wrap; font-family: inherit\">";
    auto escapeInto = [&line](const char16_t* units, std::size_t count) {
        // The blanks at the end stay as references.
        std::size_t end = count;
        while (end > 0 && units[end - 1] <= u' ' && units[end - 1] != 0) --end;
        for (std::size_t i = 0; i < count; ++i) {
            const char16_t unit = units[i];
            if (i >= end) {
                line += u"&#" + std::u16string(1, static_cast<char16_t>(u'0' + unit / 10)) +
                        static_cast<char16_t>(u'0' + unit % 10) + u";";
            } else if (unit == u'&') {
                line += u"&amp;";
            } else if (unit == u'<') {
                line += u"&lt;";
            } else if (unit == u'>') {
                line += u"&gt;";
            } else if (unit == u'"') {
                line += u"&quot;";
            } else {
                line += unit;
            }
        }
    };
    auto flush = [&out, &line] {
        out.Add(UniString(line.data(), static_cast<int>(line.size())));
        line.clear();
    };
    flush();
    for (std::size_t n = 0; n < text.Items.size(); ++n) {
        if (n > 0) flush();
        const UniString& item = text.Items[n];
        const char16_t* units = item.Length > 0 ? item.Buffer + 1 : u"";
        const auto count = static_cast<std::size_t>(std::max(item.Length, 0));
        std::size_t start = 0;
        for (std::size_t i = 0; i <= count; ++i) {
            if (i < count && units[i] != u'\r' && units[i] != u'\n') continue;
            escapeInto(units + start, i - start);
            if (i == count) break;
            if (units[i] == u'\r' && i + 1 < count && units[i + 1] == u'\n') ++i;
            flush();
            start = i + 1;
        }
    }
    line += u"</pre>";
    flush();
    return out;
}

void clsSMTPEmail::UpdateTextAsHTMLBody(bool wanted) {
    std::unique_ptr<UniStringList> body;
    if (wanted && TextBody) body = std::make_unique<UniStringList>(TextLinesAsHTML(*TextBody));
    const bool same = (body == nullptr) == (TextAsHTMLBody == nullptr) &&
                      (body == nullptr || body->Items == TextAsHTMLBody->Items);
    // The HTML part's body lines were encoded from the list it sent: another list encodes anew.
    if (!same && HTMLPart) HTMLPart->DropCache(splBody);
    TextAsHTMLBody = std::move(body);
}

UniStringList* clsSMTPEmail::HTMLBodySource() const {
    return TextAsHTMLBody ? TextAsHTMLBody.get() : HTMLBody.get();
}

void clsSMTPEmail::MakeImageNameList() {
    if (!ImageNames) ImageNames = std::make_unique<TStringList>();
    ImageNames->clear();
    // One entry per image, so that an entry's position is always its image's number, named as the
    // image part names itself.
    for (unsigned n = 0; n < ImageCount; ++n) {
        ImageNames->push_back(SpecDisplayName(PartSpec(true, n)).ToAnsiString(ucsSystem).Bytes());
    }
}
