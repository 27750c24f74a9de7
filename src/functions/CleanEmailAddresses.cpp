#include "functions/CleanEmailAddresses.h"

#include "files/clsFuncDebug.h"
#include "message/EmailAddress.h"

void CleanEmailAddresses(const UniStringList* input, UniStringList* valid, UniStringList* problems) {
    clsFuncDebug debug(u"CleanEmailAddresses");
    if (problems == nullptr) return;
    if (input == nullptr || valid == nullptr) {
        problems->Add(UniString(u"ERROR: CleanEmailAddresses: Memory not allocated!"));
        return;
    }
    valid->Clear();
    problems->Clear();
    // Each entry is checked whole, as SendMessage checks its recipient (with validation off too), so
    // that the dialog offers exactly the addresses a send accepts.
    for (const UniString& entry : input->Items) {
        if (entry.Length == 0) continue;
        UniString good, bad;
        CleanOneEmailAddress(entry, &good, &bad);
        if (good.Length > 0) {
            valid->Add(good);
        } else if (bad.Length > 0) {
            problems->Add(bad);
        }
    }
}
