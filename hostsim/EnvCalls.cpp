// The host's expression-environment calls: evaluation, SQL on the embedded SQLite databases and the
// registry of calculation functions.

#include <sqlite3.h>
#include <cmath>

#include "hostsdk/HostCalls.h"
#include "hostsim/Host.h"
#include "hostsim/HostObjects.h"
#include "hostsim/TextForms.h"

namespace hostsim {
std::string PluginIdText(const fmx::QuadChar* id);
}

using namespace hostsim;

namespace {

// Error code for an environment that Host::CurrentEnvironment never marked filled; the
// environments the evaluator builds for registered functions are created already filled.
constexpr fmx::ErrorCode kCommandUnavailable = 3;  // an environment that was never filled
constexpr fmx::ErrorCode kFileMissing = 100;
constexpr fmx::ErrorCode kSqlError = 1200;

// Prepares the one statement of the text; a second statement is refused.
int Prepare(sqlite3* db, const std::u16string& sql, sqlite3_stmt** statement, std::string& error) {
    const void* tail = nullptr;
    int rc = sqlite3_prepare16_v2(db, sql.c_str(), static_cast<int>(sql.size() * 2), statement, &tail);
    if (rc != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return rc;
    }
    // SQLite answers OK with no statement when the text holds nothing to run, such as an empty or
    // all-blank text.
    if (!*statement) {
        error = "no SQL statement";
        return SQLITE_ERROR;
    }
    const char16_t* rest = static_cast<const char16_t*>(tail);
    const char16_t* end = sql.c_str() + sql.size();
    for (; rest && rest < end; ++rest) {
        if (*rest != u' ' && *rest != u'\t' && *rest != u'\r' && *rest != u'\n' && *rest != u';') {
            sqlite3_finalize(*statement);
            *statement = nullptr;
            error = "only one SQL statement may be run at a time";
            return SQLITE_ERROR;
        }
    }
    return SQLITE_OK;
}

// Integers are written in full, floats go through FormatNumber, and text is copied as UTF-16. NULL
// and BLOB columns become empty text.
std::u16string ColumnText(sqlite3_stmt* s, int column) {
    switch (sqlite3_column_type(s, column)) {
        case SQLITE_INTEGER:
            return Utf16(std::to_string(sqlite3_column_int64(s, column)));
        case SQLITE_FLOAT:
            return Utf16(FormatNumber(sqlite3_column_double(s, column)));
        case SQLITE_TEXT: {
            const void* p = sqlite3_column_text16(s, column);
            int bytes = sqlite3_column_bytes16(s, column);
            // The byte count is halved because each UTF-16 unit takes two bytes.
            return p ? std::u16string(static_cast<const char16_t*>(p), bytes / 2) : std::u16string();
        }
        default:
            return u"";
    }
}

// Keeps each column's SQLite type. INTEGER and FLOAT become numbers, and a BLOB becomes a binary
// value with one "FILE" stream holding its bytes. TEXT and NULL become text, NULL as empty text.
std::unique_ptr<DataObj> ColumnValue(sqlite3_stmt* s, int column) {
    auto v = std::make_unique<DataObj>();
    switch (sqlite3_column_type(s, column)) {
        case SQLITE_INTEGER:
            v->type = fmx::kDTNumber;
            v->number = static_cast<double>(sqlite3_column_int64(s, column));
            break;
        case SQLITE_FLOAT:
            v->type = fmx::kDTNumber;
            v->number = sqlite3_column_double(s, column);
            break;
        case SQLITE_BLOB: {
            v->type = fmx::kDTBinary;
            Stream stream;
            stream.type = {'F', 'I', 'L', 'E'};
            const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, column));
            if (p) stream.bytes.assign(p, p + sqlite3_column_bytes(s, column));
            v->binary.streams.push_back(std::move(stream));
            break;
        }
        default:
            v->text = ColumnText(s, column);
            break;
    }
    return v;
}

