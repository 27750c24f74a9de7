#include "text/PasswordScrambler.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

TEST(PasswordScrambler, RoundTripsEveryLengthAndByteClass) {
    // Upper and lower letters at both ends of the alphabet, digits, punctuation, blanks, control
    // characters, 0 bytes and bytes above 127.
    const std::string pool =
        std::string("AZazMm09 !~\t\x01\x7F\x80\xC3\xA9\xFF", 19) + std::string(1, '\0') + "Qq";
    for (int length = 0; length <= 45; ++length) {
        std::string plain;
        for (int i = 0; i < length; ++i)
            plain += pool[static_cast<std::size_t>((i * 7 + length) % pool.size())];
        const os::AnsiString scrambled = ScramblePassword(os::AnsiString(plain));
        EXPECT_EQ(scrambled.Length(), length % 2 ? 2 * length + 1 : 2 * length) << length;
        EXPECT_EQ(UnscramblePassword(scrambled).Bytes(), plain) << length;
    }
}

TEST(PasswordScrambler, ShapeOfScrambledText) {
    EXPECT_EQ(ScramblePassword(""), os::AnsiString());
    EXPECT_EQ(UnscramblePassword(""), os::AnsiString());
    // One character: a filler, the mapped character, a filler. "A" (index 0, n 1) maps to index 24.
    const std::string one = ScramblePassword("A").Bytes();
    ASSERT_EQ(one.size(), 3u);
    EXPECT_EQ(one[1], 'y');
    // Even length: mapped characters at the odd positions; "ab" (n 2) maps a -> index 27 mod 26 = B.
    const std::string two = ScramblePassword("ab").Bytes();
    ASSERT_EQ(two.size(), 4u);
    EXPECT_EQ(two[0], 'B');
    EXPECT_EQ(two[2], 'A');
    // Fillers are letters and digits only.
    for (std::size_t i = 1; i < two.size(); i += 2)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(two[i])));
    EXPECT_EQ(UnscramblePassword(ScramblePassword("Tr0ub4dor&3-correct-horse!")),
              os::AnsiString("Tr0ub4dor&3-correct-horse!"));
    EXPECT_EQ(UnscramblePassword(ScramblePassword("abcdefghijklmnopqrstuvwxyzA")).Length(), 27);
}

}  // namespace
