// A plug-in built only for the host simulator's tests. It registers one calculation function,
// Echo_Params, that answers its parameters as text: for each "position:type:text", joined by " | ",
// with the host's number, date and time parts after "=" where the type has them, and for a container
// its stream types and sizes. Its idle call starts a host script named after the idle level and its
// preferences command starts the script "Prefs", so the tests see the call block's call-backs work.

#include <string>

#include "hostsdk/Fmx.h"

namespace {

// Holds the call block from the latest FMExternCallProc call; StartScript reads it, so scripts can
// be started only during a host call.
fmx::CallBlock* gBlock = nullptr;

std::u16string Units(const fmx::Text& text) {
    // Allocates GetSize units and skips GetUnicode when the text is empty.
    std::u16string out(text.GetSize(), u'\0');
    if (!out.empty()) text.GetUnicode(out.data(), 0, static_cast<uint32_t>(out.size()));
    return out;
}

std::u16string Ascii(const std::string& s) {
    // Widens each byte to one unit, which is correct only for ASCII input.
    return std::u16string(s.begin(), s.end());
}

// Does not zero-pad, so a month of 3 and a minute of 5 come out as single digits; a space
// separates the date and time parts when both are asked for.
std::u16string Parts(const fmx::DateTime& dt, bool date, bool time) {
    std::string out;
    if (date)
        out += std::to_string(dt.GetYear()) + "-" + std::to_string(dt.GetMonth()) + "-" +
               std::to_string(dt.GetDay());
    if (date && time) out += " ";
    if (time)
        out += std::to_string(dt.GetHour()) + ":" + std::to_string(dt.GetMinute()) + ":" +
               std::to_string(dt.GetSec());
    return Ascii(out);
}

fmx::ErrorCode Echo(int16_t /*functionId*/, const fmx::ExprEnv& /*environment*/,
                    const fmx::DataVect& parameters, fmx::Data& result) {
    static const char* const kTypes[] = {"invalid", "text",      "number",    "date",
                                         "time",    "timestamp", "container", "boolean"};
    std::u16string out;
    for (uint32_t i = 0; i < parameters.Size(); ++i) {
        const fmx::Data& value = parameters.At(i);
        int32_t type = value.GetNativeType();
        if (i) out += u" | ";
        // Gives the 1-based position and a type name, with "?" for native types outside 0 to 7.
        // For example, a first parameter of number 42 gives "1:number:42=42".
        out += Ascii(std::to_string(i + 1) + ":" + (type >= 0 && type < 8 ? kTypes[type] : "?") + ":");
        out += Units(parameters.AtAsText(i));
        switch (type) {
            case fmx::kDTNumber:
            case fmx::kDTBoolean:
                out += u"=" + Ascii(std::to_string(value.GetAsNumber().AsLong()));
                break;
            case fmx::kDTDate:
                out += u"=" + Parts(value.GetAsDate(), true, false);
                break;
            case fmx::kDTTime:
                out += u"=" + Parts(value.GetAsTime(), false, true);
                break;
            case fmx::kDTTimeStamp:
                out += u"=" + Parts(value.GetAsTimeStamp(), true, true);
                break;
            case fmx::kDTBinary: {
                const fmx::BinaryData& binary = parameters.AtAsBinaryData(i);
                fmx::QuadCharHolder code;
                out += u"=";
                // Adds each stream's four-character type code, a space and its size, with commas
                // between streams. For example, one 14-byte "PDF " stream gives "=PDF  14".
                for (int32_t s = 0; s < binary.GetCount(); ++s) {
                    binary.GetType(s, *code);
                    if (s) out += u",";
                    for (int c = 0; c < 4; ++c) out += static_cast<char16_t>((*code)[c]);
                    out += Ascii(" " + std::to_string(binary.GetSize(s)));
                }
                break;
            }
            default:
                break;
        }
    }
    // Every parameter adds at least its "n:type:" prefix, so out is empty only when the call had
    // no parameters.
    if (out.empty()) out = u"(no parameters)";
    fmx::TextHolder text;
    text->AssignUnicode(out.c_str());
    fmx::LocaleHolder locale(1);
    result.SetAsText(*text, *locale);
    return 0;
}

void StartScript(const char16_t* name, const char16_t* parameter) {
    fmx::TextHolder file, script;
    file->AssignUnicode(u"Contacts");
    script->AssignUnicode(name);
    fmx::DataHolder value;
    fmx::TextHolder text;
    text->AssignUnicode(parameter);
    fmx::LocaleHolder locale(1);
    value->SetAsText(*text, *locale);
    gBlock->startScript(file.get(), script.get(), 0, value.get());
}

intptr_t Init(int16_t apiVersion) {
    // Versions outside 50 to 255 are refused before anything is registered.
    if (apiVersion < 50 || apiVersion > 255) return fmx::kInitBadVersion;
    fmx::QuadCharHolder id('E', 'C', 'H', 'O');
    fmx::TextHolder name, prototype;
    name->AssignUnicode(u"Echo_Params");
    prototype->AssignUnicode(u"Echo_Params( value {; value...} )");
    // Registers function 1 under the ID ECHO, taking zero or more parameters; Shutdown must
    // unregister the same ID and number.
    fmx::ErrorCode code = fmx::ExprEnv::RegisterExternalFunction(
        *id, 1, *name, *prototype, 0, fmx::kNoMaximum, fmx::kFuncFlagDisplayInAllDialogs, &Echo);
    return code == 0 ? fmx::kInitAccepted : fmx::kInitFailed;
}

void GetString(const fmx::CallBlock& block) {
    const char16_t* text = block.parm1 == 128   ? u"Echo"
                           : block.parm1 == 129 ? u"Echo 1.0 - a test plug-in"
                                                : nullptr;
    // Unknown string IDs and a zero-sized buffer leave the result buffer untouched.
    if (!text || block.parm3 == 0) return;
    auto* buffer = reinterpret_cast<char16_t*>(block.result);
    uint32_t i = 0;
    // Copies at most parm3 - 1 units and always writes the terminator. For example, with parm3 =
    // 5, string 129 becomes "Echo".
    for (; text[i] && i + 1 < block.parm3; ++i) buffer[i] = text[i];
    buffer[i] = 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void FMExternCallProc(fmx::CallBlock* block) {
    // Stored before the switch so that StartScript uses the block of this call.
    gBlock = block;
    try {
        switch (block->whichCall) {
            case fmx::kFMXT_Init:
                block->result = Init(block->apiVersion);
                break;
            case fmx::kFMXT_Idle: {
                // For example, an idle level of 2 gives the parameter "level 2".
                std::u16string level = Ascii("level " + std::to_string(block->parm1));
                fmx::ExprEnvHolder environment;
                // The Idle script starts only when the host returns 0 for the current environment.
                if (block->currentEnv(environment.get()) == 0) StartScript(u"Idle", level.c_str());
                break;
            }
            case fmx::kFMXT_DoAppPreferences:
                StartScript(u"Prefs", u"");
                break;
            case fmx::kFMXT_GetString:
                GetString(*block);
                break;
            case fmx::kFMXT_Shutdown: {
                fmx::QuadCharHolder id('E', 'C', 'H', 'O');
                // Removes the function registered in Init, using the same ID and number.
                fmx::ExprEnv::UnRegisterExternalFunction(*id, 1);
                break;
            }
            default:
                break;
        }
    } catch (...) {
        // A host failure ends the call; the tests see its effect through the host's state.
    }
}
