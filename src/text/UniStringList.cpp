/*
 * Implements UniStringList, an ordered vector of UniString items with 0-based indexes. It supports
 * editing by index, lookup by whole text or by the name before a separator, line-wise appending of
 * text, joining and splitting. Case-insensitive lookups fold both sides with UpperCase, so only
 * ASCII letters fold. Join sizes an XMemoryStream from a 64-bit unit count and copies its bytes
 * back into one text. Split chooses between a plain cut at delimiters and a unit-by-unit scan that
 * respects quotes and backslashes.
 */
#include "text/UniStringList.h"

#include <climits>
#include <cstdint>
#include <new>
#include <string>

#include "files/XMemoryStream.h"
#include "os/Exception.h"

namespace {

constexpr char16_t kCR = 0x000D;
constexpr char16_t kLF = 0x000A;

// The units of a text (Length of them); null for the empty text.
const char16_t* UnitsOf(const UniString& text) {
    // This skips unit 0, the length unit; the empty text has no buffer, so it gives null.
    return text.Length > 0 ? text.Buffer + 1 : nullptr;
}

// A text of `count` units from `units`, U+0000 included.
UniString MakeText(const char16_t* units, std::size_t count) {
    // The size_t count is narrowed to int; a count of 0 gives the empty text without reading the
    // pointer.
    return count > 0 ? UniString(units, static_cast<int>(count)) : UniString();
}

// tmBoth, tmLeft and tmRight pick the trim; any other mode keeps the piece as it is.
UniString TrimByMode(const UniString& piece, int trimMode) {
    switch (trimMode) {
        case tmBoth:
            return piece.Trim();
        case tmLeft:
            return piece.TrimLeft();
        case tmRight:
            return piece.TrimRight();
        default:
            return piece;
    }
}

// The line end put between joined items when no separator is given.
const char16_t* LineEndUnits(int lineEnd) {
    // An unknown line-end value gives an empty text, so Join then puts nothing between items.
    switch (lineEnd) {
        case leCR:
            return u"\r";
        case leLF:
            return u"\n";
        case leCRLF:
            return u"\r\n";
        default:
            return u"";
    }
}

// Whether the name part of `item` equals `key` (already trimmed and, unless case-sensitive, folded).
bool NameMatches(const UniString& item, const UniString& key, char16_t separator, bool caseSensitive) {
    UniString name = item.BeforeFirst(separator);
    if (!caseSensitive) name = name.UpperCase();
    return name == key;
}

}  // namespace

void UniStringList::Assign(const UniStringList* other) {
    // Assigning a list to itself changes nothing; a null list empties this one.
    if (other == this) return;
    if (other == nullptr) {
        Items.clear();
        return;
    }
    Items = other->Items;
}

void UniStringList::Clear() {
    Items.clear();
}

int UniStringList::Add(const UniString& text) {
    Items.push_back(text);
    // The answer is the 0-based index of the new last item.
    return static_cast<int>(Items.size()) - 1;
}

UniString UniStringList::Get(unsigned index) const {
    // An out-of-range read throws os::Exception; the item is returned by value.
    if (index >= Items.size()) throw os::Exception();
    return Items[index];
}

void UniStringList::Insert(unsigned index, const UniString& text) {
    // Any index at or past the end appends instead of failing.
    if (index >= Items.size()) {
        Items.push_back(text);
    } else {
        Items.insert(Items.begin() + index, text);
    }
}

void UniStringList::Delete(unsigned index) {
    // An index out of range is ignored.
    if (index < Items.size()) Items.erase(Items.begin() + index);
}

void UniStringList::Append(const UniStringList* other) {
    if (other == nullptr || other->Items.empty()) return;
    // Walk by index over the count at the start, so that appending a list to itself works too.
    const std::size_t count = other->Items.size();
    Items.reserve(Items.size() + count);
    for (std::size_t i = 0; i < count; ++i) Items.push_back(other->Items[i]);
}

int UniStringList::IndexOf(const UniString& text, bool caseSensitive) const {
    // Answers the first matching index, or -1 when nothing matches; without case sensitivity "abc"
    // finds "ABC".
    const UniString key = caseSensitive ? text : text.UpperCase();
    for (std::size_t i = 0; i < Items.size(); ++i) {
        if (caseSensitive ? Items[i] == key : Items[i].UpperCase() == key) return static_cast<int>(i);
    }
    return -1;
}

int UniStringList::IndexOfName(const UniString& name, char16_t separator, bool caseSensitive) const {
    // The key is trimmed and folded once here, while NameMatches folds each item's name; the first
    // match wins, and -1 means none.
    UniString key = name.Trim();
    if (!caseSensitive) key = key.UpperCase();
    for (std::size_t i = 0; i < Items.size(); ++i) {
        if (NameMatches(Items[i], key, separator, caseSensitive)) return static_cast<int>(i);
    }
    return -1;
}

UniString UniStringList::GetValueOf(const UniString& name, char16_t separator, bool caseSensitive) const {
    const int index = IndexOfName(name, separator, caseSensitive);
    // An unknown name gives the empty text, just as a present but empty value does.
    return index < 0 ? UniString() : Items[index].AfterFirst(separator);
}

