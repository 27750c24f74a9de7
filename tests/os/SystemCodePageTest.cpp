/*
 * Tests conversion between UTF-8 bytes and UTF-16 units: well-formed text must convert the same
 * both ways, malformed input must turn into replacement characters, and the platform string
 * wrappers and the embedded resource lookup get one check each.
 */
#include "os/SystemCodePage.h"

#include <gtest/gtest.h>

#include "os/AnsiString.h"
#include "os/EmbeddedResources.h"
#include "os/WideString.h"

namespace {

struct CodePageCase {
    const char* utf8;
    std::u16string wide;
};

TEST(SystemCodePage, RoundTripsWellFormedText) {
    const CodePageCase cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    // Both directions are checked per case, so a loss in only one of them still fails.
    for (const auto& c : cases) {
        EXPECT_EQ(os::SystemCodePage::ToWide(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(os::SystemCodePage::FromWide(c.wide), c.utf8) << c.utf8;
    }
}

TEST(SystemCodePage, MalformedInputNeverOverreads) {
    // A truncated sequence at the end, a stray continuation byte, an overlong form.
    EXPECT_EQ(os::SystemCodePage::ToWide(std::string("a\xE2\x82")), u"a\uFFFD\uFFFD");
    EXPECT_EQ(os::SystemCodePage::ToWide(std::string("\x80x")), u"\uFFFDx");
    EXPECT_EQ(os::SystemCodePage::ToWide(std::string("\xC0\xAF")), u"\uFFFD\uFFFD");
    // A lone surrogate cannot be written as UTF-8.
    EXPECT_EQ(os::SystemCodePage::FromWide(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(PlatformStrings, ConvertBetweenAnsiAndWide) {
    os::AnsiString ansi("K\xC3\xB6ln");
    os::WideString wide(ansi);
    EXPECT_EQ(wide.Units(), u"K\u00F6ln");
    EXPECT_EQ(os::AnsiString(wide), ansi);
    // Even an empty wide string gives a terminated buffer.
    EXPECT_EQ(os::WideString().c_bstr()[0], u'\0');
}

TEST(EmbeddedResources, UnknownNameIsEmpty) {
    EXPECT_TRUE(os::EmbeddedResources::Find("NO_SUCH_RESOURCE").empty());
}

}  // namespace
