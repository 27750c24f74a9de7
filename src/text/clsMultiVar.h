#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "text/DateTime.h"
#include "text/UniString.h"
#include "text/clsSingleVar.h"

class UniStringList;

// The values of a collection, in order; each element is owned by the collection. Positions stay
// valid while other elements are appended or removed.
typedef std::list<clsSingleVar> conVarContainer;

// An ordered collection of named values: function parameters, a preference layer, a status record,
// a folder listing, the content of an array value. Every add appends; a replace (Set...) changes
// the first value of its name where it stands. Names need not be unique, and may be empty (the
// items of an array written without names). A name is looked up by trimming it (TAB, LF, CR,
// space) and changing a-z to A-Z, then comparing with each value's NameKey; the first match wins.
//
// Operations that add, replace, rename or parse answer an error text, empty on success; a failed
// operation leaves the collection as it was, except that a parse keeps the items stored before its
// error (and SetArrayText likewise inside the array it fills).
//
// No locking inside: one thread at a time uses a collection.
class clsMultiVar {
public:
    typedef conVarContainer::iterator iterator;
    typedef conVarContainer::const_iterator const_iterator;

    // The values; callers may walk them in order and read VarContainer.size().
    conVarContainer VarContainer;

    clsMultiVar() = default;
    // Deep copy (see Assign).
    clsMultiVar(const clsMultiVar& other);
    ~clsMultiVar() = default;

    // Replaces the content with deep copies of the other's values, in its order. Assigning a
    // collection to itself does nothing.
    clsMultiVar& Assign(const clsMultiVar& other);
    clsMultiVar& operator=(const clsMultiVar& other) { return Assign(other); }

    // Removes and destroys every value.
    void Clear();

    // The same number of values, and each of this collection's values equal (clsSingleVar::IsEqual)
    // to the first value of the other collection that has its name. The order plays no part.
    bool IsEqual(const clsMultiVar& other) const;

    // The first value whose NameKey equals the trimmed, upper-cased `name`: true and its position
    // in *position (when not null), through which the caller may change it; false when none.
    bool Find(const UniString& name, iterator* position);
    bool FindConst(const UniString& name, const_iterator* position) const;

    // Appends a copy of *var. "Variable Value is NULL." for a null var. Unless `skipNameCheck`, a
    // non-empty trimmed name must pass CheckVariableName (without the duplicate test); its error is
    // answered and nothing is added. The copy keeps var's Name as it is, blanks included.
    UniString Add(const clsSingleVar* var, bool skipNameCheck);

    // Removes the first value of that (trimmed) name; an empty or absent name does nothing.
    void Remove(const UniString& name);

    // Gives the first value named `oldName` the trimmed `newName` (no character rule; may be
    // empty). Errors: "There is already a variable named " + newName + "." (with `checkDuplicate`,
    // also when the value to rename is the one found), "A variable named " + oldName +
    // " was not found.".
    UniString Rename(const UniString& oldName, const UniString& newName, bool checkDuplicate);

    // True when `ch` is one of the units of `delimiters`.
    static bool IsDelimiter(char16_t ch, const UniString& delimiters);

    // --- Typed adds: each appends a new value under the trimmed name, which must pass
    // CheckVariableName (without the duplicate test) when it is not empty and `skipNameCheck` is
    // false; the check's error is answered and nothing is added.

    // vtText. A trimmed value enclosed in a matching pair of apostrophes or double quotes is stored
    // without them (blanks inside kept); any other value is stored exactly as passed.
    UniString AddText(const UniString& name, const UniString& value, bool skipNameCheck);
    // vtInteger: UniString::ToInt of the trimmed value.
    UniString AddIntegerText(const UniString& name, const UniString& value, bool skipNameCheck);
    UniString AddInteger(const UniString& name, std::int32_t value, bool skipNameCheck);
    // vtNumber: UniString::ToDouble of the trimmed value.
    UniString AddNumberText(const UniString& name, const UniString& value, bool skipNameCheck);
    UniString AddNumber(const UniString& name, double value, bool skipNameCheck);
    // vtArray from "{...}" text parsed by name (named items replace by name). An empty text gives
    // an array with no collection. Errors: "Start and End Curly Brackets not found for Array
    // Variable[ named <name>].", "Could not allocate memory for Array Variable[ named <name>].", and
    // any error of the parse (nothing added).
    UniString AddArrayText(const UniString& name, const UniString& text, bool skipNameCheck);
    // vtArray: with `adopt` and a non-null array the collection itself is stored and belongs to
    // this collection from then on; without `adopt` a deep copy is stored ("Could not allocate
    // memory for Array."). A null array adds nothing.
    UniString AddArray(const UniString& name, clsMultiVar* array, bool skipNameCheck, bool adopt);
    // vtQuotedText holding the trimmed value; no name check at all (the name keeps its quotes).
    UniString AddQuotedText(const UniString& name, const UniString& value);
    // vtList: with `adopt` and a non-null list the list itself is stored (a null list adds
    // nothing); without `adopt` a copy ("Could not allocate memory for List."), empty for null.
    UniString AddList(const UniString& name, UniStringList* list, bool skipNameCheck, bool adopt);
    // vtList of the lines of the text as passed, split at CR, LF and CR LF.
    UniString AddListText(const UniString& name, const UniString& text, bool skipNameCheck);
    UniString AddDateTime(const UniString& name, TDateTime value, bool skipNameCheck);

    // --- Typed replaces: each changes the first value of the trimmed name in place (clearing it
    // first when it holds another type; the stored name takes the caller's form) or appends a new
    // value when the name is absent. "Variable Name was blank." for an empty name; no character
    // rule applies.

