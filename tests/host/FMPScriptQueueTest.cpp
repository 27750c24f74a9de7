#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HostTestSandbox.h"
#include "HostTestSupport.h"
#include "host/FMPScriptQueue.h"
#include "text/DateTime.h"
#include "text/Locations.h"

using host_test::HostTest;

namespace {

TDateTime DaysFromNow(double days) {
    TDateTime now = 0;
    DateTimeNow(&now);
    return now + days;
}

// Appends an item to the queues and answers it.
clsFMPScriptItem* Add(int kind, const char* script, int priority = 0, const char* parameter = "",
                      const char* database = "Sales") {
    auto* item = new clsFMPScriptItem;
    item->Kind = kind;
    item->DatabaseName = UniString(database);
    item->ScriptName = UniString(script);
    item->Parameter = UniString(parameter);
    item->Priority = priority;
    gFMPScripts.AddItem(item);
    return item;
}

class FMPScriptQueueTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        gFMPScripts.Clear();
        saved_ = gCallBlock;
        block_.startScript = &hostsim::Host::StartScript;
        gCallBlock = &block_;
        SetDebugLevel(dlInfo);
    }
    void TearDown() override {
        gFMPScripts.Clear();
        gCallBlock = saved_;
        HostTest::TearDown();
    }

    // The scripts started so far as "db/script(parameter)", "-" for none.
    static std::vector<std::string> Started() {
        std::vector<std::string> out;
        for (const auto& s : hostsim::Host::Instance().StartedScripts())
            out.push_back(s.fileName + "/" + s.scriptName + "(" + (s.hasParameter ? s.parameter : "-") + ")" +
                          std::to_string(s.control));
        return out;
    }

    int LogCount(const std::string& line) const {
        std::vector<std::string> lines = LogLines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    fmx::CallBlock block_{};
    fmx::CallBlock* saved_ = nullptr;
};

TEST_F(FMPScriptQueueTest, AnImmediateItemStartsWithItsParameterAndLeavesTheQueue) {
    clsFMPScriptItem* first = Add(sekImmediate, "Mail", 0, "to=pat; subject=\"hi\"");
    first->Control = 2;
    Add(sekImmediate, "Plain");
    Add(sekImmediate, "");  // no script name: finished without a start
    for (int i = 0; i < 4; ++i) ProcessFMPScripts(true, 0, 0);
    EXPECT_EQ(Started(),
              (std::vector<std::string>{"Sales/Mail(to=pat; subject=\"hi\")2", "Sales/Plain(-)0"}));
    EXPECT_EQ(gFMPScripts.ImmediateHead, nullptr);
    EXPECT_EQ(gFMPScripts.ImmediateTail, nullptr);
    EXPECT_EQ(LogCount("Info: ProcessFMPScripts: Called script \"Mail\" in db \"Sales\"."), 1);
}

TEST_F(FMPScriptQueueTest, AStartThatKeepsFailingIsTriedTwentyOneTimesThenGivenUp) {
    hostsim::Host::Instance().SetStartScriptAnswer(5);
    Add(sekImmediate, "Mail");
    for (int i = 0; i < 20; ++i) ProcessFMPScripts(true, 0, 0);
    EXPECT_EQ(Started().size(), 20u);
    EXPECT_NE(gFMPScripts.ImmediateHead, nullptr);
    EXPECT_EQ(LogCount("Err : ProcessFMPScripts: failure: giving up"), 0);
    ProcessFMPScripts(true, 0, 0);
    EXPECT_EQ(gFMPScripts.ImmediateHead, nullptr);
    ProcessFMPScripts(true, 0, 0);
    EXPECT_EQ(Started().size(), 21u);
    EXPECT_EQ(LogCount("Err : ProcessFMPScripts: failed to call script"), 21);
    EXPECT_EQ(LogCount("Err : DoFMPScript: FMX_StartScript returned an error: 5"), 21);
    EXPECT_EQ(LogCount("Err : ProcessFMPScripts: failure: giving up"), 1);
}

