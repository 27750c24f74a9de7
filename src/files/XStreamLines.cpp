// Line input and output of XStream: lines of 8-bit bytes, and lines of text in UTF-16 (either byte
// order), UTF-8 or a table charset, ended by CR, LF or CR LF.

#include <cstring>
#include <new>
#include <string>

#include "files/XStream.h"
#include "text/UniCharSet.h"

namespace {

constexpr std::uint16_t kCR = 0x0D;
constexpr std::uint16_t kLF = 0x0A;

// Line bytes are gathered and appended to the line in chunks of this many bytes.
constexpr int kChunkBytes = 64;
// The reader's working buffer: one chunk plus room for terminators.
constexpr int kReadLineBufferBytes = kChunkBytes + 4;

// How `lineEnd` treats the two line-end characters.
struct LineEndRule {
    bool lfEnds;          // a lone LF ends the line
    bool crEnds;          // a CR not followed by LF ends the line
    bool crlfEnds;        // CR LF ends the line, both consumed
    bool crEndsBeforeLf;  // a CR followed by LF ends the line at the CR; the LF begins the next line
};

LineEndRule RuleFor(int lineEnd) {
    switch (lineEnd) {
        case leCR:
            return {false, true, false, true};
        case leLF:
            return {true, false, true, false};
        case leCRLF:
            return {false, false, true, false};
        default:
            return {true, true, true, false};
    }
}

// The bytes of the line end of `lineEnd`, one byte per character or, when `wide`, two (high byte first).
int LineEndBytes(int lineEnd, bool wide, unsigned char* out) {
    std::uint16_t units[2];
    int count = 0;
    switch (lineEnd) {
        case leCR:
            units[count++] = kCR;
            break;
        case leLF:
            units[count++] = kLF;
            break;
        case leCRLF:
            units[count++] = kCR;
            units[count++] = kLF;
            break;
        default:
            break;
    }
    int length = 0;
    for (int i = 0; i < count; ++i) {
        if (wide) out[length++] = 0;
        out[length++] = static_cast<unsigned char>(units[i]);
    }
    return length;
}

// How many bytes at the end of `bytes` begin a UTF-8 sequence that is not complete yet; those are held
// back so that the next chunk decodes them together with the bytes that follow.
int IncompleteUtf8Tail(const unsigned char* bytes, int count) {
    for (int back = 1; back <= 3 && back <= count; ++back) {
        const unsigned char byte = bytes[count - back];
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        int needed = 1;
        if (byte >= 0xC2 && byte <= 0xDF) needed = 2;
        if (byte >= 0xE0 && byte <= 0xEF) needed = 3;
        if (byte >= 0xF0 && byte <= 0xF4) needed = 4;
        return needed > back ? back : 0;
    }
    return 0;
}

}  // namespace

bool XStream::ReadLineUnit(bool wide, bool littleEndian, bool peek, std::uint16_t* unit) {
    unsigned char bytes[2] = {0, 0};
    const int wanted = wide ? 2 : 1;
    const int got = peek ? PeekBytes(bytes, wanted) : ReadBytes(bytes, wanted);
    if (got != wanted) return false;
    if (!wide) {
        *unit = bytes[0];
    } else if (littleEndian) {
        *unit = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    } else {
        *unit = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    }
    return true;
}

template <typename Flush>
int XStream::ReadLineCore(int lineEnd, bool wide, bool littleEndian, bool stripLineEnd, Flush flush) {
    if (Position >= Size) {
        NoteText = UniString(u"No lines left to read");
        return 0;
    }
    if (!ReadLineBuffer) {
        ReadLineBuffer.reset(new (std::nothrow) unsigned char[kReadLineBufferBytes]);
        if (!ReadLineBuffer) {
            ErrorText = UniString(u"Read Line Buffer is NULL!");
            return 0;
        }
    }
    const LineEndRule rule = RuleFor(lineEnd);
    const int unitBytes = wide ? 2 : 1;
    unsigned char* gathered = ReadLineBuffer.get();
    int gatheredBytes = 0;
    int count = 0;
    auto put = [&](std::uint16_t unit) {
        if (wide) {
            const char16_t wideUnit = unit;
            std::memcpy(gathered + gatheredBytes, &wideUnit, 2);
        } else {
            gathered[gatheredBytes] = static_cast<unsigned char>(unit);
        }
        gatheredBytes += unitBytes;
        ++count;
        if (gatheredBytes == kChunkBytes) {
            flush(gathered, gatheredBytes, false);
            gatheredBytes = 0;
        }
    };

    std::uint16_t unit = 0;
    while (ErrorText.Length == 0 && Position < Size && ReadLineUnit(wide, littleEndian, false, &unit)) {
        if (unit == kLF) {
            if (rule.lfEnds) {
                if (!stripLineEnd) put(kLF);
                break;
            }
            put(kLF);
            continue;
        }
        if (unit != kCR) {
            put(unit);
            continue;
        }
        std::uint16_t next = 0;
        const bool lfFollows =
            Position < Size && ReadLineUnit(wide, littleEndian, true, &next) && next == kLF;
        if (ErrorText.Length > 0) break;
        if (lfFollows && rule.crlfEnds) {
            if (!ReadLineUnit(wide, littleEndian, false, &next)) break;
            if (!stripLineEnd) {
                put(kCR);
                put(kLF);
            }
            break;
        }
        if ((lfFollows && rule.crEndsBeforeLf) || (!lfFollows && rule.crEnds)) {
            if (!stripLineEnd) put(kCR);
            break;
        }
        // A CR that does not end the line is kept only along with the line ends.
        if (!stripLineEnd) put(kCR);
    }
    if (ErrorText.Length > 0) return 0;
    flush(gathered, gatheredBytes, true);
    return count;
}

