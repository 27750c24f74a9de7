#pragma once

// Small builders shared by the tests of typed values, collections and their text form.

#include <initializer_list>
#include <string>

#include "text/UniString.h"
#include "text/UniStringList.h"
#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

namespace valuetest {

inline UniString U(const char* utf8) {
    return UniString(utf8);
}
inline UniString U(const std::u16string& units) {
    return UniString(units.data(), static_cast<int>(units.size()));
}
inline std::string S(const UniString& text) {
    return text.ToAnsiString(ucsSystem).Bytes();
}

// Whether two collections hold the same values in the same order: names, types and values, arrays
// item by item, an absent array or list counting as an empty one (clsMultiVar::IsEqual looks items up
// by name, which repeated and empty names defeat).
inline bool SameValues(const clsMultiVar& a, const clsMultiVar& b);
inline bool SameValue(const clsSingleVar& a, const clsSingleVar& b) {
    if (!(a.Name == b.Name) || a.Type != b.Type) return false;
    switch (a.Type) {
        case vtText:
        case vtQuotedText:
            return a.Text == b.Text;
        case vtInteger:
            return a.Integer == b.Integer;
        case vtNumber:
            return a.Number == b.Number || (a.Number != a.Number && b.Number != b.Number);
        case vtArray: {
            // An absent collection is an empty one.
            const clsMultiVar none;
            return SameValues(a.Array ? *a.Array : none, b.Array ? *b.Array : none);
        }
        case vtList: {
            const UniStringList none;
            return (a.List ? a.List->Items : none.Items) == (b.List ? b.List->Items : none.Items);
        }
        case vtDateTime:
            return a.DateTime == b.DateTime;
        default:
            return true;
    }
}
inline bool SameValues(const clsMultiVar& a, const clsMultiVar& b) {
    if (a.VarContainer.size() != b.VarContainer.size()) return false;
    auto i = a.VarContainer.begin();
    auto j = b.VarContainer.begin();
    for (; i != a.VarContainer.end(); ++i, ++j) {
        if (!SameValue(*i, *j)) return false;
    }
    return true;
}

inline clsSingleVar Named(const char* name, enumVarType type) {
    clsSingleVar var;
    var.SetName(U(name));
    var.Type = type;
    return var;
}
inline clsSingleVar TextVar(const char* name, const char* text, enumVarType type = vtText) {
    clsSingleVar var = Named(name, type);
    var.Text = U(text);
    return var;
}
inline clsSingleVar IntVar(const char* name, int value) {
    clsSingleVar var = Named(name, vtInteger);
    var.Integer = value;
    return var;
}
inline clsSingleVar NumVar(const char* name, double value) {
    clsSingleVar var = Named(name, vtNumber);
    var.Number = value;
    return var;
}
inline clsSingleVar DateVar(const char* name, TDateTime value) {
    clsSingleVar var = Named(name, vtDateTime);
    var.DateTime = value;
    return var;
}
inline UniStringList* NewList(std::initializer_list<const char*> items) {
    auto* list = new UniStringList;
    for (const char* item : items) list->Add(U(item));
    return list;
}
inline clsSingleVar ListVar(const char* name, std::initializer_list<const char*> items) {
    clsSingleVar var = Named(name, vtList);
    var.List = NewList(items);
    return var;
}
// An array value parsed from "{...}" text.
inline clsSingleVar ArrayVar(const char* name, const char* text) {
    clsMultiVar holder;
    holder.AddArrayText(U(name), U(text), true);
    return holder.VarContainer.front();
}

inline const clsSingleVar& At(const clsMultiVar& vars, std::size_t index) {
    auto it = vars.VarContainer.begin();
    std::advance(it, index);
    return *it;
}

}  // namespace valuetest
