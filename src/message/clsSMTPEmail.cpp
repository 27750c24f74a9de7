/*
 * Holds the settings of one outgoing message and answers each question about it from the message's
 * own value first, then from the preferences, then from a fixed default. Text arrives through
 * AppendLines, which joins the host's split CR LF pairs. After each change to body, header or
 * footer the code recomputes the QuotedPrintable flag and drops the matching cached part, so the
 * part is encoded again from current text. ClearAll resets everything or only the named items and
 * returns a readable report of what it cleared.
 */
#include "message/clsSMTPEmail.h"

#include "files/DebugLog.h"
#include "files/PrefDefaults.h"
#include "files/clsFuncDebug.h"
#include "files/clsPrefs.h"
#include "message/HeaderText.h"

namespace {

// The name part of a "name=value" item: the text before the first "=", trimmed; empty without "=".
UniString ItemName(const UniString& item) {
    return item.BeforeFirst(u'=');
}

// The trimmed value of the first item of the list named `name` (ASCII case ignored); empty when none.
UniString NamedValue(const UniStringList* list, const UniString& name) {
    // The wanted name and each item's name are both upper-cased, so only ASCII case is ignored,
    // and the first match wins. Example: the item "x-mailer=Foo " matches "X-Mailer" and gives
    // "Foo".
    if (list == nullptr) return UniString();
    const UniString wanted = name.UpperCase();
    for (const UniString& item : list->Items) {
        if (ItemName(item).UpperCase() == wanted) return item.AfterFirst(u'=').Trim();
    }
    return UniString();
}

}  // namespace

bool HasHighBitChar(const std::string& text) {
    // Iterating as unsigned char makes bytes 128 to 255 compare as such rather than as negative
    // chars.
    for (unsigned char c : text) {
        if (c >= 128) return true;
    }
    return false;
}

bool HasNonAsciiChar(const UniString& text) {
    // The buffer is indexed from 1, because unit 0 holds the length, so unit i of the text sits at
    // Buffer[i + 1].
    for (int i = 0; i < text.Length; ++i) {
        if (text.Buffer[i + 1] >= 128) return true;
    }
    return false;
}

bool IsBlankList(const UniStringList* list) {
    // A list holding one empty line counts as blank, the same as a null or empty list.
    return list == nullptr || list->Items.empty() || (list->Items.size() == 1 && list->Items[0].Length == 0);
}

bool ListHasNonAsciiChar(const UniStringList* list) {
    if (IsBlankList(list)) return false;
    for (const UniString& item : list->Items) {
        if (HasNonAsciiChar(item)) return true;
    }
    return false;
}

clsSMTPEmail::clsSMTPEmail() {
    clsFuncDebug debug(u"clsSMTPEmail Constructor");
    // A null list is blank, so this resets every field to its default through ClearEverything.
    ClearAll(nullptr);
}

clsSMTPEmail::~clsSMTPEmail() {
    // A destructor must not throw: the clearing's errors end here, and the log call is guarded too
    // because it may fail for the same reason.
    try {
        ClearAll(nullptr);
    } catch (...) {
        // The parts and lists are members: they go with the message whatever the clearing left.
        try {
            WriteDebugLog(dlError, u"clsSMTPEmail: memory ran out while the message was cleared.");
        } catch (...) {
        }
    }
}

void clsSMTPEmail::DeleteTextPart() {
    TextPart.reset();
}
void clsSMTPEmail::DeleteHTMLPart() {
    HTMLPart.reset();
}

void clsSMTPEmail::ClearAttachmentParts() {
    AttachmentParts.clear();
    AttachmentParts.shrink_to_fit();
}

void clsSMTPEmail::ClearImageParts() {
    ImageParts.clear();
    ImageParts.shrink_to_fit();
}

void clsSMTPEmail::UpdateQuotedPrintable() {
    // Only the text body, header and footer decide this flag; HTML and related text play no part.
    QuotedPrintable = ListHasNonAsciiChar(TextBody.get()) || ListHasNonAsciiChar(TextHeader.get()) ||
                      ListHasNonAsciiChar(TextFooter.get());
}

