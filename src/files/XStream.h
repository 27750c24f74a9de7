#pragma once

#include <cstdint>
#include <memory>

#include "os/AnsiString.h"
#include "text/UniString.h"
#include "text/enumLineEnd.h"

// The abstract byte stream of the file layer: a size, a position, an error text and a note text, the
// byte operations that concrete streams override, and line input and output on top of them.
//
// Every operation empties ErrorText and NoteText when it starts. A failure leaves its text in ErrorText
// and returns 0, -1 or false; a harmless condition (such as the end of the data) leaves a note in
// NoteText. Nothing is thrown. A stream has no lock: one thread at a time may use a given stream.
class XStream {
public:
    // The number of bytes in the stream.
    std::int32_t Size = 0;
    // The offset of the next byte to read or write, from 0 to Size.
    std::int32_t Position = 0;
    // The error of the last operation; empty means success.
    UniString ErrorText;
    // A notice of the last operation that is not an error (such as "No lines left to read").
    UniString NoteText;

    // Size 0, Position 0, both texts empty, no line buffers.
    XStream();
    XStream(const XStream&) = delete;
    XStream& operator=(const XStream&) = delete;
    // Frees the line buffers.
    virtual ~XStream();

    // Base version: only `newSize` counts; a negative size counts as 0. Size becomes it and a Position
    // beyond the new end moves to the end. Returns true.
    virtual bool SetSize(int newSize, int origin);
    // Moves Position. Origin 0: to `offset`; 1: back from the end by the magnitude of `offset`; 2: by
    // `offset` from Position; any other origin changes nothing. The result is clamped to 0 .. Size.
    // Returns true.
    virtual bool Seek(int offset, int origin);
    // Reads up to `count` bytes at Position into `buffer` and moves past them; returns the number read.
    // Base version: error "ReadBytes() Base Function is not overridden!", returns 0.
    virtual int ReadBytes(void* buffer, int count);
    // As ReadBytes, without moving. Base: error "PeekBytes() Base Function is not overridden!", returns 0.
    virtual int PeekBytes(void* buffer, int count);
    // Writes `count` bytes at Position, moves past them and grows Size when needed; returns the number
    // written. Base: error "WriteBytes() Base Function is not overridden!", returns 0.
    virtual int WriteBytes(const void* buffer, int count);
    // Offset of the |occurrence|-th match of `pattern` scanning from `start` (forwards for a positive
    // occurrence, backwards for a negative one); with `anyByte` any single byte of the pattern matches.
    // -1 when there is none. Base: error "Find() Base Function is not overridden!", returns -1.
    virtual int Find(const void* pattern, int length, bool anyByte, int start, int occurrence);
    // Puts `length` bytes at `offset` in place of the `replaceCount` bytes there; returns `length`.
    // Base: error "Insert() Base Function is not overridden!", returns 0.
    virtual int Insert(const void* data, int length, int offset, int replaceCount);
    // Whether the whole content equals the `length` bytes of `data`.
    // Base: error "Match() Base Function is not overridden!", returns false.
    virtual bool Match(const void* data, int length);
    // Removes `count` bytes at `offset` (a negative count: the bytes ending at `offset`); returns the
    // number removed. Base: error "Remove() Base Function is not overridden!", returns 0.
    virtual int Remove(int offset, int count);
    // Replaces every occurrence of the `find` bytes by the `with` bytes; the outcome is in ErrorText and
    // NoteText. Base: error "Replace() Base Function is not overridden!".
    virtual void Replace(const void* find, int findLength, const void* with, int withLength);

    // Reads one line of bytes from Position into `line`. `lineEnd` (an enumLineEnd number) says what ends
    // a line: leNone (or any unknown number) any of CR, LF and CR LF; leCR a CR; leLF an LF or CR LF;
    // leCRLF only CR LF. With `stripLineEnd` the line-end bytes, and any CR that turns out not to end the
    // line, are left out. Returns the number of bytes put into the line; 0 with the note "No lines left
    // to read" at the end of the data. Errors: "Output Line is NULL!", "Read Line Buffer is NULL!", or
    // that of a failed read (the line read so far is kept, the result is 0).
    int ReadLine(os::AnsiString* line, int lineEnd, bool stripLineEnd);
    // As above, decoding the line from `charset` (an enumUniCharSet number). For UTF-16 the stream is read
    // in units of two bytes, low byte first when `littleEndian`, and the result counts units; otherwise
    // it counts bytes. A line decodes as if its bytes were decoded in one piece.
    int ReadLine(UniString* line, int lineEnd, int charset, bool littleEndian, bool stripLineEnd);
    // Writes the bytes of `line` (null or empty: none) and the line end of `lineEnd` (CR, LF, CR LF, or
    // nothing for leNone and unknown numbers). Returns the number of bytes written.
    int WriteLine(const os::AnsiString* line, int lineEnd);
    // Writes `line` encoded in `charset` followed by the line end, with one WriteBytes call. UTF-16 is
    // written high byte first, line end included (00 0D 00 0A). A charset that cannot be encoded writes
    // only the line end. Returns the number of bytes written. Error: "Could not allocate memory for
    // Writing Lines to the Stream.".
    int WriteLine(const UniString* line, int lineEnd, int charset);

    // A copy of ErrorText: empty when the last operation succeeded. Changes nothing.
    UniString GetErrorText() const;

protected:
    // Empties ErrorText and NoteText, as every operation does first.
    void ClearMessages();
    // Where Seek moves to: `offset` from the start (origin 0), back from the end (1, its magnitude) or
    // from the current position (2), kept within 0 .. Size. False for any other origin, which leaves the
    // position where it is.
    bool SeekTarget(int offset, int origin, std::int32_t* target) const;

private:
    // One unit of line input: a byte, or a UTF-16 unit when `wide`.
    bool ReadLineUnit(bool wide, bool littleEndian, bool peek, std::uint16_t* unit);
    // The shared loop of both ReadLine forms; `flush` receives each gathered chunk.
    template <typename Flush>
    int ReadLineCore(int lineEnd, bool wide, bool littleEndian, bool stripLineEnd, Flush flush);

    // Working buffer of the line reader, made on first use.
    std::unique_ptr<unsigned char[]> ReadLineBuffer;
    // Working buffer of the line writer; only grows.
    std::unique_ptr<unsigned char[]> WriteLineBuffer;
    // Usable size of WriteLineBuffer in bytes.
    std::int32_t WriteLineCapacity = 0;
};
