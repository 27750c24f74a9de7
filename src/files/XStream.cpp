/*
 * Implements the base stream that concrete streams derive from: it holds Size, Position and the
 * two message texts, turns seek origins into a Position clamped to the content, and answers each
 * content operation it does not perform with an error naming the function that was not overridden.
 * Each operation here apart from GetErrorText clears both messages first, so afterwards the texts
 * describe only that call.
 */
#include "files/XStream.h"

#include <algorithm>
#include <cstdlib>

XStream::XStream() = default;

XStream::~XStream() = default;

void XStream::ClearMessages() {
    ErrorText.Clear();
    NoteText.Clear();
}

UniString XStream::GetErrorText() const {
    return ErrorText;
}

// The base version ignores origin and only records the new size, clamped at 0; no storage changes.
bool XStream::SetSize(int newSize, int /*origin*/) {
    ClearMessages();
    if (newSize < 0) newSize = 0;
    if (newSize != Size) {
        Size = newSize;
        if (Position > Size) Position = Size;
    }
    return true;
}

// Example with Size 100 and Position 40: origin 0 with 500 gives 100; origin 1 with 30 or -30
// gives 70; origin 2 with -60 gives 0. An unknown origin returns false and leaves target unset.
bool XStream::SeekTarget(int offset, int origin, std::int32_t* target) const {
    std::int64_t at;
    switch (origin) {
        case 0:
            at = offset;
            break;
        case 1: {
            const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(offset));
            at = magnitude < Size ? Size - magnitude : 0;
            break;
        }
        case 2:
            at = static_cast<std::int64_t>(Position) + offset;
            break;
        default:
            return false;
    }
    *target = static_cast<std::int32_t>(std::clamp<std::int64_t>(at, 0, Size));
    return true;
}

bool XStream::Seek(int offset, int origin) {
    ClearMessages();
    std::int32_t target;
    // An unknown origin leaves Position where it was and still returns true.
    if (SeekTarget(offset, origin, &target)) Position = target;
    return true;
}

// Each default operation sets its error text and returns its type's failure value (0, -1 or
// false), so a caller sees a failed call.
int XStream::ReadBytes(void* /*buffer*/, int /*count*/) {
    ClearMessages();
    ErrorText = UniString(u"ReadBytes() Base Function is not overridden!");
    return 0;
}

int XStream::PeekBytes(void* /*buffer*/, int /*count*/) {
    ClearMessages();
    ErrorText = UniString(u"PeekBytes() Base Function is not overridden!");
    return 0;
}

int XStream::WriteBytes(const void* /*buffer*/, int /*count*/) {
    ClearMessages();
    ErrorText = UniString(u"WriteBytes() Base Function is not overridden!");
    return 0;
}

int XStream::Find(const void* /*pattern*/, int /*length*/, bool /*anyByte*/, int /*start*/,
                  int /*occurrence*/) {
    ClearMessages();
    ErrorText = UniString(u"Find() Base Function is not overridden!");
    return -1;
}

int XStream::Insert(const void* /*data*/, int /*length*/, int /*offset*/, int /*replaceCount*/) {
    ClearMessages();
    ErrorText = UniString(u"Insert() Base Function is not overridden!");
    return 0;
}

bool XStream::Match(const void* /*data*/, int /*length*/) {
    ClearMessages();
    ErrorText = UniString(u"Match() Base Function is not overridden!");
    return false;
}

int XStream::Remove(int /*offset*/, int /*count*/) {
    ClearMessages();
    ErrorText = UniString(u"Remove() Base Function is not overridden!");
    return 0;
}

void XStream::Replace(const void* /*find*/, int /*findLength*/, const void* /*with*/, int /*withLength*/) {
    ClearMessages();
    ErrorText = UniString(u"Replace() Base Function is not overridden!");
}
