/*
 * Implements the UniString value: storage, copying and moving, appends with geometric growth,
 * comparison, unit access, substrings, ASCII case mapping, trimming and the length helpers.
 * Allocate makes every buffer and finishes it with Seal, which writes the capped length into unit
 * 0 and a terminator after the last unit. Any path that changes Length must call Seal afterwards
 * or go through Allocate. Assign and Append build the new text aside and then move it in, so the
 * source may point into the current buffer.
 */
#include "text/UniString.h"

#include <climits>
#include <cstring>
#include <new>

#include "os/Exception.h"

namespace {

// Unit 0 stores the length only up to this value: a text of 600 units stores 511 there, while
// Length keeps the real count.
constexpr int kMaxLengthUnit = 511;
// The most units a text holds: its buffer (with the length unit and the terminator) stays within
// the int range its positions are counted in.
constexpr int kMaxUnits = INT_MAX - 2;

// Only these four units count as whitespace for trimming and ProperCase; any other space unit is
// kept.
bool IsWhitespace(char16_t unit) {
    return unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == u' ';
}

}  // namespace

// ---- storage

void UniString::Allocate(int count, int capacity) {
    // Clearing first means a count of 0 or less, or a throw below, leaves the text empty rather
    // than half-built.
    Clear();
    if (count <= 0) return;
    if (count > kMaxUnits) throw std::bad_alloc();
    if (capacity < count) capacity = count;
    if (capacity > kMaxUnits) capacity = kMaxUnits;
    // Two units beyond the capacity hold the length unit in front and the terminator after the
    // longest text: count 10 with capacity 15 allocates 17 units.
    Buffer = new char16_t[static_cast<std::size_t>(capacity) + 2];
    Capacity = capacity;
    Length = count;
    Seal();
}

void UniString::Seal() noexcept {
    // Both writes need Length <= Capacity, since the terminator goes at Length + 1 in a buffer of
    // Capacity + 2 units.
    Buffer[0] = static_cast<char16_t>(Length <= kMaxLengthUnit ? Length : kMaxLengthUnit);
    Buffer[Length + 1] = 0;
}

void UniString::Clear() noexcept {
    delete[] Buffer;
    Buffer = nullptr;
    Length = 0;
    Capacity = 0;
}

// ---- construction

UniString::UniString(const UniString& other) {
    // The source's units start after its length unit; an empty source has no buffer, so a null
    // pointer with Length 0 makes Assign clear.
    Assign(other.Buffer ? other.Buffer + 1 : nullptr, other.Length);
}

UniString::UniString(UniString&& other) noexcept
    : Buffer(other.Buffer), Length(other.Length), Capacity(other.Capacity) {
    // The source is left as the empty text so its destructor frees nothing this text now owns.
    other.Buffer = nullptr;
    other.Length = 0;
    other.Capacity = 0;
}

UniString::UniString(const char16_t* units, int count) {
    // Only a non-null pointer with a negative count is measured up to the first U+0000; a null
    // pointer goes on to Assign, which clears.
    if (units != nullptr && count < 0) count = WideTextLength(units, 0);
    Assign(units, count);
}

UniString::UniString(char16_t ch) {
    Allocate(1);
    Buffer[1] = ch;
}

UniString::UniString(const os::AnsiString& text) {
    // An empty AnsiString gives the empty text without building a WideString.
    if (text.IsEmpty()) return;
    os::WideString wide(text);
    Assign(wide.c_bstr(), wide.Length());
}

UniString::UniString(const os::WideString& text) {
    Assign(text.c_bstr(), text.Length());
}

UniString::~UniString() {
    delete[] Buffer;
}

UniString& UniString::operator=(const UniString& other) {
    if (this != &other) Assign(other.Buffer ? other.Buffer + 1 : nullptr, other.Length);
    return *this;
}

UniString& UniString::operator=(UniString&& other) noexcept {
    if (this != &other) {
        // The self check keeps a self-move from freeing the very buffer it would then keep.
        delete[] Buffer;
        Buffer = other.Buffer;
        Length = other.Length;
        Capacity = other.Capacity;
        other.Buffer = nullptr;
        other.Length = 0;
        other.Capacity = 0;
    }
    return *this;
}

