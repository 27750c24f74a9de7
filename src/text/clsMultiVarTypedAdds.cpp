// The typed adds (always append) and replaces (change the first value of the name in place, or
// append) of clsMultiVar.

#include <memory>
#include <new>

#include "text/UniStringList.h"
#include "text/clsMultiVar.h"

namespace {

// Returned by each Set* replace whose trimmed name is empty; the Add* methods accept a blank name
// and store an unnamed value instead.
const char* const kBlankName = "Variable Name was blank.";

bool IsQuote(char16_t ch) {
    // Only the ASCII single and double quote count, so a value opened by one and closed by the
    // other keeps both.
    return ch == u'\'' || ch == u'"';
}

// The stored text of a text value: a trimmed value enclosed in a matching pair of quotes loses
// them (and only them); any other value is kept exactly as passed.
UniString TextValue(const UniString& value) {
    const UniString trimmed = value.Trim();
    const int length = trimmed.Length;
    // UniString positions start at 1: trimmed[1] is the first character and trimmed[length] the
    // last, and for a lone quote character both are the same character.
    if (length > 0 && IsQuote(trimmed[1]) && trimmed[length] == trimmed[1]) {
        // SubString takes a start and a count: "'abc'" has length 5 and gives SubString(2, 3) =
        // "abc"; "''" and a lone "'" give the empty text.
        return length > 2 ? trimmed.SubString(2, length - 2) : UniString();
    }
    return value;
}

UniString NamedSuffix(const UniString& name) {
    // Lets an error message drop its name part for an unnamed value: "x" gives " named x", and the
    // empty name gives nothing.
    return name.Length > 0 ? UniString(" named ") + name : UniString();
}

// The inner text of "{...}" trimmed; false when the text is not enclosed in curly brackets.
bool ArrayInner(const UniString& trimmed, UniString* inner) {
    const int length = trimmed.Length;
    // "{}" passes with an empty inner text, which callers read as an empty collection; "{a" or
    // "a}" fails.
    if (length < 2 || trimmed[1] != u'{' || trimmed[length] != u'}') return false;
    *inner = trimmed.SubString(2, length - 2).Trim();
    return true;
}

}  // namespace

// Appends an empty value of the given type under name and returns it so the caller can store the
// value field right after.
clsSingleVar& clsMultiVar::AppendNew(const UniString& name, enumVarType type) {
    VarContainer.emplace_back();
    clsSingleVar& var = VarContainer.back();
    var.Type = type;
    try {
        var.SetName(name);
    } catch (...) {
        // No value stands in the collection under a name it could not be given.
        VarContainer.pop_back();
        // The exception is passed on after the removal, so callers see the failure and the
        // collection keeps its previous size.
        throw;
    }
    return var;
}

UniString clsMultiVar::CheckAddName(const UniString& name, bool skipNameCheck) const {
    // An empty name is never checked, which lets ConvertTo wrap a single value in an array as an
    // unnamed item.
    if (skipNameCheck || name.Length == 0) return UniString();
    // CheckVariableName returns an error text, empty when the name is accepted; each Add* returns
    // a non-empty text unchanged and adds nothing.
    return CheckVariableName(this, name, false);
}

clsSingleVar* clsMultiVar::FindForReplace(const UniString& name, enumVarType type) {
    iterator found;
    if (!Find(name, &found)) return nullptr;
    // A value of another type is emptied, name included, so each Set* caller sets Type and name
    // again; a value of the same type keeps its fields, including any collection or list it holds.
    if (found->Type != type) found->Clear(true);
    return &*found;
}

// --- Adds

UniString clsMultiVar::AddText(const UniString& name, const UniString& value, bool skipNameCheck) {
    const UniString trimmed = name.Trim();
    UniString error = CheckAddName(trimmed, skipNameCheck);
    if (error.Length > 0) return error;
    AppendNew(trimmed, vtText).Text = TextValue(value);
    return UniString();
}

UniString clsMultiVar::AddIntegerText(const UniString& name, const UniString& value, bool skipNameCheck) {
    // The value text is trimmed and converted before AddInteger trims and checks the name, so the
    // conversion runs even when the name is then rejected.
    return AddInteger(name, value.Trim().ToInt(), skipNameCheck);
}

UniString clsMultiVar::AddInteger(const UniString& name, std::int32_t value, bool skipNameCheck) {
    const UniString trimmed = name.Trim();
    UniString error = CheckAddName(trimmed, skipNameCheck);
    if (error.Length > 0) return error;
    AppendNew(trimmed, vtInteger).Integer = value;
    return UniString();
}

