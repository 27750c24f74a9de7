#pragma once

// What the calculation-function callbacks share: the state one call keeps outside its guarded work,
// the parameter error texts and the finishing step that stores and logs the result. Host's thread.

#include <optional>

#include "files/clsFuncDebug.h"
#include "hostsdk/Fmx.h"
#include "text/UniString.h"
#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

// The text written when the parameter extractor cannot be made.
inline constexpr char16_t kNoParameterExtractor[] = u"Could not allocate memory for Parameter Extractor!";

// One call's working state. It lives in the callback's own frame, outside the crash guard, so that
// the crash handling can still use the result locale and everything is released however the work
// ended.
struct stcCallbackCall {
    clsSingleVar Result;
    clsSingleVar Work;
    clsMultiVar Parameters;
    UniString ErrorText;
    // Made at the start of the work with the host's system locale; the first parameter's locale
    // replaces it when the result is stored.
    std::optional<fmx::LocaleHolder> ResultLocale;
    // The call names a preference that holds a secret: its result is not written to the debug log.
    bool CensorResult = false;

    const fmx::Locale* Locale() const { return ResultLocale ? ResultLocale->get() : nullptr; }
};

// "text.", "a number.", "true or false." or "a date/time/timestamp.": how a kind error ends.
const char16_t* ParameterKindWord(int kind);

// "ERROR: " + function + ": The '" + parameter + "' parameter must be " + the kind's word; when the
// parameter extractor could not copy the value whole, "ERROR: " + function + ": The '" + parameter +
// "' parameter could not be copied." instead.
UniString ParameterErrorText(const UniString& functionName, const UniString& parameterName, int kind);

// Names the work value and appends a copy of it to the collection. False when the copy did not come
// out whole (memory ran out): nothing is appended then and the extractor's CopyFailed is set, so that
// ParameterErrorText words the failure.
bool AddParameterCopy(clsMultiVar& parameters, clsSingleVar& work, const UniString& name);

// "ERROR: " + function + ": The '" + parameter + "' parameter holds a NUL character (U+0000).": the
// answer for a text that names a mailbox or a file and would otherwise be cut at that character.
UniString ZeroUnitErrorText(const UniString& functionName, const UniString& parameterName);

// Whether a parameter's text form holds a U+0000 unit. A container that holds streams has no name of
// the caller's in its text form and answers false. A text form the host cannot give answers true with
// the extractor's CopyFailed set, and ZeroUnitErrorText then words the failed copy.
bool ParameterHoldsZeroUnit(const fmx::Data& value);

// Whether a preference's value names mailboxes or files: "From", "ReplyTo", "Attachments" and
// "HTMLImages", compared trimmed and ignoring case.
bool NamesMailboxOrFilePreference(const UniString& preferenceName);

// Whether a preference name names a secret (it contains "password" in any case).
bool NamesSecretPreference(const UniString& preferenceName);

// The finishing step: takes the first parameter's locale when there is a parameter; an error text
// replaces the result as vtText; the result is stored with SingleVarToFMData and written through the
// scope: an error at `errorLevel`, any other result at dlResult unless it is a list ("[CENSORED]" in
// place of a result's text when call.CensorResult is set).
void FinishCallbackCall(stcCallbackCall& call, const fmx::DataVect& parameters, fmx::Data& result,
                        clsFuncDebug& scope, int errorLevel);
