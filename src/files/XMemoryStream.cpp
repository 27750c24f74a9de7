/*
 * Keeps a stream's bytes in one heap block that Grow replaces with a larger copy whenever an
 * operation needs more room, rounding every capacity up to whole blocks through RoundUp. Size
 * counts the bytes of content, and Position, kept between 0 and Size, marks where ReadBytes,
 * PeekBytes and WriteBytes work. Remove, Replace and SetSize pull Position back to Size when the
 * content shrinks under it, and Insert moves it past the inserted bytes. Each step that can fail,
 * such as an allocation, runs before the content is touched, so a failed call leaves Size,
 * Position and the bytes as they were. Sums that could pass 32 bits are computed in 64 bits and
 * refused when RoundUp cannot fit them.
 */
#include "files/XMemoryStream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Returns the magnitude in 64 bits, so INT_MIN, whose negation does not fit in an int, gives
// 2,147,483,648 instead of overflowing.
std::int64_t Magnitude(int value) {
    return value < 0 ? -static_cast<std::int64_t>(value) : value;
}

}  // namespace

// When Grow fails the stream stays empty and unbuffered, and no message is left. Zeroing before
// Size is set keeps every byte of the content defined.
XMemoryStream::XMemoryStream(int initialSize) {
    if (initialSize > 0 && Grow(initialSize)) {
        std::memset(Buffer, 0, static_cast<std::size_t>(initialSize));
        Size = initialSize;
    }
}

XMemoryStream::~XMemoryStream() {
    delete[] Buffer;
}

// Example: n 1,025 gives (1,025 + 1,023) / 1,024 * 1,024 = 2,048, and n 1,024 stays 1,024. The sum
// is done in 64 bits, so a request near INT32_MAX rounds without overflow and is then refused with
// -1.
std::int32_t XMemoryStream::RoundUp(std::int64_t n) {
    if (n <= 0) return 0;
    const std::int64_t rounded = (n + BlockSize - 1) / BlockSize * BlockSize;
    return rounded > INT32_MAX ? -1 : static_cast<std::int32_t>(rounded);
}

// Only the Size bytes of content are copied; bytes past Size in the new block are left as they
// come until SetSize zeroes them or a write fills them. A capacity of 0 or -1 from RoundUp fails
// before anything is allocated, so Buffer, Capacity and Size keep their values.
bool XMemoryStream::Grow(std::int64_t bytes, unsigned char** keepOld) {
    const std::int32_t capacity = RoundUp(bytes);
    if (capacity <= 0) return false;
    auto* grown = new (std::nothrow) unsigned char[static_cast<std::size_t>(capacity)];
    if (grown == nullptr) return false;
    if (Buffer != nullptr && Size > 0) std::memcpy(grown, Buffer, static_cast<std::size_t>(Size));
    // WriteBytes takes the old block this way because its source bytes may lie in it; it frees the
    // block after its copy.
    if (keepOld != nullptr) {
        *keepOld = Buffer;
    } else {
        delete[] Buffer;
    }
    Buffer = grown;
    Capacity = capacity;
    return true;
}

bool XMemoryStream::SetSize(int newSize, int origin) {
    ClearMessages();
    std::int64_t requested;
    // Example with Size 100 and Position 10: origin 0 with 40 asks for 40; origin 1 with 30 or -30
    // asks for 70, and with 150 for 0; origin 2 with -20 asks for -10, which empties the content.
    switch (origin) {
        case 0:
            requested = newSize;
            break;
        case 1:
            requested = Magnitude(newSize) < Size ? Size - Magnitude(newSize) : 0;
            break;
        case 2:
            requested = static_cast<std::int64_t>(Position) + newSize;
            break;
        default:
            // An unknown origin is not an error: true, with the content unchanged.
            return true;
    }
    if (requested == Size) {
        NoteText = UniString(u"New Size equals Old Size");
        return true;
    }
    if (requested <= 0) {
        Size = 0;
    } else {
        // Growing happens before Size changes, so a failed Grow leaves the content as it was; a
        // size past INT32_MAX fails here because RoundUp returns -1.
        if (requested >= Capacity && !Grow(requested)) {
            ErrorText = UniString(u"Could not resize Memory Stream.");
            return false;
        }
        // Bytes gained read as 0, never as what an earlier, longer content left behind.
        if (requested > Size) std::memset(Buffer + Size, 0, static_cast<std::size_t>(requested - Size));
        Size = static_cast<std::int32_t>(requested);
    }
    // CopyOut and WriteBytes compute from Position on the understanding that it never exceeds
    // Size.
    if (Position > Size) Position = Size;
    return true;
}

