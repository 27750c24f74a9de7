/*
 * Checks that GetHostErrorText gives a known host error code's text followed by the code in
 * parentheses, and "Unknown Error" with the code for any other, negative ones and the smallest int
 * included.
 */
#include <gtest/gtest.h>

#include "host/HostErrorTexts.h"

namespace {

TEST(HostErrorTextsTest, KnownCodesGiveTheirTextAndOthersUnknownError) {
    struct Case {
        int code;
        const char* expected;
    };
    // Codes next to known ones, such as 20 and 1508, check that the table's gaps and ends fall
    // back to Unknown Error rather than to a neighbour's text.
    const Case cases[] = {
        {0, "No error (0)"},
        {19, "String contains characters other than A-Z, a-z, 0-9 (ASCII) (19)"},
        {20, "Unknown Error (20)"},
        {305, "Unknown Error (305)"},
        {730, "Unsupported Excel version. (730)"},
        {1205, "Comment is not terminated with \"*/\" (1205)"},
        {1223, "The function is not implemented (1223)"},
        {1411, "Unknown Error (1411)"},
        {1507, "Unable to log in to the SMTP server (1507)"},
        {1508, "Unknown Error (1508)"},
        {-1, "Unknown Error (-1)"},
        {-2147483647 - 1, "Unknown Error (-2147483648)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetHostErrorText(c.code).ToAnsiString(1).c_str(), std::string(c.expected));
}

}  // namespace