int XStream::ReadLine(os::AnsiString* line, int lineEnd, bool stripLineEnd) {
    ClearMessages();
    if (line == nullptr) {
        ErrorText = UniString(u"Output Line is NULL!");
        return 0;
    }
    *line = os::AnsiString();
    std::string text;
    // Lines are text: a 0 byte ends the text of its chunk.
    auto flush = [&text](const unsigned char* bytes, int count, bool) {
        const void* zero = std::memchr(bytes, 0, static_cast<std::size_t>(count));
        if (zero != nullptr) count = static_cast<int>(static_cast<const unsigned char*>(zero) - bytes);
        text.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
    };
    const int result = ReadLineCore(lineEnd, false, false, stripLineEnd, flush);
    *line = os::AnsiString(std::move(text));
    return result;
}

int XStream::ReadLine(UniString* line, int lineEnd, int charset, bool littleEndian, bool stripLineEnd) {
    ClearMessages();
    if (line == nullptr) {
        ErrorText = UniString(u"Output Line is NULL!");
        return 0;
    }
    line->Clear();
    if (charset == ucsUTF16) {
        auto flush = [line](const unsigned char* bytes, int count, bool) {
            // Lines are text: a 0 unit ends the text of its chunk.
            char16_t units[kChunkBytes / 2];
            std::memcpy(units, bytes, static_cast<std::size_t>(count));
            int length = 0;
            while (length < count / 2 && units[length] != 0) ++length;
            if (length > 0) *line += UniString(units, length);
        };
        return ReadLineCore(lineEnd, true, littleEndian, stripLineEnd, flush);
    }

    const bool utf8 = charset == ucsUTF8 || charset == ucsUTF8Lenient;
    // UTF-8 bytes of a sequence that the end of the previous chunk cut, decoded with the next chunk.
    unsigned char pending[kChunkBytes + 4];
    int pendingBytes = 0;
    auto flush = [&](const unsigned char* bytes, int count, bool last) {
        std::memcpy(pending + pendingBytes, bytes, static_cast<std::size_t>(count));
        int total = pendingBytes + count;
        pendingBytes = 0;
        // Lines are text: a 0 byte ends the text of its chunk.
        const void* zero = std::memchr(pending, 0, static_cast<std::size_t>(total));
        const bool cut = zero != nullptr;
        if (cut) total = static_cast<int>(static_cast<const unsigned char*>(zero) - pending);
        int decoded = total;
        if (utf8 && !last && !cut) decoded -= IncompleteUtf8Tail(pending, total);
        if (decoded > 0) *line += UniString(reinterpret_cast<const char*>(pending), charset, decoded);
        pendingBytes = total - decoded;
        if (pendingBytes > 0)
            std::memmove(pending, pending + decoded, static_cast<std::size_t>(pendingBytes));
    };
    return ReadLineCore(lineEnd, false, littleEndian, stripLineEnd, flush);
}

int XStream::WriteLine(const os::AnsiString* line, int lineEnd) {
    ClearMessages();
    unsigned char ending[4];
    const int endingBytes = LineEndBytes(lineEnd, false, ending);
    int written = 0;
    if (line != nullptr && line->Length() > 0) {
        written = WriteBytes(line->c_str(), line->Length());
        // A failed write keeps its error: the line end is not written after it.
        if (ErrorText.Length > 0) return written;
    }
    if (endingBytes > 0) written += WriteBytes(ending, endingBytes);
    return written;
}

int XStream::WriteLine(const UniString* line, int lineEnd, int charset) {
    ClearMessages();
    const bool wide = charset == ucsUTF16;
    unsigned char ending[4];
    const int endingBytes = LineEndBytes(lineEnd, wide, ending);
    if (line == nullptr || line->Length <= 0) return endingBytes > 0 ? WriteBytes(ending, endingBytes) : 0;

    const std::int64_t perUnit = wide ? 2 : charset == ucsUTF8 ? 3 : 1;
    const std::int64_t room = perUnit * line->Length + endingBytes;
    if (!WriteLineBuffer || WriteLineCapacity < room) {
        unsigned char* grown = nullptr;
        if (room <= INT32_MAX - 2)
            grown = new (std::nothrow) unsigned char[static_cast<std::size_t>(room + 2)];
        if (grown == nullptr) {
            ErrorText = UniString(u"Could not allocate memory for Writing Lines to the Stream.");
            return 0;
        }
        WriteLineBuffer.reset(grown);
        WriteLineCapacity = static_cast<std::int32_t>(room);
    }
    unsigned char* out = WriteLineBuffer.get();
    int length = 0;
    if (wide) {
        for (int i = 1; i <= line->Length; ++i) {
            const char16_t unit = line->Buffer[i];
            out[length++] = static_cast<unsigned char>(unit >> 8);
            out[length++] = static_cast<unsigned char>(unit & 0xFF);
        }
    } else {
        // The room left for the text before the line end. UTF-8 writes below the size it is given, so
        // it is given one more: a line of three-byte characters then fits even without a line end.
        const int textRoom = WriteLineCapacity - endingBytes;
        length = line->ToCharBuffer(reinterpret_cast<char*>(out),
                                    charset == ucsUTF8 ? textRoom + 1 : textRoom, charset);
    }
    std::memcpy(out + length, ending, static_cast<std::size_t>(endingBytes));
    length += endingBytes;
    return length > 0 ? WriteBytes(out, length) : 0;
}
