// The value text form: lines read as the preference store reads its main file, written back in
// the preference form and read again must give the same values. The same bytes read as one array
// text exercise the other mode of the scanner.

#include <cmath>

#include "FuzzSupport.h"
#include "text/ValueTestSupport.h"
#include "text/UniStringList.h"
#include "text/clsMultiVar.h"

namespace {

// Values the preference form cannot hold: a number outside the range of doubles (it reads as an
// infinity and is written as a word).
bool HoldsNonFinite(const clsMultiVar& vars) {
    for (const clsSingleVar& var : vars.VarContainer) {
        if (var.Type == vtNumber && !std::isfinite(var.Number)) return true;
        if (var.Type == vtArray && var.Array != nullptr && HoldsNonFinite(*var.Array)) return true;
    }
    return false;
}

// Drops the lists that hold no line from the arrays: the text form has nothing to write for
// one (a cleared list keeps its type), and a name with no value reads back as nothing.
void DropEmptyLists(clsMultiVar& vars) {
    for (clsSingleVar& var : vars.VarContainer) {
        if (var.Type != vtArray || var.Array == nullptr) continue;
        var.Array->VarContainer.remove_if([](const clsSingleVar& item) {
            return item.Type == vtList && (item.List == nullptr || item.List->Items.empty());
        });
        DropEmptyLists(*var.Array);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    const UniString text = fuzz::TextOf(data, size);

    clsMultiVar array;
    ParseVariablesString(&array, text, false, false, false);

    UniStringList lines;
    lines.AppendText(text);
    clsMultiVar first;
    ParseVariablesText(&first, &lines, true, false, true);
    // Lists are kept in files of their own, not in the lines.
    first.VarContainer.remove_if([](const clsSingleVar& var) { return var.Type == vtList; });
    if (HoldsNonFinite(first)) return 0;
    DropEmptyLists(first);

    UniStringList written;
    WriteVariablesText(first, &written, true, true);
    UniStringList file;
    file.AppendText(written.Join(leCRLF, UniString()));
    const std::string shown = fuzz::Utf8(written.Join(leCRLF, UniString("\n")));
    FUZZ_CHECK(file.Items.size() == written.Items.size() || written.Items.empty(), shown);

    clsMultiVar second;
    const UniString error = ParseVariablesText(&second, &file, true, false, true);
    FUZZ_CHECK(error.Length == 0, fuzz::Utf8(error) + " in\n" + shown);
    UniStringList rewritten;
    WriteVariablesText(second, &rewritten, true, true);
    FUZZ_CHECK(valuetest::SameValues(first, second),
               shown + "\nread back as\n" + fuzz::Utf8(rewritten.Join(leCRLF, UniString("\n"))));
    return 0;
}
