#pragma once

#include <cstdint>

#include "text/DateTime.h"
#include "text/UniString.h"

class clsMultiVar;
class UniStringList;

// Where the value of a clsSingleVar is kept.
enum enumVarType : std::int32_t {
    vtEmpty = 0,       // no value (fresh or cleared)
    vtText = 1,        // Text
    vtInteger = 2,     // Integer; true and false are stored as 1 and 0
    vtNumber = 3,      // Number
    vtQuotedText = 4,  // Text of a variable whose name was written in quotes (the name keeps them)
    vtArray = 5,       // Array, an owned nested collection (may be absent: no items)
    vtList = 6,        // List, an owned list of texts (may be absent: no items)
    vtDateTime = 7,    // DateTime
};

// One named, typed value: a function parameter or result, a preference, an item of a status
// record or of an array. The fields are public; callers may clear a value (Clear(false)) and then
// set Type and the matching field directly. Only the field that belongs to Type carries meaning;
// the others hold their empty values. The value owns Array and List and deletes them when it is
// cleared, reassigned or destroyed.
//
// No locking inside: one thread at a time uses a value; values passed between threads are copied.
class clsSingleVar {
public:
    enumVarType Type = vtEmpty;
    // The name as given to SetName (the collection's adds pass it trimmed); may be empty.
    UniString Name;
    // Always Name with a-z changed to A-Z; collections look names up by it.
    UniString NameKey;
    UniString Text;
    std::int32_t Integer = 0;
    double Number = 0;
    clsMultiVar* Array = nullptr;
    UniStringList* List = nullptr;
    TDateTime DateTime = 0;
    // Hand-over flag, set only on a short-lived value: a copy made from it takes the same Array and
    // List pointers instead of copying them. The owner of such a value empties the pointers before
    // it is destroyed, since Clear and the destructor delete them whatever the flag says.
    bool ShareOnCopy = false;

    clsSingleVar() = default;
    // Deep copy (see Assign).
    clsSingleVar(const clsSingleVar& other);
    ~clsSingleVar();

    // Copies type, name, key and value of `other`; its collection and list are copied deeply
    // unless `other.ShareOnCopy` is set, in which case the same pointers are taken. This value's own
    // collection and list are deleted first; the copy's ShareOnCopy is false. Assigning a value to
    // itself does nothing. A collection or list that cannot be allocated is left absent.
    clsSingleVar& Assign(const clsSingleVar& other);
    clsSingleVar& operator=(const clsSingleVar& other) { return Assign(other); }

    // Back to vtEmpty: text emptied, numbers and date-time 0, Array and List deleted, ShareOnCopy
    // false. Name and NameKey are emptied only when `clearName` is true.
    void Clear(bool clearName);

    // Name becomes `name` unchanged (not trimmed); NameKey its ASCII upper-case form.
    void SetName(const UniString& name);
    UniString GetName() const { return Name; }

    // A copy of Text, whatever the type.
    UniString GetText() const { return Text; }

    // The value's text form: texts as they are, integers "%ld", numbers with four decimals, an
    // array "{" items "; " ... "}" (empty for no items), a list joined with CR, a date-time as
    // DateTimeText, vtEmpty the empty text.
    UniString GetAsText() const;

    // Equal names (exactly) and equal values, this value first converted to the other's type
    // (unless the other is vtEmpty). Date-times compare in whole seconds; an absent collection or
    // list never compares equal.
    bool IsEqual(const clsSingleVar& other) const;

    // Converts the value in place to `newType`; the name never changes. Nothing happens for the
    // value's own type, vtEmpty or a number outside 1..7. A number becomes an integer by truncation
    // toward zero, clamped to the 64-bit range (NaN gives 0), of which the low 32 bits are kept.
    void ConvertTo(enumVarType newType);

    // Returns List. With `detach` the value lets go of it (the caller owns it from then on) and is
    // cleared keeping its name; without it the value keeps owning the list.
    UniStringList* TakeList(bool detach);

    // Clear(false), then: with `adopt` a non-null `list` becomes List itself (a null one leaves the
    // value vtEmpty); without it List is a new list holding copies of the strings of `list` (none
    // when null), and the caller keeps its own list. Left vtEmpty when the new list cannot be made.
    void SetList(UniStringList* list, bool adopt);
};

// Truncates a number toward zero to a 64-bit integer (clamped to that range; NaN gives 0) and keeps
// its low 32 bits: how numbers become integers and whole seconds.
std::int32_t NumberToInteger32(double value);
