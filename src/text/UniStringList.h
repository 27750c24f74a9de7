#pragma once

#include <vector>

#include "text/UniString.h"
#include "text/enumLineEnd.h"
#include "text/enumTrimMode.h"

class XFileSpec;
class XFileStream;

// The ordered, growable vector of texts that a UniStringList owns.
using conUniStringList = std::vector<UniString>;

// An ordered list of texts with 0-based indexes: lines of a body, recipients, path elements, rows of a
// list view, sub-matches. Besides the plain list operations it finds items by value or by the name part
// of "name<separator>value" items, splits a text at a delimiter or at line ends, and joins.
// A list has no lock: one thread at a time may use a given list.
class UniStringList {
public:
    // The items, in order. Callers read the vector directly to count and walk the items.
    conUniStringList Items;

    // An empty list.
    UniStringList() = default;
    UniStringList(const UniStringList&) = default;
    UniStringList& operator=(const UniStringList&) = default;
    UniStringList(UniStringList&&) noexcept = default;
    UniStringList& operator=(UniStringList&&) noexcept = default;
    ~UniStringList() = default;

    // Replaces the content with copies of the items of `other`; a null `other` empties the list.
    // Assigning a list to itself changes nothing.
    void Assign(const UniStringList* other);
    // Empties the list in place.
    void Clear();

    // Appends a copy of `text` and returns its index (the new count - 1).
    int Add(const UniString& text);
    // A copy of the item at `index`; an index not below the count throws os::Exception with an empty
    // message.
    UniString Get(unsigned index) const;
    // Inserts a copy of `text` before the item at `index`; an index not below the count appends.
    void Insert(unsigned index, const UniString& text);
    // Removes the item at `index`; an index not below the count does nothing.
    void Delete(unsigned index);
    // Appends copies of all items of `other` in order; a null or empty `other` does nothing.
    void Append(const UniStringList* other);

    // Index of the first item equal to `text` (ASCII case folded unless `caseSensitive`), or -1.
    int IndexOf(const UniString& text, bool caseSensitive) const;
    // Index of the first item whose name part (the text before the first `separator`, trimmed; empty when
    // the item has no separator) equals the trimmed `name`, or -1.
    int IndexOfName(const UniString& name, char16_t separator, bool caseSensitive) const;
    // The value part (the text after the first `separator`, not trimmed) of the first item whose name part
    // equals the trimmed `name`; the empty text when there is none.
    UniString GetValueOf(const UniString& name, char16_t separator, bool caseSensitive) const;

    // Appends text that may contain CR, LF or CR LF line ends: the text before the first line end
    // continues the last item, every later line becomes a new item, and a final line end adds an empty
    // item for the next call to continue.
    void AppendText(const UniString& text);

    // The items joined with `separator` between neighbours, or, when `separator` is empty, with the line
    // end of `lineEnd` (an enumLineEnd number; leNone or an unknown number puts nothing between them).
    // The empty text for an empty list; a join that cannot be made throws std::bad_alloc.
    UniString Join(int lineEnd, const UniString& separator) const;
    // The length Join(lineEnd, empty separator) would have.
    int GetJoinedLength(int lineEnd) const;

    // Replaces the content with the pieces of `text` cut at `delimiter`, each trimmed by `trimMode` (an
    // enumTrimMode number). A text holding a backslash, or with `honourQuotes` a quote or apostrophe, is
    // read character by character: quoted runs and backslash-escaped units do not cut, and empty pieces
    // are dropped. Any other text is cut at every delimiter, keeping empty pieces between delimiters
    // and dropping only an empty tail.
    void Split(const UniString& text, char16_t delimiter, bool honourQuotes, int trimMode);

    // Text files of lines, one item per line, with byte-order-mark handling. Each returns the empty text
    // on success, otherwise its error text. (Defined with the text-file code, not here.)
    UniString LoadFromFile(const XFileSpec& spec, int charset);
    UniString LoadFromStream(XFileStream* stream, bool skipBOMCheck, bool littleEndian, int charset);
    UniString SaveToFile(const XFileSpec& spec, unsigned creator, unsigned fileType, int charset,
                         bool writeBOM, int lineEnd) const;
    UniString SaveToStream(XFileStream* stream, int charset, bool writeBOM, int lineEnd) const;
};
