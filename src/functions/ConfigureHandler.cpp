#include "functions/ConfigureHandler.h"

#include <algorithm>
#include <iterator>

#include "files/DebugLog.h"
#include "files/clsFuncDebug.h"
#include "files/clsPrefs.h"
#include "functions/VersionHandler.h"
#include "gui/Backend.h"
#include "host/CallbackCrashGuard.h"
#include "host/FunctionHandlers.h"
#include "host/FunctionRegistration.h"
#include "host/HostGlobals.h"
#include "host/PluginRequests.h"
#include "text/DateTime.h"
#include "text/SystemTexts.h"

namespace {

// The level names answered and logged, by level.
const char16_t* const kLevelNames[] = {u"None", u"Error", u"Warning", u"Result", u"Info", u"Full"};

const char16_t kServerHost[] =
    u"ERROR: Configure: You cannot open the Configuration Dialog with this FileMaker Product (Server, Web "
    u"Publishing Engine).";
const char16_t kNoDialogMemory[] = u"Could not Show Configuration Dialog: Could not allocate memory.";

UniString Quoted(const UniString& text) {
    return UniString(u"\"") + text + UniString(u"\"");
}

// The level a word of SET sets (upper-cased word); -1 for an unknown word.
int DebugLevelOfWord(const UniString& word) {
    if (word == UniString(u"NONE") || word == UniString(u"OFF")) return dlNone;
    static const char16_t* const kWords[] = {u"ERROR", u"WARNING", u"RESULT", u"INFO", u"FULL"};
    for (int level = dlError; level <= dlFull; ++level) {
        if (word == UniString(kWords[level - 1])) return level;
    }
    return -1;
}

bool NamesDebugLevel(const UniString& key) {
    return key == UniString(u"DEBUGLEVEL") || key == UniString(u"DEBUG LEVEL");
}

// A parameter's text form; `given` tells whether it was there, `whole` whether its copy came out
// whole (a text that cannot be allocated comes out empty).
UniString ParameterText(clsMultiVar* parameters, const char16_t* name, bool* given = nullptr,
                        bool* whole = nullptr) {
    clsMultiVar::iterator found;
    bool present = parameters != nullptr && parameters->Find(UniString(name), &found);
    if (given != nullptr) *given = present;
    UniString text = present ? found->GetAsText() : UniString();
    if (whole != nullptr) *whole = !present || found->Type != vtText || text.Length == found->Text.Length;
    return text;
}

// The log file's path for "File Location=", or what stands in for it when the last line found no place
// where only this user can read and write the log.
UniString DebugLogLocation() {
    const UniString path = GetDebugLogPath();
    if (path.Length == 0 && DebugLogHasNoPlace())
        return UniString(u"(none: no folder where only you can read and write the log)");
    return path;
}

UniString DateTimeStamp(const TDateTime& moment) {
    return UniString(DateTimeText(&moment));
}

// Saves what a SET changed; answers the error text (empty on success). What could not be saved is
// not kept (the debug level too goes back to what the files hold).
UniString SaveAfterSet() {
    UniString problem = gPrefs.SavePrefs();
    if (problem.Length == 0) return UniString();
    // A save given up on after its files began to change says so, never that nothing was set.
    if (gPrefs.LastSaveUncertain()) return UniString(u"ERROR: Configure: ") + problem;
    return UniString(u"ERROR: Configure: Could not Set Preference: ") + problem;
}

// The answer of a SET of the debug level, kept where a failure after the save still finds it (a
// failed allocation then answers it, not an error); host's thread.
thread_local char16_t tLevelAnswer[512];

// Saves the level's change; once it is saved, the call answers *resultText whatever fails after.
UniString SaveLevel(const UniString& resultText) {
    const int length = std::min(resultText.Length, static_cast<int>(std::size(tLevelAnswer)) - 1);
    for (int i = 0; i < length; ++i) tLevelAnswer[i] = resultText[i + 1];
    tLevelAnswer[length] = u'\0';
    UniString problem = SaveAfterSet();
    if (problem.Length == 0) CallbackCrashGuard::NoteCallDone(tLevelAnswer);
    return problem;
}

// SET of the debug level; answers the error text (empty on success) and fills *resultText.
UniString SetDebugLevel(const UniString& word, const TDateTime& start, UniString* resultText) {
    int level = DebugLevelOfWord(word);
    if (level < 0)
        return UniString(u"ERROR: Configure: Could not Set Preference: Unknown Debug Level: ") +
               word.ProperCase();
    if (level == dlNone) {
        if (gDebugLevel.load() == dlNone) {
            *resultText = UniString(u"Debug Level Set to \"None\"");
            return UniString();
        }
        WriteDebugLog(dlError, UniString(u"File DateTime Stamp: ") + DateTimeStamp(start));
        WriteDebugLog(dlError, u"Setting Debug Level to \"None\"");
        gDebugLevel = dlNone;
        *resultText = UniString(u"Debug Level Set to \"None\"; File Location=") + DebugLogLocation();
        return SaveLevel(*resultText);
    }
    gDebugLevel = level;
    UniString name = Quoted(word.ProperCase());
    WriteDebugLog(dlError, UniString(u"Setting Debug Level to ") + name);
    WriteDebugLog(dlError, UniString(u"*** ") + UniString(kVersionText));
    WriteDebugLog(dlError, UniString(u"*** ") + UniString(GetOSVersionText()));
    WriteDebugLog(dlError, UniString(u"*** FileMaker Version: ") + gHostVersion);
    WriteDebugLog(dlError, UniString(u"*** File DateTime Stamp: ") + DateTimeStamp(start));
    *resultText =
        UniString(u"Debug Level Set to ") + name + UniString(u"; File Location=") + DebugLogLocation();
    return SaveLevel(*resultText);
}

// SET of any other preference; answers the error text (empty on success). A name that would not come
// back unchanged from the preference files is refused before anything is stored, and a value that
// could not be saved is not kept.
UniString SetPreference(const UniString& name, const UniString& value) {
    // A value holding a carriage return is a list preference, one item per line (a CR LF pair is one
    // line end, and a line end after the last line adds no item). A password keeps its lines in one
    // scrambled text: list preferences are written in the clear.
    const bool asList = value.FindChar(u'\r') > 0 && !IsPasswordKey(name);
    UniString problem = clsPrefs::KeyProblem(name, asList);
    // A key the administrator preset in the plug-in's folder, which this user may not write, is
    // refused with where it was set (as the configuration dialog shows it).
    if (problem.Length == 0) {
        gPrefs.LoadPrefs();
        problem = gPrefs.WhyFixed(name);
    }
    if (problem.Length > 0) return UniString(u"ERROR: Configure: Could not Set Preference: ") + problem;
    if (asList) {
        gPrefs.SetList(name, value);
    } else {
        gPrefs.SetText(name, value);
    }
    return SaveAfterSet();
}

void FreeHeldDialog() {
    clsNewCfgDlg* dialog = gConfigDialog;
    gConfigDialog = nullptr;
    if (dialog != nullptr && gConfigDialogHooks.Free != nullptr) gConfigDialogHooks.Free(dialog);
}

// Opens the configuration dialog; answers the error text (empty on success) and fills *resultText.
UniString OpenDialog(clsFuncDebug& debug, const UniString& option, UniString* resultText) {
    if (!HostCanShowWindows()) return UniString(kServerHost);
    FreeHeldDialog();
    bool oldAddHelp = gPrefs.GetBoolean(UniString(u"AddHelp"), true);
    bool oldUseNew = gPrefs.GetBoolean(UniString(u"UseNewFunctions"), true);
    debug.Log(dlInfo, u"Creating Config Dialog");

    UniString shownTab;
    if (gConfigDialogHooks.Create == nullptr) {
        shownTab = ShowConfigDialogWithoutWindows(option);
    } else {
        try {
            gConfigDialog = gConfigDialogHooks.Create();
        } catch (...) {
            gConfigDialog = nullptr;
        }
        if (gConfigDialog == nullptr) {
            if (gConfigDialogHooks.Message != nullptr) gConfigDialogHooks.Message(UniString(kNoDialogMemory));
            return UniString(u"ERROR: Configure: ") + UniString(kNoDialogMemory);
        }
        try {
            if (gConfigDialogHooks.Show != nullptr) shownTab = gConfigDialogHooks.Show(gConfigDialog, option);
        } catch (const gui::Error& error) {
            // The display went away while the dialog was shown.
            FreeHeldDialog();
            return UniString(u"ERROR: Configure: ") + UniString(error.what());
        }
    }
    *resultText = UniString(u"Configuration Dialog Shown.");
    if (shownTab.Length > 0) *resultText += UniString(u" (Initial Tab: ") + shownTab + UniString(u")");

    bool addHelp = gPrefs.GetBoolean(UniString(u"AddHelp"), true);
    bool useNew = gPrefs.GetBoolean(UniString(u"UseNewFunctions"), true);
    if (!oldUseNew && useNew) {
        InternalRegisterFunctions();
    } else if (oldUseNew && !useNew) {
        InternalUnregisterFunctions();
    } else if (useNew && addHelp != oldAddHelp) {
        InternalUnregisterFunctions();
        InternalRegisterFunctions();
    }
    return UniString();
}

}  // namespace