void clsSMTPEmail::ClearEverything() {
    OwnFrom.Clear();
    OwnReplyTo.Clear();
    OwnSubject.Clear();
    DefaultXMailer.Clear();
    // A message starts at MIME version "1.0", so GetMimeVersion reads the headers only once this
    // has been set empty.
    OwnMimeVersion = UniString("1.0");
    // 3 is the value GetPriority treats as unset and answers from the preferences instead.
    Priority = 3;
    RecordID.Clear();
    OwnCharSet.Clear();
    TextContentType.Clear();
    HTMLContentType.Clear();
    TextContentTransferEncoding.Clear();
    HTMLContentTransferEncoding.Clear();
    // Each reset takes a fresh date and drops the unique and message ids, so a new message is
    // numbered anew.
    DateTimeNow(&MessageDate);
    UniqueID = std::string();
    MessageID = std::string();
    MessageIDDomain = std::string();
    // Generation restarts from the beginning: no state, line or part position survives.
    State = seNotStarted;
    LineIndex = 0;
    PartIndex = 0;
    QuotedPrintable = false;
    GenerationError.Clear();
    ToList.reset();
    CCList.reset();
    BCCList.reset();
    ExtraHeaders.reset();
    HeaderList.reset();
    TextBody.reset();
    TextHeader.reset();
    TextFooter.reset();
    TextRelated.reset();
    HTMLBody.reset();
    HTMLHeader.reset();
    HTMLFooter.reset();
    HTMLRelated.reset();
    Attachments.reset();
    NamedFiles.clear();
    HTMLImages.reset();
    DeleteTextPart();
    DeleteHTMLPart();
    ClearAttachmentParts();
    ClearImageParts();
    ImageNames.reset();
}

// Items match after trimming and ASCII upper-casing. Example: {"to", " Subject ", "bogus"} gives
// "Tos; Subject.  WARNING: Unknown Clear Items Specified: bogus."
UniString clsSMTPEmail::ClearAll(const UniStringList* items) {
    clsFuncDebug debug(u"clsSMTPEmail::ClearAll");
    if (IsBlankList(items)) {
        ClearEverything();
        return UniString("All.");
    }
    UniString report;
    UniString unknown;
    auto add = [&report](const char* word) {
        if (report.Length > 0) report += UniString("; ");
        report += UniString(word);
    };
    for (const UniString& raw : items->Items) {
        const UniString item = raw.Trim();
        const UniString name = item.UpperCase();
        auto is = [&name](std::initializer_list<const char*> names) {
            for (const char* n : names) {
                if (name == UniString(n)) return true;
            }
            return false;
        };
        if (is({"FROM"})) {
            OwnFrom.Clear();
            add("From");
        } else if (is({"REPLYTO", "REPLY-TO", "REPLY TO"})) {
            OwnReplyTo.Clear();
            add("Reply-To");
        } else if (is({"SUBJECT"})) {
            OwnSubject.Clear();
            add("Subject");
        } else if (is({"PRIORITY"})) {
            Priority = 3;
            add("Priority");
        } else if (is({"RECORDID", "RECID", "RECORD ID"})) {
            RecordID.Clear();
            add("Record ID");
        } else if (is({"TEXT-CONTENT-TYPE"})) {
            TextContentType.Clear();
            add("Text-Content-Type");
        } else if (is({"HTML-CONTENT-TYPE"})) {
            HTMLContentType.Clear();
            add("HTML-Content-Type");
        } else if (is({"TEXT-CONTENT-TRANSFER-ENCODING"})) {
            TextContentTransferEncoding.Clear();
            add("Text-Content-Transfer-Encoding");
        } else if (is({"HTML-CONTENT-TRANSFER-ENCODING"})) {
            HTMLContentTransferEncoding.Clear();
            add("HTML-Content-Transfer-Encoding");
        } else if (is({"TO", "TOS"})) {
            ToList.reset();
            add("Tos");
        } else if (is({"CC", "CCS"})) {
            CCList.reset();
            add("CCs");
        } else if (is({"BCC", "BCCS"})) {
            BCCList.reset();
            add("BCCs");
        } else if (is({"RECIPIENT", "RECIPIENTS"})) {
            ToList.reset();
            CCList.reset();
            BCCList.reset();
            add("Recipients");
        } else if (is({"EXTRAHEADERS", "EMAILHEADERS", "EXTRA HEADERS", "EMAIL HEADERS"})) {
            ExtraHeaders.reset();
            add("Email Headers");
        } else if (is({"TEXTBODY", "TEXT BODY"})) {
            // Dropping the built text part makes it be rebuilt from the remaining lists; the flag
            // is recomputed from what is left.
            TextBody.reset();
            DeleteTextPart();
            UpdateQuotedPrintable();
            add("Text Body");
        } else if (is({"TEXTHEADER", "TEXT HEADER"})) {
            TextHeader.reset();
            DeleteTextPart();
            UpdateQuotedPrintable();
            add("Text Header");
        } else if (is({"TEXTFOOTER", "TEXT FOOTER"})) {
            TextFooter.reset();
            DeleteTextPart();
            UpdateQuotedPrintable();
            add("Text Footer");
        } else if (is({"TEXT", "TEXT-RELATED", "TEXT RELATED"})) {
            TextBody.reset();
            TextHeader.reset();
            TextFooter.reset();
            DeleteTextPart();
            // Body, header and footer are all gone, so no non-ASCII text remains and the flag can
            // be set directly.
            QuotedPrintable = false;
            add("Text-Related");
        } else if (is({"HTMLBODY", "HTML BODY"})) {
            HTMLBody.reset();
            DeleteHTMLPart();
            add("HTML Body");
        } else if (is({"HTMLHEADER", "HTML HEADER"})) {
            HTMLHeader.reset();
            DeleteHTMLPart();
            add("HTML Header");
        } else if (is({"HTMLFOOTER", "HTML FOOTER"})) {
            HTMLFooter.reset();
            DeleteHTMLPart();
            add("HTML Footer");
        } else if (is({"HTML", "HTML-RELATED", "HTML RELATED"})) {
            HTMLBody.reset();
            HTMLHeader.reset();
            HTMLFooter.reset();
            HTMLImages.reset();
            ClearImageParts();
            ImageNames.reset();
            DeleteHTMLPart();
            add("HTML-Related");
        } else if (is({"ATTACH", "ATTACHMENTS"})) {
            Attachments.reset();
            ClearAttachmentParts();
            add("Attachments");
        } else if (is({"HTMLIMAGES", "HTML IMAGES"})) {
            HTMLImages.reset();
            ClearImageParts();
            ImageNames.reset();
            add("HTML Images");
        } else if (item.Length > 0) {
            if (unknown.Length > 0) unknown += UniString("; ");
            unknown += item;
        }
    }
    // "Nothing" appears only when no known item matched, even if unknown ones did.
    if (report.Length == 0) report = UniString("Nothing");
    if (unknown.Length > 0) report += UniString(".  WARNING: Unknown Clear Items Specified: ") + unknown;
    report += UniString(".");
    return report;
}

