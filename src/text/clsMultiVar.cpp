/*
 * Copying, clearing, comparing, finding, appending, removing and renaming the values of a
 * clsMultiVar, plus the name rule. Each lookup walks VarContainer from the front through
 * LookupKey, so its cost grows with the count. Add and CheckVariableName share the rule, and
 * IsEqual relies on FindConst.
 */
#include "text/clsMultiVar.h"

#include "text/UniStringList.h"

namespace {

// The form in which names are looked up: trimmed, a-z changed to A-Z.
UniString LookupKey(const UniString& name) {
    // For example, " abc " gives "ABC".
    return name.Trim().UpperCase();
}

}  // namespace

clsMultiVar::clsMultiVar(const clsMultiVar& other) : VarContainer(other.VarContainer) {}

clsMultiVar& clsMultiVar::Assign(const clsMultiVar& other) {
    if (this == &other) return *this;
    // Copied first: `other` may live inside one of the values about to be removed.
    conVarContainer copy(other.VarContainer);
    // The old values end up in copy and are destroyed as it leaves scope.
    VarContainer.swap(copy);
    return *this;
}

void clsMultiVar::Clear() {
    VarContainer.clear();
}

bool clsMultiVar::IsEqual(const clsMultiVar& other) const {
    // Each value is matched only against the first value of its name in other, so {A=1, A=1}
    // equals {A=1, B=2}.
    if (VarContainer.size() != other.VarContainer.size()) return false;
    for (const clsSingleVar& var : VarContainer) {
        const_iterator found;
        if (!other.FindConst(var.Name, &found)) return false;
        if (!var.IsEqual(*found)) return false;
    }
    return true;
}

bool clsMultiVar::Find(const UniString& name, iterator* position) {
    const UniString key = LookupKey(name);
    for (iterator it = VarContainer.begin(); it != VarContainer.end(); ++it) {
        if (it->NameKey == key) {
            if (position) *position = it;
            return true;
        }
    }
    return false;
}

bool clsMultiVar::FindConst(const UniString& name, const_iterator* position) const {
    const UniString key = LookupKey(name);
    for (const_iterator it = VarContainer.begin(); it != VarContainer.end(); ++it) {
        if (it->NameKey == key) {
            if (position) *position = it;
            return true;
        }
    }
    return false;
}

UniString clsMultiVar::Add(const clsSingleVar* var, bool skipNameCheck) {
    if (var == nullptr) return UniString("Variable Value is NULL.");
    if (!skipNameCheck) {
        const UniString name = var->Name.Trim();
        // A blank name skips the rule.
        if (name.Length > 0) {
            // The duplicate test is off, so a name already present gets a second value.
            UniString error = CheckVariableName(this, name, false);
            if (error.Length > 0) return error;
        }
    }
    Append(*var);
    return UniString();
}

void clsMultiVar::Remove(const UniString& name) {
    // A blank name removes nothing, even when unnamed values exist.
    if (name.Trim().Length == 0) return;
    iterator found;
    if (Find(name, &found)) VarContainer.erase(found);
}

UniString clsMultiVar::Rename(const UniString& oldName, const UniString& newName, bool checkDuplicate) {
    const UniString trimmed = newName.Trim();
    // The duplicate test runs before oldName is looked up, so with checkDuplicate renaming "A" to
    // " a " fails on the value itself.
    if (checkDuplicate && trimmed.Length > 0 && FindConst(trimmed, nullptr)) {
        return UniString("There is already a variable named ") + newName + UniString(".");
    }
    iterator found;
    if (!Find(oldName, &found)) {
        return UniString("A variable named ") + oldName + UniString(" was not found.");
    }
    // The stored name is the trimmed form.
    found->SetName(trimmed);
    return UniString();
}

bool clsMultiVar::IsDelimiter(char16_t ch, const UniString& delimiters) {
    for (int i = 1; i <= delimiters.Length; ++i) {
        if (delimiters[i] == ch) return true;
    }
    return false;
}

clsSingleVar& clsMultiVar::Append(const clsSingleVar& var) {
    VarContainer.push_back(var);
    return VarContainer.back();
}

UniString CheckVariableName(const clsMultiVar* vars, const UniString& name, bool checkDuplicate) {
    const UniString key = LookupKey(name);
    bool invalid = false;
    // Scanning stops at the first forbidden unit. Upper-casing changes none of the six forbidden
    // units.
    for (int i = 1; i <= key.Length && !invalid; ++i) {
        const char16_t ch = key[i];
        invalid = ch == u'$' || ch == u';' || ch == u'\'' || ch == u'"' || ch == u'{' || ch == u'}';
    }
    if (invalid) {
        return UniString("Invalid Variable Name: ") + name +
               UniString("; Variable Names cannot contain the following: \",',$,{,},;");
    }
    // A blank name or a null vars skips the duplicate test.
    if (checkDuplicate && key.Length > 0 && vars != nullptr && vars->FindConst(key, nullptr)) {
        return UniString("Duplicate Variable Name: ") + name;
    }
    return UniString();
}