UniString clsMultiVar::AddNumberText(const UniString& name, const UniString& value, bool skipNameCheck) {
    return AddNumber(name, value.Trim().ToDouble(), skipNameCheck);
}

UniString clsMultiVar::AddNumber(const UniString& name, double value, bool skipNameCheck) {
    const UniString trimmed = name.Trim();
    UniString error = CheckAddName(trimmed, skipNameCheck);
    if (error.Length > 0) return error;
    AppendNew(trimmed, vtNumber).Number = value;
    return UniString();
}

UniString clsMultiVar::AddDateTime(const UniString& name, TDateTime value, bool skipNameCheck) {
    const UniString trimmed = name.Trim();
    UniString error = CheckAddName(trimmed, skipNameCheck);
    if (error.Length > 0) return error;
    AppendNew(trimmed, vtDateTime).DateTime = value;
    return UniString();
}

// The only Add with no name check and no error case: the name is only trimmed, and the value keeps
// its quotes while losing outer white space, unlike AddText.
UniString clsMultiVar::AddQuotedText(const UniString& name, const UniString& value) {
    AppendNew(name.Trim(), vtQuotedText).Text = value.Trim();
    return UniString();
}

UniString clsMultiVar::AddArrayText(const UniString& name, const UniString& text, bool skipNameCheck) {
    const UniString trimmed = name.Trim();
    UniString error = CheckAddName(trimmed, skipNameCheck);
    if (error.Length > 0) return error;
    const UniString body = text.Trim();
    // Blank text adds an array value with no collection at all, while "{}" adds one holding an
    // empty collection.
    if (body.Length == 0) {
        AppendNew(trimmed, vtArray);
        return UniString();
    }
    UniString inner;
    // The trimmed text must start with "{" and end with "}": "a=1" fails here and nothing is
    // added.
    if (!ArrayInner(body, &inner)) {
        return UniString("Start and End Curly Brackets not found for Array Variable") + NamedSuffix(trimmed) +
               UniString(".");
    }
    auto array = std::make_unique<clsMultiVar>();
    if (inner.Length > 0) {
        // The parse fills the new collection before anything is appended; on an error the message
        // is returned and the partly filled collection is freed with its owner.
        error = ParseVariablesString(array.get(), inner, false, false, false);
        if (error.Length > 0) return error;
    }
    AppendNew(trimmed, vtArray).Array = array.release();
    return UniString();
}

UniString clsMultiVar::AddArray(const UniString& name, clsMultiVar* array, bool skipNameCheck, bool adopt) {
    const UniString trimmed = name.Trim();
    UniString error = CheckAddName(trimmed, skipNameCheck);
    if (error.Length > 0) return error;
    // A null array passes the name check and reports success, yet appends no value.
    if (array == nullptr) return UniString();
    std::unique_ptr<clsMultiVar> copy;
    if (!adopt) {
        copy = std::make_unique<clsMultiVar>();
        // Without adopt the caller keeps its collection and the value gets a deep copy made by
        // Assign; with adopt the value owns the caller's collection from here on.
        copy->Assign(*array);
    }
    // The copy is made before appending, so a failed copy leaves no half-made value in the
    // collection.
    clsSingleVar& added = AppendNew(trimmed, vtArray);
    added.Array = adopt ? array : copy.release();
    return UniString();
}

UniString clsMultiVar::AddList(const UniString& name, UniStringList* list, bool skipNameCheck, bool adopt) {
    const UniString trimmed = name.Trim();
    UniString error = CheckAddName(trimmed, skipNameCheck);
    if (error.Length > 0) return error;
    std::unique_ptr<UniStringList> copy;
    if (adopt) {
        // An adopted null list adds nothing and still reports success.
        if (list == nullptr) return UniString();
    } else {
        copy = std::make_unique<UniStringList>();
        copy->Append(list);
    }
    clsSingleVar& added = AppendNew(trimmed, vtList);
    added.List = adopt ? list : copy.release();
    return UniString();
}

UniString clsMultiVar::AddListText(const UniString& name, const UniString& text, bool skipNameCheck) {
    const UniString trimmed = name.Trim();
    UniString error = CheckAddName(trimmed, skipNameCheck);
    if (error.Length > 0) return error;
    auto list = std::make_unique<UniStringList>();
    list->AppendText(text);
    AppendNew(trimmed, vtList).List = list.release();
    return UniString();
}

// --- Replaces

