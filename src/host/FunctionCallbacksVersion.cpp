// The callbacks of the plug-in's own functions: Version, VersionAutoUpdate and Configure.

#include "files/DebugLog.h"
#include "files/clsFuncDebug.h"
#include "host/CallbackCrashGuard.h"
#include "host/FunctionCallbacks.h"
#include "host/FunctionCallbacksInternal.h"
#include "host/FunctionHandlers.h"
#include "host/clsCallGate.h"
#include "host/clsParameterExtractor.h"

namespace {

constexpr int16_t kVersionAutoUpdateId = 1003;

using VersionHandler = clsSingleVar (*)(clsSingleVar*, clsMultiVar*, const fmx::ExprEnv&);

// The handler's answer, or the not-available text when its layer is not part of the build.
void CallHandler(VersionHandler handler, const char16_t* functionName, const fmx::ExprEnv& environment,
                 stcCallbackCall& call) {
    if (handler != nullptr) {
        call.Result.Assign(handler(&call.Result, &call.Parameters, environment));
        return;
    }
    call.Result.Clear(false);
    call.Result.Type = vtText;
    call.Result.Text = FunctionNotAvailableText(UniString(functionName));
}

// The text form of a parameter already in the collection; empty when it is not there.
UniString CollectedText(clsMultiVar& parameters, const char16_t* name) {
    clsMultiVar::iterator found;
    if (!parameters.Find(UniString(name), &found)) return UniString();
    return found->GetAsText();
}

// Whether the option is "Set" and the preference it names holds mailboxes or files.
bool SetsMailboxOrFilePreference(clsMultiVar& parameters, const char16_t* optionName, const char16_t* prefName) {
    if (!(CollectedText(parameters, optionName).Trim().UpperCase() == UniString(u"SET"))) return false;
    return NamesMailboxOrFilePreference(CollectedText(parameters, prefName));
}

// Version's "Set" and "Get" name a preference with their second parameter.
bool VersionNamesSecret(clsMultiVar& parameters) {
    UniString option = CollectedText(parameters, u"var0").Trim().UpperCase();
    if (!(option == UniString(u"SET") || option == UniString(u"GET"))) return false;
    return NamesSecretPreference(CollectedText(parameters, u"var1"));
}

// Whether the option opens a dialog or changes a preference: "Set", "About", "Configure" for Version,
// anything but "Get" for Configure (no option and a tab's name open the configuration dialog).
bool OptionChangesState(clsMultiVar& parameters, const char16_t* optionName, bool isVersion) {
    UniString option = CollectedText(parameters, optionName).Trim().UpperCase();
    if (!isVersion) return !(option == UniString(u"GET"));
    return option == UniString(u"SET") || option == UniString(u"ABOUT") || option == UniString(u"CONFIGURE");
}

// Refuses a call that would change state that a running call holds; the error text is then set.
bool Admit(clsCallGate& gate, bool changes, const char16_t* functionName, stcCallbackCall& call) {
    if (!changes || gate.Hold()) return true;
    call.ErrorText = clsCallGate::BusyText(UniString(functionName));
    return false;
}

// "0", the version's digits without their points, "00"; an error answer stays as it is.
void MakeAutoUpdateText(clsSingleVar& result) {
    UniString text = result.GetAsText();
    if (text.Find(UniString(u"ERROR:")) == 1) return;
    text = UniString(u"0") + text.ReplaceAll(UniString(u"."), UniString()) + UniString(u"00");
    result.Clear(false);
    result.Type = vtText;
    result.Text = text;
}

void RunVersion(int16_t functionId, const fmx::ExprEnv& environment, const fmx::DataVect& parameters,
                fmx::Data& result, clsFuncDebug& scope, stcCallbackCall& call, clsCallGate& gate) {
    call.ResultLocale.emplace(1);
    VersionHandler handler = GetFunctionHandlers().Version;
    const char16_t* name = functionId == kVersionAutoUpdateId ? u"VersionAutoUpdate" : u"Version";
    if (!gate.Admitted()) {
        call.ErrorText = clsCallGate::BusyText(UniString(name));
    } else if (!CreateParameterExtractor()) {
        WriteDebugLog(dlError, kNoParameterExtractor);
        call.ErrorText = UniString(u"ERROR: Version: ") + UniString(kNoParameterExtractor);
    } else if (functionId == kVersionAutoUpdateId) {
        call.Parameters.AddText(UniString(u"var0"), UniString(u"Auto Update"), true);
        CallHandler(handler, u"VersionAutoUpdate", environment, call);
        MakeAutoUpdateText(call.Result);
    } else {
        for (uint32_t i = 0; i < parameters.Size(); ++i) {
            // The third parameter of "Set" and "Get" is the value of the preference named by the second.
            bool censor = i == 2 && VersionNamesSecret(call.Parameters);
            if (i == 2 && SetsMailboxOrFilePreference(call.Parameters, u"var0", u"var1") &&
                ParameterHoldsZeroUnit(parameters.At(i))) {
                call.ErrorText = ZeroUnitErrorText(UniString(u"Version"), UniString(u"PrefValue"));
                break;
            }
            // A parameter that is not text is skipped; one that cannot be copied whole fails the call.
            const UniString parameterName = UniString(u"var") + UniString(static_cast<int>(i));
            if (!gParameterExtractor->GetParameter(parameters.At(i), &call.Work, pkText, censor) &&
                !gParameterExtractor->CopyFailed)
                continue;
            if (gParameterExtractor->CopyFailed ||
                !AddParameterCopy(call.Parameters, call.Work, parameterName)) {
                call.ErrorText = ParameterErrorText(UniString(u"Version"), parameterName, pkText);
                break;
            }
        }
        call.CensorResult = VersionNamesSecret(call.Parameters);
        if (call.ErrorText.Length == 0 &&
            Admit(gate, OptionChangesState(call.Parameters, u"var0", true), name, call))
            CallHandler(handler, u"Version", environment, call);
    }
    FinishCallbackCall(call, parameters, result, scope, dlResult);
}

void RunConfigure(const fmx::ExprEnv& environment, const fmx::DataVect& parameters, fmx::Data& result,
                  clsFuncDebug& scope, CallbackCrashGuard& guard, stcCallbackCall& call, clsCallGate& gate) {
    call.ResultLocale.emplace(1);
    if (!gate.Admitted()) {
        call.ErrorText = clsCallGate::BusyText(UniString(u"Configure"));
    } else if (!CreateParameterExtractor()) {
        WriteDebugLog(dlError, kNoParameterExtractor);
        call.ErrorText = UniString(u"ERROR: Configure: ") + UniString(kNoParameterExtractor);
    } else {
        guard.SetLabel("Configure");
        UniString functionName(u"Configure");
        scope.Log(dlInfo, functionName);
        call.ErrorText.Clear();
        static const char16_t* const kNames[] = {u"Option", u"PrefName", u"PrefValue"};
        for (uint32_t i = 0; i < 3; ++i) {
            if (parameters.Size() <= i || parameters.At(i).IsEmpty()) continue;
            // The value of a preference that holds a secret stays out of the debug log.
            bool censor = i == 2 && call.CensorResult;
            if (i == 2 && SetsMailboxOrFilePreference(call.Parameters, u"Option", u"PrefName") &&
                ParameterHoldsZeroUnit(parameters.At(i))) {
                call.ErrorText = ZeroUnitErrorText(functionName, UniString(kNames[i]));
                break;
            }
            if (!gParameterExtractor->GetParameter(parameters.At(i), &call.Work, pkText, censor) ||
                !AddParameterCopy(call.Parameters, call.Work, UniString(kNames[i]))) {
                call.ErrorText = ParameterErrorText(functionName, UniString(kNames[i]), pkText);
                break;
            }
            if (i == 1) call.CensorResult = NamesSecretPreference(call.Work.GetAsText());
        }
        if (call.ErrorText.Length == 0 &&
            Admit(gate, OptionChangesState(call.Parameters, u"Option", false), u"Configure", call))
            CallHandler(GetFunctionHandlers().Configure, u"Configure", environment, call);
    }
    FinishCallbackCall(call, parameters, result, scope, dlResult);
}

}  // namespace