// The parameter index is 1-based, as SQLite counts them. SQLite's own result code is answered.
int Bind(sqlite3_stmt* s, int index, const DataObj& v) {
    switch (v.type) {
        case fmx::kDTNumber:
        case fmx::kDTBoolean:
            // Whole numbers below 9e15 in magnitude are bound as integers, so they match INTEGER
            // columns exactly. Below 2^53 every such double converts without loss. For example,
            // 42.0 binds as 42, and 2.5 binds as a double.
            if (std::trunc(v.number) == v.number && std::fabs(v.number) < 9e15)
                return sqlite3_bind_int64(s, index, static_cast<sqlite3_int64>(v.number));
            return sqlite3_bind_double(s, index, v.number);
        case fmx::kDTBinary:
            // A binary value binds only its first stream's bytes. A binary value with no streams
            // is bound by its text form instead.
            if (!v.binary.streams.empty()) {
                const auto& bytes = v.binary.streams.front().bytes;
                return sqlite3_bind_blob(s, index, bytes.data(), static_cast<int>(bytes.size()),
                                         SQLITE_TRANSIENT);
            }
            [[fallthrough]];
        default: {
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because text is a
            // local that dies when this case returns.
            std::u16string text = TextFormOf(v);
            return sqlite3_bind_text16(s, index, text.c_str(), static_cast<int>(text.size() * 2),
                                       SQLITE_TRANSIENT);
        }
    }
}

// Replaces any rows already gathered with a single row holding one text value, the description.
// That is how file SQL reports failures to the caller.
void ErrorRow(RowVectObj* result, const std::string& description) {
    result->rows.clear();
    auto row = std::make_unique<DataVectObj>();
    auto value = std::make_unique<DataObj>();
    value->text = Utf16(description);
    row->values.push_back(std::move(value));
    result->rows.push_back(std::move(row));
}

}  // namespace

extern "C" {

fmx::ExprEnv* FM_ExprEnv_Constructor1(fmx::ErrorRecord& error) {
    // Fails is the test hook: when a failure is armed for this call name, it sets error.code and
    // the call stops.
    if (Fails("FM_ExprEnv_Constructor1", error)) return nullptr;
    return To(new ExprEnvObj);
}

void FM_ExprEnv_Delete(fmx::ExprEnv* self, fmx::ErrorRecord& error) {
    if (Fails("FM_ExprEnv_Delete", error)) return;
    delete Of(self);
}

fmx::ErrorCode FM_ExprEnv_Evaluate(const fmx::ExprEnv* self, const fmx::Text* expression, fmx::Data* result,
                                   fmx::ErrorRecord& error) {
    if (Fails("FM_ExprEnv_Evaluate", error)) return kCommandUnavailable;
    if (!Of(self)->filled) return kCommandUnavailable;
    // Evaluation goes through the host's singleton. Its own error codes are answered, and the
    // result changes only on success.
    return Host::Instance().Evaluate(Of(expression)->units, *Of(result));
}

fmx::ErrorCode FM_ExprEnv_ExecuteSQL(const fmx::ExprEnv* self, const fmx::Text* expression, fmx::Data* result,
                                     char16_t columnSeparator, char16_t rowSeparator,
                                     fmx::ErrorRecord& error) {
    if (Fails("FM_ExprEnv_ExecuteSQL", error)) return kCommandUnavailable;
    if (!Of(self)->filled) return kCommandUnavailable;
    DataObj* out = Of(result);
    // The result is reset to an empty value but keeps its locale.
    LocaleObj locale = out->locale;
    *out = DataObj();
    out->locale = locale;
    // The empty name selects the front database, which Host::Database creates in memory on first
    // use.
    sqlite3* db = Host::Instance().Database("");
    if (!db) {
        out->text = u"no front database";
        return kFileMissing;
    }
    sqlite3_stmt* s = nullptr;
    std::string message;
    if (Prepare(db, Of(expression)->units, &s, message) != SQLITE_OK) {
        out->text = Utf16(message);
        return kSqlError;
    }
    std::u16string text;
    bool firstRow = true;
    int rc;
    // Rows are joined by rowSeparator and columns by columnSeparator, with no separator at either
    // end. For example, rows (1, a) and (2, b) with "," and "\n" give "1,a\n2,b".
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        if (!firstRow) text += rowSeparator;
        firstRow = false;
        for (int c = 0, n = sqlite3_column_count(s); c < n; ++c) {
            if (c) text += columnSeparator;
            text += ColumnText(s, c);
        }
    }
    // On a step error the text gathered so far is dropped, and the result holds SQLite's message
    // instead.
    if (rc != SQLITE_DONE) {
        out->text = Utf16(sqlite3_errmsg(db));
        sqlite3_finalize(s);
        return kSqlError;
    }
    sqlite3_finalize(s);
    out->text = std::move(text);
    return 0;
}

