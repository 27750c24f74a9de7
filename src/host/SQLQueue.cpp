/*
 * Runs SQL statements through the host's two SQL calls, or holds back those that create, drop or
 * alter a table in a process-wide queue. DoSQL and DoFileSQL share one pattern: they check their
 * arguments, clear the output and either queue the statement or run it and turn the host's code
 * into an error text. The queue is gSQLQueue, plus a deque of parameter copies kept index for
 * index with it. ProcessSQLQueue takes the first entry and runs it through DoFileSQL or DoSQL with
 * fromQueue set, so the entry is not queued again. FreeSQLQueue releases both lists.
 */
#include "host/SQLQueue.h"

#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>

#include "files/DebugLog.h"
#include "files/clsFuncDebug.h"
#include "host/HostErrorTexts.h"
#include "host/HostGlobals.h"
#include "host/HostValueConversions.h"
#include "host/LateBoundHostFunctions.h"
#include "text/SystemTexts.h"

UniStringList* gSQLQueue = nullptr;

namespace {

// The parameter values of the queued entries, index for index with gSQLQueue; null for an entry that
// has none. Entries put into the list by other code have none.
std::deque<std::unique_ptr<fmx::DataVectHolder>> gSQLQueueParameters;

// The logged statements are cut to their first 100 units by SubString(1, kLoggedLength).
constexpr int kLoggedLength = 100;

// The row vector of one file SQL call, freed through the late-bound delete call. Null when the host
// has no row vectors.
class RowVectHolder {
public:
    RowVectHolder() {
        fmx::ErrorRecord error;
        rows_ = LateBound_FM_RowVect_Constructor1(error);
        fmx::Check(error);
    }
    // The error record is not checked here, so leaving the holder never raises a host exception.
    ~RowVectHolder() {
        fmx::ErrorRecord error;
        if (rows_) LateBound_FM_RowVect_Delete(rows_, error);
    }
    RowVectHolder(const RowVectHolder&) = delete;
    RowVectHolder& operator=(const RowVectHolder&) = delete;