    UniString SetText(const UniString& name, const UniString& value);
    UniString SetIntegerText(const UniString& name, const UniString& value);
    UniString SetInteger(const UniString& name, std::int32_t value);
    UniString SetNumberText(const UniString& name, const UniString& value);
    // Errors besides the blank name: "Start and End Curly Brackets not found for Array Variable
    // named <name>.", "Could not allocate memory for Array Variable named <name>.", and a parse
    // error (an existing array keeps the items parsed before it).
    UniString SetArrayText(const UniString& name, const UniString& text);
    UniString SetQuotedText(const UniString& name, const UniString& value);
    // Errors besides the blank name: "Could not allocate memory for List.".
    UniString SetListText(const UniString& name, const UniString& text);

    // --- One parsed item, typed by its text: a quoted value is a text (quotes removed), "{...}"
    // an array, a number shape an integer or a number, a value with line breaks a list, anything
    // else a text. A name that begins with a quote gives a vtQuotedText. Errors: "Ending Quote Not
    // Found or Not Matched for String Variable named <name>.", "Closing Curly Bracket Not Found for
    // Array Variable named <name>.", and those of the adds and replaces used.

    // Appends the item (name checked unless `skipNameCheck`).
    UniString AddParsedValue(const UniString& name, const UniString& value, bool skipNameCheck);
    // Replaces the item by name, or appends it; an empty value clears the existing value keeping
    // its type. "Variable Name was blank." for an empty name.
    UniString SetParsedValue(const UniString& name, const UniString& value);

private:
    // Appends a copy of `var` and returns the stored copy.
    clsSingleVar& Append(const clsSingleVar& var);
    // Appends an empty value of `type` under the (already trimmed) name and returns it.
    clsSingleVar& AppendNew(const UniString& name, enumVarType type);
    // The name check of the adds: empty unless the trimmed name is not empty, the check is not
    // skipped and the name breaks the rule.
    UniString CheckAddName(const UniString& name, bool skipNameCheck) const;
    // The first value of the trimmed name for a replace, cleared completely when it holds another
    // type than `type`; null when there is none.
    clsSingleVar* FindForReplace(const UniString& name, enumVarType type);
};

// The name rule of every add and of the parser. The name may not contain $ ; ' " { } (error
// "Invalid Variable Name: " + name + "; Variable Names cannot contain the following: \",',$,{,},;");
// with `checkDuplicate`, a non-empty name already present in *vars gives "Duplicate Variable Name:
// " + name. The name is answered as passed. An empty name always passes.
UniString CheckVariableName(const clsMultiVar* vars, const UniString& name, bool checkDuplicate);

// Writes one line per value of `vars` into *lines (emptied first; a null list does nothing):
// the name and "=" when the name is not empty, then the value. With `skipLists` list values are
// left out. With `quoteText` (the preference form) whatever is written reads back the same in line
// mode: a text value is written in double quotes with \ as \\, " as \" and ; as \;, the text of a
// quoted name bare with the same escapes, a quoted name with its own; a text that holds a line break
// (or, inside an array or under a quoted name, a curly bracket) is written behind the mark "$" at
// the end of its name ("Name$=", "$=" for an unnamed value, "'q'$=") with CR, LF, "{" and "}" as \r,
// \n, \( and \); arrays are written item by item in the same form ("{}" when empty), and numbers
// with four decimals when these give the same value, else with as many as it takes. Without
// `quoteText` a text is written as it is and every other value as its GetAsText.
void WriteVariablesText(const clsMultiVar& vars, UniStringList* lines, bool quoteText, bool skipLists);

// Parses `text` as one line (line breaks in it are ordinary characters) into *vars; see
// ParseVariablesText. "Could not allocate memory for Variables." when the one-line list cannot be
// made.
UniString ParseVariablesString(clsMultiVar* vars, const UniString& text, bool addNew, bool commaDelimits,
                               bool lineEndsItem);

// Adds (`addNew`) or sets by name the items of the lines into *vars, which is not emptied first.
// Items are separated by ";" (and "," with `commaDelimits`; in line mode, `lineEndsItem`, also by
// the end of each line outside curly brackets). Answers the first error, the items stored before it
// staying: "Ending Quote not Found for Variable named <name>." / "... for Unnamed Variable
// <value>.", "The number of closing Curly Brackets does not Match the number of opening Curly
// Brackets for Variable named <name>." / "... for Unnamed Variable <value>.", "Unexpected Equals
// after the Value for the Variable named <name>.", "Expected a Semicolon after the Value for the
// Variable named <name>.", "Expected a Delimiter after the Value <value>.", "Curly Brackets nest
// more than 32 levels deep for the Variable named <name>." / "... for an Unnamed Variable." (the
// scan stops there, so that nesting costs neither stack nor memory beyond that depth), and the
// errors of the name check and of the adds and replaces. A null list, no line, or one empty line:
// nothing.
UniString ParseVariablesText(clsMultiVar* vars, const UniStringList* lines, bool addNew, bool commaDelimits,
                             bool lineEndsItem);

// Where a parse of lines stopped at an error.
struct stcParseStop {
    // The line (index into the list) on which the failed item began, and the one on which the error
    // was found.
    std::size_t ItemLine = 0;
    std::size_t StopLine = 0;
    // How many values *vars held before the first item that began on ItemLine.
    std::size_t KeptItems = 0;
    // The lines ran out inside curly brackets.
    bool Unclosed = false;
};

// ParseVariablesText from line `firstLine` on (none when it is past the end), filling *stop (when
// given) on an error, so that a caller can set the lines of a failed item aside and read on. Any
// thread, on a collection of its own.
UniString ParseVariablesLines(clsMultiVar* vars, const UniStringList& lines, std::size_t firstLine, bool addNew,
                              bool commaDelimits, bool lineEndsItem, stcParseStop* stop);
