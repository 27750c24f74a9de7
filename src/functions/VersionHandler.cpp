/*
 * Answers the Version function with the version text unless the first parameter, trimmed and
 * upper-cased, asks for more. "About" and "Configure" go to DoConfigure with an added Option
 * parameter. "Auto Update" answers the numeric version text. "Set" and "Get" rename the positional
 * parameters to Option, PrefName and PrefValue and pass them to DoConfigure.
 */
#include "functions/VersionHandler.h"

#include "files/DebugLog.h"
#include "functions/ConfigureHandler.h"
#include "host/FunctionHandlers.h"

namespace {

// The last two digits of "00" followed by the number.
UniString TwoDigits(int number) {
    // The number is padded with "00" and the last two characters are kept: 7 gives "007", then
    // "07", and 123 gives "00123", then "23".
    UniString text = UniString(u"00") + UniString(number);
    return text.SubString(text.Length - 1, 2);
}

}  // namespace

UniString AutoUpdateVersionText(int major, int minor, int patch) {
    // Major 2, minor 5 and patch 13 give "2.0513".
    return UniString(major) + UniString(u".") + TwoDigits(minor) + TwoDigits(patch);
}

clsSingleVar DoVersion(clsSingleVar* result, clsMultiVar* parameters, const fmx::ExprEnv& environment) {
    WriteDebugLog(dlFull, u"Starting DoVersion Function");
    clsSingleVar answer;
    answer.Type = vtText;
    answer.Text = UniString(kVersionText);

    UniString request;
    clsMultiVar::iterator found;
    if (parameters != nullptr && parameters->Find(UniString(u"var0"), &found))
        request = found->GetAsText().Trim().UpperCase();

    if (parameters != nullptr && (request == UniString(u"ABOUT") || request == UniString(u"CONFIGURE"))) {
        // "Configure" opens the first tab.
        UniString tab = request == UniString(u"ABOUT") ? request : UniString();
        parameters->AddText(UniString(u"Option"), tab, false);
        answer = DoConfigure(nullptr, parameters, environment);
    } else if (request == UniString(u"AUTO UPDATE") || request == UniString(u"AUTOUPDATE")) {
        answer.Text = AutoUpdateVersionText(kVersionMajor, kVersionMinor, kVersionPatch);
    } else if (parameters != nullptr && (request == UniString(u"SET") || request == UniString(u"GET"))) {
        parameters->Rename(UniString(u"var0"), UniString(u"Option"), false);
        parameters->Rename(UniString(u"var1"), UniString(u"PrefName"), false);
        parameters->Rename(UniString(u"var2"), UniString(u"PrefValue"), false);
        answer = DoConfigure(nullptr, parameters, environment);
    }
    // When the caller passes a result holder, it receives the answer and a copy of it is returned.
    if (result != nullptr) {
        result->Assign(answer);
        return *result;
    }
    return answer;
}
