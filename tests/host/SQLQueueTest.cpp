/*
 * Exercises the SQL queue: DoSQL either runs a statement on the host's front database at once or,
 * for a statement the queue rule picks, appends its text to gSQLQueue and answers "SQL Queued.".
 * ProcessSQLQueue later takes one entry per call. DoFileSQL does the same for a named file with
 * bound text parameters, and its queued entries carry a FILE: prefix with the file's name. The
 * fixture pins the host version and API version globals, empties the queue and loads the
 * late-bound host calls before each test, and undoes these afterwards, so cases that change them
 * cannot leak into the next test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostTestSandbox.h"
#include "HostTestSupport.h"
#include "host/HostGlobals.h"
#include "host/LateBoundHostFunctions.h"
#include "host/SQLQueue.h"
#include "text/SystemTexts.h"

using host_test::HostTest;
using host_test::MakeText;
using host_test::Units;
using host_test::Utf8;

namespace {

UniString U(const char* text) {
    return UniString(text);
}

class SQLQueueTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // The globals are saved here because several tests change the host version or API version,
        // and TearDown puts them back.
        savedVersion_ = gHostVersion;
        savedAPI_ = gHostAPIVersion;
        // A version the queue rule treats as recent: in the substring test 8.5v1 is queued, while
        // 8.0v4 runs at once unless alwaysTest is set.
        gHostVersion = U("ProAdvanced 11.0v3");
        // 57 is at or above 52, the API version file statements need; the file test drops it to 51
        // to see the refusal.
        gHostAPIVersion = 57;
        // Starts with no queue, so Queue() answers empty and the first queued statement makes a
        // new one.
        FreeSQLQueue();
        // Resolves the host calls, including the file call DoFileSQL uses; one test swaps in a
        // library that lacks it.
        LoadLateBoundHostFunctions();
        hostsim::Host::CurrentEnvironment(environment_.get());
        // Every test starts with an empty notes table on the front database.
        ASSERT_EQ(hostsim::Host::Instance().RunSql("CREATE TABLE notes (title, body)"), "");
    }
    void TearDown() override {
        FreeSQLQueue();
        // Clears the library chosen by the late-bound test, so the next SetUp does not load from
        // it.
        SetLateBoundHostLibrary(nullptr);
        gHostVersion = savedVersion_;
        gHostAPIVersion = savedAPI_;
        HostTest::TearDown();
    }

    // The rows of a query on the front database, "|" between columns and "/" between rows.
    std::string Query(const std::string& sql) {
        fmx::DataHolder result;
        // Zero is the host's success code; a failure is reported with the statement, and the
        // result is still read.
        EXPECT_EQ(environment_->ExecuteSQL(*MakeText(hostsim::Utf16(sql)), *result, u'|', u'/'), 0) << sql;
        return hostsim::Utf8(Units(result->GetAsText()));
    }

    // The queue's entries as UTF-8 in queue order, or an empty vector when no queue exists yet.
    std::vector<std::string> Queue() const {
        std::vector<std::string> out;
        if (gSQLQueue)
            for (const UniString& entry : gSQLQueue->Items) out.push_back(Utf8(entry));
        return out;
    }

    // DoFileSQL with the values as text parameters; answers the error text and sets *output.
    std::string FileSQL(const std::string& file, const std::string& sql,
                        const std::vector<std::string>& values, std::string* output,
                        bool alwaysTest = false) {
        fmx::DataVectHolder parameters;
        for (const std::string& v : values) parameters->PushBack(*MakeValue(fmx::kDTText, hostsim::Utf16(v)));
        // The output starts from the caller's string, so a refused call can be checked as leaving
        // it untouched.
        UniString out(output->c_str());
        // Comma between columns, carriage return between rows, and false for fromQueue, because
        // the call does not come from the queue.
        UniString error = DoFileSQL(*environment_, U(file.c_str()), U(sql.c_str()), *parameters, &out, u',',
                                    u'\r', false, alwaysTest);
        *output = Utf8(out);
        return Utf8(error);
    }

    fmx::ExprEnvHolder environment_;

private:
    UniString savedVersion_;
    int16_t savedAPI_ = 0;
};

TEST_F(SQLQueueTest, StatementsThatChangeATableAreQueuedByTheSubstringRule) {
    struct Case {
        const char* version;
        const char* sql;
        bool fromQueue;
        bool alwaysTest;
        bool queued;
    };
    // The third case is a SELECT yet is queued: its quoted text holds TABLE and a drop word, and
    // the rule looks only at substrings. The fifth holds "created" but no TABLE, so it runs. A
    // statement marked fromQueue runs at once unless alwaysTest forces the check.
    const Case cases[] = {
        {"11.0v3", "CREATE TABLE a (x)", false, false, true},
        {"8.5v1", "create table b (x)", false, false, true},
        {"11.0v3", "SELECT title FROM notes WHERE body = 'the table was dropped'", false, false, true},
        {"11.0v3", "ALTER TABLE notes ADD COLUMN c", false, false, true},
        {"11.0v3", "SELECT title FROM notes WHERE body = 'created'", false, false, false},
        {"8.0v4", "CREATE TABLE c (x)", false, false, false},
        {"8.0v4", "CREATE TABLE d (x)", false, true, true},
        {"11.0v3", "CREATE TABLE e (x)", true, false, false},
        {"11.0v3", "CREATE TABLE f (x)", true, true, true},
    };
    // Each case frees the queue first, so Queue() holds at most that case's statement.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        gHostVersion = U(c.version);
        FreeSQLQueue();
        // Seeded with "old" so both outcomes show they overwrite it: "SQL Queued." when queued,
        // and the empty result of a CREATE when run.
        UniString output = U("old");
        EXPECT_EQ(Utf8(DoSQL(*environment_, U(c.sql), &output, u',', u'\r', c.fromQueue, c.alwaysTest)), "");
        if (c.queued) {
            EXPECT_EQ(Utf8(output), "SQL Queued.");
            EXPECT_EQ(Queue(), std::vector<std::string>{c.sql});
        } else {
            EXPECT_EQ(Utf8(output), "");
            EXPECT_TRUE(Queue().empty());
        }
    }
    // The statements run at once really ran.
    EXPECT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE name IN ('c', 'e')"), "2");
    // The queued ones never ran, because each case freed the queue before anything processed it.
    EXPECT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE name IN ('a', 'b', 'd', 'f')"), "0");
}

TEST_F(SQLQueueTest, EachIdleRunTakesOneEntryWhetherItSucceedsOrFails) {
    // Info level, so the success lines are logged as well as the error line.
    SetDebugLevel(dlInfo);
    UniString output;
    // The same CREATE is queued twice, because queuing neither runs nor checks a statement.
    for (const char* sql : {"CREATE TABLE t (x)", "CREATE TABLE t (x)", "DROP TABLE t"})
        ASSERT_EQ(Utf8(DoSQL(*environment_, U(sql), &output, u',', u'\r', false, false)), "");
    ASSERT_EQ(Queue().size(), 3u);

    // True means an entry was taken; the first CREATE makes table t.
    EXPECT_TRUE(ProcessSQLQueue(*environment_));
    EXPECT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE name = 't'"), "1");
    EXPECT_TRUE(ProcessSQLQueue(*environment_));  // fails: the table is there already
    EXPECT_TRUE(ProcessSQLQueue(*environment_));
    EXPECT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE name = 't'"), "0");
    // False once the queue is empty, which is what ends a draining loop.
    EXPECT_FALSE(ProcessSQLQueue(*environment_));
    EXPECT_TRUE(Queue().empty());

    std::vector<std::string> results;
    // Only the queue's own lines are kept, in logged order: the failed entry sits between the two
    // successes, with the host's text and code 1200.
    for (const std::string& line : LogLines())
        if (line.find("ProcessSQLQueue: ") != std::string::npos) results.push_back(line);
    EXPECT_EQ(
        results,
        (std::vector<std::string>{
            "Info: ProcessSQLQueue: Success.",
            "Err : ProcessSQLQueue: Error Executing SQL; FileMaker Error: table t already exists (1200)",
            "Info: ProcessSQLQueue: Success.",
        }));
}

TEST_F(SQLQueueTest, ErrorsAndResultsOfAStatementRunAtOnce) {
    ASSERT_EQ(hostsim::Host::Instance().RunSql("INSERT INTO notes VALUES ('a', 1), ('b', 2)"), "");
    UniString output = U("old");
    // Semicolon and newline are passed as separators, and the output shows they replace comma and
    // carriage return.
    EXPECT_EQ(Utf8(DoSQL(*environment_, U("SELECT title, body FROM notes ORDER BY title"), &output, u';',
                         u'\n', false, false)),
              "");
    EXPECT_EQ(Utf8(output), "a;1\nb;2");

    // The host's own description with the code, or the code's text when the host gives none.
    output = U("old");
    EXPECT_EQ(Utf8(DoSQL(*environment_, U("SELECT * FROM nope"), &output, u',', u'\r', false, false)),
              "Error Executing SQL; FileMaker Error: no such table: nope (1200)");
    // A failed statement leaves the output empty rather than "old".
    EXPECT_EQ(Utf8(output), "");
    // A fresh environment, not the one made current in SetUp, fails with code 3 and that code's
    // own text.
    fmx::ExprEnvHolder unfilled;
    EXPECT_EQ(Utf8(DoSQL(*unfilled, U("SELECT 1"), &output, u',', u'\r', false, false)),
              "Error Executing SQL; FileMaker Error: Command is unavailable (3)");

    // Argument errors leave the output alone.
    output = U("old");
    // An empty expression is refused before anything runs.
    EXPECT_EQ(Utf8(DoSQL(*environment_, UniString(), &output, u',', u'\r', false, false)),
              "You must specify an SQL Expression.");
    EXPECT_EQ(Utf8(DoSQL(*environment_, U("SELECT 1"), nullptr, u',', u'\r', false, false)),
              "Output String is NULL.");
    std::string fileOutput = "untouched";
    EXPECT_EQ(FileSQL("", "", {}, &fileOutput), "You must specify an SQL Expression.");
    // Still "old" after the refusals above, so the argument checks come before the output is
    // touched.
    EXPECT_EQ(Utf8(output), "old");
}

TEST_F(SQLQueueTest, FileStatementsJoinTheirRowsAndBindTheirParameters) {
    // A second database that the file statements can name.
    ASSERT_EQ(hostsim::Host::Instance().OpenDatabase("Other", root_ + "/other.sqlite"), "");
    std::string output;
    // The name is given with a leading space and a trailing tab and still finds Other; two rows of
    // two columns come back as "1,2\r3,4".
    EXPECT_EQ(FileSQL(" Other\t", "SELECT 1, 2 UNION ALL SELECT 3, 4", {}, &output), "");
    EXPECT_EQ(output, "1,2\r3,4");

    // A value that looks like SQL is stored as it is: it is bound, never part of the statement.
    const std::string hostile = "x'); DROP TABLE notes; --";
    // An empty file name targets the front database, where notes lives.
    EXPECT_EQ(FileSQL("", "INSERT INTO notes VALUES (?, ?)", {"a", hostile}, &output), "");
    EXPECT_EQ(FileSQL("", "INSERT INTO notes VALUES (?, ?)", {"b", "2"}, &output), "");
    EXPECT_EQ(FileSQL("", "SELECT title, body FROM notes ORDER BY title", {}, &output), "");
    EXPECT_EQ(output, "a," + hostile + "\rb,2");
    // A query with no matching row answers no error and empty output.
    EXPECT_EQ(FileSQL("", "SELECT title FROM notes WHERE title = ?", {"none"}, &output), "");
    EXPECT_EQ(output, "");

    EXPECT_EQ(FileSQL("", "SELECT * FROM nope", {}, &output),
              "Error Executing File SQL; FileMaker Error: no such table: nope (1200)");
    // An unknown file name gives the host's error 100, with the name in the text.
    EXPECT_EQ(FileSQL("Missing", "SELECT 1", {}, &output),
              "Error Executing File SQL; FileMaker Error: File is missing: Missing (100)");

    output = "untouched";
    // Below API version 52 the call is refused before it touches the output.
    gHostAPIVersion = 51;
    EXPECT_EQ(FileSQL("", "SELECT 1", {}, &output),
              "This function is not available with this version of FileMaker.");
    EXPECT_EQ(output, "untouched");
}

TEST_F(SQLQueueTest, AHostWithoutTheFileCallAnswersNotImplemented) {
    // Loads the late-bound calls from a library that does not hold the host's file call, so
    // DoFileSQL answers 1223 instead of running.
    SetLateBoundHostLibrary("libm.so.6");
    LoadLateBoundHostFunctions();
    std::string output;
    EXPECT_EQ(FileSQL("", "SELECT 1", {}, &output),
              "Error Executing File SQL; FileMaker Error: The function is not implemented (1223)");
}

TEST_F(SQLQueueTest, QueuedFileEntriesRunAgainstTheirFileWithTheirParameters) {
    ASSERT_EQ(hostsim::Host::Instance().OpenDatabase("Other", root_ + "/other.sqlite"), "");
    std::string output;
    // A CREATE TABLE on a file is queued; the queue listing below shows the name trimmed and
    // written after FILE:.
    EXPECT_EQ(FileSQL(" Other ", "CREATE TABLE t (x)", {}, &output), "");
    EXPECT_EQ(output, "SQL Queued.");
    // The table's name holds ALTER and TABLE, so the insert is queued; its value waits with it.
    ASSERT_EQ(hostsim::Host::Instance().RunSql("CREATE TABLE altered_tables (x)"), "");
    EXPECT_EQ(FileSQL("", "INSERT INTO altered_tables VALUES (?)", {"kept"}, &output), "");
    // Entries added by hand: a lowercase prefix and name still reach Other, and FILE: with no name
    // runs on the front database.
    gSQLQueue->Add(U("file:other:CREATE TABLE u (x)"));
    gSQLQueue->Add(U("FILE:CREATE TABLE front (x)"));
    EXPECT_EQ(Queue(), (std::vector<std::string>{
                           "FILE:Other:CREATE TABLE t (x)", "INSERT INTO altered_tables VALUES (?)",
                           "file:other:CREATE TABLE u (x)", "FILE:CREATE TABLE front (x)"}));
    // Drains the queue one entry per call until a call reports that nothing was taken.
    while (ProcessSQLQueue(*environment_)) {
    }
    // The parameter kept with the queued insert was bound when the insert ran.
    EXPECT_EQ(Query("SELECT x FROM altered_tables"), "kept");
    // Of the three tables, only front landed on the front database.
    EXPECT_EQ(Query("SELECT name FROM sqlite_master WHERE name IN ('t', 'u', 'front')"), "front");
    EXPECT_EQ(FileSQL("Other", "SELECT name FROM sqlite_master ORDER BY name", {}, &output), "");
    // t and u landed in Other.
    EXPECT_EQ(output, "t\ru");

    // Below API version 52 a file entry runs on the front database, without its file name.
    gHostAPIVersion = 51;
    gSQLQueue->Add(U("FILE:Other:CREATE TABLE old (x)"));
    EXPECT_TRUE(ProcessSQLQueue(*environment_));
    EXPECT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE name = 'old'"), "1");
}

TEST_F(SQLQueueTest, ALoneEmptyEntryWaitsAndRunsFirstOnceAnotherFollows) {
    SetDebugLevel(dlInfo);
    // The queue is built by hand, because DoSQL refuses an empty statement instead of queuing it.
    gSQLQueue = new UniStringList;
    gSQLQueue->Add(UniString());
    // A lone empty entry is not taken: the call answers false and the entry stays.
    EXPECT_FALSE(ProcessSQLQueue(*environment_));
    EXPECT_EQ(Queue(), std::vector<std::string>{""});

    UniString output;
    ASSERT_EQ(Utf8(DoSQL(*environment_, U("CREATE TABLE t (x)"), &output, u',', u'\r', false, false)), "");
    // Once the CREATE follows, the empty entry is taken first and fails, logging the refusal,
    // while the CREATE waits for the next call.
    EXPECT_TRUE(ProcessSQLQueue(*environment_));
    EXPECT_EQ(Queue(), std::vector<std::string>{"CREATE TABLE t (x)"});
    std::vector<std::string> lines = LogLines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Err : ProcessSQLQueue: You must specify an SQL Expression."),
        lines.end());
}

TEST_F(SQLQueueTest, AnEntryWhoseHostCallThrowsStillLeavesTheQueue) {
    UniString output;
    ASSERT_EQ(Utf8(DoSQL(*environment_, U("CREATE TABLE t (x)"), &output, u',', u'\r', false, false)), "");
    // Makes the simulated host's ExecuteSQL fail with a general error, which surfaces as a thrown
    // HostException.
    hostsim::Host::FailCall("FM_ExprEnv_ExecuteSQL", fmx::kErrorGeneral, 1);
    EXPECT_THROW(ProcessSQLQueue(*environment_), fmx::HostException);
    // The entry is gone even though the processing threw.
    EXPECT_TRUE(Queue().empty());
}

// Through the entry point: the idle handler runs the queue below idle level 4 only, and shutdown
// frees it with what it still holds.
class SQLQueueFrameTest : public HostFrameTest {};

TEST_F(SQLQueueFrameTest, IdleRunsTheQueueBelowLevelFourAndShutdownFreesIt) {
    // Starts the plug-in through its entry point; 52 is the answer these tests expect from a
    // start.
    ASSERT_EQ(Init(), 52);
    // Routes the host's current-environment call to the simulator, so the idle handler finds the
    // environment set below.
    block_.currentEnv = &hostsim::Host::CurrentEnvironment;
    fmx::ExprEnvHolder environment;
    hostsim::Host::CurrentEnvironment(environment.get());
    UniString output;
    for (const char* sql : {"CREATE TABLE t (x)", "DROP TABLE t", "CREATE TABLE left_over (x)"})
        ASSERT_EQ(Utf8(DoSQL(*environment, U(sql), &output, u',', u'\r', false, false)), "");

    // Idle level 4 leaves the queue alone.
    block_.parm1 = 4;
    Call(fmx::kFMXT_Idle);
    EXPECT_EQ(gSQLQueue->Items.size(), 3u);
    hostsim::Host::Instance().SetCurrentEnvironmentAnswer(3);  // no environment: the queue waits
    block_.parm1 = 0;
    Call(fmx::kFMXT_Idle);
    EXPECT_EQ(gSQLQueue->Items.size(), 3u);
    hostsim::Host::Instance().SetCurrentEnvironmentAnswer(0);
    // Levels 3 and 0 each take one entry, the CREATE and then the DROP of t, leaving left_over.
    for (uint8_t level : {3, 0}) {
        block_.parm1 = level;
        Call(fmx::kFMXT_Idle);
    }
    EXPECT_EQ(gSQLQueue->Items.size(), 1u);

    // Shutdown frees the queue without running left_over, so the front database ends with no
    // tables at all.
    Call(fmx::kFMXT_Shutdown);
    EXPECT_EQ(gSQLQueue, nullptr);
    fmx::DataHolder result;
    ASSERT_EQ(environment->ExecuteSQL(*MakeText(u"SELECT count(*) FROM sqlite_master"), *result, u',', u'\r'),
              0);
    EXPECT_EQ(hostsim::Utf8(Units(result->GetAsText())), "0");
}

}  // namespace
