#include "functions/MergeFields.h"

#include <new>

#include "host/HostValueConversions.h"
#include "host/clsPluginVars.h"

namespace {

const char16_t kPlainOpener[] = u"<<";
const char16_t kEncodedOpener[] = u"&lt;&lt;";
const char16_t kPlainCloser[] = u">>";
const char16_t kEncodedCloser[] = u"&gt;&gt;";

// The first plain delimiter, only when there is none the first encoded one; 0 when neither.
// *length receives the length of the one found.
int FindDelimiter(const UniString& text, const char16_t* plain, const char16_t* encoded, int* length) {
    int position = text.Find(UniString(plain));
    *length = 2;
    if (position == 0) {
        position = text.Find(UniString(encoded));
        *length = 8;
    }
    return position;
}

// Evaluates a calculation; false on a host error code, else *value is the result's text with its lines
// joined by `between` (split through the scratch list). The host's text is cut at each CR, so a line
// after the first that begins with LF holds the rest of a CR LF pair: that LF goes, and the pair is one
// line end, as in a Body parameter.
bool Evaluate(const UniString& expression, const fmx::ExprEnv& environment, UniStringList* scratch,
              const UniString& between, UniString* value) {
    fmx::TextHolder text;
    AssignUniStringToFMText(expression, *text);
    fmx::DataHolder result;
    if (environment.Evaluate(*text, *result) != 0) return false;
    // Lines that could not all be copied are no value: the call fails for want of memory.
    if (!FMTextToUniStringList(result->GetAsText(), scratch)) throw std::bad_alloc();
    for (std::size_t i = 1; i < scratch->Items.size(); ++i) {
        UniString& line = scratch->Items[i];
        if (line.Length > 0 && line[1] == u'\n') line = line.SubString(2);
    }
    *value = scratch->Join(leNone, between);
    return true;
}

// A variable name as the calculation language writes one: "$" or "$$", then letters, digits and
// "_", "." or ":", with an optional repetition in brackets. Nothing else may ride along into the
// calculation.
bool IsVariableName(const UniString& name) {
    int i = 1;
    while (i <= name.Length && name[i] == u'$' && i <= 2) ++i;
    int first = i;
    while (i <= name.Length) {
        char16_t ch = name[i];
        bool ascii = (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9') ||
                     ch == u'_' || ch == u'.' || ch == u':';
        // Letters beyond ASCII, but not the pilcrow or the comparison signs.
        bool wide =
            ch >= 0x80 && ch != 0x00B6 && ch != 0x2260 && ch != 0x2264 && ch != 0x2265 && ch != 0x00A0;
        if (!ascii && !wide) break;
        ++i;
    }
    if (i == first) return false;
    if (i <= name.Length && name[i] == u'[') {
        int digits = ++i;
        while (i <= name.Length && name[i] >= u'0' && name[i] <= u'9') ++i;
        if (i == digits || i > name.Length || name[i] != u']') return false;
        ++i;
    }
    return i > name.Length;
}

// The field name as a text literal of the calculation language: backslashes and quotes escaped.
UniString TextLiteral(const UniString& text) {
    UniString escaped = text.ReplaceAll(UniString(u"\\"), UniString(u"\\\\"));
    escaped = escaped.ReplaceAll(UniString(u"\""), UniString(u"\\\""));
    return UniString(u"\"") + escaped + UniString(u"\"");
}

}  // namespace

UniString MergeFieldExpression(const UniString& name, const UniString& table) {
    if (name.Length == 0) return UniString();
    if (name == UniString(u"//")) return UniString(u"Get(CurrentDate)");
    if (name == UniString(u"::")) return UniString(u"Get(CurrentTime)");
    if (name == UniString(u"||")) return UniString(u"Get(UserName)");
    if (name == UniString(u"@@")) return UniString(u"Get(RecordNumber)");
    if (name[1] == u'$') return IsVariableName(name) ? name : UniString();
    UniString field = name.Find(UniString(u"::")) > 0 ? name : table + UniString(u"::") + name;
    return UniString(u"GetField(") + TextLiteral(field) + UniString(u")");
}

UniString SubstituteMergeFields(clsPluginVars* vars, const UniString& text, const fmx::ExprEnv& environment,
                                bool oneLine) {
    const UniString between(oneLine ? u" " : u"\r\n");
    if (vars == nullptr) return text;
    if (vars->MergeFieldList == nullptr) vars->MergeFieldList = new UniStringList;
    UniStringList* scratch = vars->MergeFieldList;
    if (scratch == nullptr) return text;

    UniString table;
    if (!Evaluate(UniString(u"Get(LayoutTableName)"), environment, scratch, between, &table)) table.Clear();

    UniString result;
    UniString rest = text;
    int openerLength = 0;
    int p = FindDelimiter(rest, kPlainOpener, kEncodedOpener, &openerLength);
    while (p > 0) {
        UniString opener = rest.SubString(p, openerLength);
        result += rest.SubString(1, p - 1);
        rest = rest.SubString(p + openerLength);
        int closerLength = 0;
        int q = FindDelimiter(rest, kPlainCloser, kEncodedCloser, &closerLength);
        if (q == 0) {
            result += opener;
        } else {
            UniString name = rest.SubString(1, q - 1).Trim();
            // The text goes on right after the closer that was found, whichever form the opener had.
            rest = rest.SubString(q + closerLength);
            if (name.Length > 0) {
                UniString expression = MergeFieldExpression(name, table);
                UniString value;
                if (expression.Length > 0 && Evaluate(expression, environment, scratch, between, &value)) {
                    result += value;
                } else {
                    result += UniString(u"?");
                }
            }
        }
        p = FindDelimiter(rest, kPlainOpener, kEncodedOpener, &openerLength);
    }
    return result + rest;
}

void SubstituteMergeFieldsInList(clsPluginVars* vars, UniStringList* lines, const fmx::ExprEnv& environment) {
    if (lines == nullptr || lines->Items.empty()) return;
    if (lines->Items.size() == 1 && lines->Items[0].Length == 0) return;
    for (UniString& line : lines->Items) {
        if (line.Find(UniString(kPlainOpener)) > 0 || line.Find(UniString(kEncodedOpener)) > 0)
            line = SubstituteMergeFields(vars, line, environment);
    }
}
