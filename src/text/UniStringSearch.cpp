/*
 * Searching and replacing inside a UniString, whose units sit at Buffer[1..Length]. FindChar, Find
 * and FindAnyOf each give Scan a match test for one position, and Scan walks and counts the
 * matches. ReplaceChar builds on FindChar, ReplaceAll on Find, and BeforeFirst and AfterFirst cut
 * at the first separator. Case folding only maps a-z to A-Z.
 */
#include "text/UniString.h"

#include <string>

namespace {

char16_t Fold(char16_t unit, bool ignoreCase) {
    return ignoreCase && unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
}

// Walks the positions 1..last from `start` in the direction of `occurrence`, answering the
// position at which `matches` completes |occurrence| matches, or 0.
template <typename Matches>
int Scan(int last, int start, int occurrence, Matches matches) {
    // An occurrence of 0 or nothing to scan answers 0, and start is clamped into 1..last.
    if (occurrence == 0 || last < 1) return 0;
    if (start < 1) start = 1;
    if (start > last) start = last;
    const int step = occurrence > 0 ? 1 : -1;
    // Counted as a negative number so that every occurrence value, the lowest included, works.
    int remaining = occurrence > 0 ? -occurrence : occurrence;
    for (int pos = start; pos >= 1 && pos <= last; pos += step) {
        if (matches(pos) && ++remaining == 0) return pos;
    }
    return 0;
}

}  // namespace

int UniString::FindChar(char16_t ch, bool ignoreCase, int start, int occurrence) const {
    if (Length == 0) return 0;
    const char16_t sought = Fold(ch, ignoreCase);
    return Scan(Length, start, occurrence, [&](int pos) { return Fold(Buffer[pos], ignoreCase) == sought; });
}

int UniString::Find(const UniString& what, bool ignoreCase, int start, int occurrence) const {
    if (Length == 0 || what.Length > Length) return 0;
    // Starts run up to Length - what.Length + 1. For example, "ab" in "xxab" is tried at positions
    // 1 to 3.
    return Scan(Length - what.Length + 1, start, occurrence, [&](int pos) {
        for (int i = 1; i <= what.Length; ++i) {
            if (Fold(Buffer[pos + i - 1], ignoreCase) != Fold(what.Buffer[i], ignoreCase)) return false;
        }
        return true;
    });
}

int UniString::FindAnyOf(const UniString& chars, bool ignoreCase, int start, int occurrence) const {
    if (Length == 0) return 0;
    return Scan(Length, start, occurrence, [&](int pos) {
        const char16_t unit = Fold(Buffer[pos], ignoreCase);
        for (int i = 1; i <= chars.Length; ++i) {
            if (Fold(chars.Buffer[i], ignoreCase) == unit) return true;
        }
        return false;
    });
}

UniString UniString::ReplaceChar(char16_t find, char16_t with, bool ignoreCase) const {
    UniString result(*this);
    // With no match the copy is answered without the loop. Otherwise every matching unit is
    // replaced.
    if (FindChar(find, ignoreCase, 1, 1) == 0) return result;
    const char16_t sought = Fold(find, ignoreCase);
    for (int i = 1; i <= result.Length; ++i) {
        if (Fold(result.Buffer[i], ignoreCase) == sought) result.Buffer[i] = with;
    }
    return result;
}

UniString UniString::ReplaceAll(const UniString& find, const UniString& with, bool ignoreCase) const {
    if (find.Length == 0 || Length == 0) return *this;
    std::u16string result;
    int from = 1;  // first position of the part not yet scanned
    const int lastStart = Length - find.Length + 1;
    // Matches never overlap because scanning resumes after a whole match, so "aaa" with "aa"
    // replaced by "b" gives "ba".
    while (from <= lastStart) {
        const int at = Find(find, ignoreCase, from, 1);
        if (at == 0) break;
        result.append(Buffer + from, Buffer + at);
        if (with.Length > 0) result.append(with.Buffer + 1, with.Buffer + 1 + with.Length);
        from = at + find.Length;
    }
    // The units after the last match are kept as they are.
    if (from <= Length) result.append(Buffer + from, Buffer + Length + 1);
    return UniString(result.data(), static_cast<int>(result.size()));
}

UniString UniString::BeforeFirst(char16_t separator) const {
    const int at = FindChar(separator, false, 1, 1);
    if (at == 0) return UniString();
    // The name part is trimmed and the value part is not: "a = b" gives "a" and " b". With no
    // separator, both parts are empty.
    return UniString(Buffer + 1, at - 1).Trim();
}

UniString UniString::AfterFirst(char16_t separator) const {
    const int at = FindChar(separator, false, 1, 1);
    if (at == 0) return UniString();
    return UniString(Buffer + at + 1, Length - at);
}