    fmx::RowVect* get() const { return rows_; }
    bool IsEmpty() const {
        fmx::ErrorRecord error;
        bool empty = LateBound_FM_RowVect_IsEmpty(rows_, error);
        fmx::Check(error);
        return empty;
    }
    uint32_t Size() const {
        fmx::ErrorRecord error;
        uint32_t size = LateBound_FM_RowVect_Size(rows_, error);
        fmx::Check(error);
        return size;
    }
    const fmx::DataVect& At(uint32_t row) const {
        fmx::ErrorRecord error;
        const fmx::DataVect* values = LateBound_FM_RowVect_At(rows_, row, error);
        fmx::Check(error);
        // A null row from the host is raised as a general host error, so callers always get a
        // reference.
        if (!values) throw fmx::HostException(fmx::kErrorGeneral);
        return *values;
    }

private:
    fmx::RowVect* rows_ = nullptr;
};

// Whether the statement creates, drops or alters a table: the words are looked for anywhere in the
// upper-cased text, so CREATED or TABLES count too, in either order.
bool ChangesATable(const UniString& statement) {
    UniString upper = statement.UpperCase();
    if (upper.Find(UniString(u"TABLE")) == 0) return false;
    return upper.Find(UniString(u"CREATE")) != 0 || upper.Find(UniString(u"DROP")) != 0 ||
           upper.Find(UniString(u"ALTER")) != 0;
}

// ProcessSQLQueue passes fromQueue true and alwaysTest false, so a statement taken from the queue
// always runs and is never queued a second time.
bool QueueingTestApplies(bool fromQueue, bool alwaysTest) {
    return (!fromQueue && IsHostVersion85OrLater()) || alwaysTest;
}

// Appends the entry, with a copy of its parameter values when there are any, and answers "SQL Queued."
// in *output; answers the error text.
UniString QueueStatement(clsFuncDebug& debug, const UniString& entry, const fmx::DataVect* parameters,
                         UniString* output) {
    if (!gSQLQueue) {
        gSQLQueue = new (std::nothrow) UniStringList;
        if (!gSQLQueue) return UniString(u"Error Executing SQL: Could not allocate memory for SQL Queue.");
    }
    // The copy stays null for no parameters or an empty vector; ProcessSQLQueue then decides by
    // the file name alone.
    std::unique_ptr<fmx::DataVectHolder> copy;
    if (parameters && !parameters->IsEmpty()) {
        copy = std::make_unique<fmx::DataVectHolder>();
        for (uint32_t i = 0, n = parameters->Size(); i < n; ++i) (*copy)->PushBack(parameters->At(i));
    }
    debug.Log(dlInfo,
              UniString(u"Adding to SQL Queue (first 100 chars): ") + entry.SubString(1, kLoggedLength));
    // Entries added to gSQLQueue by other code have no parameter slot; padding with nulls first
    // keeps the new copy at the same index as the new entry.
    gSQLQueueParameters.resize(gSQLQueue->Items.size());
    gSQLQueue->Add(entry);
    gSQLQueueParameters.push_back(std::move(copy));
    *output = UniString(u"SQL Queued.");
    return UniString();
}

// Code 3, for example, gives " (3)".
UniString CodeText(fmx::ErrorCode code) {
    return UniString(u" (") + UniString(static_cast<int>(code)) + UniString(u")");
}

// The text of a value, all its units.
void AppendUnits(const fmx::Text& text, char16_t*& at) {
    // `at` moves on by the size even for an empty value; JoinRows has already counted every unit,
    // so the buffer has room.
    uint32_t size = text.GetSize();
    if (size) text.GetUnicode(at, 0, size);
    at += size;
}

// Joins the rows of a file SQL result; every row is read with the first row's column count, and a
// value that a shorter row lacks reads as empty. Answers false when the text cannot be had.
bool JoinRows(const RowVectHolder& rows, char16_t columnSeparator, char16_t rowSeparator, clsFuncDebug& debug,
              UniString* output) {
    // Precondition: the caller has checked that the rows are not empty, because At(0) raises a
    // host error for a missing row.
    uint32_t rowCount = rows.Size();
    uint32_t columnCount = rows.At(0).Size();
    auto valueText = [&](uint32_t row, uint32_t column) -> const fmx::Text* {
        const fmx::DataVect& values = rows.At(row);
        return column < values.Size() ? &values.AtAsText(column) : nullptr;
    };

    debug.Log(dlInfo, u"Determining Buffer Size");
    // The first pass only counts. For 2 rows of 3 columns this is the value units plus 2 column
    // separators per row plus 1 row separator.
    std::uint64_t length = 0;
    for (uint32_t r = 0; r < rowCount; ++r) {
        for (uint32_t c = 0; c < columnCount; ++c) {
            if (const fmx::Text* text = valueText(r, c)) length += text->GetSize();
            if (c + 1 < columnCount) ++length;
        }
        if (r + 1 < rowCount) ++length;
    }
    debug.Log(dlInfo, u"Done");
    // Assign takes an int length, so a result over INT_MAX units is answered as an allocation
    // failure.
    if (length > static_cast<std::uint64_t>(INT_MAX)) return false;
    // The buffer has one unit more than the text. A zero length still allocates, so an all-empty
    // result gives an empty output, not a failure.
    std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[length + 1]);
    if (!buffer) return false;

    debug.Log(dlInfo, u"Extracting Result");
    char16_t* at = buffer.get();
    for (uint32_t r = 0; r < rowCount; ++r) {
        for (uint32_t c = 0; c < columnCount; ++c) {
            if (const fmx::Text* text = valueText(r, c)) AppendUnits(*text, at);
            if (c + 1 < columnCount) *at++ = columnSeparator;
        }
        if (r + 1 < rowCount) *at++ = rowSeparator;
    }
    debug.Log(dlInfo, u"Done");
    // The text ends where the writing stopped. With the counting pass above, this is exactly
    // `length` units.
    output->Assign(buffer.get(), static_cast<int>(at - buffer.get()));
    return true;
}

}  // namespace