void UniString::Assign(const char16_t* units, int count) {
    if (units == nullptr || count <= 0) {
        Clear();
        return;
    }
    // The buffer is reused whenever the count fits its capacity, including when the new text is
    // shorter than the current one.
    if (Buffer != nullptr && count <= Capacity) {
        // memmove: the source may be a part of this very buffer.
        std::memmove(Buffer + 1, units, sizeof(char16_t) * static_cast<std::size_t>(count));
        Length = count;
        Seal();
        return;
    }
    // The new buffer is made before the old one goes: the source may be a part of it, and a failed
    // allocation leaves the text as it was.
    UniString made;
    made.Allocate(count);
    std::memcpy(made.Buffer + 1, units, sizeof(char16_t) * static_cast<std::size_t>(count));
    *this = std::move(made);
}

// ---- concatenation and comparison

UniString UniString::operator+(const UniString& right) const {
    // An empty right side gives a plain copy without going through the append path.
    if (right.Length == 0) return *this;
    UniString result(*this);
    result += right;
    return result;
}

UniString& UniString::operator+=(const UniString& right) {
    if (right.Length == 0) return *this;
    Append(right.Buffer + 1, right.Length);
    return *this;
}

void UniString::Append(const char16_t* units, int count) {
    if (units == nullptr || count <= 0) return;
    // Written as Length > kMaxUnits - count so the check itself cannot overflow int; past the
    // limit the text stays unchanged.
    if (Length > kMaxUnits - count) throw std::bad_alloc();
    const int total = Length + count;
    if (Buffer != nullptr && total <= Capacity) {
        // memmove: the units may be a part of this very text.
        std::memmove(Buffer + 1 + Length, units, sizeof(char16_t) * static_cast<std::size_t>(count));
        Length = total;
        Seal();
        return;
    }
    // Room for half as much again, so that a text built by appends is copied O(log n) times; the
    // units are copied before the old buffer goes, as they may be a part of it.
    const int room = Length > kMaxUnits / 3 * 2 ? kMaxUnits : total + total / 2;
    UniString grown;
    grown.Allocate(total, room);
    if (Length > 0)
        std::memcpy(grown.Buffer + 1, Buffer + 1, sizeof(char16_t) * static_cast<std::size_t>(Length));
    std::memcpy(grown.Buffer + 1 + Length, units, sizeof(char16_t) * static_cast<std::size_t>(count));
    *this = std::move(grown);
}

void UniString::Append(char16_t unit) {
    // The unit is passed by address as a one-unit array, so U+0000 is appended like any other
    // unit.
    Append(&unit, 1);
}

bool UniString::operator==(const UniString& other) const noexcept {
    if (Length != other.Length) return false;
    // Two empty texts compare equal without touching their null buffers; otherwise the units are
    // compared bytewise, so equality means identical units.
    return Length == 0 || std::memcmp(Buffer + 1, other.Buffer + 1, sizeof(char16_t) * Length) == 0;
}

bool UniString::operator<(const UniString& other) const noexcept {
    // The empty text sorts before every non-empty one, and nothing sorts before it; after that the
    // first differing unit decides, e.g. "ab" < "b" because 0x61 < 0x62, and a shared prefix falls
    // back to length, so "ab" < "abc".
    if (other.Length == 0) return false;
    if (Length == 0) return true;
    int shorter = Length < other.Length ? Length : other.Length;
    for (int i = 1; i <= shorter; ++i) {
        if (Buffer[i] != other.Buffer[i]) return Buffer[i] < other.Buffer[i];
    }
    return Length < other.Length;
}

// ---- units

char16_t UniString::operator[](int index) const {
    if (Length == 0 || index < 0 || index > Length + 1) throw os::Exception();
    return Buffer[index];
}

char16_t& UniString::operator[](int index) {
    if (Length == 0 || index < 0 || index > Length + 1) throw os::Exception();
    return Buffer[index];
}