// An item picked but not yet started and then deleted by other means is forgotten as the current
// one: a new item, even one made at the same address, is judged by its own time.
TEST_F(FMPScriptQueueTest, ADeletedCurrentItemIsForgotten) {
    hostsim::Host::Instance().SetStartScriptAnswer(5);
    clsFMPScriptItem* picked = Add(sekImmediate, "Mail");
    ProcessFMPScripts(true, 0, 0);
    ASSERT_EQ(gFMPScripts.Current, picked);
    gFMPScripts.RemoveItem(picked);
    EXPECT_EQ(gFMPScripts.Current, nullptr);
    gFMPScripts.Current = Add(sekImmediate, "Again");
    gFMPScripts.Clear();
    EXPECT_EQ(gFMPScripts.Current, nullptr);
}

TEST_F(FMPScriptQueueTest, TheIdleLevelMustNotExceedAnItemsPriority) {
    Add(sekImmediate, "Low", 0);
    clsFMPScriptItem* high = Add(sekImmediate, "High", 2);
    ProcessFMPScripts(true, 1, 0);  // the head is not eligible: the next eligible item is picked
    EXPECT_EQ(Started(), std::vector<std::string>{"Sales/High(-)0"});
    EXPECT_EQ(gFMPScripts.ImmediateHead, gFMPScripts.ImmediateTail);

    // A current item whose priority is then exceeded is dropped as current and keeps its place.
    hostsim::Host::Instance().SetStartScriptAnswer(5);
    high = Add(sekImmediate, "High", 2);
    ProcessFMPScripts(true, 2, 0);
    EXPECT_EQ(high->FailedStarts, 1);
    ProcessFMPScripts(true, 3, 0);
    EXPECT_EQ(Started().size(), 2u);
    EXPECT_EQ(gFMPScripts.ImmediateTail, high);
    ProcessFMPScripts(true, 2, 0);  // found again, its failures counted afresh
    EXPECT_EQ(high->FailedStarts, 1);
    EXPECT_EQ(Started().size(), 3u);
}

TEST_F(FMPScriptQueueTest, TimedItemsAreDueByTheirTimeAndTheLastMatchOfAScanRuns) {
    clsFMPScriptItem* early = Add(sekDateTime, "Early");
    early->DateTime = DaysFromNow(-2);
    const TDateTime earlyTime = early->DateTime;
    clsFMPScriptItem* late = Add(sekDateTime, "Late");
    late->DateTime = DaysFromNow(-1);
    Add(sekDateTime, "Future")->DateTime = DaysFromNow(1);
    ProcessFMPScripts(true, 0, 0);
    EXPECT_EQ(Started(), std::vector<std::string>{"Sales/Late(-)0"});
    EXPECT_EQ(gFMPScripts.TimedHead, early);
    EXPECT_EQ(early->DateTime, earlyTime);  // passed over, unchanged
    ProcessFMPScripts(true, 0, 0);
    ProcessFMPScripts(true, 0, 0);
    EXPECT_EQ(Started(), (std::vector<std::string>{"Sales/Late(-)0", "Sales/Early(-)0"}));
    EXPECT_EQ(gFMPScripts.TimedHead, gFMPScripts.TimedTail);  // the future item waits
}

TEST_F(FMPScriptQueueTest, IntervalItemsDueTogetherAreAllReArmedAndTheLaterStarts) {
    clsFMPScriptItem* repeating = Add(sekInterval, "Every");
    repeating->DateTime = DaysFromNow(-1);
    repeating->Seconds = 3600;
    repeating->Repeat = 1;
    clsFMPScriptItem* once = Add(sekInterval, "Once");
    once->DateTime = DaysFromNow(-1);
    once->Seconds = 3600;
    ProcessFMPScripts(true, 0, 0);
    EXPECT_EQ(Started(), std::vector<std::string>{"Sales/Once(-)0"});
    EXPECT_EQ(gFMPScripts.TimedHead, repeating);
    EXPECT_EQ(gFMPScripts.TimedTail, repeating);
    EXPECT_GT(repeating->DateTime, DaysFromNow(-0.01));  // re-armed from now: not due for an hour
    ProcessFMPScripts(true, 0, 0);
    EXPECT_EQ(Started().size(), 1u);

    // A repeating item stays queued after it has run.
    repeating->DateTime = DaysFromNow(-1);
    ProcessFMPScripts(true, 0, 0);
    EXPECT_EQ(Started().size(), 2u);
    EXPECT_EQ(gFMPScripts.TimedHead, repeating);
}

