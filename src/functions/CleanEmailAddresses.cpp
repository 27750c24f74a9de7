#include "functions/CleanEmailAddresses.h"

#include <vector>

#include "files/clsFuncDebug.h"
#include "message/EmailAddress.h"
#include "windows/clsDWMenu.h"

namespace {

// One entry as the To button's menu reads it: sub-menu names up to the last ">" that parts them
// (clsDWMenu::FindPathSeparator), then a caption and, after the first ";", a value. The menu hands
// back the value, or the caption when the value is empty.
struct stcMenuEntry {
    UniString Head;  // the entry up to where the recipient begins: the path, and the caption and ";"
    UniString Pick;  // what the menu hands back; empty when the entry makes no item
    bool CutInside = false;  // a ">" or ";" that parts the entry lies in a quoted string or comment
};

stcMenuEntry ReadMenuEntry(const UniString& entry) {
    stcMenuEntry read;
    const std::vector<bool> inside = QuotedOrCommentedChars(entry);
    int used = 0;
    UniString text = entry;
    for (int p = clsDWMenu::FindPathSeparator(text); p > 0; p = clsDWMenu::FindPathSeparator(text)) {
        used += p;
        read.CutInside = read.CutInside || inside[static_cast<std::size_t>(used)];
        text = entry.SubString(used + 1);
    }
    const int semicolon = text.FindChar(u';');
    if (semicolon == 0) {
        read.Head = entry.SubString(1, used);
        read.Pick = text.Trim();
        return read;
    }
    read.CutInside = read.CutInside || inside[static_cast<std::size_t>(used + semicolon)];
    const UniString caption = text.SubString(1, semicolon - 1).Trim();
    const UniString value = text.SubString(semicolon + 1).Trim();
    if (caption.Length == 0) return read;
    read.Head = entry.SubString(1, value.Length > 0 ? used + semicolon : used);
    read.Pick = value.Length > 0 ? value : caption;
    return read;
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
    // Each entry is menu text: what the menu hands back is checked as SendMessage checks its
    // recipient (with validation off too), and the entry is offered only when the menu reads the
    // normal form back as that recipient. Anything else is reported, never dropped.
    for (const UniString& entry : input->Items) {
        if (entry.Trim().Length == 0) continue;
        const stcMenuEntry read = ReadMenuEntry(entry);
        if (read.Pick.Length == 0 || read.CutInside) {
            problems->Add(entry);
            continue;
        }
        UniString good, bad;
        CleanOneEmailAddress(read.Pick, &good, &bad);
        if (good.Length == 0) {
            problems->Add(read.Head + bad);
            continue;
        }
        const UniString shown = read.Head + good;
        const stcMenuEntry again = ReadMenuEntry(shown);
        if (again.CutInside || !(again.Pick == good))
            problems->Add(entry);
        else
            valid->Add(shown);
    }
}
