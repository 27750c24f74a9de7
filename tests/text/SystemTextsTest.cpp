/*
 * Checks three text builders. ParseHostVersion reads the global gHostVersion, returns the version
 * as text and writes its numbers through optional pointers. FormatWindowsVersionText names a
 * Windows version from a record built by hand. GetOSVersionText describes the running system. Utf8
 * turns each UniString result into UTF-8 bytes so they compare with plain literals.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <string>

#include "os/SystemCodePage.h"
#include "text/SystemTexts.h"

namespace {

// The text units start one past Buffer's first unit, and a text without a buffer reads as empty.
std::string Utf8(const UniString& text) {
    return os::SystemCodePage::FromWide(text.Buffer ? text.Buffer + 1 : u"",
                                        static_cast<size_t>(text.Length));
}

TEST(ParseHostVersion, ReadsTheWordHoldingTheFirstDot) {
    struct Case {
        const char16_t* version;
        int major, minor, revision;
        const char* text;
    } cases[] = {
        {u"ProAdvanced 11.0v3", 11, 0, 3, "11.0.3"},
        {u"FileMaker Pro Advanced 8.5v1 x", 8, 5, 1, "8.5.1"},
        {u"11.0v3", 11, 0, 3, "11.0.3"},
        {u"Pro 12.3", 12, 3, 3, "12.3.3"},  // no "v": minor and revision both read the rest after the "."
        {u"Pro", 0, 0, 0, "0.0.0"},
        {u"", 0, 0, 0, "0.0.0"},
        {u"Pro 9.V2", 9, 0, 0, "9.0.0"},  // only a lower-case "v" separates
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(UniString(c.version)));
        // ParseHostVersion takes no text argument, so each case sets the global it reads.
        gHostVersion = UniString(c.version);
        // Starting at -1 shows that each number is written even when its result is 0.
        int major = -1, minor = -1, revision = -1;
        EXPECT_EQ(Utf8(ParseHostVersion(&major, &minor, &revision)), c.text);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(revision, c.revision);
        // Null pointers are accepted, and the returned text stays the same.
        EXPECT_EQ(Utf8(ParseHostVersion(nullptr, nullptr, nullptr)), c.text);
    }
    // Cleared so that later tests do not see the last case's version.
    gHostVersion.Clear();
}

TEST(WindowsVersionText, FormatsMadeUpRecords) {
    struct Case {
        stcOSVersionRecord record;
        const char* text;
    } cases[] = {
        {{5, 1, 2600, 2, "Service Pack 3", 3, 0, 0x0100, 1},
         "Windows XP Professional (Build 2600) Service Pack 3.0"},
        {{6, 2, 9200, 2, "", 0, 0, 0, 1},
         "Unknown Windows NT Version (Major: 6; Minor: 2) Professional (Build 9200) Service Pack 0.0"},
        {{5, 1, 2600, 2, "", 1, 0, 0x0200, 1}, "Windows XP Personal (Build 2600) Service Pack 1.0"},
        {{5, 0, 2195, 2, "", 4, 0, 0x0080, 3},
         "Windows 2000 DataCenter Server (Build 2195) Service Pack 4.0"},
        {{5, 0, 2195, 2, "", 0, 0, 0x0002, 3}, "Windows 2000 Advanced Server (Build 2195) Service Pack 0.0"},
        {{4, 0, 1381, 2, "", 6, 0, 0, 3}, "Windows NT 4 Server (Build 1381) Service Pack 6.0"},
        {{3, 51, 1057, 2, "", 0, 0, 0, 2}, "Windows NT 3 (Build 1057) Service Pack 0.0"},
        {{4, 10, 67766446, 1, "A", 0, 0, 0, 0}, "Windows 98 SE (Build 67766446) Service Pack 0.0"},
        {{4, 10, 1998, 1, "", 0, 0, 0, 0}, "Windows 98 (Build 1998) Service Pack 0.0"},
        {{4, 0, 950, 1, "C", 0, 0, 0, 0}, "Windows 95 OSR2 (Build 950) Service Pack 0.0"},
        {{4, 0, 950, 1, "A", 0, 0, 0, 0}, "Windows 95 (Build 950) Service Pack 0.0"},
        {{4, 90, 3000, 1, "", 0, 0, 0, 0}, "Windows ME (Build 3000) Service Pack 0.0"},
        {{4, 20, 1, 1, "", 0, 0, 0, 0},
         "Unknown Windows 9x Version (Major: 4; Minor: 20) (Build 1) Service Pack 0.0"},
        {{1, 2, 3, 7, "", 0, 0, 0, 1},
         "Unknown Windows Version (Major: 1; Minor: 2) (Build 3) Service Pack 0.0"},
        {{4294967295u, 0, 4294967295u, 2, "", 65535, 65535, 0, 1},
         "Unknown Windows NT Version (Major: 4294967295; Minor: 0) Professional (Build 4294967295) Service "
         "Pack 65535.65535"},
    };
    // The records need no running Windows; the last one uses the largest unsigned 32-bit value to
    // show that the numbers print whole and unsigned.
    for (const auto& c : cases) EXPECT_EQ(FormatWindowsVersionText(c.record).Bytes(), c.text);
}

TEST(OSVersionText, NamesThisSystem) {
    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    // The expected text is uname's system name, release and machine, joined as "sysname release
    // (machine)".
    EXPECT_EQ(GetOSVersionText().Bytes(),
              std::string(names.sysname) + " " + names.release + " (" + names.machine + ")");
}

}  // namespace
