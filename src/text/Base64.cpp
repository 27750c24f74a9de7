/*
 * Encodes bytes as Base64 with "=" padding and decodes it back, using tables built at compile
 * time. The encoder splits each three bytes into two 12-bit values and copies two characters for
 * each value. The decoder rebuilds bytes from groups of four characters. The AnsiString wrappers
 * size and trim buffers around the buffer functions and report oversized input as std::bad_alloc.
 */
#include "text/Base64.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value, in output order, so that the encoder's inner loop
// needs two look-ups for each group of three bytes.
struct PairTable {
    // Entry v holds the characters for the high and low six bits of v, so entry 1238 holds "TW".
    std::array<char, 2 * 4096> chars{};
    constexpr PairTable() {
        for (int v = 0; v < 4096; ++v) {
            chars[2 * v] = kAlphabet[v >> 6];
            chars[2 * v + 1] = kAlphabet[v & 0x3F];
        }
    }
};
constexpr PairTable kPairs;

// The 6-bit value of each byte; bytes outside the alphabet (and "=") count as 0.
struct DecodeTable {
    std::array<std::uint8_t, 256> values{};
    constexpr DecodeTable() {
        for (int i = 0; i < 64; ++i)
            values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
};
constexpr DecodeTable kValues;

inline void PutPair(char* out, unsigned v) {
    std::memcpy(out, &kPairs.chars[2 * v], 2);
}

}  // namespace

// out needs four characters for each started group of three bytes, plus a terminating zero. The
// return value counts the characters without that zero.
int Base64EncodeBuffer(const void* bytes, int count, char* out) noexcept {
    if (count <= 0) {
        *out = 0;
        return 0;
    }
    const auto* in = static_cast<const unsigned char*>(bytes);
    const auto* end = in + count;
    char* o = out;
    // Four groups per step, so the loop overhead is shared.
    while (end - in >= 12) {
        for (int g = 0; g < 4; ++g) {
            // For "Man" (0x4D, 0x61, 0x6E), v is 0x4D616E; its halves 0x4D6 and 0x16E give "TW"
            // and "Fu".
            const unsigned v = (unsigned(in[0]) << 16) | (unsigned(in[1]) << 8) | in[2];
            PutPair(o, v >> 12);
            PutPair(o + 2, v & 0xFFF);
            in += 3;
            o += 4;
        }
    }
    while (end - in >= 3) {
        const unsigned v = (unsigned(in[0]) << 16) | (unsigned(in[1]) << 8) | in[2];
        PutPair(o, v >> 12);
        PutPair(o + 2, v & 0xFFF);
        in += 3;
        o += 4;
    }
    const auto rest = end - in;
    if (rest == 1) {
        // One leftover byte is shifted up to 12 bits: "M" gives 0x4D0 and so "TQ==".
        const unsigned v = unsigned(in[0]) << 4;
        PutPair(o, v);
        o[2] = '=';
        o[3] = '=';
        o += 4;
    } else if (rest == 2) {
        // Two leftover bytes fill 18 bits: "Ma" gives 0x13584, whose top 12 bits give "TW" and
        // whose low 6 bits give "E", so the result is "TWE=".
        const unsigned v = (unsigned(in[0]) << 10) | (unsigned(in[1]) << 2);
        PutPair(o, v >> 6);
        o[2] = kAlphabet[v & 0x3F];
        o[3] = '=';
        o += 4;
    }
    *o = 0;
    return static_cast<int>(o - out);
}

os::AnsiString Base64Encode(const os::AnsiString& bytes) {
    try {
        if (bytes.IsEmpty()) return {};
        // The extra byte holds the zero that the buffer encoder writes; the resize below drops it.
        std::string out(static_cast<std::size_t>(Base64EncodedSize(bytes.Length())) + 1, '\0');
        const int written = Base64EncodeBuffer(bytes.c_str(), bytes.Length(), out.data());
        out.resize(static_cast<std::size_t>(written));
        return os::AnsiString(std::move(out));
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
}

int Base64DecodeBuffer(const os::AnsiString& text, char* out, int outSize) noexcept {
    if (outSize <= 0) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text.c_str());
    const int length = text.Length();
    int written = 0;
    // Each byte is written only while there is room for it, so a group that would run past the
    // buffer is cut short instead of overrunning it.
    auto put = [&](unsigned value) {
        if (written < outSize) out[written++] = static_cast<char>(value);
    };
    // A group is read while at least two characters remain, so a lone trailing character adds
    // nothing. For "TQ", (19 << 2) | (16 >> 4) = 77, which is "M".
    for (int i = 0; i + 1 < length; i += 4) {
        const unsigned c0 = kValues.values[s[i]];
        const unsigned c1 = kValues.values[s[i + 1]];
        put((c0 << 2) | (c1 >> 4));
        const unsigned c2 = i + 2 < length ? kValues.values[s[i + 2]] : 0;
        if (i + 2 < length && s[i + 2] != '=') put(((c1 & 0x0F) << 4) | (c2 >> 2));
        if (i + 3 < length && s[i + 3] != '=') put(((c2 & 0x03) << 6) | kValues.values[s[i + 3]]);
        // After each group, the loop stops once no more than one byte of room is left.
        if (written >= outSize - 1) break;
    }
    return written;
}

os::AnsiString Base64Decode(const os::AnsiString& text) {
    try {
        const std::string& bytes = text.Bytes();
        std::size_t first = 0;
        std::size_t last = bytes.size();
        while (first < last && static_cast<unsigned char>(bytes[first]) <= ' ') ++first;
        while (last > first && static_cast<unsigned char>(bytes[last - 1]) <= ' ') --last;
        if (first == last) return {};
        const os::AnsiString trimmed(bytes.data() + first, last - first);
        // The input length plus one exceeds three quarters of the input, so the whole output fits.
        const int size = trimmed.Length() + 1;
        std::string out(static_cast<std::size_t>(size), '\0');
        const int written = Base64DecodeBuffer(trimmed, out.data(), size);
        out.resize(static_cast<std::size_t>(written));
        // The result ends at the first zero byte, so decoded data that holds a zero comes back
        // shorter.
        const auto zero = out.find('\0');
        if (zero != std::string::npos) out.resize(zero);
        return os::AnsiString(std::move(out));
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
}
