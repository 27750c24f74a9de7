/*
 * Answers the GetDialogValue function by reading the "Which" parameter (trimmed, upper-cased) and
 * picking one field of the send values kept in the global plug-in variables. A missing "Which",
 * missing plug-in variables or an unknown word each answer an error text. A known word whose value
 * is absent answers empty text. "BODY" answers the kept list through SetList rather than as text.
 */
#include "functions/GetDialogValueHandler.h"

#include "files/clsFuncDebug.h"
#include "host/FunctionHandlers.h"
#include "host/clsPluginVars.h"
#include "text/UniStringList.h"

namespace {

const char16_t kNoWhich[] =
    u"ERROR: GetDialogValue: You must specify which Dialog Value to Retrieve ('Which' parameter).";
const char16_t kNoPluginVars[] = u"ERROR: GetDialogValue: Plug-in Variables Class is NULL.";
const char16_t kUnknownValue[] =
    u"ERROR: GetDialogValue: Unknown Dialog Value.  Please specify 'To', 'From', 'Subject', 'Body', "
    u"'Attachment1', 'Attachment2', or 'Attachment3'.";

// The words that name attachment 1, 2 or 3; 0 for any other word.
int AttachmentNumber(const UniString& which) {
    // Tries the digits 1 to 3 with each stem, so "ATTACH 2" and "ATTACHMENT2" both give 2; only
    // exact upper-case words match, as DoGetDialogValue passes them.
    for (int number = 1; number <= 3; ++number) {
        UniString digit(static_cast<char16_t>(u'0' + number));
        for (const char16_t* stem : {u"ATTACHMENT", u"ATTACHMENT ", u"ATTACH", u"ATTACH "}) {
            if (which == UniString(stem) + digit) return number;
        }
    }
    return 0;
}

// Clears the old value first, then retypes the result as text.
void SetText(clsSingleVar& result, const UniString& text) {
    result.Clear(false);
    result.Type = vtText;
    result.Text = text;
}

}  // namespace

clsSingleVar DoGetDialogValue(clsMultiVar* parameters) {
    clsFuncDebug debug(u"DoGetDialogValue", dlFull);
    clsSingleVar result;
    // Starts as empty text, so every return that sets nothing else answers an empty string.
    SetText(result, UniString());

    UniString which;
    clsMultiVar::iterator found;
    if (parameters != nullptr && parameters->Find(UniString(u"Which"), &found))
        which = found->GetAsText().Trim().UpperCase();

    if (which.Length == 0) {
        SetText(result, UniString(kNoWhich));
        return result;
    }
    if (gPluginVars == nullptr) {
        SetText(result, UniString(kNoPluginVars));
        return result;
    }
    const clsSendValues* kept = gPluginVars->SendValues;
    if (kept == nullptr) return result;  // nothing sent or shown since start-up

    if (which == UniString(u"TO")) {
        SetText(result, kept->To);
    } else if (which == UniString(u"FROM")) {
        SetText(result, kept->From);
    } else if (which == UniString(u"SUBJECT")) {
        SetText(result, kept->Subject);
    } else if (which == UniString(u"BODY")) {
        if (kept->Body != nullptr) result.SetList(kept->Body, false);
    } else if (int number = AttachmentNumber(which); number > 0) {
        const UniStringList* attachments = kept->Attachments;
        // Attachment N is item N-1; a shorter or absent list leaves the empty answer.
        if (attachments != nullptr && static_cast<int>(attachments->Items.size()) >= number)
            SetText(result, attachments->Get(static_cast<unsigned>(number - 1)));
    } else {
        SetText(result, UniString(kUnknownValue));
    }
    return result;
}