bool clsSMTPEmail::HasFrom() {
    if (OwnFrom.Length > 0) return true;
    // The own value is tested untrimmed here, while GetFrom trims it.
    return gPrefs.GetText(UniString(PrefKey::From), UniString(PrefDefault::From)).Length > 0;
}

UniString clsSMTPEmail::GetFrom() {
    clsFuncDebug debug(u"clsSMTPEmail::GetFrom");
    UniString from = OwnFrom.Trim();
    // The preference is only read when the message has no From of its own after trimming.
    if (from.Length == 0)
        from = gPrefs.GetText(UniString(PrefKey::From), UniString(PrefDefault::From)).Trim();
    return from;
}

void clsSMTPEmail::SetSubject(const UniString& text) {
    clsFuncDebug debug(u"clsSMTPEmail::SetSubject");
    // Stored trimmed, so a blank subject clears it and GetSubject falls back to the preference.
    OwnSubject = text.Trim();
    if (OwnSubject.Length > 0) {
        debug.Log(dlResult, UniString("Subject set to: ") + OwnSubject);
    } else {
        debug.Log(dlResult, u"Subject Cleared.");
    }
}

UniString clsSMTPEmail::GetSubject() {
    clsFuncDebug debug(u"clsSMTPEmail::GetSubject");
    UniString subject = OwnSubject.Trim();
    if (subject.Length == 0) subject = gPrefs.GetText(UniString(PrefKey::Subject), UniString()).Trim();
    return subject;
}

