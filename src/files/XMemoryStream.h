#pragma once

#include <cstdint>

#include "files/XStream.h"

// The byte stream over a growable block of memory, whose capacity grows in whole blocks of 1,024 bytes.
// Besides reading and writing it searches and edits its content (Find, Insert, Match, Remove, Replace).
// Offsets and counts outside the content are clamped to it: no operation reads or writes outside the
// content, and every byte inside the content has been written or set to 0. Failures leave their text in
// ErrorText (errors) or NoteText (harmless conditions) and keep the content as it was; nothing is thrown.
// No lock: one thread at a time may use a given stream.
class XMemoryStream : public XStream {
public:
    // The size of one block of capacity.
    static constexpr std::int32_t BlockSize = 1024;

    // A stream with no buffer; with `initialSize` above 0, a buffer holding that many 0 bytes and Size
    // `initialSize`.
    explicit XMemoryStream(int initialSize = 0);
    // Frees the buffer.
    ~XMemoryStream() override;

    // 0 for n of 0 or less, otherwise the smallest multiple of 1,024 that is at least n; -1 when that
    // multiple does not fit in 32 bits.
    static std::int32_t RoundUp(std::int64_t n);

    // Origin 0: `newSize`; 1: Size less the magnitude of `newSize` (not below 0); 2: Position + `newSize`;
    // another origin changes nothing. Bytes gained are 0. Note "New Size equals Old Size"; error "Could
    // not resize Memory Stream.".
    bool SetSize(int newSize, int origin) override;
    // Copies up to `count` bytes from Position. Error "Output Buffer is NULL!"; notes "Nothing to Read",
    // "No Buffer to Read".
    int ReadBytes(void* buffer, int count) override;
    // As ReadBytes, without moving Position.
    int PeekBytes(void* buffer, int count) override;
    // Error "Input Buffer is NULL!", "Could not resize Memory Stream."; note "Nothing to Write".
    int WriteBytes(const void* buffer, int count) override;
    // Error "Find Buffer is NULL or has Zero Length!"; notes "No Buffer to Search", "Occurrence 0 does
    // not exist", "Length of Find was greater than Length of Bytes". Position does not change.
    int Find(const void* pattern, int length, bool anyByte, int start, int occurrence) override;
    // An offset of -1 or beyond Size means the end; the replaced range is clamped to the content.
    // Position moves past the inserted bytes. Errors "Data Buffer is NULL or has Zero Length!", "Could not
    // resize Memory Stream.", "Could not allocate memory for buffer to move existing data out of the way.".
    int Insert(const void* data, int length, int offset, int replaceCount) override;
    // Errors "Match Buffer Length does not match.", "Match Buffer is NULL or has Zero Length!"; note
    // "No Buffer to Match".
    bool Match(const void* data, int length) override;
    // Notes "Remove Length was Zero", "Buffer is empty"; error "Could not allocate memory for buffer to
    // move existing data up.".
    int Remove(int offset, int count) override;
    // Replaces every occurrence of `find`, scanning from the start; replaced bytes are not scanned again.
    // Error "Find Buffer is NULL or has Zero Length!", "Could not allocate memory for moving data as it's
    // replaced."; note "No Buffer to Search".
    void Replace(const void* find, int findLength, const void* with, int withLength) override;

    // Makes the capacity at least `bytes`. Error "Could not Reserve more memory for Memory Stream.".
    void Reserve(int bytes);

    // The bytes of the content (Size of them); null while nothing has been allocated.
    const unsigned char* GetBuffer() const { return Buffer; }
    // The size of the buffer in bytes: 0 or a multiple of 1,024.
    std::int32_t GetCapacity() const { return Capacity; }

private:
    // Grows the buffer to hold `bytes` bytes, keeping the content; false (nothing changed) on failure.
    // With `keepOld` the old buffer is handed to the caller to free instead of being freed.
    bool Grow(std::int64_t bytes, unsigned char** keepOld = nullptr);
    // The copy shared by ReadBytes and PeekBytes; does not move Position.
    int CopyOut(void* buffer, int count);

    unsigned char* Buffer = nullptr;
    std::int32_t Capacity = 0;
};
