/*
 * Reads simulator commands one line at a time, splits them into words and passes each to the host,
 * the simulator or the plug-in. Answers are printed through Answer, which also keeps the latest
 * one for later check lines. RunLine first takes only the command word, so eval, sql and expect
 * can use the rest of the line as written. Every other command is then split into at most 64
 * words. Host-side commands work without a plug-in; init, idle, prefs, shutdown, call and string
 * need one loaded.
 */
#include "hostsim/program/ScriptRunner.h"

#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "hostsim/Host.h"
#include "hostsim/HostObjects.h"
#include "hostsim/TextForms.h"

namespace hostsim {

namespace {

// Splits a line into words; stops after `count` words and leaves the rest of the line in rest.
bool Split(const std::string& line, size_t count, std::vector<std::string>& words, std::string& rest,
           std::string& error) {
    // With count 3 on expect text "a b" 1 + 2, the words are expect, text and a b, and rest is 1 +
    // 2 with the blanks before it skipped.
    size_t i = 0;
    words.clear();
    auto blanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    while (words.size() < count) {
        blanks();
        if (i >= line.size()) break;
        std::string word;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < line.size()) {
                    char e = line[i++];
                    c = e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
                word += c;
            }
            // A quote left open to the end of the line fails the whole line, including one ended
            // by a lone backslash.
            if (!closed) {
                error = "a quoted word is not closed";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
        }
        words.push_back(word);
    }
    blanks();
    // Trailing CR and spaces are trimmed from rest, but tabs are kept.
    rest = line.substr(i);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.pop_back();
    return true;
}

// Only a whole base-10 integer passes: "12" and "-3" do, while "12x", "", " 5" and "+5" fail,
// since from_chars takes no leading blank or plus sign.
bool ToInt(const std::string& text, long long& value) {
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// The table position is the number returned, so text gives 1 and boolean 7, and an unknown name
// gives -1. TypeName uses the same order and shows numbers outside 0 to 7 as, for example, type 9.
int TypeNumber(const std::string& name) {
    static const char* const kNames[] = {"invalid", "text",      "number",    "date",
                                         "time",    "timestamp", "container", "boolean"};
    for (int i = 0; i < 8; ++i)
        if (name == kNames[i]) return i;
    return -1;
}

std::string TypeName(int type) {
    static const char* const kNames[] = {"invalid", "text",      "number",    "date",
                                         "time",    "timestamp", "container", "boolean"};
    return type >= 0 && type < 8 ? kNames[type] : "type " + std::to_string(type);
}

// Only CR and LF are escaped, so each printed answer stays on one line.
std::string Shown(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

bool ReadFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Each byte takes two hex digits of either case, so "0aFF" gives 10 and 255. An odd length or a
// non-hex digit gives false, and an empty string gives true with no bytes.
bool FromHex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2) return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value;
        auto r = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        if (r.ec != std::errc() || r.ptr != hex.data() + i + 2) return false;
        bytes += static_cast<char>(value);
    }
    return true;
}

}  // namespace

// Prints the escaped form but keeps the raw text in last_, so check compares real characters. It
// answers true so callers can return it directly.
bool ScriptRunner::Answer(const std::string& text) {
    last_ = text;
    std::cout << Shown(text) << std::endl;
    return true;
}

// A host error code becomes "error: N". Otherwise the answer is the type name and text form, and a
// container result adds each stream's type and byte count, as in container: x [ABCD 12, EFGH 3].
std::string ScriptRunner::Evaluate(const std::string& expression) {
    DataObj result;
    fmx::ErrorCode code = Host::Instance().Evaluate(Utf16(expression), result);
    if (code) return "error: " + std::to_string(code);
    std::string out = TypeName(result.type) + ": " + Utf8(TextFormOf(result));
    if (result.type == fmx::kDTBinary) {
        out += " [";
        for (size_t i = 0; i < result.binary.streams.size(); ++i) {
            const auto& s = result.binary.streams[i];
            out += (i ? ", " : "") + std::string(s.type.begin(), s.type.end()) + " " +
                   std::to_string(s.bytes.size());
        }
        out += "]";
    }
    return out;
}

