/*
 * Tests the forwarders to host calls that are looked up at run time. SetLateBoundHostLibrary
 * chooses the library the lookup searches, LoadLateBoundHostFunctions resolves the calls, and each
 * forwarder then either calls the host or, when its call was not found, returns a fallback without
 * touching the error record. TearDown clears armed host failures and the library choice, so each
 * test starts again from the default library.
 */
#include <gtest/gtest.h>

#include "host/LateBoundHostFunctions.h"
#include "hostsdk/Fmx.h"
#include "hostsim/Host.h"

namespace {

class LateBoundTest : public ::testing::Test {
protected:
    void TearDown() override {
        hostsim::Host::ClearFailures();
        SetLateBoundHostLibrary(nullptr);
    }
};

TEST_F(LateBoundTest, AHostWithoutTheCallsGetsTheFallbacks) {
    SetLateBoundHostLibrary("libm.so.6");  // loaded, and exports none of the six
    LoadLateBoundHostFunctions();
    fmx::ErrorRecord error;
    // Without the calls the fallbacks answer: no row vector, size 0, empty, an empty row for any
    // index, and a delete that does nothing.
    EXPECT_EQ(LateBound_FM_RowVect_Constructor1(error), nullptr);
    EXPECT_EQ(LateBound_FM_RowVect_Size(nullptr, error), 0u);
    EXPECT_TRUE(LateBound_FM_RowVect_IsEmpty(nullptr, error));
    const fmx::DataVect* row = LateBound_FM_RowVect_At(nullptr, 3, error);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->IsEmpty());
    LateBound_FM_RowVect_Delete(nullptr, error);
    // The host is not called: a failure armed for its call stays unused.
    hostsim::Host::FailCall("FM_ExprEnv_ExecuteFileSQL", 2, 1);
    // The fallback returns 1223 and leaves the error code at 0.
    EXPECT_EQ(LateBound_FM_ExprEnv_ExecuteFileSQL(nullptr, nullptr, nullptr, nullptr, nullptr, error), 1223);
    EXPECT_EQ(error.code, 0);
}

TEST_F(LateBoundTest, ALibraryThatIsNotLoadedIsNotLoadedAndChangesNothing) {
    SetLateBoundHostLibrary("libdovrane-no-such-host.so");
    // A library that cannot be opened leaves the calls unresolved, so the fallbacks still answer.
    LoadLateBoundHostFunctions();
    fmx::ErrorRecord error;
    EXPECT_EQ(LateBound_FM_RowVect_Constructor1(error), nullptr);
}

TEST_F(LateBoundTest, TheLoadedHostLibraryAnswersThroughTheForwarders) {
    // With no library chosen, the calls resolve to the simulated host's own functions.
    LoadLateBoundHostFunctions();
    fmx::ErrorRecord error;
    fmx::RowVect* rows = LateBound_FM_RowVect_Constructor1(error);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(LateBound_FM_RowVect_Size(rows, error), 0u);
    EXPECT_TRUE(LateBound_FM_RowVect_IsEmpty(rows, error));
    LateBound_FM_RowVect_At(rows, 0, error);  // the host refuses a row that does not exist
    EXPECT_EQ(error.code, fmx::kErrorGeneral);
    // The record is cleared after each expected error, so the next check sees only its own code.
    error = fmx::ErrorRecord{};

    // The file SQL call reaches the host: its armed failure is used.
    fmx::ExprEnvHolder environment;
    fmx::TextHolder statement, file;
    fmx::DataVectHolder parameters;
    // The code armed for this call reaches the caller as kErrorOutOfMemory in the error record.
    hostsim::Host::FailCall("FM_ExprEnv_ExecuteFileSQL", 1, 1);
    LateBound_FM_ExprEnv_ExecuteFileSQL(environment.get(), statement.get(), file.get(), parameters.get(),
                                        rows, error);
    EXPECT_EQ(error.code, fmx::kErrorOutOfMemory);
    error = fmx::ErrorRecord{};
    LateBound_FM_RowVect_Delete(rows, error);
    EXPECT_EQ(error.code, 0);
}

}  // namespace
