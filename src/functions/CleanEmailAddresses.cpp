#include "functions/CleanEmailAddresses.h"

#include "files/clsFuncDebug.h"
#include "files/clsPrefs.h"
#include "message/EmailAddress.h"

namespace {

// The 1-based position of the first ">" that no earlier "<" opened when the text holds a "<", else of
// its last ">"; 0 when there is none.
int CutPosition(const UniString& text) {
    if (text.FindChar(u'<') == 0) return text.FindChar(u'>', false, text.Length, -1);
    int depth = 0;
    for (int i = 1; i <= text.Length; ++i) {
        if (text[i] == u'<') {
            ++depth;
        } else if (text[i] == u'>') {
            if (depth == 0) return i;
            --depth;
        }
    }
    return 0;
}

}  // namespace

void CleanEmailAddresses(const UniStringList* input, UniStringList* valid, UniStringList* problems) {
    clsFuncDebug debug(u"CleanEmailAddresses");
    if (problems == nullptr) return;
    if (input == nullptr || valid == nullptr) {
        problems->Add(UniString(u"ERROR: CleanEmailAddresses: Memory not allocated!"));
        return;
    }
    valid->Clear();
    problems->Clear();
    if (gPrefs.GetBoolean(UniString(u"DisableEmailValidation"), false)) {
        valid->Assign(input);
        return;
    }
    for (const UniString& entry : input->Items) {
        if (entry.Length == 0) continue;
        UniString head;
        UniString tail = entry;
        const int cut = CutPosition(tail);
        if (cut > 0) {
            head = tail.SubString(1, cut);
            tail = tail.SubString(cut + 1);
        }
        const int semicolon = tail.FindChar(u';');
        if (semicolon > 0) {
            head += tail.SubString(1, semicolon);
            tail = tail.SubString(semicolon + 1);
        }
        UniString good, bad;
        CleanOneEmailAddress(tail, &good, &bad);
        if (good.Length > 0) {
            valid->Add(head + good);
        } else if (bad.Length > 0) {
            problems->Add(head + bad);
        }
    }
}
