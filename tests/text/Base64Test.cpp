#include "text/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648, section 10.
const Vector kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, RfcVectorsEncodeAndDecode) {
    for (const auto& v : kRfcVectors) {
        EXPECT_EQ(Base64Encode(v.plain), os::AnsiString(v.encoded)) << v.plain;
        EXPECT_EQ(Base64Decode(v.encoded), os::AnsiString(v.plain)) << v.encoded;
        // Blanks, tabs and line ends around the text are trimmed before decoding.
        EXPECT_EQ(Base64Decode(std::string(" \t ") + v.encoded + "\r\n"), os::AnsiString(v.plain))
            << v.encoded;
    }
}

TEST(Base64, EncodesEveryByteValueAndTheHighBits) {
    EXPECT_EQ(Base64Encode(os::AnsiString("\xFF", 1)), os::AnsiString("/w=="));
    EXPECT_EQ(Base64Encode(os::AnsiString("\xFF\xFF", 2)), os::AnsiString("//8="));
    EXPECT_EQ(Base64Encode(os::AnsiString("\xFB\xEF\xBE", 3)), os::AnsiString("++++"));
    EXPECT_EQ(Base64Encode(os::AnsiString("\0\0\0\0", 4)), os::AnsiString("AAAAAA=="));

    // Every byte value in every position of a group, across the fast and the tail paths.
    std::string all;
    for (int round = 0; round < 3; ++round) {
        for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
        all += 'x';
    }
    for (std::size_t length = 0; length <= all.size(); length += 37) {
        const std::string part = all.substr(0, length);
        const os::AnsiString encoded = Base64Encode(part);
        ASSERT_EQ(encoded.Length(), Base64EncodedSize(static_cast<int>(length)));
        std::string decoded(length + 1, '\0');
        ASSERT_EQ(Base64DecodeBuffer(encoded, decoded.data(), static_cast<int>(length) + 1),
                  static_cast<int>(length));
        decoded.resize(length);
        EXPECT_EQ(decoded, part) << length;
    }
}

TEST(Base64, EncodeBufferWritesExactlyTheSizedBufferAndReadsNoFurther) {
    for (int count = 0; count <= 40; ++count) {
        // The input sits at the end of its allocation, so a read past it shows under the sanitizers.
        std::vector<unsigned char> input(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            input[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 37 + 11);
        const int size = Base64EncodedSize(count) + 1;
        std::vector<char> out(static_cast<std::size_t>(size) + 8, '#');
        const int written = Base64EncodeBuffer(input.data(), count, out.data());
        EXPECT_EQ(written, size - 1);
        EXPECT_EQ(out[static_cast<std::size_t>(written)], '\0');
        EXPECT_EQ(std::string(out.begin() + size, out.end()), std::string(8, '#')) << count;
    }
    char zero = '#';
    EXPECT_EQ(Base64EncodeBuffer("", 0, &zero), 0);
    EXPECT_EQ(zero, '\0');
}

TEST(Base64, DecodeBufferNeverWritesPastItsSize) {
    // "Zm9vYmFy" is six bytes; every smaller buffer is filled at most to its end.
    for (int size = 0; size <= 8; ++size) {
        std::string out(16, '#');
        const int written = Base64DecodeBuffer("Zm9vYmFy", out.data(), size);
        EXPECT_LE(written, size);
        EXPECT_EQ(out.substr(0, static_cast<std::size_t>(written)), std::string("foobar").substr(0, written));
        EXPECT_EQ(out.substr(static_cast<std::size_t>(size)), std::string(16 - size, '#')) << size;
    }
}

TEST(Base64, DecodeStopsAtTheFirstZeroByteAndToleratesNoise) {
    EXPECT_EQ(Base64Decode("YQBi"), os::AnsiString("a"));  // "a", 0, "b"
    EXPECT_EQ(Base64Decode(" \r\n\t "), os::AnsiString());
    // Not base64: some bytes, no failure, no overrun.
    const os::AnsiString noise = Base64Decode("!!\xC3\xA9*=x=");
    EXPECT_LE(noise.Length(), 6);
    // A lone last character makes no byte.
    EXPECT_EQ(Base64Decode("YWJjZ"), os::AnsiString("abc"));
}

}  // namespace