void UniStringList::AppendText(const UniString& text) {
    const int length = text.Length;
    if (length <= 0) return;
    const char16_t* units = UnitsOf(text);
    // The first piece continues the list's last item, so lines split across calls join up: items
    // ["ab"] plus "c\r\nd" give "abc" and "d".
    bool first = true;
    int start = 0;
    auto addPiece = [&](int end) {
        UniString piece = MakeText(units + start, end - start);
        if (first && !Items.empty()) {
            Items.back() += piece;
        } else {
            Items.push_back(piece);
        }
        first = false;
    };
    int i = 0;
    while (i < length) {
        const char16_t unit = units[i];
        if (unit != kCR && unit != kLF) {
            ++i;
            continue;
        }
        addPiece(i);
        // CR followed by LF is one line end, but LF followed by CR is two, so "a\n\rb" gives "a",
        // "" and "b".
        i += (unit == kCR && i + 1 < length && units[i + 1] == kLF) ? 2 : 1;
        start = i;
    }
    // The text after the last line end; after a final line end this is the empty item that the next
    // call continues.
    addPiece(length);
}

UniString UniStringList::Join(int lineEnd, const UniString& separator) const {
    if (Items.empty()) return UniString();
    // A non-empty separator takes priority over lineEnd.
    const UniString between = separator.Length > 0 ? separator : UniString(LineEndUnits(lineEnd));
    // Counting in 64 bits keeps many long items from overflowing int: "ab" and "c" joined with
    // CRLF give 2 + 3 = 5 units and a reserve of 138 bytes.
    std::int64_t units = static_cast<std::int64_t>(Items.size() - 1) * between.Length;
    for (const UniString& item : Items) units += item.Length;
    const std::int64_t reserve = 2 * units + 128;
    // A total of 0 units, meaning all items are empty with nothing between them, gives the empty
    // text.
    if (units == 0) return UniString();
    if (reserve > INT_MAX) throw std::bad_alloc();
    {
        XMemoryStream stream(0);
        stream.Reserve(static_cast<int>(reserve));
        // A non-empty ErrorText after Reserve is taken as a failed reservation.
        if (stream.ErrorText.Length > 0) throw std::bad_alloc();
        for (std::size_t i = 0; i < Items.size(); ++i) {
            if (i > 0 && between.Length > 0) stream.WriteBytes(UnitsOf(between), 2 * between.Length);
            if (Items[i].Length > 0) stream.WriteBytes(UnitsOf(Items[i]), 2 * Items[i].Length);
        }
        // The stream holds two bytes per unit, so Size / 2 is the unit count; the text is made
        // before the block ends and the stream goes.
        return MakeText(reinterpret_cast<const char16_t*>(stream.GetBuffer()), stream.Size / 2);
    }
}

int UniStringList::GetJoinedLength(int lineEnd) const {
    if (Items.empty()) return 0;
    int gap = 0;
    // Only line ends count here: a separator plays no part, and an unknown lineEnd counts 0
    // between items; the sum is capped at INT_MAX.
    if (lineEnd == leCR || lineEnd == leLF) gap = 1;
    if (lineEnd == leCRLF) gap = 2;
    std::int64_t total = static_cast<std::int64_t>(Items.size() - 1) * gap;
    for (const UniString& item : Items) total += item.Length;
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

void UniStringList::Split(const UniString& text, char16_t delimiter, bool honourQuotes, int trimMode) {
    Items.clear();
    const int length = text.Length;
    if (length <= 0) return;
    const char16_t* units = UnitsOf(text);

    // Any backslash, or with honourQuotes any quote unit, switches to the unit-by-unit scan.
    bool characterScan = false;
    for (int i = 0; i < length && !characterScan; ++i) {
        const char16_t unit = units[i];
        characterScan = unit == u'\\' || (honourQuotes && (unit == u'"' || unit == u'\''));
    }

    if (!characterScan) {
        // Cut at every delimiter, keeping empty pieces; the tail only when it is not empty.
        int start = 0;
        // With ',' as delimiter, "a,,b," gives "a", "" and "b": an empty middle piece is kept, an
        // empty tail is not.
        for (int i = 0; i < length; ++i) {
            if (units[i] != delimiter) continue;
            Items.push_back(TrimByMode(MakeText(units + start, i - start), trimMode));
            start = i + 1;
        }
        if (start < length) Items.push_back(TrimByMode(MakeText(units + start, length - start), trimMode));
        return;
    }

    // Unit by unit: quoted runs and escaped units never cut; empty pieces are dropped.
    std::u16string piece;
    bool quoted = false;
    char16_t quote = 0;
    bool escaped = false;
    auto flush = [&] {
        // The emptiness test comes before trimming, so a piece of only spaces still gives an item,
        // which tmBoth then empties.
        if (!piece.empty()) Items.push_back(TrimByMode(MakeText(piece.data(), piece.size()), trimMode));
        piece.clear();
    };
    for (int i = 0; i < length; ++i) {
        const char16_t unit = units[i];
        // Inside a quoted run every unit, a delimiter included, joins the piece until the same
        // quote unit closes it; the quotes stay, so "x,'a,b',c" gives "x", "'a,b'" and "c".
        if (quoted) {
            piece.push_back(unit);
            if (unit == quote) quoted = false;
        } else if (escaped) {
            piece.push_back(unit);
            escaped = false;
        } else if (unit == delimiter) {
            flush();
        } else if (unit == u'"' || unit == u'\'') {
            quoted = true;
            quote = unit;
            piece.push_back(unit);
        } else {
            piece.push_back(unit);
            // A backslash makes the next unit literal, even a delimiter or a quote, and both units
            // stay in the piece.
            escaped = unit == u'\\';
        }
    }
    // The last piece is added only when it is not empty.
    flush();
}
