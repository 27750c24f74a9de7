#include "functions/CleanEmailAddresses.h"

#include "files/clsFuncDebug.h"
#include "files/clsPrefs.h"
#include "message/EmailAddress.h"

namespace {

// The 1-based position of the first ">" that no earlier "<" opened when the text holds a "<", else of
// its last ">"; 0 when there is none. Brackets inside a quoted name or a comment are part of it and
// do not count.
int CutPosition(const UniString& text, const std::vector<bool>& inside) {
    bool opens = false;
    for (int i = 1; i <= text.Length; ++i) opens = opens || (text[i] == u'<' && !inside[i]);
    int depth = 0, last = 0;
    for (int i = 1; i <= text.Length; ++i) {
        if (inside[i]) continue;
        if (text[i] == u'<') {
            ++depth;
        } else if (text[i] == u'>') {
            if (opens && depth == 0) return i;
            if (depth > 0) --depth;
            last = i;
        }
    }
    return opens ? 0 : last;
}

// The 1-based position of the first ";" at or after `start` outside quoted names and comments; 0
// when there is none.
int SeparatorPosition(const UniString& text, const std::vector<bool>& inside, int start) {
    for (int i = start; i <= text.Length; ++i)
        if (text[i] == u';' && !inside[i]) return i;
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
        // Quoted names and comments are read over the whole entry, as the address cleaning reads them.
        const std::vector<bool> inside = QuotedOrCommentedChars(entry);
        int cut = CutPosition(entry, inside);
        const int semicolon = SeparatorPosition(entry, inside, cut + 1);
        if (semicolon > 0) cut = semicolon;
        const UniString head = entry.SubString(1, cut);
        const UniString tail = entry.SubString(cut + 1);
        UniString good, bad;
        CleanOneEmailAddress(tail, &good, &bad);
        if (good.Length > 0) {
            valid->Add(head + good);
        } else if (bad.Length > 0) {
            problems->Add(head + bad);
        }
    }
}