clsSingleVar DoConfigure(clsSingleVar* result, clsMultiVar* parameters, const fmx::ExprEnv&) {
    clsFuncDebug debug(u"DoConfigure", dlFull);
    TDateTime start = 0;
    DateTimeNow(&start);

    // The dialog is given the tab name as written: it answers it so, blanks included.
    const UniString optionAsGiven = ParameterText(parameters, u"Option");
    UniString option = optionAsGiven.Trim();
    UniString prefName = ParameterText(parameters, u"PrefName").Trim();
    bool valueGiven = false;
    bool valueWhole = true;
    UniString prefValue = ParameterText(parameters, u"PrefValue", &valueGiven, &valueWhole);
    UniString optionKey = option.UpperCase();
    UniString nameKey = prefName.UpperCase();

    UniString errorText;
    UniString resultText;
    bool fetched = false;
    clsSingleVar value;

    if (!valueWhole) {
        // Nothing is stored from a value that is not all there.
        errorText = UniString(u"ERROR: Configure: The 'PrefValue' parameter could not be copied.");
    } else if (optionKey == UniString(u"SET")) {
        if (NamesDebugLevel(nameKey)) {
            errorText = SetDebugLevel(prefValue.Trim().UpperCase(), start, &resultText);
        } else {
            errorText = SetPreference(prefName, prefValue);
            if (errorText.Length == 0) {
                // Saved: whatever fails from here on, the call answers that it was set.
                CallbackCrashGuard::NoteCallDone(u"Preference Set.");
                resultText = UniString(u"Preference Set.");
            }
        }
    } else if (optionKey == UniString(u"GET")) {
        if (NamesDebugLevel(nameKey)) {
            int level = gDebugLevel.load();
            if (level < dlNone || level > dlFull) level = dlNone;
            resultText = UniString(u"Debug Level Set to ") + Quoted(UniString(kLevelNames[level]));
        } else if (const UniString unread = gPrefs.ReadError(); unread.Length > 0) {
            // A folder that could not be read answers no value of its layer, nor a default.
            errorText = UniString(u"ERROR: Configure: Could not Get Preference: The preferences could not be read: ") +
                        unread;
        } else if (gPrefs.Exists(prefName)) {
            value = gPrefs.GetValue(prefName);
            fetched = true;
        } else if (valueGiven) {
            if (!(prefValue.UpperCase() == UniString(u"<BLANK>"))) resultText = prefValue;
        } else {
            errorText = UniString(u"ERROR: Configure: Could not Get Preference: Unknown Preference Name: ") +
                        prefName;
        }
    } else {
        errorText = OpenDialog(debug, optionAsGiven, &resultText);
        // Only the call that showed the dialog frees it: a Get that runs while the dialog is open
        // leaves it alone.
        FreeHeldDialog();
    }

    clsSingleVar answer;
    if (errorText.Length > 0) {
        answer.Type = vtText;
        answer.Text = errorText;
    } else if (fetched) {
        answer.Assign(value);
    } else {
        answer.Type = vtText;
        answer.Text = resultText;
    }
    if (result != nullptr) {
        result->Assign(answer);
        return *result;
    }
    return answer;
}

UniString ShowConfigDialogWithoutWindows(const UniString& initialTab) {
    clsFuncDebug debug(u"ShowConfigDialog", dlFull);
    UniString key = initialTab.Trim().UpperCase();
    bool selected = key.Length == 0;
    for (const char16_t* tab : {u"BASICS", u"AUTHENTICATION", u"ADVANCED", u"ABOUT", u"DEBUG"}) {
        if (key == UniString(tab)) selected = true;
    }
    UniString failure(u"Could not create configuration dialog!");
    if (gConfigDialogHooks.Message != nullptr) {
        gConfigDialogHooks.Message(failure);
    } else {
        WriteDebugLog(dlWarning, failure);
    }
    debug.Log(dlWarning, u"CreateConfigDialog failed.");
    return selected ? initialTab : UniString();
}