bool ScriptRunner::RunLine(const std::string& rawLine, const std::string& where) {
    std::string line = rawLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    std::vector<std::string> w;
    std::string rest, error;
    auto fail = [&](const std::string& message) {
        std::cerr << where << ": " << message << std::endl;
        return false;
    };
    if (!Split(line, 1, w, rest, error)) return fail(error);
    // Blank lines and lines whose first word begins with # succeed and do nothing.
    if (w.empty() || w[0][0] == '#') return true;
    const std::string command = w[0];
    Host& host = Host::Instance();
    auto needPlugin = [&] { return sim_.Loaded(); };
    long long n = 0;

    // These three are handled before the full split because their expression or SQL is the raw
    // rest of the line, which splitting would strip of quotes and blanks.
    if (command == "eval") return Answer(Evaluate(rest));
    if (command == "sql") {
        std::string e = host.RunSql(rest);
        return e.empty() ? true : fail("SQL: " + e);
    }
    if (command == "expect") {
        // Re-splits with three words, so expect number "3" 1+2 wants "number: 3". The answer is
        // printed and recorded even when it does not match.
        if (!Split(line, 3, w, rest, error)) return fail(error);
        if (w.size() < 3 || rest.empty()) return fail("expect TYPE \"TEXT\" EXPRESSION");
        std::string wanted = w[1] + ": " + w[2];
        std::string got = Evaluate(rest);
        Answer(got);
        return got == wanted ? true : fail("expected \"" + Shown(wanted) + "\", got \"" + Shown(got) + "\"");
    }
    if (!Split(line, 64, w, rest, error)) return fail(error);
    auto args = [&](size_t count) { return w.size() == count + 1; };

    if (command == "load") {
        if (!args(1)) return fail("load PATH");
        std::string e = sim_.Load(w[1]);
        return e.empty() ? true : fail(e);
    }
    if (command == "set") {
        if (!args(2)) return fail("set NAME VALUE");
        const std::string& name = w[1];
        const std::string& value = w[2];
        // Text-valued settings come first and accept any value. The rest need a whole integer,
        // which is narrowed by a plain cast.
        bool number = ToInt(value, n);
        if (name == "version")
            sim_.versionText = Utf16(value);
        else if (name == "user")
            host.SetUserName(value);
        else if (name == "table")
            host.SetLayoutTable(value);
        else if (name == "filepath")
            host.SetFilePath(value);
        else if (name == "front")
            host.SetFrontDatabase(value);
        else if (!number)
            return fail("set " + name + " needs a number or is unknown");
        else if (name == "api")
            sim_.apiVersion = static_cast<int16_t>(n);
        else if (name == "apptype")
            sim_.appType = static_cast<uint8_t>(n);
        else if (name == "record")
            host.SetRecordNumber(n);
        else if (name == "envanswer")
            host.SetCurrentEnvironmentAnswer(static_cast<fmx::ErrorCode>(n));
        else if (name == "scriptanswer")
            host.SetStartScriptAnswer(static_cast<fmx::ErrorCode>(n));
        else
            return fail("unknown setting " + name);
        return true;
    }
    if (command == "field" || command == "var") {
        if (!args(3)) return fail(command + " NAME TYPE VALUE");
        // A leading $ marks a variable, and the command word must agree with it. Container and
        // invalid types are refused because containers are set with the container command.
        bool variable = w[1][0] == '$';
        if (variable != (command == "var"))
            return fail(command == "var" ? "a variable is $name or $$name"
                                         : "a field name does not begin with $");
        int type = TypeNumber(w[2]);
        if (type < 0 || type == fmx::kDTBinary || type == fmx::kDTInvalid)
            return fail("unknown type " + w[2]);
        std::string e = host.SetValue(w[1], type, w[3]);
        return e.empty() ? true : fail(e);
    }
    if (command == "container") {
        if (w.size() < 4) return fail("container NAME file|ref|streams ...");
        if (w[2] == "file" && args(3)) {
            std::string e = host.SetContainerFromFile(w[1], w[3]);
            return e.empty() ? true : fail(e);
        }
        if (w[2] == "ref" && args(3)) {
            host.SetContainerReference(w[1], w[3]);
            return true;
        }
        if (w[2] != "streams") return fail("container NAME file|ref|streams ...");
        // In container C streams name a.txt TEXT "hi", the file name is a.txt and there is one
        // stream TEXT holding hi; w[3] exists since w.size() is at least 4.
        size_t i = 3;
        std::string fileName;
        if (w[i] == "name" && i + 1 < w.size()) {
            fileName = w[i + 1];
            i += 2;
        }
        std::vector<std::pair<std::string, std::string>> streams;
        for (; i + 1 < w.size(); i += 2) {
            std::string bytes;
            const std::string& source = w[i + 1];
            // A source starting with @ is read from that file, one starting with hex: is decoded,
            // and anything else is used as the bytes.
            if (source.rfind("@", 0) == 0) {
                if (!ReadFile(source.substr(1), bytes)) return fail("cannot read " + source.substr(1));
            } else if (source.rfind("hex:", 0) == 0) {
                if (!FromHex(source.substr(4), bytes)) return fail("bad hex bytes " + source);
            } else {
                bytes = source;
            }
            streams.emplace_back(w[i], bytes);
        }
        // A type left without a source stops the loop one word short of the end.
        if (i != w.size()) return fail("a stream needs a type and a source");
        std::string e = host.SetContainerFromStreams(w[1], streams, fileName);
        return e.empty() ? true : fail(e);
    }
    if (command == "database") {
        if (!args(2)) return fail("database NAME PATH");
        std::string e = host.OpenDatabase(w[1], w[2]);
        return e.empty() ? true : fail(e);
    }
    if (command == "fail") {
        // The first AFTER uses of the call succeed; the TIMES after them fail.
        long long code, times, after = 0;
        // AFTER defaults to 0. CODE, TIMES and AFTER must be whole integers and are narrowed by
        // cast.
        if (w.size() < 4 || w.size() > 5 || !ToInt(w[2], code) || !ToInt(w[3], times) ||
            (w.size() == 5 && !ToInt(w[4], after)))
            return fail("fail CALL CODE TIMES [AFTER]");
        Host::FailCall(w[1], static_cast<int32_t>(code), static_cast<int>(times), static_cast<int>(after));
        return true;
    }
    if (command == "check" || command == "check-prefix") {
        if (!args(1)) return fail(command + " \"TEXT\"");
        // last_ holds the most recent answer from any earlier line, not necessarily the line just
        // before.
        bool ok = command == "check" ? last_ == w[1] : last_.rfind(w[1], 0) == 0;
        return ok ? true : fail("expected \"" + Shown(w[1]) + "\", got \"" + Shown(last_) + "\"");
    }
    if (command == "scripts") {
        std::string out;
        for (const auto& s : host.StartedScripts())
            out += (out.empty() ? "" : "; ") + s.fileName + "/" + s.scriptName + "/" +
                   std::to_string(s.control) + (s.hasParameter ? "/" + s.parameter : "");
        return Answer(out.empty() ? "(none)" : out);
    }
    if (command == "functions") {
        std::string out;
        for (const auto& f : host.Functions())
            out +=
                (out.empty() ? "" : "; ") + f.pluginId + " " + std::to_string(f.id) + " " + Utf8(f.prototype);
        return Answer(out.empty() ? "(none)" : out);
    }
    // Everything below needs a loaded plug-in, so without one an unknown command also ends here.
    if (!needPlugin()) return fail(command + ": no plug-in is loaded (or unknown command)");
    if (command == "init") {
        if (!args(0)) return fail("init");
        return Answer(std::to_string(sim_.Init()));
    }
    if (command == "idle") {
        if (!args(1) || !ToInt(w[1], n) || n < 0 || n > 255) return fail("idle LEVEL");
        sim_.Idle(static_cast<uint8_t>(n));
        return true;
    }
    if (command == "prefs") {
        sim_.Preferences();
        return true;
    }
    if (command == "shutdown") {
        sim_.Shutdown();
        return true;
    }
    if (command == "call") {
        if (!args(1) || !ToInt(w[1], n) || n < 0 || n > 255) return fail("call KIND");
        sim_.Call(static_cast<uint8_t>(n));
        return true;
    }
    if (command == "string") {
        long long size;
        // SIZE is limited to 0 to 65536 units. The answer is printed and recorded before an answer
        // starting with "ERROR: " fails the line.
        if (!args(2) || !ToInt(w[1], n) || n < 0 || n > 255 || !ToInt(w[2], size) || size < 0 || size > 65536)
            return fail("string ID SIZE");
        std::string text = sim_.GetString(static_cast<uint8_t>(n), static_cast<uint32_t>(size));
        Answer(text);
        return text.rfind("ERROR: ", 0) == 0 ? fail(text) : true;
    }
    return fail("unknown command " + command);
}

// An unopenable script counts as one failure. Otherwise lines are reported as path:N, numbered
// from 1, and the run continues past failures.
int ScriptRunner::RunFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << path << ": cannot read the script" << std::endl;
        return 1;
    }
    int failures = 0, number = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++number;
        if (!RunLine(line, path + ":" + std::to_string(number))) ++failures;
    }
    return failures;
}

}  // namespace hostsim