bool IsHostVersion85OrLater() {
    int major = 0;
    int minor = 0;
    ParseHostVersion(&major, &minor, nullptr);
    // Version 8.5 and 9.0 give true; 8.4 gives false; an unparsed version leaves 0.0 and gives
    // false.
    return major > 8 || (major == 8 && minor >= 5);
}

bool IsHostAPIVersion52OrLater() {
    return static_cast<int16_t>(gHostAPIVersion) >= 52;
}

UniString DoSQL(const fmx::ExprEnv& environment, const UniString& statement, UniString* output,
                char16_t columnSeparator, char16_t rowSeparator, bool fromQueue, bool alwaysTest) {
    clsFuncDebug debug(u"DoSQL (UniString)", dlFull);
    UniString error;
    if (statement.Length == 0) {
        error = UniString(u"You must specify an SQL Expression.");
    } else if (!output) {
        error = UniString(u"Output String is NULL.");
    } else {
        // Every error path after this point leaves the output empty.
        output->Clear();
        if (QueueingTestApplies(fromQueue, alwaysTest) && ChangesATable(statement)) {
            error = QueueStatement(debug, statement, nullptr, output);
        } else {
            debug.Log(dlInfo,
                      UniString(u"ExecuteSQL (first 100 chars): ") + statement.SubString(1, kLoggedLength));
            fmx::TextHolder text;
            AssignUniStringToFMText(statement, *text);
            fmx::DataHolder result;
            fmx::ErrorCode code = environment.ExecuteSQL(*text, *result, columnSeparator, rowSeparator);
            debug.Log(dlInfo, u"Returned from FileMaker.");
            // The result's text is read on failure too, because the host puts its own description
            // there.
            UniString answer = FMTextToUniString(result->GetAsText());
            if (code == 0) {
                *output = answer;
            } else if (answer.Length > 0) {
                error = UniString(u"Error Executing SQL; FileMaker Error: ") + answer + CodeText(code);
            } else {
                error = UniString(u"Error Executing SQL; FileMaker Error: ") + GetHostErrorText(code);
            }
        }
    }
    if (error.Length > 0) debug.Log(dlError, error);
    return error;
}

UniString DoFileSQL(const fmx::ExprEnv& environment, const UniString& fileName, const UniString& statement,
                    const fmx::DataVect& parameters, UniString* output, char16_t columnSeparator,
                    char16_t rowSeparator, bool fromQueue, bool alwaysTest) {
    clsFuncDebug debug(u"DoFileSQL (UniString)", dlFull);
    UniString error;
    // The name is trimmed once; the trimmed form is both queued and passed to the host, and
    // whitespace alone counts as no file.
    UniString file = fileName.Trim();
    if (!IsHostAPIVersion52OrLater()) {
        error = UniString(u"This function is not available with this version of FileMaker.");
    } else if (statement.Length == 0) {
        error = UniString(u"You must specify an SQL Expression.");
    } else if (!output) {
        error = UniString(u"Output String is NULL.");
    } else {
        output->Clear();
        if (QueueingTestApplies(fromQueue, alwaysTest) && ChangesATable(statement)) {
            // Without a file name the bare statement is queued. Its parameter copy still sends it
            // to DoFileSQL when it leaves the queue.
            UniString entry =
                file.Length > 0 ? UniString(u"FILE:") + file + UniString(u":") + statement : statement;
            error = QueueStatement(debug, entry, &parameters, output);
        } else {
            debug.Log(dlInfo, UniString(u"ExecuteFileSQL (first 100 chars): ") +
                                  statement.SubString(1, kLoggedLength));
            fmx::TextHolder text;
            AssignUniStringToFMText(statement, *text);
            fmx::TextHolder fileText;
            // Without a name the text holder stays empty.
            if (file.Length > 0) AssignUniStringToFMText(file, *fileText);
            RowVectHolder rows;
            fmx::ErrorRecord record;
            fmx::ErrorCode code = LateBound_FM_ExprEnv_ExecuteFileSQL(
                &environment, text.get(), fileText.get(), &parameters, rows.get(), record);
            fmx::Check(record);
            debug.Log(dlInfo, u"Returned from FileMaker.");
            // On failure the host's description is the first value of the first row, if there is
            // one. Otherwise the code's text from GetHostErrorText is used.
            if (code != 0) {
                UniString description;
                if (!rows.IsEmpty()) {
                    const fmx::DataVect& first = rows.At(0);
                    if (!first.IsEmpty()) description = FMTextToUniString(first.AtAsText(0));
                }
                error = UniString(u"Error Executing File SQL; FileMaker Error: ") +
                        (description.Length > 0 ? description + CodeText(code) : GetHostErrorText(code));
            } else if (!rows.IsEmpty() && !JoinRows(rows, columnSeparator, rowSeparator, debug, output)) {
                error = UniString(u"Couldn't allocate memory for extracting result.");
            }
        }
    }
    if (error.Length > 0) debug.Log(dlError, error);
    return error;
}