UniString clsMultiVar::SetText(const UniString& name, const UniString& value) {
    const UniString trimmed = name.Trim();
    if (trimmed.Length == 0) return UniString(kBlankName);
    // Worked out before the lookup, which may already empty an existing value of another type.
    const UniString text = TextValue(value);
    clsSingleVar* var = FindForReplace(trimmed, vtText);
    // Only the first value with this name is replaced; with none, a new one goes at the end.
    if (var == nullptr) var = &AppendNew(trimmed, vtText);
    var->Type = vtText;
    // Restores the name that FindForReplace cleared on a type change, and otherwise rewrites it in
    // the spelling given here.
    var->SetName(trimmed);
    var->Text = text;
    return UniString();
}

UniString clsMultiVar::SetIntegerText(const UniString& name, const UniString& value) {
    return SetInteger(name, value.Trim().ToInt());
}

UniString clsMultiVar::SetInteger(const UniString& name, std::int32_t value) {
    const UniString trimmed = name.Trim();
    if (trimmed.Length == 0) return UniString(kBlankName);
    clsSingleVar* var = FindForReplace(trimmed, vtInteger);
    if (var == nullptr) var = &AppendNew(trimmed, vtInteger);
    var->Type = vtInteger;
    var->SetName(trimmed);
    var->Integer = value;
    return UniString();
}

UniString clsMultiVar::SetNumberText(const UniString& name, const UniString& value) {
    const UniString trimmed = name.Trim();
    if (trimmed.Length == 0) return UniString(kBlankName);
    // Converted before the lookup, as the text in SetText is, so the existing value is not touched
    // until the number is known.
    const double number = value.Trim().ToDouble();
    clsSingleVar* var = FindForReplace(trimmed, vtNumber);
    if (var == nullptr) var = &AppendNew(trimmed, vtNumber);
    var->Type = vtNumber;
    var->SetName(trimmed);
    var->Number = number;
    return UniString();
}

UniString clsMultiVar::SetQuotedText(const UniString& name, const UniString& value) {
    const UniString trimmed = name.Trim();
    if (trimmed.Length == 0) return UniString(kBlankName);
    // Unlike SetText, the quotes are kept; only outer white space goes.
    const UniString text = value.Trim();
    clsSingleVar* var = FindForReplace(trimmed, vtQuotedText);
    if (var == nullptr) var = &AppendNew(trimmed, vtQuotedText);
    var->Type = vtQuotedText;
    var->SetName(trimmed);
    var->Text = text;
    return UniString();
}

UniString clsMultiVar::SetArrayText(const UniString& name, const UniString& text) {
    const UniString trimmed = name.Trim();
    if (trimmed.Length == 0) return UniString(kBlankName);
    const UniString body = text.Trim();
    UniString inner;
    // Blank text is allowed here and leaves the array empty, whereas any other text must be
    // enclosed in curly brackets.
    if (body.Length > 0 && !ArrayInner(body, &inner)) {
        return UniString("Start and End Curly Brackets not found for Array Variable named ") + trimmed +
               UniString(".");
    }
    if (clsSingleVar* var = FindForReplace(trimmed, vtArray)) {
        if (var->Array != nullptr) {
            // A value of the same type keeps its collection object and only its items are removed;
            // one that FindForReplace emptied has no collection, so a new one is made.
            var->Array->Clear();
        } else {
            var->Array = new clsMultiVar;
        }
        var->Type = vtArray;
        var->SetName(trimmed);
        // A parse error leaves the items read before it in the array.
        return inner.Length > 0 ? ParseVariablesString(var->Array, inner, false, false, false) : UniString();
    }

    // With no value of this name the parse runs into a fresh collection, and on an error nothing
    // is appended.
    auto array = std::make_unique<clsMultiVar>();
    if (inner.Length > 0) {
        UniString error = ParseVariablesString(array.get(), inner, false, false, false);
        if (error.Length > 0) return error;
    }
    // Blank text gives a value holding an empty collection here, unlike AddArrayText, which leaves
    // the collection out.
    AppendNew(trimmed, vtArray).Array = array.release();
    return UniString();
}

UniString clsMultiVar::SetListText(const UniString& name, const UniString& text) {
    const UniString trimmed = name.Trim();
    if (trimmed.Length == 0) return UniString(kBlankName);
    if (clsSingleVar* var = FindForReplace(trimmed, vtList)) {
        if (var->List != nullptr) {
            // As for arrays: a list of the same type is emptied and refilled in place, and a
            // missing one is created.
            var->List->Clear();
        } else {
            var->List = new UniStringList;
        }
        var->Type = vtList;
        var->SetName(trimmed);
        var->List->AppendText(text);
        return UniString();
    }
    auto list = std::make_unique<UniStringList>();
    list->AppendText(text);
    AppendNew(trimmed, vtList).List = list.release();
    return UniString();
}
