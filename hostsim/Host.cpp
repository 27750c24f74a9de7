/*
 * Holds the simulated host that the plug-in calls work against, as one process-wide Host. It keeps
 * case-insensitive tables of values (fields and variables together) and calculation expressions,
 * the Get values, the registry of calculation functions, and named SQLite databases, where the
 * front database is created in memory on demand. It also keeps a log of started scripts. Reset
 * restores every default, and the constructor runs it. A separate mutex-guarded table of armed
 * failures lets tests make any named call fail through Fails, which each C entry point checks
 * first.
 */
#include "hostsim/Host.h"

#include <sqlite3.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "hostsim/Evaluator.h"
#include "hostsim/HostObjects.h"
#include "hostsim/TextForms.h"

namespace hostsim {

namespace {

constexpr fmx::ErrorCode kNameExists = 1210;  // "Plug-in function has already been registered"
constexpr fmx::ErrorCode kFunctionMissing = 113;

// The armed failures of the test hook.
std::mutex gFailMutex;
// An armed failure: the calls still to let through, then the code and how many calls fail.
struct ArmedFailure {
    int32_t code = 0;
    int times = 0;
    int after = 0;
};
std::map<std::string, ArmedFailure> gFailures;  // call name -> its failure
// Counts the armed entries, so Fails can answer without taking the mutex when none are armed.
std::atomic<int> gArmed{0};

std::string QuadText(const QuadObj* q) {
    return std::string(q->code.begin(), q->code.end());
}

// Windows form of a Linux folder on the host's one volume C: ("/tmp/a" -> "/C:/tmp/a/").
std::u16string SlashFolderOf(const std::string& path) {
    // A path with no "/" gives an empty folder here, which becomes "/" and then "/C:/".
    std::string folder = path.substr(0, path.rfind('/') + 1);
    if (folder.empty() || folder[0] != '/') folder = "/" + folder;
    return Utf16("/C:" + folder);
}

std::string FileNameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

// An armed entry first lets "after" calls pass, then fails "times" calls with its code, and then
// removes itself. For example, FailCall("X", 5, 2, 1) lets the first call through, fails the next
// two with code 5, and lets every later call through.
bool Fails(const char* callName, fmx::ErrorRecord& error) {
    if (gArmed.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> lock(gFailMutex);
    auto it = gFailures.find(callName);
    if (it == gFailures.end()) return false;
    if (it->second.after > 0) {
        --it->second.after;
        return false;
    }
    error.code = it->second.code;
    if (--it->second.times <= 0) {
        gFailures.erase(it);
        gArmed.fetch_sub(1, std::memory_order_release);
    }
    return true;
}

// Only A to Z are folded. Bytes of UTF-8 sequences are left alone, so non-ASCII names compare with
// their case intact.
std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The writer keeps the texts in single-byte mode of the standard compression scheme for Unicode with
// every byte XORed with 0x5A. A unit up to 0xFF other than a tag byte is one byte, any other unit
// follows the quote tag SQU; in the path, window 3 is defined at U+E000 and "/" written as its first
// character, so there units from 0x80 to 0xFF are quoted from window 0 (SQ0).
std::string BuildFileReferenceStream(const std::u16string& protocol, const std::u16string& path,
                                     const std::u16string& fileName) {
    // Each of the three texts follows as a length byte, which is not XORed and counts units after
    // truncation to 255, then its encoded units.
    std::string out("\x00\x00\x00\x01", 4);
    auto put = [&](unsigned byte) { out += static_cast<char>(byte ^ 0x5A); };
    auto text = [&](const std::u16string& t, bool isPath) {
        std::u16string units = t.substr(0, 255);
        out += static_cast<char>(units.size());
        if (isPath) {
            put(0x1B);  // SD3
            put(0x68);  // window 3 at U+E000
        }
        for (char16_t u : units) {
            // Control units other than tab, LF and CR would be read as tags, so they are quoted.
            bool tag = u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D;
            if (isPath && u == u'/') {
                put(0x80);
            } else if (u == 0 || tag || (isPath && u >= 0x80 && u <= 0xFF)) {
                put(0x01);  // SQ0: the unit from static or dynamic window 0
                put(u);
            } else if (u <= 0xFF) {
                put(u);
            } else {
                put(0x0E);  // SQU
                put(u >> 8);
                put(u & 0xFF);
            }
        }
    };
    text(protocol, false);
    text(path, true);
    text(fileName, false);
    return out;
}

Host& Host::Instance() {
    static Host* host = new Host;  // lives until the process ends
    return *host;
}

Host::Host() {
    Reset();
}

Host::~Host() {
    // Only hosts destroyed explicitly reach this, since the singleton is never deleted.
    for (auto& [name, db] : databases_) sqlite3_close(db);
}

void Host::Reset() {
    values_.clear();
    calculations_.clear();
    layoutTable_ = "Contacts";
    filePath_ = "file:/C:/Databases/Contacts.fmp12";
    userName_ = "Pat";
    recordNumber_ = 1;
    functions_.clear();
    // Every database is closed, including the front one. The next Database("") call recreates it
    // empty in memory.
    for (auto& [name, db] : databases_) sqlite3_close(db);
    databases_.clear();
    frontName_ = "Contacts";
    currentEnvAnswer_ = 0;
    startScriptAnswer_ = 0;
    startedScripts_.clear();
    depth_ = 0;
    ClearFailures();
}

// Keys are folded to ASCII lower case. The first use of a name creates an empty value for it.
DataObj& Host::Slot(const std::string& name) {
    auto& slot = values_[LowerAscii(name)];
    if (!slot) slot = std::make_unique<DataObj>();
    return *slot;
}

void Host::SetCalculation(const std::string& name, const std::u16string& expression) {
    calculations_[LowerAscii(name)] = expression;
}

const std::u16string* Host::FindCalculation(const std::string& name) const {
    auto it = calculations_.find(LowerAscii(name));
    return it == calculations_.end() ? nullptr : &it->second;
}

const DataObj* Host::FindValue(const std::string& name) const {
    auto it = values_.find(LowerAscii(name));
    return it == values_.end() ? nullptr : it->second.get();
}

// Answers an empty text on success, or a message otherwise. Nothing is stored on failure.
std::string Host::SetValue(const std::string& name, int32_t nativeType, const std::string& text) {
    DataObj v;
    v.type = nativeType;
    switch (nativeType) {
        case fmx::kDTText:
            v.text = Utf16(text);
            break;
        case fmx::kDTNumber: {
            v.number = NumberFormOfText(text);
            // A number must contain at least one digit. For example, "abc" is refused.
            if (text.find_first_of("0123456789") == std::string::npos) return "not a number: " + text;
            break;
        }
        case fmx::kDTBoolean:
            // Any nonzero number becomes 1.
            v.number = NumberFormOfText(text) != 0 ? 1 : 0;
            break;
        case fmx::kDTDate: {
            auto d = ParseDate(text);
            if (!d) return "not a date (MM/DD/YYYY): " + text;
            v.dateTime.days = *d;
            break;
        }
        case fmx::kDTTime: {
            auto m = ParseTime(text);
            if (!m) return "not a time (HH:MM:SS): " + text;
            v.dateTime.micros = *m;
            break;
        }
        case fmx::kDTTimeStamp: {
            auto ts = ParseTimeStamp(text);
            if (!ts) return "not a timestamp (MM/DD/YYYY HH:MM:SS): " + text;
            v.dateTime = {ts->first, ts->second};
            break;
        }
        default:
            return "no such type";
    }
    Slot(name) = v;
    return "";
}

void Host::SetValue(const std::string& name, const fmx::Data& value) {
    Slot(name) = *Of(&value);
}

std::string Host::SetContainerFromFile(const std::string& name, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read " + path;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return "cannot read " + path;
    std::string file = FileNameOf(path);
    // The extension is lowered before matching. For example, "photo.JPG" gives ".jpg" and the type
    // "JPEG", while a name with no "." gives "" and the type "FILE".
    std::string ext =
        LowerAscii(file.substr(file.rfind('.') == std::string::npos ? file.size() : file.rfind('.')));
    std::string type = ext == ".jpg" || ext == ".jpeg" ? "JPEG"
                       : ext == ".gif"                 ? "GIFf"
                       : ext == ".png"                 ? "PNGf"
                       : ext == ".bmp"                 ? "BMP "
                                                       : "FILE";
    // The folder comes from the absolute path when realpath can resolve it, and from the path as
    // given otherwise.
    char* resolved = realpath(path.c_str(), nullptr);
    std::string absolute = resolved ? resolved : path;
    free(resolved);
    std::string folder = Utf8(SlashFolderOf(absolute));
    return SetContainerFromStreams(name, {{type, bytes}}, file, folder);
}

std::string Host::SetContainerFromStreams(const std::string& name,
                                          const std::vector<std::pair<std::string, std::string>>& streams,
                                          const std::string& fileName, const std::string& folder) {
    DataObj v;
    v.type = fmx::kDTBinary;
    auto add = [&](const std::string& type, const std::string& bytes) -> std::string {
        // Every stream type must have exactly four characters, and no type may appear twice in one
        // value.
        if (type.size() != 4) return "a stream type has four characters: " + type;
        Stream s;
        std::copy(type.begin(), type.end(), s.type.begin());
        if (v.binary.Find(s.type) >= 0) return "two streams of type " + type;
        s.bytes.assign(bytes.begin(), bytes.end());
        v.binary.streams.push_back(std::move(s));
        return "";
    };
    for (const auto& [type, bytes] : streams)
        if (std::string e = add(type, bytes); !e.empty()) return e;
    // A file name adds an FNAM stream and becomes the value's text. A caller that also passes its
    // own FNAM stream is refused as a duplicate.
    if (!fileName.empty()) {
        if (std::string e = add("FNAM", BuildFileReferenceStream(u"filewin", Utf16(folder), Utf16(fileName)));
            !e.empty())
            return e;
        v.text = Utf16(fileName);
    }
    Slot(name) = v;
    return "";
}

// Makes a binary value with no streams whose text holds the reference lines.
void Host::SetContainerReference(const std::string& name, const std::string& referenceLines) {
    DataObj v;
    v.type = fmx::kDTBinary;
    v.text = Utf16(referenceLines);
    Slot(name) = v;
}

fmx::ErrorCode Host::Evaluate(const std::u16string& expression, DataObj& result) {
    DataObj value;
    fmx::ErrorCode code = Evaluator(*this, expression).Run(value);
    if (code == 0) {
        // The result keeps its locale. On an error it is left unchanged.
        LocaleObj locale = result.locale;
        result = value;
        result.locale = locale;
    }
    return code;
}

fmx::ErrorCode Host::Register(const RegisteredFunction& function) {
    std::string name = LowerAscii(Utf8(function.name));
    // Refuses a duplicate plugin id and function id pair, or a name equal ignoring ASCII case,
    // with 1210.
    for (const auto& f : functions_)
        if ((f.pluginId == function.pluginId && f.id == function.id) || LowerAscii(Utf8(f.name)) == name)
            return kNameExists;
    functions_.push_back(function);
    return 0;
}

fmx::ErrorCode Host::Unregister(const std::string& pluginId, int16_t id) {
    for (auto it = functions_.begin(); it != functions_.end(); ++it) {
        // Only the first match is removed. Register allows at most one entry per pair.
        if (it->pluginId == pluginId && it->id == id) {
            functions_.erase(it);
            return 0;
        }
    }
    return kFunctionMissing;
}

// The pointer points into functions_, and Register or Unregister can invalidate it. That is why
// Evaluator::Call copies the entry before calling the function.
const RegisteredFunction* Host::FindFunction(const std::u16string& name) const {
    std::string wanted = LowerAscii(Utf8(name));
    for (const auto& f : functions_)
        if (LowerAscii(Utf8(f.name)) == wanted) return &f;
    return nullptr;
}

std::string Host::OpenDatabase(const std::string& name, const std::string& path) {
    std::string key = LowerAscii(name);
    auto it = databases_.find(key);
    // Reopening a name closes its old handle first. If the new open fails, the name is left with
    // no database.
    if (it != databases_.end()) {
        sqlite3_close(it->second);
        databases_.erase(it);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite can return no handle at all only when it runs out of memory.
        std::string error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return error;
    }
    databases_[key] = db;
    return "";
}

sqlite3* Host::Database(const std::string& name) {
    std::string key = LowerAscii(name.empty() ? frontName_ : name);
    auto it = databases_.find(key);
    if (it != databases_.end()) return it->second;
    // Only the front name is created on demand, as an empty in-memory database.
    if (key != LowerAscii(frontName_)) return nullptr;
    if (!OpenDatabase(frontName_, ":memory:").empty()) return nullptr;
    return databases_[key];
}

std::string Host::RunSql(const std::string& statements) {
    sqlite3* db = Database("");
    if (!db) return "no front database";
    char* message = nullptr;
    // sqlite3_exec runs every statement in the text, unlike Prepare, which takes only one.
    if (sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string error = message ? message : "SQL error";
        sqlite3_free(message);
        return error;
    }
    return "";
}

fmx::ErrorCode Host::CurrentEnvironment(fmx::ExprEnv* environment) {
    Host& host = Instance();
    // A nonzero test answer is returned without marking the environment filled.
    if (host.currentEnvAnswer_ != 0) return host.currentEnvAnswer_;
    if (environment) Of(environment)->filled = true;
    return 0;
}

fmx::ErrorCode Host::StartScript(const fmx::Text* fileName, const fmx::Text* scriptName, uint8_t control,
                                 const fmx::Data* parameter) {
    Host& host = Instance();
    StartedScript s;
    s.fileName = fileName ? Utf8(Of(fileName)->units) : "";
    s.scriptName = scriptName ? Utf8(Of(scriptName)->units) : "";
    s.control = control;
    s.hasParameter = parameter != nullptr;
    // The parameter is logged in its text form. The answer is the configured startScriptAnswer_,
    // whatever script was named.
    if (parameter) s.parameter = Utf8(TextFormOf(*Of(parameter)));
    host.startedScripts_.push_back(s);
    return host.startScriptAnswer_;
}

void Host::FailCall(const std::string& callName, int32_t code, int times, int after) {
    std::lock_guard<std::mutex> lock(gFailMutex);
    auto it = gFailures.find(callName);
    // A count of zero or less disarms the call.
    if (times <= 0) {
        if (it != gFailures.end()) {
            gFailures.erase(it);
            gArmed.fetch_sub(1);
        }
        return;
    }
    if (it == gFailures.end()) gArmed.fetch_add(1);
    // Re-arming a name replaces its entry without changing the armed count. A negative "after" is
    // treated as 0.
    gFailures[callName] = ArmedFailure{code, times, after > 0 ? after : 0};
}

void Host::ClearFailures() {
    std::lock_guard<std::mutex> lock(gFailMutex);
    gFailures.clear();
    gArmed.store(0);
}

// Used by the registry calls.
std::string PluginIdText(const fmx::QuadChar* id) {
    // Turns the plug-in id's four-character code into a string, which is the key the registry
    // compares.
    return QuadText(Of(id));
}

}  // namespace hostsim
