// The call gate's bookkeeping when a fault abandons a call: the fault returns to the guard of a call
// below, past the abandoned call's own leaving, and the calls that follow must find the gate as if
// the abandoned call had left.

#include "host/clsCallGate.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <thread>

#include "os/CrashGuard.h"

namespace {

// A page that can be neither read nor written: a write to it is a real access violation.
volatile int* ClosedPage() {
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<volatile int*>(page);
}

[[gnu::noinline]] void WriteToClosedPage() {
    *ClosedPage() = 42;
}

int gShutdowns = 0;

void CountShutdown() {
    ++gShutdowns;
}

// Whether a call of another thread is admitted now.
bool OtherThreadAdmitted() {
    bool admitted = false;
    std::thread([&] { admitted = clsCallGate(clsCallGate::otRefuse).Admitted(); }).join();
    return admitted;
}

// Nested calls (one holding the shared state and running the idle processing, one a shutdown that is
// held) abandoned by a fault inside the outer call's guard: the next nested call may hold the state
// and run the idle processing, the held shutdown runs once when the outer call leaves, and then no
// call runs.
TEST(clsCallGate, CallsAbandonedByAFaultLeaveTheGate) {
    gShutdowns = 0;
    {
        clsCallGate outer(clsCallGate::otWait);
        ASSERT_TRUE(outer.Admitted());
        const bool completed = os::CrashGuard::Run("outer call", [] {
            clsCallGate holding(clsCallGate::otWait);
            EXPECT_TRUE(holding.Nested());
            EXPECT_TRUE(holding.Hold());
            EXPECT_TRUE(holding.EnterIdle());
            clsCallGate shutdown(clsCallGate::otWait);
            EXPECT_TRUE(shutdown.HoldShutdown(&CountShutdown));
            WriteToClosedPage();
        });
        ASSERT_FALSE(completed);
        {
            clsCallGate next(clsCallGate::otWait);
            EXPECT_TRUE(next.Nested());
            EXPECT_TRUE(next.Hold());
            EXPECT_TRUE(next.EnterIdle());
        }
        EXPECT_EQ(gShutdowns, 0);
        EXPECT_FALSE(OtherThreadAdmitted());
    }
    EXPECT_EQ(gShutdowns, 1);
    EXPECT_TRUE(OtherThreadAdmitted());
    clsCallGate after(clsCallGate::otWait);
    EXPECT_FALSE(after.Nested());
    EXPECT_TRUE(after.Hold());
}

// A fault caught by the nested call's own guard leaves the gate's frame to the call itself: its
// hold is given back once, and the call below still holds nothing.
TEST(clsCallGate, AFaultInsideTheCallsOwnGuardGivesItsHoldBackOnce) {
    clsCallGate outer(clsCallGate::otWait);
    os::CrashGuard::Run("outer call", [] {
        {
            clsCallGate nested(clsCallGate::otWait);
            EXPECT_FALSE(os::CrashGuard::Run("nested call", [&] {
                EXPECT_TRUE(nested.Hold());
                WriteToClosedPage();
            }));
            clsCallGate inner(clsCallGate::otWait);
            EXPECT_FALSE(inner.Hold());
        }
        clsCallGate next(clsCallGate::otWait);
        EXPECT_TRUE(next.Hold());
    });
    EXPECT_TRUE(outer.Hold());
}

}  // namespace