void clsSMTPEmail::SetDefaultXMailer(const UniString& text) {
    clsFuncDebug debug(u"clsSMTPEmail::SetDefaultXMailer");
    DefaultXMailer = text.Trim();
    if (DefaultXMailer.Length > 0) {
        debug.Log(dlResult, UniString("Default XMailer set to: ") + DefaultXMailer);
    } else {
        debug.Log(dlResult, u"Default XMailer Cleared.");
    }
}

UniString clsSMTPEmail::GetXMailer() {
    clsFuncDebug debug(u"clsSMTPEmail::GetXMailer");
    const UniString name("X-Mailer");
    // The lookup order is the message's extra headers, then the preference headers, then the
    // default set through SetDefaultXMailer.
    UniString result = NamedValue(ExtraHeaders.get(), name);
    if (result.Length == 0) {
        auto prefs = gPrefs.GetList(UniString(PrefKey::EmailHeaders));
        result = NamedValue(prefs.get(), name);
    }
    if (result.Length == 0 && DefaultXMailer.Length > 0) result = DefaultXMailer.Trim();
    return result;
}

UniString clsSMTPEmail::GetMimeVersion() {
    clsFuncDebug debug(u"clsSMTPEmail::GetMimeVersion");
    const UniString name("Mime-Version");
    // Set to "1.0" by ClearEverything, so the headers are consulted only when this was cleared.
    UniString result = OwnMimeVersion.Trim();
    if (result.Length == 0) result = NamedValue(ExtraHeaders.get(), name);
    if (result.Length == 0) {
        auto prefs = gPrefs.GetList(UniString(PrefKey::EmailHeaders));
        result = NamedValue(prefs.get(), name);
    }
    return result;
}

void clsSMTPEmail::GetExtraHeaders(UniStringList* out) {
    clsFuncDebug debug(u"clsSMTPEmail::GetExtraHeaders");
    if (out == nullptr) return;
    out->Clear();
    // The message's own headers come first; a preference header is added only when no header of
    // that name is already in the list, so own values take precedence.
    if (ExtraHeaders) out->Append(ExtraHeaders.get());
    auto prefs = gPrefs.GetList(UniString(PrefKey::EmailHeaders));
    if (IsBlankList(prefs.get())) return;
    for (const UniString& item : prefs->Items) {
        const UniString name = ItemName(item);
        // A preference item without a name before "=" is skipped.
        if (name.Length == 0) continue;
        if (out->IndexOfName(name, u'=', false) >= 0) continue;
        out->Add(item);
    }
}

int clsSMTPEmail::GetPriority() {
    clsFuncDebug debug(u"clsSMTPEmail::GetPriority");
    // An explicit 3 cannot be told from unset, so it still yields the preference value.
    if (Priority != 3) return Priority;
    return gPrefs.GetInteger(UniString(PrefKey::Priority), PrefDefault::Priority);
}

UniString clsSMTPEmail::GetReplyTo() {
    clsFuncDebug debug(u"clsSMTPEmail::GetReplyTo");
    UniString replyTo = OwnReplyTo.Trim();
    if (replyTo.Length == 0) replyTo = gPrefs.GetText(UniString(PrefKey::ReplyTo), UniString());
    return replyTo;
}

UniString clsSMTPEmail::GetCharSet() {
    clsFuncDebug debug(u"clsSMTPEmail::GetCharSet");
    UniString charset = OwnCharSet.Trim();
    if (charset.Length == 0) charset = gPrefs.GetText(UniString(PrefKey::CharSet), UniString());
    // Falls back to ISO-8859-1 both when no charset is set anywhere and when the name is not a
    // valid token; the invalid name is logged with its control characters blanked.
    if (charset.Length == 0) return UniString("ISO-8859-1");
    if (!IsCharSetToken(charset)) {
        debug.Log(dlWarning, UniString("Charset name is not valid, ISO-8859-1 used instead: ") +
                                 BlankControlChars(charset));
        return UniString("ISO-8859-1");
    }
    return charset;
}

void clsSMTPEmail::SetLocalHostName(const std::string& name) {
    // Stored as given; no check of the name happens here.
    MessageIDDomain = name;
}

void clsSMTPEmail::AddTo(const UniString& address) {
    clsFuncDebug debug(u"clsSMTPEmail::AddTo");
    const UniString trimmed = address.Trim();
    if (trimmed.Length == 0) return;
    // The list is made on the first address, so a null ToList means no recipients were added.
    if (!ToList) ToList = std::make_unique<UniStringList>();
    ToList->Add(trimmed);
    debug.Log(dlResult, UniString("Added To Email Address: ") + trimmed);
}

