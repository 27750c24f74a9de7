/*
 * Builds the parameter error texts the calculation-function callbacks answer, checks that a
 * parameter copy came out whole and whether a text holds a NUL unit, sorts preference names, and
 * stores and logs a call's result. The extractor's CopyFailed flag is shared state.
 * ParameterHoldsZeroUnit clears it on entry. AddParameterCopy and a failed text read set it.
 * ParameterErrorText and ZeroUnitErrorText read it to choose between a copy error and their own
 * wording. FinishCallbackCall is a call's last step, after its work has set either a result or an
 * error text.
 */
#include "host/FunctionCallbacksInternal.h"

#include <new>

#include "files/DebugLog.h"
#include "host/HostValueConversions.h"
#include "host/clsParameterExtractor.h"
#include "text/UniStringList.h"

// Integer and float share the number word; pkText and any unknown kind end in "text.".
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
    // A failed copy takes precedence, so the error names the copy rather than the value's kind.
    if (gParameterExtractor != nullptr && gParameterExtractor->CopyFailed)
        return UniString(u"ERROR: ") + functionName + UniString(u": The '") + parameterName +
               UniString(u"' parameter could not be copied.");
    return UniString(u"ERROR: ") + functionName + UniString(u": The '") + parameterName +
           UniString(u"' parameter must be ") + UniString(ParameterKindWord(kind));
}

namespace {

// The units a value carries in its text and its list; a copy that lost some has fewer.
std::size_t UnitsOf(const clsSingleVar& value) {
    std::size_t units = static_cast<std::size_t>(value.Text.Length);
    // Each list line counts one extra unit. For example, text "ab" with lines "x" and "yz" gives 2
    // + 2 + 3 = 7.
    if (value.List != nullptr)
        for (const UniString& line : value.List->Items) units += static_cast<std::size_t>(line.Length) + 1;
    return units;
}

}  // namespace

bool AddParameterCopy(clsMultiVar& parameters, clsSingleVar& work, const UniString& name) {
    work.SetName(name);
    // The size is recorded so that a partly made append can be popped back to it.
    const std::size_t before = parameters.VarContainer.size();
    bool whole = false;
    try {
        parameters.Add(&work, true);
        // The copy counts as whole only when exactly one entry was appended and its type, list
        // presence, unit count and name length all match. A bad_alloc from Add leaves whole false.
        whole = parameters.VarContainer.size() == before + 1 &&
                parameters.VarContainer.back().Type == work.Type &&
                (work.List == nullptr) == (parameters.VarContainer.back().List == nullptr) &&
                UnitsOf(parameters.VarContainer.back()) == UnitsOf(work) &&
                parameters.VarContainer.back().Name.Length == name.Length;
    } catch (const std::bad_alloc&) {
    }
    if (whole) return true;
    while (parameters.VarContainer.size() > before) parameters.VarContainer.pop_back();
    // This makes the later ParameterErrorText say "could not be copied".
    if (gParameterExtractor != nullptr) gParameterExtractor->CopyFailed = true;
    return false;
}

UniString ZeroUnitErrorText(const UniString& functionName, const UniString& parameterName) {
    // With CopyFailed set, ParameterErrorText words the failed copy whatever kind is passed.
    if (gParameterExtractor != nullptr && gParameterExtractor->CopyFailed)
        return ParameterErrorText(functionName, parameterName, pkText);
    return UniString(u"ERROR: ") + functionName + UniString(u": The '") + parameterName +
           UniString(u"' parameter holds a NUL character (U+0000).");
}

bool ParameterHoldsZeroUnit(const fmx::Data& value) {
    // The flag is cleared so that an earlier parameter's failure cannot word this one's error.
    if (gParameterExtractor != nullptr) gParameterExtractor->CopyFailed = false;
    // Binary data with bytes answers false without reading any text. An empty binary value falls
    // through to the text check.
    if (value.GetNativeType() == fmx::kDTBinary && value.GetBinaryData().GetCount() > 0) return false;
    try {
        // Reading the text may raise bad_alloc or the host's exception. Either one falls through
        // to the answer below.
        return FMTextHoldsZeroUnit(value.GetAsText());
    } catch (const std::bad_alloc&) {
    } catch (const fmx::HostException&) {
    }
    // The text could not be read: it counts as not copied, and as one that may hold the character.
    if (gParameterExtractor != nullptr) gParameterExtractor->CopyFailed = true;
    return true;
}

bool NamesMailboxOrFilePreference(const UniString& preferenceName) {
    // For example, " replyTo " becomes "REPLYTO" and matches.
    UniString name = preferenceName.Trim().UpperCase();
    for (const char16_t* key : {u"FROM", u"REPLYTO", u"ATTACHMENTS", u"HTMLIMAGES"}) {
        if (name == UniString(key)) return true;
    }
    return false;
}

bool NamesSecretPreference(const UniString& preferenceName) {
    // Find's positions start at 1, so any positive answer means the word appears somewhere, as in
    // "SMTPPassword".
    return preferenceName.Find(UniString(u"password"), true) > 0;
}

void FinishCallbackCall(stcCallbackCall& call, const fmx::DataVect& parameters, fmx::Data& result,
                        clsFuncDebug& scope, int errorLevel) {
    // If the work never made the locale, one is made here so that the store below always has one.
    if (!call.ResultLocale) call.ResultLocale.emplace(1);
    if (parameters.Size() > 0) **call.ResultLocale = parameters.At(0).GetLocale();
    // An error text replaces whatever result the work had set.
    bool failed = call.ErrorText.Length > 0;
    if (failed) {
        call.Result.Clear(false);
        call.Result.Type = vtText;
        call.Result.Text = call.ErrorText;
    }
    SingleVarToFMData(call.Result, result, **call.ResultLocale);
    // A successful list result is stored but never logged.
    if (!failed && call.Result.Type == vtList) return;
    // The callback's own error texts name parameters, never their values.
    UniString logged = call.CensorResult && !failed ? UniString(u"[CENSORED]") : call.Result.GetAsText();
    // Failures are logged at the caller's level. Censoring applies only to successful results.
    scope.Log(failed ? errorLevel : dlResult, logged);
}
