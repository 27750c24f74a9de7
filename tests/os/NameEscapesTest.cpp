#include "os/NameEscapes.h"

#include <gtest/gtest.h>

using os::NameEscapes;

namespace {

// Which text an escape stands for is read once, left to right: what a decode writes is never read
// again, and an escaped text decodes back to the text it was made from.
TEST(NameEscapes, EncodeAndDecodeAreOnePassAndInverse) {
    struct Case {
        std::u16string text;
        unsigned units;
        std::u16string encoded;
    } cases[] = {
        {u"50%.txt", NameEscapes::kPercent, u"50%25.txt"},
        {u"50%25.txt", NameEscapes::kPercent, u"50%2525.txt"},
        {u"a\\b/c%", NameEscapes::kAll, u"a%5Cb%2Fc%25"},
        {u"a\\b/c%", NameEscapes::kPercent | NameEscapes::kBackslash, u"a%5Cb/c%25"},
        {u"%255C", NameEscapes::kAll, u"%25255C"},
        {u"", NameEscapes::kAll, u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameEscapes::Encode(c.text, c.units), c.encoded);
        EXPECT_EQ(NameEscapes::Decode(c.encoded, NameEscapes::kName), c.text);
    }
}

TEST(NameEscapes, KeptEscapesAndChosenReadings) {
    // Escapes already present stay (upper-cased) when asked: escaping twice changes nothing.
    EXPECT_EQ(NameEscapes::Encode(u"a%2fb%c", NameEscapes::kAll, true), u"a%2Fb%25c");
    EXPECT_EQ(NameEscapes::Encode(u"a%2Fb%25c", NameEscapes::kAll, true), u"a%2Fb%25c");
    // Each escape reads as the caller says; 0 keeps it as written.
    EXPECT_EQ(NameEscapes::Decode(u"a%2Fb%5cc%25d", {u'%', u'-', u':'}), u"a:b-c%d");
    EXPECT_EQ(NameEscapes::Decode(u"a%2Fb%5Cc%25d", {0, u'\\', 0}), u"a%2Fb\\c%25d");
    // A "%" that begins no escape, or one cut short, is text.
    EXPECT_EQ(NameEscapes::Decode(u"%2G%2", NameEscapes::kName), u"%2G%2");
    EXPECT_EQ(NameEscapes::At(u"x%5c", 1), NameEscapes::kBackslash);
    EXPECT_EQ(NameEscapes::At(u"x%5", 1), 0u);
}

}  // namespace
