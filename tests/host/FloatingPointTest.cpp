/*
 * Checks that masking floating-point exceptions reaches this thread and threads started after it,
 * and that plug-in start-up masks them. Each test first unmasks some with feenableexcept, so a
 * masked state can only come from the code under test.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <thread>

#include "host/FloatingPoint.h"
#include "host/PluginStartup.h"

namespace {

TEST(FloatingPointTest, MaskingCoversThisThreadAndThreadsStartedAfterwards) {
    feenableexcept(FE_DIVBYZERO | FE_INVALID);
    ASSERT_FALSE(FloatingPointExceptionsMasked());
    MaskFloatingPointExceptions();
    EXPECT_TRUE(FloatingPointExceptionsMasked());
    bool maskedInThread = false;
    // The thread is joined before the check, so maskedInThread is read only after the lambda has
    // written it.
    std::thread([&] { maskedInThread = FloatingPointExceptionsMasked(); }).join();
    EXPECT_TRUE(maskedInThread);
}

TEST(FloatingPointTest, StartUpMasksThemEvenWhenItRefuses) {
    feenableexcept(FE_OVERFLOW);
    ASSERT_FALSE(FloatingPointExceptionsMasked());
    // Start-up is expected to refuse this call, yet the exceptions must already be masked when it
    // returns.
    EXPECT_EQ(PluginInit(10, 0, nullptr), kStartupWrongAPI);
    EXPECT_TRUE(FloatingPointExceptionsMasked());
}

}  // namespace
