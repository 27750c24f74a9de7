/*
 * Tests for LastError. FromErrno turns an errno into a Windows error number, and an errno with no
 * mapping becomes kErrnoFlag plus the errno. Message writes a text ending in CRLF for a known
 * number, and Set and Get keep a separate value for each thread.
 */
#include "os/LastError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

using os::LastError;

TEST(LastError, MapsErrnoToWindowsNumbers) {
    struct Case {
        int error;
        std::uint32_t code;
    } cases[] = {
        {0, 0},
        {ENOENT, 2},
        {EACCES, 5},
        {EPERM, 5},
        {EEXIST, 80},
        {ENOTEMPTY, 145},
        {EXDEV, 17},
        {ENOSPC, 112},
        {EROFS, 19},
        {ENAMETOOLONG, 206},
        {ECONNREFUSED, 10061},
        {ETIMEDOUT, 10060},
        {ECONNRESET, 10054},
    };
    // EACCES and EPERM both map to 5, and 0 stays 0.
    for (const auto& c : cases) EXPECT_EQ(LastError::FromErrno(c.error), c.code) << c.error;
    // EDOM has no table entry, so it comes back flagged, with the errno kept in the value.
    EXPECT_EQ(LastError::FromErrno(EDOM), LastError::kErrnoFlag + EDOM);
}

TEST(LastError, MessagesEndInCrLfAndUnknownNumbersHaveNone) {
    std::string text;
    ASSERT_TRUE(LastError::Message(2, &text));
    EXPECT_EQ(text, "The system cannot find the file specified.\r\n");
    ASSERT_TRUE(LastError::Message(145, &text));
    EXPECT_EQ(text, "The directory is not empty.\r\n");
    // A flagged number still has a message: the errno's own text, with CRLF added.
    ASSERT_TRUE(LastError::Message(LastError::FromErrno(EDOM), &text));
    EXPECT_EQ(text, "Numerical argument out of domain.\r\n");

    text = "kept";
    // An unknown number returns false and leaves the output untouched.
    EXPECT_FALSE(LastError::Message(0xDEADBEEF, &text));
    EXPECT_EQ(text, "kept");
}

TEST(LastError, EachThreadKeepsItsOwn) {
    LastError::Set(5);
    std::uint32_t seen = 99;
    std::thread other([&] {
        seen = LastError::Get();
        LastError::Set(145);
    });
    other.join();
    // The new thread starts at 0, and its Set(145) does not reach the main thread's 5.
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(LastError::Get(), 5u);
}