fmx::ErrorCode VersionCallback(int16_t functionId, const fmx::ExprEnv& environment,
                               const fmx::DataVect& parameters, fmx::Data& result) {
    // A failed allocation before the guard runs (the debug scope, the gate) is answered here.
    try {
        // First made, last gone: a shutdown held during the call runs after everything below has ended.
        clsCallGate gate(clsCallGate::otRefuse);
        clsFuncDebug scope(u"VersionCallback");
        CallbackCrashGuard guard("VersionCallback");
        stcCallbackCall call;
        bool completed =
            guard.Run([&] { RunVersion(functionId, environment, parameters, result, scope, call, gate); });
        if (!completed) guard.StoreCrashResult(result, call.Locale());
    } catch (const std::bad_alloc&) {
        CallbackCrashGuard::StoreOutOfMemoryResult("Version", result, nullptr);
    }
    return 0;
}

fmx::ErrorCode ConfigureCallback(int16_t, const fmx::ExprEnv& environment, const fmx::DataVect& parameters,
                                 fmx::Data& result) {
    // A failed allocation before the guard runs (the debug scope, the gate) is answered here.
    try {
        // First made, last gone: a shutdown held during the call runs after everything below has ended.
        clsCallGate gate(clsCallGate::otRefuse);
        clsFuncDebug scope(u"ConfigureCallback");
        CallbackCrashGuard guard("ConfigureCallback");
        stcCallbackCall call;
        bool completed =
            guard.Run([&] { RunConfigure(environment, parameters, result, scope, guard, call, gate); });
        if (!completed) guard.StoreCrashResult(result, call.Locale());
    } catch (const std::bad_alloc&) {
        CallbackCrashGuard::StoreOutOfMemoryResult("Configure", result, nullptr);
    }
    return 0;
}
