/*
 * Checks the MD5Init, MD5Update, MD5Final call sequence against fixed digests and against
 * OpenSSL's MD5. The inputs end on either side of the 64-byte block and padding edges and arrive
 * in uneven pieces. Digest drives one context through that order, and Hex turns the 16 result
 * bytes into lower-case hex, high nibble first, so results compare as strings. A last test checks
 * that MD5Final leaves every byte of the context zero.
 */
#include "text/MD5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string Hex(const unsigned char* bytes, std::size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
        s += kDigits[bytes[i] >> 4];
        s += kDigits[bytes[i] & 0x0F];
    }
    return s;
}

// Digest of the bytes fed in the given pieces.
std::string Digest(const std::string& data, const std::vector<std::size_t>& pieces = {}) {
    stcMD5Context context;
    MD5Init(&context);
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
        // Clamping stops a piece list that is longer than the data from reading past its end: with
        // 55 bytes and {3, 64}, the second piece becomes 52 and the final update below gets 0
        // bytes.
        piece = std::min(piece, data.size() - at);
        MD5Update(&context, data.data() + at, static_cast<unsigned>(piece));
        at += piece;
    }
    MD5Update(&context, data.data() + at, static_cast<unsigned>(data.size() - at));
    unsigned char digest[16];
    MD5Final(&context, digest);
    return Hex(digest, 16);
}

std::string OpenSslDigest(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest returns 1 on success and sets length to 16 for MD5, so Hex reads just the digest.
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr), 1);
    return Hex(digest, length);
}

TEST(MD5, Rfc1321TestSuite) {
    const struct {
        const char* input;
        const char* digest;
    } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : suite) EXPECT_EQ(Digest(c.input), c.digest) << c.input;
}

TEST(MD5, MatchesOpenSslAcrossPaddingBoundariesAndSplitUpdates) {
    std::string data;
    // Because 131 is odd, the bytes run through all 256 values before repeating, so the data holds
    // zero bytes and bytes above 127.
    for (int i = 0; i < 300; ++i) data += static_cast<char>((i * 131 + 7) & 0xFF);
    // An MD5 block is 64 bytes and padding takes at least 9, so 55 bytes still fit in one block
    // while 56 need a second; 119 and 120 test the same edge one block later.
    for (const std::size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
        const std::string input = data.substr(0, length);
        const std::string expected = OpenSslDigest(input);
        EXPECT_EQ(Digest(input), expected) << length;
        // Pieces that straddle the buffer and whole blocks in every way.
        EXPECT_EQ(Digest(input, {1, 62}), expected) << length;
        EXPECT_EQ(Digest(input, {0, 55, 0}), expected) << length;
        EXPECT_EQ(Digest(input, {3, 64}), expected) << length;
    }
    EXPECT_EQ(Digest("abc", {1}), Digest("abc"));
}

TEST(MD5, FinalWipesTheContext) {
    stcMD5Context context;
    MD5Init(&context);
    MD5Update(&context, "secret key material", 19);
    unsigned char digest[16];
    MD5Final(&context, digest);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&context);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + sizeof(context)),
              std::vector<unsigned char>(sizeof(context), 0));
}

}  // namespace