bool ProcessSQLQueue(const fmx::ExprEnv& environment) {
    if (!gSQLQueue || gSQLQueue->Items.empty()) return false;
    // A queue whose only entry is empty counts as having nothing to run.
    if (gSQLQueue->Items.size() == 1 && gSQLQueue->Items[0].Length == 0) return false;
    // Pads the parameter slots for entries added by other code, so front() exists and belongs to
    // entry 0.
    gSQLQueueParameters.resize(gSQLQueue->Items.size());

    // The entry leaves the queue whatever happens to it, also when a host call throws, so that a
    // statement that cannot be run is not tried again at every idle call.
    struct RemoveFirst {
        ~RemoveFirst() {
            if (gSQLQueue && !gSQLQueue->Items.empty()) gSQLQueue->Delete(0);
            if (!gSQLQueueParameters.empty()) gSQLQueueParameters.pop_front();
        }
    } removeFirst;
    // The copy is moved out before RemoveFirst pops its slot, so it lives until this call returns.
    std::unique_ptr<fmx::DataVectHolder> parameters = std::move(gSQLQueueParameters.front());

    UniString statement = gSQLQueue->Items[0];
    UniString fileName;
    // For "FILE:db:SELECT 1", SubString(6) leaves "db:SELECT 1", colon is 3, the name is "db" and
    // the statement is "SELECT 1". Without a colon the rest is run as a statement with no file.
    if (statement.SubString(1, 5).UpperCase() == UniString(u"FILE:")) {
        statement = statement.SubString(6);
        int colon = statement.FindChar(u':');
        if (colon > 0) {
            fileName = statement.SubString(1, colon - 1);
            statement = statement.SubString(colon + 1);
        }
    }

    UniString scratch;
    UniString error;
    // An entry queued with parameter values runs where they can be bound, also without a file name.
    if (parameters || (fileName.Length > 0 && IsHostAPIVersion52OrLater())) {
        // An empty vector stands in when only a file name sends the entry to DoFileSQL.
        fmx::DataVectHolder none;
        error = DoFileSQL(environment, fileName, statement, parameters ? **parameters : *none, &scratch, u',',
                          u'\r', true, false);
    } else {
        error = DoSQL(environment, statement, &scratch, u',', u'\r', true, false);
    }
    if (error.Length > 0) {
        WriteDebugLog(dlError, UniString(u"ProcessSQLQueue: ") + error);
    } else {
        WriteDebugLog(dlInfo, u"ProcessSQLQueue: Success.");
    }
    // True means an entry was taken, whether or not it ran without error.
    return true;
}

void FreeSQLQueue() {
    delete gSQLQueue;
    gSQLQueue = nullptr;
    // The parameter copies go together with the entries, so a queue made later starts aligned.
    gSQLQueueParameters.clear();
}
