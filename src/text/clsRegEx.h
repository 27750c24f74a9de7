#pragma once

#include <string>

#include <boost/regex.hpp>

#include "text/UniString.h"

class UniStringList;

// Syntax numbers of clsRegEx::SetRegEx; any other number means rsPerl.
enum enumRegExSyntax : int {
    rsPerl = 0,
    rsExtended = 1,
    rsEgrep = 2,
    rsAwk = 3,
    rsBasic = 4,
    rsGrep = 5,
    rsEmacs = 6,
};

// One compiled regular expression over UTF-16 text and the results of the last search with it.
// Each UTF-16 unit becomes one wchar_t, so positions in the engine are positions in the text.
// Every operation returns a flag and leaves an English error text, empty on success; nothing
// throws. An object belongs to the one thread that made it.
class clsRegEx {
public:
    boost::wregex Expression;  // the compiled expression; empty until a SetRegEx succeeds
    boost::wsmatch Results;    // results of the last search; they point into SubjectText
    std::wstring PatternText;  // pattern of the last SetRegEx that reached the compile step
    std::wstring SubjectText;  // text of the last Match that reached the search
    UniStringList* Matches;    // owned; whole match and groups of the last successful match
    UniString ErrorText;       // error text of the last call
    // The last SetRegEx, ShareRegEx or Match failed because memory ran out (its error text says how).
    bool OutOfMemory = false;
    int Syntax;                // syntax number of the last compile attempt, stored unchanged

    // No expression, empty texts, no Matches, Syntax 0.
    clsRegEx();
    ~clsRegEx();
    clsRegEx(const clsRegEx&) = delete;
    clsRegEx& operator=(const clsRegEx&) = delete;

    // Compiles pattern with the syntax of `syntax` (an enumRegExSyntax number), ignoring case when
    // asked. On failure the expression compiled before stays in use. Error texts:
    // "The Regular Expression cannot be empty.",
    // "Could not get a Wide Character array from the Regular Expression!",
    // "Could not compile regular expression: " and the engine's message,
    // "Could not compile Regular Expression: Unknown Error".
    bool SetRegEx(const UniString& pattern, int syntax, bool ignoreCase);

    // Takes the expression of `compiled` as if its pattern had been compiled here: the engine's
    // compiled form is shared, not compiled again. `compiled` must not change while this runs; it
    // may belong to another thread that only reads it (a compiled expression may be searched by
    // many threads at once). Fails with compiled's error text when compiled holds no expression.
    bool ShareRegEx(const clsRegEx& compiled);

    // Searches text (up to its first U+0000) for the leftmost match of the expression, "^" and "$"
    // holding only at the ends of the whole text (never at a line separator inside it), and, when
    // found, refills Matches with the whole match and every group (empty for a group that took no
    // part). A failed call leaves Matches as it was. Error texts:
    // "You must specify a Regular Expression first.", "The Match string is empty.",
    // "Could not get a Wide Character array from the Match string!",
    // "Could not Match Regular Expression: " and the engine's message (also when the engine gives
    // up on a search that grows too complex), "Could not Match Regular Expression: Unknown Error",
    // "Could not Match string to Regular Expression.", "Could not allocate memory for results.".
    bool Match(const UniString& text);

    // Entry `index` of the last successful match (0 the whole match, n group n); the empty text
    // when there is none.
    UniString GetMatch(unsigned index) const;

    // The error text of the last SetRegEx or Match.
    UniString GetErrorText() const;
};