char16_t* UniString::NewWideArray() const {
    if (Length == 0) return nullptr;
    // Length + 1 units are copied starting at unit 1, so the buffer's own terminator ends the
    // array.
    char16_t* array = new char16_t[static_cast<std::size_t>(Length) + 1];
    std::memcpy(array, Buffer + 1, sizeof(char16_t) * (static_cast<std::size_t>(Length) + 1));
    return array;
}

os::WideString UniString::ToWideString() const {
    if (Length == 0) return os::WideString();
    // The wide string is given the explicit length rather than measuring up to a 0 unit.
    return os::WideString(Buffer + 1, static_cast<std::size_t>(Length));
}

// ---- parts, case and trimming

UniString UniString::SubString(int start, int count) const {
    if (Length == 0) return UniString();
    // On "hello": SubString(0, 2) starts at 1 and gives "he", SubString(2, 10) clips the count to
    // 4 and gives "ello", and SubString(6) gives the empty text.
    if (start < 1) start = 1;
    if (start > Length) return UniString();
    if (count < 0 || count > Length - start + 1) count = Length - start + 1;
    if (count <= 0) return UniString();
    return UniString(Buffer + start, count);
}

UniString UniString::UpperCase() const {
    // The mapping works on a copy with its own buffer, so this text never changes; only a..z
    // shift, by 32.
    UniString result(SubString(1, -1));
    for (int i = 1; i <= result.Length; ++i) {
        char16_t& u = result.Buffer[i];
        if (u >= u'a' && u <= u'z') u = static_cast<char16_t>(u - 32);
    }
    return result;
}

UniString UniString::LowerCase() const {
    UniString result(SubString(1, -1));
    for (int i = 1; i <= result.Length; ++i) {
        char16_t& u = result.Buffer[i];
        if (u >= u'A' && u <= u'Z') u = static_cast<char16_t>(u + 32);
    }
    return result;
}

UniString UniString::ProperCase() const {
    UniString result(SubString(1, -1));
    // Any non-whitespace unit ends a word start, so "1abc" stays "1abc" while "hELLO wORLD"
    // becomes "Hello World".
    bool wordStart = true;
    for (int i = 1; i <= result.Length; ++i) {
        char16_t& u = result.Buffer[i];
        if (IsWhitespace(u)) {
            wordStart = true;
            continue;
        }
        if (wordStart && u >= u'a' && u <= u'z') u = static_cast<char16_t>(u - 32);
        if (!wordStart && u >= u'A' && u <= u'Z') u = static_cast<char16_t>(u + 32);
        wordStart = false;
    }
    return result;
}

UniString UniString::Trim() const {
    // When every unit is whitespace, first runs to Length + 1, the count comes out 0 and SubString
    // gives the empty text.
    int first = 1;
    while (first <= Length && IsWhitespace(Buffer[first])) ++first;
    int last = Length;
    while (last >= first && IsWhitespace(Buffer[last])) --last;
    return SubString(first, last - first + 1);
}

UniString UniString::TrimLeft() const {
    int first = 1;
    while (first <= Length && IsWhitespace(Buffer[first])) ++first;
    return SubString(first, Length - first + 1);
}

UniString UniString::TrimRight() const {
    int last = Length;
    while (last >= 1 && IsWhitespace(Buffer[last])) --last;
    // A last of 0 means the text was all whitespace; SubString(1, 0) then gives the empty text.
    return SubString(1, last);
}

UniString UniString::Fill(char16_t ch, int count) {
    UniString result;
    // A 0 unit gives the empty text, just as a count of 0 or less does.
    if (ch == 0 || count <= 0) return result;
    result.Allocate(count);
    for (int i = 1; i <= count; ++i) result.Buffer[i] = ch;
    return result;
}

// ---- free functions

int WideTextLength(const char16_t* units, char16_t stop) noexcept {
    if (units == nullptr) return 0;
    int n = 0;
    while (units[n] != stop && units[n] != 0) ++n;
    return n;
}

int CharTextLength(const char* bytes, char stop) noexcept {
    if (bytes == nullptr) return 0;
    int n = 0;
    while (bytes[n] != stop && bytes[n] != 0) ++n;
    return n;
}
