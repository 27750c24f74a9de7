// SQL through the host: the front database and named database files.

#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>

#include "HostTestSupport.h"

using namespace hostsim_test;

namespace {

class Sql : public ::testing::Test {
protected:
    void SetUp() override {
        hostsim::Host& host = hostsim::Host::Instance();
        host.Reset();
        // RunSql answers an empty text on success. It seeds table p with three rows, and Cy's age
        // is NULL.
        ASSERT_EQ(host.RunSql("CREATE TABLE p (id INTEGER, name TEXT, age REAL);"
                              "INSERT INTO p VALUES (1, 'Ann', 30), (2, 'Bob', 41.5), (3, 'Cy', NULL);"),
                  "");
    }

    // Columns are separated by ',' and rows by '\r'. On an error the result's text holds the
    // host's message, so the text is returned either way and the code goes back through the
    // reference.
    std::string Execute(const std::string& sql, fmx::ErrorCode& code) {
        auto environment = CurrentEnvironment();
        fmx::DataHolder result;
        code = environment->ExecuteSQL(*MakeText(sql), *result, u',', u'\r');
        return Utf8Of(result->GetAsText());
    }

    // Rows as "a,b;c,d" with the values' native types checked by the caller through `types`.
    fmx::ErrorCode FileSql(const std::string& sql, const std::string& file, const fmx::DataVect& parameters,
                           std::string& rows, std::string& types) {
        auto environment = CurrentEnvironment();
        fmx::RowVectHolder result;
        // On failure the result holds the message as its only value, so rows carries the message
        // to the caller.
        fmx::ErrorCode code =
            environment->ExecuteFileSQL(*MakeText(sql), *MakeText(file), parameters, *result);
        rows.clear();
        types.clear();
        for (uint32_t r = 0; r < result->Size(); ++r) {
            const fmx::DataVect& row = result->At(r);
            for (uint32_t c = 0; c < row.Size(); ++c) {
                // A comma comes before every column but the first, and a semicolon before the
                // first column of every row after the first.
                rows += (c ? "," : r ? ";" : "") + Utf8Of(row.AtAsText(c));
                // Each value adds its native type number, so one digit per value when the types
                // are below 10.
                types += std::to_string(row.At(c).GetNativeType());
            }
        }
        return code;
    }
};

}  // namespace

TEST_F(Sql, ExecuteSqlJoinsRowsAndColumns) {
    fmx::ErrorCode code;
    // The NULL age of Cy ends the last row with an empty value, and 30 is written without a
    // fraction.
    EXPECT_EQ(Execute("SELECT name, age FROM p ORDER BY id", code), "Ann,30\rBob,41.5\rCy,");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Execute("SELECT name FROM p WHERE id > 9", code), "");
    EXPECT_EQ(code, 0);
    // A doubled quote inside an SQL string gives one quote, and non-ASCII text passes through
    // unchanged.
    EXPECT_EQ(Execute("SELECT 'It''s', 'née'", code), "It's,née");
}

TEST_F(Sql, ErrorsCarryTheHostsDescription) {
    fmx::ErrorCode code;
    EXPECT_EQ(Execute("SELECT * FROM missing", code), "no such table: missing");
    EXPECT_EQ(code, 1200);
    // A second statement refuses the whole text before anything runs.
    EXPECT_EQ(Execute("SELECT 1; DROP TABLE p", code), "only one SQL statement may be run at a time");
    EXPECT_EQ(code, 1200);
    EXPECT_EQ(Execute("SELECT count(*) FROM p", code), "3");  // the second statement did not run

    fmx::ExprEnvHolder unfilled;
    fmx::DataHolder result;
    // As with Evaluate, an environment that was never filled answers 3.
    EXPECT_EQ(unfilled->ExecuteSQL(*MakeText("SELECT 1"), *result, u',', u'\r'), 3);

    // With an injected failure the wrapper throws instead of answering a code.
    hostsim::Host::FailCall("FM_ExprEnv_ExecuteSQL", fmx::kErrorGeneral, 1);
    auto environment = CurrentEnvironment();
    EXPECT_THROW(environment->ExecuteSQL(*MakeText("SELECT 1"), *result, u',', u'\r'), fmx::HostException);
}

TEST_F(Sql, FileSqlBindsParametersAndAnswersTypedRows) {
    fmx::DataVectHolder parameters;
    fmx::DataHolder value;
    // The parameter is bound as the number 35, so Bob (41.5) matches by age and Cy matches through
    // the NULL test.
    SetFromText(*value, "35", fmx::kDTNumber);
    parameters->PushBack(*value);
    std::string rows, types;
    EXPECT_EQ(FileSql("SELECT name, age FROM p WHERE age > ? OR age IS NULL ORDER BY id", "", *parameters,
                      rows, types),
              0);
    // One digit per value: Bob's name and age give 1 and 2, and Cy's name and NULL age give 1 and
    // 1.
    EXPECT_EQ(rows, "Bob,41.5;Cy,");
    EXPECT_EQ(types, "1211");  // a NULL is an empty text

    // A parameter is a value, never SQL text.
    fmx::DataVectHolder sneaky;
    // The whole text is compared as one name, so no row matches.
    SetFromText(*value, "x' OR '1'='1", fmx::kDTText);
    sneaky->PushBack(*value);
    EXPECT_EQ(FileSql("SELECT name FROM p WHERE name = ?", "", *sneaky, rows, types), 0);
    EXPECT_EQ(rows, "");

    fmx::DataVectHolder none;
    // With no parameter for the placeholder, the call fails with 1200 and the message states the
    // counts.
    EXPECT_EQ(FileSql("SELECT name FROM p WHERE age > ?", "", *none, rows, types), 1200);
    EXPECT_EQ(rows, "the statement has 1 parameters, 0 were given");
}

TEST_F(Sql, FileSqlFindsDatabasesByName) {
    // mkstemp creates an empty file that OpenDatabase opens under the name "Invoices"; names match
    // in any case.
    char path[] = "/tmp/hostsim-sql-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    hostsim::Host& host = hostsim::Host::Instance();
    ASSERT_EQ(host.OpenDatabase("Invoices", path), "");
    fmx::DataVectHolder none;
    std::string rows, types;
    EXPECT_EQ(FileSql("CREATE TABLE i (n INTEGER)", "invoices", *none, rows, types), 0);
    EXPECT_EQ(FileSql("INSERT INTO i VALUES (7)", "Invoices", *none, rows, types), 0);
    EXPECT_EQ(FileSql("SELECT n FROM i", "Invoices", *none, rows, types), 0);
    EXPECT_EQ(rows, "7");
    // An empty file name means the front database, which has no table i.
    EXPECT_EQ(FileSql("SELECT n FROM i", "", *none, rows, types), 1200);  // not in the front database
    EXPECT_EQ(rows, "no such table: i");
    // An unknown file name answers 100 with a message naming it.
    EXPECT_EQ(FileSql("SELECT 1", "Nowhere", *none, rows, types), 100);
    EXPECT_EQ(rows, "File is missing: Nowhere");
    // The host is reset before the temporary file is deleted.
    host.Reset();
    std::remove(path);
}
