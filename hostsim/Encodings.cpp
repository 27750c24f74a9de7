/*
 * Converts between UTF-16 units and the byte encodings named by host encoding numbers, through
 * iconv. A fixed table maps each number to an iconv name, and numbers not in it are refused. Each
 * thread caches one converter per number and direction and resets it before each reuse. Encoding
 * puts one '?' in place of each character it cannot hold and stops quietly when the buffer is
 * full. Decoding puts U+FFFD in place of each bad byte and goes on.
 */
#include "hostsim/Encodings.h"

#include <iconv.h>
#include <cerrno>
#include <map>
#include <vector>

namespace hostsim {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "UTF-16 units are handed to iconv as UTF-16LE");

struct EncodingRow {
    int32_t number;
    const char* name;
};

// Numbers 0 and 1 both map to UTF-8. Any other number missing from the table makes EncodingName
// return null.
constexpr EncodingRow kEncodings[] = {
    {0, "UTF-8"},   {1, "UTF-8"},        {3, "CP1252"},  {5, "ISO-8859-1"},  {7, "CP932"},
    {9, "CP949"},   {12, "CP950"},       {14, "CP936"},  {16, "CP1251"},     {17, "ISO-8859-5"},
    {19, "CP1250"}, {20, "ISO-8859-2"},  {22, "CP1254"}, {23, "ISO-8859-3"}, {24, "ISO-8859-9"},
    {25, "CP1257"}, {26, "ISO-8859-4"},  {28, "CP1256"}, {29, "ISO-8859-6"}, {31, "CP1253"},
    {34, "CP1255"}, {36, "ISO-8859-15"},
};

// The calling thread's converters, opened on first use and closed when the thread ends.
class Converters {
public:
    ~Converters() {
        for (auto& [key, cd] : open_) iconv_close(cd);
    }
    // The key pairs the number with the direction. A failed open is not stored, so a later call
    // tries it again. Resetting a reused converter matters because an earlier conversion may have
    // left it inside a shift state.
    iconv_t Get(int32_t encoding, bool toUnits) {
        auto key = std::make_pair(encoding, toUnits);
        auto it = open_.find(key);
        if (it != open_.end()) {
            iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
            return it->second;
        }
        const char* name = EncodingName(encoding);
        if (!name) return reinterpret_cast<iconv_t>(-1);
        iconv_t cd = toUnits ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
        if (cd != reinterpret_cast<iconv_t>(-1)) open_[key] = cd;
        return cd;
    }

private:
    std::map<std::pair<int32_t, bool>, iconv_t> open_;
};

// iconv descriptors carry conversion state, so each thread gets its own set instead of sharing
// one.
thread_local Converters tConverters;

}  // namespace

const char* EncodingName(int32_t encoding) {
    for (const auto& row : kEncodings)
        if (row.number == encoding) return row.name;
    return nullptr;
}

// Returns false only when no converter opens. A bufferSize of 0 succeeds without writing anything,
// not even the terminating zero. Otherwise one byte is kept for the zero, and output that does not
// fit is dropped while the call still returns true. written excludes the zero.
bool EncodeUnits(const char16_t* units, size_t count, int32_t encoding, char* buffer, size_t bufferSize,
                 size_t& written) {
    written = 0;
    iconv_t cd = tConverters.Get(encoding, false);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    if (bufferSize == 0) return true;
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units));
    size_t inLeft = count * 2;
    char* out = buffer;
    size_t outLeft = bufferSize - 1;
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) break;
        // A character the encoding cannot hold, or a broken surrogate: one "?" in its place.
        if (outLeft == 0) break;
        *out++ = '?';
        --outLeft;
        // A rejected character is skipped as one unit, or as four bytes when it is a whole
        // surrogate pair. An astral character the encoding cannot hold thus yields a single '?'.
        size_t skip = 2;
        const char16_t* unit = reinterpret_cast<const char16_t*>(in);
        if (errno == EILSEQ && inLeft >= 4 && unit[0] >= 0xD800 && unit[0] < 0xDC00 && unit[1] >= 0xDC00 &&
            unit[1] < 0xE000)
            skip = 4;
        if (skip > inLeft) skip = inLeft;
        in += skip;
        inLeft -= skip;
    }
    // Ends a shift sequence, should an encoding have one; whole characters only, like the rest.
    iconv(cd, nullptr, nullptr, &out, &outLeft);
    *out = 0;
    written = static_cast<size_t>(out - buffer);
    return true;
}

// Decodes in chunks of 256 units. E2BIG only means the chunk is full, so the loop goes on. The
// result is true whenever a converter opens, and a count of 0 gives an empty out.
bool DecodeBytes(const char* bytes, size_t count, int32_t encoding, std::u16string& out) {
    out.clear();
    iconv_t cd = tConverters.Get(encoding, true);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char* in = const_cast<char*>(bytes);
    size_t inLeft = count;
    std::vector<char16_t> chunk(256);
    while (inLeft > 0) {
        char* outStart = reinterpret_cast<char*>(chunk.data());
        char* outPtr = outStart;
        size_t outLeft = chunk.size() * 2;
        size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // errno is saved before the append, because the append may allocate and change errno
        // before the error is examined.
        int err = errno;
        out.append(chunk.data(), static_cast<size_t>(outPtr - outStart) / 2);
        if (r != static_cast<size_t>(-1)) break;
        if (err == E2BIG) continue;
        out += u'\uFFFD';  // a byte that starts no valid character, or a cut-off one at the end
        ++in;
        --inLeft;
    }
    return true;
}

}  // namespace hostsim