int XMemoryStream::ReadBytes(void* buffer, int count) {
    const int copied = CopyOut(buffer, count);
    Position += copied;
    return copied;
}

int XMemoryStream::PeekBytes(void* buffer, int count) {
    return CopyOut(buffer, count);
}

int XMemoryStream::CopyOut(void* buffer, int count) {
    ClearMessages();
    if (buffer == nullptr) {
        ErrorText = UniString(u"Output Buffer is NULL!");
        return 0;
    }
    if (count <= 0) {
        NoteText = UniString(u"Nothing to Read");
        return 0;
    }
    if (Buffer == nullptr) {
        NoteText = UniString(u"No Buffer to Read");
        return 0;
    }
    // Example: Size 10, Position 7, count 5 copies 3 bytes. At the end, available is 0 and the
    // call returns 0 without a note.
    const int available = Size - Position;
    const int copied = count < available ? count : available;
    if (copied <= 0) return 0;
    std::memcpy(buffer, Buffer + Position, static_cast<std::size_t>(copied));
    return copied;
}

int XMemoryStream::WriteBytes(const void* buffer, int count) {
    ClearMessages();
    if (buffer == nullptr) {
        ErrorText = UniString(u"Input Buffer is NULL!");
        return 0;
    }
    if (count <= 0) {
        NoteText = UniString(u"Nothing to Write");
        return 0;
    }
    // Position near INT32_MAX plus count would overflow an int; in 64 bits the sum reaches Grow,
    // which refuses it.
    const std::int64_t end = static_cast<std::int64_t>(Position) + count;
    // The old buffer outlives the copy: the bytes written may come from it.
    unsigned char* old = nullptr;
    if (end > Capacity && !Grow(end, &old)) {
        ErrorText = UniString(u"Could not resize Memory Stream.");
        return 0;
    }
    // Without growth the source may overlap the destination inside Buffer, which memmove allows.
    // After growth a source in the old block is still readable there.
    std::memmove(Buffer + Position, buffer, static_cast<std::size_t>(count));
    delete[] old;
    Position = static_cast<std::int32_t>(end);
    // Writing inside the content overwrites it; only bytes past Size extend it, and since Position
    // never exceeds Size, no unwritten gap is left.
    if (Position > Size) Size = Position;
    return count;
}

void XMemoryStream::Reserve(int bytes) {
    if (bytes < Capacity || bytes <= 0) return;
    if (!Grow(bytes)) ErrorText = UniString(u"Could not Reserve more memory for Memory Stream.");
}

int XMemoryStream::Find(const void* pattern, int length, bool anyByte, int start, int occurrence) {
    ClearMessages();
    if (pattern == nullptr || length <= 0) {
        ErrorText = UniString(u"Find Buffer is NULL or has Zero Length!");
        return -1;
    }
    if (Buffer == nullptr || Size <= 0) {
        NoteText = UniString(u"No Buffer to Search");
        return -1;
    }
    if (start < 0) start = 0;
    if (start >= Size) start = Size - 1;
    if (occurrence == 0) {
        NoteText = UniString(u"Occurrence 0 does not exist");
        return -1;
    }
    const auto* bytes = static_cast<const unsigned char*>(pattern);
    // A positive occurrence walks forward from start and a negative one backward, returning the
    // offset of the match counted at |occurrence|. Example: content "abcabc", pattern "bc", start
    // 5, occurrence -1 clamps start to 4 and returns 4; occurrence -2 returns 1.
    const int step = occurrence > 0 ? 1 : -1;
    std::int64_t remaining = Magnitude(occurrence);
    // With anyByte one content byte matches when it equals any byte of the pattern, so the pattern
    // acts as a set.
    if (anyByte) {
        for (int at = start; at >= 0 && at < Size; at += step) {
            if (std::memchr(bytes, Buffer[at], static_cast<std::size_t>(length)) != nullptr &&
                --remaining == 0)
                return at;
        }
        return -1;
    }
    if (length > Size) {
        NoteText = UniString(u"Length of Find was greater than Length of Bytes");
        return -1;
    }
    const int last = Size - length;
    // Clamping start to the last offset where the whole pattern fits keeps memcmp inside the
    // content.
    if (start > last) start = last;
    for (int at = start; at >= 0 && at <= last; at += step) {
        if (std::memcmp(Buffer + at, bytes, static_cast<std::size_t>(length)) == 0 && --remaining == 0)
            return at;
    }
    return -1;
}