fmx::ErrorCode FM_ExprEnv_ExecuteFileSQL(const fmx::ExprEnv* self, const fmx::Text* expression,
                                         const fmx::Text* fileName, const fmx::DataVect* parameters,
                                         fmx::RowVect* result, fmx::ErrorRecord& error) {
    if (Fails("FM_ExprEnv_ExecuteFileSQL", error)) return kCommandUnavailable;
    if (!Of(self)->filled) return kCommandUnavailable;
    RowVectObj* rows = Of(result);
    rows->rows.clear();
    // A null file name also means the front database. Any other name must already have been opened
    // with Host::OpenDatabase, since only the front name is created on demand.
    std::string name = fileName ? Utf8(Of(fileName)->units) : "";
    sqlite3* db = Host::Instance().Database(name);
    if (!db) {
        ErrorRow(rows, "File is missing: " + name);
        return kFileMissing;
    }
    sqlite3_stmt* s = nullptr;
    std::string message;
    if (Prepare(db, Of(expression)->units, &s, message) != SQLITE_OK) {
        ErrorRow(rows, message);
        return kSqlError;
    }
    if (parameters) {
        const auto& values = Of(parameters)->values;
        // The number of values must equal the statement's parameter count exactly.
        if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(s)) {
            sqlite3_finalize(s);
            ErrorRow(rows, "the statement has " + std::to_string(sqlite3_bind_parameter_count(s)) +
                               " parameters, " + std::to_string(values.size()) + " were given");
            return kSqlError;
        }
        for (size_t i = 0; i < values.size(); ++i) Bind(s, static_cast<int>(i + 1), *values[i]);
    }
    int rc;
    // Each row becomes a vector of typed values, one per column, appended to the result in step
    // order.
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        auto row = std::make_unique<DataVectObj>();
        for (int c = 0, n = sqlite3_column_count(s); c < n; ++c) row->values.push_back(ColumnValue(s, c));
        rows->rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        ErrorRow(rows, sqlite3_errmsg(db));
        sqlite3_finalize(s);
        return kSqlError;
    }
    sqlite3_finalize(s);
    return 0;
}

fmx::ErrorCode FM_ExprEnv_RegisterExternalFunction(const fmx::QuadChar* pluginId, int16_t functionId,
                                                   const fmx::Text* name, const fmx::Text* prototype,
                                                   int16_t minArgs, int16_t maxArgs, uint32_t flags,
                                                   fmx::ExtComputeProc function, fmx::ErrorRecord& error) {
    // A failure from the hook answers 0 here and leaves its code in the error record.
    if (Fails("FM_ExprEnv_RegisterExternalFunction", error)) return 0;
    RegisteredFunction f;
    f.pluginId = PluginIdText(pluginId);
    f.id = functionId;
    f.name = Of(name)->units;
    f.prototype = Of(prototype)->units;
    f.minArgs = minArgs;
    f.maxArgs = maxArgs;
    f.flags = flags;
    f.function = function;
    // Error 1209 is checked after the record is built. Host::Register refuses a repeated plugin id
    // and function id pair, or a name that differs only in ASCII case, with 1210.
    if (f.name.empty() || !function) return 1209;  // "Name ... is missing"
    return Host::Instance().Register(f);
}

fmx::ErrorCode FM_ExprEnv_UnRegisterExternalFunction(const fmx::QuadChar* pluginId, int16_t functionId,
                                                     fmx::ErrorRecord& error) {
    if (Fails("FM_ExprEnv_UnRegisterExternalFunction", error)) return 0;
    // Error 113 is answered when no function has this plugin id and function id.
    return Host::Instance().Unregister(PluginIdText(pluginId), functionId);
}

}  // extern "C"
