// Stand-ins for the calculation-function callbacks while their handlers are not part of the build:
// every call answers "ERROR: ", the function's name, ": " and a text saying it is not available.

#include <string>

#include "host/FunctionCallbacks.h"

namespace {

const char* FunctionName(int16_t functionId, const char* fallback) {
    switch (functionId) {
        case 10:
            return "GetDialogValue";
        case 20:
            return "SendMessage";
        case 30:
            return "ShowMessageDialog";
        case 1000:
            return "Version";
        case 1003:
            return "VersionAutoUpdate";
        case 1002:
            return "Configure";
        default:
            return fallback;
    }
}

fmx::ErrorCode AnswerNotAvailable(int16_t functionId, const char* callbackName, fmx::Data& result) {
    std::string text = std::string("ERROR: ") + FunctionName(functionId, callbackName) +
                       ": This function is not available in this build.";
    try {
        fmx::TextHolder hostText;
        hostText->Assign(text.c_str(), fmx::kEncodingUTF8);
        result.SetAsText(*hostText, result.GetLocale());
    } catch (...) {
        // The host could not take the answer; the calculation shows what it already holds.
    }
    return 0;
}

}  // namespace

fmx::ErrorCode PluginFunctionCallback(int16_t functionId, const fmx::ExprEnv&, const fmx::DataVect&,
                                      fmx::Data& result) {
    return AnswerNotAvailable(functionId, "PluginFunctionCallback", result);
}

fmx::ErrorCode VersionCallback(int16_t functionId, const fmx::ExprEnv&, const fmx::DataVect&,
                               fmx::Data& result) {
    return AnswerNotAvailable(functionId, "VersionCallback", result);
}

fmx::ErrorCode ConfigureCallback(int16_t functionId, const fmx::ExprEnv&, const fmx::DataVect&,
                                 fmx::Data& result) {
    return AnswerNotAvailable(functionId, "ConfigureCallback", result);
}