int XMemoryStream::Insert(const void* data, int length, int offset, int replaceCount) {
    ClearMessages();
    if (data == nullptr || length <= 0) {
        ErrorText = UniString(u"Data Buffer is NULL or has Zero Length!");
        return 0;
    }
    if (offset == -1 || offset > Size) offset = Size;
    if (offset < 0) offset = 0;
    // The replaced bytes lie inside the content.
    if (replaceCount < 0) replaceCount = 0;
    if (replaceCount > Size - offset) replaceCount = Size - offset;
    // Example: Size 10 and 3 bytes at offset 4 replacing 1 give 10 + 3 - 1 = 12; the 5 bytes 5..9
    // move to 7..11 and the data fills 4..6.
    const std::int64_t newSize = static_cast<std::int64_t>(Size) + length - replaceCount;
    // Bytes taken from this stream's own buffer are copied first: growing and moving change it.
    const auto* source = static_cast<const unsigned char*>(data);
    std::unique_ptr<unsigned char[]> ownCopy;
    const auto at = reinterpret_cast<std::uintptr_t>(source);
    const auto base = reinterpret_cast<std::uintptr_t>(Buffer);
    // The test covers an overlap with the whole block, including bytes past Size, since Grow frees
    // that block and the tail move overwrites it.
    if (Buffer != nullptr && at + static_cast<std::uintptr_t>(length) > base && at < base + Capacity) {
        ownCopy.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(length)]);
        if (!ownCopy) {
            ErrorText =
                UniString(u"Could not allocate memory for buffer to move existing data out of the way.");
            return 0;
        }
        std::memcpy(ownCopy.get(), source, static_cast<std::size_t>(length));
        source = ownCopy.get();
    }
    if (newSize > Capacity && !Grow(newSize)) {
        ErrorText = UniString(u"Could not resize Memory Stream.");
        return 0;
    }
    const int tail = Size - offset - replaceCount;
    // No move is needed when the inserted length equals the replaced count: the tail already sits
    // where it belongs. The tail goes through a temporary copy because its old and new places can
    // overlap, which memcpy does not allow.
    if (tail > 0 && length != replaceCount) {
        auto* moved = new (std::nothrow) unsigned char[static_cast<std::size_t>(tail)];
        if (moved == nullptr) {
            ErrorText =
                UniString(u"Could not allocate memory for buffer to move existing data out of the way.");
            return 0;
        }
        std::memcpy(moved, Buffer + offset + replaceCount, static_cast<std::size_t>(tail));
        std::memcpy(Buffer + offset + length, moved, static_cast<std::size_t>(tail));
        delete[] moved;
    }
    std::memcpy(Buffer + offset, source, static_cast<std::size_t>(length));
    Size = static_cast<std::int32_t>(newSize);
    Position = offset + length;
    return length;
}

bool XMemoryStream::Match(const void* data, int length) {
    ClearMessages();
    // Sizes are compared first, so an empty content matches a length of 0 even when data is null.
    if (length != Size) {
        ErrorText = UniString(u"Match Buffer Length does not match.");
        return false;
    }
    if (length == 0) return true;
    if (data == nullptr) {
        ErrorText = UniString(u"Match Buffer is NULL or has Zero Length!");
        return false;
    }
    if (Buffer == nullptr) {
        NoteText = UniString(u"No Buffer to Match");
        return false;
    }
    return std::memcmp(Buffer, data, static_cast<std::size_t>(length)) == 0;
}

