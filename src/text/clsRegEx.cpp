#include "text/clsRegEx.h"

#include <memory>
#include <new>

#include "os/AnsiString.h"
#include "text/UniStringList.h"

namespace {

// The wide units of a 0-terminated UTF-16 array up to its first 0 unit, one wchar_t per unit.
std::wstring WidenUnits(const char16_t* units) {
    std::wstring wide;
    wide.reserve(static_cast<std::size_t>(WideTextLength(units)));
    for (const char16_t* p = units; *p != 0; ++p) wide.push_back(static_cast<wchar_t>(*p));
    return wide;
}

// The UTF-16 text of a run of wide units that came from WidenUnits.
UniString NarrowUnits(std::wstring::const_iterator first, std::wstring::const_iterator last) {
    std::u16string units;
    units.reserve(static_cast<std::size_t>(last - first));
    for (auto p = first; p != last; ++p) units.push_back(static_cast<char16_t>(*p));
    return UniString(units.data(), static_cast<int>(units.size()));
}

boost::regex_constants::syntax_option_type SyntaxFlag(int syntax) {
    namespace rc = boost::regex_constants;
    switch (syntax) {
        case rsExtended:
            return rc::extended;
        case rsEgrep:
            return rc::egrep;
        case rsAwk:
            return rc::awk;
        case rsBasic:
            return rc::basic;
        case rsGrep:
            return rc::grep;
        case rsEmacs:
            return rc::emacs;
        default:
            return rc::perl;
    }
}

// An engine message (8-bit, system code page) after a fixed prefix.
UniString WithMessage(const char16_t* prefix, const char* message) {
    return UniString(prefix) + UniString(os::AnsiString(message));
}

}  // namespace

clsRegEx::clsRegEx() : Matches(nullptr), Syntax(rsPerl) {}

clsRegEx::~clsRegEx() {
    delete Matches;
}

bool clsRegEx::SetRegEx(const UniString& pattern, int syntax, bool ignoreCase) {
    ErrorText.Clear();
    OutOfMemory = false;
    if (pattern.Length == 0) {
        ErrorText = UniString(u"The Regular Expression cannot be empty.");
        return false;
    }
    const std::unique_ptr<char16_t[]> array(pattern.NewWideArray());
    if (!array) {
        ErrorText = UniString(u"Could not get a Wide Character array from the Regular Expression!");
        OutOfMemory = true;
        return false;
    }
    try {
        PatternText = WidenUnits(array.get());
        Syntax = syntax;
        auto flag = SyntaxFlag(syntax);
        if (ignoreCase) flag |= boost::regex_constants::icase;
        // assign() leaves the previous expression in place when the pattern is rejected.
        Expression.assign(PatternText, flag);
    } catch (const std::bad_alloc& e) {
        ErrorText = WithMessage(u"Could not compile regular expression: ", e.what());
        OutOfMemory = true;
    } catch (const std::exception& e) {
        ErrorText = WithMessage(u"Could not compile regular expression: ", e.what());
    } catch (...) {
        ErrorText = UniString(u"Could not compile Regular Expression: Unknown Error");
    }
    return ErrorText.Length == 0;
}

bool clsRegEx::ShareRegEx(const clsRegEx& compiled) {
    ErrorText.Clear();
    OutOfMemory = false;
    if (compiled.Expression.empty()) {
        ErrorText = compiled.ErrorText.Length > 0 ? compiled.ErrorText
                                                  : UniString(u"You must specify a Regular Expression first.");
        return false;
    }
    try {
        PatternText = compiled.PatternText;
        Syntax = compiled.Syntax;
        Expression = compiled.Expression;
    } catch (const std::bad_alloc&) {
        ErrorText = UniString(u"Could not compile Regular Expression: Unknown Error");
        OutOfMemory = true;
    } catch (...) {
        ErrorText = UniString(u"Could not compile Regular Expression: Unknown Error");
    }
    return ErrorText.Length == 0;
}

bool clsRegEx::Match(const UniString& text) {
    ErrorText.Clear();
    OutOfMemory = false;
    if (Expression.empty()) {
        ErrorText = UniString(u"You must specify a Regular Expression first.");
        return false;
    }
    if (text.Length == 0) {
        ErrorText = UniString(u"The Match string is empty.");
        return false;
    }
    const std::unique_ptr<char16_t[]> array(text.NewWideArray());
    if (!array) {
        ErrorText = UniString(u"Could not get a Wide Character array from the Match string!");
        OutOfMemory = true;
        return false;
    }
    bool found = false;
    try {
        SubjectText = WidenUnits(array.get());
        // A search, not a whole-text match: the leftmost match anywhere in the text. "^" and "$"
        // hold only at the ends of the whole text, never at a line separator inside it (LF, CR, FF,
        // VT, U+0085, U+2028, U+2029), so that an anchored pattern judges the whole text and not one
        // line of it. The engine throws when a search grows too complex; that ends here as a failed
        // match.
        found = boost::regex_search(SubjectText, Results, Expression, boost::regex_constants::match_single_line);
    } catch (const std::bad_alloc& e) {
        ErrorText = WithMessage(u"Could not Match Regular Expression: ", e.what());
        OutOfMemory = true;
        return false;
    } catch (const std::exception& e) {
        ErrorText = WithMessage(u"Could not Match Regular Expression: ", e.what());
        return false;
    } catch (...) {
        ErrorText = UniString(u"Could not Match Regular Expression: Unknown Error");
        return false;
    }
    if (!found) {
        ErrorText = UniString(u"Could not Match string to Regular Expression.");
        return false;
    }
    if (Matches == nullptr) {
        Matches = new (std::nothrow) UniStringList();
        if (Matches == nullptr) {
            ErrorText = UniString(u"Could not allocate memory for results.");
            OutOfMemory = true;
            return false;
        }
    } else {
        Matches->Clear();
    }
    try {
        for (std::size_t i = 0; i < Results.size(); ++i) {
            const auto& sub = Results[i];
            Matches->Add(sub.matched ? NarrowUnits(sub.first, sub.second) : UniString());
        }
    } catch (const std::bad_alloc&) {
        Matches->Clear();
        ErrorText = UniString(u"Could not allocate memory for results.");
        OutOfMemory = true;
        return false;
    }
    return true;
}

UniString clsRegEx::GetMatch(unsigned index) const {
    if (Matches == nullptr || index >= Matches->Items.size()) return UniString();
    return Matches->Items[index];
}

UniString clsRegEx::GetErrorText() const {
    return ErrorText;
}
