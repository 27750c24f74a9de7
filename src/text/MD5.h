#pragma once

#include <cstdint>

// The MD5 message digest (RFC 1321) in its incremental form: MD5Init, any number of MD5Update
// calls, then MD5Final. The caller owns the context; the functions keep no other state, so any
// thread may use its own context. None of them fails.

struct stcMD5Context {
    std::uint32_t state[4];    // the digest state A, B, C, D
    std::uint32_t count[2];    // input bits so far modulo 2^64, low word first
    unsigned char buffer[64];  // input not yet transformed (count / 8 mod 64 bytes are valid)
};

// Empties the count and sets the state to the four initial words.
void MD5Init(stcMD5Context* context) noexcept;

// Adds length bytes at input to the digest. Complete blocks are transformed straight from input.
void MD5Update(stcMD5Context* context, const void* input, unsigned length) noexcept;

// Pads the input, writes the 16-byte digest, then wipes every byte of the context.
void MD5Final(stcMD5Context* context, unsigned char digest[16]) noexcept;

// Compresses one 64-byte block into state.
void MD5Transform(std::uint32_t state[4], const unsigned char block[64]) noexcept;

// Writes length / 4 words at in as little-endian bytes at out (length a multiple of 4).
void MD5Encode(unsigned char* out, const std::uint32_t* in, unsigned length) noexcept;

// Reads length / 4 little-endian words from the bytes at in (length a multiple of 4).
void MD5Decode(std::uint32_t* out, const unsigned char* in, unsigned length) noexcept;