// Seconds since 1899 pass 2^32 in 2036: a moment after that, or an interval that reaches past it, is
// still in the future, and an interval runs on the monotonic clock from the moment it was re-armed.
TEST_F(FMPScriptQueueTest, FarMomentsAndLongIntervalsAreNotDueEarly) {
    TDateTime in2037 = 0;
    DateTimeEncode(&in2037, 2037, 6, 1, 12, 0, 0);
    Add(sekDateTime, "Later")->DateTime = in2037;
    clsFMPScriptItem* decade = Add(sekInterval, "Decade");
    decade->DateTime = DaysFromNow(-1);
    decade->Seconds = 400000000;  // about 12.7 years
    ProcessFMPScripts(true, 0, 0);
    EXPECT_TRUE(Started().empty());

    clsFMPScriptItem* hourly = Add(sekInterval, "Hourly");
    hourly->DateTime = DaysFromNow(-1);
    hourly->Seconds = 3600;
    hourly->Repeat = 1;
    ProcessFMPScripts(true, 0, 0);
    EXPECT_EQ(Started(), std::vector<std::string>{"Sales/Hourly(-)0"});
    // Re-armed on the monotonic clock: the wall-clock stamp alone no longer decides.
    EXPECT_NEAR(static_cast<double>(hourly->IntervalMark), static_cast<double>(MonotonicSeconds()), 2.0);
    ProcessFMPScripts(true, 0, 0);
    EXPECT_EQ(Started().size(), 1u);
}

TEST_F(FMPScriptQueueTest, AnIdleItemFiresOncePerIdlePeriod) {
    clsFMPScriptItem* idle = Add(sekIdle, "Idle");
    idle->Seconds = 60;
    idle->Repeat = 1;
    ProcessFMPScripts(true, 0, 0);  // no idle moment given: never fires
    EXPECT_TRUE(Started().empty());
    // A moment long before the idle period. Counted back from the clock it could come out as 0,
    // which means "no idle moment" (the clock counts from start-up: 600 s after it, 0).
    const std::int64_t longAgo = -1000000;
    ProcessFMPScripts(true, 0, longAgo);
    ProcessFMPScripts(true, 0, longAgo);
    EXPECT_EQ(Started().size(), 1u);
    ProcessFMPScripts(true, 0, MonotonicSeconds());  // the user was active: the item is armed again
    EXPECT_EQ(idle->IdleFired, 0);
    ProcessFMPScripts(true, 0, longAgo);
    EXPECT_EQ(Started().size(), 2u);
    EXPECT_EQ(gFMPScripts.TimedHead, idle);
}

TEST_F(FMPScriptQueueTest, WithoutStartingScriptsFoundItemsAreFinishedUnrun) {
    clsFMPScriptItem* repeating = Add(sekInterval, "Every");
    repeating->DateTime = DaysFromNow(-1);
    repeating->Seconds = 3600;
    repeating->Repeat = 1;
    Add(sekImmediate, "Mail");
    ProcessFMPScripts(false, 0, 0);
    ProcessFMPScripts(false, 0, 0);
    EXPECT_TRUE(Started().empty());
    EXPECT_EQ(gFMPScripts.ImmediateHead, nullptr);
    EXPECT_EQ(gFMPScripts.TimedHead, repeating);
}

// Through the entry point: the idle handler starts queued scripts below idle level 4 only.
class FMPScriptFrameTest : public HostFrameTest {
protected:
    void TearDown() override {
        gFMPScripts.Clear();
        HostFrameTest::TearDown();
    }
};

TEST_F(FMPScriptFrameTest, IdleStartsScriptsBelowLevelFour) {
    ASSERT_EQ(Init(), 52);
    block_.startScript = &hostsim::Host::StartScript;
    Add(sekImmediate, "Mail", 0, "param");
    Add(sekImmediate, "Busy", -1);  // never eligible at the idle handler's level 0
    block_.parm1 = 4;
    Call(fmx::kFMXT_Idle);
    EXPECT_TRUE(hostsim::Host::Instance().StartedScripts().empty());
    block_.parm1 = 0;
    Call(fmx::kFMXT_Idle);
    Call(fmx::kFMXT_Idle);
    ASSERT_EQ(hostsim::Host::Instance().StartedScripts().size(), 1u);
    EXPECT_EQ(hostsim::Host::Instance().StartedScripts()[0].parameter, "param");
    EXPECT_NE(gFMPScripts.ImmediateHead, nullptr);
}

}  // namespace