// Callers pass a non-null, non-blank list; the lines are joined with CR LF and appended as one
// text.
void clsSMTPEmail::AppendLines(std::unique_ptr<UniStringList>& target, const UniStringList* lines) {
    if (!target) target = std::make_unique<UniStringList>();
    // The host cuts the lines of a text at each CR: a later line that begins with LF holds the rest
    // of a CR LF pair, which is one line end, not two.
    const UniStringList* source = lines;
    UniStringList pairsJoined;
    // The scan starts at the second line, because the first line cannot continue an earlier pair.
    for (std::size_t i = 1; i < lines->Items.size(); ++i) {
        const UniString& line = lines->Items[i];
        if (line.Length == 0 || line.Buffer[1] != u'\n') continue;
        // The list is copied only when the first line needing a change appears; otherwise the
        // caller's list is joined as it is.
        if (source == lines) {
            pairsJoined.Assign(lines);
            source = &pairsJoined;
        }
        // SubString(2) drops the leading LF. Example: {"a", "\nb"} becomes {"a", "b"}, which joins
        // to "a\r\nb".
        pairsJoined.Items[i] = line.SubString(2);
    }
    target->AppendText(source->Join(leCRLF, UniString()));
}

void clsSMTPEmail::AddTextBody(const UniStringList* lines) {
    clsFuncDebug debug(u"clsSMTPEmail::AddTextBody");
    if (IsBlankList(lines)) return;
    AppendLines(TextBody, lines);
    // New text may bring non-ASCII characters, and the cached encoded body is stale, so both are
    // refreshed.
    UpdateQuotedPrintable();
    if (TextPart) TextPart->ClearTextBodyCache();
}

void clsSMTPEmail::ClearTextBody() {
    clsFuncDebug debug(u"clsSMTPEmail::ClearTextBody");
    // The list object stays and is only emptied; the flag then depends on header and footer alone.
    if (TextBody) TextBody->Clear();
    QuotedPrintable = ListHasNonAsciiChar(TextHeader.get()) || ListHasNonAsciiChar(TextFooter.get());
    if (TextPart) TextPart->ClearTextBodyCache();
}

bool clsSMTPEmail::HasHeaderOrFooter(const UniStringList* own, const char16_t* prefKey) {
    // An own list whose first line is "[[Skip]]" suppresses the header or footer, and the
    // preference too, because the preference is read only when the own list is blank.
    if (!IsBlankList(own)) return !(own->Items[0] == UniString("[[Skip]]"));
    auto prefs = gPrefs.GetList(UniString(prefKey));
    return !IsBlankList(prefs.get());
}

bool clsSMTPEmail::HasTextHeader() {
    return HasHeaderOrFooter(TextHeader.get(), PrefKey::TextHeader);
}
bool clsSMTPEmail::HasTextFooter() {
    return HasHeaderOrFooter(TextFooter.get(), PrefKey::TextFooter);
}
bool clsSMTPEmail::HasHTMLHeader() {
    return HasHeaderOrFooter(HTMLHeader.get(), PrefKey::HTMLHeader);
}
bool clsSMTPEmail::HasHTMLFooter() {
    return HasHeaderOrFooter(HTMLFooter.get(), PrefKey::HTMLFooter);
}

void clsSMTPEmail::AddTextRelated(const UniStringList* lines) {
    // Related text does not affect the QuotedPrintable flag; only the text part's related cache is
    // dropped.
    if (IsBlankList(lines)) return;
    AppendLines(TextRelated, lines);
    if (TextPart) TextPart->ClearTextRelatedCache();
}

void clsSMTPEmail::ClearTextRelated() {
    if (TextRelated) TextRelated->Clear();
    if (TextPart) TextPart->ClearTextRelatedCache();
}

void clsSMTPEmail::AddHTMLRelated(const UniStringList* lines) {
    if (IsBlankList(lines)) return;
    // Only the cached related text of the HTML part is cleared, so the next build encodes it
    // again.
    AppendLines(HTMLRelated, lines);
    if (HTMLPart) HTMLPart->ClearHTMLRelatedCache();
}
