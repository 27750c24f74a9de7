#pragma once

// The host's state behind the host library's calls: the one current record (fields, variables, the
// layout's table, the front database's path), the registry of calculation functions, the SQLite
// databases, the two call-backs of the call block and the test hook that makes host calls fail.
// The simulator program and tests drive it through this class. Host's thread only, except FailCall
// and ClearFailures, which any thread may call.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostsdk/CallBlock.h"
#include "hostsdk/HostTypes.h"

#include "hostsim/Api.h"

struct sqlite3;

namespace hostsim {

struct DataObj;

// One registered calculation function.
struct RegisteredFunction {
    std::string pluginId;  // four characters
    int16_t id = 0;
    std::u16string name;
    std::u16string prototype;
    int16_t minArgs = 0;
    int16_t maxArgs = 0;
    uint32_t flags = 0;
    fmx::ExtComputeProc function = nullptr;
};

// One script start asked for through the call block.
struct StartedScript {
    std::string fileName;
    std::string scriptName;
    uint8_t control = 0;
    bool hasParameter = false;
    std::string parameter;
};

class HOSTSIM_API Host {
public:
    // The one host of the process.
    static Host& Instance();

    // Forgets the record, the variables, the registry, the started scripts, the armed failures and
    // the call-back answers, and closes the databases; the settings go back to their defaults.
    void Reset();

    // ---- The current record -------------------------------------------------------------------------
    // Sets a field ("Table::Field") or a variable ("$name", "$$name") from its text form in a native
    // type (1 text, 2 number, 3 date, 4 time, 5 timestamp, 7 boolean); answers an error text, empty on
    // success. Names are found ignoring ASCII case.
    std::string SetValue(const std::string& name, int32_t nativeType, const std::string& text);
    // Sets a field or variable to a copy of a host value.
    void SetValue(const std::string& name, const fmx::Data& value);
    // A container holding a file's bytes: the stream type follows the extension ("JPEG", "GIFf",
    // "PNGf", "BMP ", else "FILE") and a "FNAM" stream records protocol "filewin", the file's folder
    // ("/C:/folder/") and name; its text form is the file name. Answers an error text.
    std::string SetContainerFromFile(const std::string& name, const std::string& path);
    // A container from a list of streams (type of four characters, bytes); with a file name a "FNAM"
    // stream is added as above. Its text form is the file name.
    std::string SetContainerFromStreams(const std::string& name,
                                        const std::vector<std::pair<std::string, std::string>>& streams,
                                        const std::string& fileName = "", const std::string& folder = "/");
    // A container that only refers to a file: no stream, its text form the reference line(s).
    void SetContainerReference(const std::string& name, const std::string& referenceLines);
    // The value of a field or variable; null when it does not exist.
    const DataObj* FindValue(const std::string& name) const;
    // An unstored calculation field: each read of the field (GetField) evaluates the expression, which
    // may call registered functions, as the host's calculation fields do.
    void SetCalculation(const std::string& name, const std::u16string& expression);
    // The expression of a calculation field; null when the field is not one.
    const std::u16string* FindCalculation(const std::string& name) const;

    void SetLayoutTable(const std::string& table) { layoutTable_ = table; }
    const std::string& LayoutTable() const { return layoutTable_; }
    void SetFilePath(const std::string& path) { filePath_ = path; }
    void SetUserName(const std::string& name) { userName_ = name; }
    void SetRecordNumber(int64_t number) { recordNumber_ = number; }

    // Evaluates a calculation in a filled environment into result; answers the host error code.
    fmx::ErrorCode Evaluate(const std::u16string& expression, DataObj& result);

    // ---- Registry -----------------------------------------------------------------------------------
    fmx::ErrorCode Register(const RegisteredFunction& function);
    fmx::ErrorCode Unregister(const std::string& pluginId, int16_t id);
    // The function of that name (ASCII case ignored); null when none.
    const RegisteredFunction* FindFunction(const std::u16string& name) const;
    const std::vector<RegisteredFunction>& Functions() const { return functions_; }

    // ---- Databases ----------------------------------------------------------------------------------
    // Opens (or creates) a SQLite database under a name for the file SQL call; the front database is
    // the one named by SetFrontDatabase, in memory until one is opened under its name. Answers an error text.
    std::string OpenDatabase(const std::string& name, const std::string& path);
    void SetFrontDatabase(const std::string& name) { frontName_ = name; }
    // The database of that name (ASCII case ignored; an empty name is the front one); null when none.
    sqlite3* Database(const std::string& name);
    // Runs SQL statements on the front database directly (set-up); answers an error text.
    std::string RunSql(const std::string& statements);

    // ---- Call-backs of the call block ----------------------------------------------------------------
    static fmx::ErrorCode CurrentEnvironment(fmx::ExprEnv* environment);
    static fmx::ErrorCode StartScript(const fmx::Text* fileName, const fmx::Text* scriptName, uint8_t control,
                                      const fmx::Data* parameter);
    void SetCurrentEnvironmentAnswer(fmx::ErrorCode code) { currentEnvAnswer_ = code; }
    void SetStartScriptAnswer(fmx::ErrorCode code) { startScriptAnswer_ = code; }
    const std::vector<StartedScript>& StartedScripts() const { return startedScripts_; }

    // ---- Test hook -------------------------------------------------------------------------------------
    // The next `times` calls of the named host call (such as "FM_Text_GetBytes") fail with `code` in
    // their error record and do nothing else; with `after`, the first `after` calls of it still work.
    // Any thread.
    static void FailCall(const std::string& callName, int32_t code, int times, int after = 0);
    static void ClearFailures();

private:
    Host();
    ~Host();
    DataObj& Slot(const std::string& name);

    std::map<std::string, std::unique_ptr<DataObj>> values_;  // key: name in ASCII lower case
    std::map<std::string, std::u16string> calculations_;      // key: name in ASCII lower case
    std::string layoutTable_;
    std::string filePath_;
    std::string userName_;
    int64_t recordNumber_ = 1;
    std::vector<RegisteredFunction> functions_;
    std::map<std::string, sqlite3*> databases_;  // key: name in ASCII lower case
    std::string frontName_;
    fmx::ErrorCode currentEnvAnswer_ = 0;
    fmx::ErrorCode startScriptAnswer_ = 0;
    std::vector<StartedScript> startedScripts_;
    int depth_ = 0;  // nesting of evaluations through registered functions

    friend class Evaluator;
};

// Lower-cases ASCII letters.
HOSTSIM_API std::string LowerAscii(std::string text);

// The file-reference stream the host keeps beside a stored file: protocol, folder path ("/" between
// elements) and file name, each at most 255 UTF-16 units.
HOSTSIM_API std::string BuildFileReferenceStream(const std::u16string& protocol, const std::u16string& path,
                                                 const std::u16string& fileName);

}  // namespace hostsim