int XMemoryStream::Remove(int offset, int count) {
    ClearMessages();
    if (count == 0) {
        NoteText = UniString(u"Remove Length was Zero");
        return 0;
    }
    if (Buffer == nullptr) {
        NoteText = UniString(u"Buffer is empty");
        return 0;
    }
    if (Size <= 0) return 0;
    // A positive count removes forward from offset; a negative one removes |count| bytes ending at
    // offset, inclusive. Example: Size 10, offset 5, count -3 gives end 6 and first 3, so bytes
    // 3..5 go, bytes 6..9 move down to 3, and Size becomes 7.
    std::int64_t first;
    std::int64_t end;  // one past the last byte removed
    if (count > 0) {
        if (offset < 0) offset = 0;
        if (offset >= Size) return 0;
        first = offset;
        end = static_cast<std::int64_t>(offset) + count;
        if (end >= Size) {
            // The range runs to or past the end: cut the content at `offset`.
            const int cut = Size - offset;
            // Nothing follows the range, so no bytes move and no allocation is needed; e.g. Size
            // 10, offset 7, count 5 returns 3.
            Size = offset;
            if (Position > Size) Position = Size;
            return cut;
        }
    } else {
        if (offset < 0) return 0;
        if (offset >= Size) offset = Size - 1;
        end = static_cast<std::int64_t>(offset) + 1;
        // Clamping at 0 lets a count larger than offset + 1 remove everything from the start up to
        // offset.
        first = std::max<std::int64_t>(0, end + count);
    }
    const int removed = static_cast<int>(end - first);
    const int tail = Size - static_cast<int>(end);
    // The tail goes out and back through a temporary block because its source and destination
    // ranges overlap.
    if (tail > 0) {
        auto* moved = new (std::nothrow) unsigned char[static_cast<std::size_t>(tail)];
        if (moved == nullptr) {
            ErrorText = UniString(u"Could not allocate memory for buffer to move existing data up.");
            return 0;
        }
        std::memcpy(moved, Buffer + end, static_cast<std::size_t>(tail));
        std::memcpy(Buffer + first, moved, static_cast<std::size_t>(tail));
        delete[] moved;
    }
    Size -= removed;
    if (Position > Size) Position = Size;
    return removed;
}

void XMemoryStream::Replace(const void* find, int findLength, const void* with, int withLength) {
    ClearMessages();
    if (find == nullptr || findLength <= 0) {
        ErrorText = UniString(u"Find Buffer is NULL or has Zero Length!");
        return;
    }
    if (Buffer == nullptr || Size <= 0) {
        NoteText = UniString(u"No Buffer to Search");
        return;
    }
    if (with == nullptr || withLength < 0) withLength = 0;
    const auto* pattern = static_cast<const unsigned char*>(find);
    const auto* replacement = static_cast<const unsigned char*>(with);

    // Count the occurrences first so that the new content is built in one block of the right size.
    std::int64_t occurrences = 0;
    // Matches are counted left to right without overlap, the same way the copy loop takes them, so
    // newSize is exact. Example: content "aaaa", find "aa", with "b": 2 occurrences, newSize 4 + 2
    // * (1 - 2) = 2, giving "bb".
    for (int at = 0; at + findLength <= Size;) {
        if (std::memcmp(Buffer + at, pattern, static_cast<std::size_t>(findLength)) == 0) {
            ++occurrences;
            at += findLength;
        } else {
            ++at;
        }
    }
    if (occurrences == 0) return;
    const std::int64_t newSize = Size + occurrences * (static_cast<std::int64_t>(withLength) - findLength);
    // The buffer only ever grows.
    const std::int32_t capacity = RoundUp(std::max<std::int64_t>(newSize, Capacity));
    unsigned char* rebuilt = nullptr;
    // A newSize of 0 can only mean every byte belongs to a match and withLength is 0, so the copy
    // loop writes nothing and no block is needed.
    if (newSize > 0) {
        // A capacity of -1 from RoundUp leaves rebuilt null, and the call fails with the
        // allocation error before anything changes.
        if (capacity > 0) rebuilt = new (std::nothrow) unsigned char[static_cast<std::size_t>(capacity)];
        if (rebuilt == nullptr) {
            ErrorText = UniString(u"Could not allocate memory for moving data as it's replaced.");
            return;
        }
    }
    std::int64_t written = 0;
    // Unmatched bytes are copied one at a time; the last findLength - 1 bytes can never start a
    // match and are always copied.
    for (int at = 0; at < Size;) {
        if (at + findLength <= Size &&
            std::memcmp(Buffer + at, pattern, static_cast<std::size_t>(findLength)) == 0) {
            if (withLength > 0)
                std::memcpy(rebuilt + written, replacement, static_cast<std::size_t>(withLength));
            written += withLength;
            at += findLength;
        } else {
            rebuilt[written++] = Buffer[at++];
        }
    }
    if (rebuilt == nullptr) {
        // Every byte was replaced by nothing: keep the buffer, empty the content.
        Size = 0;
    } else {
        delete[] Buffer;
        Buffer = rebuilt;
        Capacity = capacity;
        Size = static_cast<std::int32_t>(newSize);
    }
    if (Position > Size) Position = Size;
}
