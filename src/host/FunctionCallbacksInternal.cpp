#include "host/FunctionCallbacksInternal.h"

#include "files/DebugLog.h"
#include "host/HostValueConversions.h"
#include "host/clsParameterExtractor.h"

const char16_t* ParameterKindWord(int kind) {
    switch (kind) {
        case pkInteger:
        case pkFloat:
            return u"a number.";
        case pkBoolean:
            return u"true or false.";
        case pkDateTime:
            return u"a date/time/timestamp.";
        default:
            return u"text.";
    }
}

UniString ParameterErrorText(const UniString& functionName, const UniString& parameterName, int kind) {
    return UniString(u"ERROR: ") + functionName + UniString(u": The '") + parameterName +
           UniString(u"' parameter must be ") + UniString(ParameterKindWord(kind));
}

UniString ZeroUnitErrorText(const UniString& functionName, const UniString& parameterName) {
    return UniString(u"ERROR: ") + functionName + UniString(u": The '") + parameterName +
           UniString(u"' parameter holds a NUL character (U+0000).");
}

bool ParameterHoldsZeroUnit(const fmx::Data& value) {
    if (value.GetNativeType() == fmx::kDTBinary && value.GetBinaryData().GetCount() > 0) return false;
    return FMTextHoldsZeroUnit(value.GetAsText());
}

bool NamesMailboxOrFilePreference(const UniString& preferenceName) {
    UniString name = preferenceName.Trim().UpperCase();
    for (const char16_t* key : {u"FROM", u"REPLYTO", u"ATTACHMENTS", u"HTMLIMAGES"}) {
        if (name == UniString(key)) return true;
    }
    return false;
}

bool NamesSecretPreference(const UniString& preferenceName) {
    return preferenceName.Find(UniString(u"password"), true) > 0;
}

void FinishCallbackCall(stcCallbackCall& call, const fmx::DataVect& parameters, fmx::Data& result,
                        clsFuncDebug& scope, int errorLevel) {
    if (!call.ResultLocale) call.ResultLocale.emplace(1);
    if (parameters.Size() > 0) **call.ResultLocale = parameters.At(0).GetLocale();
    bool failed = call.ErrorText.Length > 0;
    if (failed) {
        call.Result.Clear(false);
        call.Result.Type = vtText;
        call.Result.Text = call.ErrorText;
    }
    SingleVarToFMData(call.Result, result, **call.ResultLocale);
    if (!failed && call.Result.Type == vtList) return;
    // The callback's own error texts name parameters, never their values.
    UniString logged = call.CensorResult && !failed ? UniString(u"[CENSORED]") : call.Result.GetAsText();
    scope.Log(failed ? errorLevel : dlResult, logged);
}
