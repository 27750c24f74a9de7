/*
 * Asks the host, once, for the current layout's table, then evaluates GetField for each offered
 * name. The result's type and emptiness sort the name into the container list or the problem list.
 */
#include "functions/CleanContainers.h"

#include "files/clsFuncDebug.h"
#include "host/HostValueConversions.h"

namespace {

UniString U(const char16_t* text) {
    return UniString(text);
}

// Evaluates an expression; true with the value in *result when the host answers 0.
bool Evaluate(const fmx::ExprEnv& environment, const UniString& expression, fmx::Data& result) {
    fmx::TextHolder text;
    AssignUniStringToFMText(expression, *text);
    return environment.Evaluate(*text, result) == 0;
}

// The text as a quoted text of the host's calculation.
UniString QuotedText(const UniString& text) {
    // Backslashes are doubled before quotes are escaped, so the backslash added before a quote is
    // not doubled again: a"b\c becomes "a\"b\\c".
    return U(u"\"") + text.ReplaceAll(U(u"\\"), U(u"\\\\")).ReplaceAll(U(u"\""), U(u"\\\"")) + U(u"\"");
}

}  // namespace

void CleanContainers(const UniStringList* input, UniStringList* containers, UniStringList* problems,
                     const fmx::ExprEnv& environment) {
    clsFuncDebug debug(u"CleanContainers");
    if (problems == nullptr) return;
    if (input == nullptr || containers == nullptr) {
        problems->Add(U(u"ERROR: CleanContainers: Memory not allocated!"));
        return;
    }
    containers->Clear();
    problems->Clear();
    UniString table;
    {
        fmx::DataHolder result;
        if (Evaluate(environment, U(u"Get(LayoutTableName)"), *result))
            table = FMTextToUniString(result->GetAsText());
    }
    for (const UniString& entry : input->Items) {
        if (entry.Length == 0) continue;
        // With the layout's table "Contacts", "Photo" becomes "Contacts::Photo", while
        // "Other::Photo" goes as given.
        const UniString field = entry.Find(U(u"::")) > 0 ? entry : table + U(u"::") + entry;
        fmx::DataHolder value;
        if (!Evaluate(environment, U(u"GetField(") + QuotedText(field) + U(u")"), *value)) continue;
        // The host reports a container's value as binary data, so any other native type means the
        // field is not a container.
        if (value->GetNativeType() != fmx::kDTBinary) {
            problems->Add(U(u"Field was not a container: ") + entry);
        } else if (value->IsEmpty()) {
            problems->Add(U(u"Container was empty: ") + entry);
        } else {
            containers->Add(entry);
        }
    }
}
